/*
 * Recursive-descent parser for queries, together with the reverse path that writes a parsed tree
 * back as SQL text. A union command builds a tree of set operations whose leaves are SELECT
 * blocks, and a block owns table references that may in turn hold whole unions as sub-queries.
 * Both command classes parse in their constructors, and nested commands advance the same lexer, so
 * an outer parser must reread its current token after a nested parse. Trees grow in place: a
 * node's old content moves into a new left child while the caller's pointer stays the same. The
 * Describe methods add parentheses where the shape of the tree would otherwise be lost.
 */
#include "QDBSQLSelect.h"

#include "QDBBase.h"
#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBFormat.h"
#include "QDBPlatform.h"
#include "QDBSQLTexts.h"
#include "QDBSQLText.h"

// ---------------------------------------------------------------------------
// TQDBSQLCursorCommand


void TQDBSQLCursorCommand::ParseOrderBy() {
  NextToken();
  if (!IsWord(rwBY)) RaiseExpected(30188, "BY");
  NextToken();
  // A position such as ORDER BY 2 comes in as nkInt and is stored as text in ColumnName; nkKeyword
  // lets a column be named like a keyword.
  const uint32_t kNameKinds = nkName | nkInt | nkKeyword;
  for (;;) {
    if (!IsNameToken(kNameKinds)) {
      if (AtEnd()) RaiseEnd(30187);
      RaiseFound(30187, SQDBFieldNameExpected);
    }
    TQDBSortSpecification spec;
    spec.ColumnName = NameText();
    NextToken();
    if (IsKind(tktDot)) {
      NextRequire(kNameKinds, 30187, SQDBFieldNameExpected);
      // The first name turns out to be the table. For t.a, ColumnName holds t at this point, so it
      // must be handed to TableName before a overwrites it.
      spec.TableName = spec.ColumnName;
      spec.ColumnName = NameText();
      NextToken();
    }
    // ASC is the default and is not recorded, so DescribeOrderBy leaves it out.
    if (IsWord(rwASC)) {
      NextToken();
    } else if (IsWord(rwDESC)) {
      spec.Descending = true;
      NextToken();
    }
    OrderBySpecs.push_back(std::move(spec));
    if (!IsKind(tktComma)) return;
    NextToken();
    // The token after a comma is tested before the loop repeats, so that a dangling comma gets
    // code 30189 and not the 30187 of a missing first column.
    if (!IsNameToken(nkBare | nkQuoted | nkBracketed | nkInt | nkKeyword)) {
      if (AtEnd()) RaiseEnd(30189);
      RaiseFound(30189, SQDBUnexpectedTokenFoundAtLine);
    }
  }
}

std::string TQDBSQLCursorCommand::DescribeOrderBy() const {
  if (OrderBySpecs.empty()) return {};
  std::string out = " ORDER BY ";
  for (size_t i = 0; i < OrderBySpecs.size(); ++i) {
    const TQDBSortSpecification& s = OrderBySpecs[i];
    if (i) out += ", ";
    // A name of digits only is a position in the result columns either way.
    bool position = !s.ColumnName.empty() && s.ColumnName.find_first_not_of("0123456789") == std::string::npos &&
                    s.TableName.empty();
    // A position is written bare. QDBSQLName would turn 2 into [2], because a plain identifier
    // cannot start with a digit.
    out += position ? s.ColumnName : QDBSQLQualifiedName(s.TableName, s.ColumnName);
    if (s.Descending) out += " DESC";
  }
  return out;
}

// ---------------------------------------------------------------------------
// TQDBTableReference

TQDBTableReference::TQDBTableReference() = default;
// Defaulted here and not in the header, where TQDBSQLUnion is still incomplete at this class:
// unique_ptr needs the full type to delete SubQuery.
TQDBTableReference::~TQDBTableReference() = default;

