// The first-generation backends on the simulated bus through the real TRB transport: converter box,
// LIN bus, simulated V1 / V1.1 devices, and a recorder of every report that reaches the root. The
// clock runs scaled; nothing sleeps to wait.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bootloader/core/device_constants.h"
#include "bootloader/protocol/backend_v1.h"
#include "bootloader/protocol/backend_v1_1.h"
#include "foundation/reporter.h"
#include "lin/transport/trb/trb_transport.h"
#include "platform/clock.h"
#include "tests/support/virtual_time.h"
#include "sim/lin_bus.h"
#include "sim/lin_frame.h"
#include "sim/simulated_port.h"
#include "sim/trb_box.h"
#include "sim/v1_bus_device.h"
#include "sim/v1_device.h"
#include "tests/support/report_recorder.h"

namespace v1_bus_test {

using Bytes = std::vector<uint8_t>;

// One recorded report: the reporter's tag, the code and the text. The defaulted == compares all
// three.
struct Report {
  std::string tag;
  int code = 0;
  std::string text;
  bool operator==(const Report&) const = default;
  // Adapts the recorder callback's arguments, dropping the unnamed int, and takes the tag from the
  // reporter that sent the report.
  static Report From(COSAReporter* origin, int, int code, const std::string& text) {
    return {origin->GetTag(), code, text};
  }
};

// Lets gtest print reports in failure messages as {tag, code, "text"}.
inline std::ostream& operator<<(std::ostream& out, const Report& report) {
  return out << "{" << report.tag << ", " << report.code << ", \"" << report.text << "\"}";
}

using Recorder = test_support::ReportRecorder<Report>;

inline constexpr uint32_t kRate = 19200;
inline constexpr uint8_t kNad = 0x10;
// Given to the V1 device as its chip byte.
inline constexpr uint8_t kChip = 0x5D;
// Memory indexes of DeviceConfig.
inline constexpr size_t kFlash = 0;  // 0x8000..0x9FFF, program 0x40, erase 0x80, area 1
// Each index follows the order of config.memories in DeviceConfig, so reordering that list changes
// what each constant names.
inline constexpr size_t kFlashB = 1;  // 0xA000..0xA3FF, program 0x41, erase 0x81, area 2
inline constexpr size_t kRow = 2;     // EEPROM 0..127, area 3
inline constexpr size_t kSfr0 = 3;    // SFR area 0, 0x00..0xFF, area 4
inline constexpr size_t kSfr2 = 4;    // SFR area 2, 0x1000..0x10FF
// V1.1 memories of DeviceConfigV1_1.
inline constexpr size_t kMtp = 0;   // 0x0000..0x00FF
// These follow the order of config.memories in DeviceConfigV1_1 in the same way.
inline constexpr size_t kData = 1;  // 0x0100..0x01FF
inline constexpr size_t kOtp = 2;   // 0x4000..0x5FFF, program 0x50

inline Bytes Counting(size_t size, uint8_t first = 1) {
  Bytes bytes(size);
  // Each byte is first + 7 * i cut to eight bits, so Counting(3) is 1, 8, 15. With the default
  // first byte, the values wrap past 255 at i = 37.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i * 7);
  return bytes;
}

inline sim::V1DeviceConfig DeviceConfig(uint8_t nad = kNad, uint32_t serial = 0x12345678) {
  sim::V1DeviceConfig config;
  config.protocol = sim::V1Protocol::kV1;
  config.identification = {.supplier_id = 0x1B64, .function_id = 0x0480, .variant = 0x01, .serial = serial};
  config.nad = nad;
  config.reset_nad = nad;
  config.bit_rate = kRate;
  config.dividers = {{0x0034, 19200}, {0x0011, 57600}};
  config.chip_byte = kChip;
  config.memories = {
      {.kind = sim::V1MemoryKind::kFlash, .name = "FLASH", .address = 0x8000, .size = 0x2000, .read_area = 1,
       .program_command = 0x40, .erase_command = 0x80, .erase_page = 0x200},
      {.kind = sim::V1MemoryKind::kFlash, .name = "FLASH2", .address = 0xA000, .size = 0x400, .read_area = 2,
       .program_command = 0x41, .erase_command = 0x81, .erase_page = 0x100},
      {.kind = sim::V1MemoryKind::kRow, .name = "EEPROM", .address = 0, .size = 128, .read_area = 3},
      {.kind = sim::V1MemoryKind::kSfr, .name = "SFR0", .address = 0x00, .size = 0x100, .fill = 0x00,
       .read_area = 4, .sfr_area = 0},
      {.kind = sim::V1MemoryKind::kSfr, .name = "SFR2", .address = 0x1000, .size = 0x100, .fill = 0x00,
       .read_area = 5, .sfr_area = 2},
  };
  // Each item maps a number to its bytes and a flag. Item 0x02 carries the nad argument, and every
  // other item is fixed whatever nad and serial are given.
  config.items = {
      {0x00, {{0x01}, true}},        {0x01, {{0x22}, true}},     {0x02, {{nad}, true}},
      {0x05, {{0x01, 0x03}, false}}, {0x06, {{0x00, 0x02, 0x05, 0x11}, false}},
      {0x0A, {{0x01, 0x2C}, false}}, {13, {{0x00}, true}},       {14, {{0x00}, true}},
      {15, {{0x03, 0x01}, true}},    {27, {{0x78, 0x56, 0x34, 0x12}, false}},
      {29, {{0x00}, true}},          {30, {{0x00}, true}},       {31, {{0x00}, true}},
      {32, {{0x00}, true}},          {40, {{0x00, 0x00, 0x00}, true}},
  };
  return config;
}

// Differs from the V1 configuration in protocol, identification and the fixed reset NAD 0x7E. It
// sets no chip byte, and its memories have no read areas or erase commands.
inline sim::V1DeviceConfig DeviceConfigV1_1(uint8_t nad = kNad, uint32_t serial = 0x47528001) {
  sim::V1DeviceConfig config;
  config.protocol = sim::V1Protocol::kV1_1;
  config.identification = {.supplier_id = 0x1B64, .function_id = 0x0475, .variant = 0x28, .serial = serial};
  config.nad = nad;
  config.reset_nad = 0x7E;
  config.bit_rate = kRate;
  config.dividers = {{0x0034, 19200}, {0x0011, 57600}};
  config.memories = {
      {.kind = sim::V1MemoryKind::kMtp, .name = "MTP", .address = 0x0000, .size = 0x100},
      {.kind = sim::V1MemoryKind::kData, .name = "SFR", .address = 0x0100, .size = 0x100, .fill = 0x00},
      {.kind = sim::V1MemoryKind::kOtp, .name = "OTP", .address = 0x4000, .size = 0x2000, .program_command = 0x50},
  };
  config.items = {
      {0, {{0x02}, true}},
      {1, {{0x33}, true}},
      {2, {{nad}, true}},
      {3, {{0x01}, true}},
      {4, {{0x00, 0x34}, true}},
      {5, {{0xAB, 0xCD, 0x01, 0x02}, false}},
      {6, {{0x12, 0x34, 0x56}, false}},
      {7, {{0x02, 0x00, 0x00, 0x40}, false}},
      {8, {{0x00, 0x00}, true}},
      {9, {{0x11, 0x22, 0x33, 0x44}, false}},
      {10, {{0x55, 0x66}, false}},
      {11, {{0x01, 0x02, 0x03, 0x04}, false}},
      {12, {{0x05, 0x06, 0x07, 0x08}, false}},
      {13, {{0x00, 0x00, 0x00, 0x00}, true}},
      {14, {{0x04}, true}},
  };
  return config;
}

// A frame on the bus as the tests compare it: the frame id and the data bytes (master frames) or
// the response bytes (headers), checksum excluded.
struct Seen {
  uint8_t id = 0;
  Bytes data;
  uint64_t start_us = 0;
  // start_us is left out of the comparison, so timing never makes two frames unequal.
  bool operator==(const Seen& other) const { return id == other.id && data == other.data; }
};

inline std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  // std::hex also applies to the data bytes, so the whole frame prints in hex, e.g. "0x3c: 10 ff".
  // std::dec then restores the stream.
  out << "0x" << std::hex << int(seen.id) << ":";
  for (uint8_t b : seen.data) out << " " << int(b);
  return out << std::dec;
}

