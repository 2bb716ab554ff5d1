#include "QBSearch.h"

#include <algorithm>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "QBNotesFile.h"
#include "QDBPlatform.h"
#include "RVExport.h"
#include "RVImport.h"

std::u16string QBFoldCase(const std::u16string& aText) {
  std::u16string out;
  out.reserve(aText.size());
  const int32_t n = int32_t(aText.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(aText.data(), i, n, c);
    c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    if (U_IS_BMP(c)) {
      out.push_back(char16_t(c));
    } else {
      out.push_back(char16_t(U16_LEAD(c)));
      out.push_back(char16_t(U16_TRAIL(c)));
    }
  }
  return out;
}

namespace {

uint64_t Trigram(const char16_t* p) { return uint64_t(p[0]) << 32 | uint64_t(p[1]) << 16 | uint64_t(p[2]); }

// A posting is one note's entry in a trigram's list: the note's slot in
// the upper 24 bits, and in the low 8 bits the positions where the
// trigram starts in its text, modulo 8. Lists ascend by slot.
constexpr uint32_t kMaxSlots = 1u << 24;
uint32_t SlotOf(uint32_t aPosting) { return aPosting >> 8; }
uint8_t MaskOf(uint32_t aPosting) { return uint8_t(aPosting); }
uint8_t RotateRight(uint8_t aMask, size_t aBy) {
  aBy &= 7;
  return aBy == 0 ? aMask : uint8_t((aMask >> aBy) | (aMask << (8 - aBy)));
}

// The trigrams of a text with their position masks, ascending by trigram.
std::vector<std::pair<uint64_t, uint8_t>> TrigramMasks(const std::u16string& aText) {
  std::vector<std::pair<uint64_t, uint8_t>> grams;
  if (aText.size() < 3) return grams;
  grams.reserve(aText.size() - 2);
  for (size_t i = 0; i + 3 <= aText.size(); ++i) grams.emplace_back(Trigram(aText.data() + i), uint8_t(1u << (i & 7)));
  std::sort(grams.begin(), grams.end());
  size_t out = 0;
  for (size_t i = 0; i < grams.size(); ++i) {
    if (out > 0 && grams[out - 1].first == grams[i].first) grams[out - 1].second |= grams[i].second;
    else grams[out++] = grams[i];
  }
  grams.resize(out);
  return grams;
}

// A note that may hold the text: its slot and the positions (modulo 8)
// where the text may start in it.
struct TCandidate {
  uint32_t Slot;
  uint8_t Starts;
};

// Keeps the candidates that the list holds with a trigram at offset aOffset
// from a possible start. A short candidate list is looked up in the long
// list by binary search, each search starting where the last one ended.
void Narrow(std::vector<TCandidate>& aKept, const std::vector<uint32_t>& aList, size_t aOffset) {
  size_t out = 0;
  const bool seek = aKept.size() * 16 < aList.size();
  auto it = aList.begin();
  for (const TCandidate& c : aKept) {
    if (seek) it = std::lower_bound(it, aList.end(), c.Slot << 8);
    else
      while (it != aList.end() && SlotOf(*it) < c.Slot) ++it;
    if (it == aList.end()) break;
    if (SlotOf(*it) != c.Slot) continue;
    uint8_t starts = c.Starts & RotateRight(MaskOf(*it), aOffset);
    if (starts) aKept[out++] = {c.Slot, starts};
  }
  aKept.resize(out);
}

}  // namespace

TQBTextIndex::TQBTextIndex(TQBNotesFile& aFile) : LFile(aFile) { Hook(); }

TQBTextIndex::~TQBTextIndex() { Unhook(); }