// Works in place, so the caller's pointer to this reference now leads to the join. For a JOIN b ON
// p JOIN c ON q the first call makes this node (a, b); the second moves that pair into a new left
// child and sets c on the right, giving ((a, b), c).
void TQDBTableReference::MakeJoin(std::unique_ptr<TQDBTableReference> aRightNode, TQDBJoinType aJoinType,
                                  TQDBSQLExpr aOnCondition, std::vector<std::string> aFields, bool aIsNatural) {
  auto left = std::make_unique<TQDBTableReference>();
  // Each field of the class has to be carried over here, or the left operand loses it. A field
  // added later also needs a new value or a reset below.
  left->TableType = TableType;
  left->DatabaseName = std::move(DatabaseName);
  left->TableName = std::move(TableName);
  left->Pseudonym = std::move(Pseudonym);
  left->Password = std::move(Password);
  left->InMemory = InMemory;
  left->NaturalJoin = NaturalJoin;
  left->JoinType = JoinType;
  left->LeftTable = std::move(LeftTable);
  left->RightTable = std::move(RightTable);
  left->UsingFields = std::move(UsingFields);
  left->SearchCondition = std::move(SearchCondition);
  left->SubQuery = std::move(SubQuery);

  // A moved-from string has an unspecified value, so the names are cleared explicitly, while moved
  // unique_ptrs are null by definition. An old alias left in Pseudonym would be taken for an alias
  // of the whole join.
  DatabaseName.clear();
  TableName.clear();
  Pseudonym.clear();
  Password.clear();
  InMemory = false;
  TableType = attJoinedTable;
  LeftTable = std::move(left);
  RightTable = std::move(aRightNode);
  JoinType = aJoinType;
  SearchCondition = std::move(aOnCondition);
  UsingFields = std::move(aFields);
  NaturalJoin = aIsNatural;
}

void TQDBTableReference::MakeSubQuery(TQDBLexer* aLex, TQDBQuery* aQuery) {
  // The constructor runs the whole parse. On return the lexer stands behind the sub-query, and the
  // caller has to refresh its own Token.
  SubQuery = std::make_unique<TQDBSQLUnion>(aLex, aQuery);
  TableType = attSubQuery;
}

std::string TQDBTableReference::Describe() const {
  std::string out;
  switch (TableType) {
    case attTable:
      if (InMemory) out += "MEMORY ";
      out += QDBSQLQualifiedName(DatabaseName, TableName);
      break;
    case attSubQuery:
      out += "(" + SubQuery->Describe() + ")";
      break;
    case attJoinedTable: {
      std::string left = LeftTable->Describe();
      std::string right = RightTable->Describe();
      // The right side in parentheses when it is a join itself, so that
      // the tree reads back with the same shape.
      if (RightTable->TableType == attJoinedTable && RightTable->Pseudonym.empty()) right = "(" + right + ")";
      if (NaturalJoin) out = left + " NATURAL";
      else out = left;
      switch (JoinType) {
        case ajtCross: out += " CROSS JOIN "; break;
        case ajtInner: out += " JOIN "; break;
        case ajtLeftOuter: out += " LEFT OUTER JOIN "; break;
        case ajtRightOuter: out += " RIGHT OUTER JOIN "; break;
        case ajtFullOuter: out += " FULL OUTER JOIN "; break;
      }
      out += right;
      if (SearchCondition.IsAssigned()) out += " ON " + SearchCondition.Text;
      if (!UsingFields.empty()) out += " USING (" + QDBSQLNameList(UsingFields) + ")";
      // The alias names the join as a whole; without parentheses the AS would attach to the right
      // operand. This is also why a right-hand join with an alias gets no second pair above: its
      // own Describe has already added one.
      if (!Pseudonym.empty()) out = "(" + out + ")";
      break;
    }
  }
  if (!Pseudonym.empty()) out += " AS " + QDBSQLName(Pseudonym);
  if (TableType == attTable && !Password.empty()) out += " PASSWORD " + QDBSQLQuoted(Password);
  return out;
}

// ---------------------------------------------------------------------------
// TQDBSQLSelect

TQDBSQLSelect::~TQDBSQLSelect() = default;

