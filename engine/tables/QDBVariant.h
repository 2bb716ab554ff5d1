// QDBVariant: the engine's typed value.
//
// A TQDBVariant holds one value of one base field type, or null. It carries
// parameter values, constants, expression results, column defaults and the
// values that index searches compare. Its data buffer comes from the engine
// memory manager and holds the value in the byte form of its type:
//   strings     8-bit (code page 1252) or UTF-16LE text with a terminating
//               zero, size = (length + 1) * character size
//   CLOBs       the same text without a terminator
//   integers    little-endian two's complement / unsigned of 1, 2, 4, 8 bytes
//   floats      IEEE single, double; currency as double; extended as the
//               10-byte x87 form (QDBExtended)
//   dates       32-bit day number (1 = 0001-01-01, kQDBNoDate = no date)
//   times       32-bit milliseconds since midnight
//   date-times  TQDBDateTime: day number, then milliseconds
//   logical     16 bits, 0 false, all bits set for true
//   BLOB, BYTES raw bytes
// The engine does not tell an empty string from null: setting an empty
// text leaves the value null.
//
// A value owns its buffer unless it is linked (Assign or SetData without
// copying): a linked value never frees or changes the buffer it points to
// and must not outlive it. Every setter, Cast and arithmetic leave an owned
// buffer.
//
// Comparison of 8-bit texts follows the one fixed collation of
// QDBCollation.h (QDBCompareAnsiText), independent of the machine, the
// user's locale and any library version, because the same comparison
// orders the keys of stored indexes. UTF-16 texts compare by code unit.
//
// Stream form (SaveToStream / LoadFromStream): type byte, null byte (0 =
// has a value), and only for a value: 32-bit little-endian size and that
// many data bytes in the form above. Reading checks every piece against
// the bytes that remain and the type's size rules before it allocates.
//
// Thread safety: a value requires external synchronisation; distinct
// values may be used from different threads.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "QDBCollation.h"
#include "QDBDateFormat.h"
#include "QDBMemory.h"
#include "QDBTypes.h"

struct TQDBDateTime {
  int32_t Date = kQDBNoDate;  // day number
  int32_t Time = 0;           // milliseconds since midnight
  bool operator==(const TQDBDateTime&) const = default;
};

enum TQDBCompareResult : uint8_t { cmprEqual, cmprLower, cmprGreater, cmprLeftNull, cmprRightNull, cmprBothNull };

// A conversion error of the host kind (unparsable number or date text, a
// conversion between types that have none). It is not an engine error, so
// arithmetic re-raises it as a division error where its rules say so.
class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The byte stream a value is saved to and loaded from. Read and Write
// transfer at most Count bytes and return how many they did.
class TQDBValueStream {
public:
  virtual ~TQDBValueStream() = default;
  virtual uint32_t Read(void* aBuffer, uint32_t aCount) = 0;
  virtual uint32_t Write(const void* aBuffer, uint32_t aCount) = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Size() const = 0;
};

// A value stream over a byte vector (growing on write).
class TQDBMemoryValueStream : public TQDBValueStream {
public:
  TQDBMemoryValueStream() = default;
  explicit TQDBMemoryValueStream(std::vector<uint8_t> aData) : FData(std::move(aData)) {}
  uint32_t Read(void* aBuffer, uint32_t aCount) override;
  uint32_t Write(const void* aBuffer, uint32_t aCount) override;
  int64_t Position() const override { return int64_t(FPosition); }
  int64_t Size() const override { return int64_t(FData.size()); }
  void SetPosition(size_t aPosition) { FPosition = aPosition < FData.size() ? aPosition : FData.size(); }
  const std::vector<uint8_t>& Data() const { return FData; }

private:
  std::vector<uint8_t> FData;
  size_t FPosition = 0;
};

class TQDBVariant {
public:
  explicit TQDBVariant(TQDBBaseFieldType aDataType = bftUnknown) : FDataType(aDataType) {}
  TQDBVariant(const TQDBVariant& aSource);  // deep copy
  TQDBVariant(TQDBVariant&& aSource) noexcept;
  TQDBVariant& operator=(const TQDBVariant& aSource);
  TQDBVariant& operator=(TQDBVariant&& aSource) noexcept;
  ~TQDBVariant();

