/*
 * Runs the program's start-up sequence: parse command-line flags, run registered module
 * initializers, log details about the process and build, then mark initialization finished.
 * InitKorvane and InitKorvaneWithoutRootChange both go through InitSequence, which may run only
 * once, as the init state check enforces; it moves the state from BEFORE to DURING to AFTER and
 * then runs any hook set by SetPostInitHook. It also records the start time and init thread, and
 * reads the kernel version from /proc/version once for GetKernelVersion and KernelVersionText.
 * ChangeRootAndUser only logs what it would change on this platform.
 */
#include "base/init_korvane.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "absl/base/internal/spinlock.h"
#include "absl/debugging/symbolize.h"
#include "absl/flags/flag.h"
#include "absl/flags/usage.h"
#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "base/build_info.h"
#include "base/check.h"
#include "base/init_state.h"
#include "base/korvaneinit.h"
#include "base/logging.h"
#include "base/raw_logging_hooks.h"
#include "base/vlog_is_on.h"
#include "platform/process_info.h"
#include "platform/thread.h"

BASE_DEFINE_V1_FLAG(
    string, uid, "",
    "If root, switch to this user id (or empty-string not to switch)");
// "=uid" is resolved by ChangeRootAndUser, which then copies --uid into --gid.
BASE_DEFINE_V1_FLAG(
    string, gid, "=uid",
    "If root, switch to this group id (matches --uid unless overridden)");
ABSL_FLAG(std::string, chroot, "",
          "If root, chroot to this directory.  If \"env\", use (and erase) "
          "env var $CHROOT instead.");
BASE_DEFINE_V1_FLAG(int32, nice_priority_level, 0,
                    "Nice priority level of the program");
BASE_DEFINE_V1_FLAG(bool, syslog_on_start, true,
                    "syslog() on program start-up.  We collect these logs to "
                    "identify used (vs obsolete) binaries");
BASE_DEFINE_V1_FLAG(string, data_version, "", "Data version of the server");
BASE_DEFINE_V1_FLAG(
    int32, temp_bad_calls_before_init_korvane_returns_action, 3,
    "behaviour on an illegal call before InitKorvane() returns.  0=ignore; "
    "1=INFO log; 2=ERROR log; 3=FATAL.  This flag may be removed at will, "
    "and the behaviour will be FATAL.  Please do not count on the flag "
    "continuing to exist; instead fix your code not to make illegal calls "
    "before InitKorvane() returns.");
BASE_DEFINE_V1_FLAG(
    int32, temp_grandfathered_bad_calls_before_init_korvane_returns_action, -1,
    "behaviour on an illegal, but temporarily permitted calls before "
    "InitKorvane() returns.  -1 is default for the whitelist entry.  "
    "0=ignore; 1=INFO log; 2=ERROR log; 3=FATAL.  This flag may be removed "
    "at will, and the behaviour will be FATAL.  Please do not count on the "
    "flag continuing to exist; instead fix your code not to make illegal "
    "calls before InitKorvane() returns.");

