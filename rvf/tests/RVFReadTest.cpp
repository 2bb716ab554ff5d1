// Reading hand-built RVF fixtures, laid out byte by byte from the format's
// rules rather than produced by our writer.
#include <gtest/gtest.h>

#include "Fixture.h"
#include "RVFile.h"

namespace {

// Opens most fixtures. Its second and third numbers, 1 and 3, are read as version 13, as the first
// test checks. Some tests also use its length to cut it off and put a record between it and the
// rest.
const std::string kVersion = L("-8 1 3 1");

// Adds the listed options to a default-constructed set, so Only({}) is just that default. The
// background test loads with it to have the optional records read past.
TRVFOptions Only(std::initializer_list<TRVFOption> aOptions) {
  TRVFOptions o;
  for (TRVFOption f : aOptions) o.Include(f);
  return o;
}

// Options that write nothing but the version line and the items.
const TRVFOptions kItemsOnlyBinary = Only({rvfoSaveBinary, rvfoSavePicturesBody});
// Leaving out rvfoSaveBinary makes the writer put blocks and Unicode text into hexadecimal lines,
// so output saved with this is compared with fixtures whose read mode is 0 or 3, not 2.
const TRVFOptions kItemsOnlyText = Only({rvfoSavePicturesBody});

// Loads into a new document and returns it. An ERVFError passes straight through, so EXPECT_THROW
// can wrap the call, but the document is then lost. Tests that look at the target after a failed
// load call RVFLoad themselves.
TRVDocument Load(const std::string& aBytes, TRVFOptions aOptions = RVFEditorOptions(), TRVFLoadResult* aResult = nullptr) {
  TRVDocument doc;
  RVFLoad(aBytes, doc, aOptions, aResult);
  return doc;
}

// Builds a collection value: byte 14 opens it, byte 1 opens an item, kNull closes the item and a
// last kNull closes the collection. Styles are named by index, so a count of 3 gives s0, s1 and
// s2. That makes number 5 out of range and lets the name "s2" resolve to 2.
std::string TextStyleTable(int aCount, int aJumpStyle = -1) {
  std::string t = Bytes({14});
  for (int i = 0; i < aCount; ++i) {
    t += Bytes({1}) + Prop("StyleName", Str("s" + std::to_string(i))) + Prop("FontName", Str("Arial"));
    // The default of -1 matches no index, so no style is a jump unless the caller asks for one.
    if (i == aJumpStyle) t += Prop("Jump", kTrue);
    t += Prop("Unicode", kTrue) + kNull;
  }
  return t + kNull;
}

// The header's 2 counts the data units that follow, the sheet name and the binary table. The last
// number tells what the record holds: 1 here, while other tests use 2 for paragraph styles, 3 for
// layout and 4 for list styles.
std::string TextStyleRecord(const std::string& aTable) { return L("-9 2 0 0 2 0 1") + L("Sheet") + B(aTable); }

// One cell of a table stream: the two spans come first, then a component with an empty name. The
// first kNull ends its property list and the second its list of children. aProps must already be
// encoded and may be empty.
std::string CellEntry(int aColSpan, int aRowSpan, const std::string& aProps) {
  return Int8(aColSpan) + Int8(aRowSpan) + SS("TD") + SS("") + aProps + kNull + kNull;
}

// Lays out a component stream: signature, class, empty name, properties, then the cells. aCells
// holds one entry for each merged cell, not for each grid position. aAfter takes properties that
// must follow the cells, such as RowVAlign.
std::string TableStream(const std::string& aTableProps, int aRows, int aCols, const std::string& aCells,
                        const std::string& aAfter = "") {
  std::string s = "TPF0" + SS("TRVTableSW") + SS("") + aTableProps + SS("C") + Int8(aRows);
  // With zero or negative rows the stream stops after the row count. The empty table needs this
  // form, and the case with -1 rows relies on it too.
  if (aRows > 0) s += Int8(aCols) + Bytes({1}) + aCells + kNull;
  return s + aAfter + kNull + kNull;
}

// Three data units: the item name, a format line and the table stream. The name comes back as the
// item's Name, and the format line must be "1"; the damaged documents include one with "2".
std::string TableRecord(const std::string& aStream) { return L("-60 3 0 0 2 0 0") + L("tbl") + L("1") + B(aStream); }

// The length of 8 covers exactly the PNG signature. What follows is no PNG data, yet the picture
// is not marked invalid, so the reader's check does not decode the image.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest-of-png";

}  // namespace

TEST(RVFRead, ATextRecordBecomesOneItemPerDataUnit) {
  // The numbers are style, DataCount, paragraph, item options, read mode and tag. DataCount 2
  // makes the next two lines separate items of one record, and the second record then moves to
  // paragraph 1.
  const std::string bytes = kVersion + L("0 2 0 0 0 0") + L("Hello") + L(" world") + L("0 1 1 0 0 0") + L("next\xE9");
  TRVFLoadResult result;
  const TRVDocument doc = Load(bytes, RVFEditorOptions(), &result);
  EXPECT_EQ(result.Version, 13);
  ASSERT_EQ(doc.Items.size(), 3u);
  EXPECT_EQ(doc.Items[0].Text, u"Hello");
  EXPECT_TRUE(doc.Items[0].StartsParagraph());
  EXPECT_FALSE(doc.Items[0].Options.Has(rvioUnicode));
  EXPECT_EQ(doc.Items[1].Text, u" world");
  EXPECT_FALSE(doc.Items[1].StartsParagraph());  // merged runs continue the paragraph
  EXPECT_EQ(doc.Items[2].Text, u"next\u00E9");   // ANSI lines are Windows-1252
  EXPECT_EQ(doc.Items[2].ParaNo, 1);
  // Two adjacent runs of one style, paragraph and tag are written as one record again.
  EXPECT_EQ(RVFSave(doc, kItemsOnlyBinary), bytes);
}

