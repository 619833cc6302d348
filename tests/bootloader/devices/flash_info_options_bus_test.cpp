// The configuration options of K474.50A and K474.51A through the bootloader interface's option
// actions, the real V2 backend and TRB transport, against the simulated device built from the
// registered description: exact requests and record tags, the waits before each answer, the rate
// of every frame, the device's record afterwards and every fault ending in a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bootloader/core/device_registry.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/devices/registry.h"
#include "bootloader/interface/zor_interface.h"
#include "foundation/console.h"
#include "sim/device_factory.h"
#include "tests/bootloader/protocol/v2_bus_fixture.h"
#include "tests/support/wait_for.h"

namespace {

using v2_bus_test::Bytes;
using v2_bus_test::Counting;
using v2_bus_test::Key;

constexpr uint8_t kNad = 0x21;
constexpr uint32_t kSerial = 0x00C0FFEE;
constexpr char kWarning[] = "\n  > WARNING: Baudrate is changed to 19200 bps\n";

// Bus time stamps carry the transport's scheduling grain; a wait is kept when it is within 1 ms.
constexpr uint64_t AtLeast(uint64_t us) { return us - 1000; }

struct TypeRow {
  const char* type;
  uint8_t config_tag;
  uint8_t memory_id;
  uint32_t fast_value;      // device value of 57600
  bool answer_at_old_rate;  // SET CURRENT SPEED answered at the rate it was sent at
  bool baudrate_switches;   // a BAUDRATE write switches device and bus
};

const TypeRow k50A{"K474.50A", 1, 0x00, 56206, false, true};
const TypeRow k51A{"K474.51A", 5, 0xA0, 57692, true, false};

bool Is51(const TypeRow& row) { return std::string(row.type) == "K474.51A"; }

// One request PDU and the first header after it.
struct Exchange {
  Bytes request;
  uint32_t bit_rate = 0;  // of its last frame
  uint64_t end_us = 0;
  std::optional<uint64_t> header_us;
  uint32_t header_rate = 0;
  uint64_t Wait() const { return header_us ? *header_us - end_us : 0; }
};

// Request bytes put together with reserve and push_back.
Bytes Join(std::initializer_list<uint8_t> head, const Bytes& tail) {
  Bytes request;
  request.reserve(head.size() + tail.size());
  for (const uint8_t byte : head) request.push_back(byte);
  for (const uint8_t byte : tail) request.push_back(byte);
  return request;
}

Bytes SetKey() { return Join({0xBB, 0x02}, Key()); }
const Bytes kReadConf{0xBB, 0x11};
const Bytes kReadStatic{0xBB, 0x10};
const Bytes kReadBootInfo{0xBB, 0x01};
const Bytes kReadAppInfo{0xBB, 0x13};
const Bytes kSpeed19200{0xBB, 0x03, 0x00, 0x00, 0x4B, 0x00};

Bytes SetConf(uint8_t tag, const Bytes& block) { return Join({0xBB, 0x12, tag}, block); }

// The record the tests start from: every field a value that shows how it is picked out.
Bytes StartRecord(const TypeRow& row, Bytes block) {
  block[2] = 0xD7;                       // pin enabled, polarity/module/pin 0x2B, check CRC
  block[3] = Is51(row) ? 0xFD : 0xE5;    // time window 5 (K474.51A: soft reset and stay set)
  block[17] = 0x77;                      // customer-use byte
  block[26] = 0x34;                      // lock 0x1234
  block[27] = 0x12;
  return block;
}

class FlashInfoOptionsTest : public v2_bus_test::V2BusTest, public testing::WithParamInterface<TypeRow> {
 protected:
  void SetUp() override {
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
    V2BusTest::SetUp();
    std::optional<sim::V2DeviceConfig> config = sim::MakeV2DeviceConfig(GetParam().type, kNad, kSerial);
    ASSERT_TRUE(config.has_value());
    config->config->bytes = StartRecord(GetParam(), config->config->bytes);
    config->records[0x13].bytes = Counting(16, 0x90);
    start_record_ = config->config->bytes;
    device_ = &AddDevice(std::move(*config));
    zor_ = std::make_unique<CZORInterface>(transport_.get(), &root_);
    ASSERT_EQ(Run(zor_->EnterZOR(ZOR_EM_V2, 1, kNad, kNad, false, false, "", true)), ZOR_AS_SUCCEEDED);
    ASSERT_NE(zor_->GetDevice(kNad), nullptr);
    ASSERT_EQ(zor_->GetDeviceInfo(kNad)->GetTypeName(), GetParam().type);
    bus_.ClearFrames();
    Reports();
  }
  void TearDown() override { zor_.reset(); }

