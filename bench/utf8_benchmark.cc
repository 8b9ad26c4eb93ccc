// UTF-8 validity beside a plain per-character decoder and ICU's U8_NEXT, on
// ASCII, Latin and CJK text of 1 KB and 1 MB; lower-casing beside ICU's case
// map. Compare the medians of an interleaved run:
//
//   utf8_benchmark --benchmark_enable_random_interleaving
//       --benchmark_repetitions=9 --benchmark_report_aggregates_only

#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"
#include "benchmark/benchmark.h"
#include "unicode/casemap.h"
#include "unicode/edits.h"
#include "unicode/utf8.h"
#include "util/utf8/internal/unilib.h"
#include "util/utf8/utf8_validity.h"

namespace {

// The three kinds of text the benchmarks run on; the value is passed through state.range(0) and
// cast back to Script in Text.
enum Script { kAscii, kLatin, kCjk };

// Repeats one fixed word until at least size bytes exist, then shortens the text to the length
// util::TrimToCharacterBoundary returns for the first size bytes.
std::string Text(Script script, size_t size) {
  const char* word =
      script == kAscii ? "The quick brown fox. "
      : script == kLatin
          ? "D\xC3\xA9j\xC3\xA0 vu \xC3\xA9t\xC3\xA9 "
          : "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87";
  std::string text;
  while (text.size() < size) text += word;
  text.resize(util::TrimToCharacterBoundary(text.data(), size));
  return text;
}

// RFC 3629 one character at a time, as a straightforward decoder does.
bool NaiveIsValid(absl::string_view text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* end = p + text.size();
  while (p < end) {
    uint8_t lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    // The lead byte's high bits give the sequence length n, the payload bits that start cp, and
    // the smallest code point that length may encode. A lead byte of 0x80 to 0xBF, or of 0xF8 and
    // above, matches no branch and fails.
    int n;
    uint32_t cp, minimum;
    if ((lead & 0xE0) == 0xC0) {
      n = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      n = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      n = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails; for example, a lone 0xE0 as the last byte
    // leaves end - p = 1, which is less than 3.
    if (end - p < n) return false;
    for (int i = 1; i < n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates; for example, C0 80
    // decodes to cp 0, below the two-byte minimum 0x80, so it fails.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    p += n;
  }
  return true;
}

bool IcuIsValid(absl::string_view text) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  // U8_NEXT advances i past each character and sets c negative for an ill-formed sequence, so the
  // first negative value ends the check.
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// Check is a template argument, so each registered instantiation calls its checker directly; all
// three share the texts, the sizes and the bytes-per-second figure.
template <bool (*Check)(absl::string_view)>
void BM_Validity(benchmark::State& state) {
  const std::string text =
      Text(static_cast<Script>(state.range(0)), state.range(1));
  for (auto _ : state) {
    bool valid = Check(text);
    benchmark::DoNotOptimize(valid);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

bool OursIsValid(absl::string_view text) {
  return util::IsStructurallyValidUtf8(text);
}

// Registers every script at 1 KB and at 1 MB, which gives six runs per checker.
void ValidityArgs(benchmark::internal::Benchmark* b) {
  for (int script : {kAscii, kLatin, kCjk}) {
    for (int size : {1 << 10, 1 << 20}) b->Args({script, size});
  }
}

BENCHMARK_TEMPLATE(BM_Validity, OursIsValid)->Apply(ValidityArgs);
BENCHMARK_TEMPLATE(BM_Validity, NaiveIsValid)->Apply(ValidityArgs);
BENCHMARK_TEMPLATE(BM_Validity, IcuIsValid)->Apply(ValidityArgs);

void BM_ToLower(benchmark::State& state) {
  const std::string text = Text(static_cast<Script>(state.range(0)), 1 << 10);
  std::string out(text.size() + 32, '\0');
  for (auto _ : state) {
    size_t consumed, written;
    util::ToLower(text.data(), text.size(), out.data(), out.size(), &consumed,
                  &written);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_IcuToLower(benchmark::State& state) {
  const std::string text = Text(static_cast<Script>(state.range(0)), 1 << 10);
  std::string out(text.size() + 32, '\0');
  for (auto _ : state) {
    // Reset on each iteration, because ICU calls return at once when the status already holds a
    // failure, so an error in one pass would skip every later one.
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = icu::CaseMap::utf8ToLower(
        "", 0, text.data(), static_cast<int32_t>(text.size()), out.data(),
        static_cast<int32_t>(out.size()), nullptr, status);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

BENCHMARK(BM_ToLower)->Arg(kAscii)->Arg(kLatin)->Arg(kCjk);
BENCHMARK(BM_IcuToLower)->Arg(kAscii)->Arg(kLatin)->Arg(kCjk);

}  // namespace
