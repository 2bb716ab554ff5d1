/*
 * Shows a note's document in a QTextDocument for editing and builds a document again from the
 * edited text, reusing stored items wherever they still apply. Load keeps a master copy, and the
 * writer tags the formats it makes with ids that index lists of the master's items and cells. The
 * reader follows these ids back, copies the originals with the data Qt cannot show, and compares
 * looks so that an untouched format keeps its style number. Ids hold for one load, and the lists
 * point into the master, so the master must stay unchanged until the next Load. SaveRVF reports
 * new bytes when the built document differs from the one last stored.
 */
#include "RVTextBridge.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextObjectInterface>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <unordered_set>

#include "RVExport.h"
#include "RVFile.h"
#include "RVImport.h"

namespace {

// Ids carry the load they belong to in their high half, so formats pasted
// from another note's editor (or an earlier load) never find an item here.
std::atomic<uint32_t> gGeneration{0};

// These prefixes mark images that belong to a note. The reader leaves out an image without a
// stored item whose name starts with neither.
const char* const kPictureScheme = "rvfpic:";
const char* const kNewPictureScheme = "rvfnew:";

// No value means that the format gets no colour and Qt's own applies. That happens for the
// caller's default colour and for one that has no RGB value.
std::optional<QColor> Shown(TColor aColor, TColor aDefault) {
  uint8_t r, g, b;
  if (aColor == aDefault || !RVColorToRGB(aColor, r, g, b)) return std::nullopt;
  return QColor(r, g, b);
}

// A missing property and an empty brush both count as no colour, the counterpart of an empty
// result from Shown.
std::optional<QColor> BrushColor(const QTextFormat& aFormat, int aProperty) {
  if (!aFormat.hasProperty(aProperty)) return std::nullopt;
  const QBrush brush = aFormat.brushProperty(aProperty);
  if (brush.style() == Qt::NoBrush) return std::nullopt;
  return brush.color();
}

// Red goes into the lowest byte: red 255, green 128, blue 0 gives 0x0080FF. Alpha is dropped.
TColor ToTColor(const QColor& aColor) {
  return TColor(uint32_t(aColor.red()) | uint32_t(aColor.green()) << 8 | uint32_t(aColor.blue()) << 16);
}

// The colour a format shows now, as a TColor: unchanged when it shows what
// aOld showed, aDefault when it shows none.
TColor UpdatedColor(TColor aOld, TColor aDefault, const std::optional<QColor>& aNow) {
  const std::optional<QColor> before = Shown(aOld, aDefault);
  // What is shown is compared, not the stored number. A colour that showed as none therefore
  // survives a load and save with its old value.
  if (before.has_value() == aNow.has_value() && (!aNow || before->rgb() == aNow->rgb())) return aOld;
  return aNow ? ToTColor(*aNow) : aDefault;
}

// How an item's text is shown: line ends and paragraph separators as line
// separators, and no object characters, which would be taken for objects.
QString Displayed(const std::u16string& aText) {
  // Run compares editor text with this same conversion to recognise an unchanged item, so a change
  // here affects reading as well as writing.
  std::u16string out;
  for (size_t i = 0; i < aText.size(); ++i) {
    char16_t c = aText[i];
    // The line feed of a CR LF pair is skipped and the CR is converted below, so "a\r\nb" becomes
    // three characters.
    if (c == u'\r' && i + 1 < aText.size() && aText[i + 1] == u'\n') ++i;
    if (c == u'\r' || c == u'\n' || c == 0x2029) c = 0x2028;
    else if (c == 0xFFFC) c = 0xFFFD;
    out.push_back(c);
  }
  return QString::fromStdU16String(out);
}

Qt::Alignment QtAlignment(TRVAlignment aAlignment) {
  switch (aAlignment) {
    case rvaRight: return Qt::AlignRight;
    case rvaCenter: return Qt::AlignHCenter;
    case rvaJustify: return Qt::AlignJustify;
    default: return Qt::AlignLeft;
  }
}

TRVAlignment RVAlignment(Qt::Alignment aAlignment) {
  // AlignAbsolute lies inside the horizontal mask. Without removing it, an absolute right
  // alignment would match no case and read as left.
  switch (aAlignment & Qt::AlignHorizontal_Mask & ~Qt::AlignAbsolute) {
    case Qt::AlignRight: return rvaRight;
    case Qt::AlignHCenter: return rvaCenter;
    case Qt::AlignJustify: return rvaJustify;
    default: return rvaLeft;
  }
}

// Several stored types share one Qt style, so this mapping loses detail; a type without a
// counterpart shows as a disc.
QTextListFormat::Style QtListStyle(TRVListType aType) {
  switch (aType) {
    case rvlstDecimal: case rvlstImageListCounter: return QTextListFormat::ListDecimal;
    case rvlstLowerAlpha: return QTextListFormat::ListLowerAlpha;
    case rvlstUpperAlpha: return QTextListFormat::ListUpperAlpha;
    case rvlstLowerRoman: return QTextListFormat::ListLowerRoman;
    case rvlstUpperRoman: return QTextListFormat::ListUpperRoman;
    default: return QTextListFormat::ListDisc;
  }
}

// This is no full inverse of QtListStyle: an image list counter comes back as decimal. The reader
// therefore compares Qt styles before it replaces a marker.
TRVListType RVListType(QTextListFormat::Style aStyle) {
  switch (aStyle) {
    case QTextListFormat::ListDecimal: return rvlstDecimal;
    case QTextListFormat::ListLowerAlpha: return rvlstLowerAlpha;
    case QTextListFormat::ListUpperAlpha: return rvlstUpperAlpha;
    case QTextListFormat::ListLowerRoman: return rvlstLowerRoman;
    case QTextListFormat::ListUpperRoman: return rvlstUpperRoman;
    default: return rvlstBullet;
  }
}

// A level outside the list is clamped: level 5 of a list with three levels gives the third. Null
// means an unknown list or one without levels, and callers must allow for it.
const TRVListLevel* ListLevel(const TRVStyle& aStyle, int32_t aListNo, int32_t aLevel) {
  if (aListNo < 0 || size_t(aListNo) >= aStyle.ListStyles.size()) return nullptr;
  const auto& levels = aStyle.ListStyles[aListNo].Levels;
  if (levels.empty()) return nullptr;
  return &levels[std::clamp<int32_t>(aLevel, 0, int32_t(levels.size()) - 1)];
}

// A missing entry and a text that is no integer both give 0, which callers take as "no size
// given".
int ExtraInt(const TRVItem& aItem, const char* aName) {
  const std::u16string* v = aItem.ExtraValue(aName);
  if (!v) return 0;
  bool ok = false;
  const int n = QString::fromStdU16String(*v).toInt(&ok);
  return ok ? n : 0;
}

// Zero or less removes the entry. The loop returns straight after the erase, because the iterator
// is no longer valid then.
void SetExtra(TRVItem& aItem, const char* aName, int aValue) {
  for (auto it = aItem.Extra.begin(); it != aItem.Extra.end(); ++it)
    if (it->Name == aName) {
      if (aValue > 0) it->Value = QString::number(aValue).toStdU16String();
      else aItem.Extra.erase(it);
      return;
    }
  if (aValue > 0) aItem.Extra.push_back({aName, QString::number(aValue).toStdU16String()});
}

// The caption ends up in the rvpLabel property, and an empty one makes the object take no space.
QString PlaceholderCaption(const TRVItem& aItem) {
  if (aItem.IsText()) return {};  // an empty run: kept, not shown
  switch (aItem.StyleNo) {
    case rvsComponent: return QStringLiteral("control");
    case rvsBullet: return QStringLiteral("bullet");
    case rvsHotspot: return QStringLiteral("hotspot");
    case rvsLabel: return QStringLiteral("label");
    case rvsSequence: return QStringLiteral("number");
    case rvsFootnote: return QStringLiteral("footnote");
    case rvsEndnote: return QStringLiteral("endnote");
    case rvsNoteReference: return QStringLiteral("note");
    case rvsPicture: case rvsHotPicture: return QStringLiteral("picture");
    case rvsTable: return QStringLiteral("table");
    default: return QStringLiteral("object");
  }
}

// Draws opaque items: a framed caption, or nothing for an empty caption.
class TRVPlaceholder : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

public:
  using QObject::QObject;

