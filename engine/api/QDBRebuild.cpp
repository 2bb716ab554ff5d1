#include "QDBRebuild.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <vector>

#include "QDBCatalogueCheck.h"
#include "QDBCipherPageEncryption.h"
#include "QDBConst.h"
#include "QDBDiskPageManager.h"
#include "QDBExcept.h"
#include "QDBFormat.h"
#include "QDBJournal.h"
#include "QDBLocalCursor.h"
#include "QDBMain.h"
#include "QDBPlatform.h"
#include "QDBTable.h"
#include "QDBTypes.h"

namespace {

constexpr const char* SUnknownError = "Unknown error";
constexpr const char* STableNotRecovered = "Table '%s' could not be recovered: %s";
constexpr const char* STableNotRepaired = "Table '%s' could not be repaired: %s";
constexpr const char* SCannotConvertDatabase = "Database cannot be converted to the new format: %s";

// A new GUID in its braced text form.
std::string NewGuidText() {
  uint8_t g[16];
  QDBCreateGUID(g);
  return QDBGUIDToString(g);
}

// A file name of our own beside aFileName: created exclusively, so a name
// that exists (a leftover of another run, or anybody's file) is passed
// over, never replaced. The empty file is ours from then on.
std::string ReservePrivateName(const std::string& aFileName) {
  TQDBFileSystem& fs = QDBFileSystem();
  for (int attempt = 0;; ++attempt) {
    // Twelve hexadecimal digits of a new GUID ("{XXXXXXXX-XXXX-...").
    const std::string guid = NewGuidText();
    const std::string name = aFileName + ".~" + guid.substr(1, 8) + guid.substr(10, 4) + ".tmp";
    TQDBFileHandle h = QDB_INVALID_HANDLE;
    const int e = fs.CreateFile(name, false, h);
    if (e == 0) {
      fs.CloseFile(h);
      return name;
    }
    if (e != EEXIST || attempt > 100) QDBRaise(10104, SQDBCannotCreateFile, {name});
  }
}

// Makes a finished file's data durable before a rename exposes it.
void SyncFile(const std::string& aFileName) {
  TQDBFileSystem& fs = QDBFileSystem();
  TQDBFileHandle h = QDB_INVALID_HANDLE;
  int e = fs.OpenFile(aFileName, osaReadWrite, ossExclusive, h);
  if (e == 0) {
    e = fs.Sync(h);
    fs.CloseFile(h);
  }
  if (e != 0) QDBRaise(30364, SQDBCannotOpenFileError, {aFileName, e, QDBSysErrorText(e)});
}

// Copies aFrom into a new file (created exclusively under aFileName or,
// when that exists, aFileName + ".1", ".2", ...), durable when it returns.
// The name used.
std::string CopyToNewFile(const std::string& aFrom, const std::string& aFileName) {
  TQDBFileSystem& fs = QDBFileSystem();
  struct Handle {
    TQDBFileHandle H = QDB_INVALID_HANDLE;
    ~Handle() {
      if (H != QDB_INVALID_HANDLE) QDBFileSystem().CloseFile(H);
    }
  } in, out;
  if (int e = fs.OpenFile(aFrom, osaRead, ossDenyWrite, in.H))
    QDBRaise(30364, SQDBCannotOpenFileError, {aFrom, e, QDBSysErrorText(e)});
  std::string name = aFileName;
  for (int n = 1;; ++n) {
    const int e = fs.CreateFile(name, false, out.H);
    if (e == 0) break;
    if (e != EEXIST || n > 1000) QDBRaise(10104, SQDBCannotCreateFile, {name});
    name = aFileName + "." + std::to_string(n);
  }
  std::vector<uint8_t> buffer(size_t(1) << 16);
  uint64_t position = 0;
  int error = 0;
  for (;;) {
    size_t done = 0;
    error = fs.ReadAt(in.H, buffer.data(), buffer.size(), position, done);
    if (error != 0 || done == 0) break;
    error = fs.WriteAt(out.H, buffer.data(), done, position);
    if (error != 0) break;
    position += done;
  }
  if (error == 0) error = fs.Sync(out.H);
  if (error != 0) {
    fs.CloseFile(out.H);
    out.H = QDB_INVALID_HANDLE;
    fs.DeleteFile(name);
    QDBRaise(30364, SQDBCannotOpenFileError, {name, error, QDBSysErrorText(error)});
  }
  return name;
}

// Removes a private file of ours with the journal files its commits made.
void DeletePrivateFile(const std::string& aFileName) {
  TQDBFileSystem& fs = QDBFileSystem();
  const std::string journal = TQDBRollbackJournal::JournalFileName(aFileName);
  fs.DeleteFile(aFileName);
  fs.DeleteFile(journal);
  // Where a journal is made before it is renamed into place.
  fs.DeleteFile(journal + "-new");
}

bool SameFile(const std::string& aLeft, const std::string& aRight) {
  TQDBFileSystem& fs = QDBFileSystem();
  TQDBFileIdentity a, b;
  if (fs.GetIdentity(aLeft, a) != 0 || fs.GetIdentity(aRight, b) != 0) return false;
  return a == b;
}

// Restores the flags a rebuild changes on the source object.
struct TFlagsScope {
  TQDBDatabase& Db;
  bool Exclusive, SilentMode, ReadOnly;
  explicit TFlagsScope(TQDBDatabase& aDb)
      : Db(aDb), Exclusive(aDb.Exclusive), SilentMode(aDb.SilentMode), ReadOnly(aDb.ReadOnly) {}
  ~TFlagsScope() {
    Db.Exclusive = Exclusive;
    Db.SilentMode = SilentMode;
    Db.ReadOnly = ReadOnly;
  }
};

const char* OperationName(TQDBMaintenanceOperation aOperation) {
  switch (aOperation) {
    case mopRepair:
      return "RepairDatabase";
    case mopCompact:
      return "CompactDatabase";
    case mopChangePassword:
      return "ChangePassword";
    case mopChangeDatabaseSettings:
      break;
  }
  return "ChangeDatabaseSettings";
}

}  // namespace

