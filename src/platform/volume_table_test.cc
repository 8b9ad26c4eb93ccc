/*
 * Tests the volume table against fixture machines built in temporary folders. FixtureRoot writes a
 * mountinfo file, udev-style symlinks and sysfs device files below its root, and each test reads
 * them back through ReadVolumeTable. The cases cover pseudo file systems, covered and bind mounts,
 * escape decoding, UUID lookup by number and by path, drive types, FAT names from boot sectors,
 * malformed lines and errno mapping. The two VolumesTest cases instead call the volumes.h
 * functions on the running machine and compare them with stat and with ReadVolumeTable of the real
 * root.
 */
#include "platform/volume_table.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/volumes.h"

namespace orvik {
namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A machine in a folder: a mount table, udev links and a sysfs tree.
class FixtureRoot {
 public:
  FixtureRoot() {
    // mkdtemp fills in the XXXXXX of this local buffer, and root_ copies the result before the
    // buffer goes out of scope.
    char pattern[] = "/tmp/volume_table_test.XXXXXX";
    root_ = mkdtemp(pattern);
  }
  // Removes the whole tree, links included, when the fixture goes out of scope.
  ~FixtureRoot() { std::filesystem::remove_all(root_); }

  const std::string& path() const { return root_; }

  // path is absolute within the fixture, such as "/sys/block/sdb/removable". The stream is a
  // temporary, so the file is closed at the end of the statement.
  void Write(const std::string& path, const std::string& contents) {
    MakeParents(path);
    std::ofstream(root_ + path, std::ios::binary) << contents;
  }

  void Link(const std::string& path, const std::string& target) {
    MakeParents(path);
    // ASSERT_EQ in a void helper returns only from the helper, so the test carries on after a
    // failed link.
    ASSERT_EQ(symlink(target.c_str(), (root_ + path).c_str()), 0);
  }

  // A block device known to sysfs, and whether its disk is removable.
  void BlockDevice(const std::string& disk, const std::string& partition,
                   const std::string& number, bool removable) {
    // The removable flag goes on the disk. The number goes in the partition's sub-folder, or in
    // the disk's own folder without a partition, and also under /sys/class/block, where
    // ReadDeviceNames looks devices up by base name.
    Write("/sys/block/" + disk + "/removable", removable ? "1\n" : "0\n");
    const std::string folder = partition.empty()
                                   ? "/sys/block/" + disk
                                   : "/sys/block/" + disk + "/" + partition;
    Write(folder + "/dev", number + "\n");
    Write("/sys/class/block/" + (partition.empty() ? disk : partition) + "/dev",
          number + "\n");
  }

  void MountTable(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    Write("/proc/self/mountinfo", text);
  }

 private:
  // Creates each folder up to path's last slash and ignores mkdir errors, such as a folder that
  // already exists. For "/a/b/c" it makes <root>/a and then <root>/a/b.
  void MakeParents(const std::string& path) {
    std::string folder = root_;
    size_t start = 1;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos;
         start = slash + 1) {
      folder = root_ + path.substr(0, slash);
      mkdir(folder.c_str(), 0755);
    }
  }

  std::string root_;
};

// Builds a mountinfo line with one optional field, so "-" is field 7: "26 1 8:1 / / rw,relatime
// shared:1 - ext4 /dev/sda1 rw". The parser ignores the id and the parent.
std::string MountLine(int id, const std::string& device,
                      const std::string& root, const std::string& mount_point,
                      const std::string& type, const std::string& source) {
  return std::to_string(id) + " 1 " + device + " " + root + " " + mount_point +
         " rw,relatime shared:1 - " + type + " " + source + " rw";
}

TEST(VolumeTableTest, PseudoFileSystemsAreNoVolumes) {
  FixtureRoot machine;
  machine.MountTable({
      MountLine(20, "0:20", "/", "/proc", "proc", "proc"),
      MountLine(21, "0:21", "/", "/sys", "sysfs", "sysfs"),
      MountLine(22, "0:6", "/", "/dev", "devtmpfs", "devtmpfs"),
      MountLine(23, "0:29", "/", "/sys/fs/cgroup/cpu", "cgroup", "cgroup"),
      MountLine(24, "0:30", "/", "/sys/fs/cgroup/unified", "cgroup2",
                "cgroup2"),
      MountLine(25, "0:31", "/", "/proc/sys/fs/binfmt_misc", "binfmt_misc",
                "x"),
      MountLine(26, "8:1", "/", "/", "ext4", "/dev/sda1"),
      MountLine(27, "0:40", "/", "/run", "tmpfs", "tmpfs"),
  });
  std::vector<MountedVolume> volumes = ReadVolumeTable(machine.path());
  // Six of the eight lines are pseudo file systems; ext4 and tmpfs remain, in table order.
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].type, "ext4");
  EXPECT_EQ(volumes[0].device, makedev(8, 1));
  EXPECT_EQ(volumes[1].type, "tmpfs");
}

