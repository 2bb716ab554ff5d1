// The expression grammar (see QDBExpressions.h), lowest precedence first:
//   condition   := and-term {OR and-term}
//   and-term    := not-term {AND not-term}
//   not-term    := [NOT] is-term
//   is-term     := primary [IS [NOT] (TRUE | FALSE | UNKNOWN)]
//   primary     := predicate | "(" condition ")" | value
//   predicate   := value op [ALL | ANY | SOME] (value | sub-query)
//                | value [NOT] LIKE value [ESCAPE char]
//                | value IS [NOT] NULL
//                | value [NOT] BETWEEN value AND value
//                | value [NOT] IN "(" (sub-query | value {"," value}) ")"
//                | EXISTS "(" sub-query ")"
//   value       := concat;  concat := additive {"||" additive}
//   additive    := term {("+" | "-") term};  term := factor {("*" | "/") factor}
//   factor      := ["+" | "-"] operand
// Every predicate starts with a value, so the value is parsed once and the
// token after it picks the predicate; this is the same as trying each in
// turn from the same token, without parsing the value again for each.
#include "QDBExprParser.h"

#include <charconv>
#include <cmath>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"

namespace {

using TNode = std::unique_ptr<TQDBExprNode>;

// Codes of the raise sites of this parser.
enum : int32_t {
  kCodeMissingParen = 20261,
  // Besides a missing function argument, this is raised for an unknown ROUND mode and an unknown
  // EXTRACT field, then with the list of accepted words.
  kCodeArgumentExpected = 20262,
  kCodeThenExpected = 20263,
  kCodeEndExpected = 20264,
  kCodeAndExpected = 20265,
  kCodeFromExpected = 20266,
  kCodeCommaExpected = 20267,
  kCodeLeftParenExpected = 20268,
  kCodeAsExpected = 20269,
  kCodeInExpected = 20271,
};

std::string Ansi(const std::u16string& s) { return QDBWideToAnsi(s); }

bool IsWord(const TToken& t, TReservedWord w) { return TQDBLexer::IsReservedWord(t, w); }
// Operators arrive as tktString tokens whose whole text is the operator. A quoted '+' has another
// token type and so does not match.
bool IsOp(const TToken& t, const char16_t* aText) { return t.TokenType == tktString && t.Text == aText; }

// doUNDEFINED is the ordinary "no comparison here" answer. ParsePredicate then goes on to look for
// LIKE, BETWEEN, IN and IS.
TQDBDataOperator ComparisonOperator(const TToken& t) {
  if (t.TokenType != tktString) return doUNDEFINED;
  if (t.Text == u"=") return doEQ;
  if (t.Text == u"<>") return doNE;
  if (t.Text == u">") return doGT;
  if (t.Text == u"<") return doLT;
  if (t.Text == u">=") return doGE;
  if (t.Text == u"<=") return doLE;
  return doUNDEFINED;
}

TNode Const(const TQDBVariant& v) { return std::make_unique<TQDBExprNodeConst>(v); }

// Stands for the NULL keyword and for a parameter without a value. The null carries a 32-bit
// integer type because the variant needs some type.
TNode NullConst() { return Const(TQDBVariant(bftSignedInt32)); }

template <class T>
std::unique_ptr<T> Node(TQDBDataOperator aOperator) {
  return std::make_unique<T>(aOperator);
}

// Accepts a null pointer, since dynamic_cast of null gives null. ParseLike and MakeComparison rely
// on a true result for their static_cast to TQDBExprNodeConst.
bool IsStringConst(const TQDBExprNode* n) {
  auto* c = dynamic_cast<const TQDBExprNodeConst*>(n);
  return c && !c->Value.IsNull() && c->Value.IsStringDataType();
}

// Digits d at the given positions of a fixed-form text.
bool ReadGroup(const std::u16string& s, size_t aAt, size_t aDigits, int& aValue) {
  if (aAt + aDigits > s.size()) return false;
  aValue = 0;
  for (size_t i = aAt; i < aAt + aDigits; ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    aValue = aValue * 10 + (s[i] - u'0');
  }
  return true;
}

// The layout from aAt is year at 0 to 3, '-' at 4, month at 5 and 6, '-' at 7, day at 8 and 9. The
// groups are read first and fail on a short text, and y, m and d are used only once all three were
// read. The final answer is that of QDBEncodeDayNumber.
bool ParseFixedDate(const std::u16string& s, size_t aAt, int32_t& aDay) {
  int y, m, d;
  if (!ReadGroup(s, aAt, 4, y) || !ReadGroup(s, aAt + 5, 2, m) || !ReadGroup(s, aAt + 8, 2, d)) return false;
  if (s.size() < aAt + 10 || s[aAt + 4] != u'-' || s[aAt + 7] != u'-') return false;
  return QDBEncodeDayNumber(y, m, d, aDay);
}

// Gives milliseconds since midnight: 23:59:59 is ((23*60+59)*60+59)*1000 = 86399000, well inside
// 32 bits. A second of 60 is refused.
bool ParseFixedTime(const std::u16string& s, size_t aAt, int32_t& aMs) {
  int h, n, sec;
  if (!ReadGroup(s, aAt, 2, h) || !ReadGroup(s, aAt + 3, 2, n) || !ReadGroup(s, aAt + 6, 2, sec)) return false;
  if (s.size() < aAt + 8 || s[aAt + 2] != u':' || s[aAt + 5] != u':') return false;
  if (h > 23 || n > 59 || sec > 59) return false;
  aMs = ((h * 60 + n) * 60 + sec) * 1000;
  return true;
}

}  // namespace

// E works in both directions. Its F3ValueLogic, FCaseInsensitive and FStarPrefix are read while
// nodes are made, so they must be set before parsing starts. FHasSubquery and FHasAggregate are
// written as such parts are met.
TQDBExprParser::TQDBExprParser(TQDBLexer& aLexer, TQDBExpression& aExpression) : L(aLexer), E(aExpression) {}

// Returns a copy, so a token kept by a caller stays valid after the cursor moves. Past the last
// token the type is tktNone, which Where and ParseSubquery test for.
TToken TQDBExprParser::Cur() const {
  TToken t;
  L.GetCurrentToken(t);
  return t;
}

// Looks in the token list of the current command without moving the cursor. A position outside the
// command gives a default token, so callers can test the type of Peek(1) or Peek(2) without a
// bounds check of their own.
TToken TQDBExprParser::Peek(int32_t aAhead) const {
  TToken t;
  const int32_t p = Pos();
  const int32_t no = L.CurrentCommandNo();
  if (no < 0 || no >= L.NumCommands()) return t;
  const TSQLCommand& c = L.GetCommands()[size_t(no)];
  if (p + aAhead >= 0 && p + aAhead < c.NumTokens()) t = c.Tokens[size_t(p + aAhead)];
  return t;
}

int32_t TQDBExprParser::Pos() const { return L.GetCurrentTokenNo(); }
// Used with a position saved from Pos to undo a failed attempt. Only the cursor goes back: flags
// already set in E stay set.
void TQDBExprParser::Seek(int32_t aPos) { L.SetCurrentTokenNo(aPos); }
void TQDBExprParser::Next() { L.SetCurrentTokenNo(Pos() + 1); }

