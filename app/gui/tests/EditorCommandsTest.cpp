// The editor's Insert, Table Editing, Find/Replace and dialog commands in
// the main window, driven through its commands and forms as a user would;
// what the window stores is read back from the notes file with the core
// and the document model, and exported as RTF and HTML.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QPushButton>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>
#include <QTextTable>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <functional>

#include "EditorBox.h"
#include "EditorDialogs.h"
#include "GuiTestEnv.h"
#include "QBMain.h"
#include "QBNoteBody.h"
#include "QBNoteTree.h"
#include "QBNotesFile.h"
#include "QBNotesPane.h"
#include "QBNotesTestSupport.h"
#include "RVExport.h"
#include "RVFile.h"
#include "RVRTF.h"

namespace {

// One notes file for a whole test, holding two ordinary notes and one whose body is not RVF. The
// order of use matters: open the window, edit, select another note, close and destroy the window,
// and only then call Stored, which opens the same file again.
struct TCommandsFixture {
  TFolders Dirs;
  std::string File;
  int64_t Note = -1, Other = -1, Broken = -1;

  TCommandsFixture() {
    Dirs.WriteUserIni();
    File = Dirs.AppDir + "notes.qbk";
    TQBNotesFile f;
    f.New(File);
    TQBNoteTree tree(f);
    tree.Load();
    // Children(-1) gives the top level of the tree, and its first entry is the parent of the three
    // notes.
    const int64_t root = tree.Children(-1).front();
    Note = tree.Add(root, u"note");
    Other = tree.Add(root, u"other");
    Broken = tree.Add(root, u"broken");
    // The length is given because the data is raw bytes: eight characters and the \x01 make nine.
    // The body cannot be read as RVF, and the editor shows it read-only.
    QBTest::StoreRawBody(f, tree, Broken, std::string("no body \x01", 9));
    // The file is closed here so that the window can open it as its own.
    f.Close();
  }

  std::unique_ptr<TMainForm> Open() { return Dirs.OpenWindow(File); }

  // The stored bytes of a note, once the window is gone, read back with
  // the document model.
  TRVDocument Stored(int64_t aID, std::string* aBytes = nullptr) {
    TQBNotesFile f("stored");
    f.Open(File);
    TQBNoteBody body(f);
    EXPECT_TRUE(body.Load(aID));
    TRVDocument doc;
    RVFLoad(body.StoredBytes(), doc);
    // The bytes are handed out only when the caller passes a string for them; the parsed document
    // is returned either way.
    if (aBytes) *aBytes = body.StoredBytes();
    return doc;
  }
};

// Fills in the modal form that aTrigger opens, then accepts it.
void WithForm(const std::function<void()>& aTrigger, const std::function<void(QDialog&)>& aFill) {
  // The timer is set before the trigger runs, because the trigger does not return while the modal
  // form is open. The form's own event loop then fires the timer, which fills in the form and
  // accepts it, and that lets the trigger return.
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    seen = true;
    aFill(*dialog);
    dialog->accept();
  });
  aTrigger();
  // A form that never opened fails here, not in the next one's place.
  QCoreApplication::processEvents();
  EXPECT_TRUE(seen);
}

// The field is found by its object name, so renaming it in the form breaks the tests. A spin box
// also pulls a value outside its range back to the nearest limit.
void SetSpin(QDialog& aForm, const char* aName, int aValue) {
  auto* spin = aForm.findChild<QSpinBox*>(QString::fromLatin1(aName));
  ASSERT_NE(spin, nullptr) << aName;
  spin->setValue(aValue);
}

// The table at the caret is preferred. Otherwise a separate cursor walks from the start of the
// note to the first table, and the editor's caret moves only when the cell is known.
void CaretInCell(TEditorBox& aEditor, int aRow, int aColumn) {
  QTextTable* table = aEditor.CurrentTable();
  if (!table) {
    // The first table of the note.
    QTextCursor c(aEditor.document());
    // The walk ends when the cursor is in a table or can move no further. In the second case the
    // table stays null and the check below fails.
    while (!c.currentTable() && c.movePosition(QTextCursor::NextCharacter)) {
    }
    table = c.currentTable();
  }
  ASSERT_NE(table, nullptr);
  aEditor.setTextCursor(table->cellAt(aRow, aColumn).firstCursorPosition());
}

