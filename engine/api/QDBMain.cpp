#include "QDBMain.h"

#include <algorithm>
#include <cerrno>
#include <exception>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBFormat.h"
#include "QDBJournal.h"
#include "QDBPlatform.h"

namespace {

constexpr const char* SDatabaseNameMissing = "Database name missing";
constexpr const char* SDatabaseFileDoesNotExist = "Database file '%s' does not exist";
constexpr const char* SOnOpenDatabase = "Cannot perform this operation on an open database";
constexpr const char* SOnClosedDatabase = "Cannot perform this operation on a closed database";
constexpr const char* SDuplicateDatabaseName = "Duplicate database name '%s'";
constexpr const char* SAlreadyInTransaction = "Database is already within a transaction";
constexpr const char* SSessionNameMissing = "Session name missing";
constexpr const char* SDuplicateSessionName = "Duplicate session name '%s'";
constexpr const char* SSessionActive = "Cannot perform this operation on an active session";
constexpr const char* SAutoSessionNameSet = "Cannot modify SessionName while AutoSessionName is enabled";
constexpr const char* SOldFormatNotice =
    "The database file has an old format and will be converted to the current one.";

// Aliases keep the user's spelling and match without regard to case.
bool SameAlias(const std::string& aLeft, const std::string& aRight) { return QDBSameName(aLeft, aRight); }

}  // namespace

// ---------------------------------------------------------------------------
// The session list. Both process-wide objects are left to the end of the
// process on purpose: database objects closed by static destructors still
// find them.

TQDBSessionList& TQDBSessionList::Instance() {
  static TQDBSessionList* list = new TQDBSessionList;
  return *list;
}

TQDBSessionList::TQDBSessionList() {
  // The engine's database registry, with the memory and temporary
  // databases, exists before the default session.
  TQDBDatabaseDataRegistry::Instance();
  auto def = std::unique_ptr<TQDBSession>(new TQDBSession(TQDBSession::DefaultTag{}));
  def->FSessionName = kDefaultSessionName;
  def->FDefault = true;
  FDefault = def.get();
  FCurrent = FDefault;
  FSessions.push_back(FDefault);
  FOwned.push_back(std::move(def));
}

TQDBSessionList::~TQDBSessionList() = default;

void TQDBSessionList::AddSession(TQDBSession* aSession) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FSessions.push_back(aSession);
}

void TQDBSessionList::RemoveSession(TQDBSession* aSession) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), aSession), FSessions.end());
  if (FCurrent == aSession) FCurrent = FDefault;
}

int32_t TQDBSessionList::TakeSessionNumber() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  auto it = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
  if (it == FSessionNumbers.end()) it = FSessionNumbers.insert(FSessionNumbers.end(), false);
  *it = true;
  return int32_t(it - FSessionNumbers.begin());
}

void TQDBSessionList::ReleaseSessionNumber(int32_t aNumber) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (aNumber >= 0 && size_t(aNumber) < FSessionNumbers.size()) FSessionNumbers[size_t(aNumber)] = false;
}

TQDBSession* TQDBSessionList::FindSession(const std::string& aSessionName) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (aSessionName.empty()) return FDefault;
  for (TQDBSession* s : FSessions)
    if (SameAlias(s->SessionName(), aSessionName)) return s;
  return nullptr;
}

TQDBSession& TQDBSessionList::SessionByName(const std::string& aSessionName) {
  TQDBSession* s = FindSession(aSessionName);
  if (!s) QDBRaise(20002, SQDBInvalidSessionName, {aSessionName});
  return *s;
}

TQDBSession& TQDBSessionList::OpenSession(const std::string& aSessionName) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  TQDBSession* s = FindSession(aSessionName);
  if (!s) {
    FOwned.push_back(std::make_unique<TQDBSession>(aSessionName));
    s = FOwned.back().get();
  }
  s->SetActive(true);
  return *s;
}

void TQDBSessionList::GetSessionNames(std::vector<std::string>& aList) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  aList.clear();
  for (TQDBSession* s : FSessions) aList.push_back(s->SessionName());
}