std::string QDBCheckRebuiltFile(const std::string& aFileName, const TQDBPassword& aPassword) {
  auto pm = std::make_unique<TQDBDiskPageManager>();
  bool readOnly = true, repairNeeded = false, multiUser = false;
  try {
    pm->OpenDatabase(aFileName, aPassword.Password.empty() ? nullptr : QDBPageEncryptionFor(aPassword), readOnly,
                     repairNeeded, true, multiUser);
  } catch (const std::exception& e) {
    return e.what();
  }
  if (repairNeeded) return "the file records an unfinished commit";
  TQDBCatalogueChecker checker(pm.get());
  checker.Run();
  std::string reasons;
  for (const TQDBCheckProblem& p : checker.Problems())
    if (p.Severity == csError) reasons += (reasons.empty() ? "" : "; ") + p.Text;
  pm->CloseDatabase();
  return reasons;
}

// ---------------------------------------------------------------------------
// The rebuild

TQDBRebuild::TQDBRebuild(TQDBDatabase& aDatabase, TQDBMaintenanceOperation aOperation, TQDBRebuildSettings aSettings)
    : FDatabase(aDatabase), FOperation(aOperation), FSettings(std::move(aSettings)) {}

void TQDBRebuild::RefuseIfInUse(const std::string& aFileName) const {
  if (TQDBDatabaseDataRegistry::Instance().HoldsFile(aFileName))
    QDBRaise(10462, SQDBErrorDatabaseFileIsInUse, {aFileName});
}

void TQDBRebuild::RepairTable(const std::string& aTableName, std::string& aLog) {
  try {
    TQDBLocalCursor cursor(FDatabase.Handle(), aTableName);
    cursor.SetRepairing(true);
    cursor.OpenTable(true, false);
    cursor.CloseTable();
  } catch (const std::exception& e) {
    // The copy still reads what the table's own structures give.
    aLog += QDBFormat(STableNotRepaired, {aTableName, std::string(e.what())}) + "\n";
  }
}

