// qdb tables FILE: every table of a database file with its record count,
// counted through a cursor on the table as a client sees it.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "QDBPlatform.h"
#include "QDBTool.h"
#include "QDBToolPassword.h"
#include "QDBToolTables.h"

namespace {

int Run(const std::vector<std::string>& aArgs) {
  TQDBToolArgs args(aArgs, kQDBPasswordOptions);
  if (args.Positional.size() != 1) throw std::runtime_error("usage: qdb tables FILE [--password-file F]");
  TQDBToolDatabase db(args.Positional[0], args);
  const std::vector<std::string> names = db.TableNames();
  // Counts first, so that a table that cannot be opened stops the command
  // before anything is printed.
  std::vector<int64_t> counts;
  size_t width = 5;
  for (const std::string& name : names) {
    try {
      TQDBToolTable table(db, name);
      counts.push_back(table.NewCursor()->GetRecordCount());
    } catch (const std::exception& e) {
      throw std::runtime_error("table '" + QDBAnsiToUtf8(name) + "': " + e.what());
    }
    width = std::max(width, QDBAnsiToUtf8(name).size());
  }
  std::printf("%-*s %10s\n", int(width), "table", "records");
  for (size_t i = 0; i < names.size(); ++i)
    std::printf("%-*s %10lld\n", int(width), QDBAnsiToUtf8(names[i]).c_str(), static_cast<long long>(counts[i]));
  return 0;
}

const TQDBToolCommand kTables("tables", "tables FILE [--password-file F]",
                              "List the tables of a database file with their record counts.", Run);

}  // namespace
