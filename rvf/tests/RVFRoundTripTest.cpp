/*
 * Plays RVFSave and RVFLoad against each other: a document built in memory is saved, the bytes are
 * loaded, and the loaded model or a second save is compared with the start. RichDocument supplies
 * the common sample, and tests reach into it by item index, so adding or removing an item there
 * shifts the numbers used below (the table is item 13). Some tests compare the bytes with
 * hand-built records, which pins the format itself and not just the agreement of reader and
 * writer. Others save models that must be refused with ERVFError, or load input cut short.
 */
#include <gtest/gtest.h>

#include "Fixture.h"
#include "RVFile.h"

namespace {

TRVDocument Load(const std::string& aBytes) {
  TRVDocument doc;
  RVFLoad(aBytes, doc);
  return doc;
}

TRVItem Text(const std::u16string& aText, int32_t aStyle, int32_t aPara, bool aNewPara, bool aUnicode = true) {
  TRVItem item = TRVItem::MakeText(aText, aStyle, aPara, aNewPara);
  // Only the flag changes: the text stays UTF-16 in the model, and the writer may still have to
  // store it as Unicode, as item 4 of RichDocument shows.
  if (!aUnicode) item.Options.Exclude(rvioUnicode);
  return item;
}

// A document with one of everything the model edits.
TRVDocument RichDocument() {
  TRVDocument doc;
  doc.StyleSheetName = u"Notes";
  TFontInfo link;
  link.StyleName = u"Link";
  link.Jump = true;
  link.Color = 0xFF0000;
  link.Style.Include(fsUnderline);
  doc.Style.TextStyles.push_back(link);
  TFontInfo ansi;
  ansi.StyleName = u"Ansi";
  ansi.Unicode = false;
  ansi.FontName = u"Courier New";
  doc.Style.TextStyles.push_back(ansi);
  TRVListInfo list;
  list.StyleName = u"Bullets";
  list.Levels.push_back(TRVListLevel{});
  doc.Style.ListStyles.push_back(list);
  doc.Background = TRVBackground{bsCentered, 0x00C0FFEE, "TBitmap", "BM..."};
  doc.Layout = TRVLayoutInfo{};
  // The second entry holds a line break, which must come back inside one property and not split it
  // in two.
  doc.DocProperties = {u"Title=Rich", u"multi\r\nline"};

  doc.Items.push_back(Text(u"Heading \u00E9\u0416", 0, 1, true));
  doc.Items.back().Checkpoint = TRVCheckpoint{u"top", u"", true, true};
  doc.Items.push_back(Text(u" more", 0, 1, false));
  TRVItem a = Text(u"a link", 1, 1, false);
  // The quotes here and the line feed in the hint below must come back unchanged, although headers
  // are stored as lines.
  a.Tag = u"https://example.org/\"q\"";
  a.Hint = u"go\nthere";
  doc.Items.push_back(std::move(a));
  doc.Items.push_back(Text(u"ansi text", 2, 0, true, false));
  doc.Items.push_back(Text(u"ansi but \u0416 and\r\nbreaks", 2, 0, false, false));
  doc.Items.push_back(Text(u"has \u2029 separator", 0, 0, false));
  TRVItem br = Text(u"after line break", 0, 0, false);
  // Swaps the continuation flag for rvioBR, so the item begins a new line instead of running on
  // from the one before.
  br.Options.Exclude(rvioSameAsPrev).Include(rvioBR);
  doc.Items.push_back(std::move(br));

  TRVItem marker;
  marker.StyleNo = rvsListMarker;
  marker.Level = 0;
  marker.StartFrom = 3;
  marker.Reset = true;
  doc.Items.push_back(std::move(marker));
  doc.Items.push_back(Text(u"listed", 0, 0, false));
  TRVItem tab;
  tab.StyleNo = rvsTab;
  tab.Options.Include(rvioSameAsPrev);
  tab.TabStyleNo = 1;
  doc.Items.push_back(std::move(tab));

  TRVItem hr;
  hr.StyleNo = rvsBreak;
  hr.BreakColor = 0x808080;
  hr.BreakWidth = 3;
  doc.Items.push_back(std::move(hr));

  TRVItem pic;
  pic.StyleNo = rvsPicture;
  pic.Name = u"chart";
  pic.PictureClass = "TdxPNGImage";
  // The length is given because the data ends in zero bytes: 8 signature bytes plus 2 make 10, and
  // a plain literal would stop at the first zero.
  pic.PictureData = std::string("\x89PNG\r\n\x1A\n\0\0", 10);
  pic.Extra = {{"width", u"64"}, {"alt", u"a \"chart\""}};
  doc.Items.push_back(std::move(pic));
  TRVItem hot;
  hot.StyleNo = rvsHotPicture;
  hot.Options.Include(rvioSameAsPrev);
  hot.Tag = u"http://x/";
  hot.PictureClass = "TJPEGImage";
  hot.PictureData = "\xFF\xD8jpeg";
  doc.Items.push_back(std::move(hot));

  TRVItem table;
  table.StyleNo = rvsTable;
  table.Table = std::make_unique<TRVTableItem>();
  TRVTableItem& t = *table.Table;
  t.SetSize(2, 2);
  t.BorderWidth = 1;
  // Erasing moves the later cells down one place, so indexes 1 and 2 are now the two cells of the
  // second row. The erase and the ColSpan of 2 belong together, since RVFSave refuses a table
  // whose cells do not tile the grid.
  t.Cells.erase(t.Cells.begin() + 1);  // (0,0) spans both columns
  t.Cells[0].ColSpan = 2;
  t.Cells[0].Color = 0x00FF00;
  t.Cells[0].Data = std::make_unique<TRVDocument>();
  t.Cells[0].Data->Items.push_back(Text(u"cell one", 0, 0, true));
  t.Cells[1].Data = std::make_unique<TRVDocument>();
  t.Cells[1].Data->Items.push_back(Text(u"cell two", 1, 0, true));
  t.Cells[1].Data->Items.back().Tag = u"mailto:a@b";
  // This cell gets no Data, which covers a cell without a document; it must load with a null Data
  // again.
  t.Cells[2].VAlign = rvcBottom;
  t.RowPageBreakBefore = {false, true};
  doc.Items.push_back(std::move(table));
  doc.Items.push_back(Text(u"the end", 0, 0, true));
  doc.EndCheckpoint = TRVCheckpoint{u"bottom", u"t", false, false};
  return doc;
}

// Differs from the editor options in rvfoSaveBinary alone, so a failure in just one mode points to
// the way binary data is stored.
TRVFOptions TextMode() {
  TRVFOptions o = RVFEditorOptions();
  o.Exclude(rvfoSaveBinary);
  return o;
}

}  // namespace

