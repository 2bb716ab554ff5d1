/*
 * Turns the text of table and index definition statements into objects that can be run later, and
 * writes such an object back as SQL. A Parse moves the token cursor forward through keywords and
 * the table name, and passes any parenthesised part to ParseElements or ParseIndexColumns, which
 * fill SQLFieldDefs, Indexes or a list of index columns. A reader leaves the cursor on the token
 * after what it read, and the next reader depends on that. No table is touched here: wrong input
 * ends in a raised error whose code tells the place. Describe uses only what Parse stored, so it
 * needs a finished Parse.
 */
#include "QDBSQLDDL.h"

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"
#include "QDBSQLText.h"
#include "QDBSQLTexts.h"

namespace {

// Folds only a to z, independent of the locale. Other bytes, such as those of a UTF-8 sequence,
// stay as they are, which is enough for comparing against the ASCII option words below.
std::string UpperAscii(std::string aText) {
  for (char& c : aText)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return aText;
}

// For these types ParseColumn insists on a length in parentheses. A type missing from this list is
// read without one.
bool NeedsLength(TQDBAdvancedFieldType aType) {
  return aType == aftChar || aType == aftString || aType == aftWideChar || aType == aftWideString ||
         aType == aftBytes || aType == aftVarBytes;
}

// The position in this table is the number stored in BlobCompressionAlgorithm, so PPM is 3. The
// order must not change, and the loop in ParseColumn and the mask in DescribeColumn both count on
// four entries.
const char* const kCompressionNames[] = {"NONE", "ZLIB", "BZIP", "PPM"};

}  // namespace

// ---------------------------------------------------------------------------
// Index columns, shared by the table elements and CREATE INDEX.

void TQDBSQLCommand::ParseIndexColumns(std::vector<TQDBIndexField>& aFields, int32_t aOpenCode, int32_t aNameCode,
                                       int32_t aSeparatorCode, int32_t aEndCode, std::string* aPassword) {
  // The codes come from the caller so that the same mistake gets a different number in CREATE
  // INDEX than in an index clause. A statement that stops early is reported separately from a
  // wrong symbol.
  if (!IsKind(tktLeftParenthesis)) {
    if (AtEnd()) RaiseEnd(aOpenCode);
    RaiseFound(aOpenCode, SQDBSymbolExpectedBut);
  }
  NextToken();
  for (;;) {
    if (AtEnd()) RaiseEnd(aEndCode);
    // PASSWORD is special only when the caller passes a place to store it. With a null aPassword,
    // as from ParseIndexClause, the word is read as an ordinary column name.
    if (!(aPassword && IsWord(rwPASSWORD))) {
      Require(nkBare | nkQuoted | nkBracketed | nkKeyword, aNameCode, SQDBFieldNameExpected);
      TQDBIndexField field;
      field.FieldName = NameText();
      NextToken();
      // Options may come in any order and may repeat, and the last one wins: "A ASC DESC NOCASE"
      // gives desc true and nocase true. The first word that is no option ends the column and is
      // left for the checks below.
      for (;; NextToken()) {
        if (IsWord(rwASC)) field.desc = false;
        else if (IsWord(rwDESC)) field.desc = true;
        else if (IsWord(rwNOCASE)) field.nocase = true;
        else if (IsWord(rwCASE)) field.nocase = false;
        else break;
      }
      aFields.push_back(std::move(field));
    }
    // The password may stand among the columns, with or without a comma.
    if (aPassword && IsWord(rwPASSWORD)) {
      // In "(A PASSWORD 'x')" this is reached in the same round as column A. In "(A, PASSWORD
      // 'x')" the second round skips the column part and comes straight here. A password already
      // read after the table name is overwritten.
      NextToken();
      if (AtEnd()) RaiseEnd(aEndCode);
      Require(nkQuoted | nkParameter, 30275, SQDBQuotedPasswordExpected);
      *aPassword = NameText();
      NextToken();
    }
    if (!NextListItem(aSeparatorCode, aEndCode)) return;
  }
}

// ASC and CASE are never written, as a column without options stands for them. A list with A
// descending and B ignoring case gives "(A DESC, B NOCASE)".
std::string TQDBSQLCommand::DescribeIndexColumns(const std::vector<TQDBIndexField>& aFields) {
  std::string out = "(";
  for (size_t i = 0; i < aFields.size(); ++i) {
    if (i) out += ", ";
    out += QDBSQLName(aFields[i].FieldName);
    if (aFields[i].desc) out += " DESC";
    if (aFields[i].nocase) out += " NOCASE";
  }
  return out + ")";
}

// ---------------------------------------------------------------------------
// TQDBDDLTableManipulation: column definitions and index clauses.

