// What the notes program's test suites share: storing bytes of their own
// choosing as a note's body, as a damaged or foreign file would hold them.
// The program itself never writes a body it has not checked.
//
// Thread safety: one thread at a time, with its notes file.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "QBNoteTree.h"
#include "QBNotesFile.h"

namespace QBTest {

// Writes aBytes into Info of item aID and posts.
inline void StoreRawBody(TQBNotesFile& aFile, TQBNoteTree& aTree, int64_t aID, const std::string& aBytes) {
  if (!aTree.Select(aID)) throw std::runtime_error("no item " + std::to_string(aID));
  TQDBTable& t = aFile.InfoTreeTable();
  t.Edit();
  {
    auto s = t.CreateBlobStream(t.FieldByName("Info"), bmWrite);
    s->Write(aBytes.data(), int64_t(aBytes.size()));
  }
  t.Post();
}

}  // namespace QBTest
