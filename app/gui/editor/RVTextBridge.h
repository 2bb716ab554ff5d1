// RVTextBridge: shows an RVF document in a QTextDocument and builds the
// RVF document back from what the editor made of it.
//
// The RVF document stays the master. Load keeps a copy of it and tags
// everything it puts into the QTextDocument with the item it came from
// (user properties of the char, block, table and cell formats). Build walks
// the QTextDocument and, for every piece that still carries its tag and
// shows what its item showed, takes the master's item as it is: tags,
// hints, checkpoints, extra properties and picture bytes included. Only
// what the user changed is made anew, and a changed look finds an equal
// style in the sheet or adds one (marked not standard), so the sheet never
// holds two equal styles made here.
//
// What the QTextDocument shows natively: text with its style (font, size,
// bold, italic, underline, strike-out, colours, sub/superscript, caps),
// hyperlinks (anchors whose href is the item's tag), line breaks (U+2028),
// tabs, paragraphs with alignment, indents, spacing and background, list
// markers (as QTextLists), horizontal lines, tables with merged cells,
// cell colours and vertical alignment (nested to any depth the model
// holds), pictures Qt can decode, and the background colour. Every other
// item (controls, labels, notes, bullets, metafiles, empty runs inside a
// paragraph, unknown records) is an opaque object: one object character
// drawn as a small placeholder and written back byte for byte. Document
// records, layout, properties and page parameters are taken from the
// master.
//
// SaveRVF writes nothing for a document that shows the same model as the
// master or as the last save, so a note opened and closed without a change
// is never rewritten. A body that was not RVF (LoadNoteBody fell back to
// RTF text or plain text) is read-only: SaveRVF never writes it back.
//
// Pictures the QTextDocument holds are found only under the names the
// bridge gave them ("rvfpic:N") or under "rvfnew:" names an editor added as
// resources; a picture named anything else is left out, so nothing in a
// document makes Build open a file. A new picture keeps the bytes and
// class its format carries (rvpPictureData, rvpPictureClass), else it is
// stored as PNG.
//
// Thread safety: like QTextDocument, for the GUI thread only; a bridge is
// bound to the QTextDocument it loaded last.
#pragma once

#include <QString>
#include <QTextFormat>
#include <QTextTableCellFormat>

#include <cstdint>

#include <string>
#include <utility>
#include <vector>

#include "RVDocument.h"

class QTextDocument;

// User properties the bridge sets on formats.
enum TRVTextProperty : int {
  rvpItem = QTextFormat::UserProperty + 0x5200,  // char format, or block format of an empty paragraph: item id
  rvpTextStyle,                                   // char format: text style number
  rvpParaStyle,                                   // block format: paragraph style number
  rvpMarker,                                      // block format: id of the paragraph's list marker
  rvpBreak,                                       // block format: id of a horizontal line
  rvpTable,                                       // table format: id of the table item
  rvpCell,                                        // cell format: master cell id (1 and on)
  rvpLabel,                                       // opaque object: the placeholder's caption
  rvpListStart,                                   // list format: the number its first marker starts at
  rvpPictureClass,                                // new picture: the class its bytes are of
  rvpPictureData,                                 // new picture: its bytes (QByteArray) in that class's form
  rvpCellBorderWidth                              // table format: the width of its cells' borders
};
// The object type of opaque items.
constexpr int kRVOpaqueObject = QTextFormat::UserObject + 0x52;

class TRVTextBridge {
public:
  TRVTextBridge() = default;
  // Ids point into the master, so a bridge is not copied.
  TRVTextBridge(const TRVTextBridge&) = delete;
  TRVTextBridge& operator=(const TRVTextBridge&) = delete;

  // Shows aDoc in aTarget (whose content is replaced) and makes it the
  // master. aTarget ends unmodified.
  void Load(const TRVDocument& aDoc, QTextDocument& aTarget);
  // Loads a note body the way the note field does (RVF, else RTF text,
  // else plain text); false when the body was not RVF and is read-only.
  bool LoadNoteBody(const std::string& aBytes, QTextDocument& aTarget);

  // The document aSource shows now, on the master's sheet and records.
  TRVDocument Build(const QTextDocument& aSource) const;

  // The RVF to store for aSource, into aBytes; false, aBytes untouched,
  // when nothing is to be written: aSource unmodified, showing the model
  // that was loaded or last saved, or a read-only body.
  bool SaveRVF(const QTextDocument& aSource, std::string& aBytes);

  const TRVDocument& Master() const { return FMaster; }
  // "Page Setup": the master's page parameters, which Build and SaveRVF
  // take from it.
  void SetPageParams(std::vector<std::pair<std::string, std::u16string>> aParams) {
    FMaster.PageParams = std::move(aParams);
  }
  bool ReadOnly() const { return FReadOnly; }

  // How a style is shown, and the style a format shows when it was made
  // from aBase: aBase where the format shows what aBase shows.
  static QTextCharFormat CharFormatOf(const TFontInfo& aStyle);
  static TFontInfo ApplyCharFormat(const TFontInfo& aBase, const QTextCharFormat& aFormat);
  static QTextBlockFormat BlockFormatOf(const TParaInfo& aStyle);
  static TParaInfo ApplyBlockFormat(const TParaInfo& aBase, const QTextBlockFormat& aFormat);
  static QTextCharFormat::VerticalAlignment CellAlignmentOf(TRVCellVAlign aAlign);
  static TRVCellVAlign CellVAlignOf(QTextCharFormat::VerticalAlignment aAlign);
  // How a picture sits in its line (TRVVAlign ordinals), and back.
  static QTextCharFormat::VerticalAlignment ObjectAlignmentOf(int32_t aVAlign);
  static int32_t ObjectVAlignOf(QTextCharFormat::VerticalAlignment aAlign);
  // A cell's four borders as its table and its visible sides give them.
  static void SetCellBorders(QTextTableCellFormat& aFormat, const TRVTableItem& aTable, const TRVTableCell& aCell);

private:
  TRVDocument FMaster;
  uint32_t FGeneration = 0;
  bool FReadOnly = false;
  std::string FStored;  // the master or last save as RVFSave writes it
  // Ids: items and cells of the master, depth first, by address.
  std::vector<const TRVItem*> FItems;
  std::vector<const TRVTableCell*> FCells;

  friend class TRVBridgeWriter;
  friend class TRVBridgeReader;
};
