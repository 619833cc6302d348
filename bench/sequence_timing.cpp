// Runs 200 master frames with the default 10 ms data-step delay through the TRB transport (and
// the simulated TRB box) or the QX transport (and the simulated QX adapter) on the simulated bus at
// real time and prints the wall time over its minimum and the process CPU time over the wall time.
// Waiting must sleep: the CPU share stays small.
//
// Usage: sequence_timing trb|qx [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <memory>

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

  const double cpu_start = CpuSeconds();
  const auto wall_start = std::chrono::steady_clock::now();
  transport->StartSequence(sequence.get());
  done.Wait(platform::kInfinite);
  const auto wall_end = std::chrono::steady_clock::now();
  const double cpu = CpuSeconds() - cpu_start;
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
  std::printf("process CPU time  %.4f s: %.2f %% of one core\n", cpu, cpu / wall * 100.0);
  return state == TSS_SUCCESS ? 0 : 2;
}
