// QDBRelationalAlgebra: the relational operators ("AO" objects) a query is
// executed by, the tree built from a parsed query, and the plan text of it.
//
// A query (TQDBSQLUnion and its TQDBSQLSelect blocks) becomes a tree of
// operators: table access at the leaves, then joins, grouping, the select
// list, set operations, sorting and TOP. Executing the root executes its
// children first; each operator then has its rows, whose columns are its
// field links, read through OpenRows. The root's result table is the
// statement's result (a cursor along its sort index), unless the query is
// served live from its one base table.
//
// What callers may rely on:
// - Conditions are three-valued: only rows for which WHERE, ON and HAVING
//   are true pass. Join keys and grouping compare with the typed values'
//   rules; nulls never match in a join and form one group in GROUP BY. An
//   equality joins by key only between columns that sort alike (numbers,
//   texts, dates); any other stays a condition.
// - Each AND-term of WHERE, and of an inner join's ON, goes to the lowest
//   operator that can read all its columns: a stored table's cursor (its
//   index scans then serve it below joins), an inner join as a key, or a
//   join as its filter; never below an outer join. What no operator takes
//   is checked over the whole source.
// - Without GROUP BY an aggregate query gives exactly one row, also for no
//   input rows (COUNT 0, other aggregates null). COUNT(*) alone over one
//   table without condition takes the table's record count.
// - Set operations pair columns by position (inputs of different widths
//   raise 10330) or by name with CORRESPONDING; every pair takes part in
//   duplicate removal and matching, binary columns (BYTES, BLOB, GUID)
//   compared byte for byte; a result column takes the common type of its
//   pair and the larger size, so no value is cut or converted lossily.
// - The stored tables of a tree are locked (shared) all or none before it
//   runs and released after it, also on error; on a file open multi-user
//   a table another session holds against readers is waited for (see
//   TQDBTreeLocks), 20225 when the wait runs out.
// - The smaller input of an inner or full join is its outer input; which
//   one was taken changes only the order of the joined rows.
// - Every operator but a stored table writes its rows into a result table
//   of its own, a temporary table on the TEMP database that spills to its
//   private file beyond its memory share. Sorting, grouping, duplicate
//   removal, set operations and merge joins read their input along an
//   index of its result table (found or made), never by sorting rows in
//   memory; a join replays the right rows of one key by bookmarks. So the
//   memory a query holds stays bounded whatever its input size (apart
//   from a bit per row of a few views, and the rows of one group of equal
//   keys where a set operation pairs BLOB columns, long texts or a number
//   with a text). A BLOB column cannot be a sort, group or DISTINCT column: 20295.
// - A stored table's BLOB columns are read only when the block names them
//   (or selects *). A table of another database file (file.table) is read
//   through the query's host, which opens that file.
// - Errors are EQDBException with the codes of the operators (10305
//   unknown column, 10404 ambiguous column, 30144 unusable WHERE, 20244
//   unusable HAVING, 30195 unknown ORDER BY column, 10337 / 10339 empty
//   column pairing); a failed execution leaves no result.
// - QDBDescribePlan gives the operator tree, one operator per line, the
//   children indented below it, with each table's access path.
//
// Thread safety: a tree belongs to the statement that built it and
// requires external synchronisation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QDBCursor.h"
#include "QDBExprNodes.h"
#include "QDBExpressions.h"
#include "QDBSQLSelect.h"
#include "QDBVariant.h"

class TQDBSQLHost;

// One output column of an operator.
struct TQDBFieldLink {
  std::string FieldName;    // the name inside its source
  std::string DisplayName;  // the output name (alias)
  std::string TableName;    // table alias or name the column belongs to
  std::string BaseTableName;  // the stored table's name when it has an alias
  TQDBAdvancedFieldType FieldType = aftUnknown;
  int32_t FieldSize = 0;
  bool IsHidden = false;  // carried along, not part of the visible result
  // The right column of a NATURAL or USING pair: found only by its table's
  // name, so that the pair's name means the left column.
  bool IsMerged = false;
};

using TQDBAORow = std::vector<TQDBVariant>;

// The rows of one operator as the row source of expressions: column
// references resolve against the field links, then against the outer row
// of an enclosing query (correlated sub-queries).
class TQDBAORowSource : public TQDBRowSource {
public:
  TQDBAORowSource(const std::vector<TQDBFieldLink>* aLinks, TQDBRowSource* aOuter) : LLinks(aLinks), LOuter(aOuter) {}
  void SetRow(const TQDBAORow* aRow) { LRow = aRow; }

