#ifndef ORVIK_BASE_INIT_KORVANE_H_
#define ORVIK_BASE_INIT_KORVANE_H_

// The process start-up sequence: parse the command line into the flags,
// run the registered "module" initializers and log a start-up report.
// Call it once, first thing in main.

#include <cstdint>
#include <string>

#include "base/commandlineflags.h"

BASE_DECLARE_V1_FLAG(string, uid);
BASE_DECLARE_V1_FLAG(string, gid);
BASE_DECLARE_V1_FLAG(int32, nice_priority_level);
BASE_DECLARE_V1_FLAG(bool, syslog_on_start);
BASE_DECLARE_V1_FLAG(string, data_version);
BASE_DECLARE_V1_FLAG(int32, temp_bad_calls_before_init_korvane_returns_action);
BASE_DECLARE_V1_FLAG(
    int32, temp_grandfathered_bad_calls_before_init_korvane_returns_action);

namespace base {

void InitKorvane(const char* usage, int* argc, char*** argv, bool remove_flags);
// The same without the root and user step.
void InitKorvaneWithoutRootChange(const char* usage, int* argc, char*** argv,
                                  bool remove_flags);
// Reports what a root and user change would do; this platform never
// changes either.
void ChangeRootAndUser();

// Called once at the end of start-up; may be set once.
void SetPostInitHook(void (*hook)());

// The local time start-up began, ctime-style without the newline.
std::string StartTimeText();

void RecordInitThread();
bool IsInitThread();

bool GetCurrentDirectoryString(std::string* out);

struct KernelVersion {
  std::string text;
  int32_t major = -1, minor = -1, patch = -1, build = -1, sub_build = -1;
};
// Reads the first line of `path` ("" for none); an unreadable file keeps
// the initial text and -1s.
KernelVersion ReadKernelVersion(const std::string& path);
// "... 4.15.0 ... #3 ..." into major, minor, patch, build and sub-build.
bool ParseKernelVersion(const std::string& text, KernelVersion* version);
std::string KernelVersionText();
bool GetKernelVersion(KernelVersion* version);

bool ValidateModeText(const std::string& text);

}  // namespace base

#endif  // ORVIK_BASE_INIT_KORVANE_H_
