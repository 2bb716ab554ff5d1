/*
 * Connects sessions to databases and passes their transaction and table requests on to the data
 * object they share. A connect goes through the registry, which under one recursive lock either
 * attaches the session to a built-in process database or finds the file's data object, connects to
 * it and counts the connection in an entry for that file. From then on the session reaches the
 * file through Data(), which raises when no file is attached. Disconnecting runs the path
 * backwards: idle cursors go first, then the session leaves the data object, and the entry goes
 * with its last connection.
 */
#include "QDBLocalEngine.h"

#include <algorithm>
#include <exception>

#include "QDBCipherPageEncryption.h"
#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBLocalCursor.h"
#include "QDBPlatform.h"
#include "QDBReclaim.h"

// False means this session has stored no value for the object; aValue is then left as the caller
// had it.
bool TQDBBaseSession::GetSequenceLastValue(int32_t aObjectID, int64_t& aValue) const {
  auto it = FSessionObjects.find(aObjectID);
  if (it == FSessionObjects.end()) return false;
  aValue = it->second;
  return true;
}

void TQDBBaseSession::SetSequenceLastValue(int32_t aObjectID, int64_t aValue) { FSessionObjects[aObjectID] = aValue; }

// ---------------------------------------------------------------------------
// The connection

TQDBLocalSession::TQDBLocalSession() = default;

TQDBLocalSession::~TQDBLocalSession() {
  try {
    Disconnect();
  } catch (...) {
    // The registry has let go of the file whatever went wrong; nothing
    // can be reported from a destructor.
  }
}

void TQDBLocalSession::SetConnected(bool aValue) {
  if (aValue)
    Connect();
  else
    Disconnect();
}

void TQDBLocalSession::Connect() { TQDBDatabaseDataRegistry::Instance().Connect(*this); }

void TQDBLocalSession::Disconnect() {
  // Cursors prepared statements keep for their next run go before the
  // session they were opened in.
  TQDBIdleCursors::Instance().ReleaseSession(this);
  TQDBDatabaseDataRegistry::Instance().Disconnect(*this);
}

// The factory holds its own copy of the password, so that what a later
// password prompt writes into the caller's storage cannot change it.
static TQDBEncryptionFactory EncryptionFor(const TQDBPassword& aPassword) {
  // An empty password gives an empty factory, so the data object is told to use no encryption.
  if (aPassword.IsEmpty()) return {};
  return [password = aPassword] { return QDBPageEncryptionFor(password); };
}

// The settings of a new file, checked before anything is written: a file
// made from them must be one the engine can open again.
static void ApplyCreateSettings(TQDBDiskDatabaseData& aData, const TQDBLocalSession& aSession) {
  if (aSession.MaxSessionCount <= 0) QDBRaise(20274, SQDBMaxConnectionsValueMustBePositive);
  // Both values are narrowed to 16 bits below, so the upper bounds matter: a page size of 65536
  // would otherwise be stored as 0.
  if (aSession.PageSize < TQDBDiskPageManager::kMinPageSize || aSession.PageSize > UINT16_MAX ||
      aSession.PageCountInExtent < 1 || aSession.PageCountInExtent > UINT16_MAX)
    QDBRaise(20237, SQDBInvalidDatabaseFormat);
  aData.SetEncryption(EncryptionFor(aSession.Password));
  aData.SetMaxSessionCount(aSession.MaxSessionCount);
  aData.SetPageSize(uint16_t(aSession.PageSize));
  aData.SetPageCountInExtent(uint16_t(aSession.PageCountInExtent));
}

void TQDBLocalSession::CreateDatabase() {
  TQDBDatabaseDataRegistry& registry = TQDBDatabaseDataRegistry::Instance();
  // Held until the file is complete, so no session can connect through the registry between the
  // check and the creation. HoldsFile takes the same lock again, which works because it is
  // recursive.
  std::lock_guard<std::recursive_mutex> guard(registry.Lock());
  if (registry.HoldsFile(DatabaseFileName)) QDBRaise(20092, SQDBCannotCreateDatabase);
  // A data object of its own, never registered: nobody can connect to the
  // file before it is complete.
  TQDBDiskDatabaseData data(DatabaseFileName);
  ApplyCreateSettings(data, *this);
  data.CreateDatabase();
}

