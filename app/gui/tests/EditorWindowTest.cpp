// The note editor in the main window, driven through the ribbon as a user
// would: typing, formatting by the toolbar buttons and the font boxes,
// pasting HTML, spelling, export; and a body that failed to load, which
// offers only what leaves it alone. What the window stores is read back
// from the notes file with the core.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFontComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QRadioButton>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <filesystem>

#include "EditorBox.h"
#include "NotePrinting.h"
#include "GuiTestEnv.h"
#include "QBMain.h"
#include "QBNoteBody.h"
#include "QBNoteTree.h"
#include "QBNotesFile.h"
#include "QBNotesPane.h"
#include "QBNotesTestSupport.h"
#include "QBSettingsForm.h"
#include "RVExport.h"
#include "RVFile.h"
#include "SpellCheck.h"
#include "StyleBoxes.h"

namespace {

// A notes file with a root and two notes, one of them with a body that is
// no RVF.
struct TNotesFixture {
  TFolders Dirs;
  std::string File;
  int64_t Root = -1, Note = -1, Other = -1, Broken = -1;
  const std::string BrokenBytes = std::string("not a body \x01\x02", 13);

  explicit TNotesFixture(const std::string& aIni = {}) {
    Dirs.WriteUserIni(aIni);
    File = Dirs.AppDir + "notes.qbk";
    TQBNotesFile f;
    f.New(File);
    TQBNoteTree tree(f);
    tree.Load();
    Root = tree.Children(-1).front();
    Note = tree.Add(Root, u"note");
    Other = tree.Add(Root, u"other");
    Broken = tree.Add(Root, u"broken");
    QBTest::StoreRawBody(f, tree, Broken, BrokenBytes);
    f.Close();
  }

  std::unique_ptr<TMainForm> Open() { return Dirs.OpenWindow(File); }

  // The stored body of a note, read with the core once the window is gone.
  TQBNoteBody* Stored(int64_t aID) {
    FFile = std::make_unique<TQBNotesFile>("stored");
    FFile->Open(File);
    FBody = std::make_unique<TQBNoteBody>(*FFile);
    EXPECT_TRUE(FBody->Load(aID));
    return FBody.get();
  }

private:
  std::unique_ptr<TQBNotesFile> FFile;
  std::unique_ptr<TQBNoteBody> FBody;
};

QToolButton* Button(TMainForm& aForm, const char* aName) {
  auto* b = aForm.findChild<QToolButton*>(QString::fromLatin1(aName));
  EXPECT_NE(b, nullptr) << aName;
  return b;
}

void SelectText(TEditorBox& aEditor, const QString& aText) {
  const int at = aEditor.toPlainText().indexOf(aText);
  ASSERT_GE(at, 0) << aText.toStdString();
  QTextCursor c = aEditor.textCursor();
  c.setPosition(at);
  c.setPosition(at + int(aText.size()), QTextCursor::KeepAnchor);
  aEditor.setTextCursor(c);
}

void CaretAt(TEditorBox& aEditor, int aPosition) {
  QTextCursor c = aEditor.textCursor();
  c.setPosition(aPosition);
  aEditor.setTextCursor(c);
}

// The stored items that hold text, with their text styles.
std::vector<std::pair<std::u16string, const TFontInfo*>> Runs(const TRVDocument& aDoc) {
  std::vector<std::pair<std::u16string, const TFontInfo*>> out;
  for (const TRVItem& i : aDoc.Items)
    if (i.StyleNo >= 0 && !i.Text.empty()) out.emplace_back(i.Text, &aDoc.Style.TextStyles.at(size_t(i.StyleNo)));
  return out;
}

const TFontInfo* StyleOf(const TRVDocument& aDoc, const std::u16string& aText) {
  for (const auto& [text, style] : Runs(aDoc))
    if (text == aText) return style;
  return nullptr;
}

const char* const kChangingCommands[] = {
    "barbtnPaste",      "barbtnBold",     "barbtnItalic",      "barbtnUnderline", "barbtnStrikeOut",
    "barbtnAlignLeft",  "barbtnAlignCenter", "barbtnAlignRight", "barbtnJustify",  "barbtnBullets",
    "barbtnNumbering",  "barbtnIncIndent", "barbtnDecIndent",   "barbtnSpellCheck", "barbtnPageSetup",
    "barbtnCut",        "barbtnUndo",     "barbtnRedo"};

}  // namespace

