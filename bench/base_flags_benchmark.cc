// Parsing a command line of 100 flags through the V1 flag layer beside
// gflags parsing the same line, and applying 1000 lines of flag text.
// Compare the medians of an interleaved run:
//
//   base_flags_benchmark --benchmark_enable_random_interleaving
//       --benchmark_repetitions=9 --benchmark_report_aggregates_only

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/commandlineflags.h"
#include "bench_support.h"
#include "benchmark/benchmark.h"
#include "gflags/gflags.h"

// FLAG_NUMBERS applies X to each of 0 through 99, so it must cover the same range as kFlags:
// CommandLine names the flags base_flag_0 to base_flag_(kFlags-1) and gflag_0 to gflag_(kFlags-1),
// and each of those names needs a flag defined here.
#define FLAG_NUMBERS(X)                                                       \
  X(0)                                                                        \
  X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14)  \
      X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) \
          X(27) X(28) X(29) X(30) X(31) X(32) X(33) X(34) X(35) X(36) X(37)   \
              X(38) X(39) X(40) X(41) X(42) X(43) X(44) X(45) X(46) X(47)     \
                  X(48) X(49) X(50) X(51) X(52) X(53) X(54) X(55) X(56) X(57) \
                      X(58) X(59) X(60) X(61) X(62) X(63) X(64) X(65) X(66)   \
                          X(67) X(68) X(69) X(70) X(71) X(72) X(73) X(74)     \
                              X(75) X(76) X(77) X(78) X(79) X(80) X(81) X(82) \
                                  X(83) X(84) X(85) X(86) X(87) X(88) X(89)   \
                                      X(90) X(91) X(92) X(93) X(94) X(95)     \
                                          X(96) X(97) X(98) X(99)

namespace base_bench {
// Each expansion defines one int32 V1 flag, base_flag_n, with default 0; the semicolon travels
// with the macro, so FLAG_NUMBERS needs none between items.
#define DEFINE_BASE_FLAG(n) \
  BASE_DEFINE_V1_FLAG(int32, base_flag_##n, 0, "benchmark flag");
FLAG_NUMBERS(DEFINE_BASE_FLAG)
}  // namespace base_bench

// The gflags twins, gflag_n, are defined at global scope, so the two parsers see flags of the same
// type and number.
#define DEFINE_GFLAG(n) DEFINE_int32(gflag_##n, 0, "benchmark flag");
FLAG_NUMBERS(DEFINE_GFLAG)

namespace {

// Flag count shared by both command lines and the flag text.
constexpr int kFlags = 100;

// The arguments as strings; each run parses a fresh pointer array, since
// parsing rearranges it.
std::vector<std::string> CommandLine(const char* prefix) {
  // The first entry stands as argv[0], the program name, so argc is kFlags + 1 = 101.
  std::vector<std::string> args = {"program"};
  for (int i = 0; i < kFlags; ++i) {
    // With prefix "gflag_" and i = 3 this appends "--gflag_3=4"; using i + 1 makes every value
    // differ from the default 0.
    args.push_back(absl::StrCat("--", prefix, i, "=", i + 1));
  }
  return args;
}

// The pointers point into the strings of args, so args must outlive them and must not grow while
// they are in use; the non-const reference is what lets data() return char*.
std::vector<char*> Pointers(std::vector<std::string>& args) {
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  return pointers;
}

void BM_ParseV1CommandLineFlags(benchmark::State& state) {
  std::vector<std::string> args = CommandLine("base_flag_");
  for (auto _ : state) {
    // argc and argv are changed in place by the parse, so each iteration rebuilds them; this copy
    // costs the same in both parse benchmarks.
    std::vector<char*> pointers = Pointers(args);
    int argc = static_cast<int>(pointers.size());
    char** argv = pointers.data();
    base::ParseV1CommandLineFlags(&argc, &argv, true);
    benchmark::DoNotOptimize(argc);
  }
}
BENCHMARK(BM_ParseV1CommandLineFlags);

void BM_GflagsParseCommandLineFlags(benchmark::State& state) {
  std::vector<std::string> args = CommandLine("gflag_");
  for (auto _ : state) {
    std::vector<char*> pointers = Pointers(args);
    int argc = static_cast<int>(pointers.size());
    char** argv = pointers.data();
    // The third argument true asks gflags to remove the flags it parsed from argv.
    gflags::ParseCommandLineFlags(&argc, &argv, true);
    benchmark::DoNotOptimize(argc);
  }
}
BENCHMARK(BM_GflagsParseCommandLineFlags);

void BM_ApplyFlagText1000Lines(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    // i % kFlags sends each flag ten of the 1000 lines; for i = 250 the line is
    // "--base_flag_50=250".
    absl::StrAppend(&text, "--base_flag_", i % kFlags, "=", i, "\n");
  }
  for (auto _ : state) {
    // Only the returned value is kept live; the text is built once, outside the timed loop.
    benchmark::DoNotOptimize(base::ApplyFlagText(text, nullptr, false));
  }
}
BENCHMARK(BM_ApplyFlagText1000Lines);

}  // namespace
