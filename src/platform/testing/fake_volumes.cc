/*
 * Simulates a machine's volumes in one process-wide Machine record guarded by a mutex; the volume
 * API functions here read it, and the extern "C" hooks at the end script it. Every API call except
 * GetDriveType and FindVolumeClose first goes through Enter, which counts the call by name and may
 * return a scripted failure, before looking up volumes by name or by mount path. Enumeration walks
 * either the added volumes' names or a scripted list, keeping its position in a heap-allocated
 * VolumeSearch. Scripts and counts last until orvik_fake_volumes_reset.
 */
#include "platform/testing/fake_volumes.h"

#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/volumes.h"

namespace orvik {
namespace platform {

// next is the index in the current name list that the following FindNextVolume reads;
// FindFirstVolume creates the search at 1.
struct VolumeSearch {
  size_t next = 0;
};

namespace {

// One added volume. mount_paths keep the order they were given in, which is the order the
// path-names call reports them.
struct FakeVolume {
  std::string name;
  std::vector<std::string> mount_paths;
  std::string label;
  uint64_t serial_number = 0;
  uint32_t max_component_length = 0;
  uint32_t flags = 0;
  std::string file_system;
  uint32_t drive_type = kDriveUnknown;
  uint64_t total_bytes = 0;
};

// Enter decrements remaining only while it is positive: a count of 2 fails two matching calls, -1
// never runs out, and a spent entry at 0 is skipped.
struct Failure {
  std::string call;
  std::string volume;  // empty: any
  uint32_t error = 0;
  int remaining = 0;  // -1: forever
};

// Consumed the same way as Failure, but consulted only after Enter has found no failure for the
// call.
struct PathNamesScript {
  std::string volume;
  uint32_t error = 0;
  uint32_t returned_length = 0;
  int remaining = 0;
};

// enumeration is used only while enumeration_scripted is set; otherwise the volumes' names are
// listed in the order they were added. handles maps a bound handle to a volume name or mount path,
// and calls counts each call by its name.
struct Machine {
  std::vector<FakeVolume> volumes;
  std::vector<std::string> enumeration;
  bool enumeration_scripted = false;
  std::vector<Failure> failures;
  std::vector<PathNamesScript> path_names_scripts;
  std::map<int64_t, std::string> handles;
  std::map<std::string, int> calls;
};

std::mutex& MachineMutex() {
  // Both singletons are created once and never deleted, so calls made during static destruction
  // still find them. Every access to the Machine holds this mutex.
  static std::mutex* const mutex = new std::mutex;
  return *mutex;
}

Machine& TheMachine() {
  static Machine* const machine = new Machine;
  return *machine;
}

std::vector<std::string> SplitLines(const char* text) {
  std::vector<std::string> lines;
  // Null or empty gives no entries. A trailing '\n' adds no entry, while "a\n\nb" gives an empty
  // middle entry.
  if (text == nullptr || *text == '\0') return lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line, '\n')) lines.push_back(line);
  return lines;
}

std::string WithoutTrailingSlash(std::string path) {
  // Strips trailing '/' and '\\' but always keeps at least one character, so "/mnt//" becomes
  // "/mnt" and "/" stays "/".
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) {
    path.pop_back();
  }
  return path;
}

const FakeVolume* FindVolume(const Machine& machine, const std::string& path) {
  // An exact name match is tried first. After that, mount paths match with trailing separators
  // ignored on both sides. When several volumes match, the one added first answers.
  for (const FakeVolume& volume : machine.volumes) {
    if (volume.name == path) return &volume;
  }
  const std::string directory = WithoutTrailingSlash(path);
  for (const FakeVolume& volume : machine.volumes) {
    for (const std::string& mount_path : volume.mount_paths) {
      if (WithoutTrailingSlash(mount_path) == directory) return &volume;
    }
  }
  return nullptr;
}

// Counts the call and answers the first matching scripted failure.
uint32_t Enter(Machine& machine, const char* call, const std::string& volume) {
  ++machine.calls[call];
  for (Failure& failure : machine.failures) {
    // A spent entry is passed over, so a later entry for the same call can answer. An entry with
    // an empty volume matches any key.
    if (failure.call != call || failure.remaining == 0) continue;
    if (!failure.volume.empty() && failure.volume != volume) continue;
    if (failure.remaining > 0) --failure.remaining;
    return failure.error;
  }
  return kVolumeOk;
}

uint32_t CopyText(const std::string& text, char* out, uint32_t out_size) {
  // Room is needed for the terminator: "C" fits an out_size of 2 but not 1. A null out is reported
  // as a buffer that is too small.
  if (out == nullptr || text.size() >= out_size)
    return kErrorInsufficientBuffer;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return kVolumeOk;
}

uint32_t NameAt(const Machine& machine, size_t index, char* name,
                uint32_t name_size) {
  const std::vector<std::string>* names = &machine.enumeration;
  std::vector<std::string> volume_names;
  // Without a script, the list is rebuilt from the volumes on each call, so volumes added during
  // an enumeration show up in it. An index past the end answers kErrorNoMoreFiles.
  if (!machine.enumeration_scripted) {
    for (const FakeVolume& volume : machine.volumes) {
      volume_names.push_back(volume.name);
    }
    names = &volume_names;
  }
  if (index >= names->size()) return kErrorNoMoreFiles;
  return CopyText((*names)[index], name, name_size);
}

