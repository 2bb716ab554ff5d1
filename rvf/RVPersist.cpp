/*
 * Converts typed property values and component trees to and from a binary stream marked TPF0. The
 * reader moves FPos through FData, checks the bytes left before it takes them, and reports
 * failures as an ERVFError with the byte position; the writer appends the same layout to its own
 * FData. A value is a type byte followed by its payload, and lists, property lists and collections
 * end with a zero byte, which is both vaNull and an empty name's length. Floating-point payloads
 * stay as raw bits, so reading and writing them back changes nothing.
 */
#include "RVPersist.h"

#include <cmath>
#include <cstring>

#include "RVCodePage.h"

const char* RVValueTypeName(TValueType aType) {
  // Indexed by the enumerator's value, so the order must match TValueType.
  static const char* const kNames[kValueTypeCount] = {
      "vaNull", "vaList", "vaInt8", "vaInt16", "vaInt32", "vaExtended",
      "vaString", "vaIdent", "vaFalse", "vaTrue", "vaBinary", "vaSet",
      "vaLString", "vaNil", "vaCollection", "vaSingle", "vaCurrency",
      "vaDate", "vaWString", "vaInt64", "vaUTF8String", "vaDouble"};
  return aType < kValueTypeCount ? kNames[aType] : "?";
}

// The ten bytes are little-endian: a 64-bit mantissa whose top bit is the explicit leading 1, then
// a 15-bit exponent and the sign. For 1.0 the mantissa is 2^63 and the exponent 16383, so the
// scaling is 2^63 * 2^-63. A mantissa with more than 53 significant bits is rounded on conversion
// to double.
double RVExtendedToDouble(const TRVExtended& aValue) {
  uint64_t mant = 0;
  for (int i = 7; i >= 0; --i) mant = (mant << 8) | aValue[i];
  const uint16_t se = uint16_t(aValue[8] | (aValue[9] << 8));
  const bool negative = se & 0x8000;
  const int exp = se & 0x7FFF;
  double r;
  if (exp == 0x7FFF) {
    // The shift drops the explicit leading bit, so only the fraction decides between infinity and
    // NaN.
    r = (mant << 1) == 0 ? INFINITY : NAN;
  } else if (mant == 0) {
    r = 0.0;
  } else {
    // mant is an integer scaled by 2^63; ldexp is exact while in range.
    r = std::ldexp(double(mant), exp - 16383 - 63);
  }
  // Negating at the end also keeps the sign of zero.
  return negative ? -r : r;
}

// Widens without loss for finite values: the 52 fraction bits move up by 11 to sit just below the
// explicit leading 1, and the exponent is rebased from 1023 to 16383. For 1.0 the result is seven
// zero bytes, then 80 FF 3F.
TRVExtended RVDoubleToExtended(double aValue) {
  uint64_t bits;
  std::memcpy(&bits, &aValue, 8);
  const bool negative = bits >> 63;
  const int exp11 = int((bits >> 52) & 0x7FF);
  const uint64_t frac = bits & ((uint64_t(1) << 52) - 1);
  uint64_t mant;
  int exp15;
  if (exp11 == 0x7FF) {
    exp15 = 0x7FFF;
    mant = (uint64_t(1) << 63) | (frac << 11);
    if (frac) mant |= uint64_t(1) << 62;  // keep it a quiet NaN
  } else if (exp11 == 0 && frac == 0) {
    exp15 = 0;
    mant = 0;
  } else if (exp11 == 0) {
    // Subnormal double: normalise, the extended exponent range holds it.
    mant = frac << 11;
    // Subnormals share the exponent of the smallest normal double, 15361 here, and each shift
    // takes one off. The smallest, with frac 1, needs 52 shifts and ends at 15309, which is
    // 2^-1074.
    exp15 = 1 - 1023 + 16383;
    while (!(mant >> 63)) {
      mant <<= 1;
      --exp15;
    }
  } else {
    exp15 = exp11 - 1023 + 16383;
    mant = (uint64_t(1) << 63) | (frac << 11);
  }
  TRVExtended out{};
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(mant >> (8 * i));
  const uint16_t se = uint16_t(exp15 | (negative ? 0x8000 : 0));
  out[8] = uint8_t(se);
  out[9] = uint8_t(se >> 8);
  return out;
}