TEST(EditorWindow, TypeFormatPasteAndStore) {
  TNotesFixture fx;
  std::unique_ptr<TMainForm> form = fx.Open();
  TQBNotesPane* notes = form->Notes();
  TEditorBox* editor = notes->Editor();
  ASSERT_TRUE(notes->File().IsOpen());
  notes->Select(fx.Note);
  ASSERT_EQ(notes->CurrentID(), fx.Note);
  for (const char* c : kChangingCommands)
    if (std::string(c) != "barbtnCut" && std::string(c) != "barbtnUndo" && std::string(c) != "barbtnRedo") {
      EXPECT_TRUE(form->Command(c)->isEnabled()) << c;
    }
  EXPECT_FALSE(form->Command("barbtnCut")->isEnabled()) << "nothing is selected";
  EXPECT_FALSE(form->Command("barbtnUndo")->isEnabled()) << "nothing to undo";
  EXPECT_FALSE(form->Command("barbtnCopy")->isEnabled());

  // Typed, then bold by the toolbar button, then plain again.
  editor->setFocus();
  QTest::keyClicks(editor, "plain ");
  EXPECT_FALSE(form->Command("barbtnBold")->isChecked());
  QTest::mouseClick(Button(*form, "barbtnBold"), Qt::LeftButton);
  EXPECT_TRUE(form->Command("barbtnBold")->isChecked());
  QTest::keyClicks(editor, "strong");
  QTest::mouseClick(Button(*form, "barbtnBold"), Qt::LeftButton);
  QTest::keyClicks(editor, " end");
  EXPECT_EQ(editor->toPlainText(), "plain strong end");
  // Undo and redo follow the editor's history.
  EXPECT_TRUE(form->Command("barbtnUndo")->isEnabled());
  EXPECT_FALSE(form->Command("barbtnRedo")->isEnabled());
  form->Command("barbtnUndo")->trigger();
  EXPECT_NE(editor->toPlainText(), "plain strong end");
  ASSERT_TRUE(form->Command("barbtnRedo")->isEnabled());
  form->Command("barbtnRedo")->trigger();
  EXPECT_EQ(editor->toPlainText(), "plain strong end");

  // The caret's state shows in the buttons and the boxes.
  CaretAt(*editor, 9);
  EXPECT_TRUE(form->Command("barbtnBold")->isChecked());
  CaretAt(*editor, 3);
  EXPECT_FALSE(form->Command("barbtnBold")->isChecked());
  auto* size = form->findChild<QComboBox*>("cbFontSize");
  auto* font = form->findChild<QFontComboBox*>("cbFontName");
  ASSERT_TRUE(size && font);
  EXPECT_TRUE(size->isEnabled());
  EXPECT_EQ(size->currentText(), "10");

  // A size typed into the box applies to the selection; cut and copy wake.
  SelectText(*editor, "strong");
  EXPECT_TRUE(form->Command("barbtnCut")->isEnabled());
  EXPECT_TRUE(form->Command("barbtnCopy")->isEnabled());
  size->lineEdit()->selectAll();
  QTest::keyClicks(size->lineEdit(), "14");
  QTest::keyClick(size->lineEdit(), Qt::Key_Return);
  CaretAt(*editor, 3);
  EXPECT_EQ(size->currentText(), "10");
  CaretAt(*editor, 9);
  EXPECT_EQ(size->currentText(), "14") << "the box follows the caret";
  EXPECT_TRUE(editor->document()->isModified());
  // A colour picked in the "Font color" box colours the selection.
  auto* colour = form->findChild<TColorBox*>("cbFontColor");
  ASSERT_NE(colour, nullptr);
  SelectText(*editor, " end");
  colour->setCurrentIndex(colour->findText("Red"));
  CaretAt(*editor, 3);
  EXPECT_EQ(colour->currentText(), "Black") << "the box follows the caret";

  // Centred by its button; the alignment buttons are one of four.
  QTest::mouseClick(Button(*form, "barbtnAlignCenter"), Qt::LeftButton);
  EXPECT_TRUE(form->Command("barbtnAlignCenter")->isChecked());
  EXPECT_FALSE(form->Command("barbtnAlignLeft")->isChecked());

  // HTML from the clipboard through the "Paste" button, at the end.
  editor->moveCursor(QTextCursor::End);
  auto* mime = new QMimeData;
  mime->setHtml(QStringLiteral("<p><i>pasted</i> and <a href=\"https://example.org/\">a link</a></p>"));
  QGuiApplication::clipboard()->setMimeData(mime);
  QTest::mouseClick(Button(*form, "barbtnPaste"), Qt::LeftButton);
  EXPECT_NE(editor->toPlainText().indexOf("pasted and a link"), -1) << editor->toPlainText().toStdString();

  WaitFor([] { return false; }, 30);
  const QString shot = QStringLiteral(QB_SCREENSHOT_DIR "/editor_window-%1.png").arg(QGuiApplication::platformName());
  ASSERT_TRUE(form->grab().save(shot)) << shot.toStdString();

  // Another note posts this one; closing the window writes nothing more.
  notes->Select(fx.Other);
  form->close();
  form.reset();

  const TRVDocument& doc = fx.Stored(fx.Note)->Document();
  const TFontInfo* plain = StyleOf(doc, u"plain ");
  const TFontInfo* strong = StyleOf(doc, u"strong");
  const TFontInfo* end = StyleOf(doc, u" end");
  const TFontInfo* pasted = StyleOf(doc, u"pasted");
  const TFontInfo* link = StyleOf(doc, u"a link");
  ASSERT_TRUE(plain && strong && end && pasted && link) << "runs: " << Runs(doc).size();
  EXPECT_FALSE(plain->Style.Has(fsBold));
  EXPECT_TRUE(strong->Style.Has(fsBold));
  EXPECT_EQ(strong->Size, 14);
  EXPECT_EQ(plain->Size, 10);
  EXPECT_FALSE(end->Style.Has(fsBold));
  EXPECT_EQ(end->Color, 0x0000FF) << "red, stored blue-green-red";
  EXPECT_EQ(plain->Color, clWindowText);
  EXPECT_TRUE(pasted->Style.Has(fsItalic));
  EXPECT_EQ(pasted->FontName, u"Times New Roman") << "the importer's default font";
  EXPECT_TRUE(link->Jump);
  bool target = false;
  for (const TRVItem& i : doc.Items) target = target || (i.Text == u"a link" && i.Tag == u"https://example.org/");
  EXPECT_TRUE(target);
  EXPECT_EQ(doc.Style.ParaStyles.at(size_t(doc.Items.front().ParaNo)).Alignment, rvaCenter);
}