// Compares bytes, not models, so a difference in order, flags or formatting between the two saves
// fails. It cannot notice something the first save already dropped; the next test compares the
// models for that.
TEST(RVFRoundTrip, WriteReadWriteIsByteIdenticalInBothModes) {
  for (const TRVFOptions options : {RVFEditorOptions(), TextMode()}) {
    const std::string first = RVFSave(RichDocument(), options);
    TRVDocument doc;
    TRVFLoadResult result;
    // Loading uses the same options for both modes: the reader has to find out from the bytes how
    // they were stored and report it in result.Saved.
    RVFLoad(first, doc, RVFEditorOptions(), &result);
    EXPECT_EQ(result.Saved.Has(rvfoSaveBinary), options.Has(rvfoSaveBinary));
    EXPECT_EQ(RVFSave(doc, options), first) << (options.Has(rvfoSaveBinary) ? "binary" : "text");
  }
}

TEST(RVFRoundTrip, TheModelSurvivesASaveAndLoad) {
  const TRVDocument original = RichDocument();
  const TRVDocument doc = Load(RVFSave(original));
  EXPECT_EQ(doc.Style, original.Style);
  EXPECT_EQ(doc.StyleSheetName, u"Notes");
  EXPECT_EQ(doc.Background, original.Background);
  EXPECT_EQ(doc.Layout, original.Layout);
  EXPECT_EQ(doc.DocProperties, original.DocProperties);
  EXPECT_EQ(doc.PageParams, original.PageParams);
  EXPECT_EQ(doc.EndCheckpoint, original.EndCheckpoint);
  // Has to stop the test on a mismatch, because the loop indexes original.Items using the loaded
  // document's count.
  ASSERT_EQ(doc.Items.size(), original.Items.size());
  for (size_t i = 0; i < doc.Items.size(); ++i) {
    const TRVItem& a = original.Items[i];
    const TRVItem& b = doc.Items[i];
    EXPECT_EQ(b.StyleNo, a.StyleNo) << i;
    EXPECT_EQ(b.Text, a.Text) << i;
    EXPECT_EQ(b.Tag, a.Tag) << i;
    EXPECT_EQ(b.Hint, a.Hint) << i;
    EXPECT_EQ(b.StartsParagraph(), a.StartsParagraph()) << i;
    EXPECT_EQ(b.Checkpoint, a.Checkpoint) << i;
    EXPECT_EQ(b.Extra, a.Extra) << i;
    EXPECT_EQ(b.PictureData, a.PictureData) << i;
  }
  // ANSI text that cannot be stored as ANSI (characters outside 1252, line
  // breaks) is stored as Unicode rather than damaged.
  EXPECT_EQ(doc.Items[4].Text, u"ansi but \u0416 and\r\nbreaks");
  // Item 4 was built without rvioUnicode and gains it, while item 3 stays ANSI, so Options cannot
  // be expected to match item by item in the loop above.
  EXPECT_TRUE(doc.Items[4].Options.Has(rvioUnicode));
  EXPECT_FALSE(doc.Items[3].Options.Has(rvioUnicode));
  EXPECT_EQ(doc.Items[5].Text, u"has \u2029 separator");
  EXPECT_TRUE(doc.Items[6].Options.Has(rvioBR));
  ASSERT_TRUE(doc.Items[13].Table);
  const TRVTableItem& t = *doc.Items[13].Table;
  ASSERT_EQ(t.Cells.size(), 3u);
  EXPECT_EQ(t.Cells[0].ColSpan, 2);
  EXPECT_EQ(t.Cells[1].Data->Items[0].Text, u"cell two");
  EXPECT_EQ(t.Cells[1].Data->Items[0].Tag, u"mailto:a@b");
  EXPECT_FALSE(t.Cells[2].Data);
  EXPECT_EQ(t.RowPageBreakBefore, (std::vector<bool>{false, true}));
}

