/*
 * Checks the readers and writers of the text, paragraph and list style tables against streams put
 * together by hand. In these streams 14 opens a collection, 1 opens an item, each property is a
 * name with a typed value, and a kNull closes first the item and then the collection. Reading
 * fills in defaults for absent properties and keeps what it cannot use in Extra; writing has to
 * give back the same bytes. A changed default or property order therefore shows up here as a byte
 * difference.
 */
#include <gtest/gtest.h>

#include "Fixture.h"
#include "RVStyle.h"

// A text style table as the class library streams it: only non-default
// properties, colours and charsets as identifiers when they have names.
TEST(TRVStyleTables, TextStylesReadFromAHandBuiltCollection) {
  // Identifiers must turn into numbers: clRed becomes 0x0000FF, with red in the low byte,
  // ANSI_CHARSET becomes 0 and crHandPoint becomes -21. BackColor shows the other form, a colour
  // streamed as an integer.
  const std::string table = Bytes({14, 1}) + Prop("StyleName", Str("Heading")) + Prop("Charset", Ident("ANSI_CHARSET")) +
                            Prop("FontName", Str("Tahoma")) + Prop("Size", Int8(14)) +
                            Prop("Style", Bytes({11}) + SS("fsBold") + SS("fsUnderline") + kNull) +
                            Prop("Color", Ident("clRed")) + Prop("BackColor", Int32(0x00123456)) + Prop("Jump", kTrue) +
                            Prop("JumpCursor", Ident("crHandPoint")) + Prop("SubSuperScriptType", Ident("rvsssSuperScript")) +
                            Prop("Unicode", kTrue) + kNull +
                            Bytes({1}) + Prop("StyleName", Str("Plain")) + Prop("FontName", Str("Arial")) +
                            Prop("Unicode", kFalse) + Prop("Frobnicate", Int8(7)) + kNull + kNull;
  const std::vector<TFontInfo> styles = RVReadTextStyles(table);
  ASSERT_EQ(styles.size(), 2u);
  const TFontInfo& h = styles[0];
  EXPECT_EQ(h.StyleName, u"Heading");
  EXPECT_EQ(h.Charset, 0);
  EXPECT_EQ(h.FontName, u"Tahoma");
  EXPECT_EQ(h.Size, 14);
  EXPECT_TRUE(h.Style.Has(fsBold));
  EXPECT_TRUE(h.Style.Has(fsUnderline));
  EXPECT_FALSE(h.Style.Has(fsItalic));
  EXPECT_EQ(h.Color, 0x0000FF);
  EXPECT_EQ(h.BackColor, 0x00123456);
  EXPECT_TRUE(h.Jump);
  EXPECT_EQ(h.JumpCursor, -21);
  EXPECT_EQ(h.SubSuperScriptType, rvsssSuperScript);
  EXPECT_TRUE(h.Unicode);
  // Defaults for everything the stream left out.
  EXPECT_EQ(h.BaseStyleNo, -1);
  EXPECT_TRUE(h.Standard);
  EXPECT_EQ(h.CharScale, 100);
  EXPECT_EQ(h.HoverColor, clNone);
  EXPECT_EQ(h.NextStyleNo, -1);
  const TFontInfo& p = styles[1];
  EXPECT_FALSE(p.Unicode);
  EXPECT_EQ(p.Color, clWindowText);
  ASSERT_EQ(p.Extra.size(), 1u);  // an unknown property is kept
  EXPECT_EQ(p.Extra[0].Name, "Frobnicate");
  // Writing gives the same bytes: defaults left out, the same order and
  // value types, the unknown property after the known ones.
  EXPECT_EQ(RVWriteTextStyles(styles), table);
}

