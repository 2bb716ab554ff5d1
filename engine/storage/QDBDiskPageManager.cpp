#include "QDBDiskPageManager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBHeaderLock.h"
#include "QDBPlatform.h"
#include "QDBScope.h"

// ---- on-disk records ----

void TQDBDBHeader::Encode(uint8_t* b) const {
  std::memcpy(b, Signature, 16);
  QDBPutI16(b + 16, HeaderSize);
  uint64_t v;
  std::memcpy(&v, &Version, 8);
  QDBPutU64(b + 18, v);
  QDBPutU16(b + 26, PageSize);
  QDBPutU16(b + 28, PageCountInExtent);
  QDBPutI32(b + 30, TotalPageCount);
  QDBPutI32(b + 34, LastUsedPageNo);
  QDBPutI32(b + 38, State);
  b[42] = WriteChangesState;
  b[43] = Encrypted;
  std::memcpy(b + 44, Reserved, 32);
}

void TQDBDBHeader::Decode(const uint8_t* b) {
  std::memcpy(Signature, b, 16);
  HeaderSize = QDBGetI16(b + 16);
  uint64_t v = QDBGetU64(b + 18);
  std::memcpy(&Version, &v, 8);
  PageSize = QDBGetU16(b + 26);
  PageCountInExtent = QDBGetU16(b + 28);
  TotalPageCount = QDBGetI32(b + 30);
  LastUsedPageNo = QDBGetI32(b + 34);
  State = QDBGetI32(b + 38);
  WriteChangesState = b[42];
  Encrypted = b[43];
  std::memcpy(Reserved, b + 44, 32);
}

void TQDBCryptoHeader::Encode(uint8_t* b) const {
  QDBPutI16(b, CryptoHeaderSize);
  b[2] = CryptoAlgorithm;
  b[3] = CryptoMode;
  std::memcpy(b + 4, ControlBlock, 256);
  QDBPutU32(b + 260, ControlBlockCRC);
  std::memcpy(b + 264, Reserverd, 16);
}

void TQDBCryptoHeader::Decode(const uint8_t* b) {
  CryptoHeaderSize = QDBGetI16(b);
  CryptoAlgorithm = b[2];
  CryptoMode = b[3];
  std::memcpy(ControlBlock, b + 4, 256);
  ControlBlockCRC = QDBGetU32(b + 260);
  std::memcpy(Reserverd, b + 264, 16);
}

void TQDBLockedBytes::Encode(uint8_t* b) const {
  QDBPutI16(b, LockedByteSize);
  b[2] = FSMByte;
  b[3] = TablesByte;
  b[4] = DBHeaderByte;
  std::memcpy(b + 5, Reserved, 15);
}

void TQDBLockedBytes::Decode(const uint8_t* b) {
  LockedByteSize = QDBGetI16(b);
  FSMByte = b[2];
  TablesByte = b[3];
  DBHeaderByte = b[4];
  std::memcpy(Reserved, b + 5, 15);
}

// ---- table pages cache ----

TQDBDTPCTableInfo* TQDBDTPCSessionInfo::Find(int32_t aTableID) {
  for (auto& t : Tables)
    if (t.TableID == aTableID) return &t;
  return nullptr;
}

TQDBDTPCSessionInfo& TQDBDiskTablePagesCacheManager::Session(int32_t aSessionID) {
  for (auto& s : FSessions)
    if (s.SessionID == aSessionID) return s;
  FSessions.push_back({});
  FSessions.back().SessionID = aSessionID;
  return FSessions.back();
}

TQDBDTPCTableInfo& TQDBDiskTablePagesCacheManager::Table(int32_t aSessionID, int32_t aTableID) {
  TQDBDTPCSessionInfo& s = Session(aSessionID);
  if (auto* t = s.Find(aTableID)) return *t;
  s.Tables.push_back({});
  s.Tables.back().TableID = aTableID;
  return s.Tables.back();
}

int32_t TQDBDiskTablePagesCacheManager::TableState(int32_t aSessionID, int32_t aTableID) {
  for (auto& s : FSessions)
    if (s.SessionID == aSessionID) {
      auto* t = s.Find(aTableID);
      return t ? t->TableState : -1;
    }
  return -1;
}

void TQDBDiskTablePagesCacheManager::SetTableState(int32_t aSessionID, int32_t aTableID, int32_t aState) {
  Table(aSessionID, aTableID).TableState = aState;
}

void TQDBDiskTablePagesCacheManager::RemoveSession(int32_t aSessionID) {
  std::erase_if(FSessions, [&](const TQDBDTPCSessionInfo& s) { return s.SessionID == aSessionID; });
}

// ---- disk page manager ----

TQDBDiskPageManager::TQDBDiskPageManager()
    : FDatabaseFile(std::make_unique<TQDBDatabaseFile>()),
      FTablePagesCacheManager(std::make_unique<TQDBDiskTablePagesCacheManager>()) {
  SetSpillEnabled(true);
  ResetOffsets();
  InitHeaders();
}

TQDBDiskPageManager::~TQDBDiskPageManager() {
  try {
    CloseDatabase();
  } catch (...) {
  }
}

void TQDBDiskPageManager::ResetOffsets() {
  FOffsetToDBHeader = 0;
  FOffsetToCryptoHeader = TQDBDBHeader::kSize;
  FOffsetToLockedBytes = FOffsetToCryptoHeader + TQDBCryptoHeader::kSize;
  FOffsetToLastObjectID = FOffsetToLockedBytes + TQDBLockedBytes::kSize;
  FOffsetToFirstPage = FOffsetToLastObjectID + 4;
}

void TQDBDiskPageManager::InitHeaders() {
  FDBHeader = TQDBDBHeader();
  FCryptoHeader = TQDBCryptoHeader();
  FLockedBytes = TQDBLockedBytes();
}

int32_t TQDBDiskPageManager::GetPageCount() { return FDBHeader.TotalPageCount; }

void TQDBDiskPageManager::InitSystemPageTest() {
  FPFSDivisor = TQDBDivisorTest(FDatabaseFreeSpaceManager->PFSPage_PagesAddressed());
  FEAMDivisor = TQDBDivisorTest(FDatabaseFreeSpaceManager->EAMPage_PagesAddressed());
}

uint64_t TQDBDiskPageManager::PageOffset(int32_t aPageNo) const {
  if (aPageNo < 0) QDBRaise(10471, "Invalid PageNo = %d", {aPageNo});
  return uint64_t(aPageNo) * FPageSize + FOffsetToFirstPage;
}

// ---- file access ----

void TQDBDiskPageManager::BeforeFileChange() {
  if (FInCommit || !FJournal) return;
  if (FJournalMustClear) {
    // Under the header lock: another process may be committing through the
    // same journal file.
    {
      TQDBDBHeaderLock lock(*this, 20213);
      FJournal->Invalidate(true);
    }
    FJournalMustClear = false;
  }
  FJournal->SyncIfPending();
}

void TQDBDiskPageManager::FileWrite(const void* aBuffer, size_t aCount, uint64_t aPosition, int32_t aErrorCode) {
  BeforeFileChange();
  FDatabaseFile->WriteBuffer(aBuffer, aCount, aPosition, aErrorCode);
}

