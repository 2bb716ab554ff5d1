/*
 * Runs the dialogs that export, print, preview and set up the page of a note, and makes the menu
 * actions for them. Export turns the chosen filter text back into a format, completes the file
 * name, writes the document and reports a thrown error as text. Print and preview take one model
 * from the editor, put its page layout on the printer before the dialog opens and print from that
 * same model. Page setup edits the printer's layout first and passes it to the editor when the
 * editor may change and the layout differs. A printer made here lives for one call.
 */
#include "NoteDialogs.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QRadioButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "EditorBox.h"
#include "NotePrinting.h"

namespace {

// The order here is the order of the filters in the save dialog. A filter is matched back to its
// format by its text, so the texts have to differ from one another.
constexpr TRVExportFormat kFormats[] = {efRichText, efANSIText, efUnicodeText, efHTMLStyleSheet, efHTMLPlain};

// The printer to use (the caller's, or one owned here) on aLayout's page.
QPrinter& PrinterFor(QPrinter* aGiven, std::unique_ptr<QPrinter>& aOwned, const QPageLayout& aLayout) {
  // aOwned stays empty when the caller gave a printer. The returned reference is valid as long as
  // that printer or aOwned lives, so aOwned must be declared in the calling method.
  if (!aGiven) aOwned = std::make_unique<QPrinter>(QPrinter::HighResolution);
  QPrinter& printer = aGiven ? *aGiven : *aOwned;
  // A caller's printer is changed too and keeps this layout after the call.
  printer.setPageLayout(aLayout);
  return printer;
}

constexpr QPageSize::PageSizeId kPaperSizes[] = {QPageSize::Letter, QPageSize::Legal, QPageSize::A3, QPageSize::A4,
                                                 QPageSize::A5, QPageSize::B5, QPageSize::Executive};

// Page setup for printers Qt's page-setup dialog does not serve (it takes
// only the system's printers; with none installed, every printer is a PDF
// one): paper, orientation and margins in inches.
class TPageSetupForm : public QDialog {
public:
  // Each listed size carries its id as item data. The widgets get this form as parent, so Qt
  // deletes them with it.
  TPageSetupForm(const QPageLayout& aLayout, QWidget* aParent) : QDialog(aParent) {
    setWindowTitle(QStringLiteral("Page Setup"));
    auto* form = new QFormLayout(this);
    FPaper = new QComboBox(this);
    FPaper->setObjectName(QStringLiteral("paper"));
    for (QPageSize::PageSizeId id : kPaperSizes) FPaper->addItem(QPageSize::name(id), int(id));
    const int current = FPaper->findData(int(aLayout.pageSize().id()));
    if (current >= 0) {
      FPaper->setCurrentIndex(current);
    } else {
      // A size outside the list gets an entry of its own with -1 as data, which Layout reads as
      // "keep the original size".
      FPaper->addItem(aLayout.pageSize().name(), -1);
      FPaper->setCurrentIndex(FPaper->count() - 1);
    }
    // The whole size is kept, because the id of a custom size says nothing about its width and
    // height.
    FOriginal = aLayout.pageSize();
    form->addRow(QStringLiteral("Paper:"), FPaper);
    // Both radio buttons have the same parent, which is what makes Qt treat them as exclusive.
    FPortrait = new QRadioButton(QStringLiteral("Portrait"), this);
    FPortrait->setObjectName(QStringLiteral("portrait"));
    FLandscape = new QRadioButton(QStringLiteral("Landscape"), this);
    FLandscape->setObjectName(QStringLiteral("landscape"));
    (aLayout.orientation() == QPageLayout::Landscape ? FLandscape : FPortrait)->setChecked(true);
    form->addRow(QStringLiteral("Orientation:"), FPortrait);
    form->addRow(QString(), FLandscape);
    const QMarginsF m = aLayout.margins(QPageLayout::Inch);
    // FMargins follows this order: left, right, top, bottom. Layout depends on it.
    const std::pair<const char*, double> margins[] = {
        {"Left:", m.left()}, {"Right:", m.right()}, {"Top:", m.top()}, {"Bottom:", m.bottom()}};
    for (size_t i = 0; i < 4; ++i) {
      FMargins[i] = new QDoubleSpinBox(this);
      // The box clamps to this range, so a margin of 12 inches is shown, and returned by Layout,
      // as 10.
      FMargins[i]->setRange(0, 10);
      FMargins[i]->setDecimals(2);
      FMargins[i]->setSingleStep(0.1);
      FMargins[i]->setSuffix(QStringLiteral(" in"));
      FMargins[i]->setValue(margins[i].second);
      form->addRow(QString::fromLatin1(margins[i].first), FMargins[i]);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
  }

  QPageLayout Layout() const {
    const int id = FPaper->currentData().toInt();
    const QPageSize size = id >= 0 ? QPageSize(QPageSize::PageSizeId(id)) : FOriginal;
    // QMarginsF takes left, top, right, bottom, hence the indices 0, 2, 1, 3. Boxes holding 1, 2,
    // 3, 4 give left 1, top 3, right 2, bottom 4.
    QPageLayout layout(size, FLandscape->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(FMargins[0]->value(), FMargins[2]->value(), FMargins[1]->value(), FMargins[3]->value()),
                       QPageLayout::Inch);
    return layout;
  }

private:
  QComboBox* FPaper;
  QPageSize FOriginal;
  QRadioButton* FPortrait;
  QRadioButton* FLandscape;
  QDoubleSpinBox* FMargins[4];
};

}  // namespace

QStringList TExportItemDialog::Filters() {
  QStringList out;
  for (TRVExportFormat f : kFormats) out << QString::fromUtf8(RVExportFilter(f));
  return out;
}

std::optional<TRVExportFormat> TExportItemDialog::FormatOfFilter(const QString& aFilter) {
  for (TRVExportFormat f : kFormats)
    if (aFilter == QString::fromUtf8(RVExportFilter(f))) return f;
  return std::nullopt;
}

QString TExportItemDialog::FileWithExtension(const QString& aFile, TRVExportFormat aFormat) {
  // An existing suffix is kept even when it belongs to no export format: "note.v2" stays as it is.
  if (!QFileInfo(aFile).suffix().isEmpty()) return aFile;
  return aFile + '.' + QString::fromUtf8(RVExportExtension(aFormat));
}

QString TExportItemDialog::Export(const TRVDocument& aDoc, const QString& aFile, TRVExportFormat aFormat,
                                  const QString& aTitle) {
  try {
    RVExportItem(aDoc, std::filesystem::path(aFile.toStdString()), aFormat, aTitle.toStdU16String());
    return {};
  } catch (const std::exception& e) {
    const QString detail = QString::fromUtf8(e.what());
    // An empty result means success, so an exception without a text needs this message to count as
    // a failure.
    return detail.isEmpty() ? QStringLiteral("The file could not be written.") : detail;
  }
}

bool TExportItemDialog::Run(QWidget* aParent, const TRVDocument& aDoc, const QString& aTitle) {
  QFileDialog dialog(aParent, QStringLiteral("Export Item"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters(Filters());
  // The dialog adds no extension of its own; FileWithExtension does so below, once the chosen
  // filter is known.
  dialog.setDefaultSuffix(QString());
  if (!aTitle.isEmpty()) dialog.selectFile(aTitle);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  // A filter text that matches no format falls back to rich text.
  const TRVExportFormat format = FormatOfFilter(dialog.selectedNameFilter()).value_or(efRichText);
  const QString file = FileWithExtension(dialog.selectedFiles().front(), format);
  const QString error = Export(aDoc, file, format, aTitle);
  if (error.isEmpty()) return true;
  QMessageBox::warning(aParent, QStringLiteral("Export Item"), error);
  return false;
}

bool TNotePrintDialogs::Print(TEditorBox& aEditor, QPrinter* aPrinter) {
  std::unique_ptr<QPrinter> owned;
  const TRVDocument model = aEditor.Document();
  QPrinter& printer = PrinterFor(aPrinter, owned, RVPageLayout(model));
  QPrintDialog dialog(&printer, &aEditor);
  dialog.setWindowTitle(QStringLiteral("Print"));
  if (dialog.exec() != QDialog::Accepted) return false;
  // RVPrintNote sets the note's layout again, so paper or orientation picked in the print dialog
  // gives way to the note's own.
  RVPrintNote(*aEditor.document(), model, printer);
  return printer.printerState() != QPrinter::Error;
}

void TNotePrintDialogs::PrintPreview(TEditorBox& aEditor, QPrinter* aPrinter) {
  std::unique_ptr<QPrinter> owned;
  const TRVDocument model = aEditor.Document();
  QPrinter& printer = PrinterFor(aPrinter, owned, RVPageLayout(model));
  QPrintPreviewDialog preview(&printer, &aEditor);
  preview.setWindowTitle(QStringLiteral("Print Preview"));
  // The preview asks for the pages again whenever it has to redraw them. Capturing by reference
  // works because exec returns before the locals go out of scope.
  QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                   [&](QPrinter* aTarget) { RVPrintNote(*aEditor.document(), model, *aTarget); });
  preview.exec();
}

// True means that the note got a new layout; cancelling, a read-only editor and an equivalent
// layout all give false.
bool TNotePrintDialogs::PageSetup(TEditorBox& aEditor, QPrinter* aPrinter) {
  std::unique_ptr<QPrinter> owned;
  QPrinter& printer = PrinterFor(aPrinter, owned, aEditor.PageLayout());
  QPageLayout chosen;
  if (printer.outputFormat() == QPrinter::NativeFormat) {
    QPageSetupDialog dialog(&printer, &aEditor);
    dialog.setWindowTitle(QStringLiteral("Page Setup"));
    if (dialog.exec() != QDialog::Accepted) return false;
    // Qt's dialog writes its result into the printer, so it is read back from there; the form
    // below returns a layout that still has to be set.
    chosen = printer.pageLayout();
  } else {
    TPageSetupForm form(printer.pageLayout(), &aEditor);
    if (form.exec() != QDialog::Accepted) return false;
    chosen = form.Layout();
    printer.setPageLayout(chosen);
  }
  if (aEditor.isReadOnly()) return false;
  // The comparison is by size, margins and orientation and not by unit, so the same page in other
  // units is no change to the note.
  if (chosen.isEquivalentTo(aEditor.PageLayout())) return false;
  aEditor.SetPageLayout(chosen);
  return true;
}

// The ampersands give the four entries the distinct mnemonics E, P, R and G. aParent owns the
// action.
QAction* TNotePrintDialogs::MakeAction(TNoteCommand aCommand, QObject* aParent) {
  auto* action = new QAction(aParent);
  switch (aCommand) {
    case ncExportItem: action->setText(QStringLiteral("&Export Item...")); break;
    case ncPrint:
      action->setText(QStringLiteral("&Print..."));
      action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
      break;
    case ncPrintPreview: action->setText(QStringLiteral("P&rint Preview...")); break;
    case ncPageSetup: action->setText(QStringLiteral("Pa&ge Setup...")); break;
  }
  return action;
}