void TQBTextIndex::Hook() {
  TQDBTable& t = LFile.InfoTreeTable();
  FPrevAfterPost = t.AfterPost;
  FPrevBeforeDelete = t.BeforeDelete;
  FPrevAfterDelete = t.AfterDelete;
  FPrevAfterOpen = t.AfterOpen;
  FPrevAfterClose = t.AfterClose;
  t.AfterPost = [this](TQDBDataSet& ds) {
    if (FPrevAfterPost) FPrevAfterPost(ds);
    if (FBuilt && !ds.IsEmpty() && !ds.Eof()) FPosted.insert(ds.FieldByName("ID").AsLargeInt());
  };
  t.BeforeDelete = [this](TQDBDataSet& ds) {
    if (FPrevBeforeDelete) FPrevBeforeDelete(ds);
    FDeleting = ds.FieldByName("ID").AsLargeInt();
  };
  t.AfterDelete = [this](TQDBDataSet& ds) {
    if (FPrevAfterDelete) FPrevAfterDelete(ds);
    if (FDeleting != -1) Drop(FDeleting);
    FDeleting = -1;
  };
  t.AfterOpen = [this](TQDBDataSet& ds) {
    if (FPrevAfterOpen) FPrevAfterOpen(ds);
    Invalidate();
  };
  t.AfterClose = [this](TQDBDataSet& ds) {
    if (FPrevAfterClose) FPrevAfterClose(ds);
    Invalidate();
  };
  FHooked = true;
}

void TQBTextIndex::Unhook() {
  if (!FHooked) return;
  TQDBTable& t = LFile.InfoTreeTable();
  t.AfterPost = FPrevAfterPost;
  t.BeforeDelete = FPrevBeforeDelete;
  t.AfterDelete = FPrevAfterDelete;
  t.AfterOpen = FPrevAfterOpen;
  t.AfterClose = FPrevAfterClose;
  FHooked = false;
}

void TQBTextIndex::Invalidate() {
  FBuilt = false;
  FNotes.clear();
  FSlotOf.clear();
  FTrigrams.clear();
  FPosted.clear();
  FUnreadable = 0;
}

void TQBTextIndex::OpenReader(TQDBTable& aReader) {
  aReader.Name = "SearchReader";
  aReader.SetDatabaseName(LFile.Database1().DatabaseName());
  aReader.SetTableName("InfoTree");
  aReader.SetReadOnly(true);
  aReader.SetIndexName("IDS");
  aReader.Open();
}

void TQBTextIndex::ReadCurrent(TQDBTable& aReader) {
  TNote note;
  note.ID = aReader.FieldByName("ID").AsLargeInt();
  note.Name = aReader.FieldByName("Name").AsWideString();
  note.Live = true;
  try {
    TQDBField& f = aReader.FieldByName("Info");
    std::string bytes;
    if (!f.IsNull()) {
      auto s = aReader.CreateBlobStream(f, bmRead);
      bytes.resize(size_t(s->GetSize()));
      if (!bytes.empty() && s->Read(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size()))
        throw std::runtime_error("short read");
    }
    // The text the note field shows: RVF, or its fallbacks for bodies
    // that are not RVF.
    TRVDocument doc;
    if (!bytes.empty()) RVLoadNoteBody(bytes, doc);
    note.Folded = QBFoldCase(RVGetPlainText(doc));
  } catch (const std::exception&) {
    note.Folded.clear();
    note.Unreadable = true;
  }
  Store(std::move(note));
}

void TQBTextIndex::Store(TNote aNote) {
  FUnreadable += aNote.Unreadable ? 1 : 0;
  auto it = FSlotOf.find(aNote.ID);
  uint32_t slot;
  if (it == FSlotOf.end()) {
    slot = uint32_t(FNotes.size());
    FSlotOf.emplace(aNote.ID, slot);
    FNotes.push_back(std::move(aNote));
  } else {
    slot = it->second;
    FUnreadable -= FNotes[slot].Unreadable ? 1 : 0;
    RemoveTrigrams(slot);
    FNotes[slot] = std::move(aNote);
  }
  AddTrigrams(slot);
}

void TQBTextIndex::Drop(int64_t aID) {
  auto it = FSlotOf.find(aID);
  if (it == FSlotOf.end()) return;
  RemoveTrigrams(it->second);
  TNote& note = FNotes[it->second];
  FUnreadable -= note.Unreadable ? 1 : 0;
  note = TNote();
  FSlotOf.erase(it);
  FPosted.erase(aID);
}

