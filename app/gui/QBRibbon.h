// QBRibbon: the tabbed tool area at the top of the main window.
//
// One QTabWidget page per ribbon tab; a page holds its groups side by
// side, each a captioned frame of tool buttons (large ones with the text
// under the icon, small ones in columns of three) and other controls.
// Buttons show their action's text, icon, hint (tool tip) and enabled
// state; the action stays the one owner of the command.
//
// Thread safety: user-interface thread only.
#pragma once

#include <QFrame>
#include <QTabWidget>
#include <QToolButton>

class QAction;
class QLabel;
class QVBoxLayout;
class QGridLayout;

class TQBRibbonGroup : public QFrame {
  Q_OBJECT
public:
  explicit TQBRibbonGroup(QWidget* aParent);
  QToolButton* AddLarge(QAction* aAction);
  // aIconOnly: a button of a row of formatting buttons, shown by its icon
  // alone (the caption is in its tool tip).
  QToolButton* AddSmall(QAction* aAction, bool aIconOnly = false);
  // A control of its own (a combo box) in the small rows.
  void AddWidget(QWidget* aWidget, int aColumnSpan = 1);
  QLabel* Caption() const { return FCaption; }

private:
  QGridLayout* FGrid;
  QLabel* FCaption;
  int FColumn = 0;
  int FRow = 0;
};

class TQBRibbon : public QTabWidget {
  Q_OBJECT
public:
  explicit TQBRibbon(QWidget* aParent);
  // Returns the page index.
  int AddPage(const QString& aObjectName);
  TQBRibbonGroup* AddGroup(int aPage, const QString& aObjectName);
  // The widget holding the groups of a page.
  QWidget* Page(int aPage) const;
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;
};
