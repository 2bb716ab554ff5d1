#include "QDBPPM.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "QDBByteOrder.h"

namespace {

// ---------------------------------------------------------------------------
// Carry-less range coder (32-bit low and range). Instead of propagating
// carries, the range is cut back to the next BOT boundary whenever it gets
// small while the top byte of low is still undecided; the few bits lost this
// way are the price of never rewriting emitted bytes.

constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 16;

class TRangeEncoder {
public:
  TRangeEncoder(uint8_t* aOut, size_t aCapacity) : FOut(aOut), FCapacity(aCapacity) {}

  void Encode(uint32_t aCum, uint32_t aFreq, uint32_t aTotal) {
    FRange /= aTotal;
    FLow += aCum * FRange;
    FRange *= aFreq;
    Normalize();
  }
  void EncodeShift(uint32_t aCum, uint32_t aFreq, int aBits) {
    FRange >>= aBits;
    FLow += aCum * FRange;
    FRange *= aFreq;
    Normalize();
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      Put(uint8_t(FLow >> 24));
      FLow <<= 8;
    }
  }
  size_t Size() const { return FPos; }
  // The output grows by the caller when this turns true.
  bool NeedsRoom() const { return FPos + 256 > FCapacity; }
  void Rebase(uint8_t* aOut, size_t aCapacity) {
    FOut = aOut;
    FCapacity = aCapacity;
  }

private:
  void Normalize() {
    while ((FLow ^ (FLow + FRange)) < kTop || (FRange < kBot && ((FRange = (0u - FLow) & (kBot - 1)), true))) {
      Put(uint8_t(FLow >> 24));
      FLow <<= 8;
      FRange <<= 8;
    }
  }
  void Put(uint8_t b) {
    // Room is guaranteed by the caller between symbols (one symbol emits a
    // handful of bytes at most); the check keeps a wrong guess from overrunning.
    if (FPos < FCapacity) FOut[FPos] = b;
    ++FPos;
  }

  uint8_t* FOut;
  size_t FCapacity;
  size_t FPos = 0;
  uint32_t FLow = 0;
  uint32_t FRange = 0xFFFFFFFFu;
};

class TRangeDecoder {
public:
  TRangeDecoder(const uint8_t* aIn, size_t aSize) : FIn(aIn), FSize(aSize) {
    for (int i = 0; i < 4; ++i) FCode = (FCode << 8) | Get();
  }
  uint32_t GetFreq(uint32_t aTotal) {
    FRange /= aTotal;
    uint32_t v = (FCode - FLow) / FRange;
    return v < aTotal ? v : aTotal - 1;
  }
  uint32_t GetFreqShift(int aBits) {
    FRange >>= aBits;
    uint32_t v = (FCode - FLow) / FRange;
    uint32_t total = 1u << aBits;
    return v < total ? v : total - 1;
  }
  void Decode(uint32_t aCum, uint32_t aFreq) {
    FLow += aCum * FRange;
    FRange *= aFreq;
    while ((FLow ^ (FLow + FRange)) < kTop || (FRange < kBot && ((FRange = (0u - FLow) & (kBot - 1)), true))) {
      FCode = (FCode << 8) | Get();
      FLow <<= 8;
      FRange <<= 8;
    }
  }
  // A well-formed stream is consumed exactly; reading past its end means damage.
  bool Overrun() const { return FPos > FSize; }

private:
  uint8_t Get() {
    uint8_t b = FPos < FSize ? FIn[FPos] : 0;
    ++FPos;
    return b;
  }
  const uint8_t* FIn;
  size_t FSize;
  size_t FPos = 0;
  uint32_t FCode = 0;
  uint32_t FLow = 0;
  uint32_t FRange = 0xFFFFFFFFu;
};

// ---------------------------------------------------------------------------
// Model memory. One arena holds the text of the data coded so far (growing
// up from offset 1) and the context tree (allocated down from the top in
// 8-byte units). A state's successor is either a context (offset at or above
// FUnitsLow) or a position in the text (below it) from which the context is
// built the next time it is needed; 0 is no successor.

struct TPPMState {
  uint8_t Symbol;
  uint8_t Freq;
  uint16_t Reserved;
  uint32_t Successor;
};
static_assert(sizeof(TPPMState) == 8);

struct TPPMMulti {
  uint16_t SummFreq;  // sum of the symbols' counts
  uint16_t EscFreq;   // the context's own escape count, refined by the SEE cells
  uint32_t Stats;     // offset of the state array (capacity: next power of two)
};

struct TPPMContext {
  uint16_t NumStats;
  uint8_t Order;
  uint8_t LastIndex;  // the state coded in or added to this context last
  union {
    TPPMMulti M;     // NumStats >= 2
    TPPMState One;   // NumStats == 1: the state lives in the context
  } U;
  uint32_t Suffix;
};
static_assert(sizeof(TPPMContext) == 16);

