// The table dataset (see QDBTable.h).
#include "QDBTable.h"

#include <cstring>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBFormat.h"
#include "QDBLocalCursor.h"
#include "QDBPlatform.h"
#include "QDBRecordCopy.h"

namespace {

// Records per commit when a table is copied into another file: few syncs,
// while the pages of one batch (some MB for notes with 1 KB bodies) wait
// in memory.
constexpr int32_t kCopyCommitEvery = 5000;

// A GUID as 32 hexadecimal digits, fit for a table name.
std::string NewGuidName() {
  // Turns 16 bytes into exactly 32 upper-case digits, high half first: a byte 0x3F gives 3 and
  // then 15, so "3F". There are no braces or dashes, so the result can be appended to a table or
  // database name as it is.
  uint8_t g[16];
  QDBCreateGUID(g);
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : g) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

// Ends a copy whose failure was logged (IgnoreErrors).
struct TQDBCopyStopped {};

}  // namespace

TQDBTable::TQDBTable() = default;

// Close runs here because the object is still a TQDBTable and DestroyHandle can still be reached;
// in a base destructor it could not. Errors are swallowed since an exception leaving a destructor
// ends the program.
TQDBTable::~TQDBTable() {
  try {
    Close();
  } catch (...) {
  }
}

// Refused while the dataset is open: the name is read when a cursor is created, so a later change
// would leave FTableName and the open cursor on different tables.
void TQDBTable::SetTableName(const std::string& aValue) {
  CheckInactive();
  FTableName = aValue;
}

void TQDBTable::SetExclusive(bool aValue) {
  CheckInactive();
  FExclusive = aValue;
}

// Holds the database for the length of the body, so LDatabase can be used although the dataset
// itself may be closed, or closes halfway as in EmptyTable. The hold is given back on both paths,
// and the body's exception goes on to the caller. Results come out through captured variables, as
// the body returns nothing.
void TQDBTable::WithDatabase(const std::function<void()>& aBody) {
  HoldDatabase();
  try {
    aBody();
  } catch (...) {
    ReleaseDatabase();
    throw;
  }
  ReleaseDatabase();
}

// A new cursor on FTableName that is not opened yet: the caller either opens it or runs an
// operation such as CreateTable or DeleteTable directly on it. It belongs to the caller and is
// separate from FCursor. A database without a handle raises 20001.
std::unique_ptr<TQDBLocalCursor> TQDBTable::OperationCursor() {
  if (!LDatabase || !LDatabase->Handle()) QDBRaise(20001, SQDBErrorCreatingTableHandle);
  auto c = std::make_unique<TQDBLocalCursor>(LDatabase->Handle(), FTableName);
  c->SetDisableTempFiles(LDatabase->DisableTempFiles);
  return c;
}

// Runs the body with the table locked ltX through the given cursor, which must already be open.
// The lock is tried as often as the table-open retry settings say; if it is still refused, 20228
// is raised and the body does not run. An error in the body releases the lock before it goes on.
void TQDBTable::UnderExclusiveLock(TQDBLocalCursor& aCursor, const std::function<void()>& aBody) {
  const TQDBLockRetry& retry = QDBTableOpenLockRetry();
  if (!aCursor.LockTable(ltX, retry.TryCount, int32_t(retry.DelayMS), false))
    QDBRaise(20228, SQDBCannotAccessTableOpenByUser, {FTableName});
  try {
    aBody();
  } catch (...) {
    aCursor.UnlockTable(ltX, true);
    throw;
  }
  aCursor.UnlockTable(ltX, true);
}

// Each operation passes its own error code, and its name for the message. A null LDatabase passes
// this test, so call it inside WithDatabase, where the database is held.
void TQDBTable::CheckNoTransaction(int32_t aCode, const char* aOperation) {
  if (LDatabase && LDatabase->InTransaction()) QDBRaise(aCode, SQDBCannotPerformOperationOnADatabaseIn, {aOperation});
}

bool TQDBTable::Exists() {
  bool exists = false;
  WithDatabase([&] { exists = LDatabase->TableExists(FTableName); });
  return exists;
}

// ---------------------------------------------------------------------------
// Open and close

// Memory and temporary tables live in the engine's memory databases, which
// this build does not have yet: asking for one is refused, never served by
// a stored table of that name.
static void CheckStoredTable(bool aInMemory) {
  if (aInMemory) QDBRaise(30350, SQDBNotImplementedYet);
}

