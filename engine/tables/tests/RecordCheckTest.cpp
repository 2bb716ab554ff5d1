// The read-only check of record and BLOB storage: a sound table passes with
// its figures, and each kind of damage is reported, without an exception,
// without following a link out of the file or round a cycle.
#include <gtest/gtest.h>

#include <set>

#include "QDBRecordCheck.h"
#include "RecordOperationsTestUtil.h"

namespace {

// Gives each test a table with known BLOB values, ways to damage it on its pages, and a check
// whose findings can be searched as text. Damage is committed, so a check after Reconnect meets it
// as stored data.
class RecordCheckTest : public TRecordTableTest {
protected:
  struct TFixture {
    std::string Table;
    // In insertion order: the position of a record here is also its ID and its position in Blobs.
    std::vector<TQDBPageItemID> Records;
    std::vector<TQDBPageItemID> Blobs;  // Body of each record
    TQDBPageItemID PackedOfRecord1;
  };

  // Six records: small and large Body values (one large value with its page
  // list on a page of its own), one record with two small values, one
  // without any.
  TFixture Populate(const std::string& aTable) {
    CreateTable(aTable);
    // The number of data bytes in a page. Large sizes are given in terms of it, so they span pages
    // whatever the page size is.
    const size_t D = FData->PageManager()->PageDataSize();
    // The values 500, 700 and 100 are stored as small items, 3 * D and 2 * D - 32 as large values,
    // and size 0 stores nothing. Many damage cases depend on these positions: Blobs[0] is small,
    // Blobs[2] and Blobs[4] are large, record 3 has no body.
    const size_t bodies[] = {500, 700, 3 * D, 0, 2 * D - 32, 100};
    TFixture f;
    f.Table = aTable;
    for (size_t i = 0; i < std::size(bodies); ++i) {
      auto rec = NewRecord(aTable, int64_t(i), "r" + std::to_string(i));
      WriteBlob(aTable, rec, kBody, TestBytes(bodies[i], uint32_t(i)));
      if (i == 1) WriteBlob(aTable, rec, kPacked, TestBytes(900, 9, true));
      f.Records.push_back(Ops(aTable).InsertRecord(Cursor(aTable), rec.data()));
    }
    // The records are read back because the place of each value is taken from the stored record,
    // not from the buffer that was inserted.
    for (const TQDBPageItemID& id : f.Records) {
      auto rec = Load(aTable, id);
      f.Blobs.push_back(SlotOf(aTable, rec, kBody));
      if (id == f.Records[1]) f.PackedOfRecord1 = SlotOf(aTable, rec, kPacked);
    }
    return f;
  }
  TQDBPageItemID SlotOf(const std::string& aTable, const std::vector<uint8_t>& aRecord, int32_t aField) {
    // Reads the location from the memory form of the record, hence MemoryOffset. Stored pages hold
    // the disk form, for which SetStoredSlot uses DiskOffset.
    return QDBGetBlobLocation(aRecord.data() + Open(aTable).FieldDefs()[aField].MemoryOffset);
  }

  struct TOutcome {
    TQDBRecordCheckResult Result;
    std::vector<std::string> Conflicts;
    // Joins all findings, one to a line, so an empty string means there are none. Leaks get a
    // prefix of their own, which lets a case look for them or demand that there are none.
    std::string All() const {
      std::string s;
      for (const auto& e : Result.Errors) s += e + "\n";
      for (const auto& e : Conflicts) s += e + "\n";
      for (const auto& e : Result.Leaks) s += "leak: " + e + "\n";
      return s;
    }
  };
  // Runs the check with a fresh set of page claims. The check reports the pages it meets through
  // the callback, and a page claimed for two uses ends up among the conflicts.
  TOutcome Check(const std::string& aTable, int64_t aStoredCountDelta = 0) {
    TQDBRecordCheckTable t = QDBRecordCheckTableOf(Open(aTable));
    t.StoredRecordCount += aStoredCountDelta;
    TQDBPageClaims claims;
    TOutcome o;
    o.Result = QDBCheckTableRecords(FData->PageManager(), S(), t, claims.Callback());
    o.Conflicts = claims.Conflicts();
    return o;
  }

