// RVDocument: the note-body document model, free of any user interface.
//
// A document is its style sheet, the optional background, layout block,
// document properties and page parameters, and a flat list of items in
// document order. A paragraph starts at every item without rvioSameAsPrev;
// ParaNo of an item is the paragraph style of the paragraph it belongs to.
// Text is held as UTF-16; whether an item is stored as ANSI (Windows-1252)
// or Unicode is its rvioUnicode option. Tables own their cells, and a cell
// owns its content as a nested document whose items use the style sheet of
// the document that holds the table.
//
// Records the program does not edit (bullets, hotspots, controls, labels,
// sequences, notes, note references, sub-documents, unknown document
// records) are TRVRawRecord values that are written back byte for byte.
//
// Documents, items and cells are plain values: copying one copies its
// tables and cell contents.
//
// Thread safety: a document may be read from several threads when nobody
// changes it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RVStyle.h"

enum TRVFOption : uint8_t {
  rvfoSavePicturesBody, rvfoSaveControlsBody, rvfoIgnoreUnknownPicFmt,
  rvfoIgnoreUnknownCtrls, rvfoIgnoreUnknownCtrlProperties, rvfoConvUnknownStylesToZero,
  rvfoConvLargeImageIdxToZero, rvfoSaveBinary, rvfoUseStyleNames, rvfoSaveBack,
  rvfoLoadBack, rvfoSaveTextStyles, rvfoSaveParaStyles, rvfoSaveLayout, rvfoLoadLayout,
  rvfoSaveDocProperties, rvfoLoadDocProperties
};
using TRVFOptions = TRVSet<TRVFOption>;

// The options the notes editor saves and loads with.
TRVFOptions RVFEditorOptions();

enum TRVItemOption : uint8_t {
  rvioSameAsPrev, rvioPageBreakBefore, rvioBR, rvioUnicode, rvioClearLeft,
  rvioClearRight, rvioGroupWithNext
};
using TRVItemOptions = TRVSet<TRVItemOption>;

// Record kinds (StyleNo of non-text records).
constexpr int32_t rvsBreak = -1;
constexpr int32_t rvsCheckpoint = -2;
constexpr int32_t rvsPicture = -3;
constexpr int32_t rvsHotspot = -4;
constexpr int32_t rvsComponent = -5;
constexpr int32_t rvsBullet = -6;
constexpr int32_t rvsBack = -7;
constexpr int32_t rvsVersionInfo = -8;
constexpr int32_t rvsDocProperty = -9;
constexpr int32_t rvsHotPicture = -10;
constexpr int32_t rvsListMarker = -11;
constexpr int32_t rvsTab = -12;
constexpr int32_t rvsTable = -60;
constexpr int32_t rvsLabel = -200;
constexpr int32_t rvsSequence = -202;
constexpr int32_t rvsFootnote = -203;
constexpr int32_t rvsEndnote = -204;
constexpr int32_t rvsNoteReference = -205;

enum TBackgroundStyle : uint8_t {
  bsNoBitmap, bsStretched, bsTiled, bsTiledAndScrolled, bsCentered, bsTopLeft,
  bsTopRight, bsBottomLeft, bsBottomRight
};
// How a picture or another inline object sits in its line (VAlign of an item).
enum TRVVAlign : uint8_t { rvvaBaseline, rvvaMiddle, rvvaAbsTop, rvvaAbsBottom, rvvaAbsMiddle, rvvaLeft, rvvaRight };
enum TRVCellVAlign : uint8_t { rvcTop, rvcMiddle, rvcBottom, rvcVDefault };
enum TRVItemBackgroundStyle : uint8_t { rvbsColor, rvbsStretched, rvbsTiled, rvbsCentered };
enum TRVTableBorderStyle : uint8_t { rvtbRaised, rvtbLowered, rvtbColor, rvtbRaisedColor, rvtbLoweredColor };
enum TRVTableOption : uint8_t {
  rvtoEditing, rvtoRowSizing, rvtoColSizing, rvtoRowSelect, rvtoColSelect,
  rvtoNoCellSelect, rvtoRTFSaveCellPixelBestWidth, rvtoHideGridLines,
  rvtoOverlappingCorners, rvtoCellBelowBorders, rvtoIgnoreContentWidth,
  rvtoIgnoreContentHeight
};
enum TRVTablePrintOption : uint8_t { rvtoHalftoneBorders, rvtoRowsSplit, rvtoWhiteBackground };