int64_t TQDBDDLTableManipulation::ReadInteger(int32_t aCode, const char* aFormat) {
  // The sign is a token of its own, so it is taken first and the digits are then gathered as an
  // unsigned magnitude.
  bool negative = false;
  if (IsOperator(u"-") || IsOperator(u"+")) {
    negative = IsOperator(u"-");
    NextToken();
  }
  Require(nkInt, aCode, aFormat);
  // The negative range reaches one further than the positive one: 9223372036854775808 is accepted
  // after a minus and refused without it.
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t value = 0;
  for (char16_t c : Token.Text) {
    uint64_t digit = uint64_t(c - u'0');
    // Tests before multiplying, so value never wraps. With the positive limit and value
    // 922337203685477580, digit 7 gives a quotient of 922337203685477580 and passes, while digit 8
    // gives 922337203685477579 and raises.
    if (value > (limit - digit) / 10) RaiseFound(aCode, aFormat);
    value = value * 10 + digit;
  }
  NextToken();
  if (!negative) return int64_t(value);
  // The magnitude of INT64_MIN does not fit a positive int64_t, so negating it would overflow.
  // That one value is returned directly.
  return value == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(value);
}

// Entered with the cursor on "(" and left just after ")". Commas are simply skipped, so
// "(INCREMENT 2 MINVALUE 1)" and "(INCREMENT 2, MINVALUE 1)" mean the same. A repeated option
// overwrites the earlier value.
void TQDBDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& aDef) {
  NextToken();
  for (;;) {
    if (AtEnd()) RaiseEnd(30290);
    if (IsKind(tktRightParenthesis)) {
      NextToken();
      return;
    }
    if (IsKind(tktComma)) {
      NextToken();
      continue;
    }
    // Quoted and bracketed names are refused here: an option must be a plain word.
    if (!IsNameToken(nkBare | nkKeyword)) RaiseFound(30294, SQDBUnexpectedTokenFoundAtLine);
    const std::string word = UpperAscii(NameText());
    if (word == "INCREMENT") {
      NextToken();
      aDef.AutoincIncrement = ReadInteger(30292, SQDBIntegerExpectedBut);
      aDef.newAutoincIncrement = true;
    } else if (word == "INITIALVALUE" || word == "STARTVALUE") {
      NextToken();
      aDef.AutoincLastValue = ReadInteger(30292, SQDBIntegerExpectedBut);
      aDef.newAutoincLastValue = true;
    } else if (word == "MINVALUE") {
      NextToken();
      aDef.AutoincMinValue = ReadInteger(30291, SQDBIntegerExpectedBut);
      aDef.newAutoincMinValue = true;
    } else if (word == "MAXVALUE") {
      NextToken();
      aDef.AutoincMaxValue = ReadInteger(30291, SQDBIntegerExpectedBut);
      aDef.newAutoincMaxValue = true;
    } else if (word == "NOMINVALUE") {
      // Inside the parentheses the absence of a bound is stored as a plain number, 0 here and
      // INT64_MAX for the maximum. DescribeColumn therefore writes "MINVALUE 0" for NOMINVALUE.
      // The column options of the same name store null instead.
      aDef.AutoincMinValue = 0;
      aDef.newAutoincMinValue = true;
      NextToken();
    } else if (word == "NOMAXVALUE") {
      aDef.AutoincMaxValue = INT64_MAX;
      aDef.newAutoincMaxValue = true;
      NextToken();
    } else if (word == "CYCLED" || word == "NOCYCLED") {
      aDef.AutoincCycled = word == "CYCLED";
      aDef.newAutoincCycled = true;
      NextToken();
    } else {
      // A base integer type gives plain AUTOINC its width.
      static const struct {
        const char* Name;
        TQDBAdvancedFieldType Type;
      } kWidths[] = {{"SHORTINT", aftAutoIncShortint}, {"SMALLINT", aftAutoIncSmallint},
                     {"INTEGER", aftAutoIncInteger},   {"LARGEINT", aftAutoIncLargeint},
                     {"BYTE", aftAutoIncByte},         {"WORD", aftAutoIncWord},
                     {"CARDINAL", aftAutoIncCardinal}};
      // The width is accepted only while the type is still plain AUTOINC. Once "AUTOINC (INTEGER"
      // has set aftAutoIncInteger, a second width word is not looked up any more and ends in an
      // error.
      bool found = false;
      if (aDef.FieldType == aftAutoInc)
        for (const auto& w : kWidths)
          if (word == w.Name) {
            aDef.FieldType = w.Type;
            found = true;
          }
      if (!found) {
        // A word that names a real type, but not one usable as a width, gets its own message. Any
        // other word is just an unexpected token.
        if (QDBSQLNameToAdvancedFieldType(word) != aftUnknown) RaiseFound(30295, SQDBUnsupportedAutoincDataType);
        RaiseFound(30293, SQDBUnexpectedTokenFoundAtLine);
      }
      NextToken();
    }
  }
}

