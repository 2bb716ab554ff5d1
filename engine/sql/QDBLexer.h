// QDBLexer: cuts an SQL script into commands and tokens.
//
// A script (UTF-16 text; every character test is on one code unit) is
// tokenized completely when the lexer is created: it becomes a list of
// commands, split at ";", each a list of tokens with the line and column
// (both from 1) of its first character. Parsers then walk the commands and
// move a cursor back and forth over the tokens of the current command; the
// token lists never change after construction except through AddCommand
// and AddToken.
//
// Parameter markers (":name", ":'name'", ":\"name\"", ":[name]" and "?")
// are resolved while tokenizing: each parameter token carries its own copy
// of the caller's value, so the caller's TQDBSQLParams may change or go
// away once the lexer is built. Named parameters match case-insensitively
// (ASCII letters); "?" markers take the caller's parameters in order,
// counting across all commands of the script.
//
// Comments ("--" to the end of the line, "/* ... */") count as whitespace:
// they end the token open before them, so "a/*x*/b" is the two words "a"
// and "b". (Skipping a comment without ending the token would glue "a" and
// "b" together into one word, which no statement writer means.)
//
// Every tokenizing failure raises EQDBException from the constructor, and
// no partial command list is kept:
//   30059 "Missing symbol ')' ..."           an unclosed "(" (its position)
//   30060 "Unexpected symbol ')' ..."        a ")" too many (its position)
//   30061 "Unterminated string ..."          an open quote or bracket (where it began)
//   30062 "Invalid numeric symbol ..."       a stray character inside a number
//   30358 "Value for parameter ... not found" a parameter without a value
//         (an unknown name, or no parameter list at all).
// A "?" beyond the end of a given parameter list raises the list's own
// EListError "List index out of bounds (%d)" with the zero-based position.
//
// Thread safety: a lexer belongs to one statement processor and requires
// external synchronisation; the keyword lookups are pure and safe for
// concurrent use.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QDBVariant.h"

// One parameter value and the name it is matched by (ANSI text).
class TQDBSQLParam : public TQDBVariant {
public:
  using TQDBVariant::TQDBVariant;

  std::string Name;
};

// The parameter list a query hands to the SQL processor. It owns its
// parameters; pointers to them stay valid until Clear or destruction.
class TQDBSQLParams {
public:
  TQDBSQLParams() = default;
  TQDBSQLParams(const TQDBSQLParams&) = delete;
  TQDBSQLParams& operator=(const TQDBSQLParams&) = delete;

  void Clear() { FParamList.clear(); }
  // Appends a parameter holding an untyped null and returns it.
  TQDBSQLParam& AddCreated();
  int32_t Count() const { return int32_t(FParamList.size()); }
  // The parameter at aIndex (from 0); null outside the list.
  TQDBSQLParam* Items(int32_t aIndex);
  const TQDBSQLParam* Items(int32_t aIndex) const;
  // The first parameter whose name equals aName, ASCII letters compared
  // without case; null when there is none.
  TQDBSQLParam* GetParamByName(std::string_view aName);
  const TQDBSQLParam* GetParamByName(std::string_view aName) const;
  // The same for a UTF-16 name (as written in a script).
  const TQDBSQLParam* GetParamByName(std::u16string_view aName) const;

private:
  std::vector<std::unique_ptr<TQDBSQLParam>> FParamList;
};

// Kinds of token; the ordinals are kept.
enum TTokenType : uint8_t {
  tktNone,              // no token (past the end of a command)
  tktString,            // bare word, operator, or back-quoted name
  tktQuotedString,      // '...' or "..." (delimiters removed)
  tktBracketedString,   // [...] (delimiters removed)
  tktInt,               // number without point or exponent
  tktFloat,             // number with a point or an exponent
  tktReservedWord,      // bare word found in the keyword table
  tktParameter,         // :name, :"name", ?
  tktLeftParenthesis,
  tktRightParenthesis,
  tktComma,
  tktDot
};

