#ifndef ORVIK_BASE_EXAMINE_STACK_H_
#define ORVIK_BASE_EXAMINE_STACK_H_

// Writes the current call stack as text, one line per frame:
//   "    @ 0x00005581c9a3f2e4  base::Function()\n"

#include <cstdint>
#include <string>

namespace base {

// V1 flags (current and default values), registered by the flag layer.
extern bool FLAGS_symbolize_stacktrace;
extern bool FLAGS_symbolize_stacktrace_default;
extern bool FLAGS_skip_address_map;
extern bool FLAGS_skip_address_map_default;

// Receives one NUL-terminated line and the writer's argument.
using StackTraceWriter = void (*)(const char* line, void* arg);

// One unbuffered write to fd 2; errno is kept.
void WriteToStderr(const char* line, void* unused);
// `arg` is a std::ostream*.
void WriteToStream(const char* line, void* arg);
// `arg` is a FILE*.
void WriteToFile(const char* line, void* arg);
// `arg` is a std::string*, appended to.
void WriteToString(const char* line, void* arg);

// Called after each dump with the captured frames.
using DebugStackTraceHook = void (*)(void* const* pcs, int depth,
                                     StackTraceWriter writer, void* arg);
void SetDebugStackTraceHook(DebugStackTraceHook hook);
DebugStackTraceHook GetDebugStackTraceHook();

inline constexpr int kMaxStackDepth = 32;

// The 32 innermost frames of the caller, after `skip` more of them.
void DumpStackTrace(int skip, StackTraceWriter writer, void* arg);

// A "PC: " line for a non-null `pc`, then one line per frame.
void DumpPCAndStackTrace(void* pc, void* const* pcs, int depth,
                         StackTraceWriter writer, void* arg);

// "Stack trace:\n" and the caller's stack.
std::string CurrentStackTraceString();

// Dumps the stack of the thread that saved `context` (a ucontext_t*); a
// processor context carries no program counter this dump can use, so the
// current stack is shown.
void DumpStackTraceFromContext(const void* context, StackTraceWriter writer,
                               void* arg);

// Not supported here: writes one line saying so.
void DumpRegisters(const void* context, StackTraceWriter writer, void* arg);

// The caller's stack, captured at construction.
struct SavedStackTrace {
  explicit SavedStackTrace(int skip);

  int depth = 0;
  void* pcs[kMaxStackDepth] = {};
};

}  // namespace base

#endif  // ORVIK_BASE_EXAMINE_STACK_H_
