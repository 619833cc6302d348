// Time of the configuration parsers against the length of their input: a transport
// configuration's "key=value,..." pairs, a device's "name=value,..." parameter assignments, and
// Vornix's .ini file with a product map of N entries. Google Benchmark fits the growth (reported
// as BigO); a linear parser shows N, one that cuts each pair off the front of the text or looks
// each key up anew in the whole file N^2. BM_*_Large parses one list of about 2.8 MB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "apps/vornix/global_settings.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/product_map.h"
#include "bootloader/devices/registry.h"
#include "foundation/console.h"
#include "lin/transport/trb/trb_transport.h"
#include "tests/support/scratch_dir.h"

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

// A Vornix.ini whose product map has `entries` keys, all of one device type.
std::string ProductMapIni(int64_t entries) {
  const std::string path = test_support::ScratchPath("productmap-" + std::to_string(entries) + ".ini");
  std::ofstream file(path, std::ios::binary);
  file << "[Global]\nEnterMethod=V2\nAppendProductMap=no\n[ProductMap]\n";
  for (int64_t i = 0; i < entries; ++i) {
    char key[40];
    std::snprintf(key, sizeof key, "0x1B64,0x%llx,0x%02llx", static_cast<unsigned long long>(0x100 + i / 256),
                  static_cast<unsigned long long>(i % 256));
    file << key << "=K474.50A\n";
  }
  return path;
}

void BM_ReadIniFileProductMap(benchmark::State& state) {
  static const bool registered = (ZORRegisterBuiltInDeviceTypes(), true);
  static_cast<void>(registered);
  const ConsoleSink previous = SetConsoleSink([](const std::string&) {});
  ResetGlobalSettings();
  GlobalSettings.iniPath = ProductMapIni(state.range(0));
  for (auto _ : state) {
    if (!ReadIniFile(false)) state.SkipWithError("refused");
  }
  CreateDefaultProductMap();
  SetConsoleSink(previous);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadIniFileProductMap)
    ->Arg(1250)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
