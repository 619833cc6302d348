// Throughput of the Intel HEX reader and writer on a 4 MiB image and of every integrity check
// over 16 MiB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/ihex.h"
#include "foundation/integrity_check.h"
#include "tests/support/scratch_dir.h"

namespace {

// 4 << 20 is 4,194,304 bytes, so the image placed at kImageStart spans 0x08000000 up to
// 0x083FFFFF; kCheckSize is 16 MiB the same way.
constexpr uint64_t kImageSize = 4 << 20;
constexpr uint64_t kImageStart = 0x08000000;
constexpr uint32_t kCheckSize = 16 << 20;

// The fixed seed gives every run and every benchmark the same bytes. Each 64-bit draw fills eight
// bytes, low byte first, and the inner bound stops a short last word: for size 10 the second draw
// fills only bytes 8 and 9.
std::vector<uint8_t> RandomBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  std::mt19937_64 random(42);
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t word = random();
    for (size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
  }
  return bytes;
}

void BM_IHexWrite(benchmark::State& state) {
  const std::vector<uint8_t> bytes = RandomBytes(kImageSize);
  CIHexFile image(nullptr);
  image.SetDataBuffer(kImageStart, bytes.size(), bytes.data());
  const std::string path = test_support::ScratchPath("write.hex");
  // Every iteration rewrites the same file. A failed write marks the run as skipped instead of
  // reporting a time.
  for (auto _ : state) {
    if (!image.Write(path)) state.SkipWithError("write failed");
  }
  std::remove(path.c_str());
  // Throughput counts image bytes, 4 MiB per iteration, not the larger size of the HEX text on
  // disk.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kImageSize));
}
BENCHMARK(BM_IHexWrite)->Unit(benchmark::kMillisecond);

void BM_IHexRead(benchmark::State& state) {
  const std::vector<uint8_t> bytes = RandomBytes(kImageSize);
  const std::string path = test_support::ScratchPath("read.hex");
  {
    CIHexFile image(nullptr);
    image.SetDataBuffer(kImageStart, bytes.size(), bytes.data());
    image.Write(path);
  }
  for (auto _ : state) {
    // A fresh image each iteration makes every Read start from empty.
    CIHexFile image(nullptr);
    if (!image.Read(path)) state.SkipWithError("read failed");
    // Using a byte of the result keeps the read from being optimised away.
    benchmark::DoNotOptimize(image.GetByte(kImageStart, 0));
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kImageSize));
}
BENCHMARK(BM_IHexRead)->Unit(benchmark::kMillisecond);

void BM_IntegrityCheck(benchmark::State& state) {
  const uint32_t type = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> bytes = RandomBytes(kCheckSize);
  CIntegrityCheck* check = CreateIntegrityCheck(type);
  state.SetLabel(IntegrityCheckTypeToString(type));
  for (auto _ : state) {
    // Reset, Update and Finish run in each iteration, so each time covers one complete check of 16
    // MiB from a fresh state.
    check->Reset();
    check->Update(bytes.data(), kCheckSize);
    check->Finish();
    benchmark::DoNotOptimize(check->value[0]);
  }
  DeleteIntegrityCheck(check);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCheckSize);
}
// One benchmark runs per type number 2 through 9, each labelled with the name of its type.
BENCHMARK(BM_IntegrityCheck)->DenseRange(2, 9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
