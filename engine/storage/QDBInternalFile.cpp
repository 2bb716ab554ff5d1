/*
 * Stores a byte stream as a chain of pages, with a small header at the start of the first page's
 * data. The transacted form goes through the page manager's sessions: it walks the links on every
 * read and write, may compress the content and may grow the chain. The direct form has a size
 * fixed at creation; creating or opening it builds a page list in memory, and later reads, writes
 * and byte locks compute their page and offset from that list. Both forms check links with a chain
 * walker and must be created or opened before content is used.
 */
#include "QDBInternalFile.h"

#include <algorithm>
#include <cstring>

#include "QDBConst.h"
#include "QDBDiskPageManager.h"
#include "QDBExcept.h"
#include "QDBFreeSpace.h"
#include "QDBMemory.h"
#include "QDBPage.h"

// The first page gives up this many data bytes to the file header, so it holds that much less
// content than the pages after it.
constexpr uint32_t kHdr = TQDBInternalFileHeader::kSize;

// Pages the file holds. Another process may have grown the file since the
// header was read, so beyond the header's count the file's size decides.
static int64_t FilePageCount(TQDBPageManager* aPageManager, int64_t aAtLeast) {
  // aAtLeast is the page number or count the caller is about to test. The file's size is asked for
  // just when the header's count does not already settle that test.
  const int64_t count = aPageManager->GetPageCount();
  if (aAtLeast < count) return count;
  auto* disk = dynamic_cast<TQDBDiskPageManager*>(aPageManager);
  if (!disk || !disk->IsOpened() || disk->PageSize() == 0) return count;
  const uint64_t size = disk->DatabaseFile()->Size();
  const uint64_t first = disk->OffsetToFirstPage();
  // The comparison comes first because the subtraction is unsigned and would wrap for a file
  // shorter than the offset to its first page. The division drops a partly written last page: room
  // for 10.5 pages counts as 10. The larger of the two counts wins, so a short file never lowers
  // the header's count.
  return size <= first ? count : std::max<int64_t>(count, int64_t((size - first) / disk->PageSize()));
}

// Decides whether a link may be followed: the number must lie inside the file and, on disk, must
// not be a position of the free-space map. A manager that is not a disk one has no map positions
// to exclude.
bool QDBIsChainPageNo(TQDBPageManager* aPageManager, int32_t aPageNo) {
  if (aPageNo < 0 || aPageNo >= FilePageCount(aPageManager, aPageNo)) return false;
  auto* disk = dynamic_cast<TQDBDiskPageManager*>(aPageManager);
  return !(disk && disk->FreeSpaceManager() && disk->FreeSpaceManager()->IsSystemPage(aPageNo));
}

TQDBChainWalker::TQDBChainWalker(TQDBPageManager* aPageManager) : LPageManager(aPageManager) {}

// A page already seen is refused as well, so a chain 5, 9, 5 fails at the second 5 and a damaged
// loop cannot keep a walk going. The set grows with the walk, so each new walk over the same chain
// needs a new walker.
bool TQDBChainWalker::Accept(int32_t aPageNo) {
  return QDBIsChainPageNo(LPageManager, aPageNo) && FSeen.insert(aPageNo).second;
}

// Unpins a page when the scope ends, also on the way out of an exception.
class TQDBPinnedPage {
public:
  // Takes over the pin the caller got from GetPage or AddPage; a null page is allowed and releases
  // nothing.
  TQDBPinnedPage(TQDBPageManager* aPageManager, TQDBPage* aPage) : LPageManager(aPageManager), LPage(aPage) {}
  ~TQDBPinnedPage() { Release(); }
  TQDBPinnedPage(const TQDBPinnedPage&) = delete;
  TQDBPinnedPage& operator=(const TQDBPinnedPage&) = delete;
  TQDBPage* operator->() const { return LPage; }
  TQDBPage* Get() const { return LPage; }
  // The new page is fetched while the old one is still pinned, since the argument is evaluated
  // before the call. If that fetch raises, the old page stays here and the destructor unpins it.
  void Reset(TQDBPage* aPage) {
    Release();
    LPage = aPage;
  }
  void Release() {
    if (LPage) LPageManager->PutPage(LPage);
    LPage = nullptr;
  }

private:
  TQDBPageManager* LPageManager;
  TQDBPage* LPage;
};