// Finds the position for an error message. Line and column are both 0 when there is no current
// command or it has no tokens.
void TQDBExprParser::Where(const TToken& aToken, int32_t& aLine, int32_t& aColumn) const {
  if (aToken.TokenType != tktNone) {
    aLine = aToken.LineNum;
    aColumn = aToken.ColumnNum;
    return;
  }
  // At the end of a command, the position of its last token.
  aLine = aColumn = 0;
  const int32_t no = L.CurrentCommandNo();
  if (no >= 0 && no < L.NumCommands() && !L.GetCommands()[size_t(no)].Tokens.empty()) {
    const TToken& last = L.GetCommands()[size_t(no)].Tokens.back();
    aLine = last.LineNum;
    aColumn = last.ColumnNum;
  }
}

// Reports the token under the cursor, so callers must raise before they step past the offending
// token. They also count on not coming back from here: ParseIsTerm, for one, would go on with an
// empty node.
void TQDBExprParser::RaiseExpected(int32_t aCode, const std::string& aExpected) const {
  const TToken t = Cur();
  int32_t line, column;
  Where(t, line, column);
  QDBRaise(aCode, SQDBTokenExpectedBut, {aExpected, Ansi(t.Text), line, column});
}

// aFormat must take the text, the line and the column, in this order.
void TQDBExprParser::RaiseAt(int32_t aCode, const char* aFormat, const std::string& aText) const {
  const TToken t = Cur();
  int32_t line, column;
  Where(t, line, column);
  QDBRaise(aCode, aFormat, {aText, line, column});
}

void TQDBExprParser::RaiseArgumentExpected(const std::string& aFunction) const {
  const TToken t = Cur();
  int32_t line, column;
  Where(t, line, column);
  QDBRaise(kCodeArgumentExpected, SQDBArgumentExpectedForFunctionAtLine, {aFunction, line, column});
}

// Only tests and does not move the cursor; the caller steps over the token itself. aExpected is a
// plain char pointer, so a check that passes builds no string.
void TQDBExprParser::Expect(bool aOk, int32_t aCode, const char* aExpected) const {
  if (!aOk) RaiseExpected(aCode, aExpected);
}

void TQDBExprParser::ExpectRightParen() {
  Expect(Cur().TokenType == tktRightParenthesis, kCodeMissingParen, ")");
  Next();
}

// Turns the quiet null of ParseValueExpression into an error. It is meant for places behind a
// function name and its "(", where no other reading of the tokens is left to try.
TNode TQDBExprParser::RequiredValue(const std::string& aFunction) {
  TNode n = ParseValueExpression();
  if (!n) RaiseArgumentExpected(aFunction);
  return n;
}

// Tests two tokens without moving. "((SELECT" does not match at the first parenthesis; ParseExists
// and ParseOperand step over the outer ones themselves.
bool TQDBExprParser::AtSubquery() const { return Cur().TokenType == tktLeftParenthesis && IsWord(Peek(1), rwSELECT); }

// Bounds the recursion. ParseNotTerm, ParsePrimaryCondition and ParseFactor each hold a guard, and
// nested parentheses, signs, NOTs and function arguments pass through at least one of them. One
// level of parentheses around a condition costs two counts, one around a value costs one.
TQDBExprParser::TDepthGuard::TDepthGuard(TQDBExprParser& aParser) : P(aParser) {
  if (++P.FDepth > kMaxDepth) {
    // The count is put back by hand because the destructor does not run for an object whose
    // constructor throws.
    --P.FDepth;
    P.RaiseAt(30064, SQDBUnexpectedTokenFoundAtLine, Ansi(P.Cur().Text));
  }
}

// ---------------------------------------------------------------------------
// Conditions

TNode TQDBExprParser::ParseCondition() {
  TNode left = ParseAndTerm();
  if (!left) return nullptr;
  while (IsWord(Cur(), rwOR)) {
    const int32_t p = Pos();
    Next();
    TNode right = ParseAndTerm();
    if (!right) {
      // With nothing usable after OR, the cursor returns to the OR and the part read so far is the
      // result. The caller then finds OR as the next token and decides what that means.
      Seek(p);
      break;
    }
    auto n = Node<TQDBExprNodeBoolean>(doOR);
    n->Children.push_back(std::move(left));
    n->Children.push_back(std::move(right));
    left = std::move(n);
  }
  return left;
}

// Collects the terms in one flat node, so a AND b AND c becomes AND(a, b, c) with three children,
// unlike the nested pairs of ParseCondition. Code that walks the tree must not expect two
// children. A single term is returned as it is, without a node around it.
TNode TQDBExprParser::ParseAndTerm() {
  TNode first = ParseNotTerm();
  if (!first || !IsWord(Cur(), rwAND)) return first;
  auto n = Node<TQDBExprNodeBoolean>(doAND);
  n->Children.push_back(std::move(first));
  while (IsWord(Cur(), rwAND)) {
    const int32_t p = Pos();
    Next();
    TNode term = ParseNotTerm();
    if (!term) {
      Seek(p);
      break;
    }
    n->Children.push_back(std::move(term));
  }
  return n;
}

// NOT binds more loosely than the predicates and the IS tests, so NOT a = 1 is NOT(a = 1) and NOT
// c IS TRUE is NOT(c IS TRUE). It calls itself for NOT NOT a, which keeps both nodes.
TNode TQDBExprParser::ParseNotTerm() {
  TDepthGuard guard(*this);
  if (!IsWord(Cur(), rwNOT)) return ParseIsTerm();
  const int32_t p = Pos();
  Next();
  TNode inner = ParseNotTerm();
  if (!inner) {
    Seek(p);
    return nullptr;
  }
  auto n = Node<TQDBExprNodeBoolean>(doNOT);
  n->Children.push_back(std::move(inner));
  return n;
}

// Applies one IS test to a whole condition. A plain "value IS NULL" has already been taken by
// ParsePredicate, so NULL gets here for cases such as a = 1 IS NULL, read as (a = 1) IS NULL.
TNode TQDBExprParser::ParseIsTerm() {
  TNode c = ParsePrimaryCondition();
  if (!c || !IsWord(Cur(), rwIS)) return c;
  Next();
  bool negated = false;
  if (IsWord(Cur(), rwNOT)) {
    negated = true;
    Next();
  }
  const TToken t = Cur();
  TNode n;
  if (IsWord(t, rwTRUE) || IsWord(t, rwFALSE)) {
    // The truth tests answer true or false, never unknown.
    auto test = Node<TQDBExprNodeBoolean>(IsWord(t, rwTRUE) ? doTRUE : doFALSE);
    test->Children.push_back(std::move(c));
    n = std::move(test);
  } else if (IsWord(t, rwUNKNOWN) || IsWord(t, rwNULL)) {
    // A condition is null exactly when it is unknown.
    auto test = Node<TQDBExprNodeBoolean>(doISNULL);
    test->Children.push_back(std::move(c));
    n = std::move(test);
  } else
    RaiseExpected(30067, "TRUE, FALSE or UNKNOWN");
  Next();
  // IS NOT is the plain NOT of the test. For an unknown condition c, c IS TRUE is false, so c IS
  // NOT TRUE is true.
  if (negated) {
    auto neg = Node<TQDBExprNodeBoolean>(doNOT);
    neg->Children.push_back(std::move(n));
    n = std::move(neg);
  }
  return n;
}

