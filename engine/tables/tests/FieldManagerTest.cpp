/*
 * Tests field definitions and the field manager that works on raw record buffers: layout,
 * conversion between memory and disk records, comparison, string clearing, defaults and
 * autoincrement counters. Most tests add fields to a TTable, call Open to compute offsets and
 * start the counters, then write and read the one record through the manager. The manager works on
 * the same definitions object as the table, so limits or fields changed after Open still take
 * effect. Failures are checked by their numeric error codes through CodeOf.
 */
#include <gtest/gtest.h>

#include <map>

#include "QDBBaseEngine.h"
#include "QDBExcept.h"
#include "QDBTestSupport.h"

namespace {

// Stands in for a session: last sequence values are kept per object ID, and an object that has
// drawn none is answered with false, leaving aValue untouched.
class TFakeSession : public TQDBSessionContext {
public:
  int32_t SessionID() const override { return 1; }
  bool GetSequenceLastValue(int32_t aObjectID, int64_t& aValue) const override {
    auto it = FValues.find(aObjectID);
    if (it == FValues.end()) return false;
    aValue = it->second;
    return true;
  }
  void SetSequenceLastValue(int32_t aObjectID, int64_t aValue) override { FValues[aObjectID] = aValue; }
  // Public so that a test can see what the manager stored. Keys are object IDs, so field 0 of an
  // opened TTable is found under 100, not under 0.
  std::map<int32_t, int64_t> FValues;
};

using QDBTest::CodeOf;

// A table with a field manager and one zeroed memory record.
struct TTable {
  // Declared before Manager, which is given its address: members are destroyed in reverse order,
  // so the definitions outlive the manager.
  TQDBFieldDefs Defs;
  std::unique_ptr<TQDBBaseFieldManager> Manager;
  std::vector<uint8_t> Record;

