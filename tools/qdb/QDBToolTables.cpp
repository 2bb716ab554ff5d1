/*
 * Connects a read-only session to a database file and opens its tables through cursors for the
 * commands that show them. TQDBToolDatabase owns the file data, the session and the context that
 * cursors receive. TQDBToolTable builds on it: it finds the stored table name, creates the table
 * data and keeps one main cursor open. Objects have to go in reverse order, cursors before their
 * table and tables before the database, because they refer to each other by plain pointers and
 * references.
 */
#include "QDBToolTables.h"

#include <stdexcept>

#include "QDBCipherPageEncryption.h"
#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"
#include "QDBToolPassword.h"

// The session the tool reads in; it makes no sequences of its own.
class TQDBToolDatabase::TContext : public TQDBSessionContext {
public:
  explicit TContext(const TQDBDatabaseSession& aSession) : FSession(aSession) {}
  int32_t SessionID() const override { return FSession.SessionID; }
  bool GetSequenceLastValue(int32_t, int64_t&) const override { return false; }
  void SetSequenceLastValue(int32_t, int64_t) override {}

private:
  // Refers to the session inside the owning TQDBToolDatabase, which declares FContext after
  // FSession so that the context is destroyed first.
  const TQDBDatabaseSession& FSession;
};

// The password is read before the other constructor checks the file name, since arguments are
// evaluated first.
TQDBToolDatabase::TQDBToolDatabase(const std::string& aFileName, const TQDBToolArgs& aArgs)
    : TQDBToolDatabase(aFileName,
                       QDBToolHasPassword(aArgs) ? std::make_shared<TQDBPassword>(QDBToolReadPassword(aArgs)) : nullptr) {}

TQDBToolDatabase::TQDBToolDatabase(const std::string& aFileName, std::shared_ptr<const TQDBPassword> aPassword) {
  QDBToolCheckDatabaseFile(aFileName);
  FData = std::make_unique<TQDBDiskDatabaseData>(aFileName);
  const bool withPassword = aPassword != nullptr;
  // The callback holds its own share of the password, so it can build a page encryption after this
  // constructor has returned.
  if (withPassword) FData->SetEncryption([aPassword] { return QDBPageEncryptionFor(*aPassword); });
  // A file another process holds is waited for briefly, not for minutes.
  FData->SessionsFileRetry() = {50, 20};
  FData->SetRetry(50, 20);
  FSession.ReadOnly = true;
  try {
    FData->ConnectSession(&FSession);
  } catch (const EQDBException& e) {
    // Without a password, this error means the file is encrypted, and the message names the option
    // to use. A wrong password that was given goes on to the general handling below.
    if (e.NativeError() == kQDBErrIncorrectPassword && !withPassword)
      throw std::runtime_error("'" + aFileName + "' is encrypted; give its password with --password-file F");
    QDBToolRethrowOpenFailure(aFileName, e);
  }
  // Set only once the session is connected; the destructor disconnects on this condition.
  FConnected = true;
  FContext = std::make_unique<TContext>(FSession);
}

TQDBToolDatabase::~TQDBToolDatabase() {
  if (!FConnected) return;
  try {
    FData->DisconnectSession(&FSession);
  } catch (...) {
    // Nothing was written; a failure to let go of the locks ends with the
    // process anyway.
  }
}

std::vector<std::string> TQDBToolDatabase::TableNames() {
  std::vector<std::string> names;
  FData->GetTablesList(names);
  return names;
}

TQDBSessionContext& TQDBToolDatabase::Session() { return *FContext; }

TQDBToolTable::TQDBToolTable(TQDBToolDatabase& aDatabase, const std::string& aTableName) : FDatabase(aDatabase) {
  // Names match without regard to case; the table is shown under the name
  // it was created with.
  std::string name = aTableName;
  // If no stored name matches, the name stays as given, and the failure comes from the table layer
  // below.
  for (const std::string& stored : aDatabase.TableNames())
    if (QDBSameName(stored, aTableName)) name = stored;
  FTable = std::make_unique<TQDBDiskTableData>(&aDatabase.Data(), name);
  FMain = NewCursor();
}

