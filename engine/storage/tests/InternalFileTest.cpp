// Transacted and direct-access internal files on a real database file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "CatalogueTestUtil.h"
#include "QDBDiskPageManager.h"
#include "QDBInternalFile.h"

// Tests files stored inside a database as chains of pages, in two kinds: transacted files, whose
// changes are committed or cancelled through the page manager, and direct-access files, which are
// read, written and locked in place. The fixture owns one database and its page manager, and the
// file objects hold a raw pointer to that manager. Tests write through a file object, commit, then
// look at page bytes directly or reopen the database to read from disk. Some also alter page links
// or headers by hand, to check that damage ends in an error code and not in a hang or a huge
// allocation.
class InternalFileTest : public TCatalogueDirTest {
protected:
  // Small pages make multi-page chains cheap: D = 472.
  static constexpr uint16_t kPageSize = 512;

  void SetUp() override {
    TCatalogueDirTest::SetUp();
    FFile = Path("db.qdb");
    FPM = std::make_unique<TQDBDiskPageManager>();
    FPM->CreateAndOpenDatabase(FFile, nullptr, kPageSize, 8);
  }
  // The manager goes first, so the database is closed before the base class tears down.
  void TearDown() override {
    FPM.reset();
    TCatalogueDirTest::TearDown();
  }
  // Closes and reopens the file, so that every page comes from disk again.
  void Reopen(bool aMultiUser = false) {
    // Assigning alone would open the new manager while the old one still had the file. File
    // objects made before this call point to the destroyed manager; the tests use them afterwards
    // only for their start page number.
    FPM.reset();
    FPM = OpenSecond(aMultiUser);
  }
  // Leaves FPM alone, so a test can hold two managers on one file and let their locks meet.
  std::unique_ptr<TQDBDiskPageManager> OpenSecond(bool aMultiUser) {
    auto pm = std::make_unique<TQDBDiskPageManager>();
    bool readOnly = false, repair = false, multi = aMultiUser;
    pm->OpenDatabase(FFile, nullptr, readOnly, repair, false, multi);
    return pm;
  }
  std::vector<int32_t> Chain(int32_t aFirst) {
    std::vector<int32_t> pages;
    // The link to the next page is the four bytes at offset 10 of the page, with -1 at the end.
    // The limit of 1000 pages stops the walk on a chain that loops.
    for (int32_t p = aFirst; p != -1 && pages.size() < 1000;) {
      pages.push_back(p);
      uint8_t h[4];
      FPM->ReadPageRegion(h, p, 10, 4);
      p = QDBGetI32(h);
    }
    return pages;
  }
  void SetNext(int32_t aPageNo, int32_t aNext) {
    uint8_t h[4];
    QDBPutI32(h, aNext);
    // Goes past the page objects, so a copy already in the cache would keep the old link. The
    // transacted tests reopen the database afterwards for that reason.
    FPM->WritePageRegion(h, aPageNo, 10, 4);
  }
  // The count includes the map pages, so tests compare differences and not absolute numbers.
  int64_t UsedPages() {
    int64_t used = 0, free = 0;
    FPM->FreeSpaceManager()->CountPages(used, free);
    return used;
  }
  static std::vector<uint8_t> Pattern(size_t aSize, uint8_t aSeed) {
    std::vector<uint8_t> v(aSize);
    // i * 7 alone repeats every 256 bytes. The i / 251 term breaks that: byte 256 is one higher
    // than byte 0, so content shifted by 256 bytes is noticed.
    for (size_t i = 0; i < aSize; ++i) v[i] = uint8_t(aSeed + i * 7 + i / 251);
    return v;
  }
  std::vector<uint8_t> ReadAll(TQDBInternalDBTransactedAccessFile& aFile) {
    // GetSize gives the length after decompression, so the buffer fits compressed files too.
    std::vector<uint8_t> out(size_t(aFile.GetSize(-2)));
    aFile.ReadFile(-2, out.data(), false, int32_t(out.size()));
    return out;
  }

