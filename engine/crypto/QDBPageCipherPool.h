// QDBPageCipherPool: page encryption and decryption spread over a few
// threads, for the runs of pages that a read-ahead brings in and that a
// commit writes.
//
// A run is cut into chunks of kChunkPages pages that the calling thread and
// the helper threads take one after another; each thread codes with a keyed
// TQDBPageCipher of its own (a cipher holds chaining state, so no two
// threads ever share one). The calling thread never waits for a helper to
// start: it takes chunks until none is left and then waits only for the
// chunks helpers have taken and are coding, so a helper that wakes late
// (on a busy machine) costs nothing. Helpers are started at the first run that needs them and sleep
// between runs. The bytes produced are exactly those of one TQDBPageCipher
// coding the pages one after another.
//
// Waking a helper costs tens of microseconds, and far more on a busy
// machine, so only runs of kMinParallelPages pages or more (about a
// millisecond of coding) are shared: measured on a loaded machine, sharing
// the 32-page runs of a scan's read-ahead made it three times slower.
//
// What callers may rely on:
// - A run shorter than kMinParallelPages, or a pool of one thread, is coded
//   on the calling thread alone.
// - EncryptPages keys every cipher for the algorithm before any page is
//   touched: on failure (30440) none of the pages has changed.
// - DecryptPages reports each page's check in aOk and raises nothing for a
//   page that fails it (an unknown algorithm or a CRC mismatch).
//
// Thread safety: requires external synchronisation (one run at a time; the
// owner's lock serialises them). The helpers touch only their own cipher and
// their own share of the pages, and a run returns only when every share is
// done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "QDBSecurity.h"

class TQDBPageCipherPool {
public:
  static constexpr size_t kChunkPages = 16;
  static constexpr size_t kMinParallelPages = 64;
  static constexpr size_t kMaxThreads = 4;

  // aThreads 0: the machine's cores, at most kMaxThreads.
  explicit TQDBPageCipherPool(const TQDBPassword& aPassword, size_t aThreads = 0);
  ~TQDBPageCipherPool();
  TQDBPageCipherPool(const TQDBPageCipherPool&) = delete;
  TQDBPageCipherPool& operator=(const TQDBPageCipherPool&) = delete;

  size_t ThreadCount() const { return FCiphers.size(); }
  const TQDBPassword& Password() const { return FCiphers[0]->Password(); }
  void SetCryptoAlgorithm(TQDBCryptoAlgorithm aValue);
  // The calling thread's cipher, for single pages.
  TQDBPageCipher& Cipher() { return *FCiphers[0]; }

  void EncryptPages(uint8_t* const* aPages, size_t aCount, size_t aPageSize);
  void DecryptPages(uint8_t* const* aPages, size_t aCount, size_t aPageSize, bool* aOk);

private:
  // Runs aWork(chunk, cipher) for chunks 0 .. aChunks - 1.
  void Run(size_t aChunks, const std::function<void(size_t, TQDBPageCipher&)>& aWork);
  // Codes chunks of run aRun until none is left; the first failure is kept.
  void TakeChunks(uint64_t aRun, size_t aChunks, TQDBPageCipher& aCipher,
                  const std::function<void(size_t, TQDBPageCipher&)>& aWork);
  void Helper(size_t aIndex);

  std::vector<std::unique_ptr<TQDBPageCipher>> FCiphers;
  std::vector<std::thread> FHelpers;
  std::mutex FLock;
  std::condition_variable FWake, FDone;
  const std::function<void(size_t, TQDBPageCipher&)>* LWork = nullptr;
  uint64_t FGeneration = 0;
  size_t FChunks = 0;
  // The run's number (high half) and its next chunk (low half), taken by
  // compare-and-swap, so that a helper still holding an old run's number
  // can never take a chunk of a newer one.
  std::atomic<uint64_t> FTicket{0};
  std::atomic<size_t> FCompleted{0};
  std::exception_ptr FFailure;
  bool FStop = false;
};
