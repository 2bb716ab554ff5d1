// The index manager of a table (see QDBBTree.h).
#include "QDBBTree.h"

#include <algorithm>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"

// ---------------------------------------------------------------------------
// Index manager

TQDBBaseIndexManager::TQDBBaseIndexManager(TQDBPageManager* aPageManager, TQDBPageManager* aTemporaryPageManager,
                                           const TQDBFieldDefs* aFieldDefs, TQDBRecordReader aReader,
                                           TQDBRecordScanner aScanner)
    : FPageManager(aPageManager),
      FTemporaryPageManager(aTemporaryPageManager),
      LFieldDefs(aFieldDefs),
      FReader(std::move(aReader)),
      FScanner(std::move(aScanner)) {}

TQDBBaseIndexManager::~TQDBBaseIndexManager() = default;

// The open index objects were opened from the old definitions, so they go before the new list is
// read.
void TQDBBaseIndexManager::LoadMetadata(TQDBMetaReader& aReader) {
  FOpenIndexList.clear();
  FIndexDefs.LoadFromStream(aReader);
}

// Without a temporary page manager, temporary indexes share the main one.
TQDBPageManager* TQDBBaseIndexManager::GetPageManager(const TQDBIndexDef& aIndexDef) const {
  return aIndexDef.Temporary && FTemporaryPageManager ? FTemporaryPageManager : FPageManager;
}

// Returns null when the index is not open, whether or not a definition for it exists.
TQDBBTreeRecordIndex* TQDBBaseIndexManager::FindOpenIndex(int32_t aIndexID) {
  for (auto& i : FOpenIndexList)
    if (i->IndexDef().ObjectID == aIndexID) return i.get();
  return nullptr;
}

// Opens an index on first use and keeps it for later calls. The list owns the object through a
// unique_ptr, so the returned reference survives growth of the list and ends with CloseIndex or
// LoadMetadata.
TQDBBTreeRecordIndex& TQDBBaseIndexManager::OpenIndex(int32_t aIndexID) {
  if (TQDBBTreeRecordIndex* i = FindOpenIndex(aIndexID)) return *i;
  TQDBIndexDef* def = FIndexDefs.GetDefByObjectId(aIndexID);
  if (!def) QDBRaise(20018, SQDBIndexNotFound);
  auto idx = std::make_unique<TQDBBTreeRecordIndex>(GetPageManager(*def), LFieldDefs, FReader);
  idx->OpenIndex(*def);
  FOpenIndexList.push_back(std::move(idx));
  return *FOpenIndexList.back();
}

// Drops the in-memory object only; the definition and the pages stay, and OpenIndex can open it
// again. An ID that is not open is ignored.
void TQDBBaseIndexManager::CloseIndex(int32_t aIndexID) {
  for (size_t i = 0; i < FOpenIndexList.size(); ++i)
    if (FOpenIndexList[i]->IndexDef().ObjectID == aIndexID) {
      FOpenIndexList.erase(FOpenIndexList.begin() + long(i));
      return;
    }
}

// Adds the records the scanner visits to an index that was just created. Returning true asks the
// scanner to go on; without a scanner the index stays empty.
void TQDBBaseIndexManager::Build(int32_t aSessionID, TQDBBTreeRecordIndex& aIndex) {
  if (!FScanner) return;
  FScanner(aSessionID, [&](const TQDBPageItemID& id, const uint8_t* rec) {
    aIndex.InsertRecord(aSessionID, rec, id);
    return true;
  });
}

// A negative RootPageNo marks a definition whose tree does not exist yet. Definitions that already
// have a root are passed over.
void TQDBBaseIndexManager::CreateIndexesByIndexDefs(int32_t aSessionID) {
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    TQDBIndexDef& def = FIndexDefs[i];
    if (def.RootPageNo >= 0) continue;
    auto idx = std::make_unique<TQDBBTreeRecordIndex>(GetPageManager(def), LFieldDefs, FReader);
    idx->CreateIndex(aSessionID, def);
    Build(aSessionID, *idx);
    FOpenIndexList.push_back(std::move(idx));
  }
}

