// The dataset contract over an engine cursor (see QDBDataSet.h).
#include "QDBDataSet.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "QDBConst.h"
#include "QDBDataSetDefs.h"
#include "QDBExcept.h"
#include "QDBFormat.h"
#include "QDBLocalCursor.h"
#include "QDBPlatform.h"

namespace {

// True when the position stands on a real record rather than before the first or after the last.
// Callers test it after RestorePosition to decide whether there is a record to read back into the
// buffer.
bool OnRecord(const TQDBCursorPosition& aPos) { return !aPos.FirstPosition && !aPos.LastPosition; }

}  // namespace

// ---------------------------------------------------------------------------
// TQDBField

TQDBField::TQDBField(TQDBDataSet* aDataSet, int32_t aIndex, const TQDBFieldDef& aDef, bool aRequired)
    : LDataSet(aDataSet),
      FIndex(aIndex),
      FFieldName(aDef.Name()),
      FDataType(QDBAdvancedToFieldType(aDef.AdvancedFieldType)),
      FEngineType(aDef.AdvancedFieldType),
      FBaseType(aDef.BaseFieldType),
      FSize(0),
      // The dataset's own 32-bit autoincrement kind is filled by the engine
      // and so never required of the user.
      FRequired(aRequired && aDef.AdvancedFieldType != aftAutoInc) {
  // FSize is set for text, byte and GUID types. For other types it stays 0, so a zero here says
  // nothing about how many bytes the value takes in the record.
  const TFieldType t = FDataType;
  if (t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar || t == ftBytes ||
      t == ftVarBytes || t == ftGuid)
    FSize = aDef.FieldSize;
}

// The test goes by the engine's base type, not by FDataType, so it agrees with the BLOB tests the
// dataset makes when it reads and writes the field.
bool TQDBField::IsBlob() const { return QDBIsBlobFieldType(FBaseType); }

// The field holds no data itself. The dataset fills the variant from the current record, or from
// the key buffer in the key state, and leaves it null when there is no record.
TQDBVariant TQDBField::Value() const {
  TQDBVariant v;
  LDataSet->ReadFieldValue(*this, v);
  return v;
}

bool TQDBField::IsNull() const { return LDataSet->FieldIsNull(*this); }
void TQDBField::SetValue(const TQDBVariant& aValue) { LDataSet->WriteFieldValue(*this, aValue); }
// Clearing is a write of a null variant, so it passes the same state checks and raises the same
// OnChange as another assignment. For a BLOB it also empties the stored bytes.
void TQDBField::Clear() { SetValue(TQDBVariant()); }

// Numbers are read where they stand in the record: no value is copied.
int32_t TQDBField::AsInteger() const {
  // LinkNumberField answers for integer and float slots of the current record. When it returns
  // false (another type, key state, no record), the value is built through Value(). A null reads
  // as 0, so callers who must tell the two apart ask IsNull.
  TQDBVariant v;
  if (!LDataSet->LinkNumberField(*this, v)) v = Value();
  return v.IsNull() ? 0 : v.AsInteger();
}
int64_t TQDBField::AsLargeInt() const {
  TQDBVariant v;
  if (!LDataSet->LinkNumberField(*this, v)) v = Value();
  return v.IsNull() ? 0 : v.AsInt64();
}
double TQDBField::AsFloat() const {
  TQDBVariant v;
  if (!LDataSet->LinkNumberField(*this, v)) v = Value();
  return v.IsNull() ? 0 : v.AsDouble();
}
bool TQDBField::AsBoolean() const {
  // There is no LinkNumberField attempt here because it accepts integer and float base types
  // alone. A null reads as false.
  TQDBVariant v = Value();
  return !v.IsNull() && v.AsBoolean();
}
double TQDBField::AsDateTime() const {
  TQDBVariant v = Value();
  return v.IsNull() ? 0 : v.AsTDateTime();
}
std::string TQDBField::AsString() const {
  TQDBVariant v = Value();
  if (v.IsNull()) return {};
  // BLOB bytes are returned as stored, with no character conversion, so this test must come before
  // the text branches. Other values are converted to UTF-8 from UTF-16 or from the ANSI form.
  if (IsBlob()) return v.AsBytes();
  if (v.IsWideStringDataType()) return QDBWideToUtf8(v.AsWideString());
  return QDBAnsiToUtf8(v.AsAnsiString());
}
std::u16string TQDBField::AsWideString() const {
  TQDBVariant v = Value();
  if (v.IsNull()) return {};
  if (IsBlob()) {
    // BLOB bytes read as UTF-16 code units.
    const std::string bytes = v.AsBytes();
    // The division drops an odd last byte: 5 stored bytes give 2 units, and the copy below then
    // takes 4 bytes, staying within both buffers.
    std::u16string s(bytes.size() / 2, u'\0');
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
  }
  return v.AsWideString();
}

void TQDBField::SetAsInteger(int32_t aValue) {
  TQDBVariant v;
  v.SetAsInteger(aValue);
  SetValue(v);
}
void TQDBField::SetAsLargeInt(int64_t aValue) {
  TQDBVariant v;
  v.SetAsInt64(aValue);
  SetValue(v);
}
void TQDBField::SetAsFloat(double aValue) {
  TQDBVariant v;
  v.SetAsDouble(aValue);
  SetValue(v);
}
void TQDBField::SetAsBoolean(bool aValue) {
  TQDBVariant v;
  v.SetAsBoolean(aValue);
  SetValue(v);
}
void TQDBField::SetAsDateTime(double aValue) {
  TQDBVariant v;
  v.SetAsTDateTime(aValue);
  SetValue(v);
}
void TQDBField::SetAsString(const std::string& aUtf8) {
  TQDBVariant v;
  // The form follows the field's base type, mirroring AsString: a BLOB takes the UTF-8 bytes
  // unchanged, wide text is converted to UTF-16, and the rest goes in as ANSI text.
  if (IsBlob())
    v.SetAsBytes(aUtf8);
  else if (QDBIsWideStringFieldType(FBaseType))
    v.SetAsWideString(QDBUtf8ToWide(aUtf8));
  else
    v.SetAsAnsiString(QDBUtf8ToAnsi(aUtf8));
  SetValue(v);
}
void TQDBField::SetAsWideString(const std::u16string& aValue) {
  TQDBVariant v;
  if (IsBlob()) {
    // UTF-16 code units, two bytes each, no terminator.
    std::string bytes(aValue.size() * 2, '\0');
    // The byte count comes from the sized buffer: 3 code units make 6 bytes. Handing the dataset
    // bytes instead of a wide string keeps SetFieldValue from converting the text to ANSI for a
    // BLOB.
    std::memcpy(bytes.data(), aValue.data(), bytes.size());
    v.SetAsBytes(bytes);
  } else {
    v.SetAsWideString(aValue);
  }
  SetValue(v);
}

// ---------------------------------------------------------------------------
// TQDBBLOBStream

