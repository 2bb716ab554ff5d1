// QBNoteTree: the note tree of an open notes file, kept as a model of the
// InfoTree table, and the tree commands: add, rename, move with the
// subtree, delete with the subtree, expand and collapse, and what drawing
// an item needs (caption, icon, state mark, caption colour).
//
// The table is flat: every row names its parent in ParentID, -1 for a
// top-level item. Load reads the rows once and links them; children are
// ordered by caption with the user's collation, then by key.
//
// What callers may rely on:
// - Damaged files cannot hang or crash the model: an item whose parent is
//   missing, or that lies on a ParentID cycle, is shown at the top level
//   (the file is not changed), and every walk over parents is bounded.
// - Move refuses a target that is the item itself or one of its
//   descendants (EQBTreeError) and changes nothing then.
// - Delete refuses top-level items ("Can not delete root element");
//   otherwise it deletes the item and all its descendants, deepest first,
//   the item last, and then the tag links of every deleted item.
// - Look never throws: a FontColor that is no colour text draws the default
//   colour, an icon index outside the item images draws no icon.
// - Each command works on InfoTreeTable's current record (Select moves it,
//   posting the note being edited) and posts at once; the model follows
//   the table after every command.
//
// Thread safety: one thread at a time, with its notes file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

class TQBNotesFile;
class TQDBTable;

class EQBTreeError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The item images (16 by 16) and the attachment mark of the state images.
constexpr int32_t kItemImageCount = 52;
constexpr int32_t kAttachStateIcon = 49;
constexpr int32_t kStateImageCount = 64;

// Colour values hold red in the low byte, then green, then blue; the text
// is six upper-case hexadecimal digits red, green, blue.
std::string ColorToHex(uint32_t aColor);
// Reads the text, raising EQBTreeError when it is not six hex digits.
uint32_t HexToColor(const std::string& aText);
// The same without raising: nothing for a text that is not a colour.
std::optional<uint32_t> TryHexToColor(const std::string& aText);

struct TQBTreeItem {
  int64_t ID = -1;
  // As stored; the model's parent (ParentOf) differs when it is damaged.
  int64_t ParentID = -1;
  std::u16string Name;
  std::optional<std::string> FontColor;
  int32_t IconIndex = -1;
  int32_t StateIconIndex = -1;
  std::optional<std::u16string> AttachName;
  bool Expanded = false;
};

// What drawing one item needs.
struct TQBItemLook {
  std::u16string Caption;
  int32_t Icon = -1;       // -1: none
  int32_t StateIcon = -1;  // -1: none
  std::optional<uint32_t> Color;  // none: the default text colour
};

class TQBNoteTree {
public:
  explicit TQBNoteTree(TQBNotesFile& aFile);
  TQBNotesFile& File() const { return LFile; }

  // Reads every row of InfoTree again.
  void Load();
  // Takes the given rows as the whole tree (keys unique; what Load does
  // after reading the table).
  void LoadItems(std::vector<TQBTreeItem> aItems);
  void Clear();
  bool Contains(int64_t aID) const { return FItems.count(aID) != 0; }
  const TQBTreeItem& Item(int64_t aID) const;
  size_t Count() const { return FItems.size(); }
  // Children of an item in display order; -1 gives the top-level items.
  const std::vector<int64_t>& Children(int64_t aID) const;
  // The item's parent in the model (-1 at the top level).
  int64_t ParentOf(int64_t aID) const;
  // The item and all its descendants, each parent before its children.
  std::vector<int64_t> Subtree(int64_t aID) const;
  // Whether aID is aRoot or lies below it.
  bool IsInSubtree(int64_t aID, int64_t aRoot) const;
  TQBItemLook Look(int64_t aID) const;

  // Makes the item InfoTreeTable's current record (posting a pending
  // edit); false when it is not in the table.
  bool Select(int64_t aID);
  // Appends an item under aParent (-1: top level); its key.
  int64_t Add(int64_t aParent, const std::u16string& aName);
  void Rename(int64_t aID, const std::u16string& aName);
  void Move(int64_t aID, int64_t aNewParent);
  void Delete(int64_t aID);
  // Reads one item's row again (after a command changed it).
  void RefreshItem(int64_t aID);

  void SetExpanded(int64_t aID, bool aExpanded);
  void SetAllExpanded(bool aExpanded);

private:
  // Edits and posts the item's row (cancelled when the change or the post
  // fails), then reads it again.
  void EditItem(int64_t aID, const std::function<void(TQDBTable&)>& aChange);
  TQBTreeItem ReadCurrent() const;
  void Link();
  void SortChildren(std::vector<int64_t>& aChildren) const;
  void LinkOne(int64_t aID);
  void UnlinkOne(int64_t aID);

  TQBNotesFile& LFile;
  std::unordered_map<int64_t, TQBTreeItem> FItems;
  std::unordered_map<int64_t, int64_t> FModelParent;
  std::unordered_map<int64_t, std::vector<int64_t>> FChildren;
  std::vector<int64_t> FTopLevel;
};
