// The notes file, the note tree, note bodies and attachments, on real
// notes files in a private folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "QBAttachments.h"
#include "QBFileUtils.h"
#include "QBNoteBody.h"
#include "QBNoteTree.h"
#include "QBNotesFile.h"
#include "QBNotesTestSupport.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"
#include "RVFile.h"
#include "TestDir.h"

namespace {

// Reads past the library, straight from disk. A file that cannot be opened gives an empty string.
std::string ReadBytes(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// The stream is a temporary that closes at the end of the statement, so the bytes are on file when
// the next call reads them.
void WriteBytes(const std::string& aPath, const std::string& aBytes) {
  std::ofstream(aPath, std::ios::binary | std::ios::trunc) << aBytes;
}
// Walks the table itself and leaves it at the end; select an item again before reading or editing
// its fields.
int64_t Count(TQDBDataSet& aSet) {
  int64_t n = 0;
  for (aSet.First(); !aSet.Eof(); aSet.Next()) ++n;
  return n;
}
std::u16string W(const std::string& aUtf8) { return QDBUtf8ToWide(aUtf8); }

// The links (CatID, ID) of CategoryDep.
std::vector<std::pair<int64_t, int64_t>> Links(TQBNotesFile& aFile) {
  std::vector<std::pair<int64_t, int64_t>> out;
  TQDBTable& t = aFile.CategoryDepTable();
  // Starts from First because the table is shared with the file object and may stand anywhere;
  // afterwards it stands at the end.
  for (t.First(); !t.Eof(); t.Next())
    out.emplace_back(t.FieldByName("CatID").AsLargeInt(), t.FieldByName("ID").AsLargeInt());
  return out;
}
// Writes the row directly. The category need not exist: the tests use numbers such as 7 while the
// category table is empty.
void AddLink(TQBNotesFile& aFile, int64_t aCatID, int64_t aID) {
  TQDBTable& t = aFile.CategoryDepTable();
  t.Append();
  t.FieldByName("CatID").SetAsLargeInt(aCatID);
  t.FieldByName("ID").SetAsLargeInt(aID);
  t.Post();
}

// Gives each test a fresh folder, file and tree. The order of the members matters: they are
// destroyed in reverse, so the tree goes before the file it refers to, and the file goes before
// the folder that holds it.
class NotesFileTest : public ::testing::Test {
protected:
  // Tests hook local note bodies into the file; they are gone before the
  // file closes.
  void TearDown() override { FFile.OnPostEditing = nullptr; }
  // The tree keeps its own copy of the items, so it must be loaded after New. The full name is
  // returned for tests that open the file again.
  std::string NewFile(const std::string& aName = "notes") {
    std::string name = TQBNotesFile::NewFileName(FDir / aName);
    FFile.New(name);
    FTree.Load();
    return name;
  }
  // -1 stands for "no parent". With several top-level items this is merely the first of them; at()
  // throws when there is none.
  int64_t Root() const { return FTree.Children(-1).at(0); }
  TTestDir FDir;
  TQBNotesFile FFile;
  TQBNoteTree FTree{FFile};
};

}  // namespace

TEST(NotesFileNames, NewFileNameAndFirstItem) {
  // The ending is added unless it is already there in any case, so list.txt becomes list.txt.qbk.
  // The item name loses the folder and the ending, and a.qbk.qbk loses both endings.
  struct {
    const char* Typed;
    const char* File;
    const char* Item;
  } cases[] = {
      {"/d/notes", "/d/notes.qbk", "notes"},
      {"/d/Notes.QBK", "/d/Notes.QBK", "Notes"},
      {"/d/list.txt", "/d/list.txt.qbk", "list.txt"},
      {"/d/a.qbk.qbk", "/d/a.qbk.qbk", "a"},
      {"/d/x.QbK", "/d/x.QbK", "x"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(TQBNotesFile::NewFileName(c.Typed), c.File) << c.Typed;
    EXPECT_EQ(TQBNotesFile::FirstItemName(TQBNotesFile::NewFileName(c.Typed)), c.Item) << c.Typed;
  }
}

TEST(ColorText, HexAndBack) {
  EXPECT_EQ(ColorToHex(0x0000FF), "FF0000");  // red in the low byte
  // The text starts with the low byte: 0x123456 gives 56, then 34, then 12.
  EXPECT_EQ(ColorToHex(0x123456), "563412");
  EXPECT_EQ(HexToColor("FF0000"), 0x0000FFu);
  EXPECT_EQ(HexToColor("00ff00"), 0x00FF00u);
  EXPECT_EQ(HexToColor(ColorToHex(0xABCDEF)), 0xABCDEFu);
  // Exactly six hex digits are accepted; the last entry has six characters but starts with a
  // blank. The Try form returns nothing where the other one throws.
  for (const char* bad : {"", "FF00", "GG0000", "FF00000", "red", " F0000"}) {
    EXPECT_FALSE(TryHexToColor(bad).has_value()) << bad;
    EXPECT_THROW(HexToColor(bad), EQBTreeError) << bad;
  }
}

TEST_F(NotesFileTest, NewCreatesTheSchemaAndTheFirstItem) {
  std::string name = NewFile("notes");
  EXPECT_EQ(name, FDir / "notes.qbk");
  EXPECT_TRUE(FileExists(name));
  ASSERT_EQ(FTree.Children(-1).size(), 1u);
  const TQBTreeItem& root = FTree.Item(Root());
  EXPECT_EQ(root.Name, u"notes");
  EXPECT_EQ(root.ParentID, -1);
  // -1 means no icon, here and for the state icon.
  EXPECT_EQ(root.IconIndex, -1);
  EXPECT_EQ(root.StateIconIndex, -1);
  EXPECT_TRUE(FFile.CategoryTable().IsEmpty());
  EXPECT_TRUE(FFile.CategoryDepTable().IsEmpty());
  EXPECT_GT(FFile.FileSize(), 0);
}

TEST_F(NotesFileTest, NewOnAnExistingFileEmptiesIt) {
  std::string name = NewFile("notes");
  FTree.Add(Root(), u"child");
  AddLink(FFile, 1, Root());
  // Runs on the file while it is still open. Both the added item and the link must go, leaving the
  // one first item that New creates.
  FFile.New(name);
  FTree.Load();
  EXPECT_EQ(FTree.Count(), 1u);
  EXPECT_TRUE(FFile.CategoryDepTable().IsEmpty());
}

TEST_F(NotesFileTest, OpenRefusesAMissingFileAndCreatesNothing) {
  std::string missing = FDir / "gone.qbk";
  EXPECT_THROW(FFile.Open(missing), EQBNotesError);
  // A refused Open must not leave an empty file behind that a later Open would accept.
  EXPECT_FALSE(FileExists(missing));
  EXPECT_FALSE(FFile.IsOpen());
}

TEST_F(NotesFileTest, TreeCommandsOnAFreshFile) {
  NewFile();
  int64_t root = Root();
  int64_t b = FTree.Add(root, u"b");
  int64_t a = FTree.Add(root, u"A");
  int64_t c = FTree.Add(b, u"c");
  // Children in caption order, without regard to case.
  EXPECT_EQ(FTree.Children(root), (std::vector<int64_t>{a, b}));
  FTree.Rename(a, u"z");
  // Renaming sorts the item again: as "z" it now comes after "b".
  EXPECT_EQ(FTree.Children(root), (std::vector<int64_t>{b, a}));
  FTree.Move(c, a);
  EXPECT_EQ(FTree.ParentOf(c), a);
  EXPECT_TRUE(FTree.Children(b).empty());
  // What the model shows is what the file holds.
  TQBNoteTree again(FFile);
  again.Load();
  EXPECT_EQ(again.Item(a).Name, u"z");
  EXPECT_EQ(again.ParentOf(c), a);
  EXPECT_EQ(again.Children(root), (std::vector<int64_t>{b, a}));
}

TEST_F(NotesFileTest, AddWithoutParentMakesATopLevelItem) {
  NewFile();
  int64_t top = FTree.Add(-1, u"top");
  EXPECT_EQ(FTree.Item(top).ParentID, -1);
  EXPECT_EQ(FTree.Children(-1).size(), 2u);
}

TEST_F(NotesFileTest, DragOntoItselfOrADescendantIsRefused) {
  NewFile();
  int64_t a = FTree.Add(Root(), u"a");
  int64_t b = FTree.Add(a, u"b");
  int64_t c = FTree.Add(b, u"c");
  // The item itself, its child and its grandchild are refused alike, since each would cut the
  // branch off from the root.
  for (int64_t target : {a, b, c}) {
    EXPECT_THROW(FTree.Move(a, target), EQBTreeError) << target;
    EXPECT_EQ(FTree.Item(a).ParentID, Root());
  }
  // A second tree loaded from the tables shows that the refused moves did not reach the file.
  TQBNoteTree again(FFile);
  again.Load();
  EXPECT_EQ(again.Item(a).ParentID, Root());
  // Moving up is allowed: a is above c, not below it.
  EXPECT_NO_THROW(FTree.Move(c, a));
}

TEST_F(NotesFileTest, DeleteRemovesTheSubtreeAndAllItsTagLinks) {
  NewFile();
  int64_t a = FTree.Add(Root(), u"a");
  int64_t b = FTree.Add(a, u"b");
  int64_t c = FTree.Add(b, u"c");
  int64_t d = FTree.Add(c, u"d");
  int64_t keep = FTree.Add(Root(), u"keep");
  // The five items share category 7, so the links have to be removed by item; removing them by
  // category would also take the one of keep.
  for (int64_t id : {a, b, c, d, keep}) AddLink(FFile, 7, id);
  // The item itself comes first, followed by its descendants.
  EXPECT_EQ(FTree.Subtree(a), (std::vector<int64_t>{a, b, c, d}));
  FTree.Delete(a);
  for (int64_t id : {a, b, c, d}) EXPECT_FALSE(FTree.Contains(id));
  // What remains is the root and keep.
  EXPECT_EQ(Count(FFile.InfoTreeTable()), 2);
  EXPECT_EQ(Links(FFile), (std::vector<std::pair<int64_t, int64_t>>{{7, keep}}));
}

TEST_F(NotesFileTest, TopLevelItemsCannotBeDeleted) {
  NewFile();
  FTree.Add(Root(), u"child");
  try {
    FTree.Delete(Root());
    FAIL() << "deleted a top-level item";
  } catch (const EQBTreeError& e) {
    EXPECT_STREQ(e.what(), "Can not delete root element");
  }
  // The root and its child are both still there, so the refusal comes before anything is removed.
  EXPECT_EQ(Count(FFile.InfoTreeTable()), 2);
}

TEST_F(NotesFileTest, ThousandItemsFiveLevelsDeep) {
  NewFile();
  std::vector<int64_t> ids{Root()};
  // Item i hangs below item (i - 1) / 5, which gives up to five children each. Item 999 hangs
  // below 199, then 39, 7, 1 and 0: five levels under the root.
  for (int i = 1; i < 1000; ++i) ids.push_back(FTree.Add(ids[size_t(i / 5 < 1 ? 0 : (i - 1) / 5)], W("n" + std::to_string(i))));
  TQBNoteTree again(FFile);
  again.Load();
  ASSERT_EQ(again.Count(), 1000u);
  EXPECT_EQ(again.Subtree(Root()).size(), 1000u);
  // Move a deep item to the top of another branch, rename it, delete a
  // whole branch.
  int64_t deep = ids[999];
  FTree.Move(deep, ids[1]);
  FTree.Rename(deep, u"moved");
  // Taken before the deletion, as the branch cannot be counted afterwards.
  size_t branch = FTree.Subtree(ids[2]).size();
  FTree.Delete(ids[2]);
  // This tree has its own copy of the items and learns of the changes made through FTree by
  // loading again.
  again.Load();
  EXPECT_EQ(again.Count(), 1000u - branch);
  EXPECT_EQ(again.ParentOf(deep), ids[1]);
  EXPECT_EQ(again.Item(deep).Name, u"moved");
  // deep now hangs below ids[1], so this move would close a circle.
  EXPECT_THROW(FTree.Move(ids[1], deep), EQBTreeError);
}

TEST_F(NotesFileTest, DamagedParentLinksShowAtTheTopLevelWithoutHanging) {
  NewFile();
  int64_t a = FTree.Add(Root(), u"a");
  int64_t b = FTree.Add(a, u"b");
  int64_t orphan = FTree.Add(Root(), u"orphan");
  int64_t self = FTree.Add(Root(), u"self");
  // Write the damage straight into the table: a <-> b cycle, a missing
  // parent, an item that is its own parent.
  auto setParent = [&](int64_t id, int64_t parent) {
    // Select places the shared table on the item's row, which Edit then changes. The tree does not
    // notice until Load. A failed ASSERT here leaves just the lambda, not the test.
    ASSERT_TRUE(FTree.Select(id));
    FFile.InfoTreeTable().Edit();
    FFile.InfoTreeTable().FieldByName("ParentID").SetAsLargeInt(parent);
    FFile.InfoTreeTable().Post();
  };
  setParent(a, b);
  setParent(orphan, 123456);
  setParent(self, self);
  FTree.Load();
  EXPECT_EQ(FTree.Count(), 5u);
  size_t seen = 0;
  // Adds up the subtrees of the top-level items. A lost item would make the sum smaller than 5,
  // one shown twice would make it larger.
  for (int64_t top : FTree.Children(-1)) seen += FTree.Subtree(top).size();
  EXPECT_EQ(seen, 5u) << "every item is reachable exactly once";
  EXPECT_EQ(FTree.ParentOf(orphan), -1);
  EXPECT_EQ(FTree.ParentOf(self), -1);
  // The cycle has to be cut at one of its two members; which one is left open, and the deletion
  // below adapts to it.
  EXPECT_TRUE(FTree.ParentOf(a) == -1 || FTree.ParentOf(b) == -1);
  EXPECT_FALSE(FTree.IsInSubtree(a, orphan));
  // Deleting an item of the broken cycle takes what hangs below it and
  // ends.
  int64_t top = FTree.ParentOf(a) == -1 ? a : b;
  FTree.Delete(top);
  // Both members of the cycle are gone: 5 - 2 = 3.
  EXPECT_EQ(FTree.Count(), 3u);
}

TEST_F(NotesFileTest, LookFallsBackForForeignColoursAndIcons) {
  NewFile();
  int64_t id = FTree.Add(Root(), u"x");
  // Text that is not six hex digits draws without a colour. Icon 51 is still drawn, while 52 and
  // other numbers outside the range give -1. Colour and icon fall back independently, as the last
  // case shows with a valid colour and no icon.
  struct {
    const char* Color;  // null: no colour
    int32_t Icon;
    std::optional<uint32_t> DrawColor;
    int32_t DrawIcon;
  } cases[] = {
      {"FF0000", 3, 0x0000FFu, 3},   {nullptr, -1, std::nullopt, -1}, {"clRed", 51, std::nullopt, 51},
      {"12", 52, std::nullopt, -1},  {"zzzzzz", -7, std::nullopt, -1}, {"00FF00", 1000000, 0x00FF00u, -1},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(FTree.Select(id));
    TQDBTable& t = FFile.InfoTreeTable();
    t.Edit();
    if (c.Color) t.FieldByName("FontColor").SetAsString(c.Color);
    else t.FieldByName("FontColor").Clear();
    t.FieldByName("IconIndex").SetAsInteger(c.Icon);
    t.Post();
    // The row was changed behind the tree's back, so its copy of the item has to be read again.
    FTree.RefreshItem(id);
    TQBItemLook look;
    ASSERT_NO_THROW(look = FTree.Look(id));
    EXPECT_EQ(look.Color, c.DrawColor) << (c.Color ? c.Color : "null");
    EXPECT_EQ(look.Icon, c.DrawIcon) << c.Icon;
    EXPECT_EQ(look.Caption, u"x");
  }
}

TEST_F(NotesFileTest, BodyIsStoredOnlyWhenChanged) {
  NewFile();
  int64_t id = FTree.Add(Root(), u"note");
  TQBNoteBody body(FFile);
  ASSERT_TRUE(body.Load(id));
  EXPECT_TRUE(body.Text().empty());
  EXPECT_FALSE(body.Store()) << "an unchanged note is not written";
  // The field stays null instead of getting an empty document.
  EXPECT_TRUE(FFile.InfoTreeTable().FieldByName("Info").IsNull());
  body.SetText(u"first line\nsecond line");
  EXPECT_TRUE(body.Store());
  // A second object has to get the text from the file, not from the memory of the first.
  TQBNoteBody again(FFile);
  ASSERT_TRUE(again.Load(id));
  EXPECT_EQ(again.Text(), u"first line\nsecond line");
  EXPECT_FALSE(again.ReadOnly());
  // The stored bytes are RVF that the reader takes back.
  TRVDocument doc;
  EXPECT_NO_THROW(RVFLoad(again.RVF(), doc));
}

TEST_F(NotesFileTest, DamagedBodyStaysByteIdentical) {
  NewFile();
  int64_t id = FTree.Add(Root(), u"note");
  // The length 22 is given so that the string is built by count, not up to a terminator; the 40
  // zero bytes after it would show if the body were cut at the first zero. Together 62 bytes must
  // come back.
  const std::string damaged = std::string("0 5 0 0 0 0\r\n\x01\xff broken", 22) + std::string(40, '\0');
  QBTest::StoreRawBody(FFile, FTree, id, damaged);
  TQBNoteBody body(FFile);
  ASSERT_TRUE(body.Load(id));
  EXPECT_TRUE(body.ReadOnly());
  EXPECT_FALSE(body.Notice().empty());
  EXPECT_THROW(body.SetText(u"overwrite"), EQBNotesError);
  // Even when marked as changed, a read-only body refuses to be stored.
  body.SetModified();
  EXPECT_FALSE(body.Store());
  // Closing the file posts nothing over it either.
  FFile.OnPostEditing = [&] { body.Store(); };
  FFile.Close();
  FFile.Open();
  ASSERT_TRUE(FTree.Select(id));
  TQDBTable& t = FFile.InfoTreeTable();
  // Reads the raw field instead of using TQBNoteBody, so the comparison sees the stored bytes
  // themselves.
  auto s = t.CreateBlobStream(t.FieldByName("Info"), bmRead);
  std::string stored(size_t(s->GetSize()), '\0');
  s->Read(stored.data(), int64_t(stored.size()));
  EXPECT_EQ(stored, damaged);
}

TEST_F(NotesFileTest, AnEditedNoteSurvivesOpeningAnotherFile) {
  std::string first = NewFile("first");
  int64_t id = FTree.Add(Root(), u"note");
  TQBNoteBody body(FFile);
  // The hook runs while the old file is still open, which is the last moment the typed text can be
  // stored in it.
  FFile.OnPostEditing = [&] { body.Store(); };
  ASSERT_TRUE(body.Load(id));
  body.SetText(u"typed but not yet saved");
  {
    // The inner block closes the second file before FFile opens it.
    TQBNotesFile other("otherfile");
    other.New(FDir / "second.qbk");
  }
  FFile.Open(FDir / "second.qbk");
  // Empties the body, so the text found later must come from the file.
  body.Clear();
  FFile.Open(first);
  ASSERT_TRUE(body.Load(id));
  EXPECT_EQ(body.Text(), u"typed but not yet saved");
}

TEST_F(NotesFileTest, EncryptAndDecrypt) {
  std::string name = NewFile();
  FTree.Add(Root(), u"secret item");
  FFile.Encrypt("s3cr'et");
  EXPECT_TRUE(FFile.IsOpen());
  // Encrypt leaves the file open, but the tree is loaded again from it to show that the items are
  // still readable.
  FTree.Load();
  EXPECT_EQ(FTree.Count(), 2u);
  // A plain reader of the bytes no longer sees the caption.
  std::string bytes = ReadBytes(name);
  EXPECT_EQ(bytes.find("secret item"), std::string::npos);
  FFile.Close();

  TQBNotesFile reader("reader");
  std::vector<std::string> answers{"wrong", "s3cr'et"};
  size_t asked = 0;
  // Open asks again after a wrong password and stops when the handler returns false. Two answers
  // are used up: the wrong one, then the right one.
  reader.OnPassword = [&](std::string& p) {
    if (asked >= answers.size()) return false;
    p = answers[asked++];
    return true;
  };
  reader.Open(name);
  EXPECT_EQ(asked, 2u);
  TQBNoteTree tree(reader);
  tree.Load();
  EXPECT_EQ(tree.Count(), 2u);
  // An empty password removes the encryption.
  reader.Encrypt("");
  reader.Close();

  TQBNotesFile plain("plain");
  // This handler would refuse, so the Open below succeeds only if no password is needed.
  plain.OnPassword = [](std::string&) { return false; };
  EXPECT_NO_THROW(plain.Open(name));
}

TEST_F(NotesFileTest, CancellingThePasswordEndsTheOpen) {
  std::string name = NewFile();
  FFile.Encrypt("pw");
  FFile.Close();
  TQBNotesFile reader("reader");
  reader.OnPassword = [](std::string&) { return false; };
  // Starts at 0, so an Open that does not throw fails the comparison below.
  int32_t code = 0;
  try {
    reader.Open(name);
  } catch (const EQDBException& e) {
    code = e.NativeError();
  }
  EXPECT_EQ(code, 30445);
  EXPECT_FALSE(reader.IsOpen());
}

TEST_F(NotesFileTest, CompactTheOpenFileReportsTheRealDecrease) {
  std::string name = NewFile();
  int64_t parent = FTree.Add(Root(), u"parent");
  TQBNoteBody body(FFile);
  for (int i = 0; i < 60; ++i) {
    int64_t id = FTree.Add(parent, W("n" + std::to_string(i)));
    ASSERT_TRUE(body.Load(id));
    // Fills each note with 2000 copies of one letter, from a to z and then from a again. The 60
    // notes leave enough free space behind for a visible decrease.
    body.SetText(std::u16string(2000, char16_t(u'a' + i % 26)));
    body.Store();
  }
  FTree.Delete(parent);
  // Measured after the deletion, so the decrease comes from compacting and not from deleting.
  int64_t before = FFile.FileSize();
  TQBNotesFile::TCompactResult r = FFile.Compact();
  EXPECT_EQ(r.OldSize, before);
  EXPECT_EQ(r.NewSize, GetFileSize64(name));
  EXPECT_GT(r.Decrease(), 0);
  EXPECT_TRUE(FFile.IsOpen()) << "the open file is opened again";
  FTree.Load();
  EXPECT_EQ(FTree.Count(), 1u);
}

TEST_F(NotesFileTest, CompactOfAMissingFileFails) {
  NewFile();
  EXPECT_THROW(FFile.Compact(FDir / "nothing.qbk"), EQBNotesError);
}

TEST_F(NotesFileTest, AttachSaveAndDetach) {
  NewFile();
  int64_t id = FTree.Add(Root(), u"with file");
  std::string bytes;
  // 7 and 256 have no common factor, so every byte value occurs, zero included.
  for (int i = 0; i < 70000; ++i) bytes += char(i * 7 % 256);
  WriteBytes(FDir / "data.bin", bytes);
  int replaceAsked = 0;
  TQBAttachQuestions q;
  q.ConfirmReplace = [&] {
    ++replaceAsked;
    return true;
  };
  ASSERT_TRUE(AttachFile(FTree, id, FDir / "data.bin", q));
  // Nothing was attached yet, so there was nothing to ask about.
  EXPECT_EQ(replaceAsked, 0);
  EXPECT_EQ(FTree.Item(id).StateIconIndex, kAttachStateIcon);
  // The stored name has no folder.
  EXPECT_EQ(FTree.Item(id).AttachName, u"data.bin");
  EXPECT_EQ(AttachmentBytes(FTree, id), bytes);

  ASSERT_TRUE(SaveAttachment(FTree, id, FDir / "out.bin"));
  EXPECT_EQ(ReadBytes(FDir / "out.bin"), bytes);
  // An existing target is replaced only when the question says yes.
  WriteBytes(FDir / "out.bin", "keep me");
  EXPECT_FALSE(SaveAttachment(FTree, id, FDir / "out.bin", [] { return false; }));
  EXPECT_EQ(ReadBytes(FDir / "out.bin"), "keep me");
  EXPECT_TRUE(SaveAttachment(FTree, id, FDir / "out.bin", [] { return true; }));
  EXPECT_EQ(ReadBytes(FDir / "out.bin"), bytes);

  // Replacing asks first; No changes nothing.
  WriteBytes(FDir / "other.txt", "other");
  q.ConfirmReplace = [&] {
    ++replaceAsked;
    return false;
  };
  EXPECT_FALSE(AttachFile(FTree, id, FDir / "other.txt", q));
  EXPECT_EQ(replaceAsked, 1);
  // Still the bytes of data.bin; the refused file did not get in.
  EXPECT_EQ(AttachmentBytes(FTree, id), bytes);

  DetachFile(FTree, id);
  EXPECT_EQ(FTree.Item(id).StateIconIndex, -1);
  EXPECT_FALSE(FTree.Item(id).AttachName.has_value());
  ASSERT_TRUE(FTree.Select(id));
  EXPECT_TRUE(FFile.InfoTreeTable().FieldByName("Attach").IsNull());
  // No attachment is reported as no value, which differs from an attached file of zero bytes.
  EXPECT_FALSE(AttachmentBytes(FTree, id).has_value());
}

TEST_F(NotesFileTest, AttachingAnUnreadableFileChangesNothing) {
  NewFile();
  int64_t id = FTree.Add(Root(), u"x");
  WriteBytes(FDir / "first.txt", "first");
  ASSERT_TRUE(AttachFile(FTree, id, FDir / "first.txt"));
  EXPECT_THROW(AttachFile(FTree, id, FDir / "missing.txt"), EQBFileError);
  // Root may read a file without permissions, so this case would not fail for it and is skipped.
  if (::geteuid() != 0) {
    WriteBytes(FDir / "locked.txt", "secret");
    std::filesystem::permissions(FDir / "locked.txt", std::filesystem::perms::none);
    EXPECT_THROW(AttachFile(FTree, id, FDir / "locked.txt"), EQBFileError);
  }
  // A folder opens but cannot be read as a file.
  std::filesystem::create_directory(FDir / "folder");
  EXPECT_THROW(AttachFile(FTree, id, FDir / "folder"), EQBFileError);
  // A failed attach must not leave the table in edit mode, or a later step could post a half-made
  // change.
  EXPECT_EQ(FFile.InfoTreeTable().State(), dsBrowse);
  EXPECT_EQ(AttachmentBytes(FTree, id), std::string("first"));
  EXPECT_EQ(FTree.Item(id).AttachName, u"first.txt");
}

TEST_F(NotesFileTest, TheSizeQuestionComparesTheFullSize) {
  NewFile();
  int64_t id = FTree.Add(Root(), u"x");
  // The limit itself passes without a question, one byte more asks. 3LL << 30 is 3221225472, which
  // as a signed 32-bit number would be negative and slip under the limit.
  struct {
    int64_t Size;
    bool Asks;
  } cases[] = {{kBigAttachmentSize, false}, {kBigAttachmentSize + 1, true}, {6LL << 20, true}, {3LL << 30, true}};
  for (auto& c : cases) {
    std::string path = FDir / ("f" + std::to_string(c.Size));
    { std::ofstream(path, std::ios::binary); }
    std::filesystem::resize_file(path, uintmax_t(c.Size));  // sparse
    // -1 cannot be a file size, so it marks that the question was not asked.
    int64_t asked = -1;
    TQBAttachQuestions q;
    // Answering no keeps the test from storing gigabytes.
    q.ConfirmBigFile = [&](int64_t aSize) {
      asked = aSize;
      return false;
    };
    bool attached = AttachFile(FTree, id, path, q);
    EXPECT_EQ(asked != -1, c.Asks) << c.Size;
    EXPECT_EQ(attached, !c.Asks) << c.Size;
    if (c.Asks) {
      EXPECT_EQ(asked, c.Size);
    }
    std::filesystem::remove(path);
  }
}

TEST(AttachmentNames, OnlyTheBaseNameIsOffered) {
  // Both kinds of slash separate folders. A name that consists of nothing but folder parts, such
  // as ".." or "dir/", gives an empty result.
  struct {
    const char* Stored;
    const char* Base;
  } cases[] = {{"report.pdf", "report.pdf"}, {"../../etc/passwd", "passwd"}, {"C:\\Users\\x\\a.doc", "a.doc"},
               {"/abs/path/b.txt", "b.txt"}, {"..", ""},                   {"dir/", ""}};
  for (auto& c : cases) EXPECT_EQ(AttachmentBaseName(c.Stored), c.Base) << c.Stored;
}

TEST_F(NotesFileTest, PropertiesApply) {
  NewFile();
  int64_t id = FTree.Add(Root(), u"old name");
  TQBItemProperties p = ReadProperties(FTree, id);
  EXPECT_EQ(p.Name, u"old name");
  // The new item has no colour of its own and reads as 0, which is black.
  EXPECT_EQ(p.Color, 0u);
  EXPECT_EQ(p.IconIndex, -1);
  // Confirmed unchanged: black is written, the name stays.
  ApplyProperties(FTree, id, p);
  EXPECT_EQ(FTree.Item(id).FontColor, std::optional<std::string>("000000"));
  struct {
    std::u16string Name;
    bool Modified;
    int32_t Icon;
    uint32_t Color;
    std::u16string StoredName;
    int32_t StoredIcon;
    const char* StoredColor;
  } cases[] = {
      {u"new name", true, 5, 0x0000FF, u"new name", 5, "FF0000"},
      {u"", true, 0, 0x00FF00, u"new name", -1, "00FF00"},      // empty name kept; first image is none
      {u"ignored", false, 7, 0xFF0000, u"new name", 7, "0000FF"},  // name not edited
  };
  for (auto& c : cases) {
    p.Name = c.Name;
    p.Modified = c.Modified;
    p.IconIndex = c.Icon;
    p.Color = c.Color;
    ApplyProperties(FTree, id, p);
    // Loaded afresh in each round, so the values compared are those in the file.
    TQBNoteTree again(FFile);
    again.Load();
    EXPECT_EQ(again.Item(id).Name, c.StoredName);
    EXPECT_EQ(again.Item(id).IconIndex, c.StoredIcon);
    EXPECT_EQ(again.Item(id).FontColor, std::optional<std::string>(c.StoredColor));
  }
}