TEST(EditorWindow, ABodyThatFailedToLoadIsReadOnlyAndNeverWritten) {
  TNotesFixture fx;
  std::unique_ptr<TMainForm> form = fx.Open();
  TQBNotesPane* notes = form->Notes();
  TEditorBox* editor = notes->Editor();
  notes->Select(fx.Broken);
  ASSERT_EQ(notes->CurrentID(), fx.Broken);
  EXPECT_TRUE(editor->isReadOnly());
  EXPECT_FALSE(notes->NoticeLabel()->isHidden());
  for (const char* c : kChangingCommands) EXPECT_FALSE(form->Command(c)->isEnabled()) << c;
  for (const char* box : {"cbFontName", "cbFontSize", "cbFontColor", "cbBackColor"})
    EXPECT_FALSE(form->findChild<QWidget*>(box)->isEnabled()) << box;
  // What leaves the note alone stays.
  for (const char* c : {"barbtnSelectAll", "barbtnExport", "pmExportItem", "barbtnPrint", "barbtnPrintPreview"})
    EXPECT_TRUE(form->Command(c)->isEnabled()) << c;
  form->Command("barbtnSelectAll")->trigger();
  EXPECT_TRUE(form->Command("barbtnCopy")->isEnabled());
  EXPECT_FALSE(form->Command("barbtnCut")->isEnabled());

  // Keys, shortcuts and a paste change nothing.
  auto* mime = new QMimeData;
  mime->setHtml(QStringLiteral("<b>pasted</b>"));
  QGuiApplication::clipboard()->setMimeData(mime);
  editor->setFocus();
  editor->moveCursor(QTextCursor::End);
  const QString shown = editor->toPlainText();
  QTest::keyClicks(editor, "typed");
  QTest::keyClick(editor, Qt::Key_B, Qt::ControlModifier);
  QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(editor->toPlainText(), shown);

  // A writable note next door gets its commands back.
  notes->Select(fx.Other);
  EXPECT_FALSE(editor->isReadOnly());
  EXPECT_TRUE(form->Command("barbtnBold")->isEnabled());
  EXPECT_TRUE(form->findChild<QWidget*>("cbFontSize")->isEnabled());
  notes->Select(fx.Broken);
  EXPECT_FALSE(form->Command("barbtnBold")->isEnabled());
  form->close();
  form.reset();
  EXPECT_EQ(fx.Stored(fx.Broken)->StoredBytes(), fx.BrokenBytes);

  // Without a note (no file) every editor command is off.
  TFolders empty;
  empty.WriteUserIni();
  TMainForm none(empty.Startup());
  for (const char* c : {"barbtnBold", "barbtnCopy", "barbtnSelectAll", "barbtnExport", "barbtnPrint"})
    EXPECT_FALSE(none.Command(c)->isEnabled()) << c;
}