constexpr int kMaxFreq = 124;
constexpr int kBinScale = 1 << 14;
constexpr int kFreqInc = 2;
// Room kept free before each update: a worst-case update grows one state
// array per order and creates one context per order.
constexpr uint32_t kReserve = 160 * 1024;

// The binary-context escape table is seeded row by row from these values;
// the escape adaptation table maps a binary probability (in 16 steps) to the
// escape count a context starts with when it gains its second symbol.
constexpr uint16_t kInitBinEsc[16] = {15581, 7999,  22975, 18675, 24571, 21829, 25553, 23965,
                                      25761, 23228, 26162, 24657, 26870, 21659, 27594, 15024};
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// A secondary escape estimation cell: Summ holds the running mean of the
// escape count scaled by 2^Shift; every use removes one mean and an escape
// adds back the total the mean was competing with, so the mean settles at
// (escape probability x total). Shift grows while the cell is young so that
// it adapts quickly first and steadily later, up to MaxShift (a short memory
// suits the cells of contexts met first, whose escapes come in bursts).
struct TSEE {
  uint32_t Summ;
  uint8_t Shift;
  uint8_t Count;
  uint8_t MaxShift;

  void Init(uint32_t aMean, uint8_t aMaxShift) {
    Shift = 3;
    Summ = aMean << Shift;
    Count = 4;
    MaxShift = aMaxShift;
  }
  uint32_t Mean() {
    uint32_t r = Summ >> Shift;
    Summ -= r;
    return r + (r == 0);
  }
  void Found() {
    if (Shift < MaxShift && --Count == 0) {
      Summ += Summ;
      Count = uint8_t(3 << Shift);
      ++Shift;
    }
  }
  void Escaped(uint32_t aTotal) { Summ += aTotal; }
};

constexpr int kSEERows = 24;

class TPPMModel {
public:
  void Start(uint8_t* aArena, uint32_t aArenaSize, int aMaxOrder) {
    FArena = aArena;
    FArenaSize = aArenaSize & ~7u;
    FMaxOrder = aMaxOrder;
    for (int i = 0; i < 128; ++i)
      for (int k = 0; k < 16; ++k) FBinSumm[i][k] = uint16_t(kBinScale - kInitBinEsc[k] / (i + 2));
    for (int i = 0; i < kSEERows; ++i)
      for (int k = 0; k < 16; ++k) {
        FSEE[i][k].Init(uint32_t(2 * i + 3), 7);
        FFirstSEE[i][k].Init(uint32_t(2 * i + 3), 4);
      }
    for (auto& row : FBinAPM)
      for (int k = 0; k < 64; ++k) row[k] = uint16_t((k * 256 + 128) << 2);
    for (auto& row : FRecent)
      for (int k = 0; k < 64; ++k) row[k] = uint16_t((k * 64 + 32) << 4);
    FInitEsc = kExpEscape[8];
    FPrevSymbol = 0;
    FRun = 0;
    std::memset(FMask, 0, sizeof(FMask));
    FMaskGen = 0;
    Restart();
  }

  // Encoder side: codes aSymbol (0..255) or, with -1, the end of the data.
  void EncodeSymbol(TRangeEncoder& aRC, int aSymbol);
  // Decoder side: the next symbol, or -1 at the end of the data.
  int DecodeSymbol(TRangeDecoder& aRC);

private:
  TPPMContext* Ctx(uint32_t aOff) { return reinterpret_cast<TPPMContext*>(FArena + aOff); }
  TPPMState* States(TPPMContext* c) {
    return c->NumStats == 1 ? &c->U.One : reinterpret_cast<TPPMState*>(FArena + c->U.M.Stats);
  }
  bool IsContext(uint32_t aSucc) const { return aSucc >= FUnitsLow; }

  void Restart() {
    std::memset(FFree, 0, sizeof(FFree));
    FTextPos = 1;
    FUnitsLow = FArenaSize;
    FRoot = AllocUnits(1);
    TPPMContext* r = Ctx(FRoot);
    std::memset(r, 0, sizeof(*r));
    FMaxContext = FRoot;
  }

  // Blocks are 8 << aClass bytes; a freed block keeps the next free block's
  // offset in its first word.
  uint32_t AllocUnits(int aClass) {
    uint32_t off = FFree[aClass];
    if (off != 0) {
      uint32_t next;
      std::memcpy(&next, FArena + off, 4);
      FFree[aClass] = next;
      return off;
    }
    FUnitsLow -= 8u << aClass;
    return FUnitsLow;
  }
  void FreeUnits(uint32_t aOff, int aClass) {
    std::memcpy(FArena + aOff, &FFree[aClass], 4);
    FFree[aClass] = aOff;
  }
  static int ClassFor(int aNumStates) {
    int k = 0;
    while ((1 << k) < aNumStates) ++k;
    return k;
  }

  uint32_t NewContext(uint8_t aOrder, uint32_t aSuffix) {
    uint32_t off = AllocUnits(1);
    TPPMContext* c = Ctx(off);
    std::memset(c, 0, sizeof(*c));
    c->Order = aOrder;
    c->Suffix = aSuffix;
    return off;
  }

