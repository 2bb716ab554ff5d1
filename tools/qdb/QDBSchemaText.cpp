/*
 * Turns an open table's definition into text, one line for each item. QDBTableSchemaText walks the
 * field, index and constraint lists in that order and passes each entry to a line builder. The
 * builders return bare text; indentation and line ends are added only by the caller. Names go
 * through Utf8, while default values and check bounds go through Literal. Attributes at their
 * usual setting are mostly omitted, so a short line means defaults, not lost information.
 */
#include "QDBSchemaText.h"

#include <sstream>

#include "QDBCompression.h"
#include "QDBCursorRows.h"
#include "QDBPlatform.h"

namespace {

std::string Utf8(const std::string& aAnsi) { return QDBAnsiToUtf8(aAnsi); }

// A value as a literal: texts in apostrophes (doubled inside), the rest as
// qdb dump writes them.
std::string Literal(const TQDBVariant& aValue) {
  if (aValue.IsNull()) return "NULL";
  const TQDBDumpCell cell = QDBValueToDumpCell(aValue);
  switch (cell.Kind) {
    case TQDBDumpCell::ckInteger:
    case TQDBDumpCell::ckFloat: return cell.Value;
    // Only the cell text "1" counts as true; any other text gives FALSE.
    case TQDBDumpCell::ckLogical: return cell.Value == "1" ? "TRUE" : "FALSE";
    default: {
      std::string out = "'";
      for (char c : cell.Value) {
        out += c;
        // Doubling keeps an apostrophe from ending the literal early: O'Brien becomes 'O''Brien'.
        if (c == '\'') out += '\'';
      }
      return out + "'";
    }
  }
}

// Decides whether FieldLine adds the size in parentheses. A type left out here prints without its
// FieldSize, so a new sized type has to be added to the list.
bool HasSize(TQDBAdvancedFieldType aType) {
  switch (aType) {
    case aftChar:
    case aftString:
    case aftWideChar:
    case aftWideString:
    case aftBytes:
    case aftVarBytes: return true;
    default: return false;
  }
}

// Returns null for an algorithm without a keyword. FieldLine then tells 0, which prints nothing,
// from any other number, which it prints as it is.
const char* CompressionName(uint8_t aAlgorithm) {
  switch (aAlgorithm) {
    case acaZLIB: return "ZLIB";
    case acaBZIP: return "BZIP";
    case acaPPM: return "PPM";
    default: return nullptr;
  }
}

std::string FieldLine(const TQDBFieldDef& aField) {
  std::ostringstream s;
  s << "field " << Utf8(aField.Name()) << " " << QDBAdvancedFieldTypeToSQLName(aField.AdvancedFieldType);
  if (HasSize(aField.AdvancedFieldType)) s << "(" << aField.FieldSize << ")";
  // A field without a default and one whose default is NULL give the same line, since both hold a
  // null variant.
  if (!aField.DefaultValue().IsNull()) s << " DEFAULT " << Literal(aField.DefaultValue());
  if (QDBIsAutoincFieldType(aField.AdvancedFieldType)) {
    // Only what differs from the defaults a new field gets.
    const TQDBFieldDef plain;
    if (aField.AutoincIncrement != plain.AutoincIncrement) s << " INCREMENT " << aField.AutoincIncrement;
    if (aField.AutoincInitialValue != plain.AutoincInitialValue) s << " INITIALVALUE " << aField.AutoincInitialValue;
    if (aField.AutoincMinValue != plain.AutoincMinValue) s << " MINVALUE " << aField.AutoincMinValue;
    if (aField.AutoincMaxValue != plain.AutoincMaxValue) s << " MAXVALUE " << aField.AutoincMaxValue;
    // Written whenever the flag is set, unlike the four numbers above, which are compared with a
    // fresh field definition.
    if (aField.AutoincCycled) s << " CYCLED";
  }
  if (QDBIsBlobFieldType(aField.BaseFieldType)) {
    // A block size of 102400 is left out; any other, such as 65536, is printed.
    if (aField.BLOBBlockSize != 102400) s << " BLOBBLOCKSIZE " << aField.BLOBBlockSize;
    // Three outcomes: a named algorithm prints its name and mode, an unnamed non-zero one prints
    // its number without a mode, and 0 prints nothing.
    if (const char* name = CompressionName(aField.BLOBCompressionAlgorithm))
      s << " BLOBCOMPRESSIONALGORITHM " << name << " BLOBCOMPRESSIONMODE " << int(aField.BLOBCompressionMode);
    else if (aField.BLOBCompressionAlgorithm != 0)
      s << " BLOBCOMPRESSIONALGORITHM " << int(aField.BLOBCompressionAlgorithm);
  }
  return s.str();
}

std::string IndexLine(const TQDBIndexDef& aIndex) {
  std::ostringstream s;
  s << "index " << Utf8(aIndex.Name());
  if (aIndex.Primary) s << " PRIMARY";
  if (aIndex.Unique) s << " UNIQUE";
  s << " (";
  for (size_t i = 0; i < aIndex.IndexColumns.size(); ++i) {
    const TQDBIndexColumn& c = aIndex.IndexColumns[i];
    // The separator goes before each column but the first, so no trailing comma has to be removed.
    // Two columns give "(ID, Name DESC)".
    s << (i ? ", " : "") << Utf8(c.FieldName);
    if (c.Descending) s << " DESC";
    if (c.CaseInsensitive) s << " NOCASE";
  }
  s << ")";
  return s.str();
}

std::string ColumnList(const std::vector<TQDBConstraintColumn>& aColumns) {
  std::string out = "(";
  for (size_t i = 0; i < aColumns.size(); ++i) out += (i ? ", " : "") + Utf8(aColumns[i].ColumnName);
  return out + ")";
}

std::string ConstraintLine(const TQDBConstraintDef& aDef) {
  std::ostringstream s;
  s << "constraint " << Utf8(aDef.Name());
  switch (aDef.ConstraintType) {
    case ctPK:
    case ctUnique: {
      // The cast is unchecked: ConstraintType alone says which derived class the object is.
      // Primary keys and unique constraints share one class and differ here only in the keyword.
      const auto& u = static_cast<const TQDBConstraintDefUnique&>(aDef);
      s << (aDef.ConstraintType == ctPK ? " PRIMARY KEY " : " UNIQUE ") << ColumnList(u.Columns);
      if (!u.IndexName.empty()) s << " INDEX " << Utf8(u.IndexName);
      break;
    }
    case ctNotNull:
      s << " NOT NULL (" << Utf8(static_cast<const TQDBConstraintDefNotNull&>(aDef).ColumnName) << ")";
      break;
    case ctCheck: {
      const auto& c = static_cast<const TQDBConstraintDefCheck&>(aDef);
      s << " CHECK (" << Utf8(c.ColumnName) << ")";
      // The bounds that are set choose the form: 0 and 10 give BETWEEN 0 AND 10, only 0 gives >=
      // 0, only 10 gives <= 10. With neither, the line ends after the column name.
      if (!c.MinValue.IsNull() && !c.MaxValue.IsNull())
        s << " BETWEEN " << Literal(c.MinValue) << " AND " << Literal(c.MaxValue);
      else if (!c.MinValue.IsNull())
        s << " >= " << Literal(c.MinValue);
      else if (!c.MaxValue.IsNull())
        s << " <= " << Literal(c.MaxValue);
      break;
    }
    // A constraint type without a case here still gets a line with its number, so it shows up in
    // the output instead of vanishing.
    default: s << " (type " << int(aDef.ConstraintType) << ")";
  }
  return s.str();
}

}  // namespace

std::string QDBTableSchemaText(TQDBDiskTableData& t) {
  std::ostringstream s;
  s << "table " << Utf8(t.TableName()) << "\n";
  const TQDBFieldDefs& fields = t.FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i) s << "  " << FieldLine(fields[i]) << "\n";
  TQDBIndexDefs& indexes = t.IndexManager()->IndexDefs();
  for (int32_t i = 0; i < indexes.Count(); ++i)
    if (!indexes[i].Temporary) s << "  " << IndexLine(indexes[i]) << "\n";
  TQDBConstraintDefs& constraints = t.ConstraintManager()->ConstraintDefs();
  for (int32_t i = 0; i < constraints.Count(); ++i) s << "  " << ConstraintLine(constraints[i]) << "\n";
  return s.str();
}
