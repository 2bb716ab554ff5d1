// QDBCipherPageEncryption: the disk page manager's encryption of a file
// with a password, over the engine's ciphers.
//
// One keyed TQDBPageCipher per open file. The crypto header's algorithm
// overrides the caller's at open, and later pages are written with it.
// Pages name their own algorithm in Cipherype, so each is read back with
// the cipher it was written with.
//
// Thread safety: owned by one disk page manager, called under its lock.
#pragma once

#include <memory>

#include "QDBDiskPageManager.h"
#include "QDBSecurity.h"

class TQDBCipherPageEncryption : public TQDBPageEncryption {
public:
  explicit TQDBCipherPageEncryption(const TQDBPassword& aPassword) : FCipher(aPassword) {}

  uint8_t CryptoAlgorithm() const override { return FCipher.Password().CryptoAlgorithm; }
  void InitCryptoHeader(TQDBCryptoHeader& aHeader) override {
    QDBCreateControlBlock(FCipher.Password(), aHeader.ControlBlock, aHeader.ControlBlockCRC);
    aHeader.CryptoAlgorithm = FCipher.Password().CryptoAlgorithm;
  }
  bool CheckCryptoHeader(const TQDBCryptoHeader& aHeader) override {
    TQDBPassword p = FCipher.Password();
    if (!QDBPasswordMatches(p, aHeader.CryptoAlgorithm, aHeader.ControlBlock, aHeader.ControlBlockCRC)) return false;
    FCipher.SetCryptoAlgorithm(p.CryptoAlgorithm);
    return true;
  }
  void EncryptPage(uint8_t* aPage, size_t aPageSize, int32_t) override { FCipher.EncryptPage(aPage, aPageSize); }
  void EncryptPages(uint8_t* const* aPages, size_t aCount, size_t aPageSize, const int32_t*) override {
    FCipher.EncryptPages(aPages, aCount, aPageSize);
  }
  bool DecryptPage(uint8_t* aPage, size_t aPageSize, int32_t) override {
    return FCipher.TryDecryptPage(aPage, aPageSize);
  }

private:
  TQDBPageCipher FCipher;
};

// The hook for a password: null (a plain file) when the password is empty.
inline std::unique_ptr<TQDBPageEncryption> QDBPageEncryptionFor(const TQDBPassword& aPassword) {
  if (aPassword.IsEmpty()) return nullptr;
  return std::make_unique<TQDBCipherPageEncryption>(aPassword);
}