// Keywords; the ordinal is the position in the keyword table, rwNone last.
enum TReservedWord : uint16_t {
  rwABSOLUTE, rwACTION, rwADD, rwALL, rwALLOCATE, rwALTER, rwAND, rwANY, rwARE, rwAS, rwASC,
  rwASSERTION, rwAT, rwAUTHORIZATION, rwAVG, rwBEGIN, rwBETWEEN, rwBIT, rwBIT_LENGTH, rwBOTH, rwBY,
  rwCASCADE, rwCASCADED, rwCASE, rwCAST, rwCATALOG, rwCHAR, rwCHARACTER, rwCHAR_LENGTH,
  rwCHARACTER_LENGTH, rwCHECK, rwCLOSE, rwCOALESCE, rwCOLLATE, rwCOLLATION, rwCOLUMN, rwCOMMIT,
  rwCONNECT, rwCONNECTION, rwCONSTRAINT, rwCONSTRAINTS, rwCONTINUE, rwCONVERT, rwCORRESPONDING,
  rwCOUNT, rwCREATE, rwCROSS, rwCURRENT, rwCURRENT_DATE, rwCURRENT_TIME, rwCURRENT_TIMESTAMP,
  rwCURRENT_USER, rwCURSOR, rwDATE, rwDAY, rwDEALLOCATE, rwDEC, rwDECIMAL, rwDECLARE, rwDEFAULT,
  rwDEFERRABLE, rwDEFERRED, rwDELETE, rwDESC, rwDESCRIBE, rwDESCRIPTOR, rwDIAGNOSTICS,
  rwDISCONNECT, rwDISTINCT, rwDOMAIN, rwDOUBLE, rwDROP, rwELSE, rwEND, rwEND_EXEC, rwESCAPE,
  rwEXCEPT, rwEXCEPTION, rwEXEC, rwEXECUTE, rwEXISTS, rwEXTERNAL, rwEXTRACT, rwFALSE, rwFETCH,
  rwFIRST, rwFLOAT, rwFOR, rwFOREIGN, rwFOUND, rwFROM, rwFULL, rwGET, rwGLOBAL, rwGO, rwGOTO,
  rwGRANT, rwGROUP, rwHAVING, rwHOUR, rwIDENTITY, rwIMMEDIATE, rwIN, rwINDICATOR, rwINITIALLY,
  rwINNER, rwINPUT, rwINSENSITIVE, rwINSERT, rwINT, rwINTEGER, rwINTERSECT, rwINTERVAL, rwINTO,
  rwIS, rwISOLATION, rwJOIN, rwKEY, rwLANGUAGE, rwLAST, rwLEADING, rwLEFT, rwLEVEL, rwLIKE,
  rwLOCAL, rwLOWER, rwMATCH, rwMAX, rwMEMORY, rwMIN, rwMINUS, rwMINUTE, rwMODULE, rwMONTH, rwNAMES,
  rwNATIONAL, rwNATURAL, rwNCHAR, rwNEXT, rwNO, rwNOT, rwNULL, rwNULLIF, rwNUMERIC, rwOCTET_LENGTH,
  rwOF, rwON, rwONLY, rwOPEN, rwOPTION, rwOR, rwORDER, rwOUTER, rwOUTPUT, rwOVERLAPS, rwPAD,
  rwPARTIAL, rwPOSITION, rwPRECISION, rwPREPARE, rwPRESERVE, rwPRIMARY, rwPRIOR, rwPRIVILEGES,
  rwPROCEDURE, rwPUBLIC, rwREAD, rwREAL, rwREFERENCES, rwRELATIVE, rwRESTRICT, rwREVOKE, rwRIGHT,
  rwROLLBACK, rwROWS, rwSCHEMA, rwSCROLL, rwSECOND, rwSECTION, rwSELECT, rwSESSION, rwSESSION_USER,
  rwSET, rwSIZE, rwSMALLINT, rwSOME, rwSPACE, rwSQL, rwSQLCODE, rwSQLERROR, rwSQLSTATE,
  rwSUBSTRING, rwSUM, rwSYSTEM_USER, rwTABLE, rwTEMPORARY, rwTHEN, rwTIME, rwTIMESTAMP,
  rwTIMEZONE_HOUR, rwTIMEZONE_MINUTE, rwTO, rwTOP, rwTRAILING, rwTRANSACTION, rwTRANSLATE,
  rwTRANSLATION, rwTRIM, rwTRUE, rwUNION, rwUNIQUE, rwUNKNOWN, rwUPDATE, rwUPPER, rwUSAGE, rwUSER,
  rwUSING, rwVALUE, rwVALUES, rwVARCHAR, rwVARYING, rwVIEW, rwWHEN, rwWHENEVER, rwWHERE, rwWITH,
  rwWORK, rwWRITE, rwYEAR, rwZONE, rwPASSWORD, rwBLOBBLOCKSIZE, rwBLOBCOMPRESSIONMODE,
  rwBLOBCOMPRESSIONALGORITHM, rwLASTAUTOINC, rwMODIFY, rwNEW, rwINDEX, rwNOCASE, rwLTRIM, rwRTRIM,
  rwPOS, rwLENGTH, rwSYSDATE, rwNOW, rwTODATE, rwTOSTRING, rwAUTOINDEXES, rwNOAUTOINDEXES,
  rwINCREMENT, rwLASTVALUE, rwMAXVALUE, rwMINVALUE, rwCYCLED, rwNOMAXVALUE, rwNOMINVALUE,
  rwNOCYCLED, rwINITIALVALUE, rwSTARTVALUE, rwRENAME, rwSTART, rwFLUSH, rwAUTOINC, rwMIMETOBIN,
  rwROWNUM, rwIF, rwTRUNCATE, rwABS, rwACOS, rwASIN, rwATAN, rwCEIL, rwCOS, rwEXP, rwFLOOR, rwLOG,
  rwPOWER, rwRAND, rwROUND, rwSIGN, rwSIN, rwSQR, rwSQRT, rwHALFEVEN, rwHALFPOS, rwHALFNEG,
  rwHALFDOWN, rwHALFUP, rwRNDNEG, rwRNDPOS, rwRNDDOWN, rwRNDUP,
  rwNone
};