TEST(RVFRead, UnicodeLinesEndOnlyAtU2029) {
  // Item option 8 marks the lines as Unicode. The CR and LF inside the first one must stay part of
  // the text, and the empty second one must still count towards DataCount 2 and become an item.
  const std::string bytes = kVersion + L("0 2 0 8 0 0") + U(u"line\r\none\u0416") + U(u"") + L("0 1 -1 1 0 0") + L("x");
  const TRVDocument doc = Load(bytes);
  ASSERT_EQ(doc.Items.size(), 3u);
  EXPECT_EQ(doc.Items[0].Text, u"line\r\none\u0416");
  EXPECT_TRUE(doc.Items[0].Options.Has(rvioUnicode));
  EXPECT_EQ(doc.Items[1].Text, u"");
  EXPECT_EQ(doc.Items[2].Text, u"x");
  // Paragraph -1 together with item option 1 is how a record says that it continues the paragraph
  // before it.
  EXPECT_FALSE(doc.Items[2].StartsParagraph());
  EXPECT_EQ(RVFSave(doc, kItemsOnlyBinary), bytes);
  // Text mode keeps Unicode text as hexadecimal UTF-16LE (read mode 3).
  const std::string text = kVersion + L("0 1 0 8 3 0") + L("41001604") + L("0 1 -1 1 0 0") + L("x");
  // The hexadecimal line is read as little-endian pairs: 41 00 gives U+0041 and 16 04 gives
  // U+0416.
  const TRVDocument fromText = Load(text);
  EXPECT_EQ(fromText.Items[0].Text, u"A\u0416");
  EXPECT_EQ(RVFSave(fromText, kItemsOnlyText), text);
}

TEST(RVFRead, TagsAndHintsAreQuotedStringsWithLineBreaksEscaped) {
  // Style 1 is the jump style here, and its record carries a hint after the tag, while the style 0
  // record ends with the tag. Inside quotes a doubled quote stands for one, bytes 1 and 2 stand
  // for CR and LF, and C3 A9 is UTF-8 for U+00E9.
  const std::string bytes = kVersion + TextStyleRecord(TextStyleTable(2, 1)) +
                            L("1 1 0 0 0 \"http://example.org/?q=\"\"x\"\"&a=\xC3\xA9\" \"two\x01\x02lines\"") + L("link") +
                            L("0 1 -1 1 0 \"tag with spaces\"") + L("plain");
  const TRVDocument doc = Load(bytes);
  ASSERT_EQ(doc.Items.size(), 2u);
  EXPECT_EQ(doc.Items[0].Tag, u"http://example.org/?q=\"x\"&a=\u00E9");
  EXPECT_EQ(doc.Items[0].Hint, u"two\r\nlines");
  EXPECT_TRUE(doc.Style.TextStyles[1].Jump);
  EXPECT_EQ(doc.Items[1].Tag, u"tag with spaces");
  // The text styles have to be saved as well. The second load starts from the default sheet, whose
  // one text style would leave style 1 out of range.
  const std::string again = RVFSave(doc, Only({rvfoSaveBinary, rvfoSaveTextStyles}));
  EXPECT_NE(again.find("\"http://example.org/?q=\"\"x\"\"&a=\xC3\xA9\" \"two\x01\x02lines\""), std::string::npos);
  EXPECT_EQ(Load(again).Items[0].Tag, doc.Items[0].Tag);
}

TEST(RVFRead, StyleNumbersOutsideTheTableFailUnlessConvertedToZero) {
  const std::string bytes = kVersion + TextStyleRecord(TextStyleTable(3)) + L("5 1 0 0 0 0") + L("x");
  TRVDocument target;
  // The target already holds an item, so a load that cleared or extended it before throwing would
  // show.
  target.Items.push_back(TRVItem::MakeText(u"keep me", 0, 0, true));
  EXPECT_THROW(RVFLoad(bytes, target), ERVFError);
  ASSERT_EQ(target.Items.size(), 1u);  // a failed load changes nothing
  EXPECT_EQ(target.Items[0].Text, u"keep me");
  TRVFOptions convert = RVFEditorOptions();
  convert.Include(rvfoConvUnknownStylesToZero);
  TRVFLoadResult result;
  const TRVDocument doc = Load(bytes, convert, &result);
  // Conversion turns style 5 into 0 and reports it through UnknownStyles. The table keeps its
  // three styles; none is added to make the number valid.
  EXPECT_TRUE(result.UnknownStyles);
  EXPECT_EQ(doc.Items[0].StyleNo, 0);
  EXPECT_EQ(doc.Style.TextStyles.size(), 3u);
  // Paragraph numbers follow the same rule (the editor sheet has two).
  EXPECT_THROW(Load(kVersion + L("0 1 2 0 0 0") + L("x")), ERVFError);
  EXPECT_EQ(Load(kVersion + L("0 1 2 0 0 0") + L("x"), convert).Items[0].ParaNo, 0);
  // Quoted names map to the first style of that name, or 0.
  const TRVDocument named = Load(kVersion + TextStyleRecord(TextStyleTable(3)) + L("\"s2\" 1 \"Centered\" 0 0 0") + L("a") +
                                 L("\"nope\" 1 0 0 0 0") + L("b"));
  EXPECT_EQ(named.Items[0].StyleNo, 2);
  EXPECT_EQ(named.Items[0].ParaNo, 1);
  // An unknown name gives style 0 even under the default options, where an unknown number throws.
  EXPECT_EQ(named.Items[1].StyleNo, 0);
}

