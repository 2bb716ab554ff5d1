/*
 * Exercises the typed value that the engine uses for conversion, comparison, arithmetic and
 * storage. Small helpers build a value of a given base type; the tests then cast it, combine it
 * with another, or send it through a stream and check the result or the error code. Mixed operands
 * first meet in a common type, so the table of common types underlies the comparison and
 * arithmetic tests. Text forms depend on the format settings installed last, and the tests that
 * install a locale put the invariant settings back. The last part passes values to and from host
 * variants.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "QDBExcept.h"
#include "QDBExtended.h"
#include "QDBTestSupport.h"
#include "QDBVariant.h"

namespace {

// The type is fixed before the setter runs, so the number is converted into t and does not bring
// its own type. Callers pass values that fit t.
TQDBVariant Int(int64_t v, TQDBBaseFieldType t = bftSignedInt32) {
  TQDBVariant r(t);
  r.SetAsInt64(v);
  return r;
}
// An empty s gives a null of type t, because empty text and null are the same thing to a variant.
TQDBVariant Str(const std::string& s, TQDBBaseFieldType t = bftVarchar) {
  TQDBVariant r(t);
  r.SetAsAnsiString(s);
  return r;
}
TQDBVariant Wide(const std::u16string& s, TQDBBaseFieldType t = bftWideVarchar) {
  TQDBVariant r(t);
  r.SetAsWideString(s);
  return r;
}
// With bftSingle the value is narrowed on storing; 0.1f widened to double narrows back to the same
// bits.
TQDBVariant Dbl(double v, TQDBBaseFieldType t = bftDouble) {
  TQDBVariant r(t);
  r.SetAsDouble(v);
  return r;
}
// d is a day number in which 1 is 0001-01-01, and t counts milliseconds from midnight. kQDBNoDate
// as d makes a bare time.
TQDBVariant DateTime(int32_t d, int32_t t) {
  TQDBVariant r(bftDateTime);
  r.SetAsQDBDateTime({d, t});
  return r;
}

using QDBTest::CodeOf;

TEST(TQDBVariant, NewValueIsNullOfItsTypeAndSettersTakeTheirTypeOnlyWhenUnknown) {
  TQDBVariant v(bftSignedInt16);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftSignedInt16);
  // The value already has a type, so the text is parsed into it: two bytes holding 42, not three
  // bytes of text.
  v.SetAsAnsiString("42");
  EXPECT_EQ(v.DataType(), bftSignedInt16);
  EXPECT_EQ(v.AsSmallint(), 42);
  EXPECT_EQ(v.DataSize(), 2u);

  TQDBVariant u;
  u.SetAsAnsiString("42");
  EXPECT_EQ(u.DataType(), bftVarchar);
  // Two characters and the terminator, which counts as part of the stored size.
  EXPECT_EQ(u.DataSize(), 3u);
  EXPECT_EQ(u.AsInteger(), 42);
}

TEST(TQDBVariant, EmptyTextIsNull) {
  TQDBVariant v = Str("abc");
  v.SetAsAnsiString("");
  EXPECT_TRUE(v.IsNull());
  // -1 marks null and keeps it apart from a real length; reading the value as text still gives an
  // empty string.
  EXPECT_EQ(v.StrLen(), -1);
  EXPECT_EQ(v.AsAnsiString(), "");
  TQDBVariant w(bftWideChar);
  w.SetAsWideString(u"");
  EXPECT_TRUE(w.IsNull());
  // A conversion that yields an empty text gives null as well.
  TQDBVariant d(bftDate);
  d.SetAsQDBDate(kQDBNoDate);
  d.Cast(bftVarchar);
  EXPECT_TRUE(d.IsNull());
}

TEST(TQDBVariant, NullReadsRaise30016ExceptStrings) {
  TQDBVariant v(bftSignedInt32);
  // CodeOf runs the callable and gives the native code of the error it raises, or 0 when it
  // returns normally.
  EXPECT_EQ(CodeOf([&] { (void)v.AsInteger(); }), 30016);
  EXPECT_EQ(CodeOf([&] { (void)v.AsDouble(); }), 30016);
  EXPECT_EQ(CodeOf([&] { (void)v.AsQDBDateTime(); }), 30016);
  // A null reads as empty text without raising, so code that must tell null from a value has to
  // ask IsNull first.
  EXPECT_EQ(v.AsAnsiString(), "");
  EXPECT_EQ(v.AsWideString(), u"");
}

TEST(TQDBVariant, AssignLinksOrCopies) {
  uint8_t buf[4] = {7, 0, 0, 0};
  TQDBVariant linked;
  // The last argument asks for a link and not a copy: the value points at buf and sees later
  // changes to it, such as the 9 below. The buffer has to outlive the link.
  linked.SetData(buf, 4, bftSignedInt32, false);
  EXPECT_TRUE(linked.IsDataLinked());
  EXPECT_EQ(linked.pData(), buf);
  buf[0] = 9;
  EXPECT_EQ(linked.AsInteger(), 9);
  // Setters never write into a linked buffer.
  linked.SetAsInteger(5);
  // The setter gave the value storage of its own, which is why buf still holds 9.
  EXPECT_FALSE(linked.IsDataLinked());
  EXPECT_EQ(buf[0], 9);

  TQDBVariant src = Str("hello");
  // The link points at the bytes of src, so it depends on src staying in place. Here src is
  // declared first and is therefore destroyed last.
  TQDBVariant copy, link;
  copy.Assign(src, true);
  link.Assign(src, false);
  EXPECT_NE(copy.pData(), src.pData());
  EXPECT_EQ(link.pData(), src.pData());
  EXPECT_EQ(copy.AsAnsiString(), "hello");
  EXPECT_EQ(link.AsAnsiString(), "hello");
}

TEST(TQDBVariant, CopyDataToAddressChecksTheBuffer) {
  TQDBVariant v = Int(0x01020304);
  uint8_t out[8] = {};
  EXPECT_TRUE(v.CopyDataToAddress(out, 4));
  // Values are kept low byte first, so the 04 of 0x01020304 comes out at index 0.
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[3], 1);
  // A size of -1 switches the length check off; the caller then vouches for the room. With a real
  // size, 3 bytes are too few for a 4-byte integer and raise.
  EXPECT_TRUE(v.CopyDataToAddress(out, -1));
  EXPECT_EQ(CodeOf([&] { v.CopyDataToAddress(out, 3); }), 20056);
  TQDBVariant n(bftSignedInt32);
  // Null has no bytes to copy and is reported by the return value, not by an error.
  EXPECT_FALSE(n.CopyDataToAddress(out, -1));
}

// Changing the type swallows a failed conversion and leaves a null of the new type, whereas
// reading unparsable text through AsInteger raises EConvertError. Data that must not vanish
// silently should be read, not retyped.
TEST(TQDBVariant, SetDataTypeMakesNullWhenTheCastFails) {
  TQDBVariant v = Str("abc");
  v.SetDataType(bftSignedInt32);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  TQDBVariant w = Str("12");
  w.SetDataType(bftSignedInt32);
  EXPECT_EQ(w.AsInteger(), 12);
  TQDBVariant n(bftVarchar);
  n.Cast(bftDate);
  EXPECT_TRUE(n.IsNull());
  EXPECT_EQ(n.DataType(), bftDate);
}

// ------------------------------------------------------------ conversions

struct TextCase {
  TQDBVariant Value;
  std::string Text;
};

TEST(TQDBVariant, ConvertsToTextWithTheInvariantSettings) {
  // Doubles are written with at most 15 significant digits, so 2.0 / 3.0 ends in 667. A single is
  // written to its own precision: 0.1f gives 0.1, not the longer digits of its widened value.
  // 43200000 ms is 12 hours, and 3723000 ms is 1 h, 2 min and 3 s.
  const TextCase cases[] = {
      {Int(-42), "-42"},
      {Int(4000000000, bftUnsignedInt32), "4000000000"},
      {Int(INT64_MIN, bftSignedInt64), "-9223372036854775808"},
      {Dbl(1.5), "1.5"},
      {Dbl(0.1), "0.1"},
      {Dbl(1e20), "1E20"},
      {Dbl(-1.25e-7), "-1.25E-7"},
      {Dbl(2.0 / 3.0), "0.666666666666667"},
      {Dbl(0.1f, bftSingle), "0.1"},
      {Dbl(123.25, bftExtended), "123.25"},
      {Dbl(3.75, bftCurrency), "3.75"},
      {DateTime(734629, 43200000), "2012-05-06 12:00:00"},
      // Midnight has a text, so it reads back as a time rather than NULL.
      {DateTime(734629, 0), "2012-05-06 00:00:00"},
      {DateTime(kQDBNoDate, 3723000), "01:02:03"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Value.AsAnsiString(), c.Text);

  TQDBVariant date(bftDate), time(bftTime), yes(bftLogical), no(bftLogical);
  date.SetAsQDBDate(1);
  // Zero milliseconds is midnight, a real value that must not be taken for null.
  time.SetAsQDBTime(0);
  yes.SetAsBoolean(true);
  no.SetAsBoolean(false);
  EXPECT_EQ(date.AsAnsiString(), "0001-01-01");
  EXPECT_EQ(time.AsAnsiString(), "00:00:00");
  EXPECT_FALSE(time.IsNull());
  EXPECT_EQ(yes.AsAnsiString(), "True");
  EXPECT_EQ(no.AsWideString(), u"False");
  // True fills both bytes with ones, so code that reads the raw field must test for nonzero and
  // not for 1.
  EXPECT_EQ(QDBLoadLE<uint16_t>(yes.pData()), 0xFFFF);
}

TEST(TQDBVariant, TextToDateUsesTheFixedFormsBeforeTheLocale) {
  TQDBFormatSettings fs;
  fs.ShortDateFormat = u"dd.MM.yyyy";
  QDBSetFormatSettings(fs);
  // The fixed form needs no locale; 2012-5-6 does not fit it and is not a
  // date in this locale either.
  EXPECT_EQ(Str("2012-05-06 13:45:00").AsQDBDateTime(), (TQDBDateTime{734629, 49500000}));
  EXPECT_EQ(Str("2012-05-06").AsQDBDate(), 734629);
  EXPECT_EQ(Str("06.05.2012").AsQDBDate(), 734629);
  EXPECT_THROW((void)Str("2012-5-6").AsQDBDate(), EConvertError);
  QDBSetFormatSettings(TQDBFormatSettings::Invariant());
  // The same text that was refused above is now read, because the invariant settings are
  // installed.
  EXPECT_EQ(Str("2012-5-6").AsQDBDate(), 734629);
  // Asking for the date drops the time part.
  EXPECT_EQ(Str("2012-05-06 13:45:00").AsQDBDate(), 734629);
  EXPECT_EQ(Str("13:45:10").AsQDBTime(), 49510000);
  // An x between date and time is accepted just as the space is, but text left over after the
  // seconds is refused, as the junk case shows.
  EXPECT_EQ(Str("2012-05-06x13:45:00").AsQDBDateTime(), (TQDBDateTime{734629, 49500000}));
  EXPECT_THROW((void)Str("2012-13-06").AsQDBDate(), EConvertError);
  EXPECT_THROW((void)Str("25:00:00").AsQDBTime(), EConvertError);
  EXPECT_THROW((void)Str("2012-05-06 13:45:00 junk").AsQDBDateTime(), EConvertError);
}

TEST(TQDBVariant, NumericAndDateConversions) {
  // A date-time as a float is its day number plus the fraction of the day.
  EXPECT_DOUBLE_EQ(DateTime(734629, 43200000).AsDouble(), 734629.5);
  EXPECT_DOUBLE_EQ(DateTime(734629, 0).AsDouble(), 734629.0);
  EXPECT_EQ(DateTime(734629, 43200000).AsInteger(), 734629);
  // 0.75 of a day is 64800000 ms, that is 18:00.
  EXPECT_EQ(Dbl(734629.75).AsQDBDateTime(), (TQDBDateTime{734629, 64800000}));
  // Fractions are cut off toward zero, so -2.9 gives -2 and not -3.
  EXPECT_EQ(Dbl(-2.9).AsInteger(), -2);
  EXPECT_EQ(Dbl(2.9).AsByte(), 2);
  EXPECT_EQ(Int(300).AsByte(), 44);  // truncated to the target width
  EXPECT_EQ(Int(5).AsQDBDateTime(), (TQDBDateTime{5, 0}));
  // As a time, a number counts milliseconds and not days, and whole days are dropped: 90000000 -
  // 86400000 = 3600000, or 01:00.
  EXPECT_EQ(Dbl(90000000.5).AsQDBTime(), 3600000);
  TQDBVariant date(bftDate);
  date.SetAsQDBDate(734629);
  EXPECT_EQ(date.AsQDBTime(), 0);  // the date's midnight
  EXPECT_EQ(date.AsQDBDateTime(), (TQDBDateTime{734629, 0}));
  EXPECT_TRUE(date.AsBoolean());
  TQDBVariant time(bftTime);
  time.SetAsQDBTime(1000);
  EXPECT_EQ(time.AsQDBDateTime(), (TQDBDateTime{kQDBNoDate, 1000}));
  EXPECT_EQ(time.AsInteger(), 1000);
  EXPECT_TRUE(Str("true").AsBoolean());
  EXPECT_TRUE(Str("1").AsBoolean());
  // Text that is not a known form of true reads as false and does not raise.
  EXPECT_FALSE(Str("yes").AsBoolean());
  EXPECT_EQ(Str(" 12 ").AsInteger(), 12);
  EXPECT_EQ(Str("4000000000").AsCardinal(), 4000000000u);
  EXPECT_EQ(Str("-9223372036854775808").AsInt64(), INT64_MIN);
  // Text out of range raises, unlike an integer that is narrowed to a smaller one, which just
  // loses its high bits.
  EXPECT_THROW((void)Str("3000000000").AsInteger(), EConvertError);
  EXPECT_THROW((void)Str("12abc").AsInteger(), EConvertError);
  EXPECT_THROW((void)Str("1,5").AsDouble(), EConvertError);
  EXPECT_DOUBLE_EQ(Str("1.5e3").AsDouble(), 1500.0);
  // A C++ cast of a double beyond the target range, or of NaN, is undefined, so the conversion has
  // to refuse these before casting.
  EXPECT_THROW((void)Dbl(1e300).AsInt64(), EConvertError);
  EXPECT_THROW((void)Dbl(std::nan("")).AsInteger(), EConvertError);
}

TEST(TQDBVariant, HostDateTimeCountsFrom18991230) {
  TQDBVariant v(bftDateTime);
  v.SetAsTDateTime(0.25);
  EXPECT_EQ(v.AsQDBDateTime(), (TQDBDateTime{kQDBDateDelta, 21600000}));
  // The whole part moves by days while the fraction still runs forward from midnight. Plain
  // subtraction of 1.25 days would land two days before, at 18:00. AsTDateTime has to rebuild the
  // same form to give -1.25 back.
  v.SetAsTDateTime(-1.25);  // one day before, at 06:00
  EXPECT_EQ(v.AsQDBDateTime(), (TQDBDateTime{kQDBDateDelta - 1, 21600000}));
  EXPECT_DOUBLE_EQ(v.AsTDateTime(), -1.25);
  TQDBVariant d(bftDate);
  // The fraction is dropped: 41035 days after the host's day zero is day 734629, which puts
  // kQDBDateDelta at 693594.
  d.SetAsTDate(41035.9);
  EXPECT_EQ(d.AsQDBDate(), 734629);
  EXPECT_DOUBLE_EQ(d.AsTDate(), 41035.0);
}

TEST(TQDBVariant, BytesConvertByTheirStoredLength) {
  TQDBVariant b(bftBytes);
  const char raw[] = {'a', 'b', 'c'};
  b.SetData(raw, 3, bftBytes);
  EXPECT_EQ(b.AsAnsiString(), "abc");
  EXPECT_EQ(b.AsBytes(), "abc");
  TQDBVariant big(bftBytes);
  big.SetData("abd", 3, bftBytes);
  EXPECT_EQ(b.Compare(big), cmprLower);
  // The zero in the middle is data. A comparison that stopped at it would call the two values
  // equal; by stored length, b is a shorter prefix and sorts below.
  const char withZero[] = {'a', 'b', 'c', 0, 'z'};
  TQDBVariant z(bftBytes);
  z.SetData(withZero, 5, bftBytes);
  EXPECT_EQ(b.Compare(z), cmprLower);
  EXPECT_EQ(z.Compare(b), cmprGreater);
}

TEST(TQDBVariant, ScalarsSurviveARoundTripThroughText) {
  QDBSetFormatSettings(TQDBFormatSettings::Invariant());
  // The values have texts short enough to give back the same bits. 2.0 / 3.0 would not work here:
  // cut to 15 digits, it reads back as a different double.
  for (const auto& v : std::vector<TQDBVariant>{
           Int(-128, bftSignedInt8), Int(-32768, bftSignedInt16), Int(INT32_MIN), Int(INT64_MAX, bftSignedInt64),
           Int(255, bftUnsignedInt8), Int(65535, bftUnsignedInt16), Int(UINT32_MAX, bftUnsignedInt32),
           Dbl(0.1f, bftSingle), Dbl(-1.0e-300), Dbl(123.25, bftExtended), Dbl(12.34, bftCurrency),
           DateTime(734629, 49510000), DateTime(1, 0)}) {
    // One 8-bit type, one wide type and one CLOB, so the trip covers each of these ways of holding
    // text.
    for (const TQDBBaseFieldType textType : {bftChar, bftWideVarchar, bftClob}) {
      TQDBVariant t = v;
      t.Cast(textType);
      ASSERT_FALSE(t.IsNull());
      t.Cast(v.DataType());
      ASSERT_EQ(t.DataSize(), v.DataSize());
      // Comparing raw bytes is stricter than comparing values and also shows a change of sign or
      // of a last bit.
      EXPECT_EQ(std::memcmp(t.pData(), v.pData(), v.DataSize()), 0) << v.AsAnsiString() << " via " << int(textType);
    }
  }
}

TEST(TQDBVariant, TextFormsFollowTheInstalledLocale) {
  QDBSetFormatSettings(TQDBFormatSettings::FromLocale("de_DE"));
  EXPECT_EQ(Dbl(1.5).AsAnsiString(), "1,5");
  EXPECT_DOUBLE_EQ(Str("2,25").AsDouble(), 2.25);
  TQDBVariant d(bftDate);
  d.SetAsQDBDate(734629);
  EXPECT_EQ(d.AsAnsiString(), "06.05.2012");
  EXPECT_EQ(Str("6.5.2012").AsQDBDate(), 734629);
  EXPECT_EQ(Str("2012-05-06").AsQDBDate(), 734629);  // the fixed form needs no locale
  // 8-bit texts of every locale read back, whatever spaces the locale uses.
  for (const char* locale : {"en_US", "fr_FR", "de_CH", "ja_JP", "ru_RU"}) {
    // Both the writing and the reading use the locale installed here, so each pass is a full trip
    // within one locale.
    QDBSetFormatSettings(TQDBFormatSettings::FromLocale(locale));
    const TQDBVariant dt = DateTime(734629, 49510000);
    for (TQDBBaseFieldType textType : {bftVarchar, bftWideVarchar}) {
      TQDBVariant t = dt;
      t.Cast(textType);
      t.Cast(bftDateTime);
      EXPECT_EQ(t.AsQDBDateTime(), dt.AsQDBDateTime()) << locale << " " << dt.AsAnsiString();
    }
  }
  // The settings stay in force for later conversions, and other tests expect the invariant texts
  // without installing them.
  QDBSetFormatSettings(TQDBFormatSettings::Invariant());
  EXPECT_EQ(Dbl(1.5).AsAnsiString(), "1.5");
}

// ------------------------------------------------------------ common types

TEST(QDBVariant, CommonDataTypeTable) {
  struct Case {
    TQDBBaseFieldType A, B;
    // Matters where text meets a date: a comparison turns the text into the date type, any other
    // use turns the date into text.
    bool ForComparison;
    TQDBBaseFieldType Expected;
  };
  // Integers widen until both ranges fit, and a float type wins over an integer. A CLOB takes the
  // kind of the other text operand, widened if either side is wide: bftChar with bftWideClob gives
  // bftWideChar. bftUnknown means there is no common type, and operators then raise.
  const Case cases[] = {
      // Signed 8/16-bit with unsigned 16/32-bit meet in a signed type wide
      // enough for both, in either order.
      {bftSignedInt8, bftUnsignedInt16, false, bftSignedInt32},
      {bftUnsignedInt16, bftSignedInt8, false, bftSignedInt32},
      {bftSignedInt16, bftUnsignedInt32, false, bftSignedInt64},
      {bftUnsignedInt32, bftSignedInt16, false, bftSignedInt64},
      {bftSignedInt8, bftUnsignedInt8, false, bftSignedInt16},
      {bftSignedInt32, bftUnsignedInt32, false, bftSignedInt64},
      {bftUnsignedInt8, bftUnsignedInt16, false, bftUnsignedInt16},
      {bftSignedInt64, bftSingle, false, bftSingle},
      {bftSingle, bftDouble, false, bftDouble},
      {bftDouble, bftExtended, false, bftExtended},
      {bftLogical, bftLogical, false, bftLogical},
      {bftLogical, bftCurrency, false, bftUnknown},
      {bftCurrency, bftDouble, false, bftDouble},
      {bftCurrency, bftSignedInt32, false, bftCurrency},
      {bftChar, bftChar, false, bftChar},
      {bftChar, bftSignedInt32, false, bftChar},
      {bftChar, bftWideClob, false, bftWideChar},
      {bftVarchar, bftWideChar, false, bftWideChar},
      {bftVarchar, bftWideClob, false, bftWideVarchar},
      {bftWideChar, bftWideVarchar, false, bftWideVarchar},
      {bftClob, bftChar, false, bftChar},
      {bftWideClob, bftVarchar, false, bftWideVarchar},
      {bftSignedInt32, bftVarchar, false, bftVarchar},
      {bftVarchar, bftDate, true, bftDate},
      {bftVarchar, bftDate, false, bftVarchar},
      {bftDateTime, bftWideVarchar, true, bftDateTime},
      {bftDate, bftSignedInt32, false, bftDate},
      {bftSignedInt32, bftTime, false, bftTime},
      {bftDate, bftTime, false, bftDateTime},
      {bftTime, bftDateTime, false, bftDateTime},
      {bftDate, bftLogical, false, bftUnknown},
      {bftDate, bftCurrency, false, bftUnknown},
      {bftBlob, bftBlob, false, bftUnknown},
      {bftBytes, bftVarchar, false, bftUnknown},
      {bftUnknown, bftSignedInt32, false, bftUnknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CommonDataType(c.A, c.B, c.ForComparison), c.Expected) << int(c.A) << " " << int(c.B);
  // An operand's advanced type is kept when it can stand for both, so AutoInc with Smallint stays
  // AutoInc. Shortint with Word gives a third type, in line with the signed 8-bit and unsigned
  // 16-bit row above.
  EXPECT_EQ(CommonAdvancedDataType(aftAutoInc, aftSmallint, false), aftAutoInc);
  EXPECT_EQ(CommonAdvancedDataType(aftSmallint, aftTimeStamp, false), aftTimeStamp);
  EXPECT_EQ(CommonAdvancedDataType(aftShortint, aftWord, false), aftInteger);
}

// ------------------------------------------------------------ comparison

TEST(TQDBVariant, ComparisonWithNulls) {
  TQDBVariant n(bftSignedInt32), n2(bftVarchar);
  const TQDBVariant five = Int(5);
  // With the second argument true, nulls get results of their own that say which side was null, so
  // the caller can apply its own rule for them.
  EXPECT_EQ(n.Compare(five, true), cmprLeftNull);
  EXPECT_EQ(five.Compare(n, true), cmprRightNull);
  EXPECT_EQ(n.Compare(n2, true), cmprBothNull);
  // Without the flag nulls take part in the order: below the value five and equal to each other,
  // even with different base types. Sorting needs such a definite answer.
  EXPECT_EQ(n.Compare(five), cmprLower);
  EXPECT_EQ(five.Compare(n), cmprGreater);
  EXPECT_EQ(n.Compare(n2), cmprEqual);
}

TEST(TQDBVariant, ComparisonAcrossTypes) {
  struct Case {
    TQDBVariant A, B;
    TQDBCompareResult Expected;
  };
  // The common type decides each result. -1 and 5 meet in a signed type, so -1 stays negative and
  // does not turn into 65535. 2 and 2.5 meet as double; as integers they would look equal. For
  // date-times the day is compared first, then the milliseconds.
  const Case cases[] = {
      {Int(-1, bftSignedInt8), Int(5, bftUnsignedInt16), cmprLower},
      {Int(5, bftUnsignedInt16), Int(-1, bftSignedInt8), cmprGreater},
      {Int(-1, bftSignedInt16), Int(5, bftUnsignedInt32), cmprLower},
      {Int(2, bftSignedInt64), Dbl(2.5), cmprLower},
      {Int(3), Dbl(3.0, bftExtended), cmprEqual},
      {Str("10"), Int(9), cmprLower},  // meet as text
      {Str("2012-05-06"), DateTime(734629, 0), cmprEqual},
      {Str("abc"), Wide(u"abd"), cmprLower},
      // 8-bit with wide meets as wide: code units, so 'a' (0x61) is above 'B' (0x42).
      {Str("a"), Wide(u"B"), cmprGreater},
      {Str("a"), Str("B"), cmprLower},
      {Wide(u"\u00C4"), Wide(u"\u00E4"), cmprLower},
      {DateTime(5, 10), DateTime(5, 9), cmprGreater},
  };
  for (const auto& c : cases) EXPECT_EQ(c.A.Compare(c.B), c.Expected);
  TQDBVariant f(bftLogical), t(bftLogical);
  f.SetAsBoolean(false);
  t.SetAsBoolean(true);
  // True is stored as 0xFFFF, which read as a signed number would be -1 and sort below false.
  EXPECT_EQ(f.Compare(t), cmprLower);
}

TEST(TQDBVariant, CaseInsensitiveWideComparisonFoldsOnlyAsciiLetters) {
  // The flags after the operand are, in order: report nulls, ignore case, compare only a prefix.
  EXPECT_EQ(Wide(u"Hello").Compare(Wide(u"hELLO"), false, true), cmprEqual);
  // Accented wide letters keep their case even when case is ignored. The 8-bit collation differs:
  // there the same pair, 0xC4 and 0xE4, is equal without case.
  EXPECT_NE(Wide(u"\u00C4").Compare(Wide(u"\u00E4"), false, true), cmprEqual);
  EXPECT_EQ(Wide(u"Hello").Compare(Wide(u"hELLO"), false, false), cmprLower);
}

TEST(TQDBVariant, PartialKeyComparesThePrefix) {
  // The right operand is the key and sets the length: only the first three characters of abcdef
  // are looked at. Without the flag the longer text is greater.
  EXPECT_EQ(Str("abcdef").Compare(Str("abc"), false, false, true), cmprEqual);
  EXPECT_EQ(Str("abcdef").Compare(Str("abc")), cmprGreater);
  EXPECT_EQ(Wide(u"abcdef").Compare(Wide(u"ABC"), false, true, true), cmprEqual);
}

TEST(TQDBVariant, IncompatibleAndUncomparableTypesRaise) {
  TQDBVariant blob(bftBlob);
  blob.SetAsBytes("xyz");
  // Two codes keep the causes apart: 30044 when the operands have no common type, 30047 when both
  // have the same type but that type has no order. CommonDataType gives bftUnknown for two BLOBs
  // as well, so equal types are reported differently.
  EXPECT_EQ(CodeOf([&] { (void)blob.Compare(Int(1)); }), 30044);
  EXPECT_EQ(CodeOf([&] { (void)blob.Compare(blob); }), 30047);
  TQDBVariant d(bftDate);
  d.SetAsQDBDate(5);
  TQDBVariant l(bftLogical);
  l.SetAsBoolean(true);
  try {
    (void)d.Compare(l);
    FAIL();
  } catch (const EQDBException& e) {
    EXPECT_EQ(e.NativeError(), 30044);
    // The names appear in operand order, left first.
    EXPECT_NE(std::string(e.what()).find("'DATE' and 'LOGICAL'"), std::string::npos) << e.what();
  }
}

TEST(QDBVariant, AnsiCollationIsFixedAndMultiLevel) {
  // Each line sorts strictly below the next.
  const char* ordered[] = {
      "",       " ",      "!",       "-",     "0",      "1",        "\xB9",  "2",     "9",
      "a",      "A",      "\xE1",    "\xC1",  "\xE4",   "\xE6",     "ab",    "Ab",    "b",
      "c",      "\xE7",   "cote",    "c\xF4te", "C\xF4te", "co\xFBt", "e",     "\xE9",  "\xC9",
      "o",      "\xF6",   "\x9C",    "s",     "\x9A",   "\xDF",     "sa",    "z",     "Z",
      "\xFE",   "\xDE",
  };
  auto cmp = [](const std::string& a, const std::string& b, bool ci) {
    // The bytes go in as unsigned with explicit lengths, so values above 0x7F do not turn negative
    // and no terminator is needed.
    return QDBCompareAnsiText(reinterpret_cast<const uint8_t*>(a.data()), a.size(),
                              reinterpret_cast<const uint8_t*>(b.data()), b.size(), ci);
  };
  const size_t n = sizeof ordered / sizeof ordered[0];
  for (size_t i = 0; i + 1 < n; ++i) {
    EXPECT_LT(cmp(ordered[i], ordered[i + 1], false), 0) << i << ": '" << ordered[i] << "'";
    EXPECT_GT(cmp(ordered[i + 1], ordered[i], false), 0) << i;
  }
  // Only equal bytes are equal with case; case-insensitive keeps accents.
  EXPECT_EQ(cmp("Hello", "hELLO", true), 0);
  EXPECT_NE(cmp("Hello", "hELLO", false), 0);
  EXPECT_NE(cmp("\xE4", "a", true), 0);
  EXPECT_EQ(cmp("\xC4", "\xE4", true), 0);
  // Goes through 255 * 255 pairs of one-byte texts. A result of 0 is allowed only for identical
  // bytes, and swapping the operands must exactly negate the result; a sort relying on this order
  // could otherwise contradict itself.
  for (int a = 1; a < 256; ++a)
    for (int b = 1; b < 256; ++b) {
      const std::string x(1, char(a)), y(1, char(b));
      ASSERT_EQ(cmp(x, y, false) == 0, a == b) << a << " " << b;
      ASSERT_EQ(cmp(x, y, false), -cmp(y, x, false));
    }
  // Variants use it for 8-bit text, with prefixes and case as asked.
  EXPECT_EQ(Str("apple").Compare(Str("Banana")), cmprLower);
  EXPECT_EQ(Str("APPLE").Compare(Str("apple"), false, true), cmprEqual);
}

// ------------------------------------------------------------ arithmetic

TEST(TQDBVariant, AdditionWithNullsAndStrings) {
  // For text, null acts as the empty string on either side, which fits with empty text being null.
  // For numbers a null operand makes the result null.
  TQDBVariant a = Str("abc");
  a.Add(TQDBVariant(bftSignedInt32));
  EXPECT_EQ(a.AsAnsiString(), "abc");
  TQDBVariant five = Int(5);
  five.Add(TQDBVariant(bftSignedInt32));
  EXPECT_TRUE(five.IsNull());
  TQDBVariant nullStr(bftVarchar);
  nullStr.Add(Str("abc"));
  EXPECT_EQ(nullStr.AsAnsiString(), "abc");
  TQDBVariant s = Str("x");
  // The number becomes text because the common type of text and integer is text.
  s.Add(Int(12));
  EXPECT_EQ(s.AsAnsiString(), "x12");
  EXPECT_EQ(s.DataType(), bftVarchar);
  TQDBVariant w = Str("a");
  // The left operand changes its type when the result needs it: adding wide text turns the varchar
  // into wide varchar.
  w.Add(Wide(u"\u0411"));
  EXPECT_EQ(w.DataType(), bftWideVarchar);
  EXPECT_EQ(w.AsWideString(), u"a\u0411");
  TQDBVariant sub = Str("a");
  // Each operator has its own code for types it cannot handle: 30124 for adding, 30125 for
  // subtracting, 30126 for multiplying and 30127 for dividing.
  EXPECT_EQ(CodeOf([&] { sub.Sub(Str("b")); }), 30125);
  EXPECT_EQ(CodeOf([&] { sub.Mul(Str("b")); }), 30126);
  TQDBVariant blob(bftBlob);
  blob.SetAsBytes("q");
  EXPECT_EQ(CodeOf([&] { blob.Add(Int(1)); }), 30124);
}

TEST(TQDBVariant, IntegerArithmeticComputesInTheCommonTypeWithOverflowChecks) {
  TQDBVariant a = Int(-1, bftSignedInt8);
  a.Add(Int(5, bftUnsignedInt16));
  EXPECT_EQ(a.DataType(), bftSignedInt32);
  EXPECT_EQ(a.AsInteger(), 4);
  // The same sum with the operands swapped, because the result type must not depend on which side
  // holds the unsigned value.
  TQDBVariant b = Int(5, bftUnsignedInt16);
  b.Add(Int(-1, bftSignedInt8));
  EXPECT_EQ(b.DataType(), bftSignedInt32);
  EXPECT_EQ(b.AsInteger(), 4);

  TQDBVariant d = Int(7);
  d.Division(Int(2));
  EXPECT_EQ(d.AsInteger(), 3);
  TQDBVariant neg = Int(-7);
  neg.Division(Int(2));
  // Integer division cuts toward zero, so -3.5 becomes -3 and not -4.
  EXPECT_EQ(neg.AsInteger(), -3);

  struct Case {
    TQDBVariant A;
    char Op;
    TQDBVariant B;
  };
  // Limits are those of the common type, not of the C++ type the sum is done in: 65535 * 2 fits an
  // int after promotion but not 16 unsigned bits. 3 - 5 has no unsigned result. The lowest value
  // divided by -1 has no positive counterpart and is undefined in C++, so it must be caught before
  // dividing.
  const Case overflowing[] = {
      {Int(127, bftSignedInt8), '+', Int(1, bftSignedInt8)},
      {Int(INT32_MAX), '+', Int(1)},
      {Int(INT32_MIN), '-', Int(1)},
      {Int(65535, bftUnsignedInt16), '*', Int(2, bftUnsignedInt16)},
      {Int(3, bftUnsignedInt32), '-', Int(5, bftUnsignedInt32)},
      {Int(INT64_MIN, bftSignedInt64), '/', Int(-1, bftSignedInt64)},
      {Int(INT64_MAX, bftSignedInt64), '*', Int(2, bftSignedInt64)},
      {Int(INT32_MIN), '/', Int(-1)},
  };
  for (const auto& c : overflowing) {
    // The operators change their left side in place, so work on a copy and keep c.A for the
    // failure message.
    TQDBVariant x = c.A;
    const int32_t code = CodeOf([&] {
      switch (c.Op) {
        case '+': x.Add(c.B); break;
        case '-': x.Sub(c.B); break;
        case '*': x.Mul(c.B); break;
        default: x.Division(c.B); break;
      }
    });
    EXPECT_EQ(code, 30128) << c.A.AsAnsiString() << c.Op << c.B.AsAnsiString();
  }
}

TEST(TQDBVariant, IntegerResultsAreExactOrRaise) {
  const TQDBBaseFieldType types[] = {bftSignedInt8,   bftSignedInt16,   bftSignedInt32, bftSignedInt64,
                                     bftUnsignedInt8, bftUnsignedInt16, bftUnsignedInt32};
  // Gives the limits of an integer type; 8 signed bits give -128 to 127. The 128-bit type holds
  // exact results of 64-bit operands, since even INT64_MIN squared is 2^126.
  auto range = [](TQDBBaseFieldType t, __int128& lo, __int128& hi) {
    const unsigned bits = QDBFixedDataSize(t) * 8;
    if (QDBIsSignedIntegerFieldType(t)) {
      lo = -(__int128(1) << (bits - 1));
      hi = (__int128(1) << (bits - 1)) - 1;
    } else {
      lo = 0;
      hi = (__int128(1) << bits) - 1;
    }
  };
  // The fixed seed makes a failing case come back on each run.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    const TQDBBaseFieldType ta = types[rng() % 7], tb = types[rng() % 7];
    __int128 loA, hiA, loB, hiB;
    range(ta, loA, hiA);
    range(tb, loB, hiB);
    // Values near the ends of the ranges as often as small ones.
    auto pick = [&](__int128 lo, __int128 hi) -> int64_t {
      switch (rng() % 3) {
        case 0: return int64_t(lo + __int128(rng() % 4));
        case 1: return int64_t(hi - __int128(rng() % 4));
        default: {
          // Converting to a signed type before subtracting keeps the result negative where it
          // should be. The clamp then turns negative picks into 0 for unsigned types, so zero
          // divisors come up often.
          const __int128 v = __int128(rng() % 201) - 100;
          return int64_t(v < lo ? lo : (v > hi ? hi : v));
        }
      }
    };
    const int64_t a = pick(loA, hiA), b = pick(loB, hiB);
    const char op = "+-*/"[rng() % 4];
    // The expected range relies on CommonDataType itself, whose answers are checked separately by
    // the table test above.
    const TQDBBaseFieldType ct = CommonDataType(ta, tb, false);
    __int128 lo, hi;
    range(ct, lo, hi);
    bool fits = true;
    __int128 exact = 0;
    switch (op) {
      case '+': exact = __int128(a) + b; break;
      case '-': exact = __int128(a) - b; break;
      case '*': exact = __int128(a) * b; break;
      default:
        // There is no exact result to compute for a zero divisor. It is treated as not fitting,
        // because it raises the same code as an overflow.
        if (b == 0) fits = false;
        else exact = __int128(a) / b;
        break;
    }
    fits = fits && exact >= lo && exact <= hi;
    TQDBVariant x = Int(a, ta);
    const TQDBVariant y = Int(b, tb);
    // Makes sure the operand was stored unchanged, so that a later mismatch points to the
    // operator.
    ASSERT_EQ(x.AsInt64(), a);
    const int32_t code = CodeOf([&] {
      switch (op) {
        case '+': x.Add(y); break;
        case '-': x.Sub(y); break;
        case '*': x.Mul(y); break;
        default: x.Division(y); break;
      }
    });
    if (fits) {
      ASSERT_EQ(code, 0) << a << op << b;
      ASSERT_EQ(x.DataType(), ct);
      ASSERT_EQ(x.AsInt64(), int64_t(exact)) << a << op << b;
    } else {
      ASSERT_EQ(code, 30128) << a << op << b;
    }
  }
}

