/*
 * A rich-text note editor on top of QTextEdit. Note bytes pass through FBridge into the document
 * and back, and the formats carry extra rvp properties for what Qt has no place for. A key press
 * first tries to make a link of the word before the caret or to end one, then lets Qt edit, then
 * compares the link with its state before the edit. Pictures named by inserted HTML are fetched
 * afterwards and placed or dropped by name. Table commands work on the selected cells or the
 * caret's cell, refuse a read-only note and form one undo step each.
 */
#include "EditorBox.h"

#include "HTMLPaste.h"
#include "NotePrinting.h"
#include "RVCodePage.h"
#include "RVFile.h"
#include "RVImport.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QTextTable>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Typographic quotation marks of the ANSI code page (145 to 148).
bool IsTypographicQuote(QChar aChar) {
  const char16_t c = aChar.unicode();
  return c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D;
}

bool IsLeadingPunctuation(QChar aChar) {
  return QStringLiteral("\"'(<[{").contains(aChar) || IsTypographicQuote(aChar);
}

bool IsTrailingPunctuation(QChar aChar) {
  return QStringLiteral("\"'),:;>]}").contains(aChar) || IsTypographicQuote(aChar);
}

// The key that ends a word for automatic links, or 0.
char16_t WordEnd(const QKeyEvent* aEvent) {
  // Tab and Enter are told by key, not by text, and both Enter keys give the newline that
  // keyPressEvent tests for. Space, comma and semicolon are told by their text, whatever key
  // produces them.
  switch (aEvent->key()) {
    case Qt::Key_Tab: return u'\t';
    case Qt::Key_Return: case Qt::Key_Enter: return u'\n';
    default: break;
  }
  const QString text = aEvent->text();
  if (text.size() == 1 && (text[0] == u' ' || text[0] == u',' || text[0] == u';')) return text[0].unicode();
  return 0;
}

// The fragment of aBlock that holds the character at aOffset in the block.
QTextFragment FragmentAt(const QTextBlock& aBlock, int aOffset) {
  for (QTextBlock::iterator it = aBlock.begin(); !it.atEnd(); ++it) {
    const QTextFragment f = it.fragment();
    // Fragment positions count from the start of the document, so the block's own position is
    // taken off. The end is exclusive: a fragment at offset 5 with length 3 holds offsets 5 to 7.
    // Offset -1 or one past the text matches nothing and gives an invalid fragment, which callers
    // test for.
    const int start = f.position() - aBlock.position();
    if (aOffset >= start && aOffset < start + f.length()) return f;
  }
  return {};
}

// The note's document: it shows only the resources put into it. A
// QTextDocument would otherwise read any local file a pasted page names.
class TRVNoteDocument : public QTextDocument {
public:
  using QTextDocument::QTextDocument;

protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

}  // namespace

TEditorBox::TEditorBox(QWidget* aParent)
    : QTextEdit(aParent), LinkOpener([](const QUrl& aUrl) { QDesktopServices::openUrl(aUrl); }),
      FFetcher(new TRVPictureFetcher(this)) {
  setDocument(new TRVNoteDocument(this));
  // A picture that arrives after the note was replaced finds no
  // placeholder and is dropped.
  connect(FFetcher, &TRVPictureFetcher::Fetched, this, [this](const QString& aKey, const QByteArray& aBytes) {
    if (!RVPlacePicture(*document(), aKey, aBytes)) RVDropPicture(*document(), aKey);
  });
  connect(FFetcher, &TRVPictureFetcher::Failed, this, [this](const QString& aKey) { RVDropPicture(*document(), aKey); });
  setAcceptRichText(true);
  setTabChangesFocus(false);
  connect(this, &QTextEdit::cursorPositionChanged, this, &TEditorBox::ReportCaretStyle);
  connect(this, &QTextEdit::currentCharFormatChanged, this, &TEditorBox::ReportCaretStyle);
}

bool TEditorBox::LoadNoteBody(const std::string& aBytes) {
  const bool rvf = FBridge.LoadNoteBody(aBytes, *document());
  setReadOnly(FBridge.ReadOnly());
  moveCursor(QTextCursor::Start);
  // Forgetting the last report makes a newly loaded note announce its caret style even when it
  // equals that of the note before.
  FLastReported.reset();
  ReportCaretStyle();
  return rvf;
}

bool TEditorBox::SaveNoteBody(std::string& aBytes) {
  // A failed save returns before the modified flag is cleared, so the note still counts as
  // changed.
  if (!FBridge.SaveRVF(*document(), aBytes)) return false;
  document()->setModified(false);
  return true;
}

void TEditorBox::ApplyFontName(const QString& aName) {
  if (aName.isEmpty()) return;
  // The format holds nothing but the family, and a merge changes only what the format holds, so
  // size, colour and style of the text stay. The other style setters work the same way.
  QTextCharFormat f;
  f.setFontFamilies({aName});
  mergeCurrentCharFormat(f);
}

void TEditorBox::ApplyFontSize(const QString& aText) {
  if (aText.trimmed().isEmpty()) return;
  bool ok = false;
  int size = aText.trimmed().toInt(&ok);
  // Text that is no whole number, such as "12.5", gives 10. Numbers out of range are clamped
  // below: 0 becomes 1 and 2000 becomes 1638.
  if (!ok) size = 10;
  // Qt cannot lay out a size below one point; the stored form holds at
  // most 1638 (the largest the exporters write).
  QTextCharFormat f;
  f.setFontPointSize(std::clamp(size, 1, 1638));
  mergeCurrentCharFormat(f);
}

void TEditorBox::ApplyTextColor(const QColor& aColor) {
  QTextCharFormat f;
  f.setForeground(aColor);
  mergeCurrentCharFormat(f);
}

void TEditorBox::ApplyBackColor(const std::optional<QColor>& aColor) {
  // Removing the colour needs an explicit empty brush. A format without the property would leave
  // the old background in place when merged.
  QTextCharFormat f;
  if (aColor) f.setBackground(*aColor);
  else f.setBackground(Qt::NoBrush);
  mergeCurrentCharFormat(f);
}

void TEditorBox::InsertBitmap(const QImage& aImage) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!aImage.save(&buffer, "BMP")) return;
  QString pictureClass = QStringLiteral("TBitmap");
  // The size is judged after encoding as BMP. Above the limit the stored bytes become JPEG, which
  // has no transparency, hence the plain RGB copy. If JPEG encoding fails, the BMP bytes and class
  // stay. The picture shown is aImage in each case; only the stored bytes differ.
  if (bytes.size() > kLargestBitmap) {
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    if (aImage.convertToFormat(QImage::Format_RGB32).save(&out, "JPEG")) {
      bytes = jpeg;
      pictureClass = QStringLiteral("TJPEGImage");
    }
  }
  // The counter gives each new picture a name of its own, so two pasted pictures do not share one
  // resource. The resource serves the display, while class and bytes travel with the image format
  // itself.
  const QString name = QStringLiteral("rvfnew:pasted-") + QString::number(++FNewPictures);
  document()->addResource(QTextDocument::ImageResource, QUrl(name), aImage);
  QTextImageFormat f;
  f.setName(name);
  f.setVerticalAlignment(QTextCharFormat::AlignBaseline);
  f.setProperty(rvpPictureClass, pictureClass);
  f.setProperty(rvpPictureData, bytes);
  textCursor().insertImage(f);
}

