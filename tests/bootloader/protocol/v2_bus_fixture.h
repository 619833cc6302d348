// The V2 backend on the simulated bus through the real TRB transport: converter box, LIN bus,
// simulated V2 devices, and a recorder of every report that reaches the root. The clock runs on
// virtual time, so times are exact; nothing sleeps to wait.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bootloader/protocol/backend_v2.h"
#include "bootloader/core/device_constants.h"
#include "bootloader/core/device_info.h"
#include "lin/tp/lin_tp.h"
#include "foundation/integrity_check.h"
#include "foundation/reporter.h"
#include "lin/transport/trb/trb_transport.h"
#include "platform/clock.h"
#include "sim/lin_bus.h"
#include "sim/lin_frame.h"
#include "sim/simulated_port.h"
#include "sim/tp_frames.h"
#include "sim/trb_box.h"
#include "sim/v2_bus_device.h"
#include "sim/v2_device.h"
#include "tests/support/report_recorder.h"
#include "tests/support/virtual_time.h"

namespace v2_bus_test {

using Bytes = std::vector<uint8_t>;

struct Report {
  std::string tag;
  int code = 0;
  std::string text;
  bool operator==(const Report&) const = default;
  static Report From(COSAReporter* origin, int, int code, const std::string& text) {
    return {origin->GetTag(), code, text};
  }
};

inline std::ostream& operator<<(std::ostream& out, const Report& report) {
  return out << "{" << report.tag << ", " << report.code << ", \"" << report.text << "\"}";
}

using Recorder = test_support::ReportRecorder<Report>;

inline constexpr uint32_t kRate = 19200;
inline constexpr uint8_t kNad = 0x21;
inline constexpr uint8_t kFlashId = 0x03;  // 16-bit fields, FLASH password, at CPU address 0x8000
inline constexpr uint8_t kFlatId = 0xC2;   // 32-bit fields: the CPU space from address 0
inline constexpr uint32_t kFlashCpuAddress = 0x8000;

// The 16-bit value of an integrity check over the bytes, as the host computes it.
inline uint16_t CheckValue(uint32_t type, const Bytes& bytes) {
  CIntegrityCheck* check = CreateIntegrityCheck(type);
  if (check == nullptr) return 0;
  check->Reset();
  check->Update(bytes.data(), static_cast<uint32_t>(bytes.size()));
  check->Finish();
  const uint16_t value = static_cast<uint16_t>(check->value[0] | check->value[1] << 8);
  DeleteIntegrityCheck(check);
  return value;
}

inline Bytes Counting(size_t size, uint8_t first = 1) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

inline Bytes Key() { return Bytes(kZORDefaultDeviceKey.begin(), kZORDefaultDeviceKey.end()); }

inline sim::V2DeviceConfig DeviceConfig(uint8_t nad = kNad, uint32_t serial = 0xCAFEBABE) {
  sim::V2DeviceConfig config;
  config.identification = {.supplier_id = 0x1B64, .function_id = 0x0467, .variant = 0x19, .serial = serial};
  config.nad = nad;
  config.bit_rate = kRate;
  config.sections.push_back(sim::V2MemorySection{.id = kFlashId,
                                                 .name = "FLASH",
                                                 .cpu_address = kFlashCpuAddress,
                                                 .size = 0x1000,
                                                 .fill = 0xFF,
                                                 .check_type = kIntegrityCheckCCITTCRC16,
                                                 .read_page = 4,
                                                 .write_page = 4,
                                                 .erase_page = 256,
                                                 .password = kZORMemPasswordsFlash,
                                                 .cpu_space = true});
  config.sections.push_back(sim::V2MemorySection{.id = kFlatId,
                                                 .name = "FLAT",
                                                 .cpu_address = 0,
                                                 .size = 0x02000000,
                                                 .fill = 0xAA,
                                                 .check_type = kIntegrityCheckNone,
                                                 .erasable = false,
                                                 .password = std::nullopt,
                                                 .cpu_space = true});
  config.records[0x01] = sim::V2Record{.tag = 3, .bytes = Counting(28, 0x40)};  // 30 bytes in all
  config.records[0x10] = sim::V2Record{.tag = 15, .bytes = Counting(78)};
  config.records[0x13] = sim::V2Record{.tag = 2, .bytes = Counting(16, 0x10)};
  config.records[0x15] = sim::V2Record{.tag = 8, .bytes = {0x1F}};
  config.records[0x31] = sim::V2Record{.tag = 2, .bytes = Counting(5, 0x20)};
  config.config = sim::V2Record{.tag = 1, .bytes = Bytes(28, 0x00)};
  config.config_fields.bit_rate_offset = 4;
  config.device_address = sim::V2Record{.tag = 3, .bytes = {nad}};
  return config;
}

// Master-request frames (data bytes only) on the bus since its last ClearFrames.
inline std::vector<LINTpFrame> MasterFrames(sim::LinBus& bus) {
  std::vector<LINTpFrame> frames;
  for (const sim::BusFrame& frame : bus.Frames()) {
    if (frame.pid != sim::ProtectedId(kLINMasterRequestId) || frame.bytes.size() < 10) continue;
    LINTpFrame data;
    std::copy_n(frame.bytes.begin() + 2, kLINFrameSize, data.begin());
    frames.push_back(data);
  }
  return frames;
}

// The request PDUs (payloads) on the bus since its last ClearFrames, in order, read by the
// simulator's own decoder, not the host's. The host's empty request (a single frame of no bytes,
// which that decoder refuses) counts as an empty PDU.
inline std::vector<Bytes> Requests(sim::LinBus& bus) {
  std::vector<Bytes> requests;
  sim::TpReceiver receiver;
  for (const LINTpFrame& frame : MasterFrames(bus)) {
    if (frame[1] == 0x00 && std::all_of(frame.begin() + 2, frame.end(), [](uint8_t b) { return b == 0xFF; })) {
      requests.emplace_back();
      continue;
    }
    if (receiver.Take(frame) == sim::TpReceiver::Result::kComplete) requests.push_back(receiver.Payload());
  }
  return requests;
}

// Host-side descriptor of a section of DeviceConfig.
inline std::unique_ptr<ZORMemorySectionDesc> Section(uint8_t id) {
  auto section = std::make_unique<ZORMemorySectionDesc>(nullptr);
  section->section_id = id;
  section->name = id == kFlashId ? "FLASH" : "FLAT";
  section->readable = section->writable = true;
  section->erasable = id == kFlashId;
  section->read_page_size = 4;
  section->write_page_size = 4;
  section->erase_page_size = id == kFlashId ? 256 : 0;
  return section;
}

class V2BusTest : public testing::Test {
 protected:
  static constexpr const char* kPort = "sim:v2-bus";