class V1BusTest : public testing::Test {
 protected:
  static constexpr const char* kPort = "sim:v1-bus";

  V1BusTest() { Recorder::Instance().Take(); }

  // Both backends were given the raw transport pointer, so they go before it is closed. transport_
  // is null when SetUp stopped at an ASSERT before creating it.
  ~V1BusTest() override {
    v1_.reset();
    v11_.reset();
    if (transport_ != nullptr) transport_->Close();
  }

  // Both backends share one transport, opened on the port that the box serves. The reports and
  // frames of opening are discarded.
  void SetUp() override {
    CLINSerialTransportConfig config("TRBv3");
    ASSERT_TRUE(config.SetParameter("Port", kPort));
    transport_ = std::make_unique<CLINSerialTransport>(&config, &root_);
    ASSERT_TRUE(transport_->Open());
    v1_ = std::make_unique<CZORBackend>(transport_.get(), &root_);
    v11_ = std::make_unique<CZORBackendV1_1>(transport_.get(), &root_);
    Recorder::Instance().Take();
    bus_.ClearFrames();
  }

  // Devices are owned on the heap, so the returned reference survives growth of devices_.
  // attached_ puts each one on the bus at the given position.
  sim::V1Device& AddDevice(sim::V1DeviceConfig config = DeviceConfig(), int position = 1) {
    devices_.push_back(std::make_unique<sim::V1Device>(std::move(config)));
    devices_.back()->SetBusPosition(position);
    attached_.Attach(devices_.back().get());
    return *devices_.back();
  }

