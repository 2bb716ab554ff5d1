// QDBDataSet: the dataset contract over an engine cursor, common to table
// and query datasets.
//
// A dataset is a scrollable set of records with named fields (TQDBField),
// a current record and a state: inactive, browse, edit, insert or set-key.
// It holds its database object (found through its session by alias) while
// open or while a table operation runs, and shows the cursor's current
// record; TQDBBLOBStream reads and writes BLOB fields of it.
//
// What callers may rely on:
// - First/Next/Prior/Last keep a record current while there is one: Next
//   past the last record sets EOF and stays on it; EOF and BOF are both
//   true on an empty set.
// - Every navigation, and every change of filter or index, first finishes
//   a pending edit: the record is posted when a field was changed,
//   otherwise the edit is cancelled.
// - A Post that fails (constraint, record changed meanwhile: -4, -6...)
//   leaves the dataset in the edit or insert state with the edited values,
//   to be corrected and posted again or cancelled; after a successful
//   insert the new record is current, with the values the engine gave it
//   (autoincrement keys included).
// - Delete makes the next record current (the prior one after the last).
// - A write-mode BLOB stream puts its bytes into the record when it is
//   closed or destroyed normally; the table changes only at Post. A stream
//   destroyed while an exception unwinds, or dropped by Cancel, leaves the
//   field as it was.
// - A BLOB stream (or value) asked for in browse state comes from the
//   record as stored; when another process or dataset has deleted the
//   current record meanwhile, the dataset refreshes itself first (the
//   record after it becomes current, else the one before, else the set is
//   empty) and the stream is that record's.
// - Events fire in the order Before<Operation>, the operation, After<...>;
//   a Before handler that throws stops the operation. Scroll events
//   surround every move of the current record.
//
// Errors: dataset-state errors are EQDBException with their engine codes
// (10029 not open, 10007 not in edit or insert mode, 10032 read only...);
// record-operation failures are EQDBEngineError (-1 .. -13); a missing
// field or alias is an EDatabaseError with the dataset's name in front.
//
// Thread safety: a dataset is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QDBCursor.h"
#include "QDBMain.h"
#include "QDBStreams.h"
#include "QDBTypes.h"
#include "QDBVariant.h"

class TQDBDataSet;
class TQDBLocalCursor;

enum TQDBDataSetState : uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter };
enum TQDBBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

enum TQDBLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TQDBLocateOptions = uint8_t;
enum TQDBFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TQDBFilterOptions = uint8_t;

// The 6-byte record identifier of a record (empty: no bookmark).
using TQDBBookmark = std::vector<uint8_t>;

using TQDBDataSetNotifyEvent = std::function<void(TQDBDataSet& DataSet)>;

// One visible field of an open dataset.
class TQDBField {
public:
  TQDBField(TQDBDataSet* aDataSet, int32_t aIndex, const TQDBFieldDef& aDef, bool aRequired);

  const std::string& FieldName() const { return FFieldName; }
  // 1-based position among the dataset's fields.
  int32_t FieldNo() const { return FIndex + 1; }
  int32_t Index() const { return FIndex; }
  TFieldType DataType() const { return FDataType; }
  TQDBAdvancedFieldType EngineType() const { return FEngineType; }
  // Characters or bytes for string and byte fields, 0 otherwise.
  int32_t Size() const { return FSize; }
  bool Required() const { return FRequired; }
  bool IsBlob() const;
  TQDBDataSet& DataSet() const { return *LDataSet; }

  bool IsNull() const;
  // The typed value of the current record (BLOBs as their bytes).
  TQDBVariant Value() const;
  void SetValue(const TQDBVariant& aValue);
  void Clear();

  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  // Days since 30 December 1899, the time of day as the fraction.
  double AsDateTime() const;
  // UTF-8 text; BLOB fields give their bytes as they are.
  std::string AsString() const;
  std::u16string AsWideString() const;

  void SetAsInteger(int32_t aValue);
  void SetAsLargeInt(int64_t aValue);
  void SetAsFloat(double aValue);
  void SetAsBoolean(bool aValue);
  void SetAsDateTime(double aValue);
  void SetAsString(const std::string& aUtf8);
  void SetAsWideString(const std::u16string& aValue);

  // Called after the field's value changed (and after a BLOB stream that
  // wrote to it closed).
  std::function<void(TQDBField& Sender)> OnChange;

private:
  TQDBDataSet* LDataSet;
  int32_t FIndex;
  std::string FFieldName;
  TFieldType FDataType;
  TQDBAdvancedFieldType FEngineType;
  TQDBBaseFieldType FBaseType;
  int32_t FSize;
  bool FRequired;
};

// A stream over one BLOB field of a dataset's current record. Once its
// dataset closes, every call but destruction raises 10075.
class TQDBBLOBStream : public TQDBStream {
public:
  TQDBBLOBStream(TQDBField& aField, TQDBBlobFieldStream* aEngineStream, TQDBBlobStreamMode aMode);
  ~TQDBBLOBStream() override;

