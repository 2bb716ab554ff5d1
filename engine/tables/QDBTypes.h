// QDBTypes: the engine's type system and the byte layout of a record.
//
// Two enumerations describe a field: TQDBAdvancedFieldType is the type as
// declared (what SQL and the datasets see), TQDBBaseFieldType the storage
// type that decides the bytes. The SQL type-name table maps between them;
// every lookup scans it from the first row and takes the first match, so
// duplicates resolve by row order (bftSignedInt32 -> aftInteger, the name of
// aftDouble is "FLOAT").
//
// A record, in memory and on disk alike, is ceil(F/8) null-flag bytes (bit
// i mod 8 of byte i div 8 set when field i is NULL) followed by one slot per
// field. The two forms differ only in BLOB slots: 10 bytes in memory (6-byte
// page item id + 4-byte BLOB cache reference), 6 on disk.
//
// Callers may rely on: ordinals of every enumeration are stored in files and
// never change; slot widths are exactly those of the table in this module.
//
// Thread safety: pure functions over constant tables, safe for concurrent use.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "QDBByteOrder.h"

enum TQDBBaseFieldType : uint8_t {
  bftUnknown,
  bftChar,
  bftWideChar,
  bftVarchar,
  bftWideVarchar,
  bftSignedInt8,
  bftSignedInt16,
  bftSignedInt32,
  bftSignedInt64,
  bftUnsignedInt8,
  bftUnsignedInt16,
  bftUnsignedInt32,
  bftSingle,
  bftDouble,
  bftExtended,
  bftDate,
  bftTime,
  bftDateTime,
  bftBlob,
  bftClob,
  bftWideClob,
  bftLogical,
  bftCurrency,
  bftBytes,
  bftVarBytes,
  bftBFile
};
constexpr int kQDBBaseFieldTypeCount = 26;

enum TQDBAdvancedFieldType : uint8_t {
  aftUnknown,
  aftChar,
  aftString,
  aftWideChar,
  aftWideString,
  aftShortint,
  aftSmallint,
  aftInteger,
  aftLargeint,
  aftByte,
  aftWord,
  aftCardinal,
  aftAutoInc,
  aftAutoIncShortint,
  aftAutoIncSmallint,
  aftAutoIncInteger,
  aftAutoIncLargeint,
  aftAutoIncByte,
  aftAutoIncWord,
  aftAutoIncCardinal,
  aftSingle,
  aftDouble,
  aftExtended,
  aftBoolean,
  aftCurrency,
  aftDate,
  aftTime,
  aftDateTime,
  aftTimeStamp,
  aftBytes,
  aftVarBytes,
  aftBlob,
  aftGraphic,
  aftMemo,
  aftFormattedMemo,
  aftWideMemo,
  aftGuid
};
constexpr int kQDBAdvancedFieldTypeCount = 37;

// The data-access field kinds of the dataset framework, in that framework's
// ordinal order.
enum TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
  ftFixedWideChar,
  ftWideMemo
};

struct TSQLFieldType {
  const char* SqlName;
  TQDBAdvancedFieldType AdvancedFieldType;
  TQDBBaseFieldType BaseFieldType;
  TFieldType FieldType;
};

constexpr int kSQLFieldTypeCount = 62;
// The type-name table, in its fixed order.
extern const std::array<TSQLFieldType, kSQLFieldTypeCount> SQLFieldTypes;

// Lookups; each gives aftUnknown / bftUnknown when no row matches.
TQDBBaseFieldType QDBAdvancedToBaseFieldType(TQDBAdvancedFieldType aType);
TQDBAdvancedFieldType QDBBaseToAdvancedFieldType(TQDBBaseFieldType aType);
// Raises 30289 when no row has the kind.
TQDBAdvancedFieldType QDBFieldTypeToAdvancedFieldType(TFieldType aType);
TFieldType QDBAdvancedToFieldType(TQDBAdvancedFieldType aType);
// "Unknown" when absent.
std::string QDBAdvancedFieldTypeToSQLName(TQDBAdvancedFieldType aType);
std::string QDBBaseFieldTypeToSQLName(TQDBBaseFieldType aType);
// Compared in upper case (ASCII); aftUnknown when absent.
TQDBAdvancedFieldType QDBSQLNameToAdvancedFieldType(std::string_view aName);

// Slot widths for a field of the given base type and declared size
// (characters or bytes; ignored for fixed-size types). Unknown types, BFILE
// and negative sizes raise 30050.
uint32_t QDBGetMemoryDataSize(TQDBBaseFieldType aType, int32_t aFieldSize);
uint32_t QDBGetDiskDataSize(TQDBBaseFieldType aType, int32_t aFieldSize);

// The fixed value size of a base type, 0 for types of variable size.
uint32_t QDBFixedDataSize(TQDBBaseFieldType aType);

