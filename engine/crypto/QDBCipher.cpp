// The framework half of QDBCipher: protection chain, key setup and the
// chaining modes shared by every block cipher.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <utility>

#include "QDBCipher.h"
#include "QDBFormat.h"

namespace {

// Self tests key every cipher with the first KeySize bytes of this text.
const char kTestKey[] = "QDB cipher self test key: 0123456789abcdefghijklmnopqrst";
// The minus one leaves out the terminating zero, which must not count as key text.
static_assert(sizeof(kTestKey) - 1 >= 56, "test key covers the longest cipher key");

const uint8_t kTestInput[32] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

// Every block length is a multiple of 8, so the XORs run on 64-bit words.
inline void Xor(uint8_t* d, const uint8_t* a, const uint8_t* b, size_t n) {
  // Both words are loaded before the store, so d may be the same buffer as a or b. The memcpy
  // calls allow unaligned pointers.
  for (size_t i = 0; i < n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(d + i, &x, 8);
  }
}

}  // namespace

// kTestInput is local to this unit, so self tests elsewhere reach it through this pointer.
const uint8_t* CipherTestInput() { return kTestInput; }

// ---------------------------------------------------------------------------
// TProtection

TProtection::TProtection(std::shared_ptr<TProtection> aProtection) { SetProtection(std::move(aProtection)); }

void TProtection::SetProtection(std::shared_ptr<TProtection> Value) {
  // The whole chain behind Value is walked before the assignment, so a refused link leaves the old
  // one in place. A null Value skips the walk and simply ends the chain here.
  for (const TProtection* p = Value.get(); p; p = p->FProtection.get())
    if (p == this) throw EProtection("Circular Protection detected, Protection Object is invalid.");
  FProtection = std::move(Value);
}

void TProtection::CodeInit(TPAction Action) {
  if (FProtection) FProtection->CodeInit(Action);
}

void TProtection::CodeBuf(void* Buffer, size_t BufferSize, TPAction Action) {
  if (FProtection) FProtection->CodeBuf(Buffer, BufferSize, Action);
}

void TProtection::CodeDone(TPAction Action) {
  if (FProtection) FProtection->CodeDone(Action);
}

// ---------------------------------------------------------------------------
// TCipher

TCipher::TCipher(size_t BufSize, size_t KeySize, size_t UserSize, std::shared_ptr<TProtection> aProtection)
    : TProtection(std::move(aProtection)),
      FHashClass(THash_RipeMD256::Create),
      FKeySize(KeySize),
      FBufSize(BufSize),
      FUserSize(UserSize),
      FBuffer(new uint8_t[BufSize]),
      FVector(new uint8_t[BufSize]),
      FFeedback(new uint8_t[BufSize]),
      FUser(new uint32_t[(UserSize + 3) / 4]) {
  // The new arrays start with indeterminate contents. This gives them defined bytes and marks the
  // cipher as not keyed.
  Protect();
}

TCipher::~TCipher() { Protect(); }

void TCipher::CreateEnd(const std::string& Password) {
  // InitKey reaches the pure virtual InitCipher, so this has to be called from the derived
  // constructor, not from the one above. An empty password leaves the cipher unkeyed.
  if (!Password.empty()) InitKey(Password, nullptr);
}

void TCipher::Protect() {
  // Bit value 2 is the flag Initialized() tests. With it cleared, coding throws until InitEnd sets
  // it again.
  FFlags &= uint8_t(~2u);
  // Written through volatile so that the wipe in the destructor stays.
  for (uint8_t* b : {FBuffer.get(), FVector.get(), FFeedback.get()}) {
    volatile uint8_t* p = b;
    for (size_t i = 0; i < FBufSize; ++i) p[i] = kCipherFillPattern;
  }
  // The size is rounded up to whole words to match the allocation: a UserSize of 10 gives 3 words,
  // so 12 bytes are covered.
  ProtectBuffer(FUser.get(), (FUserSize + 3) / 4 * 4);
}

void TCipher::SetHashClass(THashClass Value) {
  FHashClass = Value ? Value : THash_RipeMD256::Create;
  // Without this, Hash() would keep returning the object of the previous class.
  FHash.reset();
}

THash& TCipher::Hash() {
  if (!FHash) FHash = FHashClass();
  return *FHash;
}

