// QDBDataSetDefs: the detailed field and index definitions a table dataset
// creates and restructures tables from (and the SQL layer's DDL fills).
//
// TQDBAdvFieldDefs and TQDBAdvIndexDefs are lists of definitions found by
// name without regard to case. QDBAdvToEngineDefs turns them into the
// engine's definitions: a NOT NULL constraint per required field, a check
// constraint per field with a minimum or maximum, a primary-key constraint
// "C_PK$col1$col2..." for the primary index, a unique constraint
// "C_Unique$col1..." for each other unique index. QDBEngineToAdvDefs goes
// the other way for an open table.
//
// Thread safety: definitions are values, used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QDBMetaData.h"
#include "QDBTypes.h"
#include "QDBVariant.h"

class TQDBAdvFieldDef {
public:
  std::string Name;
  int32_t ObjectID = -1;
  TQDBAdvancedFieldType DataType = aftUnknown;
  bool Required = false;
  int32_t Size = 0;
  TQDBVariant DefaultValue;
  TQDBVariant MinValue;
  TQDBVariant MaxValue;
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;
  uint8_t BLOBCompressionAlgorithm = 0;
  uint8_t BLOBCompressionMode = 0;
  int32_t BLOBBlockSize = 102400;
};

class TQDBAdvFieldDefs {
public:
  int32_t Count() const { return int32_t(FItems.size()); }
  TQDBAdvFieldDef& operator[](int32_t aIndex) { return FItems[size_t(aIndex)]; }
  const TQDBAdvFieldDef& operator[](int32_t aIndex) const { return FItems[size_t(aIndex)]; }
  TQDBAdvFieldDef& Add(const std::string& aName, TQDBAdvancedFieldType aDataType, int32_t aSize = 0,
                       bool aRequired = false);
  // -1 / null when absent.
  int32_t IndexOf(const std::string& aName) const;
  TQDBAdvFieldDef* Find(const std::string& aName);
  // 30349 "Field '%s' not found" when absent.
  void Delete(const std::string& aName);
  void Clear() { FItems.clear(); }

private:
  std::vector<TQDBAdvFieldDef> FItems;
};

enum TQDBIndexOption : uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
};
using TQDBIndexOptions = uint8_t;

class TQDBAdvIndexDef {
public:
  std::string Name;
  // Field names separated by ";".
  std::string Fields;
  std::string DescFields;
  std::string CaseInsFields;
  TQDBIndexOptions Options = 0;
  // Sizes per column separated by ";" (empty: the default).
  std::string MaxIndexedSizes;
  bool Temporary = false;

  // Marked so, or named so (any "TEMPORARY" in the upper-cased name).
  bool IsTemporary() const;
};

class TQDBAdvIndexDefs {
public:
  int32_t Count() const { return int32_t(FItems.size()); }
  TQDBAdvIndexDef& operator[](int32_t aIndex) { return FItems[size_t(aIndex)]; }
  const TQDBAdvIndexDef& operator[](int32_t aIndex) const { return FItems[size_t(aIndex)]; }
  TQDBAdvIndexDef& Add(const std::string& aName, const std::string& aFields, TQDBIndexOptions aOptions = 0,
                       const std::string& aDescFields = {}, const std::string& aCaseInsFields = {});
  int32_t IndexOf(const std::string& aName) const;
  void Clear() { FItems.clear(); }
  // A copy, without the temporary indexes when asked.
  void Assign(const TQDBAdvIndexDefs& aSource, bool aSkipTemporary);

private:
  std::vector<TQDBAdvIndexDef> FItems;
};

// "A;B" -> {"A", "B"} (blanks around names dropped, empty items skipped).
std::vector<std::string> QDBSplitFieldNames(const std::string& aNames);

// The engine definitions of a new table. 20047 for an index naming no
// field or an unknown one.
void QDBAdvToEngineDefs(const TQDBAdvFieldDefs& aFields, const TQDBAdvIndexDefs& aIndexes, TQDBFieldDefs& aFieldDefs,
                        TQDBIndexDefs& aIndexDefs, TQDBConstraintDefs& aConstraintDefs);
// The detailed definitions of an existing table (temporary indexes are
// marked so).
void QDBEngineToAdvDefs(const TQDBFieldDefs& aFieldDefs, const TQDBIndexDefs& aIndexDefs,
                        const TQDBConstraintDefs& aConstraintDefs, TQDBAdvFieldDefs& aFields,
                        TQDBAdvIndexDefs& aIndexes);
