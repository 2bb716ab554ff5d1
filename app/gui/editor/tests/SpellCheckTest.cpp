/*
 * These tests check text against a hunspell dictionary in three layers: the checker alone, the
 * live underlining over an editor's document, and the dialog that walks through an editor's
 * misspelled words. Each test gets a temporary folder with a program folder and a settings path,
 * so dictionaries and personal words do not pass from one test to another. A checker has to be
 * opened before a highlighter or dialog is given it. Misspelled words are reported as start and
 * length, and the underlining tests compare the same pairs with the formats on the text layout.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <filesystem>

#include "EditorBox.h"
#include "RVFile.h"
#include "SpellCheck.h"
#include "TestApp.h"

// Spelling with the system's en_US hunspell dictionary and a tiny one in
// the program's Dict folder.

namespace {

// A failed ASSERT here marks the test as failed but returns from this helper only; the calling
// test runs on.
void WriteFile(const QString& aPath, const QByteArray& aBytes) {
  QFile f(aPath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(aBytes);
}

class SpellCheck : public ::testing::Test {
protected:
  static void SetUpTestSuite() { EnsureApplication(); }
  // The Dict folder is made but left empty, so the system's dictionary is the one found until a
  // test writes its own. The settings folder is only named, not made.
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FAppDir = FDir.filePath("app");
    FSettings = FDir.filePath("settings");
    QDir().mkpath(FAppDir + "/Dict");
  }
  // The system's dictionary, the personal list in the settings folder.
  void OpenSystem(TSpellChecker& aChecker) {
    ASSERT_TRUE(aChecker.Open(TSpellChecker::DictionaryFolders(FAppDir), "en_US",
                              TSpellChecker::PersonalListFile(FSettings)));
  }
  void ShowText(TEditorBox& aBox, const std::u16string& aText) {
    TRVDocument doc;
    doc.Items.push_back(TRVItem::MakeText(aText, 0, 0, true));
    ASSERT_TRUE(aBox.LoadNoteBody(RVFSave(doc)));
  }

  // The folder is deleted with the fixture object, and googletest makes a new fixture for each
  // test.
  QTemporaryDir FDir;
  QString FAppDir, FSettings;
};

TEST_F(SpellCheck, TheProgramsDictFolderComesFirst) {
  TSpellChecker system;
  OpenSystem(system);
  EXPECT_EQ(system.DictionaryFile(), "/usr/share/hunspell/en_US.dic");
  EXPECT_TRUE(system.Check("hello"));
  EXPECT_FALSE(system.Check("quirebok"));

  WriteFile(FAppDir + "/Dict/en_US.aff", "SET UTF-8\n");
  // The first line of a .dic file is its word count, here 2. The .aff file holds just the
  // encoding, so no endings are derived and exactly the listed words are known.
  WriteFile(FAppDir + "/Dict/en_US.dic", "2\nquirebok\nnotes\n");
  TSpellChecker own;
  OpenSystem(own);
  EXPECT_EQ(own.DictionaryFile(), FAppDir + "/Dict/en_US.dic");
  EXPECT_TRUE(own.Check("quirebok"));
  // The program's dictionary takes the place of the system's and is not added to it, so an
  // ordinary English word is now unknown.
  EXPECT_FALSE(own.Check("hello"));

  TSpellChecker none;
  EXPECT_FALSE(none.Open(TSpellChecker::DictionaryFolders(FAppDir), "xx_NONE", {}));
  // Seen from /usr/share/hunspell this name would lead back to the dictionary that does exist
  // there, so the refusal shows that a language name is not followed as a path.
  EXPECT_FALSE(none.Open(TSpellChecker::DictionaryFolders(FAppDir), "../hunspell/en_US", {}));
  EXPECT_FALSE(none.IsOpen());
}

TEST_F(SpellCheck, MisspelledWordsOfAParagraph) {
  TSpellChecker checker;
  OpenSystem(checker);
  using R = std::vector<std::pair<int, int>>;
  // Expected pairs are start and length in the text: in "Helo wrld, fine" the words begin at 0 and
  // 5, and in "(mispeled)" the bracket moves the start to 1. Both kinds of apostrophe belong to
  // the word, and words with digits, web addresses and mail addresses are passed over.
  struct TCase {
    QString Text;
    R Expected;
  } cases[] = {
      {"This text is fine.", {}},
      {"Helo wrld, fine", {{0, 4}, {5, 4}}},
      {"don't it\u2019s", {}},
      {"abc123 x2y", {}},
      {"see www.exampel.org or mail jon@exampel.org and http://exampel.org/pth", {}},
      {"(mispeled)", {{1, 8}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(checker.Misspelled(c.Text), c.Expected) << c.Text.toStdString();
  EXPECT_TRUE(checker.Suggest("wrld").contains("world"));
}

TEST_F(SpellCheck, PersonalWordsLastIgnoredOnesDoNot) {
  {
    // The inner block ends this checker's life, so what the later one knows can only come from the
    // file.
    TSpellChecker checker;
    OpenSystem(checker);
    EXPECT_FALSE(checker.Check("Quirebook"));
    EXPECT_TRUE(checker.AddToPersonal("Quirebook"));
    EXPECT_TRUE(checker.Check("Quirebook"));
    checker.IgnoreAll("zzxq");
    EXPECT_TRUE(checker.Check("zzxq"));
  }
  QFile file(TSpellChecker::PersonalListFile(FSettings));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "Quirebook\n");
  TSpellChecker again;
  OpenSystem(again);
  EXPECT_TRUE(again.Check("Quirebook"));
  // The ignored word was known to the first checker alone and was not written to the list.
  EXPECT_FALSE(again.Check("zzxq"));
}

// The live check draws underlines on the layout and leaves the note as
// it was.
TEST_F(SpellCheck, LiveUnderliningNeverChangesTheNote) {
  TSpellChecker checker;
  OpenSystem(checker);
  TEditorBox box;
  ShowText(box, u"a wrng word");
  TSpellHighlighter highlighter(box.document(), checker);
  // This reads the extra formats that lie on the first block's layout. They are drawn over the
  // text but are no part of the document's content, so they can come and go without an edit.
  auto underlined = [&] {
    std::vector<std::pair<int, int>> out;
    for (const QTextLayout::FormatRange& r : box.document()->firstBlock().layout()->formats())
      if (r.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline) out.emplace_back(r.start, r.length);
    return out;
  };
  // A new highlighter is switched off and draws nothing until it is enabled.
  EXPECT_TRUE(underlined().empty());
  highlighter.SetEnabled(true);
  EXPECT_EQ(underlined(), (std::vector<std::pair<int, int>>{{2, 4}}));
  EXPECT_FALSE(box.document()->isModified());
  std::string bytes;
  // The false result means there is nothing to save, so the underlines did not count as a change.
  EXPECT_FALSE(box.SaveNoteBody(bytes));
  // Typing is checked as it happens.
  QTextCursor c = box.textCursor();
  c.movePosition(QTextCursor::End);
  c.insertText(" anothr");
  // "a wrng word" is 11 characters long, so after the typed space "anothr" starts at 12 and has 6
  // letters. The first underline stays where it was.
  EXPECT_EQ(underlined(), (std::vector<std::pair<int, int>>{{2, 4}, {12, 6}}));
  highlighter.SetEnabled(false);
  EXPECT_TRUE(underlined().empty());
}

TEST_F(SpellCheck, AnEditorsSpellingAsTheMainWindowUsesIt) {
  TEditorBox box;
  ShowText(box, u"one wrng");
  TEditorSpelling spelling(box, FAppDir, FSettings);
  ASSERT_TRUE(spelling.Checker().IsOpen());
  // Counting all layout formats is enough here, because this text has no others: one format is one
  // misspelled word.
  auto underlines = [&] { return box.document()->firstBlock().layout()->formats().size(); };
  EXPECT_EQ(underlines(), 0);
  spelling.SetLive(true);
  EXPECT_EQ(underlines(), 1);
  EXPECT_TRUE(spelling.Checker().AddToPersonal("wrng"));
  EXPECT_TRUE(QFile::exists(FSettings + "/PersonalWords.dic"));
  spelling.SetLive(false);
  EXPECT_EQ(underlines(), 0);
}

TEST_F(SpellCheck, TheDialogWalksChangesIgnoresAndAdds) {
  TSpellChecker checker;
  OpenSystem(checker);
  TEditorBox box;
  ShowText(box, u"Ths is a tset of wrds and tset again, plus qbkword.");
  // The check starts at the caret and wraps round to it.
  QTextCursor caret = box.textCursor();
  // Position 4 is the start of "is", so "Ths" at 0 lies behind the caret and must come up last,
  // after the check has wrapped round.
  caret.setPosition(4);
  box.setTextCursor(caret);
  TSpellCheckDialog dialog(box, checker);
  // The dialog searches as it is constructed, so the first word is current and selected before any
  // button is used.
  EXPECT_EQ(dialog.CurrentWord(), "tset");
  EXPECT_EQ(box.textCursor().selectedText(), "tset");
  EXPECT_TRUE(dialog.Suggestions().contains("test"));
  dialog.ChangeTo()->setText("test");
  // Change replaces this one occurrence and moves on to the next word; the later "tset" stays and
  // is met again below.
  dialog.Change();
  EXPECT_EQ(dialog.CurrentWord(), "wrds");
  dialog.Ignore();
  EXPECT_EQ(dialog.CurrentWord(), "tset");
  // Ignore passed over a single occurrence, while this makes the checker accept the word from now
  // on, as the check of "tset" further down shows.
  dialog.IgnoreAll();
  EXPECT_EQ(dialog.CurrentWord(), "qbkword");
  dialog.Add();
  EXPECT_EQ(dialog.CurrentWord(), "Ths");
  dialog.Ignore();
  EXPECT_TRUE(dialog.CurrentWord().isEmpty());
  // Once the round is complete no word is current, and searching again does not start a second
  // round.
  EXPECT_FALSE(dialog.FindNext());
  EXPECT_EQ(box.document()->toPlainText(), "Ths is a test of wrds and tset again, plus qbkword.");
  EXPECT_TRUE(checker.Check("qbkword"));
  EXPECT_TRUE(checker.Check("tset"));
  // The change is an edit of the note, in the word's own style.
  std::string bytes;
  ASSERT_TRUE(box.SaveNoteBody(bytes));
  const TRVDocument doc = box.Document();
  // The corrected word joins the text around it: the note is still one item in style 0, not three
  // pieces.
  ASSERT_EQ(doc.Items.size(), 1u);
  EXPECT_EQ(doc.Items[0].StyleNo, 0);
}

TEST_F(SpellCheck, ReadOnlyNotesAreCheckedButNotChanged) {
  TSpellChecker checker;
  OpenSystem(checker);
  TEditorBox box;
  // The load reports false for text that is not RVF but still shows it, so the dialog has words to
  // walk through.
  ASSERT_FALSE(box.LoadNoteBody("plain wrng text"));  // not RVF: shown read-only
  TSpellCheckDialog dialog(box, checker);
  EXPECT_EQ(dialog.CurrentWord(), "wrng");
  dialog.ChangeTo()->setText("wrong");
  dialog.Change();
  EXPECT_EQ(box.document()->toPlainText(), "plain wrng text");
}

// In a real window the underline is drawn under the misspelled word and
// nowhere else.
TEST_F(SpellCheck, AWindowShowsTheUnderlines) {
  TSpellChecker checker;
  OpenSystem(checker);
  TEditorBox box;
  box.resize(480, 160);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  ShowText(box, u"Spelling is chekced while typing.");
  TSpellHighlighter highlighter(box.document(), checker);
  // The short wait lets the pending painting finish, so the two pictures differ by the underline
  // and not by a late repaint.
  QTest::qWait(20);
  const QImage plain = box.grab().toImage();
  highlighter.SetEnabled(true);
  QTest::qWait(20);
  const QImage marked = box.grab().toImage();
  const std::filesystem::path file = std::filesystem::path(QB_EDITOR_TEST_OUTPUT) /
                                     ("spelling-" + QGuiApplication::platformName().toStdString() + ".png");
  EXPECT_TRUE(marked.save(QString::fromStdString(file.string())));
  // The loop below reads both images at the same coordinates, so their sizes have to agree first.
  ASSERT_EQ(plain.size(), marked.size());
  QTextCursor word(box.document());
  // "chekced" takes positions 12 to 18, so the caret rectangles at 12 and 19 mark its left and
  // right edges.
  word.setPosition(12);
  const QRect from = box.cursorRect(word);
  word.setPosition(19);
  const QRect to = box.cursorRect(word);
  // The grabbed image is in device pixels while caret rectangles are in widget units. At a ratio
  // of 2, image pixel 31 falls on widget pixel 15.
  const double scale = marked.devicePixelRatio();
  QRect changed;
  for (int y = 0; y < marked.height(); ++y)
    for (int x = 0; x < marked.width(); ++x)
      if (plain.pixel(x, y) != marked.pixel(x, y)) changed |= QRect(int(x / scale), int(y / scale), 1, 1);
  ASSERT_FALSE(changed.isEmpty());
  // Within the word's width (the viewport sits inside the frame), at or
  // below its baseline.
  const QPoint offset = box.viewport()->mapTo(&box, QPoint(0, 0));
  // Two pixels of slack on each side allow for the ends of the drawn line spreading slightly past
  // the letters.
  EXPECT_GE(changed.left(), from.left() + offset.x() - 2);
  EXPECT_LE(changed.right(), to.left() + offset.x() + 2);
  EXPECT_GE(changed.top(), from.center().y() + offset.y());
  EXPECT_FALSE(box.document()->isModified());
}

}  // namespace