  // The extra 8 leaves 4 on either side of the centred caption: a text 40 wide takes 48.
  QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& aFormat) override {
    const QString caption = aFormat.stringProperty(rvpLabel);
    if (caption.isEmpty()) return {0, 0};
    const QFontMetricsF m(aFormat.toCharFormat().font());
    return {m.horizontalAdvance(caption) + 8, m.height()};
  }

  void drawObject(QPainter* aPainter, const QRectF& aRect, QTextDocument*, int, const QTextFormat& aFormat) override {
    const QString caption = aFormat.stringProperty(rvpLabel);
    if (caption.isEmpty()) return;
    // Saving and restoring keeps the pen and font set here from reaching whatever the layout draws
    // next.
    aPainter->save();
    aPainter->setPen(QColor(128, 128, 128));
    // The half-unit inset keeps the outline within the rectangle that the layout reserved.
    aPainter->drawRect(aRect.adjusted(0.5, 0.5, -0.5, -0.5));
    aPainter->setFont(aFormat.toCharFormat().font());
    aPainter->drawText(aRect, Qt::AlignCenter, caption);
    aPainter->restore();
  }
};

}  // namespace

// ---- RVF to QTextDocument ----

class TRVBridgeWriter {
public:
  TRVBridgeWriter(TRVTextBridge& aBridge, QTextDocument& aTarget, uint32_t aGeneration)
      : B(aBridge), Q(aTarget), FGeneration(aGeneration) {}

  // Writes aDoc's items from aCursor, which stands in an empty block that
  // the first paragraph takes.
  void Items(const TRVDocument& aDoc, QTextCursor& aCursor) {
    bool fresh = true;  // the cursor's block is empty and not yet a paragraph
    // While this is false the next item gets a block of its own, even if its options say that it
    // continues a paragraph. That is the state at the start and after a table.
    bool open = false;
    // The map belongs to one call, so lists inside a table cell are numbered apart from those
    // around the table.
    std::map<std::pair<int32_t, int32_t>, QTextList*> lists;
    // The char format of a block that Qt made (the first of a document or
    // cell, the one after a table) is the format of the frame or cell
    // boundary it starts at, so only blocks made here get one.
    auto newBlock = [&](const QTextBlockFormat& aBlock, const QTextCharFormat& aChar) {
      // Reusing the waiting block avoids an empty paragraph before the first item and after a
      // table.
      if (fresh) {
        aCursor.setBlockFormat(aBlock);
      } else {
        aCursor.insertBlock(aBlock, aChar);
      }
      fresh = false;
      open = true;
    };
    for (size_t i = 0; i < aDoc.Items.size(); ++i) {
      const TRVItem& item = aDoc.Items[i];
      // The id is taken before the branches because each of them stores it in a format.
      const qlonglong id = ItemId(item);
      // A table without rows or columns does not enter here. It falls through to Opaque and is
      // kept as a framed caption.
      if (item.StyleNo == rvsTable && item.Table && item.Table->RowCount > 0 && item.Table->ColCount > 0) {
        Table(item, id, aCursor);
        fresh = true;  // the block Qt keeps after a table
        open = false;
        continue;
      }
      if (item.StyleNo == rvsBreak) {
        QTextBlockFormat bf = BlockFormat(item.ParaNo);
        bf.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
        // The id goes under rvpBreak and not rvpItem; the presence of this property is how Block
        // recognises a break.
        bf.setProperty(rvpBreak, id);
        newBlock(bf, QTextCharFormat());
        continue;
      }
      const QTextCharFormat cf = CharFormat(item, id);
      bool paragraphStart = false;
      if (open && item.Options.Has(rvioBR)) {
        // The separator gets the item's own format and id, so Qt joins it with the item's text.
        // Run strips leading separators before it compares with the stored text.
        aCursor.insertText(QString(QChar::LineSeparator), cf);
      } else if (!open || item.StartsParagraph()) {
        QTextBlockFormat bf = BlockFormat(item.ParaNo);
        if (item.Options.Has(rvioPageBreakBefore)) bf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        newBlock(bf, cf);
        paragraphStart = true;
      }
      // A marker becomes Qt list numbering when it opens a paragraph. In other places, or when it
      // is raw, it is kept as an opaque object.
      if (item.StyleNo == rvsListMarker && paragraphStart && !item.Raw) {
        Marker(item, id, aCursor, lists);
        continue;
      }
      // Raw items are tested first, so one whose kind would otherwise be shown as text or a
      // picture is still kept whole.
      if (item.Raw) {
        Opaque(item, id, aCursor);
      } else if (item.IsText()) {
        if (!item.Text.empty()) {
          aCursor.insertText(Displayed(item.Text), cf);
        } else {
          // An empty paragraph is its block; an empty run among others is
          // kept as an invisible object.
          const bool alone = aCursor.block().length() == 1 &&
                             (i + 1 == aDoc.Items.size() || (aDoc.Items[i + 1].StartsParagraph() &&
                                                             !aDoc.Items[i + 1].Options.Has(rvioBR)));
          if (alone) {
            // An empty block has no fragment whose format could carry the id, so the block format
            // does; Block looks for it there.
            QTextBlockFormat bf = aCursor.blockFormat();
            bf.setProperty(rvpItem, id);
            aCursor.setBlockFormat(bf);
          } else {
            Opaque(item, id, aCursor);
          }
        }
      } else if (item.StyleNo == rvsTab) {
        aCursor.insertText(QStringLiteral("\t"), cf);
      } else if ((item.StyleNo == rvsPicture || item.StyleNo == rvsHotPicture) && !item.InvalidPicture) {
        Picture(item, id, aCursor);
      } else {
        Opaque(item, id, aCursor);
      }
    }
  }

  void Background(const TRVDocument& aDoc) {
    if (!aDoc.Background) return;
    // A background of clNone sets nothing, and the reader compares against the same default.
    if (const auto c = Shown(aDoc.Background->Color, clNone)) {
      QTextFrameFormat ff = Q.rootFrame()->frameFormat();
      ff.setBackground(*c);
      Q.rootFrame()->setFrameFormat(ff);
    }
  }

private:
  // The load number fills the high 32 bits and the index the low ones: load 3, index 5 gives 3 *
  // 4294967296 + 5 = 12884901893.
  qlonglong Tagged(size_t aIndex) const { return qlonglong(FGeneration) << 32 | qlonglong(aIndex); }
  qlonglong ItemId(const TRVItem& aItem) {
    // Adding before taking the size makes the first index 1. Zero stays free, since that is what a
    // format without the property reads as.
    B.FItems.push_back(&aItem);
    return Tagged(B.FItems.size());
  }
  qlonglong CellId(const TRVTableCell& aCell) {
    // Cells are counted in a list of their own, so an item and a cell can have equal ids. The
    // property that holds the id decides which list is meant.
    B.FCells.push_back(&aCell);
    return Tagged(B.FCells.size());
  }

  const TFontInfo& TextStyle(int32_t aNo) const {
    // The default is static so that the returned reference stays valid for a style number outside
    // the table.
    static const TFontInfo kDefault;
    const auto& s = B.FMaster.Style.TextStyles;
    return aNo >= 0 && size_t(aNo) < s.size() ? s[aNo] : kDefault;
  }

  QTextBlockFormat BlockFormat(int32_t aParaNo) const {
    const auto& s = B.FMaster.Style.ParaStyles;
    QTextBlockFormat bf = aParaNo >= 0 && size_t(aParaNo) < s.size() ? TRVTextBridge::BlockFormatOf(s[aParaNo])
                                                                      : QTextBlockFormat();
    // The number is stored even when no such style exists. Block takes the presence of this
    // property as the sign of a real paragraph, so leaving it out would drop empty paragraphs on
    // reading.
    bf.setProperty(rvpParaStyle, aParaNo);
    return bf;
  }

