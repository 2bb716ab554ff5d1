#include "QDBMemory.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include <sys/mman.h>

#include "QDBByteOrder.h"
#include "QDBExcept.h"

namespace {

// Blocks this large (BLOB values, stream images) are filled once from end
// to end; backing them with huge pages where the system offers them spares
// a page fault per 4 KiB.
constexpr size_t kHugePageBlock = size_t(4) << 20;
constexpr uintptr_t kHugePage = uintptr_t(2) << 20;

void AdviseHugePages(uint8_t* aBlock, size_t aSize) {
  if (aSize < kHugePageBlock) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(aBlock) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(aBlock) + aSize) & ~(kHugePage - 1);
  // Only advice: a system without transparent huge pages just says no.
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void Put32(uint8_t* p, uint32_t v) { QDBPutU32(p, v); }
uint32_t Get32(const uint8_t* p) { return QDBGetU32(p); }

uint8_t* Base(const void* p) { return const_cast<uint8_t*>(static_cast<const uint8_t*>(p)) - TQDBMemoryManager::kHeaderSize; }

}  // namespace

TQDBMemoryManager& TQDBMemoryManager::Instance() {
  static TQDBMemoryManager manager;
  return manager;
}

void* TQDBMemoryManager::RawAlloc(size_t Size, bool Zero) {
  if (Size == 0) throw EQDBException(30286, "Cannot allocate 0 bytes");
  // The block is counted under the same lock that checks the limit, so two
  // threads cannot both pass the check and together exceed it; a failed
  // allocation gives its count back.
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FMaxMemorySize != 0 && (Size > FMaxMemorySize || FAllocated > FMaxMemorySize - Size))
      throw EQDBException(30004, "Memory limit exceeded (Limit = %d bytes)", {uint64_t(FMaxMemorySize)});
    FAllocated += Size;
  }
  try {
    if (Size > kMaxBlockSize)
      throw std::length_error(QDBFormat("Block of %d bytes exceeds the largest block of %d bytes",
                                        {uint64_t(Size), uint64_t(kMaxBlockSize)}));
    auto* b = static_cast<uint8_t*>(Zero ? std::calloc(1, Size + kOverhead) : std::malloc(Size + kOverhead));
    if (!b) throw std::bad_alloc();
    AdviseHugePages(b, Size + kOverhead);
    Put32(b, uint32_t(int32_t(Size)));
    b[4] = 0;  // ordinary heap
    Put32(b + 5, kLeadingGuard);
    Put32(b + kHeaderSize + Size, kTrailingGuard);
    std::lock_guard<std::mutex> g(FLock);
    ++FAllocCalls;
    return b + kHeaderSize;
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> g(FLock);
      FAllocated -= Size;
    }
    throw EQDBException(30015, "GetMem error: %s", {std::string(e.what())});
  }
}

void* TQDBMemoryManager::GetMem(size_t Size) { return RawAlloc(Size, false); }
void* TQDBMemoryManager::AllocMem(size_t Size) { return RawAlloc(Size, true); }

void TQDBMemoryManager::CheckLeading(const void* P, int32_t Code) const {
  const uint8_t* b = Base(P);
  int32_t size;
  std::memcpy(&size, b, 4);
  if (Get32(b + 5) != kLeadingGuard || b[4] != 0 || size <= 0) throw EQDBException(Code, "Invalid pointer");
}

size_t TQDBMemoryManager::BlockSize(const void* P) const {
  if (!P) throw EQDBException(30005, "Invalid pointer");
  CheckLeading(P, 30005);
  return size_t(Get32(Base(P)));
}

void TQDBMemoryManager::FreeMem(void* P) {
  if (!P) return;
  CheckLeading(P, 30001);
  uint8_t* b = Base(P);
  size_t size = size_t(Get32(b));
  // The trailing guard is checked while the block is still ours; reading it
  // after release would touch freed memory.
  if (Get32(b + kHeaderSize + size) != kTrailingGuard) throw EQDBException(30137, "Memory overrun detected");
  try {
    Put32(b + 5, 0);  // a second release of the same block is then refused
    std::free(b);
  } catch (const EQDBException&) {
    throw;
  } catch (const std::exception& e) {
    throw EQDBException(30138, "FreeAndNillMem error: %s", {std::string(e.what())});
  }
  std::lock_guard<std::mutex> g(FLock);
  FAllocated -= size;
  ++FFreeCalls;
}

void* TQDBMemoryManager::ReallocMem(void* P, size_t NewSize) {
  if (!P) return AllocMem(NewSize);
  CheckLeading(P, 30002);
  size_t old = size_t(Get32(Base(P)));
  void* n = nullptr;
  try {
    n = AllocMem(NewSize);
    std::memcpy(n, P, old < NewSize ? old : NewSize);
    FreeMem(P);
  } catch (const std::exception& e) {
    if (n) {
      // The old block stays valid when the copy could not be completed.
      try { FreeMem(n); } catch (...) {}
    }
    throw EQDBException(30014, "ReallocMem error: %s", {std::string(e.what())});
  }
  return n;
}

void TQDBMemoryManager::SetMaxMemorySize(size_t Limit) {
  std::lock_guard<std::mutex> g(FLock);
  FMaxMemorySize = Limit;
}

size_t TQDBMemoryManager::MaxMemorySize() const {
  std::lock_guard<std::mutex> g(FLock);
  return FMaxMemorySize;
}

size_t TQDBMemoryManager::AllocatedBytes() const {
  std::lock_guard<std::mutex> g(FLock);
  return FAllocated;
}

uint64_t TQDBMemoryManager::AllocCalls() const {
  std::lock_guard<std::mutex> g(FLock);
  return FAllocCalls;
}

uint64_t TQDBMemoryManager::FreeCalls() const {
  std::lock_guard<std::mutex> g(FLock);
  return FFreeCalls;
}

void TQDBMemDeleter::operator()(void* p) const noexcept {
  try {
    TQDBMemoryManager::Instance().FreeMem(p);
  } catch (...) {
    // A destructor cannot report; a damaged block is leaked rather than
    // handed back to the heap.
  }
}

TQDBMemPtr QDBMakeBuffer(size_t Size) { return TQDBMemPtr(static_cast<uint8_t*>(QDBAllocMem(Size))); }
