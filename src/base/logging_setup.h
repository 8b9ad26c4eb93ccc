#ifndef ORVIK_BASE_LOGGING_SETUP_H_
#define ORVIK_BASE_LOGGING_SETUP_H_

// What the logging source sets up at load: the routing flags' defaults from
// KORVANE_LOGTOSTDERR and KORVANE_ALSOLOGTOSTDERR, and Abseil's and the
// protocol-buffer library's internal messages turned into log lines. Also
// the registry of the one callback run after each parsed message.

#include <cstdint>
#include <string>

namespace base {

// Abseil's internal log function: a log line at the reporting file and
// line. FATAL never returns.
void ForwardInternalLogToLogStatement(int32_t severity, const char* file,
                                      int32_t line, const std::string& message);

using MessageParseHook = void (*)(const void* message, uintptr_t word1,
                                  uintptr_t word2);

// Stores `hook` when none is set; false for null or when one is set.
bool SetMessageParseHook(MessageParseHook hook);
// Clears the stored hook when it is `hook`.
bool ClearMessageParseHook(MessageParseHook hook);
// The stored hook, or null; readable without a lock.
MessageParseHook GetMessageParseHook();

}  // namespace base

#endif  // ORVIK_BASE_LOGGING_SETUP_H_
