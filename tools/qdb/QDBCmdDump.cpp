// qdb dump FILE TABLE: the rows of a table through a cursor, in physical
// order or along an index, as CSV (the default), TSV or JSON; BLOB fields
// as their size in bytes, or with --blobs hex as their bytes.
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "QDBCursorRows.h"
#include "QDBPlatform.h"
#include "QDBRowFormat.h"
#include "QDBTool.h"
#include "QDBToolPassword.h"
#include "QDBToolTables.h"

namespace {

const char* kUsage =
    "usage: qdb dump FILE TABLE [--format csv|tsv|json] [--index NAME] [--blobs size|hex] [--password-file F]";

int Run(const std::vector<std::string>& aArgs) {
  std::vector<std::string> valueOptions = kQDBPasswordOptions;
  valueOptions.insert(valueOptions.end(), {"--format", "--index", "--blobs"});
  TQDBToolArgs args(aArgs, valueOptions);
  if (args.Positional.size() != 2) throw std::runtime_error(kUsage);
  for (const auto& [option, value] : args.Options) {
    bool known = option == "--format" || option == "--index" || option == "--blobs";
    for (const std::string& p : kQDBPasswordOptions) known = known || option == p;
    if (!known) throw std::runtime_error("unknown option " + option + " (" + kUsage + ")");
  }
  TQDBDumpFormat format = dfCSV;
  if (args.Has("--format") && !QDBParseDumpFormat(args.Value("--format"), format))
    throw std::runtime_error("unknown format '" + args.Value("--format") + "' (csv, tsv or json)");
  TQDBDumpBlobMode blobs = dbmSize;
  if (args.Has("--blobs")) {
    const std::string mode = args.Value("--blobs");
    if (mode == "hex")
      blobs = dbmHex;
    else if (mode != "size")
      throw std::runtime_error("unknown BLOB form '" + mode + "' (size or hex)");
  }
  TQDBToolDatabase db(args.Positional[0], args);
  TQDBToolTable table(db, QDBToolTableName(args.Positional[1]));
  std::unique_ptr<TQDBDiskTableCursor> cursor = table.NewCursor(QDBToolTableName(args.Value("--index")));
  TQDBCursorDumpSource rows(
      *cursor,
      [&cursor](TQDBCursor&, int32_t aFieldNo, uint8_t*, std::string* aBytes) {
        return TQDBToolTable::ReadBlob(*cursor, aFieldNo, aBytes);
      },
      blobs);
  // Written as the rows come: a table larger than memory still dumps. A
  // failure part-way ends the output where it stands, with the error on
  // stderr and a failing exit code.
  QDBWriteRows(rows, format, blobs, std::cout);
  std::cout.flush();
  return 0;
}

const TQDBToolCommand kDump("dump", "dump FILE TABLE [--format csv|tsv|json] [--index NAME] [--blobs size|hex] [--password-file F]",
                            "Write the rows of a table in physical or index order; BLOBs as sizes or in hexadecimal.",
                            Run);

}  // namespace
