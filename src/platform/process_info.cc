/*
 * Answers process and machine queries on Linux from sysconf, getpid, /proc/<pid> entries, the
 * environment and getcwd. Failed lookups return 0, an empty string or false instead of an error
 * code.
 */
#include "platform/process_info.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace orvik {
namespace platform {
namespace {

// For example, pid 42 and "stat" give "/proc/42/stat".
std::string ProcPath(uint32_t pid, const char* entry) {
  return "/proc/" + std::to_string(pid) + "/" + entry;
}

}  // namespace

int64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  // sysconf returns -1 when a value is unavailable, which this turns into 0. The product below is
  // computed in int64_t, so it is wide enough even where long is 32 bits.
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<int64_t>(pages) * page_size;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t ParentProcessId(uint32_t pid) {
  // When the process does not exist, the open fails, getline fails, and the result is 0.
  std::ifstream stat(ProcPath(pid, "stat"));
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // "pid (comm) state ppid ...": comm may itself hold ')' and spaces, so
  // the fields resume after the last ')'.
  const size_t comm_end = line.rfind(')');
  if (comm_end == std::string::npos) return 0;
  std::istringstream fields(line.substr(comm_end + 1));
  std::string state;
  long long parent = 0;
  // After the ')', the fields are the state and then the parent id. A parse failure or a negative
  // id gives 0.
  if (!(fields >> state >> parent) || parent < 0) return 0;
  return static_cast<uint32_t>(parent);
}

std::string ProcessExeName(uint32_t pid) {
  const std::string link = ProcPath(pid, "exe");
  std::vector<char> target(PATH_MAX + 1);
  // readlink writes no terminator, so the string is built from the returned length; "/usr/bin/app"
  // yields "app".
  const ssize_t length = readlink(link.c_str(), target.data(), PATH_MAX);
  if (length <= 0) return std::string();
  std::string path(target.data(), static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TemporaryDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string dir = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  // dir is never empty here, so back() is valid.
  if (dir.back() != '/') dir.push_back('/');
  return dir;
}

bool PathExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// Starts with 256 bytes and doubles the buffer while getcwd reports ERANGE. Any other error
// returns false and leaves out untouched.
bool CurrentDirectory(std::string* out) {
  std::vector<char> buffer(256);
  while (true) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      *out = buffer.data();
      return true;
    }
    if (errno != ERANGE) return false;
    buffer.resize(buffer.size() * 2);
  }
}

void WriteDebuggerOutput(const char*) {}

}  // namespace platform
}  // namespace orvik