TQDBCursor* TQDBTable::CreateHandle() {
  CheckStoredTable(InMemory);
  if (!LDatabase || !LDatabase->Handle()) QDBRaise(20001, SQDBErrorCreatingTableHandle);
  const bool readOnly = FReadOnly || LDatabase->ReadOnly;
  // A kept idle cursor saves opening the table again, but an exclusive open does not take one. The
  // wanted read-only state and temp-file setting are part of the request; when nothing is found,
  // the normal open below follows.
  if (LCursorKeeper && !FExclusive) {
    FCursor = TQDBIdleCursors::Instance().Take(LCursorKeeper, LDatabase->Handle(), FTableName, readOnly,
                                               LDatabase->DisableTempFiles);
    if (FCursor) {
      // A reused cursor can still stand where its last user left it, so it is moved to the start
      // as a newly opened one would be.
      FCursor->InternalFirst();
      return FCursor.get();
    }
  }
  FCursor = OperationCursor();
  FCursor->OpenTable(FExclusive, readOnly);
  return FCursor.get();
}

void TQDBTable::DestroyHandle() {
  // The cursor is moved out first, so FCursor is already null when the closing below runs, even if
  // that raises.
  std::unique_ptr<TQDBLocalCursor> c = std::move(FCursor);
  FIndexFieldMap.clear();
  for (auto& k : FKeys) k.reset();
  if (!c) return;
  // With a keeper the cursor is handed over together with its ownership and is not closed here;
  // CreateHandle may take it again later. Without one it is closed and freed at the end of this
  // method.
  if (LCursorKeeper) {
    TQDBIdleCursors::Instance().Keep(LCursorKeeper, std::move(c));
    return;
  }
  c->CloseTable();
}

// aTableFieldNo is the engine's number, counted from 0. The constraint knows its column by name,
// so the number is turned into a name first and then compared with each not-null constraint. No
// cursor or a number out of range gives false.
bool TQDBTable::FieldRequired(int32_t aTableFieldNo) const {
  if (!FCursor || aTableFieldNo < 0 || aTableFieldNo >= FCursor->FieldDefs().Count()) return false;
  const std::string& name = FCursor->FieldDefs()[aTableFieldNo].Name();
  const TQDBConstraintDefs& cons = FCursor->DiskTableData()->ConstraintManager()->ConstraintDefs();
  for (int32_t i = 0; i < cons.Count(); ++i)
    if (cons[i].ConstraintType == ctNotNull &&
        QDBSameName(static_cast<const TQDBConstraintDefNotNull&>(cons[i]).ColumnName, name))
      return true;
  return false;
}

// Brings the dataset's side in line with the cursor: definitions, key buffers, selected index and
// the index field map. It also runs after index changes on an open table, because those alter the
// definitions and can alter the index numbering the map is built from.
void TQDBTable::InternalAfterOpen() {
  TQDBDiskTableData* t = FCursor->DiskTableData();
  QDBEngineToAdvDefs(t->FieldDefs(), t->IndexManager()->IndexDefs(), t->ConstraintManager()->ConstraintDefs(),
                     AdvFieldDefs, AdvIndexDefs);
  if (FCursor->ReadOnly()) FReadOnly = FReadOnly || FCursor->ReadOnly();
  // The three buffers are used by position throughout: 0 is the search key, 1 the range start and
  // 2 the range end. They are allocated anew here, so key values entered before an index change
  // are lost.
  for (int b = 0; b < 3; ++b) {
    FKeys[b] = FCursor->AllocateKeyRecordBuffer();
    FCursor->InternalInitKeyBuffer(FKeys[b].get());
  }
  if (!FIndexFieldNames.empty()) {
    // SetIndexFieldNames takes its argument by reference, so the list is copied before the member
    // is cleared; passing the member itself would hand over an empty list.
    const std::string names = FIndexFieldNames;
    FIndexFieldNames.clear();
    SetIndexFieldNames(names);
  } else {
    FCursor->SetIndexName(FIndexName);
    // A name set while the table was closed is checked only now. A negative IndexID after
    // selecting a non-empty name means that the table has no such index.
    if (!FIndexName.empty() && FCursor->IndexID() < 0) QDBRaise(10325, SQDBCannotFindIndex, {FIndexName});
  }
  BuildIndexFieldMap();
}

// Maps each column of the active index to a field number counted from 1, in index order: columns
// with FieldNo 2 and 0 give the map 3, 1. SetKeyValues subtracts the 1 again. The assigned flags
// get one entry per column and start out false.
void TQDBTable::BuildIndexFieldMap() {
  FIndexFieldMap.clear();
  if (!FCursor || FCursor->IndexID() < 0) return;
  if (const TQDBCursorIndexInfo* info = FCursor->TableData()->FindIndexInfo(FCursor->IndexID()))
    for (const TQDBCursorKeyColumn& c : info->Columns) FIndexFieldMap.push_back(c.FieldNo + 1);
  for (auto& a : FKeyAssignedCols) a.assign(FIndexFieldMap.size(), false);
}

// ---------------------------------------------------------------------------
// Index selection, keys and ranges