  int32_t Run(CZORInterfaceAction* action) {
    if (!test_support::WaitFor([action] { return action->IsFinished(); })) return -1;
    const int32_t state = action->GetState();
    EXPECT_TRUE(zor_->ReleaseAction(action));
    return state;
  }
  ZORConfigOptionDesc* Option(const std::string& name) {
    ZORConfigOptionDesc* option = zor_->GetDeviceInfo(kNad)->FindConfigOption(name);
    EXPECT_NE(option, nullptr) << name;
    return option;
  }
  std::optional<Bytes> Read(const std::string& name) {
    CZORInterfaceAction_ConfOptRead* action = zor_->ConfOptRead(kNad, Option(name));
    if (!test_support::WaitFor([action] { return action->IsFinished(); })) return std::nullopt;
    std::optional<Bytes> value;
    if (action->GetState() == ZOR_AS_SUCCEEDED) value = Bytes(action->buffer.get(), action->buffer.get() + action->buffer_size);
    EXPECT_TRUE(zor_->ReleaseAction(action));
    return value;
  }
  // The write and what it printed.
  bool Write(const std::string& name, const Bytes& value, std::string* printed = nullptr) {
    ConsoleCapture capture;
    const bool ok =
        Run(zor_->ConfOptWrite(kNad, Option(name), value.data(), static_cast<uint32_t>(value.size()))) ==
        ZOR_AS_SUCCEEDED;
    if (printed != nullptr) *printed = capture.Text();
    return ok;
  }
  // Switches device and bus to 57600 through the interface, so that a CONFIG write has a rate to
  // leave; the frames of the switch are dropped.
  void GoFast() {
    ASSERT_EQ(Run(zor_->SetBaudrate(57600)), ZOR_AS_SUCCEEDED);
    ASSERT_EQ(transport_->GetBaudrate(), GetParam().fast_value);
    bus_.ClearFrames();
  }
  void SetParameter(const char* name, const char* value) {
    ASSERT_TRUE(zor_->GetDevice(kNad)->GetParameters()->SetValue(name, value));
  }
  template <class Change>
  void OnDevice(Change change) {
    auto lock = attached_.Lock();
    change(*device_);
  }
  Bytes Record() {
    auto lock = attached_.Lock();
    return device_->Config().config->bytes;
  }
  sim::V2Device::Calls Calls() {
    auto lock = attached_.Lock();
    return device_->GetCalls();
  }
  uint32_t DeviceRate() {
    auto lock = attached_.Lock();
    return device_->BitRate();
  }

  std::vector<Exchange> Exchanges() {
    std::vector<Exchange> out;
    sim::TpReceiver receiver;
    for (const sim::BusFrame& frame : bus_.Frames()) {
      if (frame.pid == sim::ProtectedId(kLINSlaveResponseId)) {
        if (!out.empty() && !out.back().header_us) {
          out.back().header_us = frame.start_us;
          out.back().header_rate = frame.bit_rate;
        }
        continue;
      }
      if (frame.pid != sim::ProtectedId(kLINMasterRequestId) || frame.bytes.size() < 10) continue;
      LINTpFrame data;
      std::copy_n(frame.bytes.begin() + 2, kLINFrameSize, data.begin());
      if (receiver.Take(data) == sim::TpReceiver::Result::kComplete) {
        Exchange exchange;
        exchange.request = receiver.Payload();
        exchange.bit_rate = frame.bit_rate;
        exchange.end_us = frame.start_us + sim::BitTimeUs(frame.bit_rate, 14 + 10 * frame.bytes.size());
        out.push_back(std::move(exchange));
        receiver.Reset();
      }
    }
    return out;
  }
  std::vector<Bytes> Sent() {
    std::vector<Bytes> requests;
    for (const Exchange& e : Exchanges()) requests.push_back(e.request);
    return requests;
  }