  QTextCharFormat CharFormat(const TRVItem& aItem, qlonglong aId) const {
    // For items other than text, StyleNo names the kind of object and not a text style. Tabs carry
    // their style in TabStyleNo, and the remaining kinds use style 0.
    const int32_t styleNo = aItem.IsText() ? aItem.StyleNo : aItem.StyleNo == rvsTab ? aItem.TabStyleNo : 0;
    QTextCharFormat cf = TRVTextBridge::CharFormatOf(TextStyle(styleNo));
    cf.setProperty(rvpTextStyle, styleNo);
    cf.setProperty(rvpItem, aId);
    // The tag is a link target when the style is a link; tags of other text are kept in the master
    // and not shown.
    if (aItem.IsText() && TextStyle(styleNo).Jump) cf.setAnchorHref(QString::fromStdU16String(aItem.Tag));
    return cf;
  }

  void Opaque(const TRVItem& aItem, qlonglong aId, QTextCursor& aCursor) {
    QTextCharFormat f = CharFormat(aItem, aId);
    // Text style 0 may be a link style, and without this the object would become a clickable link.
    f.setAnchor(false);
    f.setObjectType(kRVOpaqueObject);
    f.setProperty(rvpLabel, PlaceholderCaption(aItem));
    aCursor.insertText(QString(QChar::ObjectReplacementCharacter), f);
  }

  void Picture(const TRVItem& aItem, qlonglong aId, QTextCursor& aCursor) {
    QImage image;
    // Data that Qt cannot decode is shown as a caption. The item itself stays in the master and
    // comes back unchanged on reading.
    if (!image.loadFromData(reinterpret_cast<const uchar*>(aItem.PictureData.data()), int(aItem.PictureData.size()))) {
      Opaque(aItem, aId, aCursor);
      return;
    }
    // The id in the name is unique across loads, so a picture pasted into another note does not
    // meet a resource of the same name there.
    const QString name = QString::fromLatin1(kPictureScheme) + QString::number(aId);
    Q.addResource(QTextDocument::ImageResource, QUrl(name), image);
    QTextImageFormat f;
    // The merge brings in the item id and style number, by which the reader finds the stored
    // picture again.
    f.merge(CharFormat(aItem, aId));
    f.setName(name);
    // Without a stored size the property stays unset. Image reads an unset size as 0, so nothing
    // appears to have changed.
    if (const int w = ExtraInt(aItem, "width")) f.setWidth(w);
    if (const int h = ExtraInt(aItem, "height")) f.setHeight(h);
    f.setVerticalAlignment(TRVTextBridge::ObjectAlignmentOf(aItem.VAlign));
    if (aItem.StyleNo == rvsHotPicture) {
      f.setAnchor(true);
      f.setAnchorHref(QString::fromStdU16String(aItem.Tag));
    }
    aCursor.insertImage(f);
  }

  void Marker(const TRVItem& aItem, qlonglong aId, QTextCursor& aCursor,
              std::map<std::pair<int32_t, int32_t>, QTextList*>& aLists) {
    // The marker has no character of its own in the text. Its id sits in the block format and Qt
    // draws the number.
    QTextBlockFormat bf = aCursor.blockFormat();
    bf.setProperty(rvpMarker, aId);
    aCursor.setBlockFormat(bf);
    // A marker continues the numbering of its list and level unless it
    // restarts it; a marker of a higher level starts the deeper ones anew.
    for (auto it = aLists.begin(); it != aLists.end();)
      it = it->first.first == aItem.ListNo && it->first.second > aItem.Level ? aLists.erase(it) : std::next(it);
    // For the levels 0, 1, 0, 1 of one list, the second level 0 marker has erased the entry for
    // level 1, so the last marker starts a new list at its first number.
    const auto key = std::make_pair(aItem.ListNo, aItem.Level);
    const auto found = aLists.find(key);
    if (found != aLists.end() && !aItem.Reset) {
      found->second->add(aCursor.block());
      return;
    }
    QTextListFormat lf;
    const TRVListLevel* level = ListLevel(B.FMaster.Style, aItem.ListNo, aItem.Level);
    lf.setStyle(QtListStyle(level ? level->ListType : rvlstBullet));
    // Level 0 is indent 1, and levels from 8 up are indent 9. The reader subtracts the 1 again.
    lf.setIndent(std::clamp<int32_t>(aItem.Level, 0, 8) + 1);
    // Qt numbers every list from 1 here; the start value is kept beside it.
    lf.setProperty(rvpListStart, aItem.Reset ? aItem.StartFrom : level ? level->StartFrom : 1);
    // A restarting marker replaces the entry, so the markers after it join the new list and not
    // the old one.
    aLists[key] = aCursor.createList(lf);
  }

  void Table(const TRVItem& aItem, qlonglong aId, QTextCursor& aCursor) {
    const TRVTableItem& t = *aItem.Table;
    QTextTableFormat tf;
    // A negative cell spacing lays neighbouring cell borders over each
    // other: Qt's collapsed borders, with the outer border on its own.
    const bool collapse = t.CellHSpacing < 0 || t.CellVSpacing < 0;
    if (collapse) {
      tf.setBorderCollapse(true);
      tf.setBorder(std::max(t.BorderWidth, 0));
      tf.setCellSpacing(0);
    } else {
      // Qt gets one border width here where the item has two, so the larger is used. Widths of 1
      // and 3 show as 3, and the reader compares with the same maximum.
      tf.setBorder(std::max({t.BorderWidth, t.CellBorderWidth, 0}));
      tf.setCellSpacing(std::max(t.CellHSpacing, 0));
    }
    tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    if (const auto c = Shown(t.BorderColor, clNone)) tf.setBorderBrush(*c);
    tf.setCellPadding(std::max(t.CellPadding, 0));
    // Qt's own properties do not tell the cell border from the table border, so the cell width is
    // recorded separately.
    tf.setProperty(rvpCellBorderWidth, std::max(t.CellBorderWidth, 0));
    if (const auto c = Shown(t.Color, clWindow)) tf.setBackground(*c);
    tf.setProperty(rvpTable, aId);
    QTextTable* table = aCursor.insertTable(t.RowCount, t.ColCount, tf);
    // Merging is finished before cells are filled, because mergeCells would join the contents of
    // cells already written.
    for (const TRVTableCell& cell : t.Cells)
      if (cell.RowSpan > 1 || cell.ColSpan > 1) table->mergeCells(cell.Row, cell.Col, cell.RowSpan, cell.ColSpan);
    for (const TRVTableCell& cell : t.Cells) {
      QTextTableCell qc = table->cellAt(cell.Row, cell.Col);
      // Starting from the cell's present format keeps the row and column spans that merging stored
      // in it.
      QTextTableCellFormat cf = qc.format().toTableCellFormat();
      if (const auto c = Shown(cell.Color, clNone)) cf.setBackground(*c);
      cf.setVerticalAlignment(TRVTextBridge::CellAlignmentOf(cell.VAlign));
      // A collapsed table needs its cell borders set even at width 0, so that the reader finds the
      // properties.
      if (t.CellBorderWidth > 0 || collapse) TRVTextBridge::SetCellBorders(cf, t, cell);
      cf.setProperty(rvpCell, CellId(cell));
      qc.setFormat(cf);
      if (cell.Data) {
        QTextCursor inner = qc.firstCursorPosition();
        // Cell contents go through the same writer and look up their styles in the outer
        // document's tables.
        Items(*cell.Data, inner);
      }
    }
    // The last position is still inside the table. One block further is the empty block after it,
    // which Items then treats as fresh.
    aCursor = table->lastCursorPosition();
    aCursor.movePosition(QTextCursor::NextBlock);
  }

  TRVTextBridge& B;
  QTextDocument& Q;
  uint32_t FGeneration;
};

// ---- QTextDocument to RVF ----

class TRVBridgeReader {
public:
  // aOut must already hold the master's styles and background: the reader compares formats with
  // them and appends new styles to them.
  TRVBridgeReader(const TRVTextBridge& aBridge, const QTextDocument& aSource, TRVDocument& aOut)
      : B(aBridge), Q(aSource), FOut(aOut) {}

  // The items of a frame or cell, from its first child on.
  void Content(QTextFrame::iterator aIt, std::vector<TRVItem>& aOut) {
    for (; !aIt.atEnd(); ++aIt) {
      if (QTextFrame* frame = aIt.currentFrame()) {
        // A table becomes one item and is added without passing through Place. Another kind of
        // frame leaves no item; its contents join the surrounding list.
        if (auto* table = qobject_cast<QTextTable*>(frame)) aOut.push_back(Table(table));
        else Content(frame->begin(), aOut);
      } else {
        Block(aIt.currentBlock(), aOut);
      }
    }
  }

