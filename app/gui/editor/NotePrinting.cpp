/*
 * Turns the page parameters kept in a note into a Qt page layout and back, and prints the note's
 * text on that page. Both directions use the same parameter names, with sizes in inches and the
 * paper given upright. Printing puts the model's layout on the printer first, so the page comes
 * from the model and not from the printer's earlier state.
 */
#include "NotePrinting.h"

#include <QFile>
#include <QPrinter>
#include <QTextDocument>

#include <map>

namespace {

// A page parameter in inches, or aDefault when it is missing or no sane number.
double Inches(const std::map<std::string, std::u16string>& aParams, const char* aName, double aDefault) {
  const auto at = aParams.find(aName);
  if (at == aParams.end()) return aDefault;
  bool ok = false;
  const double v = QString::fromStdU16String(at->second).toDouble(&ok);
  // NaN fails both comparisons and so gives the default as well.
  return ok && v >= 0 && v <= 100 ? v : aDefault;
}

// Six significant digits are kept: 8.2677165 is stored as 8.26772.
std::u16string Number(double aValue) { return QString::number(aValue, 'g', 6).toStdU16String(); }

}  // namespace

QPageLayout RVPageLayout(const TRVDocument& aDoc) {
  const std::map<std::string, std::u16string> params(aDoc.PageParams.begin(), aDoc.PageParams.end());
  const auto units = params.find("Units");
  // A missing unit counts as inches. With another unit the stored sizes are ignored and the
  // defaults are used.
  const bool inches = units == params.end() || units->second == u"0";
  auto value = [&](const char* aName, double aDefault) { return inches ? Inches(params, aName, aDefault) : aDefault; };
  double width = value("PageWidth", 8.5), height = value("PageHeight", 11);
  // Both sides are replaced together: 0.5 by 14 becomes 8.5 by 11, not 8.5 by 14.
  if (width < 1 || height < 1) width = 8.5, height = 11;
  const auto orientation = params.find("Orientation");
  const bool landscape = orientation != params.end() && orientation->second == u"1";
  return QPageLayout(QPageSize(QSizeF(width, height), QPageSize::Inch), landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                     QMarginsF(value("LeftMargin", 1), value("TopMargin", 1), value("RightMargin", 1),
                               value("BottomMargin", 1)),
                     QPageLayout::Inch);
}

void RVSetPageLayout(TRVDocument& aDoc, const QPageLayout& aLayout) {
  // The page size stays upright in landscape too, so a landscape letter page is stored as 8.5 by
  // 11 with Orientation 1.
  const QSizeF paper = aLayout.pageSize().size(QPageSize::Inch);
  const QMarginsF m = aLayout.margins(QPageLayout::Inch);
  const std::pair<const char*, std::u16string> values[] = {
      {"Units", u"0"},
      {"Orientation", aLayout.orientation() == QPageLayout::Landscape ? u"1" : u"0"},
      {"PageWidth", Number(paper.width())},
      {"PageHeight", Number(paper.height())},
      {"LeftMargin", Number(m.left())},
      {"RightMargin", Number(m.right())},
      {"TopMargin", Number(m.top())},
      {"BottomMargin", Number(m.bottom())}};
  for (const auto& [name, value] : values) {
    bool found = false;
    // The search does not stop at the first match, so repeated entries of one name end up with the
    // same value.
    for (auto& [n, v] : aDoc.PageParams)
      if (n == name) {
        v = value;
        found = true;
      }
    if (!found) aDoc.PageParams.emplace_back(name, value);
  }
}

void RVPrintNote(const QTextDocument& aText, const TRVDocument& aModel, QPrinter& aPrinter) {
  aPrinter.setPageLayout(RVPageLayout(aModel));
  // QTextDocument lays a copy of itself out for the printer's page; the
  // editor's own layout stays as it is.
  aText.print(&aPrinter);
}

bool RVPrintNoteToPDF(const QTextDocument& aText, const TRVDocument& aModel, const QString& aFile) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(aFile);
  RVPrintNote(aText, aModel, printer);
  return printer.printerState() != QPrinter::Error && QFile::exists(aFile);
}
