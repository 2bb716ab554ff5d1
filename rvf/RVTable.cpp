// The table stream: "TPF0", class "TRVTableSW", empty name, then
//   T.<property>...        the table's published properties (non-default)
//   T.BackgroundImg        vaBinary, when the table has a background picture
//   C                      rows; when above 0: columns and a vaList holding,
//                          for every grid position not covered by a merged
//                          neighbour, ColSpan, RowSpan and a "TD" component
//                          whose C.<property> values describe the cell and
//                          whose C.Data (vaBinary) is the cell's RVF content
//   RowVAlign              vaList of integers, when some row is not 0
//   RowPageBreakBefore     vaList of Booleans, when some row has the flag
// then vaNull for the property list and vaNull for the (absent) children.
#include "RVFile.h"
#include "RVProps.h"

static const char* const kTableOptionNames[] = {
    "rvtoEditing", "rvtoRowSizing", "rvtoColSizing", "rvtoRowSelect", "rvtoColSelect",
    "rvtoNoCellSelect", "rvtoRTFSaveCellPixelBestWidth", "rvtoHideGridLines",
    "rvtoOverlappingCorners", "rvtoCellBelowBorders", "rvtoIgnoreContentWidth",
    "rvtoIgnoreContentHeight"};
static const char* const kTablePrintOptionNames[] = {"rvtoHalftoneBorders", "rvtoRowsSplit",
                                                     "rvtoWhiteBackground"};
static const char* const kItemBackgroundNames[] = {"rvbsColor", "rvbsStretched", "rvbsTiled", "rvbsCentered"};
static const char* const kTableBorderNames[] = {"rvtbRaised", "rvtbLowered", "rvtbColor",
                                                "rvtbRaisedColor", "rvtbLoweredColor"};
static const char* const kCellVAlignNames[] = {"rvcTop", "rvcMiddle", "rvcBottom", "rvcVDefault"};

#define T TRVTableItem
// One descriptor array serves both directions: RVReadTableStream hands it to RVReadProp and
// RVWriteTableStream to RVWriteProps, each with the "T." prefix, so a property added here is both
// read and written. The reader assigns nothing for a property the stream leaves out. A default
// listed here must therefore equal the value a new TRVTableItem starts with, or a value dropped on
// saving comes back changed.
static const TRVPropDesc<T> kTableProps[] = {
    RV_FIELD_SET(T, "Options", Options, 0x1F, RV_NAMES(kTableOptionNames)),
    RV_FIELD_SET(T, "PrintOptions", PrintOptions, 0x03, RV_NAMES(kTablePrintOptionNames)),
    RV_FIELD_INT(T, "BestWidth", BestWidth, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "Color", Color, pkInt, clWindow, false, kRVColorNames),
    RV_FIELD_INT(T, "BackgroundStyle", BackgroundStyle, pkEnum, 0, false, RV_NAMES(kItemBackgroundNames)),
    RV_FIELD_INT(T, "HeadingRowCount", HeadingRowCount, pkInt, 0, false, TRVNames{}),
    RV_FIELD_STR(T, "TextRowSeparator", TextRowSeparator, pkString, false),
    RV_FIELD_STR(T, "TextColSeparator", TextColSeparator, pkString, false),
    RV_FIELD_INT(T, "BorderWidth", BorderWidth, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "BorderColor", BorderColor, pkInt, clWindowText, false, kRVColorNames),
    RV_FIELD_INT(T, "BorderLightColor", BorderLightColor, pkInt, clBtnHighlight, false, kRVColorNames),
    RV_FIELD_INT(T, "BorderStyle", BorderStyle, pkEnum, rvtbRaised, false, RV_NAMES(kTableBorderNames)),
    RV_FIELD_INT(T, "BorderVSpacing", BorderVSpacing, pkInt, 2, false, TRVNames{}),
    RV_FIELD_INT(T, "BorderHSpacing", BorderHSpacing, pkInt, 2, false, TRVNames{}),
    RV_FIELD_INT(T, "VisibleBorders.Left", VisibleBorders.Left, pkBool, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "VisibleBorders.Right", VisibleBorders.Right, pkBool, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "VisibleBorders.Top", VisibleBorders.Top, pkBool, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "VisibleBorders.Bottom", VisibleBorders.Bottom, pkBool, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "CellBorderWidth", CellBorderWidth, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "CellBorderColor", CellBorderColor, pkInt, clWindowText, false, kRVColorNames),
    RV_FIELD_INT(T, "CellBorderLightColor", CellBorderLightColor, pkInt, clBtnHighlight, false, kRVColorNames),
    RV_FIELD_INT(T, "CellHPadding", CellHPadding, pkInt, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "CellVPadding", CellVPadding, pkInt, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "CellPadding", CellPadding, pkInt, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "CellBorderStyle", CellBorderStyle, pkEnum, rvtbLowered, false, RV_NAMES(kTableBorderNames)),
    RV_FIELD_INT(T, "VRuleWidth", VRuleWidth, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "VRuleColor", VRuleColor, pkInt, clWindowText, false, kRVColorNames),
    RV_FIELD_INT(T, "HRuleWidth", HRuleWidth, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "HRuleColor", HRuleColor, pkInt, clWindowText, false, kRVColorNames),
    RV_FIELD_INT(T, "CellVSpacing", CellVSpacing, pkInt, 2, false, TRVNames{}),
    RV_FIELD_INT(T, "CellHSpacing", CellHSpacing, pkInt, 2, false, TRVNames{}),
    RV_FIELD_INT(T, "VOutermostRule", VOutermostRule, pkBool, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "HOutermostRule", HOutermostRule, pkBool, 0, false, TRVNames{}),
};
#undef T