  void Background() {
    const std::optional<QColor> now = BrushColor(Q.rootFrame()->frameFormat(), QTextFormat::BackgroundBrush);
    const TColor before = FOut.Background ? FOut.Background->Color : clNone;
    const TColor after = UpdatedColor(before, clNone, now);
    if (after == before) return;
    // The background record is created just when a colour was set, so a note without one does not
    // gain an empty record.
    if (!FOut.Background) FOut.Background = TRVBackground{};
    // A background removed in the editor is stored as clWindow, not as clNone.
    FOut.Background->Color = after == clNone ? clWindow : after;
  }

private:
  // Carried from item to item within one block, so that Place can choose the paragraph options of
  // the next one.
  struct TBlockState {
    bool First = true;       // the next item starts the paragraph
    bool PendingBR = false;  // the next item starts a new line in it
    int32_t ParaNo = 0;
    bool PageBreak = false;
  };

  const TRVItem* Origin(const QTextFormat& aFormat, int aProperty = rvpItem) const {
    const qlonglong v = aFormat.property(aProperty).toLongLong();
    const size_t index = size_t(v & 0xFFFFFFFF);
    // An id from another load, a missing one (0) and an index past the list give null. Callers
    // also check the kind of item found before they rely on it.
    if (uint32_t(v >> 32) != B.FGeneration || index == 0 || index > B.FItems.size()) return nullptr;
    return B.FItems[index - 1];
  }
  const TRVTableCell* CellOrigin(const QTextFormat& aFormat) const {
    const qlonglong v = aFormat.property(rvpCell).toLongLong();
    const size_t index = size_t(v & 0xFFFFFFFF);
    // The same checks as in Origin, against the list of cells.
    if (uint32_t(v >> 32) != B.FGeneration || index == 0 || index > B.FCells.size()) return nullptr;
    return B.FCells[index - 1];
  }

  // A copy of a master item; its checkpoint goes with the first copy only.
  TRVItem Copy(const TRVItem& aOrigin) {
    TRVItem item = aOrigin;
    // Splitting or copying text in the editor leaves several runs with one id. The second value of
    // insert is false from the second copy on.
    if (!FCopied.insert(&aOrigin).second) item.Checkpoint.reset();
    return item;
  }

  void Place(TRVItem aItem, TBlockState& aState, std::vector<TRVItem>& aOut) {
    // These options follow from the place in the edited text, not from the stored item, so the old
    // ones are cleared first. An item left with none of them starts a paragraph.
    aItem.Options.Exclude(rvioSameAsPrev).Exclude(rvioBR).Exclude(rvioPageBreakBefore);
    if (aState.First) {
      if (aState.PageBreak) aItem.Options.Include(rvioPageBreakBefore);
    } else if (aState.PendingBR) {
      aItem.Options.Include(rvioBR);
    } else {
      aItem.Options.Include(rvioSameAsPrev);
    }
    // Tables and breaks keep the paragraph number they were stored with.
    if (aItem.StyleNo != rvsTable && aItem.StyleNo != rvsBreak) aItem.ParaNo = aState.ParaNo;
    aState.First = false;
    aState.PendingBR = false;
    aOut.push_back(std::move(aItem));
  }

  // This may append to the style table, so references into that table must not be held across the
  // call.
  int32_t StyleFor(const QTextCharFormat& aFormat) {
    return Restyled(FOut.Style.TextStyles, aFormat, rvpTextStyle, &TRVTextBridge::ApplyCharFormat);
  }
  int32_t ParaFor(const QTextBlockFormat& aFormat) {
    return Restyled(FOut.Style.ParaStyles, aFormat, rvpParaStyle, &TRVTextBridge::ApplyBlockFormat);
  }

  // The style a format shows: the one it was made from when it still shows
  // that, else an existing style that looks the same, else a new one.
  template <class TStyle, class TFormat>
  static int32_t Restyled(std::vector<TStyle>& aStyles, const TFormat& aFormat, int aProperty,
                          TStyle (*aApply)(const TStyle&, const TFormat&)) {
    int32_t base = aFormat.hasProperty(aProperty) ? aFormat.intProperty(aProperty) : 0;
    // A pasted format can name a style that this note does not have; style 0 then serves as the
    // base. The next line makes sure that style 0 exists.
    if (base < 0 || size_t(base) >= aStyles.size()) base = 0;
    if (aStyles.empty()) aStyles.push_back(TStyle{});
    TStyle changed = aApply(aStyles[base], aFormat);
    // Returning the old number here keeps the style table, and with it the saved bytes, unchanged
    // for text nobody edited.
    if (changed == aStyles[base]) return base;
    changed.Standard = false;
    const TStyle look = RVComparableStyle(changed);
    for (size_t i = 0; i < aStyles.size(); ++i)
      if (RVComparableStyle(aStyles[i]) == look) return int32_t(i);
    // If a table of four styles has none with the new look, the first run that needs it gets
    // number 4, and later runs with that look find it there.
    aStyles.push_back(std::move(changed));
    return int32_t(aStyles.size() - 1);
  }

  // A list style whose level aLevel has aType, added when there is none.
  int32_t ListFor(TRVListType aType, int32_t aLevel) {
    auto& lists = FOut.Style.ListStyles;
    for (size_t i = 0; i < lists.size(); ++i)
      if (size_t(aLevel) < lists[i].Levels.size() && lists[i].Levels[aLevel].ListType == aType) return int32_t(i);
    TRVListInfo list;
    list.Standard = false;
    // The lower levels are added as well, because a level is found by its index in the list.
    for (int32_t n = 0; n <= std::max(aLevel, 0); ++n) {
      TRVListLevel level;
      level.ListType = aType;
      // The left indent grows by 24 a level: 24, 48, 72.
      level.LeftIndent = 24 * (n + 1);
      level.FirstIndent = -12;
      // Level 2 gives "%2:s.". The caller limits the level to 0 to 8, so one digit is enough.
      if (aType != rvlstBullet) level.FormatString = u"%" + std::u16string(1, char16_t(u'0' + n)) + u":s.";
      list.Levels.push_back(level);
    }
    lists.push_back(list);
    return int32_t(lists.size() - 1);
  }

  // aBlock must belong to a list; Block checks this before the call.
  void Marker(const QTextBlock& aBlock, TBlockState& aState, std::vector<TRVItem>& aOut) {
    const QTextList* list = aBlock.textList();
    const QTextListFormat lf = list->format();
    // This undoes the +1 of the writer, and the limit keeps deep indents within what ListFor can
    // number.
    const int32_t level = std::clamp(lf.indent() - 1, 0, 8);
    const TRVItem* origin = Origin(aBlock.blockFormat(), rvpMarker);
    if (origin && origin->StyleNo == rvsListMarker) {
      const TRVListLevel* was = ListLevel(FOut.Style, origin->ListNo, origin->Level);
      // Comparing Qt styles leaves a marker alone when its stored type merely has no exact
      // counterpart in Qt.
      if (origin->Level == level && QtListStyle(was ? was->ListType : rvlstBullet) == lf.style()) {
        Place(Copy(*origin), aState, aOut);
        return;
      }
    }
    // A changed marker starts from the stored one, so fields that are not set below keep their
    // values.
    TRVItem marker = origin && origin->StyleNo == rvsListMarker ? Copy(*origin) : TRVItem{};
    marker.StyleNo = rvsListMarker;
    marker.Level = level;
    marker.ListNo = ListFor(RVListType(lf.style()), level);
    // The first block of a Qt list restarts the numbering; the later blocks continue it.
    marker.Reset = list->itemNumber(aBlock) == 0;
    marker.StartFrom = lf.hasProperty(rvpListStart) ? lf.intProperty(rvpListStart) : 1;
    Place(std::move(marker), aState, aOut);
  }