constexpr int QDBReservedWordCount = 292;
static_assert(rwNone == QDBReservedWordCount, "one enumeration value per keyword");

// The keyword table, upper case, indexed by TReservedWord.
extern const char* const QDBReservedWords[QDBReservedWordCount];

// A set of token kinds.
class TTokenTypes {
public:
  constexpr TTokenTypes() = default;
  constexpr TTokenTypes(std::initializer_list<TTokenType> aTypes) {
    for (TTokenType t : aTypes) FBits = uint16_t(FBits | (1u << t));
  }
  constexpr bool Contains(TTokenType aType) const { return (FBits >> aType) & 1u; }

private:
  uint16_t FBits = 0;
};

struct TToken {
  TTokenType TokenType = tktNone;
  TReservedWord ReservedWord = rwNone;
  // The text; without delimiters for quoted and bracketed tokens, the name
  // without the colon for a named parameter, "Param<n>" for the n-th "?".
  std::u16string Text;
  // Only for tktParameter: the lexer's own copy of the value. Copies of the
  // token share it, so it stays valid as long as any copy lives.
  std::shared_ptr<const TQDBVariant> ParamValue;
  // Only for tktParameter: the parameter's place in the list it was read
  // from, so that new values of the list can be taken over.
  int32_t ParamIndex = -1;
  int32_t LineNum = 0;    // line of the first character, from 1
  int32_t ColumnNum = 0;  // column of the first character, from 1
};

