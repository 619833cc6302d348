// A whole-FLASH prog (32 KiB) of a simulated K474.50A through VornixMain on the simulated bus at
// real time. Prints the bus time of the prog (from its first SET KEY to the reply of its last
// CHECK) against its minimum: every LIN frame of it takes one 10 ms data step, and every ERASE,
// WRITE and CHECK adds its response wait (erase page 20 ms, write chunk 10 ms, page check 10 ms,
// whole-range check 200 ms). Also the process CPU time against the wall time of the run.
//
// Usage: flash_prog_timing [hex file to write the image to, default /tmp/flash_prog_timing.hex]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "apps/vornix/vornix.h"
#include "bootloader/core/product_map.h"
#include "bootloader/devices/registry.h"
#include "foundation/console.h"
#include "lin/tp/lin_tp.h"
#include "sim/device_factory.h"
#include "sim/lin_bus.h"
#include "sim/lin_frame.h"
#include "sim/simulated_port.h"
#include "sim/trb_box.h"
#include "sim/v2_bus_device.h"
#include "sim/v2_device.h"

namespace {

constexpr const char kPort[] = "sim:flash-bench";
constexpr uint8_t kNad = 0x10;
constexpr uint32_t kSize = 32768;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The sub-function of a bootloader request's first frame, or -1.
int SubFunction(const sim::BusFrame& frame) {
  if (frame.pid != sim::ProtectedId(kLINMasterRequestId) || frame.bytes.size() < 10 || frame.bytes[2] != kNad) {
    return -1;
  }
  const uint8_t pci = frame.bytes[3];
  if ((pci & 0xF0) == 0x00 && frame.bytes[4] == 0xBB) return frame.bytes[5];
  if ((pci & 0xF0) == 0x10 && frame.bytes[5] == 0xBB) return frame.bytes[6];
  return -1;
}

void WriteHex(const std::string& path, const std::vector<uint8_t>& image) {
  std::ofstream out(path, std::ios::binary);
  char line[80];
  for (uint32_t at = 0; at < image.size(); at += 16) {
    const uint32_t where = 0x8000 + at;
    uint32_t sum = 16 + (where >> 8 & 0xFF) + (where & 0xFF);
    std::snprintf(line, sizeof(line), ":10%04X00", where & 0xFFFF);
    out << line;
    for (uint32_t i = 0; i < 16; ++i) {
      std::snprintf(line, sizeof(line), "%02X", image[at + i]);
      out << line;
      sum += image[at + i];
    }
    std::snprintf(line, sizeof(line), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out << line;
  }
  out << ":00000001FF\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string file = argc > 1 ? argv[1] : "/tmp/flash_prog_timing.hex";
  std::vector<uint8_t> image(kSize);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 7);
  WriteHex(file, image);

  ZORRegisterBuiltInDeviceTypes();
  CreateDefaultProductMap();
  sim::LinBus bus;
  sim::TrbBox box(&bus);
  sim::SimulatedLine line(kPort, &box);
  sim::V2BusDevices attached(&bus);
  std::unique_ptr<sim::V2Device> device = sim::MakeV2Device("K474.50A", kNad, 0x00C0FFEE);
  device->SetBusPosition(1);
  attached.Attach(device.get());

  std::vector<std::string> args = {"vornix", "--enter-method", "V2", "--nad", "0x10", "--low-speed",
                                   "flash_prog", file, kPort};
  std::vector<char*> argv_copy;
  for (std::string& arg : args) argv_copy.push_back(arg.data());
  argv_copy.push_back(nullptr);
  int code = 0;
  std::string console;
  const double cpu_before = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  {
    ConsoleCapture capture;
    code = VornixMain(static_cast<int>(args.size()), argv_copy.data());
    console = capture.Text();
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu_before;
  attached.Detach(device.get());
  const bool held = device->PeekMemory(0x00, 0, kSize) == image;

  // The prog: from the SET KEY before its first ERASE to the frame before the close's SET KEY.
  const std::vector<sim::BusFrame> frames = bus.Frames();
  size_t first_erase = frames.size();
  size_t last_check = frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    const int sub = SubFunction(frames[i]);
    if (sub == 0x23 && first_erase == frames.size()) first_erase = i;
    if (sub == 0x21) last_check = i;
  }
  if (first_erase == frames.size() || last_check == frames.size()) {
    std::fprintf(stderr, "no prog on the bus (status %d)\n%s", code, console.c_str());
    return 2;
  }
  size_t begin = first_erase;
  while (begin > 0 && SubFunction(frames[begin]) != 0x02) --begin;
  size_t end = last_check + 1;
  while (end < frames.size() && SubFunction(frames[end]) != 0x02) ++end;
  --end;
  uint64_t erases = 0, writes = 0, checks = 0;
  for (size_t i = begin; i <= end; ++i) {
    const int sub = SubFunction(frames[i]);
    erases += sub == 0x23;
    writes += sub == 0x22;
    checks += sub == 0x21;
  }
  // Spacing of the consecutive frames of one request (the data step) and from a request's last
  // frame to its reply header (the response wait plus the data step).
  double step_us = 0, reply_us = 0;
  uint64_t steps = 0, replies = 0;
  const int master = sim::ProtectedId(kLINMasterRequestId);
  for (size_t i = begin + 1; i <= end; ++i) {
    const double gap = static_cast<double>(frames[i].start_us - frames[i - 1].start_us);
    if (frames[i].pid == master && frames[i - 1].pid == master && (frames[i].bytes[3] & 0xF0) == 0x20) {
      step_us += gap;
      ++steps;
    } else if (frames[i].pid != master && frames[i - 1].pid == master) {
      reply_us += gap;
      ++replies;
    }
  }
  const uint64_t count = end - begin + 1;
  const sim::BusFrame& last = frames[end];
  const uint64_t last_us =
      sim::BitTimeUs(last.bit_rate, sim::kBreakBits + sim::kBreakDelimiterBits + 10 * last.bytes.size());
  const double span = static_cast<double>(last.start_us + last_us - frames[begin].start_us) / 1e6;
  const uint64_t minimum_us = count * 10000 + erases * 20000 + writes * 10000 + (checks - 1) * 10000 + 200000;
  const double minimum = static_cast<double>(minimum_us) / 1e6;
  std::printf("status            %d, FLASH holds the image: %s\n", code, held ? "yes" : "NO");
  std::printf("prog on the bus   %llu frames: %llu ERASE, %llu WRITE, %llu CHECK requests\n",
              static_cast<unsigned long long>(count), static_cast<unsigned long long>(erases),
              static_cast<unsigned long long>(writes), static_cast<unsigned long long>(checks));
  std::printf("mean spacing      %.0f us between the frames of a request (%llu), %.0f us to a reply (%llu)\n",
              steps ? step_us / static_cast<double>(steps) : 0.0, static_cast<unsigned long long>(steps),
              replies ? reply_us / static_cast<double>(replies) : 0.0, static_cast<unsigned long long>(replies));
  std::printf("whole run         %.3f s wall, %.3f s CPU (%.2f %% of one core)\n", wall, cpu, cpu / wall * 100.0);
  std::printf("prog time         %.4f s (minimum %.4f s): %+.2f %%\n", span, minimum, (span / minimum - 1.0) * 100.0);
  return code == 0 && held ? 0 : 2;
}