TQDBToolTable::~TQDBToolTable() {
  try {
    // Closes the main cursor while FTable still exists. Errors are swallowed because a destructor
    // must not throw.
    FMain.reset();
  } catch (...) {
  }
}

std::unique_ptr<TQDBDiskTableCursor> TQDBToolTable::NewCursor(const std::string& aIndexName) {
  // The cursor gets plain pointers to the table data and the session context, so it must not
  // outlive this object.
  auto c = std::make_unique<TQDBDiskTableCursor>(FTable.get(), &FDatabase.Session());
  c->OpenTable(false, true);
  if (!aIndexName.empty()) {
    c->SetIndexName(aIndexName);
    // A negative index ID after the name was set means that the table has no such index. Failing
    // here keeps the caller from reading in another order unawares.
    if (c->IndexID() < 0)
      throw std::runtime_error("table '" + QDBAnsiToUtf8(FTable->TableName()) + "' has no index '" +
                               QDBAnsiToUtf8(aIndexName) + "'");
  }
  return c;
}

// Works in two ways: without aBytes it takes the length from the BLOB's descriptor, with aBytes it
// reads the whole value through a stream. A NULL field returns 0 and leaves aBytes empty.
int64_t TQDBToolTable::ReadBlob(TQDBDiskTableCursor& aCursor, int32_t aFieldNo, std::string* aBytes) {
  if (aBytes) aBytes->clear();
  uint8_t* record = aCursor.CurrentRecordBuffer();
  if (IsNull(uint32_t(aFieldNo), record)) return 0;
  TQDBDiskBlobManager& blobs = *aCursor.BlobManager();
  // The cache entry a read leaves in the record is dropped at once: a dump
  // holds one value at a time.
  struct TClear {
    TQDBDiskBlobManager& Blobs;
    uint8_t* Record;
    int32_t FieldNo;
    // Runs on every way out, exceptions included. Since it is declared before TClose, the stream
    // is closed first and the record entry cleared after it.
    ~TClear() { Blobs.ClearBlobInRecordBuffer(Record, FieldNo, true); }
  } clear{blobs, record, aFieldNo};
  if (!aBytes) {
    // The table data's lock is held while the descriptor is fetched, and released before the entry
    // is cleared.
    std::lock_guard<std::recursive_mutex> guard(aCursor.TableData()->TableDataLock());
    const uint8_t* data = nullptr;
    TQDBPartialTemporaryBLOBDescriptor d;
    blobs.GetDirectBlobInfoFromRecordBuffer(aCursor.SessionID(), record, data, d, aFieldNo);
    return d.UncompressedSize;
  }
  auto* s = aCursor.InternalCreateBlobStream(false, false, aFieldNo, bomRead, false);
  struct TClose {
    TQDBDiskTableCursor& Cursor;
    int32_t FieldNo;
    ~TClose() { Cursor.InternalCloseBLOB(FieldNo); }
  } close{aCursor, aFieldNo};
  const int64_t size = s->GetSize();
  // A negative size would turn into a huge number in the conversion to size_t below.
  if (size < 0) QDBRaise(20248, SQDBInvalidBlobFieldSize);
  aBytes->resize(size_t(size));
  int64_t done = 0;
  // One read may return less than was asked: 10000 bytes could arrive as 4096, 4096 and 1808. A
  // read that gives nothing raises an error, which also keeps the loop from running forever.
  while (done < size) {
    const int64_t n = s->Read(aBytes->data() + done, size - done);
    if (n <= 0) QDBRaise(20162, SQDBCannotReadBLOBFieldValue);
    done += n;
  }
  return size;
}

// The reverse of the conversion used for output, so a name copied from a listing can be given back
// as an argument.
std::string QDBToolTableName(const std::string& aUtf8) { return QDBUtf8ToAnsi(aUtf8); }
