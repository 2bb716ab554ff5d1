// qdb compact FILE: rebuilds a database file without its free space, with
// the same settings and password; the rebuilt file replaces the old one
// only after it passed every check of `qdb check`.
#include <stdexcept>

#include "QDBToolMaintenance.h"
#include "QDBToolPassword.h"

namespace {

int Run(const std::vector<std::string>& aArgs) {
  TQDBToolArgs args(aArgs, kQDBPasswordOptions);
  if (args.Positional.size() != 1) throw std::runtime_error("usage: qdb compact FILE [--password-file F]");
  auto db = QDBToolMaintenanceDatabase(args.Positional[0], args);
  return QDBToolRunMaintenance("compact", *db, db->CompactEvents, [&] { return db->CompactDatabase(); });
}

const TQDBToolCommand kCompact("compact", "compact FILE [--password-file F]",
                               "Rebuild a database file without its free space (same settings and password); the "
                               "result replaces the file only after it passed every check.",
                               Run);

}  // namespace