TEST(VolumeTableTest, CoveredMountsAreHiddenAndBindMountsShareTheVolume) {
  FixtureRoot machine;
  machine.MountTable({
      MountLine(26, "8:1", "/", "/", "ext4", "/dev/sda1"),
      // /mnt/a is mounted, then /mnt/a/b below it, then /mnt/a again on
      // top: both earlier mounts are out of sight.
      MountLine(30, "8:17", "/", "/mnt/a", "ext4", "/dev/sdb1"),
      MountLine(31, "8:33", "/", "/mnt/a/b", "ext4", "/dev/sdc1"),
      MountLine(32, "0:50", "/", "/mnt/a", "tmpfs", "tmpfs"),
      // The whole of sda1 again, and a sub-folder of it.
      MountLine(33, "8:1", "/", "/srv/again", "ext4", "/dev/sda1"),
      MountLine(34, "8:1", "/home", "/srv/home", "ext4", "/dev/sda1"),
      // A volume reached only through a sub-folder.
      MountLine(35, "8:49", "/data", "/srv/data", "xfs", "/dev/sdd1"),
  });
  std::vector<MountedVolume> volumes = ReadVolumeTable(machine.path());
  // sda1's three lines merge into one volume, so seven lines give five volumes.
  ASSERT_EQ(volumes.size(), 5u);
  // /srv/home is a sub-folder mount and is dropped because sda1 has root mounts.
  EXPECT_THAT(volumes[0].mount_paths, ElementsAre("/", "/srv/again"));
  // sdb1 and sdc1 are still volumes, created by their first lines, but each of their mounts is
  // covered.
  EXPECT_THAT(volumes[1].mount_paths, IsEmpty());  // sdb1
  EXPECT_THAT(volumes[2].mount_paths, IsEmpty());  // sdc1
  EXPECT_THAT(volumes[3].mount_paths, ElementsAre("/mnt/a"));
  EXPECT_THAT(volumes[4].mount_paths, ElementsAre("/srv/data"));
}

TEST(VolumeTableTest, EscapesInMountPointsAndLabelsAreDecoded) {
  FixtureRoot machine;
  // Octal \040 is 32, a space, and \134 is 92, a backslash, which gives "/media/My Disk\x".
  machine.MountTable({
      MountLine(26, "8:17", "/", "/media/My\\040Disk\\134x", "vfat",
                "/dev/sdb1"),
  });
  machine.BlockDevice("sdb", "sdb1", "8:17", /*removable=*/true);
  // The link name's \x20 decodes to a space. Both links resolve to /dev/sdb1, whose sysfs number
  // 8:17 matches the mount.
  machine.Link("/dev/disk/by-label/My\\x20Disk", "../../sdb1");
  machine.Link("/dev/disk/by-uuid/1234-ABCD", "../../sdb1");
  std::vector<MountedVolume> volumes = ReadVolumeTable(machine.path());
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_THAT(volumes[0].mount_paths, ElementsAre("/media/My Disk\\x"));
  EXPECT_EQ(volumes[0].label, "My Disk");
  EXPECT_EQ(volumes[0].name, "\\\\?\\Volume{1234-ABCD}\\");
  EXPECT_EQ(volumes[0].drive_type, kDriveRemovable);
}

TEST(VolumeTableTest, NamesComeFromUuidLinksByDeviceOrByPath) {
  FixtureRoot machine;
  // 253:0 has no sysfs entry, so its UUID is found by path: /dev/mapper/vg-home links to
  // /dev/dm-0, the path the second UUID link resolves to.
  machine.MountTable({
      // Known to sysfs: matched by device number.
      MountLine(26, "8:1", "/", "/", "ext4", "/dev/sda1"),
      // Not in sysfs, but its source links to the same node as the UUID.
      MountLine(27, "253:0", "/", "/home", "ext4", "/dev/mapper/vg-home"),
      // No UUID at all.
      MountLine(28, "0:40", "/", "/run", "tmpfs", "tmpfs"),
  });
  machine.BlockDevice("sda", "sda1", "8:1", /*removable=*/false);
  machine.Link("/dev/disk/by-uuid/0a1b2c3d-0000-4000-8000-00000000abcd",
               "../../sda1");
  machine.Link("/dev/disk/by-uuid/feedf00d-1111-4222-8333-444455556666",
               "../../dm-0");
  machine.Link("/dev/mapper/vg-home", "../dm-0");
  std::vector<MountedVolume> volumes = ReadVolumeTable(machine.path());
  ASSERT_EQ(volumes.size(), 3u);
  EXPECT_EQ(volumes[0].name,
            "\\\\?\\Volume{0a1b2c3d-0000-4000-8000-00000000abcd}\\");
  EXPECT_EQ(volumes[1].name,
            "\\\\?\\Volume{feedf00d-1111-4222-8333-444455556666}\\");
  // tmpfs has no UUID link, so its name uses major 0 and minor 40.
  EXPECT_EQ(volumes[2].name, "\\\\?\\Volume{0:40}\\");
  EXPECT_EQ(volumes[2].label, "");
}

