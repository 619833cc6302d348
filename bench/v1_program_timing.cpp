// Programs 8 KiB into a simulated V1 device through the V1 backend and the TRB transport on the
// simulated bus at real time, and prints the wall time against the minimum the programming
// sequence itself asks for: every frame's bus time at 19200 bit/s plus the waits and delays as the
// sequence engine runs them (a DELAY of d us after a frame's end lasts d / 1000 + 1 whole
// milliseconds; a reference wait and the data-step spacing count exactly from a step's start).
//
// Usage: v1_program_timing [bytes, default 8192] [wait per block in us, default 10000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bootloader/protocol/backend_v1.h"
#include "lin/transport/trb/trb_transport.h"
#include "sim/lin_bus.h"
#include "sim/simulated_port.h"
#include "sim/trb_box.h"
#include "sim/v1_bus_device.h"
#include "sim/v1_device.h"

namespace {

constexpr uint32_t kRate = 19200;
constexpr uint8_t kNad = 0x10;

bool PrintReport(COSAReporter*, int type, int, int code, const std::string* message, uint32_t) {
  std::fprintf(stderr, "%s %d: %s\n", ReportTypeToString(type).c_str(), code, message->c_str());
  return false;
}

// Bus time of a frame of `bytes` bytes after the break (sync, identifier, data, checksum).
// A DELAY step as the engine runs it: whole milliseconds, one more than the delay's own.
uint64_t DelayUs(uint64_t delay_us) { return (delay_us / 1000 + 1) * 1000; }

uint64_t FrameUs(uint64_t bytes) {
  return sim::BitTimeUs(kRate, sim::kBreakBits + sim::kBreakDelimiterBits + 10 * bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t length = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 8192;
  const uint64_t wait = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 10000;
  if (length == 0 || length % 64 != 0 || length > 0x8000) {
    std::fprintf(stderr, "length must be a multiple of 64 up to 32768\n");
    return 1;
  }
  sim::LinBus bus;
  sim::TrbBox box(&bus);
  sim::SimulatedLine line("sim:v1-bench", &box);
  sim::V1DeviceConfig device_config;
  device_config.nad = kNad;
  device_config.bit_rate = kRate;
  device_config.memories.push_back({.kind = sim::V1MemoryKind::kFlash, .name = "FLASH", .address = 0x8000,
                                    .size = 0x8000, .read_area = 1, .program_command = 0x40, .erase_command = 0x80});
  sim::V1Device device(device_config);
  sim::V1BusDevices attached(&bus);
  attached.Attach(&device);
  COSAReporter root("BENCH", &PrintReport, 0);

  CLINSerialTransportConfig config("TRBv3");
  config.SetParameter("Port", "sim:v1-bench");
  auto transport = std::make_unique<CLINSerialTransport>(&config, &root);
  if (!transport->Open()) return 1;
  CZORBackend backend(transport.get(), &root);
  if (!backend.EnterZOR(1, false, true)) return 1;

  std::vector<uint8_t> image(length);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 7);
  bus.ClearFrames();
  const auto start = std::chrono::steady_clock::now();
  const bool programmed = backend.ProgramFlash(kNad, 0x40, image.data(), length, 0x8000, nullptr, nullptr, wait);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::vector<sim::BusFrame> seen = bus.Frames();
  const size_t frames = seen.size();
  // Mean spacing of the block frames on the bus (break to break) against their minimum.
  double spacing_us = 0;
  size_t gaps = 0;
  for (size_t i = 3; i + 2 < seen.size(); ++i) {
    spacing_us += static_cast<double>(seen[i].start_us - seen[i - 1].start_us);
    ++gaps;
  }
  if (gaps != 0) spacing_us /= static_cast<double>(gaps);
  transport->Close();
  attached.Detach(&device);
  const bool held = device.Peek(0, 0x8000, length) == image;

  // Programming and set-up frames, each followed by a 10 ms reference wait from its start; every
  // block's 67-byte frame and then its wait (at least 10 ms); the status frame and, 10 ms after its
  // start, the reply header; then 10 ms.
  const uint64_t blocks = length / 64;
  const uint64_t block_wait = std::max<uint64_t>(wait, 10000);
  const uint64_t minimum_us = 2 * std::max<uint64_t>(10000, FrameUs(11)) + blocks * (FrameUs(70) + DelayUs(block_wait)) +
                              std::max<uint64_t>(10000, FrameUs(11)) + FrameUs(11) + DelayUs(10000);
  const double minimum = static_cast<double>(minimum_us) / 1e6;
  std::printf("image             %u bytes, %llu blocks, %zu frames on the bus, %u bit/s\n", length,
              static_cast<unsigned long long>(blocks), frames, kRate);
  std::printf("wait per block    %llu us\n", static_cast<unsigned long long>(block_wait));
  std::printf("programmed        %s, device holds the image: %s\n", programmed ? "yes" : "NO", held ? "yes" : "NO");
  std::printf("block spacing     %.0f us on the bus (minimum %llu us)\n", spacing_us,
              static_cast<unsigned long long>(FrameUs(70) + DelayUs(block_wait)));
  std::printf("wall time         %.4f s (minimum %.4f s): %+.2f %%\n", wall, minimum, (wall / minimum - 1.0) * 100.0);
  return programmed && held ? 0 : 2;
}
