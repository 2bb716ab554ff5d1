/*
 * Asks for a search and shows tags and results. The dialog only collects its values, which the
 * caller reads after it closes. The two fill functions walk a query from First to Eof, turn rows
 * into tree items that carry their key in ItemIDRole, and sort once at the end through Finish. The
 * label turns a marked-up tag line into HTML links and hands a clicked link's decoded name to
 * OnTagClick.
 */
#include "QBSearchForm.h"

#include <QCheckBox>
#include <QCollator>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <map>

#include "QBTags.h"
#include "QDBQuery.h"

// Each visible text is registered in FTexts with a key and a setter that writes it to its control.
// The setters hold plain pointers to child widgets, so they may run only while the dialog exists.
TSearchForm::TSearchForm(QWidget* aParent) : QDialog(aParent) {
  setObjectName(QStringLiteral("SearchForm"));
  FTexts.Add("SearchForm.Caption", QStringLiteral("Search"), [this](const QString& t) { setWindowTitle(t); });
  auto* box = new QVBoxLayout(this);
  auto* label = new QLabel(this);
  FTexts.Add("lblSearch.Caption", QStringLiteral("Search string:"), [label](const QString& t) { label->setText(t); });
  box->addWidget(label);
  edtSearch = new QLineEdit(this);
  edtSearch->setObjectName(QStringLiteral("edtSearch"));
  box->addWidget(edtSearch);
  chkExact = new QCheckBox(this);
  FTexts.Add("chkExact.Caption", QStringLiteral("Exact Match"), [this](const QString& t) { chkExact->setText(t); });
  box->addWidget(chkExact);
  auto* scope = new QGroupBox(this);
  FTexts.Add("grpScope.Caption", QStringLiteral("Search Scope"), [scope](const QString& t) { scope->setTitle(t); });
  auto* scopeBox = new QVBoxLayout(scope);
  rbCaptions = new QRadioButton(scope);
  rbFullText = new QRadioButton(scope);
  FTexts.Add("rbCaptions.Caption", QStringLiteral("Search in item captions"),
             [this](const QString& t) { rbCaptions->setText(t); });
  FTexts.Add("rbFullText.Caption", QStringLiteral("Full Text Search (slower)"),
             [this](const QString& t) { rbFullText->setText(t); });
  // Both radio buttons have the group box as parent, which makes them exclusive; FullText can
  // therefore read just one of them.
  rbCaptions->setChecked(true);
  scopeBox->addWidget(rbCaptions);
  scopeBox->addWidget(rbFullText);
  box->addWidget(scope);
  auto* buttons = new QHBoxLayout;
  btnSearch = new QPushButton(this);
  btnCancel = new QPushButton(this);
  FTexts.Add("btnSearch.Caption", QStringLiteral("Search"), [this](const QString& t) { btnSearch->setText(t); });
  FTexts.Add("btnCancel.Caption", QStringLiteral("Cancel"), [this](const QString& t) { btnCancel->setText(t); });
  btnSearch->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(btnSearch);
  buttons->addWidget(btnCancel);
  box->addLayout(buttons);
  connect(btnSearch, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(edtSearch, &QLineEdit::returnPressed, this, &QDialog::accept);
}

QString TSearchForm::SearchText() const { return edtSearch->text(); }
bool TSearchForm::ExactMatch() const { return chkExact->isChecked(); }
bool TSearchForm::FullText() const { return rbFullText->isChecked(); }

namespace {

// Sorted by the user's collation, as the note tree is.
class TNameItem : public QTreeWidgetItem {
public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& aOther) const override {
    // Created at the first comparison and kept from then on, so a sort does not build a collator
    // for each pair of items.
    static const QCollator collator;
    return collator.compare(text(0), aOther.text(0)) < 0;
  }
};

// Runs after the rows are in: with sorting off during the fill, the tree is not re-sorted at each
// insertion.
void Finish(QTreeWidget& aTree) {
  aTree.setSortingEnabled(true);
  aTree.sortItems(0, Qt::AscendingOrder);
  aTree.expandAll();
}

}  // namespace