// A quoted text followed by an operator ('a' || 'b') is an expression, not
// a text default.
bool TQDBDDLTableManipulation::QuotedTextGoesOn() const {
  TToken next;
  LLex->LookNextToken(next);
  return QDBSQLIsOperator(next);
}

void TQDBDDLTableManipulation::ParseDefault(TSQLFieldDef& aDef) {
  // The flag is set at the end of this method, so a second DEFAULT in the same column lands here.
  // The other column options let a later value replace an earlier one.
  if (aDef.newDefaultValue) throw EQDBException(30299, SQDBDefaultValueForColumnDeclaredTwice, {aDef.FieldName});
  NextToken();
  // The first token of the default is kept because parsing an expression moves the cursor, and an
  // error has to point at where the default began.
  const TToken start = Token;
  // A quoted 'NOW' leaves word empty and is stored as text. Only the bare word becomes the moment
  // of the insert.
  const std::string word = IsNameToken(nkBare | nkKeyword) ? UpperAscii(NameText()) : std::string();
  if (word == "NOW" || word == "CURRENT_TIMESTAMP" || word == "CURRENT_TIME" || word == "CURRENT_DATE" ||
      word == "SYSDATE") {
    aDef.DefaultValue.SetAsAnsiString(word);
    NextToken();
  } else if (IsKind(tktQuotedString) && !QuotedTextGoesOn()) {
    // Stored in double quotes; a double quote inside is doubled so that
    // the text reads back as written.
    std::u16string stored = u"\"";
    // The text it"s is stored as "it""s" with the outer quotes included. DescribeDefault undoes
    // exactly this.
    for (char16_t c : Token.Text) {
      stored.push_back(c);
      if (c == u'"') stored.push_back(c);
    }
    stored.push_back(u'"');
    aDef.DefaultValue.SetAsWideString(stored);
    aDef.DefaultValue.TryToReduceWideStringToAnsiString();
    NextToken();
  } else {
    TQDBVariant value;
    // Whatever fails while the expression is parsed or evaluated is reported as one error, placed
    // on the first token of the default. The original message is dropped.
    try {
      if (AtEnd()) RaiseEnd(30297);
      TQDBSQLExpr expr = ParseValueExpression();
      if (!expr.IsAssigned()) RaiseEnd(30297);
      value = QDBSQLExprEvaluate(expr);
    } catch (const EQDBException&) {
      Token = start;
      RaiseFound(30297, SQDBErrorParsingParameterAtLine);
    }
    // DEFAULT NULL still counts as given, because newDefaultValue is set below. In MODIFY this is
    // how an existing default is replaced by null.
    if (value.IsNull()) aDef.DefaultValue.SetNull();
    else if (value.IsWideStringDataType()) aDef.DefaultValue.SetAsWideString(value.AsWideString());
    else aDef.DefaultValue.SetAsAnsiString(value.AsAnsiString());
  }
  aDef.newDefaultValue = true;
}

