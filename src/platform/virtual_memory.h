#ifndef PLATFORM_VIRTUAL_MEMORY_H_
#define PLATFORM_VIRTUAL_MEMORY_H_

#include <cstddef>

namespace orvik {
namespace platform {

// The system page size in bytes, asked of the system once per process.
std::size_t PageSize();

// Reserves and commits `size` bytes of readable and writable memory, aligned
// to a page. Returns null when the region cannot be had.
void* AllocateRegion(std::size_t size);

// Makes the lowest page of a region from AllocateRegion inaccessible, so that
// a stack growing down into it faults instead of overwriting other memory.
// Returns false when the protection could not be set.
bool ProtectGuardPage(void* base);

// Returns a region from AllocateRegion, guard page included, to the system.
// `size` must be the size it was allocated with.
void FreeRegion(void* base, std::size_t size);

// Lets tests script the failures that a real system gives only under memory
// exhaustion. Process-wide; tests restore kNone when done.
enum class VirtualMemoryFault {
  kNone,
  kAllocate,  // AllocateRegion returns null.
  kProtect,   // ProtectGuardPage returns false.
};
void SetVirtualMemoryFaultForTesting(VirtualMemoryFault fault);

}  // namespace platform
}  // namespace orvik

#endif  // PLATFORM_VIRTUAL_MEMORY_H_
