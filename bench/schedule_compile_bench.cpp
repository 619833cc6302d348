// Time of the schedule-table compiler against the length of the table: one frame command per
// frame, so the signal-to-variable map grows with the table; every fourth command overrides a
// signal's initial value. Google Benchmark fits the growth (reported as BigO): a compiler that
// copies the map for every command shows N^2.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "lin/ldf/description_file.h"
#include "lin/transport/lin_master.h"

namespace {

// A master and one slave; `commands` frames of two signals each, half sent by the master and half
// answered by the slave, each scheduled once.
std::unique_ptr<CLINDescriptionFile> Table(int64_t commands) {
  auto ldf = std::make_unique<CLINDescriptionFile>(CLDFVersion("2.1"), CLDFVersion("2.1"), 19.2, "Bench");
  auto* master = new CLDFMasterNode("Gateway", 5, 0.1);
  ldf->SetMasterNode(master);
  auto* attributes = new CLDFNodeAttributesLIN21();
  auto* slave = new CLDFSingleSlaveNode("Node", nullptr);
  ldf->AddNode(slave);
  slave->SetNodeAttributes(attributes);
  attributes->SetLINProtocol(CLDFVersion("2.1"));
  ldf->AddNodeAttributes(attributes);
  auto* table = new CLDFScheduleTable("Run");
  for (int64_t i = 0; i < commands; ++i) {
    const std::string n = std::to_string(i);
    CLDFNode* publisher = i % 2 == 0 ? static_cast<CLDFNode*>(master) : static_cast<CLDFNode*>(slave);
    CLDFNode* subscriber = i % 2 == 0 ? static_cast<CLDFNode*>(slave) : static_cast<CLDFNode*>(master);
    CLDFOrderedSet<CLDFNode*> subscribers;
    subscribers.Insert(subscriber);
    auto* low = new CLDFStandardScalarSignal("Low" + n, 8, 1, publisher, subscribers, nullptr);
    auto* high = new CLDFStandardScalarSignal("High" + n, 16, 2, publisher, subscribers, nullptr);
    ldf->AddSignal(low);
    ldf->AddSignal(high);
    auto* frame = new CLDFUnconditionalFrame("Frame" + n, static_cast<uint8_t>(i % 0x3C), publisher, 3);
    frame->AddSignal(low, 0);
    frame->AddSignal(high, 8);
    ldf->AddFrame(frame);
    auto* command = new CLDFScheduleTableFrameCommand(10, frame);
    if (i % 4 == 0) command->SetSignalInitializer(low, new CLDFScalarSignalInitializer(7));
    table->AddCommand(command);
  }
  ldf->AddScheduleTable(table);
  return ldf;
}

void Compile(benchmark::State& state, int64_t commands) {
  const std::unique_ptr<CLINDescriptionFile> ldf = Table(commands);
  CLINMaster master(nullptr);
  CLINTransport* transport = master.CreateTransport("TRBv3:Port=bench");
  CLDFScheduleTable* table = ldf->FindScheduleTable("Run");
  if (transport == nullptr || table == nullptr) {
    state.SkipWithError("no transport or table");
    return;
  }
  LDFSignalVarMap variables;
  // The first compile in the process also pays for the heap's growth (page faults, the allocator
  // sorting the model's freed blocks); it is left out of the fit.
  transport->DeleteSequence(master.CreateTransportSequence(transport, table, &variables));
  for (auto _ : state) {
    CLINTransportSequence* sequence = master.CreateTransportSequence(transport, table, &variables);
    if (sequence == nullptr) {
      state.SkipWithError("refused");
      break;
    }
    transport->DeleteSequence(sequence);
  }
  master.DeleteTransport(transport);
  state.SetComplexityN(commands);
}

void BM_CompileScheduleTable(benchmark::State& state) { Compile(state, state.range(0)); }
BENCHMARK(BM_CompileScheduleTable)
    ->Arg(1250)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