  int64_t Read(void* aBuffer, int64_t aCount) override;
  int64_t Write(const void* aBuffer, int64_t aCount) override;
  using TQDBStream::Seek;
  int64_t Seek(int64_t aOffset, TQDBSeekOrigin aOrigin) override;
  int64_t GetSize() override;
  void SetSize(int64_t aNewSize) override;

  // Ends the stream: written bytes go into the record buffer. Later calls
  // do nothing.
  void Close();
  // The field, while the dataset is open.
  TQDBField& Field() const { return *LField; }
  TQDBBlobStreamMode Mode() const { return FMode; }

private:
  friend class TQDBDataSet;
  TQDBBlobFieldStream& Engine();
  TQDBField* LField;
  TQDBBlobFieldStream* LEngineStream;  // the cursor's, null once closed
  TQDBBlobStreamMode FMode;
  // The dataset closed: the stream no longer refers to it.
  bool FDetached = false;
  int FUncaughtAtStart;
};

class TQDBDataSet {
public:
  TQDBDataSet();
  virtual ~TQDBDataSet();
  TQDBDataSet(const TQDBDataSet&) = delete;
  TQDBDataSet& operator=(const TQDBDataSet&) = delete;

  // The component name, which prefixes general errors.
  std::string Name;

  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& aValue);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& aValue);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool aValue);
  bool InMemory = false;

  // The database object while the dataset holds it (null otherwise).
  TQDBDatabase* Database() const { return LDatabase; }
  // The engine cursor while open.
  TQDBCursor* Handle() const { return LHandle; }

  // Open and close.
  void Open();
  void Close();
  bool Active() const { return FState != dsInactive; }
  void SetActive(bool aValue) { aValue ? Open() : Close(); }
  TQDBDataSetState State() const { return FState; }
  bool IsEditing() const { return FState == dsEdit || FState == dsInsert; }
  bool Modified() const { return FModified; }

  // Navigation.
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves by aDistance records; the number actually moved.
  int32_t MoveBy(int32_t aDistance);
  bool Eof() const { return FEOF; }
  bool Bof() const { return FBOF; }
  bool IsEmpty() const;
  // 1-based; -1 in the insert state or off a record.
  int64_t RecNo() const;
  void SetRecNo(int64_t aValue);
  int64_t RecordCount() const;

  // Bookmarks.
  TQDBBookmark GetBookmark() const;
  void GotoBookmark(const TQDBBookmark& aBookmark);
  int CompareBookmarks(const TQDBBookmark& aBookmark1, const TQDBBookmark& aBookmark2);
  bool BookmarkValid(const TQDBBookmark& aBookmark);

  // Editing.
  void Append();
  void Insert();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  // Posts a changed record, cancels an unchanged edit.
  void CheckBrowseMode();
  // Finishes a pending edit and reads the current record again; when it is
  // gone (another process or dataset deleted it), the record after it
  // becomes current, else the one before it, else the set is empty.
  void Refresh();

  // Fields.
  int32_t FieldCount() const { return int32_t(FFields.size()); }
  TQDBField& Fields(int32_t aIndex) { return *FFields.at(size_t(aIndex)); }
  TQDBField* FindField(const std::string& aFieldName);
  // "Field '%s' not found" as a general error.
  TQDBField& FieldByName(const std::string& aFieldName);

  // Locate and lookup: fields separated by ";", one value per field.
  bool Locate(const std::string& aKeyFields, const std::vector<TQDBVariant>& aKeyValues,
              TQDBLocateOptions aOptions = 0);
  bool Locate(const std::string& aKeyField, const TQDBVariant& aKeyValue, TQDBLocateOptions aOptions = 0) {
    return Locate(aKeyField, std::vector<TQDBVariant>{aKeyValue}, aOptions);
  }
  // The result fields' values of the first match (nulls when none); the
  // current record stays.
  std::vector<TQDBVariant> Lookup(const std::string& aKeyFields, const std::vector<TQDBVariant>& aKeyValues,
                                  const std::string& aResultFields);

  // Filters.
  const std::string& Filter() const { return FFilter; }
  void SetFilter(const std::string& aValue);
  bool Filtered() const { return FFiltered; }
  void SetFiltered(bool aValue);
  TQDBFilterOptions FilterOptions() const { return FFilterOptions; }
  void SetFilterOptions(TQDBFilterOptions aValue);
  void SetFilterData(const std::string& aText, TQDBFilterOptions aOptions);
  // Called for each record while filtered; false hides it.
  std::function<bool(TQDBDataSet& DataSet)> OnFilterRecord;
  void ActivateFilters();
  void DeactivateFilters();

  // BLOB streams. Write modes need the edit or insert state (10111) and a
  // writable dataset (10107).
  std::unique_ptr<TQDBBLOBStream> CreateBlobStream(TQDBField& aField, TQDBBlobStreamMode aMode);
  // Drops the field's write streams' bytes (the stored value stays).
  void CloseBlob(TQDBField& aField);

  // Engine typed values by field number (0-based; aDirectAccess: table
  // field numbers). BLOB fields go through streams.
  void GetFieldValue(TQDBVariant& aValue, int32_t aFieldNo, bool aDirectAccess);
  void SetFieldValue(const TQDBVariant& aValue, int32_t aFieldNo, bool aDirectAccess);
  void CopyFieldValue(int32_t aSrcFieldNo, bool aUseDirectFieldAccess, TQDBDataSet& aDestDataset,
                      int32_t aDestFieldNo);
  // The aliases of the session's database objects.
  void GetDatabaseNameList(std::vector<std::string>& aList);

  // The SQL layer's pieces.
  void SetSQLFilter(TQDBRecordCondition* aFilterExpr, void* aParentQueryAO, TQDBCursor* aParentCursor);
  void ApplyProjection(const std::vector<std::string>& aFieldNamesList, const std::vector<std::string>& aAliasList);

  // Events.
  TQDBDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TQDBDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TQDBDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TQDBDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TQDBDataSetNotifyEvent OnNewRecord;

  [[noreturn]] void DatabaseError(const std::string& aText) const;

