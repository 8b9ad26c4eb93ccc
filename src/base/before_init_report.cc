/*
 * Decides whether, and how loudly, to report work done before start-up finishes. Three allow-lists
 * live in a never-destroyed singleton under one mutex: the remote-call and main tables are
 * binary-searched by the names of running initializers, and the stack table is matched by
 * substring against the current stack trace. ReportCallBeforeInitDone gathers the running
 * initializers, finds the entry the call is charged to, and marks it reported under the lock, so a
 * listed entry gets its action on the first report and stays silent afterwards. The chosen action
 * then picks the log severity.
 */
#include "base/before_init_report.h"

#include <algorithm>

#include "absl/strings/str_join.h"
#include "absl/synchronization/mutex.h"
#include "base/examine_stack.h"
#include "base/init_korvane.h"
#include "base/init_state.h"
#include "base/korvaneinit.h"
#include "base/logging.h"

namespace base {
namespace {

struct AllowLists {
  absl::Mutex mu;  // guards the reported bits and the tables
  std::vector<AllowListEntry> remote_call;
  std::vector<AllowListEntry> main;
  std::vector<AllowListEntry> stack;
  bool main_sorted = false;
};

AllowLists& Lists() {
  // Allocated once and never destroyed, so the lists stay usable from static initializers and
  // destructors in any order.
  static AllowLists& lists = *new AllowLists;
  return lists;
}

bool ByName(const AllowListEntry& a, const AllowListEntry& b) {
  return a.name < b.name;
}

// The table must be sorted by name, since lower_bound is used; with duplicate names the first is
// returned.
AllowListEntry* Search(std::vector<AllowListEntry>& table,
                       const std::string& name) {
  AllowListEntry key{name, 0};
  auto it = std::lower_bound(table.begin(), table.end(), key, ByName);
  return it != table.end() && it->name == name ? &*it : nullptr;
}

}  // namespace

// Only main is sorted later, on the next lookup; remote_call must arrive already sorted by name
// for Search to work.
void SetAllowListsForTesting(std::vector<AllowListEntry> remote_call,
                             std::vector<AllowListEntry> main,
                             std::vector<AllowListEntry> stack) {
  AllowLists& lists = Lists();
  absl::MutexLock lock(&lists.mu);
  lists.remote_call = std::move(remote_call);
  lists.main = std::move(main);
  lists.stack = std::move(stack);
  lists.main_sorted = false;
}

AllowListEntry* FindAllowListEntry(const std::string& what,
                                   const std::set<std::string>& running) {
  AllowLists& lists = Lists();
  absl::MutexLock lock(&lists.mu);
  if (!lists.main_sorted) {
    std::sort(lists.main.begin(), lists.main.end(), ByName);
    lists.main_sorted = true;
  }
  // Remote calls search only the remote-call table and never fall through to the stack table.
  const bool remote = what == "RPC" || what == kRemoteCallPlatformWord;
  std::vector<AllowListEntry>& table = remote ? lists.remote_call : lists.main;
  AllowListEntry* result = nullptr;
  // A std::set iterates in sorted order and each match overwrites the last, so with running {"a",
  // "b"} both listed, the entry for "b" wins.
  for (const std::string& name : running) {
    if (AllowListEntry* entry = Search(table, name)) result = entry;
  }
  if (remote || result != nullptr) return result;
  const std::string stack = CurrentStackTraceString();
  // Walked in order, first match wins; an entry with an empty name matches any stack, so it
  // catches everything not matched by entries before it.
  for (AllowListEntry& entry : lists.stack) {
    if (entry.name.empty() || stack.find(entry.name) != std::string::npos) {
      return &entry;
    }
  }
  return nullptr;
}

int AllowListDefaultAction(const std::string& what,
                           const std::string& initializer) {
  const AllowListEntry* entry = FindAllowListEntry(what, {initializer});
  return entry == nullptr ? -1 : entry->default_action;
}

void ReportCallBeforeInitDone(const std::string& what) {
  // Once start-up has finished nothing is reported; both flags at 0 also return early, before the
  // cost of collecting initializers and a stack trace.
  if (GetInitKorvaneState() == AFTER_INIT_KORVANE) return;
  if (FLAGS_temp_bad_calls_before_init_korvane_returns_action == 0 &&
      FLAGS_temp_grandfathered_bad_calls_before_init_korvane_returns_action ==
          0) {
    return;
  }
  std::set<std::string> running;
  GetRunningInitializers(&running);
  AllowListEntry* entry = FindAllowListEntry(what, running);
  // With no entry the flag's action applies on every call.
  int action = FLAGS_temp_bad_calls_before_init_korvane_returns_action;
  std::string entry_name;
  if (entry != nullptr) {
    AllowLists& lists = Lists();
    absl::MutexLock lock(&lists.mu);
    const bool reported_before = entry->reported;
    entry->reported = true;
    // The name is copied while the lock is held, so logging after the lock is released reads no
    // entry state.
    entry_name = entry->name;
    // The first report for an entry uses the grandfathered flag, with -1 deferring to the entry's
    // own default; later reports get 0. Flag -1 and default 2 give ERROR once, then silence.
    action =
        reported_before
            ? 0
            : FLAGS_temp_grandfathered_bad_calls_before_init_korvane_returns_action;
    if (action == -1) action = entry->default_action;
  }
  if (action == 0) return;
  // 1 is INFO, 2 is ERROR, and any other non-zero value, including a -1 flag with no entry, is
  // FATAL.
  const LogSeverity severity = action == 1 ? INFO : action == 2 ? ERROR : FATAL;
  LogStatement statement(__FILE__, __LINE__, severity);
  statement.stream()
      << what << ": InitKorvane() has not finished yet.  "
      << "Do no file or remote-call work during start-up; see the start-up "
         "guideline.    "
      << "Initializers running: { " << absl::StrJoin(running, " ") << " }   ";
  if (entry != nullptr)
    statement.stream() << "grandfathered: " << entry_name << "  ";
  statement.stream() << CurrentStackTraceString();
}

}  // namespace base