// Only the document's own items are searched, not tables inside cells. The pointer belongs to the
// document and lasts no longer than it does.
const TRVItem* FirstTable(const TRVDocument& aDoc) {
  for (const TRVItem& i : aDoc.Items)
    if (i.StyleNo == rvsTable && i.Table) return &i;
  return nullptr;
}

// The texts of the items are joined with nothing between them, so paragraphs run together. A cell
// without a document gives an empty text.
std::u16string CellText(const TRVTableCell& aCell) {
  std::u16string text;
  if (aCell.Data)
    for (const TRVItem& i : aCell.Data->Items) text += i.Text;
  return text;
}

// The search moves on by one character after each hit, so overlapping hits count too. The texts
// looked for here cannot overlap themselves.
size_t Count(const std::string& aText, const std::string& aWhat) {
  size_t n = 0;
  for (size_t at = aText.find(aWhat); at != std::string::npos; at = aText.find(aWhat, at + 1)) ++n;
  return n;
}

// These commands share one rule: they are enabled when the caret is in a table of a note that can
// be changed. A test goes through the whole list in each state.
const char* const kTableCommands[] = {"barbtnMergeCells",   "barbtnSplitCells",    "barbtnTableProps",
                                      "barbtnInsertColumn", "barbtnInsertRow",     "barbtnDeleteRows",
                                      "barbtnDeleteColumns", "barbtnBorders",      "barbtnBorderLeft",
                                      "barbtnBorderAll",    "barbtnBorderNone"};

}  // namespace

