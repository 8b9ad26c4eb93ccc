/*
 * Answers the volume queries declared in the header from one cached table of mounted volumes,
 * built from the text of /proc/self/mountinfo. Each public call first takes a shared snapshot of
 * that table from CurrentVolumes. It then finds its volume by name, or by the st_dev of a path or
 * descriptor, through ResolvePath, FindByName and FindByDevice. Where limits are needed it asks
 * statvfs or fstatvfs, and it copies text out through CopyText under the header's size and NUL
 * rules. An enumeration holds its own snapshot, so a table rebuilt mid-enumeration does not change
 * the names it reports.
 */
#include "platform/volumes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/volume_table.h"

namespace orvik {
namespace platform {

// The open enumeration: `volumes` keeps the snapshot taken by FindFirstVolume alive, and `next` is
// the index of the next name to report, equal to volumes->size() once the last one has gone out.
struct VolumeSearch {
  std::shared_ptr<const std::vector<MountedVolume>> volumes;
  size_t next = 0;
};

namespace {

using VolumeList = std::shared_ptr<const std::vector<MountedVolume>>;

// The opening every volume name shares; IsVolumeName compares its characters without the
// terminating NUL, so any text that starts with them counts as a volume name.
constexpr char kVolumeNamePrefix[] = "\\\\?\\Volume{";

// Reading the udev links and sysfs for every volume of every call would
// make a refresh of the application's table cost a walk of /dev and /sys
// per query; the table is kept until the mount table's text changes.
VolumeList CurrentVolumes() {
  // The cache lives in heap objects reached through function-local statics and is never freed, so
  // none of it is destroyed at process exit; all three are read and written only under this one
  // mutex.
  static std::mutex* const mutex = new std::mutex;
  static std::string* const last_mount_table = new std::string;
  static VolumeList* const last_volumes = new VolumeList;

  // The file is read before the lock is taken, so concurrent callers only serialise the compare
  // and the rebuild; a failed read returns a fresh empty list and leaves the cache untouched.
  std::string mount_table;
  if (!ReadFile("/proc/self/mountinfo", &mount_table)) {
    return std::make_shared<const std::vector<MountedVolume>>();
  }
  std::lock_guard<std::mutex> lock(*mutex);
  // The table is rebuilt on the first successful read and whenever the text differs in any byte;
  // identical text hands back the same shared list, which earlier callers may still hold while a
  // later call replaces it.
  if (*last_volumes == nullptr || mount_table != *last_mount_table) {
    *last_volumes = std::make_shared<const std::vector<MountedVolume>>(
        VolumesOfMountTable("", mount_table));
    *last_mount_table = std::move(mount_table);
  }
  return *last_volumes;
}

// The text needs out_size of at least text.size() + 1 for its NUL: "abc" fits a 4-byte buffer and
// gives kErrorInsufficientBuffer with 3. A null `out` with a nonzero size is
// kErrorInvalidParameter, null with size 0 falls to kErrorInsufficientBuffer, and nothing is
// written on either error.
uint32_t CopyText(const std::string& text, char* out, uint32_t out_size) {
  if (out == nullptr || text.size() >= out_size) {
    return out == nullptr && out_size > 0 ? kErrorInvalidParameter
                                          : kErrorInsufficientBuffer;
  }
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return kVolumeOk;
}

bool IsVolumeName(const char* path) {
  return std::strncmp(path, kVolumeNamePrefix, sizeof(kVolumeNamePrefix) - 1) ==
         0;
}

const MountedVolume* FindByName(const std::vector<MountedVolume>& volumes,
                                const char* name) {
  for (const MountedVolume& volume : volumes) {
    if (volume.name == name) return &volume;
  }
  return nullptr;
}

const MountedVolume* FindByDevice(const std::vector<MountedVolume>& volumes,
                                  uint64_t device) {
  for (const MountedVolume& volume : volumes) {
    if (volume.device == device) return &volume;
  }
  return nullptr;
}

// The volume a path names or lies on, and a path on it that statvfs can
// ask about.
uint32_t ResolvePath(const std::vector<MountedVolume>& volumes,
                     const char* path, const MountedVolume** volume,
                     std::string* query_path) {
  if (path == nullptr) return kErrorInvalidParameter;
  // A volume name is matched exactly and answered through its first mount path; a named volume
  // mounted nowhere sets *volume before returning kErrorNotReady, which GetDriveType relies on.
  if (IsVolumeName(path)) {
    *volume = FindByName(volumes, path);
    if (*volume == nullptr) return kErrorFileNotFound;
    if ((*volume)->mount_paths.empty()) return kErrorNotReady;
    *query_path = (*volume)->mount_paths.front();
    return kVolumeOk;
  }
  // Any other path must exist for stat; its st_dev picks the volume, and the path itself is what
  // statvfs is asked about later.
  struct stat status;
  if (stat(path, &status) != 0) return VolumeErrorFromErrno(errno);
  *volume = FindByDevice(volumes, status.st_dev);
  if (*volume == nullptr) return kErrorUnrecognizedVolume;
  *query_path = path;
  return kVolumeOk;
}

// A text output is skipped only when its pointer is null and its size 0, so a null pointer with a
// size reaches CopyText and is reported. The label is written before the file-system name, and an
// error from either returns before any numeric output is set. The component length is f_namemax
// clamped to UINT32_MAX; the flags are f_flag cut to 32 bits.
uint32_t FillInformation(const MountedVolume& volume,
                         const struct statvfs& limits, char* label,
                         uint32_t label_size, uint64_t* serial_number,
                         uint32_t* max_component_length,
                         uint32_t* file_system_flags, char* file_system_name,
                         uint32_t file_system_name_size) {
  if (label != nullptr || label_size > 0) {
    if (uint32_t error = CopyText(volume.label, label, label_size))
      return error;
  }
  if (file_system_name != nullptr || file_system_name_size > 0) {
    if (uint32_t error = CopyText(FileSystemDisplayName("", volume),
                                  file_system_name, file_system_name_size)) {
      return error;
    }
  }
  if (serial_number != nullptr) *serial_number = volume.device;
  if (max_component_length != nullptr) {
    *max_component_length = static_cast<uint32_t>(
        limits.f_namemax > UINT32_MAX ? UINT32_MAX : limits.f_namemax);
  }
  if (file_system_flags != nullptr) {
    *file_system_flags = static_cast<uint32_t>(limits.f_flag);
  }
  return kVolumeOk;
}

}  // namespace

uint32_t FindFirstVolume(VolumeSearch** search, char* name,
                         uint32_t name_size) {
  // *search is cleared first so every failure leaves it null, and the enumeration is allocated
  // only after the first name has been copied, so an error leaves the caller nothing to close; it
  // starts at index 1 because index 0 has just been reported.
  if (search == nullptr) return kErrorInvalidParameter;
  *search = nullptr;
  VolumeList volumes = CurrentVolumes();
  if (volumes->empty()) return kErrorNoMoreFiles;
  if (uint32_t error = CopyText(volumes->front().name, name, name_size)) {
    return error;
  }
  *search = new VolumeSearch{std::move(volumes), 1};
  return kVolumeOk;
}

uint32_t FindNextVolume(VolumeSearch* search, char* name, uint32_t name_size) {
  if (search == nullptr) return kErrorInvalidHandle;
  if (search->next >= search->volumes->size()) return kErrorNoMoreFiles;
  // A name that does not fit returns before `next` moves, so the same volume can be asked for
  // again with a larger buffer.
  if (uint32_t error =
          CopyText((*search->volumes)[search->next].name, name, name_size)) {
    return error;
  }
  ++search->next;
  return kVolumeOk;
}

void FindVolumeClose(VolumeSearch* search) { delete search; }

uint32_t GetVolumePathNamesForVolumeName(const char* volume_name, char* buffer,
                                         uint32_t buffer_size,
                                         uint32_t* returned_length) {
  // A null buffer is accepted with size 0, so a first call can learn the length the list needs.
  if (volume_name == nullptr || returned_length == nullptr ||
      (buffer == nullptr && buffer_size > 0)) {
    return kErrorInvalidParameter;
  }
  if (!IsVolumeName(volume_name)) return kErrorInvalidName;
  VolumeList volumes = CurrentVolumes();
  const MountedVolume* volume = FindByName(*volumes, volume_name);
  if (volume == nullptr) return kErrorFileNotFound;

  // Example: mount paths "/" and "/mnt/x" give "/", NUL, "/mnt/x", NUL, NUL, which is 2 + 7 + 1 =
  // 10 bytes; no mount paths give the lone final NUL.
  std::string list;
  for (const std::string& path : volume->mount_paths) {
    list += path;
    list += '\0';
  }
  list += '\0';
  if (list.size() > UINT32_MAX) return kErrorFilenameTooLong;
  *returned_length = static_cast<uint32_t>(list.size());
  // *returned_length is set before the size check, so kErrorMoreData still reports the bytes
  // needed.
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
  VolumeList volumes = CurrentVolumes();
  const MountedVolume* volume = nullptr;
  std::string query_path;
  if (uint32_t error = ResolvePath(*volumes, root_path, &volume, &query_path)) {
    return error;
  }
  struct statvfs limits;
  if (statvfs(query_path.c_str(), &limits) != 0) {
    return VolumeErrorFromErrno(errno);
  }
  return FillInformation(*volume, limits, label, label_size, serial_number,
                         max_component_length, file_system_flags,
                         file_system_name, file_system_name_size);
}

uint32_t GetVolumeInformationByHandle(
    int64_t handle, char* label, uint32_t label_size, uint64_t* serial_number,
    uint32_t* max_component_length, uint32_t* file_system_flags,
    char* file_system_name, uint32_t file_system_name_size) {
  // The descriptor must fit an int for fstat; a negative or larger handle is rejected without any
  // system call.
  if (handle < 0 || handle > INT_MAX) return kErrorInvalidHandle;
  const int descriptor = static_cast<int>(handle);
  struct stat status;
  struct statvfs limits;
  // fstatvfs runs only if fstat succeeded, so errno comes from whichever call failed.
  if (fstat(descriptor, &status) != 0 || fstatvfs(descriptor, &limits) != 0) {
    return VolumeErrorFromErrno(errno);
  }
  VolumeList volumes = CurrentVolumes();
  const MountedVolume* volume = FindByDevice(*volumes, status.st_dev);
  if (volume == nullptr) return kErrorUnrecognizedVolume;
  return FillInformation(*volume, limits, label, label_size, serial_number,
                         max_component_length, file_system_flags,
                         file_system_name, file_system_name_size);
}

uint32_t GetDriveType(const char* root_path) {
  VolumeList volumes = CurrentVolumes();
  const MountedVolume* volume = nullptr;
  std::string query_path;
  // Only a failure that leaves no volume gives kDriveNoRootDirectory: a null path, a path stat
  // rejects, an unknown device or an unknown name. A known volume name mounted nowhere still
  // reports its stored drive type.
  if (ResolvePath(*volumes, root_path, &volume, &query_path) != kVolumeOk &&
      volume == nullptr) {
    return kDriveNoRootDirectory;
  }
  return volume->drive_type;
}

uint32_t GetDiskTotalBytes(const char* root_path, uint64_t* total_bytes) {
  if (total_bytes == nullptr) return kErrorInvalidParameter;
  VolumeList volumes = CurrentVolumes();
  const MountedVolume* volume = nullptr;
  std::string query_path;
  if (uint32_t error = ResolvePath(*volumes, root_path, &volume, &query_path)) {
    return error;
  }
  struct statvfs limits;
  if (statvfs(query_path.c_str(), &limits) != 0) {
    return VolumeErrorFromErrno(errno);
  }
  uint64_t total = 0;
  // Example: 1,000 blocks of 4,096 bytes give 4,096,000; a product past 64 bits saturates at
  // UINT64_MAX instead of wrapping.
  if (__builtin_mul_overflow(static_cast<uint64_t>(limits.f_blocks),
                             static_cast<uint64_t>(limits.f_frsize), &total)) {
    total = UINT64_MAX;
  }
  *total_bytes = total;
  return kVolumeOk;
}

}  // namespace platform
}  // namespace orvik