// A session on a built-in database has no FDatabaseData either, so everything that goes through
// here raises 10459 for it as well.
TQDBDiskDatabaseData& TQDBLocalSession::Data() const {
  if (!FDatabaseData) QDBRaise(10459, SQDBErrorDatabaseFileIsNotOpened);
  return *FDatabaseData;
}

double TQDBLocalSession::FileVersion() const {
  TQDBDiskDatabaseData& d = Data();
  // The page manager is checked and read under the data object's own lock, so both steps see the
  // same one.
  std::lock_guard<std::recursive_mutex> guard(d.CSect());
  if (!d.PageManager()) QDBRaise(10459, SQDBErrorDatabaseFileIsNotOpened);
  return d.PageManager()->DBHeader().Version;
}

bool TQDBLocalSession::Encrypted() const { return Data().Encrypted(); }

void TQDBLocalSession::StartTransaction() {
  // Called only for its check: without an open file it raises before the transaction mark is set.
  Data();
  FConnection.InTransaction = true;
}

void TQDBLocalSession::Commit(bool aDoFlushBuffers) {
  // If the commit raises, the mark stays set and the session still counts as in a transaction, so
  // the caller can roll back.
  Data().Commit(FConnection.SessionID, aDoFlushBuffers);
  FConnection.InTransaction = false;
}

void TQDBLocalSession::Rollback() {
  // The mark goes even when dropping the pages fails: the transaction is
  // over, and what it changed is not going to be committed.
  FConnection.InTransaction = false;
  Data().Rollback(FConnection.SessionID);
}

void TQDBLocalSession::GetTablesList(std::vector<std::string>& aList) { Data().GetTablesList(aList); }

bool TQDBLocalSession::TableExists(const std::string& aTableName) { return Data().TableEntryExists(aTableName); }

void TQDBLocalSession::FlushBuffers() { Data().FlushBuffers(); }

void TQDBLocalSession::TruncateDatabase() { Data().TruncateDatabase(); }

int32_t TQDBLocalSession::GetDBFileConnectionsCount() { return Data().GetDBFileConnectionsCount(); }

// ---------------------------------------------------------------------------
// The registry

TQDBDatabaseDataRegistry& TQDBDatabaseDataRegistry::Instance() {
  static TQDBDatabaseDataRegistry registry;
  return registry;
}

TQDBDatabaseDataRegistry::TQDBDatabaseDataRegistry()
    : LMemoryDatabase(&QDBMemoryDatabase()), LTemporaryDatabase(&QDBTemporaryDatabase()) {}

TQDBProcessDatabaseData* TQDBDatabaseDataRegistry::FindBuiltIn(const std::string& aAlias) const {
  if (aAlias == kMemoryAlias) return LMemoryDatabase;
  if (aAlias == kTemporaryAlias) return LTemporaryDatabase;
  return nullptr;
}

TQDBDatabaseDataRegistry::Entry* TQDBDatabaseDataRegistry::FindEntry(const TQDBDiskDatabaseData* aData) {
  for (auto& e : FEntries)
    if (e->Data.get() == aData) return e.get();
  return nullptr;
}

// Compares file identities rather than names, so two spellings of one path find the same entry. A
// file whose identity cannot be read, such as one that does not exist, counts as not held.
TQDBDatabaseDataRegistry::Entry* TQDBDatabaseDataRegistry::FindEntry(const std::string& aFileName) {
  TQDBFileIdentity id;
  if (QDBFileSystem().GetIdentity(aFileName, id) != 0) return nullptr;
  for (auto& e : FEntries)
    if (e->Identity == id) return e.get();
  return nullptr;
}

void TQDBDatabaseDataRegistry::Release(const std::shared_ptr<TQDBDiskDatabaseData>& aData) {
  TQDBDatabaseDataList::Instance().FreeIfNoSessionsConnected(aData);
}

