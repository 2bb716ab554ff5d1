#include "QBNotesFile.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "QBFileUtils.h"
#include "QBSQLStrings.h"
#include "QDBPlatform.h"

namespace {

std::string Upper(std::string aText) {
  for (char& c : aText) c = char(std::toupper(static_cast<unsigned char>(c)));
  return aText;
}

}  // namespace

TQBNotesFile::TQBNotesFile(const std::string& aAlias) : FAlias(aAlias), FDatabase1(std::make_unique<TQDBDatabase>()) {
  FDatabase1->Name = "Database1";
  FDatabase1->SetDatabaseName(FAlias);
  FDatabase1->MaxConnections = kMaxConnections;
  FDatabase1->MultiUser = false;
  FDatabase1->Exclusive = false;
  FDatabase1->OnPassword = [this](TQDBDatabase& aDb, bool& aContinue) {
    std::string password;
    aContinue = OnPassword && OnPassword(password);
    if (aContinue) aDb.SetPassword(password);
  };
  struct {
    TQDBDataSet* DataSet;
    const char* Name;
  } sets[] = {{&FInfoTreeTable, "InfoTreeTable"},
              {&FCategoryTable, "CategoryTable"},
              {&FCategoryDepTable, "CategoryDepTable"},
              {&FInfoTreeQuery, "InfoTreeQuery"}};
  for (auto& s : sets) {
    s.DataSet->Name = s.Name;
    s.DataSet->SetDatabaseName(FAlias);
  }
  FInfoTreeTable.SetTableName("InfoTree");
  FCategoryTable.SetTableName("Category");
  FCategoryDepTable.SetTableName("CategoryDep");
}

TQBNotesFile::~TQBNotesFile() {
  // A destructor cannot report a failed post; callers that must know call
  // Close first.
  try {
    Close();
  } catch (...) {
  }
}

std::string TQBNotesFile::NewFileName(const std::string& aTypedName) {
  std::string ext = std::filesystem::path(aTypedName).extension().string();
  return Upper(ext) == ".QBK" ? aTypedName : aTypedName + ".qbk";
}

std::string TQBNotesFile::FirstItemName(const std::string& aFileName) {
  std::string name = std::filesystem::path(aFileName).filename().string();
  for (;;) {
    std::string upper = Upper(name);
    size_t at = upper.find(".QBK");
    if (at == std::string::npos) return name;
    name.erase(at, 4);
  }
}

int64_t TQBNotesFile::FileSize() const {
  return FileName().empty() ? -1 : GetFileSize64(FileName());
}

void TQBNotesFile::PostEditing() {
  if (OnPostEditing) OnPostEditing();
  if (FInfoTreeTable.Active()) FInfoTreeTable.CheckBrowseMode();
}

void TQBNotesFile::CloseDataSets() {
  FInfoTreeQuery.Close();
  FCategoryDepTable.Close();
  FCategoryTable.Close();
  FInfoTreeTable.Close();
}

void TQBNotesFile::Close() {
  PostEditing();
  CloseDataSets();
  FDatabase1->Close();
}

void TQBNotesFile::OpenTables() {
  // Items are found by key through the primary index (ID, Name): a key
  // search on its first column instead of a scan of the table.
  FInfoTreeTable.SetIndexName("IDS");
  FInfoTreeTable.Open();
  FCategoryTable.Open();
  FCategoryDepTable.Open();
}

void TQBNotesFile::RunScript(const char* aSQL) {
  FInfoTreeQuery.Close();
  FInfoTreeQuery.SetSQLText(aSQL);
  FInfoTreeQuery.ExecSQL();
}

void TQBNotesFile::Open(const std::string& aFileName) {
  PostEditing();
  CloseDataSets();
  FDatabase1->Close();
  if (!aFileName.empty()) FDatabase1->SetDatabaseFileName(aFileName);
  if (FileName().empty()) throw EQBNotesError("No notes file given");
  // Opening a name that is gone (a stale recent file, a typing error) must
  // not leave an empty database behind that then fails to open its tables.
  if (!FileExists(FileName())) throw EQBNotesError("File not found: " + FileName());
  try {
    FDatabase1->Open();
    OpenTables();
  } catch (...) {
    CloseDataSets();
    FDatabase1->Close();
    throw;
  }
  if (AfterOpen) AfterOpen();
}

