/*
 * Checks the reader and writer of Delphi-style component streams against bytes laid out by hand
 * with the builders from Fixture.h. ReadOne and WriteOne wrap a single value, and many tests chain
 * them to show that reading and writing undo each other. Other tests pin down which value type an
 * integer or string is given, how 80-bit floats convert, and that damaged input ends in ERVFError.
 * The last one covers a whole component with its signature.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Fixture.h"
#include "RVPersist.h"

namespace {

// Also checks that the value used up its input, which catches a length read too short. The reader
// works on aBytes itself, so the string has to live as long as the reader does.
TRVPValue ReadOne(const std::string& aBytes) {
  TRVPersistReader r(aBytes);
  TRVPValue v = r.ReadValue();
  EXPECT_TRUE(r.AtEnd());
  return v;
}

std::string WriteOne(const TRVPValue& aValue) {
  TRVPersistWriter w;
  w.WriteValue(aValue);
  return w.Take();
}

}  // namespace

// Every value type read from bytes laid out by hand, then written back.
TEST(TRVPersist, EveryValueTypeReadsAndWritesBackTheSameBytes) {
  struct Case { std::string Bytes; TValueType Type; };
  // The leading byte is the value type and the rest is little-endian. Int16(-300) is 03 D4 FE,
  // since -300 is FED4 in 16 bits. The currency value is 0x2710, or 10000, which stands for 1.0000
  // as the type counts ten-thousandths. The collection is looked up by its index further down, so
  // new rows belong at the end.
  const Case cases[] = {
      {Bytes({1, 2, 5, 9, 0}), vaList},
      {Int8(-3), vaInt8},
      {Int16(-300), vaInt16},
      {Int32(-70000), vaInt32},
      {Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}), vaExtended},
      {Str("abc"), vaString},
      {Ident("clRed"), vaIdent},
      {kFalse, vaFalse},
      {kTrue, vaTrue},
      {Bin("\x01\x02"), vaBinary},
      {Bytes({11, 6}) + "fsBold" + SS("fsItalic") + kNull, vaSet},
      {Bytes({12}) + U32(3) + "xyz", vaLString},
      {Bytes({13}), vaNil},
      {Bytes({14, 1}) + Prop("Size", Int8(12)) + kNull + Bytes({1}) + kNull + kNull, vaCollection},
      {Bytes({15, 0, 0, 0x80, 0x3F}), vaSingle},
      {Bytes({16, 0x10, 0x27, 0, 0, 0, 0, 0, 0}), vaCurrency},
      {Bytes({17, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}), vaDate},
      {Bytes({18}) + U32(2) + Bytes({0x16, 0x04, 0x41, 0x00}), vaWString},
      {Bytes({19, 1, 0, 0, 0, 1, 0, 0, 0}), vaInt64},
      {Bytes({20}) + U32(2) + "\xC3\xA9", vaUTF8String},
      {Bytes({21, 0, 0, 0, 0, 0, 0, 0x04, 0xC0}), vaDouble},
      {kNull, vaNull},
  };
  for (const Case& c : cases) {
    const TRVPValue v = ReadOne(c.Bytes);
    EXPECT_EQ(v.Type, c.Type) << RVValueTypeName(c.Type);
    // Writing back the same bytes shows that the value keeps its original type and is not narrowed
    // or converted on the way.
    EXPECT_EQ(WriteOne(v), c.Bytes) << RVValueTypeName(c.Type);
  }
  EXPECT_EQ(ReadOne(Int16(-300)).Int, -300);
  EXPECT_EQ(ReadOne(Int32(-70000)).Int, -70000);
  // The low and the high half are both 1, so the result is 2 to the 32nd plus 1. A reader that
  // dropped the high half would give 1.
  EXPECT_EQ(ReadOne(Bytes({19, 1, 0, 0, 0, 1, 0, 0, 0})).Int, 0x100000001LL);
  std::u16string s;
  // The count of a wide string is in 16-bit units: 2 here for four bytes.
  ASSERT_TRUE(ReadOne(Bytes({18}) + U32(2) + Bytes({0x16, 0x04, 0x41, 0x00})).GetString(s));
  EXPECT_EQ(s, u"\u0416A");
  // The count of a UTF-8 string is in bytes instead, so 2 stands for a single character here.
  ASSERT_TRUE(ReadOne(Bytes({20}) + U32(2) + "\xC3\xA9").GetString(s));
  EXPECT_EQ(s, u"\u00E9");
  // Row 13, counted from zero, is the collection: one item with the property Size and one with no
  // properties, which must still count as an item.
  const TRVPValue coll = ReadOne(cases[13].Bytes);
  ASSERT_EQ(coll.Items.size(), 2u);
  EXPECT_EQ(coll.Items[0][0].Name, "Size");
  EXPECT_EQ(coll.Items[0][0].Value.Int, 12);
  EXPECT_TRUE(coll.Items[1].empty());
}

TEST(TRVPersist, IntegersTakeTheSmallestTypeThatHoldsThem) {
  struct Case { int64_t Value; TValueType Type; size_t Size; };
  // Values on both sides of each limit. The size is the type byte plus 1, 2, 4 or 8 bytes of data.
  const Case cases[] = {{0, vaInt8, 2},          {127, vaInt8, 2},          {-128, vaInt8, 2},
                        {128, vaInt16, 3},       {-129, vaInt16, 3},        {32767, vaInt16, 3},
                        {32768, vaInt32, 5},     {INT32_MIN, vaInt32, 5},   {int64_t(INT32_MAX) + 1, vaInt64, 9}};
  for (const Case& c : cases) {
    const TRVPValue v = TRVPValue::MakeInt(c.Value);
    EXPECT_EQ(v.Type, c.Type) << c.Value;
    const std::string bytes = WriteOne(v);
    EXPECT_EQ(bytes.size(), c.Size) << c.Value;
    // The narrower form must keep the sign, as for -129, which is stored as 7F FF.
    EXPECT_EQ(ReadOne(bytes).Int, c.Value);
  }
}

TEST(TRVPersist, StringsTakeTheTypeTheirContentCalls) {
  EXPECT_EQ(TRVPValue::MakeString(u"Arial").Type, vaString);
  // The short form has a one-byte length and ends at 255 characters, so one more needs the
  // four-byte length of vaLString.
  EXPECT_EQ(TRVPValue::MakeString(std::u16string(256, u'x')).Type, vaLString);
  EXPECT_EQ(TRVPValue::MakeString(std::u16string(255, u'x')).Type, vaString);
  // Text beyond ASCII takes UTF-8 only when that is strictly shorter than two bytes per UTF-16
  // unit. On a tie, as in the next line, the wide form wins.
  EXPECT_EQ(TRVPValue::MakeString(u"caf\u00E9").Type, vaUTF8String);    // 5 UTF-8 bytes < 8
  EXPECT_EQ(TRVPValue::MakeString(u"\u0416\u0416").Type, vaWString);    // 4 UTF-8 bytes, not < 4
  EXPECT_EQ(TRVPValue::MakeString(u"\u20AC").Type, vaWString);          // 3 bytes for 1 char
  EXPECT_EQ(WriteOne(TRVPValue::MakeString(u"caf\u00E9")), Bytes({20}) + U32(5) + "caf\xC3\xA9");
  // Length 1 counts the unit, not its two bytes, and U+20AC is stored as AC 20.
  EXPECT_EQ(WriteOne(TRVPValue::MakeString(u"\u20AC")), Bytes({18}) + U32(1) + Bytes({0xAC, 0x20}));
  // The identifiers False, True, Null and nil have value types of their own.
  EXPECT_EQ(TRVPValue::MakeIdent("False").Type, vaFalse);
  EXPECT_EQ(TRVPValue::MakeIdent("True").Type, vaTrue);
  EXPECT_EQ(TRVPValue::MakeIdent("Null").Type, vaNull);
  EXPECT_EQ(TRVPValue::MakeIdent("nil").Type, vaNil);
  EXPECT_EQ(WriteOne(TRVPValue::MakeIdent("clRed")), Ident("clRed"));
}

TEST(TRVPersist, ExtendedFloatsConvertBitExactly) {
  struct Case { double Value; TRVExtended Bytes; };
  // An extended has a 64-bit mantissa whose top bit is written out, then a 15-bit exponent with
  // bias 16383 and the sign. For -2.5, which is -1.25 times 2, the mantissa starts with A0 and the
  // exponent 4000 becomes C000 with the sign. The smallest double is 2 to the -1074, and 16383 -
  // 1074 is 15309, or 3BCD.
  const Case cases[] = {
      {1.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {-2.5, {0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0}},
      {0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0.1, {0x00, 0xD0, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F}},
      {INFINITY, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
      {5e-324, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xCD, 0x3B}},  // smallest subnormal double
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RVDoubleToExtended(c.Value), c.Bytes) << c.Value;
    EXPECT_EQ(RVExtendedToDouble(c.Bytes), c.Value) << c.Value;
  }
  // NaN differs from itself and -0.0 equals 0.0, so neither could be checked with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(RVExtendedToDouble(RVDoubleToExtended(NAN))));
  EXPECT_TRUE(std::signbit(RVExtendedToDouble(RVDoubleToExtended(-0.0))));
  for (double d : {3.141592653589793, -1e300, 1e-310, 123456789.125})
    EXPECT_EQ(RVExtendedToDouble(RVDoubleToExtended(d)), d);
  // A value with more precision than a double keeps all its bytes.
  const std::string raw = Bytes({5, 0x01, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F});
  // The 01 is the lowest of 64 mantissa bits, while a double holds 53. The bytes match only if the
  // value is stored raw and not passed through a double.
  EXPECT_EQ(WriteOne(ReadOne(raw)), raw);
}

TEST(TRVPersist, DamagedStreamsFailCleanly) {
  const std::string cases[] = {
      Bytes({22}),                       // unknown value type
      Bytes({4, 1, 2}),                  // integer cut short
      Bytes({6, 5}) + "ab",              // short string longer than the data
      Bytes({10}) + U32(0xFFFFFFFF),     // binary length beyond the data
      Bytes({18}) + U32(0x80000000),     // wide string count beyond the data
      Bytes({1, 2, 1}),                  // list without its end
      Bytes({14, 2}),                    // collection item that is not a list
      Bytes({11}) + SS("fsBold"),        // set without its end
      std::string(100, '\x01'),          // lists nested too deep
  };
  // Each input must end in ERVFError. For the huge lengths this means checking the count against
  // the data that is left before relying on it, and for the run of 01 bytes, each opening a list
  // inside the last, limiting the depth.
  for (const std::string& c : cases) {
    TRVPersistReader r(c);
    EXPECT_THROW(r.ReadValue(), ERVFError) << Hex(c);
  }
}

TEST(TRVPersist, ComponentStreamsStartWithTheSignature) {
  // The class name comes first, then the component's own name, empty here. The first null ends the
  // properties and the second ends the list of child components.
  const std::string stream = "TPF0" + SS("TRVTableSW") + SS("") + Prop("T.BorderWidth", Int8(1)) + kNull + kNull;
  TRVPersistReader r(stream);
  const TRVPComponent c = r.ReadComponent(true);
  EXPECT_EQ(c.ClassName, "TRVTableSW");
  ASSERT_EQ(c.Properties.size(), 1u);
  EXPECT_EQ(c.Properties[0].Name, "T.BorderWidth");
  TRVPersistWriter w;
  // The flag asks for the signature, as it did for the reader, so the output can be compared with
  // the whole stream.
  w.WriteComponent(c, true);
  EXPECT_EQ(w.Data(), stream);
  const std::string badStream = "TPF1" + stream.substr(4);  // the reader does not copy its input
  TRVPersistReader bad(badStream);
  EXPECT_THROW(bad.ReadComponent(true), ERVFError);
}