TQDBSession* TQDBSessionList::GetCurrentSession() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FCurrent;
}

void TQDBSessionList::SetCurrentSession(TQDBSession* aSession) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FCurrent = aSession ? aSession : FDefault;
}

// ---------------------------------------------------------------------------
// Sessions

TQDBSession::TQDBSession(DefaultTag) {}

TQDBSession::TQDBSession(std::string aSessionName) : FSessionName(std::move(aSessionName)) {
  TQDBSessionList::Instance().AddSession(this);
}

TQDBSession::~TQDBSession() {
  try {
    SetActive(false);
  } catch (...) {
    // Closing is best effort here; every connection is released anyway.
  }
  FTemporary.clear();
  for (TQDBDatabase* db : std::vector<TQDBDatabase*>(FDatabases)) db->LSession = nullptr;
  FDatabases.clear();
  if (!FDefault) {
    TQDBSessionList::Instance().ReleaseSessionNumber(FAutoSessionNumber);
    TQDBSessionList::Instance().RemoveSession(this);
  }
}

void TQDBSession::SessionError(const std::string& aText) const {
  throw EDatabaseError(Name.empty() ? aText : Name + ": " + aText);
}

void TQDBSession::SetSessionName(const std::string& aValue) {
  if (aValue == FSessionName) return;
  if (FAutoSessionName) SessionError(SAutoSessionNameSet);
  if (FActive) SessionError(SSessionActive);
  FSessionName = aValue;
}

void TQDBSession::SetAutoSessionName(bool aValue) {
  if (aValue == FAutoSessionName) return;
  if (FActive) SessionError(SSessionActive);
  TQDBSessionList& list = TQDBSessionList::Instance();
  if (aValue) {
    FAutoSessionNumber = list.TakeSessionNumber();
    FSessionName = QDBFormat("%s_%d", {Name, FAutoSessionNumber + 1});
  } else {
    list.ReleaseSessionNumber(FAutoSessionNumber);
    FAutoSessionNumber = -1;
  }
  FAutoSessionName = aValue;
}

void TQDBSession::SetActive(bool aValue) {
  std::lock_guard<std::recursive_mutex> guard(TQDBSessionList::Instance().Lock());
  if (aValue == FActive) return;
  if (aValue) {
    if (FSessionName.empty()) SessionError(SSessionNameMissing);
    TQDBSession* other = TQDBSessionList::Instance().FindSession(FSessionName);
    if (other && other != this) SessionError(QDBFormat(SDuplicateSessionName, {FSessionName}));
    FActive = true;
    if (OnStartup) OnStartup(*this);
    return;
  }
  // Every object is closed even when one of them fails; the first failure
  // is reported.
  std::exception_ptr failure;
  for (TQDBDatabase* db : std::vector<TQDBDatabase*>(FDatabases)) {
    if (db->Temporary) continue;
    try {
      db->Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  FTemporary.clear();
  FActive = false;
  if (failure) std::rethrow_exception(failure);
}

void TQDBSession::AddDatabase(TQDBDatabase* aDatabase) {
  std::lock_guard<std::recursive_mutex> guard(TQDBSessionList::Instance().Lock());
  if (std::find(FDatabases.begin(), FDatabases.end(), aDatabase) == FDatabases.end()) FDatabases.push_back(aDatabase);
  aDatabase->LSession = this;
}

void TQDBSession::RemoveDatabase(TQDBDatabase* aDatabase) {
  std::lock_guard<std::recursive_mutex> guard(TQDBSessionList::Instance().Lock());
  FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), aDatabase), FDatabases.end());
  if (aDatabase->LSession == this) aDatabase->LSession = nullptr;
}

void TQDBSession::FreeTemporary(TQDBDatabase* aDatabase) {
  auto it = std::find_if(FTemporary.begin(), FTemporary.end(), [&](auto& p) { return p.get() == aDatabase; });
  if (it == FTemporary.end()) return;
  // Taken out of the list before it is destroyed, so that its destructor
  // finds the list consistent.
  std::unique_ptr<TQDBDatabase> db = std::move(*it);
  FTemporary.erase(it);
}