// ---------------------------------------------------------------------------
// Transacted files

TQDBInternalDBTransactedAccessFile::TQDBInternalDBTransactedAccessFile(TQDBPageManager* aPageManager,
                                                                       uint16_t aPageTypeID)
    : LPageManager(aPageManager), FPageTypeID(aPageTypeID) {}

// A negative start page number is what marks the file as closed.
void TQDBInternalDBTransactedAccessFile::CheckOpened(const char* aOperation) const {
  if (FStartPageNo < 0) QDBRaise(30389, SQDBOperationOnClosedInternalFile, {aOperation});
}

// Makes an empty file of one page holding a default header. The start page number is set last, so
// a failure on the way leaves the object closed.
void TQDBInternalDBTransactedAccessFile::CreateFile(int32_t aSessionID) {
  if (FStartPageNo >= 0) QDBRaise(30383, SQDBCannotCreateInternalFile, {FStartPageNo});
  TQDBPinnedPage page(LPageManager, LPageManager->AddPage(aSessionID, FPageTypeID));
  TQDBInternalFileHeader().Encode(page->Data());
  LPageManager->MarkDirty(page.Get());
  FStartPageNo = page->PageNo();
}

// Puts a default header back on the first page and touches no links. Any pages that follow stay in
// the chain, where WriteFile will use them again.
void TQDBInternalDBTransactedAccessFile::InitFileHeader(int32_t aSessionID) {
  if (FStartPageNo < 0) QDBRaise(20301, SQDBInvalidPageNumber);
  TQDBPinnedPage page(LPageManager, LPageManager->GetPage(aSessionID, FStartPageNo, FPageTypeID));
  TQDBInternalFileHeader().Encode(page->Data());
  LPageManager->MarkDirty(page.Get());
}

// Reads nothing, so a bad start page shows up at the first access. With -1 the current start page
// is kept.
void TQDBInternalDBTransactedAccessFile::OpenFile(int32_t aStartPageNo) {
  if (aStartPageNo != -1) FStartPageNo = aStartPageNo;
}

void TQDBInternalDBTransactedAccessFile::DeleteFile(int32_t aSessionID, int32_t aStartPageNo) {
  int32_t pageNo = aStartPageNo == -1 ? FStartPageNo : aStartPageNo;
  if (pageNo < 0) QDBRaise(30389, SQDBOperationOnClosedInternalFile, {"DeleteFile"});
  // Collect the whole chain first, so that a damaged link fails the delete
  // before anything was scheduled.
  std::vector<int32_t> pages;
  TQDBChainWalker walker(LPageManager);
  for (int32_t index = 0; pageNo != -1; ++index) {
    if (!walker.Accept(pageNo)) QDBRaise(20300, SQDBErrorGettingThTableFilePage, {index});
    // The pin lasts for one turn of the loop, so none of the pages is still pinned here when the
    // removal below begins.
    TQDBPinnedPage page(LPageManager, LPageManager->GetPage(aSessionID, pageNo, FPageTypeID));
    pages.push_back(pageNo);
    pageNo = page->NextPageNo();
  }
  for (int32_t p : pages) LPageManager->RemovePage(aSessionID, p);
  FStartPageNo = -1;
}

// Needs just the first page. aSize is the number of bytes stored in the chain and
// aDecompressedSize the length of the content; they differ when the file is compressed.
// aFileWasChanged passes on whether fetching that page reloaded it.
void TQDBInternalDBTransactedAccessFile::GetFileSize(int32_t aSessionID, int32_t& aSize, bool aSynchronizeAllowed,
                                                     bool& aFileWasChanged,
                                                     TQDBCompressionAlgorithm& aCompressionAlgorithm,
                                                     int32_t& aDecompressedSize) {
  CheckOpened("GetFileSize");
  TQDBPinnedPage page(LPageManager, LPageManager->GetPage(aSessionID, FStartPageNo, FPageTypeID, aSynchronizeAllowed));
  TQDBInternalFileHeader h;
  h.Decode(page->Data());
  aSize = h.Size;
  aFileWasChanged = page->Reloaded();
  aCompressionAlgorithm = TQDBCompressionAlgorithm(h.CompressionAlgorithm);
  aDecompressedSize = h.DecompressedSize;
}

