#ifndef ORVIK_PLATFORM_PROCESS_INFO_H_
#define ORVIK_PLATFORM_PROCESS_INFO_H_

#include <cstdint>
#include <string>

namespace orvik {
namespace platform {

// Total physical memory of the machine in bytes; 0 when unknown.
int64_t PhysicalMemoryBytes();

// Id of the calling process.
uint32_t CurrentProcessId();

// Id of the parent of process `pid`; 0 when there is no such process.
uint32_t ParentProcessId(uint32_t pid);

// File name (without directories) of the executable of process `pid`; empty
// when there is no such process or it cannot be read.
std::string ProcessExeName(uint32_t pid);

// The directory for temporary files, ending in '/': $TMPDIR when set and
// not empty, else "/tmp/".
std::string TemporaryDirectory();

// Whether `path` names an existing file or directory.
bool PathExists(const std::string& path);

// The calling process's working directory. False when it cannot be read.
bool CurrentDirectory(std::string* out);

// Hands a diagnostic text to an attached debugger's output window. Linux has
// no such channel, so this does nothing.
void WriteDebuggerOutput(const char* text);

}  // namespace platform
}  // namespace orvik

#endif  // ORVIK_PLATFORM_PROCESS_INFO_H_
