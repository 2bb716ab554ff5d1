/*
 * Holds the table of commands, the parser for their arguments and the program's entry point.
 * Command objects enter themselves in the registry as they are constructed, so by the time main
 * runs the table is filled. main handles help and version itself, then hands the remaining
 * arguments to the command whose name matches the first one. Its return value becomes the exit
 * code, and a standard exception becomes one line on stderr.
 */
#include "QDBTool.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>

#ifndef QB_VERSION
#define QB_VERSION "0.0.0"
#endif

namespace {
std::vector<const TQDBToolCommand*>& Registry() {
  // Built on the first call, because command objects in other source files may be constructed
  // before this file's own statics; a namespace-level vector might not exist yet.
  static std::vector<const TQDBToolCommand*> r;
  return r;
}

void PrintHelp() {
  std::cout << "qdb - QDB database shell and file tools\n\n"
               "Usage: qdb COMMAND [ARGS...]\n"
               "       qdb --help | --version\n\n"
               "Commands:\n";
  // Sorts a copy, so the registry keeps its registration order.
  auto cmds = Registry();
  std::sort(cmds.begin(), cmds.end(), [](auto* a, auto* b) { return a->Name < b->Name; });
  for (auto* c : cmds) std::cout << "  " << c->Usage << "\n      " << c->Summary << "\n";
  if (cmds.empty()) std::cout << "  (none yet)\n";
}
}  // namespace

TQDBToolCommand::TQDBToolCommand(std::string aName, std::string aUsage, std::string aSummary, Handler aRun)
    : Name(std::move(aName)), Usage(std::move(aUsage)), Summary(std::move(aSummary)), Run(std::move(aRun)) {
  // Only the address is stored, so a command object must stay in place for as long as the table is
  // used.
  Registry().push_back(this);
}

const std::vector<const TQDBToolCommand*>& QDBToolCommands() { return Registry(); }

TQDBToolArgs::TQDBToolArgs(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" or "--" and short forms such as "-x" fail this test and count as positional
    // arguments.
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      // Splits at the first '=', so "--a=b=c" gives the value "b=c". This form works for options
      // not listed in valueOptions too.
      auto eq = a.find('=');
      if (eq != std::string::npos) {
        Options.emplace_back(a.substr(0, eq), a.substr(eq + 1));
      } else if (std::find(valueOptions.begin(), valueOptions.end(), a) != valueOptions.end()) {
        // A listed option takes the next argument whatever it looks like, even one starting with
        // "--".
        if (i + 1 >= args.size()) throw std::runtime_error("option " + a + " needs a value");
        Options.emplace_back(a, args[++i]);
      } else {
        Options.emplace_back(a, "");
      }
    } else {
      Positional.push_back(a);
    }
  }
}

bool TQDBToolArgs::Has(const std::string& o) const {
  return std::any_of(Options.begin(), Options.end(), [&](auto& p) { return p.first == o; });
}

std::string TQDBToolArgs::Value(const std::string& o, const std::string& d) const {
  // Searches from the back, so the last of several equal options wins. An option given without a
  // value returns "", not the default.
  for (auto it = Options.rbegin(); it != Options.rend(); ++it)
    if (it->first == o) return it->second;
  return d;
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp();
    // Help that was asked for is a success; a call without arguments prints the same text but
    // counts as a usage error.
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    std::cout << "qdb " << QB_VERSION << "\n";
    return 0;
  }
  for (auto* c : Registry()) {
    if (c->Name == args[0]) {
      try {
        return c->Run(std::vector<std::string>(args.begin() + 1, args.end()));
      } catch (const std::exception& e) {
        std::string m = e.what();
        // Line breaks in the message become spaces to keep the report on one line.
        std::replace(m.begin(), m.end(), '\n', ' ');
        std::cerr << "qdb " << c->Name << ": " << m << "\n";
        return 1;
      }
    }
  }
  std::cerr << "qdb: unknown command '" << args[0] << "' (see qdb --help)\n";
  return 2;
}
