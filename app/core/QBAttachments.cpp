/*
 * Moves files into and out of the attachment fields of a note item, and reads or writes the item's
 * editable properties. The operations that take an ID first make that item the current record
 * through SelectItem, because the field calls act on the table's current record. Changes then run
 * as edit, set fields and post, with a cancel and rethrow on failure, and end by refreshing the
 * item in the tree. Saving goes the other way: the blob is read into memory, then written to disk
 * through a temporary file.
 */
#include "QBAttachments.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "QBFileUtils.h"
#include "QBNoteTree.h"
#include "QBNotesFile.h"
#include "QDBPlatform.h"

namespace {

// An unknown ID throws, so callers can use the returned table without a check of their own.
TQDBTable& SelectItem(TQBNoteTree& aTree, int64_t aID) {
  if (!aTree.Select(aID)) throw EQBTreeError("No item with ID " + std::to_string(aID));
  return aTree.File().InfoTreeTable();
}

std::string ReadWholeFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  if (!in) throw EQBFileError("Cannot open file \"" + aPath + "\". " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw EQBFileError("Cannot read file \"" + aPath + "\"");
  return bytes;
}

// Writes aBytes to a new file beside aTarget and renames it over aTarget.
void WriteFileReplacing(const std::string& aTarget, const std::string& aBytes) {
  std::filesystem::path target(aTarget);
  // A bare name such as "a.txt" has no parent path, so the current folder is used. Staying in the
  // target's folder keeps the later rename within one directory.
  std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = (dir / ("." + target.filename().string() + "." + std::to_string(rd()) + ".tmp")).string();
    // O_EXCL makes the open fail when the name is taken. Only that error is worth another random
    // number; any other one ends the loop.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw EQBFileError("Cannot create file \"" + aTarget + "\". " + std::strerror(errno));
  size_t done = 0;
  bool ok = true;
  while (ok && done < aBytes.size()) {
    // A write may take fewer bytes than asked for, so the loop goes on from done. An interrupted
    // call is repeated, and a return of zero counts as failure.
    ssize_t n = ::write(fd, aBytes.data() + done, aBytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += size_t(n);
  }
  // The bytes must be on disk before the rename, or a crash could leave the target's name on
  // incomplete data.
  if (ok && ::fsync(fd) != 0) ok = false;
  int err = errno;
  if (::close(fd) != 0) ok = false;
  // The rename is tried only when every earlier step worked, so a failure up to here has not
  // touched the target.
  if (!ok || ::rename(tmp.c_str(), aTarget.c_str()) != 0) {
    if (ok) err = errno;
    ::unlink(tmp.c_str());
    throw EQBFileError("Cannot write file \"" + aTarget + "\". " + std::strerror(err));
  }
}

}  // namespace

// Cuts after the last separator of either kind: "C:\docs\a.txt" gives "a.txt". A name that ends in
// a separator gives an empty result, as do "." and "..", so callers must be ready for an empty
// name.
std::string AttachmentBaseName(const std::string& aStoredName) {
  // Stored names come from files written elsewhere: both separators count.
  size_t cut = aStoredName.find_last_of("/\\");
  std::string base = cut == std::string::npos ? aStoredName : aStoredName.substr(cut + 1);
  if (base == "." || base == "..") base.clear();
  return base;
}

bool AttachFile(TQBNoteTree& aTree, int64_t aID, const std::string& aPath, const TQBAttachQuestions& aQuestions) {
  TQDBTable& t = SelectItem(aTree, aID);
  if (!t.FieldByName("AttachName").IsNull() && aQuestions.ConfirmReplace && !aQuestions.ConfirmReplace())
    return false;
  int64_t size = GetFileSize64(aPath);
  if (size < 0) throw EQBFileError("Cannot open file \"" + aPath + "\". No such file");
  // The limit itself is not big: a file of exactly 5242880 bytes is attached without a question.
  if (size > kBigAttachmentSize && aQuestions.ConfirmBigFile && !aQuestions.ConfirmBigFile(size)) return false;
  std::string bytes = ReadWholeFile(aPath);
  // The questions may have moved nothing, but the read may have taken a
  // while: make sure the item is still the current record.
  SelectItem(aTree, aID);
  if (!t.IsEditing()) t.Edit();
  try {
    {
      auto s = t.CreateBlobStream(t.FieldByName("Attach"), bmWrite);
      // An empty file writes no bytes but is still an attachment, because AttachName below is what
      // marks the item as having one.
      if (!bytes.empty()) s->Write(bytes.data(), int64_t(bytes.size()));
    }
    t.FieldByName("AttachName").SetAsString(std::filesystem::path(aPath).filename().string());
    t.FieldByName("StateIconIndex").SetAsInteger(kAttachStateIcon);
    t.Post();
  } catch (...) {
    // Leaves edit mode, so a failed change does not stay pending on the shared table.
    if (t.IsEditing()) t.Cancel();
    throw;
  }
  aTree.RefreshItem(aID);
  return true;
}

void DetachFile(TQBNoteTree& aTree, int64_t aID) {
  TQDBTable& t = SelectItem(aTree, aID);
  if (!t.IsEditing()) t.Edit();
  try {
    t.FieldByName("Attach").Clear();
    t.FieldByName("AttachName").Clear();
    t.FieldByName("StateIconIndex").SetAsInteger(-1);
    t.Post();
  } catch (...) {
    if (t.IsEditing()) t.Cancel();
    throw;
  }
  aTree.RefreshItem(aID);
}

std::optional<std::string> AttachmentBytes(TQBNoteTree& aTree, int64_t aID) {
  TQDBTable& t = SelectItem(aTree, aID);
  if (t.FieldByName("AttachName").IsNull()) return std::nullopt;
  TQDBField& f = t.FieldByName("Attach");
  // A name without a blob is an attachment of zero bytes, which callers can tell from the nullopt
  // of an item without one.
  if (f.IsNull()) return std::string();
  auto s = t.CreateBlobStream(f, bmRead);
  std::string bytes(size_t(s->GetSize()), '\0');
  if (!bytes.empty()) s->Read(bytes.data(), int64_t(bytes.size()));
  return bytes;
}

bool SaveAttachment(TQBNoteTree& aTree, int64_t aID, const std::string& aTarget,
                    const std::function<bool()>& aConfirmOverwrite) {
  std::optional<std::string> bytes = AttachmentBytes(aTree, aID);
  if (!bytes) throw EQBNotesError("The item has no attached file");
  // Unlike the questions of AttachFile, a missing callback here means No: an existing target is
  // then left alone.
  if (std::filesystem::exists(aTarget) && !(aConfirmOverwrite && aConfirmOverwrite())) return false;
  WriteFileReplacing(aTarget, *bytes);
  return true;
}

TQBItemProperties ReadProperties(TQBNoteTree& aTree, int64_t aID) {
  TQDBTable& t = SelectItem(aTree, aID);
  TQBItemProperties p;
  p.Name = t.FieldByName("Name").AsWideString();
  TQDBField& color = t.FieldByName("FontColor");
  // Text that is not a valid colour reads as 0, the same as no colour.
  if (!color.IsNull()) p.Color = TryHexToColor(color.AsString()).value_or(0);
  TQDBField& icon = t.FieldByName("IconIndex");
  p.IconIndex = icon.IsNull() ? -1 : icon.AsInteger();
  TQDBField& attach = t.FieldByName("AttachName");
  if (!attach.IsNull()) p.AttachName = attach.AsWideString();
  return p;
}

void ApplyProperties(TQBNoteTree& aTree, int64_t aID, const TQBItemProperties& aProperties) {
  TQDBTable& t = SelectItem(aTree, aID);
  if (!t.IsEditing()) t.Edit();
  try {
    t.FieldByName("FontColor").SetAsString(ColorToHex(aProperties.Color));
    // The first image stands for "none": it cannot be chosen.
    int32_t icon = aProperties.IconIndex == 0 ? -1 : aProperties.IconIndex;
    t.FieldByName("IconIndex").SetAsInteger(icon);
    if (aProperties.Modified && !aProperties.Name.empty()) t.FieldByName("Name").SetAsWideString(aProperties.Name);
    t.Post();
  } catch (...) {
    if (t.IsEditing()) t.Cancel();
    throw;
  }
  aTree.RefreshItem(aID);
}
