// QDBCipher: the engine's block ciphers, hashes and chaining modes.
//
// Classes:
//   TProtection   reference-counted base with an optional next object in a
//                 protection chain (CodeInit/CodeBuf/CodeDone)
//   THash         THash_MD4, THash_RipeMD128 and THash_RipeMD256 (derived from
//                 THash_MD4); digests as published for each algorithm
//   TCipher       TCipher_Rijndael (AES), TCipher_Blowfish, TCipher_1DES,
//                 TCipher_3DES (EDE over 8-byte blocks), TCipher_3TDES (triple
//                 DES over 24-byte blocks), TCipher_Twofish, TCipher_Square
//
// What callers may rely on:
// - Block functions (Encode/Decode) are the published algorithms with their
//   usual byte order: big-endian words for DES and Blowfish, little-endian for
//   Twofish, the byte matrices of AES and Square.
// - A cipher keyed by Init/InitKey starts every chain from FVector; Done
//   restarts the chain, so two buffers coded with a Done in between are coded
//   alike. EncodeBuffer/DecodeBuffer continue the chain otherwise.
// - The modes are exactly these (F = feedback register, B = block length):
//     cmCTS  C = E(P^F), F := C^F          (not ciphertext stealing)
//     cmCBC  C = E(P^F), F := C
//            a trailing partial block of n bytes in both: K = E(F),
//            C = P ^ K[0..n), F := F ^ K
//     cmCFB  8-bit CFB: K = E(F), C = P ^ K[0], F := F<<8 | C
//     cmOFB  8-bit OFB: K = E(F), C = P ^ K[0], F := F<<8 | K[0]
//     cmECB  C = E(P) per block; a partial tail is coded like the cmCTS tail
//     cmCTSMAC, cmCBCMAC, cmCFBMAC  run the chain of cmCTS/cmCBC/cmCFB over
//            the data, write nothing, and leave the MAC in Feedback();
//            decoding equals encoding
// - With no initial vector, InitEnd encrypts the wipe pattern in FVector
//   (kCipherFillPattern) with the new key and uses that as the vector.
// - TCipher_Rijndael uses the processor's AES instructions when it has them
//   (decided at run time); both paths produce identical bytes.
//
// Errors: ECipherException for misuse (coding with an uninitialised cipher,
// an invalid key length under the strict check), EProtection for a circular
// protection chain.
//
// Thread safety: the objects carry chaining state; one object must not be
// used by two threads at once. Distinct objects are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>

#include "QDBDecUtil.h"

class ECipherException : public std::runtime_error {
public:
  explicit ECipherException(const std::string& Msg, int aErrorCode = 0)
      : std::runtime_error(Msg), ErrorCode(aErrorCode) {}
  int ErrorCode;
};

class EProtection : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The fill byte every wipe leaves in the cipher's buffers. It is also what
// FVector holds when a cipher is keyed with the all-fill initial vector of
// page encryption, so it is part of the database file format: encrypted files
// can be read only by code that uses the same value. Never change it.
constexpr uint8_t kCipherFillPattern = 0x00;

enum TPAction : uint8_t { paEncode, paDecode, paScramble, paCalc, paWipe };

class TPActions {
public:
  constexpr TPActions() = default;
  constexpr TPActions(std::initializer_list<TPAction> aActions) {
    for (auto a : aActions) FBits |= uint8_t(1u << a);
  }
  static constexpr TPActions All() { return TPActions{paEncode, paDecode, paScramble, paCalc, paWipe}; }
  constexpr bool Contains(TPAction a) const { return FBits & (1u << a); }
  constexpr void Include(TPAction a) { FBits |= uint8_t(1u << a); }
  constexpr void Exclude(TPAction a) { FBits &= uint8_t(~(1u << a)); }
  constexpr bool operator==(const TPActions&) const = default;

private:
  uint8_t FBits = 0;
};

class TProtection {
public:
  explicit TProtection(std::shared_ptr<TProtection> aProtection = nullptr);
  virtual ~TProtection() = default;
  TProtection(const TProtection&) = delete;
  TProtection& operator=(const TProtection&) = delete;

  const std::shared_ptr<TProtection>& Protection() const { return FProtection; }
  // EProtection when Value's chain leads back to this object.
  void SetProtection(std::shared_ptr<TProtection> Value);
  TPActions Actions() const { return FActions; }
  void SetActions(TPActions Value) { FActions = Value; }

  // The chain: the base passes each call on to the next object.
  virtual void CodeInit(TPAction Action);
  virtual void CodeBuf(void* Buffer, size_t BufferSize, TPAction Action);
  virtual void CodeDone(TPAction Action);

protected:
  std::shared_ptr<TProtection> FProtection;
  TPActions FActions = TPActions::All();
};