TEST(EditorWindow, ExportItemWritesTheNoteInTheChosenFormat) {
  TNotesFixture fx;
  std::unique_ptr<TMainForm> form = fx.Open();
  form->Notes()->Select(fx.Note);
  QTest::keyClicks(form->Notes()->Editor(), "menu <x>");
  const std::string target = fx.Dirs.AppDir + "exported";
  QString title;
  QTimer::singleShot(0, form.get(), [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    dialog->selectNameFilter(QString::fromUtf8(RVExportFilter(efHTMLPlain)));
    dialog->selectFile(QString::fromStdString(target));
    static_cast<QDialog*>(dialog)->accept();
  });
  form->Command("pmExportItem")->trigger();
  EXPECT_EQ(title, "Export Item");
  const std::string page = ReadText(target + ".html");
  EXPECT_NE(page.find("<title>note</title>"), std::string::npos) << page;
  EXPECT_NE(page.find("menu &lt;x&gt;"), std::string::npos) << page;
}

TEST(EditorWindow, SpellingLiveFromTheSettingsAndOnF7) {
  TNotesFixture fx("AutoSpellCheck=1\n");
  std::unique_ptr<TMainForm> form = fx.Open();
  TEditorSpelling* spelling = form->Spelling();
  ASSERT_NE(spelling, nullptr);
  EXPECT_TRUE(spelling->Live());
  form->Notes()->Select(fx.Note);
  TEditorBox* editor = form->Notes()->Editor();
  QTest::keyClicks(editor, "good wrold");
  if (!spelling->Checker().IsOpen()) GTEST_SKIP() << "no en_US dictionary";
  const QTextBlock block = editor->document()->firstBlock();
  ASSERT_EQ(block.layout()->formats().size(), 1) << "one word underlined";
  EXPECT_EQ(block.layout()->formats().front().start, 5);

  // F7 opens the dialog on the misspelled word.
  QString word;
  QTimer::singleShot(0, form.get(), [&] {
    auto* dialog = qobject_cast<TSpellCheckDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    word = dialog->CurrentWord();
    dialog->reject();
  });
  QTest::keyClick(editor, Qt::Key_F7);
  EXPECT_EQ(word, "wrold");
  EXPECT_FALSE(editor->document()->isModified() && editor->toPlainText() != "good wrold");

  // The settings dialog: "Apply" keeps the live mode until the next start
  // (the option says so); "Cancel" reads the file again and follows it.
  TSettingsForm* dlg = form->SettingsForm();
  dlg->show();
  dlg->cbAutoSpellCheck->setChecked(false);
  dlg->btnApplyClick();
  EXPECT_FALSE(form->Settings().AutoSpellCheck);
  EXPECT_TRUE(spelling->Live());
  dlg->show();
  dlg->btnCancelClick();
  EXPECT_FALSE(spelling->Live());
  EXPECT_TRUE(block.layout()->formats().isEmpty());
}

// "Page Setup" from the application menu turns the note's page, which is
// stored with the note; "Print Preview" shows it and changes nothing.
TEST(EditorWindow, PageSetupAndPrintPreviewFromTheMenu) {
  TNotesFixture fx;
  std::unique_ptr<TMainForm> form = fx.Open();
  form->Notes()->Select(fx.Note);
  TEditorBox* editor = form->Notes()->Editor();
  QTest::keyClicks(editor, "on a page");
  editor->document()->setModified(false);
  bool previewed = false;
  QTimer::singleShot(0, form.get(), [&] {
    QWidget* modal = QApplication::activeModalWidget();
    previewed = modal && QString::fromLatin1(modal->metaObject()->className()) == "QPrintPreviewDialog";
    if (modal) static_cast<QDialog*>(modal)->reject();
  });
  form->Command("barbtnPrintPreview")->trigger();
  EXPECT_TRUE(previewed);
  EXPECT_FALSE(editor->document()->isModified());

  bool turned = false;
  QTimer::singleShot(0, form.get(), [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    for (QRadioButton* b : dialog->findChildren<QRadioButton*>())
      if (b->objectName() == "landscape") {
        b->click();
        turned = true;
      }
    if (turned) dialog->accept();
    else dialog->reject();
  });
  form->Command("barbtnPageSetup")->trigger();
  if (!turned) GTEST_SKIP() << "a printer is installed: Qt's own page dialog was shown";
  EXPECT_TRUE(editor->document()->isModified());
  form->Notes()->Select(fx.Other);
  form->close();
  form.reset();
  EXPECT_EQ(RVPageLayout(fx.Stored(fx.Note)->Document()).orientation(), QPageLayout::Landscape);
}