void TCipher::Init(const void* Key, size_t Size, const void* IVector) {
  // A rejected key must not leave the previous one usable.
  if (FStrictKeySize && (Size == 0 || Size > FKeySize)) {
    Protect();
    throw ECipherException(QDBFormat("Length from Encryptionkey is invalid.\r\nKeysize for %s must be to %d-%d bytes",
                                     {ClassName(), 1, uint64_t(FKeySize)}));
  }
  Size = std::min(Size, FKeySize);
  // Must come before InitCipher and InitEnd: it puts the fill pattern into FVector for InitEnd to
  // encrypt, and it clears the key flag, so an exception in InitCipher leaves the cipher unusable
  // instead of half keyed.
  Protect();
  InitCipher(static_cast<const uint8_t*>(Key), Size);
  InitEnd(IVector);
}

// Needs the key schedule from InitCipher and, when IVector is null, the fill pattern left by
// Protect, because Encode then works on FVector in place.
void TCipher::InitEnd(const void* IVector) {
  if (IVector)
    std::memcpy(FVector.get(), IVector, FBufSize);
  else
    Encode(FVector.get());
  std::memcpy(FFeedback.get(), FVector.get(), FBufSize);
  FFlags |= 2;
}

void TCipher::InitKey(const std::string& Key, const void* IVector) {
  THash& h = Hash();
  h.Init();
  h.Calc(Key.data(), Key.size());
  h.Done();
  // The digest lives in the hash object; it is encrypted there once it has
  // keyed the cipher, so the plain key does not outlive this call.
  uint8_t* digest = const_cast<uint8_t*>(h.DigestKey());
  // With the 32-byte default digest, a 56-byte KeySize gets 32 key bytes and an 8-byte KeySize
  // gets the first 8. The length therefore never exceeds what the strict check allows.
  Init(digest, std::min(h.DigestKeySize(), FKeySize), IVector);
  EncodeBuffer(digest, digest, h.DigestKeySize());
  // Coding the digest has moved the feedback register on. Resetting it makes the caller's first
  // buffer start from the vector.
  Done();
}

// Coding changes FFeedback but not FVector, so the chain can be restarted any number of times.
void TCipher::Done() { std::memcpy(FFeedback.get(), FVector.get(), FBufSize); }

void TCipher::CheckInitialized() const {
  if (!Initialized())
    throw ECipherException(QDBFormat("%s is not initialized call Init() or InitKey() before.", {ClassName()}));
}

bool TCipher::EncodeChain(const uint8_t*, uint8_t*, size_t, bool) { return false; }
bool TCipher::DecodeChain(const uint8_t*, uint8_t*, size_t) { return false; }
bool TCipher::EncodeChains(uint8_t* const*, size_t, size_t, uint8_t*) { return false; }

void TCipher::EncodeBuffers(uint8_t* const* Buffers, size_t Count, size_t DataSize) {
  CheckInitialized();
  const size_t B = FBufSize, whole = DataSize / B, tail = DataSize % B;
  // Side-by-side chains need at least two buffers and one whole block. Other modes and shorter
  // buffers take the loop at the end.
  if (Count > 1 && whole && (FMode == cmCTS || FMode == cmCBC)) {
    std::unique_ptr<uint8_t[]> feedbacks(new uint8_t[Count * B]);
    // Each chain gets its own copy of the vector as its register, as if Done had been called
    // before each buffer.
    for (size_t i = 0; i < Count; ++i) std::memcpy(feedbacks.get() + i * B, FVector.get(), B);
    // An override that returns false must leave the buffers untouched, since the loop below then
    // encodes them from the start.
    if (EncodeChains(Buffers, Count, whole, feedbacks.get())) {
      for (size_t i = 0; i < Count; ++i) {
        // CodeTail works on FFeedback, so the chain's own register is loaded first. After the last
        // round FFeedback holds the last buffer's state, as sequential coding would leave it.
        std::memcpy(FFeedback.get(), feedbacks.get() + i * B, B);
        if (tail) CodeTail(Buffers[i] + whole * B, Buffers[i] + whole * B, tail, true);
      }
      return;
    }
  }
  for (size_t i = 0; i < Count; ++i) {
    Done();
    EncodeBuffer(Buffers[i], Buffers[i], DataSize);
  }
}

