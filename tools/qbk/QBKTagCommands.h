// The tag and search commands of qbk:
//
//   qbk tags FILE [--json]           every tag with the items that carry it
//   qbk tag FILE ID TAG              give the item the tag (made when new)
//   qbk untag FILE ID TAG            take the tag from the item
//   qbk search FILE TEXT [--captions [--exact]] [--json]
//
// search looks in note bodies unless --captions is given; it only reads:
// the result table the desktop program fills is not written. Notes whose
// body cannot be read are named on stderr.
//
// Thread safety: one thread (the tool's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TQBNotesFile;
class TQBNoteTree;

struct TQBKTagCommand {
  const std::vector<std::string>& Positional;  // command, file, arguments
  bool Json = false;
  bool Captions = false;
  bool Exact = false;
  // The tool's JSON string literal writer and item key reader (which
  // refuses what is no number).
  std::string (*JsonString)(const std::string&) = nullptr;
  int64_t (*ParseID)(const std::string&) = nullptr;
};

// Runs the command when it is one of these (true); false for other
// commands. Throws std::invalid_argument for wrong arguments and
// std::runtime_error for refusals.
bool RunTagCommand(const TQBKTagCommand& aCommand, TQBNotesFile& aFile, TQBNoteTree& aTree);
// The usage lines of these commands.
extern const char* const kTagCommandsUsage;