TEST(TQDBVariant, DivisionByZeroRaises30128) {
  // Float dividends are included because plain floating-point division would quietly give
  // infinity, or NaN for 0.0 / 0. The zero is an integer and reaches the division only after
  // conversion to the common type.
  const TQDBVariant dividends[] = {Int(1), Int(1, bftSignedInt64), Dbl(1.0), Dbl(0.0), Dbl(1.0, bftSingle),
                                   Dbl(1.0, bftCurrency), Dbl(1.0, bftExtended)};
  for (const auto& d : dividends) {
    TQDBVariant x = d;
    try {
      x.Division(Int(0));
      ADD_FAILURE() << int(d.DataType());
    } catch (const EQDBException& e) {
      EXPECT_EQ(e.NativeError(), 30128);
      // rfind with position 0 can match only at the start, so this tests that the message begins
      // with the prefix.
      EXPECT_EQ(std::string(e.what()).rfind("Division error: ", 0), 0u) << e.what();
    }
  }
  // A text operand meets the number as text: not a division error but the
  // operator's own.
  TQDBVariant x = Int(4);
  EXPECT_EQ(CodeOf([&] { x.Division(Str("2")); }), 30127);
}

TEST(TQDBVariant, FloatAndDateArithmetic) {
  TQDBVariant f = Dbl(1.5);
  f.Mul(Int(3));
  EXPECT_DOUBLE_EQ(f.AsDouble(), 4.5);
  EXPECT_EQ(f.DataType(), bftDouble);
  TQDBVariant s = Dbl(1.5, bftSingle);
  // An integer does not widen a single: the sum stays bftSingle.
  s.Add(Int(1));
  EXPECT_EQ(s.DataType(), bftSingle);
  EXPECT_FLOAT_EQ(s.AsSingle(), 2.5f);

  TQDBVariant date(bftDate);
  date.SetAsQDBDate(734629);
  // A number added to a date counts days, while the same number added to a time further down
  // counts milliseconds.
  date.Add(Int(30));
  EXPECT_EQ(date.DataType(), bftDate);
  EXPECT_EQ(date.AsAnsiString(), "2012-06-05");
  TQDBVariant later(bftDate), earlier(bftDate);
  later.SetAsQDBDate(734639);
  earlier.SetAsQDBDate(734629);
  later.Sub(earlier);
  // The difference of two dates is a day count, read here as day number 10.
  EXPECT_EQ(later.AsQDBDate(), 10);

  // Milliseconds of a day or more carry into the date; below zero they borrow.
  TQDBVariant dt = DateTime(734629, 80000000);
  // 80000000 + 10000000 = 90000000 ms is one day and 3600000 ms, so the day goes up by the added 1
  // and the carried 1.
  dt.Add(DateTime(1, 10000000));
  EXPECT_EQ(dt.AsQDBDateTime(), (TQDBDateTime{734631, 3600000}));
  TQDBVariant back = DateTime(734629, 3600000);
  // 3600000 - 7200000 is negative, so a day is borrowed: -3600000 + 86400000 = 82800000 ms, or
  // 23:00 the day before.
  back.Sub(DateTime(0, 7200000));
  EXPECT_EQ(back.AsQDBDateTime(), (TQDBDateTime{734628, 82800000}));

  TQDBVariant t(bftTime);
  t.SetAsQDBTime(1000);
  t.Add(Int(500));
  EXPECT_EQ(t.AsQDBTime(), 1500);

  TQDBVariant l(bftLogical), r(bftLogical);
  l.SetAsBoolean(false);
  r.SetAsBoolean(true);
  l.Mul(r);
  EXPECT_TRUE(l.AsBoolean());
}