class THash;
// A hash class: the factory of its objects (THash_MD4::Create, ...).
using THashClass = std::unique_ptr<THash> (*)();

class THash : public TProtection {
public:
  using TProtection::TProtection;

  virtual void Init() = 0;
  virtual void Calc(const void* Data, size_t DataSize) = 0;
  virtual void Done() = 0;
  // The digest after Done.
  virtual const uint8_t* DigestKey() const = 0;
  virtual size_t DigestKeySize() const = 0;
  std::string DigestStr(TStringFormatCode Format = fmtHEX) const;
  virtual const char* ClassName() const = 0;
  // Hashes the common test input and compares with the class's known digest.
  virtual bool SelfTest();

  // One-call helpers returning the digest of the data in Format.
  static std::string CalcBuffer(THashClass aClass, const void* Buffer, size_t BufferSize,
                                TStringFormatCode Format = fmtHEX);
  static std::string CalcStream(THashClass aClass, std::istream& Stream, int64_t StreamSize = -1,
                                TStringFormatCode Format = fmtHEX);
  static std::string CalcString(THashClass aClass, const std::string& Data, TStringFormatCode Format = fmtHEX);
  // Reads the file through the engine's file system; ECipherException when
  // it cannot be read.
  static std::string CalcFile(THashClass aClass, const std::string& FileName, TStringFormatCode Format = fmtHEX);

  // paCalc: Init, Calc and Done of this hash (then the chain).
  void CodeInit(TPAction Action) override;
  void CodeBuf(void* Buffer, size_t BufferSize, TPAction Action) override;
  void CodeDone(TPAction Action) override;

protected:
  virtual const uint8_t* TestVector() const = 0;
};

// MD4 and the hashes that share its padding and length encoding.
class THash_MD4 : public THash {
public:
  THash_MD4();
  static std::unique_ptr<THash> Create();

  void Init() override;
  void Calc(const void* Data, size_t DataSize) override;
  void Done() override;
  const uint8_t* DigestKey() const override { return FDigestBytes; }
  size_t DigestKeySize() const override { return 16; }
  const char* ClassName() const override { return "THash_MD4"; }

protected:
  virtual void Transform(const uint32_t* Block);
  const uint8_t* TestVector() const override;

  uint64_t FCount = 0;  // bytes hashed
  uint8_t FBuffer[64] = {};
  uint32_t FDigest[8] = {};
  uint8_t FDigestBytes[32] = {};
};

class THash_RipeMD128 : public THash_MD4 {
public:
  static std::unique_ptr<THash> Create();
  const char* ClassName() const override { return "THash_RipeMD128"; }

protected:
  void Transform(const uint32_t* Block) override;
  const uint8_t* TestVector() const override;
};

class THash_RipeMD256 : public THash_MD4 {
public:
  THash_RipeMD256() { THash_RipeMD256::Init(); }
  static std::unique_ptr<THash> Create();
  void Init() override;
  size_t DigestKeySize() const override { return 32; }
  const char* ClassName() const override { return "THash_RipeMD256"; }

protected:
  void Transform(const uint32_t* Block) override;
  const uint8_t* TestVector() const override;
};

enum TCipherMode : uint8_t { cmCTS, cmCBC, cmCFB, cmOFB, cmECB, cmCTSMAC, cmCBCMAC, cmCFBMAC };

class TCipher : public TProtection {
public:
  ~TCipher() override;

  TCipherMode Mode() const { return FMode; }
  void SetMode(TCipherMode Value) { FMode = Value; }
  THashClass HashClass() const { return FHashClass; }
  // nullptr restores THash_RipeMD256; the current hash object is dropped.
  void SetHashClass(THashClass Value);
  // The key hash, created on first use.
  THash& Hash();

  size_t KeySize() const { return FKeySize; }
  size_t BufSize() const { return FBufSize; }
  size_t UserSize() const { return FUserSize; }
  bool Initialized() const { return FFlags & 2; }
  const uint8_t* Vector() const { return FVector.get(); }
  const uint8_t* Feedback() const { return FFeedback.get(); }

  // Off by default: a key longer than KeySize is cut to it. When on, a key
  // of 0 or more than KeySize bytes raises ECipherException.
  bool StrictKeySize() const { return FStrictKeySize; }
  void SetStrictKeySize(bool Value) { FStrictKeySize = Value; }

