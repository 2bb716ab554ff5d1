/*
 * Turns a table's field, index and constraint definitions into a byte stream and back, and checks
 * new record data against the constraints. A writer appends to a growing buffer and a reader walks
 * a fixed one; values carry no tags, so each load must read in exactly the order its save wrote.
 * Counts, lengths and type codes are checked while reading, before they size a loop or become an
 * enum. After definitions are built or loaded, the constraint manager ties them to fields and
 * indexes by object id. Its record check finds columns through those ids, so the linking has to
 * come first.
 */
#include "QDBMetaData.h"

#include <algorithm>
#include <cstring>

#include "QDBBaseEngine.h"
#include "QDBConst.h"
#include "QDBExcept.h"
#include "QDBPlatform.h"

namespace {
// Shared exit for stream bytes that do not hold together. It does not return, so the checks that
// call it need no error path of their own.
[[noreturn]] void Damaged() { QDBRaise(20189, SQDBTableFileDecompressionError); }

// Longest name a "L+1 in one byte" field can carry.
constexpr size_t kMaxByteCountedName = 254;

// Limits are in bytes, as the length prefixes are; a longer name is shortened silently instead of
// raising.
std::string Cut(const std::string& aName, size_t aMax) { return aName.size() > aMax ? aName.substr(0, aMax) : aName; }

// Folds a to z only and leaves other bytes as they are, so names that differ in the case of a
// non-ASCII letter count as different.
std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

// Name first, then id: the head of field, index and constraint definitions alike. LoadCommon
// mirrors it, so the two must change together.
void SaveCommon(TQDBMetaWriter& w, const TQDBMetaObjectDef& d) {
  w.ShortString(d.Name());
  w.I32(d.ObjectID);
}
void LoadCommon(TQDBMetaReader& r, TQDBMetaObjectDef& d) {
  d.SetName(r.ShortString());
  d.ObjectID = r.I32();
}

// The names inside NOT NULL and CHECK constraints: one byte holding L+1,
// then the short string itself (its length byte and L characters).
void SaveByteCounted(TQDBMetaWriter& w, const std::string& s) {
  // The limit is 254 because the byte holds size + 1: a 255-byte name would wrap the count to 0,
  // which LoadByteCounted refuses. "ID" is stored as 3, 2, 'I', 'D'.
  const std::string v = Cut(s, kMaxByteCountedName);
  w.U8(uint8_t(v.size() + 1));
  w.ShortString(v);
}
std::string LoadByteCounted(TQDBMetaReader& r) {
  const uint8_t n = r.U8();
  // Even an empty name is written with count 1, so 0 cannot come from SaveByteCounted.
  if (n == 0) Damaged();
  std::string s = r.ShortString();
  // The length is stored twice; a disagreement means the reader is out of step with the data or
  // the data is damaged.
  if (s.size() + 1 != n) Damaged();
  return s;
}
// The names inside unique and primary constraints: int32 L+1 then the
// short string.
void SaveIntCounted(TQDBMetaWriter& w, const std::string& s) {
  // The count is an int32 here, so the short string's own limit of 255 applies and the count runs
  // from 1 to 256.
  const std::string v = Cut(s, 255);
  w.I32(int32_t(v.size() + 1));
  w.ShortString(v);
}
std::string LoadIntCounted(TQDBMetaReader& r) {
  const int32_t n = r.I32();
  if (n < 1 || n > 256) Damaged();
  std::string s = r.ShortString();
  if (int32_t(s.size()) + 1 != n) Damaged();
  return s;
}
}  // namespace

// ---------------------------------------------------------------------------
// Streams

void TQDBMetaWriter::I32(int32_t v) {
  uint8_t b[4];
  QDBPutI32(b, v);
  Bytes(b, 4);
}
void TQDBMetaWriter::I64(int64_t v) {
  uint8_t b[8];
  QDBPutU64(b, uint64_t(v));
  Bytes(b, 8);
}
void TQDBMetaWriter::Bytes(const void* aData, size_t aCount) {
  const uint8_t* p = static_cast<const uint8_t*>(aData);
  FData.insert(FData.end(), p, p + aCount);
}
void TQDBMetaWriter::ShortString(const std::string& aValue) {
  // The length byte cannot exceed 255, so the cut is made before the size is taken and the prefix
  // matches the bytes that follow.
  const std::string v = Cut(aValue, 255);
  U8(uint8_t(v.size()));
  Bytes(v.data(), v.size());
}
void TQDBMetaWriter::Variant(const TQDBVariant& aValue) {
  // The value serialises itself into a temporary stream whose bytes are then appended. No length
  // is stored, so a reader learns where the value ends only by parsing it.
  TQDBMemoryValueStream s;
  aValue.SaveToStream(s);
  Bytes(s.Data().data(), s.Data().size());
}