// Gives the length of the content, not of its stored form, which makes it the largest aCount that
// ReadFile accepts.
int32_t TQDBInternalDBTransactedAccessFile::GetSize(int32_t aSessionID) {
  int32_t size = 0, decompressed = 0;
  bool changed = false;
  TQDBCompressionAlgorithm alg = acaNone;
  GetFileSize(aSessionID, size, false, changed, alg, decompressed);
  return decompressed;
}

// Leaves aPage pinned; callers pass the result to Reset, which then unpins it. A missing link is
// an error here, so callers test for the chain's end themselves where that end is allowed. aIndex
// serves the error message.
TQDBPage* TQDBInternalDBTransactedAccessFile::NextChainPage(int32_t aSessionID, TQDBPage* aPage,
                                                            TQDBChainWalker& aWalker, int32_t aIndex,
                                                            bool aSynchronizeAllowed) {
  const int32_t next = aPage->NextPageNo();
  if (next == -1 || !aWalker.Accept(next)) QDBRaise(20300, SQDBErrorGettingThTableFilePage, {aIndex});
  return LPageManager->GetPage(aSessionID, next, FPageTypeID, aSynchronizeAllowed);
}

// Reads from the start of the content. aCount may be less than the file's length but not more, and
// aBuffer must have room for it.
void TQDBInternalDBTransactedAccessFile::ReadFile(int32_t aSessionID, void* aBuffer, bool aSynchronizeAllowed,
                                                  int32_t aCount) {
  CheckOpened("ReadFile");
  ReadContent(aSessionID, aSynchronizeAllowed, aCount, static_cast<uint8_t*>(aBuffer), nullptr);
}

// The -1 is not used as a count: with a vector as destination, ReadContent takes the length from
// the header it has just read. Size and content thus come from one walk, with no separate size
// query.
std::vector<uint8_t> TQDBInternalDBTransactedAccessFile::ReadAll(int32_t aSessionID, bool aSynchronizeAllowed) {
  CheckOpened("ReadAll");
  std::vector<uint8_t> all;
  ReadContent(aSessionID, aSynchronizeAllowed, -1, nullptr, &all);
  return all;
}