  // Every device into bootloader mode (no power pulse); the log is cleared afterwards.
  void Enter(uint32_t count = 1) {
    // A failed ASSERT ends only Enter itself; the calling test goes on unless it checks for a
    // fatal failure.
    ASSERT_TRUE(v1_->EnterZOR(count, false, true));
    Clear();
  }
  void EnterV1_1() {
    ASSERT_TRUE(v11_->EnterZOR(1, false, true));
    Clear();
  }
  // Discards both the bus log and every pending report, the transport's included.
  void Clear() {
    bus_.ClearFrames();
    Recorder::Instance().Take();
  }

  // The backends' reports (the transport's own go by).
  std::vector<Report> Reports() {
    // Take drains the whole recorder, so the transport's reports are dropped for good. rfind at
    // position 0 is a prefix test, matching any tag that starts with ZORBE.
    std::vector<Report> result;
    for (Report& report : Recorder::Instance().Take())
      if (report.tag.rfind("ZORBE", 0) == 0) result.push_back(std::move(report));
    return result;
  }

  // Every frame on the bus since the last Clear, master frames and answered or silent headers.
  std::vector<Seen> Traffic() {
    std::vector<Seen> seen;
    for (const sim::BusFrame& frame : bus_.Frames()) {
      if (frame.pid < 0 || frame.bytes.size() < 2) continue;
      Seen entry;
      // Masking with 0x3F drops the two parity bits of the protected id.
      entry.id = static_cast<uint8_t>(frame.pid & 0x3F);
      entry.start_us = frame.start_us;
      // [0x55, PID, data..., checksum]; a silent header has no data.
      if (frame.bytes.size() > 3) entry.data.assign(frame.bytes.begin() + 2, frame.bytes.end() - 1);
      seen.push_back(std::move(entry));
    }
    return seen;
  }
  // Only the frames with this id.
  std::vector<Seen> Traffic(uint8_t id) {
    std::vector<Seen> seen;
    for (Seen& entry : Traffic())
      if (entry.id == id) seen.push_back(std::move(entry));
    return seen;
  }
  std::vector<Bytes> Data(uint8_t id) {
    std::vector<Bytes> data;
    for (Seen& entry : Traffic(id)) data.push_back(std::move(entry.data));
    return data;
  }
  // Counts only the entries that Traffic keeps, so skipped frames are not counted.
  size_t FrameCount() { return Traffic().size(); }

  test_support::VirtualTime virtual_time_;
  COSAReporter root_{"ROOT", &Recorder::Callback, 0};
  sim::LinBus bus_;
  sim::TrbBox box_{&bus_};
  // Binds kPort to box_, so the transport's Open in SetUp reaches the simulated converter box on
  // bus_.
  sim::SimulatedLine line_{kPort, &box_};
  std::vector<std::unique_ptr<sim::V1Device>> devices_;
  // Declared after devices_, so it is destroyed before the devices it holds pointers to.
  sim::V1BusDevices attached_{&bus_};
  std::unique_ptr<CLINSerialTransport> transport_;
  std::unique_ptr<CZORBackend> v1_;
  std::unique_ptr<CZORBackendV1_1> v11_;
};

// [NAD, n, command, parameters...] padded with 0xFF to 8 bytes.
inline Bytes Cmd(std::initializer_list<uint8_t> bytes) {
  Bytes frame(bytes);
  // resize also cuts longer lists to 8 bytes; e.g. Cmd({kNad, 0x01, 0x40}) gives those three
  // bytes, then five 0xFF.
  frame.resize(8, 0xFF);
  return frame;
}

}  // namespace v1_bus_test
