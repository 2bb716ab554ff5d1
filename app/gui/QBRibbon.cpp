#include "QBRibbon.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

TQBRibbonGroup::TQBRibbonGroup(QWidget* aParent) : QFrame(aParent) {
  setFrameShape(QFrame::StyledPanel);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 2, 4, 2);
  outer->setSpacing(1);
  FGrid = new QGridLayout;
  FGrid->setSpacing(1);
  FGrid->setContentsMargins(0, 0, 0, 0);
  outer->addLayout(FGrid, 1);
  FCaption = new QLabel(this);
  FCaption->setAlignment(Qt::AlignHCenter);
  QPalette pal = FCaption->palette();
  pal.setColor(QPalette::WindowText, pal.color(QPalette::Disabled, QPalette::WindowText));
  FCaption->setPalette(pal);
  outer->addWidget(FCaption);
}

QToolButton* TQBRibbonGroup::AddLarge(QAction* aAction) {
  if (FRow > 0) {
    ++FColumn;
    FRow = 0;
  }
  auto* b = new QToolButton(this);
  b->setDefaultAction(aAction);
  b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  b->setIconSize(QSize(32, 32));
  b->setAutoRaise(true);
  b->setObjectName(aAction->objectName());
  b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  FGrid->addWidget(b, 0, FColumn, 3, 1);
  ++FColumn;
  return b;
}

QToolButton* TQBRibbonGroup::AddSmall(QAction* aAction, bool aIconOnly) {
  auto* b = new QToolButton(this);
  b->setDefaultAction(aAction);
  b->setToolButtonStyle(aIconOnly && !aAction->icon().isNull() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
  b->setIconSize(QSize(16, 16));
  b->setAutoRaise(true);
  b->setObjectName(aAction->objectName());
  b->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
  FGrid->addWidget(b, FRow, FColumn);
  if (++FRow == 3) {
    FRow = 0;
    ++FColumn;
  }
  return b;
}

void TQBRibbonGroup::AddWidget(QWidget* aWidget, int aColumnSpan) {
  aWidget->setParent(this);
  FGrid->addWidget(aWidget, FRow, FColumn, 1, aColumnSpan);
  if (++FRow == 3) {
    FRow = 0;
    FColumn += aColumnSpan;
  }
}

TQBRibbon::TQBRibbon(QWidget* aParent) : QTabWidget(aParent) {
  setDocumentMode(true);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int TQBRibbon::AddPage(const QString& aObjectName) {
  auto* page = new QWidget(this);
  page->setObjectName(aObjectName);
  auto* row = new QHBoxLayout(page);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(3);
  row->addStretch(1);
  return addTab(page, QString());
}

TQBRibbonGroup* TQBRibbon::AddGroup(int aPage, const QString& aObjectName) {
  QWidget* page = widget(aPage);
  auto* row = static_cast<QHBoxLayout*>(page->layout());
  auto* g = new TQBRibbonGroup(page);
  g->setObjectName(aObjectName);
  row->insertWidget(row->count() - 1, g);
  return g;
}
