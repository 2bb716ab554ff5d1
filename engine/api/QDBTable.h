// QDBTable: the table dataset, one stored table addressed by name, with the
// table-level operations the program and the SQL layer use.
//
// Besides the dataset contract (QDBDataSet.h) a table offers index
// selection (IndexName, IndexFieldNames), key search and ranges on the
// current index, the last autoincrement value of a field, and the DDL set:
// create, delete, empty and rename the table, rename fields, add and drop
// indexes, restructure, import and copy, all over the record copy of
// QDBRecordCopy.h.
//
// What callers may rely on:
// - CreateTable refuses a name that is taken (30451); it never deletes an
//   existing table. CreateTable, DeleteTable, EmptyTable, RenameTable,
//   RenameField and the index operations refuse inside a transaction with
//   "Cannot perform '%s' operation on a database in transaction".
// - RestructureTable builds the new table under a private name and copies
//   into it while the original stays untouched; only a complete copy
//   replaces the original (by renaming). Any failure before that leaves
//   the original table, its name and its records as they were.
// - LastAutoincValue(FieldName) maps the field to the engine's field by
//   name, whatever the dataset's field order (projections included).
//
// Thread safety: one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QDBDataSet.h"
#include "QDBDataSetDefs.h"

class TQDBTable;

using TQDBCopyProgressEvent = std::function<void(TQDBDataSet& Sender, int32_t PercentDone, bool& Continue)>;

class TQDBTable : public TQDBDataSet {
public:
  TQDBTable();
  ~TQDBTable() override;

  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& aValue);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool aValue);

  // The detailed definitions: filled from the table when it opens, read by
  // CreateTable and RestructureTable.
  TQDBAdvFieldDefs AdvFieldDefs;
  TQDBAdvIndexDefs AdvIndexDefs;

  bool Exists();

  // Index selection. An unknown name raises 10325; field names pick an
  // index over exactly those fields (a temporary one when none exists).
  const std::string& IndexName() const { return FIndexName; }
  void SetIndexName(const std::string& aValue);
  const std::string& IndexFieldNames() const { return FIndexFieldNames; }
  void SetIndexFieldNames(const std::string& aValue);
  // 1-based table field numbers of the current index's columns.
  const std::vector<int32_t>& IndexFieldMap() const { return FIndexFieldMap; }
  int32_t IndexFieldCount() const { return int32_t(FIndexFieldMap.size()); }

  // Key search on the current index: SetKey, assign index fields, then
  // GotoKey (exact) or GotoNearest (first key >= the given one).
  void SetKey();
  void EditKey();
  bool GotoKey();
  void GotoNearest();
  bool FindKey(const std::vector<TQDBVariant>& aKeyValues);
  void FindNearest(const std::vector<TQDBVariant>& aKeyValues);
  // Ranges on the current index.
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<TQDBVariant>& aStartValues, const std::vector<TQDBVariant>& aEndValues);

  int64_t LastAutoincValue(int32_t aFieldIndex);
  int64_t LastAutoincValue(const std::string& aFieldName);

  // DDL.
  void CreateTable();
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& aNewTableName);
  void RenameField(const std::string& aFieldName, const std::string& aNewFieldName);
  void AddIndex(const std::string& aName, const std::string& aFields, TQDBIndexOptions aOptions = 0,
                const std::string& aDescFields = {}, const std::string& aCaseInsFields = {});
  void DeleteIndex(const std::string& aName);
  void DeleteAllIndexes();
  std::string FindOrCreateIndex(const std::vector<std::string>& aFieldNamesList,
                                const std::vector<std::string>& aAscDescList,
                                const std::vector<std::string>& aCaseSensitivityList, bool& aIsCreated);
  bool IndexExists(const std::vector<std::string>& aFieldNamesList, const std::vector<std::string>& aAscDescList,
                   const std::vector<std::string>& aCaseSensitivityList);
  void ApplyDistinct(const std::vector<std::string>& aFieldNamesList, const std::vector<std::string>& aAscDescList,
                     const std::vector<std::string>& aCaseSensitivityList);

  // The new structure is in AdvFieldDefs / AdvIndexDefs; fields keep their
  // data by ObjectID, so renamed fields keep it too. False (with the reason
  // in aLog) when the table could not be restructured.
  bool RestructureTable(std::string& aLog);
  // Takes the source's structure and records into this (new) table.
  bool ImportTable(TQDBDataSet& aSourceTable, std::string& aLog, const TQDBAdvIndexDefs* aIndexDefs = nullptr);
  // Copies the table into aNewTableName of the file aDestDatabaseFileName
  // (empty: this table's file).
  bool CopyTable(const std::string& aNewTableName, std::string& aLog, bool& aContinue,
                 const std::string& aDestDatabaseFileName = {}, const std::string& aDestDatabasePassword = {},
                 bool aIgnoreErrors = false, bool aOverwriteExistingTable = false, bool aCopyIndexes = true,
                 int32_t aMinProgress = 0, int32_t aMaxProgress = 100);
  void CopyTable(const std::string& aNewTableName, const std::string& aDestDatabaseFileName = {},
                 const std::string& aDestDatabasePassword = {});

  TQDBNotifyEvent BeforeCopy, AfterCopy, BeforeImport, AfterImport, BeforeRestructure, AfterRestructure;
  TQDBCopyProgressEvent OnCopyProgress, OnImportProgress, OnRestructureProgress;

  // The engine cursor while open (null otherwise).
  TQDBLocalCursor* Cursor() const { return LocalCursor(); }

  // A statement that runs again keeps its table open between runs: with a
  // keeper set, closing gives the cursor to the idle cursors of the keeper
  // (QDBLocalCursor.h) and opening takes one from there when there is one.
  // The keeper is whatever releases them when it stops running (the
  // statement's query, when it unprepares); null keeps nothing.
  void SetCursorKeeper(const void* aKeeper) { LCursorKeeper = aKeeper; }