  // Keys the cipher with Size raw key bytes and an optional BufSize-byte
  // initial vector (nullptr: the encrypted fill pattern).
  void Init(const void* Key, size_t Size, const void* IVector);
  // Keys the cipher with the first min(digest, KeySize) bytes of the key
  // hash of Key; the digest is then encrypted in place and the chain reset.
  void InitKey(const std::string& Key, const void* IVector);
  // Restarts the chain: FFeedback := FVector.
  void Done();

  // Code DataSize bytes in the current mode; Source and Dest may be equal.
  // ECipherException when the cipher is not initialised.
  void EncodeBuffer(const void* Source, void* Dest, size_t DataSize);
  void DecodeBuffer(const void* Source, void* Dest, size_t DataSize);
  std::string EncodeString(const std::string& Source);
  std::string DecodeString(const std::string& Source);
  // Encodes Count separate buffers of DataSize bytes each in place, every
  // one from the initial vector: the bytes are those of Done() and
  // EncodeBuffer on each in turn, and the feedback is left as the last one
  // leaves it. A cipher whose chains are bound by latency runs them side by
  // side.
  void EncodeBuffers(uint8_t* const* Buffers, size_t Count, size_t DataSize);

  // The raw block functions, in place on BufSize bytes.
  virtual void Encode(void* Block) = 0;
  virtual void Decode(void* Block) = 0;

  // Known-answer test in cmCTS with the class's test key and no vector.
  // It re-keys this object and leaves it uninitialised: key it afterwards.
  virtual bool SelfTest();
  virtual const char* ClassName() const = 0;

  // paEncode: the chain first, then this cipher; paDecode: this cipher
  // first, then the chain; paWipe: the chain, then the feedback register is
  // XORed with random bytes.
  void CodeInit(TPAction Action) override;
  void CodeBuf(void* Buffer, size_t BufferSize, TPAction Action) override;
  void CodeDone(TPAction Action) override;

protected:
  TCipher(size_t BufSize, size_t KeySize, size_t UserSize, std::shared_ptr<TProtection> aProtection);
  // The constructor tail of every public cipher constructor.
  void CreateEnd(const std::string& Password);
  // Builds the key schedule in FUser from Size (1..KeySize, or 0) key bytes.
  virtual void InitCipher(const uint8_t* Key, size_t Size) = 0;
  void InitEnd(const void* IVector);
  // Fills every buffer with the fill pattern.
  void Protect();
  // 32 bytes of expected cmCTS output for the common test input.
  virtual const uint8_t* TestVector() const = 0;
  // A cipher's own loop over n whole blocks of cmCTS, cmCBC, cmCTSMAC or
  // cmCBCMAC, updating FFeedback exactly as the generic loop does. False
  // when it has none and the generic loop must run.
  virtual bool EncodeChain(const uint8_t* s, uint8_t* d, size_t n, bool Output);
  virtual bool DecodeChain(const uint8_t* s, uint8_t* d, size_t n);
  // Count chains of n whole blocks of cmCTS or cmCBC at once, in place in
  // Buffers, chain i starting from and leaving its register at Feedbacks +
  // i * BufSize. False when the cipher has no such loop.
  virtual bool EncodeChains(uint8_t* const* Buffers, size_t Count, size_t n, uint8_t* Feedbacks);

  uint32_t* User() { return FUser.get(); }
  const uint32_t* User() const { return FUser.get(); }

  TCipherMode FMode = cmCTS;
  std::unique_ptr<THash> FHash;
  THashClass FHashClass;
  size_t FKeySize;
  size_t FBufSize;
  size_t FUserSize;
  std::unique_ptr<uint8_t[]> FBuffer;
  std::unique_ptr<uint8_t[]> FVector;
  std::unique_ptr<uint8_t[]> FFeedback;
  std::unique_ptr<uint32_t[]> FUser;  // FUserSize bytes, word-aligned
  uint8_t FFlags = 0;
  bool FStrictKeySize = false;

private:
  void EncodeBlocks(const uint8_t* s, uint8_t* d, size_t n, bool Output);
  void DecodeBlocks(const uint8_t* s, uint8_t* d, size_t n);
  void CodeTail(const uint8_t* s, uint8_t* d, size_t n, bool Output);
  void CodeCFB(const uint8_t* s, uint8_t* d, size_t n, bool Decode, bool Output);
  void CodeOFB(const uint8_t* s, uint8_t* d, size_t n);
  void CheckInitialized() const;
};