void TQDBRebuild::CopyAutoincCounters(const std::string& aSourceAlias, const std::string& aDestAlias,
                                      const std::string& aTableName) {
  TQDBTable source;
  source.SetSessionName(FDatabase.SessionName());
  source.SetDatabaseName(aSourceAlias);
  source.SetTableName(aTableName);
  source.Open();
  TQDBTable dest;
  dest.SetSessionName(FDatabase.SessionName());
  dest.SetDatabaseName(aDestAlias);
  dest.SetTableName(aTableName);
  dest.SetExclusive(true);
  dest.Open();
  TQDBLocalCursor* cursor = dest.Cursor();
  TQDBDiskTableData* data = cursor->DiskTableData();
  const int32_t session = cursor->State().SessionID;
  bool changed = false;
  TQDBFieldDefs& defs = data->FieldDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    if (!QDBIsAutoincFieldType(defs[i].AdvancedFieldType)) continue;
    // The copy stored every key as given, which moved the counter to the
    // largest key; the old file may have counted further (its last rows
    // deleted), and a reused key would point old references at new rows.
    const int64_t last = source.LastAutoincValue(defs[i].Name());
    if (last > data->FieldManager()->GetLastAutoinc(nullptr, i)) {
      data->FieldManager()->UpdateLastAutoinc(nullptr, i, last);
      changed = true;
    }
  }
  if (changed) {
    data->SaveMostUpdated(session);
    data->ApplyChanges(session, false);
  }
}

bool TQDBRebuild::RebuildTo(const std::string& aNewFileName, std::string& aLog) {
  TQDBDatabase& db = FDatabase;
  TQDBSession& session = db.CheckAliasAndSession();
  db.CheckClosed();
  TFlagsScope flags(db);
  aLog.clear();
  db.DoBeforeProgress(FOperation);
  // The "after" handler runs however the rebuild ends: a progress window
  // the "before" handler opened closes also when it fails.
  struct TAfter {
    TQDBDatabase& Db;
    TQDBMaintenanceOperation Operation;
    ~TAfter() {
      try {
        Db.DoAfterProgress(Operation);
      } catch (...) {
        // The rebuild's own outcome is what the caller hears of.
      }
    }
  } after{db, FOperation};

  TQDBDatabase dest;
  dest.SilentMode = true;
  dest.SetSessionName(session.SessionName());
  dest.SetDatabaseName("TempDatabase" + NewGuidText());
  dest.SetDatabaseFileName(aNewFileName);
  dest.SetPassword(FSettings.Password);
  dest.SetCryptoAlgorithm(FSettings.Password.CryptoAlgorithm);
  dest.PageSize = FSettings.PageSize;
  dest.PageCountInExtent = FSettings.PageCountInExtent;
  dest.MaxConnections = FSettings.MaxConnections;
  dest.CreateDatabase();
  dest.Open();

  bool go = true;
  const bool wantedReadOnly = db.ReadOnly;
  try {
    db.SilentMode = true;
    if (FReplacing) {
      // Another process's connection shows only to a shared open: a file
      // it holds single-user opens read-only, a multi-user one counts its
      // connections. (An exclusive open sees every slot as its own.)
      db.Exclusive = false;
      db.Open();
      const bool held = (db.ReadOnly && !wantedReadOnly) ||
                        (db.Handle()->EffectiveMultiUser() && db.GetDBFileConnectionsCount() > 1);
      db.Close();
      if (held) QDBRaise(10462, SQDBErrorDatabaseFileIsInUse, {db.DatabaseFileName()});
    }
    db.Exclusive = true;
    db.Open();
    std::vector<std::string> tables;
    db.Handle()->GetTablesList(tables);
    const int32_t n = int32_t(tables.size());
    const std::string newPassword = QDBAnsiToUtf8(FSettings.Password.Password);
    for (int32_t i = 0; i < n && go; ++i) {
      const std::string& name = tables[size_t(i)];
      TQDBTable t;
      t.SetSessionName(session.SessionName());
      t.SetDatabaseName(db.DatabaseName());
      t.SetTableName(name);
      if (FSettings.IgnoreErrors) RepairTable(name, aLog);
      try {
        t.Open();
        t.Close();
      } catch (const std::exception& e) {
        if (!FSettings.IgnoreErrors) throw;
        aLog += QDBFormat(STableNotRecovered, {name, std::string(e.what())}) + "\n";
        continue;
      }
      t.OnCopyProgress = [&](TQDBDataSet&, int32_t aPercent, bool& aContinue) {
        if (!db.DoProgress(FOperation, aPercent)) aContinue = false;
      };
      bool copied = false;
      try {
        copied = t.CopyTable(name, aLog, go, aNewFileName, newPassword, FSettings.IgnoreErrors, false, true,
                             i * 100 / n, (i + 1) * 100 / n);
      } catch (const std::exception& e) {
        // A table whose records cannot all be read keeps, in a repair,
        // the records copied before the damage.
        if (!FSettings.IgnoreErrors) throw;
        aLog += QDBFormat(STableNotRecovered, {name, std::string(e.what())}) + "\n";
      }
      if (!go) break;
      if (copied || FSettings.IgnoreErrors) {
        try {
          CopyAutoincCounters(db.DatabaseName(), dest.DatabaseName(), name);
        } catch (const std::exception& e) {
          if (!FSettings.IgnoreErrors) throw;
          aLog += QDBFormat(STableNotRecovered, {name, std::string(e.what())}) + "\n";
        }
      }
    }
    db.Close();
  } catch (...) {
    try {
      db.Close();
    } catch (...) {
    }
    try {
      dest.Close();
    } catch (...) {
    }
    throw;
  }
  if (!go) {
    dest.Close();
    return false;
  }
  db.DoProgress(FOperation, 100);
  dest.Close();
  dest.TruncateDatabase();
  // A file that opens read-only was not truncated: the device refused a
  // write, and the file is not trusted to replace anything.
  if (dest.ReadOnly) QDBRaise(30364, SQDBCannotOpenFileError, {aNewFileName, EIO, QDBSysErrorText(EIO)});
  return FSettings.IgnoreErrors || aLog.empty();
}