// Spells out the whole stream of a document without items. The writer still emits one empty text
// record, so loading gives one item where there were none; saving that again must yield the same
// bytes.
TEST(RVFRoundTrip, AnEmptyNoteIsTheVersionTheStyleRecordsAndOneEmptyTextRecord) {
  TRVDocument empty;
  const TRVFOptions options = [] {
    TRVFOptions o;
    o.Include(rvfoSaveBinary).Include(rvfoSaveTextStyles).Include(rvfoSaveParaStyles);
    return o;
  }();
  const std::string bytes = RVFSave(empty, options);
  // The list style table appears even though it is empty: its bytes 14, 0 are a collection opened
  // and closed at once.
  const std::string expected = L("-8 1 3 1") + L("-9 2 0 0 2 0 1") + L("") + B(RVWriteTextStyles(empty.Style.TextStyles)) +
                               L("-9 2 0 0 2 0 2") + L("") + B(RVWriteParaStyles(empty.Style.ParaStyles)) +
                               L("-9 2 0 0 2 0 4") + L("") + B(Bytes({14, 0})) + L("0 1 0 0 0 0") + L("");
  EXPECT_EQ(bytes, expected);
  const TRVDocument doc = Load(bytes);
  ASSERT_EQ(doc.Items.size(), 1u);
  EXPECT_TRUE(doc.Items[0].Text.empty());
  EXPECT_EQ(RVFSave(doc, options), bytes);
}

TEST(RVFRoundTrip, TheWriterLaysOutTheDocumentRecordsInOrder) {
  TRVDocument doc;
  doc.Items.push_back(TRVItem::MakeText(u"x", 0, 0, true));
  const std::string bytes = RVFSave(doc);
  size_t at = 0;
  for (const std::string& line : {L("-8 1 3 1"), L("-7 0 -1 0 0 0 0 -16777211"), L("-9 2 0 0 2 0 1"),
                                  L("-9 2 0 0 2 0 2"), L("-9 2 0 0 2 0 4"), L("-9 12 0 0 0 0 7"),
                                  L("Units=0"), L("-9 2 0 0 2 0 3"), L("0 1 0 8 0 0")}) {
    // Each search starts where the last match ended, so a record that comes too early is not
    // found. Payloads between the lines are skipped without being checked.
    const size_t found = bytes.find(line, at);
    // Stops on a miss, since adding to npos below would wrap round to a small offset and mislead
    // the later searches.
    ASSERT_NE(found, std::string::npos) << line;
    at = found + line.size();
  }
  EXPECT_EQ(bytes.substr(at), U(u"x"));
  // A whole document writes the full layout form: kind 0, 25 bytes.
  const size_t layout = bytes.find(L("-9 2 0 0 2 0 3") + L(""));
  // The header is 14 characters and a two-byte line end, and the empty line adds two more, so the
  // payload starts 18 bytes in. Its first number, 33, is 4 bytes of kind, 4 of size and the 25
  // bytes of layout.
  EXPECT_EQ(bytes.substr(layout + 18, 12), U32(33) + U32(0) + U32(25));
}

// The spans add up to 2 + 1 + 1 + 1 = 5 places in a grid of 4, so saving has to throw.
// RichDocument avoids this by erasing the covered cell.
TEST(RVFRoundTrip, TablesWhoseCellsDoNotTileTheGridAreNotWritten) {
  TRVDocument doc;
  TRVItem table;
  table.StyleNo = rvsTable;
  table.Table = std::make_unique<TRVTableItem>();
  table.Table->SetSize(2, 2);
  table.Table->Cells[0].ColSpan = 2;  // covers (0,1), which still has its own cell
  doc.Items.push_back(std::move(table));
  EXPECT_THROW(RVFSave(doc), ERVFError);
}