// A "(" may open a value or a condition, and the value reading is tried first. (a + b) > 3
// succeeds as a predicate. (a = 1 OR b = 2) fails there, because "=" stands where ")" is needed,
// and is read again from p as a condition.
TNode TQDBExprParser::ParsePrimaryCondition() {
  TDepthGuard guard(*this);
  const int32_t p = Pos();
  if (TNode n = ParsePredicate()) return n;
  Seek(p);
  if (Cur().TokenType == tktLeftParenthesis) {
    Next();
    TNode c = ParseCondition();
    if (c && Cur().TokenType == tktRightParenthesis) {
      Next();
      return c;
    }
  }
  // An inner condition that cannot be read, or a missing ")", also ends in null with the cursor
  // back at the start.
  Seek(p);
  return nullptr;
}

// The flag is set only when the sub-query is the whole operand: in (SELECT ...) + 1 the top node
// is an arithmetic one and the flag is left alone. Sub-queries after IN, EXISTS and a quantifier
// are read by ParseSubquery directly, since several rows are valid there.
TNode TQDBExprParser::ParseConditionValue() {
  TNode v = ParseValueExpression();
  // A sub-query standing alone as an operand must give one row.
  if (auto* s = dynamic_cast<TQDBExprNodeSubquery*>(v.get())) s->FMustHaveOneRow = true;
  return v;
}

// Up to the right side of a comparison, a failure gives null so that ParsePrimaryCondition can try
// another reading. Once LIKE, BETWEEN, IN or a quantifier has been seen, the predicate is settled
// and a missing part raises an error.
TNode TQDBExprParser::ParsePredicate() {
  // EXISTS has no value in front of it, so it must be tested before the left operand is read.
  if (IsWord(Cur(), rwEXISTS)) return ParseExists();
  TNode left = ParseConditionValue();
  if (!left) return nullptr;
  const TToken t = Cur();
  const TQDBDataOperator op = ComparisonOperator(t);
  if (op != doUNDEFINED) {
    const int32_t p = Pos();
    Next();
    const TToken q = Cur();
    if (IsWord(q, rwALL) || IsWord(q, rwANY) || IsWord(q, rwSOME)) {
      Next();
      if (!AtSubquery()) RaiseExpected(kCodeLeftParenExpected, "(");
      auto n = Node<TQDBExprNodeComparison>(op);
      // SOME is another word for ANY and shares its quantifier value.
      n->FQuantifier = IsWord(q, rwALL) ? qALL : qANY;
      // Quantified comparisons use three-valued logic whatever the expression's own setting;
      // MakeComparison takes that setting from E.
      n->F3ValueLogic = true;
      n->Children.push_back(std::move(left));
      n->Children.push_back(ParseSubquery());
      return n;
    }
    TNode right = ParseConditionValue();
    // No error yet. The null sends ParsePrimaryCondition back to the first token of the predicate,
    // from where it tries a condition in parentheses.
    if (!right) {
      Seek(p);
      return nullptr;
    }
    return MakeComparison(op, std::move(left), std::move(right));
  }
  bool negated = false;
  int32_t notPos = Pos();
  if (IsWord(t, rwNOT)) {
    // NOT is consumed only when LIKE, BETWEEN or IN follows it. Any other NOT after a value stays
    // under the cursor for the caller.
    const TToken after = Peek(1);
    if (IsWord(after, rwLIKE) || IsWord(after, rwBETWEEN) || IsWord(after, rwIN)) {
      negated = true;
      Next();
    }
  }
  const TToken w = Cur();
  if (IsWord(w, rwLIKE)) return ParseLike(std::move(left), negated);
  if (IsWord(w, rwBETWEEN)) {
    Next();
    // The bounds are read as values, which stop at AND, so the AND between them does not reach
    // ParseAndTerm. In a BETWEEN 1 AND 5 AND b = 2 the first AND is taken here and the second one
    // joins the two predicates.
    TNode lo = ParseConditionValue();
    if (!lo) RaiseArgumentExpected("BETWEEN");
    Expect(IsWord(Cur(), rwAND), kCodeAndExpected, "AND");
    Next();
    TNode hi = ParseConditionValue();
    if (!hi) RaiseArgumentExpected("BETWEEN");
    auto n = Node<TQDBExprNodeBoolean>(negated ? doNOTBETWEEN : doBETWEEN);
    // The children are the tested value, the low bound and the high bound, in this order for both
    // the plain and the negated operator.
    n->Children.push_back(std::move(left));
    n->Children.push_back(std::move(lo));
    n->Children.push_back(std::move(hi));
    return n;
  }
  if (IsWord(w, rwIN)) {
    Next();
    auto n = Node<TQDBExprNodeBoolean>(negated ? doNOTIN : doIN);
    // The first child is the tested value and the rest are what it is compared with: x IN (1, 2,
    // 3) gives four children.
    n->Children.push_back(std::move(left));
    // A sub-query directly after IN supplies the whole set and is marked by FInSubquery. With one
    // more pair of parentheses, x IN ((SELECT ...)), it becomes an item of a list and must give
    // one row.
    if (AtSubquery()) {
      n->FInSubquery = true;
      n->Children.push_back(ParseSubquery());
      return n;
    }
    Expect(Cur().TokenType == tktLeftParenthesis, kCodeLeftParenExpected, "(");
    Next();
    // At least one item is needed, and one after each comma: both "()" and "(1, )" raise the
    // missing argument error.
    for (;;) {
      TNode item = ParseConditionValue();
      if (!item) RaiseArgumentExpected("IN");
      n->Children.push_back(std::move(item));
      if (Cur().TokenType != tktComma) break;
      Next();
    }
    ExpectRightParen();
    return n;
  }
  Seek(notPos);
  if (IsWord(Cur(), rwIS)) {
    const int32_t p = Pos();
    Next();
    bool isNot = false;
    if (IsWord(Cur(), rwNOT)) {
      isNot = true;
      Next();
    }
    if (IsWord(Cur(), rwNULL)) {
      Next();
      // This form has an operator of its own for the negated case, while ParseIsTerm puts a NOT
      // node around the test.
      auto n = Node<TQDBExprNodeBoolean>(isNot ? doISNOTNULL : doISNULL);
      n->Children.push_back(std::move(left));
      return n;
    }
    // IS TRUE / FALSE / UNKNOWN belong to the is-term.
    Seek(p);
  }
  // No predicate follows: the value itself is the condition.
  return left;
}