  std::string FFile;
  std::unique_ptr<TQDBDiskPageManager> FPM;
};

TEST_F(InternalFileTest, TenPlainBytesAreStoredAfterTheTenByteHeader) {
  TQDBInternalDBTransactedAccessFile f(FPM.get(), ptTableMetaData);
  f.CreateFile(-2);
  const char payload[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  f.WriteFile(-2, payload, 0, acaNone, 10);
  FPM->ApplyChanges(-2);

  uint8_t data[20];
  FPM->ReadPageRegion(data, f.StartPageNo(), 40, 20);
  // Header length 10, stored size 10 and uncompressed size 10 as little-endian 32-bit numbers,
  // then the compression algorithm, 0 for none.
  const uint8_t header[10] = {10, 10, 0, 0, 0, 10, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(data, header, 10), 0);
  EXPECT_EQ(std::memcmp(data + 10, payload, 10), 0);
  uint8_t type[2];
  FPM->ReadPageRegion(type, f.StartPageNo(), 8, 2);
  EXPECT_EQ(QDBGetU16(type), ptTableMetaData);

  Reopen();
  TQDBInternalDBTransactedAccessFile g(FPM.get(), ptTableMetaData);
  g.OpenFile(f.StartPageNo());
  int32_t size = 0, logical = 0;
  // This flag and the algorithm start with values opposite to the expected ones, so the call must
  // really set them.
  bool changed = false;
  TQDBCompressionAlgorithm alg = acaZLIB;
  g.GetFileSize(-2, size, false, changed, alg, logical);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(logical, 10);
  EXPECT_EQ(alg, acaNone);
  EXPECT_TRUE(changed);  // the page had to come from disk
  char back[10];
  g.ReadFile(-2, back, false, 10);
  EXPECT_EQ(std::memcmp(back, payload, 10), 0);
}

TEST_F(InternalFileTest, ChainsSpanPagesAndShrinkingThenRegrowingReusesThem) {
  TQDBInternalDBTransactedAccessFile f(FPM.get(), ptTableMetaData);
  f.CreateFile(-2);
  const auto big = Pattern(3000, 1);  // ceil(3010 / 472) = 7 pages
  f.WriteFile(-2, big.data(), 0, acaNone, int32_t(big.size()));
  FPM->ApplyChanges(-2);
  const std::vector<int32_t> chain = Chain(f.StartPageNo());
  ASSERT_EQ(chain.size(), 7u);
  const int64_t used = UsedPages();
  EXPECT_EQ(ReadAll(f), big);

  // 110 bytes with the header fit into the first page, yet the other six stay linked as spare room
  // for later growth.
  const auto small = Pattern(100, 2);
  f.WriteFile(-2, small.data(), 0, acaNone, int32_t(small.size()));
  FPM->ApplyChanges(-2);
  EXPECT_EQ(ReadAll(f), small);
  EXPECT_EQ(Chain(f.StartPageNo()), chain);

  // Regrowing within the old chain takes no new page...
  const auto mid = Pattern(2500, 3);
  // 2510 bytes need six of the seven pages.
  f.WriteFile(-2, mid.data(), 0, acaNone, int32_t(mid.size()));
  FPM->ApplyChanges(-2);
  EXPECT_EQ(Chain(f.StartPageNo()), chain);
  EXPECT_EQ(UsedPages(), used);

  // ...and growing beyond it appends after the old chain's last page.
  const auto huge = Pattern(6000, 4);  // ceil(6010 / 472) = 13 pages
  f.WriteFile(-2, huge.data(), 0, acaNone, int32_t(huge.size()));
  FPM->ApplyChanges(-2);
  const std::vector<int32_t> longer = Chain(f.StartPageNo());
  ASSERT_EQ(longer.size(), 13u);
  EXPECT_TRUE(std::equal(chain.begin(), chain.end(), longer.begin()));
  // 13 - 7 = 6 new pages.
  EXPECT_EQ(UsedPages(), used + 6);

  Reopen();
  TQDBInternalDBTransactedAccessFile g(FPM.get(), ptTableMetaData);
  g.OpenFile(f.StartPageNo());
  EXPECT_EQ(ReadAll(g), huge);

  // Deleting frees all 13 pages, which leaves the count 7 below its first value, where it stood
  // before the file was created.
  g.DeleteFile(-2);
  FPM->ApplyChanges(-2);
  EXPECT_FALSE(g.IsOpened());
  EXPECT_EQ(UsedPages(), used + 6 - 13);
}

TEST_F(InternalFileTest, CompressedContentRoundTripsAndDamageIsReported) {
  TQDBInternalDBTransactedAccessFile f(FPM.get(), ptTableMetaData);
  f.CreateFile(-2);
  std::vector<uint8_t> text(20000);
  // The literal's 18 characters repeat, so the 20000 bytes compress far below the limit of 2000
  // checked later.
  for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t("field definitions "[i % 18]);
  f.WriteFile(-2, text.data(), 6, acaZLIB, int32_t(text.size()));
  FPM->ApplyChanges(-2);
  int32_t size = 0, logical = 0;
  bool changed = false;
  TQDBCompressionAlgorithm alg = acaNone;
  f.GetFileSize(-2, size, false, changed, alg, logical);
  EXPECT_EQ(alg, acaZLIB);
  EXPECT_EQ(logical, 20000);
  EXPECT_LT(size, 2000);
  EXPECT_EQ(ReadAll(f), text);
  std::vector<uint8_t> part(100);
  // The caller may ask for just the start of compressed content.
  f.ReadFile(-2, part.data(), false, 100);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), text.begin()));

  // Empty content is stored plain.
  TQDBInternalDBTransactedAccessFile e(FPM.get(), ptTableMetaData);
  e.CreateFile(-2);
  // A null buffer is allowed with size 0. ZLIB is asked for, but the header must record no
  // compression.
  e.WriteFile(-2, nullptr, 6, acaZLIB, 0);
  e.GetFileSize(-2, size, false, changed, alg, logical);
  EXPECT_EQ(alg, acaNone);
  EXPECT_EQ(size, 0);
  FPM->ApplyChanges(-2);

  uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Skips the 40-byte page header, the 10-byte file header and two bytes of content. The sizes and
  // algorithm stay valid, so the damage can show only in decompression.
  FPM->WritePageRegion(junk, f.StartPageNo(), 40 + 12, 8);
  Reopen();
  TQDBInternalDBTransactedAccessFile g(FPM.get(), ptTableMetaData);
  g.OpenFile(f.StartPageNo());
  EXPECT_EQ(CodeOf([&] { ReadAll(g); }), 20189);
}

