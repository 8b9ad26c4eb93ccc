// The seeded hashes and the fingerprint beside xxHash, unescaping beside
// Abseil's, and double formatting beside absl::StrCat. Compare the medians
// of an interleaved run:
//
//   strings_benchmark --benchmark_enable_random_interleaving
//       --benchmark_repetitions=9 --benchmark_report_aggregates_only

#include <string>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "strings/escaping.h"
#include "strings/numbers.h"
#include "util/hash/hash.h"
#include "xxhash.h"

namespace {

// The fill is deterministic, so each run hashes the same input; the value i * 131 + 7 is truncated
// to char, so i = 2 gives 269, stored as 13.
std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  return bytes;
}

// Four sizes, from 8 bytes to 64 KiB.
void HashSizes(benchmark::internal::Benchmark* b) {
  b->Arg(8)->Arg(64)->Arg(1 << 10)->Arg(1 << 16);
}

void BM_SeededHash32(benchmark::State& state) {
  const std::string bytes = Bytes(state.range(0));
  for (auto _ : state) {
    // Seed 1 matches the seed given to XXH32, so the pair differs only in the algorithm.
    benchmark::DoNotOptimize(util::SeededHash32(bytes.data(), bytes.size(), 1));
  }
  // Reporting bytes lets the hashes be compared as throughput at each size.
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_XXH32(benchmark::State& state) {
  const std::string bytes = Bytes(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(XXH32(bytes.data(), bytes.size(), 1));
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_SeededHash64(benchmark::State& state) {
  const std::string bytes = Bytes(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(util::SeededHash64(bytes.data(), bytes.size(), 1));
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_Fingerprint(benchmark::State& state) {
  const std::string bytes = Bytes(state.range(0));
  for (auto _ : state) {
    // The fingerprint takes no seed; it is set beside XXH64 with seed 1.
    benchmark::DoNotOptimize(util::Fingerprint(bytes.data(), bytes.size()));
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_XXH64(benchmark::State& state) {
  const std::string bytes = Bytes(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(XXH64(bytes.data(), bytes.size(), 1));
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

BENCHMARK(BM_SeededHash32)->Apply(HashSizes);
BENCHMARK(BM_XXH32)->Apply(HashSizes);
BENCHMARK(BM_SeededHash64)->Apply(HashSizes);
BENCHMARK(BM_Fingerprint)->Apply(HashSizes);
BENCHMARK(BM_XXH64)->Apply(HashSizes);

// A literal as a schema's default value or text format might carry it.
const std::string& EscapedText() {
  // The string is allocated once and never freed, so it is built on first use and never destroyed
  // at exit; the raw literals hand the backslash sequences to the unescapers unchanged.
  static const std::string* text = new std::string(
      R"(A line with \"quotes\", a tab\t, octal \101\102, hex \x43\x44, )"
      R"(unicode \u00e9\u4e2d and plain text that needs no work at all.\n)");
  return *text;
}

void BM_UnescapeText(benchmark::State& state) {
  // Both unescape benchmarks declare the output outside the loop, so each one writes into the same
  // reused string on every iteration.
  std::string out;
  for (auto _ : state) {
    strings::UnescapeText(EscapedText(), &out);
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts the escaped input, not the shorter unescaped output.
  state.SetBytesProcessed(state.iterations() * EscapedText().size());
}

void BM_AbslCUnescape(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    absl::CUnescape(EscapedText(), &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * EscapedText().size());
}

BENCHMARK(BM_UnescapeText);
BENCHMARK(BM_AbslCUnescape);

// 0: short round value; 1: a value that needs 17 digits.
double Value(int which) { return which == 0 ? 0.1 : 1.0 / 3; }

// Argument 0 gives 0.1, argument 1 gives one third, which needs 17 significant digits to survive a
// round trip.
void BM_DoubleToText(benchmark::State& state) {
  const double value = Value(state.range(0));
  // The text goes into this stack buffer, so DoubleToText makes no heap allocation, unlike
  // StrCat's new string.
  char buffer[strings::kFastToBufferSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(strings::DoubleToText(value, buffer));
  }
}

void BM_AbslStrCatDouble(benchmark::State& state) {
  const double value = Value(state.range(0));
  for (auto _ : state) {
    // absl::StrCat formats a double to six significant digits, so for argument 1 it writes
    // "0.333333" where a round-trip form is longer.
    std::string text = absl::StrCat(value);
    benchmark::DoNotOptimize(text.data());
  }
}

// The arguments select the value through Value, 0 for the short case and 1 for the long.
BENCHMARK(BM_DoubleToText)->Arg(0)->Arg(1);
BENCHMARK(BM_AbslStrCatDouble)->Arg(0)->Arg(1);

}  // namespace
