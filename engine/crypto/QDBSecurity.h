// QDBSecurity: database encryption on raw page and header buffers.
//
// A database file with a password keeps everything needed to open it in the
// clear except the password: the crypto header names the algorithm and holds
// a 256-byte control block (random bytes, stored encrypted) with the CRC of
// its plaintext; every ordinary page has its data bytes (after the 40-byte
// page header) encrypted, and its header records the algorithm and the CRC
// of the plaintext data. This module does that work on byte buffers and
// knows nothing of files, caches or page managers; the disk page manager
// calls it.
//
// Cipher setup for an algorithm (bytes on disk depend on every step):
//   cipher = the algorithm's class, key hash = its hash class, mode cmCTS;
//   InitKey(password bytes, initial vector = BufSize bytes of
//   kCipherFillPattern); each buffer (page data or control block) is coded
//   as one chain from that vector. No salt: equal pages under equal
//   passwords encrypt alike in every file.
//
// Page header fields touched (little-endian, offsets in the page):
//   14  CRC32      CRC-32 (QDBCRC32) of the plaintext data bytes
//   20 Cipherype  TQDBCryptoAlgorithm ordinal the data were encrypted with
//
// Errors (EQDBException):
//   30445 "Cannot open database - incorrect password"  (control block check)
//   30446 "Decrypt page error. Check CRC failed. PageNo: %d"
//   30440 "Encrypt page error. %s"  a cipher failure while encrypting; the
//         page is left exactly as it was, so the caller must not write it
//
// Thread safety: TQDBPageCipher holds chaining state and must be used by one
// thread at a time (the database object serialises page work); the free
// functions are safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QDBCRC32.h"
#include <memory>
#include <string>

#include "QDBCipher.h"

// Stored in the crypto header and in every page header: ordinals are part of
// the file format.
enum TQDBCryptoAlgorithm : uint8_t {
  craRijndael_128,
  craRijndael_256,
  craDES_Single,
  craDES_Triple,
  craBlowfish,
  craTwofish_128,
  craTwofish_256,
  craSquare
};
constexpr int kQDBCryptoAlgorithmCount = 8;

struct TQDBPassword {
  // The password in Windows-1252 bytes, no terminator; empty = no encryption.
  std::string Password;
  TQDBCryptoAlgorithm CryptoAlgorithm = craRijndael_128;

  TQDBPassword() = default;
  TQDBPassword(std::string aPassword, TQDBCryptoAlgorithm aAlgorithm)
      : Password(std::move(aPassword)), CryptoAlgorithm(aAlgorithm) {}
  TQDBPassword(const TQDBPassword&) = default;
  // Overwrites the bytes it replaces (the whole buffer) before taking the
  // new ones, so no earlier password is left behind in freed memory.
  TQDBPassword& operator=(const TQDBPassword& aSource);
  void Assign(const std::string& aPassword);
  // Overwrites the password bytes before they are released.
  ~TQDBPassword();
  bool IsEmpty() const { return Password.empty(); }
};

struct TQDBCryptoAlgorithmInfo {
  TQDBCryptoAlgorithm Algorithm;
  const char* Name;  // "craRijndael_128", ...
  std::unique_ptr<TCipher> (*CreateCipher)();
  THashClass HashClass;
  size_t KeyLength;  // min(digest length, cipher's maximum key length)
  size_t BlockSize;
};

// The algorithm table.
bool QDBIsCryptoAlgorithm(uint8_t Value);
// ECipherException for a value outside the table.
const TQDBCryptoAlgorithmInfo& QDBCryptoAlgorithmInfo(TQDBCryptoAlgorithm Algorithm);
// Accepts the name with or without its "cra" prefix, in any letter case
// ("craRijndael_128", "rijndael_128", "RIJNDAEL_128").
bool QDBCryptoAlgorithmFromName(const std::string& Name, TQDBCryptoAlgorithm& Algorithm);

// A password typed by a user or read from a password file, given as UTF-8:
// converted to Windows-1252 (characters outside it become '?', so two such
// passwords that convert alike open the same file), without one trailing
// line end (LF or CR LF) that a text file usually carries.
TQDBPassword QDBPasswordFromUtf8(const std::string& Utf8, TQDBCryptoAlgorithm Algorithm);

