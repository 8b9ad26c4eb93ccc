#ifndef ORVIK_BASE_SYSINFO_H_
#define ORVIK_BASE_SYSINFO_H_

// Queries about the process and the machine. Those this platform cannot
// answer report "<Name>(): OS not supported" at ERROR on their first three
// calls and return a fixed failure value.

#include <cstdint>
#include <string>

#include "absl/time/time.h"

namespace base {

// The calling thread's id, asked of the system once per thread.
uint32_t CachedCurrentThreadId();

// Total physical memory in bytes, computed once.
int64_t PhysicalMemoryBytes();

// Parent of process `pid`; 0 when there is no such process.
uint32_t ParentProcessId(uint32_t pid);
// Executable file name of process `pid`; empty when there is no such one.
std::string ProcessExeName(uint32_t pid);

// Memory figures of the process; the record is 40 bytes of counts.
struct MemoryStats {
  int64_t values[5];
};

uint64_t VirtualProcessSize();
uint64_t VirtualProcessSizeCached();
bool GetMemoryStats(MemoryStats* stats);
// Zero-filled and true while `time(nullptr)` is before `limit`.
bool GetMemoryStatsCached(MemoryStats* stats, int32_t limit);
int GetProcessThreadCount();
double SystemLoadAverageForTimeRange(int minutes);
double SystemLoadAverageForTimeRange(int minutes, int cpus);
uint64_t BootTime();
int64_t FreeMem();
int64_t MemoryUsage();
int64_t MemoryUsage(uint32_t pid);
int64_t MemoryUsageCached();
int64_t VirtualMemorySize();
bool CommandLine(uint32_t pid, std::string* command_line);
bool ProcessList(std::string* processes);
int ProcessGroup(uint32_t pid);
int32_t Nice(uint32_t pid);
int ThreadGroup(uint32_t tid);
int64_t ProcessPageFaults();
int NumOpenFDs();

// Times this platform cannot tell: each writes a raw "OS not supported"
// line and returns zero (the last, the infinite past).
absl::Time ProcessStartTime();
absl::Time ProcessCpuTime();
absl::Time ProcessUserTime();
absl::Time ProcessSystemTime();
absl::Time ThreadStartTime();

// Further unsupported figures that stay silent.
int64_t ProcessIoBytes();
int ProcessMajorFaults();
double ProcessCpuLoad();

}  // namespace base

#endif  // ORVIK_BASE_SYSINFO_H_
