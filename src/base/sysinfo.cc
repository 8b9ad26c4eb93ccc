/*
 * Answers process and system queries, forwarding a few to the platform layer. Those are the thread
 * id, physical memory (read once), the parent process id and the executable name. Every other
 * query returns a fixed value. Most of them report "OS not supported" through Abseil's internal
 * log function, at most three times per query, each with its own counter. The process and thread
 * time queries report through RawLog on every call. The cached variants share a RefreshCache
 * pattern: a never-freed cache whose mutex serializes callers, re-reporting at most once per
 * kRefreshSeconds.
 */
#include "base/sysinfo.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "absl/base/internal/raw_logging.h"
#include "absl/synchronization/mutex.h"
#include "platform/process_info.h"
#include "platform/thread.h"

namespace base {
namespace {

// Reports `message` on the first three calls that share `counter`.
void ReportUnsupported(std::atomic<int64_t>& counter, int line,
                       const char* message) {
  // fetch_add returns the earlier count, so calls 0, 1 and 2 report and later ones stay silent. A
  // relaxed order is enough because only the count matters.
  if (counter.fetch_add(1, std::memory_order_relaxed) < 3) {
    // The line passed in is reported as the line number, together with this fixed file name.
    absl::raw_logging_internal::internal_log_function(
        absl::LogSeverity::kError, "base/sysinfo.cc", line, message);
  }
}

void RawUnsupported(int line) {
  // No counter is used, so every call logs.
  absl::raw_logging_internal::RawLog(absl::LogSeverity::kError, "sysinfo", line,
                                     "OS not supported");
}

std::atomic<int64_t> g_virtual_process_size_reports{0};
std::atomic<int64_t> g_memory_stats_reports{0};
std::atomic<int64_t> g_thread_count_reports{0};
std::atomic<int64_t> g_load_average_reports{0};
std::atomic<int64_t> g_boot_time_reports{0};
std::atomic<int64_t> g_free_mem_reports{0};
std::atomic<int64_t> g_memory_usage_reports{0};
std::atomic<int64_t> g_virtual_memory_reports{0};
std::atomic<int64_t> g_command_line_reports{0};
std::atomic<int64_t> g_process_list_reports{0};
std::atomic<int64_t> g_process_group_reports{0};
std::atomic<int64_t> g_nice_reports{0};
std::atomic<int64_t> g_thread_group_reports{0};
std::atomic<int64_t> g_page_fault_reports{0};
std::atomic<int64_t> g_open_fd_reports{0};

// At most one report per 300 seconds from each cached variant.
constexpr int64_t kRefreshSeconds = 300;

void ReportVirtualProcessSize() {
  ReportUnsupported(g_virtual_process_size_reports, 636,
                    "VirtualProcessSize(): OS not supported");
}

void ReportMemoryStats() {
  ReportUnsupported(g_memory_stats_reports, 699,
                    "GetMemoryStats(): OS not supported");
}

void ReportMemoryUsage() {
  ReportUnsupported(g_memory_usage_reports, 889,
                    "MemoryUsage(): OS not supported");
}

// Guards a refresh time; never destroyed, since any thread may ask while the
// process exits.
struct RefreshCache {
  absl::Mutex mu;
  // Zero means "never refreshed", so the first call is always due.
  int64_t last_refresh = 0;
  bool valid = false;
};

// True when the cache is due for a refresh, and marks it refreshed.
bool DueForRefresh(RefreshCache& cache) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // The caller must hold cache.mu. Example: refreshed at 1000, a call at 1299 is not due and one
  // at 1300 is.
  if (cache.last_refresh != 0 && now - cache.last_refresh < kRefreshSeconds) {
    return false;
  }
  cache.last_refresh = now;
  return true;
}

}  // namespace

uint32_t CachedCurrentThreadId() {
  return static_cast<uint32_t>(orvik::platform::CurrentThreadId());
}

int64_t PhysicalMemoryBytes() {
  // A function-local static, so the platform is queried once, on first use.
  static const int64_t bytes = orvik::platform::PhysicalMemoryBytes();
  return bytes;
}

uint32_t ParentProcessId(uint32_t pid) {
  return orvik::platform::ParentProcessId(pid);
}

std::string ProcessExeName(uint32_t pid) {
  return orvik::platform::ProcessExeName(pid);
}

uint64_t VirtualProcessSize() {
  ReportVirtualProcessSize();
  return 0;
}

