// QDBMemory: the engine memory manager.
//
// Every engine buffer (pages, records, BLOB data) comes from the one
// process-wide TQDBMemoryManager. A block is laid out as
//   int32 size | uint8 method (0 = heap) | uint32 0xACCACCAC | caller bytes | uint32 0xACCEACCE
// so it costs 13 bytes more than asked. Freeing checks both guards before
// the block goes back to the heap; a damaged leading guard is an invalid
// pointer (30001, or 30002 from ReallocMem), a damaged trailing guard is an
// overrun (30137). Blocks are limited to what the 4-byte size field can hold.
// Blocks of 4 MiB and more are advised to the system for huge pages (a
// hint only; it changes nothing a caller sees).
//
// Thread safety: safe for concurrent use; counters are kept under the
// manager's own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class TQDBMemoryManager {
public:
  static constexpr uint32_t kLeadingGuard = 0xACCACCAC;
  static constexpr uint32_t kTrailingGuard = 0xACCEACCE;
  static constexpr size_t kOverhead = 13;
  static constexpr size_t kHeaderSize = 9;
  // Largest caller size whose block size still fits the signed 32-bit header.
  static constexpr size_t kMaxBlockSize = size_t(INT32_MAX) - kOverhead;

  TQDBMemoryManager() = default;
  TQDBMemoryManager(const TQDBMemoryManager&) = delete;
  TQDBMemoryManager& operator=(const TQDBMemoryManager&) = delete;

  // The process-wide manager.
  static TQDBMemoryManager& Instance();

  // Allocates Size bytes (not initialised). 30286 on 0, 30004 beyond the
  // limit, 30015 when the heap fails or the size does not fit a block.
  void* GetMem(size_t Size);
  // Allocates Size zero-filled bytes.
  void* AllocMem(size_t Size);
  // Allocates anew, copies min(old, new) bytes, zero-fills the added tail,
  // frees the old block. A null P allocates; 30002 on a foreign pointer.
  void* ReallocMem(void* P, size_t NewSize);
  // Releases P (null is ignored) after checking both guards; 30001, 30137.
  void FreeMem(void* P);
  // FreeMem, then sets P to null.
  template <class T>
  void FreeAndNilMem(T*& P) {
    void* q = P;
    P = nullptr;
    FreeMem(q);
  }

  // The caller size recorded in a block's header (30005 on a foreign pointer).
  size_t BlockSize(const void* P) const;

  // 0 = no limit.
  void SetMaxMemorySize(size_t Limit);
  size_t MaxMemorySize() const;

  size_t AllocatedBytes() const;
  uint64_t AllocCalls() const;
  uint64_t FreeCalls() const;

private:
  void* RawAlloc(size_t Size, bool Zero);
  void CheckLeading(const void* P, int32_t Code) const;

  mutable std::mutex FLock;
  size_t FMaxMemorySize = 0;
  size_t FAllocated = 0;
  uint64_t FAllocCalls = 0;
  uint64_t FFreeCalls = 0;
};

// Shorthands on the process-wide manager.
inline void* QDBGetMem(size_t Size) { return TQDBMemoryManager::Instance().GetMem(Size); }
inline void* QDBAllocMem(size_t Size) { return TQDBMemoryManager::Instance().AllocMem(Size); }
inline void* QDBReallocMem(void* P, size_t Size) { return TQDBMemoryManager::Instance().ReallocMem(P, Size); }
inline void QDBFreeMem(void* P) { TQDBMemoryManager::Instance().FreeMem(P); }

// An owned engine block, released on destruction.
struct TQDBMemDeleter {
  void operator()(void* p) const noexcept;
};
using TQDBMemPtr = std::unique_ptr<uint8_t[], TQDBMemDeleter>;
// A zero-filled owned block of Size bytes.
TQDBMemPtr QDBMakeBuffer(size_t Size);
