/*
 * Builds the interface fixture that the interface tests run on. It supplies simulated V1 and V2
 * device types whose behaviours drive the real V2 backend for key exchange, baud changes, memory
 * sections and options, and it registers those types in a scoped registry before each interface is
 * created. Every action notification goes through Callback into a mutex-guarded list and sets an
 * event, and the waits, Run and Notices all rely on that list and event. SyncGate is a
 * process-wide gate that a V2 device's Sync passes through, so closing it parks the action thread.
 * Further helpers decode the recorded bus traffic into frames, requests and the NADs involved.
 */
#include "tests/bootloader/interface/interface_fixture.h"

#include <cstring>

#include "bootloader/core/parameter_set.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/protocol/backend_v2.h"
#include "bootloader/protocol/v2_protocol.h"
#include "foundation/integrity_check.h"
#include "foundation/text.h"
#include "tests/support/wait_for.h"

namespace interface_test {

namespace {

constexpr uint64_t kDataStepDelay = 10000;
constexpr uint64_t kResponseWait = 10000;

CZORBackendV2* BackendOf(const ZORDevice* device) { return device != nullptr ? device->backend_v2 : nullptr; }

// Builds an integrity check of the given type, runs it over the buffer and returns its first two
// value bytes as a little-endian word, so value bytes 0x34, 0x12 give 0x1234. An unknown type
// yields 0.
uint16_t Check(uint32_t type, const uint8_t* data, size_t size) {
  CIntegrityCheck* check = CreateIntegrityCheck(type);
  if (check == nullptr) return 0;
  check->Reset();
  check->Update(data, static_cast<uint32_t>(size));
  check->Finish();
  const auto value = static_cast<uint16_t>(check->value[0] | (check->value[1] << 8));
  DeleteIntegrityCheck(check);
  return value;
}

// A V2 type's behaviour as a family would write it, reduced to what the interface needs: Sync
// hands the device key over, SetBaudrate switches device and bus.
class TestV2Device final : public ZORMappedDeviceInfo<TestV2Device, CZORIDInfo_BaudrateMapV2> {
 public:
  static constexpr ZORBaudrateMapEntry kMap[] = {{19200, 19200}, {57600, 56206}};
  explicit TestV2Device(CZORDeviceInfo* info) : ZORMappedDeviceInfo(info, ZOR_BACKEND_V2, kMap) {}

  // Passing the gate before sending the key lets a closed SyncGate stop the action thread inside
  // Sync until a test opens it.
  bool Sync(CZORInterfaceAction*) override {
    SyncGate::Instance().Pass();
    return SendKey();
  }
  // The device serves the switch only after the key (no Sync runs before a baud change).
  bool SetBaudrate(CZORInterfaceAction*, int32_t value) override {
    // The && means the speed is not changed when the key cannot be sent.
    return SendKey() && device->backend_v2->SetCurrentSpeed(device->nad, value, true, 0);
  }

 private:
  // Reads the "Key" parameter as dash-separated numbers and needs exactly kZORDeviceKeySize of
  // them. Each one is cast to a byte, so only its low eight bits reach the device.
  bool SendKey() {
    CZORBackendV2* backend = BackendOf(device);
    if (backend == nullptr || device->GetParameters() == nullptr) return false;
    std::vector<uint32_t> numbers;
    if (!SplitToULongList(device->GetParameters()->GetValue("Key", ""), "-", numbers, 0, 3, true) ||
        numbers.size() != kZORDeviceKeySize)
      return false;
    uint8_t key[kZORDeviceKeySize];
    for (size_t i = 0; i < kZORDeviceKeySize; ++i) key[i] = static_cast<uint8_t>(numbers[i]);
    // The last argument is 1 only for the broadcast NAD.
    return backend->SetKey(device->nad, key, device->nad == kZORBroadcastNAD ? 1 : 0);
  }
};

constexpr ZORBaudrateDivider kDividers[] = {{19200, kDivider19200}, {57600, kDivider57600}};

class TestV1Device final : public ZORMappedDeviceInfo<TestV1Device, CZORIDInfo_BaudrateMap> {
 public:
  explicit TestV1Device(CZORDeviceInfo* info) : ZORMappedDeviceInfo(info, ZOR_BACKEND_V1, kDividers) {}
};

class TestV1_1Device final : public ZORMappedDeviceInfo<TestV1_1Device, CZORIDInfo_BaudrateMap> {
 public:
  explicit TestV1_1Device(CZORDeviceInfo* info) : ZORMappedDeviceInfo(info, ZOR_BACKEND_V1_1, kDividers) {}
};

// FLASH through the real backend: erase by erase page, write each page and compare its check value
// with the device's, read by write page.
class TestV2Flash final : public ZORCloneable<TestV2Flash, CZORInternalMemorySectionInfo> {
 public:
  using ZORCloneable::ZORCloneable;

