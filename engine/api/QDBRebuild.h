// QDBRebuild: whole-file maintenance. A database file is rebuilt into a new
// one, table by table, and the new file takes the old one's place: that is
// compaction (the same settings, the free space left behind), repair (what
// can be read, the rest reported), a new password or cipher, and new
// physical settings (page size, pages per extent, connection count).
//
// The rebuild copies every table of the source's table list, in that
// order, with CopyTable: the table's definitions (fields with their
// defaults, autoincrement settings and BLOB compression, indexes and the
// constraints they carry), its records in physical order with their keys,
// and, after the records, its autoincrement counters, so that the next
// insert gets the same value it would have got in the old file.
//
// What callers may rely on (TQDBDatabase's CompactDatabase, RepairDatabase,
// ChangePassword and ChangeDatabaseSettings):
// - The new file is written beside its target under a private name that is
//   created exclusively (a leftover of another run is never touched), made
//   durable, checked (TQDBDatabase::OnCheckRebuilt, else the catalogue
//   check of QDBCheckRebuiltFile), and only then renamed over the target in
//   one atomic step that is made durable too. A crash at any point leaves
//   either the old file or the new one, whole, under the target's name.
// - A failed, refused or cancelled operation removes its private file and
//   leaves the old file as it was; a failed rename is an error, never a
//   success.
// - A file that any connection holds open (of this process, recognised by
//   device and inode; of another process, because a shared open of it is
//   read-only or counts other connections) is refused with 10462 "Error -
//   database file %s is in use." and never replaced underneath its users.
// - Repairing in place first copies the original to NAME.bak (NAME.bak.1,
//   ... when that exists), then opens every table once in repair mode (a
//   damaged record page index is rebuilt from the pages the table's indexes
//   name), and reports in its log whatever it could not recover.
// - The "after" progress handler runs however the operation ends.
//
// Thread safety: as the database object (one thread at a time); the file
// is opened exclusively for the rebuild.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "QDBSecurity.h"

class TQDBDatabase;
enum TQDBMaintenanceOperation : uint8_t;

// The new file's settings and how the copy treats damaged data.
struct TQDBRebuildSettings {
  TQDBPassword Password;  // empty: an unencrypted file
  int32_t PageSize = 0;
  int32_t PageCountInExtent = 0;
  int32_t MaxConnections = 0;
  // Repair: a field that cannot be read is stored as null, a record that
  // cannot be stored is skipped, a table that cannot be opened is left out,
  // each with a line in the log.
  bool IgnoreErrors = false;
};

// Checks a finished file before it replaces anything: empty when it may
// replace its target, else the reason.
using TQDBRebuildCheck = std::function<std::string(const std::string& aFileName, const TQDBPassword& aPassword)>;

// The engine's own check of a rebuilt file: its headers, catalogue and
// free-space map (the read-only catalogue check). Empty when sound.
std::string QDBCheckRebuiltFile(const std::string& aFileName, const TQDBPassword& aPassword);

// The rebuild and the replacement, on behalf of a closed database object.
class TQDBRebuild {
public:
  TQDBRebuild(TQDBDatabase& aDatabase, TQDBMaintenanceOperation aOperation, TQDBRebuildSettings aSettings);

  // Rebuilds the object's file into aNewFileName (created, replacing what
  // is there). True when every table was copied (with IgnoreErrors: unless
  // the user stopped it); the reasons are in aLog. On false or an error
  // the new file may be incomplete: the caller removes it.
  bool RebuildTo(const std::string& aNewFileName, std::string& aLog);

  // Rebuilds into a private file beside aTargetFileName and renames it
  // over aTargetFileName once checked (see the header). With aKeepBackup
  // the file under aTargetFileName is first copied to a backup name
  // (BackupFileName()), before the repair touches it, and the copy stays
  // whatever happens next. False when the rebuild reported failure
  // (nothing replaced).
  bool RebuildOver(const std::string& aTargetFileName, std::string& aLog, bool aKeepBackup);

  const std::string& BackupFileName() const { return FBackupFileName; }

private:
  // 10462 when a connection holds the file: in this process (any entry of
  // the registry) or, once the source is open, in another.
  void RefuseIfInUse(const std::string& aFileName) const;
  // Opens the table once in repair mode (its record page index checked and
  // rebuilt from proven pages when damaged); a failure is logged.
  void RepairTable(const std::string& aTableName, std::string& aLog);
  void CopyAutoincCounters(const std::string& aSourceAlias, const std::string& aDestAlias,
                           const std::string& aTableName);

  TQDBDatabase& FDatabase;
  TQDBMaintenanceOperation FOperation;
  TQDBRebuildSettings FSettings;
  // Set by RebuildOver: the source must have no other connection.
  bool FReplacing = false;
  std::string FBackupFileName;
};