  sim::V2Device* device_ = nullptr;
  std::unique_ptr<CZORInterface> zor_;
  Bytes start_record_;
};

INSTANTIATE_TEST_SUITE_P(Types, FlashInfoOptionsTest, testing::Values(k50A, k51A),
                         [](const testing::TestParamInfo<TypeRow>& row) {
                           const std::string name = row.param.type;
                           return name.substr(0, 4) + name.substr(5, 3);
                         });

TEST_P(FlashInfoOptionsTest, EveryReadableOptionGivesItsValueWithItsTraffic) {
  const TypeRow& type = GetParam();
  const uint8_t variant = Is51(type) ? 0x51 : 0x50;
  Bytes static_config;
  Bytes bootloader_info;
  OnDevice([&](sim::V2Device& d) {
    static_config = d.Config().records.at(0x10).bytes;
    bootloader_info = d.Config().records.at(0x01).bytes;
  });
  struct Row {
    std::string name;
    Bytes value;
    std::vector<Bytes> traffic;
  };
  const std::vector<Bytes> conf = {SetKey(), kReadConf};
  std::vector<Row> rows = {
      {"CONFIG", start_record_, conf},
      {"NAD", {kNad}, conf},
      {"FBL_PIN_ENABLED", {1}, conf},
      {"FBL_POL_MODULE_NUM_PIN_NUM", {1, 1, 5}, conf},
      {"CHECK_APP_CRC", {1}, conf},
      {"TIME_WINDOW", {5}, conf},
      {"BAUDRATE", {0x00, 0x4B, 0x00}, conf},
      {"SERIAL", {0xEE, 0xFF, 0xC0, 0x00}, conf},
      {"PRODUCT_ID", {0x64, 0x1B, 0x74, 0x04, variant, 0x77}, conf},
      {"KEY", Key(), conf},
      {"LOCK", {0x34, 0x12}, conf},
      {"STATIC_CONFIG", static_config, {SetKey(), kReadStatic}},
      {"BOOTLOADER_INFO", bootloader_info, {kReadBootInfo}},
      {"APP_INFO", Counting(16, 0x90), {SetKey(), kReadAppInfo}},
  };
  if (Is51(type)) {
    rows.push_back({"EN_SOFT_RESET", {1}, conf});
    rows.push_back({"STAY_IN_BOOTLOADER", {1}, conf});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bus_.ClearFrames();
    EXPECT_EQ(Read(row.name), row.value);
    const std::vector<Exchange> exchanges = Exchanges();
    EXPECT_EQ(Sent(), row.traffic);
    for (const Exchange& e : exchanges) EXPECT_EQ(e.bit_rate, 19200u);
    if (row.name == "APP_INFO") {
      EXPECT_GE(exchanges.back().Wait(), AtLeast(200000));
    }
  }
  // Reads leave the record and the rate alone.
  EXPECT_EQ(Record(), start_record_);
  EXPECT_EQ(DeviceRate(), 19200u);
  EXPECT_TRUE(Reports().empty());
}

TEST_P(FlashInfoOptionsTest, EveryWritableFieldChangesOnlyItsBitsAndLeavesTheBusAt19200) {
  const TypeRow& type = GetParam();
  struct Row {
    std::string name;
    Bytes value;
    std::function<void(Bytes&)> change;
  };
  const bool k51 = Is51(type);
  std::vector<Row> rows = {
      {"NAD", {0x33}, [](Bytes& b) { b[0] = 0x33; }},
      // Only bit 0 of the data counts.
      {"FBL_PIN_ENABLED", {0xFE}, [](Bytes& b) { b[2] &= 0xFE; }},
      // Polarity 0, module 2, pin 3 (0x1C in bits 1-6) from bytes whose other bits are set.
      {"FBL_POL_MODULE_NUM_PIN_NUM", {0xFE, 0xFE, 0xFB}, [](Bytes& b) { b[2] = (b[2] & 0x81) | 0x1C << 1; }},
      {"CHECK_APP_CRC", {0x00}, [](Bytes& b) { b[2] &= 0x7F; }},
      // K474.50A's setter overwrites the whole byte; K474.51A's keeps bits 3-7.
      {"TIME_WINDOW", {0xFA}, [k51](Bytes& b) { b[3] = k51 ? (b[3] & 0xF8) | 2 : 2; }},
      {"SERIAL", {0x78, 0x56, 0x34, 0x12}, [](Bytes& b) { std::copy_n(Bytes{0x78, 0x56, 0x34, 0x12}.begin(), 4, b.begin() + 8); }},
      {"PRODUCT_ID", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
       [](Bytes& b) { std::copy_n(Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}.begin(), 6, b.begin() + 12); }},
      {"KEY", Counting(8, 0xA0), [](Bytes& b) { std::copy_n(Counting(8, 0xA0).begin(), 8, b.begin() + 18); }},
      {"LOCK", {0xCD, 0xAB}, [](Bytes& b) {
         b[26] = 0xCD;
         b[27] = 0xAB;
       }},
  };
  if (k51) {
    rows.push_back({"EN_SOFT_RESET", {0x02}, [](Bytes& b) { b[3] &= ~0x08; }});
    rows.push_back({"STAY_IN_BOOTLOADER", {0x00}, [](Bytes& b) { b[3] &= ~0x10; }});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GoFast();
    Bytes expected = Record();
    row.change(expected);
    std::string printed;
    ASSERT_TRUE(Write(row.name, row.value, &printed));
    EXPECT_EQ(printed, kWarning);
    EXPECT_EQ(Record(), expected);
    const std::vector<Exchange> exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 4u);
    EXPECT_EQ(exchanges[0].request, SetKey());
    EXPECT_EQ(exchanges[0].bit_rate, type.fast_value);
    EXPECT_EQ(exchanges[1].request, kSpeed19200);
    EXPECT_EQ(exchanges[1].bit_rate, type.fast_value);
    EXPECT_EQ(exchanges[1].header_rate, type.answer_at_old_rate ? type.fast_value : 19200u);
    EXPECT_EQ(exchanges[2].request, kReadConf);
    EXPECT_EQ(exchanges[3].request, SetConf(type.config_tag, expected));
    EXPECT_EQ(exchanges[3].bit_rate, 19200u);
    EXPECT_GE(exchanges[3].Wait(), AtLeast(20000));
    EXPECT_EQ(exchanges[3].header_rate, 19200u);
    EXPECT_EQ(transport_->GetBaudrate(), 19200u);
    EXPECT_EQ(DeviceRate(), 19200u);
    // The written NAD and key wait for the next power-on.
    OnDevice([](sim::V2Device& d) { EXPECT_EQ(d.Nad(), kNad); });
  }
  EXPECT_TRUE(Reports().empty());
  // The device comes up with the written NAD and key.
  OnDevice([](sim::V2Device& d) {
    d.PowerOff();
    d.PowerOn();
    EXPECT_EQ(d.Nad(), 0x33);
    EXPECT_EQ(Bytes(d.Config().key.begin(), d.Config().key.end()), Counting(8, 0xA0));
  });
}

