// The notes side of the main window driven as a user would: file dialogs
// and questions answered by the test, keys typed into the real widgets.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QTreeView>
#include <filesystem>

#include "EditorBox.h"
#include "GuiTestEnv.h"
#include "QBMain.h"
#include "QBNoteTreeView.h"
#include "QBNotesPane.h"
#include "QBPassword.h"

namespace {

// A shown main window whose dialogs are answered from the fields below. Dirs is declared before
// Form, so the folders exist first and are removed only after the window is gone. The handlers
// keep the address of this object, so it must stay where it was built.
struct TDriven {
  TFolders Dirs;
  std::unique_ptr<TMainForm> Form;
  // Owned by Form; valid only as long as the window is.
  TQBNotesPane* Notes = nullptr;
  QStringList Messages, Questions;
  // Returned by both the save and the open dialog, so a test sets it before it triggers New or
  // Open.
  QString NextFileName;
  // The reply to yes/no questions; their texts collect in Questions.
  bool Answer = true;

  // The message handler goes in through the startup data to catch what the constructor reports.
  // The Ask handlers belong to the notes pane, which exists only after that. The window is then
  // shown and exposed, so that keys can be sent to its widgets.
  TDriven() {
    Dirs.WriteUserIni("[Settings]\nAutoExpand=1\n");
    TQBStartup s = Dirs.Startup();
    s.OnShowMessage = [this](const QString& t) { Messages << t; };
    Form = std::make_unique<TMainForm>(s);
    Notes = Form->Notes();
    Notes->AskSaveFileName = [this](const QString&, const QString&, const QString&) { return NextFileName; };
    Notes->AskOpenFileName = [this](const QString&, const QString&) { return NextFileName; };
    Notes->AskYesNo = [this](const QString&, const QString& aText) {
      Questions << aText;
      return Answer;
    };
    Form->resize(900, 600);
    Form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  }
  std::string Path(const std::string& aName) const { return Dirs.AppDir + aName; }
  QTreeView* Tree() const { return Notes->TreeView(); }
  TEditorBox* Editor() const { return Notes->Editor(); }
  // Reads the name from the notes tree by ID and not from the view, so it shows what was stored
  // rather than what is displayed.
  QString Caption(int64_t aID) const { return QString::fromStdU16String(Notes->Tree().Item(aID).Name); }
};

}  // namespace

TEST(NotesWindow, NewAddTypeSwitchReopen) {
  TDriven d;
  EXPECT_FALSE(d.Form->ControlsEnabled());
  // The name has no extension. New adds ".qbk" for the file, and the root item is called "journal"
  // without it.
  d.NextFileName = QString::fromStdString(d.Path("journal"));
  d.Form->Command("barbtnNew")->trigger();
  const std::string file = d.Path("journal.qbk");
  ASSERT_TRUE(std::filesystem::exists(file)) << d.Messages.join("|").toStdString();
  EXPECT_TRUE(d.Form->ControlsEnabled());
  int64_t root = d.Notes->CurrentID();
  ASSERT_NE(root, -1);
  EXPECT_EQ(d.Caption(root), "journal");

  // Add: the new item's caption is open for typing, all of it selected.
  d.Form->Command("barbtnAdd")->trigger();
  int64_t child = d.Notes->CurrentID();
  ASSERT_NE(child, root);
  // The tree view creates its caption editor as a child widget, so finding a line edit under the
  // tree means that editing has begun.
  auto* edit = d.Tree()->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr) << "the in-place editor is open";
  EXPECT_EQ(edit->selectedText(), "input name here...");
  QTest::keyClicks(edit, "Shopping");
  QTest::keyClick(edit, Qt::Key_Return);
  // The view may pass the text to the model only after the key press has been handled, so the test
  // runs the event loop until the caption arrives.
  ASSERT_TRUE(WaitFor([&] { return d.Caption(child) == "Shopping"; }));

  // Type into the child's note, then select the root: the note is posted.
  d.Editor()->setFocus();
  QTest::keyClicks(d.Editor(), "milk and bread");
  EXPECT_TRUE(d.Editor()->document()->isModified());
  d.Tree()->setCurrentIndex(d.Notes->Model()->IndexOf(root));
  EXPECT_EQ(d.Notes->CurrentID(), root);
  EXPECT_TRUE(d.Editor()->toPlainText().isEmpty());
  // Typed text that only a close would post: it must not be lost by Open.
  QTest::keyClicks(d.Editor(), "root note");

  d.Form->grab().save(QStringLiteral(QB_SCREENSHOT_DIR "/notes_window.png"));

  // Reopen the file through "Open": both notes come back.
  d.NextFileName = QString::fromStdString(file);
  d.Form->Command("barbtnOpen")->trigger();
  EXPECT_TRUE(d.Messages.isEmpty()) << d.Messages.join("|").toStdString();
  // The IDs come from the file, so root and child still name the same items after the reopening.
  ASSERT_EQ(d.Notes->CurrentID(), root);
  EXPECT_EQ(d.Editor()->toPlainText(), "root note");
  d.Tree()->setCurrentIndex(d.Notes->Model()->IndexOf(child));
  EXPECT_EQ(d.Editor()->toPlainText(), "milk and bread");
  EXPECT_EQ(d.Caption(child), "Shopping");
  EXPECT_NE(d.Form->windowTitle().indexOf("journal.qbk"), -1);
  auto* panel = d.Form->findChild<QLabel*>("StatusPanel1");
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->text().startsWith("Database file size:")) << panel->text().toStdString();

  // The root cannot be deleted; the child can.
  d.Tree()->setCurrentIndex(d.Notes->Model()->IndexOf(root));
  d.Form->Command("barbtnDelete")->trigger();
  // The list was empty up to here, so the whole comparison also shows that nothing else was
  // reported.
  EXPECT_EQ(d.Messages, QStringList{"Can not delete root element"});
  d.Tree()->setCurrentIndex(d.Notes->Model()->IndexOf(child));
  d.Form->Command("barbtnDelete")->trigger();
  EXPECT_FALSE(d.Notes->Tree().Contains(child));
  // With the current item deleted, the selection moves to its parent.
  EXPECT_EQ(d.Notes->CurrentID(), root);
}