TEST(RVFRead, PicturesKeepNameClassExtraLinesAndBytes) {
  // DataCount 5 covers the name, the class, two extra lines and the bytes, and the last header
  // number is the vertical alignment. In the second record the tag comes before that number, and
  // DataCount 3 leaves no room for extra lines.
  const std::string binary = kVersion + L("-3 5 0 0 2 0 1") + L("photo") + L("TdxPNGImage") + L("width=120") +
                             L("alt=A \x01view") + B(kPng) + L("-10 3 -1 1 2 \"http://x\" 0") + L("") + L("TBitmap") +
                             B("BM-bitmap-bytes");
  TRVFLoadResult result;
  const TRVDocument doc = Load(binary, RVFEditorOptions(), &result);
  ASSERT_EQ(doc.Items.size(), 2u);
  const TRVItem& p = doc.Items[0];
  EXPECT_EQ(p.StyleNo, rvsPicture);
  EXPECT_EQ(p.Name, u"photo");
  EXPECT_EQ(p.PictureClass, "TdxPNGImage");
  EXPECT_EQ(p.VAlign, 1);
  ASSERT_EQ(p.Extra.size(), 2u);
  EXPECT_EQ(*p.ExtraValue("width"), u"120");
  // Byte 1 in an extra line stands for a CR, the same escape that hints and checkpoint names use.
  EXPECT_EQ(*p.ExtraValue("alt"), u"A \rview");
  EXPECT_EQ(p.PictureData, kPng);
  EXPECT_FALSE(p.InvalidPicture);
  EXPECT_EQ(doc.Items[1].StyleNo, rvsHotPicture);
  EXPECT_EQ(doc.Items[1].Tag, u"http://x");
  EXPECT_FALSE(doc.Items[1].StartsParagraph());
  // Data that merely begins with "BM" passes as a bitmap, so neither picture raises the warning.
  EXPECT_FALSE(result.InvalidPictures);
  EXPECT_EQ(RVFSave(doc, kItemsOnlyBinary), binary);

  // Read mode 0 turns the picture block into a hexadecimal line, so FFD8FFE0 must load as four
  // bytes and be saved as the same digits.
  const std::string text = kVersion + L("-3 3 0 0 0 0 0") + L("") + L("TJPEGImage") + L("FFD8FFE0");
  const TRVDocument fromText = Load(text);
  EXPECT_EQ(fromText.Items[0].PictureData, "\xFF\xD8\xFF\xE0");
  EXPECT_EQ(RVFSave(fromText, kItemsOnlyText), text);
}

TEST(RVFRead, PictureClassesAndBytesAreChecked) {
  const std::string unknown = kVersion + L("-3 3 0 0 2 0 0") + L("") + L("TEvilImage") + B("x");
  EXPECT_THROW(Load(unknown), ERVFError);
  TRVFOptions ignore = RVFEditorOptions();
  // With this option an unknown class no longer fails the load. The item is marked invalid instead
  // and keeps its class and bytes, so they can be saved again.
  ignore.Include(rvfoIgnoreUnknownPicFmt);
  const TRVDocument kept = Load(unknown, ignore);
  EXPECT_TRUE(kept.Items[0].InvalidPicture);
  EXPECT_EQ(kept.Items[0].PictureData, "x");
  // Bytes that are not a bitmap raise the warning but are kept for saving.
  TRVFLoadResult result;
  // TBitmap is a known class, so the load succeeds even without the ignore option; here it is the
  // bytes that do not match.
  const TRVDocument bad = Load(kVersion + L("-3 3 0 0 2 0 0") + L("") + L("TBitmap") + B("GIF89a"), RVFEditorOptions(), &result);
  EXPECT_TRUE(result.InvalidPictures);
  EXPECT_TRUE(bad.Items[0].InvalidPicture);
  EXPECT_EQ(bad.Items[0].PictureData, "GIF89a");
  // A background picture is made from its class name in the same way.
  const std::string background = kVersion + L("-7 2 0 0 2 0 2 0") + L("TEvilImage") + B("x");
  EXPECT_THROW(Load(background), ERVFError);
  EXPECT_EQ(Load(background, ignore).Background->PictureClass, "TEvilImage");
  // Whatever the options, a class line must hold a class name.
  for (const std::string& name : {std::string(""), std::string("../../etc/passwd"), std::string("T Bitmap"),
                                  std::string(256, 'T')}) {
    // The ignore option lets unknown classes through but not malformed names: an empty one, one
    // with dots and slashes, one with a space and one of 256 characters all fail, for item
    // pictures and backgrounds alike.
    EXPECT_THROW(Load(kVersion + L("-3 3 0 0 2 0 0") + L("") + L(name) + B("x"), ignore), ERVFError) << name;
    EXPECT_THROW(Load(kVersion + L("-7 2 0 0 2 0 2 0") + L(name) + B("x"), ignore), ERVFError) << name;
  }
}

TEST(RVFRead, BreaksListMarkersTabsAndCheckpoints) {
  // The type's own numbers follow the tag. A break has colour, style and width; the list marker's
  // 0 1 5 1 are list, level, start and reset; a checkpoint has the event flag and then the
  // persistent flag. Records with DataCount 0 have no data line.
  const std::string bytes = kVersion + L("-1 0 0 0 0 0 255 1 2") + L("-1 0 0 0 0 0") + L("-11 1 0 0 0 0 0 1 5 1") +
                            L("nohtmlsize=1") + L("-12 0 -1 1 0 0 0") + L("-2 1 0 0 0 \"cp tag\" 1 0") + L("mark\x01") +
                            L("0 1 -1 1 0 0") + L("after") + L("-2 1 0 0 0 0 0 1") + L("end");
  const std::string listTable = Bytes({14, 1}) + Prop("StyleName", Str("L")) + Prop("Levels", Bytes({14, 0})) + kNull + kNull;
  // Puts the list table right after the version line, so that list number 0 exists. bytes itself
  // stays without the table, because the failing load further down needs it that way.
  const TRVDocument doc = Load(kVersion + L("-9 2 0 0 2 0 4") + L("") + B(listTable) + bytes.substr(kVersion.size()));
  // Two breaks, the marker, the tab and the text. The checkpoints are not items: the first is
  // attached to the text after it, and the last has nothing after it and goes to EndCheckpoint.
  ASSERT_EQ(doc.Items.size(), 5u);
  EXPECT_EQ(doc.Items[0].BreakColor, 255);
  EXPECT_EQ(doc.Items[0].BreakStyle, 1);
  EXPECT_EQ(doc.Items[0].BreakWidth, 2);
  EXPECT_EQ(doc.Items[1].BreakColor, clNone);  // an empty tail
  EXPECT_EQ(doc.Items[1].BreakStyle, 0);
  EXPECT_EQ(doc.Items[1].BreakWidth, 1);
  const TRVItem& m = doc.Items[2];
  EXPECT_EQ(m.StyleNo, rvsListMarker);
  EXPECT_EQ(m.ListNo, 0);
  EXPECT_EQ(m.Level, 1);
  EXPECT_EQ(m.StartFrom, 5);
  EXPECT_TRUE(m.Reset);
  EXPECT_EQ(*m.ExtraValue("nohtmlsize"), u"1");
  EXPECT_EQ(doc.Items[3].StyleNo, rvsTab);
  EXPECT_FALSE(doc.Items[3].StartsParagraph());
  ASSERT_TRUE(doc.Items[4].Checkpoint);
  EXPECT_EQ(doc.Items[4].Checkpoint->Name, u"mark\r");
  EXPECT_EQ(doc.Items[4].Checkpoint->Tag, u"cp tag");
  EXPECT_TRUE(doc.Items[4].Checkpoint->RaiseEvent);
  EXPECT_FALSE(doc.Items[4].Checkpoint->Persistent);
  ASSERT_TRUE(doc.EndCheckpoint);  // a checkpoint after the last item
  EXPECT_EQ(doc.EndCheckpoint->Name, u"end");
  EXPECT_TRUE(doc.EndCheckpoint->Persistent);
  // The empty break tail comes back as the values it stands for.
  std::string expected = bytes;
  // The whole line is searched for, so the first break, whose header goes on with 255 1 2, is not
  // the match. The colour clNone is written as 536870911, followed by style 0 and width 1.
  expected.replace(expected.find(L("-1 0 0 0 0 0")), L("-1 0 0 0 0 0").size(), L("-1 0 0 0 0 0 536870911 0 1"));
  // List marker numbers refer to the list table, which this document lacks.
  EXPECT_THROW(Load(bytes), ERVFError);
  TRVDocument copy = Load(kVersion + L("-9 2 0 0 2 0 4") + L("") + B(listTable) + bytes.substr(kVersion.size()));
  // No style tables are asked for, so the output lacks the list table that was loaded, and it can
  // be compared with text built from bytes.
  EXPECT_EQ(RVFSave(copy, Only({rvfoSaveBinary})), expected);
}

