#include "QBNoteBody.h"

#include "QBNotesFile.h"
#include "QDBPlatform.h"
#include "RVExport.h"
#include "RVFile.h"
#include "RVImport.h"

namespace {

std::string ReadInfo(TQDBTable& aTable) {
  TQDBField& f = aTable.FieldByName("Info");
  if (f.IsNull()) return {};
  auto s = aTable.CreateBlobStream(f, bmRead);
  std::string bytes(size_t(s->GetSize()), '\0');
  if (!bytes.empty()) s->Read(bytes.data(), int64_t(bytes.size()));
  return bytes;
}

}  // namespace

TRVDocument QBPlainTextDocument(const std::u16string& aText) {
  TRVDocument doc;
  RVSetPlainText(doc, aText);
  return doc;
}

std::string QBBodyFromFileBytes(const std::string& aBytes) {
  if (aBytes.empty()) return {};
  try {
    TRVDocument probe;
    RVFLoad(aBytes, probe);
    return aBytes;
  } catch (const ERVFError&) {
  }
  // A text file's final line end ends its last line; it starts no empty
  // paragraph.
  std::string text = aBytes;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return RVFSave(QBPlainTextDocument(QDBUtf8ToWide(text)));
}

TQBNoteBody::TQBNoteBody(TQBNotesFile& aFile) : LFile(aFile) {}

void TQBNoteBody::Clear() {
  FItemID = -1;
  FDocument = TRVDocument();
  FReadOnly = false;
  FModified = false;
  FNotice.clear();
  FStored.clear();
}

void TQBNoteBody::LoadCurrent() {
  Clear();
  TQDBTable& t = LFile.InfoTreeTable();
  if (!t.Active() || t.IsEmpty() || t.Eof()) return;
  FItemID = t.FieldByName("ID").AsLargeInt();
  std::string bytes = ReadInfo(t);
  FStored = bytes;
  if (bytes.empty()) return;
  std::string why;
  TRVLoadSource source = RVLoadNoteBody(bytes, FDocument, RVFEditorOptions(), &why);
  if (source != lsRVF) {
    FReadOnly = true;
    FNotice = "The note body is damaged and is shown read-only; it is kept as it is stored";
    if (!why.empty()) FNotice += " (" + why + ")";
  }
}

bool TQBNoteBody::Load(int64_t aID) {
  if (!LFile.LocateItem(aID)) {
    Clear();
    return false;
  }
  LoadCurrent();
  return true;
}

void TQBNoteBody::CheckWritable() const {
  if (FReadOnly) throw EQBNotesError(FNotice);
  if (FItemID == -1) throw EQBNotesError("No note is loaded");
}

std::u16string TQBNoteBody::Text() const { return RVGetPlainText(FDocument); }

void TQBNoteBody::SetText(const std::u16string& aText) {
  CheckWritable();
  RVSetPlainText(FDocument, aText);
  FModified = true;
}

void TQBNoteBody::SetRVF(const std::string& aBytes) {
  CheckWritable();
  TRVDocument doc;
  RVFLoad(aBytes, doc);
  FDocument = std::move(doc);
  FModified = true;
}

std::string TQBNoteBody::RVF() const { return RVFSave(FDocument); }

bool TQBNoteBody::Store() {
  if (!FModified || FReadOnly || FItemID == -1) return false;
  WriteInfo(RVFSave(FDocument));
  FModified = false;
  return true;
}

bool TQBNoteBody::StoreRVF(const std::string& aBytes) {
  if (FReadOnly || FItemID == -1) return false;
  WriteInfo(aBytes);
  FStored = aBytes;
  FModified = false;
  return true;
}

void TQBNoteBody::WriteInfo(const std::string& aBytes) {
  TQDBTable& t = LFile.InfoTreeTable();
  // Storing is part of leaving the note: the record may be in the edit
  // state already (a pending edit of this very item).
  if (!(t.State() == dsEdit && t.FieldByName("ID").AsLargeInt() == FItemID) && !LFile.LocateItem(FItemID))
    throw EQBNotesError("The note's item is gone");
  if (!t.IsEditing()) t.Edit();
  try {
    {
      auto s = t.CreateBlobStream(t.FieldByName("Info"), bmWrite);
      if (!aBytes.empty()) s->Write(aBytes.data(), int64_t(aBytes.size()));
    }
    t.Post();
  } catch (...) {
    if (t.IsEditing()) t.Cancel();
    throw;
  }
}