// Picks the narrowest signed type that holds the value: 127 becomes vaInt8, 128 becomes vaInt16.
TRVPValue TRVPValue::MakeInt(int64_t aValue) {
  TRVPValue v;
  v.Int = aValue;
  if (aValue >= INT8_MIN && aValue <= INT8_MAX) v.Type = vaInt8;
  else if (aValue >= INT16_MIN && aValue <= INT16_MAX) v.Type = vaInt16;
  else if (aValue >= INT32_MIN && aValue <= INT32_MAX) v.Type = vaInt32;
  else v.Type = vaInt64;
  return v;
}

TRVPValue TRVPValue::MakeBool(bool aValue) {
  TRVPValue v;
  v.Type = aValue ? vaTrue : vaFalse;
  return v;
}

TRVPValue TRVPValue::MakeString(const std::u16string& aValue) {
  TRVPValue v;
  std::string utf8 = RVWideToUTF8(aValue);
  // UTF-8 is used only when it is shorter than UTF-16. Three ASCII letters take 3 bytes against 6,
  // while two CJK characters take 6 against 4 and stay wide. Empty text compares 0 with 0 and so
  // becomes an empty vaWString.
  if (utf8.size() < 2 * aValue.size()) {
    // Without a high byte the text is plain ASCII, which GetString reads back the same through the
    // ANSI types. Those are split at 255 bytes because vaString has a one-byte length.
    bool high = false;
    for (unsigned char c : utf8) high |= c >= 0x80;
    if (high) v.Type = vaUTF8String;
    else v.Type = utf8.size() <= 255 ? vaString : vaLString;
    v.Bytes = std::move(utf8);
  } else {
    v.Type = vaWString;
    v.Wide = aValue;
  }
  return v;
}

// These four names have type codes of their own and carry no text. The match is case-sensitive, so
// "true" becomes an ordinary vaIdent.
TRVPValue TRVPValue::MakeIdent(const std::string& aName) {
  TRVPValue v;
  if (aName == "False") v.Type = vaFalse;
  else if (aName == "True") v.Type = vaTrue;
  else if (aName == "Null") v.Type = vaNull;
  else if (aName == "nil") v.Type = vaNil;
  else {
    v.Type = vaIdent;
    v.Bytes = aName;
  }
  return v;
}

TRVPValue TRVPValue::MakeSet(std::vector<std::string> aNames) {
  TRVPValue v;
  v.Type = vaSet;
  v.Names = std::move(aNames);
  return v;
}

TRVPValue TRVPValue::MakeBinary(std::string aBytes) {
  TRVPValue v;
  v.Type = vaBinary;
  v.Bytes = std::move(aBytes);
  return v;
}

TRVPValue TRVPValue::MakeNil() {
  TRVPValue v;
  v.Type = vaNil;
  return v;
}

bool TRVPValue::IsInteger() const {
  return Type == vaInt8 || Type == vaInt16 || Type == vaInt32 || Type == vaInt64;
}

bool TRVPValue::IsString() const {
  return Type == vaString || Type == vaLString || Type == vaUTF8String || Type == vaWString;
}

// vaCurrency also keeps its payload in Int but is refused here. On false aValue is left as it was.
bool TRVPValue::GetInt(int64_t& aValue) const {
  if (!IsInteger()) return false;
  aValue = Int;
  return true;
}

// The type decides how Bytes is decoded. A vaIdent holds text too but does not count as a string.
bool TRVPValue::GetString(std::u16string& aValue) const {
  switch (Type) {
    case vaString:
    case vaLString: aValue = RVAnsiToWide(Bytes); return true;
    case vaUTF8String: aValue = RVUTF8ToWide(Bytes); return true;
    case vaWString: aValue = Wide; return true;
    default: return false;
  }
}