void TQBNotesFile::New(const std::string& aFileName) {
  PostEditing();
  CloseDataSets();
  FDatabase1->Close();
  FDatabase1->SetDatabaseFileName(aFileName);
  try {
    if (!FileExists(aFileName)) FDatabase1->CreateDatabase();
    FDatabase1->Open();
    RunScript(SQLCreateInfoTree);
    RunScript(SQLCreateCategory);
    RunScript(SQLCreateCategoryDep);
    FInfoTreeQuery.Close();
    OpenTables();
    FInfoTreeTable.Append();
    FInfoTreeTable.FieldByName("ParentID").SetAsLargeInt(-1);
    FInfoTreeTable.FieldByName("Name").SetAsString(FirstItemName(aFileName));
    FInfoTreeTable.FieldByName("IconIndex").SetAsInteger(-1);
    FInfoTreeTable.Post();
  } catch (...) {
    if (FInfoTreeTable.Active() && FInfoTreeTable.IsEditing()) FInfoTreeTable.Cancel();
    CloseDataSets();
    FDatabase1->Close();
    throw;
  }
  if (AfterOpen) AfterOpen();
}

void TQBNotesFile::Encrypt(const std::string& aNewPassword, TQDBCryptoAlgorithm aAlgorithm) {
  if (!IsOpen()) throw EQBNotesError("No notes file is open");
  PostEditing();
  CloseDataSets();
  FDatabase1->Close();
  // The object still holds the password that opened the file, so the
  // rebuild reads the old file without asking again; the object takes the
  // new password once the rebuilt file has replaced the old one.
  std::string log;
  bool ok = false;
  try {
    ok = FDatabase1->ChangeDatabaseSettings(log, false, aNewPassword, aAlgorithm, kPageSize, kPageCountInExtent,
                                            kMaxConnections);
  } catch (...) {
    // The old file is whole: open it again as it was, then report.
    try {
      Open();
    } catch (...) {
    }
    throw;
  }
  if (!ok) {
    try {
      Open();
    } catch (...) {
    }
    throw EQBNotesError(log.empty() ? std::string("The database could not be rebuilt") : log);
  }
  FDatabase1->SetPassword(aNewPassword);
  FDatabase1->SetCryptoAlgorithm(aAlgorithm);
  Open();
}

TQBNotesFile::TCompactResult TQBNotesFile::Compact(const std::string& aFileName) {
  std::string target = aFileName.empty() ? FileName() : aFileName;
  if (target.empty()) throw EQBNotesError("No notes file given");
  if (!FileExists(target)) throw EQBNotesError("File not found: " + target);
  std::error_code ec;
  bool isOpenFile = FDatabase1->Connected() && std::filesystem::equivalent(target, FileName(), ec);
  TCompactResult result;
  TQDBDatabase db2;
  db2.Name = "Database2";
  db2.SetDatabaseName(kCompactAlias);
  db2.SetDatabaseFileName(target);
  db2.MaxConnections = kMaxConnections;
  db2.OnPassword = FDatabase1->OnPassword;
  if (isOpenFile) {
    // A file in use cannot be replaced: post, close, compact, reopen.
    PostEditing();
    db2.SetPassword(FDatabase1->Password());
    CloseDataSets();
    FDatabase1->Close();
  }
  result.OldSize = GetFileSize64(target);
  try {
    db2.CompactDatabase();
  } catch (...) {
    if (isOpenFile) {
      try {
        Open();
      } catch (...) {
      }
    }
    throw;
  }
  result.NewSize = GetFileSize64(target);
  if (isOpenFile) Open();
  return result;
}

bool TQBNotesFile::IsCurrentItem(int64_t aID) {
  TQDBTable& t = FInfoTreeTable;
  return t.Active() && !t.IsEmpty() && !t.Eof() && t.State() != dsInsert && t.FieldByName("ID").AsLargeInt() == aID;
}

bool TQBNotesFile::LocateItem(int64_t aID) {
  if (IsCurrentItem(aID)) return true;
  TQDBVariant key;
  key.SetAsInt64(aID);
  return FInfoTreeTable.FindKey({key});
}

void TQBNotesFile::DeleteItemLinks(const std::vector<int64_t>& aIDs) {
  // Keys are numbers, written in decimal; a long subtree goes in slices so
  // no statement grows without bound.
  constexpr size_t kSlice = 200;
  for (size_t from = 0; from < aIDs.size(); from += kSlice) {
    size_t to = std::min(aIDs.size(), from + kSlice);
    FInfoTreeQuery.Close();
    FInfoTreeQuery.SetSQLText(SQLDeleteItemLinksOf(std::vector<int64_t>(aIDs.begin() + long(from), aIDs.begin() + long(to))));
    FInfoTreeQuery.ExecSQL();
  }
}