  // Marks the value null; type and buffer stay as they are.
  void SetNull(TQDBBaseFieldType aDataType = bftUnknown);
  // Frees an owned buffer, takes the type, becomes null.
  void Clear(TQDBBaseFieldType aDataType = bftUnknown);
  // A null value takes the type; a non-null value is cast and becomes a
  // null of the new type when the cast fails.
  void SetDataType(TQDBBaseFieldType aDataType);
  // Takes type, size and null state; copies the data into an owned buffer,
  // or links to the source's buffer.
  void Assign(const TQDBVariant& aSource, bool aCopyDataFlag = true);
  // The same from a raw buffer in the form of aDataType; the value becomes
  // non-null (null when aSize is 0).
  void SetData(const void* aBuffer, uint32_t aSize, TQDBBaseFieldType aDataType, bool aCopyDataFlag = true);
  // Copies the data out. False for null and for a string of length 0;
  // 20056 when aMaxSize is not -1 and smaller than the data.
  bool CopyDataToAddress(void* aBuffer, int64_t aMaxSize) const;

  TQDBBaseFieldType DataType() const { return FDataType; }
  uint32_t DataSize() const { return FDataSize; }
  bool IsNull() const { return FIsNull || FPData == nullptr; }
  const uint8_t* pData() const { return FPData; }
  bool IsDataLinked() const { return FIsDataLinked; }

  // Typed access. A getter of the value's own type reads it directly, any
  // other converts (ConvertValue). Reading a non-string type from a null
  // value raises 30016; a string getter gives an empty text. A setter
  // stores in the current type, converting; only a bftUnknown value takes
  // the setter's own type.
  int8_t AsShortint() const;
  int16_t AsSmallint() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  uint8_t AsByte() const;
  uint16_t AsWord() const;
  uint32_t AsCardinal() const;
  uint32_t AsLongWord() const { return AsCardinal(); }
  float AsSingle() const;
  double AsDouble() const;
  double AsExtended() const;  // rounded to double as QDBExtended states
  std::string AsAnsiString() const;
  std::u16string AsWideString() const;
  int32_t AsQDBDate() const;
  int32_t AsQDBTime() const;
  TQDBDateTime AsQDBDateTime() const;
  // The host's floating-point date-time: days since 1899-12-30, the
  // fraction of the day as time.
  double AsTDate() const;
  double AsTTime() const;
  double AsTDateTime() const;
  bool AsBoolean() const;
  bool AsLogical() const { return AsBoolean(); }
  double AsCurrency() const;

  void SetAsShortint(int8_t aValue);
  void SetAsSmallint(int16_t aValue);
  void SetAsInteger(int32_t aValue);
  void SetAsInt64(int64_t aValue);
  void SetAsByte(uint8_t aValue);
  void SetAsWord(uint16_t aValue);
  void SetAsCardinal(uint32_t aValue);
  void SetAsLongWord(uint32_t aValue) { SetAsCardinal(aValue); }
  void SetAsSingle(float aValue);
  void SetAsDouble(double aValue);
  void SetAsExtended(double aValue);
  void SetAsAnsiString(const std::string& aValue);
  void SetAsWideString(const std::u16string& aValue);
  void SetAsQDBDate(int32_t aValue);
  void SetAsQDBTime(int32_t aValue);
  void SetAsQDBDateTime(TQDBDateTime aValue);
  void SetAsTDate(double aValue);
  void SetAsTTime(double aValue);
  void SetAsTDateTime(double aValue);
  void SetAsBoolean(bool aValue);
  void SetAsLogical(bool aValue) { SetAsBoolean(aValue); }
  void SetAsCurrency(double aValue);
  // Raw bytes of a BLOB, BYTES or VARBYTES value (a bftUnknown value
  // becomes a BLOB).
  void SetAsBytes(const std::string& aValue);
  std::string AsBytes() const;

