/*
 * Writes stack traces as text, one frame per line, through a writer callback and an opaque
 * argument chosen by the caller; the four writers here send lines to stderr, an ostream, a FILE or
 * a string. DumpStackTrace captures return addresses, formats each through WriteFrame, and then
 * passes the raw addresses to the debug hook if one is set. FLAGS_symbolize_stacktrace decides
 * whether WriteFrame looks up symbols. The capturing functions are noinline so that the frames
 * their skip counts drop actually exist.
 */
#include "base/examine_stack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "absl/base/internal/raw_logging.h"
#include "absl/debugging/symbolize.h"
#include "absl/flags/flag.h"
#include "absl/strings/str_format.h"
#include "platform/stack_trace.h"

ABSL_FLAG(bool, dump_all_maps_on_failure, false,
          "Include all mappings (rather than just code files) from"
          "/proc/self/maps in a failure dump");

namespace base {

// When false, WriteFrame prints bare addresses and does no symbol lookup.
bool FLAGS_symbolize_stacktrace = true;
bool FLAGS_symbolize_stacktrace_default = true;
bool FLAGS_skip_address_map = false;
bool FLAGS_skip_address_map_default = false;

namespace {

// The dump functions copy this into a local before testing and calling it, so a reset between the
// test and the call cannot make them call null.
DebugStackTraceHook g_debug_hook = nullptr;

constexpr size_t kSymbolBufferSize = 1024;
// Enough for a four-character prefix, "@ 0x", 16 digits and the newline.
constexpr size_t kBareLineSize = 100;

// One frame line; pointers print as 0x and 16 hexadecimal digits.
void WriteFrame(const char* prefix, void* pc, StackTraceWriter writer,
                void* arg) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(pc);
  if (FLAGS_symbolize_stacktrace) {
    char symbol[kSymbolBufferSize];
    // If neither address resolves, the frame still prints, with this placeholder.
    const char* name = "(unknown)";
    // A return address points after the call; its predecessor lies inside
    // the calling line.
    if (absl::Symbolize(reinterpret_cast<char*>(pc) - 1, symbol,
                        sizeof(symbol)) ||
        absl::Symbolize(pc, symbol, sizeof(symbol))) {
      name = symbol;
    }
    char line[kSymbolBufferSize];
    absl::SNPrintF(line, sizeof(line), "%s@ 0x%016x  %s\n", prefix, address,
                   name);
    writer(line, arg);
  } else {
    char line[kBareLineSize];
    absl::SNPrintF(line, sizeof(line), "%s@ 0x%016x\n", prefix, address);
    writer(line, arg);
  }
}

}  // namespace

void WriteToStderr(const char* line, void*) {
  // The raw write may change errno; restoring it keeps a dump from disturbing code that reads
  // errno around it.
  const int saved_errno = errno;
  absl::raw_logging_internal::AsyncSignalSafeWriteToStderr(line,
                                                           std::strlen(line));
  errno = saved_errno;
}

void WriteToStream(const char* line, void* arg) {
  *static_cast<std::ostream*>(arg) << line;
}

void WriteToFile(const char* line, void* arg) {
  std::fwrite(line, std::strlen(line), 1, static_cast<FILE*>(arg));
}

void WriteToString(const char* line, void* arg) {
  static_cast<std::string*>(arg)->append(line);
}

void SetDebugStackTraceHook(DebugStackTraceHook hook) { g_debug_hook = hook; }

DebugStackTraceHook GetDebugStackTraceHook() { return g_debug_hook; }

__attribute__((noinline)) void DumpStackTrace(int skip, StackTraceWriter writer,
                                              void* arg) {
  void* pcs[kMaxStackDepth];
  // skip + 1 drops DumpStackTrace's own frame in addition to the caller's `skip`.
  const int depth =
      orvik::platform::CaptureStackTrace(pcs, kMaxStackDepth, skip + 1);
  for (int i = 0; i < depth; ++i) WriteFrame("    ", pcs[i], writer, arg);
  if (DebugStackTraceHook hook = g_debug_hook) hook(pcs, depth, writer, arg);
}

void DumpPCAndStackTrace(void* pc, void* const* pcs, int depth,
                         StackTraceWriter writer, void* arg) {
  if (pc != nullptr) WriteFrame("PC: ", pc, writer, arg);
  for (int i = 0; i < depth; ++i) WriteFrame("    ", pcs[i], writer, arg);
}

__attribute__((noinline)) std::string CurrentStackTraceString() {
  std::string text = "Stack trace:\n";
  // Skip 1 also hides CurrentStackTraceString, so the trace starts at its caller.
  DumpStackTrace(1, WriteToString, &text);
  return text;
}

__attribute__((noinline)) void DumpStackTraceFromContext(
    const void*, StackTraceWriter writer, void* arg) {
  void* pcs[kMaxStackDepth];
  // The context is not read: the trace is of the current stack without this function, and it has
  // no PC line.
  const int depth = orvik::platform::CaptureStackTrace(pcs, kMaxStackDepth, 1);
  DumpPCAndStackTrace(nullptr, pcs, depth, writer, arg);
  if (DebugStackTraceHook hook = g_debug_hook) hook(pcs, depth, writer, arg);
}

void DumpRegisters(const void*, StackTraceWriter writer, void* arg) {
  writer("Register dump on this platform in not yet supported\n", arg);
}

__attribute__((noinline)) SavedStackTrace::SavedStackTrace(int skip) {
  // skip + 1 leaves out the constructor's own frame.
  depth = orvik::platform::CaptureStackTrace(pcs, kMaxStackDepth, skip + 1);
}

}  // namespace base