TEST(RVFRead, BackgroundLayoutDocumentPropertiesAndPageParameters) {
  // Kind 0 is the full form, and the size counts what follows it: six numbers and one byte make
  // 25, four more numbers add 16 and "xyz" adds 3, which gives 44.
  std::string layout = U32(0) + U32(25 + 16 + 3);
  // The order is fixed by position: the first value, 10, is read as LeftMargin and the last, 600,
  // as MaxTextWidth.
  for (int v : {10, 11, 12, 13, 0, 600}) layout += U32(uint32_t(v));
  // The single byte is BiDiMode. Of the four numbers after it the first is FirstParaAborted and
  // the last FirstMarkerLevel.
  layout += Bytes({2}) + U32(1) + U32(0) + U32(0xFFFFFFFF) + U32(2) + "xyz";
  // The background's last two numbers are its style, 2 for tiled, and its colour, 16711680 or
  // 0xFF0000. In the records ending in 5 and 7 the two data lines are themselves the entries,
  // document properties and page parameters.
  const std::string bytes = kVersion + L("-7 2 0 0 2 0 2 16711680") + L("TBitmap") + B("BMbg") +
                            L("-9 2 0 0 0 0 5") + L("Author=Me") + L("Line\x01two") + L("-9 2 0 0 0 0 7") +
                            L("Units=1") + L("PageWidth=21") + L("-9 2 0 0 2 0 3") + L("") + B(layout) + L("0 1 0 0 0 0") + L("");
  TRVFLoadResult result;
  const TRVDocument doc = Load(bytes, RVFEditorOptions(), &result);
  ASSERT_TRUE(doc.Background);
  EXPECT_EQ(doc.Background->Style, bsTiled);
  EXPECT_EQ(doc.Background->Color, 0xFF0000);
  EXPECT_EQ(doc.Background->PictureClass, "TBitmap");
  EXPECT_EQ(doc.Background->PictureData, "BMbg");
  EXPECT_EQ(doc.DocProperties, (std::vector<std::u16string>{u"Author=Me", u"Line\rtwo"}));
  ASSERT_EQ(doc.PageParams.size(), 2u);  // reset before the stored ones apply
  EXPECT_EQ(doc.PageParams[1].first, "PageWidth");
  EXPECT_EQ(doc.PageParams[1].second, u"21");
  ASSERT_TRUE(doc.Layout);
  EXPECT_EQ(doc.Layout->LeftMargin, 10);
  EXPECT_EQ(doc.Layout->MaxTextWidth, 600);
  EXPECT_EQ(doc.Layout->BiDiMode, 2);
  EXPECT_EQ(doc.Layout->FirstParaAborted, 1);
  EXPECT_EQ(doc.Layout->FirstMarkerLevel, 2);
  EXPECT_EQ(doc.Layout->Trailing, "xyz");  // bytes beyond the known fields are kept
  EXPECT_TRUE(result.Saved.Has(rvfoSaveBack));
  EXPECT_TRUE(result.Saved.Has(rvfoSaveLayout));
  EXPECT_TRUE(result.Saved.Has(rvfoSaveDocProperties));
  // The comparison also fixes the order in which the writer emits these records. The page
  // parameters must come back too, though none of the options listed here is named after them.
  EXPECT_EQ(RVFSave(doc, Only({rvfoSaveBinary, rvfoSaveBack, rvfoSaveDocProperties, rvfoSaveLayout})), bytes);
  // Without the load options those records are read past and not applied.
  const TRVDocument skipped = Load(bytes, Only({}));
  EXPECT_FALSE(skipped.Background);
  EXPECT_FALSE(skipped.Layout);
  EXPECT_TRUE(skipped.DocProperties.empty());
  // A background without a picture is eight numbers.
  const TRVDocument plain = Load(kVersion + L("-7 0 -1 0 0 0 0 -16777211") + L("0 1 0 0 0 0") + L(""));
  EXPECT_EQ(plain.Background->Color, clWindow);
  EXPECT_TRUE(plain.Background->PictureClass.empty());
}