QPageLayout TEditorBox::PageLayout() const { return RVPageLayout(FBridge.Master()); }

void TEditorBox::SetPageLayout(const QPageLayout& aLayout) {
  if (isReadOnly()) return;
  // The layout is applied to a scratch document that starts with the note's present page
  // parameters, so parameters the layout does not touch are carried over. Only the parameters go
  // back to the bridge.
  TRVDocument page;
  page.PageParams = FBridge.Master().PageParams;
  RVSetPageLayout(page, aLayout);
  FBridge.SetPageParams(std::move(page.PageParams));
  // The page layout is not part of the text document, which therefore does not notice the change
  // by itself.
  document()->setModified(true);
}

void TEditorBox::SetBold(bool aOn) {
  QTextCharFormat f;
  f.setFontWeight(aOn ? QFont::Bold : QFont::Normal);
  mergeCurrentCharFormat(f);
}

void TEditorBox::SetItalic(bool aOn) {
  QTextCharFormat f;
  f.setFontItalic(aOn);
  mergeCurrentCharFormat(f);
}

void TEditorBox::SetUnderline(bool aOn) {
  QTextCharFormat f;
  f.setFontUnderline(aOn);
  mergeCurrentCharFormat(f);
}

void TEditorBox::SetStrikeOut(bool aOn) {
  QTextCharFormat f;
  f.setFontStrikeOut(aOn);
  mergeCurrentCharFormat(f);
}

void TEditorBox::SetParagraphAlignment(TRVAlignment aAlignment) {
  TParaInfo p;
  p.Alignment = aAlignment;
  setAlignment(TRVTextBridge::BlockFormatOf(p).alignment());
}

void TEditorBox::ToggleBullets() { ToggleList(QTextListFormat::ListDisc); }
void TEditorBox::ToggleNumbering() { ToggleList(QTextListFormat::ListDecimal); }

// The list at the caret decides. The same style takes the selected paragraphs out of it, another
// style restyles the whole list including paragraphs outside the selection, and no list at all
// makes a new one from the selection.
void TEditorBox::ToggleList(QTextListFormat::Style aStyle) {
  QTextCursor c = textCursor();
  c.beginEditBlock();
  QTextList* list = c.currentList();
  if (list && list->format().style() == aStyle) {
    // Leave the list: every selected paragraph that is in it.
    const QTextBlock last = document()->findBlock(c.selectionEnd());
    for (QTextBlock b = document()->findBlock(c.selectionStart()); b.isValid(); b = b.next()) {
      if (b.textList() == list) {
        list->remove(b);
        QTextCursor bc(b);
        QTextBlockFormat bf = bc.blockFormat();
        // Removing a paragraph from a list adds the list's indent to the paragraph; without this
        // it would stay shifted to the right.
        bf.setIndent(0);
        bc.setBlockFormat(bf);
      }
      if (b == last) break;
    }
  } else if (list) {
    QTextListFormat lf = list->format();
    lf.setStyle(aStyle);
    list->setFormat(lf);
  } else {
    QTextListFormat lf;
    lf.setStyle(aStyle);
    lf.setIndent(1);
    c.createList(lf);
  }
  c.endEditBlock();
}

void TEditorBox::IncreaseIndent() { Indent(kIndentStep); }
void TEditorBox::DecreaseIndent() { Indent(-kIndentStep); }

void TEditorBox::Indent(int aDelta) {
  QTextCursor c = textCursor();
  c.beginEditBlock();
  const QTextBlock last = document()->findBlock(c.selectionEnd());
  for (QTextBlock b = document()->findBlock(c.selectionStart()); b.isValid(); b = b.next()) {
    QTextCursor bc(b);
    QTextBlockFormat bf = bc.blockFormat();
    // Each paragraph moves from its own margin, so differences between them last until one reaches
    // 0 or kMaxIndent.
    bf.setLeftMargin(std::clamp(qRound(bf.leftMargin()) + aDelta, 0, kMaxIndent));
    bc.setBlockFormat(bf);
    if (b == last) break;
  }
  c.endEditBlock();
}

TCaretStyle TEditorBox::CaretStyle() const {
  const QTextCharFormat f = currentCharFormat();
  TCaretStyle s;
  // Properties missing from the format are not errors: the text then takes the document's default
  // font. Colours stay unset in the result when the format has no brush for them or an empty one.
  const QStringList families = f.property(QTextFormat::FontFamilies).toStringList();
  s.FontName = families.isEmpty() ? document()->defaultFont().family() : families.first();
  s.Size = f.hasProperty(QTextFormat::FontPointSize) ? qRound(f.fontPointSize())
                                                      : qRound(document()->defaultFont().pointSizeF());
  if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
    s.Color = f.foreground().color();
  if (f.hasProperty(QTextFormat::BackgroundBrush) && f.background().style() != Qt::NoBrush)
    s.BackColor = f.background().color();
  s.InTable = textCursor().currentTable() != nullptr;
  return s;
}

void TEditorBox::ReportCaretStyle() {
  const TCaretStyle s = CaretStyle();
  // One action can raise both the cursor and the format signal; comparing with the last report
  // keeps listeners from hearing the same style twice.
  if (FLastReported && *FLastReported == s) return;
  FLastReported = s;
  emit CaretStyleChanged(s);
}

// Gives a format the look of a link or takes it away. When switching on, the caller sets the
// target. When switching off, the text colour is cleared, not restored to an earlier one, and the
// target goes with it.
QTextCharFormat TEditorBox::HyperlinkFormat(const QTextCharFormat& aBase, bool aJump) {
  QTextCharFormat f = aBase;
  f.setAnchor(aJump);
  f.setFontUnderline(aJump);
  if (aJump) {
    f.setForeground(QColor(0, 0, 255));
  } else {
    f.clearForeground();
    f.clearProperty(QTextFormat::AnchorHref);
  }
  return f;
}

bool TEditorBox::IsEmailAddress(const QString& aWord) {
  const qsizetype at = aWord.indexOf(u'@');
  return at >= 0 && aWord.lastIndexOf(u'.') > at;
}

bool TEditorBox::IsURL(const QString& aWord) {
  static const char* const kStarts[] = {"http://", "ftp://",  "file://", "gopher://", "mailto:", "https://",
                                        "news:",   "telnet:", "wais:",   "www.",      "ftp."};
  const QString lower = aWord.toLower();
  for (const char* start : kStarts)
    if (lower.startsWith(QLatin1String(start))) return true;
  return false;
}

void TEditorBox::keyPressEvent(QKeyEvent* aEvent) {
  if (isReadOnly()) {
    QTextEdit::keyPressEvent(aEvent);
    return;
  }
  // Both steps run before Qt inserts the key, while the caret still stands right behind the word.
  // A link made here is also the one that LinkAtCaret finds next.
  if (const char16_t end = WordEnd(aEvent)) {
    DetectHyperlink();
    EndHyperlink(end == u'\n');
  }
  // The run is copied before the edit, since afterwards the document no longer tells what the
  // link's text was.
  const std::optional<TLinkRun> link = LinkAtCaret();
  QTextEdit::keyPressEvent(aEvent);
  if (link) LinkEdited(*link);
}

