/*
 * Exports one document that holds the main kinds of item and checks that an independent HTML
 * parser finds in the page what the model says is there. PeerDocument builds the document,
 * TModelOutline turns it into outline lines, and ParserOutline gets the same kind of lines from
 * the Python script. The test compares both lists for export with and without a style sheet. The
 * two sides share one notation, so a change to it has to be made in the script and in
 * TModelOutline together.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "RVCodePage.h"
#include "RVExport.h"

// Exported pages read back by a real HTML parser (Python's html.parser,
// through peer/html_outline.py) and compared with the document model.

namespace {

TRVItem Text(const std::u16string& aText, int32_t aStyle, bool aNewPara) {
  return TRVItem::MakeText(aText, aStyle, 0, aNewPara);
}

// Styles: 0 plain, 1 bold, 2 link.
TRVDocument PeerDocument() {
  // Style 0 is already there in a new document, so the two styles pushed next become 1 and 2.
  TRVDocument doc;
  TFontInfo bold;
  bold.Style.Include(fsBold);
  doc.Style.TextStyles.push_back(bold);
  TFontInfo link;
  link.Jump = true;
  doc.Style.TextStyles.push_back(link);
  doc.Items.push_back(Text(u"Tom & Jerry <\"quoted\"> caf\u00E9 \u0416", 0, true));
  doc.Items.push_back(Text(u" strong", 1, false));
  TRVItem a = Text(u"see here", 2, true);
  a.Tag = u"https://example.org/?a=1&b=<2>";
  doc.Items.push_back(std::move(a));
  TRVItem br = Text(u"second line", 0, false);
  // With rvioSameAsPrev gone and rvioBR set, the item starts a new line but stays in the paragraph
  // of the link.
  br.Options.Exclude(rvioSameAsPrev).Include(rvioBR);
  doc.Items.push_back(std::move(br));
  // An empty paragraph must not vanish from the page; the outline expects a line for it with no
  // text.
  doc.Items.push_back(Text(u"", 0, true));
  TRVItem hr;
  hr.StyleNo = rvsBreak;
  doc.Items.push_back(std::move(hr));
  TRVItem table;
  table.StyleNo = rvsTable;
  table.Table = std::make_unique<TRVTableItem>();
  TRVTableItem& t = *table.Table;
  t.SetSize(2, 2);
  // Cells run row by row, so index 2 is (1,0). With it gone the list is (0,0), (0,1), (1,1), and
  // the row span on the first cell covers the gap.
  t.Cells.erase(t.Cells.begin() + 2);  // (0,0) spans both rows
  t.Cells[0].RowSpan = 2;
  for (TRVTableCell& cell : t.Cells) {
    cell.Data = std::make_unique<TRVDocument>();
    // The text names the cell's own position, and the column also serves as its style number,
    // which makes column 1 bold.
    cell.Data->Items.push_back(Text(u"cell " + std::u16string(1, char16_t(u'0' + cell.Row)) +
                                        std::u16string(1, char16_t(u'0' + cell.Col)),
                                    cell.Col, true));
  }
  doc.Items.push_back(std::move(table));
  TRVItem pic;
  pic.StyleNo = rvsPicture;
  pic.PictureClass = "TdxPNGImage";
  pic.PictureData = std::string("\x89PNG\r\n\x1A\n", 8) + "body";
  pic.Extra = {{"alt", u"a chart"}};
  doc.Items.push_back(std::move(pic));
  return doc;
}

// What the model says the parser must find, in the outline's notation.
class TModelOutline {
public:
  // Keeps a reference to the document and makes no copy, so the document must outlive this object.
  TModelOutline(const TRVDocument& aRoot, bool aStyleSheet) : LRoot(aRoot), FStyleSheet(aStyleSheet) {}

  // For one call per object: the lines gather in FLines and the picture count runs on, so a second
  // call would add to the first result.
  std::vector<std::string> Lines() {
    Walk(LRoot);
    return FLines;
  }

private:
  // The open paragraph is local to each call, so a cell's paragraphs do not mix with those around
  // the table. Lines and the picture count are shared across the recursion.
  void Walk(const TRVDocument& aDoc) {
    bool open = false;
    std::string para;
    // Does nothing when no paragraph is open, so it can be called before a table, a rule or a new
    // paragraph without adding an empty line.
    auto flush = [&] {
      if (open) FLines.push_back("p: " + para);
      open = false;
      para.clear();
    };
    for (const TRVItem& item : aDoc.Items) {
      if (item.StyleNo == rvsTable) {
        flush();
        for (const TRVTableCell& cell : item.Table->Cells) {
          FLines.push_back("td " + std::to_string(cell.ColSpan) + " " + std::to_string(cell.RowSpan));
          if (cell.Data) Walk(*cell.Data);
        }
        continue;
      }
      if (item.StyleNo == rvsBreak) {
        flush();
        FLines.push_back("hr");
        continue;
      }
      // A break only counts inside an open paragraph. It is written as a backslash and an n, two
      // characters, so that the paragraph stays on one outline line.
      if (open && item.Options.Has(rvioBR)) {
        para += "\\n";
      } else if (!open || item.StartsParagraph()) {
        flush();
        open = true;
      }
      if (item.IsText()) {
        // Cell text is styled from the root's table, hence LRoot and not aDoc.
        const TFontInfo& f = LRoot.Style.TextStyles[item.StyleNo];
        const std::string text = RVWideToUTF8(item.Text);
        para += (!FStyleSheet && f.Style.Has(fsBold) && !text.empty() ? "[b]" : "") + text;
        // A link's line is added at once and the paragraph only when it is flushed, so the link
        // comes before the paragraph that holds it.
        if (f.Jump) FLines.push_back("a " + RVWideToUTF8(item.Tag) + ": " + text);
      } else if (item.StyleNo == rvsPicture) {
        // Pictures are numbered from 1 through the whole document, to match the file names the
        // exporter gives them.
        FLines.push_back("img img" + std::to_string(++FPictures) + ".png " + RVWideToUTF8(*item.ExtraValue("alt")));
      }
    }
    flush();
  }

  const TRVDocument& LRoot;
  bool FStyleSheet;
  int FPictures = 0;
  std::vector<std::string> FLines;
};

std::vector<std::string> ParserOutline(const std::filesystem::path& aPage) {
  // Without the variable the script is looked for below the current directory.
  const char* data = std::getenv("QB_TEST_DATA");
  const std::string script = std::string(data ? data : ".") + "/peer/html_outline.py";
  FILE* p = ::popen(("python3 '" + script + "' '" + aPage.string() + "'").c_str(), "r");
  std::string out;
  if (p) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // If the script fails, partial output is thrown away, so the comparison fails instead of
    // matching by chance.
    if (::pclose(p) != 0) out.clear();
  }
  std::vector<std::string> lines;
  std::string line;
  for (char c : out) {
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    lines.push_back(line);
    line.clear();
  }
  return lines;
}

}  // namespace

TEST(RVExportHTMLPeer, TheParserReadsWhatTheModelHolds) {
  if (std::system("python3 -c 'import html.parser' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("rvf-html-peer-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const TRVDocument doc = PeerDocument();
  for (const bool css : {true, false}) {
    TRVHTMLOptions options;
    options.UseStyleSheet = css;
    RVExportHTML(doc, dir / "note.html", options);
    EXPECT_EQ(ParserOutline(dir / "note.html"), TModelOutline(doc, css).Lines()) << (css ? "with" : "without")
                                                                                  << " style sheet";
    EXPECT_TRUE(std::filesystem::exists(dir / "img1.png"));
  }
  std::filesystem::remove_all(dir);
}