// The keyed cipher of a password, set up per algorithm on first use and kept
// (one hash and one key schedule per algorithm for the object's lifetime).
// Each buffer starts a new chain, so results equal a fresh setup per buffer.
class TQDBPageCipher {
public:
  static constexpr size_t kPageHeaderSize = 40;
  static constexpr size_t kCRC32Offset = 14;
  static constexpr size_t kCipherTypeOffset = 20;

  explicit TQDBPageCipher(const TQDBPassword& aPassword);
  ~TQDBPageCipher();
  TQDBPageCipher(const TQDBPageCipher&) = delete;
  TQDBPageCipher& operator=(const TQDBPageCipher&) = delete;

  const TQDBPassword& Password() const { return FPassword; }
  // The algorithm new pages are encrypted with (an opened file's header
  // overrides the caller's choice). Pages keep naming their own algorithm.
  void SetCryptoAlgorithm(TQDBCryptoAlgorithm Value) { FPassword.CryptoAlgorithm = Value; }
  // Keys the cipher of the algorithm now (it is kept); 30440 when that
  // fails. Coding with a keyed algorithm cannot fail.
  void Prepare(TQDBCryptoAlgorithm Algorithm);

  // Writes the CRC-32 of the data bytes [40, PageSize) at offset 14 and the
  // password's algorithm at offset 20, then encrypts the data bytes in
  // place. Every step that can fail comes before the first byte changes:
  // on failure (30440) the page is untouched. PageSize >= 40.
  void EncryptPage(uint8_t* Page, size_t PageSize);
  // EncryptPage on Count pages at once (their chains side by side where the
  // cipher can). On failure (30440) none of them is touched.
  void EncryptPages(uint8_t* const* Pages, size_t Count, size_t PageSize);
  // Decrypts the data bytes in place with the algorithm named at offset 20
  // and compares their CRC-32 with offset 14. A mismatch or an algorithm
  // outside the table raises 30446 with PageNo.
  void DecryptPage(uint8_t* Page, size_t PageSize, int32_t PageNo);
  // The same, reporting a mismatch as false instead of raising.
  bool TryDecryptPage(uint8_t* Page, size_t PageSize);

  // One chain over Size bytes in place; ECipherException for an unknown
  // algorithm.
  void EncryptBuffer(TQDBCryptoAlgorithm Algorithm, uint8_t* Buffer, size_t Size);
  void DecryptBuffer(TQDBCryptoAlgorithm Algorithm, uint8_t* Buffer, size_t Size);

private:
  TCipher& CipherFor(TQDBCryptoAlgorithm Algorithm);

  TQDBPassword FPassword;
  std::unique_ptr<TCipher> FCiphers[kQDBCryptoAlgorithmCount];
};

// A new cipher of the algorithm keyed with the password as described above.
std::unique_ptr<TCipher> QDBCreatePageCipher(const TQDBPassword& aPassword, TQDBCryptoAlgorithm Algorithm);

constexpr size_t kQDBControlBlockSize = 256;

// Control block of a new encrypted file: 256 bytes from the operating
// system's random source, their CRC-32 in ControlBlockCRC, then encrypted in
// place with the password's algorithm. ECipherException when the password is
// empty or its algorithm unknown (nothing is produced then).
void QDBCreateControlBlock(const TQDBPassword& aPassword, uint8_t aControlBlock[kQDBControlBlockSize],
                           uint32_t& aControlBlockCRC);
// The same from given random bytes (aRandom and aControlBlock may be equal).
void QDBCreateControlBlock(const TQDBPassword& aPassword, const uint8_t aRandom[kQDBControlBlockSize],
                           uint8_t aControlBlock[kQDBControlBlockSize], uint32_t& aControlBlockCRC);

// The password check at open. The crypto header's algorithm overrides the
// caller's: it is stored into aPassword.CryptoAlgorithm. A copy of the
// control block is decrypted; 30445 when its CRC-32 differs from
// aControlBlockCRC, or when the header's algorithm is outside the table (a
// damaged header cannot confirm any password). An empty password is checked
// like any other.
void QDBCheckPassword(TQDBPassword& aPassword, uint8_t aHeaderAlgorithm,
                      const uint8_t aControlBlock[kQDBControlBlockSize], uint32_t aControlBlockCRC);
// The same check as a boolean; aPassword.CryptoAlgorithm is set only when
// the password matches.
bool QDBPasswordMatches(TQDBPassword& aPassword, uint8_t aHeaderAlgorithm,
                        const uint8_t aControlBlock[kQDBControlBlockSize], uint32_t aControlBlockCRC);
