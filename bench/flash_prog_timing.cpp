// A whole-FLASH prog (32 KiB) of a simulated device through VornixMain on the simulated bus at
// real time. Prints the bus time of the prog (from its first SET KEY to the reply of its last
// CHECK) against its minimum, and the process CPU time against the wall time of the run, the
// simulator's share (inside the port calls) and the host's apart.
//
// K474.50A: every LIN frame of the prog takes one 10 ms data step, and every ERASE, WRITE and
// CHECK adds its response wait (erase page 20 ms, write chunk 10 ms, page check 10 ms, whole-range
// check 200 ms).
// The 32-bit flash types (W480.87A, ...): the minimum is read off the traffic log: every frame's
// time at its bit rate, the data step between the frames of one request (10 us for MEMORY WRITE,
// 10 ms for the others) where it is longer than the frame, and each request's specified wait
// before its answer (SET KEY 30 ms, SET MEMORY PASSWORDS 1 ms, MEMORY ERASE 20 ms per erase page,
// MEMORY WRITE 8 ms, MEMORY CHECK 10 ms). Vornix switches these to 57600 bit/s first (57636 on the
// bus), as it does by default.
//
// Usage: flash_prog_timing [--type K474.50A|W480.87A|...] [hex file to write the image to,
//        default /tmp/flash_prog_timing.hex]
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "apps/vornix/vornix.h"
#include "bench/cpu_timed_model.h"
#include "bootloader/core/product_map.h"
#include "bootloader/devices/registry.h"
#include "foundation/console.h"
#include "lin/tp/lin_tp.h"
#include "sim/device_factory.h"
#include "sim/lin_bus.h"
#include "sim/lin_frame.h"
#include "sim/simulated_port.h"
#include "sim/tp_frames.h"
#include "sim/trb_box.h"
#include "sim/v2_bus_device.h"
#include "sim/v2_device.h"