  int32_t FieldCount() const override;
  int32_t FindField(std::string_view aTableName, std::string_view aFieldName) const override;
  int32_t FindFieldByName(std::string_view aTableName, std::string_view aFieldName) const override;
  std::string FieldName(int32_t aFieldNo) const override;
  TQDBAdvancedFieldType FieldType(int32_t aFieldNo) const override;
  int32_t FieldSize(int32_t aFieldNo) const override;
  void GetFieldValue(int32_t aFieldNo, TQDBVariant& aValue) override;

private:
  const std::vector<TQDBFieldLink>* LLinks;
  TQDBRowSource* LOuter;
  const TQDBAORow* LRow = nullptr;
};

class TQDBAO;

// What every operator of one execution shares.
struct TQDBAOContext {
  TQDBQuery* Query = nullptr;
  TQDBSQLHost* Host = nullptr;
  TQDBRowSource* OuterRow = nullptr;  // the enclosing query's row
  // The operator whose result table is the statement's result: its text
  // columns keep their declared sizes, which the result shows. Every other
  // result table is private to the tree and sizes its texts to its values.
  const TQDBAO* ResultAO = nullptr;
};

// One column of a requested order.
struct TQDBAOSortKey {
  int32_t FieldNo = -1;
  bool Descending = false;
};

class TQDBTableDataCursor;

// Reads the rows of an operator one at a time, in the order it was opened
// with: a cursor of a result table (owned) or of a stored table (a link),
// each record decoded into Row(). Columns flagged to be skipped stay
// null. Bookmarks name a row of this reader's order; GoTo makes it current
// again, so that Next continues after it.
class TQDBAORowReader {
public:
  explicit TQDBAORowReader(std::unique_ptr<TQDBTableCursor> aOwned);
  TQDBAORowReader(TQDBTableCursor& aLinked, const std::vector<bool>* aSkipColumn);
  ~TQDBAORowReader();
  // Moves to the next row (the first after Rewind); false past the last.
  bool Next();
  void Rewind();
  TQDBCursorPosition Bookmark() const;
  void GoTo(const TQDBCursorPosition& aBookmark);
  const TQDBAORow& Row() const { return FRow; }
  TQDBAORow& Row() { return FRow; }
  TQDBTableCursor& Cursor() { return *LCursor; }

private:
  void ReadRow();
  std::unique_ptr<TQDBTableCursor> FOwned;
  TQDBTableCursor* LCursor;
  const std::vector<bool>* LSkipColumn = nullptr;
  TQDBAORow FRow;
};

// The result table of an operator: a temporary table named
// "TEMPORARY_TABLE_" + GUID whose columns are the operator's field links
// (hidden ones too), created with the first row. A column whose type is not
// known before its values (an expression over an outer row) takes the type
// of its first value; a computed text longer than its column makes the
// table be rebuilt with a wider one, so no value is ever cut. A compact
// table (one no statement shows) starts its variable-length text columns
// narrow and widens them the same way, doubling, so that rows cost what
// their values need rather than what the source columns declare. The table
// is removed when the object goes; readers must go first.
class TQDBAOResultTable {
public:
  TQDBAOResultTable(const std::vector<TQDBFieldLink>& aLinks, TQDBAOContext& aContext, bool aCompact = false);
  ~TQDBAOResultTable();
  TQDBAOResultTable(const TQDBAOResultTable&) = delete;
  TQDBAOResultTable& operator=(const TQDBAOResultTable&) = delete;

  void Append(const TQDBAORow& aRow);
  int64_t RecordCount() const { return FRecordCount; }
  // A reader along an index over the columns (found or made as a temporary
  // index), or in insertion order when aOrder is empty.
  std::unique_ptr<TQDBAORowReader> Open(const std::vector<TQDBAOSortKey>& aOrder);
  // A cursor of its own on the table, along the order; for the statement's
  // result.
  std::unique_ptr<TQDBTableDataCursor> OpenCursor(const std::vector<TQDBAOSortKey>& aOrder);
  const TQDBFieldDefs& FieldDefs();
  const std::string& TableName() const { return FTableName; }
  // The index (found or made) over the columns; empty for no order.
  std::string IndexFor(const std::vector<TQDBAOSortKey>& aOrder);

private:
  void Create();
  void CheckFits(const TQDBAORow& aRow);
  void Rebuild();
  void WriteRow(const TQDBAORow& aRow);