void TQDBTable::SetIndexName(const std::string& aValue) {
  // On a closed table the name is only stored, and InternalAfterOpen applies it. The index name
  // and the index field list exclude each other, so setting one clears the other here and in
  // SetIndexFieldNames.
  if (!Active()) {
    FIndexName = aValue;
    FIndexFieldNames.clear();
    return;
  }
  CheckBrowseMode();
  FCursor->SetIndexName(aValue);
  if (!aValue.empty() && FCursor->IndexID() < 0) {
    // The cursor already gave up its index for the unknown name, so FIndexName is selected again
    // before the error is raised; the member itself has not changed yet.
    FCursor->SetIndexName(FIndexName);
    QDBRaise(10325, SQDBCannotFindIndex, {aValue});
  }
  FIndexName = aValue;
  FIndexFieldNames.clear();
  BuildIndexFieldMap();
  First();
}

// Selects an index by its columns instead of its name. On an open table an index that does not
// exist yet is created for the list, so this call can do more than select. An empty list leads to
// an empty index name.
void TQDBTable::SetIndexFieldNames(const std::string& aValue) {
  if (!Active()) {
    FIndexFieldNames = aValue;
    FIndexName.clear();
    return;
  }
  CheckBrowseMode();
  std::string name;
  if (!aValue.empty()) {
    bool created = false;
    name = FCursor->FindOrCreateIndex(QDBSplitFieldNames(aValue), {}, {}, created);
  }
  FCursor->SetIndexName(name);
  FIndexFieldNames = aValue;
  FIndexName.clear();
  BuildIndexFieldMap();
  First();
}

// Puts the dataset in dsSetKey state with one of the three key buffers as the target of field
// assignments. With aClear the buffer and its flags start empty; without it the earlier values
// stay and can be changed one by one, which is the difference between SetKey and EditKey.
void TQDBTable::BeginKeyEdit(int aBuffer, bool aClear) {
  CheckBrowseMode();
  if (FCursor->IndexID() < 0) QDBRaise(20258, SQDBNoActiveIndexIsSetForKey);
  if (aClear) {
    FCursor->InternalInitKeyBuffer(FKeys[aBuffer].get());
    FKeyAssignedCols[aBuffer].assign(FIndexFieldMap.size(), false);
  }
  FKeyWriteBuffer = FKeys[aBuffer].get();
  FKeyAssigned = &FKeyAssignedCols[aBuffer];
  FState = dsSetKey;
}

// Counts assigned columns from the front and stops at the first gap, because an index can only be
// searched by its leading columns. Flags true, false, true give 1: the third value is not used.
int32_t TQDBTable::AssignedKeyCount(int aBuffer) const {
  int32_t n = 0;
  while (size_t(n) < FKeyAssignedCols[aBuffer].size() && FKeyAssignedCols[aBuffer][size_t(n)]) ++n;
  return n;
}

void TQDBTable::SetKey() {
  CheckActive();
  BeginKeyEdit(0, true);
}
void TQDBTable::EditKey() {
  CheckActive();
  BeginKeyEdit(0, false);
}
void TQDBTable::SetRangeStart() {
  CheckActive();
  BeginKeyEdit(1, true);
}
void TQDBTable::SetRangeEnd() {
  CheckActive();
  BeginKeyEdit(2, true);
}
void TQDBTable::EditRangeStart() {
  CheckActive();
  BeginKeyEdit(1, false);
}
void TQDBTable::EditRangeEnd() {
  CheckActive();
  BeginKeyEdit(2, false);
}

// Common part of GotoKey and GotoNearest. It searches with the values in buffer 0 and needs an
// active index, else 20258 is raised.
bool TQDBTable::FindKeyInternal(TQDBSearchCondition aCondition) {
  CheckActive();
  CheckBrowseMode();
  if (FCursor->IndexID() < 0) QDBRaise(20258, SQDBNoActiveIndexIsSetForKey);
  // The search works on a copy in the cursor's own buffer, so FKeys[0] keeps its values and a
  // later EditKey can go on from them.
  std::memcpy(FCursor->KeyBuffer(), FKeys[0].get(), size_t(FCursor->KeyBufferSize()));
  FCursor->SetKeyFieldCount(AssignedKeyCount(0));
  DoEvent(BeforeScroll);
  const bool found = FCursor->FindKey(aCondition);
  // Only a hit clears the begin and end flags; after a miss they stay as they were. Both scroll
  // events fire either way.
  if (found) {
    FEOF = FBOF = false;
    FInserted = false;
  }
  DoEvent(AfterScroll);
  return found;
}

bool TQDBTable::GotoKey() { return FindKeyInternal(scEqual); }

void TQDBTable::GotoNearest() {
  // When no key is equal or greater, the last record is the nearest one. With ascending keys 10,
  // 20 and 30, a search for 25 stops on 30, and one for 35 ends there too, through Last.
  if (!FindKeyInternal(scGreaterEqual)) Last();
}