// Compares the stored form, not the meaning: 5 held as vaInt8 differs from 5 held as vaInt32, and
// the same text held as vaString and vaWString differs.
bool TRVPValue::operator==(const TRVPValue& aOther) const {
  return Type == aOther.Type && Int == aOther.Int && Bits == aOther.Bits &&
         Ext == aOther.Ext && Bytes == aOther.Bytes && Wide == aOther.Wide &&
         List == aOther.List && Names == aOther.Names && Items == aOther.Items;
}

// ---- reader ----

void TRVPersistReader::Fail(const std::string& aWhy) const {
  // The message quotes FPos, which is why callers step back over an offending byte before they
  // call this.
  throw ERVFError("component stream at byte " + std::to_string(FPos) + ": " + aWhy);
}

void TRVPersistReader::Need(size_t aCount) const {
  // Subtracting avoids the overflow that FPos + aCount could have with a huge count. It relies on
  // FPos never passing FSize.
  if (aCount > FSize - FPos) Fail("data ends early");
}

uint8_t TRVPersistReader::ReadByte() {
  Need(1);
  return uint8_t(FData[FPos++]);
}

std::string TRVPersistReader::ReadBytes(size_t aCount) {
  // Checked before the string is built, so a false length fails without a large allocation.
  Need(aCount);
  std::string out(FData + FPos, aCount);
  FPos += aCount;
  return out;
}

uint32_t TRVPersistReader::ReadUInt32() {
  Need(4);
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(FData[FPos + i]);
  FPos += 4;
  return v;
}

TValueType TRVPersistReader::ReadValueType() {
  const uint8_t b = ReadByte();
  if (b >= kValueTypeCount) {
    --FPos;
    Fail("unknown value type " + std::to_string(b));
  }
  return TValueType(b);
}

// Fails like ReadValueType at the end of the data or on an unknown type byte.
TValueType TRVPersistReader::PeekValueType() {
  const TValueType t = ReadValueType();
  --FPos;
  return t;
}

std::string TRVPersistReader::ReadShortString() {
  const uint8_t len = ReadByte();
  return ReadBytes(len);
}

void TRVPersistReader::ReadSignature() {
  if (Remaining() < 4 || std::memcmp(FData + FPos, "TPF0", 4) != 0)
    Fail("no TPF0 signature");
  FPos += 4;
}

int64_t TRVPersistReader::ReadInteger() {
  const size_t at = FPos;
  // Starting at the depth limit makes a list or collection fail at its first nested element
  // instead of being read in full. An empty one gets through and is refused by the type check.
  TRVPValue v = ReadValueAt(kMaxDepth);
  if (!v.IsInteger()) {
    FPos = at;
    Fail(std::string("integer expected, found ") + RVValueTypeName(v.Type));
  }
  return v.Int;
}

TRVPValue TRVPersistReader::ReadValue() { return ReadValueAt(0); }

// Moves the value's sign bit up to bit 63 and shifts back down, copying it on the way. 0xFE with
// one byte shifts by 56 and gives -2.
static int64_t SignExtend(uint64_t aValue, int aBytes) {
  const int shift = 64 - 8 * aBytes;
  return int64_t(aValue << shift) >> shift;
}

