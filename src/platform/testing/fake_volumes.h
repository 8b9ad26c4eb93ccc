#ifndef ORVIK_PLATFORM_TESTING_FAKE_VOLUMES_H_
#define ORVIK_PLATFORM_TESTING_FAKE_VOLUMES_H_

#include <cstdint>

// A scripted machine behind platform/volumes.h, linked in place of the Linux
// implementation into a test build of the volumes module. Tests drive it
// through these C entry points (from Python with ctypes, loading the module's
// own shared object): they add volumes, make calls fail, and read how often
// each call was made. Call names are those of platform/volumes.h without the
// namespace ("FindNextVolume", "GetVolumeInformation", ...).

extern "C" {

// Forgets every volume, script and count.
void orvik_fake_volumes_reset(void);

// Adds a volume. `mount_paths` lists its mount paths separated by '\n'
// ("" for none), in the order the path-names call reports them.
void orvik_fake_volumes_add(const char* name, const char* mount_paths,
                            const char* label, uint64_t serial_number,
                            uint32_t max_component_length, uint32_t flags,
                            const char* file_system, uint32_t drive_type,
                            uint64_t total_bytes);

// Replaces the enumeration order by these names, separated by '\n'; names
// may repeat, and need not be volumes.
void orvik_fake_volumes_set_enumeration(const char* names);

// Makes the next `count` calls of `call` (-1: every call) fail with `error`;
// with a non-empty `volume`, only calls about that volume (by name or one of
// its mount paths, or a handle bound to it).
void orvik_fake_volumes_fail(const char* call, const char* volume,
                             uint32_t error, int count);

// Makes the next `count` path-names calls for `volume` (-1: every one)
// answer `error` with `returned_length`, writing nothing.
void orvik_fake_volumes_script_path_names(const char* volume, uint32_t error,
                                          uint32_t returned_length, int count);

// Makes `handle` a handle of a file on `volume`.
void orvik_fake_volumes_bind_handle(int64_t handle, const char* volume);

// How many times `call` was made since the last reset.
int orvik_fake_volumes_calls(const char* call);

}  // extern "C"

#endif  // ORVIK_PLATFORM_TESTING_FAKE_VOLUMES_H_