// Fills the buffer chosen by the preceding BeginKeyEdit, so SetKey, SetRangeStart or SetRangeEnd
// must come first. Values go to the index columns in order; fewer values than columns make a
// partial key, more raise 20019.
void TQDBTable::SetKeyValues(const std::vector<TQDBVariant>& aValues) {
  if (aValues.size() > FIndexFieldMap.size()) QDBRaise(20019, SQDBFieldIsNotInTheCurrentIndex, {"?"});
  for (size_t i = 0; i < aValues.size(); ++i) {
    const std::string& name = FCursor->FieldDefs()[FIndexFieldMap[i] - 1].Name();
    FieldByName(name).SetValue(aValues[i]);
  }
}

bool TQDBTable::FindKey(const std::vector<TQDBVariant>& aKeyValues) {
  SetKey();
  SetKeyValues(aKeyValues);
  return GotoKey();
}

void TQDBTable::FindNearest(const std::vector<TQDBVariant>& aKeyValues) {
  SetKey();
  SetKeyValues(aKeyValues);
  GotoNearest();
}

// Each bound has its own number of leading columns: start values 5 and end values 5, 7 give 1 and
// 2. A side with nothing assigned is passed as null instead of as a buffer of empty values, which
// would be a bound of its own.
void TQDBTable::ApplyRange() {
  CheckActive();
  CheckBrowseMode();
  const int32_t start = AssignedKeyCount(1), end = AssignedKeyCount(2);
  FCursor->ApplyRange(start ? FKeys[1].get() : nullptr, end ? FKeys[2].get() : nullptr, start, end, false, false);
  First();
}

void TQDBTable::CancelRange() {
  CheckActive();
  CheckBrowseMode();
  FCursor->ResetRange();
  First();
}

// Each SetRangeStart and SetRangeEnd redirects the field assignments to its buffer, so the order
// of the calls matters: the values must follow their own call. ApplyRange leaves key editing and
// moves to the first record of the range.
void TQDBTable::SetRange(const std::vector<TQDBVariant>& aStartValues, const std::vector<TQDBVariant>& aEndValues) {
  SetRangeStart();
  SetKeyValues(aStartValues);
  SetRangeEnd();
  SetKeyValues(aEndValues);
  ApplyRange();
}

// ---------------------------------------------------------------------------
// Autoincrement values

int64_t TQDBTable::LastAutoincValue(int32_t aFieldIndex) {
  CheckActive();
  // Goes through the name, because aFieldIndex is a position in the dataset's field list and not
  // the engine's number.
  return LastAutoincValue(Fields(aFieldIndex).FieldName());
}

int64_t TQDBTable::LastAutoincValue(const std::string& aFieldName) {
  int64_t value = 0;
  auto lookup = [&](TQDBLocalCursor& c) {
    // By name: a projection or a reordered field list must not shift the
    // engine's field number.
    const int32_t no = c.FieldDefs().IndexOf(aFieldName);
    if (no < 0) DatabaseError(QDBFormat("Field '%s' not found", {aFieldName}));
    value = c.LastAutoincValue(no);
  };
  // An open dataset answers from its own cursor. A closed one opens a cursor for this single
  // question, and the dataset stays closed.
  if (Active()) {
    lookup(*FCursor);
    return value;
  }
  WithDatabase([&] {
    auto c = OperationCursor();
    c->OpenTable();
    lookup(*c);
  });
  return value;
}

// ---------------------------------------------------------------------------
// DDL

void TQDBTable::CreateTable() {
  // Builds the table from AdvFieldDefs and AdvIndexDefs. The dataset stays closed afterwards, so
  // callers such as ImportTable open it themselves.
  CheckInactive();
  CheckStoredTable(InMemory);
  WithDatabase([&] {
    CheckNoTransaction(kQDBErrTableInTransaction, "CreateTable");
    TQDBFieldDefs fields;
    TQDBIndexDefs indexes;
    TQDBConstraintDefs constraints;
    QDBAdvToEngineDefs(AdvFieldDefs, AdvIndexDefs, fields, indexes, constraints);
    // An existing table is never replaced here: the caller deletes it
    // first when that is what it wants.
    OperationCursor()->CreateTable(fields, &indexes, &constraints);
  });
}

void TQDBTable::DeleteTable() {
  // Closed before the deletion because this dataset's own cursor would otherwise still be using
  // the table. It is not opened again, also when the deletion fails.
  Close();
  WithDatabase([&] {
    CheckNoTransaction(20183, "DeleteTable");
    auto c = OperationCursor();
    c->DeleteTable();
  });
}

void TQDBTable::EmptyTable() {
  WithDatabase([&] {
    CheckNoTransaction(20181, "EmptyTable");
    // Emptying takes the table for itself: this dataset lets go of it for
    // the call (others that have it open make it fail, 20242).
    const bool wasActive = Active();
    // The open state is remembered before Close, so that the dataset can be opened again on both
    // ways out; after a failed call it shows the table as it was.
    if (wasActive) {
      CheckBrowseMode();
      Close();
    }
    try {
      OperationCursor()->EmptyTable();
    } catch (...) {
      if (wasActive) Open();
      throw;
    }
    if (wasActive) Open();
  });
}