  // Changes a committed page in place.
  void Damage(int32_t aPageNo, const std::function<void(TQDBPage*)>& aChange) {
    // The page is fetched, changed, marked dirty and given back, and only then committed. Without
    // MarkDirty the change might not be written, and a check after Reconnect would find the old
    // page.
    TQDBPage* p = FData->PageManager()->GetPage(S(), aPageNo);
    aChange(p);
    FData->PageManager()->MarkDirty(p);
    FData->PageManager()->PutPage(p);
    FData->Commit(S(), false);
  }
  // Rewrites a stored record's disk slot of a BLOB field.
  void SetStoredSlot(const std::string& aTable, const TQDBPageItemID& aRecordID, int32_t aField,
                     const TQDBPageItemID& aLocation) {
    TQDBDiskTableData& t = Open(aTable);
    const int32_t M = t.RecordManager()->MaxRecordsOnPage();
    // One bit for each record slot, rounded up to whole bytes: 87 slots need (87 + 7) / 8 = 11
    // bytes. The records follow directly, R bytes each, so record n starts at bitmap + n * R.
    const uint32_t bitmap = uint32_t((M + 7) / 8);
    const uint32_t R = t.FieldDefs().GetDiskRecordBufferSize();
    Damage(aRecordID.PageNo, [&](TQDBPage* p) {
      QDBSetBlobLocation(p->Data() + bitmap + aRecordID.PageItemNo * R + t.FieldDefs()[aField].DiskOffset, aLocation);
    });
  }
  // Tells a case where the list of pages of a large value is stored, so that it can overwrite an
  // entry. It must be called before the damage, while the layout can still be read.
  TQDBLargeBlobLayout Layout(const std::string& aTable, int32_t aFirstPageNo) {
    TQDBLargeBlobLayout l;
    EXPECT_TRUE(Ops(aTable).BlobManager().ReadLargeLayout(S(), aFirstPageNo, l));
    return l;
  }
};

// The figures follow from Populate: six records, three small bodies plus one packed value, and two
// large bodies.
TEST_F(RecordCheckTest, ASoundTableHasNoFindingsAndItsFiguresAddUp) {
  const TFixture f = Populate("Sound");
  const TOutcome o = Check("Sound");
  EXPECT_EQ(o.All(), "");
  EXPECT_EQ(o.Result.RecordCount, 6);
  EXPECT_EQ(o.Result.SmallBlobCount, 4);  // 500, 700, 100 and the packed value
  EXPECT_EQ(o.Result.LargeBlobCount, 2);

  // Every page the table's structures use is claimed; the rest of the used
  // pages are the file's own and the table's internal files.
  TQDBPageClaims claims;
  // A second run with claims of its own, because Check keeps only the conflicts and not the owners
  // of the pages.
  QDBCheckTableRecords(FData->PageManager(), S(), QDBRecordCheckTableOf(Open("Sound")), claims.Callback());
  for (const TQDBPageItemID& b : f.Blobs)
    if (QDBBlobLocationIsStored(b)) {
      EXPECT_TRUE(claims.Owners().count(b.PageNo)) << b.PageNo;
    }
  for (const TQDBPageItemID& r : f.Records) EXPECT_TRUE(claims.Owners().count(r.PageNo));
  // Index pages are claimed as well, so a page shared between an index and a record or BLOB would
  // be noticed.
  EXPECT_TRUE(claims.Owners().count(IndexRoot("Sound", "ByName")));
}

// The pages the indexes name are exactly the record pages: what a rebuild
// of the record page index may trust. A table without indexes proves none.
TEST_F(RecordCheckTest, TheIndexesNameEveryRecordPageAndNoOther) {
  const TFixture f = Populate("Sound");
  // Sets, because several records can share a page and only the page numbers matter.
  std::set<int32_t> expected, named;
  for (const TQDBPageItemID& r : f.Records) expected.insert(r.PageNo);
  std::string why;
  ASSERT_TRUE(QDBRecordPagesNamedByIndexes(FData->PageManager(), S(), QDBRecordCheckTableOf(Open("Sound")), named, why))
      << why;
  EXPECT_EQ(named, expected);
  TQDBRecordCheckTable bare = QDBRecordCheckTableOf(Open("Sound"));
  // Without index roots nothing can confirm the record pages. The call must then answer false and
  // also empty the set, which still holds the pages of the successful call above.
  bare.IndexRoots.clear();
  EXPECT_FALSE(QDBRecordPagesNamedByIndexes(FData->PageManager(), S(), bare, named, why));
  EXPECT_TRUE(named.empty());
}

// Each case builds a table, proves it sound, damages one thing and looks for the matching finding.
// The check has to get to its end each time, without an exception and without writing.
TEST_F(RecordCheckTest, EachKindOfDamageIsReported) {
  struct Case {
    const char* Name;
    const char* Expected;  // in the findings
    // Gets the fixture of the sound table and commits its damage before it returns.
    std::function<void(const TFixture& f)> Apply;
    // Not in the findings: values of records the check could not reach are
    // not leaks.
    const char* Absent = nullptr;
  };
  const Case cases[] = {
      {"a record's bit cleared", "holds 5 records, the index says 6",
       [this](const TFixture& f) {
         // Bit 3 of the first bitmap byte belongs to record 3, the fourth one inserted. Clearing
         // it leaves five records on the page, while the record page index still counts six.
         Damage(f.Records[3].PageNo, [&](TQDBPage* p) { p->Data()[0] &= uint8_t(~(1u << 3)); });
       }},
      {"a bitmap bit beyond the slots", "bitmap bits are set beyond its 87 slots",
       [this](const TFixture& f) {
         // With 87 slots the valid bits are 0 to 86. The top bit of byte 10 is number 10 * 8 + 7 =
         // 87, the first one that stands for no slot.
         Damage(f.Records[0].PageNo, [&](TQDBPage* p) { p->Data()[10] |= 0x80; });
       }},
      {"a record page of another table", "belongs to object",
       [this](const TFixture& f) {
         Damage(f.Records[0].PageNo, [&](TQDBPage* p) { p->SetObjectID(p->ObjectID() + 1); });
       }},
      {"a record page of another type", "has page type 11",
       [this](const TFixture& f) {
         // The page is no longer accepted as a record page, so its records are not read and their
         // BLOB values seem to have no owner. Reporting those as leaks would be wrong, which is
         // why "leak:" must be absent here.
         Damage(f.Records[0].PageNo, [&](TQDBPage* p) { p->SetPageType(ptTableBlob); });
       },
       "leak:"},
      {"a slot naming an item its page lacks", "holds no item 40",
       [this](const TFixture& f) {
         // The page itself is right and only the item number is wrong, so checking the page type
         // alone would not notice it.
         SetStoredSlot(f.Table, f.Records[0], kBody, {f.Blobs[0].PageNo, 40});
       }},
      {"two records naming one item", "another record names the same item",
       [this](const TFixture& f) { SetStoredSlot(f.Table, f.Records[5], kBody, f.Blobs[0]); }},
      {"an item no record names", "leak: ",
       [this](const TFixture& f) {
         // Page -1 stands for no value. Record 5 gives up its 100-byte body this way, while the
         // item stays on its page and in the index: a leak.
         SetStoredSlot(f.Table, f.Records[5], kBody, {-1, kQDBLargeBlobItemNo});
       }},
      {"a slot naming a page outside the file", "lies outside the file",
       [this](const TFixture& f) {
         // Page 16777216 is far past the end of the file, so the number has to be compared with
         // the file size before the page is read.
         SetStoredSlot(f.Table, f.Records[0], kBody, {1 << 24, kQDBLargeBlobItemNo});
       }},
      {"a slot naming a record page as a large value", "first page is not a BLOB page",
       [this](const TFixture& f) {
         // The page exists and belongs to the same table, so only its type shows that no large
         // value can start there.
         SetStoredSlot(f.Table, f.Records[0], kBody, {f.Records[0].PageNo, kQDBLargeBlobItemNo});
       }},
      {"small items that disagree with the index", "the index says",
       [this](const TFixture& f) {
         TQDBBTreeBlobPageIndex* idx = Open(f.Table).BlobPageIndex();
         const int32_t taken = idx->GetBlobPageAllocatedSpace(S(), f.Blobs[0].PageNo);
         // Here the page stays right and its index entry is made 22 bytes too large. The check has
         // to compare the two figures and not rely on either.
         idx->UpdatePageEntry(S(), f.Blobs[0].PageNo, uint16_t(taken + 22));
         FData->Commit(S(), false);
       }},
      {"a small item count past the page", "do not lie within the page",
       [this](const TFixture& f) {
         // The first two bytes of a small BLOB page hold its item count. With 900 items the check
         // would run past the page if it did not test the count first.
         Damage(f.Blobs[0].PageNo, [&](TQDBPage* p) { QDBPutU16(p->Data(), 900); });
       }},
      {"a large value's list naming a record page", "has page type 10",
       [this](const TFixture& f) {
         const auto l = Layout(f.Table, f.Blobs[2].PageNo);
         Damage(l.Locator.ListPageNo, [&](TQDBPage* p) {
           // List entries are page numbers of four bytes, so offset 4 is the second entry. The
           // page named there has type 10, a record page, and not the type of a BLOB page.
           QDBPutI32(p->Data() + l.Locator.ListOffset + 4, f.Records[0].PageNo);
         });
       }},
      {"a large value's list naming a small BLOB page", "is used by both",
       [this](const TFixture& f) {
         const auto l = Layout(f.Table, f.Blobs[2].PageNo);
         Damage(l.Locator.ListPageNo, [&](TQDBPage* p) {
           // The same entry now names a page that the small values use. Its type raises no
           // objection, so what shows is that two owners claim one page.
           QDBPutI32(p->Data() + l.Locator.ListOffset + 4, f.Blobs[0].PageNo);
         });
       }},
      {"a large value's list chain leaving the file", "page list chain is broken",
       [this](const TFixture& f) {
         // Changes the link at offset 22 of the value's first page, so the chain of page lists
         // leads out of the file and must not be followed.
         Damage(f.Blobs[4].PageNo, [&](TQDBPage* p) { QDBPutI32(p->Data() + 22, 1 << 24); });
       }},
      {"two records naming one large value", "another record names the same large value",
       [this](const TFixture& f) { SetStoredSlot(f.Table, f.Records[3], kBody, f.Blobs[2]); }},
      {"an index page whose child is its own root", "is reached twice",
       [this](const TFixture& f) {
         // Turns the root into an inner node whose single child is the root itself. A walk that
         // did not remember the pages it had visited would not end.
         const int32_t root = IndexRoot(f.Table, "ByName");
         Damage(root, [&](TQDBPage* p) {
           TQDBBTreePageHeader h;
           h.Decode(p->Data());
           h.IsLeaf = 0;
           h.EntryCount = 1;
           h.Encode(p->Data());
           // The child page number stands behind the header and the key prefix, whose length is
           // taken from the header just decoded.
           QDBPutI32(p->Data() + TQDBBTreePageHeader::kSize + h.KeyPrefixSize, root);
         });
       }},
      {"a record page index node leading round", "record page index: page",
       [this](const TFixture& f) {
         // The same kind of cycle in the index that leads to the record pages. The records cannot
         // be reached through it, so again their values must not be called leaks.
         const int32_t root = Open(f.Table).RecordManager()->RecordPageIndex()->RootPageNo();
         Damage(root, [&](TQDBPage* p) {
           TQDBBTreePageHeader h;
           h.Decode(p->Data());
           h.IsLeaf = 0;
           h.Encode(p->Data());
           QDBPutI32(p->Data() + TQDBBTreePageHeader::kSize + h.KeyPrefixSize, root);
         });
       },
       "leak:"},
      {"a BLOB page index listing a record page", "small BLOB page",
       [this](const TFixture& f) {
         TQDBBTreeBlobPageIndex* idx = Open(f.Table).BlobPageIndex();
         // Enters a record page with 100 used bytes into the index of small BLOB pages. The check
         // has to look at the page and not take the entry's word for what it is.
         idx->InsertPageEntry(S(), f.Records[0].PageNo, 100);
         FData->Commit(S(), false);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A table of its own per case: the damaged ones stay in the file.
    const TFixture f = Populate("Damaged" + std::to_string(n++));
    // Without this a finding might have been there before the damage, and the case would prove
    // nothing.
    ASSERT_EQ(Check(f.Table).All(), "");
    c.Apply(f);
    Reconnect();  // the check reads the damaged pages from the file
    const std::string findings = Check(f.Table).All();
    EXPECT_NE(findings.find(c.Expected), std::string::npos) << findings;
    // The damage must be reported as a finding of its own, with the check carrying on afterwards
    // rather than giving up.
    EXPECT_EQ(findings.find("check stopped"), std::string::npos) << findings;
    if (c.Absent) {
      EXPECT_EQ(findings.find(c.Absent), std::string::npos) << findings;
    }
    EXPECT_EQ(PendingPages(), 0u) << "the check writes nothing";
  }
}

}  // namespace

namespace {

// Random inserts, updates and deletes with BLOB values of every layout,
// some of them failing on a duplicate key, checked against a model of what
// the table must hold and by the record check.
class RandomRecordOperationsTest : public TRecordTableTest {
protected:
  // What one record must hold, kept apart from the table. RecordID is where the insert put it, and
  // since updates do not change it, Verify also proves that records stay in place.
  struct TModelRecord {
    std::string Name;
    std::vector<uint8_t> Body, Packed;
    TQDBPageItemID RecordID;
  };

  std::vector<uint8_t> RandomValue(std::mt19937& aRng, bool aCompressible) {
    const size_t D = FData->PageManager()->PageDataSize();
    // Sizes from nothing to more than three pages. D - 25 and D - 24 are one byte apart just below
    // a page, and 2 * D - 32 and 3 * D + 100 need several pages.
    const size_t sizes[] = {0, 1, 37, 900, D - 25, D - 24, 2 * D - 32, 3 * D + 100};
    const size_t size = sizes[aRng() % std::size(sizes)];
    return TestBytes(size, uint32_t(aRng()), aCompressible);
  }

  // A record of table R with a random name and values, as stored and as
  // modelled.
  std::vector<uint8_t> RandomRecord(std::mt19937& aRng, int64_t aID, TModelRecord& aModel) {
    // A thousand names for hundreds of records, so equal names occur and the index on Name has to
    // cope with them.
    aModel.Name = "n" + std::to_string(aRng() % 1000);
    aModel.Body = RandomValue(aRng, false);
    aModel.Packed = RandomValue(aRng, true);
    auto rec = NewRecord("R", aID, aModel.Name);
    // Both values are written into the buffer before the record is inserted, so the insert or
    // update is what stores them with the record.
    WriteBlob("R", rec, kBody, aModel.Body);
    WriteBlob("R", rec, kPacked, aModel.Packed);
    return rec;
  }

  // Defined after the first test. Both transaction tests run it with their own seed and sizes.
  int32_t RunTransactions(uint32_t aSeed, int aRuns, int aMaxOps);

  // Compares the table with the model in full and then runs the record check. Equal counts,
  // together with each stored record matching a model record at its own place, rule out both lost
  // and extra records.
  void Verify(const std::map<int64_t, TModelRecord>& aModel) {
    auto stored = Scan("R");
    // A failed ASSERT leaves only Verify. The test that called it goes on, so later failures may
    // follow from the first.
    ASSERT_EQ(stored.size(), aModel.size());
    for (auto& [rid, rec] : stored) {
      const int64_t id = IDOf("R", rec);
      auto it = aModel.find(id);
      ASSERT_NE(it, aModel.end()) << id;
      EXPECT_EQ(it->second.RecordID, rid);
      const TQDBFieldDef& name = Open("R").FieldDefs()[kName];
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.data() + name.MemoryOffset)), it->second.Name);
      EXPECT_EQ(ReadBlob("R", rec, kBody), it->second.Body) << id;
      EXPECT_EQ(ReadBlob("R", rec, kPacked), it->second.Packed) << id;
    }
    TQDBPageClaims claims;
    const TQDBRecordCheckResult r =
        QDBCheckTableRecords(FData->PageManager(), S(), QDBRecordCheckTableOf(Open("R")), claims.Callback());
    // The text after << is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(r.Errors.empty()) << r.Errors.front();
    EXPECT_TRUE(r.Leaks.empty()) << r.Leaks.front();
    EXPECT_TRUE(claims.Conflicts().empty()) << claims.Conflicts().front();
    EXPECT_EQ(r.RecordCount, int64_t(aModel.size()));
    // An empty value takes no BLOB storage, so only the non-empty ones of both fields are counted,
    // whether stored small or large.
    EXPECT_EQ(r.SmallBlobCount + r.LargeBlobCount,
              int64_t(std::count_if(aModel.begin(), aModel.end(), [](const auto& e) { return !e.second.Body.empty(); }) +
                      std::count_if(aModel.begin(), aModel.end(), [](const auto& e) { return !e.second.Packed.empty(); })));
  }
};