namespace {

constexpr const char kPort[] = "sim:flash-bench";
constexpr uint8_t kNad = 0x10;
constexpr uint32_t kSize = 32768;

// A device type the bench programs: where its FLASH sits for the HEX file and its memory id.
struct BenchType {
  const char* name;
  uint32_t cpu_address;
  uint8_t flash_id;
  bool keyed;           // a 32-bit flash type: the minimum comes from the traffic log
  bool low_speed;       // stays at 19200 bit/s
  uint64_t erase_page_us = 0;
  uint32_t erase_page_size = 0;
  uint64_t write_wait_us = 0;
};
constexpr BenchType kTypes[] = {
    {"K474.50A", 0x8000, 0x00, false, true},
    {"W480.87A", 0x0000, 0x03, true, false, 20000, 256, 8000},
    {"W480.88A", 0x0000, 0x03, true, false, 20000, 256, 8000},
    {"K306.25A", 0x0000, 0x03, true, false, 20000, 256, 2000},
};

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

void WriteHex(const std::string& path, uint32_t address, const std::vector<uint8_t>& image) {
  std::ofstream out(path, std::ios::binary);
  char line[80];
  for (uint32_t at = 0; at < image.size(); at += 16) {
    const uint32_t where = address + at;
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

uint64_t FrameUs(const sim::BusFrame& frame) {
  return sim::BitTimeUs(frame.bit_rate, sim::kBreakBits + sim::kBreakDelimiterBits + 10 * frame.bytes.size());
}

// The minimum of frames[begin..end] of a 32-bit flash type: frame times, data steps beyond them,
// the specified wait of each request before its answer.
struct LogMinimum {
  double frames_s = 0, steps_s = 0, waits_s = 0;
  double Total() const { return frames_s + steps_s + waits_s; }
};
LogMinimum KeyedMinimum(const BenchType& type, const std::vector<sim::BusFrame>& frames, size_t begin, size_t end) {
  LogMinimum minimum;
  sim::TpReceiver receiver;
  std::vector<uint64_t> request_frames;  // durations of the frames of the request in progress
  const int master = sim::ProtectedId(kLINMasterRequestId);
  for (size_t i = begin; i <= end; ++i) {
    const sim::BusFrame& frame = frames[i];
    minimum.frames_s += static_cast<double>(FrameUs(frame)) / 1e6;
    if (frame.pid != master || frame.bytes.size() < 10) continue;
    request_frames.push_back(FrameUs(frame));
    if (receiver.Take(std::span<const uint8_t>(frame.bytes).subspan(2, 8)) != sim::TpReceiver::Result::kComplete) {
      continue;
    }
    const std::vector<uint8_t> request = receiver.Payload();
    const uint8_t sub = request.size() > 1 ? request[1] : 0;
    const uint64_t step = sub == 0x22 || sub == 0x20 ? 10 : 10000;
    for (size_t f = 0; f + 1 < request_frames.size(); ++f)
      if (step > request_frames[f]) minimum.steps_s += static_cast<double>(step - request_frames[f]) / 1e6;
    request_frames.clear();
    uint64_t wait = 0;
    if (sub == 0x02) wait = 30000;
    if (sub == 0x04) wait = 1000;
    if (sub == 0x22) wait = type.write_wait_us;
    if (sub == 0x21) wait = 10000;
    if (sub == 0x23 && request.size() >= 7) {
      const uint32_t length = request[5] | request[6] << 8;
      wait = length / type.erase_page_size * type.erase_page_us;
    }
    minimum.waits_s += static_cast<double>(wait) / 1e6;
  }
  return minimum;
}

}  // namespace

int main(int argc, char** argv) {
  const BenchType* type = &kTypes[0];
  int first_arg = 1;
  if (argc > 2 && std::strcmp(argv[1], "--type") == 0) {
    type = nullptr;
    for (const BenchType& t : kTypes)
      if (t.name == std::string(argv[2])) type = &t;
    if (type == nullptr) {
      std::fprintf(stderr, "unknown type %s\n", argv[2]);
      return 1;
    }
    first_arg = 3;
  }
  const std::string file = argc > first_arg ? argv[first_arg] : "/tmp/flash_prog_timing.hex";
  std::vector<uint8_t> image(kSize);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 7);
  WriteHex(file, type->cpu_address, image);

  ZORRegisterBuiltInDeviceTypes();
  CreateDefaultProductMap();
  sim::LinBus bus;
  sim::TrbBox box(&bus);
  bench::CpuTimedModel timed_box(&box);
  sim::SimulatedLine line(kPort, &timed_box);
  sim::V2BusDevices attached(&bus);
  std::unique_ptr<sim::V2Device> device = sim::MakeV2Device(type->name, kNad, 0x00C0FFEE);
  if (device == nullptr) return 1;
  device->SetBusPosition(1);
  attached.Attach(device.get());

  std::vector<std::string> args = {"vornix", "--enter-method", "V2", "--nad", "0x10"};
  if (type->low_speed) args.push_back("--low-speed");
  for (const char* word : {"flash_prog", file.c_str(), kPort}) args.push_back(word);
  std::vector<char*> argv_copy;
  for (std::string& arg : args) argv_copy.push_back(arg.data());
  argv_copy.push_back(nullptr);
  int code = 0;
  std::string console;
  const double cpu_before = CpuSeconds();
  const double sim_before = timed_box.Seconds();
  const auto start = std::chrono::steady_clock::now();
  {
    ConsoleCapture capture;
    code = VornixMain(static_cast<int>(args.size()), argv_copy.data());
    console = capture.Text();
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu_before;
  const double sim_cpu = timed_box.Seconds() - sim_before;
  attached.Detach(device.get());
  const bool held = device->PeekMemory(type->flash_id, 0, kSize) == image;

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
  double minimum = 0;
  LogMinimum parts;
  if (type->keyed) {
    parts = KeyedMinimum(*type, frames, begin, end);
    minimum = parts.Total();
  } else {
    const uint64_t minimum_us = count * 10000 + erases * 20000 + writes * 10000 + (checks - 1) * 10000 + 200000;
    minimum = static_cast<double>(minimum_us) / 1e6;
  }
  std::printf("status            %d, FLASH holds the image: %s\n", code, held ? "yes" : "NO");
  std::printf("prog on the bus   %llu frames: %llu ERASE, %llu WRITE, %llu CHECK requests\n",
              static_cast<unsigned long long>(count), static_cast<unsigned long long>(erases),
              static_cast<unsigned long long>(writes), static_cast<unsigned long long>(checks));
  std::printf("mean spacing      %.0f us between the frames of a request (%llu), %.0f us to a reply (%llu)\n",
              steps ? step_us / static_cast<double>(steps) : 0.0, static_cast<unsigned long long>(steps),
              replies ? reply_us / static_cast<double>(replies) : 0.0, static_cast<unsigned long long>(replies));
  std::printf("device type       %s at %u bit/s on the bus\n", type->name, last.bit_rate);
  std::printf("whole run         %.3f s wall, %.3f s CPU (%.2f %% of one core)\n", wall, cpu, cpu / wall * 100.0);
  std::printf("  simulator       %.3f s CPU (%.2f %%: adapter model, bus and device, inside the port calls)\n",
              sim_cpu, sim_cpu / wall * 100.0);
  std::printf("  host            %.3f s CPU (%.2f %%: total less simulator)\n", cpu - sim_cpu,
              (cpu - sim_cpu) / wall * 100.0);
  if (type->keyed) {
    std::printf("minimum parts     %.4f s frames, %.4f s data steps, %.4f s specified waits\n", parts.frames_s,
                parts.steps_s, parts.waits_s);
  }
  std::printf("prog time         %.4f s (minimum %.4f s): %+.2f %%\n", span, minimum, (span / minimum - 1.0) * 100.0);
  return code == 0 && held ? 0 : 2;
}
