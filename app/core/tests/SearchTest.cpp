// Caption and full-text search on real notes files. Full-text results are
// checked against a reference that loads every body straight from the
// table and searches its plain text.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "NotesFixture.h"
#include "QBSearch.h"
#include "QBTags.h"
#include "RVExport.h"

namespace {

// Gathers the names of the open result rows in sorted order, so tests don't depend on row order. A
// closed query counts as no rows, because a full-text search without hits leaves the query closed.
std::vector<std::u16string> QueryNames(TQDBQuery& aQuery) {
  std::vector<std::u16string> out;
  if (!aQuery.Active()) return out;
  for (aQuery.First(); !aQuery.Eof(); aQuery.Next()) {
    // The results are expected as a flat list, with -1 as the parent of each row.
    EXPECT_EQ(aQuery.FieldByName("ParentID").AsLargeInt(), -1);
    out.push_back(aQuery.FieldByName("Name").AsWideString());
  }
  // The order is by UTF-16 code unit, so capitals come before small letters: "Plans" sorts ahead
  // of "airplane". Expected lists in the tests have to be written in that order.
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the order of the hits. Comparing with the sorted list from Reference therefore also checks
// that hits come by ascending ID.
std::vector<int64_t> HitIDs(const TQBFullTextResult& aResult) {
  std::vector<int64_t> out;
  for (const auto& h : aResult.Hits) out.push_back(h.ID);
  return out;
}

// Full case folding of the whole text through ICU's string call.
std::u16string RefFold(const std::u16string& aText) {
  // Folding can lengthen a text, by up to three units for one, so the buffer is sized for the
  // worst case plus a terminator and cut to the real length afterwards.
  std::u16string out(aText.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strFoldCase(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                            reinterpret_cast<const UChar*>(aText.data()), int32_t(aText.size()),
                            U_FOLD_CASE_DEFAULT, &status);
  out.resize(size_t(U_SUCCESS(status) ? n : 0));
  return out;
}

// Every item whose stored body's plain text holds aText, by ID.
std::vector<int64_t> Reference(TQBNotesFile& aFile, const std::u16string& aText) {
  TQDBTable t;
  // A table object of its own does the scan, so the cursor of the file's InfoTreeTable, which
  // tests compare before and after a search, is not what moves here.
  t.SetDatabaseName(aFile.Database1().DatabaseName());
  t.SetTableName("InfoTree");
  t.Open();
  std::vector<int64_t> out;
  for (t.First(); !t.Eof(); t.Next()) {
    TRVDocument doc;
    TQDBField& f = t.FieldByName("Info");
    // A null body leaves doc as constructed, so it is searched like an empty note.
    if (!f.IsNull()) RVFLoad(f.AsString(), doc);
    if (RefFold(RVGetPlainText(doc)).find(RefFold(aText)) != std::u16string::npos)
      out.push_back(t.FieldByName("ID").AsLargeInt());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// With aNewParagraph false the item continues the paragraph of the item before it.
TRVItem Text(const std::u16string& aText, bool aNewParagraph, int32_t aStyle = 0) {
  return TRVItem::MakeText(aText, aStyle, 0, aNewParagraph);
}

// The same-as-previous option keeps the picture inside the running paragraph, so a word cut around
// it is still one word within one paragraph. The data is a signature with filler, not a real
// image.
TRVItem Picture() {
  TRVItem pic;
  pic.StyleNo = rvsPicture;
  pic.Options.Include(rvioSameAsPrev);
  pic.PictureClass = "TdxPNGImage";
  pic.PictureData = std::string("\x89PNG\r\n\x1A\n", 8) + "data";
  return pic;
}

// Builds a table of two columns. The number of strings must be even: four give 2 rows of 2, while
// five would also give 2 rows and leave the last string without a cell.
TRVItem Table(const std::vector<std::u16string>& aCells) {
  TRVItem table;
  table.StyleNo = rvsTable;
  table.Table = std::make_unique<TRVTableItem>();
  table.Table->SetSize(int32_t(aCells.size() / 2), 2);
  for (size_t c = 0; c < aCells.size(); ++c) {
    table.Table->Cells[c].Data = std::make_unique<TRVDocument>();
    table.Table->Cells[c].Data->Items.push_back(Text(aCells[c], true));
  }
  return table;
}

class SearchTest : public NotesFixture {
protected:
  TQBSearch FSearch{FFile};
  TQDBQuery FSearchQuery;
};

// Exact means the whole caption must match, still without regard to case. The characters _ and %
// in the search text act as wildcards, so "pl_n" also finds "plan" and "pl%n", but not "airplane",
// which has more around the match. Quotes are plain text: the OR case finds nothing instead of
// every row.
TEST_F(SearchTest, CaptionSearchIgnoresCaseAndKeepsWildcards) {
  for (const char* name : {"Plans", "MY PLAN", "airplane", "plan", "Pl_n", "O'Brien's plan", "pl%n", "other"})
    AddItem(name);
  struct {
    std::u16string Text;
    bool Exact;
    std::vector<std::u16string> Found;
  } cases[] = {
      {u"plan", false, {u"MY PLAN", u"O'Brien's plan", u"Plans", u"airplane", u"plan"}},
      {u"plan", true, {u"plan"}},
      {u"PLAN", true, {u"plan"}},
      {u"o'brien", false, {u"O'Brien's plan"}},
      {u"O'Brien's plan", true, {u"O'Brien's plan"}},
      {u"pl_n", true, {u"Pl_n", u"pl%n", u"plan"}},
      {u"pl%n", true, {u"Pl_n", u"pl%n", u"plan"}},
      {u"x' OR '1'='1", false, {}},
      {u"'", false, {u"O'Brien's plan"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QDBWideToUtf8(c.Text));
    FSearch.CaptionSearch(FSearchQuery, c.Text, c.Exact);
    EXPECT_EQ(QueryNames(FSearchQuery), c.Found);
  }
}

// 200 notes of words from a small vocabulary, some split over several
// items of a paragraph, with pictures between items and tables.
class FullTextTest : public SearchTest {
protected:
  void Generate(int aCount) {
    static const std::u16string kWords[] = {u"alpha", u"Beta", u"GAMMA", u"delta", u"Ärger", u"ωmega",
                                            u"planet", u"o'clock", u"50%", u"x_y", u"common"};
    // The fixed seed, with a plain modulo for each draw, gives the same notes on every run.
    // Adding, removing or reordering a draw changes all notes generated after it.
    std::mt19937 rng(31);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    for (int i = 0; i < aCount; ++i) {
      int64_t id = AddItem("note" + std::to_string(i));
      FIDs.push_back(id);
      TRVDocument doc = QBPlainTextDocument(u"");
      doc.Items.clear();
      int paragraphs = 1 + int(pick(4));
      for (int p = 0; p < paragraphs; ++p) {
        int items = 1 + int(pick(3));
        for (int k = 0; k < items; ++k) {
          std::u16string w = kWords[pick(std::size(kWords))];
          // One word in three is cut. The cut lies between 1 and size - 1, so neither part is
          // empty: "x_y" splits after 1 or 2 letters. Words in the list need at least two letters,
          // or the draw would divide by zero.
          if (pick(3) == 0) {
            // A word cut in two items, maybe with a picture between them.
            size_t cut = 1 + pick(w.size() - 1);
            doc.Items.push_back(Text(w.substr(0, cut), k == 0));
            if (pick(4) == 0) doc.Items.push_back(Picture());
            doc.Items.push_back(Text(w.substr(cut) + u" ", false));
          } else {
            // The trailing space lets a search run across items: "alpha " followed by "Beta "
            // contains "pha be".
            doc.Items.push_back(Text(w + u" ", k == 0));
          }
        }
      }
      // The 11 must stay equal to the number of entries in kWords. A braced list is evaluated left
      // to right, so the two draws have a fixed order.
      if (pick(5) == 0) doc.Items.push_back(Table({kWords[pick(11)], u"cell", u"Tabled", kWords[pick(11)]}));
      SetBody(id, doc);
    }
  }
  // IDs in order of creation, so FIDs[7] is the item named "note7".
  std::vector<int64_t> FIDs;
};

// The texts cover other letter case, parts of words, matches across items, table cells, and _ and
// %, which are literal here, unlike in the caption search.
TEST_F(FullTextTest, ResultsEqualTheReferenceOn200Notes) {
  Generate(200);
  for (const std::u16string text : {u"alpha", u"ALPHA", u"pha be", u"ärger", u"ΩMEGA", u"o'clock", u"50%",
                                    u"0%", u"x_y", u"x%y", u"tabled", u"cell", u"lanet", u"a", u"mm",
                                    u"common common", u"nothing-like-this", u"net\n"}) {
    SCOPED_TRACE(QDBWideToUtf8(text));
    TQBFullTextResult result = FSearch.FindText(text);
    EXPECT_EQ(HitIDs(result), Reference(FFile, text));
    EXPECT_TRUE(result.Skipped.empty());
  }
  // Two empty lists would also compare equal, so these make sure that the table text and the text
  // across items really occur.
  EXPECT_FALSE(Reference(FFile, u"tabled").empty());
  EXPECT_FALSE(Reference(FFile, u"pha be").empty());
}

TEST_F(FullTextTest, TheResultTableHoldsTheHitsAndTheEditorStays) {
  Generate(20);
  ASSERT_TRUE(FFile.LocateItem(FIDs[7]));
  TQBFullTextResult result = FSearch.FullTextSearch(FSearchQuery, u"common");
  // The search has to leave the current record of the editor's table where it was.
  EXPECT_EQ(CurrentID(), FIDs[7]);
  ASSERT_FALSE(result.Hits.empty());
  std::vector<std::u16string> names;
  for (const auto& h : result.Hits) names.push_back(h.Name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(QueryNames(FSearchQuery), names);

  // A search without hits leaves the query closed but the SearchQuery table in place and empty, so
  // the rows of the search before are gone too.
  result = FSearch.FullTextSearch(FSearchQuery, u"zzz");
  EXPECT_TRUE(result.Hits.empty());
  EXPECT_FALSE(FSearchQuery.Active());
  FSearchQuery.SetSQLText("SELECT COUNT(*) n FROM SearchQuery");
  FSearchQuery.Open();
  EXPECT_EQ(FSearchQuery.FieldByName("n").AsLargeInt(), 0);
  FSearchQuery.Close();
  FSearch.DropSearchTable(FSearchQuery);
  FSearchQuery.SetSQLText("SELECT COUNT(*) n FROM SearchQuery");
  // After the drop the same statement fails, because its table no longer exists.
  EXPECT_ANY_THROW(FSearchQuery.Open());
}

TEST_F(FullTextTest, TheIndexStaysExactAfterPostsDeletesAndCompaction) {
  Generate(30);
  // Building before the first change means each later step tests that the index follows the
  // change.
  FSearch.Index().Build();
  auto check = [&](const std::u16string& aText) {
    SCOPED_TRACE(QDBWideToUtf8(aText));
    EXPECT_EQ(HitIDs(FSearch.FindText(aText)), Reference(FFile, aText));
  };
  // A body edited and posted.
  SetBody(FIDs[3], QBPlainTextDocument(u"brand new words"));
  check(u"brand new");
  // The replaced body must stop matching as well: if the note held this word before, it may not be
  // found by it now.
  check(u"alpha");
  // A renamed item shows its new caption.
  FTree.Rename(FIDs[3], u"renamed");
  TQBFullTextResult r = FSearch.FindText(u"brand");
  ASSERT_EQ(r.Hits.size(), 1u);
  EXPECT_EQ(r.Hits[0].Name, u"renamed");
  // A new item and a deleted subtree.
  int64_t parent = AddItem("parent");
  int64_t child = AddItem("child", parent);
  SetBody(child, QBPlainTextDocument(u"brand child"));
  check(u"brand");
  // Only the parent is named, yet the child's body has to leave the index with it.
  FTree.Delete(parent);
  check(u"brand");
  FTree.Delete(FIDs[3]);
  check(u"brand");
  check(u"common");
  // Compaction reopens the file.
  FFile.Compact();
  check(u"common");
  SetBody(FIDs[5], QBPlainTextDocument(u"after compaction"));
  check(u"compaction");
  // Another file.
  FFile.New(FDir / "second.qbk");
  FTree.Load();
  // The same FSearch object now works on an empty file and must not report hits from the former
  // one.
  EXPECT_TRUE(FSearch.FindText(u"common").Hits.empty());
  int64_t n = AddItem("n");
  SetBody(n, QBPlainTextDocument(u"common"));
  check(u"common");
}

TEST_F(FullTextTest, ThePendingEditOfTheCurrentNoteIsSearchedAsItStands) {
  Generate(5);
  FSearch.Index().Build();
  ASSERT_TRUE(FFile.LocateItem(FIDs[2]));
  TQDBTable& t = FFile.InfoTreeTable();
  t.Edit();
  {
    // The inner block destroys the write stream before the search runs. Nothing is posted here.
    const std::string bytes = RVFSave(QBPlainTextDocument(u"typed but not posted"));
    auto s = t.CreateBlobStream(t.FieldByName("Info"), bmWrite);
    s->Write(bytes.data(), int64_t(bytes.size()));
  }
  EXPECT_EQ(HitIDs(FSearch.FindText(u"not posted")), std::vector<int64_t>{FIDs[2]});
  EXPECT_EQ(CurrentID(), FIDs[2]);
  // The search itself ends the edit, since the test calls neither Post nor Cancel.
  EXPECT_FALSE(t.IsEditing());
}

TEST_F(FullTextTest, ANoteWhoseBodyCannotBeReadIsSkippedAndNamed) {
  int64_t good = AddItem("good");
  int64_t bad = AddItem("broken note");
  SetBody(good, QBPlainTextDocument(u"needle here"));
  // A body of several pages, then the header of its first page damaged
  // on disk.
  std::u16string big = u"needle BODYMARK ";
  while (big.size() < 20000) big += u"filler text ";
  SetBody(bad, QBPlainTextDocument(big));
  // The file is closed before its bytes are changed and opened again afterwards, so the search
  // meets the damage on disk.
  FFile.Close();
  std::string bytes = ReadFileText(FName);
  size_t mark = bytes.find("BODYMARK");
  ASSERT_NE(mark, std::string::npos);
  // Searching backwards from the mark finds the nearest page header before it. The replacement has
  // the same length, 40 bytes for 40, so nothing after it shifts.
  size_t page = bytes.rfind("QDBP", mark);
  ASSERT_NE(page, std::string::npos);
  bytes.replace(page, 40, std::string(40, '\xFF'));
  WriteFileText(FName, bytes);
  FFile.Open(FName);
  TQBFullTextResult result = FSearch.FindText(u"needle");
  // One unreadable body does not stop the search: the good note is still found, and the other is
  // reported by its caption.
  EXPECT_EQ(HitIDs(result), std::vector<int64_t>{good});
  EXPECT_EQ(result.Skipped, std::vector<std::u16string>{u"broken note"});
  EXPECT_NE(result.Message.find("broken note"), std::string::npos) << result.Message;
}

TEST_F(FullTextTest, BodiesThatAreNotRVFAreSearchedAsTheNoteFieldShowsThem) {
  int64_t a = AddItem("plain");
  TQDBTable& t = FFile.InfoTreeTable();
  ASSERT_TRUE(FFile.LocateItem(a));
  t.Edit();
  // The text goes into the field directly, without RVFSave, so the stored body has no RVF
  // structure.
  t.FieldByName("Info").SetAsString("just some Plain text");
  t.Post();
  EXPECT_EQ(HitIDs(FSearch.FindText(u"plain TEXT")), std::vector<int64_t>{a});
}

}  // namespace
