// The query dataset (see QDBQuery.h).
#include "QDBQuery.h"

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBFormat.h"
#include "QDBLexer.h"
#include "QDBPlatform.h"
#include "QDBLocalCursor.h"
#include "QDBMain.h"
#include "QDBRelationalAlgebra.h"
#include "QDBSQLExec.h"
#include "QDBSQLProcessor.h"
#include "QDBTempEngine.h"

// ---------------------------------------------------------------------------
// TQDBParam

void TQDBParam::SetAsInteger(int32_t aValue) {
  Value.SetAsInteger(aValue);
  DataType = ftInteger;
}
void TQDBParam::SetAsLargeInt(int64_t aValue) {
  Value.SetAsInt64(aValue);
  DataType = ftLargeint;
}
void TQDBParam::SetAsFloat(double aValue) {
  Value.SetAsDouble(aValue);
  DataType = ftFloat;
}
void TQDBParam::SetAsString(const std::string& aUtf8) {
  Value.SetAsAnsiString(QDBUtf8ToAnsi(aUtf8));
  DataType = ftString;
}
void TQDBParam::SetAsWideString(const std::u16string& aValue) {
  Value.SetAsWideString(aValue);
  DataType = ftWideString;
}
void TQDBParam::SetAsBlob(const std::string& aBytes) {
  Value.SetAsBytes(aBytes);
  DataType = ftBlob;
}
void TQDBParam::SetAsDateTime(double aValue) {
  Value.SetAsTDateTime(aValue);
  DataType = ftDateTime;
}

// ---------------------------------------------------------------------------
// Text and parameters

namespace {

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The parameter names of a text in order of appearance ("" for "?").
std::vector<std::string> ScanParams(const std::string& aText) {
  std::vector<std::string> names;
  char quote = 0;
  for (size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ':') {
      if (i + 1 < aText.size() && aText[i + 1] == ':') {
        ++i;
        continue;
      }
      size_t e = i + 1;
      while (e < aText.size() && IsNameChar(aText[e])) ++e;
      if (e > i + 1) names.push_back(aText.substr(i + 1, e - i - 1));
      i = e - 1;
    } else if (c == '?') {
      names.emplace_back();
    }
  }
  return names;
}

}  // namespace

TQDBQuery::TQDBQuery() {
  // Every query can run queries and the statements that change data or
  // structure.
  static const bool installed = [] {
    QDBSetSQLHostResolver([](TQDBQuery* aQuery) -> TQDBSQLHost* { return aQuery; });
    QDBInstallQueryExecution();
    QDBInstallStatementExecution();
    return true;
  }();
  (void)installed;
}

TQDBSessionContext* TQDBQuery::SQLSession() {
  if (!LDatabase || !LDatabase->Handle()) QDBRaise(20001, SQDBErrorCreatingTableHandle);
  return LDatabase->Handle();
}

std::unique_ptr<TQDBTableCursor> TQDBQuery::CreateSQLTable(const std::string& aDatabaseName,
                                                           const std::string& aTableName, bool aInMemory,
                                                           TQDBFieldDefs& aFieldDefs) {
  TQDBSessionContext* session = SQLSession();
  if (aInMemory || aDatabaseName == TQDBDatabaseDataRegistry::kMemoryAlias) {
    auto c = std::make_unique<TQDBTableDataCursor>(&QDBMemoryDatabase().FindOrAddTable(aTableName), session);
    c->CreateTable(aFieldDefs, nullptr, nullptr);
    return c;
  }
  // INTO names the query's own database by its alias, another file by
  // its file name.
  const bool own = aDatabaseName.empty() || QDBSameName(aDatabaseName, FDatabaseName);
  TQDBDatabase& db = own ? *LDatabase : ExternalDatabase(aDatabaseName, "");
  if (FReadOnly || db.ReadOnly) QDBRaise(20001, SQDBErrorCreatingTableHandle);
  TQDBIndexDefs indexes;
  TQDBConstraintDefs constraints;
  auto maker = std::make_unique<TQDBLocalCursor>(db.Handle(), aTableName);
  maker->CreateTable(aFieldDefs, &indexes, &constraints);
  return OpenSQLTable(own ? "" : aDatabaseName, aTableName, false, "", true);
}

bool TQDBQuery::SQLDisableTempFiles() const { return LDatabase && LDatabase->DisableTempFiles; }

bool TQDBQuery::SQLSharesTables() const {
  // Every connection of this process to a file open single-user shares
  // one session, which each of its table locks would cover.
  return !LDatabase || !LDatabase->Handle() || LDatabase->Handle()->EffectiveMultiUser();
}

