/*
 * Prepares a database object for a whole-file operation and runs that operation with progress and
 * error reporting. QDBToolMaintenanceDatabase configures the object, including a check callback
 * for rebuilt files. QDBToolRunMaintenance then measures the file, runs the caller's operation,
 * and measures the file again under the same name. Progress goes to stderr and the size report to
 * stdout, so the two can be redirected separately.
 */
#include "QDBToolMaintenance.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"
#include "QDBToolCheck.h"
#include "QDBToolPassword.h"

namespace {

// Gives 0 when the file cannot be opened. The size is only for the report, so no error is raised.
uint64_t FileSize(const std::string& aFileName) {
  TQDBFileSystem& fs = QDBFileSystem();
  TQDBFileHandle h = QDB_INVALID_HANDLE;
  uint64_t size = 0;
  if (fs.OpenFile(aFileName, osaRead, ossDenyNone, h) == 0) {
    fs.GetSize(h, size);
    fs.CloseFile(h);
  }
  return size;
}

// "[#########           ]  45%" redrawn in place; only on a terminal, so
// that logs and pipes get no carriage returns.
class TProgressBar {
public:
  explicit TProgressBar(const std::string& aCommand) : FCommand(aCommand), FShown(isatty(STDERR_FILENO) == 1) {}
  void Show(int32_t aPercent) {
    // Repeated reports of the same percentage are dropped, so the terminal is redrawn only on a
    // change.
    if (!FShown || aPercent == FLast) return;
    FLast = aPercent;
    constexpr int kWidth = 30;
    // Integer division rounds down: 45 percent fills 45 * 30 / 100 = 13 of 30 places. The
    // percentage has to lie between 0 and 100 for both string lengths to be valid.
    const int filled = aPercent * kWidth / 100;
    std::fprintf(stderr, "\rqdb %s: [%s%s] %3d%%", FCommand.c_str(), std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(kWidth - filled), ' ').c_str(), aPercent);
    std::fflush(stderr);
  }
  // Ends the bar's line if one was drawn. Resetting FLast makes a second call do nothing.
  void Done() {
    if (FShown && FLast >= 0) std::fputs("\n", stderr);
    FLast = -1;
  }

private:
  std::string FCommand;
  bool FShown;
  int32_t FLast = -1;
};

}  // namespace

std::unique_ptr<TQDBDatabase> QDBToolMaintenanceDatabase(const std::string& aFileName, const TQDBToolArgs& aArgs) {
  QDBToolCheckDatabaseFile(aFileName);
  auto db = std::make_unique<TQDBDatabase>();
  db->SetDatabaseName("qdb");
  db->SetDatabaseFileName(aFileName);
  db->SilentMode = true;
  if (QDBToolHasPassword(aArgs)) {
    const TQDBPassword password = QDBToolReadPassword(aArgs);
    db->SetPassword(password);
    db->SetCryptoAlgorithm(password.CryptoAlgorithm);
  }
  // Joins the errors into one text, as in "qdb check: first; second". An empty text means that the
  // check found none.
  db->OnCheckRebuilt = [](const std::string& aFile, const TQDBPassword& aPassword) {
    // The check takes a null pointer, not an empty password, as the sign for a file without one.
    const std::vector<std::string> errors = QDBToolCheckErrors(aFile, aPassword.IsEmpty() ? nullptr : &aPassword);
    std::string text;
    for (const std::string& e : errors) text += (text.empty() ? "qdb check: " : "; ") + e;
    return text;
  };
  return db;
}

int QDBToolRunMaintenance(const std::string& aCommand, TQDBDatabase& aDb, TQDBProgressEvents& aEvents,
                          const std::function<bool()>& aOperation) {
  const std::string file = aDb.DatabaseFileName();
  // Has to be read before the operation, which may replace the file.
  const uint64_t before = FileSize(file);
  TProgressBar bar(aCommand);
  // The callback refers to the local bar, so it is valid only for progress reported during this
  // call.
  aEvents.OnProgress = [&bar](TQDBDatabase&, int32_t aPercent, bool&) { bar.Show(aPercent); };
  bool ok = false;
  try {
    ok = aOperation();
  } catch (const EQDBException& e) {
    // Ends the bar's line first, so that the error message starts on a line of its own.
    bar.Done();
    // An incorrect password when none was set means the file is encrypted, so the user is told
    // which option to add. With a password set, the engine's own error goes on unchanged.
    if (e.NativeError() == kQDBErrIncorrectPassword && aDb.Password().IsEmpty())
      throw std::runtime_error("'" + file + "' is encrypted; give its password with --password-file F");
    throw;
  } catch (...) {
    bar.Done();
    throw;
  }
  bar.Done();
  if (!ok) return 1;
  std::cout << file << ": " << before << " bytes before, " << FileSize(file) << " bytes after\n";
  return 0;
}