constexpr bool QDBIsBlobFieldType(TQDBBaseFieldType aType) { return aType >= bftBlob && aType <= bftWideClob; }
constexpr bool QDBIsAutoincFieldType(TQDBAdvancedFieldType aType) {
  return aType >= aftAutoInc && aType <= aftAutoIncCardinal;
}
constexpr bool QDBIsStringFieldType(TQDBBaseFieldType aType) { return aType >= bftChar && aType <= bftWideVarchar; }
constexpr bool QDBIsWideStringFieldType(TQDBBaseFieldType aType) {
  return aType == bftWideChar || aType == bftWideVarchar;
}
constexpr bool QDBIsIntegerFieldType(TQDBBaseFieldType aType) {
  return aType >= bftSignedInt8 && aType <= bftUnsignedInt32;
}
constexpr bool QDBIsSignedIntegerFieldType(TQDBBaseFieldType aType) {
  return aType >= bftSignedInt8 && aType <= bftSignedInt64;
}
// The values an integer type holds, aLow..aHigh; for every other type the
// whole 64-bit range, and false.
constexpr bool QDBIntegerTypeRange(TQDBBaseFieldType aType, int64_t& aLow, int64_t& aHigh) {
  aLow = INT64_MIN;
  aHigh = INT64_MAX;
  switch (aType) {
    case bftSignedInt8: aLow = INT8_MIN, aHigh = INT8_MAX; return true;
    case bftSignedInt16: aLow = INT16_MIN, aHigh = INT16_MAX; return true;
    case bftSignedInt32: aLow = INT32_MIN, aHigh = INT32_MAX; return true;
    case bftSignedInt64: return true;
    case bftUnsignedInt8: aLow = 0, aHigh = UINT8_MAX; return true;
    case bftUnsignedInt16: aLow = 0, aHigh = UINT16_MAX; return true;
    case bftUnsignedInt32: aLow = 0, aHigh = UINT32_MAX; return true;
    default: return false;
  }
}
constexpr bool QDBIsFloatFieldType(TQDBBaseFieldType aType) {
  return (aType >= bftSingle && aType <= bftExtended) || aType == bftCurrency;
}
constexpr bool QDBIsNumericFieldType(TQDBBaseFieldType aType) {
  return (aType >= bftSignedInt8 && aType <= bftExtended) || aType == bftCurrency;
}
constexpr bool QDBIsDateTimeFieldType(TQDBBaseFieldType aType) { return aType >= bftDate && aType <= bftDateTime; }

// Sizes of the BLOB slot parts.
constexpr uint32_t kQDBPageItemIDSize = 6;
constexpr uint32_t kQDBBlobMemorySlotSize = 10;
constexpr uint32_t kQDBBlobDiskSlotSize = 6;

// Null-flag bitmap of a record buffer.
constexpr uint32_t QDBNullFlagsSize(uint32_t aFieldCount) { return (aFieldCount + 7) / 8; }
inline bool IsNull(uint32_t aFieldNo, const uint8_t* aRecordBuffer) {
  return (aRecordBuffer[aFieldNo / 8] >> (aFieldNo % 8)) & 1;
}
inline void SetNull(bool aIsNull, uint32_t aFieldNo, uint8_t* aRecordBuffer) {
  const uint8_t bit = uint8_t(1u << (aFieldNo % 8));
  if (aIsNull)
    aRecordBuffer[aFieldNo / 8] |= bit;
  else
    aRecordBuffer[aFieldNo / 8] &= uint8_t(~bit);
}

// Record slots and value buffers are never aligned: every typed read and
// write goes through QDBLoadLE and QDBStoreLE (QDBByteOrder.h).

// The value of an integer slot of any width, sign-extended for signed
// types; 0 for a type that is not an integer.
inline int64_t QDBLoadIntegerSlot(const uint8_t* aSlot, TQDBBaseFieldType aType) {
  switch (aType) {
    case bftSignedInt8: return int8_t(aSlot[0]);
    case bftSignedInt16: return QDBLoadLE<int16_t>(aSlot);
    case bftSignedInt32: return QDBLoadLE<int32_t>(aSlot);
    case bftSignedInt64: return QDBLoadLE<int64_t>(aSlot);
    case bftUnsignedInt8: return aSlot[0];
    case bftUnsignedInt16: return QDBLoadLE<uint16_t>(aSlot);
    case bftUnsignedInt32: return QDBLoadLE<uint32_t>(aSlot);
    default: return 0;
  }
}

// The 4-byte BLOB cache reference that follows the page item id in a memory
// BLOB slot: 0 when the field has no cache entry, otherwise the entry's
// number plus one, as handed out by the table's BLOB cache.
inline uint32_t QDBGetBlobCacheRef(const uint8_t* aSlot) { return QDBLoadLE<uint32_t>(aSlot + kQDBPageItemIDSize); }
inline void QDBSetBlobCacheRef(uint8_t* aSlot, uint32_t aRef) { QDBStoreLE<uint32_t>(aSlot + kQDBPageItemIDSize, aRef); }