// FontName is written though it was never set, and Unicode is written here as false and in the
// table above as true, so neither has a value that gets left out. An untouched paragraph style
// comes down to its StyleName.
TEST(TRVStyleTables, DefaultsAreLeftOutAndPropertiesWithoutDefaultsAlwaysWritten) {
  TFontInfo f;
  f.StyleName = u"S";
  f.Unicode = false;
  EXPECT_EQ(RVWriteTextStyles({f}), Bytes({14, 1}) + Prop("StyleName", Str("S")) + Prop("FontName", Str("Arial")) +
                                        Prop("Unicode", kFalse) + kNull + kNull);
  TParaInfo p;
  p.StyleName = u"P";
  EXPECT_EQ(RVWriteParaStyles({p}), Bytes({14, 1}) + Prop("StyleName", Str("P")) + kNull + kNull);
  p.Alignment = rvaCenter;
  // Nested members become flat properties with dotted names, and only the changed ones are
  // written: of VisibleBorders just Top appears.
  p.Border.VisibleBorders.Top = false;
  p.Border.Style = rvbSingle;
  // The position 120 fits a signed byte and so takes the Int8 form. The empty leader is still
  // written, as a wide string of length 0.
  p.Tabs.push_back({rvtaRight, 120, u"", {}});
  const std::string bytes = RVWriteParaStyles({p});
  EXPECT_EQ(bytes, Bytes({14, 1}) + Prop("StyleName", Str("P")) + Prop("Alignment", Ident("rvaCenter")) +
                       Prop("Border.Style", Ident("rvbSingle")) + Prop("Border.VisibleBorders.Top", kFalse) +
                       Prop("Tabs", Bytes({14, 1}) + Prop("Align", Ident("rvtaRight")) + Prop("Position", Int8(120)) +
                                        Prop("Leader", Bytes({18}) + U32(0)) + kNull + kNull) +
                       kNull + kNull);
  EXPECT_EQ(RVReadParaStyles(bytes), std::vector<TParaInfo>{p});
}

TEST(TRVStyleTables, ListStylesKeepLevelsAndTheirFonts) {
  TRVListInfo list;
  list.StyleName = u"Numbered";
  TRVListLevel level;
  level.ListType = rvlstDecimal;
  level.FormatString = u"%0:s.";
  level.LeftIndent = 24;
  level.Font.Name = u"Times New Roman";
  level.Font.Style.Include(fsBold);
  // The value 1 differs from 3, which a level has when the stream names no Options, so the test
  // cannot pass on the default alone.
  level.Options = TRVSet<TRVListLevelOption>(1);
  list.Levels = {level, TRVListLevel{}};
  const std::string bytes = RVWriteListStyles({list});
  EXPECT_EQ(uint8_t(bytes[0]), 0x0E);
  const std::vector<TRVListInfo> back = RVReadListStyles(bytes);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], list);
  EXPECT_EQ(RVWriteListStyles(back), bytes);
}

// A list style table laid out as the class library streams it: levels as a
// nested collection, the marker font as "Font." properties, the marker
// picture as its defined "Data" property between MarkerAlignment and Font.
TEST(TRVStyleTables, ListStylesReadFromAHandBuiltCollection) {
  const std::string wide = Bytes({18}) + U32(0);
  // U32(1) counts characters, not bytes: the bullet U+2022 follows as the two bytes 22 20, low
  // byte first.
  const std::string pictureLevel = Bytes({1}) + Prop("ListType", Ident("rvlstPicture")) + Prop("ImageList", Bytes({13})) +
                                   Prop("FormatString", wide) + Prop("FormatStringW", Bytes({18}) + U32(1) + Bytes({0x22, 0x20})) +
                                   Prop("LeftIndent", Int8(24)) + Prop("MarkerAlignment", Ident("rvmaRight"));
  const std::string pictureFont = Prop("Font.Color", Ident("clRed")) + Prop("Font.Height", Int8(-13)) +
                                  Prop("Font.Name", Str("Symbol")) + Prop("Font.Style", Bytes({11}) + SS("fsBold") + kNull) +
                                  Prop("Options", Bytes({11}) + SS("rvloLevelReset") + kNull);
  const std::string picture = Prop("Picture.Data", Bin("BMpicture"));
  // StartFrom is 0 and yet streamed, so 0 must not be dropped on writing as if it were the
  // default. Format strings change form with their content: the ASCII text uses Str, while an
  // empty one is a wide string of length 0.
  const std::string numberLevel = Bytes({1}) + Prop("ListType", Ident("rvlstDecimal")) + Prop("StartFrom", Int8(0)) +
                                  Prop("ImageList", Bytes({13})) + Prop("FormatString", Str("%0:s.")) +
                                  Prop("FormatStringW", wide) + Prop("Font.Height", Int8(-11)) +
                                  Prop("Font.Name", Str("Arial")) + kNull;
  // Only the first level varies, so the same table can be built with its properties in two orders.
  // Levels opens with 14 alone because each level string brings its own leading 1.
  auto table = [&](const std::string& aPictureLevel) {
    return Bytes({14, 1}) + Prop("StyleName", Str("Mixed")) + Prop("Levels", Bytes({14}) + aPictureLevel + numberLevel + kNull) +
           Prop("OneLevelPreview", kTrue) + kNull + kNull;
  };
  const std::string bytes = table(pictureLevel + picture + pictureFont + kNull);
  const std::vector<TRVListInfo> lists = RVReadListStyles(bytes);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].StyleName, u"Mixed");
  EXPECT_TRUE(lists[0].OneLevelPreview);
  ASSERT_EQ(lists[0].Levels.size(), 2u);
  const TRVListLevel& p = lists[0].Levels[0];
  EXPECT_EQ(p.ListType, rvlstPicture);
  EXPECT_TRUE(p.ImageList.empty());
  EXPECT_EQ(p.FormatStringW, u"\u2022");
  EXPECT_EQ(p.LeftIndent, 24);
  // FirstIndent is not in the stream, so 10 is the default the reader leaves in place.
  EXPECT_EQ(p.FirstIndent, 10);
  EXPECT_EQ(p.MarkerAlignment, rvmaRight);
  ASSERT_TRUE(p.Picture);
  EXPECT_EQ(p.Picture->Bytes, "BMpicture");
  EXPECT_EQ(p.Font.Color, 0x0000FF);
  EXPECT_EQ(p.Font.Height, -13);
  EXPECT_EQ(p.Font.Name, u"Symbol");
  EXPECT_TRUE(p.Font.Style.Has(fsBold));
  // Naming rvloLevelReset alone gives 2, the second bit; the other level names no Options and
  // keeps the default 3, both bits.
  EXPECT_EQ(p.Options.Bits, 2u);
  // Holds only if each streamed property was recognised, the dotted Font names and Picture.Data
  // included.
  EXPECT_TRUE(p.Extra.empty());
  const TRVListLevel& n = lists[0].Levels[1];
  EXPECT_EQ(n.ListType, rvlstDecimal);
  EXPECT_EQ(n.StartFrom, 0);
  EXPECT_EQ(n.FormatString, u"%0:s.");
  EXPECT_FALSE(n.Picture);
  EXPECT_EQ(n.Options.Bits, 3u);
  EXPECT_EQ(RVWriteListStyles(lists), bytes);
  // Read in another order, the properties are written back in class order.
  EXPECT_EQ(RVWriteListStyles(RVReadListStyles(table(pictureLevel + pictureFont + picture + kNull))), bytes);
}

