// QDBSQLSelect: queries as parsed trees: the union tree of SELECT blocks,
// the blocks with their select lists, FROM references and join trees,
// conditions, grouping and sort specifications.
//
// Grammar of a query (keywords without regard to case):
//   query   := term {(UNION | EXCEPT | MINUS) [ALL] [CORRESPONDING [BY (names)]] term} [ORDER BY ...]
//   term    := primary {INTERSECT [ALL] [CORRESPONDING [BY (names)]] primary}
//   primary := ( query ) | select block
// so INTERSECT binds tighter and every level is left-deep. A block is
//   SELECT [ALL | DISTINCT] [TOP n [, m]] list [INTO [MEMORY [IMMEDIATE]] [db .] table]
//   FROM ref {, ref} [WHERE c] [GROUP BY columns] [HAVING c] [ORDER BY specs]
// and a FROM reference is a table ([MEMORY] [db .] table [alias] [PASSWORD
// p]), a sub-query, or a parenthesised reference, followed by any number of
// joins that fold left-deep.
//
// What callers may rely on: a query owns its whole tree; an ORDER BY on the
// last block of a set operation sorts the whole result; INTO is allowed on
// a single block only (20272 inside a set operation).
//
// Thread safety: as QDBSQLProcessor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QDBSQLProcessor.h"

class TQDBSQLUnion;
class TQDBSQLSelect;

enum TQDBTableType : uint8_t { attTable, attJoinedTable, attSubQuery };
enum TQDBJoinType : uint8_t { ajtCross, ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter };
enum TQDBQueryExprType : uint8_t { qetSelect, qetUnion, qetExcept, qetIntersect };

struct TQDBSortSpecification {
  std::string TableName;
  std::string ColumnName;  // a 1-based position when it is a number
  bool Descending = false;
};

struct TQDBSelectListItem {
  std::string TableName;
  bool AllFields = false;  // table.*
  std::string FieldName;
  bool IsExpression = false;
  bool IsDuplicatedField = false;
  TQDBSQLExpr ValueExpr;  // only for expressions
  std::string Pseudonym;
};

// A list of plain columns (GROUP BY, join and CORRESPONDING lists).
struct TQDBFields {
  std::vector<TQDBSelectListItem> Items;

  int32_t ItemCount() const { return int32_t(Items.size()); }
  void Append(TQDBSelectListItem aItem) { Items.push_back(std::move(aItem)); }
};

// In a condition of a block, replaces each column reference without a
// table part that is named like the alias of a select-list item by a copy
// of that item (parsed again from the item's tokens in aLex), so that
// WHERE x > 1 may use an alias x of the same block. References inside
// sub-queries belong to those and stay; a condition that is nothing but
// such a reference stays as it is.
void QDBSQLReplacePseudonyms(TQDBSQLExpr& aCondition, const std::vector<TQDBSelectListItem>& aSelectList,
                             TQDBLexer* aLex);

class TQDBTableReference {
public:
  TQDBTableReference();
  ~TQDBTableReference();

  // Turns this reference into the join of its old content (moved into a
  // new LeftTable) with aRightNode.
  void MakeJoin(std::unique_ptr<TQDBTableReference> aRightNode, TQDBJoinType aJoinType, TQDBSQLExpr aOnCondition,
                std::vector<std::string> aFields, bool aIsNatural);
  // Makes this reference a sub-query parsed from the lexer's current token.
  void MakeSubQuery(TQDBLexer* aLex, TQDBQuery* aQuery);

  std::string Describe() const;

  TQDBTableType TableType = attTable;
  std::string DatabaseName;
  std::string TableName;
  std::string Pseudonym;
  std::string Password;
  bool InMemory = false;
  bool NaturalJoin = false;
  TQDBJoinType JoinType = ajtInner;
  std::unique_ptr<TQDBTableReference> LeftTable;
  std::unique_ptr<TQDBTableReference> RightTable;
  std::vector<std::string> UsingFields;
  TQDBSQLExpr SearchCondition;  // ON
  std::unique_ptr<TQDBSQLUnion> SubQuery;
};

// The part every row-yielding statement shares.
class TQDBSQLCursorCommand : public TQDBSQLCommand {
public:
  using TQDBSQLCommand::TQDBSQLCommand;