// The cursor stands on LIKE, past a NOT if there was one. The result is either a LIKE node or, for
// a simple prefix pattern, a comparison node, so callers must not assume the node type.
TNode TQDBExprParser::ParseLike(TNode aLeft, bool aNegated) {
  Next();
  TNode pattern = ParseConditionValue();
  if (!pattern) RaiseArgumentExpected("LIKE");
  bool hasEscape = false;
  std::u16string escape;
  if (IsWord(Cur(), rwESCAPE)) {
    Next();
    const TToken e = Cur();
    // The escape must be one character, given as a quoted string or as a parameter that has a
    // value. The length part reads ParamValue only after the first part has shown that it is
    // there.
    if ((e.TokenType != tktQuotedString && !(e.TokenType == tktParameter && e.ParamValue)) ||
        (e.TokenType == tktQuotedString ? e.Text.size() : e.ParamValue->AsWideString().size()) != 1) {
      int32_t line, column;
      Where(e, line, column);
      QDBRaise(20294, SQDBInvalidEscapeCharacterLength, {line, column});
    }
    // The value of a parameter is copied at parse time. Setting another value later does not
    // change the escape held by the node.
    escape = e.TokenType == tktQuotedString ? e.Text : e.ParamValue->AsWideString();
    hasEscape = true;
    Next();
  }
  // A constant pattern of a prefix and one trailing '%' compares as a
  // prefix. Only when the prefix holds no '_' and no escape is given: the
  // comparison takes every character literally.
  if (!hasEscape && IsStringConst(pattern.get())) {
    const std::u16string text = static_cast<TQDBExprNodeConst*>(pattern.get())->Value.AsWideString();
    const size_t percent = text.find(u'%');
    // 'ab%' has its first '%' at index 2, the last of 3 characters, and becomes the prefix 'ab'.
    // 'a%b%' has its first at 1 and stays a LIKE, as does 'a_%' because of the '_'. A lone '%'
    // would leave no prefix and is kept out by the size test.
    if (text.size() >= 2 && percent == text.size() - 1 && text.find(u'_') == std::u16string::npos) {
      // The prefix starts as a copy of the constant, and its text is replaced through the setter
      // that fits its type, so wide text stays wide and ANSI text stays ANSI.
      TQDBVariant prefix(static_cast<TQDBExprNodeConst*>(pattern.get())->Value);
      if (prefix.IsWideStringDataType())
        prefix.SetAsWideString(text.substr(0, percent));
      else
        prefix.SetAsAnsiString(QDBWideToAnsi(text.substr(0, percent)));
      auto n = Node<TQDBExprNodeComparison>(aNegated ? doNE : doEQ);
      n->F3ValueLogic = E.F3ValueLogic;
      n->FPartialKey = true;
      n->FCaseInsensitive = E.FCaseInsensitive;
      n->Children.push_back(std::move(aLeft));
      n->Children.push_back(Const(prefix));
      return n;
    }
  }
  auto n = Node<TQDBExprNodeBoolean>(aNegated ? doNOTLIKE : doLIKE);
  n->FCaseInsensitive = E.FCaseInsensitive;
  n->FHasEscape = hasEscape;
  n->EscapeStr = escape;
  n->Children.push_back(std::move(aLeft));
  n->Children.push_back(std::move(pattern));
  return n;
}

// Copies the comparison settings of E into the node, so a later change in E does not reach nodes
// that already exist.
TNode TQDBExprParser::MakeComparison(TQDBDataOperator aOperator, TNode aLeft, TNode aRight) {
  auto n = Node<TQDBExprNodeComparison>(aOperator);
  n->F3ValueLogic = E.F3ValueLogic;
  n->FCaseInsensitive = E.FCaseInsensitive;
  // In a filter a text constant ending in '*' compares as a prefix.
  if (E.FStarPrefix && (aOperator == doEQ || aOperator == doNE) && IsStringConst(aRight.get())) {
    TQDBVariant& v = static_cast<TQDBExprNodeConst*>(aRight.get())->Value;
    const std::u16string text = v.AsWideString();
    // A lone '*' is compared as it is, since removing it would leave an empty prefix.
    if (text.size() >= 2 && text.back() == u'*') {
      // The constant is shortened in place, inside the node that becomes the right child below,
      // and keeps its wide or ANSI type.
      if (v.IsWideStringDataType())
        v.SetAsWideString(text.substr(0, text.size() - 1));
      else
        v.SetAsAnsiString(QDBWideToAnsi(text.substr(0, text.size() - 1)));
      n->FPartialKey = true;
    }
  }
  n->Children.push_back(std::move(aLeft));
  n->Children.push_back(std::move(aRight));
  return n;
}

TNode TQDBExprParser::ParseExists() {
  Next();
  // Any number of parentheses may stand around the sub-query.
  int32_t extra = 0;
  // Counts the outer parentheses only; the last one before SELECT belongs to ParseSubquery. EXISTS
  // ((SELECT ...)) gives extra = 1, and one ")" is then consumed after the sub-query's own.
  while (Cur().TokenType == tktLeftParenthesis && !IsWord(Peek(1), rwSELECT)) {
    ++extra;
    Next();
  }
  if (!AtSubquery()) RaiseExpected(kCodeLeftParenExpected, "(");
  auto sub = ParseSubquery();
  // EXISTS asks only whether there are rows, so a sub-query with several columns is acceptable
  // here.
  sub->FMustHaveOneField = false;
  for (; extra > 0; --extra) {
    if (Cur().TokenType != tktRightParenthesis) {
      int32_t line, column;
      Where(Cur(), line, column);
      QDBRaise(30492, SQDBMissingSymbolAtLine, {line, column});
    }
    Next();
  }
  auto n = Node<TQDBExprNodeBoolean>(doEXISTS);
  n->Children.push_back(std::move(sub));
  return n;
}

// The node refers to the tokens by command number and a range of token numbers, so it is
// meaningful only as long as the lexer holds the same commands. Syntax errors inside the sub-query
// are not found here, only a missing ")".
std::unique_ptr<TQDBExprNodeSubquery> TQDBExprParser::ParseSubquery() {
  // The cursor stands on "(" before SELECT. The sub-query's tokens are
  // recorded, not parsed: query execution builds it from them.
  auto n = std::make_unique<TQDBExprNodeSubquery>();
  n->FCommandNo = L.CurrentCommandNo();
  Next();
  n->FTokenNo = Pos();
  // Starts at 1 for the "(" just passed. In (SELECT MAX(b) FROM t) the parenthesis of MAX raises
  // it to 2 and its partner lowers it to 1, so only the last one ends the loop. Parentheses inside
  // quoted text are part of another token and do not count.
  int32_t depth = 1;
  for (;;) {
    const TToken t = Cur();
    if (t.TokenType == tktNone) {
      int32_t line, column;
      Where(t, line, column);
      QDBRaise(30492, SQDBMissingSymbolAtLine, {line, column});
    }
    if (t.TokenType == tktLeftParenthesis) ++depth;
    if (t.TokenType == tktRightParenthesis && --depth == 0) break;
    Next();
  }
  // The end is exclusive: it is the number of the closing ")". With "(" at 5 and SELECT a FROM t
  // behind it, FTokenNo is 6 and FEndTokenNo is 10.
  n->FEndTokenNo = Pos();
  Next();
  E.FHasSubquery = true;
  return n;
}

// ---------------------------------------------------------------------------
// Values

TNode TQDBExprParser::ParseValueExpression() {
  TNode first = ParseAdditive();
  if (!first || !IsOp(Cur(), u"||")) return first;
  auto n = Node<TQDBExprNodeStringFunction>(doCONCAT);
  n->Children.push_back(std::move(first));
  while (IsOp(Cur(), u"||")) {
    const int32_t p = Pos();
    Next();
    TNode part = ParseAdditive();
    if (!part) {
      Seek(p);
      break;
    }
    n->Children.push_back(std::move(part));
  }
  return n;
}

