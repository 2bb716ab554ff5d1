// QDBToolMaintenance: what `qdb compact`, `qdb repair` and `qdb passwd`
// share. Each runs one whole-file operation of the engine's database object
// (QDBRebuild.h) on a file: the file is rebuilt under a private name beside
// it, the result passes every check of `qdb check` before it replaces
// anything, and a file that any connection holds open is refused.
//
// While the operation runs, standard error shows a progress bar when it is
// a terminal; the last line on standard output gives the file's size before
// and after.
//
// Thread safety: one thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "QDBMain.h"
#include "QDBTool.h"

// A closed database object on aFileName for one maintenance operation:
// silent (no questions), its password that of --password-file (and
// --cipher) when given, and the full check of `qdb check` on every rebuilt
// file before it replaces anything.
std::unique_ptr<TQDBDatabase> QDBToolMaintenanceDatabase(const std::string& aFileName, const TQDBToolArgs& aArgs);

// Runs aOperation (which returns true when the file was replaced) with the
// progress of aEvents shown as a bar; prints "FILE: N bytes before, M bytes
// after" when it succeeded. The exit code: 0 on success, 1 otherwise.
int QDBToolRunMaintenance(const std::string& aCommand, TQDBDatabase& aDb, TQDBProgressEvents& aEvents,
                          const std::function<bool()>& aOperation);