void TCipher::EncodeBlocks(const uint8_t* s, uint8_t* d, size_t n, bool Output) {
  // A cipher's own loop gets the first try. ECB has no chain and goes straight to the generic
  // loop, as does an empty run.
  if (FMode != cmECB && n && EncodeChain(s, d, n, Output)) return;
  const size_t B = FBufSize;
  uint8_t* buf = FBuffer.get();
  uint8_t* f = FFeedback.get();
  const TCipherMode m = FMode;
  for (size_t i = 0; i < n; ++i, s += B, d += B) {
    if (m == cmECB) {
      std::memcpy(buf, s, B);
      Encode(buf);
    } else {
      Xor(buf, s, f, B);
      Encode(buf);
      // The modes differ only in what the register becomes. For one byte with F = 0x0F and C =
      // 0xF0, the CTS modes store 0xFF and the CBC modes 0xF0.
      if (m == cmCTS || m == cmCTSMAC)
        Xor(f, buf, f, B);
      else
        std::memcpy(f, buf, B);
    }
    // The block is built in FBuffer, so the MAC modes can advance the register without touching d.
    if (Output) std::memcpy(d, buf, B);
  }
}

void TCipher::DecodeBlocks(const uint8_t* s, uint8_t* d, size_t n) {
  if (FMode != cmECB && n && DecodeChain(s, d, n)) return;
  const size_t B = FBufSize;
  uint8_t* buf = FBuffer.get();
  uint8_t* f = FFeedback.get();
  const TCipherMode m = FMode;
  for (size_t i = 0; i < n; ++i, s += B, d += B) {
    std::memcpy(buf, s, B);
    Decode(buf);
    if (m == cmECB) {
      std::memcpy(d, buf, B);
      continue;
    }
    Xor(buf, buf, f, B);  // plaintext
    // The register is updated from the ciphertext in s before d is written. With s equal to d, the
    // opposite order would feed plaintext into the chain.
    if (m == cmCTS)
      Xor(f, s, f, B);
    else
      std::memcpy(f, s, B);
    std::memcpy(d, buf, B);
  }
}

// Codes the last n bytes, fewer than a block, as a key stream. XOR undoes itself, so encoding and
// decoding both use this method, and both call Encode.
void TCipher::CodeTail(const uint8_t* s, uint8_t* d, size_t n, bool Output) {
  uint8_t* buf = FBuffer.get();
  std::memcpy(buf, FFeedback.get(), FBufSize);
  Encode(buf);
  if (Output)
    for (size_t i = 0; i < n; ++i) d[i] = s[i] ^ buf[i];
  // The register takes in the full key stream block, not the data, so encoder and decoder end in
  // the same state.
  Xor(FFeedback.get(), FFeedback.get(), buf, FBufSize);
}

// Runs one block encryption per byte and uses Encode in both directions, because only the first
// byte of the result serves as key stream.
void TCipher::CodeCFB(const uint8_t* s, uint8_t* d, size_t n, bool Decrypt, bool Output) {
  const size_t B = FBufSize;
  uint8_t* buf = FBuffer.get();
  uint8_t* f = FFeedback.get();
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(buf, f, B);
    Encode(buf);
    // Read before d[i] is written, since s and d may be the same buffer and decryption still needs
    // the ciphertext byte for the register.
    const uint8_t in = s[i];
    const uint8_t out = in ^ buf[0];
    std::memmove(f, f + 1, B - 1);
    // The ciphertext byte enters the register on both sides: it is the result when encrypting and
    // the input when decrypting.
    f[B - 1] = Decrypt ? in : out;
    if (Output) d[i] = out;
  }
}

// The register is fed from the key stream alone, so the data never influences it and one routine
// serves both directions.
void TCipher::CodeOFB(const uint8_t* s, uint8_t* d, size_t n) {
  const size_t B = FBufSize;
  uint8_t* buf = FBuffer.get();
  uint8_t* f = FFeedback.get();
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(buf, f, B);
    Encode(buf);
    d[i] = s[i] ^ buf[0];
    std::memmove(f, f + 1, B - 1);
    f[B - 1] = buf[0];
  }
}

void TCipher::EncodeBuffer(const void* Source, void* Dest, size_t DataSize) {
  CheckInitialized();
  const auto* s = static_cast<const uint8_t*>(Source);
  auto* d = static_cast<uint8_t*>(Dest);
  // For example, 37 bytes with 16-byte blocks give 2 whole blocks and a tail of 5. The CFB and OFB
  // cases ignore this split and work bytewise.
  const size_t whole = DataSize / FBufSize, tail = DataSize % FBufSize;
  switch (FMode) {
    case cmCTS:
    case cmCBC:
    case cmECB:
    case cmCTSMAC:
    case cmCBCMAC: {
      const bool output = FMode == cmCTS || FMode == cmCBC || FMode == cmECB;
      EncodeBlocks(s, d, whole, output);
      if (tail) CodeTail(s + whole * FBufSize, d + whole * FBufSize, tail, output);
      break;
    }
    case cmCFB: CodeCFB(s, d, DataSize, false, true); break;
    case cmCFBMAC: CodeCFB(s, d, DataSize, false, false); break;
    case cmOFB: CodeOFB(s, d, DataSize); break;
  }
}