class TCipher_Rijndael : public TCipher {
public:
  explicit TCipher_Rijndael(const std::string& Password = {}, std::shared_ptr<TProtection> aProtection = nullptr);
  void Encode(void* Block) override;
  void Decode(void* Block) override;
  const char* ClassName() const override { return "TCipher_Rijndael"; }
  int Rounds() const { return FRounds; }
  // True when the processor has the AES instructions.
  static bool HardwareAvailable();
  // Whether this object uses them (default: when available). Setting true
  // has no effect on a processor without them.
  bool UseHardware() const { return FUseHardware; }
  void SetUseHardware(bool Value);
  // True when the processor also has the 256-bit AES instructions, which
  // decryption then uses for two blocks at a time unless told otherwise.
  static bool WideHardwareAvailable();
  void SetUseWideHardware(bool Value) { FUseWide = Value; }

protected:
  void InitCipher(const uint8_t* Key, size_t Size) override;
  const uint8_t* TestVector() const override;
  bool EncodeChain(const uint8_t* s, uint8_t* d, size_t n, bool Output) override;
  bool DecodeChain(const uint8_t* s, uint8_t* d, size_t n) override;
  bool EncodeChains(uint8_t* const* Buffers, size_t Count, size_t n, uint8_t* Feedbacks) override;

private:
  int FRounds = 10;
  bool FUseHardware;
  bool FUseWide = true;
};

class TCipher_Blowfish : public TCipher {
public:
  explicit TCipher_Blowfish(const std::string& Password = {}, std::shared_ptr<TProtection> aProtection = nullptr);
  void Encode(void* Block) override;
  void Decode(void* Block) override;
  const char* ClassName() const override { return "TCipher_Blowfish"; }

protected:
  void InitCipher(const uint8_t* Key, size_t Size) override;
  const uint8_t* TestVector() const override;
};

class TCipher_1DES : public TCipher {
public:
  explicit TCipher_1DES(const std::string& Password = {}, std::shared_ptr<TProtection> aProtection = nullptr);
  void Encode(void* Block) override;
  void Decode(void* Block) override;
  const char* ClassName() const override { return "TCipher_1DES"; }

protected:
  TCipher_1DES(size_t BufSize, size_t KeySize, size_t UserSize, std::shared_ptr<TProtection> aProtection);
  void InitCipher(const uint8_t* Key, size_t Size) override;
  const uint8_t* TestVector() const override;
  // Builds the encryption and decryption subkeys of one 8-byte DES key into
  // 64 words at Schedule.
  static void MakeKey(const uint8_t* Key, uint32_t* Schedule);
  // One DES operation on an 8-byte block with 32 subkey words.
  static void DESFunc(const uint32_t* Subkeys, uint8_t* Block);
};

class TCipher_3DES : public TCipher_1DES {
public:
  explicit TCipher_3DES(const std::string& Password = {}, std::shared_ptr<TProtection> aProtection = nullptr);
  void Encode(void* Block) override;
  void Decode(void* Block) override;
  const char* ClassName() const override { return "TCipher_3DES"; }

protected:
  TCipher_3DES(size_t BufSize, size_t KeySize, size_t UserSize, std::shared_ptr<TProtection> aProtection);
  void InitCipher(const uint8_t* Key, size_t Size) override;
  const uint8_t* TestVector() const override;
  // Subkeys of K1, K2, K3 (64 words each: encryption then decryption order).
  const uint32_t* Schedule(int Index) const { return User() + 64 * Index; }
};

class TCipher_3TDES : public TCipher_3DES {
public:
  explicit TCipher_3TDES(const std::string& Password = {}, std::shared_ptr<TProtection> aProtection = nullptr);
  void Encode(void* Block) override;
  void Decode(void* Block) override;
  const char* ClassName() const override { return "TCipher_3TDES"; }

protected:
  const uint8_t* TestVector() const override;
};

class TCipher_Twofish : public TCipher {
public:
  explicit TCipher_Twofish(const std::string& Password = {}, std::shared_ptr<TProtection> aProtection = nullptr);
  void Encode(void* Block) override;
  void Decode(void* Block) override;
  const char* ClassName() const override { return "TCipher_Twofish"; }

protected:
  void InitCipher(const uint8_t* Key, size_t Size) override;
  const uint8_t* TestVector() const override;
};

class TCipher_Square : public TCipher {
public:
  explicit TCipher_Square(const std::string& Password = {}, std::shared_ptr<TProtection> aProtection = nullptr);
  void Encode(void* Block) override;
  void Decode(void* Block) override;
  const char* ClassName() const override { return "TCipher_Square"; }

protected:
  void InitCipher(const uint8_t* Key, size_t Size) override;
  const uint8_t* TestVector() const override;
};

// The common 32-byte input of every self test.
const uint8_t* CipherTestInput();