TEST(VolumeTableTest, DriveTypes) {
  struct Case {
    std::string type;
    std::string source;
    uint32_t drive_type;
  };
  const std::vector<Case> cases = {
      {"nfs4", "server:/export", kDriveRemote},
      {"cifs", "//server/share", kDriveRemote},
      {"smb3", "//server/share", kDriveRemote},
      {"ceph", "monitors:/", kDriveRemote},
      {"9p", "host", kDriveRemote},
      {"fuse.sshfs", "user@host:", kDriveRemote},
      {"tmpfs", "tmpfs", kDriveRamDisk},
      {"ramfs", "ramfs", kDriveRamDisk},
      {"ext4", "/dev/zram0", kDriveRamDisk},
      {"iso9660", "/dev/sr0", kDriveOptical},
      {"udf", "/dev/sr0", kDriveOptical},
      {"ext4", "/dev/vda", kDriveFixed},
      {"fuseblk", "/dev/sdb1", kDriveRemovable},
  };
  FixtureRoot machine;
  std::vector<std::string> lines;
  // Each case gets device 9:i and its own mount point /m<i>, so no mount covers another and each
  // is a separate volume.
  for (size_t i = 0; i < cases.size(); ++i) {
    lines.push_back(MountLine(30 + i, "9:" + std::to_string(i), "/",
                              "/m" + std::to_string(i), cases[i].type,
                              cases[i].source));
  }
  machine.MountTable(lines);
  // Only the last case, fuseblk on /dev/sdb1, is in sysfs, as 9:12 on a removable disk. ext4 on
  // /dev/vda has no entry and so counts as fixed.
  machine.BlockDevice("sdb", "sdb1", "9:" + std::to_string(cases.size() - 1),
                      /*removable=*/true);
  std::vector<MountedVolume> volumes = ReadVolumeTable(machine.path());
  ASSERT_EQ(volumes.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(volumes[i].drive_type, cases[i].drive_type)
        << cases[i].type << " " << cases[i].source;
  }
}

TEST(VolumeTableTest, FileSystemNamesAsTheApplicationKnowsThem) {
  FixtureRoot machine;
  std::string fat16_sector(512, '\0');
  // "FAT1" at offset 54 makes this sector FAT.
  fat16_sector.replace(54, 8, "FAT16   ");
  machine.Write("/dev/sdb1", fat16_sector);
  std::string fat32_sector(512, '\0');
  // The FAT32 sector has zeros at offset 54, so it is named FAT32, the same as the unreadable
  // device.
  fat32_sector.replace(82, 8, "FAT32   ");
  machine.Write("/dev/sdc1", fat32_sector);

  struct Case {
    std::string type;
    std::string source;
    std::string name;
  };
  for (const Case& c : std::vector<Case>{
           {"vfat", "/dev/sdb1", "FAT"},
           {"vfat", "/dev/sdc1", "FAT32"},
           {"vfat", "/dev/unreadable", "FAT32"},
           {"msdos", "/dev/sdd1", "FAT"},
           {"exfat", "/dev/sde1", "exFAT"},
           {"ntfs", "/dev/sdf1", "NTFS"},
           {"ntfs3", "/dev/sdf1", "NTFS"},
           {"ext4", "/dev/sda1", "ext4"},
       }) {
    MountedVolume volume;
    volume.type = c.type;
    volume.source = c.source;
    EXPECT_EQ(FileSystemDisplayName(machine.path(), volume), c.name)
        << c.type << " " << c.source;
  }
}

