// Conditions made of AND-terms of other conditions: the parts of a WHERE
// or ON condition that query execution places at different operators.
#include "QDBExprNodes.h"
#include "QDBExpressions.h"

std::vector<TQDBExprNode*> TQDBExpression::AndTerms() const {
  std::vector<TQDBExprNode*> out;
  if (!FRootExprNode) return out;
  if (FRootExprNode->Operator == doAND && dynamic_cast<TQDBExprNodeBoolean*>(FRootExprNode.get())) {
    for (const auto& c : FRootExprNode->Children) out.push_back(c.get());
    return out;
  }
  out.push_back(FRootExprNode.get());
  return out;
}

std::unique_ptr<TQDBExpression> TQDBExpression::ForTerms(const TQDBExpression& aOwner,
                                                         const std::vector<TQDBExprNode*>& aTerms) {
  auto e = std::make_unique<TQDBExpression>();
  e->LLex = aOwner.LLex;
  e->LDataset = aOwner.LDataset;
  e->FContext.Lexer = aOwner.FContext.Lexer;
  e->FContext.Dataset = aOwner.FContext.Dataset;
  e->FCaseInsensitive = aOwner.FCaseInsensitive;
  e->FPartialKey = aOwner.FPartialKey;
  e->F3ValueLogic = aOwner.F3ValueLogic;
  e->FInMemory = aOwner.FInMemory;
  e->FDatabaseName = aOwner.FDatabaseName;
  e->FSessionName = aOwner.FSessionName;
  e->FTableAlias = aOwner.FTableAlias;
  if (aTerms.empty()) return e;
  e->FBorrowsTerms = true;
  if (aTerms.size() == 1) {
    e->FRootExprNode.reset(aTerms[0]);
    return e;
  }
  auto root = std::make_unique<TQDBExprNodeBoolean>(doAND);
  for (TQDBExprNode* t : aTerms) root->Children.emplace_back(t);
  e->FRootExprNode = std::move(root);
  e->FBorrowedAnd = true;
  return e;
}

std::string QDBDescribeCondition(const TQDBExprNode* aNode) {
  if (!aNode) return {};
  if (auto* f = dynamic_cast<const TQDBExprNodeField*>(aNode))
    return f->FTableName.empty() ? f->FFieldName : f->FTableName + "." + f->FFieldName;
  if (dynamic_cast<const TQDBExprNodeParam*>(aNode)) return "?";
  if (dynamic_cast<const TQDBExprNodeConst*>(aNode)) {
    const TQDBVariant& v = aNode->Value;
    if (v.IsNull()) return "NULL";
    if (QDBIsStringFieldType(v.DataType())) return "'" + v.AsAnsiString() + "'";
    return v.AsAnsiString();
  }
  const auto& c = aNode->Children;
  auto child = [&](size_t i) { return i < c.size() ? QDBDescribeCondition(c[i].get()) : std::string(); };
  switch (aNode->Operator) {
    case doEQ: case doNE: case doGT: case doLT: case doGE: case doLE:
      if (dynamic_cast<const TQDBExprNodeComparison*>(aNode))
        return child(0) + " " + QDBOperatorName(aNode->Operator) + " " + child(1);
      break;
    case doAND: case doOR: {
      std::string s;
      for (size_t i = 0; i < c.size(); ++i) s += (i ? std::string(" ") + QDBOperatorName(aNode->Operator) + " " : "") + child(i);
      return aNode->Operator == doOR ? "(" + s + ")" : s;
    }
    case doADD: {
      // One node for a sum; a subtracted term is a unary minus below it.
      std::string s;
      for (size_t i = 0; i < c.size(); ++i) {
        const TQDBExprNode* t = c[i].get();
        if (t->Operator == doSUB && t->Children.size() == 1)
          s += (i ? " - " : "-") + QDBDescribeCondition(t->Children[0].get());
        else
          s += (i ? " + " : "") + QDBDescribeCondition(t);
      }
      return s;
    }
    case doMUL: case doDIV:
      if (c.size() == 2) return child(0) + " " + QDBOperatorName(aNode->Operator) + " " + child(1);
      break;
    case doNOT: return "NOT (" + child(0) + ")";
    case doISNULL: return child(0) + " IS NULL";
    case doISNOTNULL: return child(0) + " IS NOT NULL";
    default: break;
  }
  return "expression";
}