void TQDBMetaReader::Need(size_t aCount) {
  // Compares with what is left instead of adding to FPos, since a huge aCount could overflow the
  // sum. This relies on FPos never passing FSize, which is why a read calls Need before it moves
  // on.
  if (aCount > FSize - FPos) Damaged();
}
uint8_t TQDBMetaReader::U8() {
  Need(1);
  return FData[FPos++];
}
int32_t TQDBMetaReader::I32() {
  Need(4);
  const int32_t v = QDBGetI32(FData + FPos);
  FPos += 4;
  return v;
}
int64_t TQDBMetaReader::I64() {
  Need(8);
  const int64_t v = int64_t(QDBGetU64(FData + FPos));
  FPos += 8;
  return v;
}
void TQDBMetaReader::Bytes(void* aTarget, size_t aCount) {
  Need(aCount);
  std::memcpy(aTarget, FData + FPos, aCount);
  FPos += aCount;
}
std::string TQDBMetaReader::ShortString() {
  const uint8_t n = U8();
  Need(n);
  // Built from pointer and length, so zero bytes inside a name survive.
  std::string s(reinterpret_cast<const char*>(FData + FPos), n);
  FPos += n;
  return s;
}
TQDBVariant TQDBMetaReader::Variant() {
  // The value's own reader checks its pieces against what remains; it is
  // handed only the rest of this buffer.
  TQDBMemoryValueStream s(std::vector<uint8_t>(FData + FPos, FData + FSize));
  TQDBVariant v;
  try {
    // Errors the value raises while loading are turned into 20189 below, so callers see one code
    // for bad data wherever it lies.
    v.LoadFromStream(s);
  } catch (const EQDBException&) {
    Damaged();
  }
  // Advances by what the value consumed from its copy of the remaining bytes; the next item starts
  // right there.
  FPos += size_t(s.Position());
  return v;
}
int32_t TQDBMetaReader::Count(int32_t aMax) {
  const int32_t n = I32();
  // Callers derive aMax from the bytes left and the smallest size of one item, so a false count is
  // refused before anything is looped over or allocated.
  if (n < 0 || n > aMax) Damaged();
  return n;
}

// ---------------------------------------------------------------------------
// Fields

void QDBSaveFieldDef(TQDBMetaWriter& w, const TQDBFieldDef& d) {
  SaveCommon(w, d);
  w.U8(d.BaseFieldType);
  w.U8(d.AdvancedFieldType);
  w.I32(d.FieldSize);
  // The BLOB settings are present only for BLOB types. The base type is written earlier so that
  // the loader can tell whether to expect these 6 bytes.
  if (QDBIsBlobFieldType(d.BaseFieldType)) {
    w.U8(d.BLOBCompressionAlgorithm);
    w.U8(d.BLOBCompressionMode);
    w.I32(d.BLOBBlockSize);
  }
  w.I64(d.AutoincIncrement);
  w.I64(d.AutoincInitialValue);
  w.I64(d.AutoincMinValue);
  w.I64(d.AutoincMaxValue);
  w.U8(d.AutoincCycled ? 1 : 0);
  w.Variant(d.DefaultValue());
}

void QDBLoadFieldDef(TQDBMetaReader& r, TQDBFieldDef& d) {
  LoadCommon(r, d);
  // The two reads happen left to right, as separate declarators do; as arguments of one call their
  // order would not be fixed.
  const uint8_t base = r.U8(), adv = r.U8();
  const int32_t size = r.I32();
  // Checked while still plain numbers, so no out-of-range value becomes an enum or reaches the
  // size calculations below.
  if (base >= kQDBBaseFieldTypeCount || adv >= kQDBAdvancedFieldTypeCount || size < 0) Damaged();
  d.BaseFieldType = TQDBBaseFieldType(base);
  d.AdvancedFieldType = TQDBAdvancedFieldType(adv);
  d.FieldSize = size;
  if (QDBIsBlobFieldType(d.BaseFieldType)) {
    d.BLOBCompressionAlgorithm = r.U8();
    d.BLOBCompressionMode = r.U8();
    d.BLOBBlockSize = r.I32();
  }
  d.AutoincIncrement = r.I64();
  d.AutoincInitialValue = r.I64();
  d.AutoincMinValue = r.I64();
  d.AutoincMaxValue = r.I64();
  d.AutoincCycled = r.U8() != 0;
  d.SetDefaultValue(r.Variant());
  try {
    // Sizes are not stored but recomputed from type and field size. A combination the size
    // functions reject counts as damaged data.
    d.MemoryDataSize = int32_t(QDBGetMemoryDataSize(d.BaseFieldType, d.FieldSize));
    d.DiskDataSize = int32_t(QDBGetDiskDataSize(d.BaseFieldType, d.FieldSize));
  } catch (const EQDBException&) {
    Damaged();
  }
  // Caps one field at 16,777,216 bytes in memory, so a false field size cannot lead to enormous
  // record buffers.
  if (d.MemoryDataSize <= 0 || d.MemoryDataSize > (1 << 24)) Damaged();
}

void QDBSaveFieldDefs(TQDBMetaWriter& w, const TQDBFieldDefs& aDefs) {
  w.I32(aDefs.Count());
  for (int32_t i = 0; i < aDefs.Count(); ++i) QDBSaveFieldDef(w, aDefs[i]);
}