void TQDBTable::RenameTable(const std::string& aNewTableName) {
  WithDatabase([&] {
    CheckNoTransaction(20183, "RenameTable");
    // Renaming takes the table for itself, as emptying does.
    const bool wasActive = Active();
    if (wasActive) {
      CheckBrowseMode();
      Close();
    }
    try {
      OperationCursor()->RenameTable(aNewTableName);
    } catch (...) {
      if (wasActive) Open();
      throw;
    }
    // The new name must be in place before Open, which creates its cursor from FTableName. On
    // failure the old name is kept and the reopening above uses it.
    FTableName = aNewTableName;
    if (wasActive) Open();
  });
}

void TQDBTable::RenameField(const std::string& aFieldName, const std::string& aNewFieldName) {
  WithDatabase([&] {
    CheckNoTransaction(20179, "RenameField");
    if (Active()) {
      CheckBrowseMode();
      // An open dataset may share the table with others, so its cursor takes the exclusive lock
      // for the change. The closed branch opens the table exclusively instead and needs no lock of
      // its own.
      UnderExclusiveLock(*FCursor, [&] { FCursor->RenameField(aFieldName, aNewFieldName); });
      RebuildFields();
    } else {
      auto c = OperationCursor();
      c->OpenTable(true);
      c->RenameField(aFieldName, aNewFieldName);
    }
  });
  // Reached only when the rename succeeded. The definitions held here may be empty or may lack the
  // field, hence the test for null.
  if (TQDBAdvFieldDef* d = AdvFieldDefs.Find(aFieldName)) d->Name = aNewFieldName;
}

void TQDBTable::AddIndex(const std::string& aName, const std::string& aFields, TQDBIndexOptions aOptions,
                         const std::string& aDescFields, const std::string& aCaseInsFields) {
  if (aName.empty()) QDBRaise(20046, SQDBInvalidIndexName, {aName});
  if (QDBSplitFieldNames(aFields).empty()) QDBRaise(20047, SQDBCannotFindIndexField, {aFields});
  WithDatabase([&] {
    CheckNoTransaction(20175, "AddIndex");
    if (Active()) CheckBrowseMode();
    // own keeps the temporary cursor alive while c points to it. An open dataset works on its own
    // cursor, and own stays null.
    std::unique_ptr<TQDBLocalCursor> own;
    TQDBLocalCursor* c = Active() ? FCursor.get() : nullptr;
    if (!c) {
      own = OperationCursor();
      own->OpenTable();
      c = own.get();
    }
    // The engine definition, from the arguments and the table's fields.
    TQDBAdvFieldDefs fields;
    TQDBAdvIndexDefs indexes;
    // Index and constraint lists go in empty on purpose: after the single Add below, the new index
    // is the only one in the converted list, and i[0] is therefore the one to create. The fields
    // are needed to resolve the column names.
    QDBEngineToAdvDefs(c->FieldDefs(), TQDBIndexDefs(), TQDBConstraintDefs(), fields, indexes);
    indexes.Add(aName, aFields, aOptions, aDescFields, aCaseInsFields);
    TQDBFieldDefs f;
    TQDBIndexDefs i;
    TQDBConstraintDefs k;
    QDBAdvToEngineDefs(fields, indexes, f, i, k);
    UnderExclusiveLock(*c, [&] { c->AddIndex(i[0]); });
    if (Active()) InternalAfterOpen();
  });
}

void TQDBTable::DeleteIndex(const std::string& aName) {
  WithDatabase([&] {
    CheckNoTransaction(20177, "DeleteIndex");
    if (Active()) {
      CheckBrowseMode();
      UnderExclusiveLock(*FCursor, [&] { FCursor->DeleteIndex(aName); });
      // A deleted index must not stay selected: InternalAfterOpen would look for the name again
      // and raise 10325.
      if (QDBSameName(FIndexName, aName)) FIndexName.clear();
      InternalAfterOpen();
      First();
    } else {
      auto c = OperationCursor();
      c->OpenTable();
      UnderExclusiveLock(*c, [&] { c->DeleteIndex(aName); });
    }
  });
}

void TQDBTable::DeleteAllIndexes() {
  WithDatabase([&] {
    CheckNoTransaction(20178, "DeleteAllIndexes");
    if (Active()) {
      CheckBrowseMode();
      UnderExclusiveLock(*FCursor, [&] { FCursor->DeleteAllIndexes(); });
      // Both selections go, not just the name: with a field list still set, InternalAfterOpen
      // would create an index again right after all were deleted.
      FIndexName.clear();
      FIndexFieldNames.clear();
      InternalAfterOpen();
      First();
    } else {
      auto c = OperationCursor();
      c->OpenTable();
      UnderExclusiveLock(*c, [&] { c->DeleteAllIndexes(); });
    }
  });
}

