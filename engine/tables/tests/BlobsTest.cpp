// BLOB storage: values of every layout written through field streams,
// read back byte-exact, replaced and deleted without leaving pages behind;
// small-page packing and item ids; the reading of item 255; and damaged
// BLOB pages that must not make a delete free someone else's pages.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "QDBBlobs.h"
#include "QDBCipherPageEncryption.h"
#include "QDBConst.h"
#include "RecordsTestUtil.h"

namespace {

// The same arguments give the same bytes, so tests rebuild an expected value instead of keeping
// it. The seed matters only for random bytes. Compressible bytes depend on the position alone: a
// 16-byte text repeats and is shifted by 0 to 6 from one 4096-byte stretch to the next.
std::vector<uint8_t> Pattern(size_t aSize, uint32_t aSeed, bool aCompressible) {
  std::vector<uint8_t> v(aSize);
  std::mt19937 rng(aSeed);
  for (size_t i = 0; i < aSize; ++i)
    v[i] = aCompressible ? uint8_t("quirebook notes "[i % 16] + (i / 4096) % 7) : uint8_t(rng());
  return v;
}

TEST(BlobFormats, HeadersLocatorsAndDescriptorsAreLittleEndianAtTheirOffsets) {
  // The bytes within each of the first three fields differ, so a swapped or misplaced byte shows.
  // The -2 checks that the sign survives. The fields take 2 + 4 + 8 + 8 = 22 bytes.
  TQDBBlobItemHeader h;
  h.ItemID = 0x0102;
  h.NumBlocks = 0x03040506;
  h.DataSize = 0x0708090A0B0C0D0E;
  h.UncompressedSize = -2;
  uint8_t b[TQDBBlobItemHeader::kSize];
  h.Encode(b);
  const uint8_t headerBytes[] = {0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A,
                                 0x09, 0x08, 0x07, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(b, b + sizeof b), std::vector<uint8_t>(headerBytes, headerBytes + sizeof headerBytes));
  const TQDBBlobItemHeader back = TQDBBlobItemHeader::Decode(b);
  EXPECT_EQ(back.ItemID, h.ItemID);
  EXPECT_EQ(back.NumBlocks, h.NumBlocks);
  EXPECT_EQ(back.DataSize, h.DataSize);
  EXPECT_EQ(back.UncompressedSize, h.UncompressedSize);

  TQDBLargeBlobLocator l;
  l.ListPageNo = 0x11223344;
  l.ListOffset = 0x5566;
  l.EntryCount = 7;
  uint8_t lb[TQDBLargeBlobLocator::kSize];
  l.Encode(lb);
  // Four bytes of page number, two of offset and four of entry count make 10. Together with the
  // 22-byte header they fill the first 32 bytes of a large value.
  const uint8_t locatorBytes[] = {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 7, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(lb, lb + sizeof lb), std::vector<uint8_t>(locatorBytes, locatorBytes + 10));

  TQDBPartialTemporaryBLOBDescriptor d;
  d.NumBlocks = 3;
  // This size needs 33 bits, so a field cut to 32 bits would read back as 0.
  d.UncompressedSize = 0x100000000;
  d.CompressedSize = 5;
  uint8_t db[TQDBPartialTemporaryBLOBDescriptor::kSize];
  d.Encode(db);
  const uint8_t descriptorBytes[] = {3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(db, db + sizeof db), std::vector<uint8_t>(descriptorBytes, descriptorBytes + 20));
  const auto dback = TQDBPartialTemporaryBLOBDescriptor::Decode(db);
  EXPECT_EQ(dback.UncompressedSize, d.UncompressedSize);
  EXPECT_EQ(dback.CompressedSize, d.CompressedSize);
}

// A table with one plain and one compressed BLOB field on a real database file. Values go in by
// WriteField, which fills only the record buffer, and then by Post or Repost, which store the
// values and the record and commit. Load and ReadField bring them back. Store and Fetch skip
// records and streams and work on a value's location directly; Store leaves its pages uncommitted,
// so the test must apply or cancel them.
class BlobTest : public TDiskFileTest {
protected:
  // These are indexes into FTable.Defs, where ID takes 0, so they depend on the order of the Add
  // calls in Open.
  static constexpr int32_t kPlain = 1, kZlib = 2;  // field numbers

