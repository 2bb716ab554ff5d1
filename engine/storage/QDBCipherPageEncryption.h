// QDBCipherPageEncryption: the disk page manager's encryption of a file
// with a password, over the engine's ciphers.
//
// One pool of keyed ciphers per open file (see QDBPageCipherPool): single
// pages are coded on the calling thread, runs of pages (a read-ahead, a
// commit's adjacent pages) on a few threads. The crypto header's algorithm
// overrides the caller's at open, and later pages are written with it.
// Pages name their own algorithm in Cipherype, so each is read back with
// the cipher it was written with.
//
// Thread safety: owned by one disk page manager, called under its lock; the
// pool's helper threads work only inside a call.
#pragma once

#include <memory>

#include "QDBDiskPageManager.h"
#include "QDBPageCipherPool.h"
#include "QDBSecurity.h"

class TQDBCipherPageEncryption : public TQDBPageEncryption {
public:
  explicit TQDBCipherPageEncryption(const TQDBPassword& aPassword, size_t aThreads = 0) : FPool(aPassword, aThreads) {}

  uint8_t CryptoAlgorithm() const override { return FPool.Password().CryptoAlgorithm; }
  void InitCryptoHeader(TQDBCryptoHeader& aHeader) override {
    QDBCreateControlBlock(FPool.Password(), aHeader.ControlBlock, aHeader.ControlBlockCRC);
    aHeader.CryptoAlgorithm = FPool.Password().CryptoAlgorithm;
  }
  bool CheckCryptoHeader(const TQDBCryptoHeader& aHeader) override {
    TQDBPassword p = FPool.Password();
    if (!QDBPasswordMatches(p, aHeader.CryptoAlgorithm, aHeader.ControlBlock, aHeader.ControlBlockCRC)) return false;
    FPool.SetCryptoAlgorithm(p.CryptoAlgorithm);
    return true;
  }
  void EncryptPage(uint8_t* aPage, size_t aPageSize, int32_t) override { FPool.Cipher().EncryptPage(aPage, aPageSize); }
  void EncryptPages(uint8_t* const* aPages, size_t aCount, size_t aPageSize, const int32_t*) override {
    FPool.EncryptPages(aPages, aCount, aPageSize);
  }
  bool DecryptPage(uint8_t* aPage, size_t aPageSize, int32_t) override {
    return FPool.Cipher().TryDecryptPage(aPage, aPageSize);
  }
  void DecryptPages(uint8_t* const* aPages, size_t aCount, size_t aPageSize, const int32_t*, bool* aOk) override {
    FPool.DecryptPages(aPages, aCount, aPageSize, aOk);
  }

private:
  TQDBPageCipherPool FPool;
};

// The hook for a password: null (a plain file) when the password is empty.
inline std::unique_ptr<TQDBPageEncryption> QDBPageEncryptionFor(const TQDBPassword& aPassword) {
  if (aPassword.IsEmpty()) return nullptr;
  return std::make_unique<TQDBCipherPageEncryption>(aPassword);
}