// Clauses are read in one fixed order, each optional one recognised by its first keyword. The
// block ends at the first token that continues none of them, which is left for the enclosing query
// to judge.
void TQDBSQLSelect::Parse() {
  CheckBlank(30155);
  if (!IsWord(rwSELECT)) RaiseFound(30156, SQDBSQLTokenExpected);
  NextToken();
  if (IsWord(rwALL)) {
    NextToken();
  } else if (IsWord(rwDISTINCT)) {
    Distinct = true;
    NextToken();
  }
  if (IsWord(rwTOP)) {
    auto readCount = [this](int32_t aCode) -> int64_t {
      // NextRequire steps off the word TOP or the comma itself, so both calls start with the
      // cursor still on that token.
      NextRequire(nkInt | nkParameter, aCode, SQDBIntegerExpectedBut);
      int64_t value = 0;
      if (IsKind(tktParameter)) {
        // A row count is a whole number from 0; a parameter is held to that too.
        if (!Token.ParamValue || Token.ParamValue->IsNull()) RaiseFound(aCode, SQDBIntegerExpectedBut);
        value = Token.ParamValue->AsInt64();
        if (value < 0) RaiseFound(aCode, SQDBIntegerExpectedBut);
      } else {
        for (char16_t c : Token.Text) {
          // Tested before the multiplication, so that value * 10 + 9 cannot overflow. The limit is
          // 922337203685477579, which makes 9223372036854775799 the largest literal accepted,
          // slightly below INT64_MAX.
          if (value > (INT64_MAX - 9) / 10) RaiseFound(aCode, SQDBIntegerExpectedBut);
          value = value * 10 + (c - u'0');
        }
      }
      NextToken();
      return value;
    };
    TopRowCount = readCount(30158);
    // TOP 10, 5 stores 10 in TopRowCount and 5 in FirstRowNo. A number not given stays -1, which
    // Describe tests for; 0 is a valid count.
    if (IsKind(tktComma)) FirstRowNo = readCount(30159);
  }
  ParseSelectList();
  if (IsWord(rwINTO)) ParseInto();

  if (!IsWord(rwFROM)) RaiseExpected(30184, "FROM");
  NextToken();
  // The first code reports a wrong token and the second the end of the text. The first reference
  // and those after a comma have separate pairs, so an error tells which of the two failed.
  FromTables.push_back(ReadTableReference(30180, 30183));
  while (IsKind(tktComma)) {
    NextToken();
    FromTables.push_back(ReadTableReference(30181, 30182));
  }
  if (IsWord(rwWHERE)) {
    NextToken();
    SearchCondition = ParseBooleanExpression();
  }
  if (IsWord(rwGROUP)) ParseGroupBy();
  if (IsWord(rwHAVING)) {
    NextToken();
    HavingCondition = ParseBooleanExpression();
  }
  if (IsWord(rwORDER)) ParseOrderBy();

  // Aliases can be replaced only now, when the select list and the conditions are both complete
  // and repeated columns have their names. A lone * leaves SelectList empty, so there is no alias
  // to look for.
  if (!AllFields) {
    QDBSQLReplacePseudonyms(SearchCondition, SelectList, LLex);
    QDBSQLReplacePseudonyms(HavingCondition, SelectList, LLex);
    for (auto& ref : FromTables) ReplaceInJoins(*ref);
  }
}

// The ON conditions of a reference's join tree (not of its sub-queries).
void TQDBSQLSelect::ReplaceInJoins(TQDBTableReference& aReference) {
  if (aReference.TableType != attJoinedTable) return;
  QDBSQLReplacePseudonyms(aReference.SearchCondition, SelectList, LLex);
  ReplaceInJoins(*aReference.LeftTable);
  ReplaceInJoins(*aReference.RightTable);
}

void TQDBSQLSelect::ParseSelectList() {
  if (IsOperator(u"*")) {
    // SelectList stays empty in this case. Since the method returns at once, Parse accepts only
    // INTO or FROM after the star.
    AllFields = true;
    NextToken();
    return;
  }
  bool first = true;
  for (;;) {
    // Tested at the head of each round: with nothing read yet the list is missing (30164), later a
    // comma had no item after it (30163).
    if (AtEnd() || IsWord(rwFROM)) {
      if (first) {
        if (AtEnd()) RaiseEnd(30164);
        RaiseFound(30164, SQDBFieldListExpected);
      }
      if (AtEnd()) RaiseEnd(30163);
      RaiseFound(30163, SQDBFieldNameExpected);
    }
    first = false;
    TQDBSelectListItem item;
    // table.* is no expression: it is read here.
    TToken next, afterNext;
    LLex->LookNextToken(next);
    bool tableAll = false;
    if (IsNameToken(nkName | nkKeyword) && next.TokenType == tktDot) {
      int32_t at = LLex->GetCurrentTokenNo();
      // Looks two tokens ahead: with t at position n, the dot is at n + 1 and the star would be at
      // n + 2. The lexer must be set back to n afterwards, as the item has not been consumed yet.
      LLex->SetCurrentTokenNo(at + 2, afterNext);
      LLex->SetCurrentTokenNo(at);
      tableAll = afterNext.TokenType == tktString && afterNext.Text == u"*";
    }
    if (tableAll) {
      item.TableName = NameText();
      item.AllFields = true;
      // Three steps, for the name, the dot and the star.
      NextToken();
      NextToken();
      NextToken();
      AddSelectItem(std::move(item));
    } else {
      // Kept so that the error names the token where the expression should have begun, wherever
      // the attempt to parse it stopped.
      TToken start = Token;
      TQDBSQLExpr expr = ParseValueExpression();
      if (!expr.IsAssigned()) {
        Token = start;
        RaiseFound(30160, SQDBExpressionExpectedBut);
      }
      item.IsExpression = true;
      item.ValueExpr = std::move(expr);
      if (IsWord(rwAS)) {
        NextRequire(nkBare | nkQuoted | nkBracketed, 30162, SQDBFieldPseudonymExpected);
        item.Pseudonym = NameText();
        NextToken();
      } else if (IsNameToken(nkBare | nkQuoted | nkBracketed)) {
        // The mask leaves out nkKeyword, so that an INTO or FROM directly after the expression is
        // not taken for an alias.
        item.Pseudonym = NameText();
        NextToken();
      }
      AddSelectItem(std::move(item));
    }
    if (!IsKind(tktComma)) break;
    NextToken();
  }
  // Has to wait for the end of the list, because an alias further right may already use a name
  // that would be generated here.
  NameRepeatedColumns();
}