  // Call it once the fields are added. Offsets come first because the record buffer is sized from
  // them, and the counters are set up before a record can draw from them.
  void Open() {
    Defs.RecalcFieldOffsets();
    // Distinct object IDs that differ from the field indexes, so a value filed under the index
    // instead of the ID would show.
    for (int32_t i = 0; i < Defs.Count(); ++i) Defs[i].ObjectID = 100 + i;
    Manager = std::make_unique<TQDBBaseFieldManager>(&Defs);
    Manager->InitLastAutoIncValues();
    NewRecord();
  }
  void NewRecord() {
    Record.assign(Defs.GetMemoryRecordBufferSize(), 0);
    // Zeroed flags mean "not NULL", so each field has to be marked NULL explicitly. Autoincrement
    // relies on this, since it fills an ID only when it is NULL.
    for (int32_t i = 0; i < Defs.Count(); ++i) SetNull(true, uint32_t(i), Record.data());
  }
};

// Two fields need one byte of null flags. In memory that gives 1 + 8 + 10 = 19 bytes, on disk 1 +
// 8 + 6 = 15. The BLOB slot is four bytes longer in memory because it also holds the cache
// reference.
TEST(QDBFieldDefs, LayoutOfALargeintAndABlob) {
  TTable t;
  t.Defs.Add("ID", aftLargeint);
  t.Defs.Add("Body", aftBlob);
  t.Open();
  EXPECT_EQ(t.Defs.GetNullFlagsSize(), 1u);
  EXPECT_EQ(t.Defs.GetDiskRecordBufferSize(), 15u);
  EXPECT_EQ(t.Defs.GetMemoryRecordBufferSize(), 19u);
  EXPECT_EQ(t.Defs[0].MemoryOffset, 1);
  EXPECT_EQ(t.Defs[1].MemoryOffset, 9);
  EXPECT_EQ(t.Defs[1].DiskOffset, 9);
  EXPECT_EQ(t.Defs[1].MemoryDataSize, 10);
  EXPECT_EQ(t.Defs[1].DiskDataSize, 6);
}

// Ten fields need two flag bytes. A string of 16 takes 17 bytes with its terminator, a wide string
// of 1023 takes (1023 + 1) * 2 = 2048, so field 8 starts at 2 + 8 * 17 = 138 and the record has 2
// + 153 + 2048 = 2203 bytes.
TEST(QDBFieldDefs, OffsetsFollowTheNullBitmap) {
  TQDBFieldDefs defs;
  for (int i = 0; i < 9; ++i) defs.Add("F" + std::to_string(i), aftString, 16);
  defs.Add("W", aftWideString, 1023);
  defs.RecalcFieldOffsets();
  EXPECT_EQ(defs.GetNullFlagsSize(), 2u);
  EXPECT_EQ(defs[0].MemoryOffset, 2);
  EXPECT_EQ(defs[8].MemoryOffset, 2 + 8 * 17);
  EXPECT_EQ(defs[9].MemoryDataSize, 2048);
  EXPECT_EQ(defs.GetMemoryRecordBufferSize(), 2u + 9 * 17 + 2048);
  // Lookups by name ignore case. IndexOf answers the position and Find the definition itself, or
  // null for an unknown name.
  EXPECT_EQ(defs.IndexOf("w"), 9);
  EXPECT_EQ(defs.Find("f3"), &defs[3]);
  EXPECT_EQ(defs.Find("nope"), nullptr);
}

// Setting either the base or the advanced type derives the other one and the sizes: a GUID of 38
// characters becomes a char field of 39 bytes on disk, terminator included.
TEST(QDBFieldDefs, SetFieldDefDataTypeRejectsTypesWithoutAPartner) {
  TQDBFieldDef f;
  f.SetFieldDefDataType(bftSignedInt32, 0);
  EXPECT_EQ(f.AdvancedFieldType, aftInteger);
  EXPECT_EQ(f.MemoryDataSize, 4);
  f.SetFieldDefDataType(aftGuid, 38);
  EXPECT_EQ(f.BaseFieldType, bftChar);
  EXPECT_EQ(f.DiskDataSize, 39);
  EXPECT_EQ(CodeOf([&] { f.SetFieldDefDataType(aftUnknown, 0); }), 30007);
  EXPECT_EQ(CodeOf([&] { f.SetFieldDefDataType(bftBFile, 0); }), 30008);
  EXPECT_EQ(f.BaseFieldType, bftChar);  // unchanged after a failure
  TQDBFieldDef n;
  // Longer names are cut to 255 characters without an error.
  n.SetName(std::string(300, 'x'));
  EXPECT_EQ(n.Name().size(), 255u);
}

// Converts a record to its disk form and back, and checks that only the cache reference is lost on
// the way.
TEST(TQDBBaseFieldManager, DiskRecordDropsTheBlobCacheReference) {
  TTable t;
  t.Defs.Add("ID", aftLargeint);
  t.Defs.Add("Body", aftBlob);
  t.Open();
  std::vector<uint8_t>& mem = t.Record;
  SetNull(false, 0, mem.data());
  SetNull(false, 1, mem.data());
  // Eight different bytes make the byte order visible: the disk image must start with 0x88, the
  // lowest one. Offset 1 is the first byte after the null flags.
  QDBStoreLE<int64_t>(mem.data() + 1, 0x1122334455667788);
  uint8_t* blob = mem.data() + t.Defs[1].MemoryOffset;
  const uint8_t itemId[6] = {7, 0, 0, 0, 3, 0};
  std::memcpy(blob, itemId, 6);
  // The reference fills the last four bytes of the ten-byte slot, behind the six that go to disk.
  QDBSetBlobCacheRef(blob, 42);

  // The filler 0xEE shows up in the comparison if the conversion leaves a byte of the target
  // unwritten.
  std::vector<uint8_t> disk(t.Defs.GetDiskRecordBufferSize(), 0xEE);
  t.Manager->MemRecordBufferToDiskRecordBuffer(mem.data(), disk.data());
  const std::vector<uint8_t> expected = {0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 7, 0, 0, 0, 3, 0};
  EXPECT_EQ(disk, expected);

  std::vector<uint8_t> back(t.Defs.GetMemoryRecordBufferSize(), 0xEE);
  t.Manager->DiskRecordBufferToMemRecordBuffer(disk.data(), back.data());
  EXPECT_EQ(QDBGetBlobCacheRef(back.data() + t.Defs[1].MemoryOffset), 0u);
  // The first 15 bytes agree in both forms only because the BLOB is the last field: 1 flag byte, 8
  // for the ID, 6 for the item.
  EXPECT_EQ(std::memcmp(back.data(), mem.data(), 15), 0);
  // Every byte the disk form does not carry is cleared.
  std::vector<uint8_t> want = mem;
  QDBSetBlobCacheRef(want.data() + t.Defs[1].MemoryOffset, 0);
  EXPECT_EQ(back, want);
  // The stored content is the same: the cache reference takes no part.
  EXPECT_TRUE(t.Manager->CompareRecordBuffers(back.data(), mem.data()));
}

// In little-endian order 0x100 is 00 01 00 00 and 0x200 is 00 02 00 00. A comparison that stopped
// at the first zero byte, as for strings, would call the two records equal.
TEST(TQDBBaseFieldManager, RecordComparisonSeesEveryStoredByte) {
  TTable t;
  t.Defs.Add("A", aftInteger);
  t.Defs.Add("B", aftInteger);
  t.Open();
  std::vector<uint8_t> a = t.Record, b = t.Record;
  TQDBVariant v(bftSignedInt32);
  v.SetAsInteger(0x100);  // first byte zero
  t.Manager->SetFieldValue(a.data(), 1, v);
  v.SetAsInteger(0x200);
  t.Manager->SetFieldValue(b.data(), 1, v);
  EXPECT_FALSE(t.Manager->CompareRecordBuffers(a.data(), b.data()));
  // A variant with a type but no value sets the field to NULL, so now the flags tell the records
  // apart.
  t.Manager->SetFieldValue(b.data(), 1, TQDBVariant(bftSignedInt32));
  EXPECT_FALSE(t.Manager->CompareRecordBuffers(a.data(), b.data()));  // differs in the null flags
  b = a;
  EXPECT_TRUE(t.Manager->CompareRecordBuffers(a.data(), b.data()));
}

// Values longer than their field are cut without an error: strings to the declared number of
// characters, bytes to the declared length.
TEST(TQDBBaseFieldManager, StringsAreCutToTheirFieldAndGarbageIsCleared) {
  TTable t;
  t.Defs.Add("S", aftString, 4);
  t.Defs.Add("W", aftWideString, 3);
  t.Defs.Add("B", aftBytes, 3);
  t.Open();
  TQDBVariant s(bftVarchar), w(bftWideVarchar), b(bftBytes);
  s.SetAsAnsiString("abcdefgh");
  // The Cyrillic letter checks that the cut counts UTF-16 units: three units remain, although the
  // slot has eight bytes with the terminator.
  w.SetAsWideString(u"\u0411cdef");
  b.SetData("xyzzy", 5, bftBytes);
  t.Manager->SetFieldValue(t.Record.data(), 0, s);
  t.Manager->SetFieldValue(t.Record.data(), 1, w);
  t.Manager->SetFieldValue(t.Record.data(), 2, b);
  TQDBVariant r;
  t.Manager->GetFieldValue(t.Record.data(), 0, r);
  EXPECT_EQ(r.AsAnsiString(), "abcd");
  EXPECT_EQ(t.Record[size_t(t.Defs[0].MemoryOffset + 4)], 0);
  t.Manager->GetFieldValue(t.Record.data(), 1, r);
  EXPECT_EQ(r.AsWideString(), u"\u0411cd");
  t.Manager->GetFieldValue(t.Record.data(), 2, r);
  EXPECT_EQ(r.AsBytes(), "xyz");
  EXPECT_EQ(r.DataType(), bftBytes);

  // Stale bytes after the terminator, a slot without one and a NULL slot.
  uint8_t* s0 = t.Record.data() + t.Defs[0].MemoryOffset;
  // The count of 5 is needed because the literal has a zero in the middle. The bytes "yz" behind
  // it are the garbage to be cleared.
  std::memcpy(s0, "ab\0yz", 5);
  uint8_t* w0 = t.Record.data() + t.Defs[1].MemoryOffset;
  // All four units are filled, so no terminator is left. Clearing has to write one into the last
  // unit, which keeps the first three.
  std::memset(w0, 'q', 8);
  t.Manager->ClearStringFieldsGarbage(t.Record.data());
  EXPECT_EQ(std::memcmp(s0, "ab\0\0\0", 5), 0);
  EXPECT_EQ(std::memcmp(w0, "qqqqqq\0\0", 8), 0);
  SetNull(true, 0, t.Record.data());
  std::memcpy(s0, "stale", 5);
  t.Manager->ClearStringFieldsGarbage(t.Record.data());
  EXPECT_EQ(std::memcmp(s0, "\0\0\0\0\0", 5), 0);
  TQDBVariant linked;
  // Asks for a variant linked to its data. Each unit reads as 0x7171 because both of its bytes are
  // 'q', and the text ends at the terminator written above.
  t.Manager->GetFieldValue(t.Record.data(), 1, linked, true);
  EXPECT_TRUE(linked.IsDataLinked());
  EXPECT_EQ(linked.AsWideString(), u"\x7171\x7171\x7171");
}

// Checks when a default is kept as plain text and when as an expression, and that expressions run
// when defaults are applied to a record.
TEST(TQDBBaseFieldManager, DefaultsOverwriteAndExpressionsEvaluateAtInsert) {
  class TCounter : public TQDBDefaultValueExpression {
  public:
    TQDBVariant Evaluate(TQDBSessionContext*) override {
      TQDBVariant v(bftSignedInt32);
      // Successive calls give 10, 20, 30, so the value read from a record tells which call
      // produced it.
      v.SetAsInteger(++Calls * 10);
      return v;
    }
    int Calls = 0;
  };
  class TTen : public TQDBDefaultValueExpression {
  public:
    TQDBVariant Evaluate(TQDBSessionContext*) override {
      TQDBVariant v(bftSignedInt32);
      v.SetAsInteger(10);
      return v;
    }
  };
  auto counter = std::make_shared<TCounter>();
  // The parser is set by a free function, not on the table. Answering null for other texts, such
  // as "abc", makes those defaults plain values.
  QDBSetDefaultExpressionParser([counter](const std::string& text) -> std::shared_ptr<TQDBDefaultValueExpression> {
    if (text == "NEXT_TEN") return counter;
    if (text == "10") return std::make_shared<TTen>();
    return nullptr;
  });
  TTable t;
  t.Defs.Add("Name", aftString, 10);
  t.Defs.Add("N", aftInteger);
  t.Defs.Add("Plain", aftInteger);
  t.Defs.Add("Body", aftMemo);
  TQDBVariant d(bftVarchar);
  d.SetAsAnsiString("abc");
  t.Defs[0].SetDefaultValue(d);
  EXPECT_EQ(t.Defs[0].DefaultValueExpr(), nullptr);
  d.SetAsAnsiString("NEXT_TEN");
  t.Defs[1].SetDefaultValue(d);
  // The text NEXT_TEN differs from what the expression evaluates to, so it is kept as an
  // expression.
  EXPECT_NE(t.Defs[1].DefaultValueExpr(), nullptr);
  // "10" evaluates to a value whose text equals the stored text: a plain value.
  d.SetAsAnsiString("10");
  t.Defs[2].SetDefaultValue(d);
  EXPECT_EQ(t.Defs[2].DefaultValueExpr(), nullptr);
  t.Defs[3].SetDefaultValue(d);
  t.Open();
  // Reset before the defaults are applied: the field holds its parsed expression already and needs
  // no parser, and later tests do not meet this one.
  QDBSetDefaultExpressionParser(nullptr);

  TQDBVariant user(bftVarchar);
  user.SetAsAnsiString("zzz");
  t.Manager->SetFieldValue(t.Record.data(), 0, user);
  // Setting the default may already have evaluated the expression, so the expected value is
  // counted from here: exactly one more call.
  const int callsBefore = counter->Calls;
  // The user's "zzz" is overwritten by "abc", so values meant to last must be set after this call.
  t.Manager->ApplyDefaultValuesToRecordBuffer(nullptr, t.Record.data());
  TQDBVariant r;
  t.Manager->GetFieldValue(t.Record.data(), 0, r);
  EXPECT_EQ(r.AsAnsiString(), "abc");
  t.Manager->GetFieldValue(t.Record.data(), 1, r);
  EXPECT_EQ(r.AsInteger(), (callsBefore + 1) * 10);
  t.Manager->GetFieldValue(t.Record.data(), 2, r);
  EXPECT_EQ(r.AsInteger(), 10);
  EXPECT_TRUE(IsNull(3, t.Record.data()));  // BLOB fields take no default
}

// ------------------------------------------------------------ autoincrement

struct TAutoTable : TTable {
  // Only adds the fields. Opening is left to the test, which can set limits and the initial value
  // of field 0 first.
  explicit TAutoTable(TQDBAdvancedFieldType aType) {
    Defs.Add("ID", aType);
    Defs.Add("Other", aftInteger);
  }
  // Inserts a record with the given explicit id (or NULL) and returns the id stored.
  int64_t Insert(std::optional<int64_t> aId, TQDBSessionContext* aSession = nullptr) {
    // The record starts afresh, while the counters live in the manager and carry over from one
    // insert to the next.
    NewRecord();
    if (aId) {
      TQDBVariant v(bftSignedInt64);
      v.SetAsInt64(*aId);
      Manager->SetFieldValue(Record.data(), 0, v);
    }
    // Runs after the explicit value is set: a NULL ID gets the next number, a given one is kept
    // and may raise the counter.
    Manager->ApplyAutoincsToRecordBuffer(aSession, Record.data());
    TQDBVariant r;
    Manager->GetFieldValue(Record.data(), 0, r);
    return r.AsInt64();
  }
};

// The explicit 100 raises the counter, so the next ID is 101. The explicit 50 lies below it and
// leaves it at 101, which is also what the session holds.
TEST(TQDBBaseFieldManager, AutoincSequenceAndExplicitValues) {
  TAutoTable t(aftAutoIncLargeint);
  t.Open();
  TFakeSession session;
  EXPECT_EQ(t.Insert(std::nullopt, &session), 1);
  EXPECT_EQ(t.Insert(std::nullopt, &session), 2);
  EXPECT_EQ(t.Insert(100, &session), 100);
  EXPECT_EQ(t.Insert(std::nullopt, &session), 101);
  EXPECT_EQ(t.Insert(50, &session), 50);
  EXPECT_EQ(t.Manager->LastAutoIncValues()[0], 101);
  EXPECT_EQ(t.Manager->GetLastAutoinc(&session, 0), 101);
  EXPECT_EQ(session.FValues[100], 101);
  EXPECT_EQ(t.Manager->GetLastAutoinc(nullptr, 1), 0);
}

TEST(TQDBBaseFieldManager, AutoincLimitAndCycling) {
  TAutoTable t(aftAutoIncInteger);
  t.Defs[0].AutoincMaxValue = 3;
  t.Open();
  EXPECT_EQ(t.Insert(std::nullopt), 1);
  EXPECT_EQ(t.Insert(std::nullopt), 2);
  EXPECT_EQ(t.Insert(std::nullopt), 3);
  // The next value would be 4, above the maximum of 3, and without cycling that is an error.
  EXPECT_EQ(CodeOf([&] { t.Insert(std::nullopt); }), 20160);

  TAutoTable c(aftAutoIncInteger);
  c.Defs[0].AutoincMaxValue = 3;
  c.Defs[0].AutoincMinValue = 1;
  // After 3 the sequence goes on at AutoincMinValue, here 1, instead of failing.
  c.Defs[0].AutoincCycled = true;
  c.Open();
  std::vector<int64_t> seq;
  for (int i = 0; i < 7; ++i) seq.push_back(c.Insert(std::nullopt));
  EXPECT_EQ(seq, (std::vector<int64_t>{1, 2, 3, 1, 2, 3, 1}));
}

TEST(TQDBBaseFieldManager, AutoincNeverWrapsIntoDuplicates) {
  // The type's maximum limits the sequence even when AutoincMaxValue is larger.
  TAutoTable b(aftAutoIncByte);
  b.Open();
  EXPECT_EQ(b.Insert(254), 254);
  EXPECT_EQ(b.Insert(std::nullopt), 255);
  // After 255 the next value, 256, does not fit one byte. Storing it would give 0.
  EXPECT_EQ(CodeOf([&] { b.Insert(std::nullopt); }), 20160);

  // Explicit negative values of signed types are read sign-extended and do
  // not push the counter to the top of the unsigned range.
  TAutoTable s(aftAutoIncShortint);
  s.Open();
  EXPECT_EQ(s.Insert(std::nullopt), 1);
  // As one byte, -1 is 0xFF. Read unsigned it would be 255 and lift the counter; read as -1 it
  // leaves the counter at 1, so the next ID is 2.
  EXPECT_EQ(s.Insert(-1), -1);
  EXPECT_EQ(s.Insert(std::nullopt), 2);
  EXPECT_EQ(s.Manager->LastAutoIncValues()[0], 2);

  TAutoTable w(aftAutoIncSmallint);
  w.Defs[0].AutoincMaxValue = 0;  // no limit of its own: the type's applies
  w.Defs[0].AutoincCycled = true;
  w.Defs[0].AutoincMinValue = -40000;  // below the type: the type's minimum
  w.Open();
  EXPECT_EQ(w.Insert(32767), 32767);
  EXPECT_EQ(w.Insert(std::nullopt), -32768);

  TAutoTable l(aftAutoIncLargeint);
  l.Open();
  // Adding 1 to this value would overflow int64_t, so the limit has to be noticed before the
  // addition.
  EXPECT_EQ(l.Insert(INT64_MAX), INT64_MAX);
  EXPECT_EQ(CodeOf([&] { l.Insert(std::nullopt); }), 20160);
}

TEST(TQDBBaseFieldManager, AutoincCountersStartAtTheInitialValue) {
  TAutoTable t(aftAutoIncWord);
  t.Defs[0].AutoincInitialValue = 10;
  t.Defs[0].AutoincIncrement = 0;  // taken as 1
  t.Open();
  // The initial value is taken as the last one used, so the first ID drawn is 11. The plain
  // integer field has a counter too, which stays 0.
  EXPECT_EQ(t.Manager->LastAutoIncValues(), (std::vector<int64_t>{10, 0}));
  EXPECT_EQ(t.Insert(std::nullopt), 11);
  // The increment is read at each draw, so the change works without opening again: 11 + 5 = 16.
  t.Defs[0].AutoincIncrement = 5;
  EXPECT_EQ(t.Insert(std::nullopt), 16);
}

TEST(TQDBBaseFieldManager, AutoincErrors) {
  TAutoTable t(aftAutoInc);
  t.Open();
  // With two fields, index 2 is out of range. Below, field 1 exists but its counter was cut off,
  // which has an error code of its own.
  EXPECT_EQ(CodeOf([&] { t.Manager->GetNextAutoinc(nullptr, 2); }), 30402);
  t.Manager->LastAutoIncValues().resize(1);
  EXPECT_EQ(CodeOf([&] { t.Manager->GetNextAutoinc(nullptr, 1); }), 30403);
  t.Manager->InitLastAutoIncValues();
  // With multi-user mode on, the last value is the session's own: asking before the session has
  // drawn a number is an error, and after the first draw the answer is 1.
  t.Manager->SetMultiUser(true);
  TFakeSession session;
  EXPECT_EQ(CodeOf([&] { t.Manager->GetLastAutoinc(&session, 0); }), 30012);
  t.Manager->GetNextAutoinc(&session, 0);
  EXPECT_EQ(t.Manager->GetLastAutoinc(&session, 0), 1);
}

// The answer follows the definitions as they are now: Body is added after Open and still counts. A
// BLOB field with block size 0 raises an error instead of an answer.
TEST(TQDBBaseFieldManager, BlobFieldsPresentChecksTheBlockSize) {
  TTable t;
  t.Defs.Add("A", aftInteger);
  t.Open();
  EXPECT_FALSE(t.Manager->BlobFieldsPresent());
  t.Defs.Add("Body", aftMemo);
  EXPECT_TRUE(t.Manager->BlobFieldsPresent());
  t.Defs[1].BLOBBlockSize = 0;
  EXPECT_EQ(CodeOf([&] { t.Manager->BlobFieldsPresent(); }), 10421);
}

}  // namespace
