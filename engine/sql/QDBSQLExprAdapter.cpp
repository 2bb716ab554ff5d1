// The statement parser's side of the expression parser: every expression
// of a statement is parsed here, from the command's token cursor, and
// remembered with the normalised text of the tokens it took.
#include "QDBBase.h"
#include "QDBExprParser.h"
#include "QDBExpressions.h"
#include "QDBSQLProcessor.h"
#include "QDBSQLSelect.h"
#include "QDBSQLText.h"

// Deleting needs the complete class for its destructor to run, so this body lives where the
// expression headers are included.
void TQDBExpressionDeleter::operator()(TQDBExpression* aExpression) const { delete aExpression; }

namespace {

enum TExprKind { ekValue, ekBoolean, ekRowSubquery };

// The expression parser takes tokens straight from the shared lexer. When it finds no expression
// the cursor goes back to where it began and the result has a null Expr, so a caller tests for
// that instead of catching an error.
TQDBSQLExpr ParseExpression(TQDBLexer* aLex, TQDBQuery* aQuery, TExprKind aKind) {
  const int32_t first = aLex->GetCurrentTokenNo();
  TQDBExpressionPtr expr(new TQDBExpression());
  switch (aKind) {
    case ekValue: expr->ParseForValueExpression(aQuery, aLex); break;
    case ekBoolean: expr->ParseForBooleanExpression(aQuery, aLex); break;
    case ekRowSubquery: expr->ParseForRowSubqueryExpression(aQuery, aLex); break;
  }
  TQDBSQLExpr out;
  if (expr->IsEmpty()) {
    aLex->SetCurrentTokenNo(first);
    return out;
  }
  const TSQLCommand& command = aLex->GetCommands()[size_t(aLex->CurrentCommandNo())];
  out.Text = QDBSQLTokensText(command, first, aLex->GetCurrentTokenNo());
  // TPseudonymReplacer goes back to this token to parse the same expression again when it needs a
  // copy.
  out.FirstTokenNo = first;
  out.Expr = std::move(expr);
  return out;
}

}  // namespace

TQDBSQLExpr TQDBSQLCommand::ParseValueExpression() {
  TQDBSQLExpr out = ParseExpression(LLex, LQuery, ekValue);
  // Parsing moved the lexer but not the command's own Token, which would otherwise still hold the
  // expression's first token.
  ReadCurrent();
  return out;
}

TQDBSQLExpr TQDBSQLCommand::ParseBooleanExpression() {
  TQDBSQLExpr out = ParseExpression(LLex, LQuery, ekBoolean);
  ReadCurrent();
  return out;
}

TQDBSQLExpr TQDBSQLCommand::ParseRowSubqueryExpression() {
  TQDBSQLExpr out = ParseExpression(LLex, LQuery, ekRowSubquery);
  ReadCurrent();
  return out;
}

// Both names are left untouched when the answer is false.
bool QDBSQLExprFieldInfo(const TQDBSQLExpr& aExpr, std::string& aTableName, std::string& aFieldName) {
  if (!aExpr.Expr || !aExpr.Expr->IsField()) return false;
  aExpr.Expr->GetFieldInfo(aTableName, aFieldName);
  return true;
}

// The expression must have been parsed: a null Expr is not tested for here.
TQDBVariant QDBSQLExprEvaluate(TQDBSQLExpr& aExpr) { return aExpr.Expr->GetValue(); }

namespace {

class TPseudonymReplacer {
public:
  TPseudonymReplacer(const std::vector<TQDBSelectListItem>& aSelectList, TQDBLexer* aLex, TQDBExpression& aOwner)
      : FSelectList(aSelectList), LLex(aLex), FOwner(aOwner) {}

  // The owning pointer is taken by reference so that a replacement lands in the parent's own slot.
  // With a + 1 AS b in the select list, b > 5 becomes a + 1 > 5.
  void Walk(std::unique_ptr<TQDBExprNode>& aNode) {
    if (!aNode) return;
    if (auto* field = dynamic_cast<TQDBExprNodeField*>(aNode.get())) {
      // A name with a table part means that table's column, not a pseudonym.
      if (!field->FTableName.empty()) return;
      // When two items share a pseudonym, the first in the list wins.
      for (const TQDBSelectListItem& item : FSelectList)
        if (!item.Pseudonym.empty() && QDBSameName(item.Pseudonym, field->FFieldName)) {
          // The copy is not walked again: an item may name its own column
          // (a + 1 AS a).
          aNode = Copy(item);
          return;
        }
      return;
    }
    // Names inside a sub-query are left as written.
    if (dynamic_cast<TQDBExprNodeSubquery*>(aNode.get())) return;
    WalkChildren(*aNode);
  }

  void WalkChildren(TQDBExprNode& aNode) {
    for (auto& child : aNode.Children) Walk(child);
    // A CASE node keeps operands outside Children, so they are walked one by one; an absent one is
    // null, and Walk returns at once.
    if (auto* c = dynamic_cast<TQDBExprNodeCase*>(&aNode)) {
      for (auto& n : c->FWhenExpressions) Walk(n);
      for (auto& n : c->FResultExpressions) Walk(n);
      for (auto& n : c->FCoalesceNodes) Walk(n);
      Walk(c->FElseResultExpression);
      Walk(c->FInputExpression);
    }
  }

private:
  std::unique_ptr<TQDBExprNode> Copy(const TQDBSelectListItem& aItem) {
    if (!aItem.IsExpression) return std::make_unique<TQDBExprNodeField>(aItem.TableName, aItem.FieldName);
    // The lexer is shared with the statement's parser, so its position is put back after the item
    // is parsed again. It must still stand on the command that the select list came from.
    const int32_t saved = LLex->GetCurrentTokenNo();
    LLex->SetCurrentTokenNo(aItem.ValueExpr.FirstTokenNo);
    std::unique_ptr<TQDBExprNode> copy = TQDBExprParser(*LLex, FOwner).ParseValueExpression();
    LLex->SetCurrentTokenNo(saved);
    return copy;
  }

  const std::vector<TQDBSelectListItem>& FSelectList;
  TQDBLexer* LLex;
  TQDBExpression& FOwner;
};

}  // namespace

void QDBSQLReplacePseudonyms(TQDBSQLExpr& aCondition, const std::vector<TQDBSelectListItem>& aSelectList,
                             TQDBLexer* aLex) {
  if (!aCondition.Expr || !aCondition.Expr->Root()) return;
  // Only nodes below the root can be replaced; the root itself stays.
  TPseudonymReplacer(aSelectList, aLex, *aCondition.Expr).WalkChildren(*aCondition.Expr->Root());
}
