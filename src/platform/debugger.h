#ifndef PLATFORM_DEBUGGER_H_
#define PLATFORM_DEBUGGER_H_

namespace orvik {
namespace platform {

// Stops the calling thread in an attached debugger. Without a debugger the
// process ends the way an unhandled breakpoint trap ends it, so callers
// only do this when the embedding asked for it.
void BreakIntoDebugger();

}  // namespace platform
}  // namespace orvik

#endif  // PLATFORM_DEBUGGER_H_
