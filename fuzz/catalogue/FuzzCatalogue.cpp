// Opens damaged copies of a small sound database: the input is a list of
// 4-byte patches (page, offset low, offset high, value) applied to the
// catalogue pages of a file with two tables. Connecting, listing and
// reading the tables and checking the file may fail only with EQDBException.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QDBCatalogueCheck.h"
#include "QDBDatabaseData.h"
#include "QDBExcept.h"

// The folder of the template and the case files, removed with everything
// in it when the fuzzer exits.
namespace {
struct TFolder {
  std::string Dir;
  TFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qdbfuzzcat_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    Dir = tmpl;
  }
  ~TFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};
}  // namespace

static std::string Folder() {
  static TFolder folder;
  return folder.Dir;
}

static const std::vector<char>& Template() {
  static std::vector<char> bytes = [] {
    const std::string file = Folder() + "/template.qdb";
    TQDBDiskDatabaseData d(file);
    d.SetPageSize(512);
    d.SetMaxSessionCount(20);
    d.CreateDatabase();
    TQDBDatabaseSession s;
    d.ConnectSession(&s);
    for (const char* name : {"InfoTree", "Category"}) {
      TQDBInternalDBTransactedAccessFile meta(d.PageManager(), ptTableMetaData);
      meta.CreateFile(-2);
      const std::string defs(700, name[0]);
      meta.WriteFile(-2, defs.data(), 6, name[0] == 'I' ? acaZLIB : acaNone, int32_t(defs.size()));
      TQDBInternalDBTransactedAccessFile most(d.PageManager(), ptTableMostUpdated);
      most.CreateFile(-2);
      TQDBTableLocksFile locks(d.PageManager());
      const int32_t l = locks.CreateFile(d.MaxSessionCount());
      d.AddTableEntry(d.GetNewObjectId(), name, l, most.StartPageNo(), meta.StartPageNo());
    }
    d.Commit(-2, false);
    d.DisconnectSession(&s);
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::vector<char> bytes = Template();
  const size_t pages = (bytes.size() - 380) / 512;
  for (size_t i = 0; i + 4 <= Size; i += 4) {
    const size_t page = 2 + Data[i] % (pages - 2);
    const size_t offset = (Data[i + 1] | (Data[i + 2] << 8)) % 512;
    bytes[380 + page * 512 + offset] = char(Data[i + 3]);
  }
  const std::string file = Folder() + "/case.qdb";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  std::filesystem::remove(TQDBRollbackJournal::JournalFileName(file));
  try {
    TQDBDiskDatabaseData d(file);
    d.SessionsFileRetry() = {1, 0};
    TQDBDatabaseSession s;
    d.ConnectSession(&s);
    std::vector<std::string> names;
    d.GetTablesList(names);
    for (const auto& n : names) {
      int32_t id, locks, most, meta;
      d.OpenTableEntry(n, id, locks, most, meta);
      TQDBInternalDBTransactedAccessFile m(d.PageManager(), ptTableMetaData);
      m.OpenFile(meta);
      m.ReadAll(-2);
      TQDBTableLocksFile l(d.PageManager());
      l.OpenFile(locks);
      l.IsTableLockedByAnyOtherSession(0, ltS);
    }
    d.DisconnectSession(&s);
  } catch (const EQDBException&) {
  }
  try {
    TQDBDiskPageManager pm;
    bool readOnly = true, repair = false, multi = false;
    pm.OpenDatabase(file, nullptr, readOnly, repair, false, multi);
    TQDBCatalogueChecker c(&pm);
    c.Run();
    QDBDescribeCatalogue(&pm);
  } catch (const EQDBException&) {
  }
  return 0;
}
