// UTF-8 checks, repair and conversions over arbitrary bytes: every result
// must agree between buffer and Cord, repairs keep the length, and every
// conversion writes well-formed text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/strings/cord.h"
#include "absl/strings/cord_test_helpers.h"
#include "util/utf8/internal/unilib.h"
#include "util/utf8/utf8_validity.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool valid = util::IsStructurallyValidUtf8(text);
  const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  Require(util::IsStructurallyValidUtf8(absl::MakeFragmentedCord(
              {text.substr(0, cut), text.substr(cut)})) == valid);

  const std::string repaired = util::ReplaceIllegalUtf8(text, '?');
  Require(repaired.size() == size && util::IsStructurallyValidUtf8(repaired));
  const std::string interchange = util::ReplaceNonInterchange(text, ' ');
  Require(util::IsInterchangeValid(interchange));
  util::TrimToWholeCharacters(text);
  util::TrimToCharacterBoundary(text.data(), size);

  for (const std::string& out :
       {util::ToFolded(text), util::ToLower(text), util::ToUpper(text),
        util::ToTitle(text), util::ToLowerNormalized(text, true),
        util::ToNormalWidth(text, true),
        util::FullwidthAlphanumericsToAscii(text),
        util::ToHalfwidthKatakana(text)}) {
    Require(util::IsStructurallyValidUtf8(out));
  }
  std::string escaped;
  util::EscapeUnicode(text, &escaped);
  Require(util::IsInterchangeValid7BitAscii(escaped));

  // Buffer forms into a destination exactly as long as the source.
  std::string out(size, '\0');
  size_t consumed, written;
  util::ToLower(text.data(), size, out.data(), size, &consumed, &written);
  Require(consumed <= size && written <= size);
  util::ToNormalWidth(text.data(), size, true, out.data(), size, &consumed,
                      &written);
  Require(consumed <= size && written <= size);
  return 0;
}
