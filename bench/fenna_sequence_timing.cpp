// Runs 200 master frames with the default 10 ms data-step delay through the Fenna transport and
// the simulated Fenna adapter on the simulated bus at real time, from StartSequence to the done
// notification. Prints the wall time against the download time at 921600 bit/s plus the bus
// minimum, the link time of the adapter's final report (its copy-back of every DATA step), and the
// process CPU time over the wall time.
//
// Usage: fenna_sequence_timing [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>

#include "bench/cpu_split.h"
#include "lin/transport/fenna/fenna_transport.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "sim/fenna_adapter.h"
#include "sim/lin_bus.h"
#include "sim/scripted_slave.h"

namespace {

bool PrintReport(COSAReporter*, int type, int, int code, const std::string* message, uint32_t) {
  std::fprintf(stderr, "%s %d: %s\n", ReportTypeToString(type).c_str(), code, message->c_str());
  return false;
}

void OnDone(CLINTransport*, CLINTransportSequence*, uintptr_t user) { reinterpret_cast<platform::Event*>(user)->Set(); }

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

double LinkSeconds(size_t bytes) { return static_cast<double>(bytes) * 10.0 / kFennaBitRate; }

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
  sim::LinBus bus;
  sim::FennaAdapter adapter(&bus, "sim:bench-fenna");
  sim::ScriptedSlave slave(19200);
  bus.AddDevice(&slave);
  COSAReporter root("BENCH", &PrintReport, 0);

  CLINFennaSerialTransportConfig config("Fenna");
  config.SetParameter("Port", "sim:bench-fenna");
  auto transport = std::make_unique<CLINFennaSerialTransport>(&config, &root);
  platform::Event done(platform::Event::Mode::kAutoReset);
  transport->SetSequenceDoneCallback(&OnDone, reinterpret_cast<uintptr_t>(&done));
  if (!transport->Open()) return 1;

  std::unique_ptr<CLINTransportSequence> sequence(transport->CreateSequence(1, false));
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  for (int i = 0; i < frames; ++i) sequence->AddLINFrame(0x10, data, sizeof data, LIN_CRC_EXT);
  FennaDownload download;
  BuildFennaDownload(sequence.get(), {}, &download);
  // Run result, then the sync report with one data record per DATA step (11 tx and 11 rx bytes).
  const size_t report_bytes = 14 + 15 + 7 + static_cast<size_t>(frames) * (13 + 22);

  const double cpu_start = CpuSeconds();
  const auto wall_start = std::chrono::steady_clock::now();
  transport->StartSequence(sequence.get());
  done.Wait(platform::kInfinite);
  const auto wall_end = std::chrono::steady_clock::now();
  const double cpu = CpuSeconds() - cpu_start;
  const double wall = std::chrono::duration<double>(wall_end - wall_start).count();
  const int state = sequence->GetState();
  transport->WaitForSequence(sequence.get(), 1);
  const std::map<int, bench::ThreadSample> threads = bench::SampleThreads();
  transport->Close();
  bus.RemoveDevice(&slave);

  // Bus: the frames start 10 ms apart, the first one the data-step delay after the run's start
  // (as on the TRB transport); the last one lasts its break, delimiter and 11 bytes.
  const double last_frame = static_cast<double>(sim::BitTimeUs(19200, sim::kBreakBits + sim::kBreakDelimiterBits + 110)) / 1e6;
  const double bus_minimum = frames * 0.010 + last_frame;
  const double download_time = LinkSeconds(download.bytes.size());
  const double minimum = download_time + bus_minimum;
  const double report_time = LinkSeconds(report_bytes);
  std::printf("frames              %d (8 data bytes, 19200 bit/s, data-step delay 10 ms)\n", frames);
  std::printf("final state         %d\n", state);
  std::printf("download            %zu bytes, %.4f s at 921600 bit/s\n", download.bytes.size(), download_time);
  std::printf("bus minimum         %.4f s\n", bus_minimum);
  std::printf("final report        %zu bytes, %.4f s at 921600 bit/s\n", report_bytes, report_time);
  std::printf("wall time           %.4f s: %+.2f %% over download + bus, %+.2f %% over download + bus + final report\n",
              wall, (wall / minimum - 1.0) * 100.0, (wall / (minimum + report_time) - 1.0) * 100.0);
  std::printf("process CPU time    %.4f s: %.2f %% of one core (host and simulated adapter together)\n", cpu,
              cpu / wall * 100.0);
  std::printf("real-time threads   %d of %zu\n", bench::RealTimeThreads(threads), threads.size());
  return state == TSS_SUCCESS ? 0 : 2;
}