// Replaces the list. The smallest field is reckoned as name length 1, id 4, types 2, size 4 and
// four int64 values 32, together 43 bytes; with 100 bytes left, a count above 2 is refused.
void QDBLoadFieldDefs(TQDBMetaReader& r, TQDBFieldDefs& aDefs) {
  aDefs.Clear();
  // A field takes at least 43 stream bytes, which bounds the count.
  const int32_t n = r.Count(int32_t(std::min<size_t>(r.Remaining() / 43, 65535)));
  for (int32_t i = 0; i < n; ++i) {
    TQDBFieldDef tmp;
    QDBLoadFieldDef(r, tmp);
    // A repeated name gets its own error, 10424, because the stream itself is readable; later
    // lookups by name need names to be unique.
    if (aDefs.IndexOf(tmp.Name()) >= 0) QDBRaise(10424, SQDBDuplicateFieldName, {tmp.Name()});
    // The list only appends typed fields; the loaded definition then
    // replaces every member of the placeholder.
    aDefs.Add(tmp.Name(), aftInteger).Assign(tmp);
  }
  // Offsets depend on the sizes of the fields, which Assign has just replaced, so they are worked
  // out once after the whole list is in place.
  aDefs.RecalcFieldOffsets();
}

// ---------------------------------------------------------------------------
// Indexes

void TQDBIndexDef::Assign(const TQDBMetaObjectDef& aSource) {
  TQDBMetaObjectDef::Assign(aSource);
  // A source of another kind passes on only the common members. A member added to the class has to
  // be added here too, or copies will lack it.
  if (auto* s = dynamic_cast<const TQDBIndexDef*>(&aSource)) {
    IndexType = s->IndexType;
    IndexColumns = s->IndexColumns;
    Unique = s->Unique;
    Primary = s->Primary;
    RootPageNo = s->RootPageNo;
    Temporary = s->Temporary;
    SessionID = s->SessionID;
    TableState = s->TableState;
    NeedRebuild = s->NeedRebuild;
  }
}

TQDBIndexColumn& TQDBIndexDef::AddColumn(const std::string& aFieldName, bool aDescending, bool aCaseInsensitive,
                                         int32_t aMaxIndexedSize) {
  // The caller gets the stored column, so changes made through the reference go into the
  // definition.
  IndexColumns.push_back({aFieldName, aDescending, aCaseInsensitive, aMaxIndexedSize});
  return IndexColumns.back();
}

// Session, table state and rebuild flag are not written; they describe the running process and not
// the stored index. The column count goes ahead of the root page number, and the columns come
// last.
void TQDBIndexDef::SaveToStream(TQDBMetaWriter& w) const {
  SaveCommon(w, *this);
  w.U8(IndexType);
  w.U8(Unique ? 1 : 0);
  w.U8(Primary ? 1 : 0);
  w.I32(int32_t(IndexColumns.size()));
  w.I32(RootPageNo);
  for (const TQDBIndexColumn& c : IndexColumns) {
    w.ShortString(c.FieldName);
    w.U8(c.Descending ? 1 : 0);
    w.U8(c.CaseInsensitive ? 1 : 0);
    w.I32(c.MaxIndexedSize);
  }
}

void TQDBIndexDef::LoadFromStream(TQDBMetaReader& r) {
  LoadCommon(r, *this);
  const uint8_t type = r.U8();
  if (type > itAnotherOne) Damaged();
  IndexType = TQDBIndexType(type);
  Unique = r.U8() != 0;
  Primary = r.U8() != 0;
  const int32_t n = r.I32();
  RootPageNo = r.I32();
  // A column takes at least 7 bytes: name length 1, two flags, and an int32. With 20 bytes left at
  // most 2 columns can follow. Dividing avoids the overflow that n * 7 could cause.
  if (n < 0 || size_t(n) > r.Remaining() / 7) Damaged();
  IndexColumns.clear();
  for (int32_t i = 0; i < n; ++i) {
    TQDBIndexColumn c;
    c.FieldName = r.ShortString();
    c.Descending = r.U8() != 0;
    c.CaseInsensitive = r.U8() != 0;
    c.MaxIndexedSize = r.I32();
    IndexColumns.push_back(c);
  }
  // Temporary indexes are left out when the list is saved, so a loaded one is permanent and
  // belongs to no session.
  Temporary = false;
  SessionID = -1;
}

TQDBIndexDef& TQDBIndexDefs::AddCreated() {
  // The list holds pointers, so the returned reference stays good while more definitions are
  // added.
  FItems.push_back(std::make_unique<TQDBIndexDef>());
  return *FItems.back();
}


template <class T>
void TQDBMetaObjectDefs<T>::Assign(const TQDBMetaObjectDefs& aSource) {
  // Copies are gathered in a local list and swapped in at the end; if a duplicate raises, the
  // present list is untouched.
  std::vector<std::unique_ptr<T>> items;
  for (const auto& d : aSource.FItems) {
    // Compares with the copies made so far. Definitions without a name are let through in any
    // number, as constraints may get theirs later from FillConstraintAutoNames.
    for (const auto& e : items)
      if (!d->Name().empty() && QDBSameName(e->Name(), d->Name())) QDBRaise(10424, SQDBDuplicateFieldName, {d->Name()});
    items.push_back(CloneDef(*d));
  }
  FItems = std::move(items);
}
// The template's body is in this source file, so other files can link only to the instances made
// here. A new kind of definition needs its own line.
template class TQDBMetaObjectDefs<TQDBIndexDef>;
template class TQDBMetaObjectDefs<TQDBConstraintDef>;