TEST(VolumeTableTest, MalformedMountLinesAreSkipped) {
  FixtureRoot machine;
  // The empty and one-word lines lack fields, the third has no source after "-", and the fourth
  // has a non-numeric device, so only id 28 parses.
  machine.MountTable({
      "",
      "garbage",
      "26 1 8:1 / / rw - ext4",  // no source
      "27 1 x:y / /x rw - ext4 /dev/sda2 rw",
      MountLine(28, "8:3", "/", "/ok", "ext4", "/dev/sda3"),
  });
  std::vector<MountedVolume> volumes = ReadVolumeTable(machine.path());
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_THAT(volumes[0].mount_paths, ElementsAre("/ok"));
  // A root with no mountinfo gives no volume rather than an error.
  EXPECT_THAT(ReadVolumeTable(machine.path() + "/nowhere"), IsEmpty());
}

TEST(VolumeTableTest, ErrnoValuesBecomeVolumeErrors) {
  struct Case {
    int error;
    uint32_t code;
  };
  // EXDEV has no case in the switch, so it gives the general failure.
  for (const Case& c : std::vector<Case>{
           {0, kVolumeOk},
           {ENOENT, kErrorFileNotFound},
           {ENOTDIR, kErrorPathNotFound},
           {EACCES, kErrorAccessDenied},
           {EPERM, kErrorAccessDenied},
           {EBADF, kErrorInvalidHandle},
           {ENOMEM, kErrorNotEnoughMemory},
           {ENODEV, kErrorNotReady},
           {EINVAL, kErrorInvalidParameter},
           {ENAMETOOLONG, kErrorFilenameTooLong},
           {EIO, kErrorIoDevice},
           {EXDEV, kErrorGeneralFailure},
       }) {
    EXPECT_EQ(VolumeErrorFromErrno(c.error), c.code) << c.error;
  }
}

// The calls on this machine agree with stat and statvfs.
TEST(VolumesTest, RootVolumeOfThisMachine) {
  struct stat status;
  ASSERT_EQ(stat("/", &status), 0);
  char label[261];
  char file_system[261];
  uint64_t serial = 0;
  uint32_t component_length = 0, flags = 0;
  ASSERT_EQ(GetVolumeInformation("/", label, sizeof(label), &serial,
                                 &component_length, &flags, file_system,
                                 sizeof(file_system)),
            kVolumeOk);
  // The serial is expected to equal the device number that stat reports for "/".
  EXPECT_EQ(serial, status.st_dev);
  EXPECT_GT(component_length, 0u);

  // Too small a buffer is refused, and nothing is written past it.
  char tiny[2] = {'x', 'y'};
  // A one-byte buffer for the file-system name is refused, and both bytes of tiny must be
  // unchanged afterwards.
  EXPECT_EQ(GetVolumeInformation("/", label, sizeof(label), nullptr, nullptr,
                                 nullptr, tiny, 1),
            kErrorInsufficientBuffer);
  EXPECT_EQ(tiny[0], 'x');
  EXPECT_EQ(tiny[1], 'y');

  // A path that does not exist has no root directory for GetDriveType.
  EXPECT_EQ(GetDriveType("/nonexistent/path/"), kDriveNoRootDirectory);
  EXPECT_EQ(
      GetVolumeInformation("/nonexistent/path/", label, sizeof(label), nullptr,
                           nullptr, nullptr, file_system, sizeof(file_system)),
      kErrorFileNotFound);

  uint32_t length = 0;
  char names[8];
  EXPECT_EQ(GetVolumePathNamesForVolumeName("\\\\?\\Volume{nothing}\\", names,
                                            sizeof(names), &length),
            kErrorFileNotFound);
  // A plain path is not in volume-name form and is refused as an invalid name.
  EXPECT_EQ(GetVolumePathNamesForVolumeName("/", names, sizeof(names), &length),
            kErrorInvalidName);
}

TEST(VolumesTest, EnumerationEndsWithNoMoreFiles) {
  VolumeSearch* search = nullptr;
  char name[261];
  uint32_t error = FindFirstVolume(&search, name, sizeof(name));
  // A machine with no volume skips the test instead of failing it.
  if (error == kErrorNoMoreFiles) GTEST_SKIP() << "no volume on this machine";
  ASSERT_EQ(error, kVolumeOk);
  int count = 1;
  while (FindNextVolume(search, name, sizeof(name)) == kVolumeOk) ++count;
  // A finished search must keep reporting kErrorNoMoreFiles.
  EXPECT_EQ(FindNextVolume(search, name, sizeof(name)), kErrorNoMoreFiles);
  FindVolumeClose(search);
  // With an empty root the table comes from the running machine's /proc/self/mountinfo, so the
  // search must list as many volumes as ReadVolumeTable finds.
  EXPECT_EQ(static_cast<size_t>(count), ReadVolumeTable("").size());
}

}  // namespace
}  // namespace platform
}  // namespace orvik