// Exactly one destination is given: aBuffer with aCount, or aAll, which is sized here.
void TQDBInternalDBTransactedAccessFile::ReadContent(int32_t aSessionID, bool aSynchronizeAllowed, int32_t aCount,
                                                     uint8_t* aBuffer, std::vector<uint8_t>* aAll) {
  const uint32_t D = LPageManager->PageDataSize();
  TQDBChainWalker walker(LPageManager);
  // Records the first page so that a later link back to it is refused.
  walker.Accept(FStartPageNo);
  TQDBPinnedPage page(LPageManager, LPageManager->GetPage(aSessionID, FStartPageNo, FPageTypeID, aSynchronizeAllowed));
  TQDBInternalFileHeader h;
  h.Decode(page->Data());
  const auto alg = TQDBCompressionAlgorithm(h.CompressionAlgorithm);
  // For aAll the count is the header's own value, so the check below can fail there just when that
  // value is negative. For a caller's count it refuses reading past the content.
  const int32_t count = aAll ? h.DecompressedSize : aCount;
  if (h.DecompressedSize < count || count < 0)
    QDBRaise(30387, SQDBCannotReadInternalFile, {h.DecompressedSize, std::max(count, 0)});
  if (count == 0) return;

  // Plain files are copied straight into the destination; compressed ones
  // need all their stored bytes first.
  const int64_t want = alg == acaNone ? count : h.Size;
  // A stored size the file cannot hold is a damaged header; refusing it here
  // also bounds every buffer a hostile header could make us allocate.
  if (h.Size < want || h.Size < 0 ||
      InternalFilePageCount(h.Size, D) > FilePageCount(LPageManager, InternalFilePageCount(h.Size, D)))
    QDBRaise(30388, SQDBCannotReadBytesFromInternalFile, {int64_t(want), h.Size, int64_t(0)});
  TQDBMemPtr stored;
  uint8_t* out = aBuffer;
  if (alg != acaNone) {
    stored = QDBMakeBuffer(size_t(want));
    out = stored.get();
  } else if (aAll) {
    aAll->assign(size_t(count), 0);
    out = aAll->data();
  }

  int64_t done = 0;
  uint32_t offset = kHdr;
  // Each turn copies what is left or what the page holds, whichever is less. Were D 1000 and kHdr
  // 20, a want of 2500 would be copied as 980, 1000 and 520 bytes.
  for (int32_t index = 0;; ++index) {
    const int64_t n = std::min<int64_t>(want - done, int64_t(D - offset));
    std::memcpy(out + done, page->Data() + offset, size_t(n));
    done += n;
    offset = 0;
    // Leaving before the link is read means that a short read does not depend on the pages behind
    // it, and that surplus pages left by an earlier, longer content are ignored.
    if (done >= want) break;
    const int32_t next = page->NextPageNo();
    if (next == -1 || !walker.Accept(next))
      QDBRaise(30388, SQDBCannotReadBytesFromInternalFile, {int64_t(want), h.Size, done});
    page.Reset(LPageManager->GetPage(aSessionID, next, FPageTypeID, aSynchronizeAllowed));
  }
  // The stored bytes are all copied by now, so the last page need not stay pinned during
  // decompression.
  page.Release();

  if (alg != acaNone) {
    // The declared size only caps the output; the buffer starts at a size
    // the stored bytes can plausibly fill and grows as they really expand.
    size_t outSize = size_t(std::min<int64_t>(h.DecompressedSize, 4 * want + 65536));
    TQDBMemPtr plain;
    // With 1000 stored bytes and a declared size of 1000000, the output buffer starts at 4 * 1000
    // + 65536 = 69536 bytes. The declared size goes along as the limit. Output shorter than count
    // is treated like a failed decompression, since the copy below reads count bytes.
    if (!DecompressBuffer(alg, stored.get(), size_t(want), outSize, plain, size_t(h.DecompressedSize)) ||
        outSize < size_t(count))
      QDBRaise(20189, SQDBTableFileDecompressionError);
    if (aAll)
      aAll->assign(plain.get(), plain.get() + count);
    else
      std::memcpy(aBuffer, plain.get(), size_t(count));
  }
}