void TEditorBox::insertFromMimeData(const QMimeData* aSource) {
  // HTML wins over an image in the same clipboard data, because it can hold text as well. An image
  // that cannot be converted falls through to the general paths.
  if (!isReadOnly() && aSource->hasImage() && !aSource->hasHtml()) {
    const QImage image = qvariant_cast<QImage>(aSource->imageData());
    if (!image.isNull()) {
      InsertBitmap(image);
      return;
    }
  }
  const std::optional<TLinkRun> link = isReadOnly() ? std::nullopt : LinkAtCaret();
  if (!isReadOnly() && aSource->hasHtml()) {
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    const std::vector<TRVPendingPicture> pictures = RVInsertHTML(cursor, aSource->html().toUtf8());
    cursor.endEditBlock();
    setTextCursor(cursor);
    // Fetching starts after the edit block is closed. A picture is found again by its name, so the
    // caret may move or the text change before the bytes arrive.
    for (const TRVPendingPicture& p : pictures) FFetcher->Fetch(p.Name, p.Location);
  } else {
    QTextEdit::insertFromMimeData(aSource);
  }
  if (link) LinkEdited(*link);
}

QUrl TEditorBox::LinkUrl(const QString& aTarget) {
  // Automatic links keep "www." words as they were typed; they are web
  // pages.
  const QString target = aTarget.trimmed();
  if (target.startsWith(QLatin1String("www."), Qt::CaseInsensitive)) return QUrl(QStringLiteral("http://") + target, QUrl::StrictMode);
  // Strict parsing yields an invalid URL for malformed text where the default mode would repair
  // it; IsOpenableLink rejects such a URL.
  return QUrl(target, QUrl::StrictMode);
}

bool TEditorBox::IsOpenableLink(const QString& aTarget) {
  const QUrl url = LinkUrl(aTarget);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid()) return false;
  if (scheme == u"mailto") return !url.path().isEmpty();
  return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

void TEditorBox::mousePressEvent(QMouseEvent* aEvent) {
  // Remembers the link under a left press for the matching release. Another button stores an empty
  // string, which cancels a press still pending.
  FPressedLink = aEvent->button() == Qt::LeftButton ? anchorAt(aEvent->position().toPoint()) : QString();
  QTextEdit::mousePressEvent(aEvent);
}

void TEditorBox::mouseReleaseEvent(QMouseEvent* aEvent) {
  QTextEdit::mouseReleaseEvent(aEvent);
  // Taken and cleared in one step, so a press serves one release at most. Qt handles the release
  // first, so the selection tested next is final: dragging across a link selects its text and
  // opens nothing, and so does releasing over a different link.
  const QString pressed = std::exchange(FPressedLink, QString());
  if (aEvent->button() != Qt::LeftButton || pressed.isEmpty() || textCursor().hasSelection()) return;
  if (anchorAt(aEvent->position().toPoint()) != pressed || !IsOpenableLink(pressed)) return;
  if (LinkOpener) LinkOpener(LinkUrl(pressed));
}

// The runs of aBlock in aFormat, as (start, text) with document positions.
static std::vector<std::pair<int, QString>> RunsOf(const QTextBlock& aBlock, const QTextCharFormat& aFormat) {
  std::vector<std::pair<int, QString>> runs;
  // Position at which the last matching fragment ended. Touching fragments of equal format are
  // joined: pieces at 10 with length 4 and at 14 with length 3 become one run at 10 with 7
  // characters, while a piece at 20 starts a new run. The start value -1 equals no position, so
  // back() is not reached while the list is empty.
  int end = -1;
  for (QTextBlock::iterator it = aBlock.begin(); !it.atEnd(); ++it) {
    const QTextFragment f = it.fragment();
    if (f.charFormat() != aFormat) continue;
    if (f.position() == end) runs.back().second += f.text();
    else runs.emplace_back(f.position(), f.text());
    end = f.position() + f.length();
  }
  return runs;
}

std::optional<TEditorBox::TLinkRun> TEditorBox::LinkAtCaret() const {
  const QTextCursor caret = textCursor();
  const QTextBlock block = document()->findBlock(caret.selectionStart());
  const int from = caret.selectionStart() - block.position();
  // An edit touches the link at the caret (or the selection's start) or
  // the one just before it, whose format typed text takes.
  for (const int offset : {from, from - 1}) {
    // The character after the caret is tried first, then the one before it. At the start of a
    // block the second offset is -1, for which FragmentAt gives an invalid fragment.
    const QTextFragment f = FragmentAt(block, offset);
    if (!f.isValid() || !f.charFormat().isAnchor() || f.charFormat().anchorHref().isEmpty()) continue;
    // A link may consist of several fragments, so the joined run that covers the offset is
    // returned and not the fragment alone.
    for (const auto& [start, text] : RunsOf(block, f.charFormat())) {
      const int first = start - block.position();
      if (offset >= first && offset < first + int(text.size())) return TLinkRun{start, text, f.charFormat()};
    }
  }
  return std::nullopt;
}

void TEditorBox::LinkEdited(const TLinkRun& aBefore) {
  const QTextBlock block = document()->findBlock(aBefore.Start);
  // The run now: the one that starts where it started, or the nearest.
  std::optional<std::pair<int, QString>> now;
  for (const auto& run : RunsOf(block, aBefore.Format))
    if (!now || std::abs(run.first - aBefore.Start) < std::abs(now->first - aBefore.Start)) now = run;
  if (!now) {
    // The link's text is gone: typing goes on without it.
    if (currentCharFormat() == aBefore.Format) setCurrentCharFormat(HyperlinkFormat(aBefore.Format, false));
    return;
  }
  if (now->second == aBefore.Text) return;
  const QString href = aBefore.Format.anchorHref();
  if (aBefore.Text != href) return;  // a caption of its own keeps the target
  auto address = [](const QString& aText) { return IsURL(aText) || IsEmailAddress(aText); };
  QTextCharFormat f = aBefore.Format;
  if (!address(aBefore.Text) || address(now->second)) f.setAnchorHref(now->second);
  else f = HyperlinkFormat(aBefore.Format, false);
  QTextCursor run(document());
  run.setPosition(now->first);
  run.setPosition(now->first + int(now->second.size()), QTextCursor::KeepAnchor);
  // Read before the format changes, with both ends of the run included. The caret's own format is
  // then replaced as well; otherwise the next typed character would still carry the old target.
  const bool caretInRun = textCursor().position() >= now->first &&
                          textCursor().position() <= now->first + int(now->second.size());
  run.setCharFormat(f);
  if (caretInRun) setCurrentCharFormat(f);
}