// One unit of a record kept verbatim.
struct TRVRawUnit {
  enum TKind : uint8_t { ruLine, ruBinary, ruUnicode };
  TKind Kind = ruLine;
  std::string Bytes;  // line without its terminator, block without its length
  bool operator==(const TRVRawUnit&) const = default;
};
struct TRVRawRecord {
  std::string Header;  // the header line without CR LF
  std::vector<TRVRawUnit> Units;
  bool operator==(const TRVRawRecord&) const = default;
};

struct TRVCheckpoint {
  std::u16string Name;
  std::u16string Tag;
  bool RaiseEvent = false;
  bool Persistent = false;
  bool operator==(const TRVCheckpoint&) const = default;
};

// An extra property line "name=value" of a non-text item, in stored order.
struct TRVExtraProp {
  std::string Name;
  std::u16string Value;
  bool operator==(const TRVExtraProp&) const = default;
};

// An owned, optional object that is copied deeply with its holder, so
// documents, items and cells are plain values.
template <class T>
class TRVBox {
public:
  TRVBox() = default;
  TRVBox(std::unique_ptr<T> aValue) : FValue(std::move(aValue)) {}
  TRVBox(const TRVBox& aOther) : FValue(aOther.FValue ? std::make_unique<T>(*aOther.FValue) : nullptr) {}
  TRVBox(TRVBox&&) noexcept = default;
  TRVBox& operator=(const TRVBox& aOther) {
    if (this != &aOther) FValue = aOther.FValue ? std::make_unique<T>(*aOther.FValue) : nullptr;
    return *this;
  }
  TRVBox& operator=(TRVBox&&) noexcept = default;
  TRVBox& operator=(std::unique_ptr<T> aValue) {
    FValue = std::move(aValue);
    return *this;
  }
  ~TRVBox() = default;

  explicit operator bool() const { return FValue != nullptr; }
  T* get() const { return FValue.get(); }
  T* operator->() const { return FValue.get(); }
  T& operator*() const { return *FValue; }
  void reset() { FValue.reset(); }

private:
  std::unique_ptr<T> FValue;
};

class TRVDocument;

struct TRVTableCell {
  int32_t Row = 0, Col = 0;  // top-left position
  int32_t ColSpan = 1, RowSpan = 1;
  TColor Color = clNone;
  TColor BorderColor = clNone;
  TColor BorderLightColor = clNone;
  int32_t BestWidth = 0;
  int32_t BestHeight = 0;
  TRVBooleanRect VisibleBorders;
  TRVCellVAlign VAlign = rvcVDefault;
  TRVItemBackgroundStyle BackgroundStyle = rvbsColor;
  // Kept and written back only; nothing here ever opens this file.
  std::u16string BackgroundImageFileName;
  std::u16string Hint;
  TRVBox<TRVDocument> Data;  // empty: the cell has no content
  std::optional<std::string> BackgroundImg;
  std::vector<TRVPProperty> Extra;
};

struct TRVTableItem {
  TRVSet<TRVTableOption> Options{0x1F};
  TRVSet<TRVTablePrintOption> PrintOptions{0x03};
  int32_t BestWidth = 0;
  TColor Color = clWindow;
  TRVItemBackgroundStyle BackgroundStyle = rvbsColor;
  int32_t HeadingRowCount = 0;
  std::u16string TextRowSeparator;
  std::u16string TextColSeparator;
  int32_t BorderWidth = 0;
  TColor BorderColor = clWindowText;
  TColor BorderLightColor = clBtnHighlight;
  TRVTableBorderStyle BorderStyle = rvtbRaised;
  int32_t BorderVSpacing = 2;
  int32_t BorderHSpacing = 2;
  TRVBooleanRect VisibleBorders;
  int32_t CellBorderWidth = 0;
  TColor CellBorderColor = clWindowText;
  TColor CellBorderLightColor = clBtnHighlight;
  int32_t CellHPadding = 1;
  int32_t CellVPadding = 1;
  int32_t CellPadding = 1;
  TRVTableBorderStyle CellBorderStyle = rvtbLowered;
  int32_t VRuleWidth = 0;
  TColor VRuleColor = clWindowText;
  int32_t HRuleWidth = 0;
  TColor HRuleColor = clWindowText;
  int32_t CellVSpacing = 2;
  int32_t CellHSpacing = 2;
  bool VOutermostRule = false;
  bool HOutermostRule = false;
  std::optional<std::string> BackgroundImg;

