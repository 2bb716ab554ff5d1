// QDBExprParser: the recursive-descent parser behind TQDBExpression (the
// grammar is at the top of QDBExprParser.cpp).
//
// Each Parse function answers a node, or null when nothing of its kind
// starts at the cursor; it then leaves the cursor where it found it, so
// the caller can try another alternative. Once a construct is certain (a
// function name followed by "(", a CASE), a fault in it raises the engine
// error of that place. Nesting deeper than kMaxDepth operands raises 30064,
// so no text can exhaust the stack.
//
// Thread safety: a parser lives for one parse on one thread.
#pragma once

#include <memory>
#include <string>

#include "QDBExpressions.h"

class TQDBExprParser {
public:
  static constexpr int kMaxDepth = 600;

  TQDBExprParser(TQDBLexer& aLexer, TQDBExpression& aExpression);

  std::unique_ptr<TQDBExprNode> ParseCondition();
  std::unique_ptr<TQDBExprNode> ParseValueExpression();
  std::unique_ptr<TQDBExprNodeSubquery> ParseSubquery();
  bool AtSubquery() const;

  TToken Cur() const;
  int32_t Pos() const;
  void Seek(int32_t aPos);
  [[noreturn]] void RaiseAt(int32_t aCode, const char* aFormat, const std::string& aText) const;

private:
  using TNode = std::unique_ptr<TQDBExprNode>;

  TToken Peek(int32_t aAhead) const;
  void Next();
  void Where(const TToken& aToken, int32_t& aLine, int32_t& aColumn) const;
  [[noreturn]] void RaiseExpected(int32_t aCode, const std::string& aExpected) const;
  [[noreturn]] void RaiseArgumentExpected(const std::string& aFunction) const;
  void Expect(bool aOk, int32_t aCode, const char* aExpected) const;
  void ExpectRightParen();
  TNode RequiredValue(const std::string& aFunction);

  TNode ParseAndTerm();
  TNode ParseNotTerm();
  TNode ParseIsTerm();
  TNode ParsePrimaryCondition();
  TNode ParsePredicate();
  TNode ParseConditionValue();
  TNode ParseLike(TNode aLeft, bool aNegated);
  TNode ParseExists();
  TNode MakeComparison(TQDBDataOperator aOperator, TNode aLeft, TNode aRight);

  TNode ParseAdditive();
  TNode ParseTerm();
  TNode ParseFactor();
  TNode ParseOperand();
  TNode ParseColumn();
  TNode ParseKeywordOperand(const TToken& aToken);
  TNode NumberLiteral(const TToken& aToken);
  TNode DateTimeLiteral(TReservedWord aWord);
  TNode ParseAggregate(TReservedWord aWord, const std::string& aName);
  TNode ParseCase();
  TNode ParseCoalesce();
  TNode ParseCast();
  TNode ParseExtract();
  TNode ParseLastAutoinc();
  TNode ParseDateModelFunction(TReservedWord aWord, const std::string& aName);
  TNode ParseSubstring();
  TNode ParsePosition(TReservedWord aWord);

  struct TDepthGuard {
    explicit TDepthGuard(TQDBExprParser& aParser);
    ~TDepthGuard() { --P.FDepth; }
    TQDBExprParser& P;
  };

  TQDBLexer& L;
  TQDBExpression& E;
  int FDepth = 0;
};