  int FindState(TPPMContext* c, int aSymbol) {
    TPPMState* s = States(c);
    for (int i = 0; i < c->NumStats; ++i)
      if (s[i].Symbol == aSymbol) return i;
    return -1;
  }

  // Adds a symbol the context has not seen; returns its index.
  int AddState(uint32_t aCtx, int aSymbol, int aFreq, uint32_t aSucc);

  // aIndex is the symbol's state when the caller knows it, else -1.
  uint32_t GetSuccessor(uint32_t aCtx, int aSymbol, int aIndex = -1);
  void Update(int aSymbol, uint32_t aFoundCtx, int aFoundIndex);
  void Rescale(TPPMContext* c);
  void NoteFound(TPPMContext* c, int& aIndex);

  uint16_t& BinCell(TPPMContext* c) {
    int row = c->U.One.Freq - 1;
    if (row > 127) row = 127;
    int col = 0;
    if (c->Suffix == 0) {
      col = 3;
    } else {
      int ns = Ctx(c->Suffix)->NumStats;
      col = ns <= 1 ? 0 : ns <= 3 ? 1 : ns <= 15 ? 2 : 3;
    }
    col |= (FPrevSymbol >= 0x40) << 2;
    col |= (FRun >= 16) << 3;
    return FBinSumm[row][col];
  }
  TSEE& SEECell(TPPMContext* c, int aUnmasked) {
    int row = aUnmasked - 1;
    if (row >= kSEERows) row = kSEERows - 1;
    int col = 0;
    if (c->NumStats >= 2) col |= (c->U.M.SummFreq > 20 * c->NumStats);
    int sns = c->Suffix ? Ctx(c->Suffix)->NumStats : 257;
    col |= (2 * c->NumStats < sns) << 1;
    col |= (FPrevSymbol >= 0x40) << 2;
    col |= (FNumMasked > 4) << 3;
    return FSEE[row][col];
  }

  // The escape estimate of a context met first: its own escape count,
  // relative to its symbol counts, picks the cell that corrects it.
  TSEE& FirstSEECell(TPPMContext* c) {
    int row = c->NumStats - 2;
    if (row >= kSEERows) row = kSEERows - 1;
    uint32_t q = (uint32_t(c->U.M.EscFreq) * 256) / (uint32_t(c->U.M.SummFreq) + c->U.M.EscFreq);
    int col = 0;
    while (col < 7 && (2u << col) <= q) ++col;
    col = col * 2 + (FPrevSymbol >= 0x40);
    return FFirstSEE[row][col];
  }
  // A second estimate for a binary context: the table's probability,
  // bucketed, selects a cell that learns how often such predictions hold,
  // separately for the highest order and by the length of the current run
  // of escape-free symbols; the coder uses the mean of both.
  uint16_t& BinAPM(TPPMContext* c, uint16_t aBs) {
    int sel = (c->Order == FMaxOrder) * 4 + (FRun == 0 ? 0 : FRun < 4 ? 1 : FRun < 16 ? 2 : 3);
    return FBinAPM[sel][aBs >> 8];
  }
  static uint32_t BinProb(uint16_t aCell, uint16_t aBs) {
    uint32_t p = ((aCell >> 2) + aBs) / 2;
    return p < 16 ? 16 : p > kBinScale - 16 ? kBinScale - 16 : p;
  }
  static void Adapt(uint16_t& aCell, bool aHit, int aShift) {
    if (aHit)
      aCell = uint16_t(aCell + ((65535 - aCell) >> aShift));
    else
      aCell = uint16_t(aCell - (aCell >> aShift));
  }
  static void AdaptBin(uint16_t& aCell, bool aHit) { Adapt(aCell, aHit, 5); }

  // Text repeats: the symbol a context saw last is coded first, as a yes/no
  // decision whose probability is learnt per share of that symbol's count
  // (the share is the cell index). The index of that state, or -1.
  int RecentIndex(TPPMContext* c) { return c->LastIndex < c->NumStats ? c->LastIndex : -1; }
  uint16_t& RecentCell(TPPMContext* c, uint32_t aFreq, uint32_t aTotal) {
    uint32_t pc = aFreq * 4096 / aTotal;
    int sel = (c->Order == FMaxOrder) * 4 + (FRun > 0) * 2 + (c->NumStats <= 3);
    return FRecent[sel][pc >> 6];
  }
  static uint32_t RecentProb(uint16_t aCell) {
    uint32_t p = aCell >> 4;
    return p < 16 ? 16 : p > 4080 ? 4080 : p;
  }
  static void AdaptRecent(uint16_t& aCell, bool aHit) { Adapt(aCell, aHit, 6); }

  // Keeps a coding total within what the range coder resolves.
  static uint32_t CapEscape(uint32_t aEsc, uint32_t aSum) {
    uint32_t room = 65000 - aSum;
    return aEsc > room ? room : aEsc;
  }

