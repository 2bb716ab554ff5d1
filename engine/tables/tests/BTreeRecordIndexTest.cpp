// Record indexes: keys of several types checked against a sorted model
// through many inserts and deletes, and the key rules one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "BTreeTestUtil.h"
#include "QDBBTree.h"
#include "QDBBaseEngine.h"

namespace {

// An in-memory table: records by id, read back by the indexes for full keys.
class RecordIndexTest : public TDiskFileTest {
protected:
  // The order of the Add calls fixes the field numbers that the tests use directly: 0 ID, 1 Name,
  // 2 Code, 3 N, 4 Pic. A field added in between would shift the numbers in Record and in the text
  // comparison test. The offsets are computed once the fields are complete, before a record buffer
  // is sized from them.
  void SetUp() override {
    TDiskFileTest::SetUp();
    FFields.Add("ID", aftLargeint);
    FFields.Add("Name", aftWideString, 100);
    FFields.Add("Code", aftString, 30);
    FFields.Add("N", aftInteger);
    FFields.Add("Pic", aftBlob);
    FFields.RecalcFieldOffsets();
    FFM = std::make_unique<TQDBBaseFieldManager>(&FFields);
  }
  // The returned function reads FRecords at the time of the call, so it sees later changes to the
  // model. It returns false for an id the model does not hold. A record must therefore be in
  // FRecords before it is inserted into an index and must stay there until it has been deleted
  // from it.
  TQDBRecordReader Reader() {
    return [this](int32_t, const TQDBPageItemID& id, std::vector<uint8_t>& rec) {
      auto it = FRecords.find(id);
      if (it == FRecords.end()) return false;
      rec = it->second;
      return true;
    };
  }
  // Builds a record buffer from four values. The fields are first marked null one by one, because
  // a zeroed buffer alone does not state that; the non-null arguments are then stored. Pic has no
  // argument and stays null.
  std::vector<uint8_t> Record(const TQDBVariant& aID, const TQDBVariant& aName, const TQDBVariant& aCode,
                              const TQDBVariant& aN) {
    std::vector<uint8_t> rec(FFields.GetMemoryRecordBufferSize(), 0);
    for (int32_t f = 0; f < 4; ++f) SetNull(true, uint32_t(f), rec.data());
    SetNull(true, 4, rec.data());
    const TQDBVariant* v[] = {&aID, &aName, &aCode, &aN};
    for (int32_t f = 0; f < 4; ++f)
      if (!v[f]->IsNull()) FFM->SetFieldValue(rec.data(), f, *v[f]);
    return rec;
  }
  static TQDBVariant Int(int64_t v) {
    TQDBVariant x;
    x.SetAsInt64(v);
    return x;
  }
  static TQDBVariant Ansi(const std::string& s) {
    TQDBVariant x;
    x.SetAsAnsiString(s);
    return x;
  }
  static TQDBVariant Wide(const std::u16string& s) {
    TQDBVariant x;
    x.SetAsWideString(s);
    return x;
  }
  // The model's order: column values compared as typed values, then ids.
  int ModelCompare(const TQDBIndexDef& aDef, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Walks the index columns in order and stops at the first one that differs. It compares the
    // complete field values even where the index stores a cut part, so an index with cut keys is
    // held to the order of the full texts. A result of 0 means equal in all columns; the caller
    // then decides by id.
    for (const TQDBIndexColumn& c : aDef.IndexColumns) {
      const int32_t f = FFields.IndexOf(c.FieldName);
      TQDBVariant va, vb;
      FFM->GetFieldValue(a.data(), f, va);
      FFM->GetFieldValue(b.data(), f, vb);
      int r = 0;
      // Nulls are settled before Compare is called: two nulls are equal and one null sorts below
      // any value.
      if (va.IsNull() || vb.IsNull())
        r = va.IsNull() == vb.IsNull() ? 0 : (va.IsNull() ? -1 : 1);
      else {
        const TQDBCompareResult cr = va.Compare(vb, false, c.CaseInsensitive);
        r = cr == cmprLower ? -1 : (cr == cmprGreater ? 1 : 0);
      }
      // The reversal also covers the null result, so in a descending column the nulls come last.
      if (c.Descending) r = -r;
      if (r != 0) return r;
    }
    return 0;
  }
  // Sorts the ids of FRecords by the model's order and compares them one by one with the leaf
  // entries of the index, then runs the tree's own integrity check. FRecords must hold exactly the
  // records that were put into the index.
  void ExpectIndexMatchesModel(TQDBBTreeRecordIndex& aIndex) {
    std::vector<TQDBPageItemID> want;
    for (auto& [id, rec] : FRecords) want.push_back(id);
    const TQDBIndexDef& def = aIndex.IndexDef();
    // Equal keys are ordered by ascending id. A descending column does not reverse this tie-break.
    std::stable_sort(want.begin(), want.end(), [&](const TQDBPageItemID& x, const TQDBPageItemID& y) {
      const int c = ModelCompare(def, FRecords[x], FRecords[y]);
      return c != 0 ? c < 0 : x < y;
    });
    std::vector<TQDBPageItemID> got;
    aIndex.Tree().ForEachEntry(FSession, [&](const uint8_t*, const uint8_t* r) {
      // The reference stored with a key is the record id: a 32-bit page number, then the 16-bit
      // item number at offset 4.
      got.push_back(TQDBPageItemID{QDBGetI32(r), QDBGetU16(r + 4)});
      return true;
    });
    // The sizes have to agree before the loop, which indexes both lists by the same position.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "entry " << i << " of " << def.Name();
    TQDBBTreeCheckInfo info;
    aIndex.Tree().CheckIntegrity(FSession, info);
    EXPECT_EQ(info.LeafEntryCount, int64_t(want.size()));
  }