// BAUDRATE 57600: K474.50A switches device and bus to the written rate (not a baud-map value);
// K474.51A only stores it.
TEST_P(FlashInfoOptionsTest, BaudrateWriteSwitchesWhereTheTypeDoes) {
  const TypeRow& type = GetParam();
  GoFast();
  Bytes expected = Record();
  expected[4] = 0x00;
  expected[5] = 0xE1;
  std::string printed;
  ASSERT_TRUE(Write("BAUDRATE", {0x00, 0xE1, 0x00}, &printed));
  EXPECT_NE(printed.find(kWarning), std::string::npos);
  EXPECT_EQ(Record(), expected);
  const std::vector<Exchange> exchanges = Exchanges();
  ASSERT_EQ(exchanges.size(), 4u);
  EXPECT_EQ(exchanges[1].request, kSpeed19200);
  EXPECT_EQ(exchanges[3].request, SetConf(type.config_tag, expected));
  EXPECT_EQ(exchanges[3].bit_rate, 19200u);
  const uint32_t after = type.baudrate_switches ? 57600u : 19200u;
  EXPECT_EQ(exchanges[3].header_rate, after);
  EXPECT_EQ(transport_->GetBaudrate(), after);
  EXPECT_EQ(DeviceRate(), after);
  // Later options run at that rate.
  bus_.ClearFrames();
  EXPECT_EQ(Read("NAD"), Bytes{kNad});
  for (const Exchange& e : Exchanges()) EXPECT_EQ(e.bit_rate, after);
  // Another CONFIG write brings both back to 19200; the stored rate stays.
  ASSERT_TRUE(Write("LOCK", {0x01, 0x02}));
  EXPECT_EQ(transport_->GetBaudrate(), 19200u);
  EXPECT_EQ(DeviceRate(), 19200u);
  const Bytes record = Record();
  EXPECT_EQ(Bytes(record.begin() + 4, record.begin() + 8), (Bytes{0x00, 0xE1, 0x00, 0x00}));
  // The next power-on starts at the stored rate on either type.
  OnDevice([](sim::V2Device& d) {
    d.PowerOff();
    d.PowerOn();
    EXPECT_EQ(d.BitRate(), 57600u);
  });
  EXPECT_TRUE(Reports().empty());
}