// Works in two passes, because an item row may come before the row of its tag. Root rows (Parent
// -1) become top-level items at once and are noted by UID; the others wait in rows. A row with
// Parent -1 and UID 5 makes a tag, and a row with Parent 5 and UID 12 then goes below it with key
// 12. A closed query leaves the tree empty.
void FillTagsTree(QTreeWidget& aTree, TQDBQuery& aTagsQuery) {
  aTree.setSortingEnabled(false);
  aTree.clear();
  if (!aTagsQuery.Active()) return;
  std::map<int64_t, QTreeWidgetItem*> tags;
  std::vector<std::tuple<int64_t, int64_t, QString>> rows;
  for (aTagsQuery.First(); !aTagsQuery.Eof(); aTagsQuery.Next()) {
    const int64_t parent = aTagsQuery.FieldByName("Parent").AsLargeInt();
    const int64_t uid = aTagsQuery.FieldByName("UID").AsLargeInt();
    const QString name = QString::fromStdU16String(aTagsQuery.FieldByName("CatName").AsWideString());
    if (parent == -1) {
      auto* item = new TNameItem(&aTree, QStringList{name});
      // A tag row carries -1 instead of its UID, so its key cannot be taken for that of an item.
      item->setData(0, ItemIDRole, QVariant::fromValue<qlonglong>(-1));
      item->setData(0, IsTagRole, true);
      tags[uid] = item;
    } else {
      rows.emplace_back(parent, uid, name);
    }
  }
  // Rows whose tag is missing have no place under the root: left out.
  for (auto& [parent, uid, name] : rows) {
    auto it = tags.find(parent);
    if (it == tags.end()) continue;
    auto* item = new TNameItem(it->second, QStringList{name});
    item->setData(0, ItemIDRole, QVariant::fromValue<qlonglong>(uid));
    item->setData(0, IsTagRole, false);
  }
  Finish(aTree);
}

// Looks at top-level rows only and compares the exact text, including case; the first match
// becomes current. Without a match the current row stays as it was.
bool SelectTagInTree(QTreeWidget& aTree, const QString& aName) {
  for (int i = 0; i < aTree.topLevelItemCount(); ++i)
    if (aTree.topLevelItem(i)->text(0) == aName) {
      aTree.setCurrentItem(aTree.topLevelItem(i));
      return true;
    }
  return false;
}

void FillSearchTree(QTreeWidget& aTree, TQDBQuery& aSearchQuery) {
  aTree.setSortingEnabled(false);
  aTree.setRootIsDecorated(false);  // a flat list
  aTree.clear();
  if (!aSearchQuery.Active()) return;
  for (aSearchQuery.First(); !aSearchQuery.Eof(); aSearchQuery.Next()) {
    auto* item =
        new TNameItem(&aTree, QStringList{QString::fromStdU16String(aSearchQuery.FieldByName("Name").AsWideString())});
    // IsTagRole is not set on result rows; reading it gives an invalid variant, which converts to
    // false.
    item->setData(0, ItemIDRole, QVariant::fromValue<qlonglong>(aSearchQuery.FieldByName("ID").AsLargeInt()));
  }
  Finish(aTree);
}

TQBTagLineLabel::TQBTagLineLabel(QWidget* aParent) : QLabel(aParent) {
  setTextFormat(Qt::RichText);
  setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  connect(this, &QLabel::linkActivated, this, [this](const QString& aLink) {
    // Removes the four characters of "tag:" and undoes the percent-encoding made in SetTagLine.
    // Other links, and clicks while OnTagClick is unset, do nothing.
    if (OnTagClick && aLink.startsWith(QStringLiteral("tag:")))
      OnTagClick(QUrl::fromPercentEncoding(aLink.mid(4).toUtf8()));
  });
}

void TQBTagLineLabel::SetTagLine(const std::u16string& aLine) {
  // "<link>" escaped name "</link>": the name goes into the link target
  // percent-encoded and into the shown text HTML-escaped.
  static const std::u16string kOpen = u"<link>", kClose = u"</link>";
  QString html;
  size_t at = 0;
  for (;;) {
    size_t open = aLine.find(kOpen, at);
    // Without an opening mark, close becomes npos too, so one test below covers both the end of
    // the links and an opening mark that is never closed; the remaining text is then shown as
    // plain text.
    size_t close = open == std::u16string::npos ? open : aLine.find(kClose, open + kOpen.size());
    if (close == std::u16string::npos) {
      html += QString::fromStdU16String(aLine.substr(at)).toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
      break;
    }
    // Escaping must come before the replacement, or the ampersand of the non-breaking space would
    // itself be escaped. Those spaces keep runs of blanks that rich text would otherwise collapse.
    html += QString::fromStdU16String(aLine.substr(at, open - at)).toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
    const QString name = QString::fromStdU16String(
        QBUnescapeTagLink(aLine.substr(open + kOpen.size(), close - open - kOpen.size())));
    // The two-argument form of arg fills both places in one pass. For a name "a b" the target is
    // tag:a%20b, and a second, separate arg call would take the %20 for a place marker.
    html += QStringLiteral("<a href=\"tag:%1\">%2</a>")
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(name)), name.toHtmlEscaped());
    at = close + kClose.size();
  }
  setText(html);
}