bool TQDBDiskPageManager::FileTryWrite(const void* aBuffer, size_t aCount, uint64_t aPosition) {
  BeforeFileChange();
  return FDatabaseFile->TryWriteBuffer(aBuffer, aCount, aPosition);
}

void TQDBDiskPageManager::FileSetSize(uint64_t aSize) {
  BeforeFileChange();
  FDatabaseFile->SetSize(aSize);
}

void TQDBDiskPageManager::ApplyOverlay(void* aBuffer, size_t aCount, uint64_t aPosition) const {
  auto* out = static_cast<uint8_t*>(aBuffer);
  for (auto& [off, bytes] : FOverlay) {
    uint64_t lo = std::max(off, aPosition), hi = std::min(off + bytes.size(), aPosition + aCount);
    if (lo < hi) std::memcpy(out + (lo - aPosition), bytes.data() + (lo - off), size_t(hi - lo));
  }
}

bool TQDBDiskPageManager::FileTryRead(void* aBuffer, size_t aCount, uint64_t aPosition) {
  if (!FDatabaseFile->TryReadBuffer(aBuffer, aCount, aPosition)) return false;
  if (!FOverlay.empty()) ApplyOverlay(aBuffer, aCount, aPosition);
  return true;
}

void TQDBDiskPageManager::FileRead(void* aBuffer, size_t aCount, uint64_t aPosition, int32_t aErrorCode) {
  FDatabaseFile->ReadBuffer(aBuffer, aCount, aPosition, aErrorCode);
  if (!FOverlay.empty()) ApplyOverlay(aBuffer, aCount, aPosition);
}

// ---- headers ----

void TQDBDiskPageManager::ReadDBHeader() {
  if (!IsOpened()) QDBRaise(10459, "Error - database file is not opened.");
  uint8_t b[TQDBDBHeader::kSize] = {};
  FileRead(b, sizeof b, FOffsetToDBHeader, 10464);
  FDBHeader.Decode(b);
}

void TQDBDiskPageManager::WriteDBHeader() {
  if (!IsOpened()) QDBRaise(10460, "Error - database file is not opened.");
  uint8_t b[TQDBDBHeader::kSize];
  FDBHeader.Encode(b);
  FileWrite(b, sizeof b, FOffsetToDBHeader, 10462);
}

void TQDBDiskPageManager::ReadCryptoHeader() {
  if (!IsOpened()) QDBRaise(30436, "Error - database file is not opened.");
  uint8_t b[TQDBCryptoHeader::kSize] = {};
  FileRead(b, sizeof b, FOffsetToCryptoHeader, 30439);
  FCryptoHeader.Decode(b);
}

void TQDBDiskPageManager::WriteCryptoHeader() {
  if (!IsOpened()) QDBRaise(30437, "Error - database file is not opened.");
  uint8_t b[TQDBCryptoHeader::kSize];
  FCryptoHeader.Encode(b);
  FileWrite(b, sizeof b, FOffsetToCryptoHeader, 30438);
}

void TQDBDiskPageManager::ReadLockedBytes() {
  if (!IsOpened()) QDBRaise(30441, "Error - database file is not opened.");
  uint8_t b[2] = {};
  FileRead(b, 2, FOffsetToLockedBytes, 30442);
  FLockedBytes.LockedByteSize = QDBGetI16(b);
}

void TQDBDiskPageManager::WriteLockedBytes() {
  if (!IsOpened()) QDBRaise(30443, "Error - database file is not opened.");
  uint8_t b[TQDBLockedBytes::kSize];
  FLockedBytes.Encode(b);
  FileWrite(b, sizeof b, FOffsetToLockedBytes, 30444);
}

// ---- create, open, close ----

void TQDBDiskPageManager::CreateAndOpenDatabase(const std::string& aDatabaseFileName,
                                                std::unique_ptr<TQDBPageEncryption> aEncryption, uint16_t aPageSize,
                                                uint16_t aExtentPageCount) {
  if (IsOpened()) QDBRaise(10461, "Error - database file %s is in use.", {aDatabaseFileName});
  // A smaller page cannot hold the map and the engine's page structures,
  // and an empty extent would divide by zero in the map arithmetic.
  if (aPageSize < kMinPageSize || aExtentPageCount < 1) QDBRaise(20237, "Invalid database format");
  SetPageGeometry(aPageSize);
  InitHeaders();
  ResetOffsets();
  FDBHeader.PageSize = aPageSize;
  FDBHeader.PageCountInExtent = aExtentPageCount;
  FEncryption = std::move(aEncryption);
  FDatabaseFile->CreateAndOpenFile(aDatabaseFileName);
  FReadOnly = false;
  FExclusive = false;
  FMultiUser = false;
  FRepairNeeded = false;
  FNeedsRecovery = false;
  FLockDBHeaderCount = 0;
  FOverlay.clear();
  try {
    // A journal left by an earlier file of this name must never be played
    // into the new one.
    QDBFileSystem().DeleteFile(TQDBRollbackJournal::JournalFileName(aDatabaseFileName));
    FJournal = std::make_unique<TQDBRollbackJournal>(aDatabaseFileName);
    FJournal->SetMemoryLimit(FJournalMemoryLimit);
    FDBHeader.Encrypted = FEncryption ? 0xFF : 0;
    if (FEncryption) FEncryption->InitCryptoHeader(FCryptoHeader);
    WriteDBHeader();
    WriteCryptoHeader();
    WriteLockedBytes();
    InitObjectID(5, 100);
    FDatabaseFile->FlushFileBuffers();
    FDatabaseFreeSpaceManager = std::make_unique<TQDBDatabaseFreeSpaceManager>(this);
    InitSystemPageTest();
  } catch (...) {
    FJournal.reset();
    FDatabaseFile->CloseFile();
    throw;
  }
}

bool TQDBDiskPageManager::CheckFileWritable(const std::string& aFileName, bool aMultiUser) {
  TQDBFileSystem& fs = QDBFileSystem();
  if (fs.IsReadOnly(aFileName)) return false;
  TQDBFileHandle h = QDB_INVALID_HANDLE;
  if (fs.OpenFile(aFileName, osaReadWrite, aMultiUser ? ossDenyNone : ossDenyWrite, h) != 0) return false;
  uint8_t b = 0;
  size_t done = 0;
  bool ok = fs.ReadAt(h, &b, 1, 0, done) == 0 && done == 1 && fs.WriteAt(h, &b, 1, 0) == 0;
  fs.CloseFile(h);
  return ok;
}

void TQDBDiskPageManager::CheckHeaderValues(uint64_t aFileSize) {
  const TQDBDBHeader& h = FDBHeader;
  bool ok = h.HeaderSize == int16_t(TQDBDBHeader::kSize) && h.PageSize >= kMinPageSize && h.PageCountInExtent >= 1 &&
            h.TotalPageCount >= 0 && h.LastUsedPageNo >= -1 && h.LastUsedPageNo < h.TotalPageCount &&
            aFileSize >= FOffsetToDBHeader + 380 + uint64_t(h.TotalPageCount) * h.PageSize;
  if (!ok) QDBRaise(20237, "Invalid database format");
}

