// QDBToolPassword: passwords and ciphers for the qdb commands.
//
// A password never comes from the command line, where other users can read
// it: `--password-file F` names a file holding it as UTF-8 (one trailing line
// end is dropped), or `-` for standard input. `--cipher NAME` takes an
// algorithm name with or without its prefix, in any letter case
// (craRijndael_128, rijndael_128).
#pragma once

#include <memory>
#include <string>

#include "QDBDiskPageManager.h"
#include "QDBExcept.h"
#include "QDBSecurity.h"
#include "QDBTool.h"

// The value options the password helpers read, for TQDBToolArgs.
extern const std::vector<std::string> kQDBPasswordOptions;

// The algorithm named by --cipher (Default when absent); unknown names fail.
TQDBCryptoAlgorithm QDBToolCipher(const TQDBToolArgs& aArgs, TQDBCryptoAlgorithm aDefault = craRijndael_128);
// True when --password-file was given.
bool QDBToolHasPassword(const TQDBToolArgs& aArgs);
// The password read from --password-file, with the algorithm of --cipher.
// An empty password fails.
TQDBPassword QDBToolReadPassword(const TQDBToolArgs& aArgs);
// The password in the file aSource ("-": standard input), read once.
TQDBPassword QDBToolReadPasswordFile(const std::string& aSource, TQDBCryptoAlgorithm aAlgorithm);

// Refuses, with a message a user understands, a name that is no database
// file: a directory, a missing file, a file too short for the headers.
void QDBToolCheckDatabaseFile(const std::string& aFileName);
// Rethrows an engine failure to open aFileName in words a user
// understands where the cause is plain: no signature (named, the bytes
// found are not printed: they may be anything), a file shorter than its
// header says. Other failures are rethrown as they are.
[[noreturn]] void QDBToolRethrowOpenFailure(const std::string& aFileName, const EQDBException& aError);

// Opens a database file for inspection, read-only, so nothing is written (a
// commit a crash interrupted is read around through its journal, not
// repaired). With --password-file the data pages of an encrypted file are
// decrypted with it (a wrong password fails with 30445); without it, headers
// and the free-space map, which are never encrypted, are still readable, and
// data pages are not. A password file given for a file without a password
// gets a notice on stderr.
std::unique_ptr<TQDBDiskPageManager> QDBOpenForInspection(const std::string& aFileName, bool& aRepairNeeded,
                                                          const TQDBToolArgs* aArgs = nullptr);
// The same with a password already read (null: none).
std::unique_ptr<TQDBDiskPageManager> QDBOpenForInspection(const std::string& aFileName, bool& aRepairNeeded,
                                                          const TQDBPassword* aPassword);
