// QDBMetaData: index and constraint definitions, the definition lists, the
// byte formats of a table's metadata stream and most-updated block, and the
// constraint manager.
//
// Metadata stream (little-endian; a short name is one length byte L and L
// code page 1252 bytes), sections in this order:
//   int32 field count, the field definitions
//   int32 index count, the index definitions
//   int32 constraint count, per constraint a type byte and the constraint
//   int32 root page of the record page index
//   int32 root page of the BLOB page index (-1 without BLOB fields)
// Every definition starts with its short name and int32 ObjectID; the rest
// of each layout is in QDBMetaData.cpp beside its reader and writer.
//
// Most-updated block: int32 N (field count), N x int64 last autoincrement
// values, int32 table state, int32 record count (low 32 bits).
//
// What callers may rely on:
// - Loading checks every length and count against the bytes that remain; a
//   truncated or damaged stream raises 20189 (or 30316 for an unknown
//   constraint type), never reads past the buffer.
// - Names that a one-byte length field must carry with one byte to spare
//   (the names inside NOT NULL and CHECK constraints) are cut to 254
//   characters when the constraint is made, so what is written reads back.
// - Name lookups compare without regard to case.
//
// Thread safety: definitions are values; lists and the constraint manager
// are used under their table's lock.
#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "QDBBase.h"
#include "QDBPage.h"

// Bounds-checked little-endian writer and reader of definition bytes.
class TQDBMetaWriter {
public:
  void U8(uint8_t v) { FData.push_back(v); }
  void I32(int32_t v);
  void I64(int64_t v);
  void Bytes(const void* aData, size_t aCount);
  // One length byte (cut at 255) and the characters.
  void ShortString(const std::string& aValue);
  void Variant(const TQDBVariant& aValue);
  std::vector<uint8_t>& Data() { return FData; }

private:
  std::vector<uint8_t> FData;
};

class TQDBMetaReader {
public:
  TQDBMetaReader(const uint8_t* aData, size_t aSize) : FData(aData), FSize(aSize) {}
  uint8_t U8();
  int32_t I32();
  int64_t I64();
  void Bytes(void* aTarget, size_t aCount);
  std::string ShortString();
  TQDBVariant Variant();
  size_t Remaining() const { return FSize - FPos; }
  // A count read from the stream that must be in [0, aMax].
  int32_t Count(int32_t aMax);

private:
  void Need(size_t aCount);
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// Field definitions in the metadata stream: after the common part, base
// type (1), advanced type (1), size (4), for BLOB types compression
// algorithm (1), mode (1), block size (4), then autoinc increment, initial,
// minimum, maximum (8 each), cycled (1) and the default value. Loading
// recomputes the widths and re-derives the default expression.
void QDBSaveFieldDef(TQDBMetaWriter& aWriter, const TQDBFieldDef& aDef);
void QDBLoadFieldDef(TQDBMetaReader& aReader, TQDBFieldDef& aDef);

enum TQDBIndexType : uint8_t { itBTree, itAnotherOne };

struct TQDBIndexColumn {
  std::string FieldName;
  bool Descending = false;
  bool CaseInsensitive = false;
  int32_t MaxIndexedSize = 20;
  bool operator==(const TQDBIndexColumn&) const = default;
};

class TQDBIndexDef : public TQDBMetaObjectDef {
public:
  void Assign(const TQDBMetaObjectDef& aSource) override;
  // Index type, unique, primary, int32 column count, int32 root page, then
  // per column short field name, descending, case-insensitive, int32 size.
  void LoadFromStream(TQDBMetaReader& aReader);
  void SaveToStream(TQDBMetaWriter& aWriter) const;
  // Adds a column; 20 when aMaxIndexedSize is not given.
  TQDBIndexColumn& AddColumn(const std::string& aFieldName, bool aDescending = false, bool aCaseInsensitive = false,
                             int32_t aMaxIndexedSize = 20);

