/*
 * Shows an item's properties for editing: Fill puts them into the widgets, the dialog runs, and
 * Values reads them back. Name, colour and image are only collected here, while the attachment
 * buttons hand their work to callbacks and the owner reports the new name through SetAttachName.
 * Modified tracks changes of the name and the attachment since the last Fill. Colours are held as
 * values with red in the low byte.
 */
#include "QBProp.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "QBNoteTreeView.h"

namespace {

// The sixteen named colours of HTML 4, as colour values (red low).
struct TNamedColor {
  const char* Name;
  uint32_t RGB;  // 0xRRGGBB
};
// Written with red in the high byte, as in HTML. The constructor passes each one through
// ColorValueOf before it is used as a colour value.
const TNamedColor kHtmlColors[] = {
    {"Black", 0x000000}, {"Silver", 0xC0C0C0}, {"Gray", 0x808080},  {"White", 0xFFFFFF},
    {"Maroon", 0x800000}, {"Red", 0xFF0000},   {"Purple", 0x800080}, {"Fuchsia", 0xFF00FF},
    {"Green", 0x008000}, {"Lime", 0x00FF00},   {"Olive", 0x808000},  {"Yellow", 0xFFFF00},
    {"Navy", 0x000080},  {"Blue", 0x0000FF},   {"Teal", 0x008080},   {"Aqua", 0x00FFFF},
};

// Swaps the red and blue bytes and leaves green in place: Maroon 0x800000 becomes 0x000080, and
// Green 0x008000 stays the same. Bits above the lower 24 are dropped. Applying it twice gives the
// first value back.
uint32_t ColorValueOf(uint32_t aRGB) {
  return ((aRGB >> 16) & 0xFF) | (aRGB & 0xFF00) | ((aRGB & 0xFF) << 16);
}

QIcon Swatch(uint32_t aColorValue) {
  QPixmap pm(16, 16);
  // Red is taken from the low byte, so 0x000080 is painted as red 128, green 0, blue 0.
  pm.fill(QColor(int(aColorValue & 0xFF), int((aColorValue >> 8) & 0xFF), int((aColorValue >> 16) & 0xFF)));
  return QIcon(pm);
}

}  // namespace

