/*
 * Wraps anonymous mmap, mprotect and munmap so a caller can get a page-aligned read/write region,
 * turn its lowest page into a no-access guard, and give the region back. A process-wide atomic
 * fault setting is checked before each system call, so tests can force allocation or protection to
 * fail. The page size is asked of the system once and cached.
 */
#include "platform/virtual_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace orvik {
namespace platform {
namespace {

std::atomic<VirtualMemoryFault> g_fault{VirtualMemoryFault::kNone};

}  // namespace

std::size_t PageSize() {
  // The lambda runs once per process; every later call returns the cached value.
  static const std::size_t page_size = [] {
    long size = sysconf(_SC_PAGESIZE);
    // POSIX allows -1 here; 4 KiB is what every Linux target uses.
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
  }();
  return page_size;
}

void* AllocateRegion(std::size_t size) {
  if (size == 0 || g_fault.load() == VirtualMemoryFault::kAllocate) {
    return nullptr;
  }
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap signals failure with MAP_FAILED, not null, so it is turned into the null the header
  // promises.
  return base == MAP_FAILED ? nullptr : base;
}

bool ProtectGuardPage(void* base) {
  if (base == nullptr || g_fault.load() == VirtualMemoryFault::kProtect) {
    return false;
  }
  // Only the first PageSize() bytes lose access; base is page-aligned because it came from mmap.
  return mprotect(base, PageSize(), PROT_NONE) == 0;
}

void FreeRegion(void* base, std::size_t size) {
  if (base != nullptr) munmap(base, size);
}

void SetVirtualMemoryFaultForTesting(VirtualMemoryFault fault) {
  g_fault.store(fault);
}

}  // namespace platform
}  // namespace orvik
