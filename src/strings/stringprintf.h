#ifndef ORVIK_STRINGS_STRINGPRINTF_H_
#define ORVIK_STRINGS_STRINGPRINTF_H_

// printf-style formatting into byte strings, with the format language of the
// C library's vsnprintf. A format the formatter rejects appends nothing.

#include <cstdarg>
#include <string>

#include "absl/base/attributes.h"

namespace strings {

std::string FormatToString(const char* format, ...) ABSL_PRINTF_ATTRIBUTE(1, 2);
void AppendFormatted(std::string* out, const char* format, ...)
    ABSL_PRINTF_ATTRIBUTE(2, 3);
// Leaves `arguments` usable: every use works on a copy.
void AppendFormattedV(std::string* out, const char* format, va_list arguments);

}  // namespace strings

#endif  // ORVIK_STRINGS_STRINGPRINTF_H_