protected:
  friend class TQDBField;
  friend class TQDBBLOBStream;

  // The cursor of an opening dataset (the database is held); null when
  // none can be made (20001).
  virtual TQDBCursor* CreateHandle() = 0;
  // Releases the cursor of a closing dataset.
  virtual void DestroyHandle() = 0;
  // Whether a field is required (NOT NULL) in the engine.
  virtual bool FieldRequired(int32_t aTableFieldNo) const;
  virtual void InternalAfterOpen() {}
  virtual bool IsQueryDataSet() const { return false; }
  virtual void UnPrepareFromDatabase() {}

  // Holding the database: one count per reason (open cursor, statement,
  // table operation).
  void HoldDatabase();
  void ReleaseDatabase();
  void CheckActive() const;
  void CheckInactive() const;
  void CheckWritable(int32_t aCode) const;
  // The record the cursor stands on is read again (after it moved).
  void Resync();
  void RebuildFields();
  void ApplyFilter();
  void DoEvent(const TQDBDataSetNotifyEvent& aEvent) {
    if (aEvent) aEvent(*this);
  }
  void FieldChanged(TQDBField& aField);
  TQDBLocalCursor* LocalCursor() const;
  // Every dataset stream lets go of its engine stream and of the dataset.
  void DetachStreams();
  // Closes exactly that engine stream (others on its field stay open).
  void CloseEngineStream(TQDBBlobFieldStream* aStream);
  // The cursor's stream on a table field for the dataset's state. In
  // browse state with aReadCurrent the record is read again first; when
  // it is gone, the dataset refreshes itself and the stream is the one of
  // the record then current.
  TQDBBlobFieldStream* CreateEngineStream(int32_t aTableField, TQDBBLOBOpenMode aMode, bool aReadCurrent);
  // Set-key writes go to this buffer (the cursor's layout) when set.
  uint8_t* FKeyWriteBuffer = nullptr;
  std::vector<bool>* FKeyAssigned = nullptr;

  std::string FDatabaseName;
  std::string FSessionName;
  // While open, also true when the file or the result cannot be written;
  // FReadOnlyAsked is what the caller set, restored at close.
  bool FReadOnly = false;
  bool FReadOnlyAsked = false;
  TQDBDatabase* LDatabase = nullptr;
  TQDBSession* LSession = nullptr;
  int32_t FHoldCount = 0;
  TQDBCursor* LHandle = nullptr;
  TQDBDataSetState FState = dsInactive;
  bool FModified = false;
  bool FEOF = true;
  bool FBOF = true;
  // The current record was inserted by this dataset (bookmark flag 3).
  bool FInserted = false;
  std::string FFilter;
  bool FFiltered = false;
  TQDBFilterOptions FFilterOptions = 0;
  std::vector<std::unique_ptr<TQDBField>> FFields;
  // Open dataset BLOB streams (to detach them on close).
  std::vector<TQDBBLOBStream*> FStreams;

private:
  // The link the database object closes the dataset through.
  class TLink : public TQDBDataSetLink {
  public:
    explicit TLink(TQDBDataSet* aOwner) : LOwner(aOwner) {}
    bool IsQuery() const override { return LOwner->IsQueryDataSet(); }
    void Close() override;
    void UnPrepare() override { LOwner->UnPrepareFromDatabase(); }

  private:
    TQDBDataSet* LOwner;
  };
  TLink FLink{this};
  // Set while the database object closes the dataset: the object is then
  // only left, not closed again.
  bool FClosingFromDatabase = false;
  // A new record's BLOB and memo fields take their defaults.
  void WriteBlobDefaults();
  void ReadFieldValue(const TQDBField& aField, TQDBVariant& aValue) const;
  // Whether the field is null, as ReadFieldValue would give it.
  bool FieldIsNull(const TQDBField& aField) const;
  // The value ReadFieldValue would give, linked to the current record's
  // slot instead of copied, for a number field read in a plain state; false
  // (aValue untouched) for any other field or state. The value lives only
  // until the record moves.
  bool LinkNumberField(const TQDBField& aField, TQDBVariant& aValue) const;
  void WriteFieldValue(TQDBField& aField, const TQDBVariant& aValue);
  // Moves one step; false (and the cursor back) when there is none.
  bool Step(TQDBGetRecordMode aMode);
};
