#include "QDBPageCipherPool.h"

#include <algorithm>

#include "QDBExcept.h"

TQDBPageCipherPool::TQDBPageCipherPool(const TQDBPassword& aPassword, size_t aThreads) {
  if (aThreads == 0) aThreads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
  for (size_t i = 0; i < aThreads; ++i) FCiphers.push_back(std::make_unique<TQDBPageCipher>(aPassword));
}

TQDBPageCipherPool::~TQDBPageCipherPool() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FStop = true;
  }
  FWake.notify_all();
  for (auto& t : FHelpers) t.join();
}

void TQDBPageCipherPool::SetCryptoAlgorithm(TQDBCryptoAlgorithm aValue) {
  for (auto& c : FCiphers) c->SetCryptoAlgorithm(aValue);
}

void TQDBPageCipherPool::TakeChunks(uint64_t aRun, size_t aChunks, TQDBPageCipher& aCipher,
                                    const std::function<void(size_t, TQDBPageCipher&)>& aWork) {
  for (;;) {
    uint64_t t = FTicket.load();
    size_t i;
    do {
      i = size_t(t & 0xFFFFFFFFu);
      if ((t >> 32) != (aRun & 0xFFFFFFFFu) || i >= aChunks) return;
    } while (!FTicket.compare_exchange_weak(t, t + 1));
    try {
      aWork(i, aCipher);
    } catch (...) {
      std::lock_guard<std::mutex> g(FLock);
      if (!FFailure) FFailure = std::current_exception();
    }
    if (FCompleted.fetch_add(1) + 1 == aChunks) {
      // The last chunk: the caller may be waiting for it.
      std::lock_guard<std::mutex> g(FLock);
      FDone.notify_all();
    }
  }
}

void TQDBPageCipherPool::Helper(size_t aIndex) {
  uint64_t seen = 0;
  for (;;) {
    const std::function<void(size_t, TQDBPageCipher&)>* work;
    size_t chunks;
    {
      std::unique_lock<std::mutex> g(FLock);
      FWake.wait(g, [&] { return FStop || FGeneration != seen; });
      if (FStop) return;
      seen = FGeneration;
      work = LWork;
      chunks = FChunks;
    }
    // The work is valid while a chunk of this run is not done: the caller
    // waits for them all, and a chunk is taken only with this run's number.
    if (work) TakeChunks(seen, chunks, *FCiphers[aIndex], *work);
  }
}

void TQDBPageCipherPool::Run(size_t aChunks, const std::function<void(size_t, TQDBPageCipher&)>& aWork) {
  if (aChunks * kChunkPages < kMinParallelPages || FCiphers.size() == 1) {
    for (size_t i = 0; i < aChunks; ++i) aWork(i, *FCiphers[0]);
    return;
  }
  uint64_t run;
  {
    std::lock_guard<std::mutex> g(FLock);
    // Helpers start at the first run that needs them; one that cannot be
    // started leaves its chunks to the others.
    try {
      while (FHelpers.size() + 1 < FCiphers.size())
        FHelpers.emplace_back(&TQDBPageCipherPool::Helper, this, FHelpers.size() + 1);
    } catch (const std::system_error&) {
    }
    run = ++FGeneration;
    LWork = &aWork;
    FChunks = aChunks;
    FCompleted.store(0);
    FFailure = nullptr;
    FTicket.store((run & 0xFFFFFFFFu) << 32);
  }
  // As many helpers as there are chunks besides the caller's first.
  for (size_t k = 0; k + 1 < aChunks && k < FHelpers.size(); ++k) FWake.notify_one();
  TakeChunks(run, aChunks, *FCiphers[0], aWork);
  std::unique_lock<std::mutex> g(FLock);
  FDone.wait(g, [&] { return FCompleted.load() == aChunks; });
  LWork = nullptr;
  FChunks = 0;
  std::exception_ptr failure = FFailure;
  FFailure = nullptr;
  g.unlock();
  if (failure) std::rethrow_exception(failure);
}

void TQDBPageCipherPool::EncryptPages(uint8_t* const* aPages, size_t aCount, size_t aPageSize) {
  if (aCount == 0) return;
  // Every cipher keyed first: coding a keyed cipher cannot fail, so either
  // all pages are encrypted or none is touched.
  const size_t chunks = (aCount + kChunkPages - 1) / kChunkPages;
  const size_t users = chunks * kChunkPages >= kMinParallelPages ? FCiphers.size() : 1;
  for (size_t s = 0; s < users; ++s) FCiphers[s]->Prepare(FCiphers[0]->Password().CryptoAlgorithm);
  Run(chunks, [&](size_t aChunk, TQDBPageCipher& aCipher) {
    const size_t lo = aChunk * kChunkPages, n = std::min(kChunkPages, aCount - lo);
    aCipher.EncryptPages(aPages + lo, n, aPageSize);
  });
}

void TQDBPageCipherPool::DecryptPages(uint8_t* const* aPages, size_t aCount, size_t aPageSize, bool* aOk) {
  if (aCount == 0) return;
  Run((aCount + kChunkPages - 1) / kChunkPages, [&](size_t aChunk, TQDBPageCipher& aCipher) {
    const size_t lo = aChunk * kChunkPages, hi = std::min(aCount, lo + kChunkPages);
    for (size_t i = lo; i < hi; ++i) {
      try {
        aOk[i] = aCipher.TryDecryptPage(aPages[i], aPageSize);
      } catch (const std::exception&) {
        aOk[i] = false;
      }
    }
  });
}