// Makes a link of the address that ends at the caret. Only the fragment holding the character
// before the caret is searched, so a word is cut where its format changes. Existing links,
// pictures and other objects are left alone.
void TEditorBox::DetectHyperlink() {
  QTextCursor caret = textCursor();
  if (caret.hasSelection()) return;
  const QTextBlock block = caret.block();
  const int offset = caret.position() - block.position();
  if (offset == 0) return;
  const QTextFragment item = FragmentAt(block, offset - 1);
  const QTextCharFormat itemFormat = item.charFormat();
  if (!item.isValid() || itemFormat.isAnchor() || itemFormat.isImageFormat() ||
      itemFormat.objectType() != QTextFormat::NoObject)
    return;
  const int itemStart = item.position() - block.position();
  const QString before = item.text().left(offset - itemStart);
  qsizetype start = before.size();
  while (start > 0 && !before[start - 1].isSpace()) --start;
  QString word = before.mid(start);
  if (!word.isEmpty() && IsLeadingPunctuation(word.front())) {
    word.remove(0, 1);
    ++start;
  }
  bool strippedTrailing = false;
  if (!word.isEmpty() && IsTrailingPunctuation(word.back())) {
    word.chop(1);
    strippedTrailing = true;
  }
  const bool url = IsURL(word);
  if (word.isEmpty() || (!url && !IsEmailAddress(word))) return;

  // Moving the caret behind the new link would make the link's format the current one. The
  // remembered format is put back at the end, so the key about to be inserted stays outside the
  // link.
  const QTextCharFormat remembered = currentCharFormat();
  QTextCursor link(document());
  const int wordStart = item.position() + int(start);
  link.setPosition(wordStart);
  link.setPosition(wordStart + int(word.size()), QTextCursor::KeepAnchor);
  QTextCharFormat f = HyperlinkFormat(itemFormat, true);
  f.setAnchorHref(url ? word : QStringLiteral("mailto:") + word);
  link.beginEditBlock();
  link.setCharFormat(f);
  link.endEditBlock();
  caret.setPosition(wordStart + int(word.size()));
  // Steps over the punctuation taken off the word. In the example above the link ends at 12 and
  // the caret returns to 13, where it was.
  if (strippedTrailing) caret.movePosition(QTextCursor::NextCharacter);
  setTextCursor(caret);
  setCurrentCharFormat(remembered);
}

// Stops the link at the caret by changing the format for the next typed text; the text already
// there is not touched. It acts only when the character before the caret has exactly the current
// link format.
void TEditorBox::EndHyperlink(bool aEnter) {
  QTextCursor caret = textCursor();
  const QTextCharFormat current = currentCharFormat();
  if (caret.hasSelection() || !current.isAnchor()) return;
  const QTextBlock block = caret.block();
  const int offset = caret.position() - block.position();
  if (offset == 0) return;
  const QTextFragment item = FragmentAt(block, offset - 1);
  if (!item.isValid() || item.charFormat() != current) return;
  // Enter in the middle of a link splits it and both halves stay links, so only Enter at its end
  // stops it. The other word-ending keys stop it anywhere.
  if (aEnter && caret.position() != item.position() + item.length()) return;
  setCurrentCharFormat(HyperlinkFormat(current, false));
}

// ---- Insert ----

bool TEditorBox::InsertTable(int aRows, int aColumns) {
  if (isReadOnly() || aRows < 1 || aColumns < 1 || aRows > kMaxTableSize || aColumns > kMaxTableSize) return false;
  // Not stored in the note: it only supplies the cell padding and the border values that
  // SetCellBorders writes into each cell's format.
  TRVTableItem model;
  model.BorderWidth = 0;
  model.CellBorderWidth = 1;
  model.CellBorderColor = 0;  // black
  model.CellHSpacing = model.CellVSpacing = -1;
  QTextTableFormat tf;
  tf.setBorderCollapse(true);
  tf.setBorder(0);
  tf.setCellSpacing(0);
  tf.setCellPadding(model.CellPadding);
  tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
  // Qt's table format has no cell border width in this sense, so it is kept as a property, which
  // TableLook and SetCellBorders read back.
  tf.setProperty(rvpCellBorderWidth, model.CellBorderWidth);
  QTextCursor c = textCursor();
  c.beginEditBlock();
  QTextTable* table = c.insertTable(aRows, aColumns, tf);
  for (int r = 0; r < aRows; ++r)
    for (int col = 0; col < aColumns; ++col) {
      QTextTableCell cell = table->cellAt(r, col);
      QTextTableCellFormat cf = cell.format().toTableCellFormat();
      TRVTextBridge::SetCellBorders(cf, model, TRVTableCell{});
      cell.setFormat(cf);
    }
  c.endEditBlock();
  setTextCursor(table->cellAt(0, 0).firstCursorPosition());
  return true;
}

bool TEditorBox::InsertImage(const QImage& aImage, const QByteArray& aBytes, const QString& aClass,
                             QTextCharFormat::VerticalAlignment aAlign) {
  if (aImage.isNull()) return false;
  const QString name = QStringLiteral("rvfnew:inserted-") + QString::number(++FNewPictures);
  document()->addResource(QTextDocument::ImageResource, QUrl(name), aImage);
  QTextImageFormat f;
  f.setName(name);
  f.setVerticalAlignment(aAlign);
  // Without a class the bytes are left out too, and the image is then known by its resource alone.
  if (!aClass.isEmpty()) {
    f.setProperty(rvpPictureClass, aClass);
    f.setProperty(rvpPictureData, aBytes);
  }
  textCursor().insertImage(f);
  return true;
}

