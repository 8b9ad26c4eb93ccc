#ifndef ORVIK_PLATFORM_STACK_TRACE_H_
#define ORVIK_PLATFORM_STACK_TRACE_H_

namespace orvik {
namespace platform {

// Fills `pcs` with up to `max_depth` return addresses of the calling thread,
// innermost first, leaving out this function's own frame and `skip` more.
// Returns how many were stored. Works in code built without frame pointers.
int CaptureStackTrace(void** pcs, int max_depth, int skip);

}  // namespace platform
}  // namespace orvik

#endif  // ORVIK_PLATFORM_STACK_TRACE_H_