  V2BusTest() { Recorder::Instance().Take(); }

  ~V2BusTest() override {
    backend_.reset();
    if (transport_ != nullptr) transport_->Close();
  }

  void SetUp() override { OpenTransport(); }

  void OpenTransport() {
    CLINSerialTransportConfig config("TRBv3");
    ASSERT_TRUE(config.SetParameter("Port", kPort));
    transport_ = std::make_unique<CLINSerialTransport>(&config, &root_);
    ASSERT_TRUE(transport_->Open());
    backend_ = std::make_unique<CZORBackendV2>(transport_.get(), &root_);
    Recorder::Instance().Take();
    bus_.ClearFrames();
  }

  // A device on the bus, owned by the fixture.
  sim::V2Device& AddDevice(sim::V2DeviceConfig config = DeviceConfig(), int position = 1) {
    devices_.push_back(std::make_unique<sim::V2Device>(std::move(config)));
    devices_.back()->SetBusPosition(position);
    attached_.Attach(devices_.back().get());
    return *devices_.back();
  }

  // Enter broadcast without power pulse, then the key: the device serves every request.
  void Unlock(uint16_t nad = kNad) {
    ASSERT_TRUE(backend_->EnterZOR(1, true, true));
    ASSERT_TRUE(backend_->SetKey(nad, kZORDefaultDeviceKey.data(), 0));
    bus_.ClearFrames();
    Recorder::Instance().Take();
  }

  std::vector<Report> Reports() { return Recorder::Instance().Take(); }
  // Only the reports of one reporter.
  std::vector<Report> ReportsOf(const std::string& tag) {
    std::vector<Report> result;
    for (Report& report : Recorder::Instance().Take())
      if (report.tag == tag) result.push_back(std::move(report));
    return result;
  }

  std::vector<sim::BusFrame> BusFrames() { return bus_.Frames(); }

  // Master-request frames (data bytes only) since the last ClearFrames.
  std::vector<LINTpFrame> MasterFrames() { return v2_bus_test::MasterFrames(bus_); }

  // The request PDUs on the bus since the last ClearFrames.
  std::vector<Bytes> Requests() { return v2_bus_test::Requests(bus_); }

  int Headers() {
    int count = 0;
    for (const sim::BusFrame& frame : bus_.Frames()) count += frame.pid == sim::ProtectedId(kLINSlaveResponseId);
    return count;
  }

  // One wait of w microseconds after a frame: slept in the run (w rounded down to whole
  // milliseconds plus one) or by the caller after the run's hand-back, which it notices within its
  // poll of 1 ms. Virtual time makes this window exact whatever the load.
  static testing::AssertionResult IsOneWait(uint64_t measured, uint64_t wait_us) {
    const uint64_t latest = wait_us == 0 ? 1000 : (wait_us / 1000 + 2) * 1000;
    if (measured >= wait_us && measured < latest) return testing::AssertionSuccess();
    return testing::AssertionFailure() << measured << " us is not one wait of " << wait_us << " us";
  }

  // Virtual time from the end of the last bus frame to now.
  uint64_t SinceLastFrame() {
    const std::vector<sim::BusFrame> frames = bus_.Frames();
    if (frames.empty()) return 0;
    const sim::BusFrame& last = frames.back();
    return platform::NowMicroseconds() - (last.start_us + sim::BitTimeUs(last.bit_rate, 14 + 10 * last.bytes.size()));
  }

  // Virtual time from the end of the last master-request frame to the start of the next header.
  uint64_t RequestToHeader() {
    uint64_t last_request_end = 0;
    for (const sim::BusFrame& frame : bus_.Frames()) {
      if (frame.pid == sim::ProtectedId(kLINMasterRequestId))
        last_request_end = frame.start_us + sim::BitTimeUs(frame.bit_rate, 14 + 10 * frame.bytes.size());
      if (frame.pid == sim::ProtectedId(kLINSlaveResponseId) && last_request_end != 0)
        return frame.start_us - last_request_end;
    }
    return 0;
  }

  test_support::VirtualTime virtual_time_;
  COSAReporter root_{"ROOT", &Recorder::Callback, 0};
  sim::LinBus bus_;
  sim::TrbBox box_{&bus_};
  sim::SimulatedLine line_{kPort, &box_};
  std::vector<std::unique_ptr<sim::V2Device>> devices_;
  sim::V2BusDevices attached_{&bus_};
  std::unique_ptr<CLINSerialTransport> transport_;
  std::unique_ptr<CZORBackendV2> backend_;
};

}  // namespace v2_bus_test
