// qdb passwd FILE: gives a database file a new password or cipher, or takes
// its password away, by rebuilding it encrypted anew. The old password comes
// from --password-file, the new one from --new-password-file (neither is
// ever taken from the command line, where other users can read it).
#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "QDBToolMaintenance.h"
#include "QDBToolPassword.h"

namespace {

int Run(const std::vector<std::string>& aArgs) {
  std::vector<std::string> valueOptions = kQDBPasswordOptions;
  valueOptions.push_back("--new-password-file");
  TQDBToolArgs args(aArgs, valueOptions);
  const bool newPassword = args.Has("--new-password-file");
  if (args.Positional.size() != 1 || newPassword == args.Has("--no-password"))
    throw std::runtime_error(
        "usage: qdb passwd FILE [--cipher NAME] [--password-file OLD] [--new-password-file NEW | --no-password]");
  if (args.Value("--password-file") == "-" && args.Value("--new-password-file") == "-")
    throw std::runtime_error("only one of the password files can be standard input");
  // --cipher names the new cipher; the old file's own is read from it.
  TQDBToolArgs oldArgs(aArgs, valueOptions);
  oldArgs.Options.erase(std::remove_if(oldArgs.Options.begin(), oldArgs.Options.end(),
                                       [](const auto& o) { return o.first == "--cipher"; }),
                        oldArgs.Options.end());
  auto db = QDBToolMaintenanceDatabase(args.Positional[0], oldArgs);
  TQDBPassword password;
  if (newPassword) password = QDBToolReadPasswordFile(args.Value("--new-password-file"), QDBToolCipher(args));
  std::string log;
  const int rc = QDBToolRunMaintenance("passwd", *db, db->ChangePasswordEvents, [&] {
    log = db->ChangePassword(QDBAnsiToUtf8(password.Password), password.CryptoAlgorithm);
    return log.empty();
  });
  if (!log.empty()) throw std::runtime_error("the password was not changed: " + log);
  std::cout << (newPassword ? std::string("encrypted with ") + QDBCryptoAlgorithmInfo(password.CryptoAlgorithm).Name
                            : std::string("no longer encrypted"))
            << "\n";
  return rc;
}

const TQDBToolCommand kPasswd(
    "passwd", "passwd FILE [--cipher NAME] [--password-file OLD] [--new-password-file NEW | --no-password]",
    "Give a database file a new password or cipher (default craRijndael_128), or none, by rebuilding it; the result "
    "replaces the file only after it passed every check.",
    Run);

}  // namespace
