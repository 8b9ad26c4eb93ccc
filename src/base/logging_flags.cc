// Registers the V1 flags whose variables logging, the stack dumps and the
// start-up state keep.

#include "base/commandlineflags.h"
#include "base/examine_stack.h"
#include "base/init_state.h"
#include "base/logging.h"

namespace base {
namespace {

// Registers six V1 flags when this file's statics are built. Each registration gives the flag's
// name, its type name, help text and the file that defines it, plus pointers to the live variable
// and to a separate default variable. Keeping the default apart lets code restore a flag by
// copying the default back into it.
V1FlagRegistration logtostderr_registration(
    "logtostderr", "bool", "log messages go to stderr instead of logfiles",
    "base/logging.cc", &FLAGS_logtostderr, &FLAGS_logtostderr_default);
V1FlagRegistration alsologtostderr_registration(
    "alsologtostderr", "bool",
    "log messages go to stderr in addition to logfiles", "base/logging.cc",
    &FLAGS_alsologtostderr, &FLAGS_alsologtostderr_default);
// The value is compared numerically against a severity: lines at or above it are copied to stderr.
V1FlagRegistration stderrthreshold_registration(
    "stderrthreshold", "int32",
    "log messages at or above this level are copied to stderr in addition "
    "to logfiles.  This flag obsoletes --alsologtostderr.  ",
    "base/logging.cc", &FLAGS_stderrthreshold, &FLAGS_stderrthreshold_default);
// Read where stack traces are dumped, including the tombstone.
V1FlagRegistration symbolize_stacktrace_registration(
    "symbolize_stacktrace", "bool",
    "Symbolize the stack trace in the tombstone (and any stack trace dumped "
    "with various Dump*StackTrace() functions)",
    "base/examine_stack.cc", &FLAGS_symbolize_stacktrace,
    &FLAGS_symbolize_stacktrace_default);
V1FlagRegistration skip_address_map_registration(
    "skip_address_map", "bool", "Skip the address map in the tombstone",
    "base/examine_stack.cc", &FLAGS_skip_address_map,
    &FLAGS_skip_address_map_default);
// Read by the raw-log prefix hook, which then drops raw lines below WARNING.
V1FlagRegistration silent_init_registration("silent_init", "bool",
                                            "No log message on initialization",
                                            "base/init_korvane.cc",
                                            &FLAGS_silent_init,
                                            &FLAGS_silent_init_default);

}  // namespace
}  // namespace base
