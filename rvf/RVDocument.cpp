/*
 * Supplies the editor's option set, the lookup and creation of table cells, and the building of
 * text items and default page parameters. A table lists only its uncovered cells, so CellAt
 * searches by span, while SetSize builds the plain grid from which merging can start.
 */
#include "RVDocument.h"

TRVFOptions RVFEditorOptions() {
  TRVFOptions o;
  for (TRVFOption f : {rvfoSavePicturesBody, rvfoSaveControlsBody, rvfoSaveBinary, rvfoSaveBack,
                       rvfoLoadBack, rvfoSaveTextStyles, rvfoSaveParaStyles, rvfoSaveLayout,
                       rvfoLoadLayout, rvfoSaveDocProperties, rvfoLoadDocProperties})
    o.Include(f);
  return o;
}

// A merged cell answers for each position it spans: one at row 0, column 1 with ColSpan 2 is
// returned for columns 1 and 2.
const TRVTableCell* TRVTableItem::CellAt(int32_t aRow, int32_t aCol) const {
  if (aRow < 0 || aCol < 0 || aRow >= RowCount || aCol >= ColCount) return nullptr;
  for (const TRVTableCell& c : Cells)
    if (aRow >= c.Row && aRow < c.Row + c.RowSpan && aCol >= c.Col && aCol < c.Col + c.ColSpan)
      return &c;
  return nullptr;
}

void TRVTableItem::SetSize(int32_t aRows, int32_t aCols) {
  RowCount = aRows;
  ColCount = aRows > 0 ? aCols : 0;
  Cells.clear();
  // Filling row by row gives the order that the field Cells requires.
  for (int32_t r = 0; r < RowCount; ++r)
    for (int32_t c = 0; c < ColCount; ++c) {
      TRVTableCell cell;
      cell.Row = r;
      cell.Col = c;
      Cells.push_back(std::move(cell));
    }
  // Per-row settings belong to the old grid, so they go with it.
  RowVAlign.clear();
  RowPageBreakBefore.clear();
}

const std::u16string* TRVItem::ExtraValue(const std::string& aName) const {
  for (const TRVExtraProp& p : Extra)
    if (p.Name == aName) return &p.Value;
  return nullptr;
}

TRVItem TRVItem::MakeText(const std::u16string& aText, int32_t aStyleNo, int32_t aParaNo,
                          bool aNewParagraph) {
  TRVItem item;
  item.StyleNo = aStyleNo;
  item.ParaNo = aParaNo;
  item.Text = aText;
  item.Options.Include(rvioUnicode);
  // Paragraph starts are stored in the negative: the option marks an item that continues its
  // paragraph.
  if (!aNewParagraph) item.Options.Include(rvioSameAsPrev);
  return item;
}

std::vector<std::pair<std::string, std::u16string>> TRVDocument::DefaultPageParams() {
  // Inches, portrait, US letter with one-inch margins.
  return {{"Units", u"0"},        {"Orientation", u"0"}, {"ZoomPercent", u"100"},
          {"ZoomMode", u"0"},     {"PageWidth", u"8.5"}, {"PageHeight", u"11"},
          {"LeftMargin", u"1"},   {"RightMargin", u"1"}, {"TopMargin", u"1"},
          {"BottomMargin", u"1"}, {"HeaderY", u"0.5"},   {"FooterY", u"0.5"}};
}
