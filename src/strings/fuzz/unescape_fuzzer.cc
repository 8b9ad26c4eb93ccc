// Backslash escapes from outside text: decoding must stay inside its
// buffers and never grow the text, whatever the escapes hold.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "strings/escaping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> errors;
  std::string out;
  strings::UnescapeText(text, &out, &errors);
  if (out.size() > text.size()) __builtin_trap();

  std::string in_place = text;  // up to the first zero byte, in place
  strings::DecodeCEscapes(in_place.c_str(), in_place.data(), &errors);

  const char c = size > 0 ? text[0] : ',';
  std::string unescaped;
  strings::BackslashUnescape(text, c, &unescaped);
  std::string escaped;
  strings::BackslashEscape(text, c, &escaped);
  int32_t found = strings::FindFirstUnescaped(text, strings::CharSet(",\\"));
  if (found >= static_cast<int32_t>(size)) __builtin_trap();
  return 0;
}