  void Block(const QTextBlock& aBlock, std::vector<TRVItem>& aOut) {
    const QTextBlockFormat bf = aBlock.blockFormat();
    const bool isBreak = bf.hasProperty(rvpBreak);
    // Qt keeps an empty block before and after every table; those are
    // no paragraphs of the document.
    if (!bf.hasProperty(rvpParaStyle) && !isBreak && aBlock.length() <= 1 && !aBlock.textList()) return;
    TBlockState state;
    state.ParaNo = ParaFor(bf);
    // The policy is a set of flags, so the bit is tested and not the whole value. Place puts the
    // page break on the block's first item.
    state.PageBreak = bf.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore;
    if (isBreak) {
      const TRVItem* origin = Origin(bf, rvpBreak);
      // Enter pressed in a break's block can leave a second block with the same id, so each of
      // them gets a copy of its own.
      TRVItem hr = origin && origin->StyleNo == rvsBreak ? Copy(*origin) : TRVItem{};
      hr.StyleNo = rvsBreak;
      Place(std::move(hr), state, aOut);
      if (aBlock.length() <= 1) return;
      state.First = true;  // text typed into the line's block is a paragraph of its own
    }
    // The marker is placed before the text, so it starts the paragraph and the text after it is
    // marked as continuing.
    if (aBlock.textList()) Marker(aBlock, state, aOut);

    // Counted after the marker, so an unchanged size further down means that nothing followed it.
    const size_t before = aOut.size();
    QString run;
    QTextCharFormat runFormat;
    QTextCharFormat last;
    for (QTextBlock::iterator it = aBlock.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat cf = fragment.charFormat();
      last = cf;
      if (cf.isImageFormat() || cf.objectType() == kRVOpaqueObject) {
        // The text collected so far has to go out before the object, or the two would change
        // places.
        Run(run, runFormat, state, aOut);
        run.clear();
        // Neighbouring objects with equal formats share one fragment, with one character for each
        // object.
        for (int n = 0; n < fragment.length(); ++n) {
          if (cf.isImageFormat()) Image(cf.toImageFormat(), state, aOut);
          else if (const TRVItem* origin = Origin(cf)) Place(Copy(*origin), state, aOut);
        }
        continue;
      }
      // Fragments of equal format are gathered first, because Run compares the whole text with the
      // stored item.
      if (!run.isEmpty() && cf != runFormat) {
        Run(run, runFormat, state, aOut);
        run.clear();
      }
      runFormat = cf;
      run += fragment.text();
    }
    Run(run, runFormat, state, aOut);
    // An empty paragraph (or a marker with nothing after it) holds an
    // empty run; a line break that ends a paragraph is followed by one.
    if (aOut.size() == before || (aOut.size() == before + 1 && aBlock.textList() && !state.First)) {
      const TRVItem* origin = Origin(bf);
      if (origin && origin->IsText() && origin->Text.empty()) {
        Place(Copy(*origin), state, aOut);
      } else if (state.First) {
        // A paragraph made in the editor takes its style from the block's char format if that
        // names one, else style 0.
        const QTextCharFormat cf = aBlock.charFormat();
        Place(TRVItem::MakeText(u"", cf.hasProperty(rvpTextStyle) ? StyleFor(cf) : 0, 0, true), state, aOut);
      }
    }
    // Here last is the format of the block's final fragment, which gives the empty last line its
    // style.
    if (state.PendingBR) Place(TRVItem::MakeText(u"", StyleFor(last), 0, true), state, aOut);
  }

  // One run of text in one format: the master's item when it shows what
  // that item showed, else its pieces between line separators and tabs.
  void Run(const QString& aText, const QTextCharFormat& aFormat, TBlockState& aState, std::vector<TRVItem>& aOut) {
    if (aText.isEmpty()) return;
    const TRVItem* origin = Origin(aFormat);
    qsizetype from = 0;
    // Leading separators come from an item's line-break option and are not part of its stored
    // text, so they are taken off before the comparison.
    for (; from < aText.size() && aText[from] == QChar::LineSeparator; ++from) LineBreak(aFormat, aState, aOut);
    const QString rest = aText.mid(from);
    // On a match the stored text is kept, including line ends and characters that Displayed had
    // replaced.
    if (origin && origin->IsText() && !rest.isEmpty() && rest == Displayed(origin->Text)) {
      TRVItem item = Copy(*origin);
      // The text is unchanged but its format may not be, so the style is worked out anew.
      item.StyleNo = StyleFor(aFormat);
      Tag(item, *origin, aFormat);
      Place(std::move(item), aState, aOut);
      return;
    }
    std::u16string piece;
    // For example "x", tab, "y", separator, "z" gives five characters and four items: x, a tab, y,
    // and z with the line-break option.
    for (const QChar c : rest) {
      if (c == QChar::LineSeparator || c == u'\t') {
        Piece(piece, origin, aFormat, aState, aOut);
        piece.clear();
        if (c == u'\t') {
          // A stored tab is reused for its other data; a tab typed into text gets a new item.
          TRVItem tab = origin && origin->StyleNo == rvsTab ? Copy(*origin) : TRVItem{};
          tab.StyleNo = rvsTab;
          tab.TabStyleNo = StyleFor(aFormat);
          Place(std::move(tab), aState, aOut);
        } else {
          LineBreak(aFormat, aState, aOut);
        }
        continue;
      }
      piece.push_back(c.unicode());
    }
    // The text after the last separator or tab is still waiting here; an empty rest is ignored by
    // Piece.
    Piece(piece, origin, aFormat, aState, aOut);
  }

  // A line separator: the next item starts a new line. A line that has
  // nothing before its end is an empty run.
  void LineBreak(const QTextCharFormat& aFormat, TBlockState& aState, std::vector<TRVItem>& aOut) {
    // With two separators between "a" and "b", the first sets PendingBR and the second places an
    // empty run for the blank line, so three lines come back.
    if (aState.First || aState.PendingBR) Place(TRVItem::MakeText(u"", StyleFor(aFormat), 0, true), aState, aOut);
    aState.PendingBR = true;
  }

  void Piece(const std::u16string& aText, const TRVItem* aOrigin, const QTextCharFormat& aFormat, TBlockState& aState,
             std::vector<TRVItem>& aOut) {
    if (aText.empty()) return;
    const bool fromText = aOrigin && aOrigin->IsText();
    // An edited item may split into several pieces. Each is a copy of the original with its own
    // part of the text.
    TRVItem item = fromText ? Copy(*aOrigin) : TRVItem::MakeText(u"", 0, 0, true);
    item.Text = aText;
    // The style has to be set before the tag, because the tag depends on whether this style is a
    // link.
    item.StyleNo = StyleFor(aFormat);
    if (fromText) Tag(item, *aOrigin, aFormat);
    else if (FOut.Style.TextStyles[item.StyleNo].Jump) item.Tag = aFormat.anchorHref().toStdU16String();
    Place(std::move(item), aState, aOut);
  }

  // A link's target is its anchor; a run that stopped being a link loses
  // the target, other tags stay.
  void Tag(TRVItem& aItem, const TRVItem& aOrigin, const QTextCharFormat& aFormat) {
    const bool link = FOut.Style.TextStyles[aItem.StyleNo].Jump;
    const auto& styles = FOut.Style.TextStyles;
    // The output's style table begins as the master's and only grows, so the original's number
    // still means the same style. It is checked because a stored number may lie outside the table.
    const bool wasLink = aOrigin.StyleNo >= 0 && size_t(aOrigin.StyleNo) < styles.size() && styles[aOrigin.StyleNo].Jump;
    if (link) {
      const std::u16string href = aFormat.anchorHref().toStdU16String();
      // An empty anchor does not wipe the target of a run that was already a link; a run that has
      // just become one takes the anchor as it is.
      if (!href.empty() || !wasLink) aItem.Tag = href;
    } else if (wasLink) {
      aItem.Tag.clear();
    }
  }