  void NewMask() {
    if (++FMaskGen == 0) {
      std::memset(FMask, 0, sizeof(FMask));
      FMaskGen = 1;
    }
    FNumMasked = 0;
  }
  void Mask(int aSymbol) {
    if (FMask[aSymbol] != FMaskGen) {
      FMask[aSymbol] = FMaskGen;
      ++FNumMasked;
    }
  }
  bool Masked(int aSymbol) const { return FMask[aSymbol] == FMaskGen; }

  uint8_t* FArena = nullptr;
  uint32_t FArenaSize = 0;
  int FMaxOrder = 1;
  uint32_t FTextPos = 1;
  uint32_t FUnitsLow = 0;
  uint32_t FFree[9] = {};
  uint32_t FRoot = 0;
  uint32_t FMaxContext = 0;
  // Contexts passed by escapes in the current step, highest order first.
  uint32_t FEscaped[kPPMMaxOrder + 2] = {};
  int FNumEscaped = 0;

  uint16_t FBinSumm[128][16];
  TSEE FSEE[kSEERows][16];
  TSEE FFirstSEE[kSEERows][16];
  uint16_t FRecent[8][64];
  uint16_t FBinAPM[8][64];
  uint8_t FInitEsc = 4;
  int FPrevSymbol = 0;
  // Symbols coded in a row without an escape.
  int FRun = 0;
  uint8_t FMask[256];
  uint8_t FMaskGen = 0;
  int FNumMasked = 0;
};

int TPPMModel::AddState(uint32_t aCtx, int aSymbol, int aFreq, uint32_t aSucc) {
  TPPMContext* c = Ctx(aCtx);
  int n = c->NumStats;
  if (n == 0) {
    c->NumStats = 1;
    c->U.One = TPPMState{uint8_t(aSymbol), uint8_t(aFreq), 0, aSucc};
    return 0;
  }
  if (n == 1) {
    TPPMState old = c->U.One;
    uint32_t arr = AllocUnits(1);
    auto* s = reinterpret_cast<TPPMState*>(FArena + arr);
    // A symbol seen f times alone keeps about that weight among shared
    // counts; the escape count comes from how sure the binary cell was.
    int f = old.Freq + 1;
    old.Freq = uint8_t(f > kMaxFreq - 24 ? kMaxFreq - 24 : f);
    s[0] = old;
    s[1] = TPPMState{uint8_t(aSymbol), uint8_t(aFreq), 0, aSucc};
    c->NumStats = 2;
    c->U.M.Stats = arr;
    c->U.M.SummFreq = uint16_t(old.Freq + aFreq);
    c->U.M.EscFreq = FInitEsc;
    return 1;
  }
  if ((n & (n - 1)) == 0) {
    int k = ClassFor(n);
    uint32_t arr = AllocUnits(k + 1);
    std::memcpy(FArena + arr, FArena + c->U.M.Stats, size_t(n) * sizeof(TPPMState));
    FreeUnits(c->U.M.Stats, k);
    c->U.M.Stats = arr;
  }
  TPPMState* s = States(c);
  s[n] = TPPMState{uint8_t(aSymbol), uint8_t(aFreq), 0, aSucc};
  c->NumStats = uint16_t(n + 1);
  c->U.M.SummFreq = uint16_t(c->U.M.SummFreq + aFreq);
  // A context that keeps meeting new symbols escapes more often.
  int sns = c->Suffix ? Ctx(c->Suffix)->NumStats : 256;
  int esc = c->U.M.EscFreq + 1 + (2 * n < sns);
  c->U.M.EscFreq = uint16_t(esc);
  if (c->U.M.SummFreq + c->U.M.EscFreq > 60000) Rescale(c);
  return n;
}

void TPPMModel::Rescale(TPPMContext* c) {
  TPPMState* s = States(c);
  int sum = 0;
  for (int i = 0; i < c->NumStats; ++i) {
    s[i].Freq = uint8_t((s[i].Freq + 1) >> 1);
    sum += s[i].Freq;
  }
  c->U.M.SummFreq = uint16_t(sum);
  c->U.M.EscFreq = uint16_t((c->U.M.EscFreq + 1) >> 1);
}

// Counts a hit of state aIndex of a multi-symbol context; frequent symbols
// drift to the front so that searches stay short.
void TPPMModel::NoteFound(TPPMContext* c, int& aIndex) {
  TPPMState* s = States(c);
  s[aIndex].Freq = uint8_t(s[aIndex].Freq + kFreqInc);
  c->U.M.SummFreq = uint16_t(c->U.M.SummFreq + kFreqInc);
  if (aIndex > 0 && s[aIndex].Freq > s[aIndex - 1].Freq) {
    TPPMState t = s[aIndex];
    s[aIndex] = s[aIndex - 1];
    s[aIndex - 1] = t;
    --aIndex;
  }
  if (s[aIndex].Freq > kMaxFreq) Rescale(c);
}