TEST(RVFRead, LayoutBlocksAreValidated) {
  EXPECT_THROW(RVReadLayout(U32(0) + U32(24) + std::string(24, '\0')), ERVFError);  // full form below 25 bytes
  EXPECT_THROW(RVReadLayout(U32(0) + U32(25) + std::string(20, '\0')), ERVFError);  // size beyond the block
  // Kind 7 is neither the full form 0 nor the short form 1.
  EXPECT_THROW(RVReadLayout(U32(7) + U32(0)), ERVFError);
  const TRVLayoutInfo shortForm = RVReadLayout(U32(1) + U32(0));
  EXPECT_EQ(shortForm.Kind, 1);
  EXPECT_EQ(RVWriteLayout(shortForm), U32(1) + U32(0));
  // The stated size of 3 matches the bytes that follow, but the full form needs at least 25. The
  // failure has to reach the caller of the whole load, not just of RVReadLayout.
  EXPECT_THROW(Load(kVersion + L("-9 2 0 0 2 0 3") + L("") + B(U32(0) + U32(3) + "abc") + L("0 1 0 0 0 0") + L("")), ERVFError);
}

TEST(RVFRead, TablesWithMergedCellsAndNestedDocuments) {
  const std::string cellDoc = kVersion + L("0 1 0 0 0 0") + L("in the cell");
  // 2 x 3: (0,0) spans two columns, (0,2) spans two rows; row 1 has (1,0), (1,1).
  const std::string cells = CellEntry(2, 1, Prop("C.Color", Ident("clYellow")) + Prop("C.Data", Bin(cellDoc))) +
                            CellEntry(1, 2, Prop("C.VAlign", Ident("rvcMiddle")) +
                                                Prop("C.BackgroundImageFileName", Str("/no/such/dir/bg.png"))) +
                            CellEntry(1, 1, Prop("C.BestWidth", Int16(300)) + Prop("C.Hint", Str("h"))) +
                            CellEntry(1, 1, Prop("C.VisibleBorders.Left", kFalse));
  // RowVAlign goes in after the cells, where the writer puts it; the final comparison of bytes
  // depends on that order.
  const std::string stream = TableStream(Prop("T.Color", Ident("clWhite")) + Prop("T.BorderWidth", Int8(1)) +
                                             Prop("T.CellPadding", Int8(4)),
                                         2, 3, cells, Prop("RowVAlign", Bytes({1}) + Int8(0) + Int8(2) + kNull));
  const std::string bytes = kVersion + TableRecord(stream);
  const TRVDocument doc = Load(bytes);
  ASSERT_EQ(doc.Items.size(), 1u);
  ASSERT_TRUE(doc.Items[0].Table);
  const TRVTableItem& t = *doc.Items[0].Table;
  EXPECT_EQ(doc.Items[0].Name, u"tbl");
  EXPECT_EQ(t.BorderWidth, 1);
  EXPECT_EQ(t.Color, 0xFFFFFF);
  EXPECT_EQ(t.CellPadding, 4);
  EXPECT_EQ(t.RowCount, 2);
  EXPECT_EQ(t.ColCount, 3);
  ASSERT_EQ(t.Cells.size(), 4u);
  EXPECT_EQ(t.Cells[0].ColSpan, 2);
  // Colours have red in the low byte, so yellow, which is red plus green, is 0x00FFFF and not
  // 0xFFFF00.
  EXPECT_EQ(t.Cells[0].Color, 0x00FFFF);
  ASSERT_TRUE(t.Cells[0].Data);
  EXPECT_EQ(t.Cells[0].Data->Items[0].Text, u"in the cell");
  // The stream holds no positions. The reader gives an entry the next free one, and since the
  // first cell took columns 0 and 1, the second lands in column 2.
  EXPECT_EQ(t.Cells[1].Col, 2);
  EXPECT_EQ(t.Cells[1].RowSpan, 2);
  EXPECT_EQ(t.Cells[1].VAlign, rvcMiddle);
  EXPECT_EQ(t.Cells[1].BackgroundImageFileName, u"/no/such/dir/bg.png");  // kept, never opened
  EXPECT_FALSE(t.Cells[1].Data);
  EXPECT_EQ(t.Cells[2].Row, 1);
  EXPECT_EQ(t.Cells[2].BestWidth, 300);
  EXPECT_FALSE(t.Cells[3].VisibleBorders.Left);
  // A position covered by a span leads to the cell that covers it. The addresses are compared, so
  // an equal copy would not pass.
  EXPECT_EQ(t.CellAt(0, 1), &t.Cells[0]);
  EXPECT_EQ(t.CellAt(1, 2), &t.Cells[1]);
  EXPECT_EQ(t.RowVAlign, (std::vector<int32_t>{0, 2}));
  // The table stream is written back as it was laid out here (cell contents
  // are written with the writer's options; this one carries items only).
  EXPECT_EQ(RVFSave(doc, kItemsOnlyBinary), bytes);
}

TEST(RVFRead, BrokenTableGridsFailTheLoad) {
  const std::string one = CellEntry(1, 1, "");
  struct Case { const char* What; std::string Stream; };
  // In the overlap case the second cell covers (0,1) and (1,1), so the third, placed at (1,0) and
  // two columns wide, would cover (1,1) again. The huge grid claims 10,000,000,000 cells with one
  // entry, and is spelled out by hand because TableStream writes its counts as Int8.
  const Case cases[] = {
      {"list ends before the last cell", TableStream("", 2, 2, one + one + one)},
      {"entries beyond the last cell", TableStream("", 1, 2, one + one + one)},
      {"span leaves the grid", TableStream("", 2, 2, CellEntry(3, 1, "") + one + one)},
      {"zero span", TableStream("", 1, 1, CellEntry(0, 1, ""))},
      {"merged cells overlap", TableStream("", 2, 2, one + CellEntry(1, 2, "") + CellEntry(2, 1, ""))},
      {"huge grid", "TPF0" + SS("TRVTableSW") + SS("") + SS("C") + Int32(100000) + Int32(100000) + Bytes({1}) +
                        CellEntry(1, 1, "") + kNull + kNull + kNull},
      {"negative rows", TableStream("", -1, 0, "")},
      {"cell of another class", TableStream("", 1, 1, Int8(1) + Int8(1) + SS("TX") + SS("") + kNull + kNull)},
      {"broken cell document", TableStream("", 1, 1, CellEntry(1, 1, Prop("C.Data", Bin("not rvf"))))},
      {"no signature", TableStream("", 1, 1, one).substr(4)},
      {"bytes after the component", TableStream("", 1, 1, one) + "x"},
      {"cells given twice", TableStream("", 1, 1, one, SS("C") + Int8(1) + Int8(1) + Bytes({1}) + one + kNull)},
  };
  for (const Case& c : cases) EXPECT_THROW(Load(kVersion + TableRecord(c.Stream)), ERVFError) << c.What;
  // An empty table (no rows) has no column count and no list.
  const TRVDocument empty = Load(kVersion + TableRecord(TableStream("", 0, 0, "")));
  EXPECT_EQ(empty.Items[0].Table->RowCount, 0);
}