  void Open(uint16_t aPageSize = 4096, bool aEncrypted = false) {
    if (aEncrypted) {
      FPM = std::make_unique<TQDBDiskPageManager>();
      FPM->CreateAndOpenDatabase(Path("t.qdb"), QDBPageEncryptionFor(TQDBPassword("secret", craRijndael_128)),
                                 aPageSize);
    } else {
      CreateFile(aPageSize);
    }
    FTable.Defs.Add("ID", aftLargeint);
    FTable.Defs.Add("Plain", aftBlob);
    FTable.Defs.Add("Packed", aftMemo);
    FTable.Defs[kZlib].BLOBCompressionAlgorithm = acaZLIB;
    FTable.Defs[kZlib].BLOBCompressionMode = 1;
    // Offsets are worked out once all fields are added, because the buffer sizes and Location
    // below depend on them.
    FTable.Defs.RecalcFieldOffsets();
    FTable.Fields = std::make_unique<TQDBBaseFieldManager>(&FTable.Defs);
    FTable.Records = std::make_unique<TQDBDiskRecordManager>(FPM.get(), FTable.Fields.get(), kTestTableID);
    FTable.Records->Init(FTable.Defs.GetMemoryRecordBufferSize(), FTable.Defs.GetDiskRecordBufferSize(), 3);
    FTable.Records->CreateRecordPageIndex(FSession);
    FBlobs = std::make_unique<TQDBDiskBlobManager>(FPM.get(), FTable.Records.get(), FTable.Fields.get());
    FBlobs->CreateBlobPageIndex(FSession);
    FPM->ApplyChanges(FSession);
    // Taken after the commit, so the count includes the pages of the still empty indexes. A test
    // that deletes all it stored must come back to this number.
    FBaseline = UsedPages();
  }
  void TearDown() override {
    // The BLOB manager was given a pointer to the page manager, so it goes before the base class
    // frees that one.
    FBlobs.reset();
    TDiskFileTest::TearDown();
  }
  int64_t UsedPages() {
    int64_t used = 0, free = 0;
    FPM->FreeSpaceManager()->CountPages(used, free);
    return used;
  }
  // Nothing reaches the file here. The finished stream is handed to the record buffer, where it
  // waits for WriteBlobs.
  void WriteField(std::vector<uint8_t>& aRecord, int32_t aField, const std::vector<uint8_t>& aBytes,
                  TQDBBLOBOpenMode aMode = bomWrite) {
    auto s = FBlobs->CreateBlobStream(FSession, aRecord.data(), aField, aMode);
    if (aMode == bomReadWrite) s->Seek(int64_t(0), soEnd);  // compressed streams only append
    for (size_t done = 0; done < aBytes.size();) {
      // Long values go through several writes: 50 MB takes 175 of them. This tests that a stream
      // joins its pieces correctly.
      const size_t n = std::min<size_t>(aBytes.size() - done, 300000);
      ASSERT_EQ(s->Write(aBytes.data() + done, int64_t(n)), int64_t(n));
      done += n;
    }
    FBlobs->WriteBLOBFieldToRecordBuffer(aRecord.data(), *s);
  }
  std::vector<uint8_t> ReadField(std::vector<uint8_t>& aRecord, int32_t aField) {
    auto s = FBlobs->CreateBlobStream(FSession, aRecord.data(), aField, bomRead);
    std::vector<uint8_t> out(size_t(s->GetSize()));
    for (size_t done = 0; done < out.size();) {
      const int64_t n = s->Read(out.data() + done, int64_t(std::min<size_t>(out.size() - done, 250000)));
      // A read that gives nothing ends the loop, which would otherwise never finish.
      if (n <= 0) break;
      done += size_t(n);
    }
    // Opening the stream left a cache entry for this record buffer. It is released here so that
    // the entry count returns to zero.
    FBlobs->ClearBlobsInRecordBuffer(aRecord.data(), false);
    return out;
  }
  TQDBPageItemID Post(std::vector<uint8_t>& aRecord) {
    // Values are stored before the record, so that the record is written with their locations in
    // it.
    FBlobs->WriteBlobs(FSession, aRecord.data());
    TQDBPageItemID id;
    EXPECT_TRUE(FTable.Records->AddRecord(FSession, aRecord.data(), id));
    FPM->ApplyChanges(FSession);
    return id;
  }
  void Repost(std::vector<uint8_t>& aRecord, const TQDBPageItemID& aID) {
    // As in Post, the values go first: the record must be updated with the locations of the new
    // values, not those of the replaced ones.
    FBlobs->WriteBlobs(FSession, aRecord.data());
    EXPECT_TRUE(FTable.Records->UpdateRecord(FSession, aRecord.data(), aID));
    FPM->ApplyChanges(FSession);
  }
  // Reads the record into a fresh buffer, so the caller sees what was stored and not what an
  // earlier buffer still holds.
  std::vector<uint8_t> Load(const TQDBPageItemID& aID) {
    std::vector<uint8_t> r(FTable.Defs.GetMemoryRecordBufferSize());
    TQDBNavigationInfo n;
    n.RecordID = aID;
    n.RecordBuffer = r.data();
    FTable.Records->GetRecordBuffer(FSession, n);
    EXPECT_EQ(n.GetRecordResult, grrOK);
    return r;
  }
  TQDBPageItemID Location(const std::vector<uint8_t>& aRecord, int32_t aField) const {
    return QDBGetBlobLocation(aRecord.data() + FTable.Defs[aField].MemoryOffset);
  }
  TQDBPageItemID Store(const std::vector<uint8_t>& aBytes) {
    TQDBDiskBLOBCache v;
    // The value is stored without compression, so both sizes are the same.
    v.UncompressedSize = int64_t(aBytes.size());
    v.SetData(aBytes.data(), int64_t(aBytes.size()));
    return FBlobs->StoreValue(FSession, v);
  }
  std::vector<uint8_t> Fetch(const TQDBPageItemID& aLocation) {
    TQDBDiskBLOBCache v;
    FBlobs->LoadValue(FSession, aLocation, v);
    // An absent item loads as a value without data and comes back as an empty vector, not as an
    // error.
    return v.DataSize ? std::vector<uint8_t>(v.BlobData.get(), v.BlobData.get() + v.DataSize) : std::vector<uint8_t>();
  }
  // Pages freed by the session but not yet committed. A session without an entry has none.
  size_t RemovedPages() {
    const TQDBSessionPageInfo* s = FPM->FindSessionInfo(FSession);
    return s ? size_t(s->RemovedPageNumbers.Count()) : 0;
  }

