/*
 * Turns the program's arguments into flags and file names, then picks the notes file to open at
 * start from them and the auto-open setting.
 */
#include "QBCommandLine.h"

#include "QBFileUtils.h"

TQBCommandLine ParseCommandLine(const std::vector<std::string>& aArgs) {
  TQBCommandLine cmd;
  bool options = true;
  for (const std::string& a : aArgs) {
    if (options && a == "--") {
      options = false;
    } else if (options && (a == "--help" || a == "-h")) {
      cmd.Help = true;
    } else if (options && a == "--version") {
      cmd.Version = true;
    } else if (options && a.size() > 1 && a[0] == '-') {
      // Only the first unknown option is kept, and parsing goes on. A lone "-" is too short for an
      // option and counts as a file.
      if (cmd.Error.empty()) cmd.Error = "unknown option: " + a;
    } else {
      cmd.Files.push_back(a);
    }
  }
  return cmd;
}

std::string CommandLineUsage() {
  return "usage: quirebook [--help] [--version] [--] [FILE.qbk]\n"
         "Opens the notes file FILE.qbk, or the auto-open file of the settings.\n";
}

std::string ChooseStartFile(const TQBCommandLine& aCmd, const std::string& aAutoOpenFile,
                            const std::function<bool(const std::string&)>& aExists) {
  // An empty path never exists; without aExists the test is FileExists.
  auto exists = [&](const std::string& p) { return !p.empty() && (aExists ? aExists(p) : FileExists(p)); };
  if (aCmd.Files.empty()) return exists(aAutoOpenFile) ? aAutoOpenFile : std::string();
  return exists(aCmd.Files.front()) ? aCmd.Files.front() : std::string();
}