void TCipher::DecodeBuffer(const void* Source, void* Dest, size_t DataSize) {
  CheckInitialized();
  const auto* s = static_cast<const uint8_t*>(Source);
  auto* d = static_cast<uint8_t*>(Dest);
  const size_t whole = DataSize / FBufSize, tail = DataSize % FBufSize;
  switch (FMode) {
    case cmCTS:
    case cmCBC:
    case cmECB:
      DecodeBlocks(s, d, whole);
      if (tail) CodeTail(s + whole * FBufSize, d + whole * FBufSize, tail, true);
      break;
    case cmCFB: CodeCFB(s, d, DataSize, true, true); break;
    case cmOFB: CodeOFB(s, d, DataSize); break;
    case cmCTSMAC:
    case cmCBCMAC:
    // FMode is unchanged, so EncodeBuffer takes its non-writing branch: Dest stays as it is and
    // the register ends as it did on the encoding side.
    case cmCFBMAC: EncodeBuffer(Source, Dest, DataSize); break;
  }
}

// Works on a copy of equal length and continues the current chain. In the chained modes,
// DecodeString returns the text only if it starts from the register state the encoding started
// from, so callers usually need Done in between.
std::string TCipher::EncodeString(const std::string& Source) {
  std::string r(Source);
  EncodeBuffer(r.data(), r.data(), r.size());
  return r;
}

std::string TCipher::DecodeString(const std::string& Source) {
  std::string r(Source);
  DecodeBuffer(r.data(), r.data(), r.size());
  return r;
}

bool TCipher::SelfTest() {
  const TCipherMode saved = FMode;
  // The expected bytes hold for this mode only, so the caller's mode is set aside and put back at
  // the end.
  FMode = cmCTS;
  uint8_t buf[32];
  std::memcpy(buf, kTestInput, 32);
  Init(kTestKey, FKeySize, nullptr);
  EncodeBuffer(buf, buf, 32);
  bool ok = std::memcmp(buf, TestVector(), 32) == 0;
  // Encoding moved the register on, and decoding must start from the vector again. With 24-byte
  // blocks the 32 bytes are one block and a tail of 8, so the tail path is tested too.
  Done();
  DecodeBuffer(buf, buf, 32);
  ok = ok && std::memcmp(buf, kTestInput, 32) == 0;
  // The test key must not stay usable.
  Protect();
  FMode = saved;
  return ok;
}

void TCipher::CodeInit(TPAction Action) {
  // Restarting here makes the first CodeBuf of a run start from the vector. The scramble, calc and
  // wipe actions leave the register alone.
  if (FActions.Contains(Action) && (Action == paEncode || Action == paDecode)) Done();
  TProtection::CodeInit(Action);
}

void TCipher::CodeBuf(void* Buffer, size_t BufferSize, TPAction Action) {
  // A cipher not enabled for this action is transparent, but the rest of the chain still runs.
  if (!FActions.Contains(Action)) {
    TProtection::CodeBuf(Buffer, BufferSize, Action);
    return;
  }
  switch (Action) {
    case paEncode:
      // If this cipher is A and the next object is B, encoding yields A(B(x)). Decoding must
      // therefore remove A first, which is why the two cases call the chain in opposite order.
      TProtection::CodeBuf(Buffer, BufferSize, Action);
      EncodeBuffer(Buffer, Buffer, BufferSize);
      break;
    case paDecode:
      DecodeBuffer(Buffer, Buffer, BufferSize);
      TProtection::CodeBuf(Buffer, BufferSize, Action);
      break;
    case paWipe: {
      TProtection::CodeBuf(Buffer, BufferSize, Action);
      // Wiping only needs unpredictable-looking bytes in the register, not
      // secrets, so a time-seeded generator serves.
      std::minstd_rand r(uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
      // This object changes only its register, not Buffer. The next encoding starts from the
      // scrambled state unless Done reloads the vector first.
      for (size_t i = 0; i < FBufSize; ++i) FFeedback[i] ^= uint8_t(r() >> 7);
      break;
    }
    default: TProtection::CodeBuf(Buffer, BufferSize, Action); break;
  }
}

void TCipher::CodeDone(TPAction Action) {
  TProtection::CodeDone(Action);
  // Resets the register after the run, so no chaining state carries over into the next one.
  if (FActions.Contains(Action) && (Action == paEncode || Action == paDecode)) Done();
}
