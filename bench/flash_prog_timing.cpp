// A whole-FLASH prog (32 KiB) of a simulated K474.50A through VornixMain on the simulated bus at
// real time. Prints the bus time of the prog (from its first SET KEY to the reply of its last
// CHECK) against the minimum its traffic log implies, and the CPU time of host and simulator.
//
// The minimum takes the frames as the backend sends them and gives each the least start the
// transport allows after the one before it:
// - a further frame of the same request: one data step (10 ms, start to start);
// - the first frame of a request: the previous frame's time on the bus, then the data step that
//   every sequence run begins with (each request and each answer frame is a sequence of its own);
// - the first answer frame: the request's last frame time, then its response wait (a DELAY step,
//   which the transport sleeps in whole milliseconds plus one) when that is longer than the data
//   step: SET KEY 30 ms; ERASE, WRITE and CHECK the waits of the type's timing table (erase page
//   20 ms and its check 10 ms, write chunk 10 ms, whole-range check 200 ms);
// - a further answer frame: the previous frame's time, then the data step.
// A frame's time is its break, delimiter and bytes at the bit rate. What the run takes beyond this
// is host time between and inside the sequence runs; it is broken down by these four kinds.
// The simulated box, bus and device run inside the host's port calls; their CPU time is measured
// there and reported apart from the host's.
//
// Usage: flash_prog_timing [hex file to write the image to, default /tmp/flash_prog_timing.hex]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/vornix/vornix.h"
#include "bench/cpu_split.h"
#include "bootloader/devices/flash_info_family.h"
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