TEST_P(FlashInfoOptionsTest, CookiesSendTheirCommandOnlyForOne) {
  struct Row {
    const char* name;
    uint8_t command;
  };
  for (const Row row : {Row{"KILL_COOKIE", 0}, Row{"ACTIVE_COOKIE", 1}, Row{"CALC_AND_SET_CRC", 2}}) {
    SCOPED_TRACE(row.name);
    for (const uint8_t other : {uint8_t{0}, uint8_t{2}, uint8_t{0xFF}}) {
      bus_.ClearFrames();
      const int before = Calls().app_info_changes;
      ASSERT_TRUE(Write(row.name, {other}));
      EXPECT_EQ(Sent(), std::vector<Bytes>{SetKey()});
      EXPECT_EQ(Calls().app_info_changes, before);
    }
    bus_.ClearFrames();
    std::string printed;
    ASSERT_TRUE(Write(row.name, {1}, &printed));
    EXPECT_EQ(printed.find("WARNING"), std::string::npos);
    const std::vector<Exchange> exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].request, SetKey());
    EXPECT_EQ(exchanges[1].request, (Bytes{0xBB, 0x14, row.command}));
    EXPECT_GE(exchanges[1].Wait(), AtLeast(300000));
    EXPECT_EQ(Calls().app_info_value, row.command);
  }
  EXPECT_EQ(Record(), start_record_);
  EXPECT_TRUE(Reports().empty());
}

TEST_P(FlashInfoOptionsTest, CallProcCallsTheTypesMemoryIdAndWaitsTheProcessTime) {
  const uint8_t id = GetParam().memory_id;
  // The description's default: one second.
  ASSERT_TRUE(Write("CALL_PROC", {0x34, 0x12}));
  std::vector<Exchange> exchanges = Exchanges();
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_EQ(exchanges[0].request, SetKey());
  EXPECT_EQ(exchanges[1].request, (Bytes{0xBB, 0x30, id, 0x34, 0x12}));
  EXPECT_GE(exchanges[1].Wait(), AtLeast(1000000));
  EXPECT_EQ(Calls().procedure_calls, 1);
  EXPECT_EQ(Calls().procedure_memory_id, id);
  EXPECT_EQ(Calls().procedure_address, 0x1234u);
  // The device's own value.
  SetParameter("CallProcProcessTime", "250000");
  bus_.ClearFrames();
  ASSERT_TRUE(Write("CALL_PROC", {0x00, 0x80}));
  exchanges = Exchanges();
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_GE(exchanges[1].Wait(), AtLeast(250000));
  EXPECT_LT(exchanges[1].Wait(), 1000000u);
  EXPECT_EQ(Calls().procedure_address, 0x8000u);
  EXPECT_TRUE(Reports().empty());
}