bool TQDBRebuild::RebuildOver(const std::string& aTargetFileName, std::string& aLog, bool aKeepBackup) {
  TQDBFileSystem& fs = QDBFileSystem();
  const std::string& source = FDatabase.DatabaseFileName();
  RefuseIfInUse(source);
  const bool targetIsSource = SameFile(source, aTargetFileName);
  if (!targetIsSource && fs.FileExists(aTargetFileName)) RefuseIfInUse(aTargetFileName);
  FReplacing = targetIsSource;
  // Repairing writes to the original (a table's rebuilt page index), so
  // the copy of the original is taken before anything else; it stays also
  // when the repair fails.
  if (aKeepBackup && fs.FileExists(aTargetFileName)) {
    RefuseIfInUse(aTargetFileName);
    FBackupFileName = CopyToNewFile(aTargetFileName, aTargetFileName + ".bak");
  }
  const std::string privateName = ReservePrivateName(aTargetFileName);
  try {
    if (!RebuildTo(privateName, aLog)) {
      DeletePrivateFile(privateName);
      return false;
    }
    SyncFile(privateName);
    const std::string problems = FDatabase.OnCheckRebuilt ? FDatabase.OnCheckRebuilt(privateName, FSettings.Password)
                                                          : QDBCheckRebuiltFile(privateName, FSettings.Password);
    if (!problems.empty()) QDBRaise(30456, SQDBOperationFailed, {OperationName(FOperation), problems});
    // Somebody may have opened a file while it was rebuilt.
    RefuseIfInUse(source);
    if (fs.FileExists(aTargetFileName)) RefuseIfInUse(aTargetFileName);
    // The old file closed cleanly, so a journal under its name has nothing
    // to undo; one left over would be played into the new file.
    fs.DeleteFile(TQDBRollbackJournal::JournalFileName(aTargetFileName));
    // One atomic step, the directory synced: the target's name holds the
    // old file or the new one, never neither.
    if (int e = fs.RenameFile(privateName, aTargetFileName))
      QDBRaise(30378, SQDBCannotRenameFileToErrorCode, {privateName, aTargetFileName, e, QDBSysErrorText(e)});
  } catch (...) {
    DeletePrivateFile(privateName);
    throw;
  }
  // The new file's own journal, empty since its last commit, is not
  // renamed with it.
  DeletePrivateFile(privateName);
  return true;
}

// ---------------------------------------------------------------------------
// The operations of the database object

namespace {

// Open and Close once: asks for the password and performs a pending
// repair. ReadOnly stays what the caller asked for, not what the file
// allowed.
void OpenOnce(TQDBDatabase& aDb) {
  const bool readOnly = aDb.ReadOnly;
  try {
    aDb.Open();
    aDb.Close();
  } catch (...) {
    aDb.ReadOnly = readOnly;
    throw;
  }
  aDb.ReadOnly = readOnly;
}

TQDBRebuildSettings OwnSettings(const TQDBDatabase& aDb, bool aIgnoreErrors) {
  TQDBRebuildSettings s;
  s.Password = aDb.Password();
  s.PageSize = aDb.PageSize;
  s.PageCountInExtent = aDb.PageCountInExtent;
  s.MaxConnections = aDb.MaxConnections;
  s.IgnoreErrors = aIgnoreErrors;
  return s;
}

}  // namespace