namespace base {
namespace {

// Each is true only while InitSequence requires the matching initializer, so those initializers
// abort when required from anywhere else.
bool doing_command_line_flags_parsing = false;
bool after_command_line_flags_parsing = false;

// Guards the hook and the change to AFTER_INIT_KORVANE together, so InitSequence reads the hook
// under the same lock that marks initialization finished.
ABSL_CONST_INIT absl::base_internal::SpinLock g_hook_lock(
    absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);
void (*g_post_init_hook)() = nullptr;

char g_start_time[64] = {};
std::atomic<uint64_t> g_init_thread{0};
std::atomic<bool> g_init_thread_recorded{false};
std::terminate_handler g_previous_terminate_handler = nullptr;

constexpr char kPlatformName[] = "Linux";
constexpr char kInitialKernelText[] =
    "<The kernel version is not available on this platform>";

// Runs the earlier handler, then aborts even if that handler returns.
void ChainedTerminate() {
  if (g_previous_terminate_handler != nullptr) g_previous_terminate_handler();
  std::abort();
}

// Read once on first use and never freed.
const KernelVersion& KernelVersionRecord() {
  static const KernelVersion& record =
      *new KernelVersion(ReadKernelVersion("/proc/version"));
  return record;
}

}  // namespace

BASE_DECLARE_MODULE_INITIALIZER(command_line_flags_parsing);
BASE_DECLARE_MODULE_INITIALIZER(command_line_flags_parsed);

namespace {

void InitSequence(const char* usage, int* argc, char*** argv, bool remove_flags,
                  bool change_root) {
  if (argv != nullptr && *argv != nullptr && argc != nullptr && *argc > 0) {
    absl::InitializeSymbolizer((*argv)[0]);
  }
  const InitKorvaneState previous_init_korvane_state =
      SetInitKorvaneState(DURING_INIT_KORVANE);
  // A second call finds the state already past BEFORE_INIT_KORVANE and fails here.
  BASE_CHECK_EQ(previous_init_korvane_state, BEFORE_INIT_KORVANE);
  if (usage != nullptr && *usage != '\0') absl::SetProgramUsageMessage(usage);
  RecordInitThread();

  const time_t now = std::time(nullptr);
  char buffer[64];
  BASE_CHECK(ctime_r(&now, buffer) != nullptr) << std::strerror(errno);
  const int len =
      absl::SNPrintF(g_start_time, sizeof(g_start_time), "%s", buffer);
  BASE_CHECK_GT(len, 0);
  // ctime_r text ends in a newline; overwriting the last character drops it.
  g_start_time[std::strlen(g_start_time) - 1] = '\0';

  if (const char* test_dir = std::getenv("TEST_TMPDIR")) {
    if (*test_dir != '\0') SetV1Flag("datadir", test_dir);
  }

  doing_command_line_flags_parsing = true;
  REQUIRE_MODULE_INITIALIZED(command_line_flags_parsing);
  doing_command_line_flags_parsing = false;

  // Order matters: flags are parsed and marked parsed before the time zone, backtrace and help
  // handling that read them, and before the initializers that require parsed flags.
  ParseV1CommandLineNonHelpFlags(argc, argv, remove_flags);
  SetCommandLineFlagsParsed();
  InitRawLogTimeZone();
  ActivateBacktraceAt();
  HandleHelpFlags();

  after_command_line_flags_parsing = true;
  REQUIRE_MODULE_INITIALIZED(command_line_flags_parsed);
  after_command_line_flags_parsing = false;

  const KernelVersion& kernel = KernelVersionRecord();
  if (!FLAGS_silent_init) {
    BASE_LOG(INFO) << kernel.text;
    if (FLAGS_nice_priority_level != 0) {
      BASE_VLOG(1) << "Running on " << kPlatformName
                   << ".  No attempt to set nice to "
                   << FLAGS_nice_priority_level;
    }
  }
  if (change_root) ChangeRootAndUser();

  if (!FLAGS_silent_init) {
    BASE_LOG(INFO) << "Command line arguments:";
    const std::vector<std::string>& arguments = RecordedArguments();
    for (size_t i = 0; i < arguments.size(); ++i) {
      BASE_LOG(INFO) << "argv[" << i << "]: '" << arguments[i] << "'";
    }
    BASE_LOG(INFO) << "Process id " << orvik::platform::CurrentProcessId();
    std::string directory;
    if (!GetCurrentDirectoryString(&directory)) {
      BASE_PLOG(WARNING) << "getcwd() failed";
    }
    BASE_LOG(INFO) << "Current working directory " << directory;
    const BuildInfo build;
    BASE_LOG(INFO) << build.BuildTimeText();
    BASE_LOG(INFO) << " at " << build.BuildUserHostClient();
    BASE_LOG(INFO) << " as " << build.TargetLabel();
    BASE_LOG(INFO) << " for " << build.TargetCpu();
    if (!build.ClientDescription().empty()) {
      BASE_LOG(INFO) << " from " << build.ClientDescription();
    }
    if (!build.BuildLabel().empty()) {
      BASE_LOG(INFO) << "Build label: " << build.BuildLabel();
    }
    BASE_LOG(INFO) << "Build tool: " << build.BuildTool();
    BASE_LOG(INFO) << "Build target: " << build.OutputPath();
  }

  // Installed after the start-up logging, so a terminate from then on runs the earlier handler and
  // aborts.
  g_previous_terminate_handler = std::set_terminate(ChainedTerminate);
  LoggingStartupStep(0);
  RunInitializers("module");
  // --silent_init only quiets start-up; it is reset once the module initializers ran.
  FLAGS_silent_init = false;

  void (*hook)() = nullptr;
  {
    absl::base_internal::SpinLockHolder lock(&g_hook_lock);
    SetInitKorvaneState(AFTER_INIT_KORVANE);
    hook = g_post_init_hook;
  }
  // The hook runs after the lock is released.
  if (hook != nullptr) hook();
}

}  // namespace

BASE_REGISTER_MODULE_INITIALIZER(command_line_flags_parsing, {
  if (!doing_command_line_flags_parsing) {
    FatalLogStatement(__FILE__, __LINE__, "doing_command_line_flags_parsing")
            .stream()
        << "Can't call REQUIRE_MODULE_INITIALIZED(command_line_flags_parsing): "
           "InitKorvane does it for you.";
  }
});

BASE_REGISTER_MODULE_INITIALIZER(command_line_flags_parsed, {
  if (!after_command_line_flags_parsing) {
    FatalLogStatement(__FILE__, __LINE__, "after_command_line_flags_parsing")
            .stream()
        << "Can't call REQUIRE_MODULE_INITIALIZED(command_line_flags_parsed): "
           "InitKorvane does it for you.";
  }
});

void InitKorvane(const char* usage, int* argc, char*** argv,
                 bool remove_flags) {
  InitSequence(usage, argc, argv, remove_flags, true);
}

void InitKorvaneWithoutRootChange(const char* usage, int* argc, char*** argv,
                                  bool remove_flags) {
  InitSequence(usage, argc, argv, remove_flags, false);
}

void ChangeRootAndUser() {
  const bool report = !FLAGS_silent_init;
  const std::string chroot = absl::GetFlag(FLAGS_chroot);
  if (report && !chroot.empty()) {
    BASE_VLOG(1) << "Running on " << kPlatformName
                 << ".  No attempt to chroot to " << chroot;
  }
  // Example: --uid=alice with --gid left at "=uid" gives gid "alice"; an explicit --gid is kept.
  if (FLAGS_gid == "=uid") FLAGS_gid = FLAGS_uid;
  if (report && !FLAGS_gid.empty()) {
    BASE_VLOG(1) << "Running on " << kPlatformName
                 << ".  No attempt to change to group " << FLAGS_gid;
  }
  if (report && !FLAGS_uid.empty()) {
    BASE_VLOG(1) << "Running on " << kPlatformName
                 << ".  No attempt to setuid to user " << FLAGS_uid;
  }
}

// Requires a non-null hook and allows one call.
void SetPostInitHook(void (*hook)()) {
  BASE_CHECK(hook != nullptr);
  bool twice = false;
  {
    absl::base_internal::SpinLockHolder lock(&g_hook_lock);
    twice = g_post_init_hook != nullptr;
    g_post_init_hook = hook;
  }
  // Checked after the lock is released; by then the second hook has already replaced the first.
  BASE_CHECK(!twice) << "SetPostInitHook() called twice";
}

std::string StartTimeText() { return g_start_time; }

void RecordInitThread() {
  g_init_thread.store(orvik::platform::CurrentThreadId(),
                      std::memory_order_relaxed);
  // The release store pairs with the acquire load in IsInitThread, so a thread that sees the flag
  // also sees the thread id.
  g_init_thread_recorded.store(true, std::memory_order_release);
}

// True on every thread until RecordInitThread ran, afterwards only on the recorded thread.
bool IsInitThread() {
  return !g_init_thread_recorded.load(std::memory_order_acquire) ||
         g_init_thread.load(std::memory_order_relaxed) ==
             orvik::platform::CurrentThreadId();
}

bool GetCurrentDirectoryString(std::string* out) {
  return orvik::platform::CurrentDirectory(out);
}

// Starts from the fixed "not available" text, which is returned unchanged when the path is empty,
// cannot be opened or yields no line; only a line that fails to parse sets every number to -1.
KernelVersion ReadKernelVersion(const std::string& path) {
  KernelVersion version;
  version.text = kInitialKernelText;
  if (path.empty()) return version;
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return version;
  char buffer[1024];
  const bool read = std::fgets(buffer, sizeof(buffer), file) != nullptr;
  std::fclose(file);
  if (!read) return version;
  version.text = buffer;
  if (!version.text.empty() && version.text.back() == '\n') {
    version.text.pop_back();
  }
  if (!ParseKernelVersion(version.text, &version)) {
    version.major = version.minor = version.patch = version.build =
        version.sub_build = -1;
    BASE_LOG(ERROR) << "Failed to parse version string read from " << path
                    << ": " << version.text;
  }
  return version;
}

// Example: "Linux version 4.19.2 (x) #7.3 SMP": the blank before the first '.' starts "4.19.2",
// giving 4, 19, 2; the text after '#' gives build 7 and sub_build 3. "3.10 #5" gives patch 0,
// build 5, sub_build 0.
bool ParseKernelVersion(const std::string& text, KernelVersion* version) {
  if (text.empty()) return false;
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return false;
  // Searches backwards from the first dot, so the version number must follow a blank.
  const size_t blank = text.rfind(' ', dot);
  if (blank == std::string::npos) return false;
  int major = -1, minor = -1, patch = -1;
  const int found =
      std::sscanf(text.c_str() + blank + 1, "%d.%d.%d", &major, &minor, &patch);
  if (found == 3) {
    if (major < 0 || minor < 0 || patch < 0) return false;
  } else if (found == 2) {
    if (major < 0 || minor < 0) return false;
    patch = 0;
  } else if (found == EOF) {
    BASE_LOG(ERROR) << "unexpected parse result " << found;
    return false;
  } else {
    return false;
  }
  version->major = major;
  version->minor = minor;
  version->patch = patch;
  const size_t hash = text.find('#', blank);
  // Without '#' build and sub_build are left as they were.
  if (hash == std::string::npos) return true;
  const char* rest = text.c_str() + hash + 1;
  // A "DEV" or "gg" build sets build to 0 and leaves sub_build as it was.
  if (std::strncmp(rest, "DEV", 3) == 0 || std::strncmp(rest, "gg", 2) == 0) {
    version->build = 0;
    return true;
  }
  int build = -1, sub_build = -1;
  const int numbers = std::sscanf(rest, "%d.%d", &build, &sub_build);
  if (numbers == 2) {
    version->build = build;
    version->sub_build = sub_build;
    return true;
  }
  if (numbers == 1) {
    version->build = build;
    version->sub_build = 0;
    return true;
  }
  BASE_LOG(ERROR) << "Unknown kernel patch version " << rest;
  return false;
}

std::string KernelVersionText() { return KernelVersionRecord().text; }

bool GetKernelVersion(KernelVersion* version) {
  const KernelVersion& record = KernelVersionRecord();
  // Fails when the stored record has a negative major, as after a parse failure.
  if (record.major < 0) return false;
  *version = record;
  return true;
}

// Accepts the empty text or one of six fixed words, compared exactly.
bool ValidateModeText(const std::string& text) {
  return text.empty() || text == "all" || text == "none" || text == "startup" ||
         text == "executable" || text == "executable-hot" ||
         text == "executable-all";
}

}  // namespace base