  std::vector<TQDBFieldLink> FLinks;
  std::vector<std::string> FNames;
  std::vector<bool> FTypeUnsettled;  // no value has told the type yet
  bool FCompact;
  TQDBSessionContext* LSession;
  bool FDisableTempFiles;
  std::string FTableName;
  std::unique_ptr<TQDBTableDataCursor> FWriter;
  int64_t FRecordCount = 0;
};

class TQDBAO {
public:
  virtual ~TQDBAO();
  // Executes the children, then produces this operator's rows.
  virtual void Execute(TQDBAOContext& aContext) = 0;
  // One line naming the operator and what it does.
  virtual std::string DescribeSelf() const = 0;
  // The rows after Execute, in the given order (or the operator's own
  // when it is empty). One reader at a time.
  virtual std::unique_ptr<TQDBAORowReader> OpenRows(TQDBAOContext& aContext, const std::vector<TQDBAOSortKey>& aOrder);
  virtual int64_t RecordCount();
  // Where the rows are kept and in what order they read (the statement's
  // result cursor is made on it).
  virtual TQDBAOResultTable* ResultTable() { return FResult.get(); }
  virtual std::vector<TQDBAOSortKey> ResultOrder() const { return {}; }

  const std::vector<TQDBFieldLink>& FieldLinks() const { return FFieldLinks; }
  int32_t FieldCount() const { return int32_t(FFieldLinks.size()); }
  TQDBAO* LeftAO() const { return FLeftAO.get(); }
  TQDBAO* RightAO() const { return FRightAO.get(); }
  // The field links of this operator's output that the column reference
  // names (by output or source name, and table when given). A table part
  // names a table by its alias (or its name when it has none); the stored
  // name of an aliased table counts only when no column is named so.
  std::vector<int32_t> FindFields(const std::string& aTableName, const std::string& aFieldName) const;
  // Some column of the output belongs to a table known by this name or alias.
  bool KnowsTableAs(const std::string& aTableName) const;
  // The one column a reference names: 10305 when none, 10404 when several.
  int32_t FieldNoOf(const std::string& aTableName, const std::string& aFieldName) const;

  std::string FTableAlias;
  std::unique_ptr<TQDBAO> FLeftAO;
  std::unique_ptr<TQDBAO> FRightAO;

protected:
  // A new, empty result table for this operator's links.
  TQDBAOResultTable& NewResult(TQDBAOContext& aContext);

  std::vector<TQDBFieldLink> FFieldLinks;
  std::unique_ptr<TQDBAOResultTable> FResult;
};

// A stored table: its records, read through its cursor with the pushed
// filter, or only its record count when that is all the query needs.
class TQDBAOTable : public TQDBAO {
public:
  explicit TQDBAOTable(const TQDBTableReference& aReference) : LReference(&aReference) {}
  // The table goes back to the host that opened it.
  ~TQDBAOTable() override;
  void Execute(TQDBAOContext& aContext) override;
  std::string DescribeSelf() const override;
  // In the table's own order its cursor is read directly; another order
  // copies the rows into a result table first, which is indexed.
  std::unique_ptr<TQDBAORowReader> OpenRows(TQDBAOContext& aContext, const std::vector<TQDBAOSortKey>& aOrder) override;
  int64_t RecordCount() override;
  // Opens the table for its columns (the tree is resolved before rows).
  void Prepare(TQDBAOContext& aContext);
  std::string TableName() const { return LReference->TableName; }
  // The query knows the table by an alias other than its stored name.
  bool HasAlias() const;
  // Adds an AND-term of aOwner that reads only this table's columns to the
  // table's filter, which the cursor serves through index scan conditions
  // where an index fits; the term must outlive the operator.
  void PushFilter(const TQDBExpression& aOwner, TQDBExprNode* aTerm);
  bool HasFilter() const { return bool(FFilter); }
  // Takes the table's shared lock for the execution (one try, no wait;
  // false when another session holds it against readers) and gives it
  // back; releasing a table not locked does nothing.
  bool LockForRead();
  void UnlockForRead();

  bool FCountOnly = false;
  int64_t FStoredCount = 0;
  // Columns the query never names are not read (they stay null): reading
  // every note body to list captions would be most of the work, and every
  // column read is carried through each result table above.
  std::vector<bool> FSkipColumn;

private:
  const TQDBTableReference* LReference;
  TQDBSQLHost* LHost = nullptr;
  std::unique_ptr<TQDBTableCursor> FCursor;
  // The pushed terms, and the condition linking them.
  std::vector<TQDBExprNode*> FFilterTerms;
  std::unique_ptr<TQDBExpression> FFilter;
  bool FLocked = false;
};

