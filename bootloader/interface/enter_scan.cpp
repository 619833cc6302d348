// Entering bootloader mode (the NAD scan and forced types), re-entering and closing.
#include <cstdarg>
#include <memory>
#include <utility>
#include <vector>

#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/internal_info.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/interface/interface_family.h"
#include "bootloader/interface/zor_interface.h"
#include "bootloader/protocol/backend_v2.h"
#include "bootloader/protocol/scan_backend.h"
#include "foundation/text.h"

namespace {

// Report codes handed to Refuse and ReportWarning: kAnswerCode for a device key that cannot be
// built, kArgumentCode for a bad request.
constexpr int kAnswerCode = 2;
constexpr int kArgumentCode = 3;
// Highest NAD a scan range may name; start and end are both checked against it.
constexpr uint32_t kMaxNad = 0xFF;
// Mode and delay passed to ExitZOR for every V2 device that is closed.
constexpr uint8_t kCloseExitMode = 2;
constexpr uint64_t kCloseExitDelay = 100;

}  // namespace

// Reports a printf-style error with the given code and always returns ZOR_AS_FAILED. Executors can
// then write `return Refuse(...)`, and bool helpers use `Refuse(...), false`.
int32_t CZORInterface::Refuse(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ReportV(RT_ERROR, 0, code, format, args);
  va_end(args);
  return ZOR_AS_FAILED;
}

// Picks the interface's own backend for a backend type. Any other type gives null, which each
// caller treats as a failure without a report.
CZORScanBackend* CZORInterface::ScanBackend(uint8_t backend_type) const {
  switch (backend_type) {
    case ZOR_BACKEND_V1:
      return backend_v1_.get();
    case ZOR_BACKEND_V1_1:
      return backend_v1_1_.get();
    case ZOR_BACKEND_V2:
      return backend_v2_.get();
    default:
      return nullptr;
  }
}

