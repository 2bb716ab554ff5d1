// EditorBox: the note editor, a QTextEdit that shows a note body through
// the RVF bridge.
//
// What callers may rely on:
// - LoadNoteBody shows a body and makes it the master; a body that is not
//   RVF is shown read-only and SaveNoteBody never writes it back.
//   SaveNoteBody gives the RVF to store only when the note changed.
// - The four style conversions of the ribbon boxes (font name, size, text
//   colour, background colour) apply to the selection, or to the style at
//   the caret when nothing is selected. The styles they make are found or
//   added once in the document's sheet when the body is built, so
//   applying the same change twice adds one style.
// - CaretStyleChanged reports the style at the caret (also inside table
//   cells) whenever the caret or its style moves; it never changes the
//   text.
// - Automatic hyperlinks: when Tab, Enter, Space, "," or ";" is typed, an
//   e-mail address or URL just before the caret becomes a link (its target
//   the word, "mailto:" in front of a bare address) and typing goes on in
//   the style the caret had; typing one of those keys at the end of a link
//   goes on in the link's plain variant.
// - Editing a link's text (typing, deleting, pasting into it): a link
//   whose text was its target follows the new text when the old text was
//   no address or the new one is one, and stops being a link otherwise; a
//   link whose text differs from its target keeps the target; a link whose
//   text is gone leaves no link at the caret.
// - The formatting commands (bold to indents) change the selection or the
//   caret's paragraphs; the note's styles follow when it is built.
// - Paste takes HTML through the document model's importer (HTMLPaste),
//   never through QTextDocument's, and then fetches the web pictures it
//   names in the background: each arrives in its place or is left out. A
//   bitmap without HTML becomes a picture at the caret: a Windows bitmap,
//   or a JPEG when the bitmap's file form would be longer than 20480 bytes.
// - A link opens only when it is clicked (pressed and released on the same
//   link without selecting), through LinkOpener (the desktop's handler),
//   and only for http, https and mailto targets ("www." words as http).
// - Page Setup (SetPageLayout) changes the note's page parameters and
//   counts as a change of the note.
// - Nothing a document names is loaded: pictures come only from the
//   document's own resources, never from files or the network. Only
//   "Picture..." and "File..." read a file, the one the user chose.
// - Insert: a table of up to kMaxTableSize rows and columns, without an
//   outer border, its cells' 1-pixel black borders laid over each other
//   (cell spacing -1); a picture file's own bytes, stored as the picture's
//   class (BMP, JPEG, GIF, PNG, icon) or as PNG, aligned to the line's
//   top; a link's text with its target; a file's contents: RVF (its
//   text, styles, lists, tables and pictures; records the editor cannot
//   show are left out), HTML through the importer, the text of RTF, a
//   picture, or text (UTF-8, else Windows-1252), by extension and contents.
// - Table commands act on the caret's table: on the selected cells, or on
//   the caret's cell. Borders toggle one side of the cells (all: every
//   side on, none: every side off); a table without cell borders gets
//   1-pixel ones when a side is turned on. Rows and columns added copy
//   the look of their neighbours.
// - Find and replace search the whole text, table cells included,
//   without regard to case and across runs of different styles, from the
//   selection on and around; a replacement takes the style of the text
//   it replaces. "Replace all" is one step of undo.
// - The commands that change the note do nothing while it is read-only.
//
// Thread safety: GUI thread only, like every widget.
#pragma once

#include <QColor>
#include <QPageLayout>
#include <QTextEdit>
#include <QTextListFormat>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>

#include "RVTextBridge.h"

struct TCaretStyle {
  QString FontName;
  int Size = 10;
  std::optional<QColor> Color;      // none: the system's window-text colour
  std::optional<QColor> BackColor;  // none: no background colour
  bool InTable = false;             // the "Borders" sub-menu is enabled
  bool operator==(const TCaretStyle&) const = default;
};

class QTextTable;
class TRVPictureFetcher;

class TEditorBox : public QTextEdit {
  Q_OBJECT

public:
  explicit TEditorBox(QWidget* aParent = nullptr);

  bool LoadNoteBody(const std::string& aBytes);
  bool SaveNoteBody(std::string& aBytes);
  TRVDocument Document() const { return FBridge.Build(*document()); }
  const TRVTextBridge& Bridge() const { return FBridge; }

  // The style conversions 4, 6, 7 and 8.
  void ApplyFontName(const QString& aName);
  // The size box's text: a whole number of points, 10 when it is no number.
  void ApplyFontSize(const QString& aText);
  void ApplyTextColor(const QColor& aColor);
  void ApplyBackColor(const std::optional<QColor>& aColor);

  TCaretStyle CaretStyle() const;

  // The note's page ("Page Setup"); a new layout is a change of the note.
  QPageLayout PageLayout() const;
  void SetPageLayout(const QPageLayout& aLayout);

  // Formatting commands of the editor; they act on the selection or the
  // caret's paragraph. Cut, copy, paste, select all, undo and redo are
  // QTextEdit's own.
  void SetBold(bool aOn);
  void SetItalic(bool aOn);
  void SetUnderline(bool aOn);
  void SetStrikeOut(bool aOn);
  void SetParagraphAlignment(TRVAlignment aAlignment);
  // A paragraph in a list of that kind leaves it; any other joins one.
  void ToggleBullets();
  void ToggleNumbering();
  // The left indent moves by kIndentStep pixels, between 0 and kMaxIndent.
  static constexpr int kIndentStep = 20;
  static constexpr int kMaxIndent = 200;
  void IncreaseIndent();
  void DecreaseIndent();