TEST(RVFRoundTrip, WhatALineCannotHoldIsNeverWrittenIntoOne) {
  // U+0000 would end the line on reading, cutting the header or name short.
  TRVDocument doc;
  TRVItem link = TRVItem::MakeText(u"link", 0, 0, true);
  link.Tag = std::u16string(u"http://a\0b", 10);
  link.Hint = std::u16string(u"\0hint", 5);
  link.Checkpoint = TRVCheckpoint{std::u16string(u"c\0p", 3), u"", false, false};
  doc.Items.push_back(std::move(link));
  const TRVDocument back = Load(RVFSave(doc));
  EXPECT_EQ(back.Items[0].Tag, u"http://ab");
  EXPECT_EQ(back.Items[0].Hint, u"hint");
  EXPECT_EQ(back.Items[0].Checkpoint->Name, u"cp");
  EXPECT_EQ(back.Items[0].Text, u"link");

  // What is written is what the reloaded document writes again: two runs
  // whose targets differ only by U+0000 store the same target (one group
  // already), and a target or hint of U+0000 alone stores none.
  TRVDocument runs;
  for (const std::u16string& target : {std::u16string(u"http://x/"), std::u16string(u"http:\0//x/", 10),
                                       std::u16string(u"\0\0", 2)}) {
    // Only the first run opens a paragraph, so the three stay neighbours in it, where equal
    // targets can fall into one group.
    TRVItem run = TRVItem::MakeText(u"r", 0, 0, runs.Items.empty());
    run.Tag = target;
    run.Hint = std::u16string(u"\0", 1);
    runs.Items.push_back(std::move(run));
  }
  const std::string stored = RVFSave(runs);
  EXPECT_EQ(RVFSave(Load(stored)), stored);

  // Names the reader would split or refuse are not written at all.
  for (const std::string& name : {std::string(""), std::string("a=b"), std::string("line\r\nbreak")}) {
    TRVDocument picture;
    TRVItem p;
    p.StyleNo = rvsPicture;
    p.PictureClass = "TBitmap";
    p.PictureData = "BM";
    p.Extra = {{name, u"1"}};
    picture.Items.push_back(p);
    EXPECT_THROW(RVFSave(picture), ERVFError) << name;
    TRVDocument page;
    page.PageParams = {{name, u"1"}};
    EXPECT_THROW(RVFSave(page), ERVFError) << name;
  }
  TRVDocument badClass;
  TRVItem p;
  p.StyleNo = rvsPicture;
  // Written as it stands, this class name would end its line and begin another that reads like the
  // header of an empty text record.
  p.PictureClass = "TBitmap\r\n0 1 0 0 0 0";
  badClass.Items.push_back(p);
  EXPECT_THROW(RVFSave(badClass), ERVFError);
}

// Loads each proper prefix, from 0 bytes to one short of the whole. Just ERVFError is caught, so
// another exception type fails the test. The bytes copied grow with the square of the sample's
// size, which matters when RichDocument is enlarged.
TEST(RVFRoundTrip, EveryTruncationOfADocumentFailsCleanlyOrLoadsAPrefix) {
  for (const TRVFOptions options : {RVFEditorOptions(), TextMode()}) {
    const std::string bytes = RVFSave(RichDocument(), options);
    size_t loaded = 0;
    for (size_t n = 0; n < bytes.size(); ++n) {
      TRVDocument doc;
      try {
        RVFLoad(bytes.substr(0, n), doc);
        ++loaded;
      } catch (const ERVFError&) {
      }
    }
    // Only cuts at record boundaries (and inside the final text) can load.
    EXPECT_LT(loaded, bytes.size() / 10);
  }
}

// Edits one cell and removes another cell's document in the copy, then checks the original
// directly and through its saved bytes. A copy that shared the table or cell pointers would show
// the edits in both.
TEST(RVFRoundTrip, CopiesOfADocumentOwnTheirTablesAndCells) {
  const TRVDocument original = RichDocument();
  TRVDocument copy = original;
  TRVTableItem& t = *copy.Items[13].Table;
  t.Cells[0].Data->Items[0].Text = u"changed";
  t.Cells[1].Data.reset();
  EXPECT_EQ(original.Items[13].Table->Cells[0].Data->Items[0].Text, u"cell one");
  EXPECT_TRUE(original.Items[13].Table->Cells[1].Data);
  EXPECT_EQ(RVFSave(original), RVFSave(RichDocument()));
  EXPECT_NE(RVFSave(copy), RVFSave(original));
}