void TQDBDatabaseDataRegistry::Connect(TQDBLocalSession& aSession) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (aSession.Connected()) return;
  // Built-in databases get a fixed session ID and no entry, so they never show up in the
  // connection counts.
  if (TQDBProcessDatabaseData* builtIn = FindBuiltIn(aSession.DatabaseName)) {
    aSession.LProcessDatabase = builtIn;
    aSession.FConnection.SessionID = TQDBMemoryDatabaseData::kSessionID;
    aSession.FConnection.ReadOnly = false;
    return;
  }
  std::shared_ptr<TQDBDiskDatabaseData> data = TQDBDatabaseDataList::Instance().FindOrCreate(aSession.DatabaseFileName);
  Entry* entry = FindEntry(data.get());
  // When the file is already held, the password is compared with the one kept in the entry, before
  // any of the session's connection state is changed.
  if (entry && data->Encrypted() && !entry->Password.IsEmpty() &&
      entry->Password.Password != aSession.Password.Password)
    QDBRaise(20298, SQDBDatabasePasswordIsInvalid);

  TQDBDatabaseSession& c = aSession.FConnection;
  c.MultiUser = aSession.MultiUser;
  c.Exclusive = aSession.Exclusive;
  c.RepairNeeded = false;
  c.InTransaction = false;
  // Only the session that opens the file supplies the encryption and the session limit; later ones
  // take over what is in force.
  const bool opens = !data->IsConnected();
  if (opens) {
    data->SetEncryption(EncryptionFor(aSession.Password));
    data->SetMaxSessionCount(aSession.MaxSessionCount);
    // A replayed journal means a transaction was lost: what it had
    // allocated is freed again when this handle has the file to itself.
    QDBReclaimAfterRecovery(*data);
  }
  try {
    data->ConnectSession(&c);
  } catch (...) {
    // Without an entry no registered session uses this data object, so it is offered for release;
    // with one, others still work through it.
    if (!entry) Release(data);
    throw;
  }
  if (!entry) {
    auto e = std::make_unique<Entry>();
    e->Data = data;
    {
      std::lock_guard<std::recursive_mutex> dataGuard(data->CSect());
      TQDBDiskPageManager* pm = data->PageManager();
      // Taken from the open handle, so it identifies the file really opened even if the name has
      // since come to mean another.
      QDBFileSystem().GetIdentity(pm->DatabaseFile()->Handle(), e->Identity);
      e->Password = aSession.Password;
      // The file's own cipher, whatever the caller asked for.
      if (pm->Encrypted()) e->Password.CryptoAlgorithm = TQDBCryptoAlgorithm(pm->CryptoHeader().CryptoAlgorithm);
    }
    // The entry lives on the heap, so this pointer stays good after the move and when the vector
    // grows.
    entry = e.get();
    FEntries.push_back(std::move(e));
  }
  // Counted only after ConnectSession has succeeded, so a failed connect leaves the count
  // unchanged.
  ++entry->Connections;
  aSession.FDatabaseData = data;
  // The session's settings now show what the file really uses, replacing what the caller asked
  // for.
  aSession.Password = entry->Password;
  aSession.PageSize = data->PageSize();
  aSession.PageCountInExtent = data->PageCountInExtent();
  aSession.MaxSessionCount = data->MaxSessionCount();
}

void TQDBDatabaseDataRegistry::Disconnect(TQDBLocalSession& aSession) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (aSession.LProcessDatabase) {
    aSession.LProcessDatabase = nullptr;
    aSession.FConnection.SessionID = -1;
    aSession.ClearSessionObjects();
    return;
  }
  if (!aSession.FDatabaseData) return;
  // The move empties the session's pointer at once, so a repeated Disconnect returns early even if
  // this one fails, while the local copy keeps the data object alive to the end.
  std::shared_ptr<TQDBDiskDatabaseData> data = std::move(aSession.FDatabaseData);
  std::exception_ptr failure;
  try {
    data->DisconnectSession(&aSession.FConnection);
  } catch (...) {
    // Kept until the bookkeeping is done, so that a failed close cannot leave the entry or its
    // count behind.
    failure = std::current_exception();
  }
  aSession.FConnection.InTransaction = false;
  aSession.FConnection.RepairNeeded = false;
  aSession.ClearSessionObjects();
  // With two connections the first disconnect leaves the count at 1 and the entry in place; the
  // second brings it to 0 and erases it, after which e must not be used.
  if (Entry* e = FindEntry(data.get()); e && --e->Connections <= 0)
    FEntries.erase(std::find_if(FEntries.begin(), FEntries.end(), [&](auto& p) { return p.get() == e; }));
  Release(data);
  if (failure) std::rethrow_exception(failure);
}

bool TQDBDatabaseDataRegistry::HoldsFile(const std::string& aFileName) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FindEntry(aFileName) != nullptr;
}

int32_t TQDBDatabaseDataRegistry::ConnectionCount(const std::string& aFileName) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  Entry* e = FindEntry(aFileName);
  return e ? e->Connections : 0;
}

// Counts files held, not sessions: three connections to one file give 1.
int32_t TQDBDatabaseDataRegistry::Count() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return int32_t(FEntries.size());
}