TEST(RVFRead, CellDocumentsNestOnlySoDeep) {
  // Each pass wraps the document so far in a table with one cell, so aDepth is the number of cell
  // documents inside one another, with "core" at the bottom.
  auto nested = [](int aDepth) {
    std::string doc = kVersion + L("0 1 0 0 0 0") + L("core");
    for (int i = 0; i < aDepth; ++i) doc = kVersion + TableRecord(TableStream("", 1, 1, CellEntry(1, 1, Prop("C.Data", Bin(doc)))));
    return doc;
  };
  // Tests both sides of the limit: exactly kMaxDepth levels load and one more fails. Taking the
  // limit from the reader keeps the test valid if the limit is changed.
  const TRVDocument ok = Load(nested(TRVFReadContext::kMaxDepth));
  EXPECT_TRUE(ok.Items[0].Table);
  EXPECT_THROW(Load(nested(TRVFReadContext::kMaxDepth + 1)), ERVFError);
}

TEST(RVFRead, RecordsThisProgramDoesNotEditAreWrittenBackUnchanged) {
  const std::string control = "TPF0" + SS("TButton") + SS("Button1") + Prop("Caption", Str("OK")) + kNull + kNull;
  const std::string subDoc = kVersion + L("0 1 0 0 0 0") + L("header text");
  // The record ending in 8 goes to DocRecords. The other ten become items, from "a" to "z", and
  // most of them differ in their numbers, tags and data units, so the saved bytes match only if
  // those survive as they were.
  const std::string bytes = kVersion + L("-9 2 0 0 2 0 8") + L("header") + B(subDoc) + L("0 1 0 0 0 0") + L("a") +
                            L("-6 0 -1 0 0 0 0 ImageList1 3") + L("-4 1 -1 0 0 \"http://h\" 0 ImageList1 1 2") +
                            L("hint=hot") + L("-5 3 0 0 2 0 0") + L("Button1") + L("TButton") + B(control) +
                            L("-200 1 0 0 0 0 0 1 \"Figure\"") + L("label text") + L("-202 0 -1 0 0 0 0 \"Figure\" 1") +
                            L("-203 1 -1 0 2 0 1") + B("note body") + L("-204 1 -1 0 0 0 1") + L("endnote") +
                            L("-205 0 -1 0 0 0 0") + L("0 1 -1 1 0 0") + L("z");
  const TRVDocument doc = Load(bytes);
  ASSERT_EQ(doc.DocRecords.size(), 1u);
  ASSERT_EQ(doc.Items.size(), 10u);
  EXPECT_EQ(doc.Items[1].StyleNo, rvsBullet);
  ASSERT_TRUE(doc.Items[3].Raw);
  EXPECT_EQ(doc.Items[3].Raw->Units.back().Bytes, control);
  // These headers have item options 0, so paragraph -1 alone is enough to continue the paragraph.
  EXPECT_FALSE(doc.Items[2].StartsParagraph());
  EXPECT_TRUE(doc.Items[4].StartsParagraph());
  EXPECT_EQ(RVFSave(doc, kItemsOnlyBinary), bytes);
}

TEST(RVFRead, KeptRecordsFollowTheirParagraphStyleWhenTheLoadChangesIt) {
  // Converted to 0: the saved header says 0 too, so the next strict load works.
  TRVFOptions convert = RVFEditorOptions();
  convert.Include(rvfoConvUnknownStylesToZero);
  // The default sheet has two paragraph styles, so 7 is unknown. Changing ParaNo alone would leave
  // the 7 in the kept header, and the strict load of the saved document would throw.
  const TRVDocument converted = Load(kVersion + L("-6 0 7 0 0 0 0 ImageList1 3") + L("0 1 -1 1 0 0") + L("x"), convert);
  EXPECT_EQ(converted.Items[0].Raw->Header, "-6 0 0 0 0 0 0 ImageList1 3");
  EXPECT_EQ(Load(RVFSave(converted)).Items[0].Raw->Header, "-6 0 0 0 0 0 0 ImageList1 3");

  // Inserted with mapped styles: the stream's centred style 2 is the target's 1.
  const std::string paras = Bytes({14, 1}) + Prop("StyleName", Str("P0")) + kNull + Bytes({1}) + Prop("StyleName", Str("P1")) +
                            Prop("Alignment", Ident("rvaRight")) + kNull + Bytes({1}) + Prop("StyleName", Str("P2")) +
                            Prop("Alignment", Ident("rvaCenter")) + kNull + kNull;
  // Three headers for three outcomes: a number that has to be mapped, a -1 that is not a style
  // number, and a quoted name. The double space before the name shows whether an untouched header
  // is kept as text or put together again.
  const std::string bytes = kVersion + L("-9 2 0 0 2 0 2") + L("") + B(paras) + L("-6 0 2 0 0 0 0 ImageList1 3") +
                            L("-6 0 -1 1 0 0 0 ImageList1 4") + L("-6 0  \"P1\" 0 0 0 0 ImageList1 5");
  TRVDocument target;
  const std::vector<TRVItem> items = RVFLoadForInsert(bytes, target, slmMap, slmMap);
  ASSERT_EQ(items.size(), 3u);
  // Style P2 is found by its alignment, not its name: the target's centred style is called
  // "Centered" and has number 1.
  EXPECT_EQ(items[0].ParaNo, 1);
  EXPECT_EQ(items[0].Raw->Header, "-6 0 1 0 0 0 0 ImageList1 3");
  EXPECT_EQ(items[1].Raw->Header, "-6 0 -1 1 0 0 0 ImageList1 4");       // continues the paragraph
  EXPECT_EQ(items[2].Raw->Header, "-6 0  \"P1\" 0 0 0 0 ImageList1 5");  // names resolve by name
}