constexpr uint64_t kDataStepUs = 10000;
// The backend's wait for the answer of SET KEY.
constexpr uint64_t kSetKeyWaitUs = 30000;
constexpr int kSetKey = 0x02;
constexpr int kCheck = 0x21;
constexpr int kWrite = 0x22;
constexpr int kErase = 0x23;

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
  bench::CpuTimedModel timed_box(&box);
  sim::SimulatedLine line(kPort, &timed_box);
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
  // Threads come and go inside VornixMain: a sampler keeps the last reading of each.
  const std::map<int, bench::ThreadSample> threads_before = bench::SampleThreads();
  std::map<int, bench::ThreadSample> threads_seen = threads_before;
  std::atomic<bool> sampling{true};
  std::atomic<int> sampler_tid{0};
  std::thread sampler([&] {
    sampler_tid = static_cast<int>(gettid());
    while (sampling) {
      for (const auto& [tid, sample] : bench::SampleThreads()) threads_seen[tid] = sample;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  const double sim_before = timed_box.Seconds();
  const double cpu_before = bench::ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  {
    ConsoleCapture capture;
    code = VornixMain(static_cast<int>(args.size()), argv_copy.data());
    console = capture.Text();
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = bench::ProcessCpuSeconds() - cpu_before;
  const double sim_cpu = timed_box.Seconds() - sim_before;
  sampling = false;
  sampler.join();
  for (const auto& [tid, sample] : bench::SampleThreads()) threads_seen[tid] = sample;
  const double sampler_cpu = threads_seen[sampler_tid].cpu;
  attached.Detach(device.get());
  const bool held = device->PeekMemory(0x00, 0, kSize) == image;

  // The prog: from the SET KEY before its first ERASE to the frame before the close's SET KEY.
  const std::vector<sim::BusFrame> frames = bus.Frames();
  size_t first_erase = frames.size();
  size_t last_check = frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    const int sub = SubFunction(frames[i]);
    if (sub == kErase && first_erase == frames.size()) first_erase = i;
    if (sub == kCheck) last_check = i;
  }
  if (first_erase == frames.size() || last_check == frames.size()) {
    std::fprintf(stderr, "no prog on the bus (status %d)\n%s", code, console.c_str());
    return 2;
  }
  size_t begin = first_erase;
  while (begin > 0 && SubFunction(frames[begin]) != kSetKey) --begin;
  size_t end = last_check + 1;
  while (end < frames.size() && SubFunction(frames[end]) != kSetKey) ++end;
  --end;

  const ZORV2SectionTiming& timing = kZORFlashInfoFlashTiming;
  const int master = sim::ProtectedId(kLINMasterRequestId);
  const auto frame_us = [](const sim::BusFrame& frame) {
    return sim::BitTimeUs(frame.bit_rate,
                          sim::kBreakBits + sim::kBreakDelimiterBits + 10 * static_cast<uint32_t>(frame.bytes.size()));
  };
  // Per kind of gap: count, least total, measured total.
  enum Kind { kNextRequestFrame, kFirstRequestFrame, kFirstAnswer, kNextAnswer, kKinds };
  static const char* const kKindNames[kKinds] = {"further frame of a request", "first frame of a request",
                                                 "first answer frame", "further answer frame"};
  uint64_t gaps[kKinds] = {};
  uint64_t least[kKinds] = {};
  uint64_t measured[kKinds] = {};
  uint64_t erases = 0, writes = 0, checks = 0, set_keys = 0;
  int last_memory = -1;  // the last ERASE or WRITE, which decides a CHECK's wait
  uint64_t response_wait = 0;
  for (size_t i = begin; i <= end; ++i) {
    const sim::BusFrame& frame = frames[i];
    const bool is_request = frame.pid == master;
    const int sub = SubFunction(frame);
    Kind kind = kNextRequestFrame;
    if (is_request && sub >= 0) {
      kind = kFirstRequestFrame;
      set_keys += sub == kSetKey;
      erases += sub == kErase;
      writes += sub == kWrite;
      checks += sub == kCheck;
      if (sub == kSetKey) {
        response_wait = kSetKeyWaitUs;
      } else if (sub == kErase) {
        response_wait = timing.erase_page.response_delay;
      } else if (sub == kWrite) {
        response_wait = timing.write_pages.response_delay;
      } else if (sub == kCheck) {
        response_wait = last_memory == kErase ? timing.erase_page.check_delay : timing.write_pages.check_delay;
      }
      if (sub == kErase || sub == kWrite) last_memory = sub;
    } else if (!is_request) {
      kind = frames[i - 1].pid == master ? kFirstAnswer : kNextAnswer;
    }
    if (i == begin) continue;
    const sim::BusFrame& before = frames[i - 1];
    uint64_t gap = kDataStepUs;
    if (kind == kFirstRequestFrame || kind == kNextAnswer) gap = frame_us(before) + kDataStepUs;
    if (kind == kFirstAnswer) gap = frame_us(before) + std::max(kDataStepUs, response_wait / 1000 * 1000 + 1000);
    ++gaps[kind];
    least[kind] += gap;
    measured[kind] += frame.start_us - before.start_us;
  }
  const uint64_t tail_us = frame_us(frames[end]);
  uint64_t minimum_us = tail_us;
  for (int k = 0; k < kKinds; ++k) minimum_us += least[k];
  const uint64_t count = end - begin + 1;
  const double span = static_cast<double>(frames[end].start_us + tail_us - frames[begin].start_us) / 1e6;
  const double minimum = static_cast<double>(minimum_us) / 1e6;
  // The figure of the data-step-and-waits formula alone (no frame times, no per-sequence step).
  const uint64_t formula_us = count * kDataStepUs + erases * timing.erase_page.response_delay +
                              writes * timing.write_pages.response_delay +
                              (checks - 1) * timing.erase_page.check_delay + timing.write_pages.check_delay;

  std::printf("status            %d, FLASH holds the image: %s\n", code, held ? "yes" : "NO");
  std::printf("prog on the bus   %llu frames: %llu SET KEY, %llu ERASE, %llu WRITE, %llu CHECK requests\n",
              static_cast<unsigned long long>(count), static_cast<unsigned long long>(set_keys),
              static_cast<unsigned long long>(erases), static_cast<unsigned long long>(writes),
              static_cast<unsigned long long>(checks));
  std::printf("gaps              count, least mean us, measured mean us, excess total ms\n");
  for (int k = 0; k < kKinds; ++k) {
    const double n = gaps[k] ? static_cast<double>(gaps[k]) : 1.0;
    std::printf("  %-27s %5llu  %8.0f  %8.0f  %8.1f\n", kKindNames[k], static_cast<unsigned long long>(gaps[k]),
                static_cast<double>(least[k]) / n, static_cast<double>(measured[k]) / n,
                (static_cast<double>(measured[k]) - static_cast<double>(least[k])) / 1e3);
  }
  std::printf("formula figure    %.4f s (frames x 10 ms plus the ERASE, WRITE and CHECK waits)\n",
              static_cast<double>(formula_us) / 1e6);
  std::printf("whole run         %.3f s wall\n", wall);
  const double host_cpu = cpu - sim_cpu - sampler_cpu;
  std::printf("process CPU time  %.3f s: %.2f %% of one core, of it\n", cpu, cpu / wall * 100.0);
  std::printf("  simulator       %.3f s: %.2f %% (box, bus and device, inside the port calls)\n", sim_cpu,
              sim_cpu / wall * 100.0);
  std::printf("  bench sampler   %.3f s: %.2f %%\n", sampler_cpu, sampler_cpu / wall * 100.0);
  std::printf("host CPU time     %.3f s: %.2f %% of one core (Vornix, library, transport, port)\n", host_cpu,
              host_cpu / wall * 100.0);
  // In the order the threads were started: main, then VornixMain's (transport worker and logging,
  // the interface's action thread); the simulator's share is inside the threads that call the port.
  std::printf("per thread        CPU ms, wake-ups, preemptions\n");
  for (const auto& [tid, seen] : threads_seen) {
    if (tid == sampler_tid) continue;
    const auto it = threads_before.find(tid);
    const bench::ThreadSample before = it == threads_before.end() ? bench::ThreadSample{} : it->second;
    std::printf("  tid %-11d %8.1f  %8llu  %6llu\n", tid, (seen.cpu - before.cpu) * 1e3,
                static_cast<unsigned long long>(seen.voluntary - before.voluntary),
                static_cast<unsigned long long>(seen.involuntary - before.involuntary));
  }
  std::printf("prog time         %.4f s (minimum %.4f s): %+.2f %%\n", span, minimum, (span / minimum - 1.0) * 100.0);
  return code == 0 && held ? 0 : 2;
}
