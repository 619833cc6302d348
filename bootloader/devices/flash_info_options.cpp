/*
 * Implements the family's configuration options on top of the V2 backend. Field options of the
 * CONFIG record go through one table (kFields), a name-and-size lookup, and a pair of record
 * templates that read or patch a field on either type's record class. A read sends the key,
 * fetches the record and copies out one field. A write sends the key, drops device and bus to
 * 19200, fetches the record, patches it and writes the whole record back. The remaining options
 * fetch a record of their own, checked by CopyRecord, or send a single command.
 */
#include "bootloader/devices/flash_info_options.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bootloader/core/config_block.h"
#include "bootloader/core/config_record.h"
#include "bootloader/core/device_info.h"
#include "bootloader/core/device_key.h"
#include "bootloader/core/option_value.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/devices/keyed_v2_behaviour.h"
#include "bootloader/devices/v2_device_facts.h"
#include "bootloader/protocol/backend_v2.h"
#include "foundation/console.h"

namespace {

// Printed at the start of every CONFIG write, before any request goes out.
constexpr char kRateWarning[] = "\n  > WARNING: Baudrate is changed to 19200 bps\n";
// Every CONFIG write runs at this rate.
constexpr uint32_t kConfigWriteRate = 19200;
// Wait passed to SetConfig and SetConfigAndBaudrate after a CONFIG write.
constexpr uint64_t kSetConfigWait = 20000;
// Wait passed to ReadAppInfo.
constexpr uint64_t kAppInfoWait = 200000;
// Wait passed to ModifyAppInfo for the cookie commands.
constexpr uint64_t kModifyAppInfoWait = 300000;
// A CALL_PROC descriptor must carry this option_type and a value of kCallProcSize bytes, or the
// write fails after the key has been sent.
constexpr int32_t kCallProcType = 24;
constexpr uint32_t kCallProcSize = 2;

// The fields of the CONFIG record that options exchange, and the option value's size.
enum class Field : uint8_t {
  // kWhole is the full record and can only be read; every other value picks one field that
  // ReadField and PatchField translate to and from the option's bytes.
  kWhole,
  kNAD,
  kFBLPinEnabled,
  kFBLPolModuleNumPinNum,
  kCheckAppCRC,
  kTimeWindow,
  kEnSoftReset,
  kStayInBootloader,
  kBaudrate,
  kSerial,
  kProductID,
  kKey,
  kLock,
};

// Binds an option descriptor's name to a record field and to the exact value size the option must
// have.
struct FieldRow {
  const char* name;
  Field field;
  uint32_t size;
};

// Sizes are those of the option value, not of the field in the record: FBL_POL_MODULE_NUM_PIN_NUM
// takes 3 bytes, one per packed subfield, and PRODUCT_ID takes 6 bytes for its four parts.
constexpr FieldRow kFields[] = {
    {"CONFIG", Field::kWhole, 28},
    {"NAD", Field::kNAD, 1},
    {"FBL_PIN_ENABLED", Field::kFBLPinEnabled, 1},
    {"FBL_POL_MODULE_NUM_PIN_NUM", Field::kFBLPolModuleNumPinNum, 3},
    {"CHECK_APP_CRC", Field::kCheckAppCRC, 1},
    {"TIME_WINDOW", Field::kTimeWindow, 1},
    {"EN_SOFT_RESET", Field::kEnSoftReset, 1},
    {"STAY_IN_BOOTLOADER", Field::kStayInBootloader, 1},
    {"BAUDRATE", Field::kBaudrate, 3},
    {"SERIAL", Field::kSerial, 4},
    {"PRODUCT_ID", Field::kProductID, 6},
    {"KEY", Field::kKey, kZORConfigKeySize},
    {"LOCK", Field::kLock, 2},
};

// The field of an option of the given size; none for an option that is no field of the record.
std::optional<Field> FieldOf(const std::string& name, uint32_t size) {
  // The first row with the same name settles it, so a known name with the wrong size (NAD with
  // size 2) gives nullopt instead of looking further.
  for (const FieldRow& row : kFields)
    if (name == row.name) return row.size == size ? std::optional<Field>(row.field) : std::nullopt;
  return std::nullopt;
}

void PutLE(uint8_t* out, uint32_t value, uint32_t width) {
  // Writes the low `width` bytes, least significant first; 19200 (0x4B00) at width 3 gives 00 4B
  // 00.
  for (uint32_t i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Works on both record classes; the `requires` checks make a field the record class lacks return
// false at compile time instead of failing to build.
template <class Record>
bool ReadField(const Record& record, Field field, uint8_t* out) {
  auto value = [](int32_t v) { return static_cast<uint32_t>(v); };
  switch (field) {
    case Field::kWhole:
      std::copy(record.GetBytes().begin(), record.GetBytes().end(), out);
      return true;
    case Field::kNAD:
      out[0] = static_cast<uint8_t>(record.GetNAD());
      return true;
    case Field::kFBLPinEnabled:
      out[0] = static_cast<uint8_t>(record.GetFBLPinEnabled() & 1);
      return true;
    // Splits the packed value into bit 0, bits 1 to 2 and bits 3 to 5; 0x2B (101011b) gives {1, 1,
    // 5}.
    case Field::kFBLPolModuleNumPinNum: {
      const uint32_t bits = value(record.GetFBLPolModuleNumPinNum());
      out[0] = static_cast<uint8_t>(bits & 1);
      out[1] = static_cast<uint8_t>((bits >> 1) & 3);
      out[2] = static_cast<uint8_t>((bits >> 3) & 7);
      return true;
    }
    case Field::kCheckAppCRC:
      out[0] = static_cast<uint8_t>(record.GetCheckAppCRC() & 1);
      return true;
    case Field::kTimeWindow:
      out[0] = static_cast<uint8_t>(record.GetTimeWindow() & 7);
      return true;
    case Field::kEnSoftReset:
      if constexpr (requires { record.GetEnSoftReset(); }) {
        out[0] = static_cast<uint8_t>(record.GetEnSoftReset() & 1);
        return true;
      }
      return false;
    case Field::kStayInBootloader:
      if constexpr (requires { record.GetStayInBootloader(); }) {
        out[0] = static_cast<uint8_t>(record.GetStayInBootloader() & 1);
        return true;
      }
      return false;
    case Field::kBaudrate:
      PutLE(out, value(record.GetBaudrate()), 3);
      return true;
    case Field::kSerial:
      PutLE(out, value(record.GetSerial()), 4);
      return true;
    // Supplier and function ids take two little-endian bytes each, then one byte each for variant
    // and customer use.
    case Field::kProductID:
      PutLE(out, value(record.GetSupplierID()), 2);
      PutLE(out + 2, value(record.GetFunctionID()), 2);
      out[4] = static_cast<uint8_t>(record.GetVariant());
      out[5] = static_cast<uint8_t>(record.GetCustomerUse());
      return true;
    case Field::kKey:
      record.GetKey(out);
      return true;
    case Field::kLock:
      PutLE(out, value(record.GetLock()), 2);
      return true;
  }
  // Reached only for a value outside the enum.
  return false;
}

// Patches the record from the option bytes; *rate is set for "BAUDRATE".
template <class Record>
bool PatchField(Record& record, Field field, const ZORConfigOptionDesc& option, const uint8_t* d, uint32_t size,
                int32_t* rate) {
  // The inverse of ReadField; single-bit and 3-bit fields are masked, so stray upper bits in the
  // option byte are dropped.
  switch (field) {
    case Field::kWhole:
      return false;  // read-only
    case Field::kNAD:
      record.SetNAD(d[0]);
      return true;
    case Field::kFBLPinEnabled:
      record.SetFBLPinEnabled(d[0] & 1);
      return true;
    case Field::kFBLPolModuleNumPinNum:
      // Repacks the three bytes; {1, 1, 5} gives 1 | 2 | 40 = 43 (0x2B), the inverse of ReadField.
      record.SetFBLPolModuleNumPinNum((d[0] & 1) | (d[1] & 3) << 1 | (d[2] & 7) << 3);
      return true;
    case Field::kCheckAppCRC:
      record.SetCheckAppCRC(d[0] & 1);
      return true;
    case Field::kTimeWindow:
      record.SetTimeWindow(d[0] & 7);
      return true;
    case Field::kEnSoftReset:
      if constexpr (requires { record.SetEnSoftReset(0); }) {
        record.SetEnSoftReset(d[0] & 1);
        return true;
      }
      return false;
    case Field::kStayInBootloader:
      if constexpr (requires { record.SetStayInBootloader(0); }) {
        record.SetStayInBootloader(d[0] & 1);
        return true;
      }
      return false;
    // The rate is decoded by the option type's own value class; on success *rate gets the decoded
    // rate, which Write needs to switch the bus along with the record.
    case Field::kBaudrate: {
      ZORBaudrateValue value;
      if (!value.Decode(static_cast<uint32_t>(option.option_type), d, size)) return false;
      *rate = value.GetBaudrate();
      record.SetBaudrate(*rate);
      return true;
    }
    case Field::kSerial: {
      ZORSerialValue value;
      if (!value.Decode(static_cast<uint32_t>(option.option_type), d, size)) return false;
      record.SetSerial(static_cast<int32_t>(value.GetSerial()));
      return true;
    }
    case Field::kProductID: {
      ZORProductIDValue value;
      if (!value.Decode(static_cast<uint32_t>(option.option_type), d, size)) return false;
      record.SetSupplierID(value.GetSupplierID());
      record.SetFunctionID(value.GetFunctionID());
      record.SetVariant(value.GetVariant());
      record.SetCustomerUse(value.GetCustomerUse());
      return true;
    }
    case Field::kKey:
      record.SetKey(d);
      return true;
    case Field::kLock:
      // Little-endian: {0x34, 0x12} sets lock 0x1234.
      record.SetLock(d[0] | d[1] << 8);
      return true;
  }
  return false;
}

// Builds the type's CONFIG record from a read-conf answer and hands it to `work`; false when the
// layout has no record class here or the answer does not make a valid record.
template <class Work>
bool WithConfigRecord(const ZORConfigLayout& layout, const std::vector<uint8_t>& answer, Work&& work) {
  // The layout is recognised by address, so only the two layout objects themselves match; any
  // other layout, a copy included, gives false.
  if (&layout == &kZORLayoutK47450A) {
    ZORConfigK47450A record = ZORConfigK47450A::ParseResponse(answer, layout.AnswerSize());
    // `work` runs only on a record that parsed as valid.
    return record.IsValid() && work(record);
  }
  if (&layout == &kZORLayoutK47451A) {
    ZORConfigK47451A record = ZORConfigK47451A::ParseResponse(answer, layout.AnswerSize());
    return record.IsValid() && work(record);
  }
  return false;
}

// False without a CONFIG layout in the facts, before anything is sent.
bool ReadConfigAnswer(ZORDevice& device, const ZORV2DeviceFacts& facts, std::vector<uint8_t>& answer) {
  const ZORConfigLayout* layout = facts.config.layout;
  return layout != nullptr && device.backend_v2->ReadConfig(device.nad, layout->AnswerSize(), answer, layout->tag);
}

// Bytes 2.. of a record answer [0xFB, tag, record] of exactly size + 2 bytes.
bool CopyRecord(const std::vector<uint8_t>& answer, uint8_t tag, uint8_t* destination, uint32_t size) {
  // Checks only the length and the tag at index 1; a 28-byte record needs an answer of exactly 30
  // bytes.
  if (answer.size() != size + 2u || answer[1] != tag) return false;
  std::copy(answer.begin() + 2, answer.end(), destination);
  return true;
}

}  // namespace

// ---- Entry checks -----------------------------------------------------------------------------

const ZORConfigOptionDesc* CZORFlashInfoOptionInfo::Entry(uint32_t size, const ZORV2DeviceFacts** facts) const {
  // Rejects an option not bound to a device with a V2 backend and an owning description.
  if (device == nullptr || device->backend_v2 == nullptr || owner == nullptr) return nullptr;
  const ZORConfigOptionDesc* option = owner->GetConfigOption(option_id);
  // A negative descriptor size is rejected before the cast so it cannot wrap to a large unsigned
  // value and match.
  if (option == nullptr || option->size < 0 || static_cast<uint32_t>(option->size) != size) return nullptr;
  *facts = ZORFindV2DeviceFacts(owner);
  return *facts != nullptr ? option : nullptr;
}

// Sends SET KEY only after all checks of Entry and the parameter set have passed.
const ZORConfigOptionDesc* CZORFlashInfoOptionInfo::KeyedEntry(uint32_t size, const ZORV2DeviceFacts** facts) {
  const ZORConfigOptionDesc* option = Entry(size, facts);
  if (option == nullptr || device->GetParameters() == nullptr) return nullptr;
  return SendDeviceKey(device, device->nad, 0) ? option : nullptr;
}

// ---- CONFIG -----------------------------------------------------------------------------------

bool CZORFlashInfoConfigOptionInfo::Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* /*progress*/) {
  // Order: key, then record, then field; the field is extracted into a scratch vector first.
  const ZORV2DeviceFacts* facts = nullptr;
  if (destination == nullptr) return false;
  const ZORConfigOptionDesc* option = KeyedEntry(size, &facts);
  if (option == nullptr) return false;
  std::vector<uint8_t> answer;
  if (!ReadConfigAnswer(*device, *facts, answer)) return false;
  const std::optional<Field> field = FieldOf(option->name, size);
  if (!field) return false;
  std::vector<uint8_t> value(size);
  const bool ok = WithConfigRecord(*facts->config.layout, answer,
                                   [&](const auto& record) { return ReadField(record, *field, value.data()); });
  if (ok) std::copy(value.begin(), value.end(), destination);  // the caller's buffer only on success
  return ok;
}

// Uses Entry rather than KeyedEntry because the key is parsed here first and sent through SetKey
// only after the rate warning.
bool CZORFlashInfoConfigOptionInfo::Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* /*progress*/) {
  const ZORV2DeviceFacts* facts = nullptr;
  if (data == nullptr) return false;
  const ZORConfigOptionDesc* option = Entry(size, &facts);
  if (option == nullptr || device->GetParameters() == nullptr) return false;
  uint8_t key[kZORDeviceKeySize];
  // A key that fails to parse stops the write before any request or text goes out.
  if (!ParseDeviceKey(device, key)) return false;

  // From here on the bus may be left at 19200, also when a later step fails.
  ConsoleWrite(kRateWarning);
  // The device-side value for 19200 comes from the type's V2 baud map; without the map or an entry
  // the write stops after the warning.
  const auto* map = dynamic_cast<const CZORIDInfo_BaudrateMapV2*>(device->GetInternalDeviceInfo());
  int32_t slow_value = 0;
  if (map == nullptr || !map->GetBaudrateValue(kConfigWriteRate, &slow_value)) return false;
  CZORBackendV2* backend = device->backend_v2;
  if (!backend->SetKey(device->nad, key, 0)) return false;
  // The speed switch is answered at the old or the new rate as the type's facts say.
  if (!backend->SetCurrentSpeed(device->nad, slow_value, facts->speed_answer_at_old_rate, 0)) return false;

  // The record is read back at the slow rate, after the key and the switch.
  std::vector<uint8_t> answer;
  if (!ReadConfigAnswer(*device, *facts, answer)) return false;
  const std::optional<Field> field = FieldOf(option->name, size);
  if (!field) return false;
  std::vector<uint8_t> block;
  int32_t rate = 0;
  // The whole record is serialised again after the patch, so the write always sends the full block
  // with every unpatched field as read.
  const bool patched = WithConfigRecord(*facts->config.layout, answer, [&](auto& record) {
    if (!PatchField(record, *field, *option, data, size, &rate)) return false;
    block = record.GetBytes();
    return true;
  });
  // Fails for kWhole, an undecodable value, a missing record class or an invalid read-back record.
  if (!patched) return false;
  // Only for types whose facts say a written rate switches the bus is the new rate handed along,
  // so backend and device move together.
  if (*field == Field::kBaudrate && facts->config_write_switches_rate)
    return backend->SetConfigAndBaudrate(device->nad, block, rate, kSetConfigWait, 0);
  return backend->SetConfig(device->nad, block, facts->config.layout->tag, kSetConfigWait, 0);
}