// Sums are one flat doADD node, and subtraction is expressed by negating the term: a - b + c
// becomes ADD(a, SUB(b), c). A doSUB node made here has one child and means its negative, not a
// difference of two operands.
TNode TQDBExprParser::ParseAdditive() {
  TNode first = ParseTerm();
  if (!first || !(IsOp(Cur(), u"+") || IsOp(Cur(), u"-"))) return first;
  auto n = Node<TQDBExprNodeArithmetic>(doADD);
  n->Children.push_back(std::move(first));
  while (IsOp(Cur(), u"+") || IsOp(Cur(), u"-")) {
    const bool minus = IsOp(Cur(), u"-");
    const int32_t p = Pos();
    Next();
    TNode term = ParseTerm();
    if (!term) {
      Seek(p);
      break;
    }
    auto* c = dynamic_cast<TQDBExprNodeConst*>(term.get());
    // A numeric constant is negated in place, without a node: a - 3 becomes ADD(a, -3). In a - -3
    // ParseFactor has already made -3, which turns into 3 here.
    if (minus && c && c->Value.IsNumericDataType())
      c->Value.InvertValue();
    else if (minus) {
      auto neg = Node<TQDBExprNodeArithmetic>(doSUB);
      neg->Children.push_back(std::move(term));
      term = std::move(neg);
    }
    n->Children.push_back(std::move(term));
  }
  // When the first operator had no term after it, the sum holds only its first operand, which is
  // returned without the node. The cursor is back on that operator.
  if (n->Children.size() == 1) return std::move(n->Children[0]);
  return n;
}

// Groups from the left in nested pairs, because division depends on the order: a / b * c is
// MUL(DIV(a, b), c), not a / (b * c).
TNode TQDBExprParser::ParseTerm() {
  TNode left = ParseFactor();
  if (!left) return nullptr;
  while (IsOp(Cur(), u"*") || IsOp(Cur(), u"/")) {
    const TQDBDataOperator op = IsOp(Cur(), u"*") ? doMUL : doDIV;
    const int32_t p = Pos();
    Next();
    TNode right = ParseFactor();
    if (!right) {
      Seek(p);
      break;
    }
    auto n = Node<TQDBExprNodeArithmetic>(op);
    n->Children.push_back(std::move(left));
    n->Children.push_back(std::move(right));
    left = std::move(n);
  }
  return left;
}

// Signs may repeat, each taking one level of recursion: for - - 5 the inner call returns -5 and
// the outer one inverts it to 5. A plus sign leaves no node behind.
TNode TQDBExprParser::ParseFactor() {
  const TToken t = Cur();
  TDepthGuard guard(*this);
  if (IsOp(t, u"+") || IsOp(t, u"-")) {
    const int32_t p = Pos();
    Next();
    TNode operand = ParseFactor();
    if (!operand) {
      Seek(p);
      return nullptr;
    }
    if (IsOp(t, u"+")) return operand;
    // A negative number literal is a constant of its own.
    if (auto* c = dynamic_cast<TQDBExprNodeConst*>(operand.get()); c && c->Value.IsNumericDataType()) {
      c->Value.InvertValue();
      return operand;
    }
    auto n = Node<TQDBExprNodeArithmetic>(doSUB);
    n->Children.push_back(std::move(operand));
    return n;
  }
  return ParseOperand();
}

// The text has no sign, which ParseFactor applies afterwards. The digits of the lowest 64-bit
// value, 9223372036854775808, are above INT64_MAX and so take the floating-point path below.
TNode TQDBExprParser::NumberLiteral(const TToken& t) {
  const std::string text = Ansi(t.Text);
  TQDBVariant v;
  if (t.TokenType == tktInt) {
    uint64_t n = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must have been consumed and the value must fit a signed 64-bit integer.
    // Otherwise the same text is read again as a double.
    if (r.ec == std::errc() && r.ptr == text.data() + text.size() && n <= uint64_t(INT64_MAX)) {
      // 2147483646 is the largest literal stored in 32 bits; from 2147483647 on the constant is a
      // 64-bit one.
      if (n < 2147483647u) {
        v.Clear(bftSignedInt32);
        v.SetAsInteger(int32_t(n));
      } else {
        v.Clear(bftSignedInt64);
        v.SetAsInt64(int64_t(n));
      }
      return Const(v);
    }
  }
  // Floats, and integers too large for 64 bits, in the invariant form.
  double d = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  // On a range error from_chars leaves d unchanged, so strtod is asked instead: it gives infinity
  // for 1e999 and zero or nearly zero for 1e-999. Such literals are therefore accepted, and only
  // malformed text raises.
  if (r.ec == std::errc::result_out_of_range)
    d = std::strtod(text.c_str(), nullptr);
  else if (r.ec != std::errc() || r.ptr != text.data() + text.size())
    RaiseAt(30062, "Invalid numeric symbol '%s' at line %d, column %d", text);
  v.Clear(bftDouble);
  v.SetAsDouble(d);
  return Const(v);
}

// The cursor stands on the keyword. The quoted text must match its form to the character:
// '2024-01-05' is read as a date, '2024-1-5' is refused for its length.
TNode TQDBExprParser::DateTimeLiteral(TReservedWord aWord) {
  Next();
  const TToken t = Cur();
  const bool date = aWord == rwDATE, time = aWord == rwTIME;
  const int32_t notString = date ? 20283 : (time ? 20285 : 20287);
  const int32_t notParsed = date ? 20284 : (time ? 20286 : 20288);
  if (t.TokenType != tktQuotedString) {
    int32_t line, column;
    Where(t, line, column);
    QDBRaise(notString, date ? SQDBDateStringExpectedYYYYMMDD : SQDBTimeStringExpectedHH, {Ansi(t.Text), line, column});
  }
  const std::u16string& s = t.Text;
  TQDBVariant v;
  // Days and milliseconds are kept apart, and a timestamp passes both on as a pair.
  int32_t day = 0, ms = 0;
  bool ok;
  if (date) {
    ok = s.size() == 10 && ParseFixedDate(s, 0, day);
    v.Clear(bftDate);
    if (ok) v.SetAsQDBDate(day);
  } else if (time) {
    ok = s.size() == 8 && ParseFixedTime(s, 0, ms);
    v.Clear(bftTime);
    if (ok) v.SetAsQDBTime(ms);
  } else {
    // 19 characters are 10 for the date, one space at index 10 and 8 for the time from index 11.
    // The size is tested first, so s[10] exists when it is read.
    ok = s.size() == 19 && ParseFixedDate(s, 0, day) && s[10] == u' ' && ParseFixedTime(s, 11, ms);
    v.Clear(bftDateTime);
    if (ok) v.SetAsQDBDateTime({day, ms});
  }
  // Raised before the cursor moves on, so the message shows the rejected text and its position.
  if (!ok) RaiseExpected(notParsed, date ? "YYYY-MM-DD" : (time ? "HH:MM:SS" : "YYYY-MM-DD HH:MM:SS"));
  Next();
  return Const(v);
}