TQDBBLOBStream::TQDBBLOBStream(TQDBField& aField, TQDBBlobFieldStream* aEngineStream, TQDBBlobStreamMode aMode)
    : LField(&aField), LEngineStream(aEngineStream), FMode(aMode), FUncaughtAtStart(std::uncaught_exceptions()) {
  // The dataset keeps a plain pointer to this object so that Post, Cancel, CloseBlob and closing
  // can reach it. The destructor has to take that pointer out again.
  aField.DataSet().FStreams.push_back(this);
}

TQDBBLOBStream::~TQDBBLOBStream() {
  // A stream whose dataset closed has nothing left to tell it.
  if (FDetached) return;
  // The dataset is reached through the field, and closing the dataset destroys its fields. That is
  // why the detached test has to come before this line.
  TQDBDataSet& ds = LField->DataSet();
  // The count is compared with the one taken at construction, not with zero. A stream made and
  // destroyed in cleanup code during unwinding sees 1 and 1 and is closed normally, while one that
  // began at 0 and ends at 1 is being abandoned.
  if (LEngineStream && FMode != bmRead && std::uncaught_exceptions() > FUncaughtAtStart) {
    // A writer abandoned by an exception must not put half its bytes into
    // the record: its stream is dropped and the field keeps its value.
    try {
      // CloseBlob also clears LEngineStream in the other writers on the same field, so they cannot
      // later close a stream that was dropped here.
      ds.CloseBlob(*LField);
    } catch (...) {
    }
    LEngineStream = nullptr;
  } else if (LEngineStream) {
    try {
      Close();
    } catch (...) {
      // A destructor cannot report; the record keeps what it had.
    }
  }
  // Past this point the dataset must not hold the pointer, or a later Post or Cancel would touch a
  // destroyed object.
  auto& list = ds.FStreams;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Every read, write, seek and size call passes here. The pointer is null after Close, after the
// dataset's Cancel and after the dataset closed, and then error 10075 is raised.
TQDBBlobFieldStream& TQDBBLOBStream::Engine() {
  if (!LEngineStream) QDBRaise(10075, SQDBDatasetIsNotOpened);
  return *LEngineStream;
}

int64_t TQDBBLOBStream::Read(void* aBuffer, int64_t aCount) { return Engine().Read(aBuffer, aCount); }
int64_t TQDBBLOBStream::Write(const void* aBuffer, int64_t aCount) {
  if (FMode == bmRead) QDBRaise(10115, SQDBCannotWriteToReadOnlyStream);
  return Engine().Write(aBuffer, aCount);
}
int64_t TQDBBLOBStream::Seek(int64_t aOffset, TQDBSeekOrigin aOrigin) { return Engine().Seek(aOffset, aOrigin); }
int64_t TQDBBLOBStream::GetSize() { return Engine().GetSize(); }
void TQDBBLOBStream::SetSize(int64_t aNewSize) {
  if (FMode == bmRead) QDBRaise(10116, SQDBCannotWriteToReadOnlyStream);
  Engine().SetSize(aNewSize);
}

// Hands the bytes to the record and reports the change. The pointer is cleared before the engine
// is called, so a second call, such as the destructor's after Post has closed the stream, returns
// at once even if the first one threw.
void TQDBBLOBStream::Close() {
  if (!LEngineStream) return;
  TQDBBlobFieldStream* s = LEngineStream;
  LEngineStream = nullptr;
  TQDBDataSet& ds = LField->DataSet();
  // Modified is read now because the engine stream is not to be used once CloseEngineStream has
  // taken it.
  const bool modified = s->Modified();
  if (!ds.LHandle) return;
  ds.CloseEngineStream(s);
  // A stream that wrote nothing leaves FModified alone, so opening a writer without using it does
  // not by itself turn a later Cancel into a Post.
  if (modified && FMode != bmRead) {
    ds.FModified = true;
    ds.FieldChanged(*LField);
  }
}

// ---------------------------------------------------------------------------
// TQDBDataSet: holding the database, open and close

TQDBDataSet::TQDBDataSet() = default;

TQDBDataSet::~TQDBDataSet() {
  // Only a failure to close is lost here; the cursor goes either way.
  try {
    Close();
  } catch (...) {
  }
  // Close returns early on an inactive dataset and may have thrown before reaching its own detach,
  // so streams that outlive the dataset are cut off here in either case.
  DetachStreams();
  if (FHoldCount > 0) {
    // Setting the count to 1 makes the single release below the last one, however many holds were
    // still outstanding.
    FHoldCount = 1;
    try {
      ReleaseDatabase();
    } catch (...) {
    }
  }
}

void TQDBDataSet::DatabaseError(const std::string& aText) const {
  throw EDatabaseError(Name.empty() ? aText : Name + ": " + aText);
}

void TQDBDataSet::SetDatabaseName(const std::string& aValue) {
  // The names are used when the database is first held. Changing them under an open dataset would
  // leave them at odds with the database it is working on.
  CheckInactive();
  FDatabaseName = aValue;
}

void TQDBDataSet::SetSessionName(const std::string& aValue) {
  CheckInactive();
  FSessionName = aValue;
}

void TQDBDataSet::SetReadOnly(bool aValue) {
  CheckInactive();
  FReadOnly = aValue;
}

void TQDBDataSet::CheckActive() const {
  if (FState == dsInactive) QDBRaise(10029, SQDBDatasetIsNotOpened);
}

void TQDBDataSet::CheckInactive() const {
  if (FState != dsInactive) QDBRaise(30141, SQDBOperationOnOpenDataset);
}

// The caller passes the error number, so each operation reports its own: 10032 for insert, edit
// and post, 10069 for delete, 10107 for a writing BLOB stream.
void TQDBDataSet::CheckWritable(int32_t aCode) const {
  if (FReadOnly) QDBRaise(aCode, SQDBDatasetIsInReadOnlyMode);
}

// Holds are counted: the first one finds the session, opens the database and attaches the link,
// and later ones only raise the count. Each call that succeeds needs one ReleaseDatabase.
void TQDBDataSet::HoldDatabase() {
  if (FHoldCount++ > 0) return;
  try {
    if (FDatabaseName.empty()) DatabaseError("DatabaseName property is blank");
    LSession = &TQDBSessionList::Instance().SessionByName(FSessionName);
    LDatabase = LSession->OpenDatabase(FDatabaseName, nullptr);
    LDatabase->AttachDataSet(&FLink);
  } catch (...) {
    // The count was raised before the attempt. Putting it back to 0 lets the next call try again
    // instead of taking the database as held.
    FHoldCount = 0;
    LDatabase = nullptr;
    LSession = nullptr;
    throw;
  }
}

void TQDBDataSet::ReleaseDatabase() {
  // Extra calls at zero do nothing. Otherwise only the call that brings the count to 0 goes on:
  // with 3 holds, two calls just count down and the third detaches and closes.
  if (FHoldCount == 0 || --FHoldCount > 0) return;
  TQDBDatabase* db = LDatabase;
  TQDBSession* session = LSession;
  LDatabase = nullptr;
  LSession = nullptr;
  if (!db) return;
  // The link comes off the database before the session is asked to close it, so that closing finds
  // this dataset no longer attached.
  db->DetachDataSet(&FLink);
  // While the database object closes its datasets it resets its own count;
  // releasing it from inside would close (or free) it a second time.
  if (!FClosingFromDatabase && session) session->CloseDatabase(db);
}

// Closes the dataset on the database's behalf. The flag tells ReleaseDatabase to detach without
// closing the database again, and it is reset on both ways out. With 3 holds, Close gives up the
// one taken by Open and the loop the other two.
void TQDBDataSet::TLink::Close() {
  LOwner->FClosingFromDatabase = true;
  try {
    LOwner->Close();
    // Table operations in progress let go as well.
    while (LOwner->FHoldCount > 0) LOwner->ReleaseDatabase();
  } catch (...) {
    LOwner->FClosingFromDatabase = false;
    throw;
  }
  LOwner->FClosingFromDatabase = false;
}

void TQDBDataSet::Open() {
  if (Active()) return;
  DoEvent(BeforeOpen);
  // The requested setting is kept so that Close, or a failed Open, can put it back whatever value
  // FReadOnly had while the dataset was open.
  FReadOnlyAsked = FReadOnly;
  HoldDatabase();
  try {
    LHandle = CreateHandle();
    if (!LHandle) QDBRaise(20001, SQDBErrorCreatingTableHandle);
    LHandle->SetDataset(this);
    RebuildFields();
    // The state has to be dsBrowse before the steps below, because ApplyFilter and First both
    // begin with CheckActive and would raise on an inactive dataset.
    FState = dsBrowse;
    FModified = false;
    InternalAfterOpen();
    ApplyFilter();
    First();
  } catch (...) {
    FState = dsInactive;
    FFields.clear();
    FReadOnly = FReadOnlyAsked;
    // What CreateHandle made before it failed goes as well.
    LHandle = nullptr;
    // An error from the cleanup is swallowed so that the rethrow at the end still carries the
    // reason the open failed.
    try {
      DestroyHandle();
    } catch (...) {
    }
    ReleaseDatabase();
    throw;
  }
  DoEvent(AfterOpen);
}

// The order matters: the event and the cancel need the live handle, the streams must be cut off
// before the fields they point to are freed, and the database is released after the handle that
// works on it.
void TQDBDataSet::Close() {
  if (!Active()) return;
  DoEvent(BeforeClose);
  // A pending edit is dropped: closing is no place to report a failed post.
  if (IsEditing() && LHandle) {
    try {
      LHandle->InternalCancel(FState == dsInsert);
    } catch (...) {
    }
  }
  DetachStreams();
  FState = dsInactive;
  FFields.clear();
  FReadOnly = FReadOnlyAsked;
  FEOF = FBOF = true;
  FKeyWriteBuffer = nullptr;
  FKeyAssigned = nullptr;
  LHandle = nullptr;
  // A failure to destroy the handle is held back until the database has been released, so the hold
  // is not leaked. The error then goes to the caller and AfterClose is not raised.
  std::exception_ptr failure;
  try {
    DestroyHandle();
  } catch (...) {
    failure = std::current_exception();
  }
  ReleaseDatabase();
  if (failure) std::rethrow_exception(failure);
  DoEvent(AfterClose);
}

bool TQDBDataSet::FieldRequired(int32_t) const { return false; }

void TQDBDataSet::RebuildFields() {
  // The old field objects are destroyed here, so TQDBField pointers and references taken earlier
  // are invalid afterwards. A field's index is its place among the visible fields, while
  // FieldNoReference gives its number in the table; the two can differ.
  FFields.clear();
  const TQDBFieldDefs& visible = LHandle->VisibleFieldDefs();
  for (int32_t i = 0; i < visible.Count(); ++i)
    FFields.push_back(
        std::make_unique<TQDBField>(this, i, visible[i], FieldRequired(visible[i].FieldNoReference)));
}

void TQDBDataSet::DetachStreams() {
  for (TQDBBLOBStream* s : FStreams) {
    // Two marks are needed: the null pointer makes later reads and writes raise an error, and
    // FDetached keeps the destructor away from a field and dataset that may be gone.
    s->LEngineStream = nullptr;
    s->FDetached = true;
  }
  FStreams.clear();
}

// Null when the handle is another kind of cursor, and also when there is no handle, since
// dynamic_cast of a null pointer gives null.
TQDBLocalCursor* TQDBDataSet::LocalCursor() const { return dynamic_cast<TQDBLocalCursor*>(LHandle); }

void TQDBDataSet::CloseEngineStream(TQDBBlobFieldStream* aStream) {
  if (TQDBLocalCursor* local = LocalCursor())
    local->CloseBLOBStream(aStream);
  else
    LHandle->InternalCloseBLOB(aStream->FieldNo());
}

// ---------------------------------------------------------------------------
// Navigation

void TQDBDataSet::Resync() {
  // Reads the record at the cursor's position again, and raises 10026 when it cannot be had
  // instead of leaving an old record in the buffer unnoticed.
  if (LHandle->GetRecordBuffer(grmCurrent) != grrOK) QDBRaise(10026, SQDBCannotRetrieveRecord);
}

// Tries to move by one record and reports whether it did. The position is saved first because a
// failed read may leave the cursor past the end, and the reread then brings the buffer back in
// line with the restored position.
bool TQDBDataSet::Step(TQDBGetRecordMode aMode) {
  const TQDBCursorPosition pos = LHandle->SavePosition();
  const bool wasOn = OnRecord(pos);
  if (LHandle->GetRecordBuffer(aMode) == grrOK) return true;
  // Past the end the record that was current stays current.
  LHandle->RestorePosition(pos);
  if (wasOn) LHandle->GetRecordBuffer(grmCurrent);
  return false;
}

bool TQDBDataSet::IsEmpty() const { return FEOF && FBOF; }

void TQDBDataSet::First() {
  CheckActive();
  // A pending edit is posted or cancelled before the cursor moves. If that post fails, the
  // exception leaves the cursor and the edited values where they were.
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  LHandle->InternalFirst();
  const bool found = LHandle->GetRecordBuffer(grmNext) == grrOK;
  // The failed read may have moved the cursor, so on an empty set it is put back before the first
  // record.
  if (!found) LHandle->InternalFirst();
  FBOF = true;
  FEOF = !found;
  FInserted = false;
  DoEvent(AfterScroll);
}

void TQDBDataSet::Last() {
  CheckActive();
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  LHandle->InternalLast();
  const bool found = LHandle->GetRecordBuffer(grmPrior) == grrOK;
  // An empty set ends in the same cursor position here as after First, not behind the last record.
  if (!found) LHandle->InternalFirst();
  FEOF = true;
  FBOF = !found;
  FInserted = false;
  DoEvent(AfterScroll);
}

void TQDBDataSet::Next() {
  CheckActive();
  CheckBrowseMode();
  if (FEOF) return;
  DoEvent(BeforeScroll);
  if (Step(grmNext)) {
    FBOF = false;
    FInserted = false;
  } else {
    FEOF = true;
  }
  DoEvent(AfterScroll);
}

void TQDBDataSet::Prior() {
  CheckActive();
  CheckBrowseMode();
  if (FBOF) return;
  DoEvent(BeforeScroll);
  if (Step(grmPrior)) {
    FEOF = false;
    FInserted = false;
  } else {
    FBOF = true;
  }
  DoEvent(AfterScroll);
}

// The result is signed and leaves out the step that hits the end. From record 3 of 5, a distance
// of 10 gives 2 (records 4 and 5, then a step that sets FEOF), and -10 gives -2.
int32_t TQDBDataSet::MoveBy(int32_t aDistance) {
  int32_t moved = 0;
  for (; aDistance > 0 && !FEOF; --aDistance) {
    Next();
    if (!FEOF) ++moved;
  }
  for (; aDistance < 0 && !FBOF; ++aDistance) {
    Prior();
    if (!FBOF) --moved;
  }
  return moved;
}

int64_t TQDBDataSet::RecNo() const {
  CheckActive();
  // A record being inserted has no number yet, so it gets -1, as does an empty set.
  if (FState == dsInsert || IsEmpty()) return -1;
  return LHandle->GetRecNo();
}

void TQDBDataSet::SetRecNo(int64_t aValue) {
  CheckActive();
  CheckBrowseMode();
  if (IsEmpty()) return;
  DoEvent(BeforeScroll);
  LHandle->SetRecNo(aValue);
  // The cursor has only been positioned so far; this loads the record. If it cannot be read the
  // flags below stay as they were, since the exception skips them.
  Resync();
  FEOF = FBOF = false;
  FInserted = false;
  DoEvent(AfterScroll);
}

int64_t TQDBDataSet::RecordCount() const {
  CheckActive();
  return LHandle->GetRecordCount();
}

// ---------------------------------------------------------------------------
// Bookmarks: page number (unsigned 32-bit) then item number (16-bit), as
// stored in the record identifier.

namespace {

// Shifts write the low byte first whatever the machine's byte order. Page 258, item 3 becomes 2,
// 1, 0, 0, 3, 0.
TQDBBookmark ToBookmark(const TQDBPageItemID& aID) {
  TQDBBookmark b(6);
  const uint32_t page = uint32_t(aID.PageNo);
  for (int i = 0; i < 4; ++i) b[size_t(i)] = uint8_t(page >> (8 * i));
  b[4] = uint8_t(aID.PageItemNo);
  b[5] = uint8_t(aID.PageItemNo >> 8);
  return b;
}

// The reverse of ToBookmark: 2, 1, 0, 0, 3, 0 gives page 2 + 1 * 256 = 258 and item 3. It reads
// six elements without checking, so callers test the size first.
TQDBPageItemID FromBookmark(const TQDBBookmark& aBookmark) {
  TQDBPageItemID id;
  uint32_t page = 0;
  for (int i = 0; i < 4; ++i) page |= uint32_t(aBookmark[size_t(i)]) << (8 * i);
  id.PageNo = int32_t(page);
  id.PageItemNo = uint16_t(aBookmark[4] | (aBookmark[5] << 8));
  return id;
}

}  // namespace

TQDBBookmark TQDBDataSet::GetBookmark() const {
  // An empty bookmark stands for no record. GotoBookmark refuses it, BookmarkValid returns false
  // for it, and CompareBookmarks sorts it before a real one.
  if (!Active() || IsEmpty() || FState == dsInsert) return {};
  return ToBookmark(LHandle->CurrentRecordID());
}

void TQDBDataSet::GotoBookmark(const TQDBBookmark& aBookmark) {
  CheckActive();
  if (aBookmark.size() != 6) QDBRaise(10026, SQDBCannotRetrieveRecord);
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  const TQDBCursorPosition before = LHandle->SavePosition();
  LHandle->RestorePosition({false, false, FromBookmark(aBookmark)});
  if (LHandle->GetRecordBuffer(grmCurrent) != grrOK) {
    // The old position and record are brought back before the error is raised, so a stale bookmark
    // does not cost the caller the current record.
    LHandle->RestorePosition(before);
    if (OnRecord(before)) LHandle->GetRecordBuffer(grmCurrent);
    QDBRaise(10026, SQDBCannotRetrieveRecord);
  }
  FEOF = FBOF = false;
  FInserted = false;
  DoEvent(AfterScroll);
}

int TQDBDataSet::CompareBookmarks(const TQDBBookmark& aBookmark1, const TQDBBookmark& aBookmark2) {
  // A bookmark of the wrong size counts as empty. Two empty ones are equal and one empty sorts
  // first, and these cases are settled without an open dataset. Otherwise the cursor's record
  // order decides, reduced to -1, 0 or 1.
  const bool e1 = aBookmark1.size() != 6, e2 = aBookmark2.size() != 6;
  if (e1 && e2) return 0;
  if (e1) return -1;
  if (e2) return 1;
  CheckActive();
  const int c = LHandle->CompareRecordsOrder(FromBookmark(aBookmark1), FromBookmark(aBookmark2));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool TQDBDataSet::BookmarkValid(const TQDBBookmark& aBookmark) {
  if (!Active() || aBookmark.size() != 6) return false;
  const TQDBCursorPosition before = LHandle->SavePosition();
  // The buffer is copied byte for byte instead of being read again afterwards, so values of an
  // unposted edit survive the test. No event is raised, and the flags and the state are not
  // touched.
  std::vector<uint8_t> record(LHandle->CurrentRecordBuffer(),
                              LHandle->CurrentRecordBuffer() + LHandle->RecordBufferSize());
  LHandle->RestorePosition({false, false, FromBookmark(aBookmark)});
  bool valid = false;
  try {
    valid = LHandle->GetRecordBuffer(grmCurrent) == grrOK;
  } catch (const std::exception&) {
    valid = false;
  }
  LHandle->RestorePosition(before);
  std::memcpy(LHandle->CurrentRecordBuffer(), record.data(), record.size());
  return valid;
}

// ---------------------------------------------------------------------------
// Editing

void TQDBDataSet::CheckBrowseMode() {
  // Brings the dataset to the browse state before an operation that moves or changes the set. A
  // key being entered is discarded, a changed record is posted and an unchanged one cancelled. An
  // error from Post goes on to the caller and stops the operation.
  CheckActive();
  if (FState == dsSetKey) {
    FState = dsBrowse;
    FKeyWriteBuffer = nullptr;
    FKeyAssigned = nullptr;
  }
  if (!IsEditing()) return;
  if (FModified)
    Post();
  else
    Cancel();
}

void TQDBDataSet::Refresh() {
  CheckActive();
  CheckBrowseMode();
  if (!IsEmpty()) {
    if (LHandle->GetRecordBuffer(grmCurrent) == grrOK) {
      FEOF = FBOF = false;
      return;
    }
    // Gone: its neighbours, seen from where it stood.
    const TQDBCursorPosition pos = LHandle->SavePosition();
    // The next record is tried before the prior one, and the position is put back after each miss
    // so both searches start from the same spot. If record 4 of 7 has gone, record 5 is taken; if
    // no later one exists, record 3.
    for (TQDBGetRecordMode mode : {grmNext, grmPrior}) {
      if (LHandle->GetRecordBuffer(mode) == grrOK) {
        FEOF = FBOF = false;
        FInserted = false;
        return;
      }
      LHandle->RestorePosition(pos);
    }
  }
  // With no neighbour found, or no record to begin with, First settles the position and both
  // flags.
  First();
}

// Same as Insert: the cursor is not moved to the end first.
void TQDBDataSet::Append() { Insert(); }

void TQDBDataSet::Insert() {
  CheckActive();
  CheckWritable(10032);
  CheckBrowseMode();
  DoEvent(BeforeInsert);
  LHandle->InternalInsert();
  FState = dsInsert;
  try {
    WriteBlobDefaults();
  } catch (...) {
    // The engine had already begun the insert, so it is taken back when a default cannot be
    // written. The state is restored first, so it is right even if InternalCancel throws too.
    FState = dsBrowse;
    LHandle->InternalCancel(true);
    throw;
  }
  // Defaults do not count as user changes: a new record nobody writes to is cancelled, not posted,
  // by CheckBrowseMode. Values assigned in OnNewRecord come after this line and do count.
  FModified = false;
  DoEvent(OnNewRecord);
  DoEvent(AfterInsert);
}

void TQDBDataSet::WriteBlobDefaults() {
  // The loop runs over the table's own fields, not the visible ones, so BLOB fields hidden by a
  // projection receive their defaults as well.
  const TQDBFieldDefs& defs = LHandle->FieldDefs();
  for (int32_t f = 0; f < defs.Count(); ++f) {
    const TQDBFieldDef& d = defs[f];
    if (!QDBIsBlobFieldType(d.BaseFieldType)) continue;
    // The default expression's value, or the stored default when the
    // expression cannot be evaluated; written as 8-bit text.
    TQDBVariant value = d.DefaultValue();
    if (d.DefaultValueExpr()) {
      try {
        value = d.DefaultValueExpr()->Evaluate(LHandle->Session());
      } catch (const std::exception&) {
        value = d.DefaultValue();
      }
    }
    if (value.IsNull()) continue;
    const std::string text = value.AsAnsiString();
    TQDBBlobFieldStream* s = LHandle->InternalCreateBlobStream(true, false, f, bomWrite, false);
    // An empty default still opens and closes a write stream; only a null one, skipped above,
    // leaves the field untouched.
    if (!text.empty()) s->Write(text.data(), int64_t(text.size()));
    CloseEngineStream(s);
  }
}

void TQDBDataSet::Edit() {
  CheckActive();
  // A record already in insert or edit stays as it is, with its changes and without new events.
  if (IsEditing()) return;
  CheckWritable(10032);
  CheckBrowseMode();
  // There is no record to edit in an empty set, so a new one is begun and the insert events are
  // raised in place of the edit events.
  if (IsEmpty()) {
    Insert();
    return;
  }
  DoEvent(BeforeEdit);
  LHandle->InternalEdit();
  FState = dsEdit;
  FModified = false;
  DoEvent(AfterEdit);
}

void TQDBDataSet::Post() {
  CheckActive();
  if (!IsEditing()) QDBRaise(10030, SQDBDatasetIsNotInInsertOrEdit);
  CheckWritable(10032);
  // The handler runs while the dataset is still editing, so it can adjust field values or throw to
  // stop the post.
  DoEvent(BeforePost);
  // Streams still open give their bytes to the record first.
  for (TQDBBLOBStream* s : std::vector<TQDBBLOBStream*>(FStreams))
    if (s->FMode != bmRead) s->Close();
  // Remembered now because the state is back to dsBrowse by the time FInserted is set.
  const bool inserting = FState == dsInsert;
  // A failure leaves the state and the edited values for another try.
  LHandle->InternalPost(inserting);
  FState = dsBrowse;
  FModified = false;
  FEOF = FBOF = false;
  FInserted = inserting;
  DoEvent(AfterPost);
}

void TQDBDataSet::Cancel() {
  CheckActive();
  if (!IsEditing()) return;
  DoEvent(BeforeCancel);
  const bool inserting = FState == dsInsert;
  // Writers let go of their engine streams before the edit is undone. The objects remain
  // registered: further use raises 10075, and their destructors find nothing to close.
  for (TQDBBLOBStream* s : FStreams) s->LEngineStream = nullptr;
  LHandle->InternalCancel(inserting);
  // The state must change before First is called below, since its CheckBrowseMode would otherwise
  // call Cancel again.
  FState = dsBrowse;
  FModified = false;
  if (inserting && !OnRecord(LHandle->SavePosition())) {
    // The insert began on an empty set or off every record.
    First();
  }
  DoEvent(AfterCancel);
}

void TQDBDataSet::Delete() {
  CheckActive();
  // A record not yet posted is not in the table, so deleting it means cancelling the insert, with
  // the cancel events rather than the delete ones.
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  CheckWritable(10069);
  if (IsEmpty()) QDBRaise(10026, SQDBCannotRetrieveRecord);
  // A changed record is posted before it is deleted, so a value that fails to post also stops the
  // delete.
  CheckBrowseMode();
  DoEvent(BeforeDelete);
  DoEvent(BeforeScroll);
  LHandle->InternalDelete();
  // The next record becomes current; after the last one, the prior one.
  if (LHandle->GetRecordBuffer(grmNext) == grrOK) {
    // For example, deleting record 3 of 5 makes the old record 4 current. Deleting record 5 leaves
    // record 4 current with FEOF set, and deleting the only record sets both flags.
    FEOF = FBOF = false;
  } else if (LHandle->GetRecordBuffer(grmPrior) == grrOK) {
    FEOF = true;
    FBOF = false;
  } else {
    LHandle->InternalFirst();
    FEOF = FBOF = true;
  }
  FInserted = false;
  DoEvent(AfterDelete);
  DoEvent(AfterScroll);
}

// ---------------------------------------------------------------------------
// Fields

TQDBField* TQDBDataSet::FindField(const std::string& aFieldName) {
  // Names are compared by QDBSameName in visible order, and the first match wins. The returned
  // pointer is good until the fields are rebuilt or the dataset closes.
  for (auto& f : FFields)
    if (QDBSameName(f->FieldName(), aFieldName)) return f.get();
  return nullptr;
}

TQDBField& TQDBDataSet::FieldByName(const std::string& aFieldName) {
  TQDBField* f = FindField(aFieldName);
  if (!f) DatabaseError(QDBFormat("Field '%s' not found", {aFieldName}));
  return *f;
}

void TQDBDataSet::ReadFieldValue(const TQDBField& aField, TQDBVariant& aValue) const {
  // Set first, so a return for want of a record leaves a null and not whatever the caller's
  // variant held before.
  aValue.SetNull();
  if (!Active()) QDBRaise(10029, SQDBDatasetIsNotOpened);
  // While a key is being entered, values come from the key buffer. That buffer is addressed by
  // table field number, hence the translation from the visible index.
  if (FState == dsSetKey && FKeyWriteBuffer) {
    const int32_t tableField = LHandle->VisibleFieldDefs()[aField.Index()].FieldNoReference;
    LHandle->FieldManager().GetFieldValue(FKeyWriteBuffer, tableField, aValue, false);
    return;
  }
  // No record: every field is null.
  if (IsEmpty() && !IsEditing()) return;
  // The cast is needed because reading a BLOB opens an engine stream and may refresh the dataset,
  // which can change its position and flags.
  const_cast<TQDBDataSet*>(this)->GetFieldValue(aValue, aField.Index(), false);
}

namespace {

// The slot of a field of the current record whose memory form is its
// value's exact form (a fixed-size type, no BLOB), or null; the dataset is
// open, in no key state and on a record.
const TQDBFieldDef* FixedSlot(const TQDBCursor& aCursor, const TQDBField& aField, int32_t& aTableField) {
  // The number in aTableField is meant to be used together with a non-null result. The size
  // comparison below turns away fields whose slot differs from the plain size of their type.
  if (!aCursor.CurrentRecordBuffer()) return nullptr;
  aTableField = aCursor.VisibleFieldDefs()[aField.Index()].FieldNoReference;
  const TQDBFieldDef& f = aCursor.FieldDefs()[aTableField];
  const uint32_t size = QDBFixedDataSize(f.BaseFieldType);
  if (size == 0 || int32_t(size) != f.MemoryDataSize || QDBIsBlobFieldType(f.BaseFieldType)) return nullptr;
  return &f;
}

}  // namespace

bool TQDBDataSet::FieldIsNull(const TQDBField& aField) const {
  // A slot of a fixed-size type is null exactly when its null flag is
  // set: that needs no value built (nor a BLOB read). Texts, whose empty
  // values count as null too, and BLOBs ask the value.
  int32_t tableField = 0;
  // Being empty rules the shortcut out only when nothing is being edited: an insert into an empty
  // set already has a record buffer to look at.
  if (Active() && FState != dsSetKey && !(IsEmpty() && !IsEditing()) && FixedSlot(*LHandle, aField, tableField))
    return IsNull(uint32_t(tableField), LHandle->CurrentRecordBuffer());
  TQDBVariant v;
  ReadFieldValue(aField, v);
  return v.IsNull();
}

// True means aValue has been set, possibly to a typed null; false means the caller must use the
// ordinary path. The variant refers to bytes inside the record buffer, so it has to be used before
// the buffer changes.
bool TQDBDataSet::LinkNumberField(const TQDBField& aField, TQDBVariant& aValue) const {
  int32_t tableField = 0;
  if (!Active() || FState == dsSetKey || (IsEmpty() && !IsEditing())) return false;
  const TQDBFieldDef* f = FixedSlot(*LHandle, aField, tableField);
  if (!f || !(QDBIsIntegerFieldType(f->BaseFieldType) || QDBIsFloatFieldType(f->BaseFieldType))) return false;
  const uint8_t* record = LHandle->CurrentRecordBuffer();
  if (IsNull(uint32_t(tableField), record))
    aValue.Clear(f->BaseFieldType);
  else
    aValue.SetData(record + f->MemoryOffset, uint32_t(f->MemoryDataSize), f->BaseFieldType, false);
  return true;
}

void TQDBDataSet::WriteFieldValue(TQDBField& aField, const TQDBVariant& aValue) {
  CheckActive();
  if (FState == dsSetKey && FKeyWriteBuffer) {
    const int32_t tableField = LHandle->VisibleFieldDefs()[aField.Index()].FieldNoReference;
    // A key value may go only into a column of the current index. With index columns on table
    // fields 4 and 2, writing field 2 finds column 1 and marks entry 1 in FKeyAssigned; writing
    // field 3 raises 20019.
    const TQDBCursorIndexInfo* index =
        LHandle->TableData() ? LHandle->TableData()->FindIndexInfo(LHandle->IndexID()) : nullptr;
    int32_t column = -1;
    if (index)
      for (size_t c = 0; c < index->Columns.size(); ++c)
        if (index->Columns[c].FieldNo == tableField) column = int32_t(c);
    if (column < 0) QDBRaise(20019, SQDBFieldIsNotInTheCurrentIndex, {aField.FieldName()});
    LHandle->SetFieldValue(aValue, aField.Index(), false, FKeyWriteBuffer);
    if (FKeyAssigned && size_t(column) < FKeyAssigned->size()) (*FKeyAssigned)[size_t(column)] = true;
    // Key values are no record change, so FModified stays as it is and OnChange is not called.
    return;
  }
  if (!IsEditing()) QDBRaise(10007, SQDBDatasetNotInEditOrInsertMode);
  SetFieldValue(aValue, aField.Index(), false);
  FieldChanged(aField);
}

void TQDBDataSet::FieldChanged(TQDBField& aField) {
  FModified = true;
  // The handler is called after the value is stored, so it reads the new one. If it assigns to the
  // same field again, it is called again.
  if (aField.OnChange) aField.OnChange(aField);
}

void TQDBDataSet::GetFieldValue(TQDBVariant& aValue, int32_t aFieldNo, bool aDirectAccess) {
  CheckActive();
  TQDBLocalCursor* local = LocalCursor();
  const int32_t tableField =
      local ? local->TableFieldNo(aFieldNo, aDirectAccess)
            : (aDirectAccess ? aFieldNo : LHandle->VisibleFieldDefs()[aFieldNo].FieldNoReference);
  // Fields other than BLOBs are passed to the cursor with the caller's own number and access flag,
  // because the cursor does the translation itself. The table number worked out above serves the
  // type test and the BLOB path.
  if (!QDBIsBlobFieldType(LHandle->FieldDefs()[tableField].BaseFieldType)) {
    LHandle->GetFieldValue(aValue, aFieldNo, aDirectAccess);
    return;
  }
  // A BLOB: one buffer of the stream's size, read through a read stream.
  TQDBBlobFieldStream* s = CreateEngineStream(tableField, bomRead, !IsEditing());
  std::string bytes(size_t(s->GetSize()), '\0');
  int64_t got = 0;
  try {
    if (!bytes.empty()) got = s->Read(bytes.data(), int64_t(bytes.size()));
  } catch (...) {
    // The stream is closed before the error goes on, so a failed read does not leave it open in
    // the cursor.
    CloseEngineStream(s);
    throw;
  }
  CloseEngineStream(s);
  // The buffer was sized by GetSize, but only the bytes actually read count: 90 read out of 100
  // leave a value of 90 bytes, without zeros at the end.
  bytes.resize(size_t(got));
  // A BLOB without bytes reads as null when its slot is null.
  const bool null = IsNull(uint32_t(tableField), LHandle->CurrentRecordBuffer());
  // Both conditions are needed: an empty BLOB whose slot is not null comes back as an empty value,
  // so a cleared field and an empty one stay apart.
  if (null && bytes.empty()) {
    aValue.SetNull(LHandle->FieldDefs()[tableField].BaseFieldType);
    return;
  }
  aValue.SetAsBytes(bytes);
}

// The write used beneath WriteFieldValue. It marks the record modified but does not call OnChange,
// so code that calls it directly sets values without notifying handlers.
void TQDBDataSet::SetFieldValue(const TQDBVariant& aValue, int32_t aFieldNo, bool aDirectAccess) {
  CheckActive();
  if (!IsEditing()) QDBRaise(10007, SQDBDatasetNotInEditOrInsertMode);
  TQDBLocalCursor* local = LocalCursor();
  const int32_t tableField =
      local ? local->TableFieldNo(aFieldNo, aDirectAccess)
            : (aDirectAccess ? aFieldNo : LHandle->VisibleFieldDefs()[aFieldNo].FieldNoReference);
  if (!QDBIsBlobFieldType(LHandle->FieldDefs()[tableField].BaseFieldType)) {
    LHandle->SetFieldValue(aValue, aFieldNo, aDirectAccess);
    FModified = true;
    return;
  }
  if (aValue.IsNull()) {
    // Null clears the field: an empty write, then the slot's null flag.
    TQDBBlobFieldStream* s =
        LHandle->InternalCreateBlobStream(FState == dsInsert, FState == dsEdit, tableField, bomWrite, false);
    s->SetSize(0);
    CloseEngineStream(s);
    // The flag is set after the stream is closed, so that it has the last word on the slot.
    SetNull(true, uint32_t(tableField), LHandle->CurrentRecordBuffer());
    FModified = true;
    return;
  }
  // Binary values are taken byte for byte, and values of other types are stored as their ANSI
  // text.
  const std::string bytes = aValue.IsBlobDataType() || aValue.DataType() == bftBytes || aValue.DataType() == bftVarBytes
                                ? aValue.AsBytes()
                                : aValue.AsAnsiString();
  TQDBBlobFieldStream* s =
      LHandle->InternalCreateBlobStream(FState == dsInsert, FState == dsEdit, tableField, bomWrite, false);
  try {
    if (!bytes.empty()) s->Write(bytes.data(), int64_t(bytes.size()));
  } catch (...) {
    // The half-written stream is dropped: the field keeps its value.
    if (local) local->DropBLOBStreams(tableField);
    throw;
  }
  // Reached only when the write went through. On an error the stream is not closed in the ordinary
  // way, since that would hand a partial value to the record.
  CloseEngineStream(s);
  FModified = true;
}

void TQDBDataSet::CopyFieldValue(int32_t aSrcFieldNo, bool aUseDirectFieldAccess, TQDBDataSet& aDestDataset,
                                 int32_t aDestFieldNo) {
  CheckActive();
  aDestDataset.CheckActive();
  if (!aDestDataset.IsEditing()) QDBRaise(10007, SQDBDatasetNotInEditOrInsertMode);
  // A local cursor copies straight into the destination's cursor. Other cursors go through a
  // variant, which for a BLOB means holding the whole value in memory.
  if (TQDBLocalCursor* local = LocalCursor()) {
    local->CopyFieldValue(aSrcFieldNo, aUseDirectFieldAccess, aDestFieldNo, aDestDataset.LHandle);
  } else {
    TQDBVariant v;
    GetFieldValue(v, aSrcFieldNo, aUseDirectFieldAccess);
    aDestDataset.SetFieldValue(v, aDestFieldNo, aUseDirectFieldAccess);
  }
  // The cursor-to-cursor copy bypasses the destination's SetFieldValue, so the record is marked
  // here. Without this, CheckBrowseMode could cancel the copied values instead of posting them.
  aDestDataset.FModified = true;
}

void TQDBDataSet::GetDatabaseNameList(std::vector<std::string>& aList) {
  TQDBSessionList::Instance().SessionByName(FSessionName).GetDatabaseNames(aList);
}

// ---------------------------------------------------------------------------
// Locate, lookup

bool TQDBDataSet::Locate(const std::string& aKeyFields, const std::vector<TQDBVariant>& aKeyValues,
                         TQDBLocateOptions aOptions) {
  if (!Active()) QDBRaise(10271, SQDBCannotPerformLOCATEOnAClosedDataset);
  CheckBrowseMode();
  std::vector<std::string> names = QDBSplitFieldNames(aKeyFields);
  // Called for its error alone: an unknown name raises before any scroll event and before the
  // cursor moves.
  for (const std::string& n : names) FieldByName(n);
  const TQDBCursorPosition before = LHandle->SavePosition();
  bool found = false;
  DoEvent(BeforeScroll);
  try {
    found = LHandle->Locate(names, aKeyValues, (aOptions & loCaseInsensitive) != 0, (aOptions & loPartialKey) != 0);
  } catch (...) {
    // The search may have left the cursor anywhere, so position and buffer are both put back
    // before the error goes on.
    LHandle->RestorePosition(before);
    if (OnRecord(before)) LHandle->GetRecordBuffer(grmCurrent);
    throw;
  }
  if (found) {
    FEOF = FBOF = false;
    FInserted = false;
  } else {
    // The current record stays, as it was read.
    LHandle->RestorePosition(before);
    if (OnRecord(before)) LHandle->GetRecordBuffer(grmCurrent);
  }
  // Raised whether or not a record was found, so each BeforeScroll is paired unless an exception
  // intervenes.
  DoEvent(AfterScroll);
  return found;
}

std::vector<TQDBVariant> TQDBDataSet::Lookup(const std::string& aKeyFields,
                                             const std::vector<TQDBVariant>& aKeyValues,
                                             const std::string& aResultFields) {
  if (!Active()) QDBRaise(10271, SQDBCannotPerformLOCATEOnAClosedDataset);
  CheckBrowseMode();
  const std::vector<std::string> results = QDBSplitFieldNames(aResultFields);
  std::vector<TQDBField*> fields;
  for (const std::string& n : results) fields.push_back(&FieldByName(n));
  // One null for each requested field, and they stay null when nothing matches, so the result has
  // the length of the field list either way.
  std::vector<TQDBVariant> out(results.size());
  const TQDBCursorPosition before = LHandle->SavePosition();
  const bool wasEOF = FEOF, wasBOF = FBOF;
  bool found = false;
  try {
    found = LHandle->Locate(QDBSplitFieldNames(aKeyFields), aKeyValues, false, false);
    if (found) {
      // The flags are cleared for the moment because a BLOB read asks IsEmpty before it rereads
      // the record. The old values are put back on both ways out.
      FEOF = FBOF = false;
      for (size_t i = 0; i < fields.size(); ++i) GetFieldValue(out[i], fields[i]->Index(), false);
    }
  } catch (...) {
    FEOF = wasEOF;
    FBOF = wasBOF;
    LHandle->RestorePosition(before);
    if (OnRecord(before)) LHandle->GetRecordBuffer(grmCurrent);
    throw;
  }
  FEOF = wasEOF;
  FBOF = wasBOF;
  // Lookup leaves the current record as it was and raises no scroll events of its own, which sets
  // it apart from Locate.
  LHandle->RestorePosition(before);
  if (OnRecord(before)) LHandle->GetRecordBuffer(grmCurrent);
  return out;
}

// ---------------------------------------------------------------------------
// Filters

void TQDBDataSet::SetFilter(const std::string& aValue) {
  if (aValue == FFilter) return;
  // Done before the text changes: if posting a pending edit fails, the old filter stays both
  // stored and in force.
  if (Active()) CheckBrowseMode();
  FFilter = aValue;
  // While closed or unfiltered the text is only stored; Open or SetFiltered applies it later.
  if (Active() && FFiltered) {
    ApplyFilter();
    First();
  }
}

void TQDBDataSet::SetFiltered(bool aValue) {
  if (aValue == FFiltered) return;
  if (Active()) CheckBrowseMode();
  FFiltered = aValue;
  // Runs for both directions, since switching off must also remove the filters from the cursor and
  // show the whole set again.
  if (Active()) {
    ApplyFilter();
    First();
  }
}

void TQDBDataSet::SetFilterOptions(TQDBFilterOptions aValue) {
  if (aValue == FFilterOptions) return;
  if (Active()) CheckBrowseMode();
  FFilterOptions = aValue;
  if (Active() && FFiltered) {
    ApplyFilter();
    First();
  }
}

void TQDBDataSet::SetFilterData(const std::string& aText, TQDBFilterOptions aOptions) {
  // Sets text and options together, so the filter is applied once instead of twice. Unlike the
  // separate setters it does not compare with the old values, so equal ones also reapply the
  // filter and return to the first record.
  if (Active()) CheckBrowseMode();
  FFilter = aText;
  FFilterOptions = aOptions;
  if (Active()) {
    ApplyFilter();
    First();
  }
}

void TQDBDataSet::ApplyFilter() {
  if (FFiltered)
    ActivateFilters();
  else
    DeactivateFilters();
}

void TQDBDataSet::ActivateFilters() {
  CheckActive();
  // The previous filters are removed first, so an empty text or a missing handler does not leave
  // an old condition working.
  LHandle->DeactivateFilters();
  if (!FFilter.empty())
    LHandle->ActivateFilters(FFilter, (FFilterOptions & foCaseInsensitive) != 0,
                             (FFilterOptions & foNoPartialCompare) == 0);
  if (OnFilterRecord) {
    // The handler sees the record being tested as the dataset's current
    // record, in the filter state.
    LHandle->SetFilterRecord([this](TQDBCursor& aCursor, const uint8_t* aRecordBuffer) {
      uint8_t* current = aCursor.CurrentRecordBuffer();
      // The tested record is put over the current one while the handler runs, so the whole buffer
      // is saved and then restored on the normal and the exception path alike.
      std::vector<uint8_t> saved(current, current + aCursor.RecordBufferSize());
      // When the cursor tests the record already in its own buffer the copy is skipped, since
      // memcpy must not be given overlapping ranges.
      if (aRecordBuffer != current) std::memcpy(current, aRecordBuffer, saved.size());
      const TQDBDataSetState state = FState;
      const bool eof = FEOF, bof = FBOF;
      FState = dsFilter;
      // Filtering can run while both flags are set, for instance in First on a set seen as empty
      // so far. ReadFieldValue would then give the handler null for every field.
      FEOF = FBOF = false;
      bool keep = true;
      try {
        keep = OnFilterRecord(*this);
      } catch (...) {
        FState = state;
        FEOF = eof;
        FBOF = bof;
        std::memcpy(current, saved.data(), saved.size());
        throw;
      }
      FState = state;
      FEOF = eof;
      FBOF = bof;
      std::memcpy(current, saved.data(), saved.size());
      return keep;
    });
  }
}

void TQDBDataSet::DeactivateFilters() {
  CheckActive();
  LHandle->DeactivateFilters();
}

// ---------------------------------------------------------------------------
// BLOB streams

std::unique_ptr<TQDBBLOBStream> TQDBDataSet::CreateBlobStream(TQDBField& aField, TQDBBlobStreamMode aMode) {
  CheckActive();
  // The field's index is used against this dataset's field list below, so a field of another
  // dataset would pick an unrelated column.
  if (&aField.DataSet() != this) DatabaseError(QDBFormat("Field '%s' not found", {aField.FieldName()}));
  if (aMode != bmRead) {
    CheckWritable(10107);
    if (!IsEditing()) QDBRaise(10111, SQDBDatasetNotInEditOrInsertMode);
  }
  const TQDBBLOBOpenMode mode = aMode == bmRead ? bomRead : aMode == bmWrite ? bomWrite : bomReadWrite;
  const int32_t tableField = LHandle->VisibleFieldDefs()[aField.Index()].FieldNoReference;
  // The record is read again only while browsing. During an insert or edit the buffer holds the
  // user's unposted values, which a reread would replace.
  TQDBBlobFieldStream* s = CreateEngineStream(tableField, mode, !IsEditing() && !IsEmpty());
  return std::make_unique<TQDBBLOBStream>(aField, s, aMode);
}

TQDBBlobFieldStream* TQDBDataSet::CreateEngineStream(int32_t aTableField, TQDBBLOBOpenMode aMode, bool aReadCurrent) {
  // Each refresh lands on a record that existed a moment before; only a
  // run of deletions by others can make it vanish again.
  constexpr int kMaxRefreshes = 100;
  // With the limit of 100 there can be 101 attempts: the one made after the hundredth refresh
  // passes its error on. Since Refresh may settle on a neighbour when the record has gone, the
  // stream returned can belong to a different record than the first attempt.
  for (int refreshes = 0;; ++refreshes) {
    try {
      return LHandle->InternalCreateBlobStream(FState == dsInsert, FState == dsEdit, aTableField, aMode,
                                               aReadCurrent && !IsEmpty());
    } catch (const EQDBException& e) {
      // 10019: the record read again was not there any more.
      if (e.NativeError() != 10019 || !aReadCurrent || IsEditing() || refreshes >= kMaxRefreshes) throw;
    }
    Refresh();
  }
}

void TQDBDataSet::CloseBlob(TQDBField& aField) {
  CheckActive();
  const int32_t tableField = LHandle->VisibleFieldDefs()[aField.Index()].FieldNoReference;
  // The writers on this field are told first, so that none of them later closes an engine stream
  // dropped below. Their bytes are given up, not stored.
  for (TQDBBLOBStream* s : FStreams)
    if (s->LEngineStream && s->LEngineStream->FieldNo() == tableField && s->FMode != bmRead)
      s->LEngineStream = nullptr;
  if (TQDBLocalCursor* local = LocalCursor()) local->DropBLOBStreams(tableField);
}

// ---------------------------------------------------------------------------
// SQL layer

void TQDBDataSet::SetSQLFilter(TQDBRecordCondition* aFilterExpr, void* aParentQueryAO, TQDBCursor* aParentCursor) {
  CheckActive();
  LHandle->SetSQLFilter(aFilterExpr, aParentQueryAO, aParentCursor);
}

void TQDBDataSet::ApplyProjection(const std::vector<std::string>& aFieldNamesList,
                                  const std::vector<std::string>& aAliasList) {
  CheckActive();
  CheckBrowseMode();
  LHandle->ApplyProjection(aFieldNamesList, aAliasList);
  // The projection changes which fields are visible and in what order, so the field objects are
  // made anew to match. References to the earlier ones must not be kept across this call.
  RebuildFields();
}
