// QDBRowFormat: writing rows of a table as CSV, TSV or JSON for qdb dump.
//
// Rows come from a TQDBDumpRowSource (qdb dump feeds it from a cursor); every
// cell is typed, so each format can tell NULL from an empty text and a
// number from a text that looks like one.
//
// The forms written:
// - CSV: a header line of column names, then one line per row, cells
//   separated by ",", lines ended by "\n". A cell is quoted (with inner
//   quotes doubled) when it holds a comma, a quote, CR, LF or leading or
//   trailing blanks; an empty text is written as "" and NULL as nothing,
//   so the two stay apart.
// - TSV: the same lines separated by TAB; NULL is \N, and backslash, TAB,
//   CR and LF inside a cell are written \\, \t, \r, \n, so a cell never
//   splits a line or a column.
// - JSON: one array of objects, one object per row and line, keys in column
//   order. Texts are escaped per JSON (quote, backslash, control
//   characters as \uXXXX); bytes that are not valid UTF-8 become U+FFFD.
//   NULL is null, logicals true/false, finite numbers plain; NaN and
//   infinities, which JSON cannot hold, are written as strings.
// BLOB cells are written as their size in bytes, or with --blobs hex as
// lower-case hexadecimal digits.
//
// Texts handed in are UTF-8.
//
// Thread safety: functions over their arguments only.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

enum TQDBDumpFormat : uint8_t { dfCSV, dfTSV, dfJSON };
enum TQDBDumpBlobMode : uint8_t { dbmSize, dbmHex };

struct TQDBDumpCell {
  enum TKind : uint8_t { ckNull, ckText, ckInteger, ckFloat, ckLogical, ckBlob };
  TKind Kind = ckNull;
  // Text: the UTF-8 text; integer and float: the number in decimal; blob:
  // the bytes. Logical: "1" or "0".
  std::string Value;
  int64_t BlobSize = 0;  // a BLOB's size when its bytes are not loaded
};

// Named apart from the expression layer's row sources, which the program
// links as well: two classes of one name break the one-definition rule and
// end up sharing one vtable.
class TQDBDumpRowSource {
public:
  virtual ~TQDBDumpRowSource() = default;
  virtual std::vector<std::string> Columns() = 0;
  // The next row; false after the last.
  virtual bool Next(std::vector<TQDBDumpCell>& aRow) = 0;
};

// "csv", "tsv", "json" (any case); false for anything else.
bool QDBParseDumpFormat(const std::string& aText, TQDBDumpFormat& aFormat);

std::string QDBCsvQuote(const std::string& aText);
// Lower-case hexadecimal digits of the bytes.
std::string QDBHexText(const std::string& aBytes);
// Whether a number's text is a finite number JSON can hold (not nan/inf).
bool QDBIsFiniteNumberText(const std::string& aText);
// The length of the valid UTF-8 sequence at aText[aPos], 0 when the bytes
// there are not UTF-8 (overlong forms, surrogates and values past
// U+10FFFF included).
size_t QDBUtf8SequenceLength(std::string_view aText, size_t aPos);
std::string QDBTsvEscape(const std::string& aText);
std::string QDBJsonString(const std::string& aUtf8);

// Writes every row of the source; returns the number of rows.
int64_t QDBWriteRows(TQDBDumpRowSource& aSource, TQDBDumpFormat aFormat, TQDBDumpBlobMode aBlobMode, std::ostream& aOut);