// aDepth grows through lists, collection items and their properties alike, so kMaxDepth bounds the
// recursion however they are mixed.
TRVPValue TRVPersistReader::ReadValueAt(int aDepth) {
  if (aDepth > kMaxDepth) Fail("values nest too deep");
  TRVPValue v;
  v.Type = ReadValueType();
  auto fixed = [&](int aBytes) {
    Need(aBytes);
    uint64_t x = 0;
    for (int i = aBytes - 1; i >= 0; --i) x = (x << 8) | uint8_t(FData[FPos + i]);
    FPos += aBytes;
    return x;
  };
  switch (v.Type) {
    case vaNull: case vaFalse: case vaTrue: case vaNil: break;
    // The type is only peeked because the recursive call reads it again as the element's own. A
    // vaNull ends the list and so cannot be an element.
    case vaList:
      while (PeekValueType() != vaNull) v.List.push_back(ReadValueAt(aDepth + 1));
      ++FPos;
      break;
    case vaInt8: v.Int = SignExtend(fixed(1), 1); break;
    case vaInt16: v.Int = SignExtend(fixed(2), 2); break;
    case vaInt32: v.Int = SignExtend(fixed(4), 4); break;
    // Currency is kept as its raw 64-bit integer, without scaling.
    case vaInt64: case vaCurrency: v.Int = int64_t(fixed(8)); break;
    case vaSingle: v.Bits = fixed(4); break;
    case vaDate: case vaDouble: v.Bits = fixed(8); break;
    case vaExtended:
      Need(10);
      std::memcpy(v.Ext.data(), FData + FPos, 10);
      FPos += 10;
      break;
    case vaString: case vaIdent: v.Bytes = ReadShortString(); break;
    case vaBinary: case vaLString: case vaUTF8String: {
      const uint32_t len = ReadUInt32();
      v.Bytes = ReadBytes(len);
      break;
    }
    case vaWString: {
      const uint32_t count = ReadUInt32();
      // The count is in UTF-16 units, so 3 units need 6 bytes. The check comes before the resize
      // so that memory is not allocated for units the data cannot supply.
      Need(size_t(count) * 2);
      v.Wide.resize(count);
      for (uint32_t i = 0; i < count; ++i)
        v.Wide[i] = char16_t(uint8_t(FData[FPos + 2 * i]) | (uint8_t(FData[FPos + 2 * i + 1]) << 8));
      FPos += size_t(count) * 2;
      break;
    }
    case vaSet:
      for (;;) {
        std::string name = ReadShortString();
        if (name.empty()) break;
        v.Names.push_back(std::move(name));
      }
      break;
    case vaCollection:
      for (;;) {
        const TValueType t = ReadValueType();
        if (t == vaNull) break;
        // An item is a vaList byte followed by a property list with its own terminator; a vaNull
        // in place of the vaList ends the collection.
        if (t != vaList) {
          --FPos;
          Fail("collection item expected");
        }
        v.Items.push_back(ReadPropertyListAt(aDepth + 1));
      }
      break;
  }
  return v;
}

std::vector<TRVPProperty> TRVPersistReader::ReadPropertyList() { return ReadPropertyListAt(0); }

std::vector<TRVPProperty> TRVPersistReader::ReadPropertyListAt(int aDepth) {
  if (aDepth > kMaxDepth) Fail("values nest too deep");
  std::vector<TRVPProperty> props;
  for (;;) {
    const uint8_t len = ReadByte();
    if (len == 0) break;  // the vaNull that ends the list
    TRVPProperty p;
    p.Name = ReadBytes(len);
    p.Value = ReadValueAt(aDepth + 1);
    props.push_back(std::move(p));
  }
  return props;
}

TRVPComponent TRVPersistReader::ReadComponent(bool aSignature) {
  if (aSignature) ReadSignature();
  return ReadComponentAt(0);
}

TRVPComponent TRVPersistReader::ReadComponentAt(int aDepth) {
  if (aDepth > kMaxDepth) Fail("components nest too deep");
  TRVPComponent c;
  c.ClassName = ReadShortString();
  // An empty component name is accepted, an empty class name is not.
  if (c.ClassName.empty()) Fail("component without class name");
  c.Name = ReadShortString();
  c.Properties = ReadPropertyListAt(aDepth);
  while (PeekValueType() != vaNull) c.Children.push_back(ReadComponentAt(aDepth + 1));
  ++FPos;
  return c;
}

// ---- writer ----

