// Runs 200 master frames with the default 10 ms data-step delay through the TRB transport (and
// the simulated TRB box) or the QX transport (and the simulated QX adapter) on the simulated bus at
// real time and prints the wall time over its minimum and the process CPU time over the wall time.
// Waiting must sleep: the CPU share stays small.
//
// The simulated adapter, bus and slave run no threads of their own: they run inside the host's
// port calls. The simulated line measures their share (thread CPU clock) together with its own
// work that a real port would not cost the host: the traffic log, and the wake-up of a blocked
// reader when the adapter queues an answer, by which the reader learns when the bytes will arrive
// (a driver would let it sleep until they do). That share is reported apart; the host's share is
// the process CPU less that. The rest of the simulated port's read loop stands in for the kernel's
// serial driver and counts as the host's, as a driver's CPU would.
// Per thread: CPU time and the number of times it was switched in (its wake-ups).
//
// Usage: sequence_timing trb|qx [frames]
#include <chrono>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "bench/cpu_split.h"
#include "lin/transport/qx/qx_transport.h"
#include "lin/transport/trb/trb_transport.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "sim/lin_bus.h"
#include "sim/qx_adapter.h"
#include "sim/scripted_slave.h"
#include "sim/simulated_port.h"
#include "sim/trb_box.h"

namespace {

bool PrintReport(COSAReporter*, int type, int, int code, const std::string* message, uint32_t) {
  std::fprintf(stderr, "%s %d: %s\n", ReportTypeToString(type).c_str(), code, message->c_str());
  return false;
}

void OnDone(CLINTransport*, CLINTransportSequence*, uintptr_t user) { reinterpret_cast<platform::Event*>(user)->Set(); }

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

using bench::SampleThreads;
using bench::ThreadSample;

}  // namespace

int main(int argc, char** argv) {
  const bool qx = argc > 1 && std::strcmp(argv[1], "qx") == 0;
  if (argc < 2 || (!qx && std::strcmp(argv[1], "trb") != 0)) {
    std::fprintf(stderr, "usage: sequence_timing trb|qx [frames]\n");
    return 1;
  }
  const int frames = argc > 2 ? std::atoi(argv[2]) : 200;
  sim::LinBus bus;
  std::unique_ptr<sim::PortModel> adapter;
  if (qx) {
    adapter = std::make_unique<sim::QxAdapter>(&bus);
  } else {
    adapter = std::make_unique<sim::TrbBox>(&bus);
  }
  sim::SimulatedLine line("sim:bench", adapter.get());
  line.MeasureOwnCpu(true);
  sim::ScriptedSlave slave(19200);
  bus.AddDevice(&slave);
  COSAReporter root("BENCH", &PrintReport, 0);

  std::unique_ptr<CLINTransportConfig> config;
  if (qx) {
    config = std::make_unique<CLINQXMasterTransportConfig>();
  } else {
    config = std::make_unique<CLINSerialTransportConfig>("TRBv3");
  }
  config->SetParameter("Port", "sim:bench");
  std::unique_ptr<CLINTransport> transport;
  if (qx) {
    transport = std::make_unique<CLINQXMasterTransport>(config.get(), &root);
  } else {
    transport = std::make_unique<CLINSerialTransport>(config.get(), &root);
  }
  platform::Event done(platform::Event::Mode::kAutoReset);
  transport->SetSequenceDoneCallback(&OnDone, reinterpret_cast<uintptr_t>(&done));
  if (!transport->Open()) return 1;

  std::unique_ptr<CLINTransportSequence> sequence(transport->CreateSequence(1, false));
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  for (int i = 0; i < frames; ++i) sequence->AddLINFrame(0x10, data, sizeof data, LIN_CRC_EXT);

  const std::map<int, ThreadSample> threads_start = SampleThreads();
  const uint64_t sim_start_ns = line.OwnCpuNanoseconds();
  const uint64_t sim_wakeups_start = line.OwnReaderWakeups();
  const double cpu_start = CpuSeconds();
  const auto wall_start = std::chrono::steady_clock::now();
  transport->StartSequence(sequence.get());
  done.Wait(platform::kInfinite);
  const auto wall_end = std::chrono::steady_clock::now();
  const double cpu = CpuSeconds() - cpu_start;
  const double sim_cpu = static_cast<double>(line.OwnCpuNanoseconds() - sim_start_ns) * 1e-9;
  const uint64_t sim_wakeups = line.OwnReaderWakeups() - sim_wakeups_start;
  const std::map<int, ThreadSample> threads_end = SampleThreads();
  const double wall = std::chrono::duration<double>(wall_end - wall_start).count();
  const int state = sequence->GetState();
  transport->WaitForSequence(sequence.get(), 1);
  transport->Close();
  bus.RemoveDevice(&slave);

  const double minimum = frames * 0.010;
  std::printf("transport         %s\n", qx ? "QX" : "TRB");
  std::printf("frames            %d (8 data bytes, 19200 bit/s, data-step delay 10 ms)\n", frames);
  std::printf("final state       %d\n", state);
  std::printf("wall time         %.4f s (minimum %.3f s): %+.2f %%\n", wall, minimum, (wall / minimum - 1.0) * 100.0);
  std::printf("process CPU time  %.4f s: %.2f %% of one core (total)\n", cpu, cpu / wall * 100.0);
  std::printf("  simulator       %.4f s: %.2f %% (adapter model, bus, slave and simulated port's own work)\n", sim_cpu,
              sim_cpu / wall * 100.0);
  std::printf("  host            %.4f s: %.2f %% (total less simulator)\n", cpu - sim_cpu, (cpu - sim_cpu) / wall * 100.0);
  // Threads in the order they were started; for QX the library's receive and processing threads
  // come first (library Open), then the engine's worker and logging threads.
  static const char* const kQxNames[] = {"main", "NUV receive", "NUV processing", "worker", "logging"};
  static const char* const kTrbNames[] = {"main", "worker", "logging"};
  std::printf("per thread        CPU ms, per frame: wake-ups, preemptions\n");
  int index = 0;
  for (const auto& [tid, end] : threads_end) {
    const auto it = threads_start.find(tid);
    const ThreadSample start = it == threads_start.end() ? ThreadSample{} : it->second;
    std::string name = "thread " + std::to_string(index);
    if (qx && index < static_cast<int>(std::size(kQxNames))) name = kQxNames[index];
    if (!qx && index < static_cast<int>(std::size(kTrbNames))) name = kTrbNames[index];
    std::printf("  %-15s %7.2f  %5.2f  %5.2f\n", name.c_str(), (end.cpu - start.cpu) * 1e3,
                static_cast<double>(end.voluntary - start.voluntary) / frames,
                static_cast<double>(end.involuntary - start.involuntary) / frames);
    ++index;
  }
  std::printf("  of which the simulated port's own wake-ups of the reader: %.2f per frame\n",
              static_cast<double>(sim_wakeups) / frames);
  std::printf("real-time threads %d of %zu\n", bench::RealTimeThreads(threads_end), threads_end.size());
  return state == TSS_SUCCESS ? 0 : 2;
}
