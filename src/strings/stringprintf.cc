/*
 * Appends printf-style output to a std::string by way of vsnprintf. Both variadic entry points
 * open a va_list and pass it to AppendFormattedV, which tries a stack buffer first and, if the
 * output is longer, formats again straight into the string's grown storage.
 */
#include "strings/stringprintf.h"

#include <cstdio>

namespace strings {
namespace {

// Works on a private va_copy, so the caller's list stays readable for the next pass.
int Format(char* buffer, size_t size, const char* format, va_list arguments) {
  va_list copy;
  va_copy(copy, arguments);
  int n = std::vsnprintf(buffer, size, format, copy);
  va_end(copy);
  return n;
}

}  // namespace

void AppendFormattedV(std::string* out, const char* format, va_list arguments) {
  // Most results fit on the stack: one pass, no allocation of our own.
  char buffer[1024];
  int n = Format(buffer, sizeof(buffer), format, arguments);
  if (n >= 0 && static_cast<size_t>(n) < sizeof(buffer)) {
    out->append(buffer, n);
    return;
  }
  if (n < 0) {
    // A negative result from the stack pass is retried with no buffer, asking only for the length;
    // a second failure appends nothing.
    n = Format(nullptr, 0, format, arguments);
    if (n < 0) return;
  }
  const size_t old_size = out->size();
  out->resize(old_size + n + 1);
  int written = Format(out->data() + old_size, n + 1, format, arguments);
  // The extra byte held vsnprintf's NUL and is trimmed here; a second pass that fails or writes
  // more than n leaves out as it was.
  out->resize(written >= 0 && written <= n ? old_size + written : old_size);
}

std::string FormatToString(const char* format, ...) {
  std::string result;
  va_list arguments;
  va_start(arguments, format);
  AppendFormattedV(&result, format, arguments);
  va_end(arguments);
  return result;
}

void AppendFormatted(std::string* out, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  AppendFormattedV(out, format, arguments);
  va_end(arguments);
}

}  // namespace strings
