/*
 * Builds the tabbed tool area from the outside in: AddPage makes a scrolling page, AddGroup puts a
 * frame on it, and the group's own methods place controls in the frame's grid. FRow and FColumn
 * are the group's next free cell, shared by those methods, so the order of calls decides the
 * layout. The size hints measure the pages as they are filled and give the ribbon its height.
 */
#include "QBRibbon.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QVBoxLayout>

TQBRibbonGroup::TQBRibbonGroup(QWidget* aParent) : QFrame(aParent) {
  setFrameShape(QFrame::StyledPanel);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 2, 4, 2);
  outer->setSpacing(1);
  FGrid = new QGridLayout;
  FGrid->setSpacing(1);
  FGrid->setContentsMargins(0, 0, 0, 0);
  outer->addLayout(FGrid);
  // Groups of small buttons grow like the others; the caption stays at the bottom.
  outer->addStretch(1);
  FCaption = new QLabel(this);
  FCaption->setAlignment(Qt::AlignHCenter);
  // The caption stays enabled and only borrows the palette's disabled text colour.
  QPalette pal = FCaption->palette();
  pal.setColor(QPalette::WindowText, pal.color(QPalette::Disabled, QPalette::WindowText));
  FCaption->setPalette(pal);
  outer->addWidget(FCaption);
}

// A large button spans three rows, so a column already begun is left first: with two small buttons
// in column 0 (FRow 2) it lands in column 1, and the next control starts at row 0 of column 2.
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
  b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
  FGrid->addWidget(b, 0, FColumn, 3, 1);
  ++FColumn;
  return b;
}

QToolButton* TQBRibbonGroup::AddSmall(QAction* aAction, bool aIconOnly) {
  auto* b = new QToolButton(this);
  b->setDefaultAction(aAction);
  // An action without an icon at this moment keeps its text, as the button would otherwise be
  // blank.
  b->setToolButtonStyle(aIconOnly && !aAction->icon().isNull() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
  b->setIconSize(QSize(16, 16));
  b->setAutoRaise(true);
  b->setObjectName(aAction->objectName());
  b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  FGrid->addWidget(b, FRow, FColumn);
  if (++FRow == 3) {
    FRow = 0;
    ++FColumn;
  }
  return b;
}

// At FRow 2 and FColumn 1 with a span of 2, the control takes the last row and the next one starts
// at row 0, column 3.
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

// A page never squeezes its buttons: when the window is narrower than
// the groups (long captions of a language), the page scrolls sideways.
int TQBRibbon::AddPage(const QString& aObjectName) {
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(aObjectName + QLatin1String("Scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* page = new QWidget(scroll);
  page->setObjectName(aObjectName);
  auto* row = new QHBoxLayout(page);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(3);
  // This stretch must stay the last entry of the row: it keeps the groups to the left, and
  // AddGroup inserts at count() - 1 to land before it.
  row->addStretch(1);
  scroll->setWidget(page);
  return addTab(scroll, QString());
}

// Null when the index has no tab.
QWidget* TQBRibbon::Page(int aPage) const {
  auto* scroll = qobject_cast<QScrollArea*>(widget(aPage));
  return scroll ? scroll->widget() : nullptr;
}

QSize TQBRibbon::minimumSizeHint() const {
  // As high as the highest page plus a scroll bar, as narrow as a tab row.
  int h = 0;
  // Relies on each tab coming from AddPage, so that Page(i) is not null. Pages 90 and 110 high, a
  // tab row of 28 and a bar of 14 give 28 + 110 + 14 + 4 = 156.
  for (int i = 0; i < count(); ++i) h = std::max(h, Page(i)->sizeHint().height());
  auto* scroll = qobject_cast<QScrollArea*>(widget(0));
  int bar = scroll ? scroll->horizontalScrollBar()->sizeHint().height() : 0;
  return QSize(QTabWidget::minimumSizeHint().width(), tabBar()->sizeHint().height() + h + bar + 4);
}

// The vertical size policy is Fixed, so a layout takes this height as it is.
QSize TQBRibbon::sizeHint() const { return QSize(QTabWidget::sizeHint().width(), minimumSizeHint().height()); }

TQBRibbonGroup* TQBRibbon::AddGroup(int aPage, const QString& aObjectName) {
  QWidget* page = Page(aPage);
  auto* row = static_cast<QHBoxLayout*>(page->layout());
  auto* g = new TQBRibbonGroup(page);
  g->setObjectName(aObjectName);
  row->insertWidget(row->count() - 1, g);
  return g;
}