// ---- Records of their own -------------------------------------------------------------------

bool CZORFlashInfoStaticConfigOptionInfo::Read(uint8_t* destination, uint32_t size,
                                               CZORProgressIndicator* /*progress*/) {
  // Same order as the CONFIG read: entry checks and key first, then the name check.
  const ZORV2DeviceFacts* facts = nullptr;
  if (destination == nullptr) return false;
  const ZORConfigOptionDesc* option = KeyedEntry(size, &facts);
  if (option == nullptr || option->name != "STATIC_CONFIG") return false;
  std::vector<uint8_t> answer;
  // Requests the record size plus the two header bytes that CopyRecord strips.
  return device->backend_v2->ReadStaticConfig(device->nad, size + 2u, answer, facts->static_config_tag) &&
         CopyRecord(answer, facts->static_config_tag, destination, size);
}

// Unlike the other reads, uses Entry, so no SET KEY is sent.
bool CZORFlashInfoBootloaderInfoOptionInfo::Read(uint8_t* destination, uint32_t size,
                                                 CZORProgressIndicator* /*progress*/) {
  const ZORV2DeviceFacts* facts = nullptr;
  if (destination == nullptr) return false;
  // The one read that needs no key.
  const ZORConfigOptionDesc* option = Entry(size, &facts);
  if (option == nullptr || option->name != "BOOTLOADER_INFO") return false;
  std::vector<uint8_t> answer;
  return device->backend_v2->ReadBootloaderInfo(device->nad, size + 2u, answer, facts->bootloader_info_tag) &&
         CopyRecord(answer, facts->bootloader_info_tag, destination, size);
}