// Reads one column up to, but not including, the comma or ")" after it, then appends it to
// SQLFieldDefs. CREATE and ADD demand a type, so newFieldType is set for their columns; in MODIFY
// it may stay false.
void TQDBDDLTableManipulation::ParseColumn(TElementMode aMode) {
  TSQLFieldDef def;
  def.CreateIfNotExists = ReadIfNotExists(30488, 30489);
  Require(nkBare | nkQuoted | nkBracketed | nkKeyword, 30227, SQDBFieldNameExpected);
  def.FieldName = NameText();
  NextToken();

  // In MODIFY, one of these words right after the name means that no type was written: "MODIFY (A
  // NOT NULL)" leaves the type alone. A new column option must be added here too, or MODIFY would
  // try to read it as a type name.
  static const TReservedWord kOptionWords[] = {rwNOT,        rwNULL,     rwDEFAULT,       rwMINVALUE,
                                               rwMAXVALUE,   rwNOMINVALUE, rwNOMAXVALUE,  rwPRIMARY,
                                               rwUNIQUE,     rwBLOBBLOCKSIZE, rwBLOBCOMPRESSIONMODE,
                                               rwBLOBCOMPRESSIONALGORITHM};
  bool typeGiven = true;
  if (aMode == emModify) {
    // MODIFY changes only what is written: the type may be left out.
    if (AtEnd() || IsKind(tktComma) || IsKind(tktRightParenthesis)) typeGiven = false;
    for (TReservedWord w : kOptionWords)
      if (IsWord(w)) typeGiven = false;
  }
  if (typeGiven) {
    Require(nkBare | nkBracketed | nkKeyword, 30228, SQDBFieldTypeExpected);
    def.FieldType = QDBSQLNameToAdvancedFieldType(NameText());
    if (def.FieldType == aftUnknown) RaiseFound(30232, SQDBUnknownFieldTypeAtLine);
    def.newFieldType = true;
    NextToken();
    // The length is mandatory for these types, even in MODIFY once the type is written.
    if (NeedsLength(def.FieldType)) {
      if (!IsKind(tktLeftParenthesis)) {
        if (AtEnd()) RaiseEnd(30233);
        RaiseFound(30233, SQDBSymbolExpectedBut);
      }
      NextToken();
      int64_t length = ReadInteger(30235, SQDBDecimalConstantExpected);
      // ReadInteger has already stepped past the number, so the cursor goes back one token to make
      // the error point at the number. Zero passes this check.
      if (length < 0 || length > INT32_MAX) {
        LLex->SetCurrentTokenNo(LLex->GetCurrentTokenNo() - 1, Token);
        RaiseFound(30235, SQDBDecimalConstantExpected);
      }
      def.Length = int32_t(length);
      def.newLength = true;
      if (!IsKind(tktRightParenthesis)) {
        if (AtEnd()) RaiseEnd(30236);
        RaiseFound(30236, SQDBParenthesisOrCommaExpected);
      }
      NextToken();
    } else if (QDBIsAutoincFieldType(def.FieldType) && IsKind(tktLeftParenthesis)) {
      ParseAutoincOptions(def);
    }
  }

  // Options may follow in any order. The loop stops at the separator without consuming it, because
  // ParseElements needs it to decide whether another element follows.
  while (!AtEnd() && !IsKind(tktComma) && !IsKind(tktRightParenthesis)) {
    if (IsWord(rwNOT)) {
      NextToken();
      if (!IsWord(rwNULL)) {
        if (AtEnd()) RaiseEnd(2011);
        RaiseFound(2011, SQDBNULLExpectedFor);
      }
      def.Required = true;
      def.newRequired = true;
      NextToken();
    } else if (IsWord(rwNULL)) {
      def.Required = false;
      def.newRequired = true;
      NextToken();
    } else if (IsWord(rwDEFAULT)) {
      ParseDefault(def);
    } else if (IsWord(rwMINVALUE) || IsWord(rwMAXVALUE)) {
      // The word must be noted before NextToken, since IsWord looks at the current token. These
      // bounds limit the column's values and are separate from the autoincrement bounds read in
      // parentheses.
      const bool min = IsWord(rwMINVALUE);
      NextToken();
      int64_t bound = ReadInteger(30291, SQDBIntegerExpectedBut);
      (min ? def.MinValue : def.MaxValue).SetAsInt64(bound);
      (min ? def.newMinValue : def.newMaxValue) = true;
    } else if (IsWord(rwNOMINVALUE) || IsWord(rwNOMAXVALUE)) {
      // Null together with a set flag means "remove the bound", which is different from a flag
      // that is not set, meaning "not mentioned".
      const bool min = IsWord(rwNOMINVALUE);
      (min ? def.MinValue : def.MaxValue).SetNull();
      (min ? def.newMinValue : def.newMaxValue) = true;
      NextToken();
    } else if (IsWord(rwPRIMARY)) {
      NextToken();
      // KEY is optional, so a lone PRIMARY has the same effect. The index itself is built from
      // this flag when the statement runs, not added to Indexes here.
      if (IsWord(rwKEY)) NextToken();
      def.PrimaryKey = true;
      def.newPrimaryKey = true;
    } else if (IsWord(rwUNIQUE)) {
      def.Unique = true;
      def.newUnique = true;
      NextToken();
    } else if (IsWord(rwBLOBBLOCKSIZE) || IsWord(rwBLOBCOMPRESSIONMODE)) {
      const bool blockSize = IsWord(rwBLOBBLOCKSIZE);
      NextToken();
      const int64_t value = ReadInteger(30235, SQDBDecimalConstantExpected);
      // The compression mode is stored in one byte, so 256 is refused rather than cut to 0. A
      // block size may go up to INT32_MAX.
      if (value < 0 || value > (blockSize ? INT32_MAX : 255)) {
        LLex->SetCurrentTokenNo(LLex->GetCurrentTokenNo() - 1, Token);
        RaiseFound(30235, SQDBDecimalConstantExpected);
      }
      if (blockSize) {
        def.BlobBlockSize = int32_t(value);
        def.newBlobBlockSize = true;
      } else {
        def.BlobCompressionMode = uint8_t(value);
        def.newBlobCompressionMode = true;
      }
    } else if (IsWord(rwBLOBCOMPRESSIONALGORITHM)) {
      NextToken();
      if (AtEnd()) RaiseEnd(30229);
      const std::string name = UpperAscii(NameText());
      // The position of the name becomes the stored number, so BZIP gives 2. A name that is not in
      // the table leaves 0, the same as NONE.
      def.BlobCompressionAlgorithm = 0;
      for (uint8_t i = 0; i < 4; ++i)
        if (name == kCompressionNames[i]) def.BlobCompressionAlgorithm = i;
      def.newBlobCompressionAlgorithm = true;
      NextToken();
    } else {
      // Words the engine does not use are passed over.
      NextToken();
      // After an unused word only another name, a comma, ")" or the end may follow. "FOO BAR"
      // passes, while "FOO 5" raises because 5 is not a name.
      if (!AtEnd() && !IsKind(tktComma) && !IsKind(tktRightParenthesis) &&
          !IsNameToken(nkBare | nkQuoted | nkBracketed | nkKeyword))
        RaiseFound(30229, SQDBParenthesisOrCommaExpected);
    }
  }
  SQLFieldDefs.push_back(std::move(def));
}

