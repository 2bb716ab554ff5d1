/*
 * Adapts the note tree to Qt's item views and draws the small icons it shows. An id of -1 stands
 * for the invisible root, and children stay hidden from the views until their parent is in
 * FFetched, the set that index, rowCount and the fetch methods all consult. Reads go straight to
 * LTree, so captions, colours and icons are not cached in the model. Renames and drops are only
 * checked here, then handed to OnRenameRequested and OnMoveRequested through a zero timer, once
 * the view has finished its own handling.
 */
#include "QBNoteTreeView.h"

#include <QBrush>
#include <QColor>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

const char* const kItemMime = "application/x-quirebook-item";

QString ToQString(const std::u16string& s) { return QString::fromStdU16String(s); }

}  // namespace

// The first call draws the whole set and later calls reuse it, so a QGuiApplication must exist by
// then. An index outside the set gives a null icon. Index 15, for example, has hue 2 * 360 / 13 =
// 55 and shape 15 / 13 = 1, the rounded folder.
QIcon QBItemImage(int aIndex) {
  static std::vector<QIcon> images;
  if (images.empty()) {
    // Thirteen hues in four shapes: page, folder, circle, star.
    for (int i = 0; i < kItemImageCount; ++i) {
      QPixmap pm(16, 16);
      pm.fill(Qt::transparent);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      QColor c = QColor::fromHsv((i % 13) * 360 / 13, 170, 210);
      p.setPen(c.darker(160));
      p.setBrush(c);
      switch (i / 13) {
        case 0: p.drawRect(3, 1, 10, 14); break;
        case 1: p.drawRoundedRect(1, 4, 14, 10, 2, 2); break;
        case 2: p.drawEllipse(2, 2, 12, 12); break;
        default: {
          QPolygonF star;
          for (int k = 0; k < 10; ++k) {
            // Even points lie on the outer radius and odd ones on the inner. Starting at minus a
            // quarter turn puts the first point at (8, 1), the top, since y grows downwards.
            double r = k % 2 ? 3.0 : 7.0, a = k * 3.14159265 / 5 - 3.14159265 / 2;
            star << QPointF(8 + r * std::cos(a), 8 + r * std::sin(a));
          }
          p.drawPolygon(star);
        }
      }
      images.emplace_back(pm);
    }
  }
  return aIndex >= 0 && aIndex < int(images.size()) ? images[size_t(aIndex)] : QIcon();
}

QIcon QBAttachMark() {
  static QIcon mark;
  if (mark.isNull()) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(5, 1.5, 6, 13), 3, 3);
    p.drawLine(QPointF(8, 4), QPointF(8, 11));
    mark = QIcon(pm);
  }
  return mark;
}

TQBNoteTreeModel::TQBNoteTreeModel(TQBNoteTree& aTree, QObject* aParent) : QAbstractItemModel(aParent), LTree(aTree) {}

void TQBNoteTreeModel::Reset() {
  beginResetModel();
  // Cleared between the begin and end calls, so that views start again with a root that has yet to
  // be fetched.
  FFetched.clear();
  endResetModel();
}

int TQBNoteTreeModel::RowOf(int64_t aID) const {
  const std::vector<int64_t>& siblings = LTree.Children(LTree.ParentOf(aID));
  auto it = std::find(siblings.begin(), siblings.end(), aID);
  return it == siblings.end() ? -1 : int(it - siblings.begin());
}

// Collects the ids from the item up to the top level, then walks back down, fetching each parent
// on the way because index refuses rows of an unfetched one. For item 7 inside top-level item 3
// the path is 7, 3 and the walk resolves 3 first. Views may therefore receive row insertions
// during this call.
QModelIndex TQBNoteTreeModel::IndexOf(int64_t aID) {
  if (!LTree.Contains(aID)) return {};
  std::vector<int64_t> path;
  // The size limit ends the loop even if the parent links should form a ring.
  for (int64_t cur = aID; cur != -1 && path.size() <= LTree.Count(); cur = LTree.ParentOf(cur)) path.push_back(cur);
  QModelIndex parentIndex;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (canFetchMore(parentIndex)) fetchMore(parentIndex);
    int row = RowOf(*it);
    if (row < 0) return {};
    parentIndex = index(row, 0, parentIndex);
  }
  return parentIndex;
}

QModelIndex TQBNoteTreeModel::index(int aRow, int aColumn, const QModelIndex& aParent) const {
  if (aColumn != 0 || aRow < 0) return {};
  int64_t parent = IDOf(aParent);
  if (!FFetched.count(parent)) return {};
  const std::vector<int64_t>& children = LTree.Children(parent);
  if (aRow >= int(children.size())) return {};
  // The index carries the item's id rather than a pointer, so nothing dangles when the child
  // vectors are reallocated.
  return createIndex(aRow, 0, quintptr(children[size_t(aRow)]));
}

QModelIndex TQBNoteTreeModel::parent(const QModelIndex& aIndex) const {
  int64_t id = IDOf(aIndex);
  if (id == -1 || !LTree.Contains(id)) return {};
  int64_t parent = LTree.ParentOf(id);
  if (parent == -1) return {};
  int row = RowOf(parent);
  return row < 0 ? QModelIndex() : createIndex(row, 0, quintptr(parent));
}

int TQBNoteTreeModel::rowCount(const QModelIndex& aParent) const {
  int64_t parent = IDOf(aParent);
  if (!FFetched.count(parent)) return 0;
  return int(LTree.Children(parent).size());
}

int TQBNoteTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool TQBNoteTreeModel::hasChildren(const QModelIndex& aParent) const {
  // Asks the tree and not FFetched, so a view can offer to expand an item whose rowCount is still
  // 0.
  return !LTree.Children(IDOf(aParent)).empty();
}

bool TQBNoteTreeModel::canFetchMore(const QModelIndex& aParent) const {
  int64_t parent = IDOf(aParent);
  return !FFetched.count(parent) && !LTree.Children(parent).empty();
}

void TQBNoteTreeModel::fetchMore(const QModelIndex& aParent) {
  int64_t parent = IDOf(aParent);
  if (FFetched.count(parent)) return;
  size_t n = LTree.Children(parent).size();
  if (n == 0) {
    // An empty parent is marked without signals, as there is no valid row range to announce.
    FFetched.insert(parent);
    return;
  }
  beginInsertRows(aParent, 0, int(n) - 1);
  // This insertion is what lifts rowCount from 0 to n, so it has to sit between the begin and end
  // calls.
  FFetched.insert(parent);
  endInsertRows();
}

QVariant TQBNoteTreeModel::data(const QModelIndex& aIndex, int aRole) const {
  int64_t id = IDOf(aIndex);
  if (id == -1 || !LTree.Contains(id)) return {};
  TQBItemLook look = LTree.Look(id);
  switch (aRole) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return ToQString(look.Caption);
    case Qt::ForegroundRole:
      if (look.Color) {
        uint32_t c = *look.Color;
        // Red is in the lowest byte: 0xFF8000 gives red 0, green 128, blue 255.
        return QBrush(QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)));
      }
      return {};
    case Qt::DecorationRole: {
      if (look.StateIcon != kAttachStateIcon) return QBItemImage(look.Icon);
      // Image and attachment mark side by side.
      QPixmap pm(look.Icon >= 0 ? 34 : 16, 16);
      pm.fill(Qt::transparent);
      QPainter p(&pm);
      if (look.Icon >= 0) QBItemImage(look.Icon).paint(&p, 0, 0, 16, 16);
      QBAttachMark().paint(&p, pm.width() - 16, 0, 16, 16);
      return QIcon(pm);
    }
    default:
      return {};
  }
}

// Empty and unchanged names are refused. True is returned before the rename has run, so the tree
// still holds the old name at that moment.
bool TQBNoteTreeModel::setData(const QModelIndex& aIndex, const QVariant& aValue, int aRole) {
  int64_t id = IDOf(aIndex);
  if (aRole != Qt::EditRole || id == -1) return false;
  std::u16string name = aValue.toString().toStdU16String();
  if (name.empty() || name == LTree.Item(id).Name) return false;
  if (OnRenameRequested) {
    // The rename re-sorts the siblings; that must not happen while the
    // view is still closing its editor.
    QTimer::singleShot(0, this, [this, id, name] { OnRenameRequested(id, name); });
  }
  return true;
}

Qt::ItemFlags TQBNoteTreeModel::flags(const QModelIndex& aIndex) const {
  if (!aIndex.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
         Qt::ItemIsDropEnabled;
}

Qt::DropActions TQBNoteTreeModel::supportedDropActions() const { return Qt::MoveAction; }
Qt::DropActions TQBNoteTreeModel::supportedDragActions() const { return Qt::MoveAction; }

QStringList TQBNoteTreeModel::mimeTypes() const { return {QString::fromLatin1(kItemMime)}; }

QMimeData* TQBNoteTreeModel::mimeData(const QModelIndexList& aIndexes) const {
  if (aIndexes.isEmpty()) return nullptr;
  auto* m = new QMimeData;
  // Only the first index travels, as its id in decimal text, which DraggedID parses back.
  m->setData(QString::fromLatin1(kItemMime), QByteArray::number(qlonglong(IDOf(aIndexes.first()))));
  return m;
}

int64_t TQBNoteTreeModel::DraggedID(const QMimeData* aData) const {
  if (!aData || !aData->hasFormat(QString::fromLatin1(kItemMime))) return -1;
  bool ok = false;
  qlonglong id = aData->data(QString::fromLatin1(kItemMime)).toLongLong(&ok);
  return ok && LTree.Contains(id) ? int64_t(id) : -1;
}

bool TQBNoteTreeModel::canDropMimeData(const QMimeData* aData, Qt::DropAction, int, int,
                                       const QModelIndex& aParent) const {
  // The row and column are ignored: a drop between two rows counts as a drop onto their parent,
  // and between top-level rows the target is -1 and the drop is refused.
  int64_t dragged = DraggedID(aData), target = IDOf(aParent);
  // Items are dropped onto items; never onto the item itself or below it.
  return dragged != -1 && target != -1 && !LTree.IsInSubtree(target, dragged);
}

bool TQBNoteTreeModel::dropMimeData(const QMimeData* aData, Qt::DropAction aAction, int aRow, int aColumn,
                                    const QModelIndex& aParent) {
  if (!canDropMimeData(aData, aAction, aRow, aColumn, aParent)) return false;
  int64_t dragged = DraggedID(aData), target = IDOf(aParent);
  // Both ids are captured by value, since indexes may be stale when the timer fires; with the
  // model as context, the call is dropped if the model is destroyed first.
  if (OnMoveRequested) QTimer::singleShot(0, this, [this, dragged, target] { OnMoveRequested(dragged, target); });
  // The move is ours: the view must not remove the dragged rows itself.
  return false;
}