  // Erases from address 0 for erase_page_count whole erase pages in one request, so the length
  // depends on the section description and not on its declared size.
  bool BulkErase(CZORProgressIndicator*) override {
    const ZORMemorySectionDesc* section = Desc();
    return BackendOf(device) != nullptr &&
           BackendOf(device)->EraseMemory(device->nad, section, 0, section->erase_page_count * section->erase_page_size,
                                          kResponseWait, 0);
  }
  // Page numbers become byte addresses through the erase page size, so page 2 of 256-byte erase
  // pages starts at 512.
  bool ErasePage(uint32_t page, CZORProgressIndicator*) override {
    const ZORMemorySectionDesc* section = Desc();
    return BackendOf(device) != nullptr &&
           BackendOf(device)->EraseMemory(device->nad, section, page * section->erase_page_size,
                                          section->erase_page_size, kResponseWait, 0);
  }
  // A page write succeeds only if the write is acknowledged, the device answers CHECK MEMORY for
  // the same range, and its value equals the one computed locally with the section's check type
  // over the same bytes.
  bool WritePage(uint32_t page, const uint8_t* data, uint32_t size, CZORProgressIndicator*) override {
    const ZORMemorySectionDesc* section = Desc();
    CZORBackendV2* backend = BackendOf(device);
    const uint32_t address = page * section->write_page_size;
    if (backend == nullptr ||
        !backend->WriteMemory(device->nad, section, data, size, address, kDataStepDelay, kResponseWait,
                              ZORV2_WRITE_WITH_RESPONSE))
      return false;
    uint16_t value = 0;
    return backend->CheckMemory(device->nad, section, address, size, &value, kResponseWait) &&
           value == Check(section->check_type, data, size);
  }
  bool ReadPage(uint32_t page, uint8_t* destination, uint32_t size, CZORProgressIndicator*) override {
    const ZORMemorySectionDesc* section = Desc();
    return BackendOf(device) != nullptr &&
           BackendOf(device)->ReadMemory(device->nad, section, page * section->read_page_size, size, destination,
                                         kDataStepDelay, kResponseWait);
  }