// A malformed key fails every option but BOOTLOADER_INFO before anything is sent; the CONFIG
// write does not even print its warning.
TEST_P(FlashInfoOptionsTest, MalformedKeyFailsEveryOptionButBootloaderInfoWithoutTraffic) {
  for (const char* key : {"1-2-3-4-5-6-7", "1-2-3-4-5-6-7-8-9", "1-2-3-x-5-6-7-8", ""}) {
    SCOPED_TRACE(key);
    SetParameter("Key", key);
    for (const ZORConfigOptionDesc* option : zor_->GetDeviceInfo(kNad)->GetConfigOptions()) {
      SCOPED_TRACE(option->name);
      bus_.ClearFrames();
      if (option->readable) {
        const bool boot = option->name == "BOOTLOADER_INFO";
        EXPECT_EQ(Read(option->name).has_value(), boot);
        if (boot) {
          EXPECT_EQ(Sent(), std::vector<Bytes>{kReadBootInfo});
        } else {
          EXPECT_TRUE(bus_.Frames().empty());
        }
      }
      if (option->writable) {
        bus_.ClearFrames();
        std::string printed;
        EXPECT_FALSE(Write(option->name, Bytes(static_cast<size_t>(option->size), 1), &printed));
        EXPECT_TRUE(bus_.Frames().empty());
        EXPECT_EQ(printed.find("WARNING"), std::string::npos);
      }
    }
  }
  EXPECT_EQ(Record(), start_record_);
}

// A K474.51A reads its CONFIG under tag 5: a record answered under another tag (K474.50A's 1 on
// a K474.51A, 5 on a K474.50A) fails reads and writes; a write has left the bus at 19200 by then
// and changes no record.
TEST_P(FlashInfoOptionsTest, RecordUnderTheWrongTagFails) {
  const uint8_t wrong = GetParam().config_tag == 1 ? 5 : 1;
  OnDevice([&](sim::V2Device& d) { d.InjectRecordFault(wrong); });
  EXPECT_FALSE(Read("NAD").has_value());
  GoFast();
  OnDevice([&](sim::V2Device& d) { d.InjectRecordFault(wrong); });
  EXPECT_FALSE(Write("NAD", {0x40}));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{SetKey(), kSpeed19200, kReadConf}));
  EXPECT_EQ(transport_->GetBaudrate(), 19200u);
  EXPECT_EQ(DeviceRate(), 19200u);
  EXPECT_EQ(Record(), start_record_);
  // The records of their own too.
  for (const char* name : {"STATIC_CONFIG", "BOOTLOADER_INFO", "APP_INFO"}) {
    SCOPED_TRACE(name);
    OnDevice([](sim::V2Device& d) { d.InjectRecordFault(0x42); });
    EXPECT_FALSE(Read(name).has_value());
    // One byte short.
    OnDevice([](sim::V2Device& d) { d.InjectRecordFault(std::nullopt, -1); });
    EXPECT_FALSE(Read(name).has_value());
  }
  const std::vector<v2_bus_test::Report> reports = Reports();
  EXPECT_NE(std::find(reports.begin(), reports.end(),
                      v2_bus_test::Report{"ZORIF", 2, "Writing config option NAD content has failed."}),
            reports.end())
      << testing::PrintToString(reports);
}