std::unique_ptr<TQDBTableCursor> TQDBQuery::OpenSQLTable(const std::string& aDatabaseName,
                                                         const std::string& aTableName, bool aInMemory,
                                                         const std::string& aPassword, bool aLive) {
  TQDBSessionContext* session = SQLSession();
  if (aInMemory || aDatabaseName == TQDBDatabaseDataRegistry::kMemoryAlias) {
    TQDBTableData* t = QDBMemoryDatabase().FindTable(aTableName);
    if (!t) QDBRaise(10304, SQDBCannotOpenTableInMemory, {aTableName, 1});
    auto c = std::make_unique<TQDBTableDataCursor>(t, session);
    c->OpenTable(!aLive);
    return c;
  }
  TQDBDatabase& db = aDatabaseName.empty() ? *LDatabase : ExternalDatabase(aDatabaseName, aPassword);
  const bool readOnly = !aLive || FReadOnly || db.ReadOnly;
  // A table an earlier run of the statement gave back is open already.
  if (std::unique_ptr<TQDBLocalCursor> kept =
          TQDBIdleCursors::Instance().Take(this, db.Handle(), aTableName, readOnly, db.DisableTempFiles)) {
    kept->InternalFirst();
    return kept;
  }
  auto c = std::make_unique<TQDBLocalCursor>(db.Handle(), aTableName);
  c->SetDisableTempFiles(db.DisableTempFiles);
  c->OpenTable(false, readOnly);
  return c;
}

void TQDBQuery::ReleaseSQLTable(std::unique_ptr<TQDBTableCursor> aCursor) {
  auto* local = dynamic_cast<TQDBLocalCursor*>(aCursor.get());
  // Kept only while the statements that may run again are: an unprepared
  // query has none.
  if (!local || !FPrepared || !LDatabase) return;
  aCursor.release();
  TQDBIdleCursors::Instance().Keep(this, std::unique_ptr<TQDBLocalCursor>(local));
}

TQDBDatabase& TQDBQuery::ExternalDatabase(const std::string& aFileName, const std::string& aPassword) {
  for (TExternalDatabase& e : FExternalDatabases)
    if (e.FileName == aFileName && e.Password == aPassword) return e.Database->Database();
  // Opened in the query's session with its multi-user and temporary-file
  // settings, silently: a wrong password is an error, not a question.
  auto db = std::make_unique<qdbexec::TStatementDatabase>(this, aFileName, aPassword, "TEMP_DB");
  FExternalDatabases.push_back({aFileName, aPassword, std::move(db)});
  return FExternalDatabases.back().Database->Database();
}

TQDBQuery::~TQDBQuery() {
  try {
    Close();
  } catch (...) {
  }
  UnPrepare();
}

void TQDBQuery::SetSQL(const std::vector<std::string>& aLines) {
  Close();
  UnPrepare();
  FSQL = aLines;
  TextChanged();
}

void TQDBQuery::SetSQLText(const std::string& aText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= aText.size()) {
    size_t end = aText.find('\n', start);
    if (end == std::string::npos) end = aText.size();
    std::string line = aText.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!(end == aText.size() && line.empty() && start == aText.size() && start > 0)) lines.push_back(line);
    start = end + 1;
  }
  if (aText.empty()) lines.clear();
  SetSQL(lines);
}

void TQDBQuery::TextChanged() {
  FText.clear();
  for (size_t i = 0; i < FSQL.size(); ++i) FText += (i ? "\n" : "") + FSQL[i];
  if (!ParamCheck) return;
  std::vector<TQDBParam> rebuilt;
  for (const std::string& name : ScanParams(FText)) {
    // One parameter per name; a name used twice shares its value.
    if (!name.empty()) {
      bool seen = false;
      for (const TQDBParam& p : rebuilt) seen = seen || QDBSameName(p.Name, name);
      if (seen) continue;
    }
    TQDBParam p;
    p.Name = name;
    if (!name.empty())
      for (const TQDBParam& old : FParams)
        if (QDBSameName(old.Name, name)) p = old;
    p.Name = name;
    rebuilt.push_back(std::move(p));
  }
  FParams = std::move(rebuilt);
}

TQDBParam& TQDBQuery::ParamByName(const std::string& aName) {
  for (TQDBParam& p : FParams)
    if (!p.Name.empty() && QDBSameName(p.Name, aName)) return p;
  DatabaseError(QDBFormat("Parameter '%s' not found", {aName}));
}

// ---------------------------------------------------------------------------
// Prepare and run

void TQDBQuery::Prepare() {
  CheckInactive();
  if (FText.size() < 2) QDBRaise(30142, SQDBNoSQLStatementAvailable);
  if (!FPrepared) PrepareInternal();
  FPreparedExplicitly = true;
}

