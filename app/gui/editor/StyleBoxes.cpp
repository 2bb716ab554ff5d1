/*
 * Carries values between four combo boxes and the note editor in both directions. A user's pick
 * runs a box's handler, which applies the value to the editor; the editor's CaretStyleChanged runs
 * ShowCaretStyle, which sets the boxes. Setting a box fires the same signals as a pick, so each
 * box has a flag that is raised just before and lowered by the handler it triggers. This holds
 * only if a raised flag is sure to be followed by a signal, hence the comparison before each set.
 */
#include "StyleBoxes.h"

#include <QFontComboBox>
#include <QLineEdit>
#include <QPixmap>

#include "EditorBox.h"

namespace {

QIcon Swatch(const QColor& aColor) {
  QPixmap p(12, 12);
  p.fill(aColor);
  return QIcon(p);
}

}  // namespace

// ---- colour box ----

TColorBox::TColorBox(bool aWithNone, QWidget* aParent) : QComboBox(aParent) {
  if (aWithNone) addItem(QStringLiteral("none"), QVariant());
  static const std::pair<const char*, QRgb> kColors[] = {
      {"Black", 0x000000},  {"Maroon", 0x800000}, {"Green", 0x008000}, {"Olive", 0x808000},
      {"Navy", 0x000080},   {"Purple", 0x800080}, {"Teal", 0x008080},  {"Gray", 0x808080},
      {"Silver", 0xC0C0C0}, {"Red", 0xFF0000},    {"Lime", 0x00FF00},  {"Yellow", 0xFFFF00},
      {"Blue", 0x0000FF},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0x00FFFF}, {"White", 0xFFFFFF}};
  // QColor takes a plain RGB number as opaque, so 0x000000 is solid black. The colour is stored as
  // item data, which Color and SetColor read instead of the name.
  for (const auto& [name, rgb] : kColors) addItem(Swatch(QColor(rgb)), QString::fromLatin1(name), QColor(rgb));
  setCurrentIndex(0);  // "none", or black
  // Connected last, so filling the list sends no ColorChanged.
  connect(this, &QComboBox::currentIndexChanged, this, &TColorBox::ColorChanged);
}

// The "none" entry carries an invalid QVariant, which is how it is told apart from black.
std::optional<QColor> TColorBox::Color() const {
  const QVariant v = currentData();
  if (!v.isValid()) return std::nullopt;
  return v.value<QColor>();
}

void TColorBox::SetColor(const std::optional<QColor>& aColor) {
  for (int i = 0; i < count(); ++i) {
    const QVariant v = itemData(i);
    // "none" can match only an absent colour, and a swatch only a present one.
    if (v.isValid() != aColor.has_value()) continue;
    if (!aColor || v.value<QColor>().rgb() == aColor->rgb()) {
      setCurrentIndex(i);
      return;
    }
  }
  // A colour outside the list gets its own entry named by its hex value, such as "#123456". It
  // stays there, so the loop finds it the next time.
  addItem(Swatch(*aColor), aColor->name(), *aColor);
  setCurrentIndex(count() - 1);
}

// ---- the four boxes ----

TStyleBoxes::TStyleBoxes(TEditorBox* aEditor, QFontComboBox* aFont, QComboBox* aSize, TColorBox* aFontColor,
                         TColorBox* aBackColor, QObject* aParent)
    : QObject(aParent), LEditor(aEditor), LFont(aFont), LSize(aSize), LFontColor(aFontColor), LBackColor(aBackColor) {
  LSize->setEditable(true);
  // Entries the caller has already put in are kept.
  if (LSize->count() == 0) LSize->addItems(SizeEntries());
  LSize->setEditText(QString::number(FontSize));
  FontName = LFont->currentText();
  // The boxes have their starting values before the signals are connected, so setting up applies
  // nothing to the note.
  connect(LFont, &QComboBox::currentIndexChanged, this, &TStyleBoxes::FontBoxChanged);
  // The user's size arrives on Enter or a pick from the list; a size the
  // program shows only clears its flag.
  connect(LSize, &QComboBox::textActivated, this, &TStyleBoxes::SizeBoxActivated);
  connect(LSize, &QComboBox::currentTextChanged, this, [this] { IsManual2 = false; });
  connect(LFontColor, &TColorBox::ColorChanged, this, &TStyleBoxes::FontColorBoxChanged);
  connect(LBackColor, &TColorBox::ColorChanged, this, &TStyleBoxes::BackColorBoxChanged);
  connect(LEditor, &TEditorBox::CaretStyleChanged, this, &TStyleBoxes::ShowCaretStyle);
}

QStringList TStyleBoxes::SizeEntries() {
  return {"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "26", "28", "36", "48", "72"};
}

void TStyleBoxes::FontBoxChanged() {
  // The index is -1 when ShowCaretStyle found no entry for the caret's font; there is no name to
  // apply then.
  if (!IsManual && LFont->currentIndex() >= 0) {
    FontName = LFont->currentText();
    LEditor->ApplyFontName(FontName);
  }
  IsManual = false;
}

void TStyleBoxes::SizeBoxActivated(const QString& aText) {
  if (!IsManual2 && !aText.trimmed().isEmpty()) {
    bool ok = false;
    // Only whole numbers are taken: " 12 " gives 12, while "12.5" fails to parse and falls back to
    // 10.
    FontSize = aText.trimmed().toInt(&ok);
    if (!ok) FontSize = 10;
    LEditor->ApplyFontSize(QString::number(FontSize));
  }
  IsManual2 = false;
}

void TStyleBoxes::FontColorBoxChanged() {
  if (!IsManual3) {
    FontColor = LFontColor->Color().value_or(QColor(Qt::black));
    LEditor->ApplyTextColor(FontColor);
  }
  IsManual3 = false;
}

void TStyleBoxes::BackColorBoxChanged() {
  // "none" is passed on as an absent colour, unlike the font colour, where it becomes black.
  if (!IsManual4) LEditor->ApplyBackColor(LBackColor->Color());
  IsManual4 = false;
}

void TStyleBoxes::ShowCaretStyle(const TCaretStyle& aStyle) {
  // The match ignores case. An unknown font gives -1, which leaves the box without a selection.
  const int font = LFont->findText(aStyle.FontName, Qt::MatchFixedString);
  // Setting the index a box already has sends no signal; the flag would then stay up and swallow
  // the user's next pick.
  if (font != LFont->currentIndex()) {
    IsManual = true;
    LFont->setCurrentIndex(font);
  }
  const QString size = QString::number(aStyle.Size);
  if (LSize->currentText() != size) {
    // Lowered again by the currentTextChanged handler while setEditText runs, since textActivated
    // comes only from the user.
    IsManual2 = true;
    LSize->setEditText(size);
  }
  const QColor color = aStyle.Color.value_or(QColor(Qt::black));
  // A missing colour counts as black on both sides, so a box that shows black is left alone for
  // text without a colour.
  if (LFontColor->Color().value_or(QColor(Qt::black)).rgb() != color.rgb()) {
    IsManual3 = true;
    LFontColor->SetColor(color);
  }
  const std::optional<QColor> shown = LBackColor->Color();
  // Whether there is a colour is compared first; the values are read only when both sides have
  // one.
  if (shown.has_value() != aStyle.BackColor.has_value() ||
      (shown && shown->rgb() != aStyle.BackColor->rgb())) {
    IsManual4 = true;
    LBackColor->SetColor(aStyle.BackColor);
  }
  // Sent for each style report, whether or not a box had to change.
  emit BordersEnabled(aStyle.InTable);
}