TQDBDatabase* TQDBSession::FindDatabase(const std::string& aDatabaseName) {
  std::lock_guard<std::recursive_mutex> guard(TQDBSessionList::Instance().Lock());
  for (TQDBDatabase* db : FDatabases)
    if (SameAlias(db->DatabaseName(), aDatabaseName)) return db;
  return nullptr;
}

TQDBDatabase* TQDBSession::OpenDatabase(const std::string& aDatabaseName, const void* aOwner) {
  std::lock_guard<std::recursive_mutex> guard(TQDBSessionList::Instance().Lock());
  SetActive(true);
  TQDBDatabase* db = nullptr;
  for (TQDBDatabase* d : FDatabases)
    if (d->Owner == aOwner && d->HandleShared && SameAlias(d->DatabaseName(), aDatabaseName)) {
      db = d;
      break;
    }
  if (!db) db = FindDatabase(aDatabaseName);
  bool created = false;
  if (!db) {
    auto t = std::make_unique<TQDBDatabase>();
    t->Temporary = true;
    t->SetSessionName(FSessionName);
    t->SetDatabaseName(aDatabaseName);
    // A dataset that names no registered object names its file.
    t->SetDatabaseFileName(aDatabaseName);
    t->KeepConnection = KeepConnections;
    t->SilentMode = true;
    t->Owner = aOwner;
    db = t.get();
    FTemporary.push_back(std::move(t));
    created = true;
  }
  try {
    db->Open();
  } catch (...) {
    if (created) FreeTemporary(db);
    throw;
  }
  ++db->FRefCount;
  return db;
}

void TQDBSession::CloseDatabase(TQDBDatabase* aDatabase) {
  std::lock_guard<std::recursive_mutex> guard(TQDBSessionList::Instance().Lock());
  if (!aDatabase) return;
  if (aDatabase->FRefCount > 0) --aDatabase->FRefCount;
  if (aDatabase->FRefCount > 0 || aDatabase->KeepConnection) return;
  if (aDatabase->Temporary)
    FreeTemporary(aDatabase);
  else
    aDatabase->Close();
}

void TQDBSession::GetDatabaseNames(std::vector<std::string>& aList) {
  std::lock_guard<std::recursive_mutex> guard(TQDBSessionList::Instance().Lock());
  aList.clear();
  for (TQDBDatabase* db : FDatabases)
    if (!db->DatabaseName().empty()) aList.push_back(db->DatabaseName());
  std::sort(aList.begin(), aList.end());
}

void TQDBSession::GetTableNames(const std::string& aDatabaseName, std::vector<std::string>& aList) {
  TQDBDatabase* db = OpenDatabase(aDatabaseName);
  try {
    aList.clear();
    db->Handle()->GetTablesList(aList);
  } catch (...) {
    CloseDatabase(db);
    throw;
  }
  CloseDatabase(db);
}

void TQDBSession::DropConnections() {
  std::lock_guard<std::recursive_mutex> guard(TQDBSessionList::Instance().Lock());
  std::vector<TQDBDatabase*> unused;
  for (auto& t : FTemporary)
    if (t->FRefCount == 0 && t->DataSetCount() == 0) unused.push_back(t.get());
  for (TQDBDatabase* db : unused) FreeTemporary(db);
}

void TQDBSession::LockSession() {
  TQDBSessionList::Instance().Lock().lock();
  try {
    SetActive(true);
  } catch (...) {
    TQDBSessionList::Instance().Lock().unlock();
    throw;
  }
}

void TQDBSession::UnlockSession() { TQDBSessionList::Instance().Lock().unlock(); }

// ---------------------------------------------------------------------------
// Database objects

TQDBDatabase::TQDBDatabase() : FSessionName(TQDBSessionList::kDefaultSessionName) {
  TQDBSessionList::Instance().DefaultSession().AddDatabase(this);
}