// The table is cleared before any check, so even a refused enter leaves no devices. A known method
// whose backend is absent fails silently, before the NAD checks.
int32_t CZORInterface::ExecuteEnter(CZORInterfaceAction_EnterZOR* action) {
  if (action == nullptr) return ZOR_AS_FAILED;
  ClearDevices();
  const ZORFamily* family = ZORFamilyOfMethod(action->enter_method);
  CZORScanBackend* backend = family != nullptr ? ScanBackend(family->backend_type) : nullptr;
  if (family != nullptr && backend == nullptr) return ZOR_AS_FAILED;
  if (action->start_nad > kMaxNad)
    return Refuse(kArgumentCode, "Start NAD while trying to enter ZOR mode out of range.");
  if (action->end_nad > kMaxNad) return Refuse(kArgumentCode, "End NAD while trying to enter ZOR mode out of range.");
  if (action->end_nad < action->start_nad) return Refuse(kArgumentCode, "End NAD may not be less than start NAD.");

  const uint32_t count = action->enter_count;
  const bool no_pulse = action->no_power_pulse;

  // ---- A forced type: no scan ----
  if (!action->forced_device_type.empty()) {
    CZORDeviceInfo* info = nullptr;
    bool partner_match = false;
    // The registry is searched in its own order. A type matches by its own name or, failing that,
    // by the name of its broadcast partner. The first hit of either kind wins.
    for (const auto& candidate : ZORDeviceInfoRegistry().GetDeviceInfos()) {
      if (candidate->GetTypeName() == action->forced_device_type) {
        info = candidate.get();
        break;
      }
      CZORDeviceInfo* partner = candidate->GetBroadcastInfo();
      if (partner != nullptr && partner->GetTypeName() == action->forced_device_type) {
        info = partner;
        partner_match = true;
        break;
      }
    }
    // An unknown forced type ends the action as a success, with an empty table and no report.
    if (info == nullptr) return ZOR_AS_SUCCEEDED;
    const CZORInternalDeviceInfo* internal = info->GetInternalDeviceInfo();
    // A method outside 1-7 has no family, so no type fits it.
    if (family == nullptr || internal == nullptr || internal->backend_type != family->backend_type) {
      ReportWarning(kArgumentCode, "The Enter ZOR method does not match the device type.");
      return ZOR_AS_SUCCEEDED;
    }
    // The initial entry passes true as its second argument; every re-entry during a scan passes
    // false.
    if (!backend->EnterZOR(count, true, no_pulse)) return ZOR_AS_FAILED;
    // A partner match registers the type at the broadcast NAD instead of at start_nad. The single
    // NAD is both the first and the last one found.
    const uint16_t nad = partner_match ? kZORBroadcastNAD : action->start_nad;
    RegisterDevice(nad, MakeGenericDevice(info, nad));
    firstFoundNad = nad;
    lastFoundNad = nad;
    auto* dedicated = dynamic_cast<CZORDedicatedDeviceInfo*>(info);
    // In the forced path, a broadcast device is only added on request, and only for a dedicated
    // type that has a partner; AddBroadcastDevice is not used here.
    if (!partner_match && action->force_broadcast && dedicated != nullptr && dedicated->GetBroadcastInfo() != nullptr)
      RegisterDevice(kZORBroadcastNAD, MakeGenericDevice(dedicated->GetBroadcastInfo(), kZORBroadcastNAD));
    return ZOR_AS_SUCCEEDED;
  }

  // ---- The scan ----
  if (family == nullptr) return Refuse(kArgumentCode, "Unsupported ZOR enter method requested.");
  if (!backend->EnterZOR(count, true, no_pulse)) return ZOR_AS_FAILED;

  // NADs are counted in 32 bits so that a range ending at 255 ends.
  const uint32_t start = action->start_nad;
  const uint32_t end = action->end_nad;
  // Candidates are kept by NAD until the verification pass. Confirmed devices move into
  // `confirmed`. Any candidate left behind is destroyed with the map when the function returns.
  std::map<uint16_t, std::unique_ptr<ZORDevice>> candidates;
  std::vector<std::unique_ptr<ZORDevice>> confirmed;
  {
    CZORProgressIndicator* root = action->GetProgressParent();
    CZORProgressIndicator scan(root, 0.0);
    CZORProgressIndicator verification(root, 0.0);
    root->SetProgress(0.0);
    root->SetStepSize(1, 1, 0);

    for (uint32_t n = start; n <= end; ++n) {
      // A stop request ends the action before anything is registered, so the table stays empty.
      if (StopRequested()) return ZOR_AS_FAILED;
      scan.SetProgressFromRange(n, end, start);
      // Families with enter_before_each_nad repeat the entry before each probe, so a device that
      // has dropped out can be reached again.
      if (family->enter_before_each_nad && !backend->EnterZOR(count, false, no_pulse)) return ZOR_AS_FAILED;
      const auto nad = static_cast<uint16_t>(n);
      uint16_t supplier_id = 0;
      uint16_t function_id = 0;
      uint8_t variant = 0;
      // A NAD that gives no product ID is not a candidate; a missing serial number only sets it to
      // 0.
      if (!backend->ProbeProductId(nad, &supplier_id, &function_id, &variant)) continue;
      uint32_t serial = 0;
      if (!backend->ReadSerialNumber(nad, &serial)) serial = 0;
      CZORDeviceInfo* info = family->lookup(supplier_id, function_id, variant, serial);
      auto device = std::make_unique<ZORDevice>(info, supplier_id, function_id, variant, serial);
      // V2 devices talk through the interface's V2 backend; first-generation devices are bound to
      // the scan backend of their family.
      if (family->backend_type == ZOR_BACKEND_V2) {
        device->backend_v2 = backend_v2_.get();
      } else {
        ZORBindFirstGenerationBackend(*device, family->backend_type, backend);
      }
      device->zor_interface = this;
      device->found_devices = this;
      device->nad = nad;
      candidates[nad] = std::move(device);
      // 0xFFFF marks that no NAD has been found yet. The first hit sets both fields, and later
      // hits only move lastFoundNad.
      if (firstFoundNad == 0xFFFF) firstFoundNad = nad;
      lastFoundNad = nad;
      if (action->stop_at_first) break;
    }
    scan.SetProgress(1.0);
    if (family->enter_after_phases && !backend->EnterZOR(count, false, no_pulse)) return ZOR_AS_FAILED;

    for (uint32_t n = start; n <= end; ++n) {
      verification.SetProgressFromRange(n, end, start);
      const auto it = candidates.find(static_cast<uint16_t>(n));
      if (it == candidates.end()) continue;
      if (StopRequested()) return ZOR_AS_FAILED;
      // Only NADs that confirm bootloader mode are kept, in ascending NAD order; the rest die with
      // `candidates`.
      if (backend->ConfirmBootloaderMode(it->first)) confirmed.push_back(std::move(it->second));
    }
    // Registered only once the last broadcast went out: a failed action leaves no table.
    if (family->enter_after_phases && !backend->EnterZOR(count, false, no_pulse)) return ZOR_AS_FAILED;
    verification.SetProgress(1.0);
  }
  for (std::unique_ptr<ZORDevice>& device : confirmed) {
    const uint16_t nad = device->nad;
    // release() hands the raw pointer to RegisterDevice, so the unique_ptr no longer deletes it.
    RegisterDevice(nad, device.release());
  }
  AddBroadcastDevice(action->start_nad, action->end_nad, action->force_broadcast);
  return ZOR_AS_SUCCEEDED;
}

