/*
 * Tests the export of documents to plain text and HTML, and the import of a note body from RVF,
 * RTF or plain text. Most documents are built in memory from items and passed to the function
 * under test, whose result is compared with exact text or searched for HTML fragments. Tests that
 * write files work in a TTempDir, which removes them again. Several cases feed in hostile or
 * damaged input and check that it is neutralised or cut short.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Fixture.h"
#include "RVExport.h"
#include "RVFile.h"
#include "RVImport.h"

namespace {

TRVItem Text(const std::u16string& aText, int32_t aStyle, bool aNewPara) {
  return TRVItem::MakeText(aText, aStyle, 0, aNewPara);
}

// Builds one document with the cases that matter for text order: a run continuing a paragraph, a
// tab, a table of two cells where the second holds two paragraphs, and a line break inside the
// last paragraph.
TRVDocument DocWithTable() {
  TRVDocument doc;
  doc.Items.push_back(Text(u"Intro", 0, true));
  doc.Items.push_back(Text(u" continued", 0, false));
  TRVItem tab;
  tab.StyleNo = rvsTab;
  tab.Options.Include(rvioSameAsPrev);
  doc.Items.push_back(std::move(tab));
  doc.Items.push_back(Text(u"tabbed", 0, false));
  TRVItem table;
  table.StyleNo = rvsTable;
  table.Table = std::make_unique<TRVTableItem>();
  table.Table->SetSize(1, 2);
  for (int c = 0; c < 2; ++c) {
    table.Table->Cells[c].Data = std::make_unique<TRVDocument>();
    table.Table->Cells[c].Data->Items.push_back(Text(c ? u"B" : u"A", 0, true));
  }
  table.Table->Cells[1].Data->Items.push_back(Text(u"B2", 0, true));
  doc.Items.push_back(std::move(table));
  // Made before "Outro" but added after it; the order of the push_back calls decides the order in
  // the document.
  TRVItem br = Text(u"line", 0, false);
  br.Options.Exclude(rvioSameAsPrev).Include(rvioBR);
  doc.Items.push_back(Text(u"Outro", 0, true));
  doc.Items.push_back(std::move(br));
  return doc;
}

// Binary mode keeps CR LF pairs as they are, which the comparison of picture bytes depends on.
std::string ReadAll(const std::filesystem::path& aPath) {
  std::ifstream f(aPath, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A scratch directory that lives as long as the test. The test name in the path keeps tests of one
// run apart, and the constructor first clears what an aborted run may have left. Exports go to the
// "out" subdirectory, so a file that escapes it shows up in Path.
struct TTempDir {
  std::filesystem::path Path;
  TTempDir() {
    Path = std::filesystem::temp_directory_path() /
           ("rvf-export-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path / "out");
  }
  ~TTempDir() { std::filesystem::remove_all(Path); }
};

}  // namespace

TEST(RVExport, PlainTextFollowsDocumentOrderIncludingTableCells) {
  EXPECT_EQ(RVGetPlainText(DocWithTable()), u"Intro continued\ttabbed\nA\nB\nB2\nOutro\nline");
  EXPECT_EQ(RVGetPlainText(DocWithTable(), u"\r\n"), u"Intro continued\ttabbed\r\nA\r\nB\r\nB2\r\nOutro\r\nline");
  // The same after a save and load, nested cell documents included.
  TRVDocument loaded;
  RVFLoad(RVFSave(DocWithTable()), loaded);
  EXPECT_EQ(RVGetPlainText(loaded), RVGetPlainText(DocWithTable()));
}

TEST(RVExport, HTMLEscapesTextAndWritesOnlyHarmlessLinks) {
  TRVDocument doc;
  TFontInfo link;
  link.Jump = true;
  // Becomes text style 1, after the default style 0. The items below use it, which makes their Tag
  // a link target.
  doc.Style.TextStyles.push_back(link);
  doc.Items.push_back(Text(u"<script>alert('x')</script> & \"q\"", 0, true));
  TRVItem good = Text(u"good", 1, true);
  good.Tag = u"https://example.org/?a=1&b=\"2\"";
  doc.Items.push_back(std::move(good));
  TRVItem bad = Text(u"bad", 1, true);
  // Leading spaces and mixed case must not hide the scheme; the next item tries a tab inside it,
  // which browsers drop from a URL.
  bad.Tag = u"  JavaScript:alert(1)";
  doc.Items.push_back(std::move(bad));
  TRVItem sneaky = Text(u"sneaky", 1, true);
  sneaky.Tag = u"java\tscript:alert(1)";
  doc.Items.push_back(std::move(sneaky));
  const std::string html = RVMakeHTML(doc).HTML;
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"https://example.org/?a=1&amp;b=&quot;2&quot;\">"), std::string::npos);
  // Only the two refused targets contain this string, since the visible text has quotes inside its
  // brackets.
  EXPECT_EQ(html.find("alert(1)"), std::string::npos);
  for (const char* target : {"http://a", "mailto:x@y", "page.html#top", "#anchor", "FILE:///c/x"})
    EXPECT_TRUE(RVIsSafeLink(std::u16string(target, target + std::strlen(target)))) << target;
  for (const char* target : {"javascript:x", "vbscript:x", "data:text/html,x", "c:\\windows"})
    EXPECT_FALSE(RVIsSafeLink(std::u16string(target, target + std::strlen(target)))) << target;
}

TEST(RVExport, HTMLWithAndWithoutStyleSheet) {
  TRVDocument doc;
  doc.Style.TextStyles[0].Style.Include(fsBold);
  // Colours hold red in the lowest byte, so 0x0000FF is written as #ff0000.
  doc.Style.TextStyles[0].Color = 0x0000FF;
  TRVItem centred = Text(u"title", 0, true);
  // Paragraph style 1 of a default document is centred; the test relies on this without setting
  // it.
  centred.ParaNo = 1;
  doc.Items.push_back(std::move(centred));
  TRVHTMLOptions options;
  const std::string css = RVMakeHTML(doc, options).HTML;
  EXPECT_NE(css.find("<style"), std::string::npos);
  EXPECT_NE(css.find("span.rvts0 { font-family: 'Arial'; font-size: 10pt; font-weight: bold; color: #ff0000; }"), std::string::npos);
  EXPECT_NE(css.find("p.rvps1 { text-align: center;"), std::string::npos);
  EXPECT_NE(css.find("<p class=\"rvps1\"><span class=\"rvts0\">title</span></p>"), std::string::npos);
  options.UseStyleSheet = false;
  const std::string plain = RVMakeHTML(doc, options).HTML;
  EXPECT_EQ(plain.find("<style"), std::string::npos);
  // Without a style sheet the same look has to come from attributes and tags: 10pt becomes size 2
  // and bold becomes a b element.
  EXPECT_NE(plain.find("<p align=\"center\"><font face=\"Arial\" color=\"#ff0000\" size=\"2\"><b>title</b></font></p>"),
            std::string::npos);
}

TEST(RVExport, PicturesAreWrittenBesideThePageUnderMadeUpNames) {
  TTempDir dir;
  TRVDocument doc;
  TRVItem pic;
  pic.StyleNo = rvsPicture;
  // This name and the filename property below must have no influence on the name of the written
  // file.
  pic.Name = u"../../escape";
  pic.PictureClass = "TdxPNGImage";
  pic.PictureData = std::string("\x89PNG\r\n\x1A\n", 8) + "data";
  // The width is cut down to its leading number, 40, so the quote cannot end the attribute and add
  // another.
  pic.Extra = {{"filename", u"/etc/passwd"}, {"alt", u"<alt>"}, {"width", u"40\"onload=x"}};
  doc.Items.push_back(std::move(pic));
  TRVItem jpeg;
  jpeg.StyleNo = rvsPicture;
  jpeg.PictureClass = "TJPEGImage";
  jpeg.PictureData = "\xFF\xD8jpeg";
  doc.Items.push_back(std::move(jpeg));
  TRVHTMLOptions options;
  options.ImagePrefix = "../x";  // reduced to a plain name
  const auto written = RVExportHTML(doc, dir.Path / "out" / "note.html", options);
  // The page itself and its two pictures.
  ASSERT_EQ(written.size(), 3u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path / "out")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"note.html", "x1.png", "x2.jpg"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path), {}), 1);  // nothing outside out/
  EXPECT_EQ(ReadAll(dir.Path / "out" / "x1.png"), std::string("\x89PNG\r\n\x1A\n", 8) + "data");
  const std::string html = ReadAll(dir.Path / "out" / "note.html");
  EXPECT_NE(html.find("<img src=\"x1.png\" alt=\"&lt;alt&gt;\" width=\"40\">"), std::string::npos);
  EXPECT_EQ(html.find("passwd"), std::string::npos);
  // The default prefix is "img".
  EXPECT_EQ(RVMakeHTML(doc).Files[0].first, "img1.png");
}

TEST(RVExport, PlainTextExportWritesUTF8) {
  TTempDir dir;
  TRVDocument doc;
  doc.Items.push_back(Text(u"caf\u00E9", 0, true));
  RVExportText(doc, dir.Path / "out" / "a.txt");
  // The exported file ends its last paragraph with a newline, unlike the string from
  // RVGetPlainText.
  EXPECT_EQ(ReadAll(dir.Path / "out" / "a.txt"), "caf\xC3\xA9\n");
}

TEST(RVImport, TheNoteFieldTriesRVFThenRTFThenPlainText) {
  TRVDocument doc;
  EXPECT_EQ(RVLoadNoteBody(L("-8 1 3 1") + L("0 1 0 0 0 0") + L("rvf"), doc), lsRVF);
  EXPECT_EQ(RVGetPlainText(doc), u"rvf");

  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
      "{\\*\\generator Word;}\\f0 Hello \\b world\\b0\\par caf\\'e9 \\u1046?\\tab x\\line "
      "{\\field{\\*\\fldinst HYPERLINK \"http://a\"}{\\fldrslt link}}\\par}";
  std::string why;
  EXPECT_EQ(RVLoadNoteBody(rtf, doc, RVFEditorOptions(), &why), lsRTF);
  // The reason for passing over RVF is reported even though the load succeeded as RTF.
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(RVGetPlainText(doc), u"Hello world\ncaf\u00E9 \u0416\tx\nlink");
  // Only the text is taken from RTF, so the bold word does not split the item or change its style.
  EXPECT_EQ(doc.Items[0].StyleNo, 0);
  EXPECT_EQ(doc.Items[0].ParaNo, 0);

  // Both kinds of line ending separate paragraphs, and byte 0x80 is read as the Windows-1252 euro
  // sign. That character fits the code page, so the item needs no rvioUnicode flag.
  EXPECT_EQ(RVLoadNoteBody("first\r\nsecond \x80\nthird", doc), lsPlainText);
  ASSERT_EQ(doc.Items.size(), 3u);
  EXPECT_EQ(doc.Items[1].Text, u"second \u20AC");
  EXPECT_FALSE(doc.Items[1].Options.Has(rvioUnicode));
  EXPECT_TRUE(doc.Items[2].StartsParagraph());
  // A fallback document saves as RVF like any other.
  TRVDocument again;
  RVFLoad(RVFSave(doc), again);
  EXPECT_EQ(RVGetPlainText(again), u"first\nsecond \u20AC\nthird");
}

TEST(RVImport, RTFGroupsNestOnlySoDeep) {
  const std::string deep = "{\\rtf1 a" + std::string(100000, '{') + "hidden" + std::string(100000, '}') + " b}";
  // Only the text before the deep nesting is checked, so the handling of what follows the limit
  // stays open.
  EXPECT_EQ(RVRTFToPlainText(deep).substr(0, 2), u"a ");
  EXPECT_EQ(RVRTFToPlainText("{\\rtf1 x\\"), u"x");  // ends inside a control word
  // The space ends the control word, the next two bytes "}}" are skipped as data, and the brace
  // after "zz" closes the picture group, so "b" is still read.
  EXPECT_EQ(RVRTFToPlainText("{\\rtf1 a{\\pict\\bin2 }}zz}b}"), u"ab");  // binary bytes are not braces
  // A count beyond the end of the input takes all that is left and stops there.
  EXPECT_EQ(RVRTFToPlainText("{\\rtf1 a\\bin999999 xyz"), u"a");
}

TEST(RVExport, HTMLNumbersListMarkers) {
  TRVDocument doc;
  TRVListInfo list;
  TRVListLevel top;
  top.ListType = rvlstDecimal;
  top.FormatString = u"%0:s.";
  TRVListLevel sub;
  sub.ListType = rvlstLowerRoman;
  // The sublevel shows both counters: %0:s is the number of the top level and %1:s its own, as in
  // "1.i)".
  sub.FormatString = u"%0:s.%1:s)";
  list.Levels = {top, sub};
  doc.Style.ListStyles.push_back(list);
  auto marker = [&](int32_t aLevel, bool aReset, int32_t aStart) {
    TRVItem m;
    m.StyleNo = rvsListMarker;
    m.Level = aLevel;
    m.Reset = aReset;
    m.StartFrom = aStart;
    doc.Items.push_back(std::move(m));
    doc.Items.push_back(Text(u"x", 0, false));
  };
  // The start value counts only with aReset. The top level gives 1 and 2 around the sublevel's i
  // and ii, restarts at 7, and reaches 8 through level -5, which is clamped to 0. It then restarts
  // at 0, goes on to 1, and restarts at INT32_MAX, where the next marker repeats the number
  // instead of overflowing.
  marker(0, false, 1);
  marker(1, false, 1);
  marker(1, false, 1);
  marker(0, false, 1);
  marker(0, true, 7);
  marker(-5, false, 1);  // out of range levels are clamped, not trusted
  marker(0, true, 0);    // a list may count from 0
  marker(0, false, 1);
  marker(0, true, INT32_MAX);
  marker(0, false, 1);   // the counter stops at its largest value
  const std::string html = RVMakeHTML(doc).HTML;
  size_t at = 0;
  for (const char* label : {"1. ", "1.i) ", "1.ii) ", "2. ", "7. ", "8. ", "0. ", "1. ", "2147483647. ",
                            "2147483647. "}) {
    const size_t found = html.find(label, at);
    ASSERT_NE(found, std::string::npos) << label << "\n" << html;
    // Searching on from behind the last match checks the order of the labels and makes the
    // repeated final one need an occurrence of its own.
    at = found + 1;
  }
}
