// Vornix from argv to exit code on the simulated bus, on virtual test time: the real TRB
// transport, protocol backends and bootloader interface against a simulated converter box and
// simulated V1 and V2 devices. Time moves only while every thread of the test waits, so the
// waits the traffic log shows are exact whatever the machine's load.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lin/tp/lin_tp.h"
#include "sim/device_factory.h"
#include "sim/lin_bus.h"
#include "sim/lin_frame.h"
#include "sim/simulated_port.h"
#include "sim/trb_box.h"
#include "sim/v1_bus_device.h"
#include "sim/v2_bus_device.h"
#include "tests/apps/vornix/vornix_test_support.h"
#include "tests/support/virtual_time.h"

namespace vornix_test {

using Bytes = std::vector<uint8_t>;

// Progress lines rewrite one console line ("  > <action> ... (p%)  \r"); tests compare the rest.
inline std::string WithoutProgress(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 4, "  > ") == 0) {
      const size_t cr = text.find('\r', i);
      const size_t lf = text.find('\n', i);
      if (cr != std::string::npos && cr < lf && cr >= 4 && text.compare(cr - 4, 4, "%)  ") == 0) {
        i = cr + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// The console text of each action, from after its device-selection line (or its heading when it
// selects none) up to the next action or the closing.
inline std::vector<std::string> ActionTexts(const RunResult& result) {
  std::vector<std::string> texts;
  const std::string heading = "\n\n* Performing action '";
  size_t at = result.out.find(heading);
  while (at != std::string::npos) {
    const size_t next = result.out.find(heading, at + 1);
    const size_t close = result.out.find("\n\n* Closing ...", at);
    const size_t end = std::min(next, close);
    std::string text = result.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t selected = text.find("\n  > Selected device '");
    if (selected != std::string::npos) text = text.substr(text.find('\n', selected + 1) + 1);
    texts.push_back(text);
    at = next;
  }
  return texts;
}

// The text (as ActionTexts) of the nth action whose heading names `word`.
inline std::string ActionText(const RunResult& result, const std::string& word, size_t nth = 0) {
  const std::string heading = "\n\n* Performing action '";
  const std::vector<std::string> texts = ActionTexts(result);
  size_t at = result.out.find(heading);
  for (const std::string& text : texts) {
    const size_t name_end = result.out.find('\n', at + heading.size());
    if (result.out.substr(at, name_end - at).find("'" + word + "'") != std::string::npos && nth-- == 0) return text;
    at = result.out.find(heading, at + 1);
  }
  return "<no action>" + result.out;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One data record per 16 bytes and the end record, as a tool would write them (LF line ends).
// Addresses above 64 KiB get extended linear address records.
inline std::string HexFile(uint32_t address, const Bytes& data) {
  std::string text;
  char field[24];
  uint32_t upper = 0;
  for (size_t at = 0; at < data.size(); at += 16) {
    const uint32_t where = address + static_cast<uint32_t>(at);
    if ((where >> 16) != upper) {
      upper = where >> 16;
      const uint32_t sum = 2 + 4 + (upper >> 8 & 0xFF) + (upper & 0xFF);
      std::snprintf(field, sizeof(field), ":02000004%04X%02X\n", upper, (0x100 - (sum & 0xFF)) & 0xFF);
      text += field;
    }
    const size_t count = std::min<size_t>({16, data.size() - at, size_t{0x10000} - (where & 0xFFFF)});
    uint32_t sum = static_cast<uint32_t>(count) + (where >> 8 & 0xFF) + (where & 0xFF);
    std::snprintf(field, sizeof(field), ":%02zx%04x00", count, where & 0xFFFF);
    text += field;
    for (size_t i = 0; i < count; ++i) {
      std::snprintf(field, sizeof(field), "%02X", data[at + i]);
      text += field;
      sum += data[at + i];
    }
    std::snprintf(field, sizeof(field), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += field;
    if (count < 16) at -= 16 - count;  // a record never crosses a 64 KiB boundary
  }
  return text + ":00000001FF\n";
}

inline Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size, 0);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// The bus, a TRB box on the simulated port `port` and both device groups; tests attach their
// devices to v1_ or v2_ and run Vornix with Run (the port goes last on the command line).
// Parameterised suites derive from it beside testing::TestWithParam.
class VornixBus {
 protected:
  explicit VornixBus(const char* port = "sim:vornix") : port_(port), line_{port, &box_} {}

  // `args` then the port; the result without progress lines (raw_ keeps them).
  RunResult Run(std::vector<std::string> args) {
    args.push_back(port_);
    bus_.ClearFrames();
    RunResult result = RunVornix(args);
    raw_ = result.out;
    result.out = WithoutProgress(result.out);
    EXPECT_FALSE(line_.IsOpen()) << "the port stays open after the run";
    return result;
  }

  // The master-request frames of the last run, in order.
  std::vector<sim::BusFrame> Requests() const {
    std::vector<sim::BusFrame> requests;
    for (sim::BusFrame& frame : bus_.Frames())
      if (frame.pid == sim::ProtectedId(kLINMasterRequestId)) requests.push_back(std::move(frame));
    return requests;
  }

  // V2 bootloader requests of one sub-function (first frames only), to any NAD or to `nad`.
  int V2Requests(uint8_t sub_function, int nad = -1) const {
    int count = 0;
    for (const sim::BusFrame& frame : Requests()) {
      if (frame.bytes.size() < 10 || (nad >= 0 && frame.bytes[2] != nad)) continue;
      const uint8_t pci = frame.bytes[3];
      // Single frame: [NAD, PCI, 0xBB, sub]; first frame: [NAD, PCI, LEN, 0xBB, sub].
      if ((pci & 0xF0) == 0x00 && frame.bytes[4] == 0xBB && frame.bytes[5] == sub_function) ++count;
      if ((pci & 0xF0) == 0x10 && frame.bytes[5] == 0xBB && frame.bytes[6] == sub_function) ++count;
    }
    return count;
  }

  // A simulated device of the registered type at `nad`, next in bus order, owned by the fixture.
  sim::V2Device& PlaceV2(const std::string& type, uint8_t nad, uint32_t serial = kPlacedSerial) {
    return Place(sim::MakeV2Device(type, nad, serial), v2_devices_, v2_, type);
  }
  sim::V1Device& PlaceV1(const std::string& type, uint8_t nad, uint32_t serial = kPlacedSerial) {
    return Place(sim::MakeV1Device(type, nad, serial), v1_devices_, v1_, type);
  }
  static constexpr uint32_t kPlacedSerial = 0x00C0FFEE;

  // First, so that virtual time is on before any thread starts and off after all have ended.
  test_support::VirtualTime virtual_time_;
  std::string port_;
  sim::LinBus bus_;
  sim::TrbBox box_{&bus_};
  sim::SimulatedLine line_;
  // Before the groups, so that these outlive them.
  std::vector<std::unique_ptr<sim::V1Device>> v1_devices_;
  std::vector<std::unique_ptr<sim::V2Device>> v2_devices_;
  sim::V1BusDevices v1_{&bus_};
  sim::V2BusDevices v2_{&bus_};
  std::string raw_;  // the last run's output with its progress lines

 private:
  template <typename Device, typename Group>
  Device& Place(std::unique_ptr<Device> device, std::vector<std::unique_ptr<Device>>& devices, Group& group,
                const std::string& type) {
    if (device == nullptr) {
      ADD_FAILURE() << "no simulated device of type " << type;
      std::abort();
    }
    device->SetBusPosition(static_cast<int>(v1_devices_.size() + v2_devices_.size() + 1));
    group.Attach(device.get());
    devices.push_back(std::move(device));
    return *devices.back();
  }
};

class VornixBusFixture : public testing::Test, public VornixBus {
 protected:
  explicit VornixBusFixture(const char* port = "sim:vornix") : VornixBus(port) {}
};

}  // namespace vornix_test
