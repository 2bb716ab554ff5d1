/*
 * Checks the HTML importer by turning small pages into documents and comparing their items,
 * styles, lists, tables and picture addresses with fixed expectations. Paragraphs flattens a list
 * of items into one string, so that text and paragraph structure are compared together, while
 * StyleOf follows an item's StyleNo into the document's style table. Table cells hold documents of
 * their own, but their style numbers are looked up in the root document. Two later tests send the
 * result on through the RVF writer and reader, or through the HTML exporter and back into the
 * importer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RVCodePage.h"
#include "RVExport.h"
#include "RVFile.h"
#include "RVHTMLImport.h"

namespace {

// A document as one line per paragraph: "|" between items of a paragraph,
// "/" before an item that starts a new line of it.
std::string Paragraphs(const std::vector<TRVItem>& aItems) {
  std::string out;
  for (size_t i = 0; i < aItems.size(); ++i) {
    const TRVItem& item = aItems[i];
    // The first item gets no separator. For the others rvioSameAsPrev is asked first, then rvioBR,
    // and an item with neither starts a new paragraph, so a line break twice in a row shows as two
    // slashes with nothing between.
    if (i > 0) out += item.Options.Has(rvioSameAsPrev) ? "|" : item.Options.Has(rvioBR) ? "/" : "\n";
    if (item.IsText()) out += RVWideToUTF8(item.Text);
    else if (item.StyleNo == rvsListMarker) out += "*" + std::to_string(item.Level);
    else if (item.StyleNo == rvsPicture) out += "[pic]";
    else if (item.StyleNo == rvsTable) out += "[table]";
    else if (item.StyleNo == rvsBreak) out += "[hr]";
  }
  return out;
}

// For text items only, as other kinds keep a marker such as rvsTable in StyleNo. Both lookups use
// at(), so a bad index throws and fails the test instead of reading past the end.
const TFontInfo& StyleOf(const TRVHTMLImport& aImport, size_t aItem) {
  return aImport.Doc.Style.TextStyles.at(size_t(aImport.Doc.Items.at(aItem).StyleNo));
}

TEST(HTMLImport, TextParagraphsAndWhiteSpace) {
  // Blanks collapse to one but survive at the ends of loose text, while a paragraph element drops
  // them at its edges. An unknown entity name stays as typed. The number 1114112 is 0x110000, one
  // past the last code point, and so becomes U+FFFD.
  struct TCase {
    const char* HTML;
    const char* Expected;
  } cases[] = {
      {"plain text", "plain text"},
      {"  a \n\t b  ", " a b "},
      {"<i> pasted</i> ", " pasted| "},
      {"<p> a </p>", "a"},
      {"<html>\n<body>\n<p>x</p>\n</body></html>", "x"},
      {"<p>one</p><p>two</p>", "one\ntwo"},
      {"<div>a<div>b</div>c</div>", "a\nb\nc"},
      {"a<br>b<br/>c", "a/b/c"},
      {"a<br><br>b", "a//b"},
      {"x &amp; y &lt;&gt; &quot;&#65;&#x42;&#X43;&euro;", "x & y <> \"ABC\xE2\x82\xAC"},
      {"&bogus; & &#; &#1114112;", "&bogus; & &#; \xEF\xBF\xBD"},
      {"&#128512;", "\xF0\x9F\x98\x80"},
      {"a&nbsp;&nbsp;b", "a\xC2\xA0\xC2\xA0" "b"},
      {"<pre>a  b\n  c</pre>", "a  b/  c"},
      {"<pre>\nfirst\n\nthird</pre>", "first//third"},
      {"<script>alert(1)</script><style>p{}</style>seen<!-- hidden -->", "seen"},
      {"<html><head><title>T</title></head><body>B</body></html>", "B"},
      {"x<!--StartFragment-->in<b>side</b><!--EndFragment-->y", "in|side"},
      {"a < b > c", "a < b > c"},
      {"<p>unclosed <b>bold <i>both", "unclosed |bold |both"},
      {"<h1>Title</h1>body", "Title\nbody"},
      {"<hr>after", "[hr]\nafter"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Paragraphs(RVImportHTML(c.HTML).Doc.Items), c.Expected) << c.HTML;
}

TEST(HTMLImport, TextStylesWithDefaultFonts) {
  const TRVHTMLImport r = RVImportHTML(
      "plain <b>bold</b> <i>it</i> <u>u</u> <s>s</s> <code>code</code> <font face=\"Verdana, sans-serif\" size=5 "
      "color=#ff0000>font</font> <span style=\"font-size: 16pt; color: rgb(0, 128, 0); background-color: #00f; "
      "font-weight: 700\">span</span> <sup>up</sup> <span style='font-family: monospace'>mono</span>");
  // Finds a run by its exact text, blanks included, and returns the first match, so the runs asked
  // for need texts that differ. A missing run is reported as a failure, and style 0 is returned so
  // that the reference stays valid and the remaining checks still run.
  auto at = [&](const std::u16string& aText) -> const TFontInfo& {
    for (size_t i = 0; i < r.Doc.Items.size(); ++i)
      if (r.Doc.Items[i].Text == aText) return StyleOf(r, i);
    ADD_FAILURE() << "no item " << RVWideToUTF8(aText);
    return r.Doc.Style.TextStyles[0];
  };
  EXPECT_EQ(at(u"plain ").FontName, u"Times New Roman");
  EXPECT_EQ(at(u"plain ").Size, 12);
  EXPECT_TRUE(at(u"bold").Style.Has(fsBold));
  EXPECT_FALSE(at(u"bold").Style.Has(fsItalic));
  EXPECT_TRUE(at(u"it").Style.Has(fsItalic));
  EXPECT_TRUE(at(u"u").Style.Has(fsUnderline));
  EXPECT_TRUE(at(u"s").Style.Has(fsStrikeOut));
  EXPECT_EQ(at(u"code").FontName, u"Courier New");
  EXPECT_EQ(at(u"mono").FontName, u"Courier New");
  EXPECT_EQ(at(u"font").FontName, u"Verdana");
  // The HTML size 5 on the scale of 1 to 7 comes out as 18 points, while a CSS size in points, as
  // in the span below, is kept as it is.
  EXPECT_EQ(at(u"font").Size, 18);
  EXPECT_EQ(at(u"font").Color, 0x0000FF);  // red, in the BGR order of TColor
  EXPECT_EQ(at(u"span").Size, 16);
  EXPECT_EQ(at(u"span").Color, 0x008000);
  // The short form #00f doubles each digit to 0000FF, pure blue, which is FF0000 in BGR order.
  EXPECT_EQ(at(u"span").BackColor, 0xFF0000);
  EXPECT_TRUE(at(u"span").Style.Has(fsBold));
  EXPECT_EQ(at(u"up").SubSuperScriptType, rvsssSuperScript);
  // The blanks between the runs are plain text and share one style.
  EXPECT_EQ(at(u" ").FontName, u"Times New Roman");
}

TEST(HTMLImport, EqualLooksShareOneStyle) {
  const TRVHTMLImport r = RVImportHTML("<b>a</b> x <strong>b</strong> y <span style='font-weight:bold'>c</span>");
  // The items are a, x, b, y and c, with the blanks kept in x and y; the even indexes are the bold
  // ones.
  ASSERT_EQ(r.Doc.Items.size(), 5u);
  EXPECT_EQ(r.Doc.Items[0].StyleNo, r.Doc.Items[2].StyleNo);
  EXPECT_EQ(r.Doc.Items[0].StyleNo, r.Doc.Items[4].StyleNo);
  // One style for plain text and one for bold, although bold was asked for in three ways. Without
  // this sharing the style table would grow with each formatted run.
  EXPECT_EQ(r.Doc.Style.TextStyles.size(), 2u);
  EXPECT_FALSE(r.Doc.Style.TextStyles[1].Standard);
}

TEST(HTMLImport, AlignmentAndParagraphStyles) {
  const TRVHTMLImport r = RVImportHTML("<p align=center>c</p><p style='text-align:right'>r</p><center>c2</center><p>l</p>");
  ASSERT_EQ(r.Doc.Items.size(), 4u);
  // Goes through the item's ParaNo, so it checks both the number on the item and the style it
  // leads to.
  auto align = [&](size_t i) { return r.Doc.Style.ParaStyles.at(size_t(r.Doc.Items[i].ParaNo)).Alignment; };
  EXPECT_EQ(align(0), rvaCenter);
  EXPECT_EQ(align(1), rvaRight);
  EXPECT_EQ(align(2), rvaCenter);
  EXPECT_EQ(align(3), rvaLeft);
  // The align attribute and the center element lead to the same paragraph style, as equal looks do
  // for text styles.
  EXPECT_EQ(r.Doc.Items[0].ParaNo, r.Doc.Items[2].ParaNo);
}

TEST(HTMLImport, Hyperlinks) {
  // The href has blanks around it and an escaped ampersand, so the tag matches only if the value
  // is trimmed and its entities are decoded.
  const TRVHTMLImport r = RVImportHTML("see <a href=\" https://example.org/a?b=1&amp;c=2 \">the <b>site</b></a> now <a name=x>anchor</a>");
  ASSERT_EQ(Paragraphs(r.Doc.Items), "see |the |site| now anchor");
  // Bold inside the link splits it into two items, and both must carry the target, or half of the
  // link would be dead.
  for (size_t i : {1u, 2u}) {
    EXPECT_TRUE(StyleOf(r, i).Jump);
    EXPECT_TRUE(StyleOf(r, i).Style.Has(fsUnderline));
    EXPECT_EQ(StyleOf(r, i).Color, 0xFF0000);  // blue
    EXPECT_EQ(r.Doc.Items[i].Tag, u"https://example.org/a?b=1&c=2");
  }
  EXPECT_TRUE(StyleOf(r, 2).Style.Has(fsBold));
  // An anchor with a name but no href is no link. Its text even joins the plain run before it,
  // which is why item 3 holds both words.
  for (size_t i : {0u, 3u}) {
    EXPECT_FALSE(StyleOf(r, i).Jump);
    EXPECT_TRUE(r.Doc.Items[i].Tag.empty());
  }
}

TEST(HTMLImport, ListsNestedAndNumbered) {
  const TRVHTMLImport r =
      RVImportHTML("<ul><li>a<li>b<ul><li>b1</li></ul></li></ul><ol start=3><li>c</li><li>d</li></ol><ol type=a><li>e</ol>after");
  // A marker is an item of its own in front of its text, so the markers sit at the even indexes 0
  // to 10. A new li ends the one before it even when that was left unclosed.
  EXPECT_EQ(Paragraphs(r.Doc.Items), "*0|a\n*0|b\n*1|b1\n*0|c\n*0|d\n*0|e\nafter");
  const auto& items = r.Doc.Items;
  // ListNo picks the list style and Level the entry within it, so item 4, the nested b1, is looked
  // up at level 1.
  auto type = [&](size_t i) {
    return r.Doc.Style.ListStyles.at(size_t(items[i].ListNo)).Levels.at(size_t(items[i].Level)).ListType;
  };
  EXPECT_EQ(type(0), rvlstBullet);
  EXPECT_EQ(type(4), rvlstBullet);
  EXPECT_EQ(type(6), rvlstDecimal);
  EXPECT_EQ(type(10), rvlstLowerAlpha);
  // Reset marks where numbering starts anew. Item 6 opens the first ordered list at 3, item 8
  // carries on from it, and item 10 opens a second list, which begins at 1 because it names no
  // start.
  EXPECT_TRUE(items[6].Reset);
  EXPECT_EQ(items[6].StartFrom, 3);
  EXPECT_FALSE(items[8].Reset);
  EXPECT_TRUE(items[10].Reset);
  EXPECT_EQ(items[10].StartFrom, 1);
}

TEST(HTMLImport, TablesWithSpansAndNesting) {
  const TRVHTMLImport r = RVImportHTML(
      "<table border=1><tr><th colspan=2>head</th><td rowspan=2 bgcolor=yellow>tall</td></tr>"
      "<tr><td>a</td><td>b<table><tr><td>inner</td></tr></table></td></tr>"
      "<tr><td>short row</td></tr></table>after");
  ASSERT_EQ(Paragraphs(r.Doc.Items), "[table]\nafter");
  const TRVTableItem& t = *r.Doc.Items[0].Table;
  EXPECT_EQ(t.RowCount, 3);
  // The first row sets the width: a span of two columns plus one more gives three.
  EXPECT_EQ(t.ColCount, 3);
  EXPECT_EQ(t.BorderWidth, 1);
  // Position (0,1) lies in the middle of the spanning header. CellAt returns the cell that covers
  // a position, so the result reports column 0 as its own.
  const TRVTableCell* head = t.CellAt(0, 1);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->Col, 0);
  EXPECT_EQ(head->ColSpan, 2);
  EXPECT_EQ(Paragraphs(head->Data->Items), "head");
  // The cell's text is styled from the root document's table, not from one in the cell. The bold
  // comes from the th element.
  EXPECT_TRUE(r.Doc.Style.TextStyles.at(size_t(head->Data->Items[0].StyleNo)).Style.Has(fsBold));
  // Row 1 has only two cells in the source; its third position is covered by the cell that reaches
  // down from row 0.
  const TRVTableCell* tall = t.CellAt(1, 2);
  ASSERT_NE(tall, nullptr);
  EXPECT_EQ(tall->Row, 0);
  EXPECT_EQ(tall->RowSpan, 2);
  // Yellow is FFFF00 in RGB order and so 00FFFF here.
  EXPECT_EQ(tall->Color, 0x00FFFF);
  const TRVTableCell* b = t.CellAt(1, 1);
  ASSERT_NE(b, nullptr);
  // The nested table becomes a second item of the cell, in a paragraph of its own after the text.
  EXPECT_EQ(Paragraphs(b->Data->Items), "b\n[table]");
  EXPECT_EQ(Paragraphs(b->Data->Items[1].Table->Cells.at(0).Data->Items), "inner");
  // The short last row is filled with empty cells.
  ASSERT_NE(t.CellAt(2, 2), nullptr);
  EXPECT_EQ(Paragraphs(t.CellAt(2, 2)->Data->Items), "");
  EXPECT_EQ(Paragraphs(t.CellAt(2, 0)->Data->Items), "short row");
}

TEST(HTMLImport, PicturesAreListedNotLoaded) {
  const TRVHTMLImport r = RVImportHTML(
      "a<img src='http://127.0.0.1/one.png' width=20 height='10'>b"
      "<table><tr><td><img src=\"file:///etc/passwd\"></td></tr></table><img alt=none><img src=two.gif>");
  // The image without a src leaves no item and no entry in Pictures. The one inside the table is
  // hidden behind the table's mark here but is still listed below.
  EXPECT_EQ(Paragraphs(r.Doc.Items), "a|[pic]|b\n[table]\n[pic]");
  ASSERT_EQ(r.Pictures.size(), 3u);
  // Addresses are listed in document order across cells, exactly as the page gives them.
  EXPECT_EQ(r.Pictures[0], u"http://127.0.0.1/one.png");
  EXPECT_EQ(r.Pictures[1], u"file:///etc/passwd");
  EXPECT_EQ(r.Pictures[2], u"two.gif");
  const TRVItem& pic = r.Doc.Items[1];
  // The item holds no bytes: importing only records the address, and fetching is left to the
  // caller.
  EXPECT_TRUE(pic.PictureData.empty());
  // Width and height are kept as text under Extra, whether or not the attribute was quoted.
  ASSERT_NE(pic.ExtraValue("width"), nullptr);
  EXPECT_EQ(*pic.ExtraValue("width"), u"20");
  EXPECT_EQ(*pic.ExtraValue("height"), u"10");
}

TEST(HTMLImport, HostileInputStaysBounded) {
  std::string deep;
  // None of these elements is closed, so the depth grows with each of the 20000 rounds. The import
  // must come back without running out of stack and still hold the innermost text.
  for (int i = 0; i < 20000; ++i) deep += "<b><table><tr><td><ul><li>";
  deep += "core";
  const TRVHTMLImport r = RVImportHTML(deep);
  EXPECT_NE(RVGetPlainText(r.Doc).find(u"core"), std::u16string::npos);
  // Grids past the bounds keep every cell's text.
  std::string wide = "<table><tr>";
  // 300 cells of three columns ask for 900. The table stays but is held to kRVHTMLMaxTableColumns,
  // and the first and last texts show that cells beyond the bound are not lost.
  for (int i = 0; i < 300; ++i) wide += "<td colspan=3>w" + std::to_string(i) + "</td>";
  wide += "</tr></table>";
  const TRVHTMLImport w = RVImportHTML(wide);
  ASSERT_EQ(w.Doc.Items.size(), 1u);
  EXPECT_EQ(w.Doc.Items[0].Table->ColCount, int32_t(kRVHTMLMaxTableColumns));
  const std::u16string wideText = RVGetPlainText(w.Doc);
  EXPECT_NE(wideText.find(u"w0"), std::u16string::npos);
  EXPECT_NE(wideText.find(u"w299"), std::u16string::npos);
  std::string tall = "<table>";
  // The span in the first row makes the grid 101 columns wide, which over 1000 rows is 101000
  // positions. Here the table is given up and each cell becomes a paragraph.
  for (int i = 0; i < 1000; ++i) tall += "<tr><td>t" + std::to_string(i) + (i == 0 ? "</td><td colspan=100>x" : "") + "</td></tr>";
  tall += "</table>after";
  const TRVHTMLImport t = RVImportHTML(tall);
  EXPECT_EQ(t.Doc.Items.size(), 1002u);  // t0, x, t1 ... t999, after
  // The extra cell x sits at index 1, so from t1 on the text tN is found at index N + 1.
  EXPECT_EQ(t.Doc.Items[999].Text, u"t998");
  for (const TRVItem& item : t.Doc.Items) EXPECT_FALSE(item.Options.Has(rvioSameAsPrev));
  // The unfinished link tag ends at the next closing bracket, so only y remains as text. The two
  // bytes after it are not valid UTF-8, and each turns into U+FFFD.
  const TRVHTMLImport broken = RVImportHTML("<tr><td>x</td></tr></table></td></ul></li><a href=<b>y\xff\xfe");
  // Stray table tags outside a table separate nothing, as in a browser.
  EXPECT_EQ(RVGetPlainText(broken.Doc), u"xy\uFFFD\uFFFD");
}

// What the importer makes is a document the RVF writer stores and reads
// back unchanged.
TEST(HTMLImport, ResultSurvivesRVF) {
  TRVHTMLImport r = RVImportHTML(
      "<h2>Head</h2><p>text <a href='mailto:a@b.c'>mail</a></p><ul><li>one</li></ul>"
      "<table border=1><tr><td colspan=2>x</td></tr><tr><td>y</td><td>z<img src=http://h/p.png width=5></td></tr></table>");
  const std::string bytes = RVFSave(r.Doc);
  TRVDocument back;
  RVFLoad(bytes, back);
  // Comparing a second save with the first covers everything the format stores, without going
  // through the document field by field.
  EXPECT_EQ(RVFSave(back), bytes);
  EXPECT_EQ(RVGetPlainText(back), RVGetPlainText(r.Doc));
}

// Our own exported HTML comes back with its text, links and table.
TEST(HTMLImport, ReadsExportedHTML) {
  const TRVHTMLImport first = RVImportHTML(
      "<p>Caf\xC3\xA9 <b>bold</b> <a href='https://example.org/'>link</a></p>"
      "<table border=1><tr><td>a</td><td>b</td></tr></table>");
  // The exporter writes formatting either as a style sheet or in the elements themselves, and the
  // importer must understand both.
  for (const bool css : {true, false}) {
    TRVHTMLOptions options;
    options.UseStyleSheet = css;
    const TRVHTMLImport again = RVImportHTML(RVMakeHTML(first.Doc, options).HTML);
    EXPECT_EQ(RVGetPlainText(again.Doc), RVGetPlainText(first.Doc)) << css;
    bool link = false;
    // The tag is compared first, so the StyleNo of the table item, which is no index into
    // TextStyles, is not used as one.
    for (const TRVItem& item : again.Doc.Items)
      link |= item.Tag == u"https://example.org/" && again.Doc.Style.TextStyles[size_t(item.StyleNo)].Jump;
    EXPECT_TRUE(link) << css;
  }
}

TEST(HTMLImport, Colors) {
  struct TCase {
    const char16_t* Text;
    bool Valid;
    TColor Color;
  } cases[] = {
      {u"#fff", true, 0xFFFFFF},   {u"#102030", true, 0x302010}, {u"102030", true, 0x302010},
      {u" Red ", true, 0x0000FF},  {u"rgb(255, 0, 0)", true, 0x0000FF}, {u"rgb(0%, 100%, 0%)", true, 0x00FF00},
      {u"#12", false, 0},          {u"nonsense", false, 0},     {u"rgb(1,2", false, 0},
  };
  for (const auto& c : cases) {
    // A start value that no case expects, so both a missing write and an unwanted one show up.
    TColor color = 0x123456;
    EXPECT_EQ(RVParseHTMLColor(c.Text, color), c.Valid) << RVWideToUTF8(c.Text);
    // A value that names no colour leaves the colour as it was.
    EXPECT_EQ(color, c.Valid ? c.Color : 0x123456) << RVWideToUTF8(c.Text);
  }
}

}  // namespace