// The record carries the app-info tag from the facts and waits kAppInfoWait for the answer.
bool CZORFlashInfoAppInfoOptionInfo::Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* /*progress*/) {
  const ZORV2DeviceFacts* facts = nullptr;
  if (destination == nullptr) return false;
  const ZORConfigOptionDesc* option = KeyedEntry(size, &facts);
  if (option == nullptr || option->name != "APP_INFO") return false;
  std::vector<uint8_t> answer;
  return device->backend_v2->ReadAppInfo(device->nad, size + 2u, answer, facts->app_info_tag, kAppInfoWait) &&
         CopyRecord(answer, facts->app_info_tag, destination, size);
}

// Each of the three cookie options is a single byte mapped to command 0, 1 or 2 by descriptor
// name; any other name fails.
bool CZORFlashInfoAppInfoOptionInfo::Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* /*progress*/) {
  const ZORV2DeviceFacts* facts = nullptr;
  if (data == nullptr) return false;
  const ZORConfigOptionDesc* option = KeyedEntry(size, &facts);
  if (option == nullptr || size != 1) return false;
  uint8_t command = 0;
  if (option->name == "KILL_COOKIE")
    command = 0;
  else if (option->name == "ACTIVE_COOKIE")
    command = 1;
  else if (option->name == "CALC_AND_SET_CRC")
    command = 2;
  else
    return false;
  // Only 1 asks for the command; the key has gone out either way.
  if (data[0] != 1) return true;
  // Reached only for value 1; any other value returns true without a command.
  return device->backend_v2->ModifyAppInfo(device->nad, command, kModifyAppInfoWait, 0);
}