// The cursor stands on PRIMARY or INDEX when this is called; ParseElements has already taken
// UNIQUE. The name is optional, and a "(" right away means there is none.
void TQDBDDLTableManipulation::ParseIndexClause(bool aPrimary, bool aUnique) {
  NextToken();
  if (aPrimary && IsWord(rwKEY)) NextToken();
  TQDBIndex index;
  index.Primary = aPrimary;
  // A primary key is unique by nature, so both flags are set and later code may test Unique alone.
  index.Unique = aUnique || aPrimary;
  bool named = false;
  if (!IsKind(tktLeftParenthesis)) {
    Require(nkName | nkKeyword, 30269, SQDBIndexNameExpected);
    index.IndexName = NameText();
    named = true;
    NextToken();
  }
  ParseIndexColumns(index.IndexFields, 30273, 30274, 30276, 30333, nullptr);
  if (!named) {
    // The name can be built only after the columns are known. PRIMARY KEY (A, B) becomes
    // "C_PK$A$B" and INDEX (A) becomes "i$A". The sort options are not part of it, so INDEX (A)
    // and INDEX (A DESC) get the same name.
    index.IndexName = aPrimary ? "C_PK" : aUnique ? "C_Unique" : "i";
    for (const TQDBIndexField& f : index.IndexFields) index.IndexName += "$" + f.FieldName;
  }
  Indexes.push_back(std::move(index));
}

// Tells an index clause from a column by the first word. MODIFY takes columns only, so there
// PRIMARY, UNIQUE and INDEX are read as column names and Indexes stays empty.
void TQDBDDLTableManipulation::ParseElements(TElementMode aMode) {
  for (;;) {
    if (aMode != emModify && IsWord(rwPRIMARY)) {
      ParseIndexClause(true, false);
    } else if (aMode != emModify && IsWord(rwUNIQUE)) {
      NextToken();
      // As a table element UNIQUE must be followed by INDEX. UNIQUE as a column option is handled
      // in ParseColumn and needs no second word.
      if (!IsWord(rwINDEX)) RaiseFound(30267, SQDBINDEXKeywordExpected);
      ParseIndexClause(false, true);
    } else if (aMode != emModify && IsWord(rwINDEX)) {
      ParseIndexClause(false, false);
    } else {
      ParseColumn(aMode);
    }
    if (!NextListItem(30229, 30229)) return;
  }
}

std::string TQDBDDLTableManipulation::DescribeTableName() const {
  std::string out = IntoMemory ? "MEMORY " : "";
  out += QDBSQLQualifiedName(DatabaseName, TableName);
  if (!TableAlias.empty()) out += " AS " + QDBSQLName(TableAlias);
  if (!Password.empty()) out += " PASSWORD " + QDBSQLQuoted(Password);
  return out;
}

namespace {

// A default as SQL that parses back to the same stored text.
std::string DescribeDefault(const TQDBVariant& aValue) {
  if (aValue.IsNull()) return "NULL";
  std::u16string text = aValue.AsWideString();
  // Outer double quotes mark a text default. The length check keeps a lone quote, which is both
  // front and back, from being taken for a pair.
  if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"') {
    std::u16string inner;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
      inner.push_back(text[i]);
      // Of each doubled quote only one is kept. The bound stops the closing quote from being taken
      // as the second half of a pair: in "it""s", seven characters long, the quote at 3 skips the
      // one at 4, and the loop ends before 6.
      if (text[i] == u'"' && i + 2 < text.size() && text[i + 1] == u'"') ++i;
    }
    TToken t;
    t.TokenType = tktQuotedString;
    t.Text = inner;
    return QDBSQLTokenText(t);
  }
  static const char16_t* const kWords[] = {u"NOW", u"CURRENT_TIMESTAMP", u"CURRENT_TIME", u"CURRENT_DATE", u"SYSDATE"};
  for (const char16_t* w : kWords)
    if (text == w) return QDBWideToUtf8(text);
  // An evaluated number stays a number; any other value is written as
  // its text.
  size_t digit = !text.empty() && text[0] == u'-' ? 1 : 0;
  // False for an empty text and for a lone minus. This also keeps the index in range when the
  // first digit is tested below.
  bool number = digit < text.size();
  for (size_t i = digit; i < text.size(); ++i)
    number = number && ((text[i] >= u'0' && text[i] <= u'9') || text[i] == u'.' || text[i] == u'E' ||
                        text[i] == u'e' || ((text[i] == u'+' || text[i] == u'-') && i > digit));
  // The first character after an optional minus must be a digit, so -12.5 is written bare while .5
  // and E5 are written as quoted text.
  number = number && text[digit] >= u'0' && text[digit] <= u'9';
  if (number) return QDBWideToUtf8(text);
  TToken t;
  t.TokenType = tktQuotedString;
  t.Text = text;
  return QDBSQLTokenText(t);
}

