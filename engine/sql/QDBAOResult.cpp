// Result tables of the operators and the readers of rows: temporary tables
// on the TEMP database, read along their indexes.
#include <algorithm>

#include "QDBBase.h"
#include "QDBBlobs.h"
#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"
#include "QDBRelationalAlgebra.h"
#include "QDBSQLHost.h"
#include "QDBTempEngine.h"

// ---------------------------------------------------------------------------
// Reader

TQDBAORowReader::TQDBAORowReader(std::unique_ptr<TQDBTableCursor> aOwned)
    : FOwned(std::move(aOwned)), LCursor(FOwned.get()) {
  LCursor->InternalFirst();
}

TQDBAORowReader::TQDBAORowReader(TQDBTableCursor& aLinked, const std::vector<bool>* aSkipColumn)
    : LCursor(&aLinked), LSkipColumn(aSkipColumn) {
  LCursor->InternalFirst();
}

TQDBAORowReader::~TQDBAORowReader() {
  // The owned cursor closes before what it reads may go.
  FOwned.reset();
}

void TQDBAORowReader::Rewind() { LCursor->InternalFirst(); }

bool TQDBAORowReader::Next() {
  if (LCursor->GetRecordBuffer(grmNext) != grrOK) return false;
  ReadRow();
  return true;
}

TQDBCursorPosition TQDBAORowReader::Bookmark() const { return LCursor->SavePosition(); }

void TQDBAORowReader::GoTo(const TQDBCursorPosition& aBookmark) {
  // The record is read again so that stepping along an index starts from
  // its key.
  LCursor->RestorePosition(aBookmark);
  if (LCursor->GetRecordBuffer(grmCurrent) != grrOK) QDBRaise(10010, SQDBNilPointerOccured);
  ReadRow();
}

void TQDBAORowReader::ReadRow() {
  const TQDBFieldDefs& defs = LCursor->FieldDefs();
  const int32_t n = defs.Count();
  FRow.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    const TQDBFieldDef& f = defs[i];
    TQDBVariant& v = FRow[size_t(i)];
    if (LSkipColumn && size_t(i) < LSkipColumn->size() && (*LSkipColumn)[size_t(i)]) {
      v.SetNull(f.BaseFieldType);
      continue;
    }
    if (!QDBIsBlobFieldType(f.BaseFieldType)) {
      LCursor->GetFieldValue(v, i, true);
      continue;
    }
    // BLOB values come through a stream of the current record.
    v.SetNull(f.BaseFieldType);
    if (IsNull(uint32_t(i), LCursor->CurrentRecordBuffer())) continue;
    TQDBBlobFieldStream* s = LCursor->InternalCreateBlobStream(false, false, i, bomRead, true);
    std::string bytes(size_t(s->GetSize()), '\0');
    if (!bytes.empty()) s->Read(bytes.data(), int64_t(bytes.size()));
    LCursor->InternalCloseBLOB(i);
    v.Clear(f.BaseFieldType);
    v.SetAsBytes(bytes);
  }
}

// ---------------------------------------------------------------------------
// Result table

namespace {

std::string NewTempTableName() {
  for (;;) {
    uint8_t g[16];
    QDBCreateGUID(g);
    std::string name = "TEMPORARY_TABLE_" + QDBGUIDToString(g);
    if (!QDBTemporaryDatabase().FindTable(name)) return name;
  }
}

// The first size of a compact table's variable-length text columns.
constexpr int32_t kCompactTextSize = 32;

// The text length a value needs in a string column of this type.
int32_t TextLength(const TQDBVariant& aValue, TQDBBaseFieldType aType) {
  if (aValue.IsNull()) return 0;
  return int32_t(QDBIsWideStringFieldType(aType) ? aValue.AsWideString().size() : aValue.AsAnsiString().size());
}

}  // namespace

