// QBNoteTreeView: the note tree on screen: a Qt item model over the core
// tree model (TQBNoteTree) and the item images.
//
// The model is filled lazily: an item's children become rows only when
// the view asks for them (expanding it, or IndexOf on an item below it).
// Captions are edited in place (setData posts the new name through the
// core); items are dragged onto other items, and a drop onto the item
// itself or one of its descendants is refused. Structural changes go
// through Reset, which keeps the expanded state in the core model.
//
// What callers may rely on:
// - data never throws, whatever a damaged file holds: a colour that is no
//   colour draws the default, an image index outside the list none.
// - A drop calls OnMoveRequested after the drag has ended (never inside
//   the drag), with the dragged and the target item.
//
// Thread safety: user-interface thread only.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <functional>
#include <set>

#include "QBNoteTree.h"

// The 52 item images (16 by 16) and the attachment mark.
QIcon QBItemImage(int aIndex);
QIcon QBAttachMark();

class TQBNoteTreeModel : public QAbstractItemModel {
  Q_OBJECT
public:
  explicit TQBNoteTreeModel(TQBNoteTree& aTree, QObject* aParent = nullptr);

  // After the core tree changed: rows are rebuilt as they are needed.
  void Reset();
  // The index of an item (its ancestors' rows are filled on the way);
  // invalid when the item is not in the tree.
  QModelIndex IndexOf(int64_t aID);
  static int64_t IDOf(const QModelIndex& aIndex) { return aIndex.isValid() ? int64_t(aIndex.internalId()) : -1; }

  std::function<void(int64_t aID, const std::u16string& aName)> OnRenameRequested;
  std::function<void(int64_t aID, int64_t aNewParent)> OnMoveRequested;

  QModelIndex index(int aRow, int aColumn, const QModelIndex& aParent = {}) const override;
  QModelIndex parent(const QModelIndex& aIndex) const override;
  int rowCount(const QModelIndex& aParent = {}) const override;
  int columnCount(const QModelIndex& aParent = {}) const override;
  bool hasChildren(const QModelIndex& aParent = {}) const override;
  bool canFetchMore(const QModelIndex& aParent) const override;
  void fetchMore(const QModelIndex& aParent) override;
  QVariant data(const QModelIndex& aIndex, int aRole = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& aIndex, const QVariant& aValue, int aRole = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& aIndex) const override;
  Qt::DropActions supportedDropActions() const override;
  Qt::DropActions supportedDragActions() const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& aIndexes) const override;
  bool canDropMimeData(const QMimeData* aData, Qt::DropAction aAction, int aRow, int aColumn,
                       const QModelIndex& aParent) const override;
  bool dropMimeData(const QMimeData* aData, Qt::DropAction aAction, int aRow, int aColumn,
                    const QModelIndex& aParent) override;

private:
  int64_t DraggedID(const QMimeData* aData) const;
  int RowOf(int64_t aID) const;
  TQBNoteTree& LTree;
  // Items whose children are rows already (-1: the top level).
  std::set<int64_t> FFetched;
};
