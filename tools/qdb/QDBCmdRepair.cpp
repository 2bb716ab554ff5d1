// qdb repair FILE: rebuilds a damaged database file from what can still be
// read. The original is kept as FILE.bak (FILE.bak.1, ... when that exists);
// whatever could not be recovered is listed on standard error.
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "QDBToolMaintenance.h"
#include "QDBToolPassword.h"

namespace {

int Run(const std::vector<std::string>& aArgs) {
  TQDBToolArgs args(aArgs, kQDBPasswordOptions);
  if (args.Positional.size() != 1) throw std::runtime_error("usage: qdb repair FILE [--password-file F]");
  auto db = QDBToolMaintenanceDatabase(args.Positional[0], args);
  std::string log;
  const int rc = QDBToolRunMaintenance("repair", *db, db->RepairEvents,
                                       [&] { return db->RepairDatabase(db->DatabaseFileName(), log); });
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) std::cerr << "qdb repair: not recovered: " << line << "\n";
  if (rc == 0) std::cout << "the original is kept as " << db->RepairBackupFileName() << "\n";
  return rc;
}

const TQDBToolCommand kRepair("repair", "repair FILE [--password-file F]",
                              "Rebuild a damaged database file from what can be read; the original is kept as "
                              "FILE.bak, and what could not be recovered is listed.",
                              Run);

}  // namespace
