// Receives one answer PDU of 4095 payload bytes (683 slave-response frames, each fetched by its own
// sequence) from a simulated V2 device through the PDU transport and the TRB transport at real
// time, and prints the wall time over its floor: per frame the data-step delay that spaces it from
// the start of its sequence, plus the frame on the bus at the bit rate in force (break and
// delimiter, sync, identifier, 8 data bytes and the checksum). Every sequence waits for the host
// to read its frame, so the figure is judged only on a machine that wakes a sleeping thread in
// time, measured before and after the receive (wake_latency.h).
//
// Usage: pdu_receive_timing [data-step delay in us, default 10000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "bench/cpu_split.h"
#include "bench/wake_latency.h"
#include "bootloader/core/device_constants.h"
#include "bootloader/protocol/pdu_transport.h"
#include "lin/transport/trb/trb_transport.h"
#include "sim/lin_bus.h"
#include "sim/simulated_port.h"
#include "sim/trb_box.h"
#include "sim/v2_bus_device.h"
#include "sim/v2_device.h"

namespace {

constexpr uint8_t kNad = 0x21;
constexpr uint8_t kSectionId = 0xC2;  // 32-bit address and length fields
constexpr uint32_t kRate = 19200;
constexpr size_t kAnswerFrames = 683;

bool PrintReport(COSAReporter*, int type, int, int code, const std::string* message, uint32_t) {
  std::fprintf(stderr, "%s %d: %s\n", ReportTypeToString(type).c_str(), code, message->c_str());
  return false;
}

sim::V2DeviceConfig DeviceConfig() {
  sim::V2DeviceConfig config;
  config.nad = kNad;
  config.bit_rate = kRate;
  config.sections.push_back(sim::V2MemorySection{.id = kSectionId, .name = "FLAT", .size = 0x2000, .fill = 0x5A, .password = std::nullopt});
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t delay = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : kZORPduDefaultDataStepDelay;
  bench::WakeLatency latency;
  latency.Measure();
  sim::LinBus bus;
  sim::TrbBox box(&bus);
  sim::SimulatedLine line("sim:pdu-receive-bench", &box);
  sim::V2BusDevices devices(&bus);
  sim::V2Device device(DeviceConfig());
  devices.Attach(&device);
  COSAReporter root("BENCH", &PrintReport, 0);

  CLINSerialTransportConfig config("TRBv3");
  config.SetParameter("Port", "sim:pdu-receive-bench");
  auto transport = std::make_unique<CLINSerialTransport>(&config, &root);
  if (!transport->Open()) return 1;
  CZORPDUMessageTransport pdu(transport.get(), &root);

  // Enter, key, then a read whose answer is [0xFB, 4094 bytes]: 4095 payload bytes.
  std::vector<uint8_t> answer;
  std::vector<uint8_t> enter{0xBB, 0x80};
  std::vector<uint8_t> key{0xBB, 0x02};
  key.insert(key.end(), kZORDefaultDeviceKey.begin(), kZORDefaultDeviceKey.end());
  const std::vector<uint8_t> read{0xBB, 0x20, kSectionId, 0, 0, 0, 0, 0xFE, 0x0F, 0, 0};
  if (!pdu.Send(kZORBroadcastNAD, enter, kZORPduDefaultDataStepDelay, 0) ||
      !pdu.RequestDefault(kNad, key, answer) || answer != std::vector<uint8_t>{0xFB, 0x01} ||
      !pdu.Send(kNad, read, kZORPduDefaultDataStepDelay, 0)) {
    std::fprintf(stderr, "the device did not take the request\n");
    return 1;
  }
  bus.ClearFrames();

  uint16_t nad = kNad;
  const auto start = std::chrono::steady_clock::now();
  const bool received = pdu.ReceivePDU(nad, answer, delay, 0, false);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t headers = bus.Frames().size();
  const std::map<int, bench::ThreadSample> threads = bench::SampleThreads();
  transport->Close();
  latency.Measure();

  const uint64_t frame_us = sim::BitTimeUs(kRate, sim::kBreakBits + sim::kBreakDelimiterBits + 10 * (2 + 8 + 1));
  const double floor = static_cast<double>(kAnswerFrames) * static_cast<double>(delay + frame_us) / 1e6;
  const bool whole = received && answer.size() == 4095 && answer[0] == 0xFB && answer[4094] == 0x5A;
  std::printf("answer            %zu bytes in %zu frames (%zu headers on the bus), %u bit/s\n", answer.size(),
              kAnswerFrames, headers, kRate);
  std::printf("per frame         data-step delay %llu us + frame on the bus %llu us\n",
              static_cast<unsigned long long>(delay), static_cast<unsigned long long>(frame_us));
  std::printf("received          %s\n", whole ? "yes" : "NO");
  std::printf("real-time threads %d of %zu\n", bench::RealTimeThreads(threads), threads.size());
  latency.Print(true);
  std::printf("wall time         %.4f s (floor %.4f s): %+.2f %%\n", wall, floor, (wall / floor - 1.0) * 100.0);
  return whole && headers == kAnswerFrames ? 0 : 2;
}
