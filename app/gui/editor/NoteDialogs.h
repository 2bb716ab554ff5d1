// NoteDialogs: "Export Item...", "Print", "Print Preview" and "Page Setup"
// of the note editor, as entries the main window calls with the editor.
//
// What callers may rely on:
// - TExportItemDialog::Run asks for a file and one of the five formats
//   (rich text, ANSI text, Unicode text, HTML with and without a style
//   sheet) and writes the note's document there through RVExportItem,
//   pictures of HTML as "img" files beside it. The format's extension is
//   added to a name without one. A failure is shown to the user and
//   returns false; nothing but the chosen file and its pictures is written.
// - TNotePrintDialogs print the editor's text in the note's page layout:
//   Print through Qt's print dialog (which also prints to a PDF file),
//   PrintPreview in Qt's preview window, PageSetup through Qt's page-setup
//   dialog, a changed layout becoming a change of the note.
// - MakeAction gives each command's action with the caption and shortcut
//   the menus show; the owner connects it.
//
// Thread safety: GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "RVExport.h"

class QAction;
class QObject;
class QPrinter;
class QWidget;
class TEditorBox;

class TExportItemDialog {
public:
  // The file-dialog filters, in the order of TRVExportFormat.
  static QStringList Filters();
  static std::optional<TRVExportFormat> FormatOfFilter(const QString& aFilter);
  // aFile with the format's extension when it has none.
  static QString FileWithExtension(const QString& aFile, TRVExportFormat aFormat);
  // Writes aDoc; the error's text, or empty when all was written.
  static QString Export(const TRVDocument& aDoc, const QString& aFile, TRVExportFormat aFormat,
                        const QString& aTitle);
  // Asks, writes, reports; false when cancelled or failed.
  static bool Run(QWidget* aParent, const TRVDocument& aDoc, const QString& aTitle);
};

enum TNoteCommand : uint8_t { ncExportItem, ncPrint, ncPrintPreview, ncPageSetup };

class TNotePrintDialogs {
public:
  // aPrinter: the printer to set up and use (a default one when null).
  static bool Print(TEditorBox& aEditor, QPrinter* aPrinter = nullptr);
  static void PrintPreview(TEditorBox& aEditor, QPrinter* aPrinter = nullptr);
  static bool PageSetup(TEditorBox& aEditor, QPrinter* aPrinter = nullptr);
  static QAction* MakeAction(TNoteCommand aCommand, QObject* aParent);
};
