// QDBExpressions: parsed conditions and values, for SQL statements, column
// defaults, dataset filters and record location.
//
// TQDBExpression parses from the token cursor of a lexer by recursive
// descent with backtracking: an alternative that fails puts the cursor
// back where it started, so several may be tried at one place. A parse
// leaves the cursor on the first token after the expression; a failed
// parse raises the engine error of the place and leaves no tree.
//
// What callers may rely on:
// - SQL conditions and dataset filters are three-valued: a comparison,
//   LIKE, IN or BETWEEN with a null operand is unknown, and only true rows
//   pass a filter (IsTrue). Conditions built for locating records and for
//   record-match searches are two-valued: a null sorts below every value
//   and locating a null key finds the null rows.
// - Number literals are read in the invariant form ('.' as decimal point),
//   whatever the user's locale.
// - `x LIKE 'abc%'` (no ESCAPE, no '_' before the one trailing '%') is
//   served as the prefix comparison x = 'abc'; any other pattern goes to
//   the pattern matcher.
// - As a record condition the expression reads the cursor's table fields
//   (by name, without regard to case) from the record buffer it is given,
//   and offers index scan conditions for its top-level AND terms (=, <,
//   <=, >, >=, BETWEEN, IS [NOT] NULL between a column and a constant, on
//   an index's first column), so a filtered cursor can walk an index
//   instead of every record. A scan constant is used only when it converts
//   to the column's type exactly: intcol = 1.5 offers nothing, intcol <
//   1.5 offers intcol <= 1.
// - A sub-query raises 30196 until query execution installs its executor
//   (QDBSetSubqueryExecutor).
//
// QDBInstallExpressionEngine installs the column-default parser of the
// table layer, so defaults written as expressions (CURRENT_DATE, 2 * 3)
// are evaluated for each new record. Call it once at start-up.
//
// Thread safety: an expression requires external synchronisation;
// QDBInstallExpressionEngine is safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QDBCursor.h"
#include "QDBExprNodes.h"
#include "QDBLexer.h"

// A table cursor as the row source of an expression: the cursor's table
// fields, read from a record buffer in the cursor's layout.
class TQDBCursorRowSource : public TQDBRowSource {
public:
  explicit TQDBCursorRowSource(TQDBCursor* aCursor);
  TQDBCursor* Cursor() const { return LCursor; }
  // The record read from now on (the cursor's current record when null).
  void SetRecordBuffer(const uint8_t* aRecordBuffer) { LRecordBuffer = aRecordBuffer; }
  // Another name the table's columns may be qualified with (a statement's
  // alias of the table); empty for none.
  void SetTableAlias(std::string aAlias) { FTableAlias = std::move(aAlias); }

  int32_t FieldCount() const override;
  int32_t FindField(std::string_view aTableName, std::string_view aFieldName) const override;
  std::string FieldName(int32_t aFieldNo) const override;
  TQDBAdvancedFieldType FieldType(int32_t aFieldNo) const override;
  int32_t FieldSize(int32_t aFieldNo) const override;
  void GetFieldValue(int32_t aFieldNo, TQDBVariant& aValue) override;
  bool LastAutoinc(std::string_view aTable, bool aInMemory, std::string_view aColumn, int64_t& aValue) override;

private:
  struct TSlot {
    int32_t Offset;
    int32_t FixedSize;  // 0: read through the field manager
    TQDBBaseFieldType Type;
  };
  TQDBCursor* LCursor;
  const uint8_t* LRecordBuffer = nullptr;
  std::string FTableAlias;
  std::vector<TSlot> FSlots;
};

class TQDBExpression : public TQDBRecordCondition {
public:
  TQDBExpression();
  ~TQDBExpression() override;
  TQDBExpression(const TQDBExpression&) = delete;
  TQDBExpression& operator=(const TQDBExpression&) = delete;

  // A condition from the lexer's current token: 30118 when the command
  // has no tokens left, 30066 when no condition starts there. The AND
  // terms of the root are gathered into one AND node.
  void ParseForBooleanExpression(void* aDataset, TQDBLexer* aLexer);
  // A value; nothing parsable leaves the expression empty (IsEmpty).
  // 30136 when the command has no tokens left.
  void ParseForValueExpression(void* aDataset, TQDBLexer* aLexer);
  // A sub-query that may yield several columns; 30497 when none follows.
  void ParseForRowSubqueryExpression(void* aDataset, TQDBLexer* aLexer);
  // A column default: true only when the whole text is one expression
  // that reads no row; any error gives false.
  bool ParseForDefaultValueExpression(const std::string& aDefaultValue);
  // A dataset filter over the cursor's fields (30119 for an empty text);
  // with aPartialKey a text constant ending in '*' compares as a prefix.
  void ParseForFilter(TQDBCursor* aCursor, const std::string& aFilter, bool aCaseInsensitive, bool aPartialKey);
  // field1 = value1 AND field2 = value2 ... from a ";"-separated list
  // (30112 when the counts differ); two-valued.
  void ParseForLocate(TQDBCursor* aCursor, const std::string& aFieldNames, const std::vector<TQDBVariant>& aKeyValues,
                      bool aCaseInsensitive, bool aPartialKey);
  // field op value, two-valued; aOperator is doEQ .. doLE.
  void ParseForIsAnyRecordMatchCondition(TQDBCursor* aCursor, const std::string& aFieldName, TQDBDataOperator aOperator,
                                         const TQDBVariant& aValue);