// Replaces the whole content. The chain grows when needed but is never cut: after a shorter write
// the surplus pages stay linked, and the size in the header tells readers where to stop. A
// negative count is written as an empty file.
void TQDBInternalDBTransactedAccessFile::WriteFile(int32_t aSessionID, const void* aBuffer, uint8_t aCompressionMode,
                                                   TQDBCompressionAlgorithm aAlgorithm, int32_t aCount) {
  CheckOpened("WriteFile");
  if (aCount < 0) aCount = 0;
  const uint8_t* data = static_cast<const uint8_t*>(aBuffer);
  int32_t storedSize = aCount;
  TQDBMemPtr compressed;
  // An empty file is stored plain: there is nothing a decompressor could
  // give back, and the compressors refuse empty input.
  if (aAlgorithm != acaNone && aCount > 0) {
    TQDBCompressedStreamBlockHeader bh;
    // Compression is finished before a page is fetched, so a failure here leaves the file
    // untouched. From here on data and storedSize describe the compressed bytes, while aCount
    // stays the content's length.
    if (!CompressBuffer(aAlgorithm, aCompressionMode, data, size_t(aCount), bh, compressed))
      QDBRaise(20187, SQDBTableFileCompressionError);
    data = compressed.get();
    storedSize = bh.CompressedSize;
  } else {
    // The header must name the form really stored, or ReadContent would try to decompress an empty
    // file.
    aAlgorithm = acaNone;
  }

  const uint32_t D = LPageManager->PageDataSize();
  const int64_t newPages = InternalFilePageCount(storedSize, D);
  // The links the write will follow are checked before anything changes,
  // so a damaged chain fails the write with the file as it was.
  {
    TQDBChainWalker check(LPageManager);
    check.Accept(FStartPageNo);
    TQDBPinnedPage page(LPageManager, LPageManager->GetPage(aSessionID, FStartPageNo, FPageTypeID));
    // Goes no further than the pages the write will use and stops early at the chain's end, where
    // the write will append instead.
    for (int64_t index = 1; index < newPages && page->NextPageNo() != -1; ++index)
      page.Reset(NextChainPage(aSessionID, page.Get(), check, int32_t(index), false));
  }
  // The walk starts over with a new walker, because the one above has already seen these pages and
  // would refuse them.
  TQDBChainWalker walker(LPageManager);
  walker.Accept(FStartPageNo);
  TQDBPinnedPage page(LPageManager, LPageManager->GetPage(aSessionID, FStartPageNo, FPageTypeID));
  TQDBInternalFileHeader h;
  // For a plain file both sizes equal aCount. ReadContent relies on Size to know how many bytes to
  // collect and on DecompressedSize to limit what a caller may ask for.
  h.Size = storedSize;
  h.DecompressedSize = aCount;
  h.CompressionAlgorithm = aAlgorithm;
  h.Encode(page->Data());

  // One walk resizes and fills: the existing chain is followed as far as
  // it goes (pages past an earlier, larger size included) and only then are
  // new pages appended, so a file that shrank and grows again orphans none.
  int64_t done = 0;
  uint32_t offset = kHdr;
  for (int64_t index = 0;; ++index) {
    const int64_t n = std::min<int64_t>(storedSize - done, int64_t(D - offset));
    // An empty file has nothing to copy, and aBuffer may then be null. The page is still marked
    // dirty because its header has changed.
    if (n > 0) std::memcpy(page->Data() + offset, data + done, size_t(n));
    LPageManager->MarkDirty(page.Get());
    done += n;
    offset = 0;
    if (index + 1 >= newPages) break;
    const int32_t next = page->NextPageNo();
    if (next == -1) {
      TQDBPage* added = LPageManager->AddPage(aSessionID, FPageTypeID);
      // The page being left is still pinned and was marked dirty above, so the new link needs no
      // second mark. Linking comes before Reset, which lets go of that page.
      page->SetNextPageNo(added->PageNo());
      walker.Accept(added->PageNo());
      page.Reset(added);
    } else {
      if (!walker.Accept(next)) QDBRaise(20300, SQDBErrorGettingThTableFilePage, {int32_t(index + 1)});
      page.Reset(LPageManager->GetPage(aSessionID, next, FPageTypeID));
    }
  }
}

// Brings the session's view of every page in the chain up to date, one page at a time. Dirty pages
// are passed over, as they carry changes not yet written.
void TQDBInternalDBTransactedAccessFile::SynchronizeChain(int32_t aSessionID) {
  CheckOpened("SynchronizeChain");
  TQDBChainWalker walker(LPageManager);
  for (int32_t pageNo = FStartPageNo, index = 0; pageNo != -1; ++index) {
    if (!walker.Accept(pageNo)) QDBRaise(20300, SQDBErrorGettingThTableFilePage, {index});
    TQDBPinnedPage page(LPageManager, LPageManager->GetPage(aSessionID, pageNo, FPageTypeID));
    if (!page->IsDirty()) LPageManager->SynchronizePage(aSessionID, page.Get());
    // The link is read after the page was synchronised, so the walk follows the chain as it is
    // now, even if it was extended or relinked.
    pageNo = page->NextPageNo();
  }
}

