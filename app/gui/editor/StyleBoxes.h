// StyleBoxes: the ribbon's "Font", "Size", "Font color" and "Background
// color" boxes kept in two-way sync with the note editor.
//
// Box to document: a change the user makes in a box stores the value
// (FontName, FontSize, FontColor) and applies the matching conversion to
// the selection or to the style at the caret; a size that is no number
// applies 10, and Enter in the size box runs the same step. Document to
// boxes: when the caret's style changes, each box that shows something
// else is set to the style's value, with its IsManual flag set just
// before, so the box's change handler (which clears the flag) does not
// convert the text. Moving the caret therefore never changes the note.
//
// TColorBox is the colour box the ribbon uses: the standard colours as
// swatches, optionally an automatic entry "none" meaning no colour, and a
// custom entry for any other colour it is set to.
//
// Thread safety: GUI thread only.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QObject>

#include <optional>

class QFontComboBox;
class TEditorBox;
struct TCaretStyle;

class TColorBox : public QComboBox {
  Q_OBJECT

public:
  explicit TColorBox(bool aWithNone, QWidget* aParent = nullptr);
  // The colour shown; none for the "none" entry.
  std::optional<QColor> Color() const;
  void SetColor(const std::optional<QColor>& aColor);

signals:
  // Every change of the shown colour, the program's own included.
  void ColorChanged();
};

class TStyleBoxes : public QObject {
  Q_OBJECT

public:
  TStyleBoxes(TEditorBox* aEditor, QFontComboBox* aFont, QComboBox* aSize, TColorBox* aFontColor,
              TColorBox* aBackColor, QObject* aParent = nullptr);

  // The entries of the "Size" box.
  static QStringList SizeEntries();

  QString FontName;
  int FontSize = 10;
  QColor FontColor = Qt::black;
  // A change of the font, size, colour or background box made by the
  // program itself.
  bool IsManual = false, IsManual2 = false, IsManual3 = false, IsManual4 = false;

signals:
  // The "Borders" sub-menu is enabled while the caret is in a table.
  void BordersEnabled(bool aEnabled);

private:
  void FontBoxChanged();
  void SizeBoxActivated(const QString& aText);
  void FontColorBoxChanged();
  void BackColorBoxChanged();
  void ShowCaretStyle(const TCaretStyle& aStyle);

  TEditorBox* LEditor;
  QFontComboBox* LFont;
  QComboBox* LSize;
  TColorBox* LFontColor;
  TColorBox* LBackColor;
};