TQDBDatabase::~TQDBDatabase() {
  try {
    Close();
  } catch (...) {
    // The connection is gone either way.
  }
  FHandle.reset();
  if (LSession) LSession->RemoveDatabase(this);
}

void TQDBDatabase::DatabaseError(const std::string& aText) const {
  throw EDatabaseError(Name.empty() ? aText : Name + ": " + aText);
}

void TQDBDatabase::CheckClosed() const {
  if (Connected()) DatabaseError(SOnOpenDatabase);
}

void TQDBDatabase::CheckOpen() const {
  if (!Connected()) DatabaseError(SOnClosedDatabase);
}

void TQDBDatabase::SetDatabaseName(const std::string& aValue) {
  if (aValue == FDatabaseName) return;
  CheckClosed();
  ValidateName(aValue);
  FDatabaseName = aValue;
}

void TQDBDatabase::SetDatabaseFileName(const std::string& aValue) {
  if (aValue == FDatabaseFileName) return;
  Close();
  FDatabaseFileName = aValue;
}

void TQDBDatabase::SetSessionName(const std::string& aValue) {
  if (aValue == FSessionName) return;
  CheckClosed();
  FSessionName = aValue;
  // The object joins the new session now when it exists, else at Open.
  TQDBSession* s = TQDBSessionList::Instance().FindSession(aValue);
  MoveToSession(s);
}

void TQDBDatabase::MoveToSession(TQDBSession* aSession) {
  std::lock_guard<std::recursive_mutex> guard(TQDBSessionList::Instance().Lock());
  if (aSession == LSession) return;
  if (LSession) LSession->RemoveDatabase(this);
  if (aSession) {
    aSession->AddDatabase(this);
    try {
      ValidateName(FDatabaseName);
    } catch (...) {
      aSession->RemoveDatabase(this);
      throw;
    }
  }
}

void TQDBDatabase::SetPassword(const std::string& aUtf8Password) {
  // The converted bytes live in a password record too, wiped when it goes.
  const TQDBPassword converted(QDBUtf8ToAnsi(aUtf8Password), FPassword.CryptoAlgorithm);
  FPassword.Assign(converted.Password);
}

void TQDBDatabase::SetPassword(const TQDBPassword& aPassword) { FPassword.Assign(aPassword.Password); }

void TQDBDatabase::SetConnected(bool aValue) {
  if (aValue)
    Open();
  else
    Close();
}

bool TQDBDatabase::Exists() const { return !FDatabaseFileName.empty() && QDBFileSystem().FileExists(FDatabaseFileName); }

void TQDBDatabase::ValidateName(const std::string& aName) {
  if (aName.empty() || !LSession) return;
  std::lock_guard<std::recursive_mutex> guard(TQDBSessionList::Instance().Lock());
  std::vector<TQDBDatabase*> unused;
  for (TQDBDatabase* db : LSession->FDatabases) {
    if (db == this || !SameAlias(db->DatabaseName(), aName)) continue;
    if (HandleShared && db->HandleShared) continue;
    if (db->Temporary && db->FRefCount == 0 && db->DataSetCount() == 0) {
      unused.push_back(db);
      continue;
    }
    DatabaseError(QDBFormat(SDuplicateDatabaseName, {aName}));
  }
  for (TQDBDatabase* db : unused) LSession->FreeTemporary(db);
}

TQDBSession& TQDBDatabase::CheckAliasAndSession() {
  if (FDatabaseName.empty() && !Temporary) DatabaseError(SDatabaseNameMissing);
  TQDBSession& s = TQDBSessionList::Instance().SessionByName(FSessionName);
  s.SetActive(true);
  MoveToSession(&s);
  return s;
}