  // Binds column references (30197 for an unknown name).
  void AssignRowSource(TQDBRowSource* aSource);
  void AssignCursor(TQDBCursor* aCursor);

  // Evaluates the tree (null when it is empty); without
  // aTrueFalseNullLogic a null result becomes false.
  TQDBVariant GetValue(bool aTrueFalseNullLogic = true);
  // The condition's truth; 30110 without a tree.
  TQDBTruth GetTruth();
  bool GetResult() { return GetTruth() == tvTrue; }

  bool IsEmpty() const { return !FRootExprNode; }
  bool IsField() const;
  bool IsFieldsExpression() const;
  // 30198 when the tree is not one column reference.
  void GetFieldInfo(std::string& aTableName, std::string& aFieldName) const;
  TQDBAdvancedFieldType GetDataType() const;
  int32_t GetDataSize() const;
  bool IsAggregated() const;
  bool IsAggregatedCountAll() const;
  void Init();
  void Accumulate();
  void SetCountAll(int64_t aRecordCount);

  // A row sub-query (ParseForRowSubqueryExpression): the first row's
  // value of column aFieldNo (null without rows; 20246 for a column it
  // does not have). The sub-query runs on the first call after a reset.
  void GetSubqueryFieldValue(int32_t aFieldNo, TQDBVariant& aValue);
  void ResetSubqueryFieldValues() { FRowSubqueryDone = false; }

  TQDBExprNode* Root() const { return FRootExprNode.get(); }
  TQDBExprContext& Context() { return FContext; }

  // The AND-terms of the condition: the children of a root AND, else the
  // root itself (none for an empty expression).
  std::vector<TQDBExprNode*> AndTerms() const;
  // A condition made of some AND-terms of other conditions (their AND when
  // several), for placing parts of a WHERE or ON condition where their
  // columns can be read. The nodes stay their owners': the new expression
  // only links them, so it must not outlive them, and a term is bound to
  // the rows of the one place it was given to. It parses and evaluates as
  // the first owner does (its lexer, data set and logic options).
  static std::unique_ptr<TQDBExpression> ForTerms(const TQDBExpression& aOwner,
                                                  const std::vector<TQDBExprNode*>& aTerms);

  // TQDBRecordCondition
  bool IsTrue(TQDBCursor& aCursor, const uint8_t* aRecordBuffer) override;
  void CreateIndexScanConditions(TQDBCursor& aCursor, std::vector<TQDBScanSearchCondition>& aConditions) override;

  // The alias a bound cursor's columns answer to besides the table's name
  // (set before AssignCursor).
  std::string FTableAlias;
  bool FCaseInsensitive = false;
  bool FPartialKey = false;
  bool F3ValueLogic = true;
  bool FInMemory = false;
  std::string FDatabaseName;
  std::string FSessionName;
  // The token list the expression was parsed from (its sub-queries are
  // run from it); null before a parse.
  TQDBLexer* Lexer() const { return LLex; }

private:
  friend class TQDBExprParser;
  void Reset();
  // A new parse from aLexer: the old tree goes.
  void Begin(void* aDataset, TQDBLexer* aLexer);
  void Bind(TQDBCursor* aCursor);

  TQDBLexer* LLex = nullptr;
  std::unique_ptr<TQDBLexer> FOwnLexer;  // for texts this object tokenized
  void* LDataset = nullptr;
  TQDBCursor* LCursor = nullptr;
  std::unique_ptr<TQDBCursorRowSource> FCursorSource;
  std::unique_ptr<TQDBExprNode> FRootExprNode;
  TQDBExprContext FContext;
  // Filter texts: a text constant ending in '*' is a prefix.
  bool FStarPrefix = false;
  bool FHasSubquery = false;
  bool FHasAggregate = false;
  bool FRowSubqueryDone = false;
  std::vector<TQDBMemPtr> FScanKeys;
  // ForTerms: the linked terms (the root itself, or the root AND's
  // children), given back to their owners instead of being freed.
  bool FBorrowsTerms = false;
  bool FBorrowedAnd = false;  // the root AND is this one's own
};

// Filters a cursor by a filter text (or removes its filter for an empty
// text): the text is parsed against the cursor's fields and installed as
// its filter expression.
void QDBSetCursorFilter(TQDBCursor& aCursor, const std::string& aFilter, bool aCaseInsensitive, bool aPartialKey);
// Locates the first record of the cursor's view whose fields equal the key
// values (two-valued); on success it is the current record.
bool QDBLocateRecord(TQDBTableCursor& aCursor, const std::string& aFieldNames,
                     const std::vector<TQDBVariant>& aKeyValues, bool aCaseInsensitive, bool aPartialKey);

// A condition as short text for plans: columns, constants, comparisons,
// AND, OR, NOT and IS [NOT] NULL written out, anything else "expression".
std::string QDBDescribeCondition(const TQDBExprNode* aNode);

// Installs the column-default parser of the table layer.
void QDBInstallExpressionEngine();