TEST(TQDBVariant, InvertValue) {
  TQDBVariant a = Int(5);
  a.InvertValue();
  EXPECT_EQ(a.AsInteger(), -5);
  // An unsigned value changes to the signed type of the same width to hold the negative result.
  // That is also why 200 in 8 bits fails below: -200 is beneath -128.
  TQDBVariant u = Int(200, bftUnsignedInt16);
  u.InvertValue();
  EXPECT_EQ(u.DataType(), bftSignedInt16);
  EXPECT_EQ(u.AsSmallint(), -200);
  TQDBVariant big = Int(200, bftUnsignedInt8);
  EXPECT_EQ(CodeOf([&] { big.InvertValue(); }), 30128);
  // The lowest signed value has no positive counterpart in its own type.
  TQDBVariant m = Int(INT32_MIN);
  EXPECT_EQ(CodeOf([&] { m.InvertValue(); }), 30128);
  TQDBVariant e = Dbl(2.5, bftExtended);
  e.InvertValue();
  EXPECT_DOUBLE_EQ(e.AsExtended(), -2.5);
  TQDBVariant l(bftLogical);
  l.SetAsBoolean(true);
  // For a logical value, inverting means negation of the truth value and not of a number.
  l.InvertValue();
  EXPECT_FALSE(l.AsBoolean());
  TQDBVariant n(bftSignedInt32);
  n.InvertValue();
  EXPECT_TRUE(n.IsNull());
  TQDBVariant s = Str("x");
  EXPECT_EQ(CodeOf([&] { s.InvertValue(); }), 30123);
}