  // Query execution (QDBRelationalAlgebra): builds the operator tree of
  // the query, runs it and keeps its result until the next run or the
  // command goes.
  virtual bool AllConditionsApplied() { return true; }
  virtual void BuildAOTree(TQDBQuery* aQuery, bool aRequestLive, bool aAllowNotAppliedConditions,
                           TQDBCursor* aParentCursor, TQDBAO* aParentQueryAO);
  void ExecSQL(TQDBQuery* aQuery, bool aIsRoot, bool aRequestLive, bool& aReadOnly, TQDBAO* aParentQueryAO,
               TQDBCursor* aParentCursor) override;
  TQDBCursor* GetResultCursor() override;
  void CloseResult() override {
    FResult.reset();
    FRootTree.reset();
    RootAO = nullptr;
    ResultDataset = nullptr;
  }
  // The operator tree of the last build and the result of the last run
  // (shared pointers, so that this header need not see their classes).
  std::shared_ptr<TQDBAO> FRootTree;
  std::shared_ptr<class TQDBSQLResult> FResult;

  TQDBDataSet* ResultDataset = nullptr;
  std::string IntoDatabase;
  std::string IntoTable;
  bool IntoImmediate = false;
  std::vector<TQDBSortSpecification> OrderBySpecs;
  TQDBAO* RootAO = nullptr;

  int32_t OrderBySpecsCount() const { return int32_t(OrderBySpecs.size()); }

protected:
  // ORDER BY specs, the cursor on ORDER.
  void ParseOrderBy();
  std::string DescribeOrderBy() const;
};

class TQDBSQLSelect : public TQDBSQLCursorCommand {
public:
  // Parses one block starting at the lexer's current token.
  TQDBSQLSelect(TQDBLexer* aLex, TQDBQuery* aQuery) : TQDBSQLCursorCommand(aLex, aQuery) { Parse(); }
  ~TQDBSQLSelect() override;
  void Parse() override;
  std::string Describe() const override;
  // The clauses from WHERE on (empty when there are none).
  std::string DescribeTail() const;

  bool HasInto() const { return !IntoTable.empty(); }
  int32_t SelectListCount() const { return int32_t(SelectList.size()); }
  int32_t FromTablesCount() const { return int32_t(FromTables.size()); }

  bool Distinct = false;
  int64_t TopRowCount = -1;
  int64_t FirstRowNo = -1;
  bool AllFields = false;  // the list was a lone *
  std::vector<TQDBSelectListItem> SelectList;
  std::vector<std::unique_ptr<TQDBTableReference>> FromTables;
  TQDBSQLExpr SearchCondition;  // WHERE
  TQDBFields GroupByFields;
  TQDBSQLExpr HavingCondition;
  bool FSubqueryHasNotAppliedConditions = false;

private:
  void ParseSelectList();
  void AddSelectItem(TQDBSelectListItem aItem);
  void NameRepeatedColumns();
  void ParseInto();
  void ParseGroupBy();
  std::unique_ptr<TQDBTableReference> ReadTableReference(int32_t aBadCode, int32_t aNoneCode);
  std::unique_ptr<TQDBTableReference> ReadPrimaryReference(int32_t aBadCode, int32_t aNoneCode);
  void ReadJoins(std::unique_ptr<TQDBTableReference>& aReference);
  void ReplaceInJoins(TQDBTableReference& aReference);
};

class TQDBQueryExprNode {
public:
  TQDBQueryExprNode();
  ~TQDBQueryExprNode();

  // Turns this node into a binary node whose left child is its old content.
  void AddNode(TQDBQueryExprType aNewType, std::unique_ptr<TQDBQueryExprNode> aRightNode,
               std::vector<std::string> aColumnList, bool aCorresponding, bool aAll);
  bool HasInto() const;
  std::string Describe() const;

  TQDBQueryExprType NodeType = qetSelect;
  std::unique_ptr<TQDBQueryExprNode> Left;
  std::unique_ptr<TQDBQueryExprNode> Right;
  bool All = false;
  bool Corresponding = false;
  std::vector<std::string> CorrespondingFields;
  std::unique_ptr<TQDBSQLSelect> SelectCommand;  // for qetSelect
};

class TQDBSQLUnion : public TQDBSQLCursorCommand {
public:
  // Parses a whole query starting at the lexer's current token; it ends
  // before the first token that cannot continue it.
  TQDBSQLUnion(TQDBLexer* aLex, TQDBQuery* aQuery) : TQDBSQLCursorCommand(aLex, aQuery) { Parse(); }
  ~TQDBSQLUnion() override;
  void Parse() override;
  std::string Describe() const override;

  TQDBQueryExprNode* RootNode() const { return FRootNode.get(); }

  std::unique_ptr<TQDBQueryExprNode> FRootNode;

private:
  std::unique_ptr<TQDBQueryExprNode> ParseQuery(bool aTopLevel);
  std::unique_ptr<TQDBQueryExprNode> ParseTerm();
  std::unique_ptr<TQDBQueryExprNode> ParsePrimary();
  bool ParseSetOperator(TQDBQueryExprType& aType, bool& aAll, bool& aCorresponding, std::vector<std::string>& aFields,
                        bool aIntersect);
};
