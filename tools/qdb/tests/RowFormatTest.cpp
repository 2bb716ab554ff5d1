/*
 * Checks how dump cells are turned into CSV, TSV and JSON text, first cell by cell and then as
 * whole dumps. Small helpers build typed cells, an in-memory row source hands them to the writer,
 * and the collected output is compared with the exact text expected. Much of the care goes into
 * values that are easily confused: null and empty text, numbers and strings, a BLOB's size and its
 * bytes. The last test covers the parsing of format names.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "../QDBRowFormat.h"

namespace {

class TRows : public TQDBDumpRowSource {
public:
  TRows(std::vector<std::string> aColumns, std::vector<std::vector<TQDBDumpCell>> aRows)
      : FColumns(std::move(aColumns)), FRows(std::move(aRows)) {}
  std::vector<std::string> Columns() override { return FColumns; }
  // Hands out a copy of the next row and moves on. At the end it returns false and leaves aRow
  // alone; there is no way back to the first row.
  bool Next(std::vector<TQDBDumpCell>& aRow) override {
    if (FNext >= FRows.size()) return false;
    aRow = FRows[FNext++];
    return true;
  }

private:
  std::vector<std::string> FColumns;
  std::vector<std::vector<TQDBDumpCell>> FRows;
  size_t FNext = 0;
};

// The last member is the stored size of a BLOB, zero in all these helpers. Numbers are passed as
// text too, so a test fixes the digits that are written.
TQDBDumpCell Text(std::string s) { return {TQDBDumpCell::ckText, std::move(s), 0}; }
TQDBDumpCell Int(std::string s) { return {TQDBDumpCell::ckInteger, std::move(s), 0}; }
TQDBDumpCell Float(std::string s) { return {TQDBDumpCell::ckFloat, std::move(s), 0}; }
// Relies on a default-constructed cell being null.
TQDBDumpCell Null() { return {}; }
TQDBDumpCell Logical(bool b) { return {TQDBDumpCell::ckLogical, b ? "1" : "0", 0}; }
TQDBDumpCell Blob(std::string bytes) { return {TQDBDumpCell::ckBlob, std::move(bytes), 0}; }

std::string Dump(TQDBDumpFormat aFormat, TQDBDumpBlobMode aBlobs, std::vector<std::string> aColumns,
                 std::vector<std::vector<TQDBDumpCell>> aRows) {
  // A new source for each dump, because one can be read only once.
  TRows rows(std::move(aColumns), std::move(aRows));
  std::ostringstream out;
  QDBWriteRows(rows, aFormat, aBlobs, out);
  return out.str();
}

TEST(RowFormat, CellEscapingPerFormat) {
  struct Case {
    std::string In, Csv, Tsv, Json;
  };
  // CSV quotes empty text to tell it from null, and text with outer spaces. TSV doubles
  // backslashes, so the text \N cannot pass for the null mark. The row with a NUL gives its
  // length, 8, since a plain literal would end at the NUL.
  const Case cases[] = {
      {"plain", "plain", "plain", "\"plain\""},
      {"", "\"\"", "", "\"\""},
      {"a,b", "\"a,b\"", "a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"two\nlines\r\n", "\"two\nlines\r\n\"", "two\\nlines\\r\\n", "\"two\\nlines\\r\\n\""},
      {"tab\there", "tab\there", "tab\\there", "\"tab\\there\""},
      {" padded ", "\" padded \"", " padded ", "\" padded \""},
      {"back\\slash", "back\\slash", "back\\\\slash", "\"back\\\\slash\""},
      {"\\N", "\\N", "\\\\N", "\"\\\\N\""},
      {std::string("nul\0bel\x07", 8), std::string("nul\0bel\x07", 8), std::string("nul\0bel\x07", 8),
       "\"nul\\u0000bel\\u0007\""},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QDBCsvQuote(c.In), c.Csv) << c.In;
    EXPECT_EQ(QDBTsvEscape(c.In), c.Tsv) << c.In;
    EXPECT_EQ(QDBJsonString(c.In), c.Json) << c.In;
  }
  // Bytes that are not UTF-8 (a lone 1252 byte, a cut sequence, an
  // overlong form, a surrogate) never reach JSON output as they are.
  EXPECT_EQ(QDBJsonString("a\xE9z"), "\"a\xEF\xBF\xBDz\"");
  // Each bad byte gets its own U+FFFD (EF BF BD): two here, three for the surrogate below.
  EXPECT_EQ(QDBJsonString("\xE2\x82"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_EQ(QDBJsonString("\xC0\xAF"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_EQ(QDBJsonString("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(RowFormat, WholeDumpsKeepNullEmptyTypesAndBlobs) {
  // The comma in the second name makes the CSV header need quotes as well.
  const std::vector<std::string> cols{"ID", "Name, full", "Ok", "Data", "X"};
  const std::vector<std::vector<TQDBDumpCell>> rows{
      {Int("1"), Text(""), Logical(true), Blob(std::string("\x00\xff\x10", 3)), Float("2.5")},
      {Int("-2"), Null(), Logical(false), Null(), Float("nan")},
  };
  // The 3 under Data is the length of the BLOB's bytes. The null name is an empty field, the empty
  // name a quoted one.
  EXPECT_EQ(Dump(dfCSV, dbmSize, cols, rows),
            "ID,\"Name, full\",Ok,Data,X\n"
            "1,\"\",true,3,2.5\n"
            "-2,,false,,nan\n");
  EXPECT_EQ(Dump(dfTSV, dbmHex, cols, rows),
            "ID\tName, full\tOk\tData\tX\n"
            "1\t\ttrue\t00ff10\t2.5\n"
            "-2\t\\N\tfalse\t\\N\tnan\n");
  // JSON has no number for nan, so it is written as a string.
  EXPECT_EQ(Dump(dfJSON, dbmSize, cols, rows),
            "[\n"
            "{\"ID\":1,\"Name, full\":\"\",\"Ok\":true,\"Data\":3,\"X\":2.5},\n"
            "{\"ID\":-2,\"Name, full\":null,\"Ok\":false,\"Data\":null,\"X\":\"nan\"}\n"
            "]\n");
  EXPECT_EQ(Dump(dfJSON, dbmHex, {"B"}, {{Blob("\x01")}}), "[\n{\"B\":\"01\"}\n]\n");
  EXPECT_EQ(Dump(dfJSON, dbmSize, {"B"}, {}), "[]\n");
  // A BLOB whose bytes were not loaded reports its stored size.
  TQDBDumpCell sized{TQDBDumpCell::ckBlob, "", 4096};
  // The cell holds no bytes, so 4096 can only come from its size member.
  EXPECT_EQ(Dump(dfCSV, dbmSize, {"B"}, {{sized}}), "B\n4096\n");
}

TEST(RowFormat, FormatNames) {
  TQDBDumpFormat f = dfCSV;
  EXPECT_TRUE(QDBParseDumpFormat("JSON", f));
  EXPECT_EQ(f, dfJSON);
  EXPECT_TRUE(QDBParseDumpFormat("tsv", f));
  EXPECT_EQ(f, dfTSV);
  // Unknown and empty names are refused by the return value.
  EXPECT_FALSE(QDBParseDumpFormat("xml", f));
  EXPECT_FALSE(QDBParseDumpFormat("", f));
}

}  // namespace
