// QDBToolCheck: the checks of `qdb check` for other commands, which run
// them on a file before it replaces another (compact, repair, passwd).
//
// Thread safety: one thread; the file is opened read-only for the call.
#pragma once

#include <string>
#include <vector>

#include "QDBSecurity.h"

// The errors `qdb check` would report for the file, one line each (leaks
// are not errors); empty when the file is sound. aPassword decrypts an
// encrypted file (null: a file without a password). Never throws: a file
// that cannot be opened gives one line saying why.
std::vector<std::string> QDBToolCheckErrors(const std::string& aFileName, const TQDBPassword* aPassword);