// The context aCtx + aSymbol (one order higher), built from the text when
// the state only remembers where the symbol occurred.
uint32_t TPPMModel::GetSuccessor(uint32_t aCtx, int aSymbol, int aIndex) {
  int idx = aIndex >= 0 ? aIndex : FindState(Ctx(aCtx), aSymbol);
  if (idx < 0) idx = AddState(aCtx, aSymbol, 1, 0);
  uint32_t succ = States(Ctx(aCtx))[idx].Successor;
  if (succ != 0 && IsContext(succ)) return succ;
  TPPMContext* c = Ctx(aCtx);
  uint32_t suffix = c->Suffix == 0 ? FRoot : GetSuccessor(c->Suffix, aSymbol);
  uint32_t nc = NewContext(uint8_t(Ctx(aCtx)->Order + 1), suffix);
  if (succ != 0 && succ < FTextPos) {
    TPPMContext* n = Ctx(nc);
    n->NumStats = 1;
    // The new context's symbol starts from its weight one order down.
    int f0 = 1;
    TPPMContext* sc = Ctx(suffix);
    int y = FArena[succ];
    int si = FindState(sc, y);
    if (si >= 0) {
      int fy = States(sc)[si].Freq;
      if (sc->NumStats == 1) {
        f0 = 1 + (fy > 1) + (fy > 4);
      } else {
        int sf = sc->U.M.SummFreq;
        f0 = 1 + (2 * fy > sf) + (4 * fy > 3 * sf);
      }
    }
    n->U.One = TPPMState{uint8_t(y), uint8_t(f0), 0, succ + 1};
  }
  // The recursion may have grown other contexts but never moves this one's states.
  States(Ctx(aCtx))[idx].Successor = nc;
  return nc;
}

void TPPMModel::Update(int aSymbol, uint32_t aFoundCtx, int aFoundIndex) {
  // The context below the one that held the symbol gets half a hit, so
  // that lower orders do not go stale while higher ones predict.
  if (aFoundCtx && Ctx(aFoundCtx)->Suffix) {
    TPPMContext* sc = Ctx(Ctx(aFoundCtx)->Suffix);
    int si = FindState(sc, aSymbol);
    if (si >= 0 && sc->NumStats >= 2) {
      TPPMState& st = States(sc)[si];
      st.Freq = uint8_t(st.Freq + 1);
      sc->U.M.SummFreq = uint16_t(sc->U.M.SummFreq + 1);
      if (st.Freq > kMaxFreq) Rescale(sc);
    }
  }
  // States only move when their context codes a symbol, which then
  // becomes the last one, so an index stays valid.
  if (aFoundCtx) Ctx(aFoundCtx)->LastIndex = uint8_t(aFoundIndex);
  FPrevSymbol = aSymbol;
  if (FUnitsLow - FTextPos < kReserve) {
    Restart();
    FArena[FTextPos++] = uint8_t(aSymbol);
    AddState(FRoot, aSymbol, 1, FTextPos);
    FMaxContext = FRoot;
    return;
  }
  FArena[FTextPos++] = uint8_t(aSymbol);
  uint32_t next = FTextPos;
  // A symbol new to a context starts with the share it has in the context
  // where it was found, scaled to the new context's counts.
  int newFreq = 1, fs = 0, sf = 1;
  if (aFoundCtx != 0) {
    TPPMContext* f = Ctx(aFoundCtx);
    fs = States(f)[aFoundIndex].Freq;
    sf = f->NumStats == 1 ? fs : f->U.M.SummFreq;
    newFreq = 1 + (4 * fs > sf) + (2 * fs > sf);
  }
  for (int i = 0; i < FNumEscaped; ++i) {
    int nf = newFreq;
    TPPMContext* e = Ctx(FEscaped[i]);
    if (aFoundCtx != 0 && e->NumStats >= 2) {
      long v = long(fs) * (e->U.M.SummFreq + 6) / sf;
      nf = v < 1 ? 1 : v > 7 ? 7 : int(v);
    }
    Ctx(FEscaped[i])->LastIndex = uint8_t(AddState(FEscaped[i], aSymbol, nf, next));
  }
  if (aFoundCtx == 0) {
    FMaxContext = FRoot;
    return;
  }
  TPPMContext* f = Ctx(aFoundCtx);
  if (f->Order < FMaxOrder) {
    FMaxContext = GetSuccessor(aFoundCtx, aSymbol, aFoundIndex);
    return;
  }
  uint32_t succ = States(f)[aFoundIndex].Successor;
  if (succ != 0 && IsContext(succ)) {
    FMaxContext = succ;
    return;
  }
  uint32_t nc = GetSuccessor(f->Suffix, aSymbol);
  States(Ctx(aFoundCtx))[aFoundIndex].Successor = nc;
  FMaxContext = nc;
}

