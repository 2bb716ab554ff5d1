// QDBTool: the command table of the qdb program.
//
// Each subcommand lives in its own source file and registers itself with a
// static TQDBToolCommand object; main() dispatches on the first argument.
// A command returns the process exit code; errors are reported on stderr as
// one line and give a non-zero code.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct TQDBToolCommand {
  using Handler = std::function<int(const std::vector<std::string>& Args)>;
  TQDBToolCommand(std::string Name, std::string Usage, std::string Summary, Handler Run);
  std::string Name, Usage, Summary;
  Handler Run;
};

const std::vector<const TQDBToolCommand*>& QDBToolCommands();

// Helpers for commands: value of "--name V" options and plain arguments.
struct TQDBToolArgs {
  explicit TQDBToolArgs(const std::vector<std::string>& Args, const std::vector<std::string>& ValueOptions = {});
  std::vector<std::string> Positional;
  bool Has(const std::string& Option) const;
  std::string Value(const std::string& Option, const std::string& Default = {}) const;
  std::vector<std::pair<std::string, std::string>> Options;
};