// Finds the first index whose leading columns match the request and returns its object id, or -1.
// An index on A, B answers a request for A or for A, B, but not for B alone. Further columns and
// uniqueness play no part.
int32_t TQDBIndexDefs::FindIndex(const std::vector<std::string>& aFieldNames,
                                 const std::vector<std::string>& aAscDescList, const TQDBFieldDefs& aFieldDefs,
                                 int32_t aSessionID, const std::vector<std::string>& aCaseSensitivityList) const {
  if (aFieldNames.size() != aAscDescList.size())
    QDBRaise(10276, SQDBErrorDifferentListLengths, {int32_t(aFieldNames.size()), int32_t(aAscDescList.size())});
  if (aFieldNames.size() != aCaseSensitivityList.size())
    QDBRaise(10277, SQDBErrorDifferentListLengths,
             {int32_t(aFieldNames.size()), int32_t(aCaseSensitivityList.size())});
  for (const auto& d : FItems) {
    // A temporary index is visible only to the session that made it.
    if (d->Temporary && d->SessionID != aSessionID) continue;
    if (d->IndexColumns.size() < aFieldNames.size()) continue;
    bool ok = true;
    for (size_t i = 0; ok && i < aFieldNames.size(); ++i) {
      const TQDBIndexColumn& c = d->IndexColumns[i];
      if (UpperAscii(c.FieldName) != UpperAscii(aFieldNames[i])) {
        ok = false;
        break;
      }
      const std::string ad = UpperAscii(aAscDescList[i]);
      // Only ASC and DESC restrict the match; other text accepts either direction.
      if ((ad == "ASC" && c.Descending) || (ad == "DESC" && !c.Descending)) ok = false;
      const int32_t fno = aFieldDefs.IndexOf(c.FieldName);
      // Case handling matters for string columns only. For other types, or a column not found in
      // aFieldDefs, the case entry is ignored.
      const bool text = fno >= 0 && QDBIsStringFieldType(aFieldDefs[fno].BaseFieldType);
      const std::string cs = UpperAscii(aCaseSensitivityList[i]);
      if (text && cs == "CASE" && c.CaseInsensitive) ok = false;
      if (text && cs == "NO_CASE" && !c.CaseInsensitive) ok = false;
    }
    if (ok) return d->ObjectID;
  }
  return -1;
}

void TQDBIndexDefs::SaveToStream(TQDBMetaWriter& w) const {
  // The count must equal the number of entries that follow, so temporary indexes are skipped in
  // both passes.
  int32_t n = 0;
  for (const auto& d : FItems) n += d->Temporary ? 0 : 1;
  w.I32(n);
  for (const auto& d : FItems)
    if (!d->Temporary) d->SaveToStream(w);
}

void TQDBIndexDefs::LoadFromStream(TQDBMetaReader& r) {
  FItems.clear();
  // An index without columns and with an empty name takes 16 bytes: 5 for name and id, 3 for type
  // and flags, 8 for column count and root page.
  const int32_t n = r.Count(int32_t(std::min<size_t>(r.Remaining() / 16, 65535)));
  for (int32_t i = 0; i < n; ++i) AddCreated().LoadFromStream(r);
}

// ---------------------------------------------------------------------------
// Constraints

void TQDBConstraintDef::Assign(const TQDBMetaObjectDef& aSource) {
  // Each level copies its own members after its parent's, as far as the source's class goes. The
  // target's class does not change, which is why the list copies with Clone.
  TQDBMetaObjectDef::Assign(aSource);
  if (auto* s = dynamic_cast<const TQDBConstraintDef*>(&aSource)) ConstraintType = s->ConstraintType;
}

void TQDBConstraintDefNotNull::Assign(const TQDBMetaObjectDef& aSource) {
  TQDBConstraintDef::Assign(aSource);
  if (auto* s = dynamic_cast<const TQDBConstraintDefNotNull*>(&aSource)) {
    TableSchemaName = s->TableSchemaName;
    TableSchemaObjectID = s->TableSchemaObjectID;
    TableName = s->TableName;
    TableObjectID = s->TableObjectID;
    ColumnName = s->ColumnName;
    ColumnObjectID = s->ColumnObjectID;
  }
}
// The setters cut to the limit that saving uses, so the name in memory is the one that will be
// read back.
void TQDBConstraintDefNotNull::SetTableName(const std::string& aName) { TableName = Cut(aName, kMaxByteCountedName); }
void TQDBConstraintDefNotNull::SetColumnName(const std::string& aName) { ColumnName = Cut(aName, kMaxByteCountedName); }
void TQDBConstraintDefNotNull::SetTableSchemaName(const std::string& aName) {
  TableSchemaName = Cut(aName, kMaxByteCountedName);
}

