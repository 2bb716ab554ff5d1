// qdb create: a new, empty database file: headers, free-space map and the
// catalogue (system directory, active-sessions file, empty table list).
#include <iostream>
#include <stdexcept>

#include "QDBDatabaseData.h"
#include "QDBDiskPageManager.h"
#include "QDBCipherPageEncryption.h"
#include "QDBTool.h"
#include "QDBToolPassword.h"

namespace {

// Turns the command line into a page size, an extent size and an optional password, then has
// TQDBDiskDatabaseData create the file. The arguments are checked and the password is read before
// CreateDatabase runs, so a refused call ends with an exception before any file is created.
uint16_t ParseCount(const std::string& aText, const char* aOption, unsigned aMin) {
  size_t used = 0;
  unsigned long v = 0;
  try {
    // stoul stops at the first character that is no digit and reports how many it took: "4096x"
    // gives 4096 with used 4 against a length of 5, which the test below refuses.
    v = std::stoul(aText, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  // Empty text needs its own test, because there used and the length are both 0.
  if (used != aText.size() || aText.empty() || v < aMin || v > 65535)
    throw std::runtime_error(std::string(aOption) + " must be a whole number from " + std::to_string(aMin) +
                             " to 65535, not '" + aText + "'");
  return uint16_t(v);
}

int Run(const std::vector<std::string>& aArgs) {
  std::vector<std::string> valueOptions = kQDBPasswordOptions;
  valueOptions.insert(valueOptions.end(), {"--page-size", "--extent"});
  TQDBToolArgs args(aArgs, valueOptions);
  if (args.Positional.size() != 1)
    throw std::runtime_error(
        "usage: qdb create FILE [--page-size N] [--extent N] [--cipher NAME --password-file F] [--force]");
  const std::string& file = args.Positional[0];
  uint16_t pageSize = ParseCount(args.Value("--page-size", "4096"), "--page-size", TQDBDiskPageManager::kMinPageSize);
  uint16_t extent = ParseCount(args.Value("--extent", "8"), "--extent", 1);
  // The engine replaces an existing file of the name; from the command line
  // that happens only when asked for.
  if (QDBFileSystem().FileExists(file) && !args.Has("--force"))
    throw std::runtime_error("'" + file + "' already exists (use --force to replace it)");
  // Encryption depends on the password alone, so without this test a lone --cipher would yield an
  // unencrypted file.
  if (args.Has("--cipher") && !QDBToolHasPassword(args))
    throw std::runtime_error("--cipher needs the password: --password-file F (or - for standard input)");
  std::unique_ptr<TQDBPassword> password;
  if (QDBToolHasPassword(args)) password = std::make_unique<TQDBPassword>(QDBToolReadPassword(args));
  TQDBDiskDatabaseData d(file);
  // The callback holds password by reference; password is declared before d and so outlives it.
  if (password) d.SetEncryption([&password] { return QDBPageEncryptionFor(*password); });
  d.SetPageSize(pageSize);
  d.SetPageCountInExtent(extent);
  d.CreateDatabase();
  std::cout << "created " << file << " (page size " << pageSize << ", " << extent << " pages per extent"
            << (password ? std::string(", encrypted with ") + QDBCryptoAlgorithmInfo(password->CryptoAlgorithm).Name
                         : std::string())
            << ")\n";
  return 0;
}

const TQDBToolCommand kCreate("create", "create FILE [--page-size N] [--extent N] [--cipher NAME --password-file F] [--force]",
                              "Create an empty database file (default page size 4096, 8 pages per extent); with a "
                              "password file, encrypted (default cipher craRijndael_128).",
                              Run);

}  // namespace