uint32_t Information(const FakeVolume& volume, char* label, uint32_t label_size,
                     uint64_t* serial_number, uint32_t* max_component_length,
                     uint32_t* flags, char* file_system,
                     uint32_t file_system_size) {
  // The label and file-system buffers are required. A label error returns before anything else is
  // written. The numeric outputs are written only when their pointers are non-null.
  if (uint32_t error = CopyText(volume.label, label, label_size)) return error;
  if (uint32_t error =
          CopyText(volume.file_system, file_system, file_system_size)) {
    return error;
  }
  if (serial_number != nullptr) *serial_number = volume.serial_number;
  if (max_component_length != nullptr) {
    *max_component_length = volume.max_component_length;
  }
  if (flags != nullptr) *flags = volume.flags;
  return kVolumeOk;
}

}  // namespace

// The search pointer is cleared first, so on any failure the caller gets null and has nothing to
// close. After name 0 is copied, the cursor starts at 1.
uint32_t FindFirstVolume(VolumeSearch** search, char* name,
                         uint32_t name_size) {
  std::lock_guard<std::mutex> lock(MachineMutex());
  Machine& machine = TheMachine();
  *search = nullptr;
  if (uint32_t error = Enter(machine, "FindFirstVolume", "")) return error;
  if (uint32_t error = NameAt(machine, 0, name, name_size)) return error;
  *search = new VolumeSearch{1};
  return kVolumeOk;
}

uint32_t FindNextVolume(VolumeSearch* search, char* name, uint32_t name_size) {
  std::lock_guard<std::mutex> lock(MachineMutex());
  Machine& machine = TheMachine();
  if (uint32_t error = Enter(machine, "FindNextVolume", "")) return error;
  // The cursor advances only on success, so a retry after a failure or a buffer that was too small
  // reads the same name again.
  if (uint32_t error = NameAt(machine, search->next, name, name_size)) {
    return error;
  }
  ++search->next;
  return kVolumeOk;
}

void FindVolumeClose(VolumeSearch* search) {
  {
    std::lock_guard<std::mutex> lock(MachineMutex());
    // Closing is counted but bypasses Enter, so scripts cannot make it fail. The search is freed
    // after the lock is released.
    ++TheMachine().calls["FindVolumeClose"];
  }
  delete search;
}

uint32_t GetVolumePathNamesForVolumeName(const char* volume_name, char* buffer,
                                         uint32_t buffer_size,
                                         uint32_t* returned_length) {
  std::lock_guard<std::mutex> lock(MachineMutex());
  Machine& machine = TheMachine();
  if (uint32_t error =
          Enter(machine, "GetVolumePathNamesForVolumeName", volume_name)) {
    return error;
  }
  // A matching script writes returned_length, leaves the buffer untouched, and returns its error.
  for (PathNamesScript& script : machine.path_names_scripts) {
    if (script.volume != volume_name || script.remaining == 0) continue;
    if (script.remaining > 0) --script.remaining;
    *returned_length = script.returned_length;
    return script.error;
  }
  const FakeVolume* volume = nullptr;
  // This matches names only, and the loop does not stop at a match, so with duplicate names the
  // volume added last answers.
  for (const FakeVolume& candidate : machine.volumes) {
    if (candidate.name == volume_name) volume = &candidate;
  }
  if (volume == nullptr) return kErrorFileNotFound;
  std::string list;
  // Builds a list ending in a double NUL: mount paths "/" and "/mnt" give "/\0/mnt\0\0", length 8;
  // no mount paths give "\0", length 1.
  for (const std::string& path : volume->mount_paths) {
    list += path;
    list += '\0';
  }
  list += '\0';
  *returned_length = static_cast<uint32_t>(list.size());
  // The needed length is reported even when the buffer is too small, so the caller can retry with
  // that size.
  if (list.size() > buffer_size) return kErrorMoreData;
  std::memcpy(buffer, list.data(), list.size());
  return kVolumeOk;
}

uint32_t GetVolumeInformation(const char* root_path, char* label,
                              uint32_t label_size, uint64_t* serial_number,
                              uint32_t* max_component_length,
                              uint32_t* file_system_flags,
                              char* file_system_name,
                              uint32_t file_system_name_size) {
  std::lock_guard<std::mutex> lock(MachineMutex());
  Machine& machine = TheMachine();
  const FakeVolume* volume = FindVolume(machine, root_path);
  // Failures are keyed by the volume's name even when root_path is one of its mount paths. An
  // unknown path is keyed by itself and then answers kErrorPathNotFound.
  const std::string key = volume != nullptr ? volume->name : root_path;
  if (uint32_t error = Enter(machine, "GetVolumeInformation", key))
    return error;
  if (volume == nullptr) return kErrorPathNotFound;
  return Information(*volume, label, label_size, serial_number,
                     max_component_length, file_system_flags, file_system_name,
                     file_system_name_size);
}