// A plain column is kept as its names; one that repeats an earlier plain
// column stays an expression (named once the whole list is known).
void TQDBSQLSelect::AddSelectItem(TQDBSelectListItem aItem) {
  std::string table, field;
  if (aItem.IsExpression && QDBSQLExprFieldInfo(aItem.ValueExpr, table, field)) {
    bool repeated = false;
    // Only items stored as plain columns are compared. In SELECT a, a, a the second a stays an
    // expression, and the third is still found to repeat the first.
    for (const TQDBSelectListItem& other : SelectList)
      if (!other.IsExpression && !other.AllFields && QDBSameName(other.TableName, table) &&
          QDBSameName(other.FieldName, field))
        repeated = true;
    // The names are stored for a repeated column too, as NameRepeatedColumns builds the alias from
    // FieldName. IsExpression tells the two forms apart, not an empty FieldName.
    aItem.TableName = table;
    aItem.FieldName = field;
    if (!repeated) {
      aItem.IsExpression = false;
      aItem.ValueExpr = TQDBSQLExpr();
    } else {
      aItem.IsDuplicatedField = true;
    }
  }
  SelectList.push_back(std::move(aItem));
}

// A repeated column without an alias is named field_1, field_2, ...: the
// first such name that is neither a column of that table nor an alias
// anywhere in the list, so that every result column has a name of its own.
void TQDBSQLSelect::NameRepeatedColumns() {
  for (TQDBSelectListItem& item : SelectList) {
    if (!item.IsDuplicatedField || !item.Pseudonym.empty()) continue;
    // For SELECT a, a, a the second item becomes a_1; for the third, a_1 is taken by that alias,
    // so it becomes a_2. The loop ends because a finite list can block only finitely many numbers.
    for (int n = 1;; ++n) {
      std::string candidate = QDBFormat("%s_%d", {item.FieldName, n});
      bool taken = false;
      for (const TQDBSelectListItem& other : SelectList)
        if ((QDBSameName(other.TableName, item.TableName) && QDBSameName(other.FieldName, candidate)) ||
            QDBSameName(other.Pseudonym, candidate))
          taken = true;
      if (!taken) {
        item.Pseudonym = candidate;
        break;
      }
    }
  }
}

void TQDBSQLSelect::ParseInto() {
  NextToken();
  if (IsWord(rwMEMORY)) {
    IntoMemory = true;
    NextToken();
    if (IsWord(rwIMMEDIATE)) {
      // IMMEDIATE is recognised only after MEMORY, so IntoImmediate implies IntoMemory, and
      // Describe relies on that nesting.
      IntoImmediate = true;
      NextToken();
    }
  }
  Require(nkName, 30165, SQDBTableNameExpected);
  IntoTable = NameText();
  NextToken();
  if (IsKind(tktDot)) {
    NextRequire(nkName, 30166, SQDBTableNameExpected);
    // In INTO d.t the first name read was the database, so it moves over before t replaces it.
    IntoDatabase = IntoTable;
    IntoTable = NameText();
    NextToken();
  }
}