// Holds no type code: the constraint list writes that byte ahead, because the loader must know
// which class to create before calling it.
void TQDBConstraintDefNotNull::SaveToStream(TQDBMetaWriter& w) const {
  SaveCommon(w, *this);
  w.I32(TableSchemaObjectID);
  w.I32(TableObjectID);
  w.I32(ColumnObjectID);
  SaveByteCounted(w, TableSchemaName);
  SaveByteCounted(w, TableName);
  SaveByteCounted(w, ColumnName);
}
void TQDBConstraintDefNotNull::LoadFromStream(TQDBMetaReader& r) {
  LoadCommon(r, *this);
  TableSchemaObjectID = r.I32();
  TableObjectID = r.I32();
  ColumnObjectID = r.I32();
  TableSchemaName = LoadByteCounted(r);
  TableName = LoadByteCounted(r);
  ColumnName = LoadByteCounted(r);
}
std::unique_ptr<TQDBConstraintDef> TQDBConstraintDefNotNull::Clone() const {
  auto d = std::make_unique<TQDBConstraintDefNotNull>();
  d->Assign(*this);
  return d;
}

void TQDBConstraintDefCheck::Assign(const TQDBMetaObjectDef& aSource) {
  TQDBConstraintDefNotNull::Assign(aSource);
  if (auto* s = dynamic_cast<const TQDBConstraintDefCheck*>(&aSource)) {
    MinValue = s->MinValue;
    MaxValue = s->MaxValue;
  }
}
// Extends the not-null layout at its end. A null limit is saved like other values and means that
// side is open.
void TQDBConstraintDefCheck::SaveToStream(TQDBMetaWriter& w) const {
  TQDBConstraintDefNotNull::SaveToStream(w);
  w.Variant(MinValue);
  w.Variant(MaxValue);
}
void TQDBConstraintDefCheck::LoadFromStream(TQDBMetaReader& r) {
  TQDBConstraintDefNotNull::LoadFromStream(r);
  MinValue = r.Variant();
  MaxValue = r.Variant();
}
std::unique_ptr<TQDBConstraintDef> TQDBConstraintDefCheck::Clone() const {
  auto d = std::make_unique<TQDBConstraintDefCheck>();
  d->Assign(*this);
  return d;
}

void TQDBConstraintDefUnique::Assign(const TQDBMetaObjectDef& aSource) {
  TQDBConstraintDef::Assign(aSource);
  if (auto* s = dynamic_cast<const TQDBConstraintDefUnique*>(&aSource)) {
    TableSchemaName = s->TableSchemaName;
    TableSchemaObjectID = s->TableSchemaObjectID;
    TableName = s->TableName;
    TableObjectID = s->TableObjectID;
    IndexName = s->IndexName;
    IndexObjectID = s->IndexObjectID;
    Columns = s->Columns;
  }
}
void TQDBConstraintDefUnique::SaveToStream(TQDBMetaWriter& w) const {
  SaveCommon(w, *this);
  w.I32(TableSchemaObjectID);
  w.I32(TableObjectID);
  w.I32(IndexObjectID);
  SaveIntCounted(w, TableSchemaName);
  SaveIntCounted(w, TableName);
  SaveIntCounted(w, IndexName);
  w.I32(int32_t(Columns.size()));
  // Column ids and names are both stored: the record check works by id, while LinkObjectIds can
  // renew the ids from the names.
  for (const TQDBConstraintColumn& c : Columns) {
    w.I32(c.ColumnObjectID);
    SaveIntCounted(w, c.ColumnName);
  }
}
void TQDBConstraintDefUnique::LoadFromStream(TQDBMetaReader& r) {
  LoadCommon(r, *this);
  TableSchemaObjectID = r.I32();
  TableObjectID = r.I32();
  IndexObjectID = r.I32();
  TableSchemaName = LoadIntCounted(r);
  TableName = LoadIntCounted(r);
  IndexName = LoadIntCounted(r);
  // The smallest column entry is 9 bytes: id 4, counted length 4, and the length byte of an empty
  // name.
  const int32_t n = r.Count(int32_t(std::min<size_t>(r.Remaining() / 9, 65535)));
  Columns.clear();
  for (int32_t i = 0; i < n; ++i) {
    TQDBConstraintColumn c;
    c.ColumnObjectID = r.I32();
    c.ColumnName = LoadIntCounted(r);
    Columns.push_back(c);
  }
}
std::unique_ptr<TQDBConstraintDef> TQDBConstraintDefUnique::Clone() const {
  auto d = std::make_unique<TQDBConstraintDefUnique>();
  d->Assign(*this);
  return d;
}
// Needed although the members are those of a unique constraint: the inherited Clone would yield a
// plain unique object that merely carries the primary key's type code.
std::unique_ptr<TQDBConstraintDef> TQDBConstraintDefPrimary::Clone() const {
  auto d = std::make_unique<TQDBConstraintDefPrimary>();
  d->Assign(*this);
  return d;
}