std::string TQDBTable::FindOrCreateIndex(const std::vector<std::string>& aFieldNamesList,
                                         const std::vector<std::string>& aAscDescList,
                                         const std::vector<std::string>& aCaseSensitivityList, bool& aIsCreated) {
  // Needs an open table. The name found or created is returned, while FIndexName and
  // FIndexFieldNames keep their values; SetIndexName makes it the dataset's order.
  CheckActive();
  return FCursor->FindOrCreateIndex(aFieldNamesList, aAscDescList, aCaseSensitivityList, aIsCreated);
}

bool TQDBTable::IndexExists(const std::vector<std::string>& aFieldNamesList,
                            const std::vector<std::string>& aAscDescList,
                            const std::vector<std::string>& aCaseSensitivityList) {
  CheckActive();
  return FCursor->IndexExists(aFieldNamesList, aAscDescList, aCaseSensitivityList);
}

void TQDBTable::ApplyDistinct(const std::vector<std::string>& aFieldNamesList,
                              const std::vector<std::string>& aAscDescList,
                              const std::vector<std::string>& aCaseSensitivityList) {
  CheckActive();
  CheckBrowseMode();
  FCursor->ApplyDistinct(aFieldNamesList, aAscDescList, aCaseSensitivityList);
  // The cursor's active index can differ after this call, so the map and the assigned flags are
  // built again before keys are set.
  BuildIndexFieldMap();
  First();
}

// ---------------------------------------------------------------------------
// Restructure, import, copy

void TQDBTable::BindSibling(TQDBTable& aTable, const std::string& aTableName, const std::string& aAlias) const {
  // Gives a second table object the same session and the given database, so that it can work on
  // another table while this dataset keeps its own name and state.
  aTable.SetSessionName(FSessionName);
  aTable.SetDatabaseName(aAlias);
  aTable.SetTableName(aTableName);
}

// Rebuilds the table to match AdvFieldDefs and AdvIndexDefs, which the caller has changed
// beforehand. The steps are: create the new table, copy the records, swap the names, delete the
// original. An open transaction is logged and raised; a failed creation or copy is logged and
// gives false.
bool TQDBTable::RestructureTable(std::string& aLog) {
  const bool wasActive = Active();
  Close();
  bool ok = false;
  WithDatabase([&] {
    if (LDatabase->InTransaction()) {
      aLog += "Error restructuring table. Cannot create table due to error: " +
              QDBFormat(SQDBCannotPerformOperationOnADatabaseIn, {std::string(SQDBRestructureTableOperation)}) + "\n";
      QDBRaise(kQDBErrRestructureInTransaction, SQDBCannotPerformOperationOnADatabaseIn,
               {std::string(SQDBRestructureTableOperation)});
    }
    // The same digits mark both private names of one run: for a table Notes they are NEW_Notes_
    // and OLD_Notes_, each followed by the 32 digits.
    const std::string guid = NewGuidName();
    // The new structure is built beside the original under a private name;
    // the original is not touched until the copy is complete.
    TQDBTable fresh;
    BindSibling(fresh, "NEW_" + FTableName + "_" + guid, FDatabaseName);
    fresh.AdvFieldDefs = AdvFieldDefs;
    fresh.AdvIndexDefs.Assign(AdvIndexDefs, true);
    try {
      fresh.CreateTable();
    } catch (const std::exception& e) {
      aLog += std::string("Error restructuring table. Cannot create table due to error: ") + e.what() + "\n";
      return;
    }
    // Opening a table reloads its AdvFieldDefs from the engine, so fresh no longer holds the
    // requested definitions during the copy. This separate list keeps the source ObjectIDs by
    // which renamed fields are matched.
    const TQDBAdvFieldDefs newDefs = AdvFieldDefs;
    bool copied = false;
    {
      TQDBTable old;
      BindSibling(old, FTableName, FDatabaseName);
      try {
        old.Open();
        fresh.Open();
        if (BeforeRestructure) BeforeRestructure(*LDatabase);
        TQDBRecordCopyOptions options;
        options.TableName = FTableName;
        options.MinProgress = 0;
        // The copy reports up to 99 only, because the swap still has to follow.
        options.MaxProgress = 99;
        options.OnProgress = OnRestructureProgress;
        options.SourceDefs = &old.AdvFieldDefs;
        options.NewDefs = &newDefs;
        bool go = true;
        copied = QDBCopyRecords(old, fresh, options, go, aLog);
        if (AfterRestructure) AfterRestructure(*LDatabase);
      } catch (const std::exception& e) {
        aLog += std::string("Error restructuring table. ") + e.what() + "\n";
        copied = false;
      }
      // Both tables are closed whatever happened above: the renaming and deleting that follow each
      // need the table for themselves.
      old.Close();
      fresh.Close();
    }
    // Also taken when the progress handler stopped the copy. Only the new table is dropped, and an
    // error in doing so is ignored, since the original still stands under its own name.
    if (!copied) {
      try {
        fresh.DeleteTable();
      } catch (const std::exception&) {
      }
      return;
    }
    // The swap: the original steps aside, the copy takes its name, and
    // only then is the original deleted.
    TQDBTable old;
    BindSibling(old, FTableName, FDatabaseName);
    const std::string aside = "OLD_" + FTableName + "_" + guid;
    try {
      // A successful RenameTable also updates the object's own table name, so the later calls on
      // old act on the set-aside table without being told its name.
      old.RenameTable(aside);
    } catch (const std::exception& e) {
      aLog += std::string("Error restructuring table. ") + e.what() + "\n";
      fresh.DeleteTable();
      return;
    }
    try {
      fresh.RenameTable(FTableName);
    } catch (const std::exception& e) {
      aLog += std::string("Error restructuring table. ") + e.what() + "\n";
      // The original gets its name back first, and only then is the copy deleted, so its data is
      // in reach again before anything is removed.
      old.RenameTable(FTableName);
      fresh.DeleteTable();
      return;
    }
    try {
      old.DeleteTable();
    } catch (const std::exception& e) {
      aLog += std::string("Error restructuring table. Cannot delete table due to error: ") + e.what() + "\n";
      // The new table already has the name at this point. The original stays behind under its OLD_
      // name, and the result is false although the new structure is in use.
      return;
    }
    ok = true;
  });
  // Opening reloads the definitions from the stored table, so after a failure a dataset that was
  // open shows the old structure again and the requested one has to be set anew.
  if (wasActive) Open();
  return ok;
}