void TRVPersistWriter::WriteUInt32(uint32_t aValue) {
  for (int i = 0; i < 4; ++i) WriteByte(uint8_t(aValue >> (8 * i)));
}

void TRVPersistWriter::WriteShortString(const std::string& aText) {
  // Thrown before the length byte is written, but whatever was appended earlier, such as a value's
  // type byte, stays in FData.
  if (aText.size() > 255) throw ERVFError("short string longer than 255 bytes", "Cannot write RVF");
  WriteByte(uint8_t(aText.size()));
  FData += aText;
}

void TRVPersistWriter::WriteValue(const TRVPValue& aValue) {
  WriteValueType(aValue.Type);
  // Writes the low bytes first and drops the rest, so Type must be wide enough for Int, as MakeInt
  // ensures. -2 as vaInt8 is written as FE, which SignExtend restores on reading.
  auto fixed = [&](uint64_t aBits, int aBytes) {
    for (int i = 0; i < aBytes; ++i) WriteByte(uint8_t(aBits >> (8 * i)));
  };
  switch (aValue.Type) {
    case vaNull: case vaFalse: case vaTrue: case vaNil: break;
    case vaList:
      for (const TRVPValue& item : aValue.List) WriteValue(item);
      WriteValueType(vaNull);
      break;
    case vaInt8: fixed(uint64_t(aValue.Int), 1); break;
    case vaInt16: fixed(uint64_t(aValue.Int), 2); break;
    case vaInt32: fixed(uint64_t(aValue.Int), 4); break;
    case vaInt64: case vaCurrency: fixed(uint64_t(aValue.Int), 8); break;
    case vaSingle: fixed(aValue.Bits, 4); break;
    case vaDate: case vaDouble: fixed(aValue.Bits, 8); break;
    case vaExtended:
      FData.append(reinterpret_cast<const char*>(aValue.Ext.data()), 10);
      break;
    case vaString: case vaIdent: WriteShortString(aValue.Bytes); break;
    case vaBinary: case vaLString: case vaUTF8String:
      WriteUInt32(uint32_t(aValue.Bytes.size()));
      FData += aValue.Bytes;
      break;
    case vaWString:
      WriteUInt32(uint32_t(aValue.Wide.size()));
      for (char16_t ch : aValue.Wide) fixed(ch, 2);
      break;
    case vaSet:
      // Names must not contain an empty string, since a zero length ends the set for the reader.
      for (const std::string& name : aValue.Names) WriteShortString(name);
      WriteByte(0);
      break;
    case vaCollection:
      // Two items without properties are written as 0E 01 00 01 00 00: the type, vaList and
      // terminator for each item, then the end of the collection.
      for (const auto& item : aValue.Items) {
        WriteValueType(vaList);
        WriteProperties(item);
      }
      WriteValueType(vaNull);
      break;
  }
}

void TRVPersistWriter::WriteProperty(const std::string& aName, const TRVPValue& aValue) {
  // An empty name would be a zero length byte, which the reader takes as the end of the property
  // list. For comparison, Left = 10 is written as 04 4C 65 66 74 02 0A.
  if (aName.empty()) throw ERVFError("property without a name", "Cannot write RVF");
  WriteShortString(aName);
  WriteValue(aValue);
}

void TRVPersistWriter::WriteProperties(const std::vector<TRVPProperty>& aProperties) {
  for (const TRVPProperty& p : aProperties) WriteProperty(p.Name, p.Value);
  WriteValueType(vaNull);
}

// The signature belongs to the root alone, so children are written without it. A component without
// children ends in two zero bytes, one closing its properties and one its empty child list.
void TRVPersistWriter::WriteComponent(const TRVPComponent& aComponent, bool aSignature) {
  if (aSignature) WriteSignature();
  WriteShortString(aComponent.ClassName);
  WriteShortString(aComponent.Name);
  WriteProperties(aComponent.Properties);
  for (const TRVPComponent& child : aComponent.Children) WriteComponent(child, false);
  WriteValueType(vaNull);
}
