// QBTags: the tags of a notes file. A tag is a row of Category (CatID,
// CatName); giving a tag to an item is a row of CategoryDep (CatID, ID).
// This module creates, assigns, unassigns and deletes tags, builds the tag
// tree (every tag with the items that carry it) through a query dataset,
// and the tag line of one item.
//
// What callers may rely on:
// - Tag names are trimmed of blanks at both ends; an empty name, or one
//   longer than the column's 1023 characters, is refused with EQBTagError
//   and changes nothing. A name is found by exact
//   comparison, so adding the name of an existing tag assigns that tag and
//   never creates a second one.
// - Every change is posted at once; a method returns only after its rows
//   are posted, so a caller adds a name to its lists only once it is
//   stored. A failed post is cancelled and raised; rows posted before it
//   stay.
// - DeleteTag asks aConfirm (with the number of links, which counts links
//   of items that no longer exist) only when the tag has links; a tag
//   without links goes at once. On a refusal nothing changes.
// - Statements carry keys as decimal numbers only; names never enter SQL
//   text (they are matched through the table datasets).
// - The tag line escapes '&', '<', '>' and '"' in every name, so a name is
//   shown as written and its link still names it (QBUnescapeTagLink gives
//   the name back from a link's text).
//
// Thread safety: one thread at a time, with its notes file.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "QDBQuery.h"

class TQBNotesFile;

class EQBTagError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The tag-tree statement; its lines are separated by LF CR.
extern const char* const SQLTagTree;

constexpr size_t kMaxTagName = 1023;

struct TQBTag {
  int64_t CatID = -1;
  std::u16string Name;
  bool operator==(const TQBTag&) const = default;
};

// A name as stored: blanks (spaces, tabs, line ends, no-break spaces)
// trimmed at both ends.
std::u16string QBTrimTagName(const std::u16string& aName);
// The tag line of an item: two blanks, then "<link>" + escaped name +
// "</link> " for each tag.
std::u16string QBTagLineText(const std::vector<TQBTag>& aTags);
// The name a link of the tag line stands for.
std::u16string QBUnescapeTagLink(const std::u16string& aLinkText);

class TQBTags {
public:
  explicit TQBTags(TQBNotesFile& aFile);
  ~TQBTags();

  // Every tag in table order.
  std::vector<TQBTag> AllTags();
  // The tags of an item in CatID order (links to missing tags left out).
  std::vector<TQBTag> ItemTags(int64_t aID);
  // The tags the item does not carry, sorted by name.
  std::vector<TQBTag> AvailableTags(int64_t aID);
  // The item's tag line (QBTagLineText of ItemTags).
  std::u16string TagLine(int64_t aID) { return QBTagLineText(ItemTags(aID)); }

  enum TAddResult : uint8_t { arAlreadyAssigned, arCreated, arAssigned };
  // "Add->": assigns the tag of that name to the item, creating it first
  // when no tag has the name.
  TAddResult AddTag(int64_t aID, const std::u16string& aName);
  // Gives an existing tag to the item; false when the item has it already.
  bool Assign(int64_t aID, const std::u16string& aName);
  // Removes the item's link to the tag; false when it had none.
  bool Unassign(int64_t aID, const std::u16string& aName);
  // The links of the tag (0 for a name no tag has).
  int64_t LinkCount(const std::u16string& aName);
  // "Delete Tag": false when it was not deleted (refused by aConfirm).
  bool DeleteTag(const std::u16string& aName, const std::function<bool(int64_t aCount)>& aConfirm);
  // The question DeleteTag asks.
  static std::string DeleteQuestion(int64_t aCount);

  // The tag tree: gives aQuery the tag-tree statement and opens it (the
  // "Tags" page does so each time it is shown).
  void OpenTagTree(TQDBQuery& aQuery);
  TQDBQuery& TagsQuery() { return FTagsQuery; }

private:
  // Makes the tag of that name CategoryTable's current record; its CatID,
  // or -1 when no tag has the name.
  int64_t LocateTag(const std::u16string& aName);
  void AppendLink(int64_t aCatID, int64_t aID);
  bool HasLink(int64_t aCatID, int64_t aID);
  void CheckOpen() const;

  TQBNotesFile& LFile;
  TQDBQuery FTempQuery;
  TQDBQuery FTagsQuery;
};
