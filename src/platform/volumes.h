#ifndef ORVIK_PLATFORM_VOLUMES_H_
#define ORVIK_PLATFORM_VOLUMES_H_

#include <cstdint>

// The machine's volumes, queried the way the volume cache of the Python
// application expects to query them: an enumeration of volume names, the
// mount paths of a volume, and a volume's label, serial number, limits,
// file system, drive type and size.
//
// Every call reports a system error code in the numbering the application
// knows (0 for success, the codes below otherwise) instead of setting a
// thread-wide last error. Text is UTF-8 and every buffer size counts bytes;
// no call writes past the size it is given, and every text written is
// NUL-terminated.
//
// A volume is a mounted file system. Its name has the form
// \\?\Volume{<id>}\ (backslashes, with the trailing one), where <id> is the
// file system's UUID when the machine knows one. A path handed to the
// information calls is a volume name or a directory on the volume.
//
// The Linux implementation lives in volumes.cc; tests link a scripted one
// (platform/testing/fake_volumes.h) in its place.

namespace orvik {
namespace platform {

enum VolumeError : uint32_t {
  kVolumeOk = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorNoMoreFiles = 18,
  kErrorNotReady = 21,
  kErrorGeneralFailure = 31,
  kErrorInvalidParameter = 87,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorFilenameTooLong = 206,
  kErrorMoreData = 234,
  kErrorUnrecognizedVolume = 1005,
  kErrorIoDevice = 1117,
};

enum DriveType : uint32_t {
  kDriveUnknown = 0,
  kDriveNoRootDirectory = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveOptical = 5,
  kDriveRamDisk = 6,
};

// An open enumeration of the volumes mounted when it started.
struct VolumeSearch;

// Starts an enumeration and writes the first volume's name into
// name[0, name_size). On success *search is an open enumeration that the
// caller closes with FindVolumeClose; on failure *search is null, and
// kErrorNoMoreFiles means the machine has no volume.
uint32_t FindFirstVolume(VolumeSearch** search, char* name, uint32_t name_size);

// Writes the next volume's name; kErrorNoMoreFiles after the last one.
uint32_t FindNextVolume(VolumeSearch* search, char* name, uint32_t name_size);

// Ends an enumeration. A null search is ignored.
void FindVolumeClose(VolumeSearch* search);

// Writes the mount paths of the named volume into buffer[0, buffer_size),
// each followed by a NUL, the list followed by one more NUL; a volume that
// is mounted nowhere visible gives the single NUL. *returned_length is the
// number of bytes written, or, with kErrorMoreData, the number of bytes the
// list needs (nothing is then written).
uint32_t GetVolumePathNamesForVolumeName(const char* volume_name, char* buffer,
                                         uint32_t buffer_size,
                                         uint32_t* returned_length);

// Label, serial number (the device number that stat reports as st_dev for
// files on the volume), longest file-name component, file-system flags (the
// mount flags statvfs reports) and file-system name of the volume that
// `root_path` names or lies on.
uint32_t GetVolumeInformation(const char* root_path, char* label,
                              uint32_t label_size, uint64_t* serial_number,
                              uint32_t* max_component_length,
                              uint32_t* file_system_flags,
                              char* file_system_name,
                              uint32_t file_system_name_size);

// The same for the volume of an open file, given by its descriptor.
uint32_t GetVolumeInformationByHandle(
    int64_t handle, char* label, uint32_t label_size, uint64_t* serial_number,
    uint32_t* max_component_length, uint32_t* file_system_flags,
    char* file_system_name, uint32_t file_system_name_size);

// The DriveType of the volume that `root_path` names or lies on;
// kDriveNoRootDirectory when it names none.
uint32_t GetDriveType(const char* root_path);

// The total size in bytes of the volume that `root_path` names or lies on.
uint32_t GetDiskTotalBytes(const char* root_path, uint64_t* total_bytes);

}  // namespace platform
}  // namespace orvik

#endif  // ORVIK_PLATFORM_VOLUMES_H_