// Writes only what the flags mark as given, so a MODIFY column without a type is described without
// one. The order is fixed and need not be the order of the original text.
std::string DescribeColumn(const TSQLFieldDef& d) {
  std::string out;
  if (d.CreateIfNotExists) out += "IF NOT EXISTS ";
  out += QDBSQLName(d.FieldName);
  if (d.newFieldType) out += " " + QDBAdvancedFieldTypeToSQLName(d.FieldType);
  if (d.newLength) out += "(" + std::to_string(d.Length) + ")";
  // The options are collected first because the parentheses may appear only when there is at least
  // one. A width word needs no entry, as it is already part of FieldType.
  std::vector<std::string> autoinc;
  if (d.newAutoincIncrement) autoinc.push_back("INCREMENT " + std::to_string(d.AutoincIncrement));
  if (d.newAutoincLastValue) autoinc.push_back("INITIALVALUE " + std::to_string(d.AutoincLastValue));
  if (d.newAutoincMinValue) autoinc.push_back("MINVALUE " + std::to_string(d.AutoincMinValue));
  if (d.newAutoincMaxValue) autoinc.push_back("MAXVALUE " + std::to_string(d.AutoincMaxValue));
  if (d.newAutoincCycled) autoinc.push_back(d.AutoincCycled ? "CYCLED" : "NOCYCLED");
  if (!autoinc.empty()) {
    out += " (";
    for (size_t i = 0; i < autoinc.size(); ++i) out += (i ? ", " : "") + autoinc[i];
    out += ")";
  }
  if (d.newRequired) out += d.Required ? " NOT NULL" : " NULL";
  if (d.newDefaultValue) out += " DEFAULT " + DescribeDefault(d.DefaultValue);
  // Tests for null before AsInt64, as a null bound with its flag set stands for NOMINVALUE.
  if (d.newMinValue) out += d.MinValue.IsNull() ? " NOMINVALUE" : " MINVALUE " + std::to_string(d.MinValue.AsInt64());
  if (d.newMaxValue) out += d.MaxValue.IsNull() ? " NOMAXVALUE" : " MAXVALUE " + std::to_string(d.MaxValue.AsInt64());
  if (d.newPrimaryKey && d.PrimaryKey) out += " PRIMARY KEY";
  if (d.newUnique && d.Unique) out += " UNIQUE";
  if (d.newBlobBlockSize) out += " BLOBBLOCKSIZE " + std::to_string(d.BlobBlockSize);
  if (d.newBlobCompressionMode) out += " BLOBCOMPRESSIONMODE " + std::to_string(d.BlobCompressionMode);
  if (d.newBlobCompressionAlgorithm)
    out += std::string(" BLOBCOMPRESSIONALGORITHM ") + kCompressionNames[d.BlobCompressionAlgorithm & 3];
  return out;
}

}  // namespace

// Indexes come after all columns, wherever they stood in the statement. Generated names are
// written out, so a clause without a name is described with one.
std::string TQDBDDLTableManipulation::DescribeElements() const {
  std::string out = "(";
  bool first = true;
  // The variable first runs on through both loops, so a comma also separates the last column from
  // the first index, and a list of indexes alone does not start with one.
  for (const TSQLFieldDef& d : SQLFieldDefs) {
    out += (first ? "" : ", ") + DescribeColumn(d);
    first = false;
  }
  for (const TQDBIndex& index : Indexes) {
    out += first ? "" : ", ";
    first = false;
    // Primary is tested first, since a primary key has Unique set as well.
    out += index.Primary ? "PRIMARY KEY " : index.Unique ? "UNIQUE INDEX " : "INDEX ";
    out += QDBSQLName(index.IndexName) + " " + DescribeIndexColumns(index.IndexFields);
  }
  return out + ")";
}

// ---------------------------------------------------------------------------
// The statements.