// T is a local shorthand for the field macros. It is undefined after each array so that it can
// stand for another class here and not leak into the code below.
#define T TRVTableCell
// These work like the table's properties, with the prefix "C.". The colours default to clNone
// here, not to the window colours used for the table, so a cell with a colour of its own differs
// from one without.
static const TRVPropDesc<T> kCellProps[] = {
    RV_FIELD_INT(T, "Color", Color, pkInt, clNone, false, kRVColorNames),
    RV_FIELD_INT(T, "BorderColor", BorderColor, pkInt, clNone, false, kRVColorNames),
    RV_FIELD_INT(T, "BorderLightColor", BorderLightColor, pkInt, clNone, false, kRVColorNames),
    RV_FIELD_INT(T, "BestWidth", BestWidth, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "BestHeight", BestHeight, pkInt, 0, false, TRVNames{}),
    RV_FIELD_INT(T, "VisibleBorders.Left", VisibleBorders.Left, pkBool, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "VisibleBorders.Right", VisibleBorders.Right, pkBool, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "VisibleBorders.Top", VisibleBorders.Top, pkBool, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "VisibleBorders.Bottom", VisibleBorders.Bottom, pkBool, 1, false, TRVNames{}),
    RV_FIELD_INT(T, "VAlign", VAlign, pkEnum, rvcVDefault, false, RV_NAMES(kCellVAlignNames)),
    RV_FIELD_INT(T, "BackgroundStyle", BackgroundStyle, pkEnum, 0, false, RV_NAMES(kItemBackgroundNames)),
    RV_FIELD_STR(T, "BackgroundImageFileName", BackgroundImageFileName, pkString, false),
    RV_FIELD_STR(T, "Hint", Hint, pkString, false),
};
#undef T

// Reads one "TD" component into a cell whose position and spans ReadCells has already set.
// Properties may come in any order, and a repeated C.Data or C.BackgroundImg replaces the earlier
// one.
static void ReadCell(TRVPersistReader& aReader, TRVTableCell& aCell, const TRVFReadContext& aContext) {
  if (aReader.ReadShortString() != "TD") aReader.Fail("cell component is not TD");
  // The component's own name is read only to move past it; RVWriteTableStream writes an empty one.
  aReader.ReadShortString();
  for (;;) {
    // A property starts with the length of its name, so a zero byte here is the vaNull that closes
    // the property list.
    const uint8_t len = aReader.ReadByte();
    if (len == 0) break;
    TRVPProperty p;
    p.Name = aReader.ReadBytes(len);
    p.Value = aReader.ReadValue();
    // The value type is tested along with the name. A C.Data that is not binary falls through to
    // the branches below and can end up in Extra instead of being lost.
    if (p.Name == "C.Data" && p.Value.Type == vaBinary) {
      auto doc = std::make_unique<TRVDocument>();
      // The nested document starts from a default style and no page parameters, whatever the
      // TRVDocument constructor sets, before RVFLoadNested fills it.
      doc->Style = TRVStyle{};
      doc->PageParams.clear();
      RVFLoadNested(p.Value.Bytes, *doc, aContext);
      aCell.Data = std::move(doc);
    } else if (p.Name == "C.BackgroundImg" && p.Value.Type == vaBinary) {
      aCell.BackgroundImg = std::move(p.Value.Bytes);
    } else if (!RVReadProp(aCell, kCellProps, "C.", p)) {
      // Unrecognised properties keep their full name, prefix included, so the writer can append
      // them to the cell unchanged.
      aCell.Extra.push_back(std::move(p));
    }
  }
  // The second vaNull stands for an empty list of child components; anything else here means
  // children, which a cell cannot have.
  if (aReader.ReadValueType() != vaNull) aReader.Fail("cell with child components");
}