bool TQDBTable::ImportTable(TQDBDataSet& aSourceTable, std::string& aLog, const TQDBAdvIndexDefs* aIndexDefs) {
  CheckInactive();
  // Success is judged by the log: if it grew during the call, something failed or was skipped. The
  // length is taken first because the caller's log may already contain text.
  const size_t logBefore = aLog.size();
  const bool sourceWasActive = aSourceTable.Active();
  aSourceTable.Open();
  AdvFieldDefs.Clear();
  AdvIndexDefs.Clear();
  // A table source brings its complete definitions, and aIndexDefs is then not looked at. For
  // other datasets the fields are described from the open dataset, and the indexes come from
  // aIndexDefs, which may be null for none.
  if (auto* table = dynamic_cast<TQDBTable*>(&aSourceTable)) {
    AdvFieldDefs = table->AdvFieldDefs;
    AdvIndexDefs.Assign(table->AdvIndexDefs, true);
  } else {
    for (int32_t i = 0; i < aSourceTable.FieldCount(); ++i) {
      TQDBField& f = aSourceTable.Fields(i);
      AdvFieldDefs.Add(f.FieldName(), f.EngineType(), f.Size(), f.Required());
    }
    bool named = false;
    for (int32_t i = 0; aIndexDefs && i < aIndexDefs->Count(); ++i) {
      // A copy, because the list is the caller's and the name may be filled in below. Only the
      // first unnamed index gets the default name.
      TQDBAdvIndexDef d = (*aIndexDefs)[i];
      if (QDBSplitFieldNames(d.Fields).empty()) {
        aLog += QDBFormat("Cannot import index '%s'. Index type is not supported, index skipped", {d.Name}) + "\n";
        continue;
      }
      if (d.Name.empty() && !named) {
        d.Name = "idxPrimaryKey";
        named = true;
      }
      AdvIndexDefs.Add(d.Name, d.Fields, d.Options, d.DescFields, d.CaseInsFields);
    }
  }
  if (BeforeImport) WithDatabase([&] { BeforeImport(*LDatabase); });
  try {
    CreateTable();
  } catch (const std::exception& e) {
    aLog += std::string("Error importing table. Cannot create table due to error: ") + e.what() + "\n";
    if (!sourceWasActive) aSourceTable.Close();
    return false;
  }
  try {
    Open();
    TQDBRecordCopyOptions options;
    options.TableName = FTableName;
    options.OnProgress = OnImportProgress;
    bool go = true;
    // The result can be ignored because failures and a stop by the handler leave a line in the
    // log. Records copied before an error stay in the new table, which is not deleted.
    QDBCopyRecords(aSourceTable, *this, options, go, aLog);
  } catch (const std::exception& e) {
    aLog += std::string("Error importing table. Cannot copy data due to error: ") + e.what() + "\n";
  }
  Close();
  if (AfterImport) WithDatabase([&] { AfterImport(*LDatabase); });
  if (!sourceWasActive) aSourceTable.Close();
  return aLog.size() == logBefore;
}