  // ---- Insert ----
  static constexpr int kMaxTableSize = 100;
  bool InsertTable(int aRows, int aColumns);
  // The error's text, empty when the picture was inserted.
  QString InsertPicture(const QString& aFile);
  QString InsertPictureBytes(const QByteArray& aBytes);
  void InsertHyperlink(const QString& aText, const QString& aTarget);
  QString InsertFile(const QString& aFile);
  // The file-dialog filters of "Picture..." and "File...".
  static QString PictureFilter();
  static QString FileFilter();

  // ---- Tables ----
  QTextTable* CurrentTable() const;
  // The cells the commands act on: the selected ones, or the caret's.
  struct TCellRange {
    int Row = 0, Column = 0, Rows = 0, Columns = 0;
  };
  std::optional<TCellRange> SelectedCells() const;
  bool MergeCells();
  // Splits the caret's cell into aRows x aColumns cells (at most
  // kMaxTableSize rows and columns in the table): beyond the cell's spans
  // the grid gets rows and columns that the neighbouring cells span, below
  // them the cell's grid positions are shared out as evenly as they go.
  bool SplitCells(int aRows, int aColumns);
  bool InsertColumnRight();
  bool InsertRowBelow();
  bool DeleteRows();
  bool DeleteColumns();
  enum TCellBorder : uint8_t { cbLeft, cbRight, cbTop, cbBottom, cbAll, cbNone };
  bool SetCellBorders(TCellBorder aBorder);
  struct TTableLook {
    int Border = 0;      // the outer border
    int CellBorder = 1;  // the cells' borders
    int CellPadding = 1;
  };
  TTableLook TableLook() const;
  bool SetTableLook(const TTableLook& aLook);

  // ---- Find and replace ----
  bool FindText(const QString& aText, bool aBackward = false);
  // Replaces the selection when it is aText, then finds the next.
  bool ReplaceText(const QString& aText, const QString& aWith);
  int ReplaceAll(const QString& aText, const QString& aWith);

  // ---- Dialog commands ----
  QFont CaretFont() const;
  void ApplyFont(const QFont& aFont);
  struct TParagraphLook {
    TRVAlignment Alignment = rvaLeft;
    int LeftIndent = 0, RightIndent = 0, FirstIndent = 0;
    int SpaceBefore = 0, SpaceAfter = 0;
    int LineSpacing = 100;  // percent
  };
  TParagraphLook ParagraphLook() const;
  void ApplyParagraph(const TParagraphLook& aLook);
  // The picture at the selection or next to the caret.
  bool PictureAtCaret(QTextCursor* aAt = nullptr) const;
  struct TPictureLook {
    int Width = 0, Height = 0;  // 0: the picture's own
    int VAlign = rvvaBaseline;
  };
  TPictureLook PictureLook() const;
  bool SetPictureLook(const TPictureLook& aLook);
  // ListStyleUndefined: no list.
  QTextListFormat::Style ListStyle() const;
  void SetListStyle(QTextListFormat::Style aStyle);

  // The link (aJump) or plain variant of a format: links are underlined
  // and blue, plain text has no underline and the window-text colour.
  static QTextCharFormat HyperlinkFormat(const QTextCharFormat& aBase, bool aJump);
  // Whether a word is an e-mail address or a URL for automatic links, and
  // the target it gets.
  static bool IsEmailAddress(const QString& aWord);
  static bool IsURL(const QString& aWord);
  // Bitmaps pasted larger than this in their file form are stored as JPEG.
  static constexpr qsizetype kLargestBitmap = 20480;

  // The location a link's target names ("www." words are http pages),
  // and whether it may be opened: http, https or mailto.
  static QUrl LinkUrl(const QString& aTarget);
  static bool IsOpenableLink(const QString& aTarget);
  // Opens a clicked link; the desktop's handler unless replaced.
  std::function<void(const QUrl&)> LinkOpener;
  // Fetches the pictures of pasted HTML.
  TRVPictureFetcher& PictureFetcher() { return *FFetcher; }

signals:
  void CaretStyleChanged(const TCaretStyle& aStyle);

protected:
  void keyPressEvent(QKeyEvent* aEvent) override;
  void insertFromMimeData(const QMimeData* aSource) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;

private:
  // A link run as it was before an edit.
  struct TLinkRun {
    int Start = 0;
    QString Text;
    QTextCharFormat Format;
  };
  std::optional<TLinkRun> LinkAtCaret() const;
  void LinkEdited(const TLinkRun& aBefore);
  void DetectHyperlink();
  void EndHyperlink(bool aEnter);
  void ReportCaretStyle();
  void InsertBitmap(const QImage& aImage);
  void ToggleList(QTextListFormat::Style aStyle);
  void Indent(int aDelta);
  bool InsertImage(const QImage& aImage, const QByteArray& aBytes, const QString& aClass, QTextCharFormat::VerticalAlignment aAlign);

  TRVTextBridge FBridge;
  std::optional<TCaretStyle> FLastReported;
  int FNewPictures = 0;
  TRVPictureFetcher* FFetcher;
  QString FPressedLink;
};
