#include "QBNoteTree.h"

#include <algorithm>

#include "QBNotesFile.h"
#include "QDBDateFormat.h"
#include "QDBPlatform.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

const TQDBDisplayCollator& Collator() {
  static const TQDBDisplayCollator collator;
  return collator;
}

const std::vector<int64_t> kNoChildren;

}  // namespace

std::string ColorToHex(uint32_t aColor) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (int shift : {0, 8, 16}) {
    uint32_t b = (aColor >> shift) & 0xFF;
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::optional<uint32_t> TryHexToColor(const std::string& aText) {
  if (aText.size() != 6) return std::nullopt;
  uint32_t rgb[3];
  for (int i = 0; i < 3; ++i) {
    int hi = HexDigit(aText[size_t(2 * i)]), lo = HexDigit(aText[size_t(2 * i + 1)]);
    if (hi < 0 || lo < 0) return std::nullopt;
    rgb[i] = uint32_t(hi * 16 + lo);
  }
  return rgb[0] + rgb[1] * 256 + rgb[2] * 65536;
}

uint32_t HexToColor(const std::string& aText) {
  std::optional<uint32_t> c = TryHexToColor(aText);
  if (!c) throw EQBTreeError("'" + aText + "' is not a valid colour");
  return *c;
}

TQBNoteTree::TQBNoteTree(TQBNotesFile& aFile) : LFile(aFile) {}

void TQBNoteTree::Clear() {
  FItems.clear();
  FModelParent.clear();
  FChildren.clear();
  FTopLevel.clear();
}

namespace {

// The columns the model reads, found once per scan.
struct TItemFields {
  explicit TItemFields(TQDBTable& t)
      : ID(t.FieldByName("ID")), ParentID(t.FieldByName("ParentID")), Name(t.FieldByName("Name")),
        FontColor(t.FieldByName("FontColor")), IconIndex(t.FieldByName("IconIndex")),
        StateIconIndex(t.FieldByName("StateIconIndex")), AttachName(t.FieldByName("AttachName")) {}
  TQBTreeItem Read() const {
    TQBTreeItem item;
    item.ID = ID.AsLargeInt();
    item.ParentID = ParentID.IsNull() ? -1 : ParentID.AsLargeInt();
    item.Name = Name.AsWideString();
    if (!FontColor.IsNull()) item.FontColor = FontColor.AsString();
    item.IconIndex = IconIndex.IsNull() ? -1 : IconIndex.AsInteger();
    item.StateIconIndex = StateIconIndex.IsNull() ? -1 : StateIconIndex.AsInteger();
    if (!AttachName.IsNull()) item.AttachName = AttachName.AsWideString();
    return item;
  }
  TQDBField &ID, &ParentID, &Name, &FontColor, &IconIndex, &StateIconIndex, &AttachName;
};

}  // namespace

TQBTreeItem TQBNoteTree::ReadCurrent() const { return TItemFields(LFile.InfoTreeTable()).Read(); }

void TQBNoteTree::Load() {
  TQDBTable& t = LFile.InfoTreeTable();
  t.CheckBrowseMode();
  TQDBBookmark here = t.IsEmpty() || t.Eof() ? TQDBBookmark{} : t.GetBookmark();
  std::vector<TQBTreeItem> items;
  // The whole table is read in its stored order, page after page; key
  // order would visit the record pages at random.
  std::string index = t.IndexName();
  if (!index.empty()) t.SetIndexName({});
  try {
    TItemFields fields(t);
    for (t.First(); !t.Eof(); t.Next()) items.push_back(fields.Read());
  } catch (...) {
    if (!index.empty()) t.SetIndexName(index);
    throw;
  }
  if (!index.empty()) t.SetIndexName(index);
  if (!here.empty() && t.BookmarkValid(here)) t.GotoBookmark(here);
  LoadItems(std::move(items));
}

void TQBNoteTree::LoadItems(std::vector<TQBTreeItem> aItems) {
  std::unordered_map<int64_t, bool> expanded;
  for (auto& [id, item] : FItems) expanded[id] = item.Expanded;
  Clear();
  FItems.reserve(aItems.size());
  for (TQBTreeItem& item : aItems) {
    auto was = expanded.find(item.ID);
    if (was != expanded.end()) item.Expanded = was->second;
    int64_t id = item.ID;
    FItems[id] = std::move(item);
  }
  Link();
}

void TQBNoteTree::Link() {
  FModelParent.clear();
  FChildren.clear();
  FTopLevel.clear();
  std::vector<int64_t> ids;
  ids.reserve(FItems.size());
  for (auto& [id, item] : FItems) {
    ids.push_back(id);
    FModelParent[id] = (item.ParentID != -1 && FItems.count(item.ParentID)) ? item.ParentID : -1;
  }
  std::sort(ids.begin(), ids.end());
  // Break every ParentID cycle at the first member met, which then shows
  // at the top level; 1 = on the current walk, 2 = known to reach the top.
  std::unordered_map<int64_t, uint8_t> state;
  std::vector<int64_t> path;
  for (int64_t id : ids) {
    path.clear();
    int64_t cur = id;
    while (cur != -1 && state[cur] == 0) {
      state[cur] = 1;
      path.push_back(cur);
      cur = FModelParent[cur];
    }
    if (cur != -1 && state[cur] == 1) FModelParent[cur] = -1;
    for (int64_t p : path) state[p] = 2;
  }
  for (int64_t id : ids) {
    int64_t p = FModelParent[id];
    (p == -1 ? FTopLevel : FChildren[p]).push_back(id);
  }
  SortChildren(FTopLevel);
  for (auto& [id, children] : FChildren) SortChildren(children);
}

void TQBNoteTree::SortChildren(std::vector<int64_t>& aChildren) const {
  const TQDBDisplayCollator& c = Collator();
  std::stable_sort(aChildren.begin(), aChildren.end(), [&](int64_t a, int64_t b) {
    int r = c.Compare(FItems.at(a).Name, FItems.at(b).Name);
    return r != 0 ? r < 0 : a < b;
  });
}

void TQBNoteTree::LinkOne(int64_t aID) {
  const TQBTreeItem& item = FItems.at(aID);
  int64_t p = (item.ParentID != -1 && FItems.count(item.ParentID) && !IsInSubtree(item.ParentID, aID))
                  ? item.ParentID
                  : -1;
  FModelParent[aID] = p;
  std::vector<int64_t>& list = p == -1 ? FTopLevel : FChildren[p];
  list.push_back(aID);
  SortChildren(list);
}

void TQBNoteTree::UnlinkOne(int64_t aID) {
  auto mp = FModelParent.find(aID);
  if (mp == FModelParent.end()) return;
  std::vector<int64_t>& list = mp->second == -1 ? FTopLevel : FChildren[mp->second];
  list.erase(std::remove(list.begin(), list.end(), aID), list.end());
  FModelParent.erase(mp);
}

const TQBTreeItem& TQBNoteTree::Item(int64_t aID) const {
  auto it = FItems.find(aID);
  if (it == FItems.end()) throw EQBTreeError("No item with ID " + std::to_string(aID));
  return it->second;
}

const std::vector<int64_t>& TQBNoteTree::Children(int64_t aID) const {
  if (aID == -1) return FTopLevel;
  auto it = FChildren.find(aID);
  return it == FChildren.end() ? kNoChildren : it->second;
}

int64_t TQBNoteTree::ParentOf(int64_t aID) const {
  auto it = FModelParent.find(aID);
  return it == FModelParent.end() ? -1 : it->second;
}

bool TQBNoteTree::IsInSubtree(int64_t aID, int64_t aRoot) const {
  // The model is a forest, but a bound keeps even a broken one finite.
  size_t steps = FItems.size() + 1;
  for (int64_t cur = aID; cur != -1 && steps-- > 0; cur = ParentOf(cur))
    if (cur == aRoot) return true;
  return false;
}

std::vector<int64_t> TQBNoteTree::Subtree(int64_t aID) const {
  std::vector<int64_t> out;
  if (!Contains(aID)) return out;
  // Depth first, each child followed by its own descendants.
  std::vector<int64_t> stack{aID};
  while (!stack.empty() && out.size() <= FItems.size()) {
    int64_t id = stack.back();
    stack.pop_back();
    out.push_back(id);
    const std::vector<int64_t>& children = Children(id);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

TQBItemLook TQBNoteTree::Look(int64_t aID) const {
  TQBItemLook look;
  auto it = FItems.find(aID);
  if (it == FItems.end()) return look;
  const TQBTreeItem& item = it->second;
  look.Caption = item.Name;
  if (item.IconIndex >= 0 && item.IconIndex < kItemImageCount) look.Icon = item.IconIndex;
  if (item.StateIconIndex >= 0 && item.StateIconIndex < kStateImageCount) look.StateIcon = item.StateIconIndex;
  if (item.FontColor) look.Color = TryHexToColor(*item.FontColor);
  return look;
}

bool TQBNoteTree::Select(int64_t aID) { return LFile.LocateItem(aID); }

int64_t TQBNoteTree::Add(int64_t aParent, const std::u16string& aName) {
  if (aParent != -1 && !Contains(aParent)) throw EQBTreeError("No item with ID " + std::to_string(aParent));
  TQDBTable& t = LFile.InfoTreeTable();
  t.CheckBrowseMode();
  t.Append();
  try {
    t.FieldByName("ParentID").SetAsLargeInt(aParent);
    t.FieldByName("Name").SetAsWideString(aName);
    t.FieldByName("IconIndex").SetAsInteger(-1);
    t.Post();
  } catch (...) {
    if (t.IsEditing()) t.Cancel();
    throw;
  }
  TQBTreeItem item = ReadCurrent();
  int64_t id = item.ID;
  FItems[id] = std::move(item);
  LinkOne(id);
  return id;
}

void TQBNoteTree::EditItem(int64_t aID, const std::function<void(TQDBTable&)>& aChange) {
  if (!Select(aID)) throw EQBTreeError("No item with ID " + std::to_string(aID));
  TQDBTable& t = LFile.InfoTreeTable();
  t.Edit();
  try {
    aChange(t);
    t.Post();
  } catch (...) {
    t.Cancel();
    throw;
  }
  RefreshItem(aID);
}

void TQBNoteTree::Rename(int64_t aID, const std::u16string& aName) {
  EditItem(aID, [&](TQDBTable& t) { t.FieldByName("Name").SetAsWideString(aName); });
}

void TQBNoteTree::Move(int64_t aID, int64_t aNewParent) {
  if (!Contains(aID)) throw EQBTreeError("No item with ID " + std::to_string(aID));
  if (aNewParent != -1 && !Contains(aNewParent)) throw EQBTreeError("No item with ID " + std::to_string(aNewParent));
  if (aNewParent != -1 && IsInSubtree(aNewParent, aID))
    throw EQBTreeError("An item cannot be moved onto itself or one of its descendants");
  EditItem(aID, [&](TQDBTable& t) { t.FieldByName("ParentID").SetAsLargeInt(aNewParent); });
}

void TQBNoteTree::Delete(int64_t aID) {
  const TQBTreeItem& item = Item(aID);
  if (item.ParentID == -1) throw EQBTreeError("Can not delete root element");
  std::vector<int64_t> doomed = Subtree(aID);
  TQDBTable& t = LFile.InfoTreeTable();
  t.CheckBrowseMode();
  try {
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
      if (LFile.LocateItem(*it)) t.Delete();
    // Links of every deleted item go, not only the selected one's, so no
    // tag keeps pointing at a note that is gone.
    LFile.DeleteItemLinks(doomed);
  } catch (...) {
    Load();
    throw;
  }
  for (int64_t id : doomed) {
    UnlinkOne(id);
    FChildren.erase(id);
    FItems.erase(id);
  }
}

void TQBNoteTree::RefreshItem(int64_t aID) {
  if (!Select(aID)) {
    Load();
    return;
  }
  TQBTreeItem item = ReadCurrent();
  auto old = FItems.find(aID);
  if (old != FItems.end()) item.Expanded = old->second.Expanded;
  UnlinkOne(aID);
  FItems[aID] = std::move(item);
  LinkOne(aID);
}

void TQBNoteTree::SetExpanded(int64_t aID, bool aExpanded) {
  auto it = FItems.find(aID);
  if (it != FItems.end()) it->second.Expanded = aExpanded;
}

void TQBNoteTree::SetAllExpanded(bool aExpanded) {
  for (auto& [id, item] : FItems) item.Expanded = aExpanded;
}