void TQBTextIndex::AddTrigrams(uint32_t aSlot) {
  // Notes beyond the slots a posting can name are found by scanning (Find
  // scans every note once there are that many).
  if (aSlot >= kMaxSlots) return;
  for (auto [gram, mask] : TrigramMasks(FNotes[aSlot].Folded)) {
    std::vector<uint32_t>& list = FTrigrams[gram];
    const uint32_t posting = aSlot << 8 | mask;
    // Slots are handed out in ascending order, so a new note appends; a
    // note read again goes to its place.
    if (list.empty() || SlotOf(list.back()) < aSlot) list.push_back(posting);
    else list.insert(std::lower_bound(list.begin(), list.end(), aSlot << 8), posting);
  }
}

void TQBTextIndex::RemoveTrigrams(uint32_t aSlot) {
  if (aSlot >= kMaxSlots) return;
  for (auto [gram, mask] : TrigramMasks(FNotes[aSlot].Folded)) {
    auto it = FTrigrams.find(gram);
    if (it == FTrigrams.end()) continue;
    auto& list = it->second;
    auto at = std::lower_bound(list.begin(), list.end(), aSlot << 8);
    if (at != list.end() && SlotOf(*at) == aSlot) list.erase(at);
    if (list.empty()) FTrigrams.erase(it);
  }
}

void TQBTextIndex::Build() {
  if (!LFile.IsOpen()) throw EQBNotesError("No notes file is open");
  Invalidate();
  TQDBTable reader;
  OpenReader(reader);
  for (reader.First(); !reader.Eof(); reader.Next()) ReadCurrent(reader);
  reader.Close();
  FBuilt = true;
}

void TQBTextIndex::Refresh() {
  if (!FBuilt) {
    Build();
    return;
  }
  if (FPosted.empty()) return;
  TQDBTable reader;
  OpenReader(reader);
  std::vector<int64_t> posted(FPosted.begin(), FPosted.end());
  for (int64_t id : posted) {
    TQDBVariant key;
    key.SetAsInt64(id);
    if (reader.FindKey({key})) ReadCurrent(reader);
    else Drop(id);
  }
  reader.Close();
  FPosted.clear();
}

TQBFullTextResult TQBTextIndex::Find(const std::u16string& aText) {
  Refresh();
  TQBFullTextResult result;
  const std::u16string needle = QBFoldCase(aText);
  std::vector<TCandidate> candidates;
  if (needle.empty()) {
    // An empty text is found nowhere.
  } else if (needle.size() < 3 || FNotes.size() > kMaxSlots) {
    for (uint32_t slot = 0; slot < FNotes.size(); ++slot)
      if (FNotes[slot].Live) candidates.push_back({slot, 0xFF});
  } else {
    // A note holds the text only if it holds the trigram at each offset of
    // the text, each at the same start: take the rarest list, then narrow
    // by the others, keeping the starts (modulo 8) that still fit.
    std::vector<std::pair<const std::vector<uint32_t>*, size_t>> lists;
    for (size_t i = 0; i + 3 <= needle.size(); ++i) {
      auto it = FTrigrams.find(Trigram(needle.data() + i));
      if (it == FTrigrams.end()) {
        lists.clear();
        break;
      }
      lists.emplace_back(&it->second, i);
    }
    if (!lists.empty()) {
      std::sort(lists.begin(), lists.end(), [](auto& a, auto& b) { return a.first->size() < b.first->size(); });
      candidates.reserve(lists[0].first->size());
      for (uint32_t posting : *lists[0].first)
        candidates.push_back({SlotOf(posting), RotateRight(MaskOf(posting), lists[0].second)});
      for (size_t i = 1; i < lists.size() && !candidates.empty(); ++i)
        Narrow(candidates, *lists[i].first, lists[i].second);
    }
  }
  // A text of one trigram is found by its list alone; longer ones are
  // checked in the note's text, as the masks only rule notes out.
  const bool listIsAnswer = needle.size() == 3 && FNotes.size() <= kMaxSlots;
  result.Hits.reserve(candidates.size());
  for (const TCandidate& c : candidates) {
    const TNote& note = FNotes[c.Slot];
    if (!note.Live || note.Unreadable) continue;
    if (listIsAnswer || std::u16string_view(note.Folded).find(needle) != std::u16string_view::npos)
      result.Hits.push_back({note.ID, note.Name});
  }
  if (FUnreadable > 0)
    for (const TNote& note : FNotes)
      if (note.Live && note.Unreadable) result.Skipped.push_back(note.Name);
  // Slots follow the table's key order (the build reads by key, new items
  // get higher keys), so this rarely has anything to do.
  auto byID = [](const auto& a, const auto& b) { return a.ID < b.ID; };
  if (!std::is_sorted(result.Hits.begin(), result.Hits.end(), byID))
    std::sort(result.Hits.begin(), result.Hits.end(), byID);
  if (!result.Skipped.empty()) {
    result.Message = "Notes whose text could not be read were not searched:";
    for (size_t i = 0; i < result.Skipped.size(); ++i)
      result.Message += (i ? ", " : " ") + QDBWideToUtf8(result.Skipped[i]);
  }
  return result;
}