  int32_t RowCount = 0;
  int32_t ColCount = 0;
  // Cells that are not covered by a merged neighbour, by row, then column.
  std::vector<TRVTableCell> Cells;
  std::vector<int32_t> RowVAlign;        // written when some entry is not 0
  std::vector<bool> RowPageBreakBefore;  // written when some entry is set
  std::vector<TRVPProperty> Extra;

  // The cell covering (aRow, aCol), or null outside the grid.
  const TRVTableCell* CellAt(int32_t aRow, int32_t aCol) const;
  // Makes an aRows x aCols grid of empty unmerged cells.
  void SetSize(int32_t aRows, int32_t aCols);
};

struct TRVItem {
  int32_t StyleNo = 0;  // text style (0 and above) or record kind
  int32_t ParaNo = 0;
  TRVItemOptions Options;
  std::u16string Tag;  // a hyperlink's target, for text in a Jump style
  std::optional<TRVCheckpoint> Checkpoint;

  // text
  std::u16string Text;
  std::u16string Hint;

  // pictures, hot pictures, tables, breaks, list markers
  std::u16string Name;
  int32_t VAlign = 0;
  std::vector<TRVExtraProp> Extra;

  // pictures and hot pictures
  std::string PictureClass;
  std::string PictureData;  // the picture's own file form
  bool InvalidPicture = false;

  // breaks
  TColor BreakColor = clNone;
  int32_t BreakStyle = 0;
  int32_t BreakWidth = 1;

  // list markers
  int32_t ListNo = 0;
  int32_t Level = 0;
  int32_t StartFrom = 1;
  bool Reset = false;

  // tabs
  int32_t TabStyleNo = 0;

  TRVBox<TRVTableItem> Table;  // tables
  TRVBox<TRVRawRecord> Raw;    // records kept verbatim

  bool IsText() const { return StyleNo >= 0; }
  bool StartsParagraph() const { return !Options.Has(rvioSameAsPrev); }
  // Value of an extra property line, if present.
  const std::u16string* ExtraValue(const std::string& aName) const;

  static TRVItem MakeText(const std::u16string& aText, int32_t aStyleNo, int32_t aParaNo,
                          bool aNewParagraph);
};

struct TRVBackground {
  TBackgroundStyle Style = bsNoBitmap;
  TColor Color = clWindow;
  std::string PictureClass;  // empty: no picture
  std::string PictureData;
  bool operator==(const TRVBackground&) const = default;
};

// The layout block. Kind 0 is the full form, kind 1 the short form of a
// sub-document. Bytes beyond the known fields are kept in Trailing.
struct TRVLayoutInfo {
  int32_t Kind = 0;
  int32_t LeftMargin = 5, RightMargin = 5, TopMargin = 5, BottomMargin = 5;
  int32_t MinTextWidth = 0, MaxTextWidth = 0;
  uint8_t BiDiMode = 0;
  int32_t FirstParaAborted = 0, LastParaAborted = 0;
  int32_t FirstMarkerListNo = -1, FirstMarkerLevel = -1;
  std::string Trailing;
  bool operator==(const TRVLayoutInfo&) const = default;
};

class TRVDocument {
public:
  TRVStyle Style = TRVStyle::EditorDefault();
  std::u16string StyleSheetName;
  std::optional<TRVBackground> Background;
  std::optional<TRVLayoutInfo> Layout;
  std::vector<std::u16string> DocProperties;
  // Page parameters as Name=Value, in stored order.
  std::vector<std::pair<std::string, std::u16string>> PageParams = DefaultPageParams();
  // Sub-documents and other document records, kept verbatim.
  std::vector<TRVRawRecord> DocRecords;
  std::vector<TRVItem> Items;
  // A checkpoint after the last item.
  std::optional<TRVCheckpoint> EndCheckpoint;

  static std::vector<std::pair<std::string, std::u16string>> DefaultPageParams();
};
