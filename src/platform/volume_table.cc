/*
 * Builds the Linux volume list from mountinfo text, udev links and sysfs files, all read below a
 * root folder. Each mountinfo line becomes a Mount. Mounts covered by a later mount on the same
 * point or a parent folder are marked hidden, pseudo file systems are dropped, and all mounts of
 * one device number merge into one MountedVolume, kept in order of first appearance. Names and
 * labels come from the by-uuid and by-label links, matched by device number or by resolved device
 * path. The drive type comes from the file-system type, the source name and the sysfs removable
 * flag.
 */
#include "platform/volume_table.h"

#include <dirent.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "platform/volumes.h"

namespace orvik {
namespace platform {
namespace {

struct Mount {
  // makedev of the line's major:minor field.
  uint64_t device = 0;
  std::string root;         // the folder of the file system that is mounted
  std::string mount_point;  // where it is mounted
  std::string type;
  std::string source;
};

// Matched exactly by IsPseudoFileSystem; cgroup and cgroup2 are caught there by prefix instead.
constexpr const char* kPseudoFileSystems[] = {
    "proc",      "sysfs",      "devtmpfs",    "devpts", "mqueue",   "debugfs",
    "tracefs",   "securityfs", "pstore",      "bpf",    "configfs", "fusectl",
    "hugetlbfs", "autofs",     "binfmt_misc", "nsfs",
};

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool IsPseudoFileSystem(const std::string& type) {
  if (StartsWith(type, "cgroup")) return true;
  for (const char* pseudo : kPseudoFileSystems) {
    if (type == pseudo) return true;
  }
  return false;
}

// The mount table writes space, tab, newline and backslash as \ooo.
std::string DecodeOctalEscapes(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a backslash followed by three octal digits is decoded, and the first digit must be 0-3
    // so the value fits in a byte. \040 gives 0*64 + 4*8 + 0 = 32, a space. A lone backslash or \9
    // is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' &&
        text[i + 1] <= '3' && text[i + 2] >= '0' && text[i + 2] <= '7' &&
        text[i + 3] >= '0' && text[i + 3] <= '7') {
      decoded +=
          static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                            (text[i + 3] - '0'));
      // Skips the three digits; the loop's ++i then steps past the last one.
      i += 3;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The value of one hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// udev writes unsafe characters of a link name as \xNN.
std::string DecodeHexEscapes(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // \x20 gives 2*16 + 0 = 32, a space, as in a label link named My\x20Disk.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
      decoded +=
          static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
      i += 3;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace

// Returns false only when the file cannot be opened, and *contents is then left as it was.
bool ReadFile(const std::string& path, std::string* contents) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream buffer;
  buffer << file.rdbuf();
  *contents = buffer.str();
  return true;
}

namespace {

// "major:minor\n" as sysfs writes a block device's number.
bool ReadDeviceNumber(const std::string& path, uint64_t* device) {
  std::string text;
  unsigned major_number = 0, minor_number = 0;
  // sscanf must fill both numbers: "8:17\n" becomes makedev(8, 17), while text without a colon
  // fails.
  if (!ReadFile(path, &text) ||
      std::sscanf(text.c_str(), "%u:%u", &major_number, &minor_number) != 2) {
    return false;
  }
  *device = makedev(major_number, minor_number);
  return true;
}

// Splits on any run of whitespace, so an empty line gives no field.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream stream(line);
  std::string field;
  while (stream >> field) fields.push_back(field);
  return fields;
}

// One line of /proc/<pid>/mountinfo:
//   id parent major:minor root mount-point options [optional...] - type source
//   super-options
bool ParseMountLine(const std::string& line, Mount* mount) {
  std::vector<std::string> fields = SplitFields(line);
  // Optional fields start at index 6 and run up to the lone "-". In "26 1 8:1 / / rw shared:1 -
  // ext4 /dev/sda1 rw" the separator is at 7, the type at 8 and the source at 9.
  size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  // The line needs the six fixed fields plus a type and a source after the separator. "26 1 8:1 /
  // / rw - ext4" has its separator at 6 and only 8 fields, so 6 + 2 >= 8 rejects it. A line with
  // no "-" leaves separator at fields.size() and is rejected too.
  if (fields.size() < 6 || separator + 2 >= fields.size()) return false;
  unsigned major_number = 0, minor_number = 0;
  // A device field such as "x:y" rejects the line.
  if (std::sscanf(fields[2].c_str(), "%u:%u", &major_number, &minor_number) !=
      2) {
    return false;
  }
  mount->device = makedev(major_number, minor_number);
  mount->root = DecodeOctalEscapes(fields[3]);
  mount->mount_point = DecodeOctalEscapes(fields[4]);
  mount->type = fields[separator + 1];
  mount->source = DecodeOctalEscapes(fields[separator + 2]);
  return true;
}

// "/dev/mapper/x" gives "/dev/mapper", "/sda1" gives "/", and a path with no slash gives ".".
std::string Dirname(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Everything after the last slash, or the whole path when there is none; a trailing slash gives an
// empty string.
std::string Basename(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Joins `target` to `folder` and folds "." and "..", without asking the
// file system: links below the root name paths as seen from the machine.
std::string ResolveLexically(const std::string& folder,
                             const std::string& target) {
  // An absolute target replaces the folder; a relative one is appended to it.
  std::string joined =
      target.empty() || target[0] != '/' ? folder + "/" + target : target;
  std::vector<std::string> parts;
  std::istringstream stream(joined);
  std::string part;
  while (std::getline(stream, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." at the top stays at the root: "/dev/../../x" gives "/x".
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  std::string resolved;
  for (const std::string& p : parts) resolved += "/" + p;
  return resolved.empty() ? "/" : resolved;
}

// Follows the links of a device path below the root ("/dev/mapper/x" ->
// "/dev/dm-0"), a bounded number of times.
std::string ResolveDevicePath(const std::string& root, std::string path) {
  // At most 8 links are followed, so a link loop ends at whatever path the eighth hop reached.
  for (int hops = 0; hops < 8; ++hops) {
    char target[4096];
    // readlink adds no terminator, so the returned length builds the string. A path that is not a
    // link, or does not exist, ends the walk with the current path.
    ssize_t length =
        readlink((root + path).c_str(), target, sizeof(target) - 1);
    if (length <= 0) break;
    // A relative target resolves against the link's own folder: "/dev/mapper/vg-home" pointing at
    // "../dm-0" gives "/dev/dm-0".
    path = ResolveLexically(Dirname(path), std::string(target, length));
  }
  return path;
}

// True when the later mount sits on the same point, on "/", or on a parent folder. The '/' check
// keeps "/mnt/ab" from counting as under "/mnt/a". "/mnt/a/b" is covered by a later "/mnt/a", but
// not by a later "/mnt/a/b/c".
bool IsCoveredBy(const std::string& mount_point, const std::string& later) {
  if (later == mount_point || later == "/") return true;
  return mount_point.size() > later.size() &&
         mount_point.compare(0, later.size(), later) == 0 &&
         mount_point[later.size()] == '/';
}

// The names that udev links in <root>/dev/disk/<folder> give devices
// (UUIDs, labels), by device number and by device path.
struct DeviceNames {
  // Keyed by the sysfs device number of the link's target.
  std::map<uint64_t, std::string> by_device;
  // Keyed by the link target's resolved path, such as "/dev/sda1"; filled even when sysfs has no
  // number for it.
  std::map<std::string, std::string> by_path;

  // A match on the device number wins over a match on the path. The returned pointer points into a
  // map and lives as long as this object.
  const std::string* Find(uint64_t device, const std::string& path) const {
    auto it = by_device.find(device);
    if (it != by_device.end()) return &it->second;
    auto by_path_it = by_path.find(path);
    return by_path_it == by_path.end() ? nullptr : &by_path_it->second;
  }
};

// A missing link folder gives empty maps. When several links name one device, the last one readdir
// returns wins.
DeviceNames ReadDeviceNames(const std::string& root, const char* folder) {
  DeviceNames names;
  const std::string link_folder = std::string("/dev/disk/") + folder;
  DIR* dir = opendir((root + link_folder).c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string link_name = entry->d_name;
    if (link_name == "." || link_name == "..") continue;
    char target[4096];
    ssize_t length = readlink((root + link_folder + "/" + link_name).c_str(),
                              target, sizeof(target) - 1);
    if (length <= 0) continue;
    // Link targets are relative to the link folder, so "../../sdb1" in /dev/disk/by-uuid becomes
    // "/dev/sdb1", without the root prefix.
    std::string device_path =
        ResolveLexically(link_folder, std::string(target, length));
    std::string name = DecodeHexEscapes(link_name);
    uint64_t device = 0;
    // The number is looked up under the target's base name, such as /sys/class/block/sdb1/dev.
    if (ReadDeviceNumber(
            root + "/sys/class/block/" + Basename(device_path) + "/dev",
            &device)) {
      names.by_device[device] = name;
    }
    names.by_path[device_path] = name;
  }
  closedir(dir);
  return names;
}

// Block devices, and their partitions, whose disk is marked removable.
std::map<uint64_t, bool> ReadRemovableDevices(const std::string& root) {
  std::map<uint64_t, bool> removable;
  const std::string sys_block = root + "/sys/block";
  DIR* dir = opendir(sys_block.c_str());
  if (dir == nullptr) return removable;
  while (dirent* entry = readdir(dir)) {
    std::string disk = entry->d_name;
    if (disk == "." || disk == "..") continue;
    const std::string disk_folder = sys_block + "/" + disk;
    std::string flag;
    // Content starting with '1' counts as removable; a missing or empty file counts as fixed.
    bool is_removable = ReadFile(disk_folder + "/removable", &flag) &&
                        !flag.empty() && flag[0] == '1';
    uint64_t device = 0;
    if (ReadDeviceNumber(disk_folder + "/dev", &device)) {
      removable[device] = is_removable;
    }
    // Partitions are sub-folders of the disk's sysfs folder whose names start with the disk's name
    // (sdb1 under sdb), and they take the disk's flag.
    DIR* partitions = opendir(disk_folder.c_str());
    if (partitions == nullptr) continue;
    while (dirent* part = readdir(partitions)) {
      std::string name = part->d_name;
      if (name == "." || name == ".." || !StartsWith(name, disk.c_str()))
        continue;
      if (ReadDeviceNumber(disk_folder + "/" + name + "/dev", &device)) {
        removable[device] = is_removable;
      }
    }
    closedir(partitions);
  }
  closedir(dir);
  return removable;
}

// Checks in this order: remote, RAM disk, optical, then removable or fixed. The type decides
// before the removable flag, so a tmpfs is a RAM disk whatever its device. zram is found by the
// source's base name, as in ext4 on /dev/zram0.
uint32_t DriveTypeOf(const std::string& type,
                     const std::string& source_basename, bool removable) {
  if (StartsWith(type, "nfs") || StartsWith(type, "smb") || type == "cifs" ||
      type == "ceph" || type == "9p" || type == "fuse.sshfs") {
    return kDriveRemote;
  }
  if (type == "tmpfs" || type == "ramfs" ||
      StartsWith(source_basename, "zram")) {
    return kDriveRamDisk;
  }
  if (type == "iso9660" || type == "udf") return kDriveOptical;
  return removable ? kDriveRemovable : kDriveFixed;
}

}  // namespace

std::vector<MountedVolume> ReadVolumeTable(const std::string& root) {
  std::string text;
  // A missing mountinfo gives an empty list, the same as a table with no volume.
  if (!ReadFile(root + "/proc/self/mountinfo", &text)) return {};
  return VolumesOfMountTable(root, text);
}

std::vector<MountedVolume> VolumesOfMountTable(const std::string& root,
                                               const std::string& text) {
  std::vector<Mount> mounts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    Mount mount;
    // Lines that fail to parse are dropped and take no part in the covering check below.
    if (ParseMountLine(line, &mount)) mounts.push_back(std::move(mount));
  }

  // A mount is hidden when any later line covers its mount point, because later lines are taken as
  // mounted on top. With /mnt/a (sdb1), then /mnt/a/b (sdc1), then /mnt/a (tmpfs), the first two
  // are hidden and only the tmpfs stays visible.
  std::vector<bool> visible(mounts.size(), true);
  for (size_t i = 0; i < mounts.size(); ++i) {
    for (size_t later = i + 1; later < mounts.size() && visible[i]; ++later) {
      if (IsCoveredBy(mounts[i].mount_point, mounts[later].mount_point)) {
        visible[i] = false;
      }
    }
  }

  // The udev and sysfs data is read once per call, whether or not any mount needs it.
  const DeviceNames uuids = ReadDeviceNames(root, "by-uuid");
  const DeviceNames labels = ReadDeviceNames(root, "by-label");
  const std::map<uint64_t, bool> removable = ReadRemovableDevices(root);

  std::vector<MountedVolume> volumes;
  // Maps a device number to its index in volumes, and in sub_folder_mounts, which grows in step.
  std::map<uint64_t, size_t> index_of_device;
  std::vector<std::vector<std::string>> sub_folder_mounts;
  for (size_t i = 0; i < mounts.size(); ++i) {
    const Mount& mount = mounts[i];
    if (IsPseudoFileSystem(mount.type)) continue;
    // Only a device's first mount creates its volume, so the name, type, source and drive type
    // come from that line even when it is hidden.
    auto [it, is_new] = index_of_device.emplace(mount.device, volumes.size());
    if (is_new) {
      MountedVolume volume;
      volume.device = mount.device;
      volume.type = mount.type;
      volume.source = mount.source;
      // Only absolute sources are followed through links; sources such as "tmpfs" or
      // "server:/export" are used as they stand.
      const std::string device_path =
          mount.source.empty() || mount.source[0] != '/'
              ? mount.source
              : ResolveDevicePath(root, mount.source);
      const std::string* uuid = uuids.Find(mount.device, device_path);
      // Without a UUID the name uses the device numbers: 0:40 gives \\?\Volume{0:40}\.
      volume.name = uuid != nullptr
                        ? "\\\\?\\Volume{" + *uuid + "}\\"
                        : "\\\\?\\Volume{" +
                              std::to_string(major(mount.device)) + ":" +
                              std::to_string(minor(mount.device)) + "}\\";
      const std::string* label = labels.Find(mount.device, device_path);
      if (label != nullptr) volume.label = *label;
      auto removable_it = removable.find(mount.device);
      // A device that sysfs does not know counts as not removable.
      volume.drive_type =
          DriveTypeOf(mount.type, Basename(device_path),
                      removable_it != removable.end() && removable_it->second);
      volumes.push_back(std::move(volume));
      sub_folder_mounts.emplace_back();
    }
    // A hidden mount still creates its volume above, but it adds no path.
    if (!visible[i]) continue;
    // A mount of the file system's own root is a full mount path. A bind mount of a sub-folder is
    // kept apart and used only below.
    if (mount.root == "/") {
      volumes[it->second].mount_paths.push_back(mount.mount_point);
    } else {
      sub_folder_mounts[it->second].push_back(mount.mount_point);
    }
  }
  // Sub-folder mount points stand in only for a volume with no visible root mount; otherwise they
  // are dropped. sda1's /srv/home is dropped because / and /srv/again exist.
  for (size_t i = 0; i < volumes.size(); ++i) {
    if (volumes[i].mount_paths.empty()) {
      volumes[i].mount_paths = std::move(sub_folder_mounts[i]);
    }
  }
  return volumes;
}

std::string FileSystemDisplayName(const std::string& root,
                                  const MountedVolume& volume) {
  if (volume.type == "vfat") {
    // FAT12 and FAT16 boot sectors name their type at offset 54; FAT32 ones
    // at 82. An unreadable boot sector leaves the common case, FAT32.
    std::ifstream device(root + ResolveDevicePath(root, volume.source),
                         std::ios::binary);
    // 62 bytes reach past offset 54 for the four-byte check. A shorter or missing device fails the
    // read and gives FAT32.
    char sector[62];
    if (device.read(sector, sizeof(sector)) &&
        std::memcmp(sector + 54, "FAT1", 4) == 0) {
      return "FAT";
    }
    return "FAT32";
  }
  if (volume.type == "msdos") return "FAT";
  if (volume.type == "exfat") return "exFAT";
  if (volume.type == "ntfs" || volume.type == "ntfs3") return "NTFS";
  return volume.type;
}

// Codes not listed, such as EXDEV, fall to kErrorGeneralFailure.
uint32_t VolumeErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return kVolumeOk;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
    case ELOOP:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
      return kErrorNotReady;
    case EINVAL:
      return kErrorInvalidParameter;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    case EIO:
      return kErrorIoDevice;
    default:
      return kErrorGeneralFailure;
  }
}

}  // namespace platform
}  // namespace orvik