TEST(TQDBVariant, ReducesWideStringsThatFitTheCodePage) {
  // The reduction happens only when the code page can hold the text without loss: e with acute
  // becomes the byte 0xE9, while the Cyrillic letter below has no place and leaves the value as it
  // was.
  TQDBVariant w = Wide(u"caf\u00E9");
  w.TryToReduceWideStringToAnsiString();
  EXPECT_EQ(w.DataType(), bftVarchar);
  EXPECT_EQ(w.AsAnsiString(), "caf\xE9");
  TQDBVariant c = Wide(u"\u0411", bftWideChar);
  c.TryToReduceWideStringToAnsiString();
  EXPECT_EQ(c.DataType(), bftWideChar);
}

// ------------------------------------------------------------ stream form

std::vector<TQDBVariant> OneOfEveryType() {
  // Holds one non-null value for 24 base types; bftUnknown and bftBFile have no entry. The caller
  // checks the count, so a new storable type should be added here and there.
  std::vector<TQDBVariant> v;
  v.push_back(Str("text", bftChar));
  v.push_back(Wide(u"wide \u0411", bftWideChar));
  v.push_back(Str("varchar \xE9", bftVarchar));
  v.push_back(Wide(u"widevarchar", bftWideVarchar));
  v.push_back(Int(-5, bftSignedInt8));
  v.push_back(Int(-300, bftSignedInt16));
  v.push_back(Int(-70000, bftSignedInt32));
  v.push_back(Int(INT64_MIN + 3, bftSignedInt64));
  v.push_back(Int(250, bftUnsignedInt8));
  v.push_back(Int(65000, bftUnsignedInt16));
  v.push_back(Int(4000000000, bftUnsignedInt32));
  v.push_back(Dbl(0.1f, bftSingle));
  v.push_back(Dbl(1.0 / 3.0, bftDouble));
  TQDBVariant ext;
  // Given as raw bytes, because Dbl takes a double and could not pass on a value that a double
  // cannot hold.
  const uint8_t notADouble[10] = {1, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  ext.SetData(notADouble, 10, bftExtended);
  v.push_back(ext);
  TQDBVariant d(bftDate), t(bftTime);
  d.SetAsQDBDate(734629);
  t.SetAsQDBTime(49500000);
  v.push_back(d);
  v.push_back(t);
  v.push_back(DateTime(734629, 49500000));
  TQDBVariant blob(bftBlob), clob(bftClob), wclob(bftWideClob);
  // The explicit sizes let zero bytes through as data. For the wide CLOB below the size is in
  // bytes too: 4 bytes for two code units.
  blob.SetData("\0\1\2", 3, bftBlob);
  clob.SetData("memo", 4, bftClob);
  wclob.SetData("w\0i\0", 4, bftWideClob);
  v.push_back(blob);
  v.push_back(clob);
  v.push_back(wclob);
  TQDBVariant l(bftLogical);
  l.SetAsBoolean(true);
  v.push_back(l);
  v.push_back(Dbl(12.34, bftCurrency));
  TQDBVariant bytes(bftBytes), varbytes(bftVarBytes);
  bytes.SetData("\0\0x", 3, bftBytes);
  varbytes.SetData("yz", 2, bftVarBytes);
  v.push_back(bytes);
  v.push_back(varbytes);
  return v;
}

TEST(TQDBVariant, EveryTypeRoundTripsThroughTheStreamForm) {
  auto values = OneOfEveryType();
  ASSERT_EQ(values.size(), 24u);
  for (const auto& v : values) {
    TQDBMemoryValueStream s;
    v.SaveToStream(s);
    // The stored form is one type byte, one null byte, four size bytes with the low byte first,
    // then the data. A 32-bit integer therefore takes 10 bytes.
    ASSERT_EQ(s.Data().size(), 6 + v.DataSize());
    EXPECT_EQ(s.Data()[0], uint8_t(v.DataType()));
    EXPECT_EQ(s.Data()[1], 0);
    EXPECT_EQ(QDBLoadLE<uint32_t>(s.Data().data() + 2), v.DataSize());
    // Saving leaves the position behind the last byte, so go back before reading.
    s.SetPosition(0);
    TQDBVariant r;
    r.LoadFromStream(s);
    EXPECT_EQ(r.DataType(), v.DataType());
    ASSERT_EQ(r.DataSize(), v.DataSize());
    EXPECT_EQ(std::memcmp(r.pData(), v.pData(), v.DataSize()), 0) << int(v.DataType());
    // Loading takes exactly the bytes of one value, so several values can follow each other in a
    // stream.
    EXPECT_EQ(s.Position(), s.Size());
  }
  TQDBVariant n(bftDateTime);
  TQDBMemoryValueStream s;
  n.SaveToStream(s);
  // A null ends after its type and its null byte; no size follows, so a reader must check that
  // byte before reading on.
  EXPECT_EQ(s.Data(), (std::vector<uint8_t>{17, 1}));
  s.SetPosition(0);
  // Starts with another type and a value to show that loading replaces both.
  TQDBVariant r = Int(3);
  r.LoadFromStream(s);
  EXPECT_TRUE(r.IsNull());
  EXPECT_EQ(r.DataType(), bftDateTime);
}

TEST(TQDBVariant, StreamFormIsBoundsChecked) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    int32_t Code;
  };
  // The code tells which piece could not be read: 10183 the type, 10184 the null byte, 10185 the
  // size and 10186 the data. The last code also covers sizes that disagree with the type, text
  // without its terminator and wide text with an odd byte count, which text readers could not
  // handle later.
  const Case cases[] = {
      {"empty", {}, 10183},
      {"type out of range", {26, 0, 4, 0, 0, 0, 1, 2, 3, 4}, 10183},
      {"no null byte", {7}, 10184},
      {"short size", {7, 0, 4, 0}, 10185},
      {"size beyond the stream", {7, 0, 4, 0, 0, 0, 1, 2}, 10186},
      {"huge size", {18, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1}, 10186},
      {"integer of the wrong size", {7, 0, 2, 0, 0, 0, 1, 2}, 10186},
      {"string without terminator", {3, 0, 2, 0, 0, 0, 'a', 'b'}, 10186},
      {"odd wide string", {4, 0, 3, 0, 0, 0, 'a', 0, 0}, 10186},
  };
  for (const auto& c : cases) {
    TQDBMemoryValueStream s(c.Bytes);
    TQDBVariant v = Int(1);
    try {
      v.LoadFromStream(s);
      ADD_FAILURE() << c.Name;
    } catch (const EQDBException& e) {
      EXPECT_EQ(e.NativeError(), c.Code) << c.Name;
      EXPECT_EQ(std::string(e.what()).rfind("Cannot read from stream. Position = ", 0), 0u) << e.what();
    }
  }
}