TEST(EditorCommands, TableEditedInTheWindowIsStoredWithItsShapeAndBorders) {
  TCommandsFixture fx;
  std::unique_ptr<TMainForm> form = fx.Open();
  TEditorBox* editor = form->Notes()->Editor();
  form->Notes()->Select(fx.Note);
  editor->setFocus();
  // The word also leaves a place outside the table, which the test needs later to see the table
  // commands switched off again.
  QTest::keyClicks(editor, "before");
  for (const char* c : kTableCommands) EXPECT_FALSE(form->Command(c)->isEnabled()) << c << ": no table at the caret";

  WithForm([&] { form->Command("barbtnInsertTable")->trigger(); }, [](QDialog& d) {
    SetSpin(d, "edRows", 3);
    SetSpin(d, "edColumns", 3);
  });
  ASSERT_NE(editor->CurrentTable(), nullptr);
  // This pointer is used through all the edits below, which reshape the table but do not replace
  // it.
  QTextTable* table = editor->CurrentTable();
  EXPECT_EQ(table->rows(), 3);
  EXPECT_EQ(table->columns(), 3);
  for (const char* c : kTableCommands) EXPECT_TRUE(form->Command(c)->isEnabled()) << c << ": the caret is in a table";
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Each cell is labelled with its row and column at this moment, so the stored text later
      // shows where every original cell ended up.
      CaretInCell(*editor, r, c);
      QTest::keyClicks(editor, QStringLiteral("c%1%2").arg(r).arg(c));
    }

  // Merge (0,0) and (0,1): a selection from one cell into the next.
  QTextCursor sel = table->cellAt(0, 0).firstCursorPosition();
  // The selection has to run across the cell border, since a selection inside one cell gives
  // nothing to merge.
  sel.setPosition(table->cellAt(0, 1).lastCursorPosition().position(), QTextCursor::KeepAnchor);
  editor->setTextCursor(sel);
  form->Command("barbtnMergeCells")->trigger();
  EXPECT_EQ(table->cellAt(0, 0).columnSpan(), 2);
  // A row below row 1, then the last column goes.
  CaretInCell(*editor, 1, 0);
  // The new row becomes row 2 and the old row 2 moves down to 3, which is why "c21" is expected at
  // (3,1) in the stored note.
  form->Command("barbtnInsertRow")->trigger();
  EXPECT_EQ(table->rows(), 4);
  // Column 2 is the one the merged cell does not reach. Without it the merged cell fills all of
  // row 0.
  CaretInCell(*editor, 0, 2);
  form->Command("barbtnDeleteColumns")->trigger();
  EXPECT_EQ(table->columns(), 2);
  // Borders: (1,0) loses its left side, (3,1) every side.
  CaretInCell(*editor, 1, 0);
  // The border commands work on the state of the cell: its left side is visible, so triggering
  // this one hides it.
  form->Command("barbtnBorderLeft")->trigger();
  CaretInCell(*editor, 3, 1);
  form->Command("barbtnBorderNone")->trigger();
  // Wider borders from "Table Properties": the hidden sides stay hidden.
  WithForm([&] { form->Command("barbtnTableProps")->trigger(); }, [](QDialog& d) {
    // The form has to open with the table's present values, or accepting it would overwrite
    // settings the user did not touch.
    EXPECT_EQ(d.findChild<QSpinBox*>("edCellBorder")->value(), 1);
    SetSpin(d, "edCellBorder", 2);
    SetSpin(d, "edCellPadding", 3);
  });
  // Leaving the table switches the table's commands off.
  editor->moveCursor(QTextCursor::Start);
  EXPECT_FALSE(form->Command("barbtnBorders")->isEnabled());
  EXPECT_FALSE(form->Command("barbtnMergeCells")->isEnabled());

  QTest::qWait(30);
  // The platform name keeps pictures from the offscreen and the windowed run apart.
  const QString shot = QStringLiteral(QB_SCREENSHOT_DIR "/edited_table-%1.png").arg(QGuiApplication::platformName());
  EXPECT_TRUE(form->grab().save(shot)) << shot.toStdString();

  // Going to another note and then destroying the window finishes all its work with the file
  // before the test reads it.
  form->Notes()->Select(fx.Other);
  form->close();
  form.reset();

  const TRVDocument doc = fx.Stored(fx.Note);
  const TRVItem* item = FirstTable(doc);
  ASSERT_NE(item, nullptr);
  const TRVTableItem& t = *item->Table;
  EXPECT_EQ(t.RowCount, 4);
  EXPECT_EQ(t.ColCount, 2);
  EXPECT_EQ(t.BorderWidth, 0) << "no outer border";
  EXPECT_EQ(t.CellBorderWidth, 2);
  EXPECT_EQ(t.CellPadding, 3);
  EXPECT_EQ(t.CellBorderColor, 0) << "black";
  EXPECT_EQ(t.CellHSpacing, -1);
  EXPECT_EQ(t.CellVSpacing, -1);
  // (0,0) spans both columns; every other position is a cell of its own.
  ASSERT_EQ(t.Cells.size(), 7u);
  // Four rows of two columns are eight positions, and the merge covers one of them, which leaves
  // seven cells. Asking for the covered position (0,1) returns the cell that covers it.
  const TRVTableCell* merged = t.CellAt(0, 0);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->ColSpan, 2);
  EXPECT_EQ(t.CellAt(0, 1), merged);
  EXPECT_NE(CellText(*merged).find(u"c00"), std::u16string::npos);
  EXPECT_NE(CellText(*merged).find(u"c01"), std::u16string::npos) << "a merged cell keeps both texts";
  EXPECT_EQ(CellText(*t.CellAt(1, 1)), u"c11");
  EXPECT_EQ(CellText(*t.CellAt(2, 0)), u"") << "the new row is empty";
  EXPECT_EQ(CellText(*t.CellAt(3, 1)), u"c21");
  const TRVBooleanRect& noLeft = t.CellAt(1, 0)->VisibleBorders;
  EXPECT_FALSE(noLeft.Left);
  EXPECT_TRUE(noLeft.Right && noLeft.Top && noLeft.Bottom);
  const TRVBooleanRect& none = t.CellAt(3, 1)->VisibleBorders;
  EXPECT_FALSE(none.Left || none.Right || none.Top || none.Bottom);
  // Row 2 was inserted below the row whose first cell still had all its borders at that time; the
  // left side of (1,0) was hidden afterwards.
  const TRVBooleanRect& all = t.CellAt(2, 1)->VisibleBorders;
  EXPECT_TRUE(all.Left && all.Right && all.Top && all.Bottom) << "the new row has the borders of its neighbours";

  // The exports show the same table.
  const std::string rtf = RVMakeRTF(doc);
  EXPECT_EQ(Count(rtf, "\\row"), 4u);
  // Of the seven cells, (1,0) and (3,1) have no left side, so five are left.
  EXPECT_EQ(Count(rtf, "\\clbrdrl"), 5u) << "seven cells, two without a left side";
  // Only (3,1) lacks its right side, so six of the seven cells write one.
  EXPECT_EQ(Count(rtf, "\\clbrdrr"), 6u);
  const std::string html = RVMakeHTML(doc).HTML;
  EXPECT_EQ(Count(html, "<tr>"), 4u);
  EXPECT_EQ(Count(html, "<td"), 7u);
  EXPECT_EQ(Count(html, "colspan=\"2\""), 1u);
  EXPECT_EQ(Count(html, "border-left:2px solid #000000;"), 5u);
  // The bottom side is likewise missing from (3,1) alone. The width of 2px is the value set in the
  // properties form.
  EXPECT_EQ(Count(html, "border-bottom:2px solid #000000;"), 6u);
  EXPECT_EQ(Count(html, "border-collapse:collapse"), 1u);
}

