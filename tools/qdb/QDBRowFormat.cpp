#include "QDBRowFormat.h"

#include <algorithm>
#include <cctype>

namespace {

// The cell as plain text (before the format's own quoting).
std::string CellText(const TQDBDumpCell& aCell, TQDBDumpBlobMode aBlobMode) {
  switch (aCell.Kind) {
    case TQDBDumpCell::ckBlob:
      return aBlobMode == dbmHex ? QDBHexText(aCell.Value)
                                 : std::to_string(aCell.Value.empty() ? aCell.BlobSize : int64_t(aCell.Value.size()));
    case TQDBDumpCell::ckLogical:
      return aCell.Value == "1" ? "true" : "false";
    default:
      return aCell.Value;
  }
}

}  // namespace

std::string QDBHexText(const std::string& aBytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(aBytes.size() * 2);
  for (unsigned char c : aBytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

size_t QDBUtf8SequenceLength(std::string_view aText, size_t i) {
  const unsigned char c = static_cast<unsigned char>(aText[i]);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > aText.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char d = static_cast<unsigned char>(aText[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

bool QDBIsFiniteNumberText(const std::string& aText) {
  if (aText.empty()) return false;
  for (char c : aText)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'))
      return false;
  return true;
}

bool QDBParseDumpFormat(const std::string& aText, TQDBDumpFormat& aFormat) {
  std::string t = aText;
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (t == "csv") aFormat = dfCSV;
  else if (t == "tsv") aFormat = dfTSV;
  else if (t == "json") aFormat = dfJSON;
  else return false;
  return true;
}

std::string QDBCsvQuote(const std::string& aText) {
  const bool quote = aText.empty() || aText.find_first_of(",\"\r\n") != std::string::npos || aText.front() == ' ' ||
                     aText.back() == ' ' || aText.front() == '\t' || aText.back() == '\t';
  if (!quote) return aText;
  std::string out = "\"";
  for (char c : aText) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string QDBTsvEscape(const std::string& aText) {
  std::string out;
  out.reserve(aText.size());
  for (char c : aText) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string QDBJsonString(const std::string& aUtf8) {
  static const char* kDigits = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < aUtf8.size();) {
    const unsigned char c = static_cast<unsigned char>(aUtf8[i]);
    const size_t n = QDBUtf8SequenceLength(aUtf8, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(aUtf8, i, n);
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kDigits[c >> 4];
          out += kDigits[c & 15];
        } else {
          out += char(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

int64_t QDBWriteRows(TQDBDumpRowSource& aSource, TQDBDumpFormat aFormat, TQDBDumpBlobMode aBlobMode, std::ostream& aOut) {
  const std::vector<std::string> columns = aSource.Columns();
  std::vector<TQDBDumpCell> row;
  int64_t count = 0;
  if (aFormat == dfJSON) {
    aOut << "[";
    while (aSource.Next(row)) {
      aOut << (count++ ? ",\n" : "\n") << "{";
      for (size_t i = 0; i < columns.size(); ++i) {
        if (i) aOut << ",";
        aOut << QDBJsonString(columns[i]) << ":";
        const TQDBDumpCell cell = i < row.size() ? row[i] : TQDBDumpCell{};
        switch (cell.Kind) {
          case TQDBDumpCell::ckNull: aOut << "null"; break;
          case TQDBDumpCell::ckInteger: aOut << cell.Value; break;
          case TQDBDumpCell::ckFloat:
            if (QDBIsFiniteNumberText(cell.Value))
              aOut << cell.Value;
            else
              aOut << QDBJsonString(cell.Value);
            break;
          case TQDBDumpCell::ckLogical: aOut << CellText(cell, aBlobMode); break;
          case TQDBDumpCell::ckBlob:
            if (aBlobMode == dbmHex)
              aOut << QDBJsonString(CellText(cell, aBlobMode));
            else
              aOut << CellText(cell, aBlobMode);
            break;
          default: aOut << QDBJsonString(cell.Value);
        }
      }
      aOut << "}";
    }
    aOut << (count ? "\n]\n" : "]\n");
    return count;
  }
  const char separator = aFormat == dfCSV ? ',' : '\t';
  for (size_t i = 0; i < columns.size(); ++i)
    aOut << (i ? std::string(1, separator) : "") << (aFormat == dfCSV ? QDBCsvQuote(columns[i]) : QDBTsvEscape(columns[i]));
  aOut << "\n";
  while (aSource.Next(row)) {
    ++count;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) aOut << separator;
      const TQDBDumpCell cell = i < row.size() ? row[i] : TQDBDumpCell{};
      if (cell.Kind == TQDBDumpCell::ckNull) {
        if (aFormat == dfTSV) aOut << "\\N";
        continue;
      }
      const std::string text = CellText(cell, aBlobMode);
      aOut << (aFormat == dfCSV ? QDBCsvQuote(text) : QDBTsvEscape(text));
    }
    aOut << "\n";
  }
  return count;
}