TEST(TQDBVariant, ArbitraryStoredBytesLoadOrFailCleanly) {
  std::mt19937 rng(3);
  int loaded = 0;
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> bytes(rng() % 24);
    for (auto& b : bytes) b = uint8_t(rng());
    // Steers the random bytes so that many of them load: types 0 to 26, where 26 is just out of
    // range, and sizes 0 to 19. Fully random sizes would nearly always reach beyond the stream.
    if (!bytes.empty()) bytes[0] %= 27;
    if (bytes.size() > 2) bytes[2] %= 20;
    if (bytes.size() > 5) bytes[3] = bytes[4] = bytes[5] = 0;
    TQDBMemoryValueStream s(bytes);
    TQDBVariant v;
    try {
      v.LoadFromStream(s);
    } catch (const EQDBException& e) {
      ASSERT_GE(e.NativeError(), 10183);
      ASSERT_LE(e.NativeError(), 10186);
      // A refusal is a fine outcome as long as it carries one of the four stream codes; an error
      // of another kind escapes this handler and fails the test.
      continue;
    }
    ++loaded;
    // Whatever loaded can be read and saved again unchanged; a type without
    // a text form says so with a conversion error.
    try {
      (void)v.AsAnsiString();
    } catch (const EConvertError&) {
      EXPECT_TRUE(v.DataType() == bftUnknown || v.DataType() == bftBFile) << int(v.DataType());
    }
    (void)v.StrLen();
    TQDBMemoryValueStream out;
    v.SaveToStream(out);
    if (!v.IsNull()) {
      // The input may hold more bytes than the value uses, so the saved form can be shorter and
      // has to match only the front of the input.
      ASSERT_LE(out.Data().size(), bytes.size());
      EXPECT_TRUE(std::equal(out.Data().begin(), out.Data().end(), bytes.begin())) << i;
    }
  }
  // Without this the loop could pass with hardly a value loaded, and the checks above would prove
  // nothing.
  EXPECT_GT(loaded, 100);
}

