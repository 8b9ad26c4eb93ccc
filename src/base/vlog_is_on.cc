/*
 * Holds the state behind the checks in vlog_is_on.h: three flags copied into atomics by their
 * OnUpdate hooks, and a list of vmodule patterns that only grows and is changed under a spin lock.
 * When a statement's cache word carries an older generation, VlogSiteIsOn calls VlogSiteLevel.
 * That function cuts the file path down to a base name, takes the level of the first list entry
 * whose glob matches, and writes the level and generation back into the site. SetModuleVerbosity
 * is reached from the vmodule hook or called directly; it updates or prepends entries and then
 * bumps the generation, so cached sites recompute on their next check. VlogBurstAllows reads the
 * wall clock only when a burst mask is set.
 */
#include "base/vlog_is_on.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "absl/base/internal/raw_logging.h"
#include "absl/base/internal/spinlock.h"
#include "absl/flags/flag.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"
#include "platform/clock.h"

namespace base {
namespace vlog_internal {

// Starts at 1, while kVlogSiteUnset has zero in its low 16 bits, so a new site's first check finds
// its word stale.
std::atomic<int32_t> g_generation{1};
// Copy of --v, read when a site's level is kVlogNoModuleLevel.
std::atomic<int32_t> g_verbosity{0};
// Copy of --vlog_burst; while it is 0, VlogSiteIsOn skips the clock read entirely.
std::atomic<uint64_t> g_burst{0};

}  // namespace vlog_internal

namespace {

// The system time counts 100-nanosecond ticks.
constexpr int64_t kSystemTimeTicksPerMilli = 10 * 1000;

void UpdateVerbosity();
void UpdateBurst();
void UpdateModules();

}  // namespace
}  // namespace base

ABSL_FLAG(int32_t, v, 0,
          "Show all VLOG(m) messages for m <= this. Overridable by --vmodule.")
    .OnUpdate(base::UpdateVerbosity);
ABSL_FLAG(
    uint64_t, vlog_burst, 0,
    "Vlogging is only on when (ToUnixMillis(absl::Now()) & this_flag) == "
    "this_flag. This property can be used to collect all vlog messages in a "
    "burst and then skip all vlog messages in a burst.  Consequently, we get "
    "an alternation of bursts where one burst collects all vlogs and the "
    "other drops all vlogs. Some common values you might want to set this "
    "to:\n"
    "  0x0    [default] always collect\n"
    "  0x1    Burst for 1ms; drop for 1ms (and so on)\n"
    "  0xf    Burst for 1ms (when t & 0xf == 0xf); drop for 15ms\n"
    "  0xd    Burst for 2ms; drop for 14ms.\n")
    .OnUpdate(base::UpdateBurst);
// Each update only adds or changes entries, because UpdateModules calls SetModuleVerbosity once
// per piece and nothing removes entries. A pattern from an earlier value keeps applying until it
// is set again.
ABSL_FLAG(std::string, vmodule, "",
          "per-module verbose level. Argument is a comma-separated list of "
          "<module name>=<log level>. <module name> is a glob pattern, "
          "matched against the filename base (that is, name ignoring .cc/.h/"
          "-inl.h). A pattern without slashes matches just the file name "
          "portion, otherwise the whole file path below the workspace root "
          "(still without .cc/.h./-inl.h) is matched. ? and * in the glob "
          "pattern match any single or sequence of characters respectively "
          "including slashes. <log level> overrides any value given by --v.")
    .OnUpdate(base::UpdateModules);

