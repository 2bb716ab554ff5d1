#include "QDBSQLOutput.h"

#include <algorithm>
#include <cctype>

#include "QDBCursorRows.h"
#include "QDBPlatform.h"

namespace {

// The characters of a UTF-8 text, for column widths.
size_t Width(const std::string& aText) {
  size_t n = 0;
  for (unsigned char c : aText)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

class TJsonWriter : public TQDBSQLResultWriter {
public:
  explicit TJsonWriter(std::ostream& aOut) : FOut(aOut) {}
  void BeginRows(int32_t aStatement, const std::vector<std::string>& aColumns,
                 const std::vector<std::string>& aTypes) override {
    FOut << "{\"statement\":" << aStatement << ",\"columns\":[";
    for (size_t i = 0; i < aColumns.size(); ++i) FOut << (i ? "," : "") << QDBJsonString(aColumns[i]);
    FOut << "],\"types\":[";
    for (size_t i = 0; i < aTypes.size(); ++i) FOut << (i ? "," : "") << QDBJsonString(aTypes[i]);
    FOut << "],\"rows\":[";
    FRows = 0;
  }
  void Row(const std::vector<TQDBDumpCell>& aRow) override {
    FOut << (FRows++ ? ",[" : "[");
    for (size_t i = 0; i < aRow.size(); ++i) FOut << (i ? "," : "") << QDBSQLJsonValue(aRow[i]);
    FOut << "]";
  }
  void EndRows() override { FOut << "]}\n" << std::flush; }
  void Affected(int32_t aStatement, int64_t aCount) override {
    FOut << "{\"statement\":" << aStatement << ",\"rows_affected\":" << aCount << "}\n" << std::flush;
  }
  void Error(int32_t aStatement, int32_t aCode, const std::string& aMessage, const std::string&) override {
    FOut << "{\"statement\":" << aStatement << ",\"error\":{\"code\":" << aCode
         << ",\"message\":" << QDBJsonString(aMessage) << "}}\n"
         << std::flush;
  }

private:
  std::ostream& FOut;
  int64_t FRows = 0;
};

// The forms for people: results on one stream, errors as one line each
// on the other.
class TPlainWriter : public TQDBSQLResultWriter {
public:
  TPlainWriter(std::ostream& aOut, std::ostream& aErr) : FOut(aOut), FErr(aErr) {}
  void Error(int32_t aStatement, int32_t aCode, const std::string& aMessage, const std::string& aPosition) override {
    FOut << std::flush;
    FErr << "Error " << aCode << " in statement " << aStatement;
    if (!aPosition.empty()) FErr << " at " << aPosition;
    std::string m = aMessage;
    std::replace(m.begin(), m.end(), '\n', ' ');
    FErr << ": " << m << "\n" << std::flush;
  }

protected:
  std::ostream& FOut;
  std::ostream& FErr;
};

class TCsvWriter : public TPlainWriter {
public:
  using TPlainWriter::TPlainWriter;
  void BeginRows(int32_t, const std::vector<std::string>& aColumns, const std::vector<std::string>&) override {
    if (!Headers) return;
    for (size_t i = 0; i < aColumns.size(); ++i) FOut << (i ? "," : "") << QDBCsvQuote(aColumns[i]);
    FOut << "\n";
  }
  void Row(const std::vector<TQDBDumpCell>& aRow) override {
    for (size_t i = 0; i < aRow.size(); ++i) {
      if (i) FOut << ",";
      const TQDBDumpCell& c = aRow[i];
      if (c.Kind == TQDBDumpCell::ckNull) continue;
      if (c.Kind == TQDBDumpCell::ckBlob)
        FOut << QDBHexText(c.Value);
      else if (c.Kind == TQDBDumpCell::ckLogical)
        FOut << (c.Value == "1" ? "true" : "false");
      else
        FOut << QDBCsvQuote(c.Value);
    }
    FOut << "\n";
  }
  void EndRows() override { FOut << std::flush; }
  void Affected(int32_t, int64_t) override {}
};

class TTableWriter : public TPlainWriter {
public:
  using TPlainWriter::TPlainWriter;
  void BeginRows(int32_t, const std::vector<std::string>& aColumns, const std::vector<std::string>&) override {
    FColumns = aColumns;
    FRows.clear();
  }
  void Row(const std::vector<TQDBDumpCell>& aRow) override {
    std::vector<std::string> texts;
    for (const TQDBDumpCell& c : aRow) {
      switch (c.Kind) {
        case TQDBDumpCell::ckNull: texts.push_back("NULL"); break;
        case TQDBDumpCell::ckBlob: texts.push_back("X'" + QDBHexText(c.Value) + "'"); break;
        case TQDBDumpCell::ckLogical: texts.push_back(c.Value == "1" ? "TRUE" : "FALSE"); break;
        default: {
          // One line per row: line breaks and tabs inside a text are shown
          // escaped.
          std::string t;
          for (char ch : c.Value) {
            if (ch == '\n') t += "\\n";
            else if (ch == '\r') t += "\\r";
            else if (ch == '\t') t += "\\t";
            else t += ch;
          }
          texts.push_back(std::move(t));
        }
      }
    }
    FRows.push_back(std::move(texts));
  }
  void EndRows() override {
    std::vector<size_t> widths(FColumns.size(), 0);
    for (size_t i = 0; i < FColumns.size(); ++i) widths[i] = Headers ? Width(FColumns[i]) : 0;
    for (const auto& r : FRows)
      for (size_t i = 0; i < r.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], Width(r[i]));
    auto rule = [&] {
      FOut << "+";
      for (size_t w : widths) FOut << std::string(w + 2, '-') << "+";
      FOut << "\n";
    };
    auto line = [&](const std::vector<std::string>& aCells) {
      FOut << "|";
      for (size_t i = 0; i < widths.size(); ++i) {
        const std::string& t = i < aCells.size() ? aCells[i] : std::string();
        FOut << " " << t << std::string(widths[i] - Width(t), ' ') << " |";
      }
      FOut << "\n";
    };
    if (!FColumns.empty()) {
      rule();
      if (Headers) {
        line(FColumns);
        rule();
      }
      for (const auto& r : FRows) line(r);
      rule();
    }
    FOut << "(" << FRows.size() << (FRows.size() == 1 ? " row)\n" : " rows)\n") << std::flush;
    FRows.clear();
  }
  void Affected(int32_t, int64_t aCount) override {
    FOut << "(" << aCount << (aCount == 1 ? " row affected)\n" : " rows affected)\n") << std::flush;
  }

private:
  std::vector<std::string> FColumns;
  std::vector<std::vector<std::string>> FRows;
};

}  // namespace

