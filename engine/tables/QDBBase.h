// QDBBase: the definitions a table is described by, and the session
// services the table layer calls back into.
//
// This module holds the in-memory part of a field definition: its types,
// its declared size, the slot widths and offsets derived from them, its
// default value and its autoincrement settings. The metadata byte format
// of the definitions is added by the table-metadata module, which builds
// on these classes.
//
// Default values whose text is an expression (CURRENT_DATE, 'a' || 'b')
// need the expression engine, which lives above this layer. It installs a
// parser with QDBSetDefaultExpressionParser; until then every default is a
// plain value.
//
// Thread safety: definitions are values; a definition list is used under
// its table's lock. The default-expression parser is installed once at
// start-up, before any table is opened.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QDBTypes.h"
#include "QDBVariant.h"

// What the table layer needs of the calling session: its number and its
// named sequence values (the last autoincrement value per field, keyed by
// the field's object id).
class TQDBSessionContext {
public:
  virtual ~TQDBSessionContext() = default;
  virtual int32_t SessionID() const = 0;
  virtual bool GetSequenceLastValue(int32_t aObjectID, int64_t& aValue) const = 0;
  virtual void SetSequenceLastValue(int32_t aObjectID, int64_t aValue) = 0;
};

// A parsed default-value expression, evaluated each time a record is
// initialised for insertion.
class TQDBDefaultValueExpression {
public:
  virtual ~TQDBDefaultValueExpression() = default;
  virtual TQDBVariant Evaluate(TQDBSessionContext* aSession) = 0;
};

// Parses a default text; nullptr when the text is not an expression of the
// default-value kind (or references fields).
using TQDBDefaultExpressionParser =
    std::function<std::shared_ptr<TQDBDefaultValueExpression>(const std::string& aText)>;
void QDBSetDefaultExpressionParser(TQDBDefaultExpressionParser aParser);

// Case-insensitive comparison of definition names (code page 1252 letters).
bool QDBSameName(std::string_view aLeft, std::string_view aRight);

class TQDBMetaObjectDef {
public:
  virtual ~TQDBMetaObjectDef() = default;
  virtual void Assign(const TQDBMetaObjectDef& aSource);

  const std::string& Name() const { return FName; }
  // Names longer than 255 characters are cut to 255.
  void SetName(const std::string& aName);

  int32_t ObjectID = -1;
  std::string SchemaName;
  int32_t SchemaID = -1;

private:
  std::string FName;
};

class TQDBFieldDef : public TQDBMetaObjectDef {
public:
  void Assign(const TQDBMetaObjectDef& aSource) override;

  // Set both types and the size and recompute both slot widths. An
  // advanced type without a base type raises 30007, a base type without an
  // advanced type 30008; unstorable types raise 30050 from the widths.
  void SetFieldDefDataType(TQDBAdvancedFieldType aType, int32_t aFieldSize);
  void SetFieldDefDataType(TQDBBaseFieldType aType, int32_t aFieldSize);

  // Stores the default. A non-null string default becomes an expression
  // when the installed parser accepts it, its evaluation (here without a
  // session) yields a value, and that value's text differs from the stored
  // text: "CURRENT_DATE" is an expression, "abc" is not.
  void SetDefaultValue(const TQDBVariant& aValue);
  const TQDBVariant& DefaultValue() const { return FDefaultValue; }
  const std::shared_ptr<TQDBDefaultValueExpression>& DefaultValueExpr() const { return FDefaultValueExpr; }

  TQDBBaseFieldType BaseFieldType = bftUnknown;
  TQDBAdvancedFieldType AdvancedFieldType = aftUnknown;
  int32_t FieldSize = 0;
  int32_t DiskDataSize = 0;
  int32_t MemoryDataSize = 0;
  int32_t DiskOffset = 0;
  int32_t MemoryOffset = 0;
  int32_t FieldNoReference = -1;
  uint8_t BLOBCompressionAlgorithm = 0;
  uint8_t BLOBCompressionMode = 0;
  int32_t BLOBBlockSize = 102400;
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;

private:
  TQDBVariant FDefaultValue;
  std::shared_ptr<TQDBDefaultValueExpression> FDefaultValueExpr;
};

class TQDBFieldDefs {
public:
  TQDBFieldDefs() = default;
  TQDBFieldDefs(const TQDBFieldDefs& aSource);
  TQDBFieldDefs& operator=(const TQDBFieldDefs& aSource);

  int32_t Count() const { return int32_t(FItems.size()); }
  TQDBFieldDef& operator[](int32_t aIndex) { return *FItems[size_t(aIndex)]; }
  const TQDBFieldDef& operator[](int32_t aIndex) const { return *FItems[size_t(aIndex)]; }
  // Appends a field of the given type (widths computed, offsets not yet).
  TQDBFieldDef& Add(const std::string& aName, TQDBAdvancedFieldType aType, int32_t aFieldSize = 0);
  void Delete(int32_t aIndex);
  void Clear() { FItems.clear(); }
  // -1 / nullptr when absent; names compare without regard to case.
  int32_t IndexOf(std::string_view aName) const;
  TQDBFieldDef* Find(std::string_view aName);

  // Lays the fields out after the null-flag bytes, in list order.
  void RecalcFieldOffsets();
  uint32_t GetNullFlagsSize() const { return QDBNullFlagsSize(uint32_t(FItems.size())); }
  uint32_t GetMemoryRecordBufferSize() const;
  uint32_t GetDiskRecordBufferSize() const;

private:
  std::vector<std::unique_ptr<TQDBFieldDef>> FItems;
};
