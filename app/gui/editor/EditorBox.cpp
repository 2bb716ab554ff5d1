#include "EditorBox.h"

#include "HTMLPaste.h"
#include "NotePrinting.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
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
  FLastReported.reset();
  ReportCaretStyle();
  return rvf;
}

bool TEditorBox::SaveNoteBody(std::string& aBytes) {
  if (!FBridge.SaveRVF(*document(), aBytes)) return false;
  document()->setModified(false);
  return true;
}

void TEditorBox::ApplyFontName(const QString& aName) {
  if (aName.isEmpty()) return;
  QTextCharFormat f;
  f.setFontFamilies({aName});
  mergeCurrentCharFormat(f);
}

void TEditorBox::ApplyFontSize(const QString& aText) {
  if (aText.trimmed().isEmpty()) return;
  bool ok = false;
  int size = aText.trimmed().toInt(&ok);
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
  if (bytes.size() > kLargestBitmap) {
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    if (aImage.convertToFormat(QImage::Format_RGB32).save(&out, "JPEG")) {
      bytes = jpeg;
      pictureClass = QStringLiteral("TJPEGImage");
    }
  }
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
  TRVDocument page;
  page.PageParams = FBridge.Master().PageParams;
  RVSetPageLayout(page, aLayout);
  FBridge.SetPageParams(std::move(page.PageParams));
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
    bf.setLeftMargin(std::clamp(qRound(bf.leftMargin()) + aDelta, 0, kMaxIndent));
    bc.setBlockFormat(bf);
    if (b == last) break;
  }
  c.endEditBlock();
}

TCaretStyle TEditorBox::CaretStyle() const {
  const QTextCharFormat f = currentCharFormat();
  TCaretStyle s;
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
  if (FLastReported && *FLastReported == s) return;
  FLastReported = s;
  emit CaretStyleChanged(s);
}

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
  if (const char16_t end = WordEnd(aEvent)) {
    DetectHyperlink();
    EndHyperlink(end == u'\n');
  }
  const std::optional<TLinkRun> link = LinkAtCaret();
  QTextEdit::keyPressEvent(aEvent);
  if (link) LinkEdited(*link);
}

void TEditorBox::insertFromMimeData(const QMimeData* aSource) {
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
  FPressedLink = aEvent->button() == Qt::LeftButton ? anchorAt(aEvent->position().toPoint()) : QString();
  QTextEdit::mousePressEvent(aEvent);
}

void TEditorBox::mouseReleaseEvent(QMouseEvent* aEvent) {
  QTextEdit::mouseReleaseEvent(aEvent);
  const QString pressed = std::exchange(FPressedLink, QString());
  if (aEvent->button() != Qt::LeftButton || pressed.isEmpty() || textCursor().hasSelection()) return;
  if (anchorAt(aEvent->position().toPoint()) != pressed || !IsOpenableLink(pressed)) return;
  if (LinkOpener) LinkOpener(LinkUrl(pressed));
}

// The runs of aBlock in aFormat, as (start, text) with document positions.
static std::vector<std::pair<int, QString>> RunsOf(const QTextBlock& aBlock, const QTextCharFormat& aFormat) {
  std::vector<std::pair<int, QString>> runs;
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
    const QTextFragment f = FragmentAt(block, offset);
    if (!f.isValid() || !f.charFormat().isAnchor() || f.charFormat().anchorHref().isEmpty()) continue;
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
  const bool caretInRun = textCursor().position() >= now->first &&
                          textCursor().position() <= now->first + int(now->second.size());
  run.setCharFormat(f);
  if (caretInRun) setCurrentCharFormat(f);
}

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
  if (strippedTrailing) caret.movePosition(QTextCursor::NextCharacter);
  setTextCursor(caret);
  setCurrentCharFormat(remembered);
}

void TEditorBox::EndHyperlink(bool aEnter) {
  QTextCursor caret = textCursor();
  const QTextCharFormat current = currentCharFormat();
  if (caret.hasSelection() || !current.isAnchor()) return;
  const QTextBlock block = caret.block();
  const int offset = caret.position() - block.position();
  if (offset == 0) return;
  const QTextFragment item = FragmentAt(block, offset - 1);
  if (!item.isValid() || item.charFormat() != current) return;
  if (aEnter && caret.position() != item.position() + item.length()) return;
  setCurrentCharFormat(HyperlinkFormat(current, false));
}
