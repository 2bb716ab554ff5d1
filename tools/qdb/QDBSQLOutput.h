// QDBSQLOutput: how qdb sql writes the outcome of each statement.
//
// Every statement ends in one of three ways: rows (column names, engine
// type names, then the rows), a count of rows affected, or an error (the
// engine's code and message). A writer turns these into one of the forms:
//
// - JSON Lines (--json): one object per statement and line, in order,
//     {"statement":N,"columns":[...],"types":[...],"rows":[[...],...]}
//     {"statement":N,"rows_affected":K}
//     {"statement":N,"error":{"code":C,"message":"..."}}
//   Values: integers as JSON integers; floating point in the shortest form
//   that reads back to the same double, always with a point or exponent
//   (1.0, not 1), NaN and infinities, which JSON cannot hold, as the
//   strings "nan", "inf", "-inf"; texts as strings (bytes that are not
//   UTF-8 become U+FFFD); NULL as null; logicals as true/false; BLOB, BYTES
//   and VARBYTES as {"hex":"..."} in lower case; dates, times and
//   date-times as ISO 8601 strings (2024-02-29, 13:05:00.250,
//   2024-02-29T13:05:00.250).
// - CSV (--csv): per result a header line (unless headers are off) and one
//   line per row, quoted as qdb dump quotes; NULL is an empty cell, BLOBs
//   are hexadecimal. Counts write nothing; errors go to the error stream.
// - Table (--table, the default): a grid of the rows with a row count
//   under it, NULL shown as NULL and BLOBs as X'..'; counts as "(N rows
//   affected)"; errors on the error stream.
//
// Errors found by the shell itself before the engine saw the text (a
// statement that is not UTF-8) carry code 0.
//
// Thread safety: a writer belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "QDBRowFormat.h"
#include "QDBTypes.h"
#include "QDBVariant.h"

enum TQDBSQLOutputMode : uint8_t { omTable, omCSV, omJSON };

// "table", "csv", "json" (any case); false for anything else.
bool QDBParseSQLOutputMode(const std::string& aText, TQDBSQLOutputMode& aMode);
const char* QDBSQLOutputModeName(TQDBSQLOutputMode aMode);

// One value as a cell: BYTES and VARBYTES, like BLOBs, as their bytes.
// With the column's type, the text of a memo column that reaches here as
// its stored bytes (code page 1252 for MEMO, UTF-16 for WIDEMEMO) is text.
TQDBDumpCell QDBSQLValueCell(const TQDBVariant& aValue, TQDBAdvancedFieldType aColumnType = aftUnknown);
// A cell as a JSON value.
std::string QDBSQLJsonValue(const TQDBDumpCell& aCell);

class TQDBSQLResultWriter {
public:
  virtual ~TQDBSQLResultWriter() = default;
  virtual void BeginRows(int32_t aStatement, const std::vector<std::string>& aColumns,
                         const std::vector<std::string>& aTypes) = 0;
  virtual void Row(const std::vector<TQDBDumpCell>& aRow) = 0;
  virtual void EndRows() = 0;
  virtual void Affected(int32_t aStatement, int64_t aCount) = 0;
  // aPosition: "line L, column C" where the error lies in the script.
  virtual void Error(int32_t aStatement, int32_t aCode, const std::string& aMessage, const std::string& aPosition) = 0;

  bool Headers = true;
};

// aOut takes results, aErr the errors of the CSV and table forms.
std::unique_ptr<TQDBSQLResultWriter> QDBNewSQLResultWriter(TQDBSQLOutputMode aMode, std::ostream& aOut,
                                                           std::ostream& aErr);