// The lock is on byte 0 of the first page, the same byte the direct-access form locks. Without a
// disk file there is nothing to lock and the call reports success.
bool TQDBInternalDBTransactedAccessFile::LockFile() {
  CheckOpened("LockFile");
  auto* disk = dynamic_cast<TQDBDiskPageManager*>(LPageManager);
  return !disk || disk->LockPageByte(FStartPageNo, 0);
}

bool TQDBInternalDBTransactedAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  auto* disk = dynamic_cast<TQDBDiskPageManager*>(LPageManager);
  return !disk || disk->UnlockPageByte(FStartPageNo, 0);
}

// ---------------------------------------------------------------------------
// Direct-access files

TQDBInternalDBDirectAccessFile::TQDBInternalDBDirectAccessFile(TQDBDiskPageManager* aPageManager,
                                                               uint16_t aPageTypeID)
    : LPageManager(aPageManager), FPageTypeID(aPageTypeID) {}

void TQDBInternalDBDirectAccessFile::CheckOpened(const char* aOperation) const {
  if (FStartPageNo < 0) QDBRaise(20156, SQDBOperationOnClosedInternalFile, {aOperation});
}

// Lays out all the pages at once, since WriteBuffer cannot extend the file later. The members are
// set after the last page was added, so a failure leaves the object closed.
int32_t TQDBInternalDBDirectAccessFile::CreateFile(int32_t aSize) {
  if (FStartPageNo >= 0) QDBRaise(20157, SQDBCannotCreateInternalFile, {FStartPageNo});
  if (aSize < 0) aSize = 0;
  const uint32_t D = LPageManager->PageDataSize();
  const int64_t count = InternalFilePageCount(aSize, D);
  std::vector<int32_t> pages;
  // Keeps the previous page pinned until the next one exists, because its link can be set just
  // then.
  TQDBPinnedPage prev(LPageManager, nullptr);
  for (int64_t i = 0; i < count; ++i) {
    TQDBPage* page = LPageManager->AddPage(-2, FPageTypeID);
    // Content is later read and written as byte ranges at their offsets within the page, not as
    // whole pages.
    page->SetEncryptionEnabled(false);
    if (i == 0) {
      TQDBInternalFileHeader h;
      h.Size = aSize;
      h.Encode(page->Data());
    } else {
      prev->SetNextPageNo(page->PageNo());
    }
    LPageManager->MarkDirty(page);
    pages.push_back(page->PageNo());
    prev.Reset(page);
  }
  prev.Release();
  // Relies on the page count being at least 1 even for size 0, as the file header needs a page of
  // its own.
  FStartPageNo = pages.front();
  FFilePages = std::move(pages);
  FFileSize = aSize;
  return FStartPageNo;
}

// Walks the page headers once to build the page list and reads no content. Everything is gathered
// in locals, so when a check raises, the object keeps the state it had before the call.
void TQDBInternalDBDirectAccessFile::OpenFile(int32_t aStartPageNo) {
  const uint32_t D = LPageManager->PageDataSize();
  // Byte 0 of a page header may be locked by another process (it is the
  // file lock of the first page), so headers are read from byte 1 on.
  uint8_t header[TQDBDiskPageHeader::kSize];
  uint8_t fileHeader[kHdr];
  std::vector<int32_t> pages;
  TQDBChainWalker walker(LPageManager);
  int32_t size = 0;
  int64_t needed = 1;
  int32_t pageNo = aStartPageNo;
  // needed starts at 1 so that the first page is read; its file header then gives the real number.
  // A chain that ends before that number is an error, and links beyond it are not followed.
  for (int32_t index = 0; index < needed; ++index) {
    if (pageNo == -1 || !walker.Accept(pageNo)) QDBRaise(20300, SQDBErrorGettingThTableFilePage, {index});
    // Reading to header + 1 keeps the kPH offsets valid in the array. Element 0 stays unset and
    // must not be used.
    LPageManager->ReadPageRegion(header + 1, pageNo, 1, uint16_t(TQDBDiskPageHeader::kSize - 1));
    const uint16_t type = QDBGetU16(header + kPHPageType);
    if (type != FPageTypeID) QDBRaise(20155, SQDBInvalidPageTypeFound, {type, FPageTypeID});
    if (index == 0) {
      LPageManager->ReadPageRegion(fileHeader, pageNo, uint16_t(TQDBDiskPageHeader::kSize), uint16_t(kHdr));
      TQDBInternalFileHeader h;
      h.Decode(fileHeader);
      size = h.Size;
      // The size comes from the file, so it is held against the pages the file can contain before
      // it decides how far the loop runs.
      if (size < 0 || InternalFilePageCount(size, D) > FilePageCount(LPageManager, InternalFilePageCount(size, D)))
        QDBRaise(20300, SQDBErrorGettingThTableFilePage, {0});
      needed = InternalFilePageCount(size, D);
    }
    pages.push_back(pageNo);
    pageNo = QDBGetI32(header + kPHNextPageNo);
  }
  FStartPageNo = aStartPageNo;
  FFileSize = size;
  FFilePages = std::move(pages);
}