std::unique_ptr<TQDBLocalSession> TQDBDatabase::NewConnection() const {
  auto c = std::make_unique<TQDBLocalSession>();
  c->DatabaseName = FDatabaseName;
  c->DatabaseFileName = FDatabaseFileName;
  // A copy: a later password prompt writes the object's password only.
  c->Password = FPassword;
  c->PageSize = PageSize;
  c->PageCountInExtent = PageCountInExtent;
  c->MaxSessionCount = MaxConnections;
  c->SetReadOnly(ReadOnly);
  c->Exclusive = Exclusive;
  c->MultiUser = MultiUser;
  if (MultiUser) c->SessionName = FSessionName;
  return c;
}

bool TQDBDatabase::AskPassword() {
  if (!OnPassword) return false;
  bool cont = false;
  OnPassword(*this, cont);
  return cont;
}

bool TQDBDatabase::AskRepair(double aFileVersion) {
  if (FSuppressRepairRequests) return false;
  if (aFileVersion < 2.99) {
    // The old format is converted without a question; told only to a
    // program that listens.
    if (!OnNotice) return false;
    Notice(nkInformation, SOldFormatNotice);
    return true;
  }
  if (OnNeedRepair) {
    bool doRepair = false;
    OnNeedRepair(*this, doRepair);
    return doRepair;
  }
  if (!OnQuestion) return false;
  return OnQuestion(*this, kNeedRepairQuestion);
}

void TQDBDatabase::Notice(TQDBNoticeKind aKind, const std::string& aText) {
  if (OnNotice) OnNotice(*this, aKind, aText);
}

void TQDBDatabase::Open() {
  if (Connected()) return;
  std::lock_guard<std::recursive_mutex> guard(TQDBSessionList::Instance().Lock());
  TQDBSession& session = CheckAliasAndSession();

  if (HandleShared) {
    for (TQDBDatabase* db : session.FDatabases) {
      if (db == this || !db->HandleShared || !db->Connected() || !SameAlias(db->DatabaseName(), FDatabaseName))
        continue;
      FHandle = db->FHandle;
      FHandleIsShared = true;
      ReadOnly = FHandle->ReadOnly();
      return;
    }
  }

  if (!Temporary && !QDBFileSystem().FileExists(FDatabaseFileName))
    DatabaseError(QDBFormat(SDatabaseFileDoesNotExist, {FDatabaseFileName}));

  std::unique_ptr<TQDBLocalSession> conn;
  for (;;) {
    try {
      conn = NewConnection();
      conn->Connect();
      if (conn->RepairNeeded() && !SilentMode && AskRepair(conn->FileVersion())) {
        conn->Disconnect();
        conn.reset();
        RepairOnOpen();
        conn = NewConnection();
        conn->Connect();
      }
      break;
    } catch (const EQDBException& e) {
      conn.reset();
      if (e.NativeError() == kQDBErrIncorrectPassword && AskPassword()) continue;
      throw;
    }
  }
  ReadOnly = conn->ReadOnly();
  FPassword.CryptoAlgorithm = conn->Password.CryptoAlgorithm;
  PageSize = conn->PageSize;
  PageCountInExtent = conn->PageCountInExtent;
  MaxConnections = conn->MaxSessionCount;
  FHandle = std::move(conn);
  FHandleIsShared = false;
}

void TQDBDatabase::Close() {
  if (!Connected()) return;
  std::exception_ptr failure;
  try {
    CloseDataSets();
  } catch (...) {
    failure = std::current_exception();
  }
  std::shared_ptr<TQDBLocalSession> handle = std::move(FHandle);
  FRefCount = 0;
  // A connection others took over stays with them; it disconnects when the
  // last of them lets go.
  if (!FHandleIsShared && handle.use_count() == 1) {
    try {
      handle->Disconnect();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  FHandleIsShared = false;
  if (failure) std::rethrow_exception(failure);
}

void TQDBDatabase::CloseDataSets() {
  std::exception_ptr failure;
  auto close = [&](TQDBDataSetLink* ds, bool unprepare) {
    try {
      ds->Close();
      if (unprepare) ds->UnPrepare();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  const std::vector<TQDBDataSetLink*> all(FDataSets);
  for (TQDBDataSetLink* ds : all)
    if (ds->IsQuery()) close(ds, true);
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (!(*it)->IsQuery()) close(*it, false);
  if (failure) std::rethrow_exception(failure);
}

void TQDBDatabase::AttachDataSet(TQDBDataSetLink* aDataSet) {
  if (aDataSet && std::find(FDataSets.begin(), FDataSets.end(), aDataSet) == FDataSets.end())
    FDataSets.push_back(aDataSet);
}

void TQDBDatabase::DetachDataSet(TQDBDataSetLink* aDataSet) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), aDataSet), FDataSets.end());
}