void TQDBSQLSelect::ParseGroupBy() {
  NextToken();
  if (!IsWord(rwBY)) RaiseExpected(30185, "BY");
  NextToken();
  bool first = true;
  for (;;) {
    TToken start = Token;
    TQDBSQLExpr expr;
    if (!AtEnd()) expr = ParseValueExpression();
    TQDBSelectListItem item;
    if (!expr.IsAssigned() || !QDBSQLExprFieldInfo(expr, item.TableName, item.FieldName)) {
      // Tells three cases apart: no expression at all (10409), an expression that is not a plain
      // column in first place (10412), and the same after a comma (10411).
      int32_t code = !expr.IsAssigned() ? 10409 : first ? 10412 : 10411;
      Token = start;
      if (AtEnd()) RaiseEnd(code);
      RaiseFound(code, SQDBFieldNameExpectedBut);
    }
    GroupByFields.Append(std::move(item));
    first = false;
    if (!IsKind(tktComma)) return;
    NextToken();
  }
}

// Reads one operand of FROM or of a join, without the joins that follow it: a parenthesised
// reference, a sub-query, or a table with its alias and password. aBadCode is raised for a wrong
// token and aNoneCode when the text ends where a table name is needed.
std::unique_ptr<TQDBTableReference> TQDBSQLSelect::ReadPrimaryReference(int32_t aBadCode, int32_t aNoneCode) {
  std::unique_ptr<TQDBTableReference> ref;
  if (IsKind(tktLeftParenthesis)) {
    CountStructure();
    NextToken();
    if (AtEnd()) RaiseEnd(30179);
    if (!IsWord(rwSELECT) && !IsWord(rwMEMORY) && !IsKind(tktLeftParenthesis) && !IsNameToken(nkName))
      RaiseFound(30179, SQDBFieldNameExpected);
    // Goes back through ReadTableReference, so the parentheses may hold a complete join tree. They
    // add no node of their own.
    ref = ReadTableReference(aBadCode, aNoneCode);
    if (IsKind(tktRightParenthesis)) NextToken();
    // Read into a local string so that an alias from inside survives when none follows: (t a)
    // keeps a, while (t a) b ends up as b.
    std::string alias;
    if (CheckPseudonym(alias)) ref->Pseudonym = alias;
    return ref;
  }
  ref = std::make_unique<TQDBTableReference>();
  if (IsWord(rwSELECT)) {
    CountStructure();
    ref->MakeSubQuery(LLex, LQuery);
    // The sub-query consumed tokens through the shared lexer, so this parser's Token is stale
    // until it is read again; the alias check below depends on it.
    ReadCurrent();
    CheckPseudonym(ref->Pseudonym);
    return ref;
  }
  if (IsWord(rwMEMORY)) {
    ref->InMemory = true;
    NextToken();
  }
  if (!IsNameToken(nkName)) {
    if (AtEnd()) RaiseEnd(aNoneCode);
    RaiseFound(aBadCode, SQDBTableNameExpected);
  }
  ref->TableName = NameText();
  NextToken();
  if (IsKind(tktDot)) {
    NextRequire(nkName, aBadCode, SQDBTableNameExpected);
    ref->DatabaseName = ref->TableName;
    ref->TableName = NameText();
    NextToken();
  }
  CheckPseudonym(ref->Pseudonym);
  // PASSWORD is looked for after the alias, and Describe writes the two in the same order.
  if (IsWord(rwPASSWORD)) {
    NextRequire(nkQuoted | nkParameter, 30178, SQDBQuotedPasswordExpected);
    ref->Password = NameText();
    NextToken();
  }
  return ref;
}

// ReadJoins calls this method again for each right operand, which is how nested join trees arise.
std::unique_ptr<TQDBTableReference> TQDBSQLSelect::ReadTableReference(int32_t aBadCode, int32_t aNoneCode) {
  std::unique_ptr<TQDBTableReference> ref = ReadPrimaryReference(aBadCode, aNoneCode);
  ReadJoins(ref);
  return ref;
}