// Reads the value of the "C" property: the grid size, then one entry for each position that no
// earlier cell has covered. Positions are not stored, so they follow entirely from walking the
// grid in the same order as the writer.
static void ReadCells(TRVPersistReader& aReader, TRVTableItem& aTable, const TRVFReadContext& aContext) {
  const int64_t rows = aReader.ReadInteger();
  if (rows < 0) aReader.Fail("negative row count");
  // An empty table stores neither a column count nor a list, so reading on would consume the next
  // property.
  if (rows == 0) {
    aTable.RowCount = aTable.ColCount = 0;
    return;
  }
  const int64_t cols = aReader.ReadInteger();
  if (cols < 1) aReader.Fail("table without columns");
  // Each dimension is tested by itself first. The || stops there for an oversized count, so the
  // product is computed only from two counts within the limit.
  if (rows > int64_t(TRVFReadContext::kMaxCellsPerTable) || cols > int64_t(TRVFReadContext::kMaxCellsPerTable) ||
      size_t(rows * cols) > TRVFReadContext::kMaxCellsPerTable)
    aReader.Fail("table grid too large");
  const size_t positions = size_t(rows * cols);
  // The budget is reached through a pointer in the context, so tables read with the same budget
  // draw on one total. It counts grid positions, not stored cells, and is charged before the grid
  // is allocated and before nested documents load. With 10 left, a 2 by 3 table leaves 4, and a
  // following table of 5 positions fails.
  if (aContext.LCellBudget) {
    if (positions > *aContext.LCellBudget) aReader.Fail("too many table cells in the document");
    *aContext.LCellBudget -= positions;
  }
  if (aReader.ReadValueType() != vaList) aReader.Fail("cell list expected");
  aTable.RowCount = int32_t(rows);
  aTable.ColCount = int32_t(cols);
  // One flag per grid position, row by row: position (r, c) has index r * cols + c.
  std::vector<bool> covered(positions, false);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      // A covered position has no entry in the stream. In a 2 by 2 grid whose first cell has
      // RowSpan 2, entries follow for (0,0), (0,1) and (1,1), while (1,0) is skipped.
      if (covered[size_t(r) * cols + c]) continue;
      // Peeking leaves the value unread and lets a list that ends early be reported as such, not
      // as a bad ColSpan.
      if (aReader.PeekValueType() == vaNull) aReader.Fail("cell list ends before the last cell");
      const int64_t colSpan = aReader.ReadInteger();
      const int64_t rowSpan = aReader.ReadInteger();
      // The span is compared with the room left instead of being added to the position, so a huge
      // stored span cannot overflow. With 3 columns and c = 1, the largest ColSpan is 2.
      if (colSpan < 1 || rowSpan < 1 || colSpan > cols - c || rowSpan > rows - r)
        aReader.Fail("cell span leaves the grid");
      for (int64_t rr = r; rr < r + rowSpan; ++rr)
        for (int64_t cc = c; cc < c + colSpan; ++cc) {
          // The top-left position is known to be free, but the rest may not be. If (0,1) has
          // RowSpan 2, it covers (1,1), and a cell at (1,0) with ColSpan 2 would run into it.
          if (covered[size_t(rr) * cols + cc]) aReader.Fail("merged cells overlap");
          covered[size_t(rr) * cols + cc] = true;
        }
      TRVTableCell cell;
      cell.Row = r;
      cell.Col = c;
      cell.ColSpan = int32_t(colSpan);
      cell.RowSpan = int32_t(rowSpan);
      ReadCell(aReader, cell, aContext);
      // Cells are appended in row-major order of their top-left corners, and RVWriteTableStream
      // refuses a table that is not in this order.
      aTable.Cells.push_back(std::move(cell));
    }
  if (aReader.ReadValueType() != vaNull) aReader.Fail("cell list holds entries beyond the last cell");
}