bool TQDBTable::CopyTable(const std::string& aNewTableName, std::string& aLog, bool& aContinue,
                          const std::string& aDestDatabaseFileName, const std::string& aDestDatabasePassword,
                          bool aIgnoreErrors, bool aOverwriteExistingTable, bool aCopyIndexes, int32_t aMinProgress,
                          int32_t aMaxProgress) {
  const bool wasActive = Active();
  // The position is taken before Close, which would lose it. The table is then opened in any case,
  // as the copy reads from this dataset and LDatabase is used right after.
  const TQDBBookmark mark = GetBookmark();
  Close();
  Open();
  bool result = false;
  // Declared outside the try block, so it outlives dest, which is bound to it, also when an
  // exception unwinds the block.
  std::unique_ptr<TQDBDatabase> destDb;
  std::string destAlias = FDatabaseName;
  std::string destFile = LDatabase->DatabaseFileName();
  try {
    if (!aDestDatabaseFileName.empty()) {
      destDb = std::make_unique<TQDBDatabase>();
      destDb->SetSessionName(FSessionName);
      // A unique name keeps this temporary database apart from others in the same session. It also
      // serves as the alias dest is bound to.
      destDb->SetDatabaseName("TempDb" + NewGuidName());
      destDb->SetDatabaseFileName(aDestDatabaseFileName);
      destDb->SetPassword(aDestDatabasePassword);
      try {
        destDb->Open();
      } catch (const std::exception& e) {
        if (!aIgnoreErrors) throw;
        aLog += std::string(e.what()) + "\n";
        // The message is already in the log, so this type carries none. It leaves the block for
        // its own handler below, which turns it into a false result instead of an exception.
        throw TQDBCopyStopped();
      }
      destAlias = destDb->DatabaseName();
      destFile = aDestDatabaseFileName;
    }
    // Compares the engine's data objects and not the paths, since one file can be written as two
    // different paths.
    const bool sameFile = !destDb || (destDb->Handle() && destDb->Handle()->DatabaseData() ==
                                                                 LDatabase->Handle()->DatabaseData());
    // Tested before the overwrite step, which would otherwise delete the very table being copied.
    // It is raised even with aIgnoreErrors.
    if (sameFile && QDBSameName(aNewTableName, FTableName))
      QDBRaise(30447, SQDBCannotCopyTableInto, {destFile, FTableName});
    TQDBTable dest;
    BindSibling(dest, aNewTableName, destAlias);
    try {
      if (dest.Exists()) {
        if (!aOverwriteExistingTable) QDBRaise(30448, SQDBDbTableAlreadyExists, {destFile, aNewTableName});
        dest.DeleteTable();
      }
      dest.AdvFieldDefs = AdvFieldDefs;
      // Without aCopyIndexes the destination gets the fields only.
      if (aCopyIndexes) dest.AdvIndexDefs.Assign(AdvIndexDefs, true);
      dest.CreateTable();
    } catch (const std::exception& e) {
      if (!aIgnoreErrors) throw;
      aLog += QDBFormat(SQDBCreateTableError, {destFile, aNewTableName, std::string(e.what())}) + "\n";
      throw TQDBCopyStopped();
    }
    if (BeforeCopy) BeforeCopy(*LDatabase);
    dest.Open();
    TQDBRecordCopyOptions options;
    options.TableName = FTableName;
    options.MinProgress = aMinProgress;
    options.MaxProgress = aMaxProgress;
    options.OnProgress = OnCopyProgress;
    options.IgnoreErrors = aIgnoreErrors;
    // A new table in another file is seen by nobody until the copy ends:
    // its records commit in batches.
    if (destDb) {
      options.DestCursor = dest.Cursor();
      // The batches apply when errors are not ignored. 12000 records are then committed after 5000
      // and 10000, and the remaining 2000 at the end.
      options.CommitEvery = kCopyCommitEvery;
    }
    result = QDBCopyRecords(*this, dest, options, aContinue, aLog);
    dest.Close();
    if (AfterCopy) AfterCopy(*LDatabase);
  } catch (const TQDBCopyStopped&) {
    result = false;
  } catch (...) {
    if (!wasActive) Close();
    throw;
  }
  if (!wasActive) {
    // The dataset returns to its former state: closed if it was closed, else back on the marked
    // record. The copy is already finished here, so a bookmark that cannot be reached does not
    // change the result.
    Close();
  } else if (!mark.empty()) {
    try {
      GotoBookmark(mark);
    } catch (const std::exception&) {
    }
  }
  return result;
}

void TQDBTable::CopyTable(const std::string& aNewTableName, const std::string& aDestDatabaseFileName,
                          const std::string& aDestDatabasePassword) {
  // The log, the continue flag and the result end here, so a caller of this short form learns of a
  // failure only when it is raised.
  std::string log;
  bool go = true;
  CopyTable(aNewTableName, log, go, aDestDatabaseFileName, aDestDatabasePassword);
}