void TPPMModel::EncodeSymbol(TRangeEncoder& aRC, int aSymbol) {
  uint32_t off = FMaxContext;
  NewMask();
  FNumEscaped = 0;
  bool first = true;
  while (off != 0) {
    TPPMContext* c = Ctx(off);
    int n = c->NumStats;
    if (first) {
      if (n == 1) {
        uint16_t& bs = BinCell(c);
        uint16_t& ap = BinAPM(c, bs);
        uint32_t pb = BinProb(ap, bs);
        TPPMState& s = c->U.One;
        if (s.Symbol == aSymbol) {
          aRC.EncodeShift(0, pb, 14);
          AdaptBin(ap, true);
          bs = uint16_t(bs + ((kBinScale - bs + 16) >> 5));
          if (bs > kBinScale - 32) bs = kBinScale - 32;
          if (s.Freq < 128) ++s.Freq;
          ++FRun;
          Update(aSymbol, off, 0);
          return;
        }
        aRC.EncodeShift(pb, kBinScale - pb, 14);
        AdaptBin(ap, false);
        bs = uint16_t(bs - ((bs + 16) >> 5));
        if (bs < 32) bs = 32;
        FInitEsc = kExpEscape[bs >> 10];
        Mask(s.Symbol);
        first = false;
      } else if (n >= 2) {
        TPPMState* s = States(c);
        uint32_t cum = 0;
        int i = 0;
        for (; i < n; ++i) {
          if (s[i].Symbol == aSymbol) break;
          cum += s[i].Freq;
        }
        TSEE& see = FirstSEECell(c);
        uint32_t esc = CapEscape(see.Mean(), c->U.M.SummFreq);
        uint32_t total = uint32_t(c->U.M.SummFreq) + esc;
        uint32_t skip = 0;
        int j = RecentIndex(c);
        if (j >= 0) {
          uint16_t& cell = RecentCell(c, s[j].Freq, total);
          uint32_t p = RecentProb(cell);
          bool hit = i == j;
          aRC.EncodeShift(hit ? 0 : p, hit ? p : 4096 - p, 12);
          AdaptRecent(cell, hit);
          if (!hit) {
            skip = s[j].Freq;
            if (j < i) cum -= skip;
          }
        }
        if (i == j) {
          see.Found();
          ++FRun;
          NoteFound(c, i);
          Update(aSymbol, off, i);
          return;
        }
        total -= skip;
        if (i < n) {
          aRC.Encode(cum, s[i].Freq, total);
          see.Found();
          ++FRun;
          NoteFound(c, i);
          Update(aSymbol, off, i);
          return;
        }
        aRC.Encode(c->U.M.SummFreq - skip, esc, total);
        see.Escaped(total + skip);
        c->U.M.EscFreq = uint16_t(c->U.M.EscFreq + 1);
        if (c->U.M.SummFreq + c->U.M.EscFreq > 60000) Rescale(c);
        for (i = 0; i < n; ++i) Mask(s[i].Symbol);
        first = false;
      }
    } else {
      TPPMState* s = States(c);
      uint32_t sum = 0, cum = 0;
      int found = -1, unmasked = 0;
      for (int i = 0; i < n; ++i) {
        if (Masked(s[i].Symbol)) continue;
        if (s[i].Symbol == aSymbol) {
          found = i;
          cum = sum;
        }
        sum += s[i].Freq;
        ++unmasked;
      }
      if (unmasked > 0) {
        TSEE& see = SEECell(c, unmasked);
        uint32_t esc = CapEscape(see.Mean(), sum);
        uint32_t total = sum + esc;
        if (found >= 0) {
          aRC.Encode(cum, s[found].Freq, total);
          see.Found();
          FRun = 0;
          if (n >= 2) NoteFound(c, found);
          else if (s[0].Freq < 128) ++s[0].Freq;
          Update(aSymbol, off, found);
          return;
        }
        aRC.Encode(sum, esc, total);
        see.Escaped(total);
        for (int i = 0; i < n; ++i) Mask(s[i].Symbol);
      }
    }
    FEscaped[FNumEscaped++] = off;
    off = c->Suffix;
  }
  // Order -1: every symbol not excluded above, then the end marker.
  uint32_t total = uint32_t(256 - FNumMasked) + 1;
  if (aSymbol < 0) {
    aRC.Encode(total - 1, 1, total);
    return;
  }
  uint32_t rank = 0;
  for (int k = 0; k < aSymbol; ++k) rank += !Masked(k);
  aRC.Encode(rank, 1, total);
  FRun = 0;
  Update(aSymbol, 0, 0);
}

