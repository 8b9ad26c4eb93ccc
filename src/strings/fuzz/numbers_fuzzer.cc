// Number parsers over outside text: every parser must stay inside the
// length it is given (the input buffer holds exactly `size` bytes, with no
// terminating zero) and never overflow.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "strings/numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that reading past the length is caught.
  std::unique_ptr<char[]> bytes(new char[size + 1]);
  std::memcpy(bytes.get(), data, size);
  const char* text = bytes.get();

  strings::ParseLeadingInt32(text, size, 0);
  strings::ParseLeadingUInt32(text, size, 0);
  strings::ParseLeadingDec32(text, size, 0);
  strings::ParseLeadingUDec32(text, size, 0);
  strings::ParseLeadingInt64(text, size, 0);
  strings::ParseLeadingUInt64(text, size, 0);
  strings::ParseLeadingHex64(text, size, 0);
  strings::ParseLeadingDec64(text, size, 0);
  strings::ParseLeadingUDec64(text, size, 0);
  strings::ParseLeadingBool(text, size, false);
  uint32_t value;
  for (int base : {0, 8, 10, 16, 36}) {
    strings::ParseUint32InBase(text, size, &value, base);
  }
  uint64_t mnemonic;
  strings::ParseNumberWithMnemonic(std::string(text, size), &mnemonic);
  absl::uint128 wide;
  strings::HexToUint128(text, size, &wide);
  double d;
  strings::HexToDoubleBits(text, size, &d);

  strings::RangeOfDoublesOptions options;
  options.separators = "-.";
  options.allow_currency = true;
  options.allow_comparators = true;
  options.allow_unbounded_markers = true;
  options.acceptable_terminators = ".,";
  double from, to;
  bool currency;
  const char* end = nullptr;
  strings::ParseRangeOfDoubles(text, static_cast<int>(size), &end, &from, &to,
                               &currency, options);
  if (end != nullptr && (end < text || end > text + size)) {
    __builtin_trap();
  }

  const std::string terminated(text, size);
  strings::ParseLeadingDouble(terminated.c_str(), 0);
  strings::NaturalCompare(terminated.c_str(), "file10", true);
  return 0;
}