TPropForm::TPropForm(QWidget* aParent) : QDialog(aParent) {
  setObjectName(QStringLiteral("PropForm"));
  setWindowTitle(QStringLiteral("Properties"));
  auto* column = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  FName = new QLineEdit(this);
  FName->setObjectName(QStringLiteral("edName"));
  form->addRow(QStringLiteral("Name:"), FName);

  auto* attachRow = new QHBoxLayout;
  FAttachName = new QLineEdit(this);
  FAttachName->setObjectName(QStringLiteral("edAttachName"));
  FAttachName->setReadOnly(true);
  attachRow->addWidget(FAttachName, 1);
  // Makes one button at the end of the attachment row. Buttons appear in the order of the calls
  // below.
  auto tool = [this, attachRow](const char* aName, const char* aHint, QStyle::StandardPixmap aIcon) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString::fromLatin1(aName));
    b->setToolTip(QString::fromLatin1(aHint));
    b->setIcon(style()->standardIcon(aIcon));
    attachRow->addWidget(b);
    return b;
  };
  // Kept only as a local, since loading is possible with or without an attachment. The other two
  // are members because SetAttachName enables and disables them.
  QToolButton* load = tool("btnLoadAttach", "Load attachment from file", QStyle::SP_DialogOpenButton);
  FSaveAttach = tool("btnSaveAttach", "Save attachment to file", QStyle::SP_DialogSaveButton);
  FDeleteAttach = tool("btnDeleteAttach", "Delete attachment", QStyle::SP_TrashIcon);
  connect(load, &QToolButton::clicked, this, [this] {
    if (OnLoadAttachment) OnLoadAttachment();
  });
  connect(FSaveAttach, &QToolButton::clicked, this, [this] {
    if (OnSaveAttachment) OnSaveAttachment();
  });
  connect(FDeleteAttach, &QToolButton::clicked, this, [this] {
    if (OnDeleteAttachment) OnDeleteAttachment();
  });
  form->addRow(QStringLiteral("Attachment:"), attachRow);

  FColor = new QComboBox(this);
  FColor->setObjectName(QStringLiteral("cbFontColor"));
  for (const TNamedColor& c : kHtmlColors) {
    uint32_t value = ColorValueOf(c.RGB);
    // Stored as uint, the same type Fill searches with and Values reads back.
    FColor->addItem(Swatch(value), QString::fromLatin1(c.Name), QVariant::fromValue(uint(value)));
  }
  form->addRow(QStringLiteral("Color:"), FColor);
  column->addLayout(form);

  FImages = new QListWidget(this);
  FImages->setObjectName(QStringLiteral("ImageListViewer"));
  FImages->setViewMode(QListView::IconMode);
  FImages->setIconSize(QSize(16, 16));
  FImages->setGridSize(QSize(24, 24));
  FImages->setMovement(QListView::Static);
  // Room for four rows of the 24 pixel grid and 8 pixels more, 104 in all.
  FImages->setMinimumHeight(4 * 24 + 8);
  // Images are added in order, so a row number equals its image index. Fill relies on this when it
  // selects a row by IconIndex.
  for (int i = 0; i < kItemImageCount; ++i) {
    auto* it = new QListWidgetItem(QBItemImage(i), QString(), FImages);
    it->setData(Qt::UserRole, i);
  }
  column->addWidget(FImages);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* apply = buttons->addButton(QStringLiteral("Apply"), QDialogButtonBox::AcceptRole);
  apply->setObjectName(QStringLiteral("btnApply"));
  // There is no Cancel button. Escape or closing the window rejects the dialog.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  column->addWidget(buttons);

  // textEdited is sent only for typing, so Fill can set the name without raising the flag. The
  // attachment field is read-only and changes only from code, which is why it needs textChanged.
  connect(FName, &QLineEdit::textEdited, this, [this] { Modified = true; });
  connect(FAttachName, &QLineEdit::textChanged, this, [this] { Modified = true; });
}

// Without a name the field is emptied and saving and deleting are disabled. An empty name that is
// present still leaves both enabled.
void TPropForm::SetAttachName(const std::optional<std::u16string>& aName) {
  FAttachName->setText(aName ? QString::fromStdU16String(*aName) : QString());
  FSaveAttach->setEnabled(aName.has_value());
  FDeleteAttach->setEnabled(aName.has_value());
}

void TPropForm::Fill(const TQBItemProperties& v) {
  FName->setText(QString::fromStdU16String(v.Name));
  SetAttachName(v.AttachName);
  int at = FColor->findData(QVariant::fromValue(uint(v.Color)));
  if (at < 0) {
    // A colour of no name (another program's) stays pickable as it is.
    FColor->addItem(Swatch(v.Color), QString::fromStdString(ColorToHex(v.Color)), QVariant::fromValue(uint(v.Color)));
    // The new entry is the last one: after the sixteen named colours the first added gets index
    // 16. It stays in the list, so a later Fill with the same colour finds it.
    at = FColor->count() - 1;
  }
  FColor->setCurrentIndex(at);
  // The picture of the previous item is deselected first. An index below 0 or past the last image
  // then leaves nothing selected, and Values returns -1 for it.
  FImages->clearSelection();
  FImages->setCurrentRow(-1);
  if (v.IconIndex >= 0 && v.IconIndex < FImages->count()) {
    FImages->setCurrentRow(v.IconIndex);
    FImages->item(v.IconIndex)->setSelected(true);
  }
  // Must come last, because setting the attachment name above can raise the flag.
  Modified = false;
}

// AttachName is left unset in the result, as attachments are changed through the callbacks and not
// by Apply.
TQBItemProperties TPropForm::Values() const {
  TQBItemProperties v;
  v.Name = FName->text().toStdU16String();
  v.Color = FColor->currentData().toUInt();
  QList<QListWidgetItem*> picked = FImages->selectedItems();
  v.IconIndex = picked.isEmpty() ? -1 : picked.first()->data(Qt::UserRole).toInt();
  v.Modified = Modified;
  return v;
}