namespace {

// The picker has to be Qt's own file dialog, since a native one would not be the active modal
// widget that WithForm looks for. The file is selected here and WithForm accepts the dialog.
void PickFile(const std::function<void()>& aTrigger, const std::string& aFile) {
  WithForm(aTrigger, [&](QDialog& d) {
    auto* dialog = qobject_cast<QFileDialog*>(&d);
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(QString::fromStdString(aFile));
  });
}

// Binary mode keeps every byte as it is on disk, which the later comparison with the stored
// picture depends on.
std::string ReadBytes(const std::string& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pointers refer to items of the given document, so it must outlive the list. Pictures inside
// table cells are not collected.
std::vector<const TRVItem*> Pictures(const TRVDocument& aDoc) {
  std::vector<const TRVItem*> out;
  for (const TRVItem& i : aDoc.Items)
    if (i.StyleNo == rvsPicture) out.push_back(&i);
  return out;
}

std::u16string AllText(const TRVDocument& aDoc) { return RVGetPlainText(aDoc); }

}  // namespace

TEST(EditorCommands, PicturesLinksAndFilesAreInsertedIntoTheStoredNote) {
  TCommandsFixture fx;
  const std::string png = fx.Dirs.AppDir + "dot.png";
  // The size of 8 by 6 is what the properties form is later expected to offer as the picture's
  // own.
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString(png)));
  const std::string pngBytes = ReadBytes(png);
  const std::string text = fx.Dirs.AppDir + "words.txt";
  // The two bytes C3 A9 are one letter in UTF-8, and the line ends with CR LF. The stored note is
  // expected to hold that letter and a plain line break.
  std::ofstream(text, std::ios::binary) << "from a file caf\xC3\xA9\r\nnext line";
  // An RVF file with a bold word and a picture.
  const std::string rvf = fx.Dirs.AppDir + "part.rvf";
  {
    TRVDocument part;
    TFontInfo bold;
    bold.Style.Include(fsBold);
    // A new document already has one text style, so the bold one gets number 1, which the item
    // below uses.
    part.Style.TextStyles.push_back(bold);
    part.Items.push_back(TRVItem::MakeText(u"from rvf", 1, 0, true));
    TRVItem picture;
    picture.StyleNo = rvsPicture;
    picture.Options.Include(rvioSameAsPrev);
    picture.PictureClass = "TdxPNGImage";
    picture.PictureData = pngBytes;
    part.Items.push_back(std::move(picture));
    std::ofstream(rvf, std::ios::binary) << RVFSave(part);
  }
  const std::string broken = fx.Dirs.AppDir + "broken.png";
  // The extension and the first bytes are those of a PNG but no image follows, so the file passes
  // the dialog and fails only when it is decoded.
  std::ofstream(broken, std::ios::binary) << "\x89PNG but nothing more";

  std::unique_ptr<TMainForm> form = fx.Open();
  TEditorBox* editor = form->Notes()->Editor();
  form->Notes()->Select(fx.Note);
  editor->setFocus();
  QTest::keyClicks(editor, "pictures ");
  PickFile([&] { form->Command("barbtnInsertPicture")->trigger(); }, png);
  QTest::keyClicks(editor, " and ");
  PickFile([&] { form->Command("barbtnInsertPicture")->trigger(); }, png);
  // The second picture, just before the caret, gets a size and sits in
  // the middle of its line.
  ASSERT_TRUE(form->Command("barbtnObjectProps")->isEnabled());
  // Alt+Enter in the editor, once the window is active again after the
  // file dialog.
  form->activateWindow();
  // The key press below depends on the editor having the focus, and a window that is not active
  // cannot give it that.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  editor->setFocus();
  WithForm([&] { QTest::keyClick(editor, Qt::Key_Return, Qt::AltModifier); }, [](QDialog& d) {
    EXPECT_EQ(d.findChild<QSpinBox*>("edWidth")->value(), 8) << "the picture's own size";
    // Only the second picture gets a size. The first is left alone, so the two show what is stored
    // with and without one.
    SetSpin(d, "edWidth", 40);
    SetSpin(d, "edHeight", 30);
    // Entry 2 of the list is the middle alignment, stored as rvvaAbsMiddle.
    d.findChild<QComboBox*>("cbVAlign")->setCurrentIndex(2);
  });
  // A file that is no picture is reported and inserts nothing.
  QString reported;
  // Two timers are nested because two modal windows follow each other. The outer one fires while
  // the file dialog is open; 50 ms later that dialog has been accepted and the error box is the
  // active one. Closing the box lets the trigger return.
  QTimer::singleShot(0, [&] {
    // The error box shown once the file dialog has closed.
    QTimer::singleShot(50, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        reported = box->text();
        box->close();
      }
    });
  });
  PickFile([&] { form->Command("barbtnInsertPicture")->trigger(); }, broken);
  EXPECT_EQ(reported, "The file holds no picture this program can read.");

  QTest::keyClicks(editor, " see ");
  WithForm([&] { form->Command("barbtnInsertLink")->trigger(); }, [](QDialog& d) {
    d.findChild<QLineEdit*>("edText")->setText("our site");
    d.findChild<QLineEdit*>("edTarget")->setText("https://example.org/x");
  });
  QTest::keyClicks(editor, " after");
  // A new paragraph separates the inserted file from the link's line.
  QTest::keyClick(editor, Qt::Key_Return);
  PickFile([&] { form->Command("barbtnInsertFile")->trigger(); }, text);
  QTest::keyClick(editor, Qt::Key_Return);
  PickFile([&] { form->Command("barbtnInsertFile")->trigger(); }, rvf);
  form->Notes()->Select(fx.Other);
  form->close();
  form.reset();

  const TRVDocument doc = fx.Stored(fx.Note);
  const std::vector<const TRVItem*> pictures = Pictures(doc);
  ASSERT_EQ(pictures.size(), 3u) << "two from the picture file, one from the RVF file, none from the broken file";
  for (const TRVItem* p : {pictures[0], pictures[1]}) {
    EXPECT_EQ(p->PictureClass, "TdxPNGImage");
    // Equal bytes mean the picture was stored as the file had it and not encoded again.
    EXPECT_EQ(p->PictureData, pngBytes) << "the file's own bytes";
  }
  EXPECT_EQ(pictures[2]->PictureClass, "TdxPNGImage");
  EXPECT_EQ(pictures[0]->VAlign, rvvaAbsTop) << "aligned to the line's top";
  // A picture shown in its own size carries no width entry at all, so its absence is checked
  // rather than a value of 8.
  EXPECT_EQ(pictures[0]->ExtraValue("width"), nullptr);
  EXPECT_EQ(pictures[1]->VAlign, rvvaAbsMiddle);
  ASSERT_NE(pictures[1]->ExtraValue("width"), nullptr);
  EXPECT_EQ(*pictures[1]->ExtraValue("width"), u"40");
  EXPECT_EQ(*pictures[1]->ExtraValue("height"), u"30");
  bool link = false, plainAfter = false;
  for (const TRVItem& i : doc.Items) {
    // A link is two things together: the target in the item's tag and a text style marked as a
    // jump. The text after it must have neither.
    if (i.Text == u"our site") link = i.Tag == u"https://example.org/x" && doc.Style.TextStyles.at(size_t(i.StyleNo)).Jump;
    if (i.Text == u" after") plainAfter = !doc.Style.TextStyles.at(size_t(i.StyleNo)).Jump && i.Tag.empty();
  }
  EXPECT_TRUE(link);
  EXPECT_TRUE(plainAfter) << "typing goes on after the link as plain text";
  EXPECT_NE(AllText(doc).find(u"from a file caf\u00E9\nnext line"), std::u16string::npos)
      << "the text file's lines, read as UTF-8";
  const TRVItem* fromRVF = nullptr;
  // Items are found by their text, because the number of items before them depends on how the runs
  // were split.
  for (const TRVItem& i : doc.Items)
    if (i.Text == u"from rvf") fromRVF = &i;
  ASSERT_NE(fromRVF, nullptr);
  // The inserted file's style 1 may have another number in this note, so the style is looked up
  // through the item.
  EXPECT_TRUE(doc.Style.TextStyles.at(size_t(fromRVF->StyleNo)).Style.Has(fsBold));
}