  TQDBIndexType IndexType = itBTree;
  std::vector<TQDBIndexColumn> IndexColumns;
  bool Unique = false;
  bool Primary = false;
  int32_t RootPageNo = -1;
  bool Temporary = false;
  int32_t SessionID = -1;
  int32_t TableState = 0;
  bool NeedRebuild = false;
};

enum TQDBConstraintType : uint8_t { ctPK, ctFK, ctUnique, ctNotNull, ctCheck };

class TQDBConstraintDef : public TQDBMetaObjectDef {
public:
  explicit TQDBConstraintDef(TQDBConstraintType aType) : ConstraintType(aType) {}
  void Assign(const TQDBMetaObjectDef& aSource) override;
  virtual void LoadFromStream(TQDBMetaReader& aReader) = 0;
  virtual void SaveToStream(TQDBMetaWriter& aWriter) const = 0;
  virtual std::unique_ptr<TQDBConstraintDef> Clone() const = 0;

  TQDBConstraintType ConstraintType;
};

// NOT NULL (and, with bounds, CHECK) on one column.
class TQDBConstraintDefNotNull : public TQDBConstraintDef {
public:
  explicit TQDBConstraintDefNotNull(TQDBConstraintType aType = ctNotNull) : TQDBConstraintDef(aType) {}
  void Assign(const TQDBMetaObjectDef& aSource) override;
  void LoadFromStream(TQDBMetaReader& aReader) override;
  void SaveToStream(TQDBMetaWriter& aWriter) const override;
  std::unique_ptr<TQDBConstraintDef> Clone() const override;
  // Names longer than 254 characters are cut (see the module note).
  void SetTableName(const std::string& aName);
  void SetColumnName(const std::string& aName);
  void SetTableSchemaName(const std::string& aName);

  std::string TableSchemaName;
  int32_t TableSchemaObjectID = -1;
  std::string TableName;
  int32_t TableObjectID = -1;
  std::string ColumnName;
  int32_t ColumnObjectID = -1;
};

class TQDBConstraintDefCheck : public TQDBConstraintDefNotNull {
public:
  TQDBConstraintDefCheck() : TQDBConstraintDefNotNull(ctCheck) {}
  void Assign(const TQDBMetaObjectDef& aSource) override;
  void LoadFromStream(TQDBMetaReader& aReader) override;
  void SaveToStream(TQDBMetaWriter& aWriter) const override;
  std::unique_ptr<TQDBConstraintDef> Clone() const override;

  TQDBVariant MinValue;
  TQDBVariant MaxValue;
};

struct TQDBConstraintColumn {
  std::string ColumnName;
  int32_t ColumnObjectID = -1;
  bool operator==(const TQDBConstraintColumn&) const = default;
};

class TQDBConstraintDefUnique : public TQDBConstraintDef {
public:
  explicit TQDBConstraintDefUnique(TQDBConstraintType aType = ctUnique) : TQDBConstraintDef(aType) {}
  void Assign(const TQDBMetaObjectDef& aSource) override;
  void LoadFromStream(TQDBMetaReader& aReader) override;
  void SaveToStream(TQDBMetaWriter& aWriter) const override;
  std::unique_ptr<TQDBConstraintDef> Clone() const override;

  std::string TableSchemaName;
  int32_t TableSchemaObjectID = -1;
  std::string TableName;
  int32_t TableObjectID = -1;
  std::string IndexName;
  int32_t IndexObjectID = -1;
  std::vector<TQDBConstraintColumn> Columns;
};

class TQDBConstraintDefPrimary : public TQDBConstraintDefUnique {
public:
  TQDBConstraintDefPrimary() : TQDBConstraintDefUnique(ctPK) {}
  std::unique_ptr<TQDBConstraintDef> Clone() const override;
};

// An ordered list of owned definitions.
template <class T>
class TQDBMetaObjectDefs {
public:
  TQDBMetaObjectDefs() = default;
  TQDBMetaObjectDefs(const TQDBMetaObjectDefs& aSource) { Assign(aSource); }
  TQDBMetaObjectDefs& operator=(const TQDBMetaObjectDefs& aSource) {
    if (this != &aSource) Assign(aSource);
    return *this;
  }
  virtual ~TQDBMetaObjectDefs() = default;