// Applies 500 random operations, each committed on its own, to the table and the model alike, and
// at the end removes all records to see whether the pages come back.
TEST_F(RandomRecordOperationsTest, AgreeWithAModelAndPassTheCheck) {
  CreateTable("R");
  const int64_t baseline = UsedPages();
  // The fixed seed gives the same operations in each run, so a failing step can be repeated. An
  // added or removed call of rng changes all steps after it.
  std::mt19937 rng(20261231);
  std::map<int64_t, TModelRecord> model;
  int64_t nextID = 0;
  for (int step = 0; step < 500; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Of ten values 0 to 4 insert, 5 to 7 update, 8 and 9 delete, so the table grows over time. An
    // empty table gets an insert whatever was drawn.
    const unsigned op = rng() % 10;
    if (op < 5 || model.empty()) {
      // Insert; one in eight reuses an existing key and must change nothing.
      const bool duplicate = !model.empty() && rng() % 8 == 0;
      // A duplicate takes the key of a random model record and uses up no new ID.
      const int64_t id = duplicate ? std::next(model.begin(), long(rng() % model.size()))->first : nextID++;
      TModelRecord m;
      auto rec = RandomRecord(rng, id, m);
      if (duplicate) {
        EXPECT_NE(CodeOf([&] { Ops("R").InsertRecord(Cursor("R"), rec.data()); }), 0);
        // The failed insert leaves the new values in the buffer, so they have to be dropped here.
        // The continue skips the cache check of this step, but an entry left behind would fail it
        // in a later one.
        Ops("R").BlobManager().ClearBlobsInRecordBuffer(rec.data(), true);
        continue;
      }
      m.RecordID = Ops("R").InsertRecord(Cursor("R"), rec.data());
      model[id] = m;
    } else if (op < 8) {
      // Update: a new name, and each value replaced, cleared or kept.
      auto& [id, m] = *std::next(model.begin(), long(rng() % model.size()));
      // The update starts from the stored record, so a value that is not rewritten keeps its
      // location and has to survive.
      auto rec = Load("R", m.RecordID);
      m.Name = "u" + std::to_string(rng() % 1000);
      SetName("R", rec, m.Name);
      for (auto [field, value] : {std::pair{kBody, &m.Body}, std::pair{kPacked, &m.Packed}}) {
        switch (rng() % 3) {
          case 0:
            *value = RandomValue(rng, field == kPacked);
            WriteBlob("R", rec, field, *value);
            break;
          case 1:
            value->clear();
            WriteBlob("R", rec, field, {});
            break;
          default:
            break;
        }
      }
      Ops("R").UpdateRecord(Cursor("R"), m.RecordID, rec.data());
    } else {
      // Delete; the cursor goes to the physical neighbour.
      auto victim = std::next(model.begin(), long(rng() % model.size()));
      // The order has to be taken before the delete, since it is needed to find the record's
      // neighbours.
      const auto order = Scan("R");
      size_t at = 0;
      while (order[at].first != victim->second.RecordID) ++at;
      const auto where = Ops("R").DeleteRecord(Cursor("R"), victim->second.RecordID);
      if (at + 1 < order.size()) {
        // The position after a delete is the following record, or the preceding one if the last
        // was deleted, or the first position of an empty table.
        EXPECT_EQ(where.RecordID, order[at + 1].first);
      } else if (at > 0) {
        EXPECT_EQ(where.RecordID, order[at - 1].first);
      } else {
        EXPECT_TRUE(where.FirstPosition);
      }
      model.erase(victim);
    }
    // Values wait in a cache between writing and storing. An entry still there after the operation
    // would mean that a value was left behind.
    EXPECT_EQ(Ops("R").BlobManager().CacheEntryCount(), 0);
    // True at steps 99, 199 and so on up to 499. Reconnecting afterwards makes the following steps
    // work on what was really stored.
    if (step % 100 == 99) {
      Verify(model);
      Reconnect();
    }
  }
  Verify(model);
  // Guards the test itself: with all records on one page, the handling of several record pages
  // would not have been tried.
  EXPECT_GT(Open("R").RecordManager()->RecordPageIndex()->GetEntryCount(S()), 1) << "records span pages";
  while (!model.empty()) {
    Ops("R").DeleteRecord(Cursor("R"), model.begin()->second.RecordID);
    model.erase(model.begin());
  }
  Verify(model);
  // Records, index entries and BLOB values must have returned all their pages, so the file uses as
  // many as right after the table was created.
  EXPECT_EQ(UsedPages(), baseline);
}