void QDBAOWriteValue(TQDBTableCursor& aCursor, int32_t aFieldNo, const TQDBVariant& aValue) {
  const TQDBFieldDef& f = aCursor.FieldDefs()[aFieldNo];
  if (aValue.IsNull()) return;  // a new record's fields start null
  if (QDBIsBlobFieldType(f.BaseFieldType)) {
    std::string bytes;
    if (aValue.IsBlobDataType()) {
      bytes = aValue.AsBytes();
    } else if (f.AdvancedFieldType == aftWideMemo) {
      const std::u16string w = aValue.AsWideString();
      bytes.assign(reinterpret_cast<const char*>(w.data()), w.size() * 2);
    } else {
      bytes = aValue.AsAnsiString();
    }
    TQDBBlobFieldStream* s = aCursor.InternalCreateBlobStream(true, false, aFieldNo, bomWrite, false);
    if (!bytes.empty()) s->Write(bytes.data(), int64_t(bytes.size()));
    aCursor.InternalCloseBLOB(aFieldNo);
    return;
  }
  aCursor.SetFieldValue(aValue, aFieldNo, true);
}

TQDBAOResultTable::TQDBAOResultTable(const std::vector<TQDBFieldLink>& aLinks, TQDBAOContext& aContext,
                                     bool aCompact)
    : FLinks(aLinks),
      FCompact(aCompact),
      LSession(aContext.Host ? aContext.Host->SQLSession() : nullptr),
      FDisableTempFiles(aContext.Host && aContext.Host->SQLDisableTempFiles()) {
  // Column names: the output names, visible ones first, made unique with
  // a number (the ID of both sides of a join), so that the statement's
  // result shows them as they are.
  FNames.resize(FLinks.size());
  std::vector<std::string> taken;
  for (int pass = 0; pass < 2; ++pass)
    for (size_t i = 0; i < FLinks.size(); ++i) {
      if (FLinks[i].IsHidden != (pass == 1)) continue;
      const std::string base = FLinks[i].DisplayName.empty() ? "Column" : FLinks[i].DisplayName;
      std::string name = base;
      for (int k = 1; std::any_of(taken.begin(), taken.end(), [&](const std::string& n) { return QDBSameName(n, name); });
           ++k)
        name = base + "_" + std::to_string(k);
      taken.push_back(name);
      FNames[i] = name;
    }
  FTypeUnsettled.assign(FLinks.size(), false);
  for (size_t i = 0; i < FLinks.size(); ++i) {
    TQDBFieldLink& l = FLinks[i];
    if (QDBIsAutoincFieldType(l.FieldType)) l.FieldType = QDBBaseToAdvancedFieldType(QDBAdvancedToBaseFieldType(l.FieldType));
    if (l.FieldType == aftUnknown) {
      l.FieldType = aftInteger;
      FTypeUnsettled[i] = true;
    }
    const TQDBBaseFieldType base = QDBAdvancedToBaseFieldType(l.FieldType);
    if (QDBIsStringFieldType(base)) l.FieldSize = std::max(l.FieldSize, 1);
    // Fixed-length texts are padded to their size, so only the variable
    // ones may start narrower than declared.
    if (FCompact && (l.FieldType == aftString || l.FieldType == aftWideString))
      l.FieldSize = std::min(l.FieldSize, kCompactTextSize);
    if ((l.FieldType == aftBytes || l.FieldType == aftVarBytes) && l.FieldSize <= 0) l.FieldSize = 1;
  }
}

TQDBAOResultTable::~TQDBAOResultTable() {
  if (FTableName.empty()) return;
  FWriter.reset();
  try {
    QDBTemporaryDatabase().RemoveTable(FTableName);
  } catch (const EQDBException&) {
    // Another cursor still has it open: it goes with the process.
  }
}

void TQDBAOResultTable::Create() {
  TQDBFieldDefs defs;
  for (size_t i = 0; i < FLinks.size(); ++i) defs.Add(FNames[i], FLinks[i].FieldType, FLinks[i].FieldSize);
  std::string name = NewTempTableName();
  auto writer = std::make_unique<TQDBTableDataCursor>(&QDBTemporaryDatabase().FindOrAddTable(name), LSession);
  writer->SetDisableTempFiles(FDisableTempFiles);
  try {
    writer->CreateTable(defs, nullptr, nullptr);
  } catch (...) {
    writer.reset();
    try {
      QDBTemporaryDatabase().RemoveTable(name);
    } catch (const EQDBException&) {
    }
    throw;
  }
  FWriter = std::move(writer);
  FTableName = std::move(name);
}

const TQDBFieldDefs& TQDBAOResultTable::FieldDefs() {
  if (!FWriter) Create();
  return FWriter->FieldDefs();
}

