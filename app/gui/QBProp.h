// QBProp: the item properties dialog (TPropForm): name, attachment with
// its three buttons, caption colour and item image.
//
// What callers may rely on:
// - Fill sets every control from the values and clears Modified; Modified
//   is set by every edit of the name or of the attachment field.
// - Values gives the name, the picked colour (one of the named colours of
//   HTML 4; a stored colour that is none of them is added to the list as
//   it is), the picked image (-1: none) and Modified.
// - The attachment buttons only call OnLoadAttachment, OnSaveAttachment
//   and OnDeleteAttachment; SetAttachName shows the result.
//
// Thread safety: user-interface thread only.
#pragma once

#include <QDialog>
#include <functional>

#include "QBAttachments.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QToolButton;

class TPropForm : public QDialog {
  Q_OBJECT
public:
  explicit TPropForm(QWidget* aParent = nullptr);

  void Fill(const TQBItemProperties& aValues);
  TQBItemProperties Values() const;
  void SetAttachName(const std::optional<std::u16string>& aName);
  bool Modified = false;

  std::function<void()> OnLoadAttachment, OnSaveAttachment, OnDeleteAttachment;

  QLineEdit* NameEdit() const { return FName; }
  QComboBox* ColorBox() const { return FColor; }
  QListWidget* ImageList() const { return FImages; }

private:
  QLineEdit* FName;
  QLineEdit* FAttachName;
  QToolButton* FSaveAttach;
  QToolButton* FDeleteAttach;
  QComboBox* FColor;
  QListWidget* FImages;
};