// Runs of changes inside transactions that are committed or rolled back at
// random: after each, the table (kept open throughout, and reopened now and
// then) holds exactly the committed records and passes the check. Answers
// the most pages a transaction had spilled.
int32_t RandomRecordOperationsTest::RunTransactions(uint32_t aSeed, int aRuns, int aMaxOps) {
  CreateTable("R");
  const int64_t baseline = UsedPages();
  std::mt19937 rng(aSeed);
  std::map<int64_t, TModelRecord> committed;
  int64_t nextID = 0;
  int32_t mostSpilled = 0;
  for (int run = 0; run < aRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // The run changes a copy. Committing copies it back into committed, and after a rollback it is
    // simply dropped.
    std::map<int64_t, TModelRecord> model = committed;
    // Fetched again for each run, because the previous one may have ended with Reconnect.
    TQDBTableCursorState& c = Cursor("R");
    // Set so that the operations below stay open together until the Commit or Rollback at the end
    // of the run.
    c.InTransaction = true;
    // Between 1 and aMaxOps operations: with 12, the draw gives 0 to 11 and one is added.
    for (int k = 1 + int(rng() % unsigned(aMaxOps)); k > 0; --k) {
      const unsigned op = rng() % 10;
      if (op < 5 || model.empty()) {
        // Not taken back on a rollback, so IDs have gaps and an ID from a dropped transaction is
        // not used again.
        const int64_t id = nextID++;
        TModelRecord m;
        auto rec = RandomRecord(rng, id, m);
        m.RecordID = Ops("R").InsertRecord(c, rec.data());
        model[id] = m;
      } else if (op < 8) {
        auto& [id, m] = *std::next(model.begin(), long(rng() % model.size()));
        auto rec = Load("R", m.RecordID);
        m.Name = "u" + std::to_string(rng() % 1000);
        SetName("R", rec, m.Name);
        if (rng() % 2) {
          m.Body = RandomValue(rng, false);
          WriteBlob("R", rec, kBody, m.Body);
        }
        Ops("R").UpdateRecord(c, m.RecordID, rec.data());
      } else {
        auto victim = std::next(model.begin(), long(rng() % model.size()));
        Ops("R").DeleteRecord(c, victim->second.RecordID);
        model.erase(victim);
      }
      EXPECT_EQ(Ops("R").BlobManager().CacheEntryCount(), 0);
    }
    // Read before the transaction ends, while the session's list of spilled pages still describes
    // it.
    mostSpilled = std::max(mostSpilled, FData->PageManager()->FindSessionInfo(S())->SpilledPages.Count());
    if (rng() % 2) {
      FData->Commit(S(), false);
      committed = model;
    } else {
      // Everything the run did must go, including BLOB pages, index entries and the record count
      // the open table keeps in memory.
      FData->Rollback(S());
    }
    c.InTransaction = false;
    // The table stays open across the rollback, so its count has to be set back as well and not
    // only the stored one.
    EXPECT_EQ(Open("R").RecordManager()->RecordCount, int64_t(committed.size()));
    Verify(committed);
    if (run % 20 == 19) Reconnect();
  }
  // The last run may have ended with Reconnect, so the cursor is fetched once more. The deletes
  // below run outside a transaction.
  TQDBTableCursorState& c = Cursor("R");
  while (!committed.empty()) {
    Ops("R").DeleteRecord(c, committed.begin()->second.RecordID);
    committed.erase(committed.begin());
  }
  Verify(committed);
  EXPECT_EQ(UsedPages(), baseline);
  return mostSpilled;
}

// Up to 12 operations in each of 60 runs, with the cache size the fixture starts with. The number
// of spilled pages does not matter here.
TEST_F(RandomRecordOperationsTest, TransactionsCommittedOrRolledBackAgreeWithAModel) { RunTransactions(1231, 60, 12); }

// The same with a cache of two pages: most transactions outgrow it, so
// their pages are spilled, read back while the transaction goes on, and
// committed or dropped from the spill file.
TEST_F(RandomRecordOperationsTest, TransactionsLargerThanATinyCacheAgreeWithAModel) {
  // Set before Reconnect, so that the file is opened again with the new capacity.
  FCacheCapacity = 2;
  Reconnect();
  // Makes sure the test does what it is for: at least one transaction must have had more than 16
  // pages spilled at its end, or the spill file was hardly used.
  EXPECT_GT(RunTransactions(4321, 40, 40), 16);
}

}  // namespace