  void Image(const QTextImageFormat& aFormat, TBlockState& aState, std::vector<TRVItem>& aOut) {
    const TRVItem* origin = Origin(aFormat);
    TRVItem item;
    if (origin && (origin->StyleNo == rvsPicture || origin->StyleNo == rvsHotPicture)) {
      item = Copy(*origin);
    } else {
      const QString name = aFormat.name();
      // Placeholders for pictures still being fetched have other names and are left out of the
      // note here.
      if (!name.startsWith(QLatin1String(kPictureScheme)) && !name.startsWith(QLatin1String(kNewPictureScheme)))
        return;
      const QImage image = Q.resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
      if (image.isNull()) return;
      // When the format carries the original bytes with a known class they are stored as they are;
      // otherwise the decoded image is encoded as PNG.
      const QByteArray given = aFormat.property(rvpPictureData).toByteArray();
      const std::string givenClass = aFormat.stringProperty(rvpPictureClass).toStdString();
      if (!given.isEmpty() && RVIsKnownPictureClass(givenClass)) {
        item.PictureClass = givenClass;
        item.PictureData.assign(given.constData(), size_t(given.size()));
      } else {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // An image that cannot be encoded yields no item.
        if (!image.save(&buffer, "PNG")) return;
        item.PictureClass = "TdxPNGImage";
        item.PictureData.assign(png.constData(), size_t(png.size()));
      }
    }
    const bool hot = aFormat.isAnchor() && !aFormat.anchorHref().isEmpty();
    // The kind follows the link state shown now, so adding or removing a link turns the picture
    // into the other kind.
    item.StyleNo = hot ? rvsHotPicture : rvsPicture;
    if (hot) item.Tag = aFormat.anchorHref().toStdU16String();
    else if (!origin || origin->StyleNo == rvsHotPicture) item.Tag.clear();
    const int w = aFormat.hasProperty(QTextFormat::ImageWidth) ? qRound(aFormat.width()) : 0;
    const int h = aFormat.hasProperty(QTextFormat::ImageHeight) ? qRound(aFormat.height()) : 0;
    // The entry is written just when the number differs, so a stored text that reads as 0 stays as
    // it was while no size is set.
    if (w != ExtraInt(item, "width")) SetExtra(item, "width", w);
    if (h != ExtraInt(item, "height")) SetExtra(item, "height", h);
    // Two stored alignments show as middle. Comparing in Qt's terms keeps the stored one unless
    // the user changed it.
    if (aFormat.verticalAlignment() != TRVTextBridge::ObjectAlignmentOf(item.VAlign))
      item.VAlign = TRVTextBridge::ObjectVAlignOf(aFormat.verticalAlignment());
    Place(std::move(item), aState, aOut);
  }

  TRVItem Table(QTextTable* aTable) {
    const QTextTableFormat tf = aTable->format();
    const TRVItem* origin = Origin(tf, rvpTable);
    TRVItem item;
    // An id may lead to an item of another kind, so both the kind and the table itself are
    // checked.
    if (origin && origin->StyleNo == rvsTable && origin->Table) {
      item = Copy(*origin);
    } else {
      item.StyleNo = rvsTable;
      item.Table = std::make_unique<TRVTableItem>();
    }
    TRVTableItem& t = *item.Table;
    if (!origin || origin->StyleNo != rvsTable || !origin->Table) {
      // A table made in the editor has the flat borders Qt draws, in the
      // colour it draws them.
      t.BorderStyle = t.CellBorderStyle = rvtbColor;
      t.BorderWidth = t.CellBorderWidth = 0;
      t.BorderColor = t.CellBorderColor = 0;  // black
      if (const auto c = BrushColor(tf, QTextFormat::FrameBorderBrush)) t.BorderColor = ToTColor(*c);
    }
    // Table properties the editor changed: borders, padding, spacing, colour.
    if (tf.borderCollapse()) {
      // The comparison uses the width as the writer set it, so a negative stored width, shown as
      // 0, is not overwritten.
      if (qRound(tf.border()) != std::max(t.BorderWidth, 0)) t.BorderWidth = qRound(tf.border());
      // A table that became collapsed gets -1, the negative spacing that the writer shows as
      // collapsed borders.
      if (t.CellHSpacing >= 0 || t.CellVSpacing >= 0) t.CellHSpacing = t.CellVSpacing = -1;
    } else {
      const int border = std::max({t.BorderWidth, t.CellBorderWidth, 0});
      // While the shown maximum is unchanged both widths stay as stored, although Qt has just one
      // of them.
      if (qRound(tf.border()) != border) t.BorderWidth = t.CellBorderWidth = qRound(tf.border());
      // Qt shows the horizontal spacing alone, so a different vertical value survives until the
      // spacing is changed.
      if (qRound(tf.cellSpacing()) != std::max(t.CellHSpacing, 0))
        t.CellHSpacing = t.CellVSpacing = qRound(tf.cellSpacing());
    }
    if (qRound(tf.cellPadding()) != std::max(t.CellPadding, 0)) t.CellPadding = qRound(tf.cellPadding());
    t.Color = UpdatedColor(t.Color, clWindow, BrushColor(tf, QTextFormat::BackgroundBrush));
    std::vector<TRVTableCell> cells;
    std::vector<QTextTableCellFormat> cellFormats;
    for (int r = 0; r < aTable->rows(); ++r)
      for (int c = 0; c < aTable->columns(); ++c) {
        const QTextTableCell qc = aTable->cellAt(r, c);
        // cellAt returns the same cell for each position it covers, so a cell is read once, at its
        // top left corner.
        if (qc.row() != r || qc.column() != c) continue;  // covered by a merged cell
        const QTextTableCellFormat cf = qc.format().toTableCellFormat();
        // A cell Qt made by copying another's format (a new row or column)
        // is a new cell: the master's cell goes with the first one only.
        const TRVTableCell* was = CellOrigin(cf);
        if (was && !FCellsCopied.insert(was).second) was = nullptr;
        TRVTableCell cell;
        if (was) {
          cell = *was;
          // The contents are rebuilt from the editor below, so the copied ones are discarded.
          cell.Data.reset();
        }
        // Position and spans come from Qt, since rows and columns may have been added or removed.
        cell.Row = r;
        cell.Col = c;
        cell.RowSpan = qc.rowSpan();
        cell.ColSpan = qc.columnSpan();
        cell.Color = UpdatedColor(cell.Color, clNone, BrushColor(cf, QTextFormat::BackgroundBrush));
        if (cf.verticalAlignment() != TRVTextBridge::CellAlignmentOf(cell.VAlign))
          cell.VAlign = TRVTextBridge::CellVAlignOf(cf.verticalAlignment());
        std::vector<TRVItem> items;
        // The same reader handles the cell, so new styles go into the outer document's table and
        // copied items are tracked across cells.
        Content(qc.begin(), items);
        // A cell emptied in the editor keeps its document if it had one, and with it the settings
        // copied below.
        if (!items.empty() || (was && was->Data)) {
          auto data = std::make_unique<TRVDocument>();
          if (was && was->Data) {
            data->Style = was->Data->Style;
            data->StyleSheetName = was->Data->StyleSheetName;
            data->Background = was->Data->Background;
            data->Layout = was->Data->Layout;
            data->DocProperties = was->Data->DocProperties;
            data->PageParams = was->Data->PageParams;
            data->DocRecords = was->Data->DocRecords;
            data->EndCheckpoint = was->Data->EndCheckpoint;
          }
          data->Items = std::move(items);
          cell.Data = std::move(data);
        }
        cells.push_back(std::move(cell));
        cellFormats.push_back(cf);
      }
    // The recorded cell width has the last word over the one derived from the table border above.
    if (tf.hasProperty(rvpCellBorderWidth) && tf.intProperty(rvpCellBorderWidth) != std::max(t.CellBorderWidth, 0))
      t.CellBorderWidth = tf.intProperty(rvpCellBorderWidth);
    // This runs after the widths are settled, because it leaves the visibility flags alone for a
    // table without cell borders.
    CellBorders(t, cells, cellFormats, !tf.hasProperty(rvpCellBorderWidth));
    t.RowCount = aTable->rows();
    t.ColCount = aTable->columns();
    t.Cells = std::move(cells);
    // Per-row lists follow the rows that are left.
    if (!t.RowVAlign.empty()) t.RowVAlign.resize(size_t(t.RowCount), 0);
    if (!t.RowPageBreakBefore.empty()) t.RowPageBreakBefore.resize(size_t(t.RowCount), false);
    // A table is a paragraph of its own.
    item.Options.Exclude(rvioSameAsPrev).Exclude(rvioBR);
    return item;
  }

