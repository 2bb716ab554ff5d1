/*
 * Checks the RTF writer, and at the end the plain-text and general export functions, in two ways.
 * One test exports a rich document and lets pandoc read it, so that an independent reader judges
 * the result; it is skipped where pandoc is not installed. The others search the RTF text for
 * exact control words, which ties them to the writer's order of words and its line ends.
 * StyledDocument supplies most of the input, and TTempDir gives a test that writes files a
 * directory that goes away with it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "RVExport.h"
#include "RVRTF.h"

namespace {

TRVItem Text(const std::u16string& aText, int32_t aStyle, bool aNewPara) {
  return TRVItem::MakeText(aText, aStyle, 0, aNewPara);
}

// Makes the grid and leaves the cells for FillCells to fill, so that a test can merge cells in
// between.
TRVItem Table(int32_t aRows, int32_t aCols) {
  TRVItem table;
  table.StyleNo = rvsTable;
  table.Table = std::make_unique<TRVTableItem>();
  table.Table->SetSize(aRows, aCols);
  return table;
}

// Names each cell by its row and column, as in c01, so a cell in the wrong place is easy to spot.
// One digit is used for each, so rows and columns must stay below 10.
void FillCells(TRVTableItem& aTable, const std::u16string& aPrefix) {
  for (TRVTableCell& cell : aTable.Cells) {
    cell.Data = std::make_unique<TRVDocument>();
    cell.Data->Items.push_back(
        Text(aPrefix + std::u16string(1, char16_t(u'0' + cell.Row)) + std::u16string(1, char16_t(u'0' + cell.Col)), 0,
             true));
  }
}

// The length is given because the literal holds zero bytes and would otherwise end at the first
// one. The 29 bytes are the 8-byte signature, 8 bytes of chunk length and name, width 3, height 2
// and 5 more header bytes.
const std::string kPNG =
    std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x03\0\0\0\x02\x08\x06\0\0\0", 29) + "rest of the picture";

// Styles: 0 plain, 1 link, 2 bold, 3 italic in another font.
TRVDocument StyledDocument() {
  // The order in which styles are pushed fixes their numbers, which the items below use directly.
  TRVDocument doc;
  TFontInfo link;
  link.Jump = true;
  link.Style.Include(fsUnderline);
  link.Color = 0xFF0000;
  doc.Style.TextStyles.push_back(link);
  TFontInfo bold;
  bold.Style.Include(fsBold);
  doc.Style.TextStyles.push_back(bold);
  TFontInfo italic;
  italic.Style.Include(fsItalic);
  italic.FontName = u"Courier New";
  doc.Style.TextStyles.push_back(italic);
  TRVListInfo list;
  TRVListLevel level;
  level.ListType = rvlstDecimal;
  // The placeholder takes the number of level 0 and the period follows it, which pandoc later
  // reports as Decimal and Period.
  level.FormatString = u"%0:s.";
  list.Levels = {level};
  doc.Style.ListStyles.push_back(list);

  // Holds the three characters that RTF reserves, one letter from Windows-1252, one from outside
  // it, and the euro sign, whose byte differs from its code point.
  doc.Items.push_back(Text(u"Plain {braces} \\ caf\u00E9 \u0416\u20AC", 0, true));
  doc.Items.push_back(Text(u" bold", 2, false));
  doc.Items.push_back(Text(u" italic", 3, false));
  TRVItem link1 = Text(u"a link", 1, true);
  link1.Tag = u"https://example.org/a?b=\"c\"";
  doc.Items.push_back(std::move(link1));
  TRVItem unsafe = Text(u"no link", 1, false);
  // A script target is one the exporter must not write, while the text of the item has to stay.
  unsafe.Tag = u"javascript:alert(1)";
  doc.Items.push_back(std::move(unsafe));
  // Each entry is a marker item followed by a text item in the same paragraph. The markers set
  // nothing but StyleNo, so list number, level and the rest keep their defaults.
  for (const char16_t* entry : {u"first", u"second"}) {
    TRVItem marker;
    marker.StyleNo = rvsListMarker;
    doc.Items.push_back(std::move(marker));
    doc.Items.push_back(Text(entry, 0, false));
  }
  doc.Items.push_back(Text(u"between", 0, true));
  TRVItem table = Table(2, 2);
  FillCells(*table.Table, u"c");
  doc.Items.push_back(std::move(table));
  TRVItem pic;
  pic.StyleNo = rvsPicture;
  pic.PictureClass = "TdxPNGImage";
  pic.PictureData = kPNG;
  doc.Items.push_back(std::move(pic));
  doc.Items.push_back(Text(u"the end", 0, true));
  TRVItem br = Text(u"next line", 0, false);
  br.Options.Exclude(rvioSameAsPrev).Include(rvioBR);
  doc.Items.push_back(std::move(br));
  return doc;
}

struct TTempDir {
  std::filesystem::path Path;
  TTempDir() {
    // Process number and test name together keep parallel runs and different tests apart. The name
    // comes from the running test, so an object of this type can only be made inside one.
    Path = std::filesystem::temp_directory_path() /
           ("rvf-rtf-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same name may have left, so that the file counts start
    // from nothing.
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path);
  }
  ~TTempDir() { std::filesystem::remove_all(Path); }
};

// Binary mode keeps CR LF as it is. A file that cannot be opened gives an empty string, which then
// fails the caller's comparison.
std::string ReadAll(const std::filesystem::path& aPath) {
  std::ifstream f(aPath, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool HavePandoc() { return std::system("pandoc --version >/dev/null 2>&1") == 0; }

// The document pandoc reads from an RTF file, in its native notation with
// every run of blanks made one space.
std::string PandocNative(const std::filesystem::path& aRTF, const std::filesystem::path& aMedia) {
  const std::string cmd = "pandoc -f rtf -t native --extract-media='" + aMedia.string() + "' '" + aRTF.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // A failure of pandoc gives an empty string, which the test asserts against before it looks for
  // anything.
  if (::pclose(p) != 0) return "";
  std::string flat;
  for (char c : out) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    // Pandoc breaks and indents its output by width. With each run of blanks made one space, the
    // expected strings can be written on one line.
    if (blank && !flat.empty() && flat.back() == ' ') continue;
    flat.push_back(blank ? ' ' : c);
  }
  return flat;
}

}  // namespace

TEST(RVRTF, APeerReaderSeesTextFormattingLinksListsTablesAndPictures) {
  if (!HavePandoc()) GTEST_SKIP() << "pandoc is not installed";
  TTempDir dir;
  RVExportRTF(StyledDocument(), dir.Path / "note.rtf");
  const std::string native = PandocNative(dir.Path / "note.rtf", dir.Path / "media");
  ASSERT_FALSE(native.empty());
  // Native notation writes characters beyond ASCII as decimal escapes: 233 is U+00E9, 1046 is
  // U+0416 and 8364 is U+20AC. The pieces are searched for one by one, so the parts between them
  // are free to change.
  for (const char* expected : {
           // Escaped braces and backslash, Windows-1252 and other Unicode.
           R"(Str "{braces}" , Space , Str "\\" , Space , Str "caf\233" , Space , Str "\1046\8364")",
           R"(Strong [ Space , Str "bold" ])",
           R"(Emph [ Space , Str "italic" ])",
           R"(Link ( "" , [] , [] ) [ Str "a" , Space , Str "link" ] ( "https://example.org/a?b=%22c%22" , "" ))",
           R"(OrderedList ( 1 , Decimal , Period ) [ [ Para [ Str "first" ] ] , [ Para [ Str "second" ] ] ])",
           R"(Para [ Str "between" ])",
           R"(Row ( "" , [] , [] ) [ Cell ( "" , [] , [] ) AlignDefault (RowSpan 1) (ColSpan 1) [ Para [ Str "c00" ] ] , Cell ( "" , [] , [] ) AlignDefault (RowSpan 1) (ColSpan 1) [ Para [ Str "c01" ] ] ])",
           R"([ Para [ Str "c10" ] ])",
           R"([ Para [ Str "c11" ] ])",
           R"(Str "the" , Space , Str "end" , LineBreak , Str "next" , Space , Str "line")",
       })
    EXPECT_NE(native.find(expected), std::string::npos) << expected << "\n" << native;
  // The unsafe target is left out, its text stays.
  EXPECT_EQ(native.find("javascript"), std::string::npos);
  EXPECT_NE(native.find(R"(Str "no" , Space , Str "link")"), std::string::npos);
  // The picture comes back with the bytes it was written with.
  ASSERT_TRUE(std::filesystem::is_directory(dir.Path / "media"));
  int pictures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path / "media")) {
    ++pictures;
    EXPECT_EQ(entry.path().extension(), ".png");
    // Equal bytes show that the picture was embedded as it is and not encoded again.
    EXPECT_EQ(ReadAll(entry.path()), kPNG);
  }
  // Without the count an empty directory would pass, as the loop would check nothing.
  EXPECT_EQ(pictures, 1);
}

TEST(RVRTF, OutputIsSevenBitWithUnicodeWordsAndBalancedGroups) {
  TRVDocument doc = StyledDocument();
  // Adds the cases the styled document lacks: a character beyond the BMP, the top of Windows-1252,
  // and a control character.
  doc.Items.push_back(Text(u"\U0001F600 \u00FF\x01", 0, true));
  const std::string rtf = RVMakeRTF(doc);
  int depth = 0;
  bool escaped = false;
  for (unsigned char c : rtf) {
    ASSERT_LT(c, 0x80);
    // The character after a backslash is skipped, so an escaped brace does not count as opening or
    // closing a group.
    if (escaped) {
      escaped = false;
      continue;
    }
    if (c == '\\') escaped = true;
    else if (c == '{') ++depth;
    else if (c == '}') {
      // Compares before it counts down, so a closing brace with no open group fails at once
      // instead of being evened out later.
      ASSERT_GT(depth--, 0);
    }
  }
  EXPECT_EQ(depth, 0);
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // check.
  EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi\\ansicpg1252", 0), 0u);
  // A character outside the BMP is its two surrogates; 1252 characters
  // carry their byte as the fallback, others '?'; controls are left out.
  EXPECT_NE(rtf.find("\\u-10179?\\u-8704? \\u255\\'ff}"), std::string::npos) << rtf;
  // The Unicode word takes the code point, 8364, and the fallback takes the Windows-1252 byte, 80.
  EXPECT_NE(rtf.find("\\u8364\\'80"), std::string::npos);
  EXPECT_NE(rtf.find("Plain \\{braces\\} \\\\ caf"), std::string::npos);
}

TEST(RVRTF, MergedAndNestedTablesKeepTheirGrid) {
  TRVDocument doc;
  TRVItem table = Table(2, 3);
  TRVTableItem& t = *table.Table;
  // (0,0) spans two columns and both rows; (0,2) and (1,2) stay single.
  t.Cells.erase(t.Cells.begin() + 3, t.Cells.begin() + 5);
  // Erasing from the back keeps the earlier indexes valid. Of the six cells, 3 and 4 were (1,0)
  // and (1,1), and 1 was (0,1), so (0,0), (0,2) and (1,2) are left.
  t.Cells.erase(t.Cells.begin() + 1);
  t.Cells[0].ColSpan = 2;
  t.Cells[0].RowSpan = 2;
  t.Cells[0].Color = 0x00FF00;
  t.Cells[0].VAlign = rvcMiddle;
  // Runs after the merge, since it gives a document to each cell that is left.
  FillCells(t, u"t");
  TRVItem inner = Table(1, 2);
  FillCells(*inner.Table, u"n");
  // Index 2 is now (1,2), the last cell, and the inner table follows its text.
  t.Cells[2].Data->Items.push_back(std::move(inner));
  doc.Items.push_back(std::move(table));
  const std::string rtf = RVMakeRTF(doc);
  // Row 1: the merged cell up to the second boundary, then column 3.
  EXPECT_NE(rtf.find("\\trowd\\trgaph15\\trleft0\\clvmgf\\clvertalc\\clcbpat2\\cellx6000\\cellx9000\r\n"),
            std::string::npos)
      << rtf;
  // Row 2: its continuation at the same boundary.
  EXPECT_NE(rtf.find("\\trowd\\trgaph15\\trleft0\\clvmrg\\clvertalc\\clcbpat2\\cellx6000\\cellx9000\r\n"),
            std::string::npos);
  // The cell colour needs an entry in the colour table, since the row refers to it only by number.
  EXPECT_NE(rtf.find("\\red0\\green255\\blue0;"), std::string::npos);
  // The inner table: two nested cells at depth 2, its row properties, and
  // the cell that holds it still ends as a cell of depth 1.
  EXPECT_NE(rtf.find("\\pard\\plain\\intbl\\itap2\\ql {\\f0\\fs20\\cf1 n00}\\nestcell\r\n"
                     "\\pard\\plain\\intbl\\itap2\\ql {\\f0\\fs20\\cf1 n01}\\nestcell\r\n"
                     "{\\*\\nesttableprops\\trowd\\trgaph15\\trleft0\\cellx4500\\cellx9000\\nestrow}"
                     "{\\nonesttables\\par}\r\n\\pard\\plain\\intbl\\ql \\cell\r\n"),
            std::string::npos)
      << rtf;
  size_t cells = 0, rows = 0;
  // The leading backslash and the line end keep the search from matching the nested cell ends and
  // the cellx boundaries.
  for (size_t at = rtf.find("\\cell\r\n"); at != std::string::npos; at = rtf.find("\\cell\r\n", at + 1)) ++cells;
  for (size_t at = rtf.find("\\row\r\n"); at != std::string::npos; at = rtf.find("\\row\r\n", at + 1)) ++rows;
  EXPECT_EQ(rows, 2u);
  // The merged cell takes one position in each row although it covers two columns, so both rows
  // have two.
  EXPECT_EQ(cells, 4u);  // two positions per row
}

TEST(RVRTF, PicturesRTFCannotHoldLeaveTheirAlternativeText) {
  TRVDocument doc;
  struct TCase {
    const char* Class;
    std::string Bytes;
    const char* Expected;
  };
  // The JPEG header gives height 5 before width 7. The bitmap has a 14-byte file header, which RTF
  // leaves out, so its data starts with the 28 of the info header. Its height is -4, meaning rows
  // stored from the top, and is written as 4. At 15 twips per pixel, 9 by 4 becomes 135 by 60. A
  // null Expected marks a format RTF has no word for.
  const TCase cases[] = {
      {"TJPEGImage", std::string("\xFF\xD8\xFF\xC0\0\x11\x08\0\x05\0\x07", 12) + "....", "\\jpegblip\\picw7\\pich5"},
      {"TBitmap", std::string("BM", 2) + std::string(12, '\0') + std::string("\x28\0\0\0\x09\0\0\0\xFC\xFF\xFF\xFF", 12),
       "\\dibitmap0\\picw9\\pich4\\picwgoal135\\pichgoal60\r\n28000000"},
      {"TGIFImage", "GIF89a....", nullptr},
  };
  for (const TCase& c : cases) {
    TRVItem pic;
    pic.StyleNo = rvsPicture;
    pic.PictureClass = c.Class;
    pic.PictureData = c.Bytes;
    // Uses the first four characters of the class name, so the text of the GIF ends in TGIF.
    pic.Extra = {{"alt", u"alt of " + std::u16string(c.Class, c.Class + 4)}};
    doc.Items = {std::move(pic)};
    const std::string rtf = RVMakeRTF(doc);
    if (c.Expected) {
      EXPECT_NE(rtf.find(c.Expected), std::string::npos) << c.Class << "\n" << rtf;
      // When the picture itself is written, its alternative text must not show up beside it.
      EXPECT_EQ(rtf.find("alt of"), std::string::npos);
    } else {
      EXPECT_EQ(rtf.find("\\pict"), std::string::npos) << c.Class;
      EXPECT_NE(rtf.find("alt of TGIF"), std::string::npos) << c.Class;
    }
  }
}

TEST(RVExport, TextFilesInWindows1252AndUTF16) {
  TRVDocument doc;
  doc.Items.push_back(Text(u"caf\u00E9 \u20AC", 0, true));
  doc.Items.push_back(Text(u"\u0416", 0, true));
  // The euro sign has the byte 80 in Windows-1252, while the Cyrillic letter has none and becomes
  // a question mark. Lines end in CR LF.
  EXPECT_EQ(RVMakeTextFile(doc, teANSI), "caf\xE9 \x80\r\n?\r\n");
  EXPECT_EQ(RVMakeTextFile(doc, teUnicode),
            std::string("\xFF\xFE" "c\0a\0f\0\xE9\0 \0\xAC\x20\r\0\n\0\x16\x04\r\0\n\0", 24));
  // The UTF-8 form has no byte order mark and ends its lines with LF alone, unlike the other two.
  EXPECT_EQ(RVMakeTextFile(doc, teUTF8), "caf\xC3\xA9 \xE2\x82\xAC\n\xD0\x96\n");
}

TEST(RVExport, ExportItemWritesEachFormat) {
  TTempDir dir;
  TRVDocument doc = StyledDocument();
  struct TCase {
    TRVExportFormat Format;
    const char* Starts;
    size_t Files;
  };
  // The last number is how many files the export reports. HTML has two, the page and the one
  // picture beside it, while RTF holds the picture inside and the text formats write only text.
  const TCase cases[] = {
      {efRichText, "{\\rtf1", 1},        {efANSIText, "Plain {braces} \\ caf\xE9", 1},
      {efUnicodeText, "\xFF\xFEP\0", 1}, {efHTMLStyleSheet, "<!DOCTYPE html>", 2},
      {efHTMLPlain, "<!DOCTYPE html>", 2},
  };
  for (const TCase& c : cases) {
    const std::filesystem::path file = dir.Path / (std::string("note.") + RVExportExtension(c.Format));
    const auto written = RVExportItem(doc, file, c.Format, u"Note");
    EXPECT_EQ(written.size(), c.Files) << RVExportFilter(c.Format);
    // Starts is a C string and ends at its first zero byte, so for UTF-16 the check covers FF FE
    // and the P.
    EXPECT_EQ(ReadAll(file).rfind(c.Starts, 0), 0u) << RVExportFilter(c.Format);
  }
  EXPECT_NE(ReadAll(dir.Path / "note.html").find("<title>Note</title>"), std::string::npos);
  // The exporter does not create the missing directory, and the failure must reach the caller as
  // an exception.
  EXPECT_THROW(RVExportItem(doc, dir.Path / "missing" / "note.rtf", efRichText), std::runtime_error);
}