// Chooses by the type of the current token. On each path that returns null the cursor is where it
// was on entry, which the callers need for trying another reading.
TNode TQDBExprParser::ParseOperand() {
  const TToken t = Cur();
  switch (t.TokenType) {
    case tktInt:
    case tktFloat: {
      // The literal is converted before the cursor moves, so an error about a bad number points at
      // the number itself.
      TNode n = NumberLiteral(t);
      Next();
      return n;
    }
    case tktQuotedString: {
      // The text is stored as wide first and reduced to ANSI where the variant can do so.
      // Constants may thus have either string type, which is why ParseLike and MakeComparison
      // treat both.
      TQDBVariant v(bftWideVarchar);
      v.SetAsWideString(t.Text);
      if (v.IsNull())
        v.Clear(bftVarchar);
      else
        v.TryToReduceWideStringToAnsiString();
      Next();
      return Const(v);
    }
    case tktParameter: {
      Next();
      if (t.ParamValue) return std::make_unique<TQDBExprNodeParam>(t.ParamValue);
      return NullConst();
    }
    case tktLeftParenthesis: {
      // Must come before the reading as a value in parentheses, because SELECT does not start a
      // value.
      if (AtSubquery()) {
        auto s = ParseSubquery();
        return s;
      }
      const int32_t p = Pos();
      Next();
      TNode inner = ParseValueExpression();
      // Only a value may stand in these parentheses. For (a = 1) the token after a is "=", so the
      // cursor goes back and null lets ParsePrimaryCondition read it as a condition.
      if (inner && Cur().TokenType == tktRightParenthesis) {
        Next();
        return inner;
      }
      Seek(p);
      return nullptr;
    }
    case tktString:
    case tktBracketedString:
      return ParseColumn();
    case tktReservedWord:
      return ParseKeywordOperand(t);
    default:
      return nullptr;
  }
}

TNode TQDBExprParser::ParseColumn() {
  const TToken t = Cur();
  if (t.TokenType == tktString) {
    // Operators and parameter-like words are no names.
    const char16_t c = t.Text.empty() ? 0 : t.Text[0];
    if (c == u'+' || c == u'-' || c == u'*' || c == u'/' || c == u'=' || c == u'<' || c == u'>' || c == u'|')
      return nullptr;
  }
  // A name followed by "(" would be a function this dialect lacks.
  if (Peek(1).TokenType == tktLeftParenthesis) return nullptr;
  // The table stays empty for a name without a dot. The word after a dot may be a keyword or a
  // quoted string too; if it is none of the accepted kinds, the dot is left unread and the first
  // word alone is the column.
  std::string table, field = Ansi(t.Text);
  Next();
  if (Cur().TokenType == tktDot) {
    const TToken f = Peek(1);
    if (f.TokenType == tktString || f.TokenType == tktBracketedString || f.TokenType == tktReservedWord ||
        f.TokenType == tktQuotedString) {
      table = field;
      field = Ansi(f.Text);
      Next();
      Next();
    }
  }
  return std::make_unique<TQDBExprNodeField>(table, field);
}

// Tries the readings in a fixed order: a qualified column, then keywords with a syntax of their
// own, then the simple functions. The column goes first, so Date.Total is a column and not a
// broken date literal. Null is returned only while the cursor is still on the keyword.
TNode TQDBExprParser::ParseKeywordOperand(const TToken& t) {
  const TReservedWord w = t.ReservedWord;
  const std::string name = Ansi(t.Text);
  // A keyword may name the table of a column (user.Name), never a column
  // on its own.
  if (Peek(1).TokenType == tktDot) {
    const TToken f = Peek(2);
    if (f.TokenType == tktString || f.TokenType == tktBracketedString || f.TokenType == tktReservedWord ||
        f.TokenType == tktQuotedString) {
      Next();
      Next();
      Next();
      return std::make_unique<TQDBExprNodeField>(name, Ansi(f.Text));
    }
  }
  switch (w) {
    case rwNULL:
      Next();
      return NullConst();
    case rwTRUE:
    case rwFALSE: {
      TQDBVariant v(bftLogical);
      v.SetAsBoolean(w == rwTRUE);
      Next();
      return Const(v);
    }
    case rwDATE:
    case rwTIME:
    case rwTIMESTAMP:
      // TIMESTAMP without a quoted string is simply no operand here, whereas DATE and TIME go on
      // to DateTimeLiteral and raise an error.
      if (Peek(1).TokenType != tktQuotedString && w == rwTIMESTAMP) return nullptr;
      return DateTimeLiteral(w);
    case rwSYSDATE:
    case rwNOW:
    case rwCURRENT_TIMESTAMP:
      Next();
      return Node<TQDBExprNodeDateFunction>(doSYSDATE);
    case rwCURRENT_DATE:
      Next();
      return Node<TQDBExprNodeDateFunction>(doCURRENT_DATE);
    case rwCURRENT_TIME:
      Next();
      return Node<TQDBExprNodeDateFunction>(doCURRENT_TIME);
    case rwROWNUM:
      Next();
      return Node<TQDBExprNodeSystem>(doROWNUM);
    case rwCOUNT:
    case rwSUM:
    case rwAVG:
    case rwMIN:
    case rwMAX:
      return ParseAggregate(w, name);
    case rwCASE:
      return ParseCase();
    case rwCOALESCE:
      return ParseCoalesce();
    case rwCAST:
      return ParseCast();
    case rwEXTRACT:
      return ParseExtract();
    case rwLASTAUTOINC:
      return ParseLastAutoinc();
    case rwTOSTRING:
    case rwTODATE:
      return ParseDateModelFunction(w, name);
    case rwSUBSTRING:
      return ParseSubstring();
    case rwPOS:
    case rwPOSITION:
      return ParsePosition(w);
    default:
      break;
  }
  // The functions below share one layout, a name and arguments in parentheses, and differ only in
  // the operator. A new one needs its case here, and its operator must fall in the right group
  // further down.
  TQDBDataOperator op = doUNDEFINED;
  switch (w) {
    case rwUPPER:
      op = doUPPER;
      break;
    case rwLOWER:
      op = doLOWER;
      break;
    case rwTRIM:
      op = doTRIM;
      break;
    case rwLTRIM:
      op = doLTRIM;
      break;
    case rwRTRIM:
      op = doRTRIM;
      break;
    case rwLENGTH:
      op = doLENGTH;
      break;
    case rwMIMETOBIN:
      op = doMIMETOBIN;
      break;
    case rwABS:
      op = doABS;
      break;
    case rwACOS:
      op = doACOS;
      break;
    case rwASIN:
      op = doASIN;
      break;
    case rwATAN:
      op = doATAN;
      break;
    case rwCEIL:
      op = doCEIL;
      break;
    case rwCOS:
      op = doCOS;
      break;
    case rwEXP:
      op = doEXP;
      break;
    case rwFLOOR:
      op = doFLOOR;
      break;
    case rwLOG:
      op = doLOG;
      break;
    case rwPOWER:
      op = doPOWER;
      break;
    case rwRAND:
      op = doRAND;
      break;
    case rwROUND:
      op = doROUND;
      break;
    case rwSIGN:
      op = doSIGN;
      break;
    case rwSIN:
      op = doSIN;
      break;
    case rwSQR:
      op = doSQR;
      break;
    case rwSQRT:
      op = doSQRT;
      break;
    default:
      return nullptr;  // a keyword alone is not a column
  }
  // Tested before the cursor moves, so a function name without "(" is given back untouched.
  if (Peek(1).TokenType != tktLeftParenthesis) return nullptr;
  Next();
  Next();
  TNode n;
  // Depends on the order of TQDBDataOperator: the string functions must lie between doUPPER and
  // doLENGTH, and no arithmetic operator may be placed among them.
  if (op >= doUPPER && op <= doLENGTH)
    n = Node<TQDBExprNodeStringFunction>(op);
  else if (op == doMIMETOBIN)
    n = std::make_unique<TQDBExprNodeBlob>();
  else
    n = Node<TQDBExprNodeArithmetic>(op);
  // The first argument is required for each function that gets here, RAND included.
  n->Children.push_back(RequiredValue(name));
  // POWER needs two arguments. ROUND takes one to three, and its mode can be given only after the
  // number of digits.
  if (op == doPOWER) {
    Expect(Cur().TokenType == tktComma, kCodeCommaExpected, ",");
    Next();
    n->Children.push_back(RequiredValue(name));
  } else if (op == doROUND && Cur().TokenType == tktComma) {
    Next();
    n->Children.push_back(RequiredValue(name));
    if (Cur().TokenType == tktComma) {
      Next();
      const TToken m = Cur();
      // The index in this table is cast to TQDBRoundMode, so the order must match that enum and
      // the loop bound must match the length.
      static const TReservedWord modes[] = {rwHALFEVEN, rwHALFPOS, rwHALFNEG, rwHALFDOWN, rwHALFUP,
                                            rwRNDNEG,   rwRNDPOS,  rwRNDDOWN, rwRNDUP};
      bool found = false;
      for (int i = 0; i < 9; ++i)
        if (IsWord(m, modes[i])) {
          static_cast<TQDBExprNodeArithmetic*>(n.get())->FRoundMode = TQDBRoundMode(i);
          found = true;
        }
      if (!found)
        RaiseExpected(kCodeArgumentExpected,
                      "HALFEVEN, HALFPOS, HALFNEG, HALFDOWN, HALFUP, RNDNEG, RNDPOS, RNDDOWN or RNDUP");
      Next();
    }
  }
  ExpectRightParen();
  return n;
}