TEST_F(InternalFileTest, DamagedChainsFailWithTheirCodesAndNeverHang) {
  TQDBInternalDBTransactedAccessFile f(FPM.get(), ptTableMetaData);
  f.CreateFile(-2);
  const auto data = Pattern(1200, 5);  // 3 pages
  f.WriteFile(-2, data.data(), 0, acaNone, int32_t(data.size()));
  FPM->ApplyChanges(-2);
  const std::vector<int32_t> chain = Chain(f.StartPageNo());
  ASSERT_EQ(chain.size(), 3u);

  // Reading needs the third page and fails with each of these links. Writing refuses a link to an
  // unusable page, but takes -1 as a proper end of chain; code 0 means that no exception came.
  struct Case {
    const char* Name;
    int32_t Link;        // what the second page's NextPageNo becomes
    int32_t ReadCode;    // reading the whole file
    int32_t WriteCode;   // rewriting it at the same size
  } cases[] = {
      {"cycle back to the first page", chain[0], 30388, 20300},
      {"cycle onto itself", chain[1], 30388, 20300},
      {"free-space map page", 1, 30388, 20300},
      {"PFS page", 0, 30388, 20300},
      {"beyond the file", 999999, 30388, 20300},
      {"negative", -7, 30388, 20300},
      {"chain ends early", -1, 30388, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Reopened before and after the link is changed, so the cache holds no page with the old link
    // when g follows the chain.
    Reopen();
    SetNext(chain[1], c.Link);
    Reopen();
    TQDBInternalDBTransactedAccessFile g(FPM.get(), ptTableMetaData);
    g.OpenFile(chain[0]);
    EXPECT_EQ(CodeOf([&] { ReadAll(g); }), c.ReadCode);
    // The same size needs three pages again, so the writer too must pass the damaged link.
    EXPECT_EQ(CodeOf([&] { g.WriteFile(-2, data.data(), 0, acaNone, int32_t(data.size())); }), c.WriteCode);
    // A refused write changed nothing, not even in the cache.
    if (c.WriteCode != 0) {
      EXPECT_FALSE(FPM->HasChanges(-2));
    }
    if (c.WriteCode == 0) {
      // A writer finding the chain short appends what is missing.
      FPM->ApplyChanges(-2);
      EXPECT_EQ(ReadAll(g), data);
    } else {
      FPM->CancelChanges(-2);
      // Deleting has to check the chain as well: following a bad link could free pages that belong
      // to something else.
      EXPECT_EQ(CodeOf([&] { g.DeleteFile(-2); }), 20300);
      FPM->CancelChanges(-2);
    }
    Reopen();
    // Restores the links from second to third page and from third to the end, so the next case
    // starts from a whole chain.
    SetNext(chain[1], chain[2]);
    SetNext(chain[2], -1);
  }
}

TEST_F(InternalFileTest, ClosedFilesAndShortReadsRaiseTheirErrors) {
  TQDBInternalDBTransactedAccessFile f(FPM.get(), ptTableMetaData);
  char b[20] = {};
  EXPECT_EQ(CodeOf([&] { f.ReadFile(-2, b, false, 1); }), 30389);
  EXPECT_EQ(CodeOf([&] { f.WriteFile(-2, b, 0, acaNone, 1); }), 30389);
  EXPECT_EQ(CodeOf([&] { f.GetSize(-2); }), 30389);
  EXPECT_EQ(CodeOf([&] { f.InitFileHeader(-2); }), 20301);
  // The text is compared and not just the code, because it names the refused operation.
  try {
    f.LockFile();
    FAIL();
  } catch (const EQDBException& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation (LockFile) on closed internal file - Native error: 30389");
  }
  f.CreateFile(-2);
  EXPECT_EQ(CodeOf([&] { f.CreateFile(-2); }), 30383);
  f.WriteFile(-2, "abcdef", 0, acaNone, 6);
  try {
    // One byte more than the file holds is an error, not a shorter read, and the message gives
    // both sizes.
    f.ReadFile(-2, b, false, 7);
    FAIL();
  } catch (const EQDBException& e) {
    EXPECT_STREQ(e.what(), "Cannot Read internal file. FileSize=6. ReadSize=7 - Native error: 30387");
  }
  // Writes an empty header over the six bytes: the size drops to 0 while the file stays open.
  f.InitFileHeader(-2);
  EXPECT_EQ(f.GetSize(-2), 0);
  EXPECT_TRUE(f.LockFile());
  EXPECT_TRUE(f.UnlockFile());
  FPM->ApplyChanges(-2);
}

TEST_F(InternalFileTest, ReadingAHeaderThatClaimsMoreThanTheFileHolds) {
  TQDBInternalDBTransactedAccessFile f(FPM.get(), ptTableMetaData);
  f.CreateFile(-2);
  f.WriteFile(-2, "abc", 0, acaZLIB, 3);
  FPM->ApplyChanges(-2);
  // A stored size of 2 GB on a one-page chain must not be believed (nor
  // allocated) before the chain is read.
  uint8_t h[10];
  TQDBInternalFileHeader hdr;
  // 0x7FFFFF00 is 2147483392, the number in the expected message. The file's single page has room
  // for 472 - 10 = 462 bytes of content.
  hdr.Size = 0x7FFFFF00;
  hdr.DecompressedSize = 0x7FFFFF00;
  hdr.CompressionAlgorithm = acaZLIB;
  hdr.Encode(h);
  FPM->WritePageRegion(h, f.StartPageNo(), 40, 10);
  Reopen();
  TQDBInternalDBTransactedAccessFile g(FPM.get(), ptTableMetaData);
  g.OpenFile(f.StartPageNo());
  try {
    std::vector<uint8_t> b(16);
    g.ReadFile(-2, b.data(), false, 16);
    FAIL();
  } catch (const EQDBException& e) {
    EXPECT_EQ(e.NativeError(), 30388);
    EXPECT_STREQ(e.what(),
                 "Cannot Read 2147483392 bytes from internal file. FileSize=2147483392. ReadSize=0 - Native error: 30388");
  }
  // The true stored size with a 2 GB logical size: the three bytes that
  // decompress are all there is.
  FPM.reset();
  FPM = OpenSecond(false);
  TQDBInternalDBTransactedAccessFile w(FPM.get(), ptTableMetaData);
  w.OpenFile(f.StartPageNo());
  // Writing the content again puts a true header back, which is then altered in one field only.
  w.WriteFile(-2, "abc", 0, acaZLIB, 3);
  FPM->ApplyChanges(-2);
  uint8_t real[10];
  FPM->ReadPageRegion(real, f.StartPageNo(), 40, 10);
  TQDBInternalFileHeader claimed;
  claimed.Decode(real);
  claimed.DecompressedSize = 0x7FFFFF00;
  claimed.Encode(real);
  FPM->WritePageRegion(real, f.StartPageNo(), 40, 10);
  Reopen();
  TQDBInternalDBTransactedAccessFile r(FPM.get(), ptTableMetaData);
  r.OpenFile(f.StartPageNo());
  // This is the file's own ReadAll. The fixture's helper would first allocate a buffer of the
  // claimed 2 GB.
  EXPECT_EQ(CodeOf([&] { r.ReadAll(-2); }), 20189);
}

TEST_F(InternalFileTest, DirectAccessFilesAreReadAndWrittenInPlace) {
  TQDBInternalDBDirectAccessFile f(FPM.get(), ptTableLocks);
  const int32_t first = f.CreateFile(5000);  // ceil(5010 / 472) = 11 pages
  EXPECT_EQ(CodeOf([&] { f.CreateFile(10); }), 20157);
  FPM->ApplyChanges(-2);
  EXPECT_EQ(f.FilePages().size(), 11u);
  EXPECT_EQ(Chain(first), f.FilePages());
  uint8_t h[10];
  FPM->ReadPageRegion(h, first, 40, 10);
  // 0x88 0x13 is 5000 in little-endian order. Unlike a transacted file, this kind leaves the
  // uncompressed size at 0.
  const uint8_t header[10] = {10, 0x88, 0x13, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(h, header, 10), 0);

  TQDBInternalDBDirectAccessFile g(FPM.get(), ptTableLocks);
  g.OpenFile(first);
  EXPECT_EQ(g.GetSize(), 5000);
  EXPECT_EQ(g.FilePages(), f.FilePages());
  const auto data = Pattern(1500, 9);
  // The first page holds 462 content bytes and the others 472, so bytes 400 to 1899 split into 62
  // + 472 + 472 + 472 + 22.
  g.WriteBuffer(data.data(), 1500, 400);  // from page 0 across pages 1..4
  std::vector<uint8_t> back(1500);
  // Read through the other object with no commit in between: writes to direct-access files are
  // visible at once.
  f.ReadBuffer(back.data(), 1500, 400);
  EXPECT_EQ(back, data);
  // Byte 462 of the file is the first byte of the second page's data.
  uint8_t raw;
  FPM->ReadPageRegion(&raw, f.FilePages()[1], 40, 1);
  EXPECT_EQ(raw, data[462 - 400]);

  // 4995 + 10 passes the end at 5000. A write that starts inside the file and runs over has its
  // own code; one that starts beyond the end shares the code of a read that runs over.
  EXPECT_EQ(CodeOf([&] { g.WriteBuffer(data.data(), 10, 4995); }), 20158);
  EXPECT_EQ(CodeOf([&] { g.WriteBuffer(data.data(), 1, 5001); }), 20159);
  EXPECT_EQ(CodeOf([&] { g.ReadBuffer(back.data(), 10, 4995); }), 20159);
  // Zero bytes exactly at the end is still a valid write.
  g.WriteBuffer(data.data(), 0, 5000);
  g.CloseFile();
  EXPECT_EQ(CodeOf([&] { g.GetSize(); }), 20156);
  EXPECT_EQ(CodeOf([&] { g.ReadBuffer(back.data(), 1, 0); }), 20156);

  // Opening at a page of another type, or along a damaged chain.
  TQDBInternalDBDirectAccessFile wrong(FPM.get(), ptActiveSessionList);
  EXPECT_EQ(CodeOf([&] { wrong.OpenFile(first); }), 20155);
  // The fourth page now leads back to the second. OpenFile walks the chain, so it must notice the
  // loop and leave the object closed.
  SetNext(f.FilePages()[3], f.FilePages()[1]);
  TQDBInternalDBDirectAccessFile looped(FPM.get(), ptTableLocks);
  EXPECT_EQ(CodeOf([&] { looped.OpenFile(first); }), 20300);
  EXPECT_FALSE(looped.IsOpened());
  SetNext(f.FilePages()[3], f.FilePages()[4]);

  f.DeleteFile();
  FPM->ApplyChanges(-2);
  EXPECT_FALSE(f.IsOpened());
}

TEST_F(InternalFileTest, DirectAccessByteLocksConflictBetweenHandles) {
  TQDBInternalDBDirectAccessFile f(FPM.get(), ptTableLocks);
  const int32_t first = f.CreateFile(1000);
  FPM->ApplyChanges(-2);
  Reopen(true);
  // Two managers on the same file in multi-user mode, so that each sees the other's locks.
  auto other = OpenSecond(true);
  TQDBInternalDBDirectAccessFile a(FPM.get(), ptTableLocks), b(other.get(), ptTableLocks);
  a.OpenFile(first);
  b.OpenFile(first);

  EXPECT_TRUE(a.LockByte(461));  // last byte of the first page
  // A handle's own lock counts as locked too, for the holder as well as for others.
  EXPECT_TRUE(a.IsByteLocked(461));
  EXPECT_TRUE(b.IsByteLocked(461));
  // A conflict is reported as false, not as an exception. The next byte is free, although it lies
  // on another page.
  EXPECT_FALSE(b.LockByte(461));
  EXPECT_TRUE(b.LockByte(462));
  EXPECT_TRUE(a.IsRegionLocked(400, 100));  // spans both pages
  // Bytes 463 to 962 begin just after the two locked ones, 461 and 462.
  EXPECT_FALSE(a.IsRegionLocked(463, 500));
  EXPECT_TRUE(b.IsRegionLocked(0, 1000));
  EXPECT_TRUE(a.UnlockByte(461));
  EXPECT_FALSE(b.IsByteLocked(461));
  EXPECT_TRUE(b.UnlockByte(462));
  EXPECT_FALSE(a.IsRegionLocked(0, 1000));

  EXPECT_TRUE(a.LockFile());
  EXPECT_FALSE(b.LockFile());
  EXPECT_TRUE(a.UnlockFile());
  EXPECT_TRUE(b.LockFile());
  EXPECT_TRUE(b.UnlockFile());
  // Valid positions are 0 to 999, so byte 1000 cannot be locked even with no lock left on the
  // file.
  EXPECT_FALSE(a.LockByte(1000));
}