// Returns an empty string on success and otherwise the message to show. InsertPicture and
// InsertFile pass this result on.
QString TEditorBox::InsertPictureBytes(const QByteArray& aBytes) {
  if (isReadOnly()) return tr("The note cannot be changed.");
  QBuffer buffer;
  buffer.setData(aBytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The format comes from the contents, not from a file name. It is asked for before reading,
  // while the buffer still stands at the start of the picture.
  const QByteArray format = reader.format().toLower();
  const QImage image = reader.read();
  if (image.isNull()) return tr("The file holds no picture this program can read.");
  // The picture keeps its own bytes when the note's format has a class
  // for them; anything else is stored as PNG.
  QString pictureClass;
  if (format == "png") pictureClass = QStringLiteral("TdxPNGImage");
  else if (format == "jpeg" || format == "jpg") pictureClass = QStringLiteral("TJPEGImage");
  else if (format == "gif") pictureClass = QStringLiteral("TGIFImage");
  else if (format == "bmp") pictureClass = QStringLiteral("TBitmap");
  else if (format == "ico") pictureClass = QStringLiteral("TIcon");
  InsertImage(image, aBytes, pictureClass, QTextCharFormat::AlignTop);
  return {};
}

static QString ReadWholeFile(const QString& aFile, QByteArray& aBytes) {
  QFile file(aFile);
  if (!file.open(QIODevice::ReadOnly)) return QObject::tr("Cannot open the file %1: %2").arg(aFile, file.errorString());
  aBytes = file.readAll();
  // readAll has no failure result of its own; without this test the part read before an error
  // would pass as the whole file.
  if (file.error() != QFileDevice::NoError)
    return QObject::tr("Cannot read the file %1: %2").arg(aFile, file.errorString());
  return {};
}

QString TEditorBox::InsertPicture(const QString& aFile) {
  if (isReadOnly()) return tr("The note cannot be changed.");
  QByteArray bytes;
  if (QString error = ReadWholeFile(aFile, bytes); !error.isEmpty()) return error;
  return InsertPictureBytes(bytes);
}

void TEditorBox::InsertHyperlink(const QString& aText, const QString& aTarget) {
  const QString target = aTarget.trimmed();
  if (isReadOnly() || target.isEmpty()) return;
  QTextCursor c = textCursor();
  // The given text comes first, then the selected text, then the target itself. insertText
  // replaces a selection, so an empty aText turns the selected words into the link.
  const QString text = aText.isEmpty() ? (c.hasSelection() ? c.selectedText() : target) : aText;
  const QTextCharFormat before = c.charFormat();
  // The link is an item of its own, not a piece of the text around it.
  QTextCharFormat f = HyperlinkFormat(before, true);
  f.clearProperty(rvpItem);
  f.setAnchorHref(target);
  c.beginEditBlock();
  c.insertText(text, f);
  c.endEditBlock();
  setTextCursor(c);
  // Typing goes on in the look the caret had, never in the link.
  setCurrentCharFormat(before.isAnchor() ? HyperlinkFormat(before, false) : before);
}

QString TEditorBox::PictureFilter() {
  return tr("Pictures (*.bmp *.jpg *.jpeg *.png *.gif *.ico);;All files (*)");
}

QString TEditorBox::FileFilter() {
  return tr("Documents (*.rvf *.htm *.html *.rtf *.txt);;Pictures (*.bmp *.jpg *.jpeg *.png *.gif *.ico);;All files (*)");
}

// The suffix decides for RVF and HTML; anything else is judged by its contents, first as a
// picture, then as RTF, then as plain text. A picture returns early because InsertPictureBytes
// does its own insertion at the caret.
QString TEditorBox::InsertFile(const QString& aFile) {
  if (isReadOnly()) return tr("The note cannot be changed.");
  QByteArray bytes;
  if (QString error = ReadWholeFile(aFile, bytes); !error.isEmpty()) return error;
  const QString ext = QFileInfo(aFile).suffix().toLower();
  QTextCursor c = textCursor();
  if (ext == u"rvf") {
    TRVDocument doc;
    try {
      // Parsed completely before the note is edited, so a broken file leaves the note as it was.
      RVFLoad(bytes.toStdString(), doc);
    } catch (const std::exception& e) {
      return tr("The file is no RVF document: %1").arg(QString::fromStdString(e.what()));
    }
    // Shown in a document of its own, then copied here; its pictures
    // become pictures of this note.
    QTextDocument shown;
    // A bridge of its own keeps the page parameters and other state of the note's FBridge out of
    // this.
    TRVTextBridge bridge;
    bridge.Load(doc, shown);
    // Blocks run through table cells as well, so every picture is found;
    // they are renamed once the walk is over.
    std::vector<std::pair<int, QTextImageFormat>> images;
    for (QTextBlock b = shown.begin(); b.isValid(); b = b.next())
      for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (!f.charFormat().isImageFormat()) continue;
        // Neighbouring images of equal format share one fragment with one character each, so each
        // position gets an entry of its own.
        for (int i = 0; i < f.length(); ++i) images.emplace_back(f.position() + i, f.charFormat().toImageFormat());
      }
    for (auto& [position, image] : images) {
      const QImage picture = shown.resource(QTextDocument::ImageResource, QUrl(image.name())).value<QImage>();
      // Names in the file can equal names already used in the note. A fresh name and a resource in
      // this document keep the copied image from showing another picture.
      const QString name = QStringLiteral("rvfnew:file-") + QString::number(++FNewPictures);
      document()->addResource(QTextDocument::ImageResource, QUrl(name), picture);
      image.setName(name);
      QTextCursor at(&shown);
      at.setPosition(position);
      at.setPosition(position + 1, QTextCursor::KeepAnchor);
      at.setCharFormat(image);
    }
    c.beginEditBlock();
    c.insertFragment(QTextDocumentFragment(&shown));
    c.endEditBlock();
  } else if (ext == u"htm" || ext == u"html") {
    c.beginEditBlock();
    const std::vector<TRVPendingPicture> pictures = RVInsertHTML(c, bytes);
    c.endEditBlock();
    for (const TRVPendingPicture& p : pictures) FFetcher->Fetch(p.Name, p.Location);
  } else {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    if (QImageReader(&buffer).canRead()) return InsertPictureBytes(bytes);
    // RTF gives its text; other text is UTF-8 when it reads as UTF-8,
    // else the ANSI code page.
    QString text;
    if (RVLooksLikeRTF(bytes.toStdString())) {
      text = QString::fromStdU16String(RVRTFToPlainText(bytes.toStdString()));
    } else {
      QStringDecoder utf8(QStringDecoder::Utf8);
      text = utf8(bytes);
      if (utf8.hasError()) text = QString::fromStdU16String(RVAnsiToWide(bytes.toStdString()));
    }
    // The pairs go first; replacing single carriage returns first would turn each Windows line end
    // into two.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    // Qt uses this character to stand for embedded objects, so plain text must not bring it in.
    text.replace(QChar::ObjectReplacementCharacter, QChar::ReplacementCharacter);
    c.beginEditBlock();
    c.insertText(text);
    c.endEditBlock();
  }
  setTextCursor(c);
  return {};
}

// ---- Tables ----

QTextTable* TEditorBox::CurrentTable() const { return textCursor().currentTable(); }

std::optional<TEditorBox::TCellRange> TEditorBox::SelectedCells() const {
  const QTextCursor c = textCursor();
  QTextTable* table = c.currentTable();
  if (!table) return std::nullopt;
  TCellRange range;
  // A selection across cells gives a rectangle. Otherwise the caret's cell is the range, counted
  // with its spans: a cell in row 1 merged over columns 0 and 1 gives row 1, column 0, one row and
  // two columns.
  if (c.hasComplexSelection()) {
    c.selectedTableCells(&range.Row, &range.Rows, &range.Column, &range.Columns);
    if (range.Rows > 0 && range.Columns > 0) return range;
  }
  const QTextTableCell cell = table->cellAt(c.position());
  if (!cell.isValid()) return std::nullopt;
  return TCellRange{cell.row(), cell.column(), cell.rowSpan(), cell.columnSpan()};
}

bool TEditorBox::MergeCells() {
  QTextTable* table = CurrentTable();
  const auto range = SelectedCells();
  if (isReadOnly() || !table || !range || range->Rows * range->Columns < 2) return false;
  QTextCursor c = textCursor();
  c.beginEditBlock();
  table->mergeCells(range->Row, range->Column, range->Rows, range->Columns);
  c.endEditBlock();
  // The range was read before the merge, and its first cell is the merged one; the old selection
  // is replaced by a caret there.
  setTextCursor(table->cellAt(range->Row, range->Column).firstCursorPosition());
  return true;
}

