// Opening a database file for inspection by qdb info and qdb pages.
//
// The file is opened read-only, so nothing is written to it (a commit that
// a crash interrupted is read around through its journal, not repaired).
// The headers and the free-space map are never encrypted, so an encrypted
// file is inspected without its password: its data pages stay unread.
#pragma once

#include <memory>
#include <string>

#include "QDBDiskPageManager.h"

std::unique_ptr<TQDBDiskPageManager> QDBOpenForInspection(const std::string& aFileName, bool& aRepairNeeded);
