#include "platform/debugger.h"

#include <csignal>

namespace orvik {
namespace platform {

void BreakIntoDebugger() { std::raise(SIGTRAP); }

}  // namespace platform
}  // namespace orvik