// Cells Qt adds copy a neighbour's format; they are new cells of the note.
static void ForgetCellOrigins(QTextTable* aTable, int aRow, int aRows, int aColumn, int aColumns) {
  for (int r = aRow; r < aRow + aRows; ++r)
    for (int c = aColumn; c < aColumn + aColumns; ++c) {
      QTextTableCell cell = aTable->cellAt(r, c);
      // A position covered by a merged cell yields that cell, so comparing its own row and column
      // visits each cell once. It also spares a cell that reaches into the area from outside,
      // which is an existing cell and keeps its property.
      if (!cell.isValid() || cell.row() != r || cell.column() != c) continue;
      QTextTableCellFormat f = cell.format().toTableCellFormat();
      if (!f.hasProperty(rvpCell)) continue;
      f.clearProperty(rvpCell);
      cell.setFormat(f);
    }
}

// Splits the caret's cell in four steps: widen the grid if the cell covers too few columns, do the
// same for rows, break the area into single cells, then merge those into the wanted blocks. Grid
// lines added for this cell are absorbed by the neighbours, so the other rows and columns keep
// their number of cells.
bool TEditorBox::SplitCells(int aRows, int aColumns) {
  QTextTable* table = CurrentTable();
  if (isReadOnly() || !table || aRows < 1 || aColumns < 1 || aRows > kMaxTableSize || aColumns > kMaxTableSize)
    return false;
  const QTextTableCell cell = table->cellAt(textCursor().position());
  if (!cell.isValid()) return false;
  // Read now, because the table is rebuilt below and later steps need the position and spans from
  // before.
  const int row = cell.row(), column = cell.column(), rowSpan = cell.rowSpan(), columnSpan = cell.columnSpan();
  if (aRows == 1 && aColumns == 1) return false;  // one cell, as it is
  // Tests the grid after growth: 10 rows with a one-row cell split into 3 would give 12.
  if (table->rows() - rowSpan + aRows > kMaxTableSize || table->columns() - columnSpan + aColumns > kMaxTableSize)
    return false;
  QTextCursor c = textCursor();
  c.beginEditBlock();
  // More columns than the cell covers: new grid columns after it, which
  // the cells of the other rows take into themselves.
  if (aColumns > columnSpan) {
    // A one-column cell at column 2 split into 3 gives place 3 and 2 new columns.
    const int at = column + columnSpan, added = aColumns - columnSpan;
    table->insertColumns(at, added);
    ForgetCellOrigins(table, 0, table->rows(), at, added);
    for (int r = 0; r < table->rows();) {
      const QTextTableCell left = table->cellAt(r, at - 1);
      const int span = left.rowSpan();
      // Rows of the split cell are left out, since they need the new columns. Elsewhere the cell
      // ending at the old edge takes the new ones. A cell that already reached across the edge
      // ends further right and is not matched.
      if ((r < row || r >= row + rowSpan) && left.column() + left.columnSpan() == at)
        table->mergeCells(left.row(), left.column(), span, left.columnSpan() + added);
      // Moves on by the span, so a cell that covers several rows is widened once.
      r = left.row() + span;
    }
  }
  // Columns the area covers from here on: the wanted number, or the old span if that was larger.
  // The row step must leave out this full width, not the old one.
  const int width = std::max(aColumns, columnSpan);
  if (aRows > rowSpan) {
    const int at = row + rowSpan, added = aRows - rowSpan;
    table->insertRows(at, added);
    ForgetCellOrigins(table, at, added, 0, table->columns());
    for (int col = 0; col < table->columns();) {
      const QTextTableCell above = table->cellAt(at - 1, col);
      const int span = above.columnSpan();
      // The same rule turned round: cells ending above the new rows grow down over them, except
      // those in the columns being split.
      if ((col < column || col >= column + width) && above.row() + above.rowSpan() == at)
        table->mergeCells(above.row(), above.column(), above.rowSpan() + added, span);
      col = above.column() + span;
    }
  }
  const int height = std::max(aRows, rowSpan);
  // The area is now single cells (the content stays in the first); they
  // are merged again into aRows x aColumns blocks as even as the grid
  // allows.
  table->splitCell(row, column, 1, 1);
  for (int i = 0; i < aRows; ++i)
    for (int j = 0; j < aColumns; ++j) {
      // Integer division places the borders. With 3 grid rows for 2 parts the blocks run from 0 to
      // 1 and from 1 to 3, so they get 1 and 2 rows. Each block starts where the one before ends,
      // and as height is at least aRows, none is empty.
      const int top = row + i * height / aRows, bottom = row + (i + 1) * height / aRows;
      const int first = column + j * width / aColumns, last = column + (j + 1) * width / aColumns;
      if (bottom - top > 1 || last - first > 1) table->mergeCells(top, first, bottom - top, last - first);
    }
  c.endEditBlock();
  setTextCursor(table->cellAt(row, column).firstCursorPosition());
  return true;
}

bool TEditorBox::InsertColumnRight() {
  QTextTable* table = CurrentTable();
  const auto range = SelectedCells();
  if (isReadOnly() || !table || !range) return false;
  const int at = range->Column + range->Columns;
  QTextCursor c = textCursor();
  c.beginEditBlock();
  // Past the last column there is no column to insert before, so one is appended. InsertRowBelow
  // does the same for rows.
  if (at >= table->columns()) table->appendColumns(1);
  else table->insertColumns(at, 1);
  ForgetCellOrigins(table, 0, table->rows(), at, 1);
  c.endEditBlock();
  return true;
}

bool TEditorBox::InsertRowBelow() {
  QTextTable* table = CurrentTable();
  const auto range = SelectedCells();
  if (isReadOnly() || !table || !range) return false;
  const int at = range->Row + range->Rows;
  QTextCursor c = textCursor();
  c.beginEditBlock();
  if (at >= table->rows()) table->appendRows(1);
  else table->insertRows(at, 1);
  ForgetCellOrigins(table, at, 1, 0, table->columns());
  c.endEditBlock();
  return true;
}

bool TEditorBox::DeleteRows() {
  QTextTable* table = CurrentTable();
  const auto range = SelectedCells();
  if (isReadOnly() || !table || !range) return false;
  QTextCursor c = textCursor();
  c.beginEditBlock();
  // Every row gone takes the table with it.
  table->removeRows(range->Row, range->Rows);
  c.endEditBlock();
  return true;
}

bool TEditorBox::DeleteColumns() {
  QTextTable* table = CurrentTable();
  const auto range = SelectedCells();
  if (isReadOnly() || !table || !range) return false;
  QTextCursor c = textCursor();
  c.beginEditBlock();
  // Removing every column removes the table too, so the table must not be used after this call.
  table->removeColumns(range->Column, range->Columns);
  c.endEditBlock();
  return true;
}