void TQDBQuery::PrepareInternal() {
  auto processor = std::make_unique<TQDBSQLProcessor>(this);
  processor->SetRequestLive(RequestLive);
  processor->SetInMemory(InMemory);
  const std::u16string text = QDBUtf8ToWide(FText);
  processor->PrepareStatement(text);
  FStmtHandle = std::move(processor);
  // Parameters read as names while parsing take their values now.
  CopyParams();
  try {
    ++FParseCount;
    FLexer = std::make_unique<TQDBLexer>(text, &FStmtHandle->SQLParams());
    if (FLexer->NumCommands() == 0) QDBRaise(30145, SQDBBlankSQLCommand);
    while (FLexer->GetNextCommand()) {
      std::unique_ptr<TQDBSQLCommand> command = TQDBSQLProcessor::CreateCommand(FLexer.get(), this);
      if (!command->AcceptsTrailingTokens()) {
        TToken left;
        if (FLexer->GetCurrentToken(left))
          throw EQDBException(20260, SQDBEndOfSQLCommandExpected,
                              {QDBWideToAnsi(left.Text), left.LineNum, left.ColumnNum});
      }
      FCommands.push_back(std::move(command));
    }
  } catch (...) {
    FCommands.clear();
    FLexer.reset();
    FStmtHandle.reset();
    throw;
  }
  FPrepared = true;
  FRowsAffected = -1;
}

void TQDBQuery::UnPrepare() {
  if (!FPrepared && !FStmtHandle) return;
  // The statements read the lexer and the processor's parameters: they go
  // first.
  FCommands.clear();
  // Their tables are closed now, the ones kept for another run too.
  TQDBIdleCursors::Instance().ReleaseOwner(this);
  FExternalDatabases.clear();
  FLexer.reset();
  FStmtHandle.reset();
  FPrepared = false;
  FPreparedExplicitly = false;
}

void TQDBQuery::CopyParams() {
  TQDBSQLParams& target = FStmtHandle->SQLParams();
  // The kept statements hold on to the processor's parameters, so values
  // are updated in place; only a different list is built anew.
  if (target.Count() != ParamCount()) {
    target.Clear();
    for (int32_t i = 0; i < ParamCount(); ++i) target.AddCreated();
  }
  for (int32_t i = 0; i < ParamCount(); ++i) {
    TQDBSQLParam& p = *target.Items(i);
    const TQDBParam& source = FParams[size_t(i)];
    p.Name = source.Name;
    // A null parameter carries only its type.
    if (source.Value.IsNull())
      p.SetNull(source.Value.DataType());
    else
      p.Assign(source.Value);
  }
  // The parsed statements read the parameter tokens' values.
  if (FLexer) FLexer->RefreshParamValues(target);
}

TQDBCursor* TQDBQuery::Run(bool aForResult) {
  if (!FPrepared) PrepareInternal();
  CopyParams();
  int64_t rows = 0;
  bool readOnly = true;
  TQDBCursor* result = nullptr;
  HoldDatabase();
  const bool silent = LDatabase->SilentMode;
  if (aForResult) LDatabase->SilentMode = true;
  try {
    for (auto& command : FCommands) {
      command->ExecSQL(this, true, RequestLive, readOnly, nullptr, nullptr);
      rows += command->RowsAffected;
    }
    if (aForResult && !FCommands.empty()) result = FCommands.back()->GetResultCursor();
  } catch (...) {
    // The statements before the failing one keep their effect, and their
    // count.
    FRowsAffected = rows;
    LDatabase->SilentMode = silent;
    ReleaseDatabase();
    throw;
  }
  LDatabase->SilentMode = silent;
  if (aForResult) FReadOnly = FReadOnly || readOnly || LDatabase->ReadOnly;
  ReleaseDatabase();
  FRowsAffected = rows;
  return result;
}

void TQDBQuery::ExecSQL() {
  CheckInactive();
  if (FSQL.empty()) QDBRaise(20034, SQDBNoSQLStatementAvailable);
  if (FText.size() < 2) QDBRaise(30142, SQDBNoSQLStatementAvailable);
  Run(false);
}

int64_t TQDBQuery::RowsAffected() const { return FRowsAffected; }

std::string TQDBQuery::DescribePlan() {
  if (FText.size() < 2) QDBRaise(30142, SQDBNoSQLStatementAvailable);
  if (!FPrepared) PrepareInternal();
  CopyParams();
  HoldDatabase();
  std::string out;
  try {
    for (auto& command : FCommands) out += QDBDescribeStatementPlan(*command);
  } catch (...) {
    ReleaseDatabase();
    throw;
  }
  ReleaseDatabase();
  return out;
}

TQDBCursor* TQDBQuery::CreateHandle() {
  if (FText.size() < 2) QDBRaise(30142, SQDBNoSQLStatementAvailable);
  return Run(true);
}

void TQDBQuery::DestroyHandle() {
  // The result cursor belongs to the statement; an implicit preparation
  // ends with the result.
  if (!FPreparedExplicitly) {
    UnPrepare();
    return;
  }
  // An explicit one keeps its statements, but not their results: the
  // tables they read wait idle for the next run.
  for (auto& command : FCommands) command->CloseResult();
}
