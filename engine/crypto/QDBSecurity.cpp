#include "QDBSecurity.h"

#include <cctype>
#include <cstring>

#include "QDBCRC32.h"
#include "QDBExcept.h"

namespace {

template <class C>
std::unique_ptr<TCipher> Make() {
  return std::make_unique<C>();
}

// Key length: min(digest, cipher key). Block: the cipher's BufSize.
const TQDBCryptoAlgorithmInfo kAlgorithms[kQDBCryptoAlgorithmCount] = {
    {craRijndael_128, "craRijndael_128", Make<TCipher_Rijndael>, THash_RipeMD128::Create, 16, 16},
    {craRijndael_256, "craRijndael_256", Make<TCipher_Rijndael>, THash_RipeMD256::Create, 32, 16},
    {craDES_Single, "craDES_Single", Make<TCipher_1DES>, THash_RipeMD128::Create, 8, 8},
    {craDES_Triple, "craDES_Triple", Make<TCipher_3TDES>, THash_RipeMD128::Create, 16, 24},
    {craBlowfish, "craBlowfish", Make<TCipher_Blowfish>, THash_RipeMD256::Create, 32, 8},
    {craTwofish_128, "craTwofish_128", Make<TCipher_Twofish>, THash_RipeMD128::Create, 16, 16},
    {craTwofish_256, "craTwofish_256", Make<TCipher_Twofish>, THash_RipeMD256::Create, 32, 16},
    {craSquare, "craSquare", Make<TCipher_Square>, THash_RipeMD128::Create, 16, 16},
};

inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

std::string Lower(const std::string& s) {
  std::string r(s);
  for (auto& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

TQDBPassword::~TQDBPassword() { ProtectBuffer(Password.data(), Password.size()); }

bool QDBIsCryptoAlgorithm(uint8_t Value) { return Value < kQDBCryptoAlgorithmCount; }

const TQDBCryptoAlgorithmInfo& QDBCryptoAlgorithmInfo(TQDBCryptoAlgorithm Algorithm) {
  if (!QDBIsCryptoAlgorithm(Algorithm))
    throw ECipherException(QDBFormat("Unknown crypto algorithm: %d", {int(Algorithm)}));
  return kAlgorithms[Algorithm];
}

bool QDBCryptoAlgorithmFromName(const std::string& Name, TQDBCryptoAlgorithm& Algorithm) {
  const std::string n = Lower(Name);
  for (const auto& a : kAlgorithms) {
    const std::string full = Lower(a.Name);
    if (n == full || n == full.substr(3)) {
      Algorithm = a.Algorithm;
      return true;
    }
  }
  return false;
}

std::unique_ptr<TCipher> QDBCreatePageCipher(const TQDBPassword& aPassword, TQDBCryptoAlgorithm Algorithm) {
  const TQDBCryptoAlgorithmInfo& info = QDBCryptoAlgorithmInfo(Algorithm);
  std::unique_ptr<TCipher> c = info.CreateCipher();
  c->SetHashClass(info.HashClass);
  c->SetMode(cmCTS);
  // The fixed initial vector: one block of the wipe pattern (see
  // kCipherFillPattern). Not stored in the file.
  std::unique_ptr<uint8_t[]> iv(new uint8_t[c->BufSize()]);
  std::memset(iv.get(), kCipherFillPattern, c->BufSize());
  c->InitKey(aPassword.Password, iv.get());
  return c;
}

// ---------------------------------------------------------------------------
// TQDBPageCipher

TQDBPageCipher::TQDBPageCipher(const TQDBPassword& aPassword) : FPassword(aPassword) {}

TQDBPageCipher::~TQDBPageCipher() = default;

TCipher& TQDBPageCipher::CipherFor(TQDBCryptoAlgorithm Algorithm) {
  if (!QDBIsCryptoAlgorithm(Algorithm))
    throw ECipherException(QDBFormat("Unknown crypto algorithm: %d", {int(Algorithm)}));
  auto& c = FCiphers[Algorithm];
  if (!c) c = QDBCreatePageCipher(FPassword, Algorithm);
  c->Done();
  return *c;
}

void TQDBPageCipher::EncryptBuffer(TQDBCryptoAlgorithm Algorithm, uint8_t* Buffer, size_t Size) {
  CipherFor(Algorithm).EncodeBuffer(Buffer, Buffer, Size);
}

void TQDBPageCipher::DecryptBuffer(TQDBCryptoAlgorithm Algorithm, uint8_t* Buffer, size_t Size) {
  CipherFor(Algorithm).DecodeBuffer(Buffer, Buffer, Size);
}

void TQDBPageCipher::EncryptPage(uint8_t* Page, size_t PageSize) {
  if (PageSize < kPageHeaderSize)
    throw EQDBException(30447, "Encrypt page error. %s", {QDBFormat("Invalid page size: %d", {uint64_t(PageSize)})});
  uint8_t* data = Page + kPageHeaderSize;
  const size_t size = PageSize - kPageHeaderSize;
  const TQDBCryptoAlgorithm alg = FPassword.CryptoAlgorithm;
  try {
    // Set-up may fail (unknown algorithm, no memory); coding a keyed cipher
    // then cannot, so the header is written only once the data are done.
    TCipher& c = CipherFor(alg);
    const uint32_t crc = QDBCRC32(data, size);
    c.EncodeBuffer(data, data, size);
    Put32(Page + kCRC32Offset, crc);
    Page[kCipherTypeOffset] = alg;
  } catch (const std::exception& e) {
    throw EQDBException(30447, "Encrypt page error. %s", {std::string(e.what())});
  }
}

void TQDBPageCipher::DecryptPage(uint8_t* Page, size_t PageSize, int32_t PageNo) {
  if (PageSize < kPageHeaderSize || !QDBIsCryptoAlgorithm(Page[kCipherTypeOffset]))
    throw EQDBException(30446, "Decrypt page error. Check CRC failed. PageNo: %d", {PageNo});
  uint8_t* data = Page + kPageHeaderSize;
  const size_t size = PageSize - kPageHeaderSize;
  DecryptBuffer(TQDBCryptoAlgorithm(Page[kCipherTypeOffset]), data, size);
  if (QDBCRC32(data, size) != Get32(Page + kCRC32Offset))
    throw EQDBException(30446, "Decrypt page error. Check CRC failed. PageNo: %d", {PageNo});
}

// ---------------------------------------------------------------------------
// Control block

void QDBCreateControlBlock(const TQDBPassword& aPassword, const uint8_t aRandom[kQDBControlBlockSize],
                           uint8_t aControlBlock[kQDBControlBlockSize], uint32_t& aControlBlockCRC) {
  if (aPassword.IsEmpty()) throw ECipherException("An encrypted database needs a password");
  // Keyed before anything is produced, so a failure leaves the outputs alone.
  std::unique_ptr<TCipher> c = QDBCreatePageCipher(aPassword, aPassword.CryptoAlgorithm);
  uint8_t block[kQDBControlBlockSize];
  std::memcpy(block, aRandom, kQDBControlBlockSize);
  const uint32_t crc = QDBCRC32(block, kQDBControlBlockSize);
  c->EncodeBuffer(block, block, kQDBControlBlockSize);
  std::memcpy(aControlBlock, block, kQDBControlBlockSize);
  aControlBlockCRC = crc;
  ProtectBuffer(block, sizeof block);
}

void QDBCheckPassword(TQDBPassword& aPassword, uint8_t aHeaderAlgorithm,
                      const uint8_t aControlBlock[kQDBControlBlockSize], uint32_t aControlBlockCRC) {
  if (!QDBIsCryptoAlgorithm(aHeaderAlgorithm)) throw EQDBException(30445, "Cannot open database - incorrect password");
  aPassword.CryptoAlgorithm = TQDBCryptoAlgorithm(aHeaderAlgorithm);
  uint8_t block[kQDBControlBlockSize];
  std::memcpy(block, aControlBlock, kQDBControlBlockSize);
  QDBCreatePageCipher(aPassword, aPassword.CryptoAlgorithm)->DecodeBuffer(block, block, kQDBControlBlockSize);
  const bool ok = QDBCRC32(block, kQDBControlBlockSize) == aControlBlockCRC;
  ProtectBuffer(block, sizeof block);
  if (!ok) throw EQDBException(30445, "Cannot open database - incorrect password");
}