 private:
  // The section is looked up on the owner by section_id on every call, not cached.
  const ZORMemorySectionDesc* Desc() const { return owner->GetMemorySection(section_id); }
};

// The configuration block (tag 1) as an option, and a data-less command option.
class TestV2Config final : public ZORCloneable<TestV2Config, CZORInternalConfigOptionInfo> {
 public:
  using ZORCloneable::ZORCloneable;
  // Asks for size + 2 bytes of the tag-1 block. The first two bytes of the response are dropped,
  // and the rest is copied to the destination.
  bool Read(uint8_t* destination, uint32_t size, CZORProgressIndicator*) override {
    std::vector<uint8_t> response;
    if (BackendOf(device) == nullptr || !BackendOf(device)->ReadConfig(device->nad, size + 2, response, 1))
      return false;
    std::memcpy(destination, response.data() + 2, size);
    return true;
  }
  // The data is copied into a vector and sent as the tag-1 configuration.
  bool Write(const uint8_t* data, uint32_t size, CZORProgressIndicator*) override {
    return BackendOf(device) != nullptr &&
           BackendOf(device)->SetConfig(device->nad, std::vector<uint8_t>(data, data + size), 1, kResponseWait, 0);
  }
};

class TestV2Command final : public ZORCloneable<TestV2Command, CZORInternalConfigOptionInfo> {
 public:
  using ZORCloneable::ZORCloneable;
  // The data and size are ignored; writing the option only sends the app-info command.
  bool Write(const uint8_t*, uint32_t, CZORProgressIndicator*) override {
    return BackendOf(device) != nullptr &&
           BackendOf(device)->ModifyAppInfo(device->nad, kAppInfoCommand, kResponseWait, 0);
  }
};

class TestV2CallProc final : public ZORCloneable<TestV2CallProc, CZORInternalConfigOptionInfo> {
 public:
  using ZORCloneable::ZORCloneable;
  // Calls the procedure for the FLASH section id with the long device wait. The written data is
  // ignored.
  bool Write(const uint8_t*, uint32_t, CZORProgressIndicator*) override {
    return BackendOf(device) != nullptr &&
           BackendOf(device)->CallProc(device->nad, kFlashId, 0, false, kLongDeviceWait, 0);
  }
};

class TestV2SlowWrite final : public ZORCloneable<TestV2SlowWrite, CZORInternalConfigOptionInfo> {
 public:
  using ZORCloneable::ZORCloneable;
  // Writes the given bytes at address 0 of FLASH without waiting for per-step responses, and
  // allows the long device wait overall.
  bool Write(const uint8_t* data, uint32_t size, CZORProgressIndicator*) override {
    return BackendOf(device) != nullptr &&
           BackendOf(device)->WriteMemory(device->nad, owner->GetMemorySection(kFlashId), data, size, 0, kDataStepDelay,
                                          kLongDeviceWait, ZORV2_WRITE_NO_RESPONSE);
  }
};

// The single parameter is the free-text key that SendKey parses, with the default key text as its
// starting value.
constexpr ZORParameterSpec kParameters[] = {
    {.kind = ZORParameterKind::String,
     .name = "Key",
     .description = "Device key",
     .value_mode = ZOR_PVM_FREE,
     .default_text = kZORDefaultDeviceKeyText},
};

// FLASH is the only section with a behaviour. Its read pages use the write page size, so ReadPage
// and WritePage address the same page grid.
constexpr ZORSectionSpec kSections[] = {
    {.type = ZOR_MST_FLASH,
     .name = "FLASH",
     .size = kFlashSize,
     .check_type = kIntegrityCheckCCITTCRC16,
     .id = kFlashId,
     .behaviour = &ZORMakeSectionBehaviour<TestV2Flash>,
     .bulk_erasable = true,
     .erase = {.enabled = true, .count = kFlashSize / kErasePage, .size = kErasePage},
     .write = {.enabled = true, .count = kFlashSize / kWritePage, .size = kWritePage},
     .read = {.enabled = true, .count = kFlashSize / kWritePage, .size = kWritePage}},
    // Listed without behaviour: the device has no clone for it.
    {.type = ZOR_MST_RAM,
     .name = "RAM",
     .size = 0x100,
     .id = 0x05,
     .bulk_erasable = true,
     .erase = {.enabled = true, .count = 1, .size = 0x100},
     .write = {.enabled = true, .count = 4, .size = 64},
     .read = {.enabled = true, .count = 4, .size = 64}},
    // Nothing allowed.
    {.type = ZOR_MST_ROM, .name = "ROM", .size = 0x100, .id = 0x06},
};

// Only CONFIG, APP_CMD, CALL_PROC and SLOW_WRITE have behaviours. SERIAL is readable without one,
// and LOCKED allows neither reading nor writing.
constexpr ZOROptionSpec kOptions[] = {
    {.type = 1,
     .name = "CONFIG",
     .id = kConfigOptionId,
     .behaviour = &ZORMakeOptionBehaviour<TestV2Config>,
     .size = kConfigSize,
     .writable = true,
     .readable = true},
    {.type = 2, .name = "APP_CMD", .id = kCommandOptionId, .behaviour = &ZORMakeOptionBehaviour<TestV2Command>,
     .size = 0, .writable = true},
    {.type = 3, .name = "SERIAL", .id = 3, .size = 4, .readable = true},
    {.type = 4, .name = "LOCKED", .id = 4, .size = 4},
    {.type = 5, .name = "CALL_PROC", .id = kCallProcOptionId, .behaviour = &ZORMakeOptionBehaviour<TestV2CallProc>,
     .size = 0, .writable = true},
    {.type = 6, .name = "SLOW_WRITE", .id = kSlowWriteOptionId, .behaviour = &ZORMakeOptionBehaviour<TestV2SlowWrite>,
     .size = kWritePage, .writable = true},
};

// kBusRates is the bus rate list each type gets from V2Spec; kOneRate replaces it for the
// single-rate type.
constexpr int32_t kBusRates[] = {19200, 57600, 115200};
constexpr int32_t kOneRate[] = {19200};

// Uses the name as both type and display name. Every type built from this shares the same
// parameter, section and option tables.
ZORDeviceTypeSpec V2Spec(const char* name) {
  return {.type_name = name,
          .display_name = name,
          .parameters = kParameters,
          .behaviour = &ZORMakeDeviceBehaviour<TestV2Device>,
          .baudrates = kBusRates,
          .sections = kSections,
          .options = kOptions};
}

// The partner is a copy of the spec under the broadcast type and display names, described as a
// plain CZORDeviceInfo.
CZORDedicatedDeviceInfo* WithPlainPartner(const ZORDeviceTypeSpec& spec) {
  const std::string type_name = ZORBroadcastTypeName(spec.type_name);
  const std::string display_name = ZORBroadcastDisplayName(spec.display_name);
  ZORDeviceTypeSpec partner = spec;
  partner.type_name = type_name.c_str();
  partner.display_name = display_name.c_str();
  return new CZORDedicatedDeviceInfo(spec, new CZORDeviceInfo(partner));
}

// A partner that is itself a dedicated description without a partner of its own.
CZORDedicatedDeviceInfo* WithDedicatedPartner(const ZORDeviceTypeSpec& spec) {
  const std::string type_name = ZORBroadcastTypeName(spec.type_name);
  const std::string display_name = ZORBroadcastDisplayName(spec.display_name);
  ZORDeviceTypeSpec partner = spec;
  partner.type_name = type_name.c_str();
  partner.display_name = display_name.c_str();
  return new CZORDedicatedDeviceInfo(spec, new CZORDedicatedDeviceInfo(partner, nullptr));
}

// CHECK MEMORY with the real integrity checks, for a device model that takes them as a function.
template <class Config>
void UseRealIntegrityChecks(Config& config) {
  // The requires-expression checks whether config.check accepts a function of this shape. For a
  // config without such a member the whole body drops out at compile time.
  if constexpr (requires { config.check = [](int, const uint8_t*, size_t) { return uint16_t{0}; }; }) {
    config.check = [](int type, const uint8_t* data, size_t size) {
      return Check(static_cast<uint32_t>(type), data, size);
    };
  }
}

}  // namespace

// A function-local static, so every test in the process shares one gate. That is why the fixture
// destructor opens it.
SyncGate& SyncGate::Instance() {
  static SyncGate gate;
  return gate;
}

// The event is reset before the flag is raised, so a Pass that sees closed_ finds the event
// already unset and waits.
void SyncGate::Close() {
  open_.Reset();
  closed_ = true;
}

// The flag is cleared before the event is set: later Passes skip the wait, and a Pass already
// waiting is released.
void SyncGate::Open() {
  closed_ = false;
  open_.Set();
}

void SyncGate::Pass() {
  // Bounded like every test wait: a test that forgets to open the gate fails instead of hanging.
  if (closed_) open_.Wait(600000);
}

// Registers seven types. Two are V2 types with plain partners, one has no partner, and one has no
// device behaviour. One V1 type has a plain partner and one V1_1 type has a dedicated partner. The
// last V2 type has no parameters, only 19200 baud and a plain partner.
std::vector<CZORDedicatedDeviceInfo*> MakeInterfaceTestTypes() {
  std::vector<CZORDedicatedDeviceInfo*> infos;
  infos.push_back(WithPlainPartner(V2Spec("K474.50A")));
  infos.push_back(WithPlainPartner(V2Spec("K467.17B")));
  infos.push_back(new CZORDedicatedDeviceInfo(V2Spec("W306.15B"), nullptr));
  ZORDeviceTypeSpec no_behaviour = V2Spec("W306.15A");
  // Clearing the behaviour leaves the type's sections and options but no device clone.
  no_behaviour.behaviour = nullptr;
  infos.push_back(new CZORDedicatedDeviceInfo(no_behaviour, nullptr));
  ZORDeviceTypeSpec v1 = V2Spec("474.50");
  v1.behaviour = &ZORMakeDeviceBehaviour<TestV1Device>;
  infos.push_back(WithPlainPartner(v1));
  ZORDeviceTypeSpec v1_1 = V2Spec("475.28");
  v1_1.behaviour = &ZORMakeDeviceBehaviour<TestV1_1Device>;
  infos.push_back(WithDedicatedPartner(v1_1));
  ZORDeviceTypeSpec one_rate = V2Spec("K474.93A");
  one_rate.parameters = {};
  one_rate.baudrates = kOneRate;
  infos.push_back(WithPlainPartner(one_rate));
  return infos;
}

// Describes a simulated V2 device that matches the test types. It has one FLASH section filled
// with 0xFF and checked with CCITT CRC16, two fixed records, and the speed-change answer sent at
// the old rate.
sim::V2DeviceConfig DeviceOfType(uint16_t function_id, uint8_t variant, uint8_t nad, uint32_t serial) {
  sim::V2DeviceConfig config;
  config.identification = {.supplier_id = 0x1B64, .function_id = function_id, .variant = variant, .serial = serial};
  config.nad = nad;
  config.bit_rate = v2_bus_test::kRate;
  // Set field by field: the section's first byte is request address 0 whatever the model calls
  // its placement.
  sim::V2MemorySection flash;
  flash.id = kFlashId;
  flash.name = "FLASH";
  flash.size = kFlashSize;
  flash.fill = 0xFF;
  flash.check_type = kIntegrityCheckCCITTCRC16;
  flash.read_page = 4;
  flash.write_page = 4;
  flash.erase_page = kErasePage;
  config.sections.push_back(flash);
  // The configuration block uses tag 1, the same tag that TestV2Config reads and writes.
  config.records[0x01] = sim::V2Record{.tag = 3, .bytes = v2_bus_test::Counting(28, 0x40)};
  config.config = sim::V2Record{.tag = 1, .bytes = v2_bus_test::Counting(kConfigSize, 0x80)};
  config.answer_speed_change_at_old_rate = true;
  // Uses the same Check as WritePage, so the device's CHECK MEMORY answer can equal the locally
  // computed value.
  UseRealIntegrityChecks(config);
  return config;
}

// Starts from the shared V1 device config, sets its function id and variant, and gives it the two
// divider pairs of kDividers with each pair's order reversed.
sim::V1DeviceConfig K47450(uint8_t nad, uint32_t serial) {
  sim::V1DeviceConfig config = v1_bus_test::DeviceConfig(nad, serial);
  config.identification.function_id = 0x474;
  config.identification.variant = 0x50;
  config.dividers = {{kDivider19200, 19200}, {kDivider57600, 57600}};
  return config;
}

// Only the dividers are changed; the identification stays as DeviceConfigV1_1 sets it.
sim::V1DeviceConfig K47528(uint8_t nad, uint32_t serial) {
  sim::V1DeviceConfig config = v1_bus_test::DeviceConfigV1_1(nad, serial);
  config.dividers = {{kDivider19200, 19200}, {kDivider57600, 57600}};
  return config;
}

InterfaceTest::InterfaceTest() { Recorder::Instance().Take(); }

// The gate is opened first so that an action thread parked in Sync can finish. The interface is
// destroyed before the registry, the reverse of the order SetUp creates them, and the product map
// is rebuilt after the registry is released.
InterfaceTest::~InterfaceTest() {
  SyncGate::Instance().Open();
  DestroyInterface();
  registry_.reset();
  CreateDefaultProductMap();
}

// The product map is created after the test types are registered and before the interface is made.
void InterfaceTest::SetUp() {
  V2BusTest::SetUp();
  registry_ = std::make_unique<ZORScopedDeviceInfoRegistryForTesting>(MakeInterfaceTestTypes());
  CreateDefaultProductMap();
  MakeInterface();
}

// Registers Callback with this fixture as its user pointer, so every action notification reaches
// notices_.
void InterfaceTest::MakeInterface() {
  zor_ = std::make_unique<CZORInterface>(transport_.get(), &interface_root_);
  zor_->SetActionCallback(&InterfaceTest::Callback, this);
  Recorder::Instance().Take();
}

void InterfaceTest::DestroyInterface() { zor_.reset(); }

// Records each notification under notices_mutex_. When release_in_callback_ is set, it also
// releases final actions here and counts each successful release. notified_ is set last, so a
// waiter it wakes already finds the notice recorded.
void InterfaceTest::Callback(CZORInterface*, CZORInterfaceAction* action, void* user) {
  auto* self = static_cast<InterfaceTest*>(user);
  const int32_t state = action->GetState();
  {
    std::lock_guard<std::mutex> lock(self->notices_mutex_);
    self->notices_.push_back({action, state, action->GetTotalProgress()});
  }
  if (self->release_in_callback_ && ZORActionStateIsFinal(state) && self->zor_->ReleaseAction(action))
    ++self->releases_in_callback_;
  self->notified_.Set();
}

// Rechecks IsFinished each time a notification sets notified_, within WaitFor's bound.
bool InterfaceTest::WaitFinished(CZORInterfaceAction* action) {
  return test_support::WaitFor([action] { return action->IsFinished(); }, &notified_);
}

// The state is read before ReleaseAction, and the action is not touched after release. An action
// that never finishes is reported, left unreleased and gives -1.
int32_t InterfaceTest::Run(CZORInterfaceAction* action) {
  if (!WaitFinished(action)) {
    ADD_FAILURE() << "action " << action->GetDisplayName() << " did not finish";
    return -1;
  }
  const int32_t state = action->GetState();
  EXPECT_TRUE(zor_->ReleaseAction(action));
  return state;
}

// Swapping the list out returns each notice once; the next call sees only notices that arrived
// afterwards.
std::vector<Notice> InterfaceTest::Notices() {
  std::lock_guard<std::mutex> lock(notices_mutex_);
  std::vector<Notice> result;
  result.swap(notices_);
  return result;
}

// Drains every recorded notice, so notices of other actions are discarded, not kept for a later
// call.
std::vector<Notice> InterfaceTest::NoticesOf(CZORInterfaceAction* action) {
  std::vector<Notice> result;
  for (const Notice& notice : Notices())
    if (notice.action == action) result.push_back(notice);
  return result;
}

// Each device is owned by a unique_ptr, so the attached address stays valid when v1_devices_
// grows.
sim::V1Device& InterfaceTest::AddV1Device(sim::V1DeviceConfig config, int position) {
  v1_devices_.push_back(std::make_unique<sim::V1Device>(std::move(config)));
  v1_devices_.back()->SetBusPosition(position);
  v1_attached_.Attach(v1_devices_.back().get());
  return *v1_devices_.back();
}

// Keeps frames whose PID's low six bits equal frame_id, and skips frames with a negative PID. A
// frame of three bytes or fewer gives empty data, while [0x55, PID, a, b, checksum] gives {a, b}.
std::vector<Bytes> InterfaceTest::FrameData(uint8_t frame_id) {
  std::vector<Bytes> data;
  for (const sim::BusFrame& frame : bus_.Frames()) {
    if (frame.pid < 0 || (frame.pid & 0x3F) != frame_id) continue;
    // [0x55, PID, data..., checksum]
    data.push_back(frame.bytes.size() > 3 ? Bytes(frame.bytes.begin() + 2, frame.bytes.end() - 1) : Bytes{});
  }
  return data;
}

int InterfaceTest::FramesWithService(uint8_t service_id) {
  int count = 0;
  // Byte 2 of a transport frame is compared with the service id, whatever the frame's PCI.
  for (const LINTpFrame& frame : MasterFrames()) count += frame[2] == service_id;
  return count;
}

int InterfaceTest::EnterBroadcasts() {
  int count = 0;
  // Counts only master frames that equal this eight-byte frame exactly.
  const LINTpFrame enter{0x7F, 0x02, 0xBB, 0x80, 0xFF, 0xFF, 0xFF, 0xFF};
  for (const LINTpFrame& frame : MasterFrames()) count += frame == enter;
  return count;
}

// Reassembles the master's transport frames and keeps completed payloads that start with 0xBB,
// each paired with the NAD of the frame that began it.
std::vector<std::pair<uint8_t, Bytes>> InterfaceTest::NadRequests() {
  std::vector<std::pair<uint8_t, Bytes>> requests;
  LINTpAssembler assembler;
  uint8_t nad = 0;
  for (const LINTpFrame& frame : MasterFrames()) {
    const bool consecutive = (frame[1] & 0xF0) == kLINTpPciConsecutiveFrame;
    // Identification and position-detection frames are single frames of other services.
    if ((frame[1] & 0xF0) == 0 && frame[2] != 0xBB) continue;
    // Consecutive frames keep the NAD of the first frame of their request.
    if (!consecutive) nad = frame[0];
    const LINTpStatus status = consecutive ? assembler.Continue(frame) : assembler.Start(frame);
    if (status == LINTpStatus::kComplete && !assembler.Payload().empty() && assembler.Payload()[0] == 0xBB)
      requests.emplace_back(nad, assembler.Payload());
  }
  return requests;
}

// Collects the NAD of each single frame with PCI 0x06 whose service is read by identifier, in
// sending order, duplicates included.
std::vector<uint8_t> InterfaceTest::IdentifiedNads() {
  std::vector<uint8_t> nads;
  for (const LINTpFrame& frame : MasterFrames())
    if (frame[1] == 0x06 && frame[2] == kZORReadByIdentifierSid) nads.push_back(frame[0]);
  return nads;
}

std::vector<uint16_t> InterfaceTest::DeviceNads() {
  std::vector<uint16_t> nads;
  // The loop variable is 32 bits wide so that the loop can end after 0xFFFF; a 16-bit counter
  // would wrap to 0 and never stop.
  for (uint32_t nad = 0; nad <= 0xFFFF; ++nad)
    if (zor_->GetDevice(static_cast<uint16_t>(nad)) != nullptr) nads.push_back(static_cast<uint16_t>(nad));
  return nads;
}

std::vector<uint16_t> InterfaceTest::ZORModeNads() {
  std::vector<uint16_t> nads;
  for (uint32_t nad = 0; nad <= 0xFFFF; ++nad)
    if (zor_->IsInZORMode(static_cast<uint16_t>(nad))) nads.push_back(static_cast<uint16_t>(nad));
  return nads;
}

// Because ASSERT_EQ fails fatally inside a helper, it returns only from Enter. Callers that must
// stop need to check for the failure themselves.
void InterfaceTest::Enter(uint16_t start, uint16_t end, bool force_broadcast) {
  ASSERT_EQ(Run(zor_->EnterZOR(ZOR_EM_V2, 1, start, end, false, force_broadcast, "", true)), ZOR_AS_SUCCEEDED);
}

void InterfaceTest::EnterForced(const char* type, uint16_t nad, bool force_broadcast) {
  ASSERT_EQ(Run(zor_->EnterZOR(ZOR_EM_V2, 1, nad, nad, false, force_broadcast, type, true)), ZOR_AS_SUCCEEDED);
}

// Adds a device at NAD 0x21, enters ZOR mode on it as a K474.50A, closes the gate and queues an
// erase. It then waits until the erase is running, so actions queued afterwards stay queued. The
// caller must open the gate and Run the returned action.
CZORInterfaceAction* InterfaceTest::HoldThread() {
  AddDevice(K47450A(0x21));
  EnterForced("K474.50A", 0x21);
  SyncGate::Instance().Close();
  CZORInterfaceAction* held = zor_->MemSectionErase(0x21, Flash(), 0, 1);
  EXPECT_TRUE(test_support::WaitFor([held] { return held->GetState() == ZOR_AS_RUNNING; }, &notified_));
  return held;
}

}  // namespace interface_test
