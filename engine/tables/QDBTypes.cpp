/*
 * Ties SQL type names, advanced types, base types and dataset field kinds together in one constant
 * table, and derives the byte width of record slots from base types. The lookups scan the table
 * from the top and return the first matching row, so row order is part of their behaviour. The
 * width functions build on each other: the disk width defers to the memory width except for BLOBs,
 * and the memory width defers to the fixed sizes for types that ignore the declared length.
 * Nothing here changes state; a type or size with no usable width raises an error.
 */
#include "QDBTypes.h"

#include "QDBExcept.h"

// Plain types stand above their variants so that reverse lookups find them first: bftSignedInt16
// meets SMALLINT before AUTOINCSMALLINT. The second FLOAT row and the later BLOB rows matter only
// to the lookup by FieldType. kSQLFieldTypeCount has to match the rows, since a surplus entry
// would be zero-filled and its null SqlName would reach the string comparison.
const std::array<TSQLFieldType, kSQLFieldTypeCount> SQLFieldTypes = {{
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftVarchar, ftString},
    {"VARCHAR", aftString, bftVarchar, ftString},
    {"VARCHAR2", aftString, bftVarchar, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"WIDESTRING", aftWideString, bftWideVarchar, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, ftWideString},
    {"SMALLINT", aftSmallint, bftSignedInt16, ftSmallint},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, ftSmallint},
    {"SHORTINT", aftShortint, bftSignedInt8, ftSmallint},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"LARGEINT", aftLargeint, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"BYTE", aftByte, bftUnsignedInt8, ftWord},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
    {"FLOAT", aftDouble, bftDouble, ftFloat},
    {"FLOAT", aftDouble, bftDouble, ftBCD},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftDouble, bftDouble, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"BLOB", aftBlob, bftBlob, ftOraBlob},
    {"BLOB", aftBlob, bftBlob, ftOraClob},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftClob, ftMemo},
    {"CLOB", aftMemo, bftClob, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, ftWideMemo},
    {"GUID", aftGuid, bftChar, ftGuid},
}};

// Rows that share an advanced type also share its base type, so here the first match is
// unambiguous.
TQDBBaseFieldType QDBAdvancedToBaseFieldType(TQDBAdvancedFieldType aType) {
  for (const auto& r : SQLFieldTypes)
    if (r.AdvancedFieldType == aType) return r.BaseFieldType;
  return bftUnknown;
}

// Several advanced types store alike, so this loses detail: bftDateTime gives aftDateTime even
// when the field was an aftTimeStamp, and bftChar gives aftChar, not aftGuid.
TQDBAdvancedFieldType QDBBaseToAdvancedFieldType(TQDBBaseFieldType aType) {
  for (const auto& r : SQLFieldTypes)
    if (r.BaseFieldType == aType) return r.AdvancedFieldType;
  return aftUnknown;
}

TQDBAdvancedFieldType QDBFieldTypeToAdvancedFieldType(TFieldType aType) {
  for (const auto& r : SQLFieldTypes)
    if (r.FieldType == aType) return r.AdvancedFieldType;
  // The message carries the ordinal because a field kind without a row has no name to look up;
  // ftCursor is passed as "22".
  QDBRaise(30289, "Unknown DataType: '%s'", {std::to_string(int(aType))});
}

// Alternate dataset kinds do not survive a round trip: ftBCD maps to aftDouble, which comes back
// as ftFloat.
TFieldType QDBAdvancedToFieldType(TQDBAdvancedFieldType aType) {
  for (const auto& r : SQLFieldTypes)
    if (r.AdvancedFieldType == aType) return r.FieldType;
  return ftUnknown;
}

std::string QDBAdvancedFieldTypeToSQLName(TQDBAdvancedFieldType aType) {
  for (const auto& r : SQLFieldTypes)
    if (r.AdvancedFieldType == aType) return r.SqlName;
  return "Unknown";
}

std::string QDBBaseFieldTypeToSQLName(TQDBBaseFieldType aType) {
  for (const auto& r : SQLFieldTypes)
    if (r.BaseFieldType == aType) return r.SqlName;
  return "Unknown";
}

TQDBAdvancedFieldType QDBSQLNameToAdvancedFieldType(std::string_view aName) {
  std::string upper(aName);
  // Only ASCII letters are folded, so the result does not depend on the locale. The whole name has
  // to match; "VARCHAR(20)" finds no row.
  for (auto& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  for (const auto& r : SQLFieldTypes)
    if (upper == r.SqlName) return r.AdvancedFieldType;
  return aftUnknown;
}

uint32_t QDBFixedDataSize(TQDBBaseFieldType aType) {
  switch (aType) {
    case bftSignedInt8:
    case bftUnsignedInt8:
      return 1;
    case bftSignedInt16:
    case bftUnsignedInt16:
    case bftLogical:
      return 2;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDate:
    case bftTime:
      return 4;
    case bftSignedInt64:
    case bftDouble:
    case bftDateTime:
    case bftCurrency:
      return 8;
    case bftExtended:
      return 10;
    default:
      // Zero means "no fixed width" for text, byte and BLOB types and also for bftUnknown and
      // bftBFile, so callers test for zero before using the result.
      return 0;
  }
}

namespace {

[[noreturn]] void RaiseUnknownSize(TQDBBaseFieldType aType) {
  QDBRaise(30050, "Unknown DataType: '%s'", {QDBBaseFieldTypeToSQLName(aType)});
}

// Width of the character and byte slots: the declared length plus room for
// the terminating zero, computed in 64 bits so that no declared size can
// wrap the 32-bit result.
uint32_t VariableSlot(TQDBBaseFieldType aType, int32_t aFieldSize, uint32_t aUnit) {
  // Checked before the cast below, which would turn a negative size into a huge unsigned one.
  if (aFieldSize < 0) RaiseUnknownSize(aType);
  // A declared size of 20 gives 21 bytes with a unit of 1, and 42 with a unit of 2.
  const uint64_t w = (uint64_t(aFieldSize) + 1) * aUnit;
  // The limit is the signed 32-bit maximum, so the longest wide field that passes has 1073741822
  // characters, a slot of 2147483646 bytes.
  if (w > uint64_t(INT32_MAX)) RaiseUnknownSize(aType);
  return uint32_t(w);
}

}  // namespace

uint32_t QDBGetMemoryDataSize(TQDBBaseFieldType aType, int32_t aFieldSize) {
  switch (aType) {
    case bftChar:
    case bftVarchar:
    case bftBytes:
    case bftVarBytes:
      return VariableSlot(aType, aFieldSize, 1);
    case bftWideChar:
    case bftWideVarchar:
      return VariableSlot(aType, aFieldSize, 2);
    case bftBlob:
    case bftClob:
    case bftWideClob:
      return kQDBBlobMemorySlotSize;
    default:
      // A zero width falls through to the error, which is how bftUnknown and bftBFile are refused.
      if (uint32_t s = QDBFixedDataSize(aType)) return s;
      RaiseUnknownSize(aType);
  }
}

uint32_t QDBGetDiskDataSize(TQDBBaseFieldType aType, int32_t aFieldSize) {
  // BLOBs branch off first because their disk slot lacks the 4-byte cache reference held in
  // memory.
  if (QDBIsBlobFieldType(aType)) return kQDBBlobDiskSlotSize;
  return QDBGetMemoryDataSize(aType, aFieldSize);
}
