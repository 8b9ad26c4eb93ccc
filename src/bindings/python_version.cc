/*
 * Accepts an interpreter version string only when it begins with the built-for version and then
 * goes on with a non-digit, and builds the ImportError text for a refused one.
 */
#include "bindings/python_version.h"

#include <cstring>

namespace orvik {
namespace bindings {

bool PythonVersionMatches(const char* built_for, const char* running) {
  const size_t length = std::strlen(built_for);
  if (std::strncmp(built_for, running, length) != 0) return false;
  // A matched prefix means running holds at least length characters, so this is its terminator or
  // its next character; for "3.110" the '0' refuses it.
  const char next = running[length];
  return next < '0' || next > '9';
}

std::string PythonVersionMismatchMessage(const char* built_for,
                                         const char* running) {
  return std::string(
             "Python version mismatch: module was compiled for "
             "Python ") +
         built_for +
         ", but the interpreter version is incompatible: " + running + ".";
}

}  // namespace bindings
}  // namespace orvik
