/*
 * Turns a password and an algorithm ordinal into a keyed cipher, and uses it to encrypt, decrypt
 * and check pages and the control block that a password is tested against. Control runs from the
 * algorithm table through QDBCreatePageCipher, which does the keying, to TQDBPageCipher, which
 * keeps one keyed cipher per algorithm and restarts its chain for each page or buffer. The control
 * block functions key a cipher for a single use instead. In both cases the CRC covers the
 * plaintext, so it is computed before encryption and compared after decryption.
 */
#include "QDBSecurity.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "QDBByteOrder.h"
#include "QDBExcept.h"

namespace {

// Gives each cipher class a plain function with the same signature, which is what the table's
// CreateCipher pointer needs.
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

// A multiple of every block length (8, 16, 24).
constexpr size_t kSlice = 480;

// The CRC field starts at offset 14, not a multiple of four, so it is reached through a byte
// pointer rather than as a uint32_t in place.
inline uint32_t Get32(const uint8_t* p) { return QDBGetU32(p); }
inline void Put32(uint8_t* p, uint32_t v) { QDBPutU32(p, v); }

std::string Lower(const std::string& s) {
  std::string r(s);
  // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
  // behaviour is undefined.
  for (auto& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

// The whole buffer, not only the current length: a shorter password may
// have replaced a longer one in place.
static void WipePassword(std::string& aPassword) {
  // Growing to the capacity never reallocates, so the wipe below hits the very buffer that held
  // the password.
  aPassword.resize(aPassword.capacity());
  ProtectBuffer(aPassword.data(), aPassword.size());
  aPassword.clear();
}

// Also covers the short-lived copies, such as the candidate in QDBPasswordMatches and the one
// inside each TQDBPageCipher.
TQDBPassword::~TQDBPassword() { WipePassword(Password); }

TQDBPassword& TQDBPassword::operator=(const TQDBPassword& aSource) {
  if (this != &aSource) {
    Assign(aSource.Password);
    CryptoAlgorithm = aSource.CryptoAlgorithm;
  }
  return *this;
}

void TQDBPassword::Assign(const std::string& aPassword) {
  // Given its own string, the wipe would destroy the source before it could be copied.
  if (&aPassword == &Password) return;
  WipePassword(Password);
  Password.assign(aPassword);
}

// Ordinals run from 0 to 7, so 7 (craSquare) passes and 8 does not. Bytes read from a file must
// pass here before they index a table.
bool QDBIsCryptoAlgorithm(uint8_t Value) { return Value < kQDBCryptoAlgorithmCount; }

const TQDBCryptoAlgorithmInfo& QDBCryptoAlgorithmInfo(TQDBCryptoAlgorithm Algorithm) {
  if (!QDBIsCryptoAlgorithm(Algorithm))
    throw ECipherException(QDBFormat("Unknown crypto algorithm: %d", {int(Algorithm)}));
  // Indexed by ordinal: the rows of kAlgorithms must stay in the order of the enum.
  return kAlgorithms[Algorithm];
}

// Compares lower-cased names in full and without their first three letters, so "Square" matches
// "craSquare". Algorithm is left as it was when nothing matches.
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
  // Hash class and mode are set before InitKey, which derives the key from the password with that
  // hash.
  c->SetHashClass(info.HashClass);
  c->SetMode(cmCTS);
  // The fixed initial vector: one block of the wipe pattern (see
  // kCipherFillPattern). Not stored in the file.
  std::unique_ptr<uint8_t[]> iv(new uint8_t[c->BufSize()]);
  // The vector's length follows the cipher: 8, 16 or 24 bytes.
  std::memset(iv.get(), kCipherFillPattern, c->BufSize());
  c->InitKey(aPassword.Password, iv.get());
  return c;
}

// ---------------------------------------------------------------------------
// TQDBPageCipher

TQDBPageCipher::TQDBPageCipher(const TQDBPassword& aPassword) : FPassword(aPassword) {}

TQDBPageCipher::~TQDBPageCipher() = default;

// The ordinal is checked before it indexes FCiphers. The reference stays valid as long as this
// object, since a filled slot is never replaced.
TCipher& TQDBPageCipher::CipherFor(TQDBCryptoAlgorithm Algorithm) {
  if (!QDBIsCryptoAlgorithm(Algorithm))
    throw ECipherException(QDBFormat("Unknown crypto algorithm: %d", {int(Algorithm)}));
  auto& c = FCiphers[Algorithm];
  // If keying throws, the slot stays empty and the next call tries again.
  if (!c) c = QDBCreatePageCipher(FPassword, Algorithm);
  // Puts the chain back to its initial vector. Without it a page would continue the chain of the
  // previous one and could not be decrypted on its own.
  c->Done();
  return *c;
}

// The pool calls this for its ciphers before sharing out pages, so a keying failure surfaces while
// every page is still unchanged.
void TQDBPageCipher::Prepare(TQDBCryptoAlgorithm Algorithm) {
  try {
    CipherFor(Algorithm);
  } catch (const std::exception& e) {
    throw EQDBException(30440, "Encrypt page error. %s", {std::string(e.what())});
  }
}

// Unlike EncryptPage, lets the cipher's own exception through and writes no CRC or algorithm.
void TQDBPageCipher::EncryptBuffer(TQDBCryptoAlgorithm Algorithm, uint8_t* Buffer, size_t Size) {
  CipherFor(Algorithm).EncodeBuffer(Buffer, Buffer, Size);
}

void TQDBPageCipher::DecryptBuffer(TQDBCryptoAlgorithm Algorithm, uint8_t* Buffer, size_t Size) {
  CipherFor(Algorithm).DecodeBuffer(Buffer, Buffer, Size);
}

void TQDBPageCipher::EncryptPage(uint8_t* Page, size_t PageSize) {
  // Checked before the subtraction below, which is unsigned and would wrap to a huge size for a
  // page of 39 bytes. A page of exactly 40 has no data: only its header fields are written.
  if (PageSize < kPageHeaderSize)
    throw EQDBException(30440, "Encrypt page error. %s", {QDBFormat("Invalid page size: %d", {uint64_t(PageSize)})});
  uint8_t* data = Page + kPageHeaderSize;
  const size_t size = PageSize - kPageHeaderSize;
  const TQDBCryptoAlgorithm alg = FPassword.CryptoAlgorithm;
  try {
    // Set-up may fail (unknown algorithm, no memory); coding a keyed cipher
    // then cannot, so the header is written only once the data are done.
    TCipher& c = CipherFor(alg);
    // Checksum and encryption alternate over slices: the cipher chain is
    // bound by latency, and the checksum of the next slice runs beside it.
    // Slices are whole blocks of every cipher, so the chain is the same as
    // one call over the whole buffer.
    uint32_t crc = 0;
    // A 4096-byte page has 4056 data bytes: eight slices of 480 and a last one of 216. Only the
    // last slice may end in a partial block.
    for (size_t at = 0; at < size; at += kSlice) {
      const size_t n = std::min(kSlice, size - at);
      // The slice is encrypted in place, so its checksum must be taken first; crc carries the
      // running value from slice to slice.
      crc = QDBCRC32(data + at, n, crc);
      c.EncodeBuffer(data + at, data + at, n);
    }
    Put32(Page + kCRC32Offset, crc);
    Page[kCipherTypeOffset] = alg;
  } catch (const std::exception& e) {
    throw EQDBException(30440, "Encrypt page error. %s", {std::string(e.what())});
  }
}

void TQDBPageCipher::EncryptPages(uint8_t* const* Pages, size_t Count, size_t PageSize) {
  if (Count == 1) return EncryptPage(Pages[0], PageSize);
  if (PageSize < kPageHeaderSize)
    throw EQDBException(30440, "Encrypt page error. %s", {QDBFormat("Invalid page size: %d", {uint64_t(PageSize)})});
  const size_t size = PageSize - kPageHeaderSize;
  const TQDBCryptoAlgorithm alg = FPassword.CryptoAlgorithm;
  try {
    TCipher& c = CipherFor(alg);
    // Both vectors are allocated before any page changes, so running out of memory here leaves all
    // pages untouched.
    std::vector<uint8_t*> data(Count);
    std::vector<uint32_t> crcs(Count);
    for (size_t i = 0; i < Count; ++i) {
      data[i] = Pages[i] + kPageHeaderSize;
      crcs[i] = QDBCRC32(data[i], size, 0);
    }
    // Overwrites the data of all pages, which is why every checksum was taken in the loop above.
    c.EncodeBuffers(data.data(), Count, size);
    for (size_t i = 0; i < Count; ++i) {
      Put32(Pages[i] + kCRC32Offset, crcs[i]);
      Pages[i][kCipherTypeOffset] = alg;
    }
  } catch (const std::exception& e) {
    throw EQDBException(30440, "Encrypt page error. %s", {std::string(e.what())});
  }
}

// Uses the algorithm named in the page, not the password's, so pages written under different
// algorithms can be read side by side. A bad size or ordinal returns false with the page
// untouched; after a CRC mismatch the data bytes have already been overwritten. A failure to key
// the cipher still throws.
bool TQDBPageCipher::TryDecryptPage(uint8_t* Page, size_t PageSize) {
  if (PageSize < kPageHeaderSize || !QDBIsCryptoAlgorithm(Page[kCipherTypeOffset])) return false;
  uint8_t* data = Page + kPageHeaderSize;
  const size_t size = PageSize - kPageHeaderSize;
  TCipher& c = CipherFor(TQDBCryptoAlgorithm(Page[kCipherTypeOffset]));
  // Deciphering is not bound by a chain (see EncryptPage), so it runs over
  // the whole buffer, which keeps the groups of blocks it works on full.
  c.DecodeBuffer(data, data, size);
  return QDBCRC32(data, size, 0) == Get32(Page + kCRC32Offset);
}

void TQDBPageCipher::DecryptPage(uint8_t* Page, size_t PageSize, int32_t PageNo) {
  if (!TryDecryptPage(Page, PageSize))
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
  // Taken before encoding, because QDBPasswordMatches compares it with the CRC of the decoded
  // block.
  const uint32_t crc = QDBCRC32(block, kQDBControlBlockSize);
  c->EncodeBuffer(block, block, kQDBControlBlockSize);
  std::memcpy(aControlBlock, block, kQDBControlBlockSize);
  aControlBlockCRC = crc;
  ProtectBuffer(block, sizeof block);
}

bool QDBPasswordMatches(TQDBPassword& aPassword, uint8_t aHeaderAlgorithm,
                        const uint8_t aControlBlock[kQDBControlBlockSize], uint32_t aControlBlockCRC) {
  if (!QDBIsCryptoAlgorithm(aHeaderAlgorithm)) return false;
  // Works on a copy carrying the header's algorithm, so the caller's password keeps its own choice
  // when the check fails.
  const TQDBPassword candidate(aPassword.Password, TQDBCryptoAlgorithm(aHeaderAlgorithm));
  uint8_t block[kQDBControlBlockSize];
  std::memcpy(block, aControlBlock, kQDBControlBlockSize);
  QDBCreatePageCipher(candidate, candidate.CryptoAlgorithm)->DecodeBuffer(block, block, kQDBControlBlockSize);
  const bool ok = QDBCRC32(block, kQDBControlBlockSize) == aControlBlockCRC;
  // The block now holds decrypted bytes, so it is overwritten before the stack is released.
  ProtectBuffer(block, sizeof block);
  if (ok) aPassword.CryptoAlgorithm = candidate.CryptoAlgorithm;
  return ok;
}

void QDBCheckPassword(TQDBPassword& aPassword, uint8_t aHeaderAlgorithm,
                      const uint8_t aControlBlock[kQDBControlBlockSize], uint32_t aControlBlockCRC) {
  if (!QDBPasswordMatches(aPassword, aHeaderAlgorithm, aControlBlock, aControlBlockCRC))
    throw EQDBException(30445, "Cannot open database - incorrect password");
}