// Changes memory only: the pages stay in the file, and locks taken through this object are not
// released here.
void TQDBInternalDBDirectAccessFile::CloseFile() {
  FStartPageNo = -1;
  FFileSize = 0;
  FFilePages.clear();
}

// Opening another start page first checks its chain and collects its pages; for the file already
// open the list in memory is used as it is.
void TQDBInternalDBDirectAccessFile::DeleteFile(int32_t aStartPageNo) {
  if (aStartPageNo != -1 && aStartPageNo != FStartPageNo) OpenFile(aStartPageNo);
  CheckOpened("DeleteFile");
  for (int32_t p : FFilePages) LPageManager->RemovePage(-2, p);
  CloseFile();
}

// Answers from memory; the size is the one set by CreateFile or OpenFile and is not read again.
int32_t TQDBInternalDBDirectAccessFile::GetSize() const {
  CheckOpened("GetSize");
  return FFileSize;
}

// Turns a content position into a page and an offset within that page, its disk page header
// included. aByteNo must lie in 0 to FFileSize - 1: the list is indexed without a check, so
// callers test the range first.
void TQDBInternalDBDirectAccessFile::Locate(int32_t aByteNo, int32_t& aPageNo, uint16_t& aOffset) const {
  const uint32_t D = LPageManager->PageDataSize();
  aPageNo = FFilePages[size_t(InternalFilePageIndex(aByteNo, D))];
  aOffset = uint16_t(TQDBDiskPageHeader::kSize + InternalFileDataOffset(aByteNo, D));
}

// Splits a byte range at page borders and calls aFunction for each piece with the page, the offset
// in it, the length and the bytes already done. A false from aFunction stops the walk and becomes
// the result; an empty range calls nothing and gives true.
template <class F>
bool TQDBInternalDBDirectAccessFile::ForEachPageRange(int32_t aByteNo, int32_t aByteCount, F&& aFunction) {
  const uint32_t D = LPageManager->PageDataSize();
  int64_t pos = aByteNo;
  const int64_t end = int64_t(aByteNo) + aByteCount;
  while (pos < end) {
    int32_t pageNo;
    uint16_t offset;
    Locate(int32_t(pos), pageNo, offset);
    // Subtracting the disk page header gives the place within the page's data. With D at 1000 and
    // a place of 900, at most 100 bytes are taken before moving to the next page.
    const int64_t n = std::min<int64_t>(end - pos, int64_t(D) - (offset - int64_t(TQDBDiskPageHeader::kSize)));
    if (!aFunction(pageNo, offset, uint16_t(n), pos - aByteNo)) return false;
    pos += n;
  }
  return true;
}

void TQDBInternalDBDirectAccessFile::ReadBuffer(void* aBuffer, int32_t aCount, int32_t aPosition) {
  CheckOpened("ReadBuffer");
  // The sum is formed in 64 bits, so a large position plus a large count cannot wrap and pass the
  // check.
  if (aPosition < 0 || aCount < 0 || int64_t(aPosition) + aCount > FFileSize)
    QDBRaise(20159, SQDBSeekPositionBiggerThenFileSize, {FFileSize, int64_t(aPosition) + aCount});
  uint8_t* out = static_cast<uint8_t*>(aBuffer);
  ForEachPageRange(aPosition, aCount, [&](int32_t aPageNo, uint16_t aOffset, uint16_t aN, int64_t aDone) {
    LPageManager->ReadPageRegion(out + aDone, aPageNo, aOffset, aN);
    return true;
  });
}