  TQDBFieldDefs FFields;
  std::unique_ptr<TQDBBaseFieldManager> FFM;
  std::map<TQDBPageItemID, std::vector<uint8_t>> FRecords;
};

TEST_F(RecordIndexTest, RandomInsertsAndDeletesKeepEveryIndexInModelOrder) {
  CreateFile(1024);
  std::vector<TQDBIndexDef> defs(5);
  defs[0].SetName("ByN");  // many duplicates and NULLs
  defs[0].AddColumn("N");
  defs[1].SetName("ByCode");  // cut 8-bit text, case-insensitive
  // The generated codes are up to nine characters long. With 6 bytes stored, "prefixaA" and
  // "PREFIXbB" have equal stored parts under the case rule, so their order has to come from the
  // full records.
  defs[1].AddColumn("Code", false, true, 6);
  defs[2].SetName("ByNameDesc");  // cut wide text, descending, then N
  // Ten bytes hold at most five UTF-16 characters, and the generated names share their first
  // twelve ("Shared name "). The stored parts of two non-null names are thus equal, and their
  // order depends on the records the reader supplies.
  defs[2].AddColumn("Name", true, false, 10);
  defs[2].AddColumn("N");
  defs[3].SetName("ByIDDesc");
  defs[3].Unique = true;
  defs[3].AddColumn("ID", true);
  defs[4].SetName("ByCodeWhole");  // whole 8-bit text, many duplicates
  defs[4].AddColumn("Code", false, false, 64);
  std::vector<std::unique_ptr<TQDBBTreeRecordIndex>> indexes;
  for (auto& d : defs) {
    indexes.push_back(std::make_unique<TQDBBTreeRecordIndex>(FPM.get(), &FFields, Reader()));
    indexes.back()->CreateIndex(FSession, d);
  }
  // The fixed seed repeats the same draws on each run of a build, so a failing batch can be
  // reproduced.
  std::mt19937 rng(12345);
  const char* prefixes[] = {"prefix", "PREFIX", "pre", "Prefixe", "xyz"};
  int64_t nextID = 0;
  for (int batch = 0; batch < 12; ++batch) {
    // Batches 2, 5, 8 and 11 shrink the table: about four of five operations delete. In the other
    // batches about four of five insert, so the trees both split and merge pages during the test.
    const bool growing = batch % 3 != 2;
    for (int op = 0; op < 800; ++op) {
      // An empty model forces an insert, since the delete branch needs a record to pick.
      if (FRecords.empty() || (growing ? rng() % 5 != 0 : rng() % 5 == 0)) {
        const TQDBPageItemID id{int32_t(rng() % 100000), uint16_t(rng() % 8)};
        // An id already in use is skipped. Inserting it again would overwrite its record in the
        // model while the indexes still held entries for the old one.
        if (FRecords.count(id)) continue;
        std::string code = std::string(prefixes[rng() % 5]) + char('a' + rng() % 3) + char('A' + rng() % 3);
        std::u16string name = u"Shared name " + std::u16string(1, char16_t(u'a' + rng() % 4)) +
                              std::u16string(1, char16_t(u'0' + rng() % 10));
        // The ID comes from a counter and so never repeats, which the unique index on ID needs. N
        // takes one of 20 values or null and therefore gives many duplicates.
        auto rec = Record(Int(nextID++), rng() % 10 == 0 ? TQDBVariant() : Wide(name),
                          rng() % 10 == 0 ? TQDBVariant() : Ansi(code),
                          rng() % 6 == 0 ? TQDBVariant() : Int(int64_t(rng() % 20)));
        // The record goes into the model first, because an insert may have to read records back to
        // compare cut keys.
        FRecords[id] = rec;
        for (auto& idx : indexes) idx->InsertRecord(FSession, rec.data(), id);
      } else {
        auto it = FRecords.begin();
        std::advance(it, long(rng() % FRecords.size()));
        // The indexes find their entry from the old record's contents, so the model drops the
        // record after the last index has deleted it.
        for (auto& idx : indexes) idx->DeleteRecord(FSession, it->second.data(), it->first);
        FRecords.erase(it);
      }
    }
    for (auto& idx : indexes) {
      SCOPED_TRACE(idx->IndexDef().Name() + " after batch " + std::to_string(batch));
      ExpectIndexMatchesModel(*idx);
    }
  }
  FPM->ApplyChanges(FSession);
}

// Text keys are compared in place on the index page; the result must be
// the typed comparison's for every pair, whatever the bytes, the cut
// length and the case rule.
TEST_F(RecordIndexTest, TextKeyComparisonAgreesWithTypedComparison) {
  // Neither alphabet contains a zero, so the first zero character in a stored text is its end. The
  // search for the terminator further down relies on this.
  const uint8_t alphabet8[] = {'a', 'A', 'b', 'B', 0xE1, 0xC1, 0xE4, 'z', '-', ' ', '1', 0xFF, 0x9A, 0x8A, 0xDF, 's'};
  const char16_t alphabet16[] = {u'a', u'A', u'b', u'B', 0xE1, 0x3A9, 0x3C9, u'z', u'-', 0xFFFF, u'1'};
  std::mt19937 rng(99);
  struct TColumn {
    const char* Field;
    int32_t MaxIndexedSize;
    bool CaseInsensitive;
  };
  // Each field is tried with a limit large enough for the whole text and with one that cuts it.
  // Code holds 30 characters against limits of 64 and 9 bytes, Name 100 characters against 400 and
  // 14 bytes.
  const TColumn columns[] = {{"Code", 64, false}, {"Code", 64, true}, {"Code", 9, false},
                             {"Name", 400, false}, {"Name", 400, true}, {"Name", 14, false}};
  for (const TColumn& col : columns) {
    SCOPED_TRACE(std::string(col.Field) + " size " + std::to_string(col.MaxIndexedSize) + " ci " +
                 std::to_string(col.CaseInsensitive));
    TQDBIndexDef d;
    d.AddColumn(col.Field, false, col.CaseInsensitive, col.MaxIndexedSize);
    TQDBRecordKeyRef key;
    key.Build(d, &FFields);
    const TQDBKeyPart& part = key.Parts[0];
    const bool wide = part.DataType == bftWideChar || part.DataType == bftWideVarchar;
    // The text bytes in a stored key part: its size without the added bytes and without the one
    // byte that precedes the text. The text therefore occupies key bytes 1 to shortBytes.
    const uint32_t shortBytes = uint32_t(part.ShortSize - part.AddedSize - 1);
    // Fills rec with a random text in the tested column and leaves the other fields null. With
    // aLike, about half of the texts take up to 30 leading characters of that record's text and
    // append at most two new ones. An empty text counts as null and reads back as empty, so the
    // shared start needs no null check.
    auto randomValue = [&](std::vector<uint8_t>& rec, const std::vector<uint8_t>* aLike) {
      rec = Record(TQDBVariant(), TQDBVariant(), TQDBVariant(), TQDBVariant());
      // Half of the pairs share a start, so that late differences, ends
      // inside a word and equal texts all occur.
      const size_t len = rng() % 31;
      if (wide) {
        std::u16string t;
        for (size_t i = 0; i < len; ++i) t += alphabet16[rng() % std::size(alphabet16)];
        if (aLike && rng() % 2) {
          TQDBVariant v;
          FFM->GetFieldValue(aLike->data(), 1, v);
          t = v.AsWideString().substr(0, rng() % 31) + t.substr(0, rng() % 3);
        }
        FFM->SetFieldValue(rec.data(), 1, Wide(t.substr(0, 100)));
      } else {
        std::string t;
        for (size_t i = 0; i < len; ++i) t += char(alphabet8[rng() % std::size(alphabet8)]);
        if (aLike && rng() % 2) {
          TQDBVariant v;
          FFM->GetFieldValue(aLike->data(), 2, v);
          t = v.AsAnsiString().substr(0, rng() % 31) + t.substr(0, rng() % 3);
        }
        // A shared start of 30 characters plus two new ones makes 32, so the text is cut to the 30
        // that Code is declared with.
        FFM->SetFieldValue(rec.data(), 2, Ansi(t.substr(0, 30)));
      }
    };
    std::vector<uint8_t> a, b, ka(size_t(key.ShortKeySize)), kb(size_t(key.ShortKeySize));
    for (int i = 0; i < 20000; ++i) {
      randomValue(a, nullptr);
      randomValue(b, &a);
      key.BuildShortKey(a.data(), ka.data());
      key.BuildShortKey(b.data(), kb.data());
      const uint8_t* va = a.data() + part.OffsetInRecordBuffer;
      const uint8_t* vb = b.data() + part.OffsetInRecordBuffer;
      // The stored part holds the first shortBytes bytes of the slot.
      const TQDBCompareResult want = CompareValues(va, shortBytes, vb, shortBytes, part.DataType, part.DataType,
                                                   col.CaseInsensitive, -1, false, false);
      // No records are passed, so just the stored parts are compared: two cut texts with equal
      // stored parts give 0 here. The expected result is computed over the same shortBytes bytes
      // for that reason. The result must be exactly -1, 0 or 1, not merely of the right sign.
      const int got = key.CompareShortKeys(ka.data(), kb.data(), nullptr, nullptr, FSession, false);
      const int w = want == cmprLower ? -1 : (want == cmprGreater ? 1 : 0);
      ASSERT_EQ(got, w) << "pair " << i;
      // The tree's own entry point (with its shortcut for single whole
      // parts) agrees.
      ASSERT_EQ(key.CompareKeys(ka.data(), kb.data(), nullptr, nullptr, FSession, false), w) << "pair " << i;
      // Bytes after a text's end (a slot may keep them from a longer value)
      // take no part.
      std::vector<uint8_t> dirty = ka;
      const size_t unit = wide ? 2 : 1;
      // Looks for the terminator and overwrites what follows it in the stored part. With 8-bit
      // text "ab" and shortBytes 8, bytes 1 and 2 hold the text, byte 3 is the zero, and bytes 4
      // to 8 become 0x5A. Wide text advances two bytes at a time and needs both to be zero;
      // otherwise the zero high byte of a plain letter would pass for the end. A text that fills
      // the part has no terminator there, and the key stays as it is.
      for (size_t at = 1; at + unit <= 1 + shortBytes; at += unit)
        if (dirty[at] == 0 && (unit == 1 || dirty[at + 1] == 0)) {
          for (size_t j = at + unit; j < 1 + shortBytes; ++j) dirty[j] = 0x5A;
          break;
        }
      ASSERT_EQ(key.CompareKeys(dirty.data(), kb.data(), nullptr, nullptr, FSession, false), w) << "pair " << i;
    }
  }
}

TEST_F(RecordIndexTest, KeyRulesOfTheParts) {
  CreateFile();
  auto make = [&](TQDBIndexDef& d) {
    auto idx = std::make_unique<TQDBBTreeRecordIndex>(FPM.get(), &FFields, Reader());
    idx->CreateIndex(FSession, d);
    return idx;
  };
  // Stores the record in the model before inserting it, as the reader requires. The blocks below
  // reuse the same ids for different records, so each clears FRecords before the next one starts.
  auto add = [&](TQDBBTreeRecordIndex& idx, const TQDBPageItemID& id, std::vector<uint8_t> rec) {
    FRecords[id] = rec;
    idx.InsertRecord(FSession, rec.data(), id);
  };
  // Lists the page numbers of the entries in index order. The records here have item number 0, so
  // the page number alone identifies them.
  auto order = [&](TQDBBTreeRecordIndex& idx) {
    std::vector<int32_t> pages;
    idx.Tree().ForEachEntry(FSession, [&](const uint8_t*, const uint8_t* r) {
      pages.push_back(QDBGetI32(r));
      return true;
    });
    return pages;
  };
  const TQDBVariant null;
  {
    SCOPED_TRACE("equal keys in a non-unique index order by record id");
    TQDBIndexDef d;
    d.AddColumn("N");
    auto idx = make(d);
    add(*idx, {9, 0}, Record(null, null, null, Int(5)));
    add(*idx, {3, 0}, Record(null, null, null, Int(5)));
    add(*idx, {6, 0}, Record(null, null, null, Int(4)));
    // The value 4 puts record 6 first. Records 9 and 3 both hold 5 and follow by id, although 9
    // was inserted first.
    EXPECT_EQ(order(*idx), (std::vector<int32_t>{6, 3, 9}));
    FRecords.clear();
  }
  {
    SCOPED_TRACE("a unique index refuses a second all-NULL key");
    TQDBIndexDef d;
    d.Unique = true;
    d.AddColumn("N");
    d.AddColumn("Code");
    auto idx = make(d);
    const auto rec = Record(null, null, null, null);
    EXPECT_TRUE(idx->CanInsertRecord(FSession, rec.data()));
    add(*idx, {1, 0}, rec);
    EXPECT_FALSE(idx->CanInsertRecord(FSession, rec.data()));
    // A difference in one column is enough: (1, null) is a new key beside (null, null).
    EXPECT_TRUE(idx->CanInsertRecord(FSession, Record(null, null, null, Int(1)).data()));
    FRecords.clear();
  }
  {
    SCOPED_TRACE("a cut wide text falls back to the full values");
    TQDBIndexDef d;
    // Twenty bytes hold at most the ten characters "abcdefghij" that the three names share. Only
    // the full values separate AA, MM and ZZ, which gives the order 2, 3, 1.
    d.AddColumn("Name", false, false, 20);
    auto idx = make(d);
    add(*idx, {1, 0}, Record(null, Wide(u"abcdefghijZZ"), null, null));
    add(*idx, {2, 0}, Record(null, Wide(u"abcdefghijAA"), null, null));
    add(*idx, {3, 0}, Record(null, Wide(u"abcdefghijMM"), null, null));
    EXPECT_EQ(order(*idx), (std::vector<int32_t>{2, 3, 1}));
    TQDBPageItemID found;
    // The search is given a record without an id, and its stored part equals that of three
    // entries. Finding page 3 shows that the search reads the full values as well.
    ASSERT_TRUE(idx->FindRecord(FSession, true, scEqual, Record(null, Wide(u"abcdefghijMM"), null, null).data(), found));
    EXPECT_EQ(found.PageNo, 3);
    FRecords.clear();
  }
  {
    SCOPED_TRACE("descending and case-insensitive columns");
    TQDBIndexDef d;
    d.AddColumn("N", true);
    auto idx = make(d);
    for (int32_t i = 1; i <= 3; ++i) add(*idx, {i, 0}, Record(null, null, null, Int(i * 10)));
    EXPECT_EQ(order(*idx), (std::vector<int32_t>{3, 2, 1}));
    FRecords.clear();
    TQDBIndexDef ci;
    ci.Unique = true;
    ci.AddColumn("Code", false, true);
    auto cidx = make(ci);
    add(*cidx, {1, 0}, Record(null, null, Ansi("abc"), null));
    EXPECT_FALSE(cidx->CanInsertRecord(FSession, Record(null, null, Ansi("ABC"), null).data()));
    FRecords.clear();
  }
  {
    SCOPED_TRACE("BLOB and unknown columns are refused");
    TQDBIndexDef blob, unknown;
    blob.AddColumn("Pic");
    unknown.AddColumn("Nope");
    EXPECT_EQ(CodeOf([&] { make(blob); }), 20295);
    EXPECT_EQ(CodeOf([&] { make(unknown); }), 20043);
  }
  {
    SCOPED_TRACE("an index whose entries cannot fit three to a page is refused");
    TQDBFieldDefs wide;
    wide.Add("Text", aftWideString, 1000);
    wide.RecalcFieldOffsets();
    TQDBIndexDef d;
    // Three keys of about 2000 bytes need some 6000 bytes on one page. For comparison, the page
    // index tests accept at most 1340 bytes per key with 4056 bytes of page data.
    d.AddColumn("Text", false, false, 2001);
    TQDBBTreeRecordIndex idx(FPM.get(), &wide, Reader());
    EXPECT_EQ(CodeOf([&] { idx.CreateIndex(FSession, d); }), 20078);
  }
  FPM->ApplyChanges(FSession);
}

// The index manager: indexes found by their column lists, temporary
// indexes per session, rebuilt when the table state moves on.
TEST_F(RecordIndexTest, IndexManagerFindsAndSynchronizesTemporaryIndexes) {
  CreateFile();
  // Changes the model alone and tells no index about it. The test uses this later to let the table
  // run ahead of its indexes.
  auto addRecords = [&](int32_t aFrom, int32_t aCount) {
    for (int32_t i = aFrom; i < aFrom + aCount; ++i)
      FRecords[{i + 1, 0}] = Record(Int(i), TQDBVariant(), Ansi(std::string(1, char('a' + i % 5))), Int(i % 7));
  };
  addRecords(0, 50);
  // Stands in for a table scan: visits the records in id order and stops as soon as the visitor
  // returns false. The manager fills a new index from it, which is how index 100 gets its 50
  // entries without a single InsertRecord.
  TQDBRecordScanner scan = [this](int32_t, const std::function<bool(const TQDBPageItemID&, const uint8_t*)>& visit) {
    for (auto& [id, rec] : FRecords)
      if (!visit(id, rec.data())) return;
  };
  TQDBBaseIndexManager m(FPM.get(), nullptr, &FFields, Reader(), scan);
  TQDBIndexDef byN;
  byN.SetName("ByN");
  byN.AddColumn("N");
  m.CreateIndex(FSession, byN, 100);
  EXPECT_EQ(m.OpenIndex(100).Tree().GetEntryCount(FSession), 50);
  // Column names match regardless of case, while the direction and the number of columns must
  // agree. The direction and case lists need one element per column; a missing one raises 10276 or
  // 10277 respectively.
  EXPECT_EQ(m.FindIndex({"n"}, {"ASC"}, FSession, {""}), 100);
  EXPECT_EQ(m.FindIndex({"N"}, {"DESC"}, FSession, {""}), -1);
  EXPECT_EQ(m.FindIndex({"N", "Code"}, {"", ""}, FSession, {"", ""}), -1);
  EXPECT_EQ(CodeOf([&] { m.FindIndex({"N"}, {}, FSession, {""}); }), 10276);
  EXPECT_EQ(CodeOf([&] { m.FindIndex({"N"}, {""}, FSession, {}); }), 10277);

  // The case list comes before the direction list here, whereas FindIndex takes the directions
  // first and the case list after the session. Both are lists of strings, so swapping them still
  // compiles. The last two arguments are the index id and the table state the index is built for.
  TQDBIndexDef& tmp = m.CreateTemporaryIndex(FSession, {"Code"}, {"NO_CASE"}, {"DESC"}, 200, 1);
  EXPECT_EQ(tmp.Name().rfind("TEMPORARY_INDEX_{", 0), 0u);
  EXPECT_TRUE(tmp.Temporary);
  EXPECT_FALSE(tmp.Unique || tmp.Primary);
  EXPECT_EQ(tmp.IndexColumns[0].MaxIndexedSize, 20);
  EXPECT_EQ(m.OpenIndex(200).Tree().GetEntryCount(FSession), 50);
  EXPECT_EQ(m.FindIndex({"code"}, {"DESC"}, FSession, {"NO_CASE"}), 200);
  EXPECT_EQ(m.FindIndex({"code"}, {"DESC"}, FSession, {"CASE"}), -1);
  EXPECT_EQ(m.FindIndex({"code"}, {"DESC"}, FSession + 1, {""}), -1);

  // Records that reached the table without the manager: the temporary
  // index is rebuilt once for the new state, the stored one is left alone.
  addRecords(50, 10);
  bool changed = false;
  // State 2 differs from the state 1 the index was built for, so it is rebuilt from the scan and
  // now has 60 entries. The repeated call with state 2 finds nothing to do and must set the flag,
  // still true from before, back to false.
  m.SynchronizeTemporaryIndexes(FSession, 2, changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(m.OpenIndex(200).Tree().GetEntryCount(FSession), 60);
  EXPECT_EQ(m.OpenIndex(100).Tree().GetEntryCount(FSession), 50);
  m.SynchronizeTemporaryIndexes(FSession, 2, changed);
  EXPECT_FALSE(changed);
  ExpectIndexMatchesModel(m.OpenIndex(200));

  m.DropTemporaryIndexes(FSession);
  ASSERT_EQ(m.IndexDefs().Count(), 1);
  EXPECT_EQ(m.IndexDefs()[0].Name(), "ByN");
  EXPECT_EQ(CodeOf([&] { m.OpenIndex(200); }), 20018);
  FPM->ApplyChanges(FSession);
}

TEST_F(RecordIndexTest, ConditionsRecordNumbersAndUpdates) {
  CreateFile(512);
  TQDBIndexDef d;
  d.AddColumn("N");
  TQDBBTreeRecordIndex idx(FPM.get(), &FFields, Reader());
  idx.CreateIndex(FSession, d);
  const TQDBVariant null;
  // N = 0, 0, 2, 2, 4, 4, ... 198, 198 (200 records) on several pages.
  for (int32_t i = 0; i < 200; ++i) {
    // An even key k belongs to pages k + 1 and k + 2; key 50, for example, to pages 51 and 52. As
    // the keys rise with the pages, a record's number in the index equals its page number.
    const TQDBPageItemID id{i + 1, 0};
    FRecords[id] = Record(null, null, null, Int((i / 2) * 2));
    idx.InsertRecord(FSession, FRecords[id].data(), id);
  }
  struct TCase {
    TQDBSearchCondition Condition;
    bool First;
    int64_t Key;
    int32_t ExpectedPage;  // 0 = not found
  };
  // First chooses between the first and the last entry that meets the condition. Key 51 does not
  // occur: scEqual finds nothing, and scGreaterEqual moves on to key 52, whose first entry is page
  // 53. The last entry below 50 has key 48 and is page 50. With scNone the key plays no part and
  // the search returns either end of the index.
  const TCase cases[] = {
      {scEqual, true, 50, 51},      {scEqual, false, 50, 52},     {scEqual, true, 51, 0},
      {scGreater, true, 50, 53},    {scGreater, false, 50, 200},  {scGreaterEqual, true, 51, 53},
      {scLower, false, 50, 50},     {scLower, true, 50, 1},       {scLowerEqual, false, 50, 52},
      {scLower, false, 0, 0},       {scGreater, true, 198, 0},    {scGreaterEqual, true, -5, 1},
      {scLowerEqual, false, 1000, 200}, {scNone, true, 0, 1},     {scNone, false, 0, 200},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("condition " + std::to_string(c.Condition) + " first " + std::to_string(c.First) + " key " +
                 std::to_string(c.Key));
    TQDBPageItemID id;
    const bool found = idx.FindRecord(FSession, c.First, c.Condition, Record(null, null, null, Int(c.Key)).data(), id);
    EXPECT_EQ(found, c.ExpectedPage != 0);
    if (found) {
      EXPECT_EQ(id.PageNo, c.ExpectedPage);
    }
  }
  EXPECT_EQ(idx.GetRecNoByRecordID(FSession, {120, 0}, FRecords[{120, 0}].data()), 120);
  EXPECT_EQ(idx.GetRecordIDByRecNo(FSession, 77).PageNo, 77);
  // The key values exist but belong to another id, so the result is -1: key and id must both
  // match.
  EXPECT_EQ(idx.GetRecNoByRecordID(FSession, {999, 0}, FRecords[{120, 0}].data()), -1);
  EXPECT_EQ(CodeOf([&] { idx.GetRecordIDByRecNo(FSession, 201); }), 20075);
  // Update moves the entry in two phases; equal keys leave it alone.
  auto moved = Record(null, null, null, Int(1000));
  idx.UpdateRecord(FSession, FRecords[{5, 0}].data(), moved.data(), {5, 0}, true);
  FRecords[{5, 0}] = moved;
  idx.UpdateRecord(FSession, moved.data(), moved.data(), {5, 0}, false);
  // The model already holds the new record, so the old one with N = 4 is built again for the
  // second phase. The call before it passed equal keys and changed nothing.
  idx.UpdateRecord(FSession, Record(null, null, null, Int(4)).data(), moved.data(), {5, 0}, false);
  // 1000 is now the highest key, so page 5 moves to the last position. The number of entries is
  // still 200.
  EXPECT_EQ(idx.GetRecordIDByRecNo(FSession, 200).PageNo, 5);
  // The entry for page 5 is stored under 1000. Deleting it with a record whose N is 3 finds no
  // entry and raises 20027, so callers must pass the values the record was indexed with.
  EXPECT_EQ(CodeOf([&] { idx.DeleteRecord(FSession, Record(null, null, null, Int(3)).data(), {5, 0}); }), 20027);
  FPM->ApplyChanges(FSession);
}

}  // namespace
