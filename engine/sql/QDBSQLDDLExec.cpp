// Table and index DDL: CREATE, DROP, TRUNCATE, ALTER and RENAME TABLE,
// CREATE and DROP INDEX, over a table dataset and its detailed
// definitions.
#include <exception>
#include <string>

#include "QDBConst.h"
#include "QDBDataSetDefs.h"
#include "QDBExcept.h"
#include "QDBMain.h"
#include "QDBQuery.h"
#include "QDBSQLDDL.h"
#include "QDBSQLExec.h"
#include "QDBTable.h"

namespace qdbexec {

namespace {

// Copies the properties the column definition wrote into a detailed field
// definition; the others keep what the definition had (the table layer's
// defaults for a new column, the stored values for a modified one).
void ApplyColumn(const TSQLFieldDef& aColumn, TQDBAdvFieldDef& aDef) {
  // The name has no flag because every column definition has one. PRIMARY KEY and UNIQUE are not
  // handled here, as they become indexes in AddIndexes.
  aDef.Name = aColumn.FieldName;
  // For MODIFY (A NOT NULL) only newRequired is set, so type, size and the rest keep their stored
  // values. A new property needs its flag tested the same way, or MODIFY would reset it to the
  // parser's default.
  if (aColumn.newFieldType) aDef.DataType = aColumn.FieldType;
  if (aColumn.newLength) aDef.Size = aColumn.Length;
  if (aColumn.newRequired) aDef.Required = aColumn.Required;
  if (aColumn.newAutoincIncrement) aDef.AutoincIncrement = aColumn.AutoincIncrement;
  if (aColumn.newAutoincLastValue) aDef.AutoincInitialValue = aColumn.AutoincLastValue;
  if (aColumn.newAutoincMinValue) aDef.AutoincMinValue = aColumn.AutoincMinValue;
  if (aColumn.newAutoincMaxValue) aDef.AutoincMaxValue = aColumn.AutoincMaxValue;
  if (aColumn.newAutoincCycled) aDef.AutoincCycled = aColumn.AutoincCycled;
  if (aColumn.newBlobBlockSize) aDef.BLOBBlockSize = aColumn.BlobBlockSize;
  if (aColumn.newBlobCompressionAlgorithm) aDef.BLOBCompressionAlgorithm = aColumn.BlobCompressionAlgorithm;
  if (aColumn.newBlobCompressionMode) aDef.BLOBCompressionMode = aColumn.BlobCompressionMode;
  if (aColumn.newDefaultValue) aDef.DefaultValue = aColumn.DefaultValue;
  // A null from NOMINVALUE or NOMAXVALUE is copied like any value and so clears the bound.
  if (aColumn.newMinValue) aDef.MinValue = aColumn.MinValue;
  if (aColumn.newMaxValue) aDef.MaxValue = aColumn.MaxValue;
}

void AddIndexDef(TQDBAdvIndexDefs& aDefs, const std::string& aName, const std::vector<TQDBIndexField>& aFields,
                 TQDBIndexOptions aOptions) {
  // The definition takes its columns as lists joined with semicolons. Columns A DESC and B NOCASE
  // give fields "A;B", desc "A" and nocase "B".
  std::string fields, desc, nocase;
  auto append = [](std::string& aList, const std::string& aName) {
    if (!aList.empty()) aList += ";";
    aList += aName;
  };
  for (const TQDBIndexField& f : aFields) {
    append(fields, f.FieldName);
    if (f.desc) append(desc, f.FieldName);
    if (f.nocase) append(nocase, f.FieldName);
  }
  aDefs.Add(aName, fields, aOptions, desc, nocase);
}

// The index clauses, and the PRIMARY KEY and UNIQUE options of the
// columns, as detailed index definitions.
void AddIndexes(const TQDBDDLTableManipulation& aStatement, TQDBAdvIndexDefs& aDefs) {
  // The parser marks a primary key as unique too, so an index clause for one passes both option
  // bits.
  for (const TQDBIndex& index : aStatement.Indexes)
    AddIndexDef(aDefs, index.IndexName, index.IndexFields,
                TQDBIndexOptions((index.Primary ? ixPrimary : 0) | (index.Unique ? ixUnique : 0)));
  for (const TSQLFieldDef& column : aStatement.SQLFieldDefs) {
    // A column option makes an ascending, case-sensitive index on that column alone. It is named
    // like an unnamed clause, so "Id INTEGER PRIMARY KEY" and "PRIMARY KEY (Id)" both give
    // "C_PK$Id". A column with both options gets two indexes.
    const std::vector<TQDBIndexField> one{TQDBIndexField{column.FieldName, false, false}};
    if (column.newPrimaryKey && column.PrimaryKey) AddIndexDef(aDefs, "C_PK$" + column.FieldName, one, ixPrimary);
    if (column.newUnique && column.Unique) AddIndexDef(aDefs, "C_Unique$" + column.FieldName, one, ixUnique);
  }
}

// Runs aBody; a failure other than a refusal inside a transaction is
// raised again as aCode with aFormat around the failure's message.
template <typename TBody>
void Wrapped(int32_t aCode, const char* aFormat, TBody aBody) {
  try {
    aBody();
  } catch (const EQDBException& e) {
    // Rethrown untouched so that its own code still tells the caller that the transaction was the
    // reason.
    if (IsTransactionRefusal(e.NativeError())) throw;
    QDBRaise(aCode, aFormat, {std::string(e.what())});
  } catch (const std::exception& e) {
    QDBRaise(aCode, aFormat, {std::string(e.what())});
  }
}

void CreateTable(TQDBDDLCreateTable& aStatement, TQDBQuery* aQuery) {
  // Declared before the table in each of these functions, so it is destroyed after it and outlives
  // the table's use of the database.
  TStatementDatabase target(aQuery, aStatement.DatabaseName, aStatement.Password, "ExternalDb");
  TQDBTable table;
  target.Bind(table, aStatement.TableName, aStatement.IntoMemory);
  // CREATE demands a type for each column, so FieldType is known here. Length is 0 for types that
  // take none.
  for (const TSQLFieldDef& column : aStatement.SQLFieldDefs)
    ApplyColumn(column, table.AdvFieldDefs.Add(column.FieldName, column.FieldType, column.Length));
  AddIndexes(aStatement, table.AdvIndexDefs);
  // IF NOT EXISTS looks at the table name only. An existing table with other columns is left as it
  // is, without an error.
  if (table.Exists()) {
    if (aStatement.FCreateIfNotExists) return;
    // Raised outside Wrapped, so the caller sees 30247 itself and not the general creation error.
    QDBRaise(30247, SQDBCannotCreateTableExists, {aStatement.TableName});
  }
  Wrapped(30248, SQDBErrorCreatingTable, [&] { table.CreateTable(); });
}

// Whether IF EXISTS was written is not looked at, since a missing table ends the statement quietly
// either way.
void DropTable(TQDBDDLDropTable& aStatement, TQDBQuery* aQuery) {
  TStatementDatabase target(aQuery, aStatement.DatabaseName, aStatement.Password, "ExternalDb");
  TQDBTable table;
  target.Bind(table, aStatement.TableName, aStatement.IntoMemory);
  // A table that is not there is already dropped, so scripts that drop
  // and create a table run the same on new and on existing files.
  if (!table.Exists()) return;
  Wrapped(30250, SQDBErrorDroppingTable, [&] { table.DeleteTable(); });
}

void TruncateTable(TQDBDDLTruncateTable& aStatement, TQDBQuery* aQuery) {
  TStatementDatabase target(aQuery, aStatement.DatabaseName, aStatement.Password, "ExternalDb");
  TQDBTable table;
  target.Bind(table, aStatement.TableName, aStatement.IntoMemory);
  // There is no check that the table exists. A failure to empty it is reported as 30491 with the
  // reason inside.
  Wrapped(30491, SQDBErrorTruncatingTable, [&] { table.EmptyTable(); });
}

void AlterTable(TQDBDDLAlterTable& aStatement, TQDBQuery* aQuery) {
  TStatementDatabase target(aQuery, aStatement.DatabaseName, aStatement.Password, "ExternalDb");
  TQDBTable table;
  target.Bind(table, aStatement.TableName, aStatement.IntoMemory);
  // Errors raised inside this body, such as 30351 or 30259, also pass through Wrapped. The caller
  // gets 30265 with their message in it.
  Wrapped(30265, SQDBErrorAlteringTable, [&] {
    // Opening loads the table's detailed definitions.
    table.Open();
    // The definitions are still used after closing, and the changes below run on the closed table.
    table.Close();
    // Column and index changes are collected in the definitions and applied by one
    // RestructureTable at the end. The flag stays false for renames, which act directly, and for
    // an ADD that finds nothing to do.
    bool restructure = false;
    switch (aStatement.AlterType) {
      case atAdd:
        for (const TSQLFieldDef& column : aStatement.SQLFieldDefs) {
          // Columns added earlier in this loop are in the same list, so naming a new column twice
          // in one ADD is refused as well.
          if (table.AdvFieldDefs.Find(column.FieldName)) {
            if (column.CreateIfNotExists) continue;
            QDBRaise(30351, SQDBFieldByNameAlreadyExists, {column.FieldName});
          }
          ApplyColumn(column, table.AdvFieldDefs.Add(column.FieldName, column.FieldType, column.Length));
          restructure = true;
        }
        if (!aStatement.Indexes.empty()) restructure = true;
        AddIndexes(aStatement, table.AdvIndexDefs);
        break;
      case atModify:
        // Starts from the stored definition and overwrites only the written properties. A missing
        // column stops the statement before the restructure, so no part of the change is applied.
        for (const TSQLFieldDef& column : aStatement.SQLFieldDefs) {
          TQDBAdvFieldDef* def = table.AdvFieldDefs.Find(column.FieldName);
          if (!def) QDBRaise(30259, SQDBFieldNotFound, {column.FieldName});
          ApplyColumn(column, *def);
        }
        AddIndexes(aStatement, table.AdvIndexDefs);
        restructure = true;
        break;
      case atDrop:
        for (const std::string& name : aStatement.DropColumnNamesList) table.AdvFieldDefs.Delete(name);
        restructure = true;
        break;
      case atRenameColumn:
        // Pairs are carried out one after another in the order written, so a later pair works on
        // the names the earlier ones left.
        for (size_t i = 0; i < aStatement.RenameColumnOldNamesList.size(); ++i)
          table.RenameField(aStatement.RenameColumnOldNamesList[i], aStatement.RenameColumnNewNamesList[i]);
        break;
      case atRenameTable:
        table.RenameTable(aStatement.NewTableName);
        break;
    }
    if (!restructure) return;
    std::string log;
    // A failed restructure reports through its result and the log text. Raising here turns that
    // into an error with the log as its message.
    if (!table.RestructureTable(log)) QDBRaise(30347, SQDBRestructureTableError, {log});
  });
}

void CreateIndex(TQDBDDLCreateIndex& aStatement, TQDBQuery* aQuery) {
  TStatementDatabase target(aQuery, aStatement.DatabaseFileName, aStatement.Password, "TEMP_DB");
  TQDBTable table;
  target.Bind(table, aStatement.TableName, aStatement.InMemory);
  // A temporary list, used only so that AddIndexDef can build the joined column lists. Its single
  // entry is then handed to AddIndex piece by piece.
  TQDBAdvIndexDefs one;
  AddIndexDef(one, aStatement.IndexName, aStatement.QDBIndexFields, aStatement.Unique ? ixUnique : 0);
  // Not run through Wrapped, unlike the table statements, so errors from opening the table or
  // adding the index keep their own codes.
  table.Open();
  table.AddIndex(one[0].Name, one[0].Fields, one[0].Options, one[0].DescFields, one[0].CaseInsFields);
  table.Close();
}

void DropIndex(TQDBDDLDropIndex& aStatement, TQDBQuery* aQuery) {
  TStatementDatabase target(aQuery, aStatement.DatabaseFileName, aStatement.Password, "TEMP_DB");
  TQDBTable table;
  target.Bind(table, aStatement.TableName, aStatement.InMemory);
  table.Open();
  table.DeleteIndex(aStatement.IndexName);
  table.Close();
}

}  // namespace

// Returns false, having done nothing, when the command is none of these kinds, and true once one
// has run. Failures come out as exceptions, not as false. The rename class derives from the ALTER
// TABLE class, so that cast catches it too.
bool RunTableDDL(TQDBSQLCommand& aCommand, TQDBQuery* aQuery) {
  // RENAME TABLE is an ALTER TABLE ... RENAME TO.
  if (auto* s = dynamic_cast<TQDBDDLCreateTable*>(&aCommand))
    CreateTable(*s, aQuery);
  else if (auto* s = dynamic_cast<TQDBDDLDropTable*>(&aCommand))
    DropTable(*s, aQuery);
  else if (auto* s = dynamic_cast<TQDBDDLTruncateTable*>(&aCommand))
    TruncateTable(*s, aQuery);
  else if (auto* s = dynamic_cast<TQDBDDLAlterTable*>(&aCommand))
    AlterTable(*s, aQuery);
  else if (auto* s = dynamic_cast<TQDBDDLCreateIndex*>(&aCommand))
    CreateIndex(*s, aQuery);
  else if (auto* s = dynamic_cast<TQDBDDLDropIndex*>(&aCommand))
    DropIndex(*s, aQuery);
  else
    return false;
  return true;
}

}  // namespace qdbexec