bool TEditorBox::SetCellBorders(TCellBorder aBorder) {
  QTextTable* table = CurrentTable();
  const auto range = SelectedCells();
  if (isReadOnly() || !table || !range) return false;
  QTextTableFormat tf = table->format();
  int width = tf.intProperty(rvpCellBorderWidth);
  // Provisional: true when the table shows no cell borders at all. It stays true only if a side is
  // to be switched on.
  bool widen = width <= 0;
  std::vector<QTextTableCell> cells;
  for (int r = range->Row; r < range->Row + range->Rows; ++r)
    for (int col = range->Column; col < range->Column + range->Columns; ++col) {
      const QTextTableCell cell = table->cellAt(r, col);
      if (cell.isValid() && cell.row() == r && cell.column() == col) cells.push_back(cell);
    }
  // Both arrays follow the order of the single-side values of TCellBorder, because aBorder is used
  // directly as an index. Reordering one of them means reordering all.
  const QTextFormat::Property kSides[] = {QTextFormat::TableCellLeftBorder, QTextFormat::TableCellRightBorder,
                                          QTextFormat::TableCellTopBorder, QTextFormat::TableCellBottomBorder};
  const QTextFormat::Property kBrushes[] = {QTextFormat::TableCellLeftBorderBrush, QTextFormat::TableCellRightBorderBrush,
                                            QTextFormat::TableCellTopBorderBrush, QTextFormat::TableCellBottomBorderBrush};
  // One side toggles: off when every cell shows it, else on.
  bool on = aBorder == cbAll;
  // If two of three selected cells show the side, all three get it; the next call finds it
  // everywhere and takes it off. In a table without cell borders the stored side widths do not
  // count, so the side goes on. Values after cbBottom set all four sides: on for cbAll, off
  // otherwise.
  if (aBorder <= cbBottom) {
    on = false;
    for (const QTextTableCell& cell : cells)
      if (widen || cell.format().doubleProperty(kSides[aBorder]) <= 0) on = true;
  }
  // A table without cell borders gets 1-pixel ones, but only to show one.
  widen = widen && on;
  if (widen) width = 1;
  QTextCursor c = textCursor();
  c.beginEditBlock();
  if (widen) {
    tf.setProperty(rvpCellBorderWidth, width);
    table->setFormat(tf);
    // The other cells keep their sides hidden until they are turned on.
    for (int r = 0; r < table->rows(); ++r)
      for (int col = 0; col < table->columns(); ++col) {
        QTextTableCell cell = table->cellAt(r, col);
        if (!cell.isValid() || cell.row() != r || cell.column() != col) continue;
        QTextTableCellFormat f = cell.format().toTableCellFormat();
        // Once the table has a width, old side values would start to show, so they are zeroed
        // first. The loop after this one reads the formats again and switches on just the wanted
        // sides.
        for (auto side : kSides) f.setProperty(side, 0.0);
        cell.setFormat(f);
      }
  }
  for (QTextTableCell& cell : cells) {
    QTextTableCellFormat f = cell.format().toTableCellFormat();
    for (int side = 0; side < 4; ++side) {
      if (aBorder <= cbBottom && side != aBorder) continue;
      f.setProperty(kSides[side], on ? double(width) : 0.0);
      // A missing brush becomes black, while a colour already there is kept. Switching a side off
      // leaves its brush, so the colour returns with the side.
      if (on && !f.hasProperty(kBrushes[side])) f.setProperty(kBrushes[side], QBrush(Qt::black));
      // Testing the left side is enough here, since setBorderStyle writes all four sides together.
      if (!f.hasProperty(QTextFormat::TableCellLeftBorderStyle)) f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    }
    cell.setFormat(f);
  }
  c.endEditBlock();
  return true;
}

TEditorBox::TTableLook TEditorBox::TableLook() const {
  TTableLook look;
  if (QTextTable* table = CurrentTable()) {
    const QTextTableFormat tf = table->format();
    look.Border = qRound(tf.border());
    look.CellBorder = tf.intProperty(rvpCellBorderWidth);
    look.CellPadding = qRound(tf.cellPadding());
  }
  return look;
}

bool TEditorBox::SetTableLook(const TTableLook& aLook) {
  QTextTable* table = CurrentTable();
  if (isReadOnly() || !table) return false;
  // Taken before the format changes, as the old width decides below which sides are drawn.
  const TTableLook was = TableLook();
  QTextCursor c = textCursor();
  c.beginEditBlock();
  QTextTableFormat tf = table->format();
  tf.setBorder(std::clamp(aLook.Border, 0, 50));
  tf.setCellPadding(std::clamp(aLook.CellPadding, 0, 50));
  const int width = std::clamp(aLook.CellBorder, 0, 50);
  tf.setProperty(rvpCellBorderWidth, width);
  table->setFormat(tf);
  if (width != was.CellBorder)
    // The sides that are drawn take the new width; hidden ones stay hidden.
    for (int r = 0; r < table->rows(); ++r)
      for (int col = 0; col < table->columns(); ++col) {
        QTextTableCell cell = table->cellAt(r, col);
        if (!cell.isValid() || cell.row() != r || cell.column() != col) continue;
        QTextTableCellFormat f = cell.format().toTableCellFormat();
        // With an old width above 0, sides of 1, 0, 1 and 1 become 3, 0, 3 and 3 for a new width
        // of 3. With an old width of 0 nothing marks a side as hidden, so all four take the new
        // width.
        for (auto side : {QTextFormat::TableCellLeftBorder, QTextFormat::TableCellRightBorder,
                          QTextFormat::TableCellTopBorder, QTextFormat::TableCellBottomBorder})
          if (was.CellBorder <= 0 || f.doubleProperty(side) > 0) f.setProperty(side, double(width));
        f.setBorderBrush(f.hasProperty(QTextFormat::TableCellLeftBorderBrush) ? f.leftBorderBrush() : QBrush(Qt::black));
        f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        cell.setFormat(f);
      }
  c.endEditBlock();
  return true;
}

// ---- Find and replace ----

bool TEditorBox::FindText(const QString& aText, bool aBackward) {
  if (aText.isEmpty()) return false;
  const QTextDocument::FindFlags flags = aBackward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
  // Without the case flag the search ignores case. It starts behind a selection, or before it when
  // going backward, so repeated calls step through the matches. A single match that is already
  // selected is found again by the second search, and the result is still true.
  QTextCursor found = document()->find(aText, textCursor(), flags);
  if (found.isNull()) {
    // Around: from the other end of the note.
    QTextCursor from(document());
    if (aBackward) from.movePosition(QTextCursor::End);
    found = document()->find(aText, from, flags);
  }
  if (found.isNull()) return false;
  setTextCursor(found);
  return true;
}

bool TEditorBox::ReplaceText(const QString& aText, const QString& aWith) {
  if (isReadOnly() || aText.isEmpty()) return false;
  QTextCursor c = textCursor();
  // Replaces only what is already selected as a match, ignoring case as FindText does. A first
  // call with nothing selected therefore just finds the text, and the next one replaces it and
  // moves on.
  if (c.hasSelection() && c.selectedText().compare(aText, Qt::CaseInsensitive) == 0) {
    // The replacement takes the style of the text's first character.
    QTextCursor first(document());
    // A cursor reports the format of the character before it, so one past the start gives the
    // first character's.
    first.setPosition(c.selectionStart() + 1);
    const QTextCharFormat f = first.charFormat();
    c.beginEditBlock();
    c.insertText(aWith, f);
    c.endEditBlock();
    setTextCursor(c);
  }
  return FindText(aText);
}