// The wait comes from the "CallProcProcessTime" parameter before the key is sent.
bool CZORFlashInfoCallProcOptionInfo::Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* /*progress*/) {
  const ZORV2DeviceFacts* facts = nullptr;
  if (data == nullptr) return false;
  const ZORConfigOptionDesc* option = Entry(size, &facts);
  if (option == nullptr) return false;
  const CZORParameterSet* parameters = device->GetParameters();
  if (parameters == nullptr) return false;
  // The parameter takes 0 .. 2^31-1 only; a value outside (or none) falls back to 0.
  const uint32_t time = parameters->GetNumber(kZORCallProcTimeParameter, 0);
  // The bound is compared as unsigned, so a value read back above the maximum, including one that
  // was negative, gives a wait of 0.
  const uint64_t wait = time <= static_cast<uint32_t>(kZORMaxTimeParameterValue) ? time : 0;
  if (!SendDeviceKey(device, device->nad, 0)) return false;
  if (option->name != "CALL_PROC" || size != kCallProcSize || option->option_type != kCallProcType) return false;
  // Little-endian 16-bit address: {0x34, 0x12} calls 0x1234 in the memory named by the facts.
  const uint32_t address = static_cast<uint32_t>(data[0] | data[1] << 8);
  return device->backend_v2->CallProc(device->nad, facts->call_proc_memory_id, address, false, wait, 0);
}