TEST(RVFRead, DamagedDocumentsFailCleanly) {
  struct Case { const char* What; std::string Bytes; };
  // Apart from the first two, the cases start with a valid version line, so the fault lies in what
  // follows it. In the last one the tag has twenty digits and is beyond the range of a signed
  // 64-bit number.
  const Case cases[] = {
      {"empty", ""},
      {"no version line", L("0 1 0 0 0 0") + L("x")},
      {"field not a number", kVersion + L("0 1 x 0 0 0") + L("x")},
      {"too few fields", kVersion + L("0 1 0")},
      {"unknown record kind", kVersion + L("-77 0 0 0 0 0")},
      {"DataCount beyond the data", kVersion + L("0 99999999 0 0 0 0") + L("x")},
      {"ends inside a record", kVersion + L("0 2 0 0 0 0") + L("x")},
      {"block beyond the data", kVersion + L("-3 3 0 0 2 0 0") + L("") + L("TBitmap") + U32(1000) + "BM"},
      {"style table not a collection", kVersion + L("-9 2 0 0 2 0 1") + L("") + B(Bytes({1, 0}))},
      {"odd hexadecimal line", kVersion + L("-3 3 0 0 0 0 0") + L("") + L("TBitmap") + L("424")},
      {"bad hexadecimal digit", kVersion + L("-3 3 0 0 0 0 0") + L("") + L("TBitmap") + L("42ZZ")},
      {"unterminated quote", kVersion + L("0 1 0 0 0 \"abc") + L("x")},
      {"odd Unicode line", kVersion + L("0 1 0 8 0 0") + "A"},
      {"table without format line", kVersion + L("-60 3 0 0 2 0 0") + L("t") + L("2") + B("")},
      {"checkpoint without name", kVersion + L("-2 0 0 0 0 0 0 0")},
      {"list marker without tail", kVersion + L("-11 0 0 0 0 0")},
      {"extra line without name", kVersion + L("-1 1 0 0 0 0 0 0 1") + L("novalue")},
      {"number too long", kVersion + L("0 1 0 0 0 12345678901234567890") + L("x")},
  };
  for (const Case& c : cases) {
    TRVDocument doc;
    // EXPECT_THROW would hide the exception object, which is needed here: what() has to be the
    // same fixed text for every case, while Detail() must say something more.
    try {
      RVFLoad(c.Bytes, doc);
      ADD_FAILURE() << c.What << ": loaded";
    } catch (const ERVFError& e) {
      EXPECT_STREQ(e.what(), "Invalid RVF format") << c.What;
      EXPECT_FALSE(e.Detail().empty()) << c.What;
    }
  }
}

TEST(RVFRead, OlderVersionsHaveNoItemOptionsAndAnsiStrings) {
  // Version 1.1 headers have no item options, so five numbers make a full text record: style,
  // DataCount, paragraph, read mode and tag.
  const TRVDocument v11 = Load(L("-8 1 1") + L("0 1 0 0 0") + L("old"));
  EXPECT_EQ(v11.Items[0].Text, u"old");
  // Version 1.2 already has the item options, but its checkpoint name is still ANSI, so the single
  // byte E9 becomes U+00E9.
  const TRVDocument v12 = Load(L("-8 1 2") + L("-2 1 0 0 0 0 0 0") + L("caf\xE9") + L("0 1 0 0 0 0") + L("x"));
  EXPECT_EQ(v12.Items[0].Checkpoint->Name, u"caf\u00E9");
  // Kept records are written into a current stream, so their headers gain
  // the ItemOptions field.
  const TRVDocument bullet = Load(L("-8 1 1") + L("-6 0 0 0 0 ImageList1 3") + L("0 1 -1 0 0") + L("x"));
  ASSERT_TRUE(bullet.Items[0].Raw);
  EXPECT_EQ(bullet.Items[0].Raw->Header, "-6 0 0 0 0 0 ImageList1 3");
  const TRVDocument again = Load(RVFSave(bullet));
  // The saved stream has the current version, so loading it again must not insert another 0.
  EXPECT_EQ(again.Items[0].Raw->Header, "-6 0 0 0 0 0 ImageList1 3");
  EXPECT_EQ(again.Items[1].Text, u"x");
}

TEST(RVFRead, AnEmptyDocumentGetsOneEmptyTextItem) {
  // A version line with nothing after it is a valid document, unlike an empty stream, which fails.
  // The reader adds the item, so callers find at least one.
  const TRVDocument doc = Load(kVersion);
  ASSERT_EQ(doc.Items.size(), 1u);
  EXPECT_TRUE(doc.Items[0].IsText());
  EXPECT_TRUE(doc.Items[0].Text.empty());
}

TEST(RVFRead, TablesAndStyleTablesInTextModeAreHexadecimalLines) {
  // Cell contents are saved with the options of the whole document, so
  // they carry the holder's style table too.
  const std::string sheet = L("-9 2 0 0 0 0 1") + L("Sheet") + L(Hex(TextStyleTable(2)));
  // The text uses style 1, which exists because the sheet has two styles; the default sheet has
  // one.
  const std::string cellDoc = kVersion + sheet + L("1 1 0 0 0 0") + L("x");
  // The cell document goes into the stream as binary data, and the finished stream is then turned
  // into hexadecimal as a whole, so the cell contents are encoded once.
  const std::string stream = TableStream("", 1, 1, CellEntry(1, 1, Prop("C.Data", Bin(cellDoc))));
  const std::string bytes = kVersion + sheet + L("-60 3 0 0 0 0 0") + L("t") + L("1") + L(Hex(stream));
  TRVFLoadResult result;
  const TRVDocument doc = Load(bytes, RVFEditorOptions(), &result);
  // No record here uses read mode 2, so the stream is not reported as saved in binary.
  EXPECT_FALSE(result.Saved.Has(rvfoSaveBinary));
  EXPECT_EQ(doc.Style.TextStyles.size(), 2u);
  EXPECT_EQ(doc.Items[0].Table->Cells[0].Data->Items[0].Text, u"x");
  EXPECT_EQ(RVFSave(doc, Only({rvfoSaveTextStyles, rvfoSavePicturesBody})), bytes);
}