TNode TQDBExprParser::ParseAggregate(TReservedWord aWord, const std::string& aName) {
  if (Peek(1).TokenType != tktLeftParenthesis) return nullptr;
  Next();
  Next();
  // Marks the whole expression as soon as an aggregate call is recognised, before its argument is
  // read.
  E.FHasAggregate = true;
  // COUNT(*) is handled apart because "*" cannot start a value. Its node has an operator of its
  // own and no children.
  if (aWord == rwCOUNT && IsOp(Cur(), u"*")) {
    Next();
    ExpectRightParen();
    return Node<TQDBExprNodeAggregated>(doCOUNTALL);
  }
  // The order must match the index chosen below. MAX is the fallback of that choice, so another
  // aggregate word sent here without its own branch would be treated as MAX.
  static const TQDBDataOperator ops[] = {doCOUNT, doSUM, doAVG, doMIN, doMAX};
  const TQDBDataOperator op = ops[aWord == rwCOUNT ? 0
                                  : aWord == rwSUM ? 1
                                  : aWord == rwAVG ? 2
                                  : aWord == rwMIN ? 3
                                                   : 4];
  auto n = Node<TQDBExprNodeAggregated>(op);
  // DISTINCT is recorded in the node. ALL is the default behaviour and is just skipped.
  if (IsWord(Cur(), rwDISTINCT)) {
    n->distinct = true;
    Next();
  } else if (IsWord(Cur(), rwALL))
    Next();
  n->Children.push_back(RequiredValue(aName));
  ExpectRightParen();
  return n;
}

// Reads both forms. CASE x WHEN 1 THEN ... keeps x in FInputExpression and has values after WHEN;
// CASE WHEN x = 1 THEN ... leaves it null and has conditions there.
TNode TQDBExprParser::ParseCase() {
  Next();
  auto n = std::make_unique<TQDBExprNodeCase>();
  if (!IsWord(Cur(), rwWHEN)) {
    n->FInputExpression = ParseValueExpression();
    if (!n->FInputExpression) RaiseAt(30467, SQDBInputExpressionForCASEFunctionExpected, Ansi(Cur().Text));
  }
  const bool searched = !n->FInputExpression;
  while (IsWord(Cur(), rwWHEN)) {
    Next();
    TNode when = searched ? ParseCondition() : ParseValueExpression();
    if (!when) {
      if (searched)
        RaiseAt(30474, SQDBSearchConditionForCASEFunctionExpected, Ansi(Cur().Text));
      else
        RaiseAt(30469, SQDBWhenExpressionForCASEFunctionExpected, Ansi(Cur().Text));
    }
    Expect(IsWord(Cur(), rwTHEN), kCodeThenExpected, "THEN");
    Next();
    TNode result = ParseValueExpression();
    if (!result) RaiseAt(30476, SQDBWhenExpressionForCASEFunctionExpected, Ansi(Cur().Text));
    // Both lists grow together, and only when both parts were read, so entry i of one belongs to
    // entry i of the other.
    n->FWhenExpressions.push_back(std::move(when));
    n->FResultExpressions.push_back(std::move(result));
  }
  if (n->FWhenExpressions.empty()) RaiseAt(30469, SQDBWhenExpressionForCASEFunctionExpected, Ansi(Cur().Text));
  // Without ELSE, FElseResultExpression stays null, and users of the node must allow for that.
  if (IsWord(Cur(), rwELSE)) {
    Next();
    n->FElseResultExpression = ParseValueExpression();
    if (!n->FElseResultExpression) RaiseAt(30471, SQDBElseResultExpressionForCASEFunctionExpected, Ansi(Cur().Text));
  }
  Expect(IsWord(Cur(), rwEND), kCodeEndExpected, "END");
  Next();
  return n;
}

TNode TQDBExprParser::ParseCoalesce() {
  if (Peek(1).TokenType != tktLeftParenthesis) return nullptr;
  Next();
  Next();
  auto n = std::make_unique<TQDBExprNodeCase>();
  // COALESCE shares the node class of CASE. This flag tells them apart, and the arguments are in
  // FCoalesceNodes while the WHEN and result lists stay empty.
  n->FIsCoalesceExpression = true;
  for (;;) {
    TNode a = ParseValueExpression();
    if (!a) break;
    n->FCoalesceNodes.push_back(std::move(a));
    if (Cur().TokenType != tktComma) break;
    Next();
  }
  if (n->FCoalesceNodes.empty()) {
    int32_t line, column;
    Where(Cur(), line, column);
    QDBRaise(20276, SQDBCOALESCEArgumentsAreMissingAtLine, {line, column});
  }
  ExpectRightParen();
  return n;
}