bool TQDBDatabase::CompactDatabase(const std::string& aNewDatabaseFileName) {
  CheckAliasAndSession();
  CheckClosed();
  OpenOnce(*this);
  TQDBRebuild rebuild(*this, mopCompact, OwnSettings(*this, false));
  std::string log;
  if (!rebuild.RebuildOver(aNewDatabaseFileName, log, false))
    QDBRaise(30456, SQDBOperationFailed, {std::string("CompactDatabase"), log});
  return true;
}

bool TQDBDatabase::CompactDatabase() { return CompactDatabase(FDatabaseFileName); }

bool TQDBDatabase::RepairDatabase(const std::string& aNewDatabaseFileName, std::string& aLog) {
  CheckAliasAndSession();
  CheckClosed();
  TQDBRebuild rebuild(*this, mopRepair, OwnSettings(*this, true));
  const bool inPlace = SameFile(FDatabaseFileName, aNewDatabaseFileName);
  const bool ok = rebuild.RebuildOver(aNewDatabaseFileName, aLog, inPlace);
  FRepairBackupFileName = rebuild.BackupFileName();
  return ok;
}

std::string TQDBDatabase::RepairDatabase() {
  std::string log;
  if (!RepairDatabase(FDatabaseFileName, log)) return log.empty() ? SUnknownError : log;
  return log;
}

bool TQDBDatabase::ChangeDatabaseSettings(std::string& aLog, bool aIgnoreErrors, const std::string& aNewPassword,
                                          TQDBCryptoAlgorithm aNewCryptoAlgorithm, int32_t aNewPageSize,
                                          int32_t aNewPageCountInExtent, int32_t aNewMaxConnections) {
  CheckAliasAndSession();
  CheckClosed();
  if (aNewMaxConnections <= 0) QDBRaise(20274, SQDBMaxConnectionsValueMustBePositive);
  OpenOnce(*this);
  TQDBRebuildSettings s;
  s.Password = TQDBPassword(QDBUtf8ToAnsi(aNewPassword), aNewCryptoAlgorithm);
  s.PageSize = aNewPageSize;
  s.PageCountInExtent = aNewPageCountInExtent;
  s.MaxConnections = aNewMaxConnections;
  s.IgnoreErrors = aIgnoreErrors;
  TQDBRebuild rebuild(*this, mopChangeDatabaseSettings, s);
  if (!rebuild.RebuildOver(FDatabaseFileName, aLog, false)) return false;
  SetPassword(s.Password);
  SetCryptoAlgorithm(aNewCryptoAlgorithm);
  PageSize = aNewPageSize;
  PageCountInExtent = aNewPageCountInExtent;
  MaxConnections = aNewMaxConnections;
  return true;
}

std::string TQDBDatabase::ChangePassword(const std::string& aNewPassword, TQDBCryptoAlgorithm aNewCryptoAlgorithm) {
  CheckAliasAndSession();
  CheckClosed();
  TQDBRebuildSettings s = OwnSettings(*this, false);
  s.Password = TQDBPassword(QDBUtf8ToAnsi(aNewPassword), aNewCryptoAlgorithm);
  TQDBRebuild rebuild(*this, mopChangePassword, s);
  std::string log;
  if (rebuild.RebuildOver(FDatabaseFileName, log, false)) {
    SetPassword(s.Password);
    SetCryptoAlgorithm(aNewCryptoAlgorithm);
  } else if (log.empty()) {
    log = SUnknownError;
  }
  return log;
}

std::string TQDBDatabase::ChangePassword(const std::string& aNewPassword) {
  return ChangePassword(aNewPassword, CryptoAlgorithm());
}

void TQDBDatabase::RepairOnOpen() {
  // A repair asked for while repairing (the rebuild opens the file again)
  // is not asked again.
  const bool suppressed = FSuppressRepairRequests;
  FSuppressRepairRequests = true;
  std::string log;
  try {
    log = RepairDatabase();
  } catch (const std::exception& e) {
    FSuppressRepairRequests = suppressed;
    QDBRaise(20238, SCannotConvertDatabase, {std::string(e.what())});
  }
  FSuppressRepairRequests = suppressed;
  if (!log.empty()) Notice(nkWarning, log);
}
