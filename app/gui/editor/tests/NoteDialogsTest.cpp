/*
 * Drives the export, print, preview and page setup commands through their modal dialogs and checks
 * the files and the note that result. A modal dialog blocks the call that opened it, so a test
 * first arms WhenModal, whose timer fires inside the dialog's event loop, and only then runs the
 * command. The answer fills in and closes the dialog, and the command returns its result. The
 * fixture gives each test a new editor with a one-line note and an empty temporary folder, and the
 * printers write PDF, so no real printer is needed.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "EditorBox.h"
#include "NoteDialogs.h"
#include "NotePrinting.h"
#include "RVExport.h"
#include "RVFile.h"
#include "SpellCheck.h"
#include "TestApp.h"

// The export and print dialogs, driven as a user would: each test answers
// the modal dialog the command opens.

namespace {

// Runs aAnswer on the next modal dialog as soon as it is shown; gives up
// after two seconds, so a dialog that never came answers no later test.
void WhenModal(std::function<void(QWidget*)> aAnswer) {
  // Lives on the heap because this function returns before the timer fires; both ways out of the
  // handler stop and delete it.
  auto* timer = new QTimer;
  timer->setInterval(5);
  // At 5 ms a tick, 400 ticks make the two seconds. The count is shared because a lambda that is
  // not mutable cannot change its own copies.
  auto ticks = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, aAnswer, ticks] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      if (++*ticks > 400) {
        ADD_FAILURE() << "no dialog came";
        timer->stop();
        timer->deleteLater();
      }
      return;
    }
    // Stopped before the answer runs, since the answer may lead to another dialog, which this
    // timer would otherwise answer as well.
    timer->stop();
    timer->deleteLater();
    aAnswer(modal);
  });
  timer->start();
}

// A file that cannot be opened reads as empty, so the checks on its content fail.
QByteArray ReadAll(const QString& aFile) {
  QFile f(aFile);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class NoteDialogs : public ::testing::Test {
protected:
  static void SetUpTestSuite() { EnsureApplication(); }
  void SetUp() override {
    TRVDocument doc;
    // The accented and the Cyrillic letter take text beyond ASCII through the exports.
    doc.Items.push_back(TRVItem::MakeText(u"Caf\u00E9 note \u0416", 0, 0, true));
    ASSERT_TRUE(FBox.LoadNoteBody(RVFSave(doc)));
    ASSERT_TRUE(FDir.isValid());
  }
  TEditorBox FBox;
  // Removed with its contents after each test, so the checks for an empty folder see only what
  // that test wrote.
  QTemporaryDir FDir;
};

TEST_F(NoteDialogs, ExportItemWritesTheChosenFormat) {
  const TRVDocument doc = FBox.Document();
  // Name is what the user types and Written the file expected: "note" gains ".rtf", while
  // "wide.text" has an extension already and keeps it.
  struct TCase {
    TRVExportFormat Format;
    const char* Name;
    const char* Written;
  } cases[] = {
      {efRichText, "note", "note.rtf"},
      {efANSIText, "ansi", "ansi.txt"},
      {efUnicodeText, "wide.text", "wide.text"},
      {efHTMLStyleSheet, "css", "css.html"},
      {efHTMLPlain, "plain.htm", "plain.htm"},
  };
  for (const auto& c : cases) {
    // The format value is the index into Filters(), so the list must stay in the order of the
    // enum; FormatOfFilter() has to lead back to the same value.
    const QString filter = TExportItemDialog::Filters().at(c.Format);
    EXPECT_EQ(TExportItemDialog::FormatOfFilter(filter), c.Format);
    WhenModal([&](QWidget* aModal) {
      auto* dialog = qobject_cast<QFileDialog*>(aModal);
      ASSERT_NE(dialog, nullptr);
      dialog->selectNameFilter(filter);
      dialog->setDirectory(FDir.path());
      // This is the object name of the line edit in Qt's own file dialog; a native dialog would
      // have no such child.
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      name->setText(c.Name);
      // QFileDialog declares accept() protected, so the call goes through the public one of
      // QDialog and still reaches the override.
      static_cast<QDialog*>(dialog)->accept();
    });
    EXPECT_TRUE(TExportItemDialog::Run(&FBox, doc, "Note")) << c.Name;
    EXPECT_TRUE(QFile::exists(FDir.filePath(c.Written))) << QDir(FDir.path()).entryList().join(' ').toStdString();
    const QByteArray bytes = ReadAll(FDir.filePath(c.Written));
    switch (c.Format) {
      case efRichText: EXPECT_TRUE(bytes.startsWith("{\\rtf")); break;
      // The expected text comes from the same exporter, so this proves that the dialog chose the
      // right encoding and not that the encoding itself is correct.
      case efANSIText: EXPECT_EQ(bytes.toStdString(), RVMakeTextFile(doc, teANSI)); break;
      case efUnicodeText: EXPECT_EQ(bytes.toStdString(), RVMakeTextFile(doc, teUnicode)); break;
      case efHTMLStyleSheet: EXPECT_TRUE(bytes.contains("<style")) << bytes.toStdString(); break;
      case efHTMLPlain:
        // C3 A9 is the accented letter in UTF-8.
        EXPECT_TRUE(bytes.contains("Caf\xC3\xA9 note")) << bytes.toStdString();
        EXPECT_FALSE(bytes.contains("<style"));
        break;
    }
  }
}

TEST_F(NoteDialogs, ExportItemCancelledOrFailedWritesNothing) {
  WhenModal([](QWidget* aModal) { qobject_cast<QDialog*>(aModal)->reject(); });
  EXPECT_FALSE(TExportItemDialog::Run(&FBox, FBox.Document(), "Note"));
  EXPECT_TRUE(QDir(FDir.path()).isEmpty());
  // A folder that does not exist: the user is told, nothing is written.
  const QString missing = FDir.filePath("no/such/folder/note");
  // Export() returns an error text, so a result that is not empty means failure.
  EXPECT_FALSE(TExportItemDialog::Export(FBox.Document(), missing + ".rtf", efRichText, {}).isEmpty());
  bool told = false;
  WhenModal([&](QWidget* aModal) {
    auto* dialog = qobject_cast<QFileDialog*>(aModal);
    ASSERT_NE(dialog, nullptr);
    dialog->selectNameFilter(TExportItemDialog::Filters().at(efRichText));
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(missing);
    static_cast<QDialog*>(dialog)->accept();
    // The message box comes after the file dialog has closed, so its watcher is armed only now.
    // Armed before the command, it would find the file dialog instead.
    WhenModal([&](QWidget* aMessage) {
      told = qobject_cast<QMessageBox*>(aMessage) != nullptr;
      qobject_cast<QDialog*>(aMessage)->accept();
    });
  });
  EXPECT_FALSE(TExportItemDialog::Run(&FBox, FBox.Document(), "Note"));
  EXPECT_TRUE(told);
  EXPECT_TRUE(QDir(FDir.path()).isEmpty());
}

// Print through the dialog into a PDF file, on the note's own page.
TEST_F(NoteDialogs, PrintUsesTheNotesPage) {
  // Differs from a plain portrait page, so the size check below fails if the printer keeps its own
  // layout.
  QPageLayout layout(QPageSize(QPageSize::A5), QPageLayout::Landscape, QMarginsF(0.5, 0.5, 0.5, 0.5), QPageLayout::Inch);
  FBox.SetPageLayout(layout);
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  const QString pdf = FDir.filePath("note.pdf");
  printer.setOutputFileName(pdf);
  WhenModal([](QWidget* aModal) {
    ASSERT_NE(qobject_cast<QPrintDialog*>(aModal), nullptr);
    qobject_cast<QDialog*>(aModal)->accept();
  });
  EXPECT_TRUE(TNotePrintDialogs::Print(FBox, &printer));
  const QByteArray bytes = ReadAll(pdf);
  ASSERT_TRUE(bytes.startsWith("%PDF"));
  // A5 landscape is 595 x 420 points.
  const QRegularExpressionMatch box =
      QRegularExpression(R"(/MediaBox \[0 0 ([0-9.]+) ([0-9.]+)\])").match(QString::fromLatin1(bytes));
  ASSERT_TRUE(box.hasMatch());
  // A5 is 210 by 148 mm, which at 72 points to the inch gives 595.3 by 419.5; the tolerance covers
  // rounding.
  EXPECT_NEAR(box.captured(1).toDouble(), 595, 2);
  EXPECT_NEAR(box.captured(2).toDouble(), 420, 2);

  // Cancelled: nothing printed.
  QFile::remove(pdf);
  // The same printer and file name serve again, so the earlier PDF had to be removed for its
  // absence to mean anything.
  WhenModal([](QWidget* aModal) { qobject_cast<QDialog*>(aModal)->reject(); });
  EXPECT_FALSE(TNotePrintDialogs::Print(FBox, &printer));
  EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(NoteDialogs, PrintPreviewShowsTheNote) {
  int pages = 0;
  WhenModal([&](QWidget* aModal) {
    auto* preview = qobject_cast<QPrintPreviewDialog*>(aModal);
    ASSERT_NE(preview, nullptr);
    // Read while the dialog is still open. Without a preview widget the count stays 0 and the test
    // fails.
    if (auto* widget = preview->findChild<QPrintPreviewWidget*>()) pages = widget->pageCount();
    preview->reject();
  });
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  TNotePrintDialogs::PrintPreview(FBox, &printer);
  EXPECT_EQ(pages, 1);
}

// Without installed printers (as here) the program's own page form serves.
TEST_F(NoteDialogs, PageSetupChangesTheNoteOnlyWhenTheLayoutChanges) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  // Accepting the form untouched must report no change and leave the note unmodified.
  WhenModal([](QWidget* aModal) { qobject_cast<QDialog*>(aModal)->accept(); });
  EXPECT_FALSE(TNotePrintDialogs::PageSetup(FBox, &printer));
  EXPECT_FALSE(FBox.document()->isModified());
  // If the note started in landscape, the click below would change nothing.
  ASSERT_EQ(FBox.PageLayout().orientation(), QPageLayout::Portrait);

  bool turned = false;
  WhenModal([&](QWidget* aModal) {
    for (QRadioButton* b : aModal->findChildren<QRadioButton*>())
      if (b->objectName() == "landscape") {
        b->click();
        turned = true;
      }
    qobject_cast<QDialog*>(aModal)->accept();
  });
  const bool changed = TNotePrintDialogs::PageSetup(FBox, &printer);
  // Tells a missing landscape button apart from a layout that was not applied.
  ASSERT_TRUE(turned);
  EXPECT_TRUE(changed);
  EXPECT_EQ(FBox.PageLayout().orientation(), QPageLayout::Landscape);
  std::string bytes;
  // Saving and loading again shows that the layout is stored in the note body and not just held by
  // the editor.
  ASSERT_TRUE(FBox.SaveNoteBody(bytes));
  TRVDocument saved;
  RVFLoad(bytes, saved);
  EXPECT_EQ(RVPageLayout(saved).orientation(), QPageLayout::Landscape);
}

TEST_F(NoteDialogs, CommandsHaveTheirCaptionsAndShortcuts) {
  QObject owner;
  // The ampersand marks the access key. The five captions use E, P, R, G and S, so none clashes
  // with another.
  EXPECT_EQ(TNotePrintDialogs::MakeAction(ncExportItem, &owner)->text(), "&Export Item...");
  QAction* print = TNotePrintDialogs::MakeAction(ncPrint, &owner);
  EXPECT_EQ(print->text(), "&Print...");
  EXPECT_EQ(print->shortcut(), QKeySequence("Ctrl+P"));
  EXPECT_EQ(TNotePrintDialogs::MakeAction(ncPrintPreview, &owner)->text(), "P&rint Preview...");
  EXPECT_EQ(TNotePrintDialogs::MakeAction(ncPageSetup, &owner)->text(), "Pa&ge Setup...");
  QAction* spelling = TSpellCheckDialog::MakeAction(&owner);
  EXPECT_EQ(spelling->text(), "&Spell Check");
  EXPECT_EQ(spelling->shortcut(), QKeySequence(Qt::Key_F7));
}

}  // namespace
