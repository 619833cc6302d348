// A whole-FLASH prog of a simulated device (K474.50A unless --type names another V2 type with a
// FLASH section, e.g. W480.87A) through VornixMain on the simulated bus at real time. Prints the
// bus time of the prog (from its first SET KEY to the reply of its last CHECK) against the minimum
// its traffic log implies, and the CPU time of host and simulator.
//
// The minimum takes the frames as the backend sends them and gives each the least start the
// transport allows after the one before it. Each request and each answer frame is a sequence of
// its own that begins with its data step (10 ms; a MEMORY WRITE has its section's, 10 us on the
// 32-bit flash types), and a frame never starts before the one before it has ended:
// - a further frame of the same request: its data step or the previous frame's time, the longer;
// - the first frame of a request: the previous frame's time, then the request's data step;
// - the first answer frame: the request's last frame time, then the answer's 10 ms data step or
//   the request's response wait (a DELAY step, slept in whole milliseconds plus one), the longer;
// - a further answer frame: the previous frame's time, then the data step.
// The response waits are read off the type's own timing tables (the FLASH section's behaviour):
// ERASE, WRITE and CHECK; SET KEY (30 ms) and SET MEMORY PASSWORDS (1 ms) are the backend's and
// the keyed behaviour's own. A frame's time is its break, delimiter and bytes at the bit rate.
// What the run takes beyond this is host time between and inside the sequence runs; it is broken
// down by these four kinds. The simulated box, bus and device run inside the host's port calls;
// their CPU time is measured there and reported apart from the host's.
//
// The flash-with-INFO types run at 19200 bit/s (--low-speed), the others at Vornix's default
// high speed.
//
// Where write frames wait for their echo, the figure is judged only on a machine that wakes a
// sleeping thread in time, measured before and after the prog (wake_latency.h).
//
// Usage: flash_prog_timing [--type TYPE] [hex file to write the image to, default one in a
//        scratch folder of the process's own, removed at exit]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/vornix/vornix.h"
#include "bench/cpu_split.h"
#include "bench/wake_latency.h"
#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/product_map.h"
#include "bootloader/core/zor_types.h"
#include "bootloader/devices/keyed_v2_behaviour.h"
#include "bootloader/devices/registry.h"
#include "bootloader/devices/v2_operations.h"
#include "bootloader/protocol/v2_protocol.h"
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
#include "tests/support/scratch_dir.h"

namespace {

constexpr const char kPort[] = "sim:flash-bench";
constexpr uint8_t kNad = 0x10;

// The backend's data step of every request but MEMORY WRITE and of every answer frame.
constexpr uint64_t kDataStepUs = 10000;
// The backend's wait for the answer of SET KEY, and the keyed behaviour's for SET MEMORY PASSWORDS.
constexpr uint64_t kSetKeyWaitUs = 30000;
constexpr uint64_t kMemPasswordsWaitUs = 1000;
constexpr int kSetKey = 0x02;
constexpr int kMemPasswords = 0x04;
constexpr int kCheck = 0x21;
constexpr int kWrite = 0x22;
constexpr int kErase = 0x23;

// The FLASH section of a type and the timing table its behaviour reads.
struct FlashType {
  const ZORMemorySectionDesc* flash = nullptr;
  const ZORV2SectionTiming* v2 = nullptr;      // the flash-with-INFO family
  const CZORKeyedSectionInfo* keyed = nullptr;  // the 32-bit flash family