// A sub-query in FROM: the rows of its own tree.
class TQDBAOSubquery : public TQDBAO {
public:
  explicit TQDBAOSubquery(TQDBSQLUnion& aQuery, std::string aAlias);
  void Execute(TQDBAOContext& aContext) override;
  std::string DescribeSelf() const override { return "Subquery " + FTableAlias; }
  std::unique_ptr<TQDBAORowReader> OpenRows(TQDBAOContext& aContext, const std::vector<TQDBAOSortKey>& aOrder) override {
    return FLeftAO->OpenRows(aContext, aOrder);
  }
  int64_t RecordCount() override { return FLeftAO->RecordCount(); }

private:
  TQDBSQLUnion& LQuery;
  bool FExecuted = false;
};

class TQDBAOJoin : public TQDBAO {
public:
  // Joins the two children (already in FLeftAO / FRightAO). Equal-named
  // columns for a natural join, the listed ones for USING; ON is checked
  // for every candidate pair.
  TQDBAOJoin(std::unique_ptr<TQDBAO> aLeft, std::unique_ptr<TQDBAO> aRight, TQDBJoinType aJoinType,
             TQDBExpression* aOnCondition, bool aNatural, const std::vector<std::string>& aUsing);
  void Execute(TQDBAOContext& aContext) override;
  std::string DescribeSelf() const override;
  // Equalities between the two sides (of WHERE, or of ON) become join
  // keys; the condition itself is still checked. 10334 when both columns
  // of a pair lie on one side.
  void TakeEqualityKeys(const std::vector<std::pair<int32_t, int32_t>>& aKeys);
  // What is left of the ON condition once its keys (and, for an inner
  // join, the terms its inputs took) are out: checked for every pair of
  // key-equal rows.
  void SetOnTerms(const TQDBExpression& aOwner, const std::vector<TQDBExprNode*>& aTerms);
  // An AND-term of WHERE (or of an inner join's ON) that reads columns of
  // both inputs: checked on every joined row.
  void PushFilter(const TQDBExpression& aOwner, TQDBExprNode* aTerm);

  TQDBJoinType FJoinType;
  std::vector<std::pair<int32_t, int32_t>> FKeys;  // left column, right column
  // The last execution took the right input as the outer one (it was the
  // smaller input of an inner or full join).
  bool FOuterIsRight = false;

private:
  void BuildLinks();
  TQDBExpression* LOnCondition;
  std::unique_ptr<TQDBExpression> FOnRest;
  std::vector<TQDBExprNode*> FFilterTerms;
  std::unique_ptr<TQDBExpression> FFilter;
  std::vector<int32_t> FHiddenRight;  // right columns merged by NATURAL / USING
};

// Grouping and aggregation, the select list and HAVING of one block.
class TQDBAOGroupBy : public TQDBAO {
public:
  TQDBAOGroupBy(std::unique_ptr<TQDBAO> aSource, TQDBSQLSelect& aSelect);
  void Execute(TQDBAOContext& aContext) override;
  std::string DescribeSelf() const override;

private:
  TQDBSQLSelect& LSelect;
  // A group column: a column of the input, or the value of a select-list
  // expression whose alias GROUP BY names.
  struct TGroupKey {
    int32_t FieldNo = -1;
    TQDBExpression* Expr = nullptr;
  };
  std::vector<TGroupKey> FGroupKeys;
  std::vector<int32_t> FItemColumns;  // per output column: input column, or -1 for an expression
  std::vector<TQDBExpression*> FItemExprs;
};

// The select list over its child: columns and expressions, DISTINCT.
class TQDBAOTableExpr : public TQDBAO {
public:
  TQDBAOTableExpr(std::unique_ptr<TQDBAO> aSource, TQDBSQLSelect& aSelect);
  void Execute(TQDBAOContext& aContext) override;
  std::string DescribeSelf() const override;
  bool FDistinct = false;

private:
  std::vector<int32_t> FItemColumns;  // per output column: input column, or -1 for an expression
  std::vector<TQDBExpression*> FItemExprs;
};

// Rows of the child failing a condition dropped: what is left of WHERE
// once its terms went where their columns can be read.
class TQDBAOFilter : public TQDBAO {
public:
  TQDBAOFilter(std::unique_ptr<TQDBAO> aSource, std::unique_ptr<TQDBExpression> aCondition);
  void Execute(TQDBAOContext& aContext) override;
  std::string DescribeSelf() const override;

private:
  std::unique_ptr<TQDBExpression> FCondition;
};