TEST(RVFRead, StyleNamesCanStandInForStyleNumbers) {
  TRVDocument doc;
  TFontInfo second;
  // The quotes in the name force the writer to double them and the reader to undo that before it
  // looks the name up.
  second.StyleName = u"Second \"one\"";
  doc.Style.TextStyles.push_back(second);
  TRVListInfo list;
  list.StyleName = u"Steps";
  // An unnamed first list puts "Steps" at number 1, so a lookup that merely fell back to 0 would
  // be noticed.
  doc.Style.ListStyles = {TRVListInfo{}, list};
  doc.Items.push_back(TRVItem::MakeText(u"a", 1, 1, true));
  TRVItem marker;
  marker.StyleNo = rvsListMarker;
  marker.ListNo = 1;
  doc.Items.push_back(std::move(marker));
  TRVItem tab;
  tab.StyleNo = rvsTab;
  tab.Options.Include(rvioSameAsPrev);
  tab.TabStyleNo = 1;
  doc.Items.push_back(std::move(tab));
  TRVFOptions options = RVFEditorOptions();
  options.Include(rvfoUseStyleNames);
  const std::string bytes = RVFSave(doc, options);
  // Names replace the style and paragraph numbers, while the other fields stay numeric; the 8
  // marks the text as Unicode.
  EXPECT_NE(bytes.find(L("\"Second \"\"one\"\"\" 1 \"Centered\" 8 0 0")), std::string::npos);
  EXPECT_NE(bytes.find("\"Steps\" 0 1 0"), std::string::npos);
  EXPECT_NE(bytes.find(L("-12 0 -1 1 0 0 \"Second \"\"one\"\"\"")), std::string::npos);
  // The names are looked up in the tables stored in the same stream, which brings the original
  // numbers back.
  const TRVDocument back = Load(bytes);
  EXPECT_EQ(back.Items[0].StyleNo, 1);
  EXPECT_EQ(back.Items[0].ParaNo, 1);
  EXPECT_EQ(back.Items[1].ListNo, 1);
  EXPECT_EQ(back.Items[2].TabStyleNo, 1);
  EXPECT_EQ(RVFSave(back, options), bytes);
}

TEST(RVFRead, InsertedRVFMapsOrMergesItsStylesIntoTheTarget) {
  // The stream's sheet: 0 = plain Arial, 1 = bold Arial named "Strong".
  TRVDocument source;
  TFontInfo bold;
  bold.StyleName = u"Strong";
  bold.Style.Include(fsBold);
  source.Style.TextStyles.push_back(bold);
  source.Items.push_back(TRVItem::MakeText(u"plain", 0, 1, true));
  source.Items.push_back(TRVItem::MakeText(u"bold", 1, 1, false));
  const std::string bytes = RVFSave(source);

  // The target knows bold (under another name) at 2, and no italic.
  auto target = [] {
    TRVDocument t;
    TFontInfo italic;
    italic.Style.Include(fsItalic);
    TFontInfo boldToo;
    boldToo.StyleName = u"Bold";
    boldToo.Style.Include(fsBold);
    t.Style.TextStyles.push_back(italic);
    t.Style.TextStyles.push_back(boldToo);
    return t;
  };
  {
    TRVDocument t = target();
    const std::vector<TRVItem> items = RVFLoadForInsert(bytes, t, slmMap, slmMap);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].StyleNo, 0);
    // Styles are matched by their look: "Strong" at 1 becomes "Bold" at 2, although the names
    // differ.
    EXPECT_EQ(items[1].StyleNo, 2);
    EXPECT_EQ(items[0].ParaNo, 1);
    EXPECT_EQ(t.Style.TextStyles.size(), 3u);
  }
  {
    TRVDocument t = target();
    TFontInfo underlined;
    underlined.Style.Include(fsUnderline);
    TRVDocument src2;
    src2.Style.TextStyles = {underlined};
    src2.Items.push_back(TRVItem::MakeText(u"u", 0, 0, true));
    const std::vector<TRVItem> items = RVFLoadForInsert(RVFSave(src2), t, slmMerge, slmMerge);
    ASSERT_EQ(t.Style.TextStyles.size(), 4u);  // appended: there was no equal style
    EXPECT_TRUE(t.Style.TextStyles[3].Style.Has(fsUnderline));
    EXPECT_EQ(items[0].StyleNo, 3);
    // With slmMap the same style falls back to 0.
    TRVDocument t2 = target();
    EXPECT_EQ(RVFLoadForInsert(RVFSave(src2), t2, slmMap, slmMap)[0].StyleNo, 0);
    EXPECT_EQ(t2.Style.TextStyles.size(), 3u);
  }
  {
    TRVDocument t = target();
    const std::vector<TRVItem> items = RVFLoadForInsert(bytes, t, slmIgnore, slmIgnore);
    // With slmIgnore number 1 is not translated, so the bold text now takes the target's style 1,
    // which is italic.
    EXPECT_EQ(items[1].StyleNo, 1);  // taken as it is
    TRVDocument small;
    small.Style.TextStyles.resize(1);
    EXPECT_THROW(RVFLoadForInsert(bytes, small, slmIgnore, slmIgnore), ERVFError);  // 1 is not in the target
    EXPECT_EQ(small.Style.TextStyles.size(), 1u);
  }
  {
    // Mapping falls back to style 0, which a target without list styles
    // lacks: the list style comes along instead.
    TRVDocument listed;
    TRVListInfo steps;
    steps.StyleName = u"Steps";
    steps.Levels.resize(1);
    listed.Style.ListStyles = {steps};
    TRVItem marker;
    marker.StyleNo = rvsListMarker;
    listed.Items.push_back(marker);
    TRVDocument t = target();
    ASSERT_TRUE(t.Style.ListStyles.empty());
    // RVFLoadForInsert changes the target's styles but returns the items instead of inserting
    // them, so they are stored here before the whole document is saved.
    t.Items = RVFLoadForInsert(RVFSave(listed), t, slmMap, slmMap);
    ASSERT_EQ(t.Style.ListStyles.size(), 1u);
    EXPECT_EQ(t.Style.ListStyles[0].StyleName, u"Steps");
    EXPECT_EQ(t.Items[0].ListNo, 0);
    // The list style that came along makes the marker's number 0 valid, so the saved document
    // passes a strict load.
    EXPECT_NO_THROW(Load(RVFSave(t)));
  }
}
