#include "QDBJournal.h"

#include <algorithm>
#include <cstring>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPage.h"
#include "QDBPlatform.h"

namespace {
const char kMagic[8] = {'Q', 'D', 'B', 'J', 'R', 'N', 'L', '1'};
constexpr size_t kImageHeaderSize = 16;
}  // namespace

// Four independent lanes keep the multiplier busy; only torn or stale
// journals are to be told apart, not deliberate forgeries. The lanes take
// 32-byte blocks; what is left of the last one is folded in at the end.
namespace {
constexpr uint64_t kSumK = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kSumMix = 0xBF58476D1CE4E5B9ull;

inline void SumBlock(uint64_t* h, const uint8_t* p) {
  for (int l = 0; l < 4; ++l) {
    h[l] = (h[l] ^ QDBGetU64(p + 8 * l)) * kSumK;
    h[l] ^= h[l] >> 29;
  }
}
}  // namespace

TQDBChecksum64Stream::TQDBChecksum64Stream(uint64_t seed)
    : FLanes{seed ^ 0x6A09E667F3BCC909ull, seed ^ 0xBB67AE8584CAA73Bull, seed ^ 0x3C6EF372FE94F82Bull,
             seed ^ 0xA54FF53A5F1D36F1ull} {}

void TQDBChecksum64Stream::Update(const uint8_t* p, size_t n) {
  FTotal += n;
  if (FPendingCount > 0) {
    size_t take = std::min(n, sizeof FPending - FPendingCount);
    std::memcpy(FPending + FPendingCount, p, take);
    FPendingCount += take;
    p += take;
    n -= take;
    if (FPendingCount < sizeof FPending) return;
    SumBlock(FLanes, FPending);
    FPendingCount = 0;
  }
  for (; n >= 32; p += 32, n -= 32) SumBlock(FLanes, p);
  std::memcpy(FPending, p, n);
  FPendingCount = n;
}

uint64_t TQDBChecksum64Stream::Final() const {
  uint64_t r = FTotal * kSumK;
  for (int l = 0; l < 4; ++l) r = (r ^ FLanes[l]) * kSumMix;
  size_t i = 0;
  for (; i + 8 <= FPendingCount; i += 8) r = ((r ^ QDBGetU64(FPending + i)) * kSumK) ^ (r >> 31);
  uint64_t tail = 0;
  for (size_t s = 0; i < FPendingCount; ++i, s += 8) tail |= uint64_t(FPending[i]) << s;
  r = (r ^ tail) * kSumMix;
  return r ^ (r >> 31);
}

uint64_t QDBChecksum64(const uint8_t* p, size_t n, uint64_t seed) {
  TQDBChecksum64Stream sum(seed);
  sum.Update(p, n);
  return sum.Final();
}

TQDBRollbackJournal::TQDBRollbackJournal(std::string aDatabaseFileName)
    : FDatabaseFileName(std::move(aDatabaseFileName)), FFileName(JournalFileName(FDatabaseFileName)) {}

TQDBRollbackJournal::~TQDBRollbackJournal() {
  try {
    Close();
  } catch (...) {
  }
}

std::string TQDBRollbackJournal::JournalFileName(const std::string& aDatabaseFileName) {
  return aDatabaseFileName + "-journal";
}

uint8_t* TQDBRollbackJournal::Grow(size_t aCount) {
  if (FSize + aCount > FCapacity) {
    // Doubling up to what the limit lets pile up (more only for an image
    // larger than the limit).
    const size_t most = kHeaderSize + kImageHeaderSize + FMemoryLimit;
    size_t cap = std::max({FSize + aCount, std::min(FCapacity * 2, most), std::min(size_t(65536), most)});
    TQDBMemPtr b(static_cast<uint8_t*>(QDBGetMem(cap)));
    if (FSize) std::memcpy(b.get(), FBuffer.get(), FSize);
    FBuffer = std::move(b);
    FCapacity = cap;
  }
  uint8_t* p = FBuffer.get() + FSize;
  FSize += aCount;
  return p;
}

void TQDBRollbackJournal::Begin(uint32_t aPageSize, uint64_t aBaseOffset, uint64_t aFileSize) {
  FSize = 0;
  std::memset(Grow(kHeaderSize), 0, kHeaderSize);
  FCount = 0;
  FPageSize = aPageSize;
  FBaseOffset = aBaseOffset;
  FFileSize = aFileSize;
  FWritten = 0;
  FSalt = (uint64_t(QDBRandom(0xFFFFFFFFu)) << 32) | QDBRandom(0xFFFFFFFFu);
  FAreaSum = std::make_unique<TQDBChecksum64Stream>(FSalt);
}