// A broadcast device is added only when every device in the range with a dedicated type shares
// that one type, and that type has a broadcast partner. Devices without a dedicated type are
// skipped and neither count nor block. For example, two devices of one such type at 0x10 and 0x11
// give a count of 2, so the broadcast device is registered. A single device is added only with
// force_broadcast.
void CZORInterface::AddBroadcastDevice(uint16_t start_nad, uint16_t end_nad, bool force_broadcast) {
  CZORDedicatedDeviceInfo* type = nullptr;
  int count = 0;
  for (uint32_t n = start_nad; n <= end_nad; ++n) {
    ZORDevice* device = GetDevice(static_cast<uint16_t>(n));
    if (device == nullptr) continue;
    auto* info = dynamic_cast<CZORDedicatedDeviceInfo*>(device->GetDeviceInfo());
    if (info == nullptr) continue;
    if (type == nullptr) {
      type = info;
    } else if (info != type) {
      return;  // two types: no one command reaches both
    }
    ++count;
  }
  if (type == nullptr || type->GetBroadcastInfo() == nullptr) return;
  if (count == 1 && !force_broadcast) return;
  RegisterDevice(kZORBroadcastNAD, MakeGenericDevice(type->GetBroadcastInfo(), kZORBroadcastNAD));
}

// Re-entry leaves the device table as it is and only repeats the family's entry, with false as the
// second argument.
int32_t CZORInterface::ExecuteReEnterZOR(CZORInterfaceAction_ReEnterZOR* action) {
  if (action == nullptr) return ZOR_AS_FAILED;
  const ZORFamily* family = ZORFamilyOfMethod(action->enter_method);
  if (family == nullptr) return Refuse(kArgumentCode, "Unsupported ZOR re-enter method requested.");
  CZORScanBackend* backend = ScanBackend(family->backend_type);
  if (backend == nullptr) return ZOR_AS_FAILED;
  return backend->EnterZOR(action->enter_count, false, action->no_power_pulse) ? ZOR_AS_SUCCEEDED : ZOR_AS_FAILED;
}

// The "Key" text must split at '-' into exactly 8 numbers, which fill key[0..7] in order. Each
// number is cast to 8 bits, and any other count fails. Every failure is reported with kAnswerCode.
bool CZORInterface::DeviceKey(const ZORDevice& device, uint8_t key[8]) {
  const CZORParameterSet* parameters = device.GetParameters();
  if (parameters == nullptr) return Refuse(kAnswerCode, "Device does not exposes any parameter.\n"), false;
  const std::string text = parameters->GetValue("Key", "");
  if (text.empty()) return Refuse(kAnswerCode, "Device does not exposes key parameter.\n"), false;
  std::vector<uint32_t> numbers;
  if (!SplitToULongList(text, "-", numbers, 0, 3, true) || numbers.size() != 8)
    return Refuse(kAnswerCode, "Parsing of key failed.\n"), false;
  for (size_t i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(numbers[i]);
  return true;
}

// The set of NADs in ZOR mode is copied before any traffic. First-generation families close
// through their scan backend with that set. A method without a family sends nothing and only
// clears the table.
int32_t CZORInterface::ExecuteCloseZOR(CZORInterfaceAction_CloseZOR* action) {
  if (action == nullptr) return ZOR_AS_FAILED;
  const std::set<uint16_t> nads = zor_mode_nads_;
  const ZORFamily* family = ZORFamilyOfMethod(action->enter_method);
  if (family != nullptr && family->backend_type != ZOR_BACKEND_V2) {
    CZORScanBackend* backend = ScanBackend(family->backend_type);
    if (backend == nullptr || !ZORFirstGenerationClose(backend, family->backend_type, nads)) return ZOR_AS_FAILED;
  } else if (family != nullptr) {
    if (backend_v2_ == nullptr) return ZOR_AS_FAILED;
    // The broadcast device goes last: its exit leaves every device, so one that would come after
    // it in NAD order (found above 0x7F) could no longer answer its own close.
    std::vector<std::pair<uint16_t, ZORDevice*>> order;
    for (const auto& [nad, device] : devices_)
      if (nad != kZORBroadcastNAD) order.emplace_back(nad, device);
    if (const auto it = devices_.find(kZORBroadcastNAD); it != devices_.end()) order.emplace_back(it->first, it->second);
    // Only devices whose NAD is in the copied set and whose type uses the V2 backend are closed;
    // others are passed over without traffic.
    for (const auto& [nad, device] : order) {
      if (nads.count(nad) == 0) continue;
      const CZORInternalDeviceInfo* internal = device->GetInternalDeviceInfo();
      if (internal == nullptr || internal->backend_type != ZOR_BACKEND_V2) continue;
      if (StopRequested()) return ZOR_AS_FAILED;
      uint8_t key[8];
      // Each device's key comes from its own "Key" parameter. SET KEY must precede EXIT for every
      // device, and a failure at any device stops the close there.
      if (!DeviceKey(*device, key)) return ZOR_AS_FAILED;
      // The broadcast device reaches every device at once; nobody may answer it.
      const int32_t no_response = nad == kZORBroadcastNAD ? 1 : 0;
      if (!backend_v2_->SetKey(nad, key, no_response)) return ZOR_AS_FAILED;
      if (!backend_v2_->ExitZOR(nad, kCloseExitMode, kCloseExitDelay, no_response)) return ZOR_AS_FAILED;
    }
  }
  // The table is cleared only when every close succeeded; on any failure above, it is kept.
  ClearDevices();
  return ZOR_AS_SUCCEEDED;
}