// Parses a whole table stream. A property that is not understood, or has an unexpected type, is
// kept in Extra, so that loading and saving does not drop it.
TRVTableItem RVReadTableStream(const std::string& aBytes, const TRVFReadContext& aContext) {
  TRVPersistReader r(aBytes);
  r.ReadSignature();
  if (r.ReadShortString() != "TRVTableSW") r.Fail("table stream of another class");
  r.ReadShortString();
  TRVTableItem table;
  bool haveCells = false;
  for (;;) {
    const uint8_t len = r.ReadByte();
    if (len == 0) break;
    TRVPProperty p;
    p.Name = r.ReadBytes(len);
    // This test must come before ReadValue: the content of "C" is a run of several values and
    // components, and ReadValue would take the row count as the whole property.
    if (p.Name == "C") {
      // A second grid would leave cells that belong to neither.
      if (haveCells) r.Fail("table cells given twice");
      haveCells = true;
      ReadCells(r, table, aContext);
      continue;
    }
    p.Value = r.ReadValue();
    bool taken = false;
    if (p.Name == "RowVAlign" && p.Value.Type == vaList) {
      std::vector<int32_t> v;
      taken = true;
      for (const TRVPValue& x : p.Value.List) {
        int64_t i;
        if (!x.GetInt(i) || i < INT32_MIN || i > INT32_MAX) taken = false;
        v.push_back(int32_t(i));
      }
      // The list is taken whole or not at all: one entry that is not a 32-bit integer leaves
      // RowVAlign as it was. The entries were copied, not moved, so p is still complete when it
      // goes to Extra.
      if (taken) table.RowVAlign = std::move(v);
    } else if (p.Name == "RowPageBreakBefore" && p.Value.Type == vaList) {
      std::vector<bool> v;
      taken = true;
      for (const TRVPValue& x : p.Value.List) {
        if (x.Type != vaTrue && x.Type != vaFalse) taken = false;
        v.push_back(x.Type == vaTrue);
      }
      // The same rule applies here: one entry that is not a Boolean sends the entire list to
      // Extra.
      if (taken) table.RowPageBreakBefore = std::move(v);
    } else if (p.Name == "T.BackgroundImg" && p.Value.Type == vaBinary) {
      table.BackgroundImg = std::move(p.Value.Bytes);
      taken = true;
    } else {
      taken = RVReadProp(table, kTableProps, "T.", p);
    }
    if (!taken) table.Extra.push_back(std::move(p));
  }
  if (r.ReadValueType() != vaNull) r.Fail("table with child components");
  // The component must fill the stream exactly, so trailing bytes are an error and are not
  // ignored.
  if (!r.AtEnd()) r.Fail("bytes after the table component");
  return table;
}