void TQDBDiskPageManager::Replay(const std::function<void(const TQDBRollbackJournal::TImageVisitor&)>& aForEach) {
  ++FStructureEpoch;
  if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->DropMapCache();
  TQDBRestore<bool> inCommit(FInCommit, true);
  aForEach([&](const TQDBJournalSpan& im) { FDatabaseFile->WriteBuffer(im.Bytes, im.Count, im.Offset, 10469); });
  FDatabaseFile->FlushFileBuffers();
}

void TQDBDiskPageManager::SetJournalMemoryLimit(size_t aBytes) {
  FJournalMemoryLimit = aBytes;
  if (FJournal) FJournal->SetMemoryLimit(aBytes);
}

void TQDBDiskPageManager::ReplayOwnJournal() {
  Replay([&](const TQDBRollbackJournal::TImageVisitor& aVisit) { FJournal->ForEachImage(aVisit); });
}

void TQDBDiskPageManager::RecoverFromJournal() {
  std::string name = TQDBRollbackJournal::JournalFileName(FDatabaseFile->FileName());
  if (FReadOnly) {
    // The file cannot be repaired through this handle: serve its reads as
    // the journal says they were before the interrupted commit.
    std::vector<TQDBJournalImage> images;
    if (!TQDBRollbackJournal::ReadHot(name, FOffsetToDBHeader, images)) return;
    for (auto& im : images) FOverlay[im.Offset] = im.Bytes;
    return;
  }
  // Looked at before anything is written: a journal that is not complete
  // leaves the file alone.
  if (!TQDBRollbackJournal::ReplayHot(name, FOffsetToDBHeader, nullptr)) return;
  Replay([&](const TQDBRollbackJournal::TImageVisitor& aVisit) {
    if (!TQDBRollbackJournal::ReplayHot(name, FOffsetToDBHeader, &aVisit))
      QDBRaise(10130, SQDBCannotReadFromStream, {int64_t(0), int64_t(0), int64_t(0), int64_t(0)});
  });
  TQDBRollbackJournal::Clear(name);
  FRecoveredFromJournal = true;
}

void TQDBDiskPageManager::OpenDatabase(const std::string& aDatabaseFileName,
                                       std::unique_ptr<TQDBPageEncryption> aEncryption, bool& aReadOnly,
                                       bool& aRepairNeeded, bool aExclusive, bool& aMultiUser) {
  if (IsOpened()) QDBRaise(10462, "Error - database file %s is in use.", {aDatabaseFileName});
  FEncryption = std::move(aEncryption);
  if (!aReadOnly) {
    if (QDBFileSystem().IsReadOnly(aDatabaseFileName)) aMultiUser = false;
    aReadOnly = !CheckFileWritable(aDatabaseFileName, aMultiUser);
  }
  FMultiUser = aMultiUser;
  FExclusive = aExclusive;
  TQDBAccessMode access = amReadWrite;
  TQDBShareMode share = smShareDenyNone;
  if (aReadOnly) {
    access = amReadOnly;
  } else if (aExclusive) {
    share = smExclusive;
    aMultiUser = FMultiUser = false;
  }
  FReadOnly = aReadOnly;
  FRepairNeeded = false;
  FRecoveredFromJournal = false;
  FNeedsRecovery = false;
  FLockDBHeaderCount = 0;
  FOverlay.clear();
  InitHeaders();
  ResetOffsets();
  FDatabaseFile->OpenFile(aDatabaseFileName, access, share);
  try {
    {
      TQDBDBHeaderLock lock(*this, 20230);
      uint64_t base = 0;
      if (!FDatabaseFile->FindSignature(base)) base = 0;
      FOffsetToDBHeader = base;
      FOffsetToCryptoHeader = base + TQDBDBHeader::kSize;
      FOffsetToLockedBytes = FOffsetToCryptoHeader + TQDBCryptoHeader::kSize;
      // An interrupted commit is undone before the header is judged: the
      // header itself may be the half-written part.
      RecoverFromJournal();
      ReadDBHeader();
      if (std::memcmp(FDBHeader.Signature, QDB_DB_SIGNATURE, QDB_DB_SIGNATURE_SIZE) != 0)
        QDBRaise(10470, "Invalid file format. Found signature: '%s', expected: '%s'",
                 {std::string(FDBHeader.Signature, 16), std::string(QDB_DB_SIGNATURE)});
      CheckHeaderValues(FDatabaseFile->Size());
      FRepairNeeded = FDBHeader.WriteChangesState != 2 || FDBHeader.Version < 2.99;
    }
    aRepairNeeded = FRepairNeeded;
    FSeenFileState = FDBHeader.State;

    SetPageGeometry(FDBHeader.PageSize);
    ReadCryptoHeader();
    if (FDBHeader.Encrypted != 0) {
      if (!FEncryption || !FEncryption->CheckCryptoHeader(FCryptoHeader))
        QDBRaise(30445, "Cannot open database - incorrect password");
    } else {
      FEncryption.reset();
    }
    if (FOffsetToCryptoHeader + uint64_t(int64_t(FCryptoHeader.CryptoHeaderSize)) != FOffsetToLockedBytes)
      QDBRaise(20237, "Invalid database format");
    ReadLockedBytes();
    if (FLockedBytes.LockedByteSize != int16_t(TQDBLockedBytes::kSize)) QDBRaise(20237, "Invalid database format");
    FOffsetToLastObjectID = FOffsetToLockedBytes + uint64_t(FLockedBytes.LockedByteSize);
    FOffsetToFirstPage = FOffsetToLastObjectID + 4;
    if (!FReadOnly) {
      FJournal = std::make_unique<TQDBRollbackJournal>(aDatabaseFileName);
      FJournal->SetMemoryLimit(FJournalMemoryLimit);
    }
    FDatabaseFreeSpaceManager = std::make_unique<TQDBDatabaseFreeSpaceManager>(this);
    InitSystemPageTest();
  } catch (...) {
    FJournal.reset();
    FDatabaseFreeSpaceManager.reset();
    FEncryption.reset();
    FOverlay.clear();
    FDatabaseFile->CloseFile();
    ResetOffsets();
    throw;
  }
}