  uint64_t WriteStep() const { return v2 != nullptr ? v2->data_step_delay : keyed->TypeConstants().data_step_delay; }
};

bool FindFlashType(const std::string& name, FlashType* type) {
  const CZORDeviceInfo* info = FindDeviceInfo(name);
  if (info == nullptr) return false;
  for (const ZORMemorySectionDesc* section : info->GetMemorySections()) {
    if (section->type != ZOR_MST_FLASH) continue;
    type->flash = section;
    type->v2 = nullptr;
    type->keyed = dynamic_cast<const CZORKeyedSectionInfo*>(section->internal);
    if (const auto* v2 = dynamic_cast<const CZORV2MemorySectionInfo*>(section->internal)) type->v2 = &v2->GetTiming();
    return type->v2 != nullptr || type->keyed != nullptr;
  }
  return false;
}

uint32_t Le(const std::vector<uint8_t>& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width && at + i < bytes.size(); ++i) value |= uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

// The wait the backend gives the answer of `request` (its payload). `last_memory` is the last
// ERASE or WRITE before it, which decides a flash-with-INFO CHECK's wait.
uint64_t ResponseWait(const FlashType& type, const std::vector<uint8_t>& request, int last_memory) {
  const int sub = request.size() > 1 ? request[1] : -1;
  if (sub == kSetKey) return kSetKeyWaitUs;
  if (sub == kMemPasswords) return kMemPasswordsWaitUs;
  if (type.v2 != nullptr) {
    const ZORV2SectionTiming& timing = *type.v2;
    if (sub == kErase) return timing.erase_page.response_delay;
    if (sub == kWrite) return timing.write_pages.response_delay;
    if (sub == kCheck) return last_memory == kErase ? timing.erase_page.check_delay : timing.write_pages.check_delay;
    return 0;
  }
  const ZORKeyedTypeConstants& constants = type.keyed->TypeConstants();
  const ZORKeyedSectionRole& role = type.keyed->Role();
  const ZORMemorySectionDesc& section = *type.flash;
  const size_t width = ZORV2HasWideFields(section.section_id) ? 4 : 2;
  if (sub == kErase) {
    const uint64_t per_page = role.erase_time_per_page != 0 ? role.erase_time_per_page : constants.erase_time_per_page;
    const uint32_t length = Le(request, 3 + width, width);
    return section.erase_page_size == 0 ? 0 : length / section.erase_page_size * per_page;
  }
  if (sub == kWrite) {
    const uint64_t length = request.size() - std::min(request.size(), 3 + width);
    if (role.write_delay_per_page != 0 && section.write_page_size != 0)
      return (length / section.write_page_size + 1) * role.write_delay_per_page;
    return role.write_response_delay != 0 ? role.write_response_delay : constants.write_response_delay;
  }
  if (sub == kCheck) return constants.check_response_delay;
  return 0;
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

// Intel HEX of `image` at `address`, with extended linear address records where it crosses 64 KiB.
void WriteHex(const std::string& path, uint32_t address, const std::vector<uint8_t>& image) {
  std::ofstream out(path, std::ios::binary);
  char line[80];
  uint32_t upper = 0;
  for (uint32_t at = 0; at < image.size(); at += 16) {
    const uint32_t where = address + at;
    if (where >> 16 != upper) {
      upper = where >> 16;
      const uint32_t sum = 2 + 4 + (upper >> 8 & 0xFF) + (upper & 0xFF);
      std::snprintf(line, sizeof(line), ":02000004%04X%02X\n", upper & 0xFFFF, (0x100 - (sum & 0xFF)) & 0xFF);
      out << line;
    }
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
  std::string type_name = "K474.50A";
  int first_arg = 1;
  if (argc > 2 && std::strcmp(argv[1], "--type") == 0) {
    type_name = argv[2];
    first_arg = 3;
  }
  const std::string file = argc > first_arg ? argv[first_arg] : test_support::ScratchPath("flash_prog_timing.hex");

  ZORRegisterBuiltInDeviceTypes();
  CreateDefaultProductMap();
  FlashType type;
  if (!FindFlashType(type_name, &type)) {
    std::fprintf(stderr, "%s: no V2 type with a FLASH section of a known behaviour\n", type_name.c_str());
    return 1;
  }
  const ZORMemorySectionDesc& flash = *type.flash;
  std::vector<uint8_t> image(flash.size);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 7);
  WriteHex(file, flash.cpu_address, image);

  sim::LinBus bus;
  sim::TrbBox box(&bus);
  sim::SimulatedLine line(kPort, &box);
  line.MeasureOwnCpu(true);
  sim::V2BusDevices attached(&bus);
  std::unique_ptr<sim::V2Device> device = sim::MakeV2Device(type_name, kNad, 0x00C0FFEE);
  if (device == nullptr) {
    std::fprintf(stderr, "%s: the simulator makes no device of this type\n", type_name.c_str());
    return 1;
  }
  device->SetBusPosition(1);
  attached.Attach(device.get());

  std::vector<std::string> args = {"vornix", "--enter-method", "V2", "--nad", "0x10"};
  if (type.v2 != nullptr) args.push_back("--low-speed");
  for (const char* word : {"flash_prog", file.c_str(), kPort}) args.push_back(word);
  std::vector<char*> argv_copy;
  for (std::string& arg : args) argv_copy.push_back(arg.data());
  argv_copy.push_back(nullptr);
  int code = 0;
  std::string console;
  bench::WakeLatency latency;
  latency.Measure();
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
  const uint64_t sim_before_ns = line.OwnCpuNanoseconds();
  const double cpu_before = bench::ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  {
    ConsoleCapture capture;
    code = VornixMain(static_cast<int>(args.size()), argv_copy.data());
    console = capture.Text();
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = bench::ProcessCpuSeconds() - cpu_before;
  const double sim_cpu = static_cast<double>(line.OwnCpuNanoseconds() - sim_before_ns) * 1e-9;
  sampling = false;
  sampler.join();
  for (const auto& [tid, sample] : bench::SampleThreads()) threads_seen[tid] = sample;
  const double sampler_cpu = threads_seen[sampler_tid].cpu;
  latency.Measure();
  attached.Detach(device.get());
  const bool held = device->PeekMemory(static_cast<uint8_t>(flash.section_id), 0, flash.size) == image;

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

  const int master = sim::ProtectedId(kLINMasterRequestId);
  // Each request's payload, at the index of its first frame.
  std::map<size_t, std::vector<uint8_t>> requests;
  {
    sim::TpReceiver receiver;
    size_t first = 0;
    for (size_t i = begin; i <= end; ++i) {
      const sim::BusFrame& frame = frames[i];
      if (frame.pid != master || frame.bytes.size() < 10) continue;
      if (SubFunction(frame) >= 0) first = i;
      if (receiver.Take(std::span<const uint8_t>(frame.bytes).subspan(2, 8)) == sim::TpReceiver::Result::kComplete)
        requests[first] = receiver.Payload();
    }
  }
  // When the host's read of each frame's echo returned and when it wrote the frame, from the
  // port's call log: the frames with a break are the host's TRB writes, in order.
  std::vector<uint64_t> echo_read_us(frames.size(), 0);  // the last read before the frame's write
  std::vector<uint64_t> write_us(frames.size(), 0);
  bool host_times = false;
  {
    const std::vector<sim::TrafficEntry> calls = line.log().Entries({sim::TrafficKind::kRead, sim::TrafficKind::kWrite});
    std::vector<std::pair<uint64_t, uint64_t>> writes;  // (last read, write)
    uint64_t last_read = 0;
    for (const sim::TrafficEntry& call : calls) {
      if (call.kind == sim::TrafficKind::kRead) last_read = call.time_us;
      if (call.kind == sim::TrafficKind::kWrite && call.bytes.size() >= 2 && call.bytes[0] == 0x10 && call.bytes[1] == 0x10)
        writes.emplace_back(last_read, call.time_us);
    }
    size_t with_break = 0;
    for (const sim::BusFrame& frame : frames) with_break += frame.has_break;
    host_times = with_break == writes.size();
    for (size_t i = 0, w = 0; host_times && i < frames.size(); ++i) {
      if (!frames[i].has_break) continue;
      echo_read_us[i] = writes[w].first;
      write_us[i] = writes[w].second;
      ++w;
    }
  }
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
  // Of each gap: from the end of the frame before to the return of the host's read of its echo
  // (the wake-up), and from that return to the host's write of the frame.
  uint64_t wake[kKinds] = {};
  uint64_t turn[kKinds] = {};
  uint64_t erases = 0, writes = 0, checks = 0, set_keys = 0, passwords = 0;
  uint64_t memory_waits_us = 0;  // the ERASE, WRITE and CHECK waits as the tables give them
  int last_memory = -1;          // the last ERASE or WRITE
  uint64_t request_step = kDataStepUs;
  uint64_t response_wait = 0;
  for (size_t i = begin; i <= end; ++i) {
    const sim::BusFrame& frame = frames[i];
    const bool is_request = frame.pid == master;
    const int sub = SubFunction(frame);
    Kind kind = kNextRequestFrame;
    if (is_request && sub >= 0) {
      kind = kFirstRequestFrame;
      set_keys += sub == kSetKey;
      passwords += sub == kMemPasswords;
      erases += sub == kErase;
      writes += sub == kWrite;
      checks += sub == kCheck;
      const auto it = requests.find(i);
      response_wait = it == requests.end() ? 0 : ResponseWait(type, it->second, last_memory);
      if (sub == kErase || sub == kWrite || sub == kCheck) memory_waits_us += response_wait;
      request_step = sub == kWrite ? type.WriteStep() : kDataStepUs;
      if (sub == kErase || sub == kWrite) last_memory = sub;
    } else if (!is_request) {
      kind = frames[i - 1].pid == master ? kFirstAnswer : kNextAnswer;
    }
    if (i == begin) continue;
    const uint64_t before_us = frame_us(frames[i - 1]);
    uint64_t gap = 0;
    switch (kind) {
      case kNextRequestFrame:
        gap = std::max(request_step, before_us);
        break;
      case kFirstRequestFrame:
        gap = before_us + request_step;
        break;
      case kFirstAnswer:
        gap = before_us + std::max(kDataStepUs, response_wait == 0 ? 0 : response_wait / 1000 * 1000 + 1000);
        break;
      default:
        gap = before_us + kDataStepUs;
        break;
    }
    ++gaps[kind];
    least[kind] += gap;
    measured[kind] += frames[i].start_us - frames[i - 1].start_us;
    const uint64_t before_end = frames[i - 1].start_us + before_us;
    if (host_times && echo_read_us[i] >= before_end && write_us[i] >= echo_read_us[i]) {
      wake[kind] += echo_read_us[i] - before_end;
      turn[kind] += write_us[i] - echo_read_us[i];
    }
  }
  const uint64_t tail_us = frame_us(frames[end]);
  uint64_t minimum_us = tail_us;
  for (int k = 0; k < kKinds; ++k) minimum_us += least[k];
  const uint64_t count = end - begin + 1;
  const double span = static_cast<double>(frames[end].start_us + tail_us - frames[begin].start_us) / 1e6;
  const double minimum = static_cast<double>(minimum_us) / 1e6;

  std::printf("device type       %s, FLASH 0x%X bytes at 0x%X (id 0x%02X), %u bit/s on the bus\n", type_name.c_str(),
              flash.size, flash.cpu_address, flash.section_id, frames[end].bit_rate);
  std::printf("status            %d, FLASH holds the image: %s\n", code, held ? "yes" : "NO");
  std::printf("prog on the bus   %llu frames: %llu SET KEY, %llu SET MEMORY PASSWORDS, %llu ERASE, %llu WRITE, %llu CHECK "
              "requests\n",
              static_cast<unsigned long long>(count), static_cast<unsigned long long>(set_keys),
              static_cast<unsigned long long>(passwords), static_cast<unsigned long long>(erases),
              static_cast<unsigned long long>(writes), static_cast<unsigned long long>(checks));
  std::printf("gaps              count, least mean us, measured mean us, excess total ms; host: mean us from the\n"
              "                  frame before's end to its echo read's return, and from there to the frame's write\n");
  for (int k = 0; k < kKinds; ++k) {
    const double n = gaps[k] ? static_cast<double>(gaps[k]) : 1.0;
    std::printf("  %-27s %5llu  %8.0f  %8.0f  %8.1f;  %6.0f  %8.0f\n", kKindNames[k],
                static_cast<unsigned long long>(gaps[k]), static_cast<double>(least[k]) / n,
                static_cast<double>(measured[k]) / n,
                (static_cast<double>(measured[k]) - static_cast<double>(least[k])) / 1e3,
                static_cast<double>(wake[k]) / n, static_cast<double>(turn[k]) / n);
  }
  if (type.WriteStep() == kDataStepUs) {
    // The figure of the data-step-and-waits formula alone (no frame times, no per-sequence step).
    std::printf("formula figure    %.4f s (frames x 10 ms plus the ERASE, WRITE and CHECK waits)\n",
                static_cast<double>(count * kDataStepUs + memory_waits_us) / 1e6);
  }
  std::printf("whole run         %.3f s wall\n", wall);
  const double host_cpu = cpu - sim_cpu - sampler_cpu;
  std::printf("process CPU time  %.3f s: %.2f %% of one core, of it\n", cpu, cpu / wall * 100.0);
  std::printf("  simulator       %.3f s: %.2f %% (box, bus, device and the simulated port's own work)\n", sim_cpu,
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
  threads_seen.erase(sampler_tid);
  std::printf("real-time threads %d of %zu\n", bench::RealTimeThreads(threads_seen), threads_seen.size());
  // Where the write data step is shorter than a frame, each write frame waits for the host to read
  // the echo of the one before it: one wake-up per frame that no host that sleeps can avoid.
  const bool echo_paced = type.WriteStep() < tail_us;
  std::printf("goal              +%.1f %% over the minimum (%s), host under 2 %% of one core\n", echo_paced ? 3.0 : 2.0,
              echo_paced ? "write frames wait for their echo" : "the data steps pace the frames");
  latency.Print(echo_paced);
  std::printf("prog time         %.4f s (minimum %.4f s): %+.2f %%\n", span, minimum, (span / minimum - 1.0) * 100.0);
  return code == 0 && held ? 0 : 2;
}
