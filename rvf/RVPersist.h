// RVPersist: the binary component persistence stream that style tables,
// tables, cells and controls are stored in.
//
// A component stream is "TPF0", then one component: class name and
// component name as short strings, its property list ended by vaNull and its
// children ended by vaNull. A property is a (possibly dotted) name and one
// value; a value is a TValueType byte and its data. TRVPValue holds any value
// exactly as read, so writing it back gives the same bytes; the Make...
// helpers apply the writing rules (smallest integer type, string type by
// content) for values built from the document model.
//
// Everything read is untrusted: every length is checked against the bytes
// that remain and nesting is bounded, and any violation throws ERVFError.
//
// Thread safety: readers and writers are plain objects for one thread;
// values may be shared read-only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A load failure. what() is the user-facing text ("Invalid RVF format");
// Detail() says where and why, for tools and logs.
class ERVFError : public std::runtime_error {
public:
  explicit ERVFError(const std::string& aDetail, const char* aText = "Invalid RVF format")
      : std::runtime_error(aText), FDetail(aDetail) {}
  const std::string& Detail() const { return FDetail; }

private:
  std::string FDetail;
};

enum TValueType : uint8_t {
  vaNull, vaList, vaInt8, vaInt16, vaInt32, vaExtended, vaString, vaIdent,
  vaFalse, vaTrue, vaBinary, vaSet, vaLString, vaNil, vaCollection, vaSingle,
  vaCurrency, vaDate, vaWString, vaInt64, vaUTF8String, vaDouble
};
constexpr uint8_t kValueTypeCount = vaDouble + 1;

const char* RVValueTypeName(TValueType aType);

// 10-byte extended precision: 64-bit mantissa with explicit integer bit,
// then sign and 15-bit exponent (bias 16383), little-endian. Converted
// bit by bit so the result is the same on every platform.
using TRVExtended = std::array<uint8_t, 10>;
double RVExtendedToDouble(const TRVExtended& aValue);
TRVExtended RVDoubleToExtended(double aValue);

struct TRVPProperty;

struct TRVPValue {
  TValueType Type = vaNull;
  int64_t Int = 0;     // vaInt8/16/32/64, vaCurrency (raw scaled integer)
  uint64_t Bits = 0;   // raw bits of vaSingle (low 32), vaDate, vaDouble
  TRVExtended Ext{};   // vaExtended
  std::string Bytes;   // vaString, vaLString, vaUTF8String, vaIdent, vaBinary
  std::u16string Wide; // vaWString
  std::vector<TRVPValue> List;                  // vaList
  std::vector<std::string> Names;               // vaSet
  std::vector<std::vector<TRVPProperty>> Items; // vaCollection

  static TRVPValue MakeInt(int64_t aValue);
  static TRVPValue MakeBool(bool aValue);
  static TRVPValue MakeString(const std::u16string& aValue);
  static TRVPValue MakeIdent(const std::string& aName);
  static TRVPValue MakeSet(std::vector<std::string> aNames);
  static TRVPValue MakeBinary(std::string aBytes);
  static TRVPValue MakeNil();

  bool IsInteger() const;
  bool IsString() const;
  // Integer value of an integer type (false otherwise).
  bool GetInt(int64_t& aValue) const;
  // Text of any string type: vaString/vaLString as Windows-1252,
  // vaUTF8String as UTF-8, vaWString as UTF-16.
  bool GetString(std::u16string& aValue) const;

  bool operator==(const TRVPValue& aOther) const;
};

struct TRVPProperty {
  std::string Name;
  TRVPValue Value;
  bool operator==(const TRVPProperty& aOther) const = default;
};

struct TRVPComponent {
  std::string ClassName;
  std::string Name;
  std::vector<TRVPProperty> Properties;
  std::vector<TRVPComponent> Children;
  bool operator==(const TRVPComponent& aOther) const = default;
};

class TRVPersistReader {
public:
  static constexpr int kMaxDepth = 32;

  TRVPersistReader(const std::string& aData) : TRVPersistReader(aData.data(), aData.size()) {}
  // The reader keeps a view of its input, so a temporary would dangle.
  TRVPersistReader(std::string&&) = delete;
  TRVPersistReader(const char* aData, size_t aSize) : FData(aData), FSize(aSize) {}

  size_t Position() const { return FPos; }
  size_t Remaining() const { return FSize - FPos; }
  bool AtEnd() const { return FPos == FSize; }

  uint8_t ReadByte();
  std::string ReadBytes(size_t aCount);
  uint32_t ReadUInt32();
  TValueType ReadValueType();
  TValueType PeekValueType();
  std::string ReadShortString();
  void ReadSignature();
  // Any one value; lists, collections and sets nest at most kMaxDepth deep.
  TRVPValue ReadValue();
  // A value that must be an integer type.
  int64_t ReadInteger();
  // Properties up to and including the closing vaNull.
  std::vector<TRVPProperty> ReadPropertyList();
  // A component (after "TPF0" when aSignature), children included.
  TRVPComponent ReadComponent(bool aSignature);

  [[noreturn]] void Fail(const std::string& aWhy) const;

private:
  TRVPValue ReadValueAt(int aDepth);
  std::vector<TRVPProperty> ReadPropertyListAt(int aDepth);
  TRVPComponent ReadComponentAt(int aDepth);
  void Need(size_t aCount) const;

  const char* FData;
  size_t FSize;
  size_t FPos = 0;
};

class TRVPersistWriter {
public:
  const std::string& Data() const { return FData; }
  std::string Take() { return std::move(FData); }

  void WriteByte(uint8_t aByte) { FData.push_back(char(aByte)); }
  void WriteBytes(const std::string& aBytes) { FData += aBytes; }
  void WriteUInt32(uint32_t aValue);
  void WriteValueType(TValueType aType) { WriteByte(aType); }
  // Throws ERVFError when the string is longer than 255 bytes.
  void WriteShortString(const std::string& aText);
  void WriteSignature() { FData += "TPF0"; }
  void WriteValue(const TRVPValue& aValue);
  void WriteInteger(int64_t aValue) { WriteValue(TRVPValue::MakeInt(aValue)); }
  void WriteProperty(const std::string& aName, const TRVPValue& aValue);
  void WriteProperties(const std::vector<TRVPProperty>& aProperties);
  void WriteComponent(const TRVPComponent& aComponent, bool aSignature);

private:
  std::string FData;
};
