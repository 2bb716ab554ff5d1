// NotePrinting: a note's page layout and its printing, also to PDF.
//
// A note keeps its page in the page parameters of its document (PageWidth,
// PageHeight and the four margins in inches when Units is 0, Orientation 0
// portrait or 1 landscape, the paper size given upright). RVPageLayout
// reads them (letter paper with one-inch margins for what is missing or not
// in inches); RVSetPageLayout writes a layout back in inches, keeping the
// other parameters and their order. "Print", "Print Preview" and
// "Page Setup" use these with Qt's printer, preview and page-setup dialogs.
//
// Thread safety: GUI thread only (printing lays out the QTextDocument).
#pragma once

#include <QPageLayout>
#include <QString>

#include "RVDocument.h"

class QPrinter;
class QTextDocument;

QPageLayout RVPageLayout(const TRVDocument& aDoc);
void RVSetPageLayout(TRVDocument& aDoc, const QPageLayout& aLayout);

// Prints aText on aPrinter in aModel's page layout.
void RVPrintNote(const QTextDocument& aText, const TRVDocument& aModel, QPrinter& aPrinter);
// Prints to a PDF file; false when the file cannot be written.
bool RVPrintNoteToPDF(const QTextDocument& aText, const TRVDocument& aModel, const QString& aFile);