namespace {
// Fills a freshly made key constraint. Column ids stay -1 until LinkObjectIds or
// AddConstraintFromIndex resolves them, so it must not be checked against records before that.
template <class T>
T& FillKeyConstraint(T& d, const std::string& aName, const std::string& aIndexName,
                     const std::vector<std::string>& aColumns) {
  d.SetName(aName);
  d.IndexName = aIndexName;
  for (const std::string& c : aColumns) d.Columns.push_back({c, -1});
  return d;
}
}  // namespace

TQDBConstraintDefPrimary& TQDBConstraintDefs::AddPK(const std::string& aName, const std::string& aIndexName,
                                                    const std::vector<std::string>& aColumns) {
  auto d = std::make_unique<TQDBConstraintDefPrimary>();
  // Taken before the pointer is moved into the list; the object itself stays where it is, so the
  // reference remains valid.
  auto& ref = FillKeyConstraint(*d, aName, aIndexName, aColumns);
  FItems.push_back(std::move(d));
  return ref;
}
TQDBConstraintDefUnique& TQDBConstraintDefs::AddUnique(const std::string& aName, const std::string& aIndexName,
                                                       const std::vector<std::string>& aColumns) {
  auto d = std::make_unique<TQDBConstraintDefUnique>();
  auto& ref = FillKeyConstraint(*d, aName, aIndexName, aColumns);
  FItems.push_back(std::move(d));
  return ref;
}
// Only the column's name is known at this point; its object id is filled in by LinkObjectIds.
TQDBConstraintDefNotNull& TQDBConstraintDefs::AddNotNull(const std::string& aName, const std::string& aColumnName) {
  auto d = std::make_unique<TQDBConstraintDefNotNull>();
  d->SetName(aName);
  d->SetColumnName(aColumnName);
  auto& ref = *d;
  FItems.push_back(std::move(d));
  return ref;
}
// Either limit may be null to leave that side open; whether the limits fit the column's type is
// not examined here.
TQDBConstraintDefCheck& TQDBConstraintDefs::AddCheck(const std::string& aName, const std::string& aColumnName,
                                                     const TQDBVariant& aMinValue, const TQDBVariant& aMaxValue) {
  auto d = std::make_unique<TQDBConstraintDefCheck>();
  d->SetName(aName);
  d->SetColumnName(aColumnName);
  d->MinValue = aMinValue;
  d->MaxValue = aMaxValue;
  auto& ref = *d;
  FItems.push_back(std::move(d));
  return ref;
}

void TQDBConstraintDefs::AddCopy(const TQDBConstraintDef& aDef) {
  // Refused before cloning, so the list is unchanged when this raises.
  if (aDef.ConstraintType == ctFK || aDef.ConstraintType > ctCheck) QDBRaise(30040, SQDBNotImplementedYet);
  FItems.push_back(aDef.Clone());
}

void TQDBConstraintDefs::SaveToStream(TQDBMetaWriter& w) const {
  w.I32(Count());
  for (const auto& d : FItems) {
    w.U8(d->ConstraintType);
    d->SaveToStream(w);
  }
}

void TQDBConstraintDefs::LoadFromStream(TQDBMetaReader& r) {
  FItems.clear();
  // Type byte, name length and id make 6 bytes, less than any real entry needs. It is only a
  // ceiling for the count; the reads themselves catch a shorter stream.
  const int32_t n = r.Count(int32_t(std::min<size_t>(r.Remaining() / 6, 65535)));
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t type = r.U8();
    std::unique_ptr<TQDBConstraintDef> d;
    switch (type) {
      case ctPK: d = std::make_unique<TQDBConstraintDefPrimary>(); break;
      case ctUnique: d = std::make_unique<TQDBConstraintDefUnique>(); break;
      case ctNotNull: d = std::make_unique<TQDBConstraintDefNotNull>(); break;
      case ctCheck: d = std::make_unique<TQDBConstraintDefCheck>(); break;
      // Raising here also ensures that d is set when it is used after the switch.
      default: QDBRaise(30316, SQDBUnknownConstraintType, {int32_t(type)});
    }
    d->LoadFromStream(r);
    FItems.push_back(std::move(d));
  }
}

// ---------------------------------------------------------------------------
// Whole streams

std::vector<uint8_t> TQDBTableMetadata::Save() const {
  TQDBMetaWriter w;
  QDBSaveFieldDefs(w, FieldDefs);
  IndexDefs.SaveToStream(w);
  ConstraintDefs.SaveToStream(w);
  w.I32(RecordPageIndexRootPageNo);
  w.I32(BlobPageIndexRootPageNo);
  return std::move(w.Data());
}

// Reads the parts in the order Save wrote them, straight into the members. If it raises midway,
// earlier parts are already replaced, so load into a fresh object when the old definitions must
// survive. Bytes after the last number are ignored.
void TQDBTableMetadata::Load(const uint8_t* aData, size_t aSize) {
  TQDBMetaReader r(aData, aSize);
  QDBLoadFieldDefs(r, FieldDefs);
  IndexDefs.LoadFromStream(r);
  ConstraintDefs.LoadFromStream(r);
  RecordPageIndexRootPageNo = r.I32();
  BlobPageIndexRootPageNo = r.I32();
}