// Takes bytes until aLimit are stored and then reports short writes through the returned count,
// like a full disk. It raises nothing itself, so the error has to come from the variant checking
// that count.
class TShortStream : public TQDBMemoryValueStream {
public:
  explicit TShortStream(uint32_t aLimit) : FLimit(aLimit) {}
  uint32_t Write(const void* aBuffer, uint32_t aCount) override {
    // Clipping keeps Size() at or below FLimit, so the unsigned subtraction does not wrap.
    const uint32_t n = std::min(aCount, FLimit - uint32_t(Size()));
    return TQDBMemoryValueStream::Write(aBuffer, n);
  }

private:
  uint32_t FLimit;
};

TEST(TQDBVariant, ShortWritesRaiseThePieceCode) {
  // The limits cut the 10 bytes of an integer at different places: before the type, before the
  // null byte, two bytes into the size and one byte into the data.
  const std::pair<uint32_t, int32_t> cases[] = {{0, 10179}, {1, 10180}, {4, 10181}, {7, 10182}};
  for (auto [limit, code] : cases) {
    TShortStream s(limit);
    const TQDBVariant v = Int(1234);
    try {
      v.SaveToStream(s);
      ADD_FAILURE() << limit;
    } catch (const EQDBException& e) {
      EXPECT_EQ(e.NativeError(), code);
      EXPECT_EQ(std::string(e.what()).rfind("Cannot write to stream. Position = ", 0), 0u) << e.what();
    }
  }
}

}  // namespace

