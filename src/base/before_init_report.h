#ifndef ORVIK_BASE_BEFORE_INIT_REPORT_H_
#define ORVIK_BASE_BEFORE_INIT_REPORT_H_

// Reports work (file access, remote calls) done before the start-up
// sequence has returned: silently, or with an INFO, ERROR or FATAL line
// naming the call, the initializers running and the stack. Initializers and
// functions on an allow-list are charged once, with their own action.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "absl/types/span.h"

namespace base {

struct AllowListEntry {
  std::string name;
  int8_t default_action;  // 0 ignore, 1 INFO, 2 ERROR, else FATAL
  bool reported = false;
};

// The word that, like "RPC", marks a remote call.
inline constexpr char kRemoteCallPlatformWord[] = "RemoteCall";

// Replaces the three allow-lists (empty in this build). The remote-call and
// main tables are searched by name; the stack table in order against the
// stack text.
void SetAllowListsForTesting(std::vector<AllowListEntry> remote_call,
                             std::vector<AllowListEntry> main,
                             std::vector<AllowListEntry> stack);

// The entry `what` is charged to, or null.
AllowListEntry* FindAllowListEntry(const std::string& what,
                                   const std::set<std::string>& running);
// That entry's default action for a lone running initializer, or -1.
int AllowListDefaultAction(const std::string& what,
                           const std::string& initializer);

void ReportCallBeforeInitDone(const std::string& what);

}  // namespace base

#endif  // ORVIK_BASE_BEFORE_INIT_REPORT_H_
