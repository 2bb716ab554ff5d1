#include "QDBCursorRows.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "QDBPlatform.h"

namespace {

std::string Hex(const uint8_t* aData, size_t aSize) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(aSize * 2);
  for (size_t i = 0; i < aSize; ++i) {
    out += kDigits[aData[i] >> 4];
    out += kDigits[aData[i] & 15];
  }
  return out;
}

template <class T>
std::string Shortest(T aValue) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, aValue);
  return std::string(buf, r.ptr);
}

std::string DateText(int32_t aDay) {
  int32_t y = 0;
  int m = 0, d = 0;
  QDBDecodeDayNumber(aDay, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", int(y), m, d);
  return buf;
}

std::string TimeText(int32_t aMS) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", int(aMS / 3600000), int(aMS / 60000 % 60),
                int(aMS / 1000 % 60), int(aMS % 1000));
  return buf;
}

}  // namespace

TQDBDumpCell QDBValueToDumpCell(const TQDBVariant& aValue) {
  TQDBDumpCell cell;
  if (aValue.IsNull()) return cell;
  switch (aValue.DataType()) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
      cell.Kind = TQDBDumpCell::ckInteger;
      cell.Value = std::to_string(aValue.AsInt64());
      break;
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
      cell.Kind = TQDBDumpCell::ckInteger;
      cell.Value = std::to_string(aValue.AsCardinal());
      break;
    case bftSingle:
      cell.Kind = TQDBDumpCell::ckFloat;
      cell.Value = Shortest(aValue.AsSingle());
      break;
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      cell.Kind = TQDBDumpCell::ckFloat;
      cell.Value = Shortest(aValue.AsDouble());
      break;
    case bftLogical:
      cell.Kind = TQDBDumpCell::ckLogical;
      cell.Value = aValue.AsBoolean() ? "1" : "0";
      break;
    case bftChar:
    case bftVarchar:
    case bftClob:
      cell.Kind = TQDBDumpCell::ckText;
      cell.Value = QDBAnsiToUtf8(aValue.AsAnsiString());
      break;
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob:
      cell.Kind = TQDBDumpCell::ckText;
      cell.Value = QDBWideToUtf8(aValue.AsWideString());
      break;
    case bftDate:
      cell.Kind = TQDBDumpCell::ckText;
      cell.Value = DateText(aValue.AsQDBDate());
      break;
    case bftTime:
      cell.Kind = TQDBDumpCell::ckText;
      cell.Value = TimeText(aValue.AsQDBTime());
      break;
    case bftDateTime: {
      const TQDBDateTime dt = aValue.AsQDBDateTime();
      cell.Kind = TQDBDumpCell::ckText;
      cell.Value = DateText(dt.Date) + "T" + TimeText(dt.Time);
      break;
    }
    case bftBytes:
    case bftVarBytes:
      cell.Kind = TQDBDumpCell::ckText;
      cell.Value = Hex(aValue.pData(), aValue.DataSize());
      break;
    case bftBlob:
      cell.Kind = TQDBDumpCell::ckBlob;
      cell.Value = aValue.AsBytes();
      break;
    default:
      cell.Kind = TQDBDumpCell::ckText;
      cell.Value = QDBAnsiToUtf8(aValue.AsAnsiString());
  }
  return cell;
}

TQDBCursorDumpSource::TQDBCursorDumpSource(TQDBCursor& aCursor, TQDBBlobBytesReader aBlobReader,
                                         TQDBDumpBlobMode aBlobMode)
    : FCursor(aCursor), FBlobReader(std::move(aBlobReader)), FBlobMode(aBlobMode) {}

std::vector<std::string> TQDBCursorDumpSource::Columns() {
  std::vector<std::string> names;
  for (int32_t i = 0; i < FCursor.VisibleFieldDefs().Count(); ++i)
    names.push_back(QDBAnsiToUtf8(FCursor.VisibleFieldDefs()[i].Name()));
  return names;
}

bool TQDBCursorDumpSource::Next(std::vector<TQDBDumpCell>& aRow) {
  if (!FStarted) {
    FCursor.InternalFirst();
    FStarted = true;
  }
  if (FCursor.GetRecordBuffer(grmNext) != grrOK) return false;
  aRow.clear();
  uint8_t* record = FCursor.CurrentRecordBuffer();
  for (int32_t i = 0; i < FCursor.VisibleFieldDefs().Count(); ++i) {
    const TQDBFieldDef& f = FCursor.VisibleFieldDefs()[i];
    const int32_t tableField = f.FieldNoReference;
    if (QDBIsBlobFieldType(f.BaseFieldType)) {
      TQDBDumpCell cell;
      if (!IsNull(uint32_t(tableField), record)) {
        if (!FBlobReader) throw std::runtime_error("BLOB field '" + QDBAnsiToUtf8(f.Name()) + "' cannot be read");
        cell.Kind = TQDBDumpCell::ckBlob;
        cell.BlobSize = FBlobReader(FCursor, tableField, record, FBlobMode == dbmHex ? &cell.Value : nullptr);
      }
      aRow.push_back(std::move(cell));
      continue;
    }
    TQDBVariant v;
    FCursor.GetFieldValue(v, i, false);
    aRow.push_back(QDBValueToDumpCell(v));
  }
  return true;
}