  int32_t Count() const { return int32_t(FItems.size()); }
  // Numbers are the caller's to check (against Count, or through the
  // lookups below, which answer -1 / null for what is not there).
  T& operator[](int32_t aIndex) {
    assert(aIndex >= 0 && aIndex < Count());
    return *FItems[size_t(aIndex)];
  }
  const T& operator[](int32_t aIndex) const {
    assert(aIndex >= 0 && aIndex < Count());
    return *FItems[size_t(aIndex)];
  }
  int32_t GetDefNumberByName(std::string_view aName) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (QDBSameName(FItems[i]->Name(), aName)) return int32_t(i);
    return -1;
  }
  T* GetDefByName(std::string_view aName) {
    const int32_t i = GetDefNumberByName(aName);
    return i < 0 ? nullptr : FItems[size_t(i)].get();
  }
  int32_t GetDefNumberByObjectId(int32_t aObjectID) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i]->ObjectID == aObjectID) return int32_t(i);
    return -1;
  }
  T* GetDefByObjectId(int32_t aObjectID) {
    const int32_t i = GetDefNumberByObjectId(aObjectID);
    return i < 0 ? nullptr : FItems[size_t(i)].get();
  }
  void Add(std::unique_ptr<T> aDef) { FItems.push_back(std::move(aDef)); }
  void Delete(int32_t aIndex) {
    assert(aIndex >= 0 && aIndex < Count());
    FItems.erase(FItems.begin() + aIndex);
  }
  void Insert(int32_t aIndex, std::unique_ptr<T> aDef) {
    assert(aIndex >= 0 && aIndex <= Count());
    FItems.insert(FItems.begin() + aIndex, std::move(aDef));
  }
  void Move(int32_t aCurIndex, int32_t aNewIndex) {
    assert(aCurIndex >= 0 && aCurIndex < Count() && aNewIndex >= 0 && aNewIndex < Count());
    auto d = std::move(FItems[size_t(aCurIndex)]);
    FItems.erase(FItems.begin() + aCurIndex);
    FItems.insert(FItems.begin() + aNewIndex, std::move(d));
  }
  void Clear() { FItems.clear(); }
  // Deep copy; 10424 when a name occurs twice.
  void Assign(const TQDBMetaObjectDefs& aSource);

protected:
  static std::unique_ptr<T> CloneDef(const T& aDef) {
    if constexpr (std::is_abstract_v<T>) {
      return aDef.Clone();
    } else {
      auto d = std::make_unique<T>();
      d->Assign(aDef);
      return d;
    }
  }
  std::vector<std::unique_ptr<T>> FItems;
};

class TQDBIndexDefs : public TQDBMetaObjectDefs<TQDBIndexDef> {
public:
  TQDBIndexDef& AddCreated();
  TQDBIndexDef* GetIndexDefByName(std::string_view aName) { return GetDefByName(aName); }
  // The object id of the first definition whose leading columns match the
  // names one by one (with the "ASC"/"DESC" and "CASE"/"NO_CASE" entries of
  // the other lists; empty entries match anything); temporary indexes of
  // other sessions are skipped; -1 when none matches. 10276 / 10277 when
  // the lists' lengths differ.
  int32_t FindIndex(const std::vector<std::string>& aFieldNames, const std::vector<std::string>& aAscDescList,
                    const TQDBFieldDefs& aFieldDefs, int32_t aSessionID,
                    const std::vector<std::string>& aCaseSensitivityList) const;
  bool IsIndexExists(const std::vector<std::string>& aFieldNames, const std::vector<std::string>& aAscDescList,
                     const TQDBFieldDefs& aFieldDefs, int32_t aSessionID,
                     const std::vector<std::string>& aCaseSensitivityList) const {
    return FindIndex(aFieldNames, aAscDescList, aFieldDefs, aSessionID, aCaseSensitivityList) >= 0;
  }
  // Saved definitions only (temporary ones are not part of the metadata).
  void LoadFromStream(TQDBMetaReader& aReader);
  void SaveToStream(TQDBMetaWriter& aWriter) const;

};