TEST(EditorCommands, FindAndReplaceCrossRunsAndTableCellsIgnoringCase) {
  TCommandsFixture fx;
  std::unique_ptr<TMainForm> form = fx.Open();
  TEditorBox* editor = form->Notes()->Editor();
  form->Notes()->Select(fx.Note);
  editor->setFocus();
  // "Hello wor" plain and "ld" bold: the word crosses two items.
  QTest::keyClicks(editor, "Hello wor");
  // Nothing is selected, so the command sets the style for what is typed next. Triggering it again
  // ends the bold run after "ld".
  form->Command("barbtnBold")->trigger();
  QTest::keyClicks(editor, "ld");
  form->Command("barbtnBold")->trigger();
  QTest::keyClicks(editor, " again");
  QTest::keyClick(editor, Qt::Key_Return);
  ASSERT_TRUE(editor->InsertTable(1, 2));
  CaretInCell(*editor, 0, 1);
  QTest::keyClicks(editor, "WORLD here");
  // The search runs on from the caret, so it has to start ahead of both occurrences.
  editor->moveCursor(QTextCursor::Start);

  // Ctrl+H in the editor opens the form with the replacement.
  QTest::keyClick(editor, Qt::Key_H, Qt::ControlModifier);
  TFindReplaceDialog* dialog = form->FindReplace();
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->ReplaceEdit()->isHidden());
  dialog->FindEdit()->setText("world");
  dialog->ReplaceEdit()->setText("Earth");
  ASSERT_TRUE(dialog->FindNext());
  EXPECT_EQ(editor->textCursor().selectedText(), "world") << "found across the two runs";
  // One call replaces the selected match and then selects the next. That one is in capitals, which
  // shows that case is ignored.
  ASSERT_TRUE(dialog->ReplaceNext());
  EXPECT_EQ(editor->textCursor().selectedText(), "WORLD") << "the next one, in the table's cell";
  // The first occurrence is already replaced, so the one in the table cell is all that is left.
  EXPECT_EQ(dialog->ReplaceAll(), 1);
  EXPECT_EQ(dialog->Status(), "1 replaced.");
  dialog->FindEdit()->setText("absent");
  EXPECT_FALSE(dialog->FindNext());
  EXPECT_EQ(dialog->Status(), "\"absent\" was not found.");
  // One undo takes "Replace all" back.
  form->Command("barbtnUndo")->trigger();
  EXPECT_NE(editor->toPlainText().indexOf("WORLD here"), -1);
  // Redo brings the replacement back, because the stored note is checked for "Earth" in the cell.
  form->Command("barbtnRedo")->trigger();
  dialog->hide();
  form->Notes()->Select(fx.Other);
  form->close();
  form.reset();

  const TRVDocument doc = fx.Stored(fx.Note);
  ASSERT_FALSE(doc.Items.empty());
  EXPECT_EQ(doc.Items[0].Text, u"Hello Earth");
  // The match began in the plain run and ended in the bold one, so the two possible sources of the
  // style can be told apart.
  EXPECT_FALSE(doc.Style.TextStyles.at(size_t(doc.Items[0].StyleNo)).Style.Has(fsBold))
      << "the replacement takes the style of the text's first character";
  const TRVItem* table = FirstTable(doc);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(CellText(*table->Table->CellAt(0, 1)), u"Earth here");
}

