// Time of the two assignment-list parsers against the length of the list: a transport
// configuration's "key=value,..." pairs and a device's "name=value,..." parameter assignments.
// Google Benchmark fits the growth (reported as BigO); a linear parser shows N, one that cuts each
// pair off the front of the text N^2. BM_*_Large parses one list of about 2.8 MB.
#include <benchmark/benchmark.h>

#include <string>

#include "bootloader/core/parameter_set.h"
#include "lin/transport/trb/trb_transport.h"

namespace {

// count pairs such as "InitBaud=19200," (the last without its comma).
std::string PairList(const std::string& pair, int64_t count) {
  std::string text;
  text.reserve(static_cast<size_t>(count) * (pair.size() + 1));
  for (int64_t i = 0; i < count; ++i) {
    if (i != 0) text += ',';
    text += pair;
  }
  return text;
}

void ParseConfig(benchmark::State& state, int64_t pairs) {
  const std::string text = PairList("InitBaud=19200,BreakMode=COM", pairs / 2);
  CLINSerialTransportConfig config("TRBv3");
  for (auto _ : state) {
    if (!config.ParseParameters(text)) state.SkipWithError("refused");
  }
  state.SetComplexityN(pairs);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void ParseAssignments(benchmark::State& state, int64_t pairs) {
  const std::string text = PairList("Delay=12345,Verify=true", pairs / 2);
  CZORParameterSet root(nullptr);
  root.DefineNumber("Delay", "a number", ZOR_PVM_FREE, ZOR_PL_NORMAL, 0);
  root.DefineBool("Verify", "a flag", ZOR_PL_NORMAL, false);
  CZORParameterSet device(&root);
  for (auto _ : state) {
    if (!device.ParseAssignments(text, nullptr)) state.SkipWithError("refused");
  }
  state.SetComplexityN(pairs);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_TransportConfigParseParameters(benchmark::State& state) { ParseConfig(state, state.range(0)); }
BENCHMARK(BM_TransportConfigParseParameters)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 16)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

void BM_ParameterSetParseAssignments(benchmark::State& state) { ParseAssignments(state, state.range(0)); }
BENCHMARK(BM_ParameterSetParseAssignments)
    ->RangeMultiplier(4)
    ->Range(1 << 8, 1 << 16)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// About 2.8 MB of text each.
void BM_TransportConfigParseParameters_Large(benchmark::State& state) { ParseConfig(state, 193000); }
BENCHMARK(BM_TransportConfigParseParameters_Large)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ParameterSetParseAssignments_Large(benchmark::State& state) { ParseAssignments(state, 233000); }
BENCHMARK(BM_ParameterSetParseAssignments_Large)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