void TQDBDatabase::CreateDatabase() {
  std::lock_guard<std::recursive_mutex> guard(TQDBSessionList::Instance().Lock());
  CheckAliasAndSession();
  CheckClosed();
  NewConnection()->CreateDatabase();
}

void TQDBDatabase::DeleteDatabase() {
  CheckClosed();
  TQDBFileSystem& fs = QDBFileSystem();
  // The file system refuses (EBUSY) a file that any handle, of this process
  // or another, has open: an open file is never removed underneath its
  // connections.
  const int e = fs.DeleteFile(FDatabaseFileName);
  if (e != 0) QDBRaise(30362, SQDBCannotDeleteFile, {FDatabaseFileName, e, QDBSysErrorText(e)});
  // A journal outliving its file would be played into the next file of
  // that name.
  fs.DeleteFile(TQDBRollbackJournal::JournalFileName(FDatabaseFileName));
}

void TQDBDatabase::RenameDatabase(const std::string& aNewDatabaseFileName) {
  CheckClosed();
  TQDBFileSystem& fs = QDBFileSystem();
  auto fail = [&](int aErrno) {
    QDBRaise(30378, SQDBCannotRenameFileToErrorCode,
             {FDatabaseFileName, aNewDatabaseFileName, aErrno, QDBSysErrorText(aErrno)});
  };
  if (fs.FileExists(aNewDatabaseFileName)) fail(EEXIST);
  // Refused (EBUSY) while any handle has the file open, as for deleting.
  int e = fs.RenameFile(FDatabaseFileName, aNewDatabaseFileName);
  if (e != 0) fail(e);
  // The journal follows its file; one that waited under the new name
  // belongs to no file of ours and must not be played into this one.
  const std::string oldJournal = TQDBRollbackJournal::JournalFileName(FDatabaseFileName);
  const std::string newJournal = TQDBRollbackJournal::JournalFileName(aNewDatabaseFileName);
  FDatabaseFileName = aNewDatabaseFileName;
  if (fs.FileExists(oldJournal)) {
    e = fs.RenameFile(oldJournal, newJournal);
    if (e != 0)
      QDBRaise(30378, SQDBCannotRenameFileToErrorCode, {oldJournal, newJournal, e, QDBSysErrorText(e)});
  } else {
    fs.DeleteFile(newJournal);
  }
}

