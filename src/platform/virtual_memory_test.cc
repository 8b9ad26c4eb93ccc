/*
 * Checks the virtual-memory wrappers on the running system: the page size, writes above a guard
 * page, and a death test showing that touching the guard kills the process. It also drives the
 * scripted faults. That setting is process-wide, so ScriptedFaults puts it back to kNone before it
 * ends.
 */
#include "platform/virtual_memory.h"

#include <cstring>

#include "gtest/gtest.h"

namespace orvik {
namespace platform {
namespace {

TEST(VirtualMemoryTest, PageSizeIsAPowerOfTwo) {
  std::size_t page = PageSize();
  ASSERT_GE(page, 4096u);
  // A power of two has one bit set, so page & (page - 1) clears it: 4096 & 4095 == 0.
  EXPECT_EQ(page & (page - 1), 0u);
  EXPECT_EQ(PageSize(), page);
}

TEST(VirtualMemoryTest, RegionIsWritableAboveItsGuardPage) {
  const std::size_t size = 4 * PageSize();
  void* base = AllocateRegion(size);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(base) % PageSize(), 0u);
  ASSERT_TRUE(ProtectGuardPage(base));
  char* usable = static_cast<char*>(base) + PageSize();
  std::memset(usable, 0x5a, size - PageSize());
  EXPECT_EQ(usable[size - PageSize() - 1], 0x5a);
  FreeRegion(base, size);
}

TEST(VirtualMemoryDeathTest, TouchingTheGuardPageFaults) {
  const std::size_t size = 2 * PageSize();
  void* base = AllocateRegion(size);
  ASSERT_NE(base, nullptr);
  ASSERT_TRUE(ProtectGuardPage(base));
  // The last byte of the guard page, just below the usable part; volatile keeps the write from
  // being optimised away.
  volatile char* guard = static_cast<char*>(base) + PageSize() - 1;
  // EXPECT_DEATH runs the statement in a child process, so the fault ends only the child and this
  // test still frees the region.
  EXPECT_DEATH(*guard = 1, "");
  FreeRegion(base, size);
}

TEST(VirtualMemoryTest, ScriptedFaults) {
  SetVirtualMemoryFaultForTesting(VirtualMemoryFault::kAllocate);
  EXPECT_EQ(AllocateRegion(PageSize()), nullptr);

  SetVirtualMemoryFaultForTesting(VirtualMemoryFault::kProtect);
  void* base = AllocateRegion(PageSize());
  ASSERT_NE(base, nullptr);
  EXPECT_FALSE(ProtectGuardPage(base));
  FreeRegion(base, PageSize());

  SetVirtualMemoryFaultForTesting(VirtualMemoryFault::kNone);
  // A zero size is refused before mmap is reached.
  EXPECT_EQ(AllocateRegion(0), nullptr);
}

}  // namespace
}  // namespace platform
}  // namespace orvik