std::vector<uint8_t> TQDBMostUpdatedBlock::Save() const {
  TQDBMetaWriter w;
  w.I32(int32_t(LastAutoIncValues.size()));
  for (int64_t v : LastAutoIncValues) w.I64(v);
  w.I32(TableState);
  w.I32(RecordCount);
  return std::move(w.Data());
}

void TQDBMostUpdatedBlock::Load(const uint8_t* aData, size_t aSize) {
  TQDBMetaReader r(aData, aSize);
  // Each value takes 8 bytes, so a 28-byte block (count, two values, state and record count)
  // allows at most 3. A count that passes but is still too large fails in the reads below.
  const int32_t n = r.Count(int32_t(std::min<size_t>(aSize / 8, 65535)));
  LastAutoIncValues.resize(size_t(n));
  for (int64_t& v : LastAutoIncValues) v = r.I64();
  TableState = r.I32();
  RecordCount = r.I32();
}

// ---------------------------------------------------------------------------
// Constraint manager

void TQDBBaseConstraintManager::LinkObjectIds() {
  // Resolves the names in constraints to object ids. Fields and indexes must have their ids by
  // then, and the index behind each key must already be in the list. Check constraints take the
  // second branch, being derived from the not-null class.
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    TQDBConstraintDef& c = FConstraintDefs[i];
    if (auto* u = dynamic_cast<TQDBConstraintDefUnique*>(&c)) {
      TQDBIndexDef* idx = LIndexDefs->GetDefByName(u->IndexName);
      if (!idx) QDBRaise(30325, SQDBIndexNameNotFound, {u->IndexName});
      u->IndexObjectID = idx->ObjectID;
      for (TQDBConstraintColumn& col : u->Columns) {
        const int32_t f = LFieldDefs->IndexOf(col.ColumnName);
        if (f < 0) QDBRaise(30331, SQDBFieldNotFound, {col.ColumnName});
        col.ColumnObjectID = (*LFieldDefs)[f].ObjectID;
      }
    } else if (auto* n = dynamic_cast<TQDBConstraintDefNotNull*>(&c)) {
      const int32_t f = LFieldDefs->IndexOf(n->ColumnName);
      if (f < 0) QDBRaise(30027, SQDBFieldNotFound, {n->ColumnName});
      n->ColumnObjectID = (*LFieldDefs)[f].ObjectID;
    }
  }
}

void TQDBBaseConstraintManager::FillConstraintAutoNames(const std::string& aTableName) {
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    TQDBConstraintDef& c = FConstraintDefs[i];
    if (!c.Name().empty()) continue;
    auto* n = dynamic_cast<TQDBConstraintDefNotNull*>(&c);
    // Only not-null and check constraints can be named automatically, since the name is built from
    // a single column.
    if (!n) QDBRaise(30038, SQDBNotImplementedYet);
    const std::string kind = c.ConstraintType == ctCheck ? "C_Check" : "C_NotNull";
    // The base is kept short enough that the random suffix survives the
    // 255-character name limit; otherwise a cut name could never become
    // unique and the loop below would not end.
    const std::string base = Cut("$" + kind + "$" + aTableName + "$" + n->ColumnName, 250);
    // The plain name is tried first and digits are added only on a clash: "$C_NotNull$T$A" may
    // become "$C_NotNull$T$A4711". With 250 bytes of base and at most five digits the result stays
    // within 255.
    std::string name = base;
    for (int tries = 0; FConstraintDefs.GetDefNumberByName(name) >= 0; ++tries) {
      if (tries > 100000) QDBRaise(30038, SQDBNotImplementedYet);
      name = base + std::to_string(QDBRandom(65535));
    }
    // Set at once, so the search for the next unnamed constraint already sees this name.
    c.SetName(name);
  }
}

// Gives a unique or primary index its matching constraint, under the index's own name. Primary
// wins when both flags are set. The ids are filled in here, so LinkObjectIds need not run again
// for it.
void TQDBBaseConstraintManager::AddConstraintFromIndex(const TQDBIndexDef& aIndexDef, const std::string& aTableName,
                                                       int32_t aNewObjectID) {
  if (aIndexDef.Temporary || (!aIndexDef.Unique && !aIndexDef.Primary)) return;
  std::vector<std::string> cols;
  for (const TQDBIndexColumn& c : aIndexDef.IndexColumns) cols.push_back(c.FieldName);
  TQDBConstraintDefUnique& u = aIndexDef.Primary ? FConstraintDefs.AddPK(aIndexDef.Name(), aIndexDef.Name(), cols)
                                                 : FConstraintDefs.AddUnique(aIndexDef.Name(), aIndexDef.Name(), cols);
  u.ObjectID = aNewObjectID;
  u.TableName = aTableName;
  u.IndexObjectID = aIndexDef.ObjectID;
  for (TQDBConstraintColumn& col : u.Columns) {
    const int32_t f = LFieldDefs->IndexOf(col.ColumnName);
    if (f < 0) QDBRaise(30332, SQDBFieldNotFound, {col.ColumnName});
    col.ColumnObjectID = (*LFieldDefs)[f].ObjectID;
  }
}