  // A large value is read from the pages the session changed where it has
  // them and from the file for the rest.
  void CheckLargeValueReads() {
    const size_t D = FPM->PageDataSize();
    std::vector<uint8_t> bytes(300000);
    // The i / D term shifts the byte pattern at each page length, which helps to show a page taken
    // from the wrong place.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131 + i / D);
    const TQDBPageItemID loc = Store(bytes);
    EXPECT_EQ(Fetch(loc), bytes) << "before the commit";
    FPM->ApplyChanges(FSession);
    EXPECT_EQ(Fetch(loc), bytes) << "after the commit";

    TQDBLargeBlobLayout layout;
    ASSERT_TRUE(FBlobs->ReadLargeLayout(FSession, loc.PageNo, layout));
    // A page in the middle, so that unchanged pages lie on both sides of the changed one.
    const size_t k = layout.DataPages.size() / 2;
    TQDBPage* page = FPM->GetPage(FSession, layout.DataPages[k], ptTableBlob);
    page->Data()[7] ^= 0xFF;
    FPM->MarkDirty(page);
    FPM->PutPage(page);
    // The first page holds D - 32 bytes of the value after header and locator, and the pages
    // between are full. With D = 4056 and k = 37 the byte is 4024 + 36 * 4056 + 7 = 150047.
    const size_t at = (D - 32) + (k - 1) * D + 7;
    bytes[at] ^= 0xFF;
    EXPECT_EQ(Fetch(loc), bytes) << "a page changed and not committed";
    // Cancelling drops the changed page, so the next read must show the committed byte again.
    FPM->CancelChanges(FSession);
    bytes[at] ^= 0xFF;
    EXPECT_EQ(Fetch(loc), bytes) << "the change given up";
  }

