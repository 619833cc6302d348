// Dalvent's --loop on the simulated bus in real time: a table of four frames 10 ms apart, run
// again and again until the bench stops it with SIGTERM after the given seconds. Prints the mean
// run period (from the bus's frame times) against 40 ms of table plus the 10 ms poll with which the
// program sees a run end, and the process CPU time over the wall time.
//
// Usage: dalvent_loop_timing [seconds]
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "apps/dalvent/dalvent.h"
#include "foundation/console.h"
#include "foundation/reporter.h"
#include "lin/ldf/description_file.h"
#include "lin/ldf/ldf_file_io.h"
#include "platform/clock.h"
#include "platform/stop_signals.h"
#include "platform/thread.h"
#include "sim/ldf_slaves.h"
#include "sim/lin_bus.h"
#include "sim/simulated_port.h"
#include "sim/trb_box.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr const char kLdf[] =
    "LIN_description_file; LIN_protocol_version = \"2.1\"; LIN_language_version = \"2.1\"; LIN_speed = 19.2 kbps;\n"
    "Nodes { Master: Mx, 5 ms, 0 ms; Slaves: Sx; }\n"
    "Signals { SigA: 8, 1, Mx, Sx; SigB: 16, 2, Mx, Sx; SigC: 8, 3, Sx, Mx; SigD: 16, 4, Sx, Mx; }\n"
    "Frames { FA: 0x10, Mx, 2 { SigA, 0; } FB: 0x11, Mx, 4 { SigB, 8; } FC: 0x20, Sx, 2 { SigC, 0; }\n"
    "  FD: 0x21, Sx, 4 { SigD, 8; } }\n"
    "Schedule_tables { Loop { FA delay 10 ms; FC delay 10 ms; FB delay 10 ms; FD delay 10 ms; } }\n";

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const std::string path = test_support::ScratchPath("dalvent_loop_timing.ldf");
  std::ofstream(path) << kLdf;

  sim::LinBus bus;
  sim::TrbBox box(&bus);
  sim::SimulatedLine line("sim:bench", &box);
  std::unique_ptr<sim::LdfSlaveSet> slaves;
  {
    COSAReporter quiet("BENCH", nullptr);
    CLDFFileIo file_io(&quiet);
    CLINDescriptionFile* ldf = file_io.Read(path);
    if (ldf == nullptr) return 1;
    slaves = std::make_unique<sim::LdfSlaveSet>(*ldf);
    CLDFFileIo::Delete(ldf);
  }
  slaves->Attach(&bus);

  std::string output;
  SetConsoleSink([&output](const std::string& text) { output += text; });
  std::vector<std::string> args = {"Dalvent", "--quiet", "--loop", "sim:bench", path, "Loop"};
  std::vector<char*> argv_dalvent;
  for (std::string& arg : args) argv_dalvent.push_back(arg.data());
  argv_dalvent.push_back(nullptr);

  int code = 0;
  platform::Thread thread;
  const double cpu_start = CpuSeconds();
  const auto wall_start = std::chrono::steady_clock::now();
  thread.Start([&] { code = DalventMain(static_cast<int>(args.size()), argv_dalvent.data()); });
  platform::SleepMicroseconds(static_cast<uint64_t>(seconds * 1e6));
  const uint64_t delivered = platform::DeliveredStopSignals();
  std::raise(SIGTERM);
  while (platform::DeliveredStopSignals() == delivered) platform::SleepMilliseconds(1);
  thread.Join(platform::kInfinite);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const double cpu = CpuSeconds() - cpu_start;
  SetConsoleSink(nullptr);
  slaves->Detach();

  std::vector<uint64_t> starts;
  for (const sim::BusFrame& frame : bus.Frames()) {
    if (frame.pid == 0x50) starts.push_back(frame.start_us);  // FA opens every run
  }
  if (starts.size() < 3) {
    std::printf("too few runs (%zu), exit code %d\n%s", starts.size(), code, output.c_str());
    return 2;
  }
  const double period_ms = static_cast<double>(starts.back() - starts.front()) / 1000.0 / (starts.size() - 1);
  const double target_ms = 50.0;
  std::printf("runs              %zu (four frames 10 ms apart at 19200 bit/s), exit code %d\n", starts.size(), code);
  std::printf("mean run period   %.3f ms (40 ms table + 10 ms poll = %.0f ms): %+.2f %%\n", period_ms, target_ms,
              (period_ms / target_ms - 1.0) * 100.0);
  std::printf("process CPU time  %.4f s in %.3f s: %.2f %% of one core\n", cpu, wall, cpu / wall * 100.0);
  return code == 0 ? 0 : 3;
}
