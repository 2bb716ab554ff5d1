// QBAbout: the "About" box: version, date, the product site and the
// support address (both opened through the desktop's handlers).
//
// Thread safety: user-interface thread only.
#pragma once

#include <QDialog>

#include "QBTexts.h"

class QLabel;
class TMainForm;

class TAboutForm : public QDialog {
  Q_OBJECT
public:
  explicit TAboutForm(TMainForm* aMain);
  const TQBTextRegistry& Texts() const { return FTexts; }
  QLabel* lblVersion;
  QLabel* lblSite;
  QLabel* lblMail;

protected:
  void showEvent(QShowEvent* aEvent) override;

private:
  TMainForm* LMain;
  TQBTextRegistry FTexts{"TAboutForm"};
};