uint32_t GetVolumeInformationByHandle(
    int64_t handle, char* label, uint32_t label_size, uint64_t* serial_number,
    uint32_t* max_component_length, uint32_t* file_system_flags,
    char* file_system_name, uint32_t file_system_name_size) {
  std::lock_guard<std::mutex> lock(MachineMutex());
  Machine& machine = TheMachine();
  auto bound = machine.handles.find(handle);
  // An unbound handle gets an empty key; that key matches only unscoped failures and then answers
  // kErrorInvalidHandle.
  const std::string key = bound != machine.handles.end() ? bound->second : "";
  if (uint32_t error = Enter(machine, "GetVolumeInformationByHandle", key)) {
    return error;
  }
  // A bound key goes through FindVolume, so a handle bound to a mount path also resolves.
  const FakeVolume* volume = key.empty() ? nullptr : FindVolume(machine, key);
  if (volume == nullptr) return kErrorInvalidHandle;
  return Information(*volume, label, label_size, serial_number,
                     max_component_length, file_system_flags, file_system_name,
                     file_system_name_size);
}

uint32_t GetDriveType(const char* root_path) {
  std::lock_guard<std::mutex> lock(MachineMutex());
  Machine& machine = TheMachine();
  // Counted but never failed by scripts. An unknown path answers kDriveNoRootDirectory.
  ++machine.calls["GetDriveType"];
  const FakeVolume* volume = FindVolume(machine, root_path);
  return volume != nullptr ? volume->drive_type : kDriveNoRootDirectory;
}

uint32_t GetDiskTotalBytes(const char* root_path, uint64_t* total_bytes) {
  std::lock_guard<std::mutex> lock(MachineMutex());
  Machine& machine = TheMachine();
  const FakeVolume* volume = FindVolume(machine, root_path);
  // Keyed the same way as GetVolumeInformation.
  const std::string key = volume != nullptr ? volume->name : root_path;
  if (uint32_t error = Enter(machine, "GetDiskTotalBytes", key)) return error;
  if (volume == nullptr) return kErrorPathNotFound;
  *total_bytes = volume->total_bytes;
  return kVolumeOk;
}

}  // namespace platform
}  // namespace orvik

using orvik::platform::FakeVolume;
using orvik::platform::MachineMutex;
using orvik::platform::TheMachine;

extern "C" {

void orvik_fake_volumes_reset(void) {
  std::lock_guard<std::mutex> lock(MachineMutex());
  // Assigning a fresh Machine clears volumes, scripts, handles and counts. Searches already handed
  // out keep their own index.
  TheMachine() = orvik::platform::Machine();
}

void orvik_fake_volumes_add(const char* name, const char* mount_paths,
                            const char* label, uint64_t serial_number,
                            uint32_t max_component_length, uint32_t flags,
                            const char* file_system, uint32_t drive_type,
                            uint64_t total_bytes) {
  std::lock_guard<std::mutex> lock(MachineMutex());
  FakeVolume volume;
  // name, label and file_system are turned into std::string, so they may not be null. A null or
  // empty mount_paths means none.
  volume.name = name;
  volume.mount_paths = orvik::platform::SplitLines(mount_paths);
  volume.label = label;
  volume.serial_number = serial_number;
  volume.max_component_length = max_component_length;
  volume.flags = flags;
  volume.file_system = file_system;
  volume.drive_type = drive_type;
  volume.total_bytes = total_bytes;
  TheMachine().volumes.push_back(std::move(volume));
}

void orvik_fake_volumes_set_enumeration(const char* names) {
  std::lock_guard<std::mutex> lock(MachineMutex());
  // Once set, the list stays in use until reset; passing "" lists no names at all.
  TheMachine().enumeration = orvik::platform::SplitLines(names);
  TheMachine().enumeration_scripted = true;
}

void orvik_fake_volumes_fail(const char* call, const char* volume,
                             uint32_t error, int count) {
  std::lock_guard<std::mutex> lock(MachineMutex());
  // A null volume scopes the failure to any volume. Entries are tried in the order added, so an
  // earlier unscoped failure answers before a later scoped one for the same call.
  TheMachine().failures.push_back(
      {call, volume != nullptr ? volume : "", error, count});
}

void orvik_fake_volumes_script_path_names(const char* volume, uint32_t error,
                                          uint32_t returned_length, int count) {
  std::lock_guard<std::mutex> lock(MachineMutex());
  TheMachine().path_names_scripts.push_back(
      {volume, error, returned_length, count});
}

void orvik_fake_volumes_bind_handle(int64_t handle, const char* volume) {
  std::lock_guard<std::mutex> lock(MachineMutex());
  // Binding the same handle again replaces its volume.
  TheMachine().handles[handle] = volume;
}

int orvik_fake_volumes_calls(const char* call) {
  std::lock_guard<std::mutex> lock(MachineMutex());
  // find does not insert, so a call that was never made reads as 0 without creating a count.
  auto it = TheMachine().calls.find(call);
  return it == TheMachine().calls.end() ? 0 : it->second;
}

}  // extern "C"
