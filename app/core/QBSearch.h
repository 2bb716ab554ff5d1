// QBSearch: finding items by caption or by the text of their note body.
//
// Caption search is one query over InfoTree, the search text given to it
// as a parameter: no text can change the statement, while '%' and '_' in
// it keep their LIKE meaning. Without an exact match the text is looked
// for anywhere in the caption; both ways ignore letter case.
//
// Full-text search looks for the text in each note's plain text
// (RVGetPlainText of the body as the note field loads it: text items and
// tabs, table cells by row then column, a line feed between paragraphs,
// line breaks and cells). It ignores case (Unicode simple case folding),
// is not limited to whole words, crosses item boundaries within a
// paragraph and matches the text literally: nothing in it is a wildcard.
// Hits come in table order (by ID). A note whose body cannot be read is
// skipped and named in the result's message. A pending edit of the note
// being edited is posted first, so it is searched as it stands. The search
// reads bodies through a dataset of its own: InfoTreeTable, and with it
// the note being edited, never moves.
//
// TQBTextIndex keeps every note's folded text and a trigram index of it in
// memory, so a search reads no note it has read before. It stays exact by
// listening to InfoTreeTable: a posted record is read again at the next
// search, a deleted one is dropped, and opening or closing the table
// (another file, New, Encrypt, Compact) forgets everything. Nothing is
// written to the file, so every file opens as before. Changes that bypass
// InfoTreeTable (another connection, SQL on InfoTree) are not seen until
// Invalidate or the next open: the program makes none.
//
// The handlers are chained: each one calls the handler that was set
// before it. Create the index after the table's other handlers are set and
// destroy it before they change again.
//
// Thread safety: one thread at a time, with its notes file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "QDBQuery.h"
#include "QDBTable.h"

class TQBNotesFile;

// Folds a text for comparison without regard to case (code point by code
// point, so positions keep their meaning).
std::u16string QBFoldCase(const std::u16string& aText);

struct TQBSearchHit {
  int64_t ID = -1;
  std::u16string Name;
  bool operator==(const TQBSearchHit&) const = default;
};

struct TQBFullTextResult {
  std::vector<TQBSearchHit> Hits;
  // Captions of notes whose body could not be read.
  std::vector<std::u16string> Skipped;
  // Empty when every note was searched.
  std::string Message;
};

class TQBTextIndex {
public:
  explicit TQBTextIndex(TQBNotesFile& aFile);
  ~TQBTextIndex();
  TQBTextIndex(const TQBTextIndex&) = delete;
  TQBTextIndex& operator=(const TQBTextIndex&) = delete;

  // Reads every note (the first search does so by itself).
  void Build();
  // Forgets everything; the next search reads every note again.
  void Invalidate();
  bool Built() const { return FBuilt; }
  size_t NoteCount() const { return FSlotOf.size(); }

  // The notes whose text holds aText (case folded before matching).
  TQBFullTextResult Find(const std::u16string& aText);

private:
  struct TNote {
    int64_t ID = -1;
    std::u16string Name;
    std::u16string Folded;
    bool Unreadable = false;
    bool Live = false;
  };
  void Hook();
  void Unhook();
  void Refresh();
  // Reads the reader's current record into a slot (new or existing).
  void ReadCurrent(TQDBTable& aReader);
  void Store(TNote aNote);
  void Drop(int64_t aID);
  void AddTrigrams(uint32_t aSlot);
  void RemoveTrigrams(uint32_t aSlot);
  void OpenReader(TQDBTable& aReader);

  TQBNotesFile& LFile;
  bool FBuilt = false;
  std::vector<TNote> FNotes;
  std::unordered_map<int64_t, uint32_t> FSlotOf;
  std::unordered_map<uint64_t, std::vector<uint32_t>> FTrigrams;
  // Posted since the last search: read again before the next one.
  std::unordered_set<int64_t> FPosted;
  int64_t FDeleting = -1;
  size_t FUnreadable = 0;
  bool FHooked = false;
  TQDBDataSetNotifyEvent FPrevAfterPost, FPrevBeforeDelete, FPrevAfterDelete, FPrevAfterOpen, FPrevAfterClose;
};

class TQBSearch {
public:
  explicit TQBSearch(TQBNotesFile& aFile);
  ~TQBSearch();

  // Caption search: opens aSearchQuery (SearchQuery) on the matching items
  // (columns ID, ParentID (-1), Name).
  void CaptionSearch(TQDBQuery& aSearchQuery, const std::u16string& aText, bool aExactMatch);
  // Full-text search: recreates the table SearchQuery, fills it with the
  // hits in one transaction and opens aSearchQuery on it; with no hit the
  // table stays empty and aSearchQuery closed.
  TQBFullTextResult FullTextSearch(TQDBQuery& aSearchQuery, const std::u16string& aText);
  // The hits only, nothing written to the file but the note being edited,
  // which is posted first (OnPostEditing, then InfoTreeTable).
  TQBFullTextResult FindText(const std::u16string& aText);
  // Drops the result table (when the program closes the file).
  void DropSearchTable(TQDBQuery& aSearchQuery);

  TQBTextIndex& Index() { return FIndex; }

private:
  TQBNotesFile& LFile;
  TQBTextIndex FIndex;
};
