// The editor's Insert, Table Editing, Find/Replace and dialog commands in
// the main window, driven through its commands and forms as a user would;
// what the window stores is read back from the notes file with the core
// and the document model, and exported as RTF and HTML.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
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
    const int64_t root = tree.Children(-1).front();
    Note = tree.Add(root, u"note");
    Other = tree.Add(root, u"other");
    Broken = tree.Add(root, u"broken");
    QBTest::StoreRawBody(f, tree, Broken, std::string("no body \x01", 9));
    f.Close();
  }

  std::unique_ptr<TMainForm> Open() {
    TQBStartup s = Dirs.Startup();
    s.Args = {File};
    auto form = std::make_unique<TMainForm>(s);
    form->resize(1000, 650);
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    return form;
  }

  // The stored bytes of a note, once the window is gone, read back with
  // the document model.
  TRVDocument Stored(int64_t aID, std::string* aBytes = nullptr) {
    TQBNotesFile f("stored");
    f.Open(File);
    TQBNoteBody body(f);
    EXPECT_TRUE(body.Load(aID));
    TRVDocument doc;
    RVFLoad(body.StoredBytes(), doc);
    if (aBytes) *aBytes = body.StoredBytes();
    return doc;
  }
};

// Fills in the modal form that aTrigger opens, then accepts it.
void WithForm(const std::function<void()>& aTrigger, const std::function<void(QDialog&)>& aFill) {
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    seen = true;
    aFill(*dialog);
    dialog->accept();
  });
  aTrigger();
  EXPECT_TRUE(seen);
}

void SetSpin(QDialog& aForm, const char* aName, int aValue) {
  auto* spin = aForm.findChild<QSpinBox*>(QString::fromLatin1(aName));
  ASSERT_NE(spin, nullptr) << aName;
  spin->setValue(aValue);
}

void CaretInCell(TEditorBox& aEditor, int aRow, int aColumn) {
  QTextTable* table = aEditor.CurrentTable();
  if (!table) {
    // The first table of the note.
    QTextCursor c(aEditor.document());
    while (!c.currentTable() && c.movePosition(QTextCursor::NextCharacter)) {
    }
    table = c.currentTable();
  }
  ASSERT_NE(table, nullptr);
  aEditor.setTextCursor(table->cellAt(aRow, aColumn).firstCursorPosition());
}

const TRVItem* FirstTable(const TRVDocument& aDoc) {
  for (const TRVItem& i : aDoc.Items)
    if (i.StyleNo == rvsTable && i.Table) return &i;
  return nullptr;
}

std::u16string CellText(const TRVTableCell& aCell) {
  std::u16string text;
  if (aCell.Data)
    for (const TRVItem& i : aCell.Data->Items) text += i.Text;
  return text;
}

size_t Count(const std::string& aText, const std::string& aWhat) {
  size_t n = 0;
  for (size_t at = aText.find(aWhat); at != std::string::npos; at = aText.find(aWhat, at + 1)) ++n;
  return n;
}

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
  QTest::keyClicks(editor, "before");
  for (const char* c : kTableCommands) EXPECT_FALSE(form->Command(c)->isEnabled()) << c << ": no table at the caret";

  WithForm([&] { form->Command("barbtnInsertTable")->trigger(); }, [](QDialog& d) {
    SetSpin(d, "edRows", 3);
    SetSpin(d, "edColumns", 3);
  });
  ASSERT_NE(editor->CurrentTable(), nullptr);
  QTextTable* table = editor->CurrentTable();
  EXPECT_EQ(table->rows(), 3);
  EXPECT_EQ(table->columns(), 3);
  for (const char* c : kTableCommands) EXPECT_TRUE(form->Command(c)->isEnabled()) << c << ": the caret is in a table";
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      CaretInCell(*editor, r, c);
      QTest::keyClicks(editor, QStringLiteral("c%1%2").arg(r).arg(c));
    }

  // Merge (0,0) and (0,1): a selection from one cell into the next.
  QTextCursor sel = table->cellAt(0, 0).firstCursorPosition();
  sel.setPosition(table->cellAt(0, 1).lastCursorPosition().position(), QTextCursor::KeepAnchor);
  editor->setTextCursor(sel);
  form->Command("barbtnMergeCells")->trigger();
  EXPECT_EQ(table->cellAt(0, 0).columnSpan(), 2);
  // A row below row 1, then the last column goes.
  CaretInCell(*editor, 1, 0);
  form->Command("barbtnInsertRow")->trigger();
  EXPECT_EQ(table->rows(), 4);
  CaretInCell(*editor, 0, 2);
  form->Command("barbtnDeleteColumns")->trigger();
  EXPECT_EQ(table->columns(), 2);
  // Borders: (1,0) loses its left side, (3,1) every side.
  CaretInCell(*editor, 1, 0);
  form->Command("barbtnBorderLeft")->trigger();
  CaretInCell(*editor, 3, 1);
  form->Command("barbtnBorderNone")->trigger();
  // Leaving the table switches the table's commands off.
  editor->moveCursor(QTextCursor::Start);
  EXPECT_FALSE(form->Command("barbtnBorders")->isEnabled());
  EXPECT_FALSE(form->Command("barbtnMergeCells")->isEnabled());

  QTest::qWait(30);
  const QString shot = QStringLiteral(QB_SCREENSHOT_DIR "/edited_table-%1.png").arg(QGuiApplication::platformName());
  EXPECT_TRUE(form->grab().save(shot)) << shot.toStdString();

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
  EXPECT_EQ(t.CellBorderWidth, 1);
  EXPECT_EQ(t.CellBorderColor, 0) << "black";
  EXPECT_EQ(t.CellHSpacing, -1);
  EXPECT_EQ(t.CellVSpacing, -1);
  // (0,0) spans both columns; every other position is a cell of its own.
  ASSERT_EQ(t.Cells.size(), 7u);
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
  const TRVBooleanRect& all = t.CellAt(2, 1)->VisibleBorders;
  EXPECT_TRUE(all.Left && all.Right && all.Top && all.Bottom) << "the new row has the borders of its neighbours";

  // The exports show the same table.
  const std::string rtf = RVMakeRTF(doc);
  EXPECT_EQ(Count(rtf, "\\row"), 4u);
  EXPECT_EQ(Count(rtf, "\\clbrdrl"), 5u) << "seven cells, two without a left side";
  EXPECT_EQ(Count(rtf, "\\clbrdrr"), 6u);
  const std::string html = RVMakeHTML(doc).HTML;
  EXPECT_EQ(Count(html, "<tr>"), 4u);
  EXPECT_EQ(Count(html, "<td"), 7u);
  EXPECT_EQ(Count(html, "colspan=\"2\""), 1u);
}