// Works on a copy of the caller's definition. The copy joins the list before the tree is built,
// and if building fails it is taken out again by its object ID. Page changes made up to then are
// left to the caller, as in TQDBTableData::AddIndex.
TQDBIndexDef& TQDBBaseIndexManager::CreateIndex(int32_t aSessionID, const TQDBIndexDef& aIndexDef,
                                                int32_t aNewObjectID) {
  auto copy = std::make_unique<TQDBIndexDef>();
  copy->Assign(aIndexDef);
  copy->ObjectID = aNewObjectID;
  copy->RootPageNo = -1;
  TQDBIndexDef& def = *copy;
  FIndexDefs.Add(std::move(copy));
  try {
    auto idx = std::make_unique<TQDBBTreeRecordIndex>(GetPageManager(def), LFieldDefs, FReader);
    idx->CreateIndex(aSessionID, def);
    Build(aSessionID, *idx);
    FOpenIndexList.push_back(std::move(idx));
  } catch (...) {
    FIndexDefs.Delete(FIndexDefs.GetDefNumberByObjectId(aNewObjectID));
    throw;
  }
  return def;
}

namespace {
// Writes 16 random bytes as 32 hex digits in braces. The dashes before bytes 4, 6, 8 and 10 give
// the usual 8-4-4-4-12 grouping.
std::string NewGuidText() {
  uint8_t b[16];
  QDBRandomBytes(b, sizeof b);
  static const char* hex = "0123456789ABCDEF";
  std::string s = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s + "}";
}

// Changes ASCII letters only and does not depend on the locale; other bytes pass through.
std::string UpperText(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}
}  // namespace

// The three lists run in parallel, so their lengths must agree before they are indexed together.
// Case does not matter in the flags: "desc" counts as DESC, and other text than DESC or NO_CASE
// leaves that flag false.
TQDBIndexDef& TQDBBaseIndexManager::CreateTemporaryIndex(int32_t aSessionID, const std::vector<std::string>& aFieldNames,
                                                         const std::vector<std::string>& aCaseSensitivityList,
                                                         const std::vector<std::string>& aAscDescList,
                                                         int32_t aNewObjectID, int32_t aTableState) {
  if (aFieldNames.size() != aAscDescList.size())
    QDBRaise(10276, SQDBErrorDifferentListLengths, {int32_t(aFieldNames.size()), int32_t(aAscDescList.size())});
  if (aFieldNames.size() != aCaseSensitivityList.size())
    QDBRaise(10277, SQDBErrorDifferentListLengths,
             {int32_t(aFieldNames.size()), int32_t(aCaseSensitivityList.size())});
  TQDBIndexDef def;
  std::string name;
  do name = "TEMPORARY_INDEX_" + NewGuidText();
  while (FIndexDefs.GetDefNumberByName(name) >= 0);
  def.SetName(name);
  for (size_t i = 0; i < aFieldNames.size(); ++i)
    def.AddColumn(aFieldNames[i], UpperText(aAscDescList[i]) == "DESC", UpperText(aCaseSensitivityList[i]) == "NO_CASE",
                  20);
  def.Temporary = true;
  def.SessionID = aSessionID;
  // Records which table state the index reflects, so SynchronizeTemporaryIndexes does not rebuild
  // it while the two still agree.
  def.TableState = aTableState;
  return CreateIndex(aSessionID, def, aNewObjectID);
}

// The order matters: opening needs the definition, and freeing the pages needs the open object. So
// the definition is deleted last.
void TQDBBaseIndexManager::DropIndex(int32_t aSessionID, int32_t aIndexID) {
  TQDBBTreeRecordIndex& idx = OpenIndex(aIndexID);
  idx.DropIndex(aSessionID);
  CloseIndex(aIndexID);
  FIndexDefs.Delete(FIndexDefs.GetDefNumberByObjectId(aIndexID));
}

// Unlike DropIndex, this leaves the pages alone and accepts an unknown ID.
void TQDBBaseIndexManager::ForgetIndex(int32_t aIndexID) {
  CloseIndex(aIndexID);
  const int32_t i = FIndexDefs.GetDefNumberByObjectId(aIndexID);
  if (i >= 0) FIndexDefs.Delete(i);
}

void TQDBBaseIndexManager::DropAllIndexes(int32_t aSessionID) {
  while (FIndexDefs.Count() > 0) DropIndex(aSessionID, FIndexDefs[FIndexDefs.Count() - 1].ObjectID);
}

void TQDBBaseIndexManager::DropTemporaryIndexes(int32_t aSessionID) {
  // Runs backwards because DropIndex removes the entry at i, which would shift the entries still
  // to be visited.
  for (int32_t i = FIndexDefs.Count() - 1; i >= 0; --i)
    if (FIndexDefs[i].Temporary && FIndexDefs[i].SessionID == aSessionID) DropIndex(aSessionID, FIndexDefs[i].ObjectID);
}

