#ifndef ORVIK_BASE_RAW_LOGGING_HOOKS_H_
#define ORVIK_BASE_RAW_LOGGING_HOOKS_H_

// Hooks into Abseil's allocation-free raw logging, installed at load: raw
// lines get the same kind of prefix as log lines and the same suppression,
// and a raw FATAL prints the stack before it aborts.

#include <cstdint>

namespace base {

// Writes "<letter><mmdd> <hh:mm:ss.uuuuuu> <thread> <file>:<line>] RAW: "
// into *buffer and advances it; false suppresses the line.
bool RawLogPrefixHook(int32_t severity, const char* file, int32_t line,
                      char** buffer, int* size);

[[noreturn]] void RawLogAbortHook(const char* file, int line,
                                  const char* buffer_start,
                                  const char* prefix_end,
                                  const char* buffer_end);

// From now on raw prefixes carry local date and time; before, the date
// fields are zero and the seconds are the whole Unix time.
void InitRawLogTimeZone();

void InstallRawLogHooks();

}  // namespace base

#endif  // ORVIK_BASE_RAW_LOGGING_HOOKS_H_
