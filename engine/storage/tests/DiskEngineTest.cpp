/*
 * Tests a paged database file from its byte layout up to crash recovery. Most cases build a small
 * file, change pages through the sequence of getting or adding a page, filling it, marking it
 * dirty if it already existed, putting it back and applying the changes, then reopen the file and
 * compare bytes or error codes. The crash cases run a commit on a fault-injecting file system,
 * often in a forked child, so that the parent finds the file as a dead process left it. Managers
 * have to be closed before the raw file is rewritten or compared, which is why so many of them
 * live in inner blocks or are reset.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "QDBDiskPageManager.h"
#include "QDBFaultFS.h"
#include "QDBHeaderLock.h"
#include "StorageTestUtil.h"

namespace {

// The two flags are passed by reference and hold results after the call: a read-only file turns
// aReadOnly to true, and aRepair is overwritten whichever value went in. Sharing is off, so tests
// that need two handles on one file use OpenMultiUser.
std::unique_ptr<TQDBDiskPageManager> OpenDb(const std::string& aFile, bool& aReadOnly, bool& aRepair,
                                            std::unique_ptr<TQDBPageEncryption> aEnc = nullptr) {
  auto m = std::make_unique<TQDBDiskPageManager>();
  bool multi = false;
  m->OpenDatabase(aFile, std::move(aEnc), aReadOnly, aRepair, false, multi);
  return m;
}

// For tests that don't look at the flags; the values the open writes back are dropped.
std::unique_ptr<TQDBDiskPageManager> OpenDb(const std::string& aFile) {
  bool ro = false, repair = false;
  return OpenDb(aFile, ro, repair);
}

// A handle of its own on the file, as a second process would open it.
std::unique_ptr<TQDBDiskPageManager> OpenMultiUser(const std::string& aFile) {
  auto m = std::make_unique<TQDBDiskPageManager>();
  bool ro = false, repair = false, multi = true;
  // multi is an in-out argument as well. A file that can only be opened read-only comes back with
  // it false, so tests that depend on sharing assert it after the open.
  m->OpenDatabase(aFile, nullptr, ro, repair, false, multi);
  return m;
}

// Writes a file of a header and one data page holding aMark; returns the page number.
int32_t MakeDb(const std::string& aFile, uint8_t aMark, uint16_t aPageSize = 4096) {
  // The manager is local, so the file is closed when the function returns and the caller may read
  // or patch its raw bytes.
  TQDBDiskPageManager m;
  m.CreateAndOpenDatabase(aFile, nullptr, aPageSize, 8);
  TQDBPage* p = m.AddPage(1, ptTableRecord);
  // Taken before PutPage, because the page belongs to the manager again after that call.
  int32_t no = p->PageNo();
  std::memset(p->Data(), aMark, p->DataSize());
  m.PutPage(p);
  m.ApplyChanges(1);
  return no;
}

// True when every data byte of the page is aMark.
bool PageIs(TQDBDiskPageManager& m, int32_t aPageNo, uint8_t aMark) {
  // The scan has to finish before PutPage gives the buffer back, so the result is held in a local.
  TQDBPage* p = m.GetPage(1, aPageNo, ptTableRecord);
  bool all = std::all_of(p->Data(), p->Data() + p->DataSize(), [&](uint8_t b) { return b == aMark; });
  m.PutPage(p);
  return all;
}

// Reads only the last data byte, so the answer stands for the whole page only if the page was
// filled with one value. PageIs checks all of it.
uint8_t PageMark(TQDBDiskPageManager& m, int32_t aPageNo) {
  TQDBPage* p = m.GetPage(1, aPageNo, ptTableRecord);
  uint8_t v = p->Data()[p->DataSize() - 1];
  m.PutPage(p);
  return v;
}

using TDiskEngine = TStorageTest;

TEST(TQDBDBHeader, EncodesEveryFieldLittleEndianAndRoundTrips) {
  TQDBDBHeader h;
  h.PageSize = 4096;
  // The values are chosen so that byte order shows. 0x01020304 must put 0x04 at offset 30 and 0x01
  // at offset 33, and 4096, which is 0x1000, must put 0x00 at 26 and 0x10 at 27.
  h.PageCountInExtent = 8;
  h.TotalPageCount = 0x01020304;
  h.LastUsedPageNo = -1;
  h.State = 0x7FFFFFFC;
  h.WriteChangesState = 1;
  h.Encrypted = 0xFF;
  uint8_t b[TQDBDBHeader::kSize];
  h.Encode(b);
  EXPECT_EQ(std::memcmp(b, "QDBDATABASEFILE1", 16), 0);
  // The IEEE 754 double 6.05 is 0x4018333333333333, stored lowest byte first.
  const uint8_t version[8] = {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x18, 0x40};
  EXPECT_EQ(std::memcmp(b + 18, version, 8), 0);
  EXPECT_EQ(b[16], 76);
  EXPECT_EQ(b[26], 0x00);
  EXPECT_EQ(b[27], 0x10);
  EXPECT_EQ(b[30], 0x04);
  EXPECT_EQ(b[33], 0x01);
  EXPECT_EQ(b[34], 0xFF);
  EXPECT_EQ(b[42], 1);
  EXPECT_EQ(b[43], 0xFF);
  TQDBDBHeader d;
  // Decoding and encoding again must give the same bytes, which also covers fields that have no
  // check of their own here.
  d.Decode(b);
  uint8_t b2[TQDBDBHeader::kSize];
  d.Encode(b2);
  EXPECT_EQ(std::memcmp(b, b2, sizeof b), 0);
  EXPECT_EQ(d.Version, 6.05);
  EXPECT_EQ(d.State, 0x7FFFFFFC);

  TQDBDiskPageHeader ph;
  ph.State = 5;
  ph.PageType = ptTableBlob;
  ph.NextPageNo = 77;
  ph.ObjectID = 12;
  // 65535 is the largest value the 16-bit half of the record ID can hold. It must come back
  // unsigned and not as -1.
  ph.RecordID = {3, 65535};
  uint8_t pb[TQDBDiskPageHeader::kSize];
  ph.Encode(pb);
  TQDBDiskPageHeader pd;
  pd.Decode(pb);
  EXPECT_EQ(std::memcmp(pd.Signature, "QDBP", 4), 0);
  EXPECT_EQ(pd.NextPageNo, 77);
  EXPECT_EQ(pd.RecordID, (TQDBPageItemID{3, 65535}));
  EXPECT_EQ(QDBGetU16(pb + 30), 65535);
}

// The fixed parts in front of the pages add up: a 76-byte header, 280 bytes of crypto header up to
// 356, 20 locked bytes up to 376 and a 4-byte last object ID up to 380. A new file holds no pages,
// so it is exactly 380 bytes long.
TEST_F(TDiskEngine, NewFileReopensWithItsHeadersAndLayout) {
  {
    TQDBDiskPageManager m;
    m.CreateAndOpenDatabase(Path("a.qdb"), nullptr, 1024, 4);
    EXPECT_EQ(m.GetNextObjectID(), 1);
    EXPECT_EQ(m.GetNextObjectID(), 2);
  }
  EXPECT_EQ(ReadAll(Path("a.qdb")).size(), 380u);
  // repair starts as true so that the check below proves the open sets it to false and does not
  // merely leave it alone.
  bool ro = false, repair = true;
  auto m = OpenDb(Path("a.qdb"), ro, repair);
  EXPECT_FALSE(ro);
  EXPECT_FALSE(repair);
  const TQDBDBHeader& h = m->DBHeader();
  EXPECT_EQ(h.PageSize, 1024);
  EXPECT_EQ(h.PageCountInExtent, 4);
  EXPECT_EQ(h.TotalPageCount, 0);
  EXPECT_EQ(h.LastUsedPageNo, -1);
  EXPECT_EQ(h.WriteChangesState, 2);
  EXPECT_EQ(h.Version, 6.05);
  EXPECT_FALSE(m->Encrypted());
  EXPECT_EQ(m->CryptoHeader().CryptoHeaderSize, 280);
  EXPECT_EQ(m->LockedBytes().LockedByteSize, 20);
  EXPECT_EQ(m->OffsetToLockedBytes(), 356u);
  EXPECT_EQ(m->OffsetToLastObjectID(), 376u);
  EXPECT_EQ(m->OffsetToFirstPage(), 380u);
  // Page numbers start at 0, so page 3 lies three whole pages past the first one: 380 + 3072 =
  // 3452.
  EXPECT_EQ(m->PageOffset(3), 380u + 3 * 1024);
  // Two IDs were handed out before the file was closed. Getting 3 shows that the counter is kept
  // in the file and not just in the manager.
  EXPECT_EQ(m->GetNextObjectID(), 3);
  EXPECT_EQ(CodeOf([&] { m->PageOffset(-1); }), 10471);
  // A manager holds one database at a time. While one is open, both creating and opening another
  // are refused, each with its own code.
  EXPECT_EQ(CodeOf([&] { m->CreateAndOpenDatabase(Path("b.qdb"), nullptr, 4096, 8); }), 10461);
  bool r2 = false, rp2 = false, mu = false;
  EXPECT_EQ(CodeOf([&] { m->OpenDatabase(Path("a.qdb"), nullptr, r2, rp2, false, mu); }), 10462);
}

// Headers at or near the edges of the scan windows are all found.
class TPrefix : public TStorageTest, public ::testing::WithParamInterface<size_t> {};

// The expected offsets are the plain file's offsets moved by the length of the prefix. The page is
// then changed and committed, so writing has to respect the base offset too; a write that ignored
// it would land inside the prefix.
TEST_P(TPrefix, DatabaseAfterAPrefixOpensAtItsBaseOffset) {
  int32_t no = MakeDb(Path("plain.qdb"), 0x5A, 256);
  std::vector<uint8_t> bytes(GetParam(), 0x11);
  // A prefix full of near-misses: the signature with a wrong header size.
  for (size_t at = 0; at + 18 <= bytes.size(); at += 997) {
    std::memcpy(bytes.data() + at, "QDBDATABASEFILE1", 16);
    // Only the low byte of the 16-bit size is set. The high byte keeps the filler 0x11, so the
    // size reads as 0x114B and not as 76, and the search has to carry on past this place.
    bytes[at + 16] = 75;
  }
  std::vector<uint8_t> db = ReadAll(Path("plain.qdb"));
  bytes.insert(bytes.end(), db.begin(), db.end());
  WriteAll(Path("prefixed.qdb"), bytes);
  auto m = OpenDb(Path("prefixed.qdb"));
  EXPECT_EQ(m->OffsetToDBHeader(), GetParam());
  EXPECT_EQ(m->OffsetToFirstPage(), GetParam() + 380);
  EXPECT_EQ(PageMark(*m, no), 0x5A);
  TQDBPage* p = m->GetPage(1, no);
  p->Data()[0] = 0x77;
  m->MarkDirty(p);
  m->PutPage(p);
  m->ApplyChanges(1);
  m.reset();
  std::vector<uint8_t> after = ReadAll(Path("prefixed.qdb"));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + std::ptrdiff_t(GetParam()), after.begin()))
      << "the prefix was changed";
}

// Several values sit around byte 10000. At 9924 the 76-byte header ends exactly there, and at 9925
// it runs one byte over. At 9984 the 16 signature bytes end there, and at 9982 the signature and
// the size field do. Offset 0 is the plain case with no prefix.
INSTANTIATE_TEST_SUITE_P(Offsets, TPrefix,
                         ::testing::Values(0, 1, 20000, 9923, 9924, 9925, 9950, 9982, 9983, 9984, 9999, 10000,
                                           19907, 19908, 19983));

TEST_F(TDiskEngine, FileWithoutSignatureFailsNamingWhatItFound) {
  std::vector<uint8_t> junk(30000, 'x');
  std::memcpy(junk.data(), "NOTADATABASE1234", 16);
  WriteAll(Path("junk.qdb"), junk);
  std::string msg = MessageOf([&] { OpenDb(Path("junk.qdb")); });
  EXPECT_EQ(msg,
            "Invalid file format. Found signature: 'NOTADATABASE1234', expected: 'QDBDATABASEFILE1' - Native error: "
            "10470");
  // A refused open must leave the file as it was.
  EXPECT_EQ(ReadAll(Path("junk.qdb")), junk);
}

// Each case patches one field of a good file, little-endian, at its fixed offset. For example {0,
// 0, 1, 0} at 30 gives a page count of 65536, and {0xFE, 0xFF, 0xFF, 0xFF} at 34 gives a last used
// page of -2, one below the lowest allowed value.
TEST_F(TDiskEngine, DamagedHeaderValuesAreRefusedWithoutTouchingTheFile) {
  MakeDb(Path("good.qdb"), 1);
  std::vector<uint8_t> good = ReadAll(Path("good.qdb"));
  const struct {
    const char* What;
    size_t Offset;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"page size 0", 26, {0, 0}},
      {"page size below the page header", 26, {20, 0}},
      {"page size too small for the map", 26, {200, 0}},
      {"extent 0", 28, {0, 0}},
      {"negative page count", 30, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"more pages than the file holds", 30, {0, 0, 1, 0}},
      {"last used page beyond the page count", 34, {100, 0, 0, 0}},
      {"last used page below -1", 34, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"crypto header size", 76, {0, 0}},
      {"locked bytes size", 356, {0xFF, 0x7F}},
  };
  for (auto& c : cases) {
    // Starts again from the good bytes, so that each case carries exactly one damaged field.
    std::vector<uint8_t> bad = good;
    std::copy(c.Bytes.begin(), c.Bytes.end(), bad.begin() + std::ptrdiff_t(c.Offset));
    WriteAll(Path("bad.qdb"), bad);
    EXPECT_EQ(CodeOf([&] { OpenDb(Path("bad.qdb")); }), 20237) << c.What;
    EXPECT_EQ(ReadAll(Path("bad.qdb")), bad) << c.What;
  }
  // A header size other than 76 makes the header unrecognisable.
  std::vector<uint8_t> bad = good;
  // The signature is still intact here, so the code is 20237 and not the 10470 of a file that has
  // no signature at all.
  bad[16] = 80;
  WriteAll(Path("bad.qdb"), bad);
  EXPECT_EQ(CodeOf([&] { OpenDb(Path("bad.qdb")); }), 20237);
}

TEST_F(TDiskEngine, InterruptedOrOldFilesAskForRepair) {
  MakeDb(Path("a.qdb"), 1);
  std::vector<uint8_t> good = ReadAll(Path("a.qdb"));
  for (auto patch : {std::pair<size_t, std::vector<uint8_t>>{42, {1}},
                     {18, {0, 0, 0, 0, 0, 0, 0x04, 0x40}}}) {  // WriteChangesState 1; Version 2.5
    std::vector<uint8_t> b = good;
    std::copy(patch.second.begin(), patch.second.end(), b.begin() + std::ptrdiff_t(patch.first));
    WriteAll(Path("a.qdb"), b);
    bool ro = false, repair = false;
    // The returned manager is dropped at the end of this statement, which closes the file before
    // the next round overwrites it.
    OpenDb(Path("a.qdb"), ro, repair);
    EXPECT_TRUE(repair) << patch.first;
  }
}

TEST_F(TDiskEngine, PageStateCountsUpAndWrapsBeforeTheRemovedMarker) {
  int32_t no = MakeDb(Path("a.qdb"), 1);
  auto m = OpenDb(Path("a.qdb"));
  // The write raises the page state by one and wraps it to 0 at the top. 5 becomes 6, but
  // 0x7FFFFFFC goes to 0 instead of 0x7FFFFFFD, and so does a value that is already above the
  // limit.
  for (auto [before, after] : {std::pair<int32_t, int32_t>{0x7FFFFFFC, 0}, {5, 6}, {0x7FFFFFFF, 0}}) {
    // The page is built by hand on the stack and written directly, so its state can be set to any
    // value without going through the cache or a commit.
    TQDBPage p(m.get(), no);
    p.AllocateBuffer();
    p.SetPageType(ptTableRecord);
    p.SetState(before);
    m->InternalWritePage(&p);
    uint8_t b[4];
    // Reads just the four state bytes at offset 4 of the page, as they are in the file.
    m->ReadPageRegion(b, no, 4, 4);
    EXPECT_EQ(QDBGetI32(b), after) << before;
  }
  // An emptied page has a different signature, QDB1 in place of QDBP, and -1 in the fields at
  // offsets 10 and 22.
  m->WriteEmptyPage(no);
  std::vector<uint8_t> b(40);
  m->ReadPageRegion(b.data(), no, 0, 40);
  EXPECT_EQ(std::memcmp(b.data(), "QDB1", 4), 0);
  EXPECT_EQ(QDBGetU16(b.data() + 8), ptEmpty);
  EXPECT_EQ(QDBGetI32(b.data() + 10), -1);
  EXPECT_EQ(QDBGetI32(b.data() + 22), -1);
}

// Pages are 4096 bytes. Offset 4000 plus 200 ends at 4200 and is refused, with separate codes for
// reading and writing, while 3896 plus 200 ends exactly at 4096 and is allowed.
TEST_F(TDiskEngine, PageRegionsMustLieInsideThePage) {
  int32_t no = MakeDb(Path("a.qdb"), 1);
  auto m = OpenDb(Path("a.qdb"));
  std::vector<uint8_t> b(200);
  EXPECT_EQ(CodeOf([&] { m->ReadPageRegion(b.data(), no, 4000, 200); }), 10476);
  EXPECT_EQ(CodeOf([&] { m->WritePageRegion(b.data(), no, 4000, 200); }), 10477);
  EXPECT_EQ(CodeOf([&] { m->ReadPageRegion(b.data(), no, 3896, 200); }), 0);
}

TEST_F(TDiskEngine, ReadOnlyFileOpensSingleUserAndNeverWrites) {
  MakeDb(Path("ro.qdb"), 1);
  ::chmod(Path("ro.qdb").c_str(), 0444);
  std::vector<uint8_t> before = ReadAll(Path("ro.qdb"));
  auto m = std::make_unique<TQDBDiskPageManager>();
  // Asks for write access and sharing on purpose. The open has to turn both requests down through
  // the reference arguments instead of failing.
  bool ro = false, repair = false, multi = true;
  m->OpenDatabase(Path("ro.qdb"), nullptr, ro, repair, false, multi);
  EXPECT_TRUE(ro);
  EXPECT_FALSE(multi);
  // An ID is still handed out, but the counter cannot be stored, so only its range can be checked.
  // The byte comparison at the end shows that nothing was written.
  int32_t a = m->GetNextObjectID();
  EXPECT_GE(a, 1);
  EXPECT_LE(a, 10000);
  EXPECT_EQ(CodeOf([&] { m->AddPage(1, ptTableRecord); }), 10469);
  // Both calls share one check, so the test does not settle which of the two raises the error.
  EXPECT_EQ(CodeOf([&] { m->RemovePage(1, 2); m->ApplyChanges(1); }), 10469);
  m.reset();
  EXPECT_EQ(ReadAll(Path("ro.qdb")), before);
}

TEST_F(TDiskEngine, HeaderLockGuardReleasesItsOwnHoldOnEveryExit) {
  MakeDb(Path("a.qdb"), 1);
  // Both handles live in this process and must still shut each other out. A lock that belonged to
  // the process as a whole would let b in, and the failed attempts below would succeed.
  auto a = OpenMultiUser(Path("a.qdb"));
  auto b = OpenMultiUser(Path("a.qdb"));
  EXPECT_THROW(
      {
        TQDBDBHeaderLock lock(*a, 20213);
        EXPECT_FALSE(b->LockDBHeader());
        QDBRaise(20299, "failed under the lock");
      },
      EQDBException);
  EXPECT_TRUE(b->LockDBHeader()) << "released while the error left the scope";
  EXPECT_TRUE(b->UnlockDBHeader());

  // Nested in a hold of its own, the guard gives back only its own.
  ASSERT_TRUE(a->LockDBHeader());
  { TQDBDBHeaderLock inner(*a, 20213); }
  EXPECT_FALSE(b->LockDBHeader());
  EXPECT_TRUE(a->UnlockDBHeader());
  EXPECT_TRUE(b->LockDBHeader());
  EXPECT_TRUE(b->UnlockDBHeader());

  // Kept, the hold outlives the guard until its owner releases it; moved,
  // it is released once.
  { TQDBDBHeaderLock(*a, 20213).Keep(); }
  EXPECT_FALSE(b->LockDBHeader());
  EXPECT_TRUE(a->UnlockDBHeader());
  // The one kept hold is already gone, so a second unlock has nothing to release and returns
  // false.
  EXPECT_FALSE(a->UnlockDBHeader());
  {
    TQDBDBHeaderLock first(*a, 20213);
    // The hold passes to second. If first still released it as well, the hold count would be taken
    // down twice.
    TQDBDBHeaderLock second(std::move(first));
  }
  EXPECT_FALSE(a->UnlockDBHeader()) << "the moved-from guard released nothing";
  EXPECT_TRUE(b->LockDBHeader());
  EXPECT_TRUE(b->UnlockDBHeader());
}

// The header lock counts its holds per handle: two locks need two unlocks before the other handle
// gets in, and an unlock without a hold returns false. The other byte locks are checked for
// conflict between the handles.
TEST_F(TDiskEngine, ByteLocksConflictBetweenHandlesAndHeaderLockNests) {
  MakeDb(Path("a.qdb"), 1);
  auto a = OpenMultiUser(Path("a.qdb"));
  auto b = OpenMultiUser(Path("a.qdb"));
  EXPECT_FALSE(a->UnlockDBHeader());
  EXPECT_TRUE(a->LockDBHeader());
  EXPECT_TRUE(a->LockDBHeader());
  EXPECT_FALSE(b->LockDBHeader());
  EXPECT_TRUE(a->UnlockDBHeader());
  EXPECT_FALSE(b->LockDBHeader()) << "released by the inner unlock";
  EXPECT_TRUE(a->UnlockDBHeader());
  EXPECT_TRUE(b->LockDBHeader());
  EXPECT_TRUE(b->UnlockDBHeader());

  EXPECT_TRUE(a->LockTables());
  EXPECT_FALSE(b->LockTables());
  // b never got this lock, so its unlock must report failure, and it must not free the lock that a
  // holds.
  EXPECT_FALSE(b->UnlockTables());
  EXPECT_TRUE(a->LockFreeSpaceManager());
  EXPECT_FALSE(b->LockFreeSpaceManager());
  EXPECT_TRUE(a->LockPageByte(2, 100));
  EXPECT_TRUE(b->IsPageByteLocked(2, 100));
  // The region covers bytes 90 to 109 of the page and so takes in the locked byte 100. The region
  // from 0 to 49 below does not.
  EXPECT_TRUE(b->IsPageRegionLocked(2, 90, 20));
  EXPECT_FALSE(b->IsPageRegionLocked(2, 0, 50));
  EXPECT_FALSE(b->LockPageByte(2, 100));
  EXPECT_TRUE(a->UnlockPageByte(2, 100));
  EXPECT_TRUE(b->LockPageByte(2, 100));
  EXPECT_TRUE(a->LockLastObjectID());
  EXPECT_FALSE(b->LockLastObjectID());
  EXPECT_TRUE(a->UnlockLastObjectID());
  // The first ID is still 1, so taking and releasing the lock does not use up a number.
  EXPECT_EQ(b->GetNextObjectID(), 1);
}

// The size follows from the page count: 380 bytes in front, then 256 for each page.
// TruncateDatabase cuts the count down to the last used page plus one, since page numbers start at
// 0.
TEST_F(TDiskEngine, FileSizeFollowsExtendTruncateAndTruncateDatabase) {
  auto m = std::make_unique<TQDBDiskPageManager>();
  m->CreateAndOpenDatabase(Path("a.qdb"), nullptr, 256, 2);
  for (int i = 0; i < 40; ++i) m->PutPage(m->AddPage(1, ptTableRecord));
  m->ApplyChanges(1);
  int32_t total = m->DBHeader().TotalPageCount;
  m->ExtendFile(10);
  EXPECT_EQ(m->DBHeader().TotalPageCount, total + 10);
  m->WriteDBHeader();
  EXPECT_EQ(m->DatabaseFile()->Size(), 380u + uint64_t(total + 10) * 256);
  // Neither call may change anything: one asks for 0 pages and the other for total + 11, one more
  // than the total + 10 the file has.
  m->TruncateFile(0);
  m->TruncateFile(total + 11);
  EXPECT_EQ(m->DBHeader().TotalPageCount, total + 10);
  m->TruncateDatabase();
  EXPECT_EQ(m->DBHeader().TotalPageCount, m->DBHeader().LastUsedPageNo + 1);
  EXPECT_EQ(m->DatabaseFile()->Size(), 380u + uint64_t(m->DBHeader().TotalPageCount) * 256);
  m.reset();
  auto r = OpenDb(Path("a.qdb"));
  EXPECT_EQ(r->DBHeader().TotalPageCount, r->DBHeader().LastUsedPageNo + 1);
}

TEST_F(TDiskEngine, ClosedAndBlankFilesAreRefused) {
  TQDBDatabaseFile f;
  uint8_t b[4];
  // The closed file is reported with its own code, 30376. The caller's code 1234 is not used,
  // since no read was attempted.
  EXPECT_EQ(CodeOf([&] { f.ReadBuffer(b, 4, 0, 1234); }), 30376);
  EXPECT_EQ(MessageOf([&] { f.Size(); }), "Cannot perform this operation (GetSize) on a closed file - Native error: 30376");
  // Locking answers false on a closed file, whereas reading and asking for the size raise an
  // error.
  EXPECT_FALSE(f.LockByte(0));
  EXPECT_EQ(CodeOf([&] { f.CreateAndOpenFile("  "); }), 30374);
  EXPECT_EQ(CodeOf([&] { f.OpenFile(QDBTempDir() + "/no-such-dir/x.qdb", amReadWrite, smShareDenyNone); }), 30364);
  TQDBDiskPageManager m;
  EXPECT_EQ(CodeOf([&] { m.ReadDBHeader(); }), 10459);
  EXPECT_EQ(CodeOf([&] { m.GetNextObjectID(); }), 30399);
}

TEST_F(TDiskEngine, ShortOrFailedReadRaisesTheCallersCode) {
  MakeDb(Path("a.qdb"), 1);
  TQDBDatabaseFile f;
  f.OpenFile(Path("a.qdb"), amReadOnly, smShareDenyNone);
  std::vector<uint8_t> b(100);
  uint64_t size = f.Size();
  // Only 50 of the 100 bytes are there. ReadBuffer treats the short read as a failure and raises
  // the code it was given; TryReadBuffer returns false for the same range and true when asked for
  // just the 50.
  EXPECT_EQ(CodeOf([&] { f.ReadBuffer(b.data(), 100, size - 50, 4321); }), 4321);
  EXPECT_FALSE(f.TryReadBuffer(b.data(), 100, size - 50));
  EXPECT_TRUE(f.TryReadBuffer(b.data(), 50, size - 50));
  // The object already has a file open, and opening even the same one again is refused.
  EXPECT_EQ(CodeOf([&] { f.OpenFile(Path("a.qdb"), amReadOnly, smShareDenyNone); }), 30377);
}

// A stand-in cipher for the encryption hook: XOR with a key byte and a
// plain sum as the check value.
class TXorEncryption : public TQDBPageEncryption {
public:
  explicit TXorEncryption(uint8_t aKey) : FKey(aKey) {}
  uint8_t CryptoAlgorithm() const override { return 7; }
  void InitCryptoHeader(TQDBCryptoHeader& h) override {
    h.CryptoAlgorithm = 7;
    for (int i = 0; i < 256; ++i) h.ControlBlock[i] = uint8_t(i ^ FKey);
    h.ControlBlockCRC = 0xC0FFEE;
  }
  // One entry of the control block is enough to tell keys apart. Key 0x5C stores 1 ^ 0x5C = 0x5D
  // there, while a cipher with key 0x11 expects 0x10.
  bool CheckCryptoHeader(const TQDBCryptoHeader& h) override { return h.ControlBlock[1] == uint8_t(1 ^ FKey); }
  // The factor of 31 makes the order of the bytes count: 1, 2 gives 33 and 2, 1 gives 63. Overflow
  // just wraps, because the type is unsigned.
  static uint32_t Sum(const uint8_t* d, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; ++i) s = s * 31 + d[i];
    return s;
  }
  // The check value is taken over the plain bytes, so it has to be computed before the XOR. The
  // first 40 bytes stay readable, because DecryptPage needs the check value stored there.
  void EncryptPage(uint8_t* aPage, size_t aSize, int32_t) override {
    aPage[kPHCipherype] = 7;
    QDBPutU32(aPage + kPHCRC32, Sum(aPage + 40, aSize - 40));
    for (size_t i = 40; i < aSize; ++i) aPage[i] ^= FKey;
  }
  // XOR with the same key undoes itself. The comparison must come after it, since the stored value
  // belongs to the plain bytes; a wrong key or a changed byte makes it return false.
  bool DecryptPage(uint8_t* aPage, size_t aSize, int32_t) override {
    for (size_t i = 40; i < aSize; ++i) aPage[i] ^= FKey;
    return QDBGetU32(aPage + kPHCRC32) == Sum(aPage + 40, aSize - 40);
  }

private:
  uint8_t FKey;
};

TEST_F(TDiskEngine, EncryptionHookCoversDataPagesOnly) {
  int32_t no;
  {
    TQDBDiskPageManager m;
    m.CreateAndOpenDatabase(Path("enc.qdb"), std::make_unique<TXorEncryption>(0x5C), 256, 2);
    TQDBPage* p = m.AddPage(1, ptTableRecord);
    no = p->PageNo();
    std::memset(p->Data(), 0x21, p->DataSize());
    m.PutPage(p);
    m.ApplyChanges(1);
    // Read back after the commit. Encrypting the cached buffer in place would leave 0x21 ^ 0x5C
    // here.
    TQDBPage* q = m.GetPage(1, no);
    EXPECT_EQ(q->Data()[5], 0x21) << "the cached copy stays plain";
    m.PutPage(q);
  }
  std::vector<uint8_t> file = ReadAll(Path("enc.qdb"));
  EXPECT_EQ(file[43], 0xFF);
  EXPECT_EQ(file[380 + uint64_t(no) * 256 + 40], 0x21 ^ 0x5C);
  // Page 0 is a map page whose first three bits are set. Encrypted with 0x5C, the value 0x07 would
  // become 0x5B, whose low three bits are 011, so the check would fail.
  EXPECT_EQ(file[380 + 0 * 256 + 40] & 0x07, 0x07) << "the map is stored plain";
  EXPECT_EQ(file[380 + uint64_t(no) * 256 + kPHCipherype], 7);

  bool ro = false, repair = false;
  EXPECT_EQ(CodeOf([&] { OpenDb(Path("enc.qdb"), ro, repair, std::make_unique<TXorEncryption>(0x11)); }), 30445);
  // Opening an encrypted file without a cipher gives the same error as opening it with the wrong
  // key.
  EXPECT_EQ(CodeOf([&] { OpenDb(Path("enc.qdb"), ro, repair); }), 30445);
  {
    auto m = OpenDb(Path("enc.qdb"), ro, repair, std::make_unique<TXorEncryption>(0x5C));
    EXPECT_EQ(PageMark(*m, no), 0x21);
  }
  // Flips one bit in the encrypted data of the page. The file still opens, and the damage comes to
  // light only when that page is read.
  file[380 + uint64_t(no) * 256 + 100] ^= 1;
  WriteAll(Path("enc.qdb"), file);
  auto m = OpenDb(Path("enc.qdb"), ro, repair, std::make_unique<TXorEncryption>(0x5C));
  EXPECT_EQ(MessageOf([&] { m->GetPage(1, no); }), "Decrypt page error. Check CRC failed. PageNo: " +
                                                      std::to_string(no) + " - Native error: 30446");
  // A page that failed its check must not stay in the cache, where a later read could find it.
  EXPECT_EQ(m->SharedPages().IndexOf(no), -1);
}

// A cipher that fails while a commit encrypts its pages: the commit raises,
// and no page reaches the file in the clear or half done.
TEST_F(TDiskEngine, ACipherFailureDuringACommitRaisesAndWritesNoPage) {
  // Holds a pointer to the test's flag, because the manager owns the cipher once the file is
  // created and the test still has to switch the failure on and off. The flag is declared outside
  // the manager's block so that it outlives the cipher.
  class TFailingXor : public TXorEncryption {
  public:
    explicit TFailingXor(const bool* aFail) : TXorEncryption(0x5C), FFail(aFail) {}
    void EncryptPage(uint8_t* aPage, size_t aSize, int32_t aPageNo) override {
      // Raises before the base class touches the buffer, so the page is still plain at the moment
      // of failure.
      if (*FFail) QDBRaise(30440, "Encrypt page error. %s", {"test cipher failed"});
      TXorEncryption::EncryptPage(aPage, aSize, aPageNo);
    }

  private:
    const bool* FFail;
  };
  bool fail = false;
  int32_t no;
  {
    TQDBDiskPageManager m;
    m.CreateAndOpenDatabase(Path("enc.qdb"), std::make_unique<TFailingXor>(&fail), 256, 2);
    TQDBPage* p = m.AddPage(1, ptTableRecord);
    no = p->PageNo();
    std::memset(p->Data(), 0x21, p->DataSize());
    m.PutPage(p);
    m.ApplyChanges(1);
    p = m.GetPage(1, no);
    std::memset(p->Data(), 0x22, p->DataSize());
    m.MarkDirty(p);
    m.PutPage(p);
    // The failing commit holds both kinds of work, a changed page and a new one, and both are
    // filled with 0x22 so that either can be recognised in the file.
    TQDBPage* added = m.AddPage(1, ptTableRecord);
    std::memset(added->Data(), 0x22, added->DataSize());
    m.PutPage(added);
    fail = true;
    EXPECT_EQ(CodeOf([&] { m.ApplyChanges(1); }), 30440);
    m.CancelChanges(1);
    fail = false;
  }
  const std::vector<uint8_t> file = ReadAll(Path("enc.qdb"));
  // Walks the raw pages and looks only at bytes 40 to 255, the part that encryption covers. A page
  // full of 0x22 there would have been written without the cipher.
  for (size_t page = 380; page + 256 <= file.size(); page += 256)
    EXPECT_FALSE(std::all_of(file.begin() + long(page) + 40, file.begin() + long(page) + 256,
                             [](uint8_t b) { return b == 0x22; }))
        << "a page in the clear at " << page;
  bool ro = false, repair = false;
  auto m = OpenDb(Path("enc.qdb"), ro, repair, std::make_unique<TXorEncryption>(0x5C));
  EXPECT_FALSE(repair);
  // The changed page must still hold its content from the first commit.
  EXPECT_TRUE(PageIs(*m, no, 0x21));
}

// A file left by a commit that stopped half-way: a read-only open sees the
// last committed state through the journal, a writable one restores it.
TEST_F(TDiskEngine, InterruptedCommitIsUndoneOrReadAroundWhenReadOnly) {
  int32_t no = MakeDb(Path("a.qdb"), 0x10, 256);
  uint64_t pageWrite = 0;
  {
    // Count the calls up to the first page write of the commit.
    TQDBFaultFileSystem fault(QDBDefaultFileSystem());
    // The trial commit below really changes the file. This copy puts it back, so that the child
    // starts from the same bytes and makes the same sequence of writes.
    std::vector<uint8_t> save = ReadAll(Path("a.qdb"));
    QDBTest::TScopedFileSystem use(fault);
    auto m = OpenDb(Path("a.qdb"));
    TQDBPage* p = m->GetPage(1, no);
    std::memset(p->Data(), 0x20, p->DataSize());
    m->MarkDirty(p);
    m->PutPage(p);
    uint64_t before = fault.Count(kQDBFaultAllWrites);
    m->ApplyChanges(1);
    // Journal created (rename), written and synced, header, then the page.
    pageWrite = before + 5;
    // The file is closed before its bytes are replaced, so the manager cannot write to it
    // afterwards.
    m.reset();
    WriteAll(Path("a.qdb"), save);
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    TQDBFaultFileSystem fault(QDBDefaultFileSystem());
    QDBTest::TScopedFileSystem use(fault);
    try {
      auto m = OpenDb(Path("a.qdb"));
      TQDBPage* p = m->GetPage(1, no);
      std::memset(p->Data(), 0x20, p->DataSize());
      m->MarkDirty(p);
      m->PutPage(p);
      // The count given to Arm starts from this point, so the writes the child has already made
      // are subtracted. The process then ends with only the first 100 bytes of the page written.
      fault.Arm(kQDBFaultAllWrites, pageWrite - fault.Count(kQDBFaultAllWrites), faTornExit, false,
                TQDBFaultFileSystem::kDefaultExitCode, 100);
      m->ApplyChanges(1);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child has three ways to end: the fault's own exit code, 3 for an unexpected exception and
  // 0 if the fault never struck. Only the first means that the commit was cut off as planned.
  ASSERT_EQ(WEXITSTATUS(status), TQDBFaultFileSystem::kDefaultExitCode);
  std::vector<uint8_t> crashed = ReadAll(Path("a.qdb"));
  // With 100 bytes written, byte 41 is new and byte 200 is still old.
  EXPECT_EQ(crashed[380 + uint64_t(no) * 256 + 41], 0x20) << "the page write began";
  EXPECT_EQ(crashed[380 + uint64_t(no) * 256 + 200], 0x10) << "and was torn";
  {
    bool ro = true, repair = false;
    auto m = OpenDb(Path("a.qdb"), ro, repair);
    EXPECT_FALSE(repair);
    EXPECT_EQ(PageMark(*m, no), 0x10);
  }
  // The read-only open may look past the torn page but must not repair the file, so the bytes are
  // the same as right after the crash.
  EXPECT_EQ(ReadAll(Path("a.qdb")), crashed);
  auto m = OpenDb(Path("a.qdb"));
  EXPECT_EQ(PageMark(*m, no), 0x10);
  EXPECT_EQ(m->DBHeader().WriteChangesState, 2);
  // Once the old state is restored the journal is emptied, so the next open has nothing to play
  // back.
  EXPECT_EQ(ReadAll(TQDBRollbackJournal::JournalFileName(Path("a.qdb"))).size(), 0u);
}

}  // namespace

namespace {

// Damaged files: random bytes of the head, the map pages and page headers
// changed. Opening, reading every page, allocating and freeing must either
// work or raise EQDBException; nothing may crash or read out of bounds.
TEST_F(TDiskEngine, RandomlyDamagedFilesFailCleanly) {
  {
    TQDBDiskPageManager m;
    m.CreateAndOpenDatabase(Path("good.qdb"), nullptr, 256, 2);
    for (int i = 0; i < 40; ++i) {
      TQDBPage* p = m.AddPage(1, ptTableRecord);
      // Gives the pages different headers, so that damage falls on varied content.
      p->SetNextPageNo(i);
      m.PutPage(p);
    }
    m.ApplyChanges(1);
  }
  const std::vector<uint8_t> good = ReadAll(Path("good.qdb"));
  // A fixed seed gives the same damage on each run, so a failing round can be repeated.
  uint32_t seed = 7;
  // The comma steps the generator first and then returns the value without its low 8 bits, which
  // repeat quickly in a generator of this kind.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
  int opened = 0;
  for (int round = 0; round < 250; ++round) {
    std::vector<uint8_t> bad = good;
    int changes = 1 + int(next() % 4);
    for (int c = 0; c < changes; ++c) {
      size_t region = next() % 3;
      // Region 0 is the 380 bytes in front of the pages, region 1 the first two 256-byte pages,
      // and region 2 any place in the file. The small areas that hold the structure are therefore
      // hit far more often than their size would suggest.
      size_t pos = region == 0 ? next() % 380 : region == 1 ? 380 + next() % 512 : next() % bad.size();
      bad[pos] = uint8_t(next());
    }
    WriteAll(Path("bad.qdb"), bad);
    // A journal left by an earlier round could otherwise be played back into this round's file and
    // hide its damage.
    QDBDefaultFileSystem().DeleteFile(TQDBRollbackJournal::JournalFileName(Path("bad.qdb")));
    try {
      auto m = std::make_unique<TQDBDiskPageManager>();
      bool ro = false, repair = false, multi = false;
      m->OpenDatabase(Path("bad.qdb"), nullptr, ro, repair, false, multi);
      ++opened;
      // The page count may itself be damaged, so the loop stops at 200 pages at most.
      for (int32_t no = 0; no < std::min(m->DBHeader().TotalPageCount, 200); ++no) {
        // Caught page by page, so one unreadable page does not keep the later ones from being
        // tried. An exception of another type is not caught and fails the test.
        try {
          m->PutPage(m->GetPage(1, no));
        } catch (const EQDBException&) {
        }
      }
      std::vector<int32_t> got;
      try {
        // Allocates and frees directly through the free-space manager, so that damaged maps are
        // used for more than lookups.
        for (int i = 0; i < 5; ++i) got.push_back(m->FreeSpaceManager()->GetPage(-1));
        for (int32_t p : got) m->FreeSpaceManager()->FreePage(p);
        m->PutPage(m->AddPage(1, ptTableRecord));
        m->ApplyChanges(1);
      } catch (const EQDBException&) {
      }
    } catch (const EQDBException&) {
    }
  }
  // Without this the test would still pass if all 250 files were refused at the open and no page
  // was ever read.
  EXPECT_GT(opened, 30) << "most single-byte damages still open";
}

}  // namespace

namespace {

// Two processes share a file; one dies half-way through a commit. The other
// undoes that commit under the header lock before its own commit.
TEST_F(TDiskEngine, SurvivorUndoesAnotherProcessesInterruptedCommit) {
  std::string file = Path("shared.qdb");
  int32_t p = MakeDb(file, 0x10, 256);
  int32_t q;
  {
    TQDBDiskPageManager m;
    bool ro = false, repair = false, multi = false;
    m.OpenDatabase(file, nullptr, ro, repair, false, multi);
    TQDBPage* page = m.AddPage(1, ptTableRecord);
    q = page->PageNo();
    std::memset(page->Data(), 0x30, page->DataSize());
    m.PutPage(page);
    m.ApplyChanges(1);
  }
  // Opened before the fork, so it is already using the file when the other process dies and cannot
  // rely on recovery during its own open.
  auto survivor = std::make_unique<TQDBDiskPageManager>();
  bool ro = false, repair = false, multi = true;
  survivor->OpenDatabase(file, nullptr, ro, repair, false, multi);
  ASSERT_TRUE(multi);
  pid_t pid = ::fork();
  if (pid == 0) {
    TQDBFaultFileSystem fault(QDBDefaultFileSystem());
    QDBTest::TScopedFileSystem use(fault);
    try {
      // The child opens a manager of its own and leaves the inherited survivor alone. Ending
      // through _exit skips the destructors, so the child's copy of the survivor never closes
      // anything.
      auto m = std::make_unique<TQDBDiskPageManager>();
      bool ro2 = false, repair2 = false, multi2 = true;
      m->OpenDatabase(file, nullptr, ro2, repair2, false, multi2);
      TQDBPage* page = m->GetPage(1, p);
      std::memset(page->Data(), 0x20, page->DataSize());
      m->MarkDirty(page);
      m->PutPage(page);
      // Journal created (rename), written, synced, header, then the torn page.
      fault.Arm(kQDBFaultAllWrites, 5, faTornExit, false, TQDBFaultFileSystem::kDefaultExitCode, 100);
      m->ApplyChanges(1);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), TQDBFaultFileSystem::kDefaultExitCode);
  // The survivor changes q and never p, so p can return to 0x10 only if the commit first undoes
  // the dead process's work.
  TQDBPage* page = survivor->GetPage(1, q);
  std::memset(page->Data(), 0x31, page->DataSize());
  survivor->MarkDirty(page);
  survivor->PutPage(page);
  survivor->ApplyChanges(1);
  // The whole page has to be compared. The torn write covered 100 bytes, the 40 of the page header
  // and the first 60 of data, so the last byte alone would look old in any case.
  EXPECT_TRUE(PageIs(*survivor, p, 0x10));
  survivor.reset();
  auto m = OpenDb(file);
  EXPECT_TRUE(PageIs(*m, p, 0x10));
  EXPECT_TRUE(PageIs(*m, q, 0x31));
  EXPECT_EQ(m->DBHeader().WriteChangesState, 2);
}

// A commit that fails and cannot be undone at once leaves its journal for
// whoever comes next. When another handle has played it back and committed
// since, the failed handle's late undo must not bring its old images back
// over that newer commit.
TEST_F(TDiskEngine, LateUndoOfAFailedCommitKeepsAnotherHandlesNewerCommit) {
  std::string file = Path("shared.qdb");
  int32_t p = MakeDb(file, 0x10, 256);
  // Both handles must really be shared, so each open checks that multi was not turned off.
  auto open = [&] {
    auto m = std::make_unique<TQDBDiskPageManager>();
    bool ro = false, repair = false, multi = true;
    m->OpenDatabase(file, nullptr, ro, repair, false, multi);
    EXPECT_TRUE(multi);
    return m;
  };
  auto mark = [](TQDBDiskPageManager& m, TQDBPage* page, uint8_t v) {
    std::memset(page->Data(), v, page->DataSize());
    m.MarkDirty(page);
    m.PutPage(page);
  };
  auto a = open();
  auto b = open();
  TQDBFaultFileSystem fault(QDBDefaultFileSystem());
  {
    QDBTest::TScopedFileSystem use(fault);
    mark(*a, a->GetPage(1, p), 0x20);
    // The journal's write goes through; the header write that follows
    // fails, and so does every write after it, the undo's included.
    fault.Arm(QDBFaultOp(fopWrite), 2, faFail, true);
    EXPECT_THROW(a->ApplyChanges(1), EQDBException);
    fault.Disarm();
  }
  // The undo failed together with the commit, so the handle must remember that recovery is still
  // due. The rest of the test depends on this state.
  ASSERT_TRUE(a->NeedsRecovery());
  // Drops the handle's own pending pages. The journal stays in place for b to find.
  a->CancelChanges(1);

  mark(*b, b->GetPage(1, p), 0x31);
  b->ApplyChanges(1);
  // The second commit adds a page, so the file also has newer page and map contents that a late
  // undo by a could destroy.
  TQDBPage* added = b->AddPage(1, ptTableRecord);
  int32_t q = added->PageNo();
  std::memset(added->Data(), 0x32, added->DataSize());
  b->PutPage(added);
  b->ApplyChanges(1);
  const int32_t pages = b->DBHeader().TotalPageCount;

  // This commit is where a catches up. It has to notice that its journal was already dealt with
  // and then build on b's state.
  TQDBPage* other = a->AddPage(1, ptTableRecord);
  int32_t r = other->PageNo();
  std::memset(other->Data(), 0x33, other->DataSize());
  a->PutPage(other);
  a->ApplyChanges(1);
  EXPECT_FALSE(a->NeedsRecovery());
  // A handle still working from its old map could hand out the page that b has already taken.
  EXPECT_NE(r, q);
  a.reset();
  b.reset();

  auto m = OpenDb(file);
  EXPECT_TRUE(PageIs(*m, p, 0x31));
  EXPECT_TRUE(PageIs(*m, q, 0x32));
  EXPECT_TRUE(PageIs(*m, r, 0x33));
  // The page count must not fall back to the value in a's old header image.
  EXPECT_GE(m->DBHeader().TotalPageCount, pages);
  EXPECT_EQ(m->DBHeader().WriteChangesState, 2);
}

}  // namespace

namespace {

TEST(TQDBDivisorTest, AgreesWithTheRemainderAtTheEdges) {
  // Covers 1, powers of two, odd numbers and the 32-bit limits. The last two divisors are larger
  // than any 32-bit number, so 0 is the only value they divide.
  const int64_t divisors[] = {1, 2, 3, 7, 255, 256, 32448, 129792, 523960, 2147483647, 4294967295ll,
                              int64_t(1) << 32, int64_t(1) << 36};
  for (int64_t d : divisors) {
    TQDBDivisorTest t(d);
    std::vector<uint64_t> ns = {0, 1, 2, 3, 2147483647u, 2147483646u, 4294967295u, 4294967294u};
    for (uint64_t k : {uint64_t(1), uint64_t(2), uint64_t(3), uint64_t(1000)})
      for (int64_t delta : {-1, 0, 1}) {
        // Takes the numbers just below, at and just above a multiple: for d = 7 and k = 2 these
        // are 13, 14 and 15. A delta of -1 turns into a huge unsigned value, and the sum wraps
        // round to the right result. Numbers beyond 32 bits are left out, since Divides takes a
        // uint32_t.
        uint64_t n = uint64_t(d) * k + uint64_t(delta);
        if (n <= 0xFFFFFFFFull) ns.push_back(n);
      }
    for (uint64_t n : ns) EXPECT_EQ(t.Divides(uint32_t(n)), n % uint64_t(d) == 0) << n << " by " << d;
  }
}

// The manager's own system-page test must say what the free-space map says,
// for the geometries whose map pages fall close together.
TEST_F(TDiskEngine, SystemPageTestMatchesTheFreeSpaceMap) {
  const struct {
    uint16_t PageSize, Extent;
  } geometries[] = {{256, 1}, {256, 3}, {512, 8}, {4096, 8}};
  for (auto& g : geometries) {
    TQDBDiskPageManager m;
    m.CreateAndOpenDatabase(Path("g" + std::to_string(g.PageSize) + "-" + std::to_string(g.Extent) + ".qdb"), nullptr,
                            g.PageSize, g.Extent);
    auto* fsm = m.FreeSpaceManager();
    const int64_t e = fsm->EAMPage_PagesAddressed();
    std::vector<int32_t> pages = {-1, 0, 1, 2, INT32_MAX, INT32_MAX - 1};
    for (int32_t n = 0; n < 20000; ++n) pages.push_back(n);
    // Adds the pages around the first five multiples of the range that one of these map pages
    // covers, because a formula that is off by one would go wrong there. The minimum is taken in
    // 64 bits, before the cast, so that large multiples do not overflow.
    for (int64_t k = 1; k < 6; ++k)
      for (int64_t delta : {-2, -1, 0, 1, 2}) pages.push_back(int32_t(std::min<int64_t>(k * e + delta, INT32_MAX)));
    int systemPages = 0;
    for (int32_t n : pages) {
      ASSERT_EQ(m.IsSystemPage(n), fsm->IsSystemPage(n)) << n << " at page size " << g.PageSize;
      systemPages += m.IsSystemPage(n);
    }
    // Guards against the two tests agreeing only because both always answer no.
    EXPECT_GT(systemPages, 2);
    // Page 0 is a system page, and an ordinary GetPage must refuse it.
    EXPECT_EQ(CodeOf([&] { m.GetPage(1, 0); }), 30434);
  }
}

}  // namespace

namespace {

// A commit writes a run of adjacent pages with one call, keeps each page's
// place and content, and a gap in the run starts a new call.
TEST_F(TDiskEngine, AdjacentDirtyPagesGoOutInOneWriteEach) {
  const std::string f = Path("runs.qdb");
  std::vector<int32_t> pages;
  {
    TQDBDiskPageManager m;
    m.CreateAndOpenDatabase(f, nullptr, 512, 8);
    for (int i = 0; i < 40; ++i) {
      TQDBPage* p = m.AddPage(1, ptTableRecord);
      pages.push_back(p->PageNo());
      // First contents run from 0x40 to 0x67 and rewritten ones from 0xA0 to 0xBD. No two values
      // coincide, so a page written to another page's place is noticed.
      std::memset(p->Data(), 0x40 + i, p->DataSize());
      m.PutPage(p);
    }
    m.ApplyChanges(1);
  }
  // The write count below relies on neighbours in this list being neighbours in the file. A page
  // number skipped between entries 20 and 29 would split the run and raise the count.
  ASSERT_TRUE(std::is_sorted(pages.begin(), pages.end()));
  // Every other page rewritten, and then a stretch of ten in a row.
  TQDBFaultFileSystem fault(QDBDefaultFileSystem());
  uint64_t writes = 0;
  {
    QDBTest::TScopedFileSystem use(fault);
    auto m = OpenDb(f);
    auto rewrite = [&](int32_t no, uint8_t mark) {
      TQDBPage* p = m->GetPage(1, no, ptTableRecord);
      std::memset(p->Data(), mark, p->DataSize());
      m->MarkDirty(p);
      m->PutPage(p);
    };
    for (int i = 0; i < 10; i += 2) rewrite(pages[size_t(i)], uint8_t(0xA0 + i));
    for (int i = 20; i < 30; ++i) rewrite(pages[size_t(i)], uint8_t(0xA0 + i));
    // Taken after the pages have been changed in memory, so only the commit's own writes are
    // counted.
    const uint64_t before = fault.Count(fopWrite);
    m->ApplyChanges(1);
    writes = fault.Count(fopWrite) - before;
  }
  // The journal and its voiding, two header writes, five single pages and
  // one run of ten.
  EXPECT_EQ(writes, 2u + 2u + 5u + 1u);
  auto m = OpenDb(f);
  for (int i = 0; i < 40; ++i) {
    const bool rewritten = (i < 10 && i % 2 == 0) || (i >= 20 && i < 30);
    EXPECT_TRUE(PageIs(*m, pages[size_t(i)], uint8_t(rewritten ? 0xA0 + i : 0x40 + i))) << i;
  }
}

}  // namespace

namespace {

// A process that ends part-way through the gathered write of a run (the
// tear inside the run's third page) or at any other write of the commit
// leaves every page of the run either all old or all new after reopening.
TEST_F(TDiskEngine, CrashInsideTheWriteOfARunLeavesTheOldOrTheNewPages) {
  const std::string f = Path("run.qdb");
  const uint16_t pageSize = 512;
  std::vector<int32_t> pages;
  {
    TQDBDiskPageManager m;
    m.CreateAndOpenDatabase(f, nullptr, pageSize, 8);
    for (int i = 0; i < 6; ++i) {
      TQDBPage* p = m.AddPage(1, ptTableRecord);
      pages.push_back(p->PageNo());
      std::memset(p->Data(), 0x10, p->DataSize());
      m.PutPage(p);
    }
    m.ApplyChanges(1);
  }
  const std::vector<uint8_t> base = ReadAll(f);
  // Shared by the trial run and the child processes, so that both commit the same pages in the
  // same order.
  auto rewriteAll = [&](TQDBDiskPageManager& m) {
    for (int32_t no : pages) {
      TQDBPage* p = m.GetPage(1, no, ptTableRecord);
      std::memset(p->Data(), 0x77, p->DataSize());
      m.MarkDirty(p);
      m.PutPage(p);
    }
    m.ApplyChanges(1);
  };
  uint64_t writes = 0;
  {
    TQDBFaultFileSystem fault(QDBDefaultFileSystem());
    QDBTest::TScopedFileSystem use(fault);
    {
      auto m = OpenDb(f);
      // Counted after the open, just as the children arm their fault after theirs, so write k
      // means the same write in both.
      const uint64_t before = fault.Count(fopWrite);
      rewriteAll(*m);
      writes = fault.Count(fopWrite) - before;
    }
  }
  ASSERT_GE(writes, 4u);
  for (uint64_t k = 1; k <= writes; ++k) {
    // Each round starts from the committed file without a journal, since the round before changed
    // both.
    WriteAll(f, base);
    QDBDefaultFileSystem().DeleteFile(TQDBRollbackJournal::JournalFileName(f));
    pid_t pid = ::fork();
    if (pid == 0) {
      TQDBFaultFileSystem fault(QDBDefaultFileSystem());
      QDBTest::TScopedFileSystem use(fault);
      try {
        auto m = OpenDb(f);
        // Round k ends the process at the commit's write number k. The tear comes after 2 * 512 +
        // 256 = 1280 bytes, which in the gathered write leaves two pages complete and the third
        // half written.
        fault.Arm(QDBFaultOp(fopWrite), k, faTornExit, false, TQDBFaultFileSystem::kDefaultExitCode,
                  2 * pageSize + pageSize / 2);
        rewriteAll(*m);
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Checked first because the exit code means nothing if the child was killed by a signal.
    ASSERT_TRUE(WIFEXITED(status)) << k;
    ASSERT_EQ(WEXITSTATUS(status), TQDBFaultFileSystem::kDefaultExitCode) << k;
    auto m = OpenDb(f);
    // Either outcome is allowed, depending on where the commit stopped. The first page decides
    // which one this round expects, and then all the other bytes of the run must agree with it.
    const uint8_t mark = PageMark(*m, pages[0]);
    ASSERT_TRUE(mark == 0x10 || mark == 0x77) << k;
    for (int32_t no : pages) EXPECT_TRUE(PageIs(*m, no, mark)) << "page " << no << " at write " << k;
  }
}

}  // namespace