  TTestTable FTable;
  std::unique_ptr<TQDBDiskBlobManager> FBlobs;
  int64_t FBaseline = 0;
};

TEST_F(BlobTest, ValuesOfEveryLayoutRoundTripAreReplacedAndDeletedWithoutLeavingPages) {
  Open();
  const size_t D = FPM->PageDataSize();
  // D - 25 is the longest value stored as a small item and D - 24 the shortest large one. 2 * D -
  // 36 leaves four bytes on the last data page for the page list, and 2 * D - 32 leaves none.
  // These borders are exact for the plain field only, as compression changes the stored size.
  const size_t sizes[] = {0, 1, D - 25, D - 24, 2 * D - 36, 2 * D - 32, 100 * 1024};
  for (size_t size : sizes)
    for (int32_t field : {kPlain, kZlib}) {
      SCOPED_TRACE("size " + std::to_string(size) + " field " + std::to_string(field));
      const auto bytes = Pattern(size, uint32_t(size), field == kZlib);
      auto rec = FTable.NewRecord(1);
      WriteField(rec, field, bytes);
      // An empty value is not stored at all: the field becomes NULL and has no location.
      EXPECT_EQ(IsNull(uint32_t(field), rec.data()), size == 0);
      const TQDBPageItemID id = Post(rec);
      // Storing the values also releases their cache entries.
      EXPECT_EQ(FBlobs->CacheEntryCount(), 0);
      auto stored = Load(id);
      EXPECT_EQ(QDBBlobLocationIsStored(Location(stored, field)), size > 0);
      EXPECT_EQ(ReadField(stored, field), bytes);

      // Replace with another size, then read back from the file again.
      const auto other = Pattern(size / 2 + 3000, uint32_t(size) + 1, field == kZlib);
      // The new size can change the layout: a plain value of D - 25 = 4031 bytes becomes one of
      // 5015, so a small item turns into a large value.
      WriteField(stored, field, other);
      Repost(stored, id);
      auto again = Load(id);
      EXPECT_EQ(ReadField(again, field), other);

      // The buffer holds the locations that DeleteBlobs needs, and DeleteRecord does not delete
      // the values by itself in this test's order of calls.
      FBlobs->DeleteBlobs(FSession, again.data());
      ASSERT_TRUE(FTable.Records->DeleteRecord(FSession, id));
      FPM->ApplyChanges(FSession);
      EXPECT_EQ(UsedPages(), FBaseline);
      EXPECT_EQ(FBlobs->BlobPageIndex()->GetEntryCount(FSession), 0);
    }
}

TEST_F(BlobTest, LargeValuesReadChangedPagesFromTheSessionAndTheRestFromThePlainFile) {
  Open();
  CheckLargeValueReads();
}

TEST_F(BlobTest, LargeValuesReadChangedPagesFromTheSessionAndTheRestFromTheEncryptedFile) {
  Open(4096, true);
  CheckLargeValueReads();
}

TEST_F(BlobTest, TheSmallLargeBoundaryAndWhereThePageListGoes) {
  Open();
  const int32_t D = FPM->PageDataSize();
  ASSERT_EQ(D, 4056);
  // A small item needs 22 bytes of header and the page 2 bytes of item count. 4031 + 24 stays one
  // below D, while 4032 + 24 equals D and is already stored as large.
  EXPECT_NE(Store(Pattern(4031, 1, false)).PageItemNo, kQDBLargeBlobItemNo);
  // The data starts 32 bytes into the first page and the list takes four bytes a page. 4032 bytes
  // run 8 bytes into a second page, which has room for the two entries. 3 * D bytes run 32 bytes
  // into a fourth page, which takes all four.
  struct Case {
    int32_t Size;
    size_t ListPagesOfTheirOwn;
    bool ListStartsInLastDataPage;
  };
  // 2D - 32: the last data page is exactly full, so the list gets a page;
  // 2D - 36: four bytes of room hold one entry, the other goes on a new page.
  for (const Case& c : {Case{4032, 0, true}, Case{2 * D - 32, 1, false}, Case{2 * D - 36, 1, true},
                        Case{3 * D, 0, true}}) {
    SCOPED_TRACE(c.Size);
    const auto bytes = Pattern(size_t(c.Size), uint32_t(c.Size), false);
    const TQDBPageItemID loc = Store(bytes);
    ASSERT_EQ(loc.PageItemNo, kQDBLargeBlobItemNo);
    TQDBLargeBlobLayout layout;
    std::string why;
    ASSERT_TRUE(FBlobs->ReadLargeLayout(FSession, loc.PageNo, layout, &why)) << why;
    EXPECT_EQ(layout.ListPages.size(), c.ListPagesOfTheirOwn);
    EXPECT_EQ(layout.Locator.ListPageNo == layout.DataPages.back(), c.ListStartsInLastDataPage);
    EXPECT_EQ(Fetch(loc), bytes);
  }
}

TEST_F(BlobTest, SmallValuesSharePagesShiftOnDeleteAndReuseItemIds) {
  Open();
  const TQDBPageItemID a = Store(Pattern(1000, 1, false));
  const TQDBPageItemID b = Store(Pattern(1000, 2, false));
  ASSERT_EQ(a.PageNo, b.PageNo);
  // Each item takes 1000 + 22 bytes. The page's 2-byte item count is not part of the allocated
  // space.
  EXPECT_EQ(FBlobs->BlobPageIndex()->GetBlobPageAllocatedSpace(FSession, a.PageNo), 2044);
  FBlobs->DeleteValue(FSession, a);
  EXPECT_EQ(FBlobs->BlobPageIndex()->GetBlobPageAllocatedSpace(FSession, a.PageNo), 1022);
  EXPECT_EQ(Fetch(b), Pattern(1000, 2, false));
  TQDBPage* page = FPM->GetPage(FSession, b.PageNo);
  // The first item header follows the 2-byte count. It now carries the id of b, whose location
  // stays valid because it names an id and not an offset.
  EXPECT_EQ(TQDBBlobItemHeader::Decode(page->Data() + 2).ItemID, int16_t(b.PageItemNo));  // shifted down
  FPM->PutPage(page);
  FBlobs->DeleteValue(FSession, b);
  // With its last item gone the page leaves the index, which answers -1, and joins the session's
  // removed pages until the commit.
  EXPECT_EQ(FBlobs->BlobPageIndex()->GetBlobPageAllocatedSpace(FSession, a.PageNo), -1);
  EXPECT_EQ(RemovedPages(), 1u);
  FPM->ApplyChanges(FSession);
  EXPECT_EQ(UsedPages(), FBaseline);

  // Ids 0, 1, 2; after deleting 1 the count is 2 and 2 is taken, so 3.
  std::vector<TQDBPageItemID> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(Store(Pattern(100, uint32_t(i), false)));
  EXPECT_EQ(ids[2].PageItemNo, 2);
  FBlobs->DeleteValue(FSession, ids[1]);
  EXPECT_EQ(Store(Pattern(100, 9, false)).PageItemNo, 3);
  // A second delete of the same item is refused, whereas reading it is not an error.
  EXPECT_EQ(CodeOf([&] { FBlobs->DeleteValue(FSession, ids[1]); }), 20171);
  // An absent item reads as no value.
  EXPECT_TRUE(Fetch(ids[1]).empty());
}

// Room freed anywhere in a BLOB page index of many leaves is found again:
// new values go into the pages that deletes left half empty, not onto new
// pages. A room summary that a rollback left behind the index costs at most
// a new page, never a value written where it does not fit.
TEST_F(BlobTest, NewSmallValuesFillRoomFreedAnywhereInTheIndex) {
  // Small pages hold few values and few index entries, so 900 values are enough to give the index
  // several leaves.
  Open(512);
  // 100-byte values take 122 bytes: three to a 472-byte page data area.
  std::vector<std::pair<TQDBPageItemID, uint32_t>> values;
  // The seed is kept beside the location, so the bytes can be rebuilt for the check at the end.
  for (uint32_t i = 0; i < 900; ++i) values.emplace_back(Store(Pattern(100, i, false)), i);
  FPM->ApplyChanges(FSession);
  std::set<int32_t> pages;
  for (const auto& v : values) pages.insert(v.first.PageNo);
  // A fourth value would need 4 * 122 = 488 bytes, more than the page has, so 900 values fill 300
  // pages.
  ASSERT_EQ(pages.size(), 300u);
  TQDBBTreeCheckInfo info;
  FBlobs->BlobPageIndex()->Tree().CheckIntegrity(FSession, info);
  ASSERT_GE(info.PageCount, 5);  // leaves in the middle of the index

  // One value off each page from the 100th to the 199th in page order.
  const std::vector<int32_t> order(pages.begin(), pages.end());
  const std::set<int32_t> middle(order.begin() + 100, order.begin() + 200);
  std::set<int32_t> emptied;
  for (auto it = values.begin(); it != values.end();) {
    // The insert succeeds once per page, so just one value goes from each of the 100 pages, and
    // each keeps two.
    if (middle.count(it->first.PageNo) && emptied.insert(it->first.PageNo).second) {
      FBlobs->DeleteValue(FSession, it->first);
      it = values.erase(it);
    } else {
      ++it;
    }
  }
  FPM->ApplyChanges(FSession);
  const int64_t used = UsedPages();
  // There are 100 gaps for 100 values of the same size, so a single value put elsewhere would show
  // in the page count.
  for (uint32_t i = 0; i < 100; ++i) {
    const TQDBPageItemID loc = Store(Pattern(100, 1000 + i, false));
    EXPECT_EQ(middle.count(loc.PageNo), 1u) << loc.PageNo;
    values.emplace_back(loc, 1000 + i);
  }
  FPM->ApplyChanges(FSession);
  EXPECT_EQ(UsedPages(), used);

  // Deletes that are rolled back leave the summary counting room the
  // pages no longer have: the values stored next must not go there.
  for (size_t k = 0; k < 10; ++k) FBlobs->DeleteValue(FSession, values[k * 50].first);
  FPM->CancelChanges(FSession);
  std::vector<std::pair<TQDBPageItemID, uint32_t>> more;
  for (uint32_t i = 0; i < 10; ++i) more.emplace_back(Store(Pattern(100, 2000 + i, false)), 2000 + i);
  FPM->ApplyChanges(FSession);
  values.insert(values.end(), more.begin(), more.end());
  // The older values are read again as well, because a value written where it does not fit would
  // damage its neighbours.
  for (const auto& [loc, seed] : values) ASSERT_EQ(Fetch(loc), Pattern(100, seed, false)) << seed;
  FBlobs->BlobPageIndex()->Tree().CheckIntegrity(FSession, info);
  // The index must account for 900 - 100 + 100 + 10 = 910 values of 122 bytes, which is 111020.
  EXPECT_EQ(FBlobs->BlobPageIndex()->GetValueSum(FSession), int64_t(values.size()) * 122);
}

TEST_F(BlobTest, NoSmallValueGetsAnItemIdThatReadsAsALargeValue) {
  // A one-byte value takes 23 bytes, so 300 of them need 6900 and fit on one page of this size. A
  // 4096-byte page would be full before the ids got as far as 255.
  Open(8192);
  std::vector<std::pair<TQDBPageItemID, uint8_t>> stored;
  for (int i = 0; i < 300; ++i) {
    const TQDBPageItemID loc = Store({uint8_t(i)});
    ASSERT_NE(loc.PageItemNo, kQDBAmbiguousBlobItemNo);
    ASSERT_NE(loc.PageItemNo, kQDBLargeBlobItemNo);
    stored.emplace_back(loc, uint8_t(i));
  }
  // First and last value share a page, which shows that the ids really ran past the reserved
  // numbers there and did not start again on a new page.
  EXPECT_EQ(stored.front().first.PageNo, stored.back().first.PageNo);
  for (const auto& [loc, value] : stored) EXPECT_EQ(Fetch(loc), std::vector<uint8_t>{value});
}

TEST_F(BlobTest, ItemTwoFiftyFiveIsReadTheWayItsPageSuggests) {
  Open();
  const int32_t D = FPM->PageDataSize();
  // A large value whose location carries item 255 (as an old file may).
  const auto big = Pattern(size_t(3 * D), 5, false);
  const TQDBPageItemID large = Store(big);
  // The number 255 alone does not say which layout is meant. This page has the form of a large
  // value, so the whole value is read.
  EXPECT_EQ(Fetch({large.PageNo, kQDBAmbiguousBlobItemNo}), big);
  // A small item whose id is 255 on a page that does not look large.
  const auto small = Pattern(200, 6, false);
  const TQDBPageItemID loc = Store(small);
  TQDBPage* page = FPM->GetPage(FSession, loc.PageNo, ptTableBlob);
  // The id of the page's first item lies right after the 2-byte item count.
  QDBPutI16(page->Data() + 2, 255);
  FPM->MarkDirty(page);
  FPM->PutPage(page);
  EXPECT_FALSE(FBlobs->AmbiguousLocationLooksLarge(FSession, loc.PageNo));
  EXPECT_EQ(Fetch({loc.PageNo, kQDBAmbiguousBlobItemNo}), small);
  // A delete has to settle the same question. Taken for a large value, this item would have its
  // bytes read as a page list.
  FBlobs->DeleteValue(FSession, {loc.PageNo, kQDBAmbiguousBlobItemNo});
  EXPECT_EQ(FBlobs->BlobPageIndex()->GetBlobPageAllocatedSpace(FSession, loc.PageNo), -1);
  // The data pages must go too, not just an item on the first page; the page count below shows it.
  FBlobs->DeleteValue(FSession, {large.PageNo, kQDBAmbiguousBlobItemNo});
  FPM->ApplyChanges(FSession);
  EXPECT_EQ(UsedPages(), FBaseline);
}

TEST_F(BlobTest, DamagedBlobPagesFailWithoutFreeingAnyPage) {
  Open();
  const int32_t D = FPM->PageDataSize();
  // Another structure's page: a record page of the table.
  auto rec = FTable.NewRecord(1);
  const TQDBPageItemID recordID = Post(rec);

  // Apply gets the first page of a stored value and spoils it or its page list. Large chooses
  // between a value of 3 * D bytes and one of 500. A large value has its header at offset 0 and
  // its locator at 22, so the data size is at 6, the list page at 22 and the entry count at 28. On
  // a small page the item count comes first and moves the header to 2.
  struct Damage {
    const char* Name;
    bool Large;
    bool ReadFails;
    std::function<void(TQDBPage* aFirst)> Apply;
  };
  const Damage cases[] = {
      {"page list names a record page", true, true,
       [&](TQDBPage* p) {
         const auto loc = TQDBLargeBlobLocator::Decode(p->Data() + 22);
         TQDBPage* list = FPM->GetPage(FSession, loc.ListPageNo);
         // The second list entry now names the record page. A delete that trusted the list would
         // free that page along with the value.
         QDBPutI32(list->Data() + loc.ListOffset + 4, recordID.PageNo);
         FPM->MarkDirty(list);
         FPM->PutPage(list);
       }},
      {"page list names a page twice", true, true,
       [&](TQDBPage* p) {
         const auto loc = TQDBLargeBlobLocator::Decode(p->Data() + 22);
         TQDBPage* list = FPM->GetPage(FSession, loc.ListPageNo);
         // The third entry repeats the second, so a delete that followed the list would free one
         // page twice.
         QDBPutI32(list->Data() + loc.ListOffset + 8, QDBGetI32(list->Data() + loc.ListOffset + 4));
         FPM->MarkDirty(list);
         FPM->PutPage(list);
       }},
      {"entry count larger than the size needs", true, true, [&](TQDBPage* p) { QDBPutI32(p->Data() + 28, 40); }},
      {"list beyond the file", true, true, [&](TQDBPage* p) { QDBPutI32(p->Data() + 22, 1 << 24); }},
      {"size far beyond the file", true, true, [&](TQDBPage* p) { QDBPutU64(p->Data() + 6, uint64_t(1) << 40); }},
      {"negative size", true, true, [&](TQDBPage* p) { QDBPutU64(p->Data() + 6, uint64_t(-5)); }},
      {"small item count too high", false, true, [&](TQDBPage* p) { QDBPutU16(p->Data(), 200); }},
      {"small item size past the page", false, true, [&](TQDBPage* p) { QDBPutU64(p->Data() + 2 + 6, uint64_t(D)); }},
      {"small items disagree with the index", false, false, [&](TQDBPage* p) { QDBPutU64(p->Data() + 2 + 6, 10); }},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto bytes = Pattern(c.Large ? size_t(3 * D) : 500, 3, false);
    const TQDBPageItemID loc = Store(bytes);
    FPM->ApplyChanges(FSession);
    TQDBPage* first = FPM->GetPage(FSession, loc.PageNo, ptTableBlob);
    c.Apply(first);
    FPM->MarkDirty(first);
    FPM->PutPage(first);
    // Counted after the damage and before the delete, so any page the refused delete gave up shows
    // as a difference.
    const size_t removedBefore = RemovedPages();
    // One case reads without an error: an item size of 10 is possible in itself. Only the delete
    // notices it, as the index has 522 bytes for the page and the item now accounts for 32.
    if (c.ReadFails) {
      EXPECT_NE(CodeOf([&] { Fetch(loc); }), 0);
    }
    EXPECT_EQ(CodeOf([&] { FBlobs->DeleteValue(FSession, loc); }), 20171);
    EXPECT_EQ(RemovedPages(), removedBefore);
    // Cancelling brings back the committed page, so the value can be deleted properly and the next
    // case starts without it.
    FPM->CancelChanges(FSession);
    FBlobs->DeleteValue(FSession, loc);  // the undamaged value goes
    FPM->ApplyChanges(FSession);
  }
  // A location on a page of another type (here one the cache holds, so
  // the page layer does not check its type) or outside the file is refused.
  for (const TQDBPageItemID& loc : {TQDBPageItemID{recordID.PageNo, 0}, TQDBPageItemID{recordID.PageNo, 255},
                                    TQDBPageItemID{-7, 0}, TQDBPageItemID{1 << 24, 3}}) {
    SCOPED_TRACE(loc.PageNo);
    // Reading and deleting report different codes for the same bad location.
    EXPECT_EQ(CodeOf([&] { Fetch(loc); }), 20162);
    EXPECT_EQ(CodeOf([&] { FBlobs->DeleteValue(FSession, loc); }), 20171);
  }
  // With the large item number only some error is required, not a particular code.
  EXPECT_NE(CodeOf([&] { FBlobs->DeleteValue(FSession, {recordID.PageNo, kQDBLargeBlobItemNo}); }), 0);
  EXPECT_EQ(RemovedPages(), 0u);
  FBlobs->DeleteBlobs(FSession, rec.data());
  ASSERT_TRUE(FTable.Records->DeleteRecord(FSession, recordID));
  FPM->ApplyChanges(FSession);
  // The record page came through all the refused deletes, since its record could still be deleted
  // and the page count is back at the start.
  EXPECT_EQ(UsedPages(), FBaseline);
}

TEST_F(BlobTest, AReadStreamKeepsItsValueWhenTheEntryGoesAndCopiesItOnlyWhenWrittenTo) {
  Open();
  const auto value = Pattern(20000, 4, false);
  auto rec = FTable.NewRecord(1);
  WriteField(rec, kPlain, value);
  const TQDBPageItemID id = Post(rec);
  auto stored = Load(id);
  // Rewinds first, so a stream can be read again after an edit or an earlier read.
  auto readAll = [](TQDBStream& aStream) {
    std::vector<uint8_t> out(size_t(aStream.GetSize()));
    aStream.SetPosition(0);
    EXPECT_EQ(aStream.Read(out.data(), int64_t(out.size())), int64_t(out.size()));
    return out;
  };

  auto early = FBlobs->CreateBlobStream(FSession, stored.data(), kPlain, bomRead);
  // The cache entry goes while the stream is still open. The stream must keep the bytes alive by
  // itself.
  FBlobs->ClearBlobsInRecordBuffer(stored.data(), true);
  EXPECT_EQ(FBlobs->CacheEntryCount(), 0);
  EXPECT_EQ(readAll(*early), value);

  // Both streams are opened on the same stored value before anything is written, so an edit made
  // in shared bytes would show in the reader.
  auto editor = FBlobs->CreateBlobStream(FSession, stored.data(), kPlain, bomReadWrite);
  auto reader = FBlobs->CreateBlobStream(FSession, stored.data(), kPlain, bomRead);
  editor->SetPosition(100);
  ASSERT_EQ(editor->Write("XYZ", 3), 3);
  auto edited = value;
  std::memcpy(edited.data() + 100, "XYZ", 3);
  EXPECT_EQ(readAll(*editor), edited);
  EXPECT_EQ(readAll(*reader), value) << "another stream on the value keeps the stored bytes";
  // Handing the edited value to the record buffer replaces what it held, and the open reader must
  // still see the old bytes.
  FBlobs->WriteBLOBFieldToRecordBuffer(stored.data(), *editor);
  EXPECT_EQ(readAll(*reader), value);
  Repost(stored, id);
  auto again = Load(id);
  EXPECT_EQ(ReadField(again, kPlain), edited);
}

TEST_F(BlobTest, EmptyStreamsCacheEntriesAndDirectTransfer) {
  Open();
  auto rec = FTable.NewRecord(1);
  WriteField(rec, kPlain, Pattern(5000, 1, false));
  const TQDBPageItemID id = Post(rec);
  auto stored = Load(id);
  ASSERT_TRUE(QDBBlobLocationIsStored(Location(stored, kPlain)));
  // Writing an empty stream makes the field NULL and deletes the value.
  WriteField(stored, kPlain, {});
  // The field is NULL at once, but the stored value is deleted only by the Repost that follows.
  EXPECT_TRUE(IsNull(kPlain, stored.data()));
  Repost(stored, id);
  EXPECT_FALSE(QDBBlobLocationIsStored(Location(stored, kPlain)));
  EXPECT_EQ(UsedPages(), FBaseline + 1);  // the record page only

  // Appending in read-write mode keeps what was there.
  WriteField(stored, kZlib, Pattern(3000, 2, true));
  WriteField(stored, kZlib, Pattern(1000, 3, true), bomReadWrite);
  Repost(stored, id);
  auto both = Pattern(3000, 2, true);
  const auto tail = Pattern(1000, 3, true);
  both.insert(both.end(), tail.begin(), tail.end());
  auto again = Load(id);
  EXPECT_EQ(ReadField(again, kZlib), both);

  // Direct transfer copies the stored image between records.
  const uint8_t* data = nullptr;
  TQDBPartialTemporaryBLOBDescriptor d;
  FBlobs->GetDirectBlobInfoFromRecordBuffer(FSession, again.data(), data, d, kZlib);
  // The descriptor gives the size before compression: 3000 + 1000 bytes.
  EXPECT_EQ(d.UncompressedSize, 4000);
  EXPECT_GT(d.NumBlocks, 0);
  auto copy = FTable.NewRecord(2);
  FBlobs->SetDirectBlobInfoFromRecordBuffer(FSession, copy.data(), data, d, kZlib);
  // The source's entries are released only after the copy has been given the data.
  FBlobs->ClearBlobsInRecordBuffer(again.data(), false);
  const TQDBPageItemID copyID = Post(copy);
  auto copied = Load(copyID);
  EXPECT_EQ(ReadField(copied, kZlib), both);
  FBlobs->GetDirectBlobInfoFromRecordBuffer(FSession, copied.data(), data, d, kPlain);
  // A field without a value gives a null pointer and size zero, in place of what the earlier call
  // left in these variables.
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(d.CompressedSize, 0);

  // An unreleased entry is reported when the manager goes.
  FBlobs->ReadBlob(FSession, copied.data(), kZlib);
  EXPECT_EQ(FBlobs->CacheEntryCount(), 1);
  // The refusal leaves the manager usable: once the entry is released, the same call succeeds.
  EXPECT_EQ(CodeOf([&] { FBlobs->Destroy(); }), 20150);
  FBlobs->ClearBlobsInRecordBuffer(copied.data(), false);
  FBlobs->Destroy();

  // Emptying deletes every record's values.
  FBlobs->Empty(FSession);
  FTable.Records->Empty(FSession);
  FPM->ApplyChanges(FSession);
  EXPECT_EQ(UsedPages(), FBaseline);
}

TEST_F(BlobTest, StreamsOnUnreadableValuesFail) {
  Open();
  auto rec = FTable.NewRecord(1);
  WriteField(rec, kPlain, Pattern(700, 1, false));
  const TQDBPageItemID id = Post(rec);
  auto stored = Load(id);
  const TQDBPageItemID loc = Location(stored, kPlain);
  // Code tells how far opening a stream gets. 300 items cannot fit on the page, so loading fails
  // with 20162. A logical size of -1, at offset 14 of the item header, passes the loading and is
  // refused afterwards with 20248.
  struct Case {
    const char* Name;
    int32_t Code;
    std::function<void(TQDBPage*)> Damage;
  };
  for (const Case& c : {Case{"items past the page", 20162, [](TQDBPage* p) { QDBPutU16(p->Data(), 300); }},
                        Case{"negative logical size", 20248,
                             [](TQDBPage* p) { QDBPutU64(p->Data() + 2 + 14, uint64_t(-1)); }}}) {
    SCOPED_TRACE(c.Name);
    TQDBPage* page = FPM->GetPage(FSession, loc.PageNo, ptTableBlob);
    c.Damage(page);
    FPM->MarkDirty(page);
    FPM->PutPage(page);
    EXPECT_EQ(CodeOf([&] { FBlobs->CreateBlobStream(FSession, stored.data(), kPlain, bomRead); }), c.Code);
    // A value that could not be loaded leaves no half-built entry; one
    // that loaded stays cached until the record buffer is released.
    EXPECT_EQ(FBlobs->CacheEntryCount(), c.Code == 20162 ? 0 : 1);
    // The second case leaves an entry in the cache. It is released together with the damage, so
    // that no later stream is served from it.
    FBlobs->ClearBlobsInRecordBuffer(stored.data(), false);
    FPM->CancelChanges(FSession);
  }
  // A write-only stream needs nothing stored; a field without a block size
  // cannot have a stream at all.
  EXPECT_NO_THROW(FBlobs->CreateBlobStream(FSession, stored.data(), kPlain, bomWrite));
  FTable.Defs[kPlain].BLOBBlockSize = 0;
  // The same call succeeded just before, so the missing block size alone is the cause.
  EXPECT_EQ(CodeOf([&] { FBlobs->CreateBlobStream(FSession, stored.data(), kPlain, bomWrite); }), 20149);
}

TEST_F(BlobTest, FiftyMegabytesPlainAndCompressed) {
  Open();
  // At D = 4056 these 52428800 bytes take 12927 data pages, and at four bytes an entry the page
  // list alone runs over many pages.
  const auto plain = Pattern(50u << 20, 11, false);
  const auto packed = Pattern(50u << 20, 12, true);
  auto rec = FTable.NewRecord(1);
  WriteField(rec, kPlain, plain);
  WriteField(rec, kZlib, packed);
  // Both values belong to one record, so a single WriteBlobs call has to store them together.
  const TQDBPageItemID id = Post(rec);
  auto stored = Load(id);
  EXPECT_TRUE(ReadField(stored, kPlain) == plain);
  EXPECT_TRUE(ReadField(stored, kZlib) == packed);
  FBlobs->DeleteBlobs(FSession, stored.data());
  ASSERT_TRUE(FTable.Records->DeleteRecord(FSession, id));
  FPM->ApplyChanges(FSession);
  EXPECT_EQ(UsedPages(), FBaseline);
}

}  // namespace
