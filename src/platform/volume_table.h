#ifndef ORVIK_PLATFORM_VOLUME_TABLE_H_
#define ORVIK_PLATFORM_VOLUME_TABLE_H_

#include <cstdint>
#include <string>
#include <vector>

// How the Linux side of platform/volumes.h sees the machine: the mounted
// file systems of the mount table, with the names, labels and drive types
// that the udev links and sysfs give them. Everything is read below a root
// folder ("/" on the machine, a fixture tree in tests).

namespace orvik {
namespace platform {

struct MountedVolume {
  // \\?\Volume{<uuid>}\, or \\?\Volume{<major>:<minor>}\ without a UUID.
  std::string name;
  // makedev(major, minor): what stat reports as st_dev on the volume.
  uint64_t device = 0;
  // The mount table's file-system type ("ext4", "vfat", "tmpfs").
  std::string type;
  // The mount source ("/dev/vda1", "tmpfs").
  std::string source;
  // Where the volume can be reached, in mount-table order: the mount points
  // not covered by a later mount. Mounts of the volume's root come first in
  // rank; mounts of a sub-folder only count when there is no root mount.
  std::vector<std::string> mount_paths;
  std::string label;
  uint32_t drive_type = 0;
};

// The volumes of <root>/proc/self/mountinfo, one per device, in the order
// of their first mount. Pseudo file systems (proc, sysfs, cgroup, ...) are
// not volumes. An unreadable mount table gives no volume.
std::vector<MountedVolume> ReadVolumeTable(const std::string& root);

// The same for a mount table already read (the text of a mountinfo file).
std::vector<MountedVolume> VolumesOfMountTable(const std::string& root,
                                               const std::string& mountinfo);

// The file-system name the application knows: "FAT32", or "FAT" for a
// FAT12/16 boot sector; "exFAT"; "NTFS"; other types as the table names them.
std::string FileSystemDisplayName(const std::string& root,
                                  const MountedVolume& volume);

// Reads a whole file; false when it cannot be opened or read.
bool ReadFile(const std::string& path, std::string* contents);

// The volume error code (platform/volumes.h) for an errno value.
uint32_t VolumeErrorFromErrno(int error);

}  // namespace platform
}  // namespace orvik

#endif  // ORVIK_PLATFORM_VOLUME_TABLE_H_