// Extends the reference by one join per round until the next token starts none. An INNER, LEFT,
// RIGHT, FULL, CROSS or NATURAL commits to a join, so a missing JOIN after it is an error, whereas
// without such a prefix the method simply returns.
void TQDBSQLSelect::ReadJoins(std::unique_ptr<TQDBTableReference>& aReference) {
  for (;;) {
    bool natural = false;
    TQDBJoinType type = ajtInner;
    // Each word of the prefix must be followed by another keyword.
    auto prefixWord = [this](int32_t aCode) {
      NextToken();
      if (!IsKind(tktReservedWord)) {
        if (AtEnd()) RaiseEnd(aCode);
        RaiseFound(aCode, SQDBUnexpectedTokenFoundAtLine);
      }
    };
    if (IsWord(rwCROSS)) {
      prefixWord(30174);
      type = ajtCross;
    } else {
      if (IsWord(rwNATURAL)) {
        prefixWord(30168);
        natural = true;
      }
      if (IsWord(rwINNER)) {
        prefixWord(30169);
      } else if (IsWord(rwLEFT) || IsWord(rwRIGHT) || IsWord(rwFULL)) {
        type = IsWord(rwLEFT) ? ajtLeftOuter : IsWord(rwRIGHT) ? ajtRightOuter : ajtFullOuter;
        prefixWord(type == ajtLeftOuter ? 30170 : type == ajtRightOuter ? 30171 : 30172);
        if (IsWord(rwOUTER)) prefixWord(30173);
      } else if (!natural && !IsWord(rwJOIN)) {
        return;
      }
    }
    if (!IsWord(rwJOIN)) RaiseExpected(30175, "JOIN");
    CountStructure();
    NextToken();
    // The right operand takes the joins that directly follow it. In a JOIN b JOIN c ON p ON q, the
    // inner call joins b and c with p, and q is left for a. In a JOIN b ON p JOIN c ON q, the ON
    // stops the inner call at b, so the tree grows to the left.
    std::unique_ptr<TQDBTableReference> right = ReadTableReference(30176, 30176);
    TQDBSQLExpr on;
    std::vector<std::string> fields;
    // A cross join takes no condition and leaves an ON to the join around it: in a JOIN b CROSS
    // JOIN c ON p, the p belongs to the join with a.
    if (type != ajtCross) {
      if (IsWord(rwON)) {
        NextToken();
        on = ParseBooleanExpression();
      } else if (IsWord(rwUSING)) {
        NextToken();
        if (!IsKind(tktLeftParenthesis)) RaiseExpected(30167, "(");
        NextToken();
        ReadFieldNameList(fields);
        if (IsKind(tktRightParenthesis)) NextToken();
      }
    }
    aReference->MakeJoin(std::move(right), type, std::move(on), std::move(fields), natural);
  }
}

// Conditions are written from their stored Text, whereas GROUP BY and ORDER BY are rebuilt from
// names. Each part brings its own leading blank, so absent clauses leave no gap.
std::string TQDBSQLSelect::DescribeTail() const {
  std::string out;
  if (SearchCondition.IsAssigned()) out += " WHERE " + SearchCondition.Text;
  if (GroupByFields.ItemCount() > 0) {
    out += " GROUP BY ";
    for (size_t i = 0; i < GroupByFields.Items.size(); ++i) {
      if (i) out += ", ";
      out += QDBSQLQualifiedName(GroupByFields.Items[i].TableName, GroupByFields.Items[i].FieldName);
    }
  }
  if (HavingCondition.IsAssigned()) out += " HAVING " + HavingCondition.Text;
  out += DescribeOrderBy();
  return out;
}

std::string TQDBSQLSelect::Describe() const {
  std::string out = "SELECT";
  if (Distinct) out += " DISTINCT";
  if (TopRowCount >= 0 || FirstRowNo >= 0) {
    out += " TOP " + std::to_string(TopRowCount);
    if (FirstRowNo >= 0) out += ", " + std::to_string(FirstRowNo);
  }
  if (AllFields) {
    out += " *";
  } else {
    for (size_t i = 0; i < SelectList.size(); ++i) {
      const TQDBSelectListItem& item = SelectList[i];
      // The first item needs a blank after SELECT or the TOP numbers, the later ones a comma.
      out += i ? ", " : " ";
      if (item.AllFields) out += QDBSQLName(item.TableName) + ".*";
      else if (item.IsExpression) out += item.ValueExpr.Text;
      else out += QDBSQLQualifiedName(item.TableName, item.FieldName);
      if (!item.Pseudonym.empty()) out += " AS " + QDBSQLName(item.Pseudonym);
    }
  }
  if (HasInto()) {
    out += " INTO ";
    if (IntoMemory) out += IntoImmediate ? "MEMORY IMMEDIATE " : "MEMORY ";
    out += QDBSQLQualifiedName(IntoDatabase, IntoTable);
  }
  out += " FROM ";
  for (size_t i = 0; i < FromTables.size(); ++i) {
    if (i) out += ", ";
    out += FromTables[i]->Describe();
  }
  return out + DescribeTail();
}