uint8_t* TQDBRollbackJournal::AddImage(uint64_t aOffset, size_t aCount) {
  // The images handed out before are filled by now.
  if (FSize > kHeaderSize && FSize - kHeaderSize + kImageHeaderSize + aCount > FMemoryLimit) FlushImages();
  uint8_t* b = Grow(kImageHeaderSize + aCount);
  QDBPutU64(b, aOffset);
  QDBPutU32(b + 8, uint32_t(aCount));
  QDBPutU32(b + 12, 0);
  ++FCount;
  return b + kImageHeaderSize;
}

void TQDBRollbackJournal::AddImage(uint64_t aOffset, const uint8_t* aBytes, size_t aCount) {
  std::memcpy(AddImage(aOffset, aCount), aBytes, aCount);
}

void TQDBRollbackJournal::FlushImages() {
  if (FSize <= kHeaderSize) return;
  uint8_t* b = FBuffer.get();
  if (FWritten == 0) {
    // Under the header lock (the commit holds it), so nobody removes or
    // writes the file between this and WriteAndSync.
    EnsureOpen();
    // Whatever header the file had is gone before its image area changes.
    std::memset(b, 0, kHeaderSize);
    FFile->WriteBuffer(b, FSize, 0, 10469);
  } else {
    FFile->WriteBuffer(b + kHeaderSize, FSize - kHeaderSize, kHeaderSize + FWritten, 10469);
  }
  FAreaSum->Update(b + kHeaderSize, FSize - kHeaderSize);
  FWritten += FSize - kHeaderSize;
  FSize = kHeaderSize;
}

void TQDBRollbackJournal::ForEachImage(const TImageVisitor& aVisit) {
  const uint64_t end = kHeaderSize + FWritten;
  for (uint64_t pos = kHeaderSize; pos < end;) {
    uint8_t h[kImageHeaderSize];
    uint32_t len = 0;
    bool ok = end - pos >= kImageHeaderSize && FFile && FFile->TryReadBuffer(h, sizeof h, pos);
    if (ok) {
      len = QDBGetU32(h + 8);
      ok = end - pos - kImageHeaderSize >= len;
    }
    if (ok) {
      FReadBack.resize(len);
      ok = FFile->TryReadBuffer(FReadBack.data(), len, pos + kImageHeaderSize);
    }
    if (!ok) QDBRaise(10130, SQDBCannotReadFromStream, {int64_t(pos), int64_t(end), int64_t(len), int64_t(0)});
    aVisit({QDBGetU64(h), FReadBack.data(), len});
    pos += kImageHeaderSize + len;
  }
  for (size_t pos = kHeaderSize; pos < FSize;) {
    const uint8_t* b = FBuffer.get() + pos;
    size_t len = QDBGetU32(b + 8);
    aVisit({QDBGetU64(b), b + kImageHeaderSize, len});
    pos += kImageHeaderSize + len;
  }
}

void TQDBRollbackJournal::EnsureOpen() {
  TQDBFileSystem& fs = QDBFileSystem();
  if (FFile && FFile->IsOpened()) {
    // Another process may have removed an empty journal at its close; a
    // journal written to an unlinked file would protect nothing.
    TQDBFileIdentity byName;
    if (fs.GetIdentity(FFileName, byName) == 0 && byName == FFile->Identity()) return;
    FFile->CloseFile();
  }
  FFile = std::make_unique<TQDBDatabaseFile>();
  if (!fs.FileExists(FFileName)) {
    // Created under another name and renamed into place, so that the
    // journal's directory entry is durable before any commit relies on it.
    std::string tmp = FFileName + "-new";
    TQDBDatabaseFile created;
    created.CreateAndOpenFile(tmp);
    created.CloseFile();
    created.RenameFile(tmp, FFileName);
  }
  FFile->OpenFile(FFileName, amReadWrite, smShareDenyNone);
}

void TQDBRollbackJournal::WriteAndSync() {
  if (FWritten == 0) EnsureOpen();
  uint8_t* b = FBuffer.get();
  const size_t held = FSize - kHeaderSize;
  FAreaSum->Update(b + kHeaderSize, held);
  std::memcpy(b, kMagic, 8);
  QDBPutU32(b + 8, FPageSize);
  QDBPutU32(b + 12, FCount);
  QDBPutU64(b + 16, FBaseOffset);
  QDBPutU64(b + 24, FFileSize);
  QDBPutU64(b + 32, FSalt);
  QDBPutU64(b + 40, FAreaSum->Final());
  QDBPutU64(b + 48, QDBChecksum64(b, 48, FSalt));
  if (FWritten == 0) {
    // One write: a torn one fails the checksums and the journal counts as
    // absent, which is right because the database is not yet touched.
    FFile->WriteBuffer(b, FSize, 0, 10469);
  } else {
    // The images before the header; a crash before the sync may keep any
    // part of them, and the area's checksum tells.
    if (held) FFile->WriteBuffer(b + kHeaderSize, held, kHeaderSize + FWritten, 10469);
    FFile->WriteBuffer(b, kHeaderSize, 0, 10469);
  }
  FFile->FlushFileBuffers();
  FSyncPending = false;
}

