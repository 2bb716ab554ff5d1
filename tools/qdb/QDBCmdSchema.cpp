// qdb schema FILE [TABLE]: the fields, indexes and constraints of one table
// or of every table (the form is QDBSchemaText's).
#include <iostream>
#include <stdexcept>

#include "QDBPlatform.h"
#include "QDBSchemaText.h"
#include "QDBTool.h"
#include "QDBToolPassword.h"
#include "QDBToolTables.h"

namespace {

std::string Utf8(const std::string& aAnsi) { return QDBAnsiToUtf8(aAnsi); }

std::string TableSchema(TQDBToolDatabase& aDb, const std::string& aName) {
  TQDBToolTable table(aDb, aName);
  return QDBTableSchemaText(table.Data());
}

int Run(const std::vector<std::string>& aArgs) {
  TQDBToolArgs args(aArgs, kQDBPasswordOptions);
  if (args.Positional.empty() || args.Positional.size() > 2)
    throw std::runtime_error("usage: qdb schema FILE [TABLE] [--password-file F]");
  TQDBToolDatabase db(args.Positional[0], args);
  std::vector<std::string> names;
  if (args.Positional.size() == 2)
    names.push_back(QDBToolTableName(args.Positional[1]));
  else
    names = db.TableNames();
  // Everything is gathered first: a table that cannot be read stops the
  // command with its error, never after half a listing.
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    try {
      out += (i ? "\n" : "") + TableSchema(db, names[i]);
    } catch (const std::exception& e) {
      throw std::runtime_error("table '" + Utf8(names[i]) + "': " + e.what());
    }
  }
  std::cout << out;
  return 0;
}

const TQDBToolCommand kSchema("schema", "schema FILE [TABLE] [--password-file F]",
                              "Show the fields, indexes and constraints of a table (or of every table).", Run);

}  // namespace
