/*
 * Pins the numbers and names that the type layer promises to code that lays out records and
 * reports errors. The first tests go through the type lookups in both directions and check which
 * of them answer with an unknown type and which raise. The later ones check slot widths, range
 * predicates and the null bitmap. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "QDBExcept.h"
#include "QDBTypes.h"

namespace {

TEST(QDBTypes, TypeNameTableHas62RowsAndFirstMatchLookups) {
  ASSERT_EQ(SQLFieldTypes.size(), 62u);
  EXPECT_STREQ(SQLFieldTypes[0].SqlName, "CHAR");
  EXPECT_STREQ(SQLFieldTypes[61].SqlName, "GUID");
  EXPECT_EQ(QDBBaseToAdvancedFieldType(bftSignedInt32), aftInteger);
  EXPECT_EQ(QDBBaseToAdvancedFieldType(bftDouble), aftDouble);
  EXPECT_EQ(QDBBaseToAdvancedFieldType(bftDateTime), aftDateTime);
  EXPECT_EQ(QDBBaseToAdvancedFieldType(bftBlob), aftBlob);
  EXPECT_EQ(QDBBaseToAdvancedFieldType(bftClob), aftMemo);
  EXPECT_EQ(QDBBaseToAdvancedFieldType(bftChar), aftChar);
  EXPECT_EQ(QDBBaseToAdvancedFieldType(bftBFile), aftUnknown);
  // Where more than one SQL name could stand for a type, this fixes the one given back: aftDouble
  // answers FLOAT.
  EXPECT_EQ(QDBAdvancedFieldTypeToSQLName(aftDouble), "FLOAT");
  EXPECT_EQ(QDBAdvancedFieldTypeToSQLName(aftUnknown), "Unknown");
  EXPECT_EQ(QDBFieldTypeToAdvancedFieldType(ftLargeint), aftLargeint);
  EXPECT_EQ(QDBFieldTypeToAdvancedFieldType(ftAutoInc), aftAutoInc);
  EXPECT_EQ(QDBFieldTypeToAdvancedFieldType(ftWideString), aftWideChar);
  EXPECT_EQ(QDBFieldTypeToAdvancedFieldType(ftSmallint), aftSmallint);
  EXPECT_EQ(QDBFieldTypeToAdvancedFieldType(ftWord), aftWord);
  EXPECT_EQ(QDBFieldTypeToAdvancedFieldType(ftFloat), aftDouble);
  EXPECT_EQ(QDBAdvancedToBaseFieldType(aftAutoIncByte), bftUnsignedInt8);
  // Going to the base type and back loses detail: aftGuid becomes bftChar, and bftChar leads to
  // aftChar, not to aftGuid.
  EXPECT_EQ(QDBAdvancedToBaseFieldType(aftGuid), bftChar);
  EXPECT_EQ(QDBAdvancedToBaseFieldType(aftTimeStamp), bftDateTime);
}

TEST(QDBTypes, SqlNamesMatchInAnyCase) {
  EXPECT_EQ(QDBSQLNameToAdvancedFieldType("varchar2"), aftString);
  EXPECT_EQ(QDBSQLNameToAdvancedFieldType("AutoIncLargeInt"), aftAutoIncLargeint);
  EXPECT_EQ(QDBSQLNameToAdvancedFieldType("money"), aftCurrency);
  // A name without a match gives aftUnknown and does not raise, so callers have to test the
  // result.
  EXPECT_EQ(QDBSQLNameToAdvancedFieldType("TEXT"), aftUnknown);
  EXPECT_EQ(QDBSQLNameToAdvancedFieldType(""), aftUnknown);
}

TEST(QDBTypes, UnknownDataAccessKindRaises30289WithItsNumber) {
  try {
    QDBFieldTypeToAdvancedFieldType(ftCursor);
    FAIL();
  } catch (const EQDBException& e) {
    EXPECT_EQ(e.NativeError(), 30289);
    // The message carries the number of the refused kind, since there is no mapped name to show.
    EXPECT_NE(std::string(e.what()).find("Unknown DataType: '22'"), std::string::npos) << e.what();
  }
}

struct SlotCase {
  TQDBBaseFieldType Type;
  // Counts characters for text and bytes for the byte types; fixed-width types ignore it, as the
  // last row with 99 shows.
  int32_t Size;
  uint32_t Memory;
  uint32_t Disk;
};

TEST(QDBTypes, SlotWidthsFollowTheBaseTypeTable) {
  // Text gets room for a terminator: 10 chars take 11 bytes, and 3 wide chars take (3 + 1) * 2 =
  // 8. BLOB types differ between memory (10) and disk (6), so the two widths must not be swapped.
  const SlotCase cases[] = {
      {bftChar, 10, 11, 11},          {bftVarchar, 16, 17, 17},     {bftWideChar, 3, 8, 8},
      {bftWideVarchar, 1023, 2048, 2048}, {bftSignedInt8, 0, 1, 1}, {bftSignedInt16, 0, 2, 2},
      {bftSignedInt32, 0, 4, 4},      {bftSignedInt64, 0, 8, 8},    {bftUnsignedInt8, 0, 1, 1},
      {bftUnsignedInt16, 0, 2, 2},    {bftUnsignedInt32, 0, 4, 4},  {bftSingle, 0, 4, 4},
      {bftDouble, 0, 8, 8},           {bftExtended, 0, 10, 10},     {bftDate, 0, 4, 4},
      {bftTime, 0, 4, 4},             {bftDateTime, 0, 8, 8},       {bftBlob, 0, 10, 6},
      {bftClob, 0, 10, 6},            {bftWideClob, 0, 10, 6},      {bftLogical, 0, 2, 2},
      {bftCurrency, 0, 8, 8},         {bftBytes, 16, 17, 17},       {bftVarBytes, 4, 5, 5},
      {bftSignedInt32, 99, 4, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QDBGetMemoryDataSize(c.Type, c.Size), c.Memory) << int(c.Type);
    EXPECT_EQ(QDBGetDiskDataSize(c.Type, c.Size), c.Disk) << int(c.Type);
  }
}

TEST(QDBTypes, SizeOfUnstorableTypesRaises30050) {
  struct Case {
    TQDBBaseFieldType Type;
    int32_t Size;
    const char* Name;
  };
  // A negative length is refused, and so is one whose width overflows: (INT32_MAX + 1) * 2 is
  // 2^32, one more than uint32_t holds.
  const Case cases[] = {{bftUnknown, 0, "Unknown"},
                        {bftBFile, 0, "Unknown"},
                        {TQDBBaseFieldType(77), 0, "Unknown"},
                        {bftVarchar, -1, "STRING"},
                        {bftWideChar, INT32_MAX, "WIDECHAR"}};
  for (const auto& c : cases) {
    try {
      QDBGetMemoryDataSize(c.Type, c.Size);
      ADD_FAILURE() << int(c.Type);
    } catch (const EQDBException& e) {
      EXPECT_EQ(e.NativeError(), 30050);
      EXPECT_NE(std::string(e.what()).find(std::string("Unknown DataType: '") + c.Name + "'"), std::string::npos)
          << e.what();
    }
  }
}

TEST(QDBTypes, PredicatesCoverTheirRanges) {
  // The ranges are tested by number, so renumbering the enum fails here. The same numbers are the
  // first byte of a saved variant, which makes them part of the stored form.
  for (int t = 0; t < kQDBBaseFieldTypeCount; ++t) {
    const auto b = TQDBBaseFieldType(t);
    EXPECT_EQ(QDBIsBlobFieldType(b), t >= 18 && t <= 20) << t;
    EXPECT_EQ(QDBIsStringFieldType(b), t >= 1 && t <= 4) << t;
  }
  for (int t = 0; t < kQDBAdvancedFieldTypeCount; ++t)
    EXPECT_EQ(QDBIsAutoincFieldType(TQDBAdvancedFieldType(t)), t >= 12 && t <= 19) << t;
}

TEST(QDBTypes, NullBitmapUsesOneBitPerFieldLowBitFirst) {
  EXPECT_EQ(QDBNullFlagsSize(0), 0u);
  EXPECT_EQ(QDBNullFlagsSize(1), 1u);
  EXPECT_EQ(QDBNullFlagsSize(8), 1u);
  // The size is the field count divided by 8 and rounded up, so a ninth field opens a second byte.
  EXPECT_EQ(QDBNullFlagsSize(9), 2u);
  EXPECT_EQ(QDBNullFlagsSize(17), 3u);
  uint8_t rec[2] = {0, 0};
  // Field 8 lands in byte 8 / 8 = 1 at bit 0, and field 7 in byte 0 at bit 7, which is 0x80. A set
  // bit means null.
  SetNull(true, 8, rec);
  EXPECT_EQ(rec[0], 0);
  EXPECT_EQ(rec[1], 1);
  SetNull(true, 7, rec);
  EXPECT_EQ(rec[0], 0x80);
  EXPECT_TRUE(IsNull(7, rec));
  EXPECT_FALSE(IsNull(6, rec));
  SetNull(false, 8, rec);
  EXPECT_EQ(rec[1], 0);
  EXPECT_FALSE(IsNull(8, rec));
}

}  // namespace