bool QDBParseSQLOutputMode(const std::string& aText, TQDBSQLOutputMode& aMode) {
  std::string t = aText;
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (t == "table") aMode = omTable;
  else if (t == "csv") aMode = omCSV;
  else if (t == "json") aMode = omJSON;
  else return false;
  return true;
}

const char* QDBSQLOutputModeName(TQDBSQLOutputMode aMode) {
  switch (aMode) {
    case omCSV: return "csv";
    case omJSON: return "json";
    default: return "table";
  }
}

TQDBDumpCell QDBSQLValueCell(const TQDBVariant& aValue, TQDBAdvancedFieldType aColumnType) {
  if (!aValue.IsNull() && aValue.DataType() == bftBlob) {
    TQDBDumpCell cell;
    if (aColumnType == aftMemo || aColumnType == aftFormattedMemo) {
      cell.Kind = TQDBDumpCell::ckText;
      cell.Value = QDBAnsiToUtf8(aValue.AsBytes());
      return cell;
    }
    if (aColumnType == aftWideMemo) {
      const std::string bytes = aValue.AsBytes();
      std::u16string text;
      for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
      cell.Kind = TQDBDumpCell::ckText;
      cell.Value = QDBWideToUtf8(text);
      return cell;
    }
  }
  if (!aValue.IsNull() && (aValue.DataType() == bftBytes || aValue.DataType() == bftVarBytes)) {
    TQDBDumpCell cell;
    cell.Kind = TQDBDumpCell::ckBlob;
    cell.Value.assign(reinterpret_cast<const char*>(aValue.pData()), size_t(aValue.DataSize()));
    return cell;
  }
  return QDBValueToDumpCell(aValue);
}

std::string QDBSQLJsonValue(const TQDBDumpCell& aCell) {
  switch (aCell.Kind) {
    case TQDBDumpCell::ckNull: return "null";
    case TQDBDumpCell::ckInteger: return aCell.Value;
    case TQDBDumpCell::ckFloat:
      if (!QDBIsFiniteNumberText(aCell.Value)) return QDBJsonString(aCell.Value);
      // A whole number keeps a point, so that it still reads as floating point.
      if (aCell.Value.find_first_of(".eE") == std::string::npos) return aCell.Value + ".0";
      return aCell.Value;
    case TQDBDumpCell::ckLogical: return aCell.Value == "1" ? "true" : "false";
    case TQDBDumpCell::ckBlob: return "{\"hex\":\"" + QDBHexText(aCell.Value) + "\"}";
    default: return QDBJsonString(aCell.Value);
  }
}

std::unique_ptr<TQDBSQLResultWriter> QDBNewSQLResultWriter(TQDBSQLOutputMode aMode, std::ostream& aOut,
                                                           std::ostream& aErr) {
  switch (aMode) {
    case omJSON: return std::make_unique<TJsonWriter>(aOut);
    case omCSV: return std::make_unique<TCsvWriter>(aOut, aErr);
    default: return std::make_unique<TTableWriter>(aOut, aErr);
  }
}
