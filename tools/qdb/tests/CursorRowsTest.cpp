/*
 * Checks that rows read through a table cursor come out as the right CSV text. One record fills
 * all the field kinds and a second sets only its first field; the cursor feeds a dump source,
 * which gets BLOB contents from a callback, and the written text is compared whole. A last read
 * without the callback has to throw.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "../../../engine/tables/tests/CursorTestBackends.h"
#include "../QDBCursorRows.h"

namespace {

TEST(CursorRows, EveryFieldKindDumpsThroughACursorOnADiskTable) {
  TDiskBackend table;
  TQDBFieldDefs defs;
  defs.Add("I", aftInteger);
  defs.Add("W", aftCardinal);
  defs.Add("F", aftDouble);
  defs.Add("S", aftSingle);
  defs.Add("B", aftBoolean);
  defs.Add("Txt", aftString, 20);
  defs.Add("Wide", aftWideString, 10);
  defs.Add("D", aftDate);
  defs.Add("T", aftTime);
  defs.Add("DT", aftDateTime);
  defs.Add("By", aftBytes, 3);
  defs.Add("Pic", aftBlob);
  defs.RecalcFieldOffsets();
  table.Define(defs, {{"BYI", {{"I", true}}}});

  auto set = [&](std::vector<uint8_t>& r, int32_t f, const TQDBVariant& v) { table.Fields().SetFieldValue(r.data(), f, v); };
  auto r = table.NewRecord();
  TQDBVariant v;
  v.SetAsInteger(-42);
  set(r, 0, v);
  v.Clear();
  // Above 2147483647, so a signed 32-bit reading would print a negative number.
  v.SetAsInt64(4000000000);
  set(r, 1, v);
  v.Clear();
  v.SetAsDouble(0.1);
  set(r, 2, v);
  v.Clear();
  v.SetAsDouble(1.5);
  set(r, 3, v);
  v.Clear();
  v.SetAsBoolean(true);
  set(r, 4, v);
  v.Clear();
  // The single byte E9 must come out as UTF-8 C3 A9, and the comma and quotes force a quoted cell
  // with inner quotes doubled.
  v.SetAsAnsiString("caf\xE9, \"x\"");
  set(r, 5, v);
  v.Clear();
  v.SetAsWideString(u"\u0416\u20AC");
  set(r, 6, v);
  v.Clear();
  int32_t day = 0;
  QDBEncodeDayNumber(2024, 2, 29, day);
  v.SetAsQDBDate(day);
  set(r, 7, v);
  v.Clear();
  // Milliseconds since midnight: 47109007 prints as 13:05:09.007.
  v.SetAsQDBTime(((13 * 60 + 5) * 60 + 9) * 1000 + 7);
  set(r, 8, v);
  v.Clear();
  v.SetAsQDBDateTime({day, 1000});
  set(r, 9, v);
  v.Clear();
  v.SetAsBytes(std::string("\x00\xAB\x7F", 3));
  set(r, 10, v);
  // Clears the null flag without storing a BLOB; the bytes 0102 in the output come from the reader
  // below.
  SetNull(false, 11, r.data());
  table.Add(r.data());
  auto nulls = table.NewRecord();
  v.Clear();
  v.SetAsInteger(7);
  set(nulls, 0, v);
  table.Add(nulls.data());

  TQDBTableCursor c;
  c.Open(&table.Nav(), table.Defs());
  c.SetSession(&gTestSession);
  c.SetIndexName("BYI");
  // The size is returned on each call, the bytes only when a buffer is passed.
  TQDBBlobBytesReader reader = [](TQDBCursor&, int32_t aFieldNo, uint8_t*, std::string* aBytes) -> int64_t {
    EXPECT_EQ(aFieldNo, 11);
    if (aBytes) *aBytes = std::string("\x01\x02", 2);
    return 2;
  };
  TQDBCursorDumpSource rows(c, reader);
  std::ostringstream out;
  EXPECT_EQ(QDBWriteRows(rows, dfCSV, dbmHex, out), 2);
  // Descending index order: 7 first.
  EXPECT_EQ(out.str(),
            "I,W,F,S,B,Txt,Wide,D,T,DT,By,Pic\n"
            "7,,,,,,,,,,,\n"
            "-42,4000000000,0.1,1.5,true,\"caf\xC3\xA9, \"\"x\"\"\",\xD0\x96\xE2\x82\xAC,2024-02-29,13:05:09.007,"
            "2024-02-29T00:00:01.000,00ab7f,0102\n");

  // Without a way to read BLOBs the dump stops with a clear error rather
  // than inventing a value.
  TQDBCursorDumpSource blind(c, nullptr);
  std::vector<TQDBDumpCell> row;
  c.SetIndexName("");
  EXPECT_THROW(blind.Next(row), std::runtime_error);
}

}  // namespace
