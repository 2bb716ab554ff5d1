// qdb pages: one line per page of a database file, from the page headers
// (which are never encrypted) and the free-space map.
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "QDBDiskPageManager.h"
#include "QDBTool.h"
#include "QDBToolPassword.h"

namespace {

// Walks the page numbers from 0 up to TotalPageCount and prints a line for each, joining what the
// page's own header says with what the free-space map says.
int Run(const std::vector<std::string>& aArgs) {
  TQDBToolArgs args(aArgs, kQDBPasswordOptions);
  if (args.Positional.size() != 1) throw std::runtime_error("usage: qdb pages FILE [--password-file F]");
  bool repair = false;
  auto m = QDBOpenForInspection(args.Positional[0], repair, &args);
  auto* fsm = m->FreeSpaceManager();
  // The column widths repeat those of the row format below; change both together.
  std::printf("%-8s %-26s %8s %8s %11s %s\n", "page", "type", "next", "object", "state", "map");
  uint8_t b[TQDBDiskPageHeader::kSize];
  for (int32_t no = 0; no < m->DBHeader().TotalPageCount; ++no) {
    m->ReadPageRegion(b, no, 0, sizeof b);
    TQDBDiskPageHeader h;
    h.Decode(b);
    // A type number past ptTableIndex has no name here and is shown in parentheses, so a damaged
    // header still gets its line.
    std::string type = h.PageType <= ptTableIndex ? PageTypeName(h.PageType) : "(" + std::to_string(h.PageType) + ")";
    std::printf("%-8d %-26s %8d %8d %11d %s\n", no, type.c_str(), h.NextPageNo, h.ObjectID, h.State,
                fsm->GetPageUsageFromPFS(no) ? "used" : "free");
  }
  return 0;
}

const TQDBToolCommand kPages("pages", "pages FILE [--password-file F]",
                             "List every page: number, type, next page, object id, state and map bit.", Run);

}  // namespace
