#include "QDBJournal.h"

#include <algorithm>
#include <cstring>

#include "QDBExcept.h"
#include "QDBPage.h"
#include "QDBPlatform.h"

namespace {
const char kMagic[8] = {'Q', 'D', 'B', 'J', 'R', 'N', 'L', '1'};
constexpr size_t kImageHeaderSize = 16;
}  // namespace

uint64_t QDBChecksum64(const uint8_t* p, size_t n, uint64_t seed) {
  // Four independent lanes keep the multiplier busy; only torn or stale
  // journals are to be told apart, not deliberate forgeries.
  const uint64_t k = 0x9E3779B97F4A7C15ull;
  uint64_t h[4] = {seed ^ 0x6A09E667F3BCC909ull, seed ^ 0xBB67AE8584CAA73Bull, seed ^ 0x3C6EF372FE94F82Bull,
                   seed ^ 0xA54FF53A5F1D36F1ull};
  size_t i = 0;
  for (; i + 32 <= n; i += 32)
    for (int l = 0; l < 4; ++l) {
      h[l] = (h[l] ^ QDBGetU64(p + i + 8 * l)) * k;
      h[l] ^= h[l] >> 29;
    }
  uint64_t r = uint64_t(n) * k;
  for (int l = 0; l < 4; ++l) r = (r ^ h[l]) * 0xBF58476D1CE4E5B9ull;
  for (; i + 8 <= n; i += 8) r = ((r ^ QDBGetU64(p + i)) * k) ^ (r >> 31);
  uint64_t tail = 0;
  for (size_t s = 0; i < n; ++i, s += 8) tail |= uint64_t(p[i]) << s;
  r = (r ^ tail) * 0xBF58476D1CE4E5B9ull;
  return r ^ (r >> 31);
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
    size_t cap = std::max({FSize + aCount, FCapacity * 2, size_t(65536)});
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
}

uint8_t* TQDBRollbackJournal::AddImage(uint64_t aOffset, size_t aCount) {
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

std::vector<TQDBJournalSpan> TQDBRollbackJournal::Spans() const {
  std::vector<TQDBJournalSpan> spans;
  size_t pos = kHeaderSize;
  for (uint32_t i = 0; i < FCount; ++i) {
    const uint8_t* b = FBuffer.get() + pos;
    size_t len = QDBGetU32(b + 8);
    spans.push_back({QDBGetU64(b), b + kImageHeaderSize, len});
    pos += kImageHeaderSize + len;
  }
  return spans;
}

std::vector<TQDBJournalSpan> TQDBRollbackJournal::SpansOf(const std::vector<TQDBJournalImage>& aImages) {
  std::vector<TQDBJournalSpan> spans;
  for (auto& im : aImages) spans.push_back({im.Offset, im.Bytes.data(), im.Bytes.size()});
  return spans;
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
  EnsureOpen();
  uint8_t* b = FBuffer.get();
  size_t total = FSize;
  uint64_t salt = (uint64_t(QDBRandom(0xFFFFFFFFu)) << 32) | QDBRandom(0xFFFFFFFFu);
  std::memcpy(b, kMagic, 8);
  QDBPutU32(b + 8, FPageSize);
  QDBPutU32(b + 12, FCount);
  QDBPutU64(b + 16, FBaseOffset);
  QDBPutU64(b + 24, FFileSize);
  QDBPutU64(b + 32, salt);
  QDBPutU64(b + 40, QDBChecksum64(b + kHeaderSize, total - kHeaderSize, salt));
  QDBPutU64(b + 48, QDBChecksum64(b, 48, salt));
  // One write: a torn one fails the checksums and the journal counts as
  // absent, which is right because the database is not yet touched.
  FFile->WriteBuffer(b, total, 0, 10469);
  FFile->FlushFileBuffers();
  FSyncPending = false;
}

void TQDBRollbackJournal::Invalidate(bool aSync) {
  FSize = 0;
  FCount = 0;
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
  std::vector<TQDBJournalImage> images;
  if (QDBFileSystem().FileExists(FFileName) && !ReadHot(FFileName, aBaseOffset, images))
    QDBFileSystem().DeleteFile(FFileName);
}

bool TQDBRollbackJournal::ReadHot(const std::string& aJournalFileName, uint64_t aBaseOffset,
                                  std::vector<TQDBJournalImage>& aImages) {
  aImages.clear();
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
  uint32_t count = QDBGetU32(h + 12);
  if (size - kHeaderSize > (uint64_t(1) << 32)) return false;
  std::vector<uint8_t> area(size_t(size - kHeaderSize));
  if (!area.empty() && !f.TryReadBuffer(area.data(), area.size(), kHeaderSize)) return false;
  size_t pos = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (area.size() - pos < kImageHeaderSize) return false;
    uint64_t off = QDBGetU64(area.data() + pos);
    uint32_t len = QDBGetU32(area.data() + pos + 8);
    if ( area.size() - pos - kImageHeaderSize < len || off < aBaseOffset)
      return false;
    aImages.push_back({off, std::vector<uint8_t>(area.begin() + std::ptrdiff_t(pos + kImageHeaderSize),
                                                 area.begin() + std::ptrdiff_t(pos + kImageHeaderSize + len))});
    pos += kImageHeaderSize + len;
  }
  if (QDBGetU64(h + 40) != QDBChecksum64(area.data(), pos, salt)) {
    aImages.clear();
    return false;
  }
  return true;
}

void TQDBRollbackJournal::Clear(const std::string& aJournalFileName) {
  TQDBDatabaseFile f;
  f.OpenFile(aJournalFileName, amReadWrite, smShareDenyNone);
  f.SetSize(0);
  f.FlushFileBuffers();
  f.CloseFile();
}