void TQDBBaseConstraintManager::DeleteConstraintForIndexID(int32_t aIndexObjectID) {
  // Runs backwards because a deletion shifts the entries behind it; going forwards would skip the
  // one that moved up.
  for (int32_t i = FConstraintDefs.Count() - 1; i >= 0; --i)
    if (auto* u = dynamic_cast<TQDBConstraintDefUnique*>(&FConstraintDefs[i]))
      if (u->IndexObjectID == aIndexObjectID) FConstraintDefs.Delete(i);
}

// Returns the field's position in the list, which record access needs, and not an id; -1 when no
// field has that id.
int32_t TQDBBaseConstraintManager::FieldNoByObjectId(int32_t aObjectID) const {
  for (int32_t i = 0; i < LFieldDefs->Count(); ++i)
    if ((*LFieldDefs)[i].ObjectID == aObjectID) return i;
  return -1;
}

// Tests the constraints in list order and stops at the first that fails. With aRaiseException the
// failure is raised, otherwise the answer is false. Ids must have been linked, as columns and
// indexes are looked up by them.
bool TQDBBaseConstraintManager::CheckConstraints(int32_t aSessionID, const uint8_t* aNewRecordBuffer,
                                                 bool aRaiseException, const TQDBPageItemID& aCurrentRecordID,
                                                 bool aToInsert, const uint8_t*) {
  TQDBBaseFieldManager fm(LFieldDefs);
  auto fail = [&](int32_t aCode, const char* aText, const TQDBFormatArgs& aArgs) {
    if (aRaiseException) QDBRaise(aCode, aText, aArgs);
    return false;
  };
  // An insert has no stored record of its own yet, so the key lookup gets an empty id; an update
  // passes the id of the record being changed.
  const TQDBPageItemID current = aToInsert ? TQDBPageItemID{} : aCurrentRecordID;
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    TQDBConstraintDef& c = FConstraintDefs[i];
    if (auto* u = dynamic_cast<TQDBConstraintDefUnique*>(&c)) {
      if (c.ConstraintType == ctPK) {
        // Refuses a key only when all its columns are null: for columns A and B, (null, null)
        // fails with 30330 while (null, 5) goes on to the duplicate test. The names are collected
        // for the message.
        bool allNull = true;
        std::string names;
        for (const TQDBConstraintColumn& col : u->Columns) {
          const int32_t f = FieldNoByObjectId(col.ColumnObjectID);
          if (f < 0) return fail(30329, SQDBFieldNoNotFound, {col.ColumnObjectID});
          allNull = allNull && IsNull(uint32_t(f), aNewRecordBuffer);
          names += (names.empty() ? "" : ",") + (*LFieldDefs)[f].Name();
        }
        if (allNull) return fail(30330, SQDBConstraintNotNull, {c.Name(), names});
      }
      // The lookup is a callback into the indexes. When none is set, duplicates are not tested
      // here.
      if (FKeyExists && FKeyExists(aSessionID, u->IndexObjectID, aNewRecordBuffer, current))
        return c.ConstraintType == ctPK ? fail(30319, SQDBPrimaryKeyConstraintViolated, {c.Name()})
                                        : fail(30320, SQDBConstraintUniqueViolated, {c.Name()});
      continue;
    }
    auto* n = dynamic_cast<TQDBConstraintDefNotNull*>(&c);
    if (!n) continue;
    const int32_t f = FieldNoByObjectId(n->ColumnObjectID);
    if (f < 0) return fail(c.ConstraintType == ctCheck ? 30028 : 30024, SQDBFieldNoNotFound, {n->ColumnObjectID});
    const std::string& fieldName = (*LFieldDefs)[f].Name();
    if (c.ConstraintType == ctNotNull) {
      if (IsNull(uint32_t(f), aNewRecordBuffer)) return fail(30026, SQDBConstraintNotNull, {c.Name(), fieldName});
      continue;
    }
    // What remains of the not-null family is taken to be a check, so ConstraintType must agree
    // with the object's class for this cast to hold.
    auto* chk = static_cast<TQDBConstraintDefCheck*>(n);
    // A null value satisfies a check; forbidding nulls takes a separate not-null constraint.
    if (IsNull(uint32_t(f), aNewRecordBuffer)) continue;
    TQDBVariant v;
    fm.GetFieldValue(aNewRecordBuffer, f, v);
    // Both limits are inclusive. With limits 1 and 10, the values 1 and 10 pass, 0 fails with
    // 30029 and 11 with 30030.
    if (!chk->MinValue.IsNull() && v.Compare(chk->MinValue) == cmprLower)
      return fail(30029, SQDBConstraintLower, {c.Name(), fieldName, chk->MinValue.AsAnsiString()});
    if (!chk->MaxValue.IsNull() && v.Compare(chk->MaxValue) == cmprGreater)
      return fail(30030, SQDBConstraintGreater, {c.Name(), fieldName, chk->MaxValue.AsAnsiString()});
  }
  return true;
}
