// Statement execution: the executor installed into the SQL layer, the
// database a statement works on, and the pieces writers share.
#include "QDBSQLExec.h"

#include <cstring>

#include "QDBConst.h"
#include "QDBDataSet.h"
#include "QDBExcept.h"
#include "QDBMain.h"
#include "QDBPlatform.h"
#include "QDBQuery.h"
#include "QDBSQLProcessor.h"
#include "QDBTable.h"

namespace {

bool Execute(TQDBSQLCommand& aCommand, TQDBQuery* aQuery, bool, bool, bool& aReadOnly, TQDBAO*, TQDBCursor*) {
  if (!aQuery) return false;
  aCommand.RowsAffected = 0;
  if (qdbexec::RunTransaction(aCommand, aQuery) || qdbexec::RunTableDDL(aCommand, aQuery) ||
      qdbexec::RunDML(aCommand, aQuery)) {
    // These statements give no rows to read.
    aReadOnly = true;
    return true;
  }
  return false;
}

}  // namespace

void QDBInstallStatementExecution() { QDBSetStatementExecutor(&Execute); }

namespace qdbexec {

bool IsTransactionRefusal(int32_t aCode) { return aCode >= 20175 && aCode <= 20183; }

TStatementDatabase::TStatementDatabase(TQDBQuery* aQuery, const std::string& aDatabaseFile,
                                       const std::string& aPassword, const char* aPrefix)
    : LQuery(aQuery) {
  TQDBDatabase* own = aQuery->Database();
  if (!own) QDBRaise(20001, SQDBErrorCreatingTableHandle);
  if (aDatabaseFile.empty()) {
    LDatabase = own;
    return;
  }
  uint8_t guid[16];
  QDBCreateGUID(guid);
  FPrivate = std::make_unique<TQDBDatabase>();
  if (own->Session()) FPrivate->SetSessionName(own->Session()->SessionName());
  FPrivate->SetDatabaseName(aPrefix + QDBGUIDToString(guid));
  FPrivate->SetDatabaseFileName(aDatabaseFile);
  TQDBPassword password;
  password.Password = aPassword;
  password.CryptoAlgorithm = own->CryptoAlgorithm();
  FPrivate->SetPassword(password);
  FPrivate->MultiUser = own->MultiUser;
  FPrivate->DisableTempFiles = own->DisableTempFiles;
  // Nobody is there to answer a question of a file opened for a statement.
  FPrivate->SilentMode = true;
  FPrivate->Open();
  LDatabase = FPrivate.get();
}

TStatementDatabase::~TStatementDatabase() = default;

bool TStatementDatabase::InTransaction() const { return LDatabase->InTransaction(); }

void TStatementDatabase::Bind(TQDBTable& aTable, const std::string& aTableName, bool aInMemory) const {
  // Memory tables live beside the disk engine; until a table dataset can
  // reach them, a statement on one is refused rather than run on a disk
  // table of the same name.
  if (aInMemory) QDBRaise(30350, SQDBNotImplementedYet);
  if (LDatabase->Session()) aTable.SetSessionName(LDatabase->Session()->SessionName());
  aTable.SetDatabaseName(LDatabase->DatabaseName());
  aTable.SetTableName(aTableName);
}

void TStatementDatabase::BindKept(TQDBTable& aTable, const std::string& aTableName, bool aInMemory) const {
  Bind(aTable, aTableName, aInMemory);
  if (!FPrivate) aTable.SetCursorKeeper(LQuery);
}

void AssignFieldValue(TQDBField& aField, const TQDBVariant& aValue) {
  if (aValue.IsNull()) {
    aField.Clear();
    return;
  }
  if (!aField.IsBlob()) {
    aField.SetValue(aValue);
    return;
  }
  TQDBVariant bytes;
  if (aValue.IsStringDataType()) {
    if (aField.EngineType() == aftWideMemo) {
      const std::u16string text = aValue.AsWideString();
      std::string raw(text.size() * 2, '\0');
      std::memcpy(raw.data(), text.data(), raw.size());
      bytes.SetAsBytes(raw);
    } else {
      bytes.SetAsBytes(aValue.AsAnsiString());
    }
  } else {
    bytes.SetAsBytes(aValue.AsBytes());
  }
  aField.SetValue(bytes);
}

void LockForWrite(TQDBTable& aTable, int32_t aCode) {
  if (!aTable.Handle()->LockTable(ltXIRW, kLockTryCount, kLockDelayMS, false))
    QDBRaise(aCode, SQDBTableIsLocked);
}

void UnlockForWrite(TQDBTable& aTable) {
  if (aTable.Handle()) aTable.Handle()->UnlockTable(ltXIRW, true);
}

}  // namespace qdbexec
