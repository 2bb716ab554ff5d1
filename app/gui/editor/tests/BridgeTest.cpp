/*
 * Builds RVF documents in memory, loads them through TRVTextBridge into a QTextDocument and checks
 * the model that Build reads back. Small helpers make single items, Base supplies a common style
 * sheet, and kCases holds ready-made documents that the first test runs through and other tests
 * pick by position. The later tests edit the QTextDocument with cursors, as an editor would, and
 * compare the result with the original plus the expected change. Comparison goes item by item,
 * down through table cells into nested tables, and ends with the stored bytes of both documents.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QTextTable>

#include <functional>
#include <string>

#include "RVExport.h"
#include "RVFile.h"
#include "RVTextBridge.h"
#include "TestApp.h"

// The RVF <-> QTextDocument bridge: documents shown and built back item by
// item, edits that change only what they touch, and bodies that are never
// rewritten.

namespace {

class Bridge : public ::testing::Test {
protected:
  // Runs once before the first test of the suite, because Qt's text documents and fonts need an
  // application object to exist.
  static void SetUpTestSuite() { EnsureApplication(); }
};

// With aNewPara false the item carries rvioSameAsPrev and continues the current paragraph.
// MakeText takes the paragraph style before the flag, so the last two arguments change places
// here.
TRVItem Text(const std::u16string& aText, int32_t aStyle = 0, bool aNewPara = true, int32_t aPara = 0) {
  return TRVItem::MakeText(aText, aStyle, aPara, aNewPara);
}

// Puts the item on a new line of the same paragraph. The two options exclude each other here:
// rvioSameAsPrev would continue the line, rvioBR starts the next one without starting a paragraph.
TRVItem Break(TRVItem aItem) {
  aItem.Options.Exclude(rvioSameAsPrev).Include(rvioBR);
  return aItem;
}

// Encodes a one-colour image into memory. The string is made with an explicit length because PNG
// data contains zero bytes, at which a plain C string would end.
std::string PNG(int aWidth, int aHeight, QRgb aColor) {
  QImage image(aWidth, aHeight, QImage::Format_ARGB32);
  image.fill(aColor);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return std::string(bytes.constData(), size_t(bytes.size()));
}

// Gives a picture that continues the current paragraph. A caller that wants it in a paragraph of
// its own has to exclude rvioSameAsPrev afterwards.
TRVItem Picture(const std::string& aClass, const std::string& aBytes) {
  TRVItem pic;
  pic.StyleNo = rvsPicture;
  pic.Options.Include(rvioSameAsPrev);
  pic.PictureClass = aClass;
  pic.PictureData = aBytes;
  return pic;
}

// Fills each cell with the prefix, its row digit and its column digit, so a test can find a cell
// by its text: Table(2, 1, u"n") holds "n00" and "n10". The digits come from adding to u'0', so
// this suits tables of at most ten rows and columns.
TRVItem Table(int32_t aRows, int32_t aCols, const std::u16string& aPrefix) {
  TRVItem item;
  item.StyleNo = rvsTable;
  item.Table = std::make_unique<TRVTableItem>();
  item.Table->SetSize(aRows, aCols);
  for (TRVTableCell& cell : item.Table->Cells) {
    cell.Data = std::make_unique<TRVDocument>();
    cell.Data->Items.push_back(Text(aPrefix + std::u16string(1, char16_t(u'0' + cell.Row)) +
                                    std::u16string(1, char16_t(u'0' + cell.Col))));
  }
  return item;
}

// Styles: 0 "Normal text", 1 link, 2 bold red on yellow, 3 ANSI Courier.
TRVDocument Base() {
  TRVDocument doc;
  doc.Style.TextStyles.push_back(LinkStyle());
  TFontInfo bold;
  bold.Style.Include(fsBold);
  // Colours are stored with red in the low byte, the reverse of the usual web order. 0x0000FF is
  // therefore red and 0x00FFFF yellow, which WhatTheTextDocumentShows checks as QColor(255, 0, 0)
  // and QColor(255, 255, 0).
  bold.Color = 0x0000FF;
  bold.BackColor = 0x00FFFF;
  bold.Size = 14;
  doc.Style.TextStyles.push_back(bold);
  TFontInfo ansi;
  ansi.Unicode = false;
  ansi.FontName = u"Courier New";
  doc.Style.TextStyles.push_back(ansi);
  // Becomes paragraph style 2, because a new sheet already has 0 and, at 1, the centred one. The
  // negative first indent makes a hanging line that starts 12 to the left of the 24 margin.
  TParaInfo indented;
  indented.LeftIndent = 24;
  indented.FirstIndent = -12;
  indented.SpaceAfter = 6;
  indented.Alignment = rvaJustify;
  indented.Background.Color = 0xEEEEEE;
  doc.Style.ParaStyles.push_back(indented);
  TRVListInfo list;
  TRVListLevel top;
  top.ListType = rvlstDecimal;
  top.FormatString = u"%0:s.";
  TRVListLevel sub;
  sub.ListType = rvlstLowerAlpha;
  sub.FormatString = u"%1:s)";
  list.Levels = {top, sub};
  doc.Style.ListStyles.push_back(list);
  return doc;
}

// The marker itself starts the paragraph, so the text after it must be made with aNewPara false.
// ListNo keeps its default, which selects the one list style that Base adds.
TRVItem Marker(int32_t aLevel, bool aReset = false, int32_t aStart = 1) {
  TRVItem m;
  m.StyleNo = rvsListMarker;
  m.Level = aLevel;
  m.Reset = aReset;
  m.StartFrom = aStart;
  return m;
}

// ---- item-by-item comparison ----

void ExpectSameDocs(const TRVDocument& aWant, const TRVDocument& aGot, const std::string& aPath);

// The first argument is the expected item, the second the built one. A failed ASSERT returns from
// this function only, so the caller still goes on to the next item and one run reports differences
// in several of them.
void ExpectSameItem(const TRVItem& a, const TRVItem& b, const std::string& p) {
  EXPECT_EQ(b.StyleNo, a.StyleNo) << p;
  EXPECT_EQ(b.ParaNo, a.ParaNo) << p;
  EXPECT_EQ(b.Options.Bits, a.Options.Bits) << p;
  EXPECT_EQ(b.Tag, a.Tag) << p;
  EXPECT_EQ(b.Checkpoint, a.Checkpoint) << p;
  EXPECT_EQ(b.Text, a.Text) << p;
  EXPECT_EQ(b.Hint, a.Hint) << p;
  EXPECT_EQ(b.Name, a.Name) << p;
  EXPECT_EQ(b.VAlign, a.VAlign) << p;
  EXPECT_EQ(b.Extra, a.Extra) << p;
  EXPECT_EQ(b.PictureClass, a.PictureClass) << p;
  // Compared through EXPECT_TRUE so that a mismatch does not print the whole binary picture into
  // the log.
  EXPECT_TRUE(b.PictureData == a.PictureData) << p;
  EXPECT_EQ(b.BreakColor, a.BreakColor) << p;
  EXPECT_EQ(b.BreakWidth, a.BreakWidth) << p;
  EXPECT_EQ(b.ListNo, a.ListNo) << p;
  EXPECT_EQ(b.Level, a.Level) << p;
  EXPECT_EQ(b.StartFrom, a.StartFrom) << p;
  EXPECT_EQ(b.Reset, a.Reset) << p;
  EXPECT_EQ(b.TabStyleNo, a.TabStyleNo) << p;
  // Has to stop here when just one side has a record, because the next step dereferences both
  // pointers. The same holds for Table and for the Data of a cell.
  ASSERT_EQ(bool(b.Raw), bool(a.Raw)) << p;
  if (a.Raw) {
    EXPECT_EQ(*b.Raw, *a.Raw) << p;
  }
  ASSERT_EQ(bool(b.Table), bool(a.Table)) << p;
  if (!a.Table) return;
  // Table properties that are not listed below, such as the cell spacing or the visible borders,
  // are left to the byte comparison in ExpectSameDocument, as far as RVFSave writes them.
  const TRVTableItem& ta = *a.Table;
  const TRVTableItem& tb = *b.Table;
  EXPECT_EQ(tb.RowCount, ta.RowCount) << p;
  EXPECT_EQ(tb.ColCount, ta.ColCount) << p;
  EXPECT_EQ(tb.BorderWidth, ta.BorderWidth) << p;
  EXPECT_EQ(tb.Color, ta.Color) << p;
  EXPECT_EQ(tb.RowVAlign, ta.RowVAlign) << p;
  EXPECT_EQ(tb.RowPageBreakBefore, ta.RowPageBreakBefore) << p;
  ASSERT_EQ(tb.Cells.size(), ta.Cells.size()) << p;
  for (size_t i = 0; i < ta.Cells.size(); ++i) {
    const TRVTableCell& ca = ta.Cells[i];
    const TRVTableCell& cb = tb.Cells[i];
    // The path grows with each level of nesting, so a failure names its exact place, for example
    // "... item 1 cell 1,2 item 1 cell 1,0 item 0" for the text of a nested cell.
    const std::string cp = p + " cell " + std::to_string(ca.Row) + "," + std::to_string(ca.Col);
    EXPECT_EQ(cb.Row, ca.Row) << cp;
    EXPECT_EQ(cb.Col, ca.Col) << cp;
    EXPECT_EQ(cb.RowSpan, ca.RowSpan) << cp;
    EXPECT_EQ(cb.ColSpan, ca.ColSpan) << cp;
    EXPECT_EQ(cb.Color, ca.Color) << cp;
    EXPECT_EQ(cb.VAlign, ca.VAlign) << cp;
    EXPECT_EQ(cb.Hint, ca.Hint) << cp;
    ASSERT_EQ(bool(cb.Data), bool(ca.Data)) << cp;
    if (ca.Data) ExpectSameDocs(*ca.Data, *cb.Data, cp);
  }
}

// Compares the items alone and calls ExpectSameItem, which calls back for each table cell with
// content. The size check must be an ASSERT, since the loop indexes both lists by the expected
// count.
void ExpectSameDocs(const TRVDocument& aWant, const TRVDocument& aGot, const std::string& aPath) {
  ASSERT_EQ(aGot.Items.size(), aWant.Items.size()) << aPath;
  for (size_t i = 0; i < aWant.Items.size(); ++i)
    ExpectSameItem(aWant.Items[i], aGot.Items[i], aPath + " item " + std::to_string(i));
}

// The entry point for a whole document. Style sheet, background, layout and the document's own
// records are compared once here and not again for the cells.
void ExpectSameDocument(const TRVDocument& aWant, const TRVDocument& aGot, const std::string& aName) {
  EXPECT_EQ(aGot.Style, aWant.Style) << aName;
  EXPECT_EQ(aGot.Background, aWant.Background) << aName;
  EXPECT_EQ(aGot.Layout, aWant.Layout) << aName;
  EXPECT_EQ(aGot.DocRecords, aWant.DocRecords) << aName;
  EXPECT_EQ(aGot.EndCheckpoint, aWant.EndCheckpoint) << aName;
  ExpectSameDocs(aWant, aGot, aName);
  // Catches differences in whatever is stored but not compared field by field above.
  EXPECT_EQ(RVFSave(aGot), RVFSave(aWant)) << aName;
}

// ---- the documents ----

struct TCase {
  const char* Name;
  // A function and not a finished document: the model is built when a test asks for it, and each
  // call returns a fresh one that the test may change.
  std::function<TRVDocument()> Make;
};

// Tests refer to entries by index: 2 is styles and paragraphs, 6 lists, 9 tables and 11 the
// verbatim records. Add new cases at the end, or those tests will load the wrong document.
const TCase kCases[] = {
    {"empty", [] { return TRVDocument(); }},
    {"one empty paragraph", [] {
       TRVDocument d;
       // Must stay distinct from the empty case above. A QTextDocument has at least one block even
       // when nothing was loaded, so no items and one empty item look alike on screen but have to
       // come back as zero and one.
       d.Items.push_back(Text(u""));
       return d;
     }},
    {"styles and paragraphs", [] {
       TRVDocument d = Base();
       d.Items.push_back(Text(u"Plain "));
       d.Items.push_back(Text(u"bold", 2, false));
       d.Items.push_back(Text(u" ansi", 3, false));
       // The run has to agree with style 3, whose Unicode flag is off, so the item is marked as
       // ANSI text too.
       d.Items.back().Options.Exclude(rvioUnicode);
       d.Items.push_back(Text(u"indented and justified", 0, true, 2));
       d.Items.push_back(Text(u"centred", 0, true, 1));
       d.Items.push_back(Text(u"", 0, true));
       d.Items.push_back(Text(u"after an empty paragraph", 2, true));
       d.Items.back().Options.Include(rvioPageBreakBefore);
       return d;
     }},
    {"hyperlinks, hints and checkpoints", [] {
       TRVDocument d = Base();
       TRVItem a = Text(u"example", 1);
       a.Tag = u"https://example.org/?q=\"x\"";
       a.Hint = u"a hint\nwith a line break";
       a.Checkpoint = TRVCheckpoint{u"top", u"", true, false};
       d.Items.push_back(std::move(a));
       TRVItem b = Text(u" and mail", 1, false);
       b.Tag = u"mailto:someone@example.org";
       d.Items.push_back(std::move(b));
       // A tag on a run whose style is no link. Nothing on screen shows it, yet it has to come
       // back.
       TRVItem tagged = Text(u" tagged plain text", 0, false);
       tagged.Tag = u"kept";
       d.Items.push_back(std::move(tagged));
       d.EndCheckpoint = TRVCheckpoint{u"end", u"t", false, true};
       return d;
     }},
    {"Unicode and awkward characters", [] {
       TRVDocument d;
       // The last character lies outside the basic plane and takes two UTF-16 units, so positions
       // counted in characters and in units differ from there on.
       d.Items.push_back(Text(u"caf\u00E9 \u0416\u4E2D \U0001F600"));
       // These characters have a structural meaning in a QTextDocument: line ends and U+2029
       // separate blocks, and U+FFFC stands for an embedded object. Inside a run they are ordinary
       // text, and the run must come back as one item with the same characters.
       d.Items.push_back(Text(u"CR LF\r\ninside, LF\n, CR\r and \u2029 and \uFFFC", 0, false));
       // A tab character within text remains part of its run, unlike the separate rvsTab item in
       // the next case.
       d.Items.push_back(Text(u"a\ttab inside a run", 0, true));
       return d;
     }},
    {"line breaks, tabs and empty runs", [] {
       TRVDocument d = Base();
       d.Items.push_back(Text(u"first line"));
       d.Items.push_back(Break(Text(u"second line", 2, false)));
       // An empty line between two breaks. A text fragment in a QTextDocument has at least one
       // character, so an item without text cannot be recovered from the fragments alone.
       d.Items.push_back(Break(Text(u"", 0, false)));
       d.Items.push_back(Break(Text(u"after an empty line", 0, false)));
       TRVItem tab;
       tab.StyleNo = rvsTab;
       tab.TabStyleNo = 2;
       tab.Options.Include(rvioSameAsPrev);
       d.Items.push_back(tab);
       d.Items.push_back(Text(u"tabbed", 0, false));
       d.Items.push_back(Text(u"", 0, false));  // an empty run inside a paragraph
       d.Items.push_back(Text(u"end", 0, false));
       return d;
     }},
    {"lists", [] {
       TRVDocument d = Base();
       // Each row gives level, reset, start number and text. "two" goes on counting after the
       // sublist, while the last row resets its level and starts at 7.
       for (const auto& [level, reset, start, text] :
            std::vector<std::tuple<int, bool, int, std::u16string>>{{0, false, 1, u"one"},
                                                                     {1, false, 1, u"one a"},
                                                                     {1, false, 1, u"one b"},
                                                                     {0, false, 1, u"two"},
                                                                     {0, true, 7, u"seven"}}) {
         d.Items.push_back(Marker(level, reset, start));
         d.Items.push_back(Text(text, 0, false));
       }
       d.Items.push_back(Text(u"not listed"));
       // A list paragraph without text: the marker must not vanish or swallow the empty run that
       // follows it.
       d.Items.push_back(Marker(0));
       d.Items.push_back(Text(u"", 0, false));
       return d;
     }},
    {"horizontal lines", [] {
       TRVDocument d;
       d.Items.push_back(Text(u"above"));
       TRVItem hr;
       hr.StyleNo = rvsBreak;
       hr.BreakColor = 0x808080;
       hr.BreakWidth = 3;
       d.Items.push_back(hr);
       d.Items.push_back(Text(u"below"));
       return d;
     }},
    {"pictures", [] {
       TRVDocument d;
       d.Items.push_back(Text(u"pictures:"));
       TRVItem png = Picture("TdxPNGImage", PNG(3, 2, qRgb(255, 0, 0)));
       png.Name = u"red";
       // The width to show, 30, differs from the 3 pixels in the data, so size and bytes have to
       // be kept apart.
       png.Extra = {{"width", u"30"}, {"alt", u"a red box"}};
       d.Items.push_back(png);
       TRVItem hot = Picture("TdxPNGImage", PNG(1, 1, qRgb(0, 0, 255)));
       hot.StyleNo = rvsHotPicture;
       hot.Tag = u"http://example.org/";
       d.Items.push_back(hot);
       // A metafile Qt cannot show stays an opaque object.
       d.Items.push_back(Picture("TMetafile", std::string("\xD7\xCD\xC6\x9A", 4) + std::string(40, '\x01')));
       d.Items.push_back(Text(u"after", 0, false));
       return d;
     }},
    {"tables with merged and nested cells", [] {
       TRVDocument d = Base();
       d.Items.push_back(Text(u"before"));
       TRVItem t = Table(3, 3, u"t");
       TRVTableItem& tab = *t.Table;
       // (0,0) spans two columns and two rows; (2,1) two columns.
       tab.Cells.erase(tab.Cells.begin() + 8);
       // Erasing goes from the back so that the earlier indexes still fit. Of the nine cells in
       // row order, 8, then 3 and 4, then 1 go: (2,2), (1,0), (1,1) and (0,1). What remains is
       // (0,0), (0,2), (1,2), (2,0) and (2,1) at indexes 0 to 4, which the lines below use.
       tab.Cells.erase(tab.Cells.begin() + 3, tab.Cells.begin() + 5);
       tab.Cells.erase(tab.Cells.begin() + 1);
       tab.Cells[0].ColSpan = 2;
       tab.Cells[0].RowSpan = 2;
       tab.Cells[0].Color = 0x00FF00;
       tab.Cells[0].VAlign = rvcMiddle;
       tab.Cells[4].ColSpan = 2;
       tab.BorderWidth = 1;
       tab.RowVAlign = {0, 2, 0};
       tab.Cells[1].Data.reset();  // a cell without content
       TRVItem inner = Table(2, 1, u"n");
       // A third level: cell (1,2) of the outer table holds the inner one, whose lower cell holds
       // "deep".
       inner.Table->Cells[1].Data->Items.push_back(Table(1, 2, u"deep"));
       tab.Cells[2].Data->Items.push_back(std::move(inner));
       d.Items.push_back(std::move(t));
       // Follows the first table directly, with no text item between them, so the bridge may not
       // invent a paragraph there.
       d.Items.push_back(Table(1, 1, u"second"));
       d.Items.push_back(Text(u"after", 2));
       return d;
     }},
    {"a document that starts and ends with a table", [] {
       TRVDocument d;
       // A QTextDocument keeps a text block after a table even though the model has no item for
       // it. Build must not turn that block into an empty paragraph.
       d.Items.push_back(Table(1, 2, u"x"));
       return d;
     }},
    {"records kept verbatim and the background", [] {
       // A control, a label and a sub-document as another editor stores them.
       auto line = [](const std::string& aText) { return aText + "\r\n"; };
       // Writes the length as four bytes, lowest first, and then the data: 30 bytes are preceded
       // by 1E 00 00 00.
       auto block = [](const std::string& aBytes) {
         std::string b;
         for (int i = 0; i < 4; ++i) b.push_back(char(aBytes.size() >> (8 * i)));
         return b + aBytes;
       };
       const std::string version = line("-8 1 3 1");
       // The literal is split after "\x07" where a B or C follows, because the compiler would read
       // those letters as further hex digits of the escape.
       const std::string control = std::string("TPF0\x07TButton\x07" "Button1\x07" "Caption\x06\x02OK\0\0", 30);
       // The header block contains a complete stored document with its own version line. Once
       // loaded, the header is not among the items, of which there are four: text, the control,
       // text and the label. OpaqueRecordsSurviveEditsAroundThemByteForByte relies on that order.
       const std::string bytes = version + line("-9 2 0 0 2 0 8") + line("header") +
                                 block(version + line("0 1 0 0 0 0") + line("header text")) + line("0 1 0 0 0 0") +
                                 line("a control: ") + line("-5 3 -1 0 2 0 0") + line("Button1") + line("TButton") +
                                 block(control) + line("0 1 -1 0 0 0") + line(" and a label") +
                                 line("-200 1 0 0 0 0 0 1 \"Figure\"") + line("label text");
       TRVDocument d;
       RVFLoad(bytes, d);
       d.Background = TRVBackground{bsNoBitmap, 0x00E0F0FF, "", ""};
       return d;
     }},
    {"cell borders laid over each other, some sides hidden, pictures at the line's top", [] {
       TRVDocument d;
       TRVItem t = Table(2, 2, u"b");
       TRVTableItem& tab = *t.Table;
       tab.BorderWidth = 0;
       tab.CellBorderWidth = 2;
       tab.CellBorderColor = 0x0000FF;
       // A negative spacing pulls neighbouring cells together, so their 2 wide borders overlap by
       // 1.
       tab.CellHSpacing = tab.CellVSpacing = -1;
       tab.Cells[0].VisibleBorders.Left = false;
       tab.Cells[3].VisibleBorders = {false, false, false, false};
       d.Items.push_back(std::move(t));
       TRVItem top = Picture("TdxPNGImage", PNG(2, 2, qRgb(0, 255, 0)));
       top.VAlign = rvvaAbsTop;
       top.Options.Exclude(rvioSameAsPrev);  // a paragraph of its own after the table
       d.Items.push_back(top);
       TRVItem middle = Picture("TdxPNGImage", PNG(2, 2, qRgb(0, 0, 255)));
       middle.VAlign = rvvaMiddle;
       d.Items.push_back(middle);
       return d;
     }},
};

}  // namespace

TEST_F(Bridge, DocumentsComeBackItemByItem) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    const TRVDocument original = c.Make();
    TRVTextBridge bridge;
    QTextDocument qdoc;
    bridge.Load(original, qdoc);
    // Loading fills the text document through many edits, but it must not look like a change by
    // the user.
    EXPECT_FALSE(qdoc.isModified()) << c.Name;
    ExpectSameDocument(original, bridge.Build(qdoc), c.Name);
    // The same through the stored bytes.
    TRVDocument loaded;
    // RVFLoad reports bad data by throwing. Catching it here fails this case with its detail and
    // lets the remaining cases run.
    try {
      RVFLoad(RVFSave(original), loaded);
    } catch (const ERVFError& e) {
      ADD_FAILURE() << c.Name << ": " << e.Detail();
      continue;
    }
    // Reuses the bridge and the text document, so it also shows that a second Load fully replaces
    // the first. The result is compared with the loaded model, not the original, to test the
    // bridge apart from the file format.
    bridge.Load(loaded, qdoc);
    ExpectSameDocument(loaded, bridge.Build(qdoc), std::string(c.Name) + " (loaded)");
  }
}

TEST_F(Bridge, WhatTheTextDocumentShows) {
  TRVDocument doc = kCases[2].Make();  // styles and paragraphs
  TRVTextBridge bridge;
  QTextDocument qdoc;
  bridge.Load(doc, qdoc);
  QTextBlock b = qdoc.begin();
  EXPECT_EQ(b.text(), "Plain bold ansi");
  QTextBlock::iterator it = b.begin();
  // Fragments split where the format changes, so the second one is the bold word after "Plain ".
  ++it;
  const QTextCharFormat bold = it.fragment().charFormat();
  EXPECT_EQ(it.fragment().text(), "bold");
  EXPECT_EQ(bold.fontWeight(), QFont::Bold);
  EXPECT_EQ(bold.fontPointSize(), 14);
  EXPECT_EQ(bold.foreground().color(), QColor(255, 0, 0));
  EXPECT_EQ(bold.background().color(), QColor(255, 255, 0));
  b = b.next();
  EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignJustify);
  EXPECT_EQ(b.blockFormat().leftMargin(), 24);
  b = b.next();
  EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

  bridge.Load(kCases[9].Make(), qdoc);  // tables
  QTextTable* table = nullptr;
  for (QTextFrame* f : qdoc.rootFrame()->childFrames())
    if ((table = qobject_cast<QTextTable*>(f))) break;
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->rows(), 3);
  // Position (1,1) is covered by the merged cell, and Qt returns the covering cell for it. Its
  // spans are therefore those of the cell that begins at (0,0).
  EXPECT_EQ(table->cellAt(1, 1).rowSpan(), 2);
  EXPECT_EQ(table->cellAt(1, 1).columnSpan(), 2);
  EXPECT_EQ(table->cellAt(0, 0).format().background().color(), QColor(0, 255, 0));

  bridge.Load(kCases[6].Make(), qdoc);  // lists
  b = qdoc.begin();
  ASSERT_NE(b.textList(), nullptr);
  EXPECT_EQ(b.textList()->format().style(), QTextListFormat::ListDecimal);
  EXPECT_EQ(b.next().textList()->format().style(), QTextListFormat::ListLowerAlpha);
  EXPECT_EQ(b.next().next().textList(), b.next().textList());  // "one b" continues "one a"
  EXPECT_EQ(b.next().next().next().textList(), b.textList());  // "two" continues "one"
}

TEST_F(Bridge, AnEditChangesOnlyWhatItTouches) {
  const TRVDocument original = kCases[9].Make();  // tables
  TRVTextBridge bridge;
  QTextDocument qdoc;
  bridge.Load(original, qdoc);
  // Type into the nested table's second cell's first paragraph.
  QTextCursor c(&qdoc);
  // A search without a match gives a null cursor, on which insertText does nothing, and the test
  // would then fail far from the cause. On a match the cursor selects the word, so inserting
  // replaces it.
  ASSERT_FALSE(qdoc.find("n10").isNull());
  c = qdoc.find("n10");
  c.insertText("changed");
  const TRVDocument built = bridge.Build(qdoc);
  TRVDocument want = original;
  // Follows the nesting of the case: item 1 is the outer table, its cell 2 is (1,2), item 1 in
  // there is the inner table, and its cell 1 is (1,0) with the text "n10".
  want.Items[1].Table->Cells[2].Data->Items[1].Table->Cells[1].Data->Items[0].Text = u"changed";
  ExpectSameDocument(want, built, "typed in a nested cell");
}

TEST_F(Bridge, TableEditsRebuildTheGridAndKeepTheCellsTheyDidNotTouch) {
  TRVDocument original;
  TRVItem t = Table(2, 2, u"c");
  t.Table->Cells[3].Color = 0x0000FF;
  t.Table->Cells[3].Hint = u"kept";
  original.Items.push_back(std::move(t));
  TRVTextBridge bridge;
  QTextDocument qdoc;
  bridge.Load(original, qdoc);
  QTextTable* table = qobject_cast<QTextTable*>(qdoc.rootFrame()->childFrames().value(0));
  ASSERT_NE(table, nullptr);
  // The new row pushes the old second row down to index 2, so the coloured cell with the hint
  // moves from (1,1) to (2,1). Merging the top row then leaves 1 + 2 + 2 = 5 cells.
  table->insertRows(1, 1);
  table->mergeCells(0, 0, 1, 2);
  // format() returns a copy, so the changes take effect only with setFormat below.
  QTextTableFormat tf = table->format();
  tf.setBorder(2);
  tf.setCellPadding(4);
  tf.setBackground(QColor(0, 0, 128));
  table->setFormat(tf);
  const TRVDocument built = bridge.Build(qdoc);
  ASSERT_EQ(built.Items.size(), 1u);
  const TRVTableItem& got = *built.Items[0].Table;
  EXPECT_EQ(got.RowCount, 3);
  EXPECT_EQ(got.ColCount, 2);
  EXPECT_EQ(got.BorderWidth, 2);
  EXPECT_EQ(got.CellPadding, 4);
  // QColor(0, 0, 128) is dark blue, and blue goes into the high byte.
  EXPECT_EQ(got.Color, 0x800000);
  ASSERT_EQ(got.Cells.size(), 5u);  // the merged top row, the new row, the last row
  EXPECT_EQ(got.Cells[0].ColSpan, 2);
  EXPECT_EQ(got.Cells[0].Data->Items.size(), 2u);  // both cells' paragraphs
  EXPECT_EQ(got.Cells[1].Row, 1);
  EXPECT_TRUE(got.Cells[1].Hint.empty());
  // A new cell may come back without a document or with an empty one. Both count as empty.
  EXPECT_TRUE(!got.Cells[1].Data || RVGetPlainText(*got.Cells[1].Data).empty());
  EXPECT_EQ(got.Cells[4].Row, 2);
  EXPECT_EQ(got.Cells[4].Color, 0x0000FF);
  EXPECT_EQ(got.Cells[4].Hint, u"kept");
  EXPECT_EQ(got.Cells[4].Data->Items[0].Text, u"c11");
  // The result is a document that stores and loads.
  TRVDocument back;
  RVFLoad(RVFSave(built), back);
  EXPECT_EQ(back.Items[0].Table->Cells.size(), 5u);
}

TEST_F(Bridge, FormattingFindsOrAddsOneStyle) {
  TRVDocument original = Base();
  original.Items.push_back(Text(u"alpha beta gamma"));
  original.Items.push_back(Text(u"delta", 0, true));
  TRVTextBridge bridge;
  QTextDocument qdoc;
  bridge.Load(original, qdoc);
  // Also the index that the first added style will get, which is why the checks below compare
  // StyleNo with it.
  const size_t styles = original.Style.TextStyles.size();
  QTextCharFormat italic;
  italic.setFontItalic(true);
  for (const char* word : {"beta", "delta"}) qdoc.find(word).mergeCharFormat(italic);
  TRVDocument built = bridge.Build(qdoc);
  ASSERT_EQ(built.Style.TextStyles.size(), styles + 1);  // one new style for both words
  // The expected style is a copy of the one the text had, with italic added. An added style is not
  // one of the standard ones, so that flag has to be cleared for the comparison to hold.
  TFontInfo want = original.Style.TextStyles[0];
  want.Style.Include(fsItalic);
  want.Standard = false;
  EXPECT_EQ(built.Style.TextStyles.back(), want);
  // Formatting "beta" cuts the first paragraph into three runs, "alpha ", "beta" and " gamma", and
  // "delta" is the fourth item.
  ASSERT_EQ(built.Items.size(), 4u);
  EXPECT_EQ(built.Items[0].Text, u"alpha ");
  EXPECT_EQ(built.Items[1].Text, u"beta");
  EXPECT_EQ(built.Items[1].StyleNo, int32_t(styles));
  EXPECT_TRUE(built.Items[1].Options.Has(rvioSameAsPrev));
  EXPECT_EQ(built.Items[2].Text, u" gamma");
  EXPECT_EQ(built.Items[2].StyleNo, 0);
  EXPECT_EQ(built.Items[3].StyleNo, int32_t(styles));
  // Making a run look like an existing style takes that style.
  QTextCursor c = qdoc.find("alpha");
  c.setCharFormat(TRVTextBridge::CharFormatOf(original.Style.TextStyles[2]));
  built = bridge.Build(qdoc);
  EXPECT_EQ(built.Items[0].StyleNo, 2);
  EXPECT_EQ(built.Style.TextStyles.size(), styles + 1);
  // A centred paragraph takes the sheet's "Centered".
  QTextBlockFormat centre;
  centre.setAlignment(Qt::AlignHCenter);
  // Merges the alignment alone into the second block, "delta". The result equals a paragraph style
  // that is already in the sheet, so none is added.
  QTextCursor(qdoc.findBlockByNumber(1)).mergeBlockFormat(centre);
  built = bridge.Build(qdoc);
  EXPECT_EQ(built.Items.back().ParaNo, 1);
  EXPECT_EQ(built.Style.ParaStyles.size(), original.Style.ParaStyles.size());
}

TEST_F(Bridge, NewParagraphsLinksAndBreaksTypedInTheEditor) {
  TRVDocument original = Base();
  TRVItem link = Text(u"site", 1);
  link.Tag = u"https://a.example/";
  original.Items.push_back(link);
  TRVTextBridge bridge;
  QTextDocument qdoc;
  bridge.Load(original, qdoc);
  QTextCursor c(&qdoc);
  c.movePosition(QTextCursor::End);
  // Passed with each insertion, because text inserted without a format takes that of the character
  // before it, here the link.
  QTextCharFormat plain = TRVTextBridge::CharFormatOf(original.Style.TextStyles[0]);
  c.insertText(" plain", plain);
  c.insertBlock();
  c.insertText("line one", plain);
  // Qt's line separator keeps the text in the same block, so it has to become an rvioBR item and
  // not a new paragraph.
  c.insertText(QString(QChar::LineSeparator) + "line two", plain);
  QTextCharFormat anchor = plain;
  anchor.setAnchor(true);
  anchor.setAnchorHref("mailto:x@example.org");
  c.insertText(" mail", anchor);
  const TRVDocument built = bridge.Build(qdoc);
  ASSERT_EQ(built.Items.size(), 5u);
  ExpectSameItem(original.Items[0], built.Items[0], "the link");
  EXPECT_EQ(built.Items[1].Text, u" plain");
  EXPECT_EQ(built.Items[1].StyleNo, 0);
  EXPECT_TRUE(built.Items[1].Tag.empty());
  EXPECT_EQ(built.Items[2].Text, u"line one");
  EXPECT_TRUE(built.Items[2].StartsParagraph());
  EXPECT_EQ(built.Items[3].Text, u"line two");
  EXPECT_TRUE(built.Items[3].Options.Has(rvioBR));
  EXPECT_EQ(built.Items[4].Tag, u"mailto:x@example.org");
  EXPECT_TRUE(built.Style.TextStyles[built.Items[4].StyleNo].Jump);
  // Removing the link from the first run drops its target.
  QTextCharFormat unlink;
  // Merging overwrites only properties that are set in the new format. The anchor must be switched
  // off and its target emptied explicitly, or the old values would remain.
  unlink.setAnchor(false);
  unlink.setAnchorHref("");
  qdoc.find("site").mergeCharFormat(unlink);
  const TRVDocument unlinked = bridge.Build(qdoc);
  EXPECT_FALSE(unlinked.Style.TextStyles[unlinked.Items[0].StyleNo].Jump);
  EXPECT_TRUE(unlinked.Items[0].Tag.empty());
}

TEST_F(Bridge, OpaqueRecordsSurviveEditsAroundThemByteForByte) {
  const TRVDocument original = kCases[11].Make();
  TRVTextBridge bridge;
  QTextDocument qdoc;
  bridge.Load(original, qdoc);
  QTextCursor c = qdoc.find("a control");
  // Changes the text before the object from "a control: " to "one control: ", so the object moves
  // but is not itself touched.
  c.insertText("one control");
  // Copying the object inside the same document keeps it, too.
  QTextCursor object(&qdoc);
  // An embedded object takes up one character. The length of the text before it is therefore its
  // position, and one step with KeepAnchor selects exactly the object.
  object.setPosition(QString("one control: ").size());
  object.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
  const QTextDocumentFragment copied = object.selection();
  QTextCursor end(&qdoc);
  end.movePosition(QTextCursor::End);
  end.insertFragment(copied);
  const TRVDocument built = bridge.Build(qdoc);
  ASSERT_EQ(built.Items.size(), 5u);
  EXPECT_EQ(built.Items[0].Text, u"one control: ");
  EXPECT_EQ(*built.Items[1].Raw, *original.Items[1].Raw);
  EXPECT_EQ(*built.Items[3].Raw, *original.Items[3].Raw);
  EXPECT_EQ(*built.Items[4].Raw, *original.Items[1].Raw);
  EXPECT_EQ(built.DocRecords, original.DocRecords);
  const std::string bytes = RVFSave(built);
  EXPECT_NE(bytes.find("-5 3 -1 0 2 0 0\r\nButton1\r\nTButton\r\n\x1E\0\0\0TPF0\x07TButton"), std::string::npos);
}

TEST_F(Bridge, FormatsFromAnotherLoadAreNotTakenForItems) {
  TRVDocument first;
  first.Items.push_back(Text(u"first document"));
  TRVDocument second;
  second.Items.push_back(Text(u"second"));
  TRVItem hinted = Text(u" with a hint", 0, false);
  hinted.Hint = u"secret hint";
  second.Items.push_back(hinted);
  // Two bridges, each with its own load. Text copied from the first document arrives with formats
  // that bridge a made, and bridge b has to treat it as new text, not as one of its own items.
  TRVTextBridge a, b;
  QTextDocument qa, qb;
  a.Load(first, qa);
  b.Load(second, qb);
  QTextCursor all(&qa);
  all.select(QTextCursor::Document);
  QTextCursor end(&qb);
  end.movePosition(QTextCursor::End);
  end.insertFragment(all.selection());
  const TRVDocument built = b.Build(qb);
  // The pasted text must not join the hinted run before it, or it would take over a hint that it
  // never had.
  ASSERT_EQ(built.Items.size(), 3u);
  EXPECT_EQ(built.Items[2].Text, u"first document");
  EXPECT_TRUE(built.Items[2].Hint.empty());
  EXPECT_EQ(built.Items[1].Hint, u"secret hint");
}

TEST_F(Bridge, UnchangedBodiesAreNeverRewritten) {
  const std::string stored = RVFSave(kCases[9].Make());
  TRVTextBridge bridge;
  QTextDocument qdoc;
  ASSERT_TRUE(bridge.LoadNoteBody(stored, qdoc));
  // Filled beforehand to show that SaveRVF leaves the output alone when it returns false.
  std::string out = "untouched";
  EXPECT_FALSE(bridge.SaveRVF(qdoc, out));
  // Marked modified but showing the same model: still nothing to write.
  QTextCursor c = qdoc.find("before");
  // The search result is selected, so "x" replaces the word, and deleting and retyping restores
  // it. The text document now counts as modified although its model equals the stored one.
  c.insertText("x");
  c.deletePreviousChar();
  c.insertText("before");
  EXPECT_TRUE(qdoc.isModified());
  EXPECT_FALSE(bridge.SaveRVF(qdoc, out));
  EXPECT_EQ(out, "untouched");
  // A real change is written once; the same document again is not.
  c.insertText("!");
  ASSERT_TRUE(bridge.SaveRVF(qdoc, out));
  TRVDocument saved;
  RVFLoad(out, saved);
  EXPECT_EQ(saved.Items[0].Text, u"before!");
  std::string again;
  // After a successful save the saved state is the new reference, so nothing is written without a
  // further change.
  EXPECT_FALSE(bridge.SaveRVF(qdoc, again));
  EXPECT_TRUE(again.empty());
}

TEST_F(Bridge, ABodyThatIsNotRVFIsReadOnly) {
  TRVTextBridge bridge;
  QTextDocument qdoc;
  EXPECT_FALSE(bridge.LoadNoteBody("plain text\r\nthat is not RVF", qdoc));
  EXPECT_TRUE(bridge.ReadOnly());
  EXPECT_EQ(qdoc.toPlainText(), "plain text\nthat is not RVF");
  // The text document itself still accepts edits through a cursor. Protection of the stored body
  // therefore rests on SaveRVF, which must refuse.
  QTextCursor(&qdoc).insertText("typed ");
  std::string out;
  EXPECT_FALSE(bridge.SaveRVF(qdoc, out));
  EXPECT_TRUE(out.empty());
  // An empty body is a new note, not a failure.
  EXPECT_TRUE(bridge.LoadNoteBody("", qdoc));
  EXPECT_FALSE(bridge.ReadOnly());
}

TEST_F(Bridge, PicturesAddedOrResizedInTheEditor) {
  TRVDocument original;
  original.Items.push_back(Text(u"x"));
  original.Items.push_back(Picture("TdxPNGImage", PNG(4, 4, qRgb(1, 2, 3))));
  TRVTextBridge bridge;
  QTextDocument qdoc;
  bridge.Load(original, qdoc);
  QTextCursor c(&qdoc);
  c.movePosition(QTextCursor::End);
  // At the end of the document the cursor reports the format of the character before it, which is
  // the picture.
  QTextImageFormat resized = c.charFormat().toImageFormat();
  ASSERT_TRUE(resized.isValid());
  c.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
  resized.setWidth(40);
  c.setCharFormat(resized);
  // Without this the next insertion would replace the picture, which is still selected.
  c.clearSelection();
  c.movePosition(QTextCursor::End);
  QImage image(2, 3, QImage::Format_RGB32);
  image.fill(qRgb(0, 200, 0));
  // Build finds the pixels of a new picture through the resource registered under the name its
  // format carries.
  qdoc.addResource(QTextDocument::ImageResource, QUrl("rvfnew:1"), image);
  QTextImageFormat added;
  added.setName("rvfnew:1");
  c.insertImage(added);
  // A picture named by a file is never opened.
  QTextImageFormat file;
  file.setName("file:///etc/hostname");
  c.insertImage(file);
  const TRVDocument built = bridge.Build(qdoc);
  // The text, the resized picture and the added one. The picture that merely names a file yields
  // no item.
  ASSERT_EQ(built.Items.size(), 3u);
  // Resizing changes the display width alone, so the stored bytes stay as they were and are not
  // encoded again.
  EXPECT_EQ(built.Items[1].PictureData, original.Items[1].PictureData);
  EXPECT_EQ(built.Items[1].Extra, (std::vector<TRVExtraProp>{{"width", u"40"}}));
  EXPECT_EQ(built.Items[2].PictureClass, "TdxPNGImage");
  QImage back;
  ASSERT_TRUE(back.loadFromData(reinterpret_cast<const uchar*>(built.Items[2].PictureData.data()),
                                int(built.Items[2].PictureData.size())));
  EXPECT_EQ(back.size(), QSize(2, 3));
  EXPECT_EQ(back.pixel(1, 1), qRgb(0, 200, 0));
}
