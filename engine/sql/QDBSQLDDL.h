// QDBSQLDDL: table and index definition statements as parsed statements.
//
//   CREATE TABLE [IF NOT EXISTS] table (element {, element})
//     element := column | PRIMARY [KEY] [name] (index columns) | [UNIQUE] INDEX [name] (index columns)
//     column  := [IF NOT EXISTS] name type [(length) | (autoinc options)] {option}
//   DROP TABLE [IF EXISTS] table          TRUNCATE [TABLE] table
//   RENAME [TABLE] table TO new-name
//   ALTER TABLE table (ADD (elements) | MODIFY (columns) | DROP word names
//                      | RENAME TO new-name | RENAME [COLUMN] old TO new {, old TO new})
//   CREATE [UNIQUE] INDEX name ON table (index columns [PASSWORD p])
//   DROP INDEX [db .] table . index [PASSWORD p]
//
// What callers may rely on:
// - Every property of a column definition carries a "given" flag (the new*
//   members), so ALTER TABLE ... MODIFY changes only what was written.
// - A default is stored as text: NOW, CURRENT_TIMESTAMP, CURRENT_TIME,
//   CURRENT_DATE and SYSDATE as that word (evaluated at each insert), a
//   quoted text in double quotes with every double quote inside doubled
//   (so it reads back exactly as written), anything else as the text of
//   its value, evaluated once while parsing.
// - Indexes without a name are named "C_PK", "C_Unique" or "i", followed
//   by "$" and each field name.
//
// Thread safety: as QDBSQLProcessor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QDBSQLProcessor.h"
#include "QDBTypes.h"

struct TSQLFieldDef {
  std::string FieldName;
  bool CreateIfNotExists = false;
  bool newFieldType = false;
  TQDBAdvancedFieldType FieldType = aftUnknown;
  bool newLength = false;
  int32_t Length = 0;
  bool newRequired = false;
  bool Required = false;
  bool newAutoincIncrement = false;
  int64_t AutoincIncrement = 1;
  bool newAutoincLastValue = false;
  int64_t AutoincLastValue = 0;
  bool newAutoincMinValue = false;
  int64_t AutoincMinValue = 0;
  bool newAutoincMaxValue = false;
  int64_t AutoincMaxValue = INT64_MAX;
  bool newAutoincCycled = false;
  bool AutoincCycled = false;
  bool newBlobBlockSize = false;
  int32_t BlobBlockSize = 0;
  bool newBlobCompressionAlgorithm = false;
  uint8_t BlobCompressionAlgorithm = 0;  // TQDBCompressionAlgorithm
  bool newBlobCompressionMode = false;
  uint8_t BlobCompressionMode = 0;
  bool newDefaultValue = false;
  TQDBVariant DefaultValue;
  bool newMinValue = false;
  TQDBVariant MinValue;  // null when cleared (NOMINVALUE)
  bool newMaxValue = false;
  TQDBVariant MaxValue;
  bool newPrimaryKey = false;
  bool PrimaryKey = false;
  bool newUnique = false;
  bool Unique = false;
};

struct TQDBIndex {
  std::string IndexName;
  bool Unique = false;
  bool Primary = false;
  std::vector<TQDBIndexField> IndexFields;
};

class TQDBDDLTableManipulation : public TQDBSQLCommand {
public:
  using TQDBSQLCommand::TQDBSQLCommand;

  std::string Password;
  std::string DatabaseName;
  std::string TableName;
  std::string TableAlias;
  std::vector<TSQLFieldDef> SQLFieldDefs;
  std::vector<TQDBIndex> Indexes;

protected:
  enum TElementMode : uint8_t { emCreate, emAdd, emModify };
  // Column definitions and index clauses up to the closing ")"; the cursor
  // stands after the "(".
  void ParseElements(TElementMode aMode);
  void ParseColumn(TElementMode aMode);
  void ParseIndexClause(bool aPrimary, bool aUnique);
  void ParseAutoincOptions(TSQLFieldDef& aDef);
  int64_t ReadInteger(int32_t aCode, const char* aFormat);
  void ParseDefault(TSQLFieldDef& aDef);
  bool QuotedTextGoesOn() const;
  // The table name with its options, as the statements write it.
  std::string DescribeTableName() const;
  std::string DescribeElements() const;
};

class TQDBDDLCreateTable : public TQDBDDLTableManipulation {
public:
  TQDBDDLCreateTable(TQDBLexer* aLex, TQDBQuery* aQuery) : TQDBDDLTableManipulation(aLex, aQuery) { Parse(); }
  void Parse() override;
  std::string Describe() const override;

  bool FCreateIfNotExists = false;
};

class TQDBDDLDropTable : public TQDBDDLTableManipulation {
public:
  TQDBDDLDropTable(TQDBLexer* aLex, TQDBQuery* aQuery) : TQDBDDLTableManipulation(aLex, aQuery) { Parse(); }
  void Parse() override;
  std::string Describe() const override;

  bool FIfExists = false;
};

class TQDBDDLTruncateTable : public TQDBDDLTableManipulation {
public:
  TQDBDDLTruncateTable(TQDBLexer* aLex, TQDBQuery* aQuery) : TQDBDDLTableManipulation(aLex, aQuery) { Parse(); }
  void Parse() override;
  std::string Describe() const override;
};

enum TAlterType : uint8_t { atAdd, atDrop, atModify, atRenameColumn, atRenameTable };

class TQDBDDLAlterTable : public TQDBDDLTableManipulation {
public:
  TQDBDDLAlterTable(TQDBLexer* aLex, TQDBQuery* aQuery) : TQDBDDLTableManipulation(aLex, aQuery) { Parse(); }
  void Parse() override;
  std::string Describe() const override;

  TAlterType AlterType = atAdd;
  std::string NewPassword;
  bool NewEncrypted = false;
  std::vector<std::string> DropColumnNamesList;
  std::vector<std::string> RenameColumnOldNamesList;
  std::vector<std::string> RenameColumnNewNamesList;
  std::string NewTableName;

protected:
  struct TNoParse {};
  TQDBDDLAlterTable(TQDBLexer* aLex, TQDBQuery* aQuery, TNoParse) : TQDBDDLTableManipulation(aLex, aQuery) {}
  std::string ReadNewName(int32_t aCode);
};

class TQDBDDLRenameTable : public TQDBDDLAlterTable {
public:
  TQDBDDLRenameTable(TQDBLexer* aLex, TQDBQuery* aQuery) : TQDBDDLAlterTable(aLex, aQuery, TNoParse()) { Parse(); }
  void Parse() override;
  std::string Describe() const override;
};

class TQDBDDLCreateIndex : public TQDBSQLCommand {
public:
  TQDBDDLCreateIndex(TQDBLexer* aLex, TQDBQuery* aQuery) : TQDBSQLCommand(aLex, aQuery) { Parse(); }
  void Parse() override;
  std::string Describe() const override;

  bool Unique = false;
  std::string IndexName;
  std::string DatabaseFileName;
  std::string TableName;
  std::string TableAlias;
  std::string Password;
  bool InMemory = false;
  std::vector<TQDBIndexField> QDBIndexFields;
};

class TQDBDDLDropIndex : public TQDBSQLCommand {
public:
  TQDBDDLDropIndex(TQDBLexer* aLex, TQDBQuery* aQuery) : TQDBSQLCommand(aLex, aQuery) { Parse(); }
  void Parse() override;
  std::string Describe() const override;

  std::string IndexName;
  std::string DatabaseFileName;
  std::string TableName;
  std::string TableAlias;
  std::string Password;
  bool InMemory = false;
};