int TEditorBox::ReplaceAll(const QString& aText, const QString& aWith) {
  if (isReadOnly() || aText.isEmpty()) return 0;
  int count = 0;
  QTextCursor edit(document());
  // A separate cursor holds the edit block open over the whole loop, so a single undo takes back
  // every replacement.
  edit.beginEditBlock();
  QTextCursor at(document());
  for (;;) {
    // Runs from the start to the end without wrapping, which ends the loop even when aWith
    // contains aText: "a" replaced by "aa" in "aba" gives "aabaa" and a count of 2.
    QTextCursor found = document()->find(aText, at);
    if (found.isNull()) break;
    QTextCursor first(document());
    first.setPosition(found.selectionStart() + 1);
    found.insertText(aWith, first.charFormat());
    at = found;  // after the replacement, so it is never searched again
    ++count;
  }
  edit.endEditBlock();
  return count;
}

// ---- Dialog commands ----

QFont TEditorBox::CaretFont() const {
  QFont font = document()->defaultFont();
  // What the character format sets wins; the rest comes from the document's default font.
  font = currentCharFormat().font().resolve(font);
  return font;
}

void TEditorBox::ApplyFont(const QFont& aFont) {
  if (isReadOnly()) return;
  QTextCharFormat f;
  f.setFontFamilies({aFont.family()});
  // A font sized in pixels reports -1 points; the text then keeps its size.
  if (aFont.pointSize() > 0) f.setFontPointSize(std::clamp(aFont.pointSize(), 1, 1638));
  f.setFontWeight(aFont.bold() ? QFont::Bold : QFont::Normal);
  f.setFontItalic(aFont.italic());
  f.setFontUnderline(aFont.underline());
  f.setFontStrikeOut(aFont.strikeOut());
  mergeCurrentCharFormat(f);
}

TEditorBox::TParagraphLook TEditorBox::ParagraphLook() const {
  const QTextBlockFormat bf = textCursor().blockFormat();
  TParagraphLook look;
  const Qt::Alignment a = bf.alignment() & Qt::AlignHorizontal_Mask;
  look.Alignment = (a & Qt::AlignHCenter) ? rvaCenter : (a & Qt::AlignRight) ? rvaRight
                   : (a & Qt::AlignJustify) ? rvaJustify : rvaLeft;
  look.LeftIndent = qRound(bf.leftMargin());
  look.RightIndent = qRound(bf.rightMargin());
  look.FirstIndent = qRound(bf.textIndent());
  look.SpaceBefore = qRound(bf.topMargin());
  look.SpaceAfter = qRound(bf.bottomMargin());
  // Other line height types are not percentages, so LineSpacing keeps its default for them.
  if (bf.lineHeightType() == QTextBlockFormat::ProportionalHeight) look.LineSpacing = qRound(bf.lineHeight());
  return look;
}

void TEditorBox::ApplyParagraph(const TParagraphLook& aLook) {
  if (isReadOnly()) return;
  TParaInfo p;
  p.Alignment = aLook.Alignment;
  QTextBlockFormat f;
  f.setAlignment(TRVTextBridge::BlockFormatOf(p).alignment());
  f.setLeftMargin(std::clamp(aLook.LeftIndent, 0, 2000));
  f.setRightMargin(std::clamp(aLook.RightIndent, 0, 2000));
  f.setTextIndent(std::clamp(aLook.FirstIndent, -2000, 2000));
  f.setTopMargin(std::clamp(aLook.SpaceBefore, 0, 2000));
  f.setBottomMargin(std::clamp(aLook.SpaceAfter, 0, 2000));
  const int spacing = std::clamp(aLook.LineSpacing, 50, 500);
  // 100 percent is stored as single height, for which ParagraphLook reports the default. Other
  // values are percentages between 50 and 500.
  if (spacing == 100) f.setLineHeight(100, QTextBlockFormat::SingleHeight);
  else f.setLineHeight(spacing, QTextBlockFormat::ProportionalHeight);
  QTextCursor c = textCursor();
  c.beginEditBlock();
  // A merge keeps block properties that this look does not cover, such as membership of a list.
  c.mergeBlockFormat(f);
  c.endEditBlock();
}

bool TEditorBox::PictureAtCaret(QTextCursor* aAt) const {
  const QTextCursor c = textCursor();
  std::vector<int> positions;
  if (c.hasSelection()) {
    if (c.selectionEnd() - c.selectionStart() == 1) positions = {c.selectionStart()};
  } else {
    // Without a selection the character after the caret is tried before the one in front of it. A
    // selection counts only when it is exactly one character long.
    positions = {c.position(), c.position() - 1};
  }
  for (const int p : positions) {
    if (p < 0) continue;
    QTextCursor at(document());
    at.setPosition(p);
    if (!at.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor)) continue;
    // A step from the end of a paragraph lands in the next one; what was selected is then the
    // paragraph break and no picture. At the end of the document the step itself fails.
    if (at.block() != document()->findBlock(p)) continue;
    if (at.charFormat().isImageFormat()) {
      if (aAt) *aAt = at;
      return true;
    }
  }
  return false;
}

TEditorBox::TPictureLook TEditorBox::PictureLook() const {
  TPictureLook look;
  QTextCursor at;
  if (!PictureAtCaret(&at)) return look;
  const QTextImageFormat f = at.charFormat().toImageFormat();
  const QImage image = document()->resource(QTextDocument::ImageResource, QUrl(f.name())).value<QImage>();
  // A size set in the format wins over the picture's own size in pixels.
  look.Width = f.hasProperty(QTextFormat::ImageWidth) ? qRound(f.width()) : image.width();
  look.Height = f.hasProperty(QTextFormat::ImageHeight) ? qRound(f.height()) : image.height();
  look.VAlign = TRVTextBridge::ObjectVAlignOf(f.verticalAlignment());
  return look;
}

bool TEditorBox::SetPictureLook(const TPictureLook& aLook) {
  QTextCursor at;
  if (isReadOnly() || !PictureAtCaret(&at)) return false;
  QTextImageFormat f = at.charFormat().toImageFormat();
  // A width of 0 or less removes the set size, so the picture returns to its own; larger values
  // stop at 10000. The height follows the same rule independently.
  if (aLook.Width > 0) f.setWidth(std::min(aLook.Width, 10000));
  else f.clearProperty(QTextFormat::ImageWidth);
  if (aLook.Height > 0) f.setHeight(std::min(aLook.Height, 10000));
  else f.clearProperty(QTextFormat::ImageHeight);
  f.setVerticalAlignment(TRVTextBridge::ObjectAlignmentOf(aLook.VAlign));
  at.beginEditBlock();
  at.setCharFormat(f);
  at.endEditBlock();
  return true;
}

QTextListFormat::Style TEditorBox::ListStyle() const {
  const QTextList* list = textCursor().currentList();
  return list ? list->format().style() : QTextListFormat::ListStyleUndefined;
}

void TEditorBox::SetListStyle(QTextListFormat::Style aStyle) {
  if (isReadOnly()) return;
  const QTextListFormat::Style now = ListStyle();
  // Needed because ToggleList would leave the list when given the style it already has. It also
  // covers asking for no list outside a list. Below, that same toggling is used deliberately:
  // passing the present style takes the paragraphs out.
  if (aStyle == now) return;
  if (aStyle == QTextListFormat::ListStyleUndefined) {
    ToggleList(now);  // leaves the list
    return;
  }
  ToggleList(aStyle);
}