// ---------------------------------------------------------------------------
// TQDBQueryExprNode

TQDBQueryExprNode::TQDBQueryExprNode() = default;
TQDBQueryExprNode::~TQDBQueryExprNode() = default;

// The same in-place step as TQDBTableReference::MakeJoin. Starting from a, UNION b makes this node
// (a, b) and UNION c then makes it ((a, b), c). Moving SelectCommand out leaves it null here, as
// fits a node that is no longer a qetSelect.
void TQDBQueryExprNode::AddNode(TQDBQueryExprType aNewType, std::unique_ptr<TQDBQueryExprNode> aRightNode,
                                std::vector<std::string> aColumnList, bool aCorresponding, bool aAll) {
  auto left = std::make_unique<TQDBQueryExprNode>();
  left->NodeType = NodeType;
  left->Left = std::move(Left);
  left->Right = std::move(Right);
  left->All = All;
  left->Corresponding = Corresponding;
  left->CorrespondingFields = std::move(CorrespondingFields);
  left->SelectCommand = std::move(SelectCommand);

  NodeType = aNewType;
  Left = std::move(left);
  Right = std::move(aRightNode);
  All = aAll;
  Corresponding = aCorresponding;
  CorrespondingFields = std::move(aColumnList);
}

// Searches the whole tree below the node, so an INTO in a deeply nested block is found as well.
bool TQDBQueryExprNode::HasInto() const {
  if (NodeType == qetSelect) return SelectCommand && SelectCommand->HasInto();
  return (Left && Left->HasInto()) || (Right && Right->HasInto());
}

std::string TQDBQueryExprNode::Describe() const {
  if (NodeType == qetSelect) return SelectCommand->Describe();
  // A child keeps its shape: a select block that sorts itself, any set
  // operation on the right, and a UNION or EXCEPT below an INTERSECT are
  // put in parentheses.
  auto child = [this](const TQDBQueryExprNode& aNode, bool aRight) {
    bool parens;
    // Without parentheses the ORDER BY of a block would swallow the following operator or be read
    // as the sort of the whole query.
    if (aNode.NodeType == qetSelect) parens = aNode.SelectCommand->OrderBySpecsCount() > 0;
    else parens = aRight || (NodeType == qetIntersect && aNode.NodeType != qetIntersect);
    std::string text = aNode.Describe();
    return parens ? "(" + text + ")" : text;
  };
  std::string op = NodeType == qetUnion ? " UNION" : NodeType == qetExcept ? " EXCEPT" : " INTERSECT";
  if (All) op += " ALL";
  if (Corresponding) {
    op += " CORRESPONDING";
    if (!CorrespondingFields.empty()) op += " BY (" + QDBSQLNameList(CorrespondingFields) + ")";
  }
  return child(*Left, false) + op + " " + child(*Right, true);
}

// ---------------------------------------------------------------------------
// TQDBSQLUnion

TQDBSQLUnion::~TQDBSQLUnion() = default;

void TQDBSQLUnion::Parse() {
  CheckBlank(30155);
  // The block parser takes a trailing ORDER BY for itself, so in SELECT a FROM t UNION SELECT a
  // FROM u ORDER BY 1 the sort first lands in the second block. The step below moves it up to the
  // union, unless the union has read a sort of its own.
  FRootNode = ParseQuery(true);
  TQDBQueryExprNode* root = FRootNode.get();
  if (OrderBySpecs.empty() && root->NodeType != qetSelect && root->Right->NodeType == qetSelect &&
      root->Right->SelectCommand->OrderBySpecsCount() > 0)
    OrderBySpecs = std::move(root->Right->SelectCommand->OrderBySpecs);
  if (root->NodeType == qetSelect) {
    TQDBSQLSelect& block = *root->SelectCommand;
    // The target is copied up so that it can be read from the union command itself; the block
    // keeps its own copy, which its Describe writes.
    IntoDatabase = block.IntoDatabase;
    IntoTable = block.IntoTable;
    IntoMemory = block.IntoMemory;
    IntoImmediate = block.IntoImmediate;
  } else if (root->HasInto()) {
    QDBRaise(20272, SQDBUNIONSubselectCannotContainINTOCaluse);
  }
}

