#ifndef ORVIK_BASE_VLOG_IS_ON_H_
#define ORVIK_BASE_VLOG_IS_ON_H_

// Verbose log statements, on or off per source file:
//
//   BASE_VLOG(2) << "frame " << id;
//
// A statement of level n is on when n is at most the level of the first
// `vmodule` pattern that matches its file (or `v` when none does) and the
// `vlog_burst` time filter passes. Each statement caches its file's level,
// so once known a check is a compare and a shift.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "absl/base/optimization.h"
#include "base/logging.h"

namespace base {

// A statement's cache word: its level in the high 16 bits, the generation
// it was computed at in the low 16. The initial value is always stale.
using VlogSite = std::atomic<int32_t>;
inline constexpr int32_t kVlogSiteUnset = INT32_MIN;
// The cached level that means "no pattern matched; use `v`".
inline constexpr int32_t kVlogNoModuleLevel = -32768;

namespace vlog_internal {
extern std::atomic<int32_t> g_generation;
extern std::atomic<int32_t> g_verbosity;
extern std::atomic<uint64_t> g_burst;
}  // namespace vlog_internal

// Recomputes and stores the level of the file `file[0, length)`.
int32_t VlogSiteLevel(VlogSite* site, const char* file, size_t length);

// Whether the current millisecond passes `vlog_burst`.
bool VlogBurstAllows();

inline bool VlogSiteIsOn(VlogSite* site, int32_t level, const char* file,
                         size_t length) {
  const int32_t word = site->load(std::memory_order_relaxed);
  const int32_t generation =
      vlog_internal::g_generation.load(std::memory_order_acquire);
  int32_t site_level;
  if (ABSL_PREDICT_TRUE(((word ^ generation) & 0xFFFF) == 0)) {
    site_level = word >> 16;
  } else {
    site_level = VlogSiteLevel(site, file, length);
  }
  if (site_level == kVlogNoModuleLevel) {
    site_level = vlog_internal::g_verbosity.load(std::memory_order_relaxed);
  }
  if (site_level < level) return false;
  return vlog_internal::g_burst.load(std::memory_order_relaxed) == 0 ||
         VlogBurstAllows();
}

// Adds or updates the `vmodule` entry for `pattern` and returns the level
// that applied to it before. A pattern that an older entry's glob already
// covers is not added.
int32_t SetModuleVerbosity(const char* pattern, size_t length, int32_t level);

// Glob match on bytes: '?' is any one character, '*' any run (slashes
// included).
bool VlogGlobMatch(const char* pattern, size_t pattern_length,
                   const char* subject, size_t subject_length);

}  // namespace base

#define BASE_VLOG_IS_ON(level)                                              \
  ([](int32_t base_vlog_level) {                                            \
    static ::base::VlogSite base_vlog_site{::base::kVlogSiteUnset};         \
    return ::base::VlogSiteIsOn(&base_vlog_site, base_vlog_level, __FILE__, \
                                sizeof(__FILE__) - 1);                      \
  }(level))

#define BASE_VLOG(level)                                     \
  switch (0)                                                 \
  case 0:                                                    \
  default:                                                   \
    if (const int32_t base_vlog_level = (level);             \
        !BASE_VLOG_IS_ON(base_vlog_level)) {                 \
    } else                                                   \
      ::base::LogStatement(__FILE__, __LINE__, ::base::INFO) \
          .SetVerbosity(base_vlog_level)                     \
          .stream()

#endif  // ORVIK_BASE_VLOG_IS_ON_H_