TEST(NotesWindow, NewAsksAboutTheFinalName) {
  TDriven d;
  std::filesystem::create_directories(d.Dirs.AppDir);
  WriteText(d.Path("old.qbk"), "not replaced");
  // The user enters "old", but the file to be written is "old.qbk". A check on the entered name
  // alone would find nothing, so the question has to come after the extension is added and must
  // name the final file.
  d.NextFileName = QString::fromStdString(d.Path("old"));
  d.Answer = false;
  d.Form->Command("barbtnNew")->trigger();
  ASSERT_EQ(d.Questions.size(), 1);
  EXPECT_NE(d.Questions[0].indexOf("old.qbk"), -1);
  EXPECT_EQ(ReadText(d.Path("old.qbk")), "not replaced");
  // Answering no cancels the whole command: the old file keeps its text and no notes file is
  // opened.
  EXPECT_FALSE(d.Form->ControlsEnabled());
}

TEST(NotesWindow, DragOntoADescendantIsRefused) {
  TDriven d;
  d.NextFileName = QString::fromStdString(d.Path("drag"));
  d.Form->Command("barbtnNew")->trigger();
  int64_t root = d.Notes->CurrentID();
  int64_t a = d.Notes->Tree().Add(root, u"a");
  int64_t b = d.Notes->Tree().Add(a, u"b");
  TQBNoteTreeModel* m = d.Notes->Model();
  // The items were added to the tree directly, without telling the model. Reset makes the model
  // see them, and the indexes are taken afterwards because a reset invalidates older ones.
  m->Reset();
  QModelIndex ia = m->IndexOf(a), ib = m->IndexOf(b), ir = m->IndexOf(root);
  // mimeData hands the object over to the caller, so a unique_ptr frees it.
  std::unique_ptr<QMimeData> drag(m->mimeData({ia}));
  // Row -1 means a drop onto the item itself, not between rows. With root > a > b, moving a under
  // b would cut both off from the root, so it has to be refused.
  EXPECT_FALSE(m->canDropMimeData(drag.get(), Qt::MoveAction, -1, 0, ib));
  EXPECT_FALSE(m->canDropMimeData(drag.get(), Qt::MoveAction, -1, 0, ia));
  EXPECT_FALSE(m->canDropMimeData(drag.get(), Qt::MoveAction, -1, 0, QModelIndex())) << "only onto items";
  std::unique_ptr<QMimeData> dragB(m->mimeData({ib}));
  EXPECT_TRUE(m->canDropMimeData(dragB.get(), Qt::MoveAction, -1, 0, ir));
  m->dropMimeData(dragB.get(), Qt::MoveAction, -1, 0, ir);
  // The move may be carried out after dropMimeData returns, so the test waits until b has changed
  // its parent from a to root.
  ASSERT_TRUE(WaitFor([&] { return d.Notes->Tree().ParentOf(b) == root; }));
}

TEST(NotesWindow, EncryptionAsksTwiceAndReopensWithThePassword) {
  TDriven d;
  d.NextFileName = QString::fromStdString(d.Path("safe"));
  d.Form->Command("barbtnNew")->trigger();
  TEncryptionForm* form = d.Notes->EncryptionForm();
  // Typing two different passwords leaves "Apply" disabled.
  QTimer::singleShot(0, form, [form] {
    QTest::keyClicks(form->PasswordEdit(), "one");
    QTest::keyClicks(form->ConfirmEdit(), "two");
    EXPECT_FALSE(form->ApplyButton()->isEnabled());
    form->ConfirmEdit()->clear();
    QTest::keyClicks(form->ConfirmEdit(), "one");
    EXPECT_TRUE(form->ApplyButton()->isEnabled());
    form->ApplyButton()->click();
  });
  d.Form->Command("barbtnEncrypt")->trigger();
  EXPECT_TRUE(d.Messages.isEmpty()) << d.Messages.join("|").toStdString();
  EXPECT_TRUE(d.Notes->File().IsOpen());
  EXPECT_TRUE(form->PasswordEdit()->text().isEmpty()) << "the dialog keeps no password";

  // Another window opens it only with the password.
  TQBNotesFile other("other");
  int asked = 0;
  other.OnPassword = [&](std::string& p) {
    p = "one";
    // Gives the password on the first request and gives up on a second one, so a refused password
    // ends the opening instead of asking without end.
    return ++asked == 1;
  };
  // The first window lets go of the file before the second object opens it.
  d.Notes->File().Close();
  other.Open(d.Path("safe.qbk"));
  EXPECT_EQ(asked, 1);
}
