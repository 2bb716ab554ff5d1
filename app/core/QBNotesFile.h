// QBNotesFile: one open notes file, its database object and the datasets
// the program works through, and the commands of its lifecycle: New, Open,
// Encrypt Database and Compact Database.
//
// A notes file is an engine database with three tables: InfoTree (the note
// tree, one row per item, bodies and attachments in BLOB columns),
// Category (tags) and CategoryDep (links between tags and items); the
// schema scripts are in QBSQLStrings.
//
// What callers may rely on:
// - Every command that closes or replaces the open file (Open, New,
//   Encrypt, Compact of the open file, Close, destruction) first calls
//   OnPostEditing and posts a pending edit of InfoTreeTable, so no edit is
//   lost; when that post fails the command stops with the error and the
//   open file stays as it was.
// - Open refuses a missing file with EQBNotesError and creates nothing; a
//   failed Open leaves no file open. A wrong password brings OnPassword
//   back until it answers false, which ends the open with the engine's
//   incorrect-password error (30445).
// - New takes the final file name (NewFileName adds ".qbk"); an existing
//   file under it is emptied by the schema scripts, so the caller asks
//   before replacing it.
// - Encrypt rebuilds the open file with the new password (empty: no
//   encryption) and reopens it; a failure leaves the old file whole and
//   is raised. Compact compacts a closed file, or the open one by posting,
//   closing, compacting and reopening it, and reports the real sizes;
//   failures are raised, never reported as a size change.
//
// Errors: engine errors (EQDBException, EDatabaseError) pass through;
// EQBNotesError for the program's own refusals.
//
// Thread safety: one thread at a time (the user-interface thread). One
// object per alias and session: two open objects need different aliases.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "QDBMain.h"
#include "QDBQuery.h"
#include "QDBTable.h"

class EQBNotesError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TQBNotesFile {
public:
  static constexpr const char* kAlias = "quirebook";
  static constexpr const char* kCompactAlias = "quirebook2";
  static constexpr int32_t kPageSize = 4096;
  static constexpr int32_t kPageCountInExtent = 8;
  static constexpr int32_t kMaxConnections = 500;

  explicit TQBNotesFile(const std::string& aAlias = kAlias);
  ~TQBNotesFile();
  TQBNotesFile(const TQBNotesFile&) = delete;
  TQBNotesFile& operator=(const TQBNotesFile&) = delete;

  // Asked when the file rejects the current password: fill aPassword and
  // answer true to try again, false to give up.
  std::function<bool(std::string& aPassword)> OnPassword;
  // Called before the open file is closed or replaced, so the note editor
  // can hand its changes to InfoTreeTable.
  std::function<void()> OnPostEditing;
  // Called after a file was opened or created and its tables are open.
  std::function<void()> AfterOpen;

  // The name "New" creates for a typed name: ".qbk" appended unless the
  // extension already is ".qbk" in any case.
  static std::string NewFileName(const std::string& aTypedName);
  // The first item of a new file: the file name without folder, every
  // ".qbk" removed (in any case).
  static std::string FirstItemName(const std::string& aFileName);

  // Creates (or, when it exists, empties) the notes file and adds its
  // first item; the file stays open.
  void New(const std::string& aFileName);
  // Opens a notes file; an empty name reopens the file last set.
  void Open(const std::string& aFileName = {});
  void Close();
  bool IsOpen() const { return FDatabase1->Connected() && FInfoTreeTable.Active(); }
  const std::string& FileName() const { return FDatabase1->DatabaseFileName(); }
  // The size of the file on disk (-1 when none is set or it is gone).
  int64_t FileSize() const;
  // Posts the note being edited (OnPostEditing, then InfoTreeTable).
  void PostEditing();

  // Rebuilds the open file encrypted with aNewPassword (empty: plain) and
  // reopens it.
  void Encrypt(const std::string& aNewPassword, TQDBCryptoAlgorithm aAlgorithm = craRijndael_128);
  struct TCompactResult {
    int64_t OldSize = 0;
    int64_t NewSize = 0;
    int64_t Decrease() const { return OldSize - NewSize; }
  };
  // Compacts aFileName in place (empty: the open file).
  TCompactResult Compact(const std::string& aFileName = {});

  TQDBDatabase& Database1() { return *FDatabase1; }
  TQDBTable& InfoTreeTable() { return FInfoTreeTable; }
  TQDBTable& CategoryTable() { return FCategoryTable; }
  TQDBTable& CategoryDepTable() { return FCategoryDepTable; }
  TQDBQuery& InfoTreeQuery() { return FInfoTreeQuery; }

  // Makes the item with that key InfoTreeTable's current record (posting
  // a pending edit); false, with the current record kept, when none has it.
  bool LocateItem(int64_t aID);
  // Whether InfoTreeTable stands on that item (not while inserting).
  bool IsCurrentItem(int64_t aID);

  // Removes the tag links of the given items through InfoTreeQuery.
  void DeleteItemLinks(const std::vector<int64_t>& aIDs);

private:
  void OpenTables();
  void CloseDataSets();
  void RunScript(const char* aSQL);

  std::string FAlias;
  std::unique_ptr<TQDBDatabase> FDatabase1;
  TQDBTable FInfoTreeTable;
  TQDBTable FCategoryTable;
  TQDBTable FCategoryDepTable;
  TQDBQuery FInfoTreeQuery;
};