int TPPMModel::DecodeSymbol(TRangeDecoder& aRC) {
  uint32_t off = FMaxContext;
  NewMask();
  FNumEscaped = 0;
  bool first = true;
  while (off != 0) {
    TPPMContext* c = Ctx(off);
    int n = c->NumStats;
    if (first) {
      if (n == 1) {
        uint16_t& bs = BinCell(c);
        uint16_t& ap = BinAPM(c, bs);
        uint32_t pb = BinProb(ap, bs);
        TPPMState& s = c->U.One;
        if (aRC.GetFreqShift(14) < pb) {
          aRC.Decode(0, pb);
          AdaptBin(ap, true);
          bs = uint16_t(bs + ((kBinScale - bs + 16) >> 5));
          if (bs > kBinScale - 32) bs = kBinScale - 32;
          if (s.Freq < 128) ++s.Freq;
          ++FRun;
          int sym = s.Symbol;
          Update(sym, off, 0);
          return sym;
        }
        aRC.Decode(pb, kBinScale - pb);
        AdaptBin(ap, false);
        bs = uint16_t(bs - ((bs + 16) >> 5));
        if (bs < 32) bs = 32;
        FInitEsc = kExpEscape[bs >> 10];
        Mask(s.Symbol);
        first = false;
      } else if (n >= 2) {
        TPPMState* s = States(c);
        TSEE& see = FirstSEECell(c);
        uint32_t esc = CapEscape(see.Mean(), c->U.M.SummFreq);
        uint32_t total = uint32_t(c->U.M.SummFreq) + esc;
        uint32_t skip = 0;
        int j = RecentIndex(c);
        if (j >= 0) {
          uint16_t& cell = RecentCell(c, s[j].Freq, total);
          uint32_t p = RecentProb(cell);
          bool hit = aRC.GetFreqShift(12) < p;
          aRC.Decode(hit ? 0 : p, hit ? p : 4096 - p);
          AdaptRecent(cell, hit);
          if (hit) {
            see.Found();
            int i = j;
            ++FRun;
            int sym = s[i].Symbol;
            NoteFound(c, i);
            Update(sym, off, i);
            return sym;
          }
          skip = s[j].Freq;
        }
        total -= skip;
        uint32_t count = aRC.GetFreq(total);
        if (count < c->U.M.SummFreq - skip) {
          see.Found();
          uint32_t cum = 0;
          int i = 0;
          for (;; ++i) {
            if (i == j) continue;
            if (cum + s[i].Freq > count) break;
            cum += s[i].Freq;
          }
          aRC.Decode(cum, s[i].Freq);
          ++FRun;
          int sym = s[i].Symbol;
          NoteFound(c, i);
          Update(sym, off, i);
          return sym;
        }
        aRC.Decode(c->U.M.SummFreq - skip, esc);
        see.Escaped(total + skip);
        c->U.M.EscFreq = uint16_t(c->U.M.EscFreq + 1);
        if (c->U.M.SummFreq + c->U.M.EscFreq > 60000) Rescale(c);
        for (int i = 0; i < n; ++i) Mask(s[i].Symbol);
        first = false;
      }
    } else {
      TPPMState* s = States(c);
      uint32_t sum = 0;
      int unmasked = 0;
      for (int i = 0; i < n; ++i) {
        if (Masked(s[i].Symbol)) continue;
        sum += s[i].Freq;
        ++unmasked;
      }
      if (unmasked > 0) {
        TSEE& see = SEECell(c, unmasked);
        uint32_t esc = CapEscape(see.Mean(), sum);
        uint32_t total = sum + esc;
        uint32_t count = aRC.GetFreq(total);
        if (count < sum) {
          uint32_t cum = 0;
          int i = 0;
          for (;; ++i) {
            if (Masked(s[i].Symbol)) continue;
            if (cum + s[i].Freq > count) break;
            cum += s[i].Freq;
          }
          aRC.Decode(cum, s[i].Freq);
          see.Found();
          FRun = 0;
          int sym = s[i].Symbol;
          if (n >= 2) NoteFound(c, i);
          else if (s[0].Freq < 128) ++s[0].Freq;
          Update(sym, off, i);
          return sym;
        }
        aRC.Decode(sum, esc);
        see.Escaped(total);
        for (int i = 0; i < n; ++i) Mask(s[i].Symbol);
      }
    }
    FEscaped[FNumEscaped++] = off;
    off = c->Suffix;
  }
  uint32_t total = uint32_t(256 - FNumMasked) + 1;
  uint32_t count = aRC.GetFreq(total);
  aRC.Decode(count, 1);
  if (count == total - 1) return -1;
  int sym = 0;
  for (uint32_t seen = 0;; ++sym) {
    if (Masked(sym)) continue;
    if (seen == count) break;
    ++seen;
  }
  FRun = 0;
  Update(sym, 0, 0);
  return sym;
}

// ---------------------------------------------------------------------------
// The shared working memory, kept between calls under the process-wide lock.

std::mutex& PPMLock() {
  static std::mutex m;
  return m;
}

struct TPPMArena {
  TQDBMemPtr Block;
  size_t Size = 0;
};

TPPMArena& SharedArena() {
  static TPPMArena a;
  return a;
}

// Large arenas are not kept after the call: a mode-8 or mode-9 model would
// otherwise pin 100 MiB for the life of the process.
constexpr size_t kKeepArenaMiB = 32;