protected:
  TQDBCursor* CreateHandle() override;
  void DestroyHandle() override;
  bool FieldRequired(int32_t aTableFieldNo) const override;
  void InternalAfterOpen() override;

private:
  // A fresh cursor on the table for one operation (the database held).
  std::unique_ptr<TQDBLocalCursor> OperationCursor();
  void CheckNoTransaction(int32_t aCode, const char* aOperation);
  void BuildIndexFieldMap();
  void BeginKeyEdit(int aBuffer, bool aClear);
  void SetKeyValues(const std::vector<TQDBVariant>& aValues);
  int32_t AssignedKeyCount(int aBuffer) const;
  bool FindKeyInternal(TQDBSearchCondition aCondition);
  // Another table dataset of this session on aTableName in the database
  // object of aAlias.
  void BindSibling(TQDBTable& aTable, const std::string& aTableName, const std::string& aAlias) const;
  // Runs aBody holding the database (a table operation).
  void WithDatabase(const std::function<void()>& aBody);
  // Runs aBody under the exclusive table lock (ltX, 50 tries 100 ms apart;
  // 20228 while another session has the table open): index and field
  // changes rewrite definitions that other sessions' open cursors hold.
  void UnderExclusiveLock(TQDBLocalCursor& aCursor, const std::function<void()>& aBody);

  std::string FTableName;
  bool FExclusive = false;
  std::string FIndexName;
  std::string FIndexFieldNames;
  std::vector<int32_t> FIndexFieldMap;
  std::unique_ptr<TQDBLocalCursor> FCursor;
  const void* LCursorKeeper = nullptr;
  // Key buffers: 0 lookup key, 1 range start, 2 range end.
  TQDBMemPtr FKeys[3];
  std::vector<bool> FKeyAssignedCols[3];
};
