// QDBCursorRows: the rows of a cursor as dump cells (qdb dump).
//
// Each visible field of the cursor's current record becomes one cell:
// integers and floats as numbers (floats in their shortest round-trip
// form), logicals as logicals, 8-bit texts converted from code page 1252
// and wide texts from UTF-16 to UTF-8, dates as YYYY-MM-DD, times as
// HH:MM:SS.mmm, date-times as both joined by "T", BYTES and VARBYTES as
// lower-case hexadecimal text, NULL as NULL. BLOB fields are read through
// the reader hook (the table's BLOB storage): only their size when the
// dump shows sizes, their bytes when it shows them in hexadecimal.
//
// The cursor moves: rows are taken from its first record onward in its
// current order (index or physical).
//
// Thread safety: the cursor's.
#pragma once

#include <functional>

#include "QDBCursor.h"
#include "QDBRowFormat.h"

// The length of a BLOB field of aRecordBuffer, and its bytes into aBytes
// when that is not null.
using TQDBBlobBytesReader =
    std::function<int64_t(TQDBCursor& aCursor, int32_t aFieldNo, uint8_t* aRecordBuffer, std::string* aBytes)>;

// The cell of one field value.
TQDBDumpCell QDBValueToDumpCell(const TQDBVariant& aValue);

class TQDBCursorDumpSource : public TQDBDumpRowSource {
public:
  TQDBCursorDumpSource(TQDBCursor& aCursor, TQDBBlobBytesReader aBlobReader, TQDBDumpBlobMode aBlobMode = dbmHex);
  std::vector<std::string> Columns() override;
  bool Next(std::vector<TQDBDumpCell>& aRow) override;

private:
  TQDBCursor& FCursor;
  TQDBBlobBytesReader FBlobReader;
  TQDBDumpBlobMode FBlobMode;
  bool FStarted = false;
};