void TQDBAOResultTable::CheckFits(const TQDBAORow& aRow) {
  bool rebuild = false;
  for (size_t i = 0; i < FLinks.size() && i < aRow.size(); ++i) {
    const TQDBVariant& v = aRow[i];
    if (v.IsNull()) continue;
    TQDBFieldLink& l = FLinks[i];
    if (FTypeUnsettled[i]) {
      // Every earlier value of the column was null: a table of the right
      // type holds them as well.
      FTypeUnsettled[i] = false;
      const TQDBAdvancedFieldType t = QDBBaseToAdvancedFieldType(v.DataType());
      if (t != l.FieldType) {
        l.FieldType = t;
        if (QDBIsStringFieldType(QDBAdvancedToBaseFieldType(t)) || t == aftBytes || t == aftVarBytes)
          l.FieldSize = std::max(l.FieldSize, 1);
        rebuild = true;
      }
    }
    const TQDBBaseFieldType base = QDBAdvancedToBaseFieldType(l.FieldType);
    if (QDBIsStringFieldType(base)) {
      // A text's bytes bound its length: most values need no measuring.
      const TQDBBaseFieldType vt = v.DataType();
      if (QDBIsStringFieldType(vt) &&
          int64_t(QDBIsWideStringFieldType(vt) ? v.DataSize() / 2 : v.DataSize()) <= int64_t(l.FieldSize))
        continue;
      const int32_t n = TextLength(v, base);
      if (n > l.FieldSize) {
        // Few rows: exactly as wide as needed; many: room to grow, so
        // that a column of growing texts is not copied for every row.
        l.FieldSize = FRecordCount < 1000 && !FCompact ? n : std::max(n, l.FieldSize * 2);
        rebuild = true;
      }
    }
  }
  if (rebuild && FWriter) Rebuild();
}

void TQDBAOResultTable::Rebuild() {
  // The rows so far move to a table of the new columns; no reader is open
  // while rows are added.
  std::unique_ptr<TQDBTableDataCursor> oldWriter = std::move(FWriter);
  const std::string oldName = FTableName;
  Create();
  FRecordCount = 0;
  {
    auto reader = std::make_unique<TQDBTableDataCursor>(QDBTemporaryDatabase().FindTable(oldName), LSession);
    reader->OpenTable(true);
    TQDBAORowReader rows(std::move(reader));
    while (rows.Next()) WriteRow(rows.Row());
  }
  oldWriter.reset();
  try {
    QDBTemporaryDatabase().RemoveTable(oldName);
  } catch (const EQDBException&) {
  }
}

void TQDBAOResultTable::WriteRow(const TQDBAORow& aRow) {
  TQDBTableDataCursor& c = *FWriter;
  c.InternalInsert();
  for (size_t k = 0; k < FLinks.size() && k < aRow.size(); ++k) QDBAOWriteValue(c, int32_t(k), aRow[k]);
  c.InternalPost(true);
  ++FRecordCount;
}

void TQDBAOResultTable::Append(const TQDBAORow& aRow) {
  CheckFits(aRow);
  if (!FWriter) Create();
  WriteRow(aRow);
}

std::string TQDBAOResultTable::IndexFor(const std::vector<TQDBAOSortKey>& aOrder) {
  if (aOrder.empty()) return {};
  std::vector<std::string> fields, ascDesc, caseList;
  for (const TQDBAOSortKey& k : aOrder) {
    fields.push_back(FNames[size_t(k.FieldNo)]);
    ascDesc.push_back(k.Descending ? "DESC" : "ASC");
    caseList.push_back("CASE");
  }
  bool created = false;
  return FWriter->FindOrCreateIndex(fields, ascDesc, caseList, created);
}

std::unique_ptr<TQDBTableDataCursor> TQDBAOResultTable::OpenCursor(const std::vector<TQDBAOSortKey>& aOrder) {
  if (!FWriter) Create();
  const std::string index = IndexFor(aOrder);
  auto c = std::make_unique<TQDBTableDataCursor>(QDBTemporaryDatabase().FindTable(FTableName), LSession);
  c->SetDisableTempFiles(FDisableTempFiles);
  c->OpenTable(true);
  if (!index.empty()) c->SetIndexName(index);
  return c;
}

std::unique_ptr<TQDBAORowReader> TQDBAOResultTable::Open(const std::vector<TQDBAOSortKey>& aOrder) {
  return std::make_unique<TQDBAORowReader>(OpenCursor(aOrder));
}