void TQDBDDLCreateTable::Parse() {
  CheckBlank(30249);
  NextToken();
  if (!IsWord(rwTABLE)) RaiseFound(30147, SQDBObjectTypeKeywordExpected);
  NextToken();
  FCreateIfNotExists = ReadIfNotExists(30486, 30487);
  ReadTableName(30230, IntoMemory, DatabaseName, TableName, TableAlias, Password);
  if (!IsKind(tktLeftParenthesis)) RaiseExpected(30226, "(");
  NextToken();
  ParseElements(emCreate);
  // The element list must be the last thing in the statement, so "CREATE TABLE T (A INTEGER) X" is
  // refused.
  if (!AtEnd()) RaiseFound(30246, SQDBUnexpectedTokenFoundAtLine);
}

std::string TQDBDDLCreateTable::Describe() const {
  return std::string("CREATE TABLE ") + (FCreateIfNotExists ? "IF NOT EXISTS " : "") + DescribeTableName() + " " +
         DescribeElements();
}

void TQDBDDLDropTable::Parse() {
  CheckBlank(30251);
  NextToken();
  if (!IsWord(rwTABLE)) RaiseFound(30149, SQDBObjectTypeKeywordExpected);
  NextToken();
  if (IsWord(rwIF)) {
    NextToken();
    if (!IsWord(rwEXISTS)) RaiseExpected(30485, "EXISTS");
    NextToken();
    FIfExists = true;
  }
  ReadTableName(30230, IntoMemory, DatabaseName, TableName, TableAlias, Password);
}

std::string TQDBDDLDropTable::Describe() const {
  return std::string("DROP TABLE ") + (FIfExists ? "IF EXISTS " : "") + DescribeTableName();
}

void TQDBDDLTruncateTable::Parse() {
  CheckBlank(30490);
  NextToken();
  // TABLE may be left out on input; Describe always writes it.
  if (IsWord(rwTABLE)) NextToken();
  ReadTableName(30230, IntoMemory, DatabaseName, TableName, TableAlias, Password);
}

std::string TQDBDDLTruncateTable::Describe() const { return "TRUNCATE TABLE " + DescribeTableName(); }

// Serves new table names and both sides of a column rename. The caller's code tells these places
// apart.
std::string TQDBDDLAlterTable::ReadNewName(int32_t aCode) {
  Require(nkName | nkKeyword, aCode, SQDBTableNameExpected);
  std::string name = NameText();
  NextToken();
  return name;
}

// Reads one kind of change per statement and records it in AlterType, which decides which of the
// lists and names below carry meaning.
void TQDBDDLAlterTable::Parse() {
  CheckBlank(30261);
  NextToken();
  if (!IsWord(rwTABLE)) RaiseFound(30151, SQDBObjectTypeKeywordExpected);
  NextToken();
  ReadTableName(30230, IntoMemory, DatabaseName, TableName, TableAlias, Password);
  if (AtEnd()) RaiseEnd(30253);
  if (IsWord(rwADD) || IsWord(rwMODIFY)) {
    const bool add = IsWord(rwADD);
    AlterType = add ? atAdd : atModify;
    NextToken();
    if (!IsKind(tktLeftParenthesis)) RaiseExpected(30226, "(");
    NextToken();
    ParseElements(add ? emAdd : emModify);
  } else if (IsWord(rwDROP)) {
    AlterType = atDrop;
    NextToken();  // the word after DROP, normally COLUMN
    NextToken();
    ReadFieldNameList(DropColumnNamesList);
  } else if (IsWord(rwRENAME)) {
    NextToken();
    // TO directly after RENAME means the table itself is renamed. Anything else starts a list of
    // column pairs.
    if (IsWord(rwTO)) {
      AlterType = atRenameTable;
      NextToken();
      NewTableName = ReadNewName(30230);
      return;
    }
    AlterType = atRenameColumn;
    // Both lists grow together, so entry i of the new names belongs to entry i of the old ones,
    // and Describe and the executor index them side by side. COLUMN may be repeated before each
    // pair: "A TO B, COLUMN C TO D".
    for (;;) {
      if (IsWord(rwCOLUMN)) NextToken();
      RenameColumnOldNamesList.push_back(ReadNewName(30227));
      if (!IsWord(rwTO)) RaiseExpected(30352, "TO");
      NextToken();
      RenameColumnNewNamesList.push_back(ReadNewName(30227));
      if (!IsKind(tktComma)) break;
      NextToken();
    }
  } else {
    RaiseFound(30252, SQDBADDDROPOr);
  }
}

std::string TQDBDDLAlterTable::Describe() const {
  std::string out = "ALTER TABLE " + DescribeTableName();
  switch (AlterType) {
    case atAdd:
      return out + " ADD " + DescribeElements();
    case atModify:
      return out + " MODIFY " + DescribeElements();
    case atDrop:
      return out + " DROP COLUMN " + QDBSQLNameList(DropColumnNamesList);
    case atRenameTable:
      return out + " RENAME TO " + QDBSQLName(NewTableName);
    case atRenameColumn:
      out += " RENAME COLUMN ";
      for (size_t i = 0; i < RenameColumnOldNamesList.size(); ++i) {
        if (i) out += ", ";
        out += QDBSQLName(RenameColumnOldNamesList[i]) + " TO " + QDBSQLName(RenameColumnNewNamesList[i]);
      }
      return out;
  }
  return out;
}