// Accepts CAST(x AS type) and CAST(x, type), the type with an optional size of one whole number in
// parentheses.
TNode TQDBExprParser::ParseCast() {
  if (Peek(1).TokenType != tktLeftParenthesis) return nullptr;
  Next();
  Next();
  auto n = std::make_unique<TQDBExprNodeCast>();
  n->Children.push_back(RequiredValue("CAST"));
  Expect(IsWord(Cur(), rwAS) || Cur().TokenType == tktComma, kCodeAsExpected, "AS");
  Next();
  const TToken t = Cur();
  std::string typeName = Ansi(t.Text);
  // Two-word names first (DOUBLE PRECISION, CHARACTER VARYING).
  TQDBAdvancedFieldType type = aftUnknown;
  // The longer name is tried first, because DOUBLE alone would leave PRECISION standing where ")"
  // is expected. For VARCHAR(20) or INTEGER) the next token is a parenthesis and the attempt is
  // skipped.
  const TToken second = Peek(1);
  if (second.TokenType == tktString || second.TokenType == tktReservedWord) {
    type = QDBSQLNameToAdvancedFieldType(typeName + " " + Ansi(second.Text));
    if (type != aftUnknown) {
      typeName += " " + Ansi(second.Text);
      Next();
    }
  }
  if (type == aftUnknown && (t.TokenType == tktString || t.TokenType == tktReservedWord))
    type = QDBSQLNameToAdvancedFieldType(typeName);
  const TQDBBaseFieldType base = QDBAdvancedToBaseFieldType(type);
  // Blobs, BFiles and autoincrement types are refused as targets along with unknown names.
  if (base == bftUnknown || base == bftBlob || base == bftBFile || QDBIsAutoincFieldType(type))
    QDBRaise(30077, SQDBCannotConvertAnExpressionToSpecifiedType, {typeName});
  n->FCastType = type;
  Next();
  if (Cur().TokenType == tktLeftParenthesis) {
    Next();
    const TToken size = Cur();
    if (size.TokenType != tktInt) RaiseArgumentExpected("CAST");
    // Read as a double and capped, so that a long number does not overflow 32 bits: 20 stays 20,
    // and 99999999999 becomes 1000000000.
    n->FCastSize = int32_t(std::min<double>(std::stod(Ansi(size.Text)), 1e9));
    Next();
    ExpectRightParen();
  }
  ExpectRightParen();
  return n;
}

TNode TQDBExprParser::ParseExtract() {
  if (Peek(1).TokenType != tktLeftParenthesis) return nullptr;
  Next();
  Next();
  auto n = Node<TQDBExprNodeDateFunction>(doEXTRACT);
  const TToken f = Cur();
  // The index is cast to TQDBDateTimeExtractField, so this order must match that enum.
  static const TReservedWord fields[] = {rwYEAR, rwMONTH, rwDAY, rwHOUR, rwMINUTE, rwSECOND};
  bool found = false;
  for (int i = 0; i < 6; ++i)
    if (IsWord(f, fields[i])) {
      n->ExtractDateTimeField = TQDBDateTimeExtractField(i);
      found = true;
    }
  if (!found) RaiseExpected(kCodeArgumentExpected, "YEAR, MONTH, DAY, HOUR, MINUTE or SECOND");
  Next();
  Expect(IsWord(Cur(), rwFROM), kCodeFromExpected, "FROM");
  Next();
  n->Children.push_back(RequiredValue("EXTRACT"));
  ExpectRightParen();
  return n;
}

TNode TQDBExprParser::ParseLastAutoinc() {
  if (Peek(1).TokenType != tktLeftParenthesis) return nullptr;
  Next();
  Next();
  auto n = Node<TQDBExprNodeSystem>(doLASTAUTOINC);
  // MEMORY may stand before or after the table name. In the first place it is taken as the option,
  // so an unquoted table of that name cannot be given there.
  if (IsWord(Cur(), rwMEMORY)) {
    n->FInMemory = true;
    Next();
  }
  const TToken table = Cur();
  // Keywords and quoted strings are allowed as names, because the position alone makes clear that
  // a name is meant. The same holds for the column below.
  if (table.TokenType != tktString && table.TokenType != tktBracketedString && table.TokenType != tktQuotedString &&
      table.TokenType != tktReservedWord)
    RaiseArgumentExpected("LASTAUTOINC");
  n->FTableName = Ansi(table.Text);
  Next();
  if (IsWord(Cur(), rwMEMORY)) {
    n->FInMemory = true;
    Next();
  }
  Expect(Cur().TokenType == tktComma, kCodeCommaExpected, ",");
  Next();
  const TToken column = Cur();
  if (column.TokenType != tktString && column.TokenType != tktBracketedString && column.TokenType != tktQuotedString &&
      column.TokenType != tktReservedWord)
    RaiseArgumentExpected("LASTAUTOINC");
  n->FColumnName = Ansi(column.Text);
  Next();
  ExpectRightParen();
  return n;
}

TNode TQDBExprParser::ParseDateModelFunction(TReservedWord aWord, const std::string& aName) {
  if (Peek(1).TokenType != tktLeftParenthesis) return nullptr;
  Next();
  Next();
  auto n = Node<TQDBExprNodeDateFunction>(aWord == rwTOSTRING ? doTOSTRING : doTODATE);
  n->Children.push_back(RequiredValue(aName));
  // TOSTRING also takes FROM in place of the comma; TODATE accepts the comma only.
  Expect(Cur().TokenType == tktComma || (aWord == rwTOSTRING && IsWord(Cur(), rwFROM)), kCodeCommaExpected, ",");
  Next();
  const TToken model = Cur();
  // The format must be a literal, not a column, parameter or computed text, because the formatter
  // is built from it once, during parsing.
  if (model.TokenType != tktQuotedString)
    RaiseAt(aWord == rwTOSTRING ? 30096 : 30109, SQDBConstDateFormatStringExpected, Ansi(model.Text));
  n->DateFormater = std::make_unique<TDateFormater>(Ansi(model.Text));
  Next();
  ExpectRightParen();
  return n;
}

// The children are the text, the start and, if given, the length, so there are two or three.
// SUBSTRING(s FROM 2 FOR 3) and SUBSTRING(s, 2, 3) give the same tree.
TNode TQDBExprParser::ParseSubstring() {
  if (Peek(1).TokenType != tktLeftParenthesis) return nullptr;
  Next();
  Next();
  auto n = Node<TQDBExprNodeStringFunction>(doSUBSTRING);
  n->Children.push_back(RequiredValue("SUBSTRING"));
  Expect(IsWord(Cur(), rwFROM) || Cur().TokenType == tktComma, kCodeFromExpected, "FROM");
  Next();
  n->Children.push_back(RequiredValue("SUBSTRING"));
  if (IsWord(Cur(), rwFOR) || Cur().TokenType == tktComma) {
    Next();
    n->Children.push_back(RequiredValue("SUBSTRING"));
  }
  ExpectRightParen();
  return n;
}

// POS(a, b) and POSITION(a IN b) give the same node, with the text to look for as the first child.
// IN can serve as a separator because a value expression stops at it; only ParsePredicate reads it
// as a predicate.
TNode TQDBExprParser::ParsePosition(TReservedWord aWord) {
  if (Peek(1).TokenType != tktLeftParenthesis) return nullptr;
  Next();
  Next();
  const char* name = aWord == rwPOS ? "POS" : "POSITION";
  auto n = Node<TQDBExprNodeStringFunction>(doPOS);
  n->Children.push_back(RequiredValue(name));
  if (aWord == rwPOS)
    Expect(Cur().TokenType == tktComma, kCodeCommaExpected, ",");
  else
    Expect(IsWord(Cur(), rwIN), kCodeInExpected, "IN");
  Next();
  n->Children.push_back(RequiredValue(name));
  ExpectRightParen();
  return n;
}