// Values handed to and taken from program code as host variants.
#include "QDBHostVariant.h"

TEST(HostVariant, EveryMappedKindRoundTripsThroughItsBaseType) {
  struct Case {
    TQDBHostVariant Host;
    TQDBBaseFieldType Type;
    // May differ from Host, since reading goes by the base type: Currency comes back as Double,
    // and a UString as an OleStr.
    TQDBHostVariant Back;
  };
  const double when = 45291.75;  // 2023-12-31 18:00
  Case cases[] = {
      {TQDBHostVariant::Smallint(-7), bftSignedInt16, TQDBHostVariant::Smallint(-7)},
      {TQDBHostVariant::Integer(-70000), bftSignedInt32, TQDBHostVariant::Integer(-70000)},
      {TQDBHostVariant::Single(1.5f), bftSingle, TQDBHostVariant::Single(1.5f)},
      {TQDBHostVariant::Double(2.25), bftDouble, TQDBHostVariant::Double(2.25)},
      {TQDBHostVariant::Currency(3.5), bftCurrency, TQDBHostVariant::Double(3.5)},
      {TQDBHostVariant::Date(when), bftDateTime, TQDBHostVariant::Date(when)},
      {TQDBHostVariant::OleStr(u"\u00e9t\u00e9 \u4e2d"), bftWideVarchar, TQDBHostVariant::OleStr(u"\u00e9t\u00e9 \u4e2d")},
      {TQDBHostVariant::UString(u"wide"), bftWideVarchar, TQDBHostVariant::OleStr(u"wide")},
      {TQDBHostVariant::Boolean(true), bftLogical, TQDBHostVariant::Boolean(true)},
      {TQDBHostVariant::ShortInt(-128), bftSignedInt8, TQDBHostVariant::ShortInt(-128)},
      {TQDBHostVariant::Byte(255), bftUnsignedInt8, TQDBHostVariant::Byte(255)},
      {TQDBHostVariant::Word(65535), bftUnsignedInt16, TQDBHostVariant::Word(65535)},
      {TQDBHostVariant::LongWord(4000000000u), bftUnsignedInt32, TQDBHostVariant::LongWord(4000000000u)},
      {TQDBHostVariant::Int64(-5000000000LL), bftSignedInt64, TQDBHostVariant::Int64(-5000000000LL)},
      {TQDBHostVariant::String("caf\xe9"), bftVarchar, TQDBHostVariant::String("caf\xe9")},
  };
  for (const Case& c : cases) {
    TQDBVariant v;  // an untyped value takes the host kind's own type
    QDBSetVariant(v, c.Host);
    EXPECT_EQ(v.DataType(), c.Type) << c.Host.VarType();
    EXPECT_EQ(QDBGetVariant(v), c.Back) << c.Host.VarType();
  }
}

