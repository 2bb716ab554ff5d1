// qdb info: every header field of a database file and the map's counts.
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "QDBCatalogueCheck.h"
#include "QDBDiskPageManager.h"
#include "QDBTool.h"
#include "QDBToolPassword.h"

namespace {

// Prints the header fields, commit state, journal state and page counts of one database file. Run
// first collects what lies outside the two headers (the last object ID, the map's counts, the
// journal's images) and then writes the report in one chain. The catalogue comes last, and only
// when the file is unencrypted or a password was given. Hex serves the control block line.
std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    // Two digits for each byte, with a leading zero: the bytes 10 and 255 become "0aff". The
    // digits and the terminator fit in b.
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

int Run(const std::vector<std::string>& aArgs) {
  TQDBToolArgs args(aArgs, kQDBPasswordOptions);
  if (args.Positional.size() != 1) throw std::runtime_error("usage: qdb info FILE [--password-file F]");
  // Set through the reference by the opening call and only printed: a file that needs repair is
  // still described.
  bool repair = false;
  auto m = QDBOpenForInspection(args.Positional[0], repair, &args);
  const TQDBDBHeader& h = m->DBHeader();
  const TQDBCryptoHeader& c = m->CryptoHeader();
  uint8_t id[4];
  // The last object ID is no field of the decoded header; its four raw bytes are read from their
  // own offset and decoded by QDBGetI32 when printed.
  m->DatabaseFile()->ReadBuffer(id, 4, m->OffsetToLastObjectID(), 30400);
  int64_t used = 0, freePages = 0;
  m->FreeSpaceManager()->CountPages(used, freePages);
  std::vector<TQDBJournalImage> images;
  // The images are read only to be counted; hot decides whether the count or "none" is shown.
  bool hot = TQDBRollbackJournal::ReadHot(TQDBRollbackJournal::JournalFileName(args.Positional[0]),
                                          m->OffsetToDBHeader(), images);
  char version[32];
  std::snprintf(version, sizeof version, "%.2f", h.Version);
  // The signature is built with an explicit length of 16, so it needs no terminator. A
  // WriteChangesState of 2 counts as clean and every other value as dirty. The cipher's name is
  // looked up only after QDBIsCryptoAlgorithm accepts the number, so an unknown one is reported as
  // such; an unencrypted file shows the bare number.
  std::cout << "File:                 " << args.Positional[0] << "\n"
            << "Base offset:          " << m->OffsetToDBHeader() << "\n"
            << "Signature:            " << std::string(h.Signature, 16) << "\n"
            << "HeaderSize:           " << h.HeaderSize << "\n"
            << "Version:              " << version << "\n"
            << "PageSize:             " << h.PageSize << "\n"
            << "PageCountInExtent:    " << h.PageCountInExtent << "\n"
            << "TotalPageCount:       " << h.TotalPageCount << "\n"
            << "LastUsedPageNo:       " << h.LastUsedPageNo << "\n"
            << "State:                " << h.State << "\n"
            << "WriteChangesState:    " << int(h.WriteChangesState)
            << (h.WriteChangesState == 2 ? " (clean)" : " (dirty: a commit did not finish)") << "\n"
            << "Encrypted:            " << (h.Encrypted ? "yes" : "no") << "\n"
            << "CryptoHeaderSize:     " << c.CryptoHeaderSize << "\n"
            << "CryptoAlgorithm:      " << int(c.CryptoAlgorithm)
            << (!h.Encrypted                              ? std::string()
                : QDBIsCryptoAlgorithm(c.CryptoAlgorithm) ? std::string(" (") +
                                                                QDBCryptoAlgorithmInfo(TQDBCryptoAlgorithm(c.CryptoAlgorithm)).Name + ")"
                                                          : std::string(" (unknown cipher)"))
            << "\n"
            << "CryptoMode:           " << int(c.CryptoMode) << "\n"
            << "ControlBlock:         " << Hex(c.ControlBlock, 8) << "...\n"
            << "ControlBlockCRC:      " << c.ControlBlockCRC << "\n"
            << "LockedByteSize:       " << m->LockedBytes().LockedByteSize << "\n"
            << "LastObjectID:         " << QDBGetI32(id) << "\n"
            << "First page at:        " << m->OffsetToFirstPage() << "\n"
            << "Repair needed:        " << (repair ? "yes" : "no") << "\n"
            << "Journal:              "
            << (hot ? std::to_string(images.size()) +
                          " images of an interrupted commit (shown as before it; undone at the next writable open)"
                    : std::string("none"))
            << "\n"
            << "Pages used (map):     " << used << "\n"
            << "Pages free (map):     " << freePages << "\n";
  // The catalogue's pages are encrypted with the rest of the data.
  if (h.Encrypted && !QDBToolHasPassword(args))
    std::cout << "Catalogue:            encrypted, not shown\n";
  else
    for (const std::string& line : QDBDescribeCatalogue(m.get())) std::cout << "Catalogue:            " << line << "\n";
  // A needed repair or an interrupted commit is part of the report, not a failure, so the exit
  // code is 0 here too.
  return 0;
}

const TQDBToolCommand kInfo("info", "info FILE [--password-file F]", "Show the header fields, commit state and page counts of a database file.",
                            Run);

}  // namespace