void TQDBDatabase::TruncateDatabase() {
  CheckClosed();
  const bool exclusive = Exclusive;
  Exclusive = true;
  std::exception_ptr failure;
  try {
    Open();
    FHandle->TruncateDatabase();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    Close();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  Exclusive = exclusive;
  if (failure) std::rethrow_exception(failure);
}

void TQDBDatabase::MakeExecutableDatabase(const std::string& aExeStubFileName, const std::string& aExeDbFileName) {
  TQDBFileSystem& fs = QDBFileSystem();
  auto openFailed = [](const std::string& aName, int aErrno) {
    QDBRaise(30364, SQDBCannotOpenFileError, {aName, aErrno, QDBSysErrorText(aErrno)});
  };
  struct Handle {
    TQDBFileHandle H = QDB_INVALID_HANDLE;
    ~Handle() {
      if (H != QDB_INVALID_HANDLE) QDBFileSystem().CloseFile(H);
    }
  } stub, db, out;
  if (int e = fs.OpenFile(aExeStubFileName, osaRead, ossDenyWrite, stub.H)) openFailed(aExeStubFileName, e);
  // Others may go on reading the database, but nobody writes it while it
  // is copied.
  if (int e = fs.OpenFile(FDatabaseFileName, osaRead, ossDenyWrite, db.H)) openFailed(FDatabaseFileName, e);
  if (int e = fs.CreateFile(aExeDbFileName, true, out.H)) openFailed(aExeDbFileName, e);
  uint64_t position = 0;
  std::vector<uint8_t> buffer(size_t(1) << 16);
  int error = 0;
  auto copy = [&](TQDBFileHandle aFrom) {
    uint64_t from = 0;
    while (error == 0) {
      size_t done = 0;
      error = fs.ReadAt(aFrom, buffer.data(), buffer.size(), from, done);
      if (error != 0 || done == 0) break;
      error = fs.WriteAt(out.H, buffer.data(), done, position);
      from += done;
      position += done;
    }
  };
  copy(stub.H);
  copy(db.H);
  if (error == 0) error = fs.Sync(out.H);
  if (error != 0) {
    fs.CloseFile(out.H);
    out.H = QDB_INVALID_HANDLE;
    fs.DeleteFile(aExeDbFileName);
    QDBRaise(30364, SQDBCannotOpenFileError, {aExeDbFileName, error, QDBSysErrorText(error)});
  }
}

int32_t TQDBDatabase::GetDBFileConnectionsCount() {
  CheckOpen();
  return FHandle->GetDBFileConnectionsCount();
}

void TQDBDatabase::FlushBuffers() {
  CheckOpen();
  FHandle->FlushBuffers();
}

void TQDBDatabase::GetTablesList(std::vector<std::string>& aList) {
  const bool wasConnected = Connected();
  try {
    if (!wasConnected) Open();
    std::vector<std::string> names;
    FHandle->GetTablesList(names);
    aList = std::move(names);
  } catch (...) {
    // The list is a convenience for pickers; a file that cannot be read
    // simply lists nothing new.
  }
  if (!wasConnected) {
    try {
      Close();
    } catch (...) {
    }
  }
}

bool TQDBDatabase::TableExists(const std::string& aTableName) {
  Open();
  return FHandle->TableExists(aTableName);
}

void TQDBDatabase::StartTransaction() {
  CheckOpen();
  if (FHandle->InTransaction()) DatabaseError(SAlreadyInTransaction);
  FHandle->StartTransaction();
}

void TQDBDatabase::Commit(bool aDoFlushBuffers) {
  CheckOpen();
  if (!FHandle->InTransaction()) QDBRaise(20229, SQDBDatabaseIsNotWithinATransaction);
  FHandle->Commit(aDoFlushBuffers);
}

void TQDBDatabase::Rollback() {
  CheckOpen();
  if (!FHandle->InTransaction()) QDBRaise(20229, SQDBDatabaseIsNotWithinATransaction);
  FHandle->Rollback();
}

TQDBProgressEvents& TQDBDatabase::EventsOf(TQDBMaintenanceOperation aOperation) {
  switch (aOperation) {
    case mopRepair:
      return RepairEvents;
    case mopCompact:
      return CompactEvents;
    case mopChangePassword:
      return ChangePasswordEvents;
    case mopChangeDatabaseSettings:
      break;
  }
  return ChangeDatabaseSettingsEvents;
}

void TQDBDatabase::DoBeforeProgress(TQDBMaintenanceOperation aOperation) {
  if (auto& e = EventsOf(aOperation).Before) e(*this);
}

bool TQDBDatabase::DoProgress(TQDBMaintenanceOperation aOperation, int32_t aPercentDone) {
  bool cont = true;
  if (auto& e = EventsOf(aOperation).OnProgress) e(*this, std::clamp(aPercentDone, 0, 100), cont);
  return cont;
}

void TQDBDatabase::DoAfterProgress(TQDBMaintenanceOperation aOperation) {
  if (auto& e = EventsOf(aOperation).After) e(*this);
}