TEST(EditorCommands, ParagraphListAndFontDialogsChangeTheNote) {
  TCommandsFixture fx;
  std::unique_ptr<TMainForm> form = fx.Open();
  TEditorBox* editor = form->Notes()->Editor();
  form->Notes()->Select(fx.Note);
  editor->setFocus();
  QTest::keyClicks(editor, "a paragraph");
  WithForm([&] { form->Command("barbtnParagraph")->trigger(); }, [](QDialog& d) {
    // The entries of the list stand in the order of the alignment values, so the value itself
    // serves as the index.
    d.findChild<QComboBox*>("cbAlignment")->setCurrentIndex(int(rvaRight));
    SetSpin(d, "edLeftIndent", 30);
    SetSpin(d, "edSpaceAfter", 6);
  });
  WithForm([&] { form->Command("barbtnBulletsNumbering")->trigger(); },
           [](QDialog& d) { d.findChild<QComboBox*>("cbListStyle")->setCurrentIndex(5); });  // i, ii, iii
  // The paragraph and list commands work on the paragraph at the caret, but the font applies to
  // selected text.
  editor->selectAll();
  WithForm([&] { form->Command("barbtnFont")->trigger(); }, [](QDialog& d) {
    auto* fonts = qobject_cast<QFontDialog*>(&d);
    ASSERT_NE(fonts, nullptr);
    // Effects and size: the offscreen platform's fonts may have no bold face.
    QFont f = fonts->currentFont();
    f.setUnderline(true);
    f.setStrikeOut(true);
    f.setPointSize(16);
    fonts->setCurrentFont(f);
  });
  form->Notes()->Select(fx.Other);
  form->close();
  form.reset();

  const TRVDocument doc = fx.Stored(fx.Note);
  const TRVItem* marker = nullptr;
  const TRVItem* text = nullptr;
  for (const TRVItem& i : doc.Items) {
    // The list marker is an item of its own ahead of the text. It holds the numbers of its list
    // and level, and the paragraph format is reached through the text item.
    if (i.StyleNo == rvsListMarker) marker = &i;
    if (i.Text == u"a paragraph") text = &i;
  }
  ASSERT_TRUE(marker && text);
  const TRVListInfo& list = doc.Style.ListStyles.at(size_t(marker->ListNo));
  EXPECT_EQ(list.Levels.at(size_t(marker->Level)).ListType, rvlstLowerRoman);
  const TParaInfo& para = doc.Style.ParaStyles.at(size_t(text->ParaNo));
  EXPECT_EQ(para.Alignment, rvaRight);
  EXPECT_EQ(para.SpaceAfter, 6);
  const TFontInfo& font = doc.Style.TextStyles.at(size_t(text->StyleNo));
  EXPECT_TRUE(font.Style.Has(fsUnderline));
  EXPECT_TRUE(font.Style.Has(fsStrikeOut));
  EXPECT_EQ(font.Size, 16);
}