  // The cell borders the editor shows: their colour is the table's cell
  // border colour, and a side is visible when it is drawn. A table whose
  // format does not say its cell border width (aWidest) takes the widest
  // drawn. A table without cell borders keeps its cells' flags.
  static void CellBorders(TRVTableItem& aTable, std::vector<TRVTableCell>& aCells,
                          const std::vector<QTextTableCellFormat>& aFormats, bool aWidest) {
    int widest = 0;
    std::optional<QColor> colour;
    for (const QTextTableCellFormat& f : aFormats)
      for (const auto& [width, brush] : {std::pair{QTextFormat::TableCellLeftBorder, QTextFormat::TableCellLeftBorderBrush},
                                         std::pair{QTextFormat::TableCellRightBorder, QTextFormat::TableCellRightBorderBrush},
                                         std::pair{QTextFormat::TableCellTopBorder, QTextFormat::TableCellTopBorderBrush},
                                         std::pair{QTextFormat::TableCellBottomBorder, QTextFormat::TableCellBottomBorderBrush}}) {
        const int w = qRound(f.doubleProperty(width));
        // A side that is not drawn adds neither width nor colour.
        if (w <= 0) continue;
        widest = std::max(widest, w);
        // The table has one colour for its cell borders, so the first drawn side that has a colour
        // decides.
        if (!colour) colour = BrushColor(f, brush);
      }
    if (aWidest && widest > 0) aTable.CellBorderWidth = widest;
    if (colour) aTable.CellBorderColor = UpdatedColor(aTable.CellBorderColor, clNone, colour);
    if (aTable.CellBorderWidth <= 0) return;
    // Cells and formats were filled side by side, so one index serves both.
    for (size_t i = 0; i < aCells.size(); ++i) {
      const QTextTableCellFormat& f = aFormats[i];
      TRVBooleanRect& v = aCells[i].VisibleBorders;
      // A side whose width is not given in the format keeps its stored flag.
      if (f.hasProperty(QTextFormat::TableCellLeftBorder)) v.Left = f.leftBorder() > 0;
      if (f.hasProperty(QTextFormat::TableCellRightBorder)) v.Right = f.rightBorder() > 0;
      if (f.hasProperty(QTextFormat::TableCellTopBorder)) v.Top = f.topBorder() > 0;
      if (f.hasProperty(QTextFormat::TableCellBottomBorder)) v.Bottom = f.bottomBorder() > 0;
    }
  }

  const TRVTextBridge& B;
  const QTextDocument& Q;
  TRVDocument& FOut;
  // One set serves the body and the cells, so a checkpoint is not repeated between them. The
  // pointers serve for comparison and are not followed.
  std::unordered_set<const TRVItem*> FCopied;
  std::unordered_set<const TRVTableCell*> FCellsCopied;
};

// ---- formats of styles ----

QTextCharFormat TRVTextBridge::CharFormatOf(const TFontInfo& f) {
  QTextCharFormat cf;
  cf.setFontFamilies({QString::fromStdU16String(f.FontName)});
  // Qt does not accept a point size of zero or less, so such a size shows as 1.
  cf.setFontPointSize(std::max(f.Size, 1));
  cf.setFontWeight(f.Style.Has(fsBold) ? QFont::Bold : QFont::Normal);
  cf.setFontItalic(f.Style.Has(fsItalic));
  cf.setFontUnderline(f.Style.Has(fsUnderline));
  cf.setFontStrikeOut(f.Style.Has(fsStrikeOut));
  cf.setFontOverline(f.StyleEx.Has(rvfsOverline));
  cf.setFontCapitalization(f.StyleEx.Has(rvfsAllCaps) ? QFont::AllUppercase : QFont::MixedCase);
  cf.setVerticalAlignment(f.SubSuperScriptType == rvsssSubscript     ? QTextCharFormat::AlignSubScript
                          : f.SubSuperScriptType == rvsssSuperScript ? QTextCharFormat::AlignSuperScript
                                                                     : QTextCharFormat::AlignNormal);
  // The default text colour is left unset, so the text follows the editor's palette.
  if (const auto c = Shown(f.Color, clWindowText)) cf.setForeground(*c);
  if (const auto c = Shown(f.BackColor, clNone)) cf.setBackground(*c);
  cf.setAnchor(f.Jump);
  return cf;
}

TFontInfo TRVTextBridge::ApplyCharFormat(const TFontInfo& aBase, const QTextCharFormat& aFormat) {
  // Restyled relies on an unchanged format giving back aBase, so each property set in CharFormatOf
  // needs its reverse here. Fields that Qt cannot show pass through.
  TFontInfo f = aBase;
  const QStringList families = aFormat.property(QTextFormat::FontFamilies).toStringList();
  if (!families.isEmpty() && !families.first().isEmpty()) {
    const std::u16string name = families.first().toStdU16String();
    if (name != f.FontName) f.FontName = name;
  }
  if (aFormat.hasProperty(QTextFormat::FontPointSize)) {
    const int size = qRound(aFormat.fontPointSize());
    // A stored size below 1 was shown as 1. It is kept while the format still says 1.
    if (size > 0 && size != std::max(f.Size, 1)) f.Size = size;
  }
  auto flag = [&](TFontStyle aStyle, bool aOn) {
    if (aOn) f.Style.Include(aStyle);
    else f.Style.Exclude(aStyle);
  };
  // Semi-bold and heavier weights, as pasted text may have, count as bold.
  flag(fsBold, aFormat.fontWeight() >= QFont::DemiBold);
  flag(fsItalic, aFormat.fontItalic());
  flag(fsUnderline, aFormat.fontUnderline());
  flag(fsStrikeOut, aFormat.fontStrikeOut());
  if (aFormat.fontOverline()) f.StyleEx.Include(rvfsOverline);
  else f.StyleEx.Exclude(rvfsOverline);
  if (aFormat.fontCapitalization() == QFont::AllUppercase) f.StyleEx.Include(rvfsAllCaps);
  else f.StyleEx.Exclude(rvfsAllCaps);
  switch (aFormat.verticalAlignment()) {
    case QTextCharFormat::AlignSubScript: f.SubSuperScriptType = rvsssSubscript; break;
    case QTextCharFormat::AlignSuperScript: f.SubSuperScriptType = rvsssSuperScript; break;
    default: f.SubSuperScriptType = rvsssNormal; break;
  }
  f.Color = UpdatedColor(f.Color, clWindowText, BrushColor(aFormat, QTextFormat::ForegroundBrush));
  f.BackColor = UpdatedColor(f.BackColor, clNone, BrushColor(aFormat, QTextFormat::BackgroundBrush));
  f.Jump = aFormat.isAnchor();
  return f;
}

QTextBlockFormat TRVTextBridge::BlockFormatOf(const TParaInfo& p) {
  QTextBlockFormat bf;
  bf.setAlignment(QtAlignment(p.Alignment));
  bf.setLeftMargin(p.LeftIndent);
  bf.setRightMargin(p.RightIndent);
  bf.setTopMargin(p.SpaceBefore);
  bf.setBottomMargin(p.SpaceAfter);
  bf.setTextIndent(p.FirstIndent);
  // Other spacing types and 100 percent stay at Qt's single height. ApplyBlockFormat sees no
  // difference there and keeps the stored type.
  if (p.LineSpacingType == rvlsPercent && p.LineSpacing != 100 && p.LineSpacing > 0)
    bf.setLineHeight(p.LineSpacing, QTextBlockFormat::ProportionalHeight);
  if (const auto c = Shown(p.Background.Color, clNone)) bf.setBackground(*c);
  return bf;
}

