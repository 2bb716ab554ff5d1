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

std::vector<uint64_t> DistinctTrigrams(const std::u16string& aText) {
  std::vector<uint64_t> grams;
  if (aText.size() < 3) return grams;
  grams.reserve(aText.size() - 2);
  for (size_t i = 0; i + 3 <= aText.size(); ++i) grams.push_back(Trigram(aText.data() + i));
  std::sort(grams.begin(), grams.end());
  grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
  return grams;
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
  auto it = FSlotOf.find(aNote.ID);
  uint32_t slot;
  if (it == FSlotOf.end()) {
    slot = uint32_t(FNotes.size());
    FSlotOf.emplace(aNote.ID, slot);
    FNotes.push_back(std::move(aNote));
  } else {
    slot = it->second;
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
  note = TNote();
  FSlotOf.erase(it);
  FPosted.erase(aID);
}

void TQBTextIndex::AddTrigrams(uint32_t aSlot) {
  for (uint64_t g : DistinctTrigrams(FNotes[aSlot].Folded)) {
    std::vector<uint32_t>& list = FTrigrams[g];
    // Slots are handed out in ascending order, so a new note appends; a
    // note read again goes to its place.
    if (list.empty() || list.back() < aSlot) list.push_back(aSlot);
    else list.insert(std::lower_bound(list.begin(), list.end(), aSlot), aSlot);
  }
}

void TQBTextIndex::RemoveTrigrams(uint32_t aSlot) {
  for (uint64_t g : DistinctTrigrams(FNotes[aSlot].Folded)) {
    auto it = FTrigrams.find(g);
    if (it == FTrigrams.end()) continue;
    auto& list = it->second;
    auto at = std::lower_bound(list.begin(), list.end(), aSlot);
    if (at != list.end() && *at == aSlot) list.erase(at);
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
  std::vector<uint32_t> candidates;
  const std::vector<uint64_t> grams = DistinctTrigrams(needle);
  if (grams.empty()) {
    for (uint32_t slot = 0; slot < FNotes.size(); ++slot)
      if (FNotes[slot].Live) candidates.push_back(slot);
  } else {
    // Every hit holds every trigram of the text: start from the rarest
    // list and keep what the next rarest ones hold too.
    std::vector<const std::vector<uint32_t>*> lists;
    for (uint64_t g : grams) {
      auto it = FTrigrams.find(g);
      if (it == FTrigrams.end()) {
        lists.clear();
        break;
      }
      lists.push_back(&it->second);
    }
    if (!lists.empty()) {
      std::sort(lists.begin(), lists.end(), [](auto* a, auto* b) { return a->size() < b->size(); });
      candidates = *lists[0];
      for (size_t i = 1; i < lists.size() && i < 4 && !candidates.empty(); ++i) {
        std::vector<uint32_t> kept;
        std::set_intersection(candidates.begin(), candidates.end(), lists[i]->begin(), lists[i]->end(),
                              std::back_inserter(kept));
        candidates.swap(kept);
      }
    }
  }
  for (uint32_t slot : candidates) {
    const TNote& note = FNotes[slot];
    if (!note.Live || note.Unreadable) continue;
    if (std::u16string_view(note.Folded).find(needle) != std::u16string_view::npos)
      result.Hits.push_back({note.ID, note.Name});
  }
  for (const TNote& note : FNotes)
    if (note.Live && note.Unreadable) result.Skipped.push_back(note.Name);
  std::sort(result.Hits.begin(), result.Hits.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
  if (!result.Skipped.empty()) {
    result.Message = "Notes whose text could not be read were not searched:";
    for (size_t i = 0; i < result.Skipped.size(); ++i)
      result.Message += (i ? ", " : " ") + QDBWideToUtf8(result.Skipped[i]);
  }
  return result;
}

TQBSearch::TQBSearch(TQBNotesFile& aFile) : LFile(aFile), FIndex(aFile) {}

TQBSearch::~TQBSearch() = default;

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
  TQBFullTextResult result = FIndex.Find(aText);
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