TQBSearch::TQBSearch(TQBNotesFile& aFile) : LFile(aFile), FIndex(aFile) {}

TQBSearch::~TQBSearch() = default;

TQBFullTextResult TQBSearch::FindText(const std::u16string& aText) {
  // The note being edited is searched as it stands: its changes are posted
  // first, as leaving it would.
  LFile.PostEditing();
  return FIndex.Find(aText);
}

void TQBSearch::CaptionSearch(TQDBQuery& aSearchQuery, const std::u16string& aText, bool aExactMatch) {
  if (!LFile.IsOpen()) throw EQBNotesError("No notes file is open");
  aSearchQuery.Close();
  aSearchQuery.SetDatabaseName(LFile.Database1().DatabaseName());
  aSearchQuery.SetSQL({"SELECT ID, -1 As ParentID, Name FROM InfoTree", "WHERE LOWER(Name) LIKE LOWER(:Text)"});
  aSearchQuery.ParamByName("Text").SetAsWideString(aExactMatch ? aText : u"%" + aText + u"%");
  aSearchQuery.Open();
}

TQBFullTextResult TQBSearch::FullTextSearch(TQDBQuery& aSearchQuery, const std::u16string& aText) {
  if (!LFile.IsOpen()) throw EQBNotesError("No notes file is open");
  TQBFullTextResult result = FindText(aText);
  aSearchQuery.Close();
  aSearchQuery.SetDatabaseName(LFile.Database1().DatabaseName());
  aSearchQuery.SetSQL({"DROP TABLE SearchQuery;",
                       "CREATE TABLE SearchQuery (ID LARGEINT, ParentID LARGEINT, Name WIDESTRING(1023));"});
  aSearchQuery.ExecSQL();
  if (result.Hits.empty()) {
    aSearchQuery.Close();
    return result;
  }
  // Names go in as parameters of one prepared statement: a caption can
  // hold anything.
  aSearchQuery.SetSQLText("INSERT INTO SearchQuery (ID, ParentID, Name) VALUES (:ID,-1,:Name)");
  aSearchQuery.Prepare();
  TQDBDatabase& db = LFile.Database1();
  db.StartTransaction();
  try {
    for (const TQBSearchHit& hit : result.Hits) {
      aSearchQuery.ParamByName("ID").SetAsLargeInt(hit.ID);
      aSearchQuery.ParamByName("Name").SetAsWideString(hit.Name);
      aSearchQuery.ExecSQL();
    }
    db.Commit(false);
  } catch (...) {
    if (db.InTransaction()) db.Rollback();
    aSearchQuery.UnPrepare();
    throw;
  }
  aSearchQuery.UnPrepare();
  aSearchQuery.SetSQLText("SELECT ID, ParentID, Name FROM SearchQuery;");
  aSearchQuery.Open();
  return result;
}

void TQBSearch::DropSearchTable(TQDBQuery& aSearchQuery) {
  aSearchQuery.Close();
  aSearchQuery.SetDatabaseName(LFile.Database1().DatabaseName());
  aSearchQuery.SetSQLText("DROP TABLE SearchQuery;");
  aSearchQuery.ExecSQL();
  aSearchQuery.Close();
}