namespace base {
namespace {

// The cached levels are 16-bit; -32768 is reserved for "no match".
constexpr int32_t kMaxCachedLevel = 32767;

struct ModuleEntry {
  std::string pattern;
  // Set when the pattern contains '/' or '\\'; VlogSiteLevel then matches it against the path with
  // its extension cut off, not against the base name.
  bool full_path;
  // Atomic because SetModuleVerbosity rewrites it in place while readers walk the list without the
  // lock; the value is already clamped.
  std::atomic<int32_t> level;
  ModuleEntry* next;
};

// Newest first; entries are published with release and never removed, so
// readers walk the list without the lock.
std::atomic<ModuleEntry*> g_modules{nullptr};
ABSL_CONST_INIT absl::base_internal::SpinLock g_module_lock(
    absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);

// Keeps a level within the high 16 bits of a site word and leaves -32768 free for
// kVlogNoModuleLevel, e.g. 100000 becomes 32767 and -100000 becomes -32767.
int32_t ClampCachedLevel(int32_t level) {
  return std::clamp(level, -kMaxCachedLevel, kMaxCachedLevel);
}

void UpdateVerbosity() {
  vlog_internal::g_verbosity.store(absl::GetFlag(FLAGS_v),
                                   std::memory_order_relaxed);
}

void UpdateBurst() {
  vlog_internal::g_burst.store(absl::GetFlag(FLAGS_vlog_burst),
                               std::memory_order_relaxed);
}

void UpdateModules() {
  const std::string value = absl::GetFlag(FLAGS_vmodule);
  for (absl::string_view piece : absl::StrSplit(value, ',')) {
    // The last '=' splits the piece, so "a=b=2" gives pattern "a=b" and level 2. A piece with no
    // '=', or a level SimpleAtoi refuses such as "x", is skipped. An empty flag splits into one
    // empty piece and is skipped the same way.
    const size_t equals = piece.rfind('=');
    if (equals == absl::string_view::npos) continue;
    int32_t level = 0;
    if (!absl::SimpleAtoi(piece.substr(equals + 1), &level)) continue;
    SetModuleVerbosity(piece.data(), equals, level);
  }
}

}  // namespace

int32_t VlogSiteLevel(VlogSite* site, const char* file, size_t length) {
  // errno is restored before returning, so a vlog check leaves the caller's errno as it found it.
  const int saved_errno = errno;
  absl::string_view path(file, length);
  size_t slash = path.rfind('/');
  // A backslash is looked for only when the path has no forward slash.
  if (slash == absl::string_view::npos) slash = path.rfind('\\');
  absl::string_view base =
      slash == absl::string_view::npos ? path : path.substr(slash + 1);
  // The cut starts at the base name's first dot, and the same length is taken off the path:
  // "dir/foo.pb.x" gives base "foo" and path "dir/foo".
  const size_t dot = base.find('.');
  if (dot != absl::string_view::npos) {
    const size_t cut = base.size() - dot;
    base.remove_suffix(cut);
    path.remove_suffix(cut);
  }
  // Together with the dot cut, "foo-inl.y" reduces to "foo".
  if (base.size() >= 4 && absl::EndsWith(base, "-inl")) {
    base.remove_suffix(4);
    path.remove_suffix(4);
  }
  // The generation is read before the walk. SetModuleVerbosity bumps it only after publishing, so
  // a change made during the walk leaves this site's word stale, and the next check recomputes.
  const int32_t generation =
      vlog_internal::g_generation.load(std::memory_order_acquire);
  int32_t old_word = site->load(std::memory_order_relaxed);
  int32_t level = kVlogNoModuleLevel;
  // The list is newest first and the first match wins: after "go?" and then "g*" are set, "goo"
  // gets the level of "g*".
  for (ModuleEntry* entry = g_modules.load(std::memory_order_acquire);
       entry != nullptr; entry = entry->next) {
    const absl::string_view subject = entry->full_path ? path : base;
    if (VlogGlobMatch(entry->pattern.data(), entry->pattern.size(),
                      subject.data(), subject.size())) {
      level = entry->level.load(std::memory_order_relaxed);
      break;
    }
  }
  // Level 3 at generation 5 packs to 0x00030005. The header's arithmetic word >> 16 brings back
  // negative levels too: -1 packs to 0xFFFF0005 and unpacks to -1.
  const int32_t word =
      static_cast<int32_t>((static_cast<uint32_t>(level) << 16) |
                           (static_cast<uint32_t>(generation) & 0xFFFF));
  // The word is stored only if the site still holds the value read above, so a word written by a
  // concurrent call is kept; the level is returned either way.
  site->compare_exchange_strong(old_word, word, std::memory_order_relaxed);
  errno = saved_errno;
  return level;
}

bool VlogBurstAllows() {
  const uint64_t burst = vlog_internal::g_burst.load(std::memory_order_relaxed);
  // 100-nanosecond ticks divided by 10000 give Unix milliseconds.
  const uint64_t unix_millis = static_cast<uint64_t>(
      orvik::platform::ReadSystemTimeTicks() / kSystemTimeTicksPerMilli);
  // Passes when every bit set in burst is also set in the millisecond count: 0xd lets through
  // milliseconds whose low four bits are 1101 or 1111, two in every sixteen.
  return (unix_millis & burst) == burst;
}

int32_t SetModuleVerbosity(const char* pattern, size_t length, int32_t level) {
  const absl::string_view wanted(pattern, length);
  const int32_t stored_level = ClampCachedLevel(level);
  // This is returned when no entry equals or covers the pattern.
  int32_t result = vlog_internal::g_verbosity.load(std::memory_order_relaxed);
  bool found = false;
  {
    absl::base_internal::SpinLockHolder lock(&g_module_lock);
    ModuleEntry* head = g_modules.load(std::memory_order_relaxed);
    for (ModuleEntry* entry = head; entry != nullptr; entry = entry->next) {
      // Each entry equal to the pattern takes the new level; the result comes from the first one.
      if (entry->pattern == wanted) {
        if (!found) {
          result = entry->level.load(std::memory_order_relaxed);
          found = true;
        }
        entry->level.store(stored_level, std::memory_order_relaxed);
      } else if (!found &&
                 VlogGlobMatch(entry->pattern.data(), entry->pattern.size(),
                               pattern, length)) {
        // An older entry whose glob matches the new pattern's text supplies the result and stops
        // the pattern from being added: with "h*" present, setting "hoo" returns the level of "h*"
        // and adds nothing.
        result = entry->level.load(std::memory_order_relaxed);
        found = true;
      }
    }
    if (!found) {
      // The entry is fully built before the release store puts it at the head, so readers without
      // the lock see it complete.
      ModuleEntry* entry = new ModuleEntry{
          std::string(wanted),
          wanted.find_first_of("/\\") != absl::string_view::npos,
          {stored_level},
          head};
      g_modules.store(entry, std::memory_order_release);
    }
    // The generation is bumped even when only a level changed, so cached sites pick up the new
    // value.
    vlog_internal::g_generation.fetch_add(1, std::memory_order_release);
  }
  static VlogSite own_site{kVlogSiteUnset};
  // Runs after the lock is released, through this function's own cached site at level 1.
  if (VlogSiteIsOn(&own_site, 1, "base/vlog_is_on", 15)) {
    absl::raw_logging_internal::RawLog(absl::LogSeverity::kInfo, "vlog_is_on",
                                       195, "Set VLOG level for \"%.*s\" to %d",
                                       static_cast<int>(length), pattern,
                                       level);
  }
  // The earlier level as stored, so clamped, or g_verbosity when nothing matched.
  return result;
}

bool VlogGlobMatch(const char* pattern, size_t pattern_length,
                   const char* subject, size_t subject_length) {
  // Greedy match with one backtrack point, the last '*' seen: the same
  // answers as trying every split, in time linear in each try.
  size_t p = 0;
  size_t s = 0;
  size_t star = absl::string_view::npos;
  size_t star_subject = 0;
  // Trace of "f*o*r" against "foobar": 'f' matches; the first '*' is recorded; 'o' matches; the
  // second '*' is recorded at s=2. 'r' then fails on "o", "b" and "a", and each miss moves s back
  // to one past the recorded start. 'r' matches the final "r", and the match succeeds.
  while (s < subject_length) {
    if (p < pattern_length && pattern[p] == '*') {
      star = p++;
      star_subject = s;
    } else if (p < pattern_length &&
               (pattern[p] == '?' || pattern[p] == subject[s])) {
      ++p;
      ++s;
    } else if (star != absl::string_view::npos) {
      p = star + 1;
      s = ++star_subject;
    } else {
      return false;
    }
  }
  while (p < pattern_length && pattern[p] == '*') ++p;
  return p == pattern_length;
}

}  // namespace base