TParaInfo TRVTextBridge::ApplyBlockFormat(const TParaInfo& aBase, const QTextBlockFormat& aFormat) {
  TParaInfo p = aBase;
  // The format is compared with what the base style shows, not with the stored numbers, so values
  // that Qt cannot show are left alone.
  const QTextBlockFormat before = BlockFormatOf(aBase);
  if (RVAlignment(aFormat.alignment()) != RVAlignment(before.alignment())) p.Alignment = RVAlignment(aFormat.alignment());
  // Qt keeps margins as floating point and the style as whole numbers; rounding both sides stops a
  // fraction from counting as a change.
  auto margin = [](double aValue) { return int32_t(qRound(aValue)); };
  if (margin(aFormat.leftMargin()) != margin(before.leftMargin())) p.LeftIndent = margin(aFormat.leftMargin());
  if (margin(aFormat.rightMargin()) != margin(before.rightMargin())) p.RightIndent = margin(aFormat.rightMargin());
  if (margin(aFormat.topMargin()) != margin(before.topMargin())) p.SpaceBefore = margin(aFormat.topMargin());
  if (margin(aFormat.bottomMargin()) != margin(before.bottomMargin())) p.SpaceAfter = margin(aFormat.bottomMargin());
  if (margin(aFormat.textIndent()) != margin(before.textIndent())) p.FirstIndent = margin(aFormat.textIndent());
  if (aFormat.lineHeightType() != before.lineHeightType() || margin(aFormat.lineHeight()) != margin(before.lineHeight())) {
    if (aFormat.lineHeightType() == QTextBlockFormat::ProportionalHeight) {
      p.LineSpacingType = rvlsPercent;
      p.LineSpacing = margin(aFormat.lineHeight());
    } else if (aFormat.lineHeightType() == QTextBlockFormat::SingleHeight) {
      // This is reached when the base had a proportional height and the editor reset it, so the
      // style goes back to 100 percent.
      p.LineSpacingType = rvlsPercent;
      p.LineSpacing = 100;
    }
  }
  p.Background.Color = UpdatedColor(p.Background.Color, clNone, BrushColor(aFormat, QTextFormat::BackgroundBrush));
  return p;
}

QTextCharFormat::VerticalAlignment TRVTextBridge::CellAlignmentOf(TRVCellVAlign aAlign) {
  switch (aAlign) {
    case rvcMiddle: return QTextCharFormat::AlignMiddle;
    case rvcBottom: return QTextCharFormat::AlignBottom;
    case rvcTop: return QTextCharFormat::AlignTop;
    default: return QTextCharFormat::AlignNormal;
  }
}

TRVCellVAlign TRVTextBridge::CellVAlignOf(QTextCharFormat::VerticalAlignment aAlign) {
  switch (aAlign) {
    case QTextCharFormat::AlignMiddle: return rvcMiddle;
    case QTextCharFormat::AlignBottom: return rvcBottom;
    case QTextCharFormat::AlignTop: return rvcTop;
    // The default pairs with AlignNormal in CellAlignmentOf, so a cell without an alignment of its
    // own stays that way.
    default: return rvcVDefault;
  }
}

void TRVTextBridge::SetCellBorders(QTextTableCellFormat& aFormat, const TRVTableItem& aTable, const TRVTableCell& aCell) {
  const int w = std::max(aTable.CellBorderWidth, 0);
  const TRVBooleanRect& v = aCell.VisibleBorders;
  // A hidden side is written as 0 and not left out. CellBorders reads a flag back just where the
  // property exists.
  aFormat.setLeftBorder(v.Left ? w : 0);
  aFormat.setRightBorder(v.Right ? w : 0);
  aFormat.setTopBorder(v.Top ? w : 0);
  aFormat.setBottomBorder(v.Bottom ? w : 0);
  aFormat.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
  // A colour that shows as none leaves Qt's own, so reading the cell back
  // finds no colour to take.
  if (const std::optional<QColor> c = Shown(aTable.CellBorderColor, clNone)) aFormat.setBorderBrush(*c);
}

QTextCharFormat::VerticalAlignment TRVTextBridge::ObjectAlignmentOf(int32_t aVAlign) {
  switch (aVAlign) {
    // Both middle values look the same in Qt. ObjectVAlignOf returns the absolute one, so it is
    // called just after a real change.
    case rvvaMiddle: case rvvaAbsMiddle: return QTextCharFormat::AlignMiddle;
    case rvvaAbsTop: return QTextCharFormat::AlignTop;
    case rvvaAbsBottom: return QTextCharFormat::AlignBottom;
    default: return QTextCharFormat::AlignNormal;
  }
}

int32_t TRVTextBridge::ObjectVAlignOf(QTextCharFormat::VerticalAlignment aAlign) {
  switch (aAlign) {
    case QTextCharFormat::AlignMiddle: return rvvaAbsMiddle;
    case QTextCharFormat::AlignTop: return rvvaAbsTop;
    case QTextCharFormat::AlignBottom: return rvvaAbsBottom;
    default: return rvvaBaseline;
  }
}

// ---- the bridge ----

void TRVTextBridge::Load(const TRVDocument& aDoc, QTextDocument& aTarget) {
  // The copy comes first, because the item and cell lists filled by the writer point into it. The
  // old pointers are invalid from here on.
  FMaster = aDoc;
  FItems.clear();
  FCells.clear();
  // The new number makes ids from earlier loads, such as those in formats on the clipboard, lead
  // nowhere.
  FGeneration = ++gGeneration;
  FReadOnly = false;
  // The comparison base is the document as this code saves it, not the bytes it came from, so a
  // mere difference in encoding does not count as an edit.
  FStored = RVFSave(FMaster);

  const bool undo = aTarget.isUndoRedoEnabled();
  // With undo off, filling the document leaves no step that could undo the load. The earlier
  // setting is restored at the end.
  aTarget.setUndoRedoEnabled(false);
  aTarget.clear();
  // Text typed without a format of its own is stored in text style 0; the
  // editor shows it in that style's font and size, not the desktop's.
  {
    const TFontInfo first = FMaster.Style.TextStyles.empty() ? TFontInfo() : FMaster.Style.TextStyles.front();
    QFont font = aTarget.defaultFont();
    font.setFamilies({QString::fromStdU16String(first.FontName)});
    font.setPointSize(std::max(first.Size, 1));
    aTarget.setDefaultFont(font);
  }
  // The handler is a child of the document: a second Load finds it and adds no other, and Qt
  // deletes it with the document.
  if (!aTarget.findChild<TRVPlaceholder*>())
    aTarget.documentLayout()->registerHandler(kRVOpaqueObject, new TRVPlaceholder(&aTarget));
  TRVBridgeWriter writer(*this, aTarget, FGeneration);
  QTextCursor cursor(&aTarget);
  // The edit block holds layout updates back until the whole note is in place.
  cursor.beginEditBlock();
  writer.Items(FMaster, cursor);
  writer.Background(FMaster);
  cursor.endEditBlock();
  aTarget.setUndoRedoEnabled(undo);
  // Writing the text marked the document as changed. This must come last, because SaveRVF saves
  // nothing while the flag is off.
  aTarget.setModified(false);
}

bool TRVTextBridge::LoadNoteBody(const std::string& aBytes, QTextDocument& aTarget) {
  TRVDocument doc;
  bool rvf = true;
  // Empty bytes are an empty note and stay editable.
  if (!aBytes.empty()) rvf = RVLoadNoteBody(aBytes, doc) == lsRVF;
  Load(doc, aTarget);
  // Set after Load, which clears it. Contents in another format are shown but not saved back.
  FReadOnly = !rvf;
  return rvf;
}

TRVDocument TRVTextBridge::Build(const QTextDocument& aSource) const {
  TRVDocument out;
  // The styles are copied before reading, because the formats carry numbers that refer to this
  // table.
  out.Style = FMaster.Style;
  out.StyleSheetName = FMaster.StyleSheetName;
  out.Background = FMaster.Background;
  out.Layout = FMaster.Layout;
  out.DocProperties = FMaster.DocProperties;
  out.PageParams = FMaster.PageParams;
  out.DocRecords = FMaster.DocRecords;
  out.EndCheckpoint = FMaster.EndCheckpoint;
  TRVBridgeReader reader(*this, aSource, out);
  reader.Content(aSource.rootFrame()->begin(), out.Items);
  reader.Background();
  return out;
}

bool TRVTextBridge::SaveRVF(const QTextDocument& aSource, std::string& aBytes) {
  // The modified flag is checked first, since building and saving the whole document costs far
  // more.
  if (FReadOnly || !aSource.isModified()) return false;
  std::string bytes = RVFSave(Build(aSource));
  // An edit that was taken back gives the same bytes and needs no save. aBytes is left untouched
  // when false is returned.
  if (bytes == FStored) return false;
  // The new bytes count as stored from here on, so the caller has to write them: a second call
  // without further edits returns false.
  FStored = bytes;
  aBytes = std::move(bytes);
  return true;
}

#include "RVTextBridge.moc"