// A silent device, a negative answer and a late answer end each read and write in a failure.
TEST_P(FlashInfoOptionsTest, DeviceFaultsDuringReadsAndWritesFail) {
  using Inject = std::function<void(sim::V2Device&)>;
  const Inject silent = [](sim::V2Device& d) { d.SetSilent(true); };
  // Far later than the answer waits; the device is free again 1.6 s on.
  const Inject late = [](sim::V2Device& d) { d.InjectLateResponse(1500000); };
  const auto negative = [](uint8_t sub_function) {
    return Inject([sub_function](sim::V2Device& d) { d.InjectNegativeResponse(0x22, sub_function); });
  };
  struct Call {
    const char* name;
    std::function<bool()> run;
  };
  const Call read_nad{"read NAD", [this] { return Read("NAD").has_value(); }};
  const Call read_static{"read STATIC_CONFIG", [this] { return Read("STATIC_CONFIG").has_value(); }};
  const Call read_app{"read APP_INFO", [this] { return Read("APP_INFO").has_value(); }};
  const Call write_nad{"write NAD", [this] { return Write("NAD", {0x40}); }};
  const Call write_cookie{"write KILL_COOKIE", [this] { return Write("KILL_COOKIE", {1}); }};
  const Call write_proc{"write CALL_PROC", [this] { return Write("CALL_PROC", {0x00, 0x90}); }};
  struct Case {
    const char* fault;
    Inject inject;
    Call call;
    bool fast_first = false;  // the write starts at 57600 and fails after its switch to 19200
    uint64_t recovery_us = 0;
  };
  std::vector<Case> cases = {
      {"negative READ CONF", negative(0x11), read_nad},
      {"negative READ CONF", negative(0x11), write_nad, true},
      {"negative SET CONF", negative(0x12), write_nad, true},
      {"negative READ STATIC CONF", negative(0x10), read_static},
      {"negative READ APP INFO", negative(0x13), read_app},
      {"negative MODIFY APP INFO", negative(0x14), write_cookie},
      {"negative CALL PROCEDURE", negative(0x30), write_proc},
  };
  for (const Call& call : {read_nad, read_app, write_nad, write_cookie, write_proc}) {
    cases.push_back({"silent", silent, call});
    cases.push_back({"late", late, call, false, 1600000});
  }
  SetParameter("CallProcProcessTime", "20000");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " / " + c.call.name);
    if (c.fast_first) GoFast();
    OnDevice(c.inject);
    EXPECT_FALSE(c.call.run());
    EXPECT_FALSE(Reports().empty());
    OnDevice([](sim::V2Device& d) { d.SetSilent(false); });
    if (c.recovery_us != 0) platform::SleepMicroseconds(c.recovery_us);
    ASSERT_TRUE(test_support::WaitFor([this] {
      auto lock = attached_.Lock();
      return !device_->Busy();
    }));
    if (c.fast_first) {
      EXPECT_EQ(DeviceRate(), 19200u);
    }
    EXPECT_EQ(transport_->GetBaudrate(), 19200u);
    // The device works again.
    EXPECT_TRUE(Read("BOOTLOADER_INFO").has_value());
    Reports();
  }
  EXPECT_EQ(Record(), start_record_);
}

// The size must be the descriptor's; the description's own prototypes never talk to a device.
TEST_P(FlashInfoOptionsTest, WrongSizeAndPrototypesFailWithoutTraffic) {
  ZORDevice* device = zor_->GetDevice(kNad);
  Bytes buffer(64, 0);
  for (const ZORConfigOptionDesc* option : device->GetDeviceInfo()->GetConfigOptions()) {
    SCOPED_TRACE(option->name);
    CZORInternalConfigOptionInfo* behaviour = device->GetConfigOptionInfo(option->option_id);
    ASSERT_NE(behaviour, nullptr);
    ASSERT_NE(option->internal, nullptr);
    const uint32_t size = static_cast<uint32_t>(option->size);
    EXPECT_FALSE(behaviour->Read(buffer.data(), size + 1, nullptr));
    EXPECT_FALSE(behaviour->Write(buffer.data(), size - 1, nullptr));
    EXPECT_FALSE(option->internal->Read(buffer.data(), size, nullptr));
    EXPECT_FALSE(option->internal->Write(buffer.data(), size, nullptr));
    // A write-only option read past the interface fails at the behaviour too.
    if (!option->readable) {
      EXPECT_FALSE(behaviour->Read(buffer.data(), size, nullptr));
    }
  }
  // Only the application-information class sends its key before it refuses the three cookies.
  EXPECT_EQ(Sent(), std::vector<Bytes>(3, SetKey()));
  EXPECT_EQ(Record(), start_record_);
}

}  // namespace