class TQDBConstraintDefs : public TQDBMetaObjectDefs<TQDBConstraintDef> {
public:
  TQDBConstraintDefPrimary& AddPK(const std::string& aName, const std::string& aIndexName,
                                  const std::vector<std::string>& aColumns);
  TQDBConstraintDefUnique& AddUnique(const std::string& aName, const std::string& aIndexName,
                                     const std::vector<std::string>& aColumns);
  TQDBConstraintDefNotNull& AddNotNull(const std::string& aName, const std::string& aColumnName);
  TQDBConstraintDefCheck& AddCheck(const std::string& aName, const std::string& aColumnName,
                                   const TQDBVariant& aMinValue, const TQDBVariant& aMaxValue);
  // Adds a copy; foreign keys and other types fail with 30040.
  void AddCopy(const TQDBConstraintDef& aDef);
  // 30316 for an unknown type byte (foreign keys included).
  void LoadFromStream(TQDBMetaReader& aReader);
  void SaveToStream(TQDBMetaWriter& aWriter) const;

};

void QDBSaveFieldDefs(TQDBMetaWriter& aWriter, const TQDBFieldDefs& aDefs);
// Replaces the list's content; 10424 on a duplicate name.
void QDBLoadFieldDefs(TQDBMetaReader& aReader, TQDBFieldDefs& aDefs);

// The whole metadata stream of a table (uncompressed form).
struct TQDBTableMetadata {
  TQDBFieldDefs FieldDefs;
  TQDBIndexDefs IndexDefs;
  TQDBConstraintDefs ConstraintDefs;
  int32_t RecordPageIndexRootPageNo = -1;
  int32_t BlobPageIndexRootPageNo = -1;

  std::vector<uint8_t> Save() const;
  void Load(const uint8_t* aData, size_t aSize);
};

struct TQDBMostUpdatedBlock {
  std::vector<int64_t> LastAutoIncValues;
  int32_t TableState = 0;
  int32_t RecordCount = 0;

  static size_t SizeFor(int32_t aFieldCount) { return 4 + 8 * size_t(aFieldCount) + 8; }
  std::vector<uint8_t> Save() const;
  // 20189 when the block is shorter than its field count says.
  void Load(const uint8_t* aData, size_t aSize);
};

// Answers whether the index aIndexObjectID holds the key of aRecordBuffer
// for a record other than aCurrentRecordID (all when aCurrentRecordID.PageNo
// is -1).
using TQDBKeyExistsFunction = std::function<bool(int32_t aSessionID, int32_t aIndexObjectID,
                                                 const uint8_t* aRecordBuffer, const TQDBPageItemID& aCurrentRecordID)>;

class TQDBBaseConstraintManager {
public:
  TQDBBaseConstraintManager(TQDBFieldDefs* aFieldDefs, TQDBIndexDefs* aIndexDefs)
      : LFieldDefs(aFieldDefs), LIndexDefs(aIndexDefs) {}

  TQDBConstraintDefs& ConstraintDefs() { return FConstraintDefs; }
  void SetKeyExists(TQDBKeyExistsFunction aFunction) { FKeyExists = std::move(aFunction); }

  void LoadMetadata(TQDBMetaReader& aReader) { FConstraintDefs.LoadFromStream(aReader); }
  void SaveMetadata(TQDBMetaWriter& aWriter) const { FConstraintDefs.SaveToStream(aWriter); }
  // Resolves index and column names to object ids (30325, 30331, 30027).
  void LinkObjectIds();
  // Names unnamed NOT NULL and CHECK constraints "$C_NotNull$table$column"
  // ("$C_Check$..."); 30038 for an unnamed primary key or unique constraint.
  void FillConstraintAutoNames(const std::string& aTableName);
  // The matching constraint for a unique or primary index (aNewObjectID is
  // its id); nothing for other indexes.
  void AddConstraintFromIndex(const TQDBIndexDef& aIndexDef, const std::string& aTableName, int32_t aNewObjectID);
  void DeleteConstraintForIndexID(int32_t aIndexObjectID);
  // True when every constraint holds for the new record; otherwise raises
  // the first violation (aRaiseException) or returns false.
  bool CheckConstraints(int32_t aSessionID, const uint8_t* aNewRecordBuffer, bool aRaiseException,
                        const TQDBPageItemID& aCurrentRecordID, bool aToInsert, const uint8_t* aOldRecordBuffer);

private:
  int32_t FieldNoByObjectId(int32_t aObjectID) const;
  TQDBFieldDefs* LFieldDefs;
  TQDBIndexDefs* LIndexDefs;
  TQDBConstraintDefs FConstraintDefs;
  TQDBKeyExistsFunction FKeyExists;
};