// Overwrites bytes within the fixed size. Writing zero bytes at the very end is allowed and does
// nothing. A range across several pages is written piece by piece, so an error midway leaves the
// earlier pieces written.
void TQDBInternalDBDirectAccessFile::WriteBuffer(const void* aBuffer, int32_t aCount, int32_t aPosition) {
  CheckOpened("WriteBuffer");
  if (aPosition < 0 || aPosition > FFileSize) QDBRaise(20159, SQDBSeekPositionBiggerThenFileSize, {FFileSize, aPosition});
  if (aCount < 0 || int64_t(aPosition) + aCount > FFileSize)
    QDBRaise(20158, SQDBCannotWriteAfterEndOfFile, {FFileSize, aPosition, aCount});
  const uint8_t* in = static_cast<const uint8_t*>(aBuffer);
  ForEachPageRange(aPosition, aCount, [&](int32_t aPageNo, uint16_t aOffset, uint16_t aN, int64_t aDone) {
    LPageManager->WritePageRegion(in + aDone, aPageNo, aOffset, aN);
    return true;
  });
}

bool TQDBInternalDBDirectAccessFile::LockFile() {
  CheckOpened("LockFile");
  return LPageManager->LockPageByte(FStartPageNo, 0);
}

bool TQDBInternalDBDirectAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  return LPageManager->UnlockPageByte(FStartPageNo, 0);
}

// A position outside the file gives false instead of raising, so callers see the same result as
// for a lock that was not obtained.
bool TQDBInternalDBDirectAccessFile::LockByte(int32_t aByteNo) {
  CheckOpened("LockByte");
  if (aByteNo < 0 || aByteNo >= FFileSize) return false;
  int32_t pageNo;
  uint16_t offset;
  Locate(aByteNo, pageNo, offset);
  return LPageManager->LockPageByte(pageNo, offset);
}

// Computes the same page and offset as LockByte, so the byte released is the one locked there.
bool TQDBInternalDBDirectAccessFile::UnlockByte(int32_t aByteNo) {
  CheckOpened("UnlockByte");
  if (aByteNo < 0 || aByteNo >= FFileSize) return false;
  int32_t pageNo;
  uint16_t offset;
  Locate(aByteNo, pageNo, offset);
  return LPageManager->UnlockPageByte(pageNo, offset);
}

// False also covers positions outside the file, so it does not prove that the byte exists.
bool TQDBInternalDBDirectAccessFile::IsByteLocked(int32_t aByteNo) {
  CheckOpened("IsByteLocked");
  if (aByteNo < 0 || aByteNo >= FFileSize) return false;
  int32_t pageNo;
  uint16_t offset;
  Locate(aByteNo, pageNo, offset);
  return LPageManager->IsPageByteLocked(pageNo, offset);
}

// An empty region, or one reaching past the end of the file, is reported as not locked. The sum is
// widened so that it cannot overflow.
bool TQDBInternalDBDirectAccessFile::IsRegionLocked(int32_t aByteNo, int32_t aByteCount) {
  CheckOpened("IsRegionLocked");
  if (aByteCount <= 0) return false;
  if (aByteNo < 0 || int64_t(aByteNo) + aByteCount > FFileSize) return false;
  // A region is locked when any page's part of it is.
  return !ForEachPageRange(aByteNo, aByteCount, [&](int32_t aPageNo, uint16_t aOffset, uint16_t aN, int64_t) {
    // Returns false at the first locked piece, which ends the walk early; the negation outside
    // turns that into true. If every piece is free the walk completes and the result is false.
    return !LPageManager->IsPageRegionLocked(aPageNo, aOffset, aN);
  });
}