std::unique_ptr<TQDBQueryExprNode> TQDBSQLUnion::ParseQuery(bool aTopLevel) {
  std::unique_ptr<TQDBQueryExprNode> node = ParseTerm();
  TQDBQueryExprType type;
  bool all, corresponding;
  std::vector<std::string> fields;
  // Handles the weaker operators and leaves INTERSECT to ParseTerm. For a UNION b INTERSECT c the
  // first term is a and the second is b INTERSECT c as a unit, which yields a UNION (b INTERSECT
  // c).
  while (ParseSetOperator(type, all, corresponding, fields, false))
    node->AddNode(type, ParseTerm(), std::move(fields), corresponding, all);
  // The query's own ORDER BY, after a parenthesised last operand; inside
  // parentheses an ORDER BY belongs to a select block only.
  if (aTopLevel && IsWord(rwORDER)) ParseOrderBy();
  return node;
}

std::unique_ptr<TQDBQueryExprNode> TQDBSQLUnion::ParseTerm() {
  std::unique_ptr<TQDBQueryExprNode> node = ParsePrimary();
  TQDBQueryExprType type;
  bool all, corresponding;
  std::vector<std::string> fields;
  while (ParseSetOperator(type, all, corresponding, fields, true))
    node->AddNode(type, ParsePrimary(), std::move(fields), corresponding, all);
  return node;
}

// Parentheses only steer the shape of the tree and leave no node behind. A SELECT becomes a leaf,
// whose constructor parses the block.
std::unique_ptr<TQDBQueryExprNode> TQDBSQLUnion::ParsePrimary() {
  if (IsKind(tktLeftParenthesis)) {
    CountStructure();
    NextToken();
    std::unique_ptr<TQDBQueryExprNode> node = ParseQuery(false);
    if (!IsKind(tktRightParenthesis)) RaiseExpected(30194, ")");
    NextToken();
    return node;
  }
  if (!IsWord(rwSELECT)) RaiseExpected(30194, "SELECT");
  auto node = std::make_unique<TQDBQueryExprNode>();
  node->SelectCommand = std::make_unique<TQDBSQLSelect>(LLex, LQuery);
  // The block moved the shared lexer on, so Token has to be reread before the callers look for a
  // set operator or a closing parenthesis.
  ReadCurrent();
  return node;
}

// Reads one operator with its options if it belongs to the asked level: INTERSECT when aIntersect
// is set, otherwise UNION, EXCEPT or MINUS. On false nothing is consumed and the outputs are
// untouched, so the outer level can test the same token. MINUS is stored as qetExcept, and
// Describe writes it as EXCEPT.
bool TQDBSQLUnion::ParseSetOperator(TQDBQueryExprType& aType, bool& aAll, bool& aCorresponding,
                                    std::vector<std::string>& aFields, bool aIntersect) {
  if (aIntersect) {
    if (!IsWord(rwINTERSECT)) return false;
    aType = qetIntersect;
  } else if (IsWord(rwUNION)) {
    aType = qetUnion;
  } else if (IsWord(rwEXCEPT) || IsWord(rwMINUS)) {
    aType = qetExcept;
  } else {
    return false;
  }
  CountStructure();
  aAll = false;
  aCorresponding = false;
  // The caller moved this list into a node in the previous round, so it has to be emptied before
  // it is filled again.
  aFields.clear();
  NextToken();
  if (IsWord(rwALL)) {
    aAll = true;
    NextToken();
  }
  if (IsWord(rwCORRESPONDING)) {
    // Stays true with an empty aFields when no BY list follows, so the flag and the list must be
    // read together.
    aCorresponding = true;
    NextToken();
    if (IsWord(rwBY)) {
      NextToken();
      if (!IsKind(tktLeftParenthesis)) RaiseExpected(30193, "(");
      NextToken();
      ReadFieldNameList(aFields);
      if (!IsKind(tktRightParenthesis)) RaiseExpected(30193, ")");
      NextToken();
    }
  }
  return true;
}

// Writes only the sort held by the union itself. The ORDER BY of a single block is already part of
// the tree's text.
std::string TQDBSQLUnion::Describe() const { return FRootNode->Describe() + DescribeOrderBy(); }