// The constructor uses the TNoParse base constructor, so the ALTER TABLE parser never sees this
// text. Setting AlterType and NewTableName here gives the same result as ALTER TABLE ... RENAME TO
// and lets the same code run it.
void TQDBDDLRenameTable::Parse() {
  CheckBlank(30354);
  NextToken();
  if (AtEnd()) RaiseEnd(30353);
  if (IsWord(rwTABLE)) NextToken();
  ReadTableName(30230, IntoMemory, DatabaseName, TableName, TableAlias, Password);
  if (!IsWord(rwTO)) RaiseExpected(30355, "TO");
  NextToken();
  AlterType = atRenameTable;
  NewTableName = ReadNewName(30230);
}

std::string TQDBDDLRenameTable::Describe() const {
  return "RENAME TABLE " + DescribeTableName() + " TO " + QDBSQLName(NewTableName);
}

void TQDBDDLCreateIndex::Parse() {
  CheckBlank(30266);
  NextToken();
  if (IsWord(rwUNIQUE)) {
    Unique = true;
    NextToken();
    if (!IsWord(rwINDEX)) RaiseFound(30267, SQDBINDEXKeywordExpected);
  } else if (!IsWord(rwINDEX)) {
    RaiseFound(30268, SQDBINDEXKeywordExpected);
  }
  NextToken();
  Require(nkName | nkKeyword, 30269, SQDBIndexNameExpected);
  IndexName = NameText();
  NextToken();
  // A statement that ends before ON gets code 30270, and a wrong word in its place gets 30271.
  if (!IsWord(rwON)) RaiseFound(AtEnd() ? 30270 : 30271, SQDBONKeywordExpected);
  NextToken();
  ReadTableName(30230, InMemory, DatabaseFileName, TableName, TableAlias, Password);
  // The password may come after the table name or among the columns. Both end in the same member,
  // and Describe writes it after the table name.
  ParseIndexColumns(QDBIndexFields, 30273, 30274, 30276, 30277, &Password);
}

std::string TQDBDDLCreateIndex::Describe() const {
  std::string out = std::string("CREATE ") + (Unique ? "UNIQUE " : "") + "INDEX " + QDBSQLName(IndexName) + " ON ";
  if (InMemory) out += "MEMORY ";
  out += QDBSQLQualifiedName(DatabaseFileName, TableName);
  if (!TableAlias.empty()) out += " AS " + QDBSQLName(TableAlias);
  if (!Password.empty()) out += " PASSWORD " + QDBSQLQuoted(Password);
  return out + " " + DescribeIndexColumns(QDBIndexFields);
}

void TQDBDDLDropIndex::Parse() {
  CheckBlank(30278);
  NextToken();
  if (!IsWord(rwINDEX)) RaiseFound(30149, SQDBObjectTypeKeywordExpected);
  NextToken();
  if (AtEnd()) RaiseEnd(30278);
  if (IsWord(rwMEMORY)) {
    InMemory = true;
    NextToken();
  }
  // [db .] table . index: the index is the last name, the table the one
  // before it.
  std::vector<std::string> names;
  // Kept so that a wrong number of names is reported at the start of the dotted name, not after
  // it.
  const TToken first = Token;
  for (;;) {
    Require(nkName | nkKeyword, 30498, SQDBTableNameExpected);
    names.push_back(NameText());
    NextToken();
    if (!IsKind(tktDot)) break;
    NextToken();
    if (AtEnd()) RaiseEnd(30281);
  }
  // "I" alone lacks the table, and four or more names have no meaning. With "D.T.I" the index is
  // I, the table T and the database D; with "T.I" DatabaseFileName stays empty.
  if (names.size() < 2 || names.size() > 3) {
    Token = first;
    RaiseFound(30498, SQDBTableNameExpected);
  }
  IndexName = names.back();
  TableName = names[names.size() - 2];
  if (names.size() == 3) DatabaseFileName = names[0];
  if (IsWord(rwPASSWORD)) {
    NextRequire(nkQuoted | nkParameter, 30238, SQDBQuotedPasswordExpected);
    Password = NameText();
    NextToken();
  }
}

std::string TQDBDDLDropIndex::Describe() const {
  std::string out = InMemory ? "DROP INDEX MEMORY " : "DROP INDEX ";
  out += QDBSQLQualifiedName(DatabaseFileName, TableName) + "." + QDBSQLName(IndexName);
  if (!Password.empty()) out += " PASSWORD " + QDBSQLQuoted(Password);
  return out;
}