// Checks the whole grid before writing anything, then writes the stream in the layout that
// RVReadTableStream expects. It throws ERVFError for a table the reader could not rebuild.
std::string RVWriteTableStream(const TRVTableItem& aTable, const TRVDocument& aRoot, TRVFOptions aOptions) {
  // Only builds the exception; the callers below throw it.
  const auto cannot = [](const std::string& aWhy) { return ERVFError(aWhy, "Cannot write RVF"); };
  // The cells must tile the grid in row-major order of their top-left
  // corners, or a reader would fail or attach contents to the wrong cells.
  if (aTable.RowCount < 0 || (aTable.RowCount > 0 && aTable.ColCount < 1) ||
      (aTable.RowCount > 0 && size_t(aTable.RowCount) * size_t(aTable.ColCount) > TRVFReadContext::kMaxCellsPerTable))
    throw cannot("bad table size");
  {
    std::vector<bool> covered(size_t(aTable.RowCount) * size_t(aTable.ColCount), false);
    // Index of the next cell to place. It advances only at uncovered positions, which is the walk
    // ReadCells makes, so each cell must carry the Row and Col that the reader would give it.
    size_t next = 0;
    for (int32_t r = 0; r < aTable.RowCount; ++r)
      for (int32_t c = 0; c < aTable.ColCount; ++c) {
        if (covered[size_t(r) * aTable.ColCount + c]) continue;
        if (next >= aTable.Cells.size()) throw cannot("table has too few cells");
        const TRVTableCell& cell = aTable.Cells[next++];
        if (cell.Row != r || cell.Col != c || cell.ColSpan < 1 || cell.RowSpan < 1 ||
            cell.ColSpan > aTable.ColCount - c || cell.RowSpan > aTable.RowCount - r)
          throw cannot("table cells do not tile the grid");
        for (int32_t rr = r; rr < r + cell.RowSpan; ++rr)
          for (int32_t cc = c; cc < c + cell.ColSpan; ++cc) {
            if (covered[size_t(rr) * aTable.ColCount + cc]) throw cannot("merged cells overlap");
            covered[size_t(rr) * aTable.ColCount + cc] = true;
          }
      }
    // Leftover cells have no position in the grid. For a table of 0 rows the loops do nothing, so
    // this also requires Cells to be empty.
    if (next != aTable.Cells.size()) throw cannot("table has more cells than its grid");
  }

  TRVPersistWriter w;
  w.WriteSignature();
  w.WriteShortString("TRVTableSW");
  w.WriteShortString("");
  std::vector<TRVPProperty> props;
  RVWriteProps(aTable, kTableProps, "T.", props);
  if (aTable.BackgroundImg) props.push_back({"T.BackgroundImg", TRVPValue::MakeBinary(*aTable.BackgroundImg)});
  // Kept properties with the "T." prefix go with the table's own, ahead of the grid; the others
  // are written at the end, after the row lists.
  for (const TRVPProperty& p : aTable.Extra)
    if (p.Name.compare(0, 2, "T.") == 0) props.push_back(p);
  for (const TRVPProperty& p : props) w.WriteProperty(p.Name, p.Value);

  // Written even for an empty table, in which case the row count 0 is the entire value.
  w.WriteShortString("C");
  w.WriteInteger(aTable.RowCount);
  if (aTable.RowCount > 0) {
    w.WriteInteger(aTable.ColCount);
    w.WriteValueType(vaList);
    // Cell documents are saved with the table's options except rvfoSaveBack.
    TRVFOptions cellOptions = aOptions;
    cellOptions.Exclude(rvfoSaveBack);
    for (const TRVTableCell& cell : aTable.Cells) {
      w.WriteInteger(cell.ColSpan);
      w.WriteInteger(cell.RowSpan);
      w.WriteShortString("TD");
      w.WriteShortString("");
      std::vector<TRVPProperty> cp;
      RVWriteProps(cell, kCellProps, "C.", cp);
      // A cell without a document gets no C.Data, and reading it back leaves Data null, which
      // keeps it distinct from a cell holding an empty document.
      if (cell.Data) cp.push_back({"C.Data", TRVPValue::MakeBinary(RVFSaveNested(*cell.Data, aRoot, cellOptions))});
      if (cell.BackgroundImg) cp.push_back({"C.BackgroundImg", TRVPValue::MakeBinary(*cell.BackgroundImg)});
      cp.insert(cp.end(), cell.Extra.begin(), cell.Extra.end());
      w.WriteProperties(cp);
      // ReadCell expects two end marks. WriteProperties has to supply the one that closes the
      // properties; this one is the empty child list.
      w.WriteValueType(vaNull);
    }
    w.WriteValueType(vaNull);
  }

  // A row list is written only if some entry differs from the default, but then in full, because
  // an entry's place in the list is its row. {0, 2, 0} is written as three integers and {0, 0, 0}
  // not at all.
  bool anyVAlign = false, anyBreak = false;
  for (int32_t v : aTable.RowVAlign) anyVAlign |= v != 0;
  for (bool b : aTable.RowPageBreakBefore) anyBreak |= b;
  if (anyVAlign) {
    TRVPValue list;
    list.Type = vaList;
    for (int32_t v : aTable.RowVAlign) list.List.push_back(TRVPValue::MakeInt(v));
    w.WriteProperty("RowVAlign", list);
  }
  if (anyBreak) {
    TRVPValue list;
    list.Type = vaList;
    for (bool b : aTable.RowPageBreakBefore) list.List.push_back(TRVPValue::MakeBool(b));
    w.WriteProperty("RowPageBreakBefore", list);
  }
  for (const TRVPProperty& p : aTable.Extra)
    if (p.Name.compare(0, 2, "T.") != 0) w.WriteProperty(p.Name, p.Value);
  // The table's properties were written one by one, so both marks are needed here: the end of the
  // property list, then the empty child list.
  w.WriteValueType(vaNull);
  w.WriteValueType(vaNull);
  return w.Take();
}