TEST(EditorCommands, AReadOnlyBodyOffersNoneOfTheChangingCommands) {
  TCommandsFixture fx;
  std::unique_ptr<TMainForm> form = fx.Open();
  TEditorBox* editor = form->Notes()->Editor();
  form->Notes()->Select(fx.Note);
  // With the caret in a new table the table commands are on, so finding them off below is due to
  // the change of note.
  ASSERT_TRUE(editor->InsertTable(2, 2));
  ASSERT_TRUE(form->Command("barbtnBorders")->isEnabled());
  form->Notes()->Select(fx.Broken);
  ASSERT_TRUE(editor->isReadOnly());
  for (const char* c : {"barbtnInsertTable", "barbtnInsertPicture", "barbtnInsertLink", "barbtnInsertFile",
                        "barbtnReplace", "barbtnFont", "barbtnParagraph", "barbtnBulletsNumbering",
                        "barbtnObjectProps"})
    EXPECT_FALSE(form->Command(c)->isEnabled()) << c;
  for (const char* c : kTableCommands) EXPECT_FALSE(form->Command(c)->isEnabled()) << c;
  EXPECT_TRUE(form->Command("barbtnFind")->isEnabled()) << "finding changes nothing";
  // Called anyway, the editor's commands leave the body alone.
  const QString shown = editor->toPlainText();
  EXPECT_FALSE(editor->InsertTable(2, 2));
  // The body does contain "no", so a count of 0 shows that the replacement was refused and not
  // that nothing matched.
  EXPECT_EQ(editor->ReplaceAll(QStringLiteral("no"), QStringLiteral("yes")), 0);
  editor->InsertHyperlink(QStringLiteral("x"), QStringLiteral("https://example.org/"));
  // Comparing the whole text covers all three calls at once, including the link, whose call gives
  // no result to check.
  EXPECT_EQ(editor->toPlainText(), shown);
  // The find form (Ctrl+F) offers only finding.
  editor->setFocus();
  QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(form->FindReplace()->isVisible());
  // The form can be opened on a note that cannot be changed, so the replacing button itself has to
  // be disabled.
  EXPECT_FALSE(form->FindReplace()->findChild<QPushButton*>("btnReplaceAll")->isEnabled());
  form->FindReplace()->hide();
}
