// QBAttachments: the file attached to an item (InfoTree.Attach with its
// name in AttachName and the mark 49 in StateIconIndex) and the item
// properties the properties dialog edits (name, caption colour, image).
//
// What callers may rely on:
// - AttachFile reads the whole file before it touches the record, so a
//   file that cannot be read changes nothing; it asks ConfirmReplace when
//   the item has an attachment and ConfirmBigFile when the file is larger
//   than kBigAttachmentSize (the full 64-bit size), and stops on No.
// - SaveAttachment writes through a new file beside the target that is
//   renamed over it, so a failed save leaves the target as it was; an
//   existing target is replaced only when ConfirmOverwrite says yes.
// - AttachmentBaseName gives only the base name of a stored AttachName
//   (no folder, never "." or ".."), so what a file stores cannot choose
//   where a save goes.
// - Every change is posted at once and the tree model follows.
//
// Errors: EQBFileError for files, engine errors of the post pass through.
//
// Thread safety: one thread at a time, with its notes file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class TQBNoteTree;

constexpr int64_t kBigAttachmentSize = 5242880;

struct TQBAttachQuestions {
  // Both default to yes when not set.
  std::function<bool()> ConfirmReplace;
  std::function<bool(int64_t aSize)> ConfirmBigFile;
};

// Whether the file was attached (false: a question was answered No).
bool AttachFile(TQBNoteTree& aTree, int64_t aID, const std::string& aPath, const TQBAttachQuestions& aQuestions = {});
void DetachFile(TQBNoteTree& aTree, int64_t aID);
// The attached bytes; nothing when the item has no attachment.
std::optional<std::string> AttachmentBytes(TQBNoteTree& aTree, int64_t aID);
// Whether the file was written (false: overwriting was refused).
bool SaveAttachment(TQBNoteTree& aTree, int64_t aID, const std::string& aTarget,
                    const std::function<bool()>& aConfirmOverwrite = {});
std::string AttachmentBaseName(const std::string& aStoredName);

// The properties dialog's values.
struct TQBItemProperties {
  std::u16string Name;
  uint32_t Color = 0;     // black when the item has no colour
  int32_t IconIndex = -1;
  std::optional<std::u16string> AttachName;
  // Set when the name was edited.
  bool Modified = false;
};
TQBItemProperties ReadProperties(TQBNoteTree& aTree, int64_t aID);
// Writes the colour (always), the image (0 counts as none) and, when
// Modified and not empty, the name; posts.
void ApplyProperties(TQBNoteTree& aTree, int64_t aID, const TQBItemProperties& aProperties);