void TQDBBaseIndexManager::EmptyIndex(int32_t aSessionID, int32_t aIndexID) { OpenIndex(aIndexID).EmptyIndex(aSessionID); }

void TQDBBaseIndexManager::EmptyAllIndexes(int32_t aSessionID) {
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) EmptyIndex(aSessionID, FIndexDefs[i].ObjectID);
}

void TQDBBaseIndexManager::InsertRecord(int32_t aSessionID, const uint8_t* aRecordBuffer,
                                        const TQDBPageItemID& aRecordID) {
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    TQDBIndexDef& def = FIndexDefs[i];
    TQDBBTreeRecordIndex& idx = OpenIndex(def.ObjectID);
    idx.InsertRecord(aSessionID, aRecordBuffer, aRecordID);
    // An insertion moves this state by one, as TQDBMemoryRecordManager::AddRecord does with the
    // table's.
    ++def.TableState;
    // An insertion can give the tree a new root, so the definition takes over the current root
    // page.
    def.RootPageNo = idx.Tree().RootPageNo();
  }
}

// Called twice for one change, before and after the new record is stored; aBeforeNewRecordIsStored
// tells the index which half to do.
void TQDBBaseIndexManager::UpdateRecord(int32_t aSessionID, const uint8_t* aOldRecordBuffer,
                                        const uint8_t* aNewRecordBuffer, const TQDBPageItemID& aRecordID,
                                        bool aBeforeNewRecordIsStored) {
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    TQDBIndexDef& def = FIndexDefs[i];
    OpenIndex(def.ObjectID).UpdateRecord(aSessionID, aOldRecordBuffer, aNewRecordBuffer, aRecordID,
                                         aBeforeNewRecordIsStored);
    ++def.TableState;
  }
}

// The keys come from the stored record, read here by ID, so this must run before the record itself
// is deleted. A record that cannot be read leaves the indexes unchanged.
void TQDBBaseIndexManager::DeleteRecord(int32_t aSessionID, const TQDBPageItemID& aRecordID) {
  std::vector<uint8_t> rec;
  if (!FReader || !FReader(aSessionID, aRecordID, rec)) return;
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
    TQDBIndexDef& def = FIndexDefs[i];
    OpenIndex(def.ObjectID).DeleteRecord(aSessionID, rec.data(), aRecordID);
    ++def.TableState;
  }
}

// Rebuilds the temporary indexes whose state differs from the table's. For example, an index at
// state 7 with the table at 9 is dropped, created, filled and stamped 9. The flag makes a nested
// call return at once with aIsChanged false, and it is cleared on failure too, or later calls
// would do nothing.
void TQDBBaseIndexManager::SynchronizeTemporaryIndexes(int32_t aSessionID, int32_t aTableState, bool& aIsChanged) {
  aIsChanged = false;
  if (FSynchronizingTemporaryIndexes) return;
  FSynchronizingTemporaryIndexes = true;
  try {
    for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
      TQDBIndexDef& def = FIndexDefs[i];
      if (!def.Temporary || def.TableState == aTableState) continue;
      TQDBBTreeRecordIndex& idx = OpenIndex(def.ObjectID);
      idx.DropIndex(aSessionID);
      idx.CreateIndex(aSessionID, def);
      Build(aSessionID, idx);
      def.TableState = aTableState;
      aIsChanged = true;
    }
  } catch (...) {
    FSynchronizingTemporaryIndexes = false;
    throw;
  }
  FSynchronizingTemporaryIndexes = false;
}

// Changes the name in the definition list and in the definitions the open indexes report, so both
// agree on the field.
void TQDBBaseIndexManager::RenameField(const std::string& aFieldName, const std::string& aNewFieldName) {
  for (int32_t i = 0; i < FIndexDefs.Count(); ++i)
    for (TQDBIndexColumn& c : FIndexDefs[i].IndexColumns)
      if (QDBSameName(c.FieldName, aFieldName)) c.FieldName = aNewFieldName;
  for (auto& idx : FOpenIndexList)
    for (TQDBIndexColumn& c : idx->IndexDef().IndexColumns)
      if (QDBSameName(c.FieldName, aFieldName)) c.FieldName = aNewFieldName;
}

bool TQDBBaseIndexManager::KeyExists(int32_t aSessionID, int32_t aIndexObjectID, const uint8_t* aRecordBuffer,
                                     const TQDBPageItemID& aExceptRecordID) {
  return OpenIndex(aIndexObjectID).KeyExists(aSessionID, aRecordBuffer, aExceptRecordID);
}