  // Converts in place; a null value only changes its type.
  void Cast(TQDBBaseFieldType aNewDataType);

  bool IsNumericDataType() const { return QDBIsNumericFieldType(FDataType); }
  bool IsStringDataType() const { return QDBIsStringFieldType(FDataType); }
  bool IsWideStringDataType() const { return QDBIsWideStringFieldType(FDataType); }
  bool IsBlobDataType() const { return QDBIsBlobFieldType(FDataType); }
  bool IsDateTimeDataType() const { return QDBIsDateTimeFieldType(FDataType); }

  // Length in characters of a non-null string (or CLOB) value, else -1.
  int32_t StrLen() const;

  // Unary minus and the four operators, in place on this (the left)
  // operand. Integer results that do not fit the common type, and every
  // division by zero, raise 30128.
  void InvertValue();
  void Add(const TQDBVariant& aValue);
  void Sub(const TQDBVariant& aValue);
  void Mul(const TQDBVariant& aValue);
  void Division(const TQDBVariant& aValue);

  // With aTrueFalseNullLogic the null results are returned as they are;
  // without it a null sorts below any value and two nulls are equal.
  // aPartialKey compares only the right value's length of a string.
  TQDBCompareResult Compare(const TQDBVariant& aValue, bool aTrueFalseNullLogic = false, bool aCaseInsensitive = false,
                            bool aPartialKey = false) const;

  // A wide string that survives the round trip through code page 1252
  // unchanged becomes an 8-bit string of the matching kind.
  void TryToReduceWideStringToAnsiString();

  void LoadFromStream(TQDBValueStream& aStream);
  void SaveToStream(TQDBValueStream& aStream) const;

private:
  void FreeData();
  void TakeOwned(TQDBMemPtr aData, uint32_t aSize, TQDBBaseFieldType aDataType);
  void StoreTyped(const void* aData, uint32_t aSize, TQDBBaseFieldType aSetterType);
  template <class T>
  T GetTyped(TQDBBaseFieldType aGetterType) const;
  void Arithmetic(const TQDBVariant& aValue, char aOperator);

  TQDBBaseFieldType FDataType = bftUnknown;
  uint32_t FDataSize = 0;
  uint8_t* FPData = nullptr;
  bool FIsDataLinked = false;
  bool FIsNull = true;
};

// The base type in which two values meet, bftUnknown when they cannot.
TQDBBaseFieldType CommonDataType(TQDBBaseFieldType aType1, TQDBBaseFieldType aType2, bool aForComparison);
// The same for declared types: keeps the first operand's type when the
// common base type is its own, else the second's, else the type of the
// common base type.
TQDBAdvancedFieldType CommonAdvancedDataType(TQDBAdvancedFieldType aType1, TQDBAdvancedFieldType aType2,
                                             bool aForComparison);

// Converts one value of FromType (in its byte form, aSize bytes) into a new
// owned buffer of ToType; aNewSize receives its size. Unparsable text and
// pairs without a conversion raise EConvertError.
TQDBMemPtr ConvertValue(const void* aData, uint32_t aSize, TQDBBaseFieldType aFromType, TQDBBaseFieldType aToType,
                        uint32_t& aNewSize);

// The comparison behind Compare and index keys. aMaxLength >= 0 limits the
// characters (code units, bytes) of strings and byte values that take part.
TQDBCompareResult CompareValues(const void* aData1, uint32_t aSize1, const void* aData2, uint32_t aSize2,
                                TQDBBaseFieldType aType1, TQDBBaseFieldType aType2, bool aCaseInsensitive,
                                int32_t aMaxLength, bool aIsNull1, bool aIsNull2);

// The type name used in messages ("Unknown" for types without a row).
std::string QDBDataTypeName(TQDBBaseFieldType aType);

// Host date-time <-> day number and milliseconds.
double QDBDateTimeToHost(TQDBDateTime aValue);
TQDBDateTime QDBHostToDateTime(double aValue);