void TQDBDiskPageManager::CloseDatabase() {
  if (!IsOpened()) {
    FDatabaseFreeSpaceManager.reset();
    return;
  }
  std::exception_ptr failure;
  if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->EndTransaction();
  if (FJournal) {
    try {
      // Undo a failed commit or empty a finished commit's journal while this
      // process still can; if that fails the journal stays for the next open.
      EnsureRecovered();
      if (FJournalMustClear) {
        FJournal->Invalidate(true);
        FJournalMustClear = false;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    try {
      FJournal->Close();
      // A voided journal goes with the file's close; not while another
      // process holds the header lock, as it may be writing it.
      if (FLockDBHeaderCount == 0 && LockDBHeader()) {
        FJournal->DeleteIfNotHot(FOffsetToDBHeader);
        UnlockDBHeader();
      }
    } catch (...) {
      failure = std::current_exception();
    }
    FJournal.reset();
  }
  FDatabaseFreeSpaceManager.reset();
  FOverlay.clear();
  FLockDBHeaderCount = 0;
  FDatabaseFile->CloseFile();
  if (failure) std::rethrow_exception(failure);
}

void TQDBDiskPageManager::FlushBuffers() {
  if (!IsOpened()) QDBRaise(10459, "Error - database file is not opened.");
  FDatabaseFile->FlushFileBuffers();
  if (FJournal) FJournal->SyncIfPending();
}

// ---- page I/O ----

bool TQDBDiskPageManager::InternalReadPage(TQDBPage* aPage) {
  EnsureRecovered();
  if (!aPage->PageBuffer()) aPage->AllocateBuffer();
  int32_t no = aPage->PageNo();
  if (no < 0 || !IsOpened()) {
    aPage->SetState(QDB_INVALID_PAGE_STATE);
    return false;
  }
  // Another process may have grown the file since the header was read.
  if (no >= FDBHeader.TotalPageCount && FMultiUser && !FInCommit) ReadDBHeader();
  if (no >= FDBHeader.TotalPageCount || !FileTryRead(aPage->PageBuffer(), FPageSize, PageOffset(no))) {
    aPage->SetState(QDB_INVALID_PAGE_STATE);
    return false;
  }
  if (Encrypted() && !IsSystemPage(no) && aPage->EncryptionEnabled()) {
    if (!FEncryption || !FEncryption->DecryptPage(aPage->PageBuffer(), FPageSize, no))
      QDBRaise(30446, "Decrypt page error. Check CRC failed. PageNo: %d", {no});
  }
  aPage->SetReloaded(true);
  return true;
}

void TQDBDiskPageManager::InternalReadAhead(int32_t aSessionID, int32_t aPageNo, uint16_t aPageType,
                                            int32_t aObjectID) {
  if (!IsOpened() || FInCommit || FNeedsRecovery) return;
  const int64_t count = std::min<int64_t>({kReadAheadPages, FCacheCapacity / 8,
                                           int64_t(FDBHeader.TotalPageCount) - aPageNo});
  if (count < 2) return;
  // Read in one call straight into page buffers (taken from the spare
  // ones); the pages not wanted give theirs back at once.
  std::vector<std::unique_ptr<TQDBPage>> pages;
  std::vector<TQDBReadSlice> slices;
  pages.reserve(size_t(count));
  slices.reserve(size_t(count));
  for (int32_t i = 0; i < int32_t(count); ++i) {
    pages.push_back(std::make_unique<TQDBPage>(this, aPageNo + i));
    pages.back()->AllocateBufferToFill();
    slices.push_back({pages.back()->PageBuffer(), FPageSize});
  }
  if (!FDatabaseFile->TryReadBuffers(slices.data(), slices.size(), PageOffset(aPageNo))) return;
  std::vector<uint8_t*> sealed;
  std::vector<int32_t> numbers;
  for (auto& page : pages) {
    const int32_t no = page->PageNo();
    const uint8_t* image = page->PageBuffer();
    if (!FOverlay.empty()) ApplyOverlay(page->PageBuffer(), FPageSize, PageOffset(no));
    // Pages cached already are passed over before they cost a decryption
    // (a scan asks again and again from a page that is not of its kind).
    if (IsSystemPage(no) || QDBGetU16(image + kPHPageType) != aPageType ||
        (aObjectID != -1 && QDBGetI32(image + kPHObjectID) != aObjectID) || HasPageFor(aSessionID, no)) {
      page.reset();
      continue;
    }
    if (Encrypted()) {
      sealed.push_back(page->PageBuffer());
      numbers.push_back(no);
    }
  }
  if (!sealed.empty()) {
    if (!FEncryption) return;
    // A page that fails its check is left for GetPage, which reports it.
    std::unique_ptr<bool[]> ok(new bool[sealed.size()]);
    FEncryption->DecryptPages(sealed.data(), sealed.size(), FPageSize, numbers.data(), ok.get());
    size_t k = 0;
    for (auto& page : pages)
      if (page && !ok[k++]) page.reset();
  }
  AdoptReadPages(aSessionID, pages);
}

bool TQDBDiskPageManager::ReadPageRun(int32_t aFirstPageNo, int32_t aCount, uint8_t* aBuffer) {
  EnsureRecovered();
  if (aFirstPageNo < 0 || aCount < 1 || !IsOpened()) return false;
  const int64_t end = int64_t(aFirstPageNo) + aCount;
  if (end > FDBHeader.TotalPageCount && FMultiUser && !FInCommit) ReadDBHeader();
  if (end > FDBHeader.TotalPageCount) return false;
  if (!FileTryRead(aBuffer, size_t(aCount) * FPageSize, PageOffset(aFirstPageNo))) return false;
  if (Encrypted()) {
    // Decrypted together (on several threads for a long run).
    std::vector<uint8_t*> pages;
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < aCount; ++i) {
      const int32_t no = aFirstPageNo + i;
      if (IsSystemPage(no)) continue;
      if (!FEncryption) QDBRaise(30446, "Decrypt page error. Check CRC failed. PageNo: %d", {no});
      pages.push_back(aBuffer + size_t(i) * FPageSize);
      numbers.push_back(no);
    }
    std::unique_ptr<bool[]> ok(new bool[pages.size() + 1]);
    FEncryption->DecryptPages(pages.data(), pages.size(), FPageSize, numbers.data(), ok.get());
    for (size_t k = 0; k < pages.size(); ++k)
      if (!ok[k]) QDBRaise(30446, "Decrypt page error. Check CRC failed. PageNo: %d", {numbers[k]});
  }
  return true;
}

bool TQDBDiskPageManager::ReadPlainPageRun(int32_t aFirstPageNo, int32_t aCount, uint8_t* aHeaders, uint8_t* aData,
                                           size_t aDataBytes) {
  EnsureRecovered();
  if (aFirstPageNo < 0 || aCount < 1 || !IsOpened() || Encrypted() || !FOverlay.empty()) return false;
  const size_t header = FPageHeaderSize, data = FPageSize - header;
  if (aDataBytes > size_t(aCount) * data) return false;
  const int64_t end = int64_t(aFirstPageNo) + aCount;
  if (end > FDBHeader.TotalPageCount && FMultiUser && !FInCommit) ReadDBHeader();
  if (end > FDBHeader.TotalPageCount) return false;
  // The bytes of the last page past aDataBytes go to a scratch place.
  if (FWriteScratch.size() < FPageSize) FWriteScratch.resize(FPageSize);
  std::vector<TQDBReadSlice> slices;
  slices.reserve(size_t(aCount) * 2 + 1);
  size_t left = aDataBytes;
  for (int32_t i = 0; i < aCount; ++i) {
    slices.push_back({aHeaders + size_t(i) * header, header});
    const size_t take = std::min(left, data);
    if (take > 0) slices.push_back({aData + (aDataBytes - left), take});
    if (take < data) slices.push_back({FWriteScratch.data(), data - take});
    left -= take;
  }
  return FDatabaseFile->TryReadBuffers(slices.data(), slices.size(), PageOffset(aFirstPageNo));
}

bool TQDBDiskPageManager::BeginPageWrite(TQDBPage* aPage) {
  int64_t state = int64_t(aPage->State()) + 1;
  aPage->SetState(state >= 0x7FFFFFFD || state < 0 ? 0 : int32_t(state));
  const bool system = IsSystemPage(aPage->PageNo());
  if (system) FDatabaseFreeSpaceManager->ForgetMapPage(aPage->PageNo());
  return Encrypted() && FEncryption && !system && aPage->EncryptionEnabled();
}

// An encrypted page is encrypted in a copy, so the cached page stays
// plaintext without being deciphered again; only its header takes the
// checksum and cipher fields the copy received (the header is never
// encrypted).
const uint8_t* TQDBDiskPageManager::PrepareWrite(TQDBPage* aPage, uint8_t* aScratch) {
  if (!BeginPageWrite(aPage)) return aPage->PageBuffer();
  std::memcpy(aScratch, aPage->PageBuffer(), FPageSize);
  FEncryption->EncryptPage(aScratch, FPageSize, aPage->PageNo());
  std::memcpy(aPage->PageBuffer(), aScratch, TQDBDiskPageHeader::kSize);
  return aScratch;
}

void TQDBDiskPageManager::InternalWritePage(TQDBPage* aPage) {
  if (FWriteScratch.size() < FPageSize) FWriteScratch.resize(FPageSize);
  const uint8_t* bytes = PrepareWrite(aPage, FWriteScratch.data());
  FileWrite(bytes, FPageSize, PageOffset(aPage->PageNo()), 10469);
}

void TQDBDiskPageManager::WriteDirtyPageRuns(TQDBSessionPageInfo& aInfo, const std::vector<int32_t>& aPageNos) {
  // The pages go out in page order, so pages that follow each other in the
  // file go out in one gathered write. A page in memory that is stored
  // encrypted goes out from a copy, encrypted with the others of its run
  // (see PrepareWrite); a spilled page goes out from its slot's bytes, read
  // into the run's scratch place (slots that follow each other with one
  // read).
  constexpr int32_t kMaxRun = 256;
  const int32_t count = int32_t(aPageNos.size());
  const bool spilled = aInfo.SpilledPages.Count() > 0;
  std::vector<TQDBWriteSlice> slices;
  slices.reserve(size_t(std::min(count, kMaxRun)));
  std::vector<TQDBPage*> sealed;
  std::vector<uint8_t*> copies;
  std::vector<int32_t> numbers;
  if ((Encrypted() || spilled) && FWriteScratch.size() < size_t(std::min(count, kMaxRun)) * FPageSize)
    FWriteScratch.resize(size_t(std::min(count, kMaxRun)) * FPageSize);
  int32_t d = 0;  // position in the dirty list, which is a subset of aPageNos
  for (int32_t i = 0; i < count;) {
    const int64_t first = aPageNos[size_t(i)];
    int32_t run = 0;
    slices.clear();
    sealed.clear();
    copies.clear();
    numbers.clear();
    // Spilled pages of the run not read yet: run position and slot of the
    // first, and how many follow it in both.
    int32_t pendingAt = -1, pendingSlot = -1, pendingCount = 0;
    auto readPending = [&] {
      if (pendingCount == 0) return;
      ReadSpilledPages(pendingSlot, pendingCount, FWriteScratch.data() + size_t(pendingAt) * FPageSize);
      pendingCount = 0;
    };
    while (i + run < count && run < kMaxRun && int64_t(aPageNos[size_t(i + run)]) == first + run) {
      const int32_t no = aPageNos[size_t(i + run)];
      uint8_t* place = FWriteScratch.empty() ? nullptr : FWriteScratch.data() + size_t(run) * FPageSize;
      if (d < aInfo.DirtyPages.ItemCount() && aInfo.DirtyPages.Key(d) == no) {
        TQDBPage* p = aInfo.DirtyPages.Value(d++).Page;
        if (!p->IsDirty()) QDBRaise(20085, "Invalid page");
        if (p->UseCount() > 0) QDBRaise(20086, "Cannot write used page");
        if (BeginPageWrite(p)) {
          std::memcpy(place, p->PageBuffer(), FPageSize);
          sealed.push_back(p);
          copies.push_back(place);
          numbers.push_back(no);
          slices.push_back({place, FPageSize});
        } else {
          slices.push_back({p->PageBuffer(), FPageSize});
        }
      } else {
        const int32_t slot = TQDBSpilledPages::Slot(aInfo.SpilledPages.Entry(no));
        if (pendingCount > 0 && slot == pendingSlot + pendingCount && run == pendingAt + pendingCount) {
          ++pendingCount;
        } else {
          readPending();
          pendingAt = run;
          pendingSlot = slot;
          pendingCount = 1;
        }
        slices.push_back({place, FPageSize});
      }
      ++run;
    }
    readPending();
    if (!sealed.empty()) {
      FEncryption->EncryptPages(copies.data(), copies.size(), FPageSize, numbers.data());
      for (size_t k = 0; k < sealed.size(); ++k)
        std::memcpy(sealed[k]->PageBuffer(), copies[k], TQDBDiskPageHeader::kSize);
    }
    BeforeFileChange();
    FDatabaseFile->WriteBuffers(slices.data(), slices.size(), PageOffset(int32_t(first)), 10469);
    i += run;
  }
}

void TQDBDiskPageManager::SealSpilledPages(TQDBPage* const* aPages, uint8_t* const* aCopies, size_t aCount) {
  std::vector<uint8_t*> encrypt;
  std::vector<int32_t> numbers;
  for (size_t i = 0; i < aCount; ++i) {
    const bool encrypted = BeginPageWrite(aPages[i]);
    std::memcpy(aCopies[i], aPages[i]->PageBuffer(), FPageSize);
    if (encrypted) {
      encrypt.push_back(aCopies[i]);
      numbers.push_back(aPages[i]->PageNo());
    }
  }
  if (!encrypt.empty()) FEncryption->EncryptPages(encrypt.data(), encrypt.size(), FPageSize, numbers.data());
}

bool TQDBDiskPageManager::UnsealSpilledPage(uint8_t* aBuffer, int32_t aPageNo, bool aEncryptionEnabled) {
  if (!Encrypted() || IsSystemPage(aPageNo) || !aEncryptionEnabled) return true;
  return FEncryption && FEncryption->DecryptPage(aBuffer, FPageSize, aPageNo);
}

void TQDBDiskPageManager::RaiseReadOnly() {
  QDBRaise(10469,
           "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. "
           "ErrorMessage: %s",
           {FDatabaseFile->FileName(), 0, 0, 0, 0, EBADF, QDBSysErrorText(EBADF)});
}

void TQDBDiskPageManager::InternalAddPage(TQDBPage* aPage) {
  if (!FDatabaseFreeSpaceManager) QDBRaise(10459, "Error - database file is not opened.");
  if (FReadOnly) RaiseReadOnly();
  EnsureRecovered();
  aPage->SetPageNo(FDatabaseFreeSpaceManager->AllocatePage());
  aPage->AllocateBuffer();
}

void TQDBDiskPageManager::WipePageHeader(uint8_t* h) {
  std::memcpy(h + kPHSignature, "QDB1", 4);
  QDBPutI32(h + kPHState, QDB_INVALID_PAGE_STATE);
  QDBPutU16(h + kPHPageType, ptEmpty);
  QDBPutI32(h + kPHNextPageNo, -1);
  QDBPutI32(h + kPHObjectID, -1);
  QDBPutI32(h + kPHRecordPageNo, -1);
  QDBPutU16(h + kPHRecordItemNo, 0);
}

void TQDBDiskPageManager::InternalRemovePage(int32_t aPageNo) {
  ++FStructureEpoch;
  if (!FDatabaseFreeSpaceManager) QDBRaise(10459, "Error - database file is not opened.");
  if (FReadOnly) RaiseReadOnly();
  EnsureRecovered();
  if (aPageNo >= 0 && aPageNo < FDBHeader.TotalPageCount && !IsSystemPage(aPageNo)) {
    // The page leaves its structure for good: its header says so, so that
    // no later scan takes its old contents for live data.
    uint8_t h[TQDBDiskPageHeader::kSize];
    FileRead(h, sizeof h, PageOffset(aPageNo), 20299);
    WipePageHeader(h);
    FileWrite(h, sizeof h, PageOffset(aPageNo), 10469);
  }
  FDatabaseFreeSpaceManager->FreePage(aPageNo);
}

void TQDBDiskPageManager::InternalReleaseAddedPages(const std::vector<int32_t>& aPageNos) {
  if (!FDatabaseFreeSpaceManager || !FDatabaseFreeSpaceManager->Transactional()) {
    TQDBPageManager::InternalReleaseAddedPages(aPageNos);
    return;
  }
  // Never written and never committed: free again in the working map,
  // and nothing on disk to undo.
  ++FStructureEpoch;
  FDatabaseFreeSpaceManager->ReleaseAllocations(aPageNos);
}

TQDBPage* TQDBDiskPageManager::GetPage(int32_t aSessionID, int32_t aPageNo, int32_t aPageType,
                                       bool aSynchronizeAllowed) {
  if (!FDatabaseFreeSpaceManager) QDBRaise(10459, "Error - database file is not opened.");
  PageOffset(aPageNo);
  if (IsSystemPage(aPageNo)) FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(aPageNo);
  return TQDBPageManager::GetPage(aSessionID, aPageNo, aPageType, aSynchronizeAllowed);
}

void TQDBDiskPageManager::RemovePage(int32_t aSessionID, int32_t aPageNo) {
  if (!FDatabaseFreeSpaceManager) QDBRaise(10459, "Error - database file is not opened.");
  PageOffset(aPageNo);
  FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(aPageNo);
  TQDBPageManager::RemovePage(aSessionID, aPageNo);
}

// In multi-user mode a cached page is current for a session while it was
// checked against the file since this handle last saw another handle's
// commit (see SynchronizeWithFile).
bool TQDBDiskPageManager::IsPageTableStateCurrent(int32_t aSessionID, TQDBPage* aPage) {
  if (!FMultiUser) return true;
  auto& states = aPage->TableStates();
  size_t i = size_t(aSessionID + 2);
  if (i >= states.size() || !states[i].IsTableStateValueAssigned) return false;
  return states[i].TableState == FSyncEpoch;
}

void TQDBDiskPageManager::UpdatePageTableState(int32_t aSessionID, TQDBPage* aPage) {
  if (!FMultiUser) return;
  auto& states = aPage->TableStates();
  size_t i = size_t(aSessionID + 2);
  if (states.size() <= i) states.resize(i + 1);
  states[i].TableState = FSyncEpoch;
  states[i].IsTableStateValueAssigned = true;
}

void TQDBDiskPageManager::SynchronizeWithFile() {
  if (!FMultiUser || !IsOpened()) return;
  uint8_t b[TQDBDBHeader::kSize] = {};
  FileRead(b, sizeof b, FOffsetToDBHeader, 10464);
  TQDBDBHeader onDisk;
  onDisk.Decode(b);
  if (onDisk.WriteChangesState != 2 || onDisk.State != FSeenFileState) {
    // A commit is being written (its writer holds the header lock), or
    // another handle committed: its process may have died before voiding
    // its journal (the lock went with it, the journal stayed), and the next
    // commit would play that journal back over whatever was built on the
    // state it undoes. Wait for the lock, then undo what a dead writer
    // left, before anything of that state is read.
    TQDBDBHeaderLock lock(*this, 20213);
    RecoverFromJournal();
    FileRead(b, sizeof b, FOffsetToDBHeader, 10464);
    onDisk.Decode(b);
  }
  if (onDisk.State != FSeenFileState) {
    FSeenFileState = onDisk.State;
    ++FSyncEpoch;
    // The free-space map is written through in multi-user mode, so the
    // file's header holds the counters (pages in the file, last used page)
    // that the other handle's commit moved.
    if (!FDatabaseFreeSpaceManager || !FDatabaseFreeSpaceManager->Transactional()) FDBHeader = onDisk;
  }
}

void TQDBDiskPageManager::SynchronizePage(int32_t aSessionID, TQDBPage* aPage) {
  // Read again whole: the page state on disk cannot tell whether a page
  // changed, since a page freed (state 0x7FFFFFFF) and allocated again
  // starts its count anew and may come back with the very state the cached
  // copy has.
  if (!InternalReadPage(aPage))
    QDBRaise(20299, "Error reading database file page. Page No: %d, type %d", {aPage->PageNo(), aPage->PageType()});
  UpdatePageTableState(aSessionID, aPage);
}

// ---- commit ----

void TQDBDiskPageManager::EnsureRecovered() {
  if (!FNeedsRecovery || FInCommit) return;
  TQDBDBHeaderLock lock(*this, 20213);
  if (FMultiUser) {
    // Another process may have played the journal back since the failed
    // commit and committed over it; the journal file, not the images kept
    // here, says whether anything is still to be undone.
    RecoverFromJournal();
  } else {
    ReplayOwnJournal();
    FJournal->Invalidate(true);
  }
  FNeedsRecovery = false;
  const int32_t workingLast = FDBHeader.LastUsedPageNo, workingTotal = FDBHeader.TotalPageCount;
  ReadDBHeader();
  if (FDatabaseFreeSpaceManager && FDatabaseFreeSpaceManager->Transactional()) {
    // The counters of the transactions in flight stay in memory.
    FDBHeader.LastUsedPageNo = workingLast;
    FDBHeader.TotalPageCount = workingTotal;
  }
}

void TQDBDiskPageManager::CommitPages(TQDBSessionPageInfo& aInfo, const std::vector<int32_t>& aFreed,
                                      const std::vector<int32_t>* aAdded) {
  // A long transaction's list is long: sorted once, not copied twice.
  std::vector<int32_t> own;
  if (!aAdded) {
    own = aInfo.AddedPageNumbers.Items();
    std::sort(own.begin(), own.end());
  }
  const std::vector<int32_t>& added = aAdded ? *aAdded : own;
  FJournal->Begin(FPageSize, FOffsetToDBHeader, FDatabaseFile->Size());
  // Pages at or beyond the end the file's header records are not part of
  // the committed state (growth of a transaction in flight): no image.
  int64_t diskTotal = 0;
  // Kept here too: the journal's own copy may be in its file by the time a
  // failed commit needs it.
  uint8_t headerImage[TQDBDBHeader::kSize];
  {
    FileRead(headerImage, sizeof headerImage, FOffsetToDBHeader, 10464);
    FJournal->AddImage(FOffsetToDBHeader, headerImage, sizeof headerImage);
    TQDBDBHeader onDisk;
    onDisk.Decode(headerImage);
    diskTotal = std::min<int64_t>(onDisk.TotalPageCount, FDBHeader.TotalPageCount);
  }
  // Pages added in this session held nothing anyone references: a rolled
  // back commit leaves them unreferenced (leaked, never corrupting), so only
  // rewritten pages need their originals kept. Adjacent pages are read in
  // one run straight into the journal, no run longer than the journal keeps
  // in memory.
  const std::vector<int32_t> changed = SessionPageNumbers(aInfo);
  const int32_t count = int32_t(changed.size());
  const int32_t maxRun = int32_t(std::clamp<size_t>(FJournal->MemoryLimit() / FPageSize, 1, 256));
  for (int32_t i = 0; i < count;) {
    int32_t no = changed[size_t(i)];
    if (std::binary_search(added.begin(), added.end(), no) || no >= diskTotal) {
      ++i;
      continue;
    }
    int32_t run = 1;
    while (i + run < count && changed[size_t(i + run)] == no + run && no + run < diskTotal &&
           !std::binary_search(added.begin(), added.end(), no + run) && run < maxRun)
      ++run;
    size_t bytes = size_t(run) * FPageSize;
    FileRead(FJournal->AddImage(PageOffset(no), bytes), bytes, PageOffset(no), 20299);
    i += run;
  }
  TQDBDatabaseFreeSpaceManager* fsm = FDatabaseFreeSpaceManager.get();
  const bool transactional = fsm && fsm->Transactional();
  if (transactional)
    for (int64_t no : fsm->CommittedPagesToWrite())
      if (no < diskTotal)
        FileRead(FJournal->AddImage(PageOffset(int32_t(no)), FPageSize), FPageSize, PageOffset(int32_t(no)), 20299);
  // A freed page keeps its data; only its header changes, so only the
  // header's original is kept.
  constexpr size_t kH = TQDBDiskPageHeader::kSize;
  std::vector<int32_t> wipe;
  std::vector<uint8_t> wiped;
  for (int32_t no : aFreed) {
    if (no < 0 || no >= diskTotal || IsSystemPage(no)) continue;
    uint8_t* image = FJournal->AddImage(PageOffset(no), kH);
    FileRead(image, kH, PageOffset(no), 20299);
    wiped.insert(wiped.end(), image, image + kH);
    WipePageHeader(wiped.data() + wiped.size() - kH);
    wipe.push_back(no);
  }
  try {
    FJournal->WriteAndSync();
  } catch (...) {
    // The journal may be complete on disk even though its sync failed; it
    // must be gone before the file changes in any other way, or a later
    // open would play these old images over newer pages.
    FJournalMustClear = true;
    try {
      FJournal->Invalidate(true);
      FJournalMustClear = false;
    } catch (...) {
    }
    throw;
  }

  bool touched = false;
  FInCommit = true;
  try {
    FDBHeader.WriteChangesState = 1;
    touched = true;
    WriteDBHeader();
    WriteDirtyPageRuns(aInfo, changed);
    if (transactional) fsm->WriteCommittedPages();
    for (size_t k = 0; k < wipe.size(); ++k) FileWrite(wiped.data() + k * kH, kH, PageOffset(wipe[k]), 10469);
    FDBHeader.State = int32_t(uint32_t(FDBHeader.State) + 1);
    FDBHeader.WriteChangesState = 2;
    WriteDBHeader();
    // The journal may go only once everything it protects is on disk.
    FDatabaseFile->FlushFileBuffers();
  } catch (...) {
    FInCommit = false;
    if (touched) {
      try {
        ReplayOwnJournal();
        FJournal->Invalidate(true);
      } catch (...) {
        FNeedsRecovery = true;
      }
    }
    if (!FNeedsRecovery) {
      try {
        ReadDBHeader();
      } catch (...) {
      }
    } else {
      FDBHeader.Decode(headerImage);
    }
    throw;
  }
  FInCommit = false;
  try {
    FJournal->Invalidate(false);
  } catch (...) {
    // The commit is durable; only its journal is left. It is emptied before
    // the file changes again, and until then a crash merely loses this commit.
    FJournalMustClear = true;
  }
}

void TQDBDiskPageManager::ApplyChanges(int32_t aSessionID) {
  CheckSessionID(aSessionID);
  if (!HasChanges(aSessionID)) return;
  if (!IsOpened()) QDBRaise(10460, "Error - database file is not opened.");
  if (FReadOnly || !FJournal) RaiseReadOnly();
  TQDBSessionPageInfo& info = SessionInfo(aSessionID);
  EnsureRecovered();
  // Everything that can be checked is checked before the file is touched.
  CheckSessionCanCommit(info);
  TQDBDBHeaderLock lock(*this, 20213);
  if (FMultiUser) RecoverFromJournal();
  if (FDatabaseFreeSpaceManager && FDatabaseFreeSpaceManager->Transactional()) {
    CommitTransactional(info);
    return;
  }
  ReadDBHeader();
  // Another handle's commit since this one last looked: pages cached
  // from before it are read again at their next use.
  if (FDBHeader.State != FSeenFileState) ++FSyncEpoch;
  ForgetRemovedPages(info);
  CommitPages(info, {});
  FSeenFileState = FDBHeader.State;
  std::vector<int32_t> removed = info.RemovedPageNumbers.Items();
  ReleaseWrittenPages(info);
  info.AddedPageNumbers.Clear();
  info.RemovedPageNumbers.Clear();
  // Released only now that the pages which stopped referencing them are
  // durable; a crash from here on can only leak them.
  for (int32_t no : removed) InternalRemovePage(no);
}

void TQDBDiskPageManager::CommitTransactional(TQDBSessionPageInfo& aInfo) {
  TQDBDatabaseFreeSpaceManager* fsm = FDatabaseFreeSpaceManager.get();
  std::vector<int32_t> added = aInfo.AddedPageNumbers.Items();
  std::vector<int32_t> removed = aInfo.RemovedPageNumbers.Items();
  std::sort(added.begin(), added.end());
  std::sort(removed.begin(), removed.end());
  removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
  if (!removed.empty()) ++FStructureEpoch;
  // The manager's header holds the working counters (this handle is the
  // file's only writer, so the file's header changes only through it).
  ForgetRemovedPages(aInfo);
  fsm->BeginCommit(added, removed);
  std::vector<int32_t> freed;
  for (int32_t no : removed)
    if (!std::binary_search(added.begin(), added.end(), no)) freed.push_back(no);
  const int32_t workingLast = FDBHeader.LastUsedPageNo;
  const int32_t workingTotal = FDBHeader.TotalPageCount;
  try {
    // The file's header counts what the committed map holds; the growth of
    // the file is kept whoever made it.
    FDBHeader.LastUsedPageNo = fsm->CommittedLastUsedPageNo();
    CommitPages(aInfo, freed, &added);
  } catch (...) {
    fsm->AbortCommit();
    FDBHeader.LastUsedPageNo = workingLast;
    FDBHeader.TotalPageCount = workingTotal;
    throw;
  }
  FDBHeader.LastUsedPageNo = workingLast;
  ReleaseWrittenPages(aInfo);
  aInfo.AddedPageNumbers.Clear();
  aInfo.RemovedPageNumbers.Clear();
  fsm->EndCommit(added, removed);
}

// ---- raw regions and states ----

void TQDBDiskPageManager::ReadPageRegion(void* aBuffer, int32_t aPageNo, uint16_t aOffset, uint16_t aCount) {
  if (uint32_t(aOffset) + aCount > FPageSize)
    QDBRaise(10476, "Error - invalid page offset = %d, page size = %d", {aOffset, FPageSize});
  FileRead(aBuffer, aCount, PageOffset(aPageNo) + aOffset, 20299);
}

void TQDBDiskPageManager::WritePageRegion(const void* aBuffer, int32_t aPageNo, uint16_t aOffset, uint16_t aCount) {
  if (uint32_t(aOffset) + aCount > FPageSize)
    QDBRaise(10477, "Error - invalid page offset = %d, page size = %d", {aOffset, FPageSize});
  if (FDatabaseFreeSpaceManager && IsSystemPage(aPageNo)) FDatabaseFreeSpaceManager->ForgetMapPage(aPageNo);
  FileWrite(aBuffer, aCount, PageOffset(aPageNo) + aOffset, 10469);
}

void TQDBDiskPageManager::WriteEmptyPage(int32_t aPageNo) {
  TQDBPage page(this, aPageNo);
  page.AllocateBuffer();
  page.SetSignature("QDB1");
  page.SetPageType(ptEmpty);
  page.SetState(0);
  InternalWritePage(&page);
}

int32_t TQDBDiskPageManager::InternalReadPageState(int32_t aPageNo) {
  if (!FMultiUser || aPageNo < 0) return QDB_INVALID_PAGE_STATE;
  uint8_t b[4];
  if (!FileTryRead(b, 4, PageOffset(aPageNo) + kPHState)) return QDB_INVALID_PAGE_STATE;
  return QDBGetI32(b);
}

void TQDBDiskPageManager::InternalWritePageState(int32_t aPageNo, int32_t aPageState) {
  uint8_t b[4];
  QDBPutI32(b, aPageState);
  FileWrite(b, 4, PageOffset(aPageNo) + kPHState, 10469);
}

// ---- file size ----

void TQDBDiskPageManager::ExtendFile(int32_t aPageCount) {
  if (aPageCount < 1) return;
  int64_t total = int64_t(FDBHeader.TotalPageCount) + aPageCount;
  if (total > INT32_MAX) QDBRaise(20064, "Invalid page number");
  FileSetSize(FOffsetToFirstPage + uint64_t(total) * FPageSize);
  FDBHeader.TotalPageCount = int32_t(total);
}

void TQDBDiskPageManager::TruncateFile(int32_t aPageCount) {
  if (aPageCount < 1 || FDBHeader.TotalPageCount - aPageCount < 0) return;
  if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->DropMapCache();
  FDBHeader.TotalPageCount -= aPageCount;
  // The header goes first (and durably): a file longer than its header says
  // is harmless, one shorter would have pages missing.
  WriteDBHeader();
  FDatabaseFile->FlushFileBuffers();
  FileSetSize(FOffsetToFirstPage + uint64_t(FDBHeader.TotalPageCount) * FPageSize);
}

void TQDBDiskPageManager::TruncateDatabase() {
  TQDBDBHeaderLock lock(*this, 20236);
  ReadDBHeader();
  int64_t total = FDBHeader.TotalPageCount;
  int64_t n = total - 1 - FDBHeader.LastUsedPageNo;
  // The file keeps ending on an ordinary page (see the free-space map).
  while (n > 0 && total - n > 0 && IsSystemPage(int32_t(total - n - 1))) --n;
  if (n > 0) TruncateFile(int32_t(n));
}

// ---- object identifiers ----

int32_t TQDBDiskPageManager::GetNextObjectID(int32_t, int32_t) {
  if (!IsOpened()) QDBRaise(30399, "Error - database file is not opened.");
  if (!RetryLock(4500, 20, [&] { return LockLastObjectID(); }))
    QDBRaise(30401, "Cannot get NextObjectID. File area is Locked.");
  TQDBOnExit unlock([&] { UnlockLastObjectID(); });
  uint8_t b[4];
  FileRead(b, 4, FOffsetToLastObjectID, 30400);
  int32_t id = int32_t(uint32_t(QDBGetI32(b)) + 1);
  if (!FReadOnly) {
    QDBPutI32(b, id);
    FileWrite(b, 4, FOffsetToLastObjectID, 30404);
  } else {
    id = int32_t(uint32_t(id) + QDBRandom(10000));
  }
  return id;
}

void TQDBDiskPageManager::InitObjectID(int32_t, int32_t) {
  if (FReadOnly || !RetryLock(4500, 20, [&] { return LockLastObjectID(); })) return;
  TQDBOnExit unlock([&] { UnlockLastObjectID(); });
  uint8_t b[4] = {0, 0, 0, 0};
  FileWrite(b, 4, FOffsetToLastObjectID, 30406);
}

// ---- byte locks ----

bool TQDBDiskPageManager::LockFreeSpaceManager() { return FDatabaseFile->LockByte(FOffsetToLockedBytes + 2); }
bool TQDBDiskPageManager::UnlockFreeSpaceManager() { return FDatabaseFile->UnlockByte(FOffsetToLockedBytes + 2); }
bool TQDBDiskPageManager::LockTables() { return FDatabaseFile->LockByte(FOffsetToLockedBytes + 3); }
bool TQDBDiskPageManager::UnlockTables() { return FDatabaseFile->UnlockByte(FOffsetToLockedBytes + 3); }

bool TQDBDiskPageManager::LockDBHeader() {
  if (FLockDBHeaderCount > 0) {
    ++FLockDBHeaderCount;
    return true;
  }
  if (!FDatabaseFile->LockByte(FOffsetToLockedBytes + 4)) return false;
  FLockDBHeaderCount = 1;
  ++FDBHeaderLockEpoch;
  return true;
}

bool TQDBDiskPageManager::UnlockDBHeader() {
  if (FLockDBHeaderCount <= 0) return false;
  if (FLockDBHeaderCount > 1) {
    --FLockDBHeaderCount;
    return true;
  }
  if (!FDatabaseFile->UnlockByte(FOffsetToLockedBytes + 4)) return false;
  FLockDBHeaderCount = 0;
  return true;
}

bool TQDBDiskPageManager::LockLastObjectID() { return FDatabaseFile->LockByte(FOffsetToLastObjectID); }
bool TQDBDiskPageManager::UnlockLastObjectID() { return FDatabaseFile->UnlockByte(FOffsetToLastObjectID); }

bool TQDBDiskPageManager::LockPageByte(int32_t aPageNo, uint16_t aOffset) {
  return FDatabaseFile->LockByte(PageOffset(aPageNo) + aOffset);
}

bool TQDBDiskPageManager::UnlockPageByte(int32_t aPageNo, uint16_t aOffset) {
  return FDatabaseFile->UnlockByte(PageOffset(aPageNo) + aOffset);
}

bool TQDBDiskPageManager::IsPageByteLocked(int32_t aPageNo, uint16_t aOffset) {
  return FDatabaseFile->IsByteLocked(PageOffset(aPageNo) + aOffset);
}

bool TQDBDiskPageManager::IsPageRegionLocked(int32_t aPageNo, uint16_t aOffset, uint16_t aCount) {
  return FDatabaseFile->IsRegionLocked(PageOffset(aPageNo) + aOffset, aCount);
}