uint64_t VirtualProcessSizeCached() {
  // Never freed, so calls made while the process exits still find it.
  static RefreshCache& cache = *new RefreshCache;
  absl::MutexLock lock(&cache.mu);
  if (DueForRefresh(cache)) ReportVirtualProcessSize();
  return 0;
}

bool GetMemoryStats(MemoryStats*) {
  ReportMemoryStats();
  return false;
}

bool GetMemoryStatsCached(MemoryStats* stats, int32_t limit) {
  // While the current Unix time in seconds is below limit, stats is zeroed and reported as valid;
  // from limit onwards, the call reports and returns false.
  if (static_cast<int64_t>(std::time(nullptr)) < limit) {
    std::memset(stats, 0, sizeof(*stats));
    return true;
  }
  ReportMemoryStats();
  return false;
}

int GetProcessThreadCount() {
  ReportUnsupported(g_thread_count_reports, 743,
                    "GetProcessThreadCount(): OS not supported");
  return -1;
}

double SystemLoadAverageForTimeRange(int) {
  ReportUnsupported(g_load_average_reports, 788,
                    "SystemLoadAverageForTimeRange(): OS not supported");
  return 0.0;
}

double SystemLoadAverageForTimeRange(int minutes, int) {
  // The second argument is ignored.
  return SystemLoadAverageForTimeRange(minutes);
}

uint64_t BootTime() {
  ReportUnsupported(g_boot_time_reports, 831, "BootTime(): OS not supported");
  return 0;
}

int64_t FreeMem() {
  ReportUnsupported(g_free_mem_reports, 868, "FreeMem(): OS not supported");
  return -1;
}

int64_t MemoryUsage() {
  ReportMemoryUsage();
  return -1;
}

// The pid is ignored; the result is the same as MemoryUsage().
int64_t MemoryUsage(uint32_t) { return MemoryUsage(); }

int64_t MemoryUsageCached() {
  static RefreshCache& cache = *new RefreshCache;
  absl::MutexLock lock(&cache.mu);
  if (DueForRefresh(cache)) {
    ReportMemoryUsage();
    cache.valid = true;
  }
  return -1;
}

int64_t VirtualMemorySize() {
  ReportUnsupported(g_virtual_memory_reports, 910,
                    "VirtualMemorySize(): OS not supported");
  return -1;
}

bool CommandLine(uint32_t, std::string*) {
  ReportUnsupported(g_command_line_reports, 943,
                    "CommandLine(): OS not supported");
  return false;
}

bool ProcessList(std::string*) {
  ReportUnsupported(g_process_list_reports, 1025,
                    "ProcessList: OS not supported");
  return false;
}

int ProcessGroup(uint32_t) {
  ReportUnsupported(g_process_group_reports, 1058,
                    "ProcessGroup(): OS not supported");
  return 0;
}

int32_t Nice(uint32_t) {
  ReportUnsupported(g_nice_reports, 1163, "Nice(): OS not supported");
  // Returns INT32_MIN + 1 as its fixed value.
  return INT32_MIN + 1;
}

int ThreadGroup(uint32_t) {
  ReportUnsupported(g_thread_group_reports, 1182,
                    "ThreadGroup(): OS not supported");
  return 0;
}

int64_t ProcessPageFaults() {
  ReportUnsupported(g_page_fault_reports, 1265,
                    "ProcessPageFaults(): OS not supported");
  return 0;
}

int NumOpenFDs() {
  ReportUnsupported(g_open_fd_reports, 1441, "NumOpenFDs: OS not supported");
  return -1;
}

absl::Time ProcessStartTime() {
  RawUnsupported(1327);
  return absl::UnixEpoch();
}

absl::Time ProcessCpuTime() {
  RawUnsupported(1336);
  return absl::UnixEpoch();
}

absl::Time ProcessUserTime() {
  RawUnsupported(1345);
  return absl::UnixEpoch();
}

absl::Time ProcessSystemTime() {
  RawUnsupported(1368);
  return absl::UnixEpoch();
}

absl::Time ThreadStartTime() {
  RawUnsupported(1383);
  // Returns the infinite past, where the process time queries above return the Unix epoch.
  return absl::InfinitePast();
}

// These three return fixed values and report nothing.
int64_t ProcessIoBytes() { return 0; }
int ProcessMajorFaults() { return 0; }
double ProcessCpuLoad() { return -1.0; }

}  // namespace base