struct TSQLCommand {
  std::vector<TToken> Tokens;
  int32_t CurrentTokenNo = 0;  // the cursor; may stand past the end

  int32_t NumTokens() const { return int32_t(Tokens.size()); }
};

class TQDBLexer {
public:
  // Tokenizes aSQLScript. aSQLParams is read only during construction and
  // may be null; with aNoParams, ":" and "?" are not parameter markers.
  TQDBLexer(std::u16string aSQLScript, const TQDBSQLParams* aSQLParams, bool aNoParams = false);

  TQDBLexer(const TQDBLexer&) = delete;
  TQDBLexer& operator=(const TQDBLexer&) = delete;

  const std::u16string& SQL() const { return FSQL; }
  bool NoParams() const { return FNoParams; }
  int32_t NumCommands() const { return int32_t(Commands.size()); }
  const std::vector<TSQLCommand>& GetCommands() const { return Commands; }
  int32_t CurrentCommandNo() const { return FCurrentCommandNo; }

  // Moves to the next command (the first one after construction); false
  // once past the last.
  bool GetNextCommand();
  // Makes command aCommandNo current again (a statement's sub-query is
  // parsed from its own command while a later one may be current).
  void SetCurrentCommandNo(int32_t aCommandNo) { FCurrentCommandNo = aCommandNo; }
  // Takes over the current values of the parameter list the script was
  // tokenized with (the same list, possibly with new values) into the
  // parameter tokens, which parsed statements read at every evaluation.
  void RefreshParamValues(const TQDBSQLParams& aParams);

  // The token cursor works on the current command. Without a current
  // command (before the first GetNextCommand, after the last) every read
  // answers tktNone / false.

  // The token at the cursor; tktNone and false when the cursor is outside
  // the command.
  bool GetCurrentToken(TToken& aToken) const;
  // The token after the cursor, without moving; past the end tktNone with
  // an empty text, and false.
  bool LookNextToken(TToken& aToken) const;
  // LookNextToken, then the cursor moves on by one in every case.
  bool GetNextToken(TToken& aToken);
  // Moves on until a token of one of aTokenTypes is reached (answered in
  // aToken) or the command ends.
  bool GetNextSpecifiedToken(TToken& aToken, TTokenTypes aTokenTypes);

  // The cursor of the current command (-1 without a current command).
  int32_t GetCurrentTokenNo() const;
  // Sets the cursor; true when aTokenNo names a token of the command.
  bool SetCurrentTokenNo(int32_t aTokenNo);
  // Sets the cursor and answers the token there as GetCurrentToken does.
  bool SetCurrentTokenNo(int32_t aTokenNo, TToken& aToken);

  // Building a token list by hand: AddCommand appends an empty command and
  // makes it current; AddToken appends to the current command (opening one
  // when there is none).
  void AddCommand();
  void AddToken(const TToken& aToken);

  // A diagnostic dump of every command and token, lines ending in CR LF,
  // token texts in the ANSI code page. aGenerate is kept for callers of the
  // dump and does not change it.
  std::string Test(bool aGenerate, bool aShowDetails) const;

  // The keyword's position in the table (ASCII letters compared without
  // case), or -1.
  static int FindReservedWord(std::u16string_view aText);
  static int FindReservedWord(std::string_view aText);
  // True for a keyword token that is aWord; with rwNone, for any keyword token.
  static bool IsReservedWord(const TToken& aToken, TReservedWord aWord);

private:
  const TSQLCommand* CurrentCommand() const;
  TSQLCommand* CurrentCommand();

  std::u16string FSQL;
  const TQDBSQLParams* FSQLParams;  // link, used only while tokenizing
  bool FNoParams;
  std::vector<TSQLCommand> Commands;
  int32_t FCurrentCommandNo = -1;

  friend class TQDBTokenizer;
};

// The name of a token kind ("tktString", ...).
const char* TokenTypeName(TTokenType aType);
