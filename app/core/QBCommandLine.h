// QBCommandLine: the program's command line and the choice of the notes
// file to open at start.
//
//   quirebook [FILE]         FILE: a notes file to open (further
//                            arguments are ignored)
//   quirebook --help | --version
// "--" ends the options, so a file named like an option can be given.
//
// Thread safety: pure functions, safe for concurrent use.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct TQBCommandLine {
  std::vector<std::string> Files;  // the arguments that are no options, in order
  bool Help = false;
  bool Version = false;
  std::string Error;  // an unknown option, else empty
};

// aArgs without the program name.
TQBCommandLine ParseCommandLine(const std::vector<std::string>& aArgs);
std::string CommandLineUsage();

// The notes file to open at start: with no file argument the auto-open
// file when it exists; with one, the first argument when it exists (the
// auto-open file is then ignored); else empty.
std::string ChooseStartFile(const TQBCommandLine& aCmd, const std::string& aAutoOpenFile,
                            const std::function<bool(const std::string&)>& aExists = {});