TEST(HostVariant, TypedValuesConvertNullsAndRefusals) {
  // A typed value keeps its type and converts what it is given.
  TQDBVariant i(bftSignedInt32);
  // The text is parsed because the type is already set; an untyped value would have become
  // bftVarchar.
  QDBSetVariant(i, TQDBHostVariant::String("42"));
  EXPECT_EQ(i.DataType(), bftSignedInt32);
  EXPECT_EQ(QDBGetVariant(i), TQDBHostVariant::Integer(42));
  // Empty and null make a null of the same type, read back as null.
  for (const TQDBHostVariant& n : {TQDBHostVariant(), TQDBHostVariant::Null()}) {
    QDBSetVariant(i, n);
    EXPECT_TRUE(i.IsNull());
    EXPECT_EQ(i.DataType(), bftSignedInt32);
    EXPECT_EQ(QDBGetVariant(i).VarType(), hvtNull);
  }
  // Dates and times read back as host dates.
  TQDBVariant d(bftDate);
  // The host counts days from another origin, so its number has to be converted before it can
  // serve as a day number here.
  d.SetAsQDBDate(QDBHostToDateTime(45291.0).Date);
  EXPECT_EQ(QDBGetVariant(d), TQDBHostVariant::Date(45291.0));
  TQDBVariant t(bftTime);
  t.SetAsQDBTime(6 * 3600 * 1000);
  EXPECT_EQ(QDBGetVariant(t).VarType(), hvtDate);
  // 6 hours are 21600000 ms, a quarter of a day; a bare time adds no day part to the host date.
  EXPECT_DOUBLE_EQ(QDBGetVariant(t).FloatValue(), 0.25);
  // A BLOB reads as its bytes.
  TQDBVariant b(bftBlob);
  // The length is needed because building the string from the literal alone would stop at the zero
  // byte.
  b.SetAsBytes(std::string("a\0b", 3));
  EXPECT_EQ(QDBGetVariant(b), TQDBHostVariant::String(std::string("a\0b", 3)));
  // Unmapped host kinds and base types are refused with their codes.
  try {
    // The host kind itself is refused although the target has a type to convert to. The message
    // gives the kind as its number, 9.
    QDBSetVariant(i, TQDBHostVariant::OfType(hvtDispatch));
    ADD_FAILURE() << "an unmapped host kind was taken";
  } catch (const EQDBException& e) {
    EXPECT_EQ(e.NativeError(), 30113);
    EXPECT_NE(std::string(e.what()).find("Unsupported Variant Type 9"), std::string::npos) << e.what();
  }
  // Extended values can be stored but have no host kind to be read as. Reading has its own code,
  // 30114, beside 30113 for setting.
  TQDBVariant x(bftExtended);
  x.SetAsExtended(1.0);
  try {
    QDBGetVariant(x);
    ADD_FAILURE() << "an extended value was read as a host variant";
  } catch (const EQDBException& e) {
    EXPECT_EQ(e.NativeError(), 30114);
  }
}