void TQDBRollbackJournal::Invalidate(bool aSync) {
  FSize = 0;
  FCount = 0;
  FWritten = 0;
  if (!FFile || !FFile->IsOpened()) return;
  const uint8_t zeros[kHeaderSize] = {};
  FFile->WriteBuffer(zeros, kHeaderSize, 0, 10469);
  FSyncPending = true;
  if (aSync) SyncIfPending();
}

void TQDBRollbackJournal::SyncIfPending() {
  if (!FSyncPending || !FFile || !FFile->IsOpened()) return;
  FFile->FlushFileBuffers();
  FSyncPending = false;
}

void TQDBRollbackJournal::Close() {
  if (FFile && FFile->IsOpened()) {
    SyncIfPending();
    FFile->CloseFile();
  }
  FFile.reset();
}

void TQDBRollbackJournal::DeleteIfNotHot(uint64_t aBaseOffset) {
  if (QDBFileSystem().FileExists(FFileName) && !ReplayHot(FFileName, aBaseOffset, nullptr))
    QDBFileSystem().DeleteFile(FFileName);
}

bool TQDBRollbackJournal::ReadHot(const std::string& aJournalFileName, uint64_t aBaseOffset,
                                  std::vector<TQDBJournalImage>& aImages) {
  aImages.clear();
  const TImageVisitor keep = [&](const TQDBJournalSpan& s) {
    aImages.push_back({s.Offset, std::vector<uint8_t>(s.Bytes, s.Bytes + s.Count)});
  };
  return ReplayHot(aJournalFileName, aBaseOffset, &keep);
}

bool TQDBRollbackJournal::ReplayHot(const std::string& aJournalFileName, uint64_t aBaseOffset,
                                    const TImageVisitor* aVisit) {
  TQDBFileSystem& fs = QDBFileSystem();
  if (!fs.FileExists(aJournalFileName)) return false;
  TQDBDatabaseFile f;
  try {
    f.OpenFile(aJournalFileName, amReadOnly, smShareDenyNone);
  } catch (const EQDBException&) {
    return false;
  }
  uint64_t size = f.Size();
  if (size < kHeaderSize) return false;
  uint8_t h[kHeaderSize];
  if (!f.TryReadBuffer(h, kHeaderSize, 0)) return false;
  uint64_t salt = QDBGetU64(h + 32);
  if (std::memcmp(h, kMagic, 8) != 0 || QDBGetU64(h + 48) != QDBChecksum64(h, 48, salt)) return false;
  if (QDBGetU32(h + 8) > 65535 || QDBGetU64(h + 16) != aBaseOffset) return false;
  const uint32_t count = QDBGetU32(h + 12);
  // Two passes, neither holding more than one image: the checksum first, so
  // that nothing of a torn journal is played back, then the images.
  std::vector<uint8_t> bytes;
  auto pass = [&](bool aPlay) {
    TQDBChecksum64Stream sum(salt);
    uint64_t pos = kHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t ih[kImageHeaderSize];
      if (size - pos < kImageHeaderSize || !f.TryReadBuffer(ih, sizeof ih, pos)) return false;
      const uint64_t off = QDBGetU64(ih);
      const uint32_t len = QDBGetU32(ih + 8);
      if (size - pos - kImageHeaderSize < len || off < aBaseOffset) return false;
      bytes.resize(len);
      if (len && !f.TryReadBuffer(bytes.data(), len, pos + kImageHeaderSize)) return false;
      if (aPlay) {
        (*aVisit)({off, bytes.data(), len});
      } else {
        sum.Update(ih, sizeof ih);
        sum.Update(bytes.data(), len);
      }
      pos += kImageHeaderSize + len;
    }
    return aPlay || QDBGetU64(h + 40) == sum.Final();
  };
  if (!pass(false)) return false;
  if (!aVisit) return true;
  if (!pass(true)) QDBRaise(10130, SQDBCannotReadFromStream, {int64_t(0), int64_t(size), int64_t(0), int64_t(0)});
  return true;
}

void TQDBRollbackJournal::Clear(const std::string& aJournalFileName) {
  TQDBDatabaseFile f;
  f.OpenFile(aJournalFileName, amReadWrite, smShareDenyNone);
  f.SetSize(0);
  f.FlushFileBuffers();
  f.CloseFile();
}