// A known property with an unusable value leaves its field at the default, here 10 and
// clWindowText, while the name and value go to Extra in stream order. Size is therefore entry 0
// and Color entry 1, and nothing that was read is lost.
TEST(TRVStyleTables, AValueOfTheWrongKindIsKeptRatherThanGuessed) {
  const std::string table = Bytes({14, 1}) + Prop("Size", Str("big")) + Prop("Color", Ident("clNoSuchColour")) +
                            Prop("Unicode", kTrue) + kNull + kNull;
  const std::vector<TFontInfo> styles = RVReadTextStyles(table);
  ASSERT_EQ(styles.size(), 1u);
  EXPECT_EQ(styles[0].Size, 10);
  EXPECT_EQ(styles[0].Color, clWindowText);
  ASSERT_EQ(styles[0].Extra.size(), 2u);
  EXPECT_EQ(styles[0].Extra[1].Value.Bytes, "clNoSuchColour");
}

TEST(TRVStyleTables, ATableMustBeACollection) {
  EXPECT_THROW(RVReadTextStyles(""), ERVFError);
  // Starts with 1 where a collection's 14 is required.
  EXPECT_THROW(RVReadTextStyles(Bytes({1, 0})), ERVFError);
  EXPECT_THROW(RVReadTextStyles(Bytes({14, 1}) + Prop("Size", Int8(1))), ERVFError);  // cut short
  // The bytes 14, 0 are already a complete empty collection, so the second 0 is left over and must
  // be refused, not ignored.
  EXPECT_THROW(RVReadTextStyles(Bytes({14, 0, 0})), ERVFError);                        // bytes after it
}

// Position matters as well as number, because items refer to their styles by index: paragraph
// style 1 has to be the centred one.
TEST(TRVStyleTables, TheEditorSheetHasItsThreeStartingStyles) {
  const TRVStyle s = TRVStyle::EditorDefault();
  ASSERT_EQ(s.TextStyles.size(), 1u);
  EXPECT_EQ(s.TextStyles[0].StyleName, u"Normal text");
  EXPECT_EQ(s.TextStyles[0].FontName, u"Arial");
  EXPECT_TRUE(s.TextStyles[0].Unicode);
  ASSERT_EQ(s.ParaStyles.size(), 2u);
  EXPECT_EQ(s.ParaStyles[0].StyleName, u"Paragraph Style");
  EXPECT_EQ(s.ParaStyles[1].StyleName, u"Centered");
  EXPECT_EQ(s.ParaStyles[1].Alignment, rvaCenter);
}