enum TQDBUnionType : uint8_t { autUnion, autIntersect, autExcept };

class TQDBAOUnion : public TQDBAO {
public:
  TQDBAOUnion(std::unique_ptr<TQDBAO> aLeft, std::unique_ptr<TQDBAO> aRight, TQDBUnionType aType, bool aAll,
              bool aCorresponding, const std::vector<std::string>& aFields);
  void Execute(TQDBAOContext& aContext) override;
  std::string DescribeSelf() const override;

private:
  void PairColumns();
  TQDBUnionType FUnionType;
  bool FAll;
  bool FCorresponding;
  std::vector<std::string> FCorrespondingFields;
  std::vector<std::pair<int32_t, int32_t>> FPairs;
};

// ORDER BY: its child's rows read along an index over the sort columns.
class TQDBAOSort : public TQDBAO {
public:
  TQDBAOSort(std::unique_ptr<TQDBAO> aSource, const std::vector<TQDBSortSpecification>& aSpecs);
  void Execute(TQDBAOContext& aContext) override { FLeftAO->Execute(aContext); }
  std::string DescribeSelf() const override;
  std::unique_ptr<TQDBAORowReader> OpenRows(TQDBAOContext& aContext, const std::vector<TQDBAOSortKey>& aOrder) override {
    return FLeftAO->OpenRows(aContext, aOrder.empty() ? FColumns : aOrder);
  }
  int64_t RecordCount() override { return FLeftAO->RecordCount(); }
  TQDBAOResultTable* ResultTable() override;
  std::vector<TQDBAOSortKey> ResultOrder() const override { return FColumns; }

private:
  std::vector<TQDBAOSortKey> FColumns;
};

// TOP n [, m]: at most n rows from the m-th on.
class TQDBAOSQLTopRowCount : public TQDBAO {
public:
  TQDBAOSQLTopRowCount(std::unique_ptr<TQDBAO> aSource, int64_t aFirstRowNo, int64_t aTopRowCount);
  void Execute(TQDBAOContext& aContext) override;
  std::string DescribeSelf() const override;

private:
  int64_t FFirstRowNo;
  int64_t FTopRowCount;
};

// How often and how far apart the tables of a tree are tried for their
// locks before execution gives up with 20225; the values are the engine's
// (900 tries 100 ms apart), settable for programs that must not wait so long.
struct TQDBTreeLockRetry {
  int32_t TryCount = 900;
  int32_t DelayMS = 100;
};
TQDBTreeLockRetry& QDBTreeLockRetry();

// The locks of every stored table of a tree, held while it executes: all
// are taken, or none (a failed attempt gives back what it took and waits
// before the next). The destructor releases them, also on error.
// Errors: 20225 "Table is locked" when the tries run out, 20226 when a
// release between tries fails, 20227 when the release after execution does.
class TQDBTreeLocks {
public:
  TQDBTreeLocks(TQDBAO& aRoot, TQDBAOContext& aContext);
  ~TQDBTreeLocks();
  // Releases the locks now, raising 20227 when that fails.
  void Release();

private:
  bool ReleaseAll();
  std::vector<TQDBAOTable*> FTables;
};

// Builds the operator tree of a whole query (its ORDER BY included).
std::unique_ptr<TQDBAO> QDBBuildAOTree(TQDBSQLUnion& aQuery, TQDBAOContext& aContext);
std::unique_ptr<TQDBAO> QDBBuildSelectAO(TQDBSQLSelect& aSelect, TQDBAOContext& aContext);

// The operator tree as text, one operator per line, children indented.
std::string QDBDescribePlan(const TQDBAO& aRoot);
// Builds the tree of a parsed query without running it and describes it.
std::string QDBDescribeQueryPlan(TQDBSQLUnion& aQuery);
// The same for any statement: empty for one that is no query.
std::string QDBDescribeStatementPlan(TQDBSQLCommand& aCommand);

// An ORDER BY column written as a number: its 1-based position (0 when the
// name is no number, -1 when the number is too large to be one).
int32_t QDBAOOrderPosition(const std::string& aName);

// Writes a value into field aFieldNo of the record being inserted (BLOB
// values through a stream); null leaves the field null.
void QDBAOWriteValue(TQDBTableCursor& aCursor, int32_t aFieldNo, const TQDBVariant& aValue);

// Compares two values two-valued: nulls equal each other and sort lowest.
int QDBAOCompareValues(const TQDBVariant& a, const TQDBVariant& b);