struct TArenaUse {
  uint8_t* Base = nullptr;
  uint32_t Size = 0;
  TArenaUse(int aMemoryMiB) {
    TPPMArena& a = SharedArena();
    size_t want = size_t(aMemoryMiB) << 20;
    if (a.Size != want) {
      a.Block.reset();
      a.Size = 0;
      a.Block.reset(static_cast<uint8_t*>(QDBGetMem(want + 16)));
      a.Size = want;
    }
    // Engine blocks are not 16-byte aligned; the model's records need it.
    uintptr_t p = reinterpret_cast<uintptr_t>(a.Block.get());
    Base = reinterpret_cast<uint8_t*>((p + 15) & ~uintptr_t(15));
    Size = uint32_t(want);
  }
  ~TArenaUse() {
    TPPMArena& a = SharedArena();
    if (a.Size > (kKeepArenaMiB << 20)) {
      a.Block.reset();
      a.Size = 0;
    }
  }
};


TQDBMemPtr Grow(TQDBMemPtr aOld, size_t aUsed, size_t aNewSize) {
  TQDBMemPtr n(static_cast<uint8_t*>(QDBGetMem(aNewSize)));
  if (aUsed) std::memcpy(n.get(), aOld.get(), aUsed);
  return n;
}

}  // namespace

uint32_t QDBPPMParameterWord(int aOrder, int aMemoryMiB) {
  return 0x6000u | (uint32_t(aMemoryMiB - 1) << 4) | uint32_t(aOrder - 1);
}

bool QDBPPMParseParameterWord(uint32_t aWord, int& aOrder, int& aMemoryMiB) {
  if ((aWord & ~0xFFFu) != 0x6000u) return false;
  aOrder = int(aWord & 0xF) + 1;
  aMemoryMiB = int((aWord >> 4) & 0xFF) + 1;
  return true;
}

TQDBMemPtr QDBPPMCompress(const void* aData, size_t aSize, int aOrder, int aMemoryMiB, size_t& aOutSize) {
  if (aOrder < kPPMMinOrder || aOrder > kPPMMaxOrder || aMemoryMiB < kPPMMinMemoryMiB ||
      aMemoryMiB > kPPMMaxMemoryMiB)
    throw EPPMError("PPM parameters out of range");
  const auto* in = static_cast<const uint8_t*>(aData);
  size_t cap = aSize + aSize / 20 + 50;
  if (cap < 128) cap = 128;
  TQDBMemPtr out(static_cast<uint8_t*>(QDBGetMem(cap)));
  QDBPutU32(out.get(), QDBPPMParameterWord(aOrder, aMemoryMiB));

  std::lock_guard<std::mutex> g(PPMLock());
  TArenaUse arena(aMemoryMiB);
  auto model = std::make_unique<TPPMModel>();
  model->Start(arena.Base, arena.Size, aOrder);
  TRangeEncoder rc(out.get() + 4, cap - 4);
  for (size_t i = 0; i <= aSize; ++i) {
    if (rc.NeedsRoom()) {
      // Data the model cannot predict may come out a little larger than the
      // first guess; the buffer grows rather than failing.
      size_t ncap = cap + cap / 2;
      out = Grow(std::move(out), 4 + rc.Size(), ncap);
      cap = ncap;
      rc.Rebase(out.get() + 4, cap - 4);
    }
    model->EncodeSymbol(rc, i < aSize ? in[i] : -1);
  }
  if (rc.NeedsRoom()) {
    size_t ncap = cap + 64;
    out = Grow(std::move(out), 4 + rc.Size(), ncap);
    cap = ncap;
    rc.Rebase(out.get() + 4, cap - 4);
  }
  rc.Flush();
  aOutSize = 4 + rc.Size();
  return out;
}

TQDBMemPtr QDBPPMDecompress(const void* aData, size_t aSize, size_t& aOutSize, size_t aMaxOutSize) {
  const auto* in = static_cast<const uint8_t*>(aData);
  int order = 0, memory = 0;
  if (aSize < 8 || !QDBPPMParseParameterWord(QDBGetU32(in), order, memory)) throw EPPMError("Not a PPM stream");
  size_t cap = aOutSize ? aOutSize : aSize * 4;
  if (cap > aMaxOutSize) cap = aMaxOutSize;
  if (cap < 64) cap = 64;
  TQDBMemPtr out(static_cast<uint8_t*>(QDBGetMem(cap)));
  size_t used = 0;

  std::lock_guard<std::mutex> g(PPMLock());
  TArenaUse arena(memory);
  auto model = std::make_unique<TPPMModel>();
  model->Start(arena.Base, arena.Size, order);
  TRangeDecoder rc(in + 4, aSize - 4);
  for (;;) {
    int sym = model->DecodeSymbol(rc);
    if (rc.Overrun()) throw EPPMError("PPM stream is truncated or damaged");
    if (sym < 0) break;
    if (used == aMaxOutSize) throw EPPMError("PPM stream expands beyond the expected size");
    if (used == cap) {
      size_t ncap = cap * 2 > aMaxOutSize ? aMaxOutSize : cap * 2;
      out = Grow(std::move(out), used, ncap);
      cap = ncap;
    }
    out[used++] = uint8_t(sym);
  }
  aOutSize = used;
  return out;
}
