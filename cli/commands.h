// Subcommands of pagrove-cli. Each takes its own arguments (argv[0] is the
// subcommand name) and returns the process exit code. Errors are one line on
// stderr; warnings are "warning: ..." lines on stderr.
#pragma once

#include <string>
#include <vector>

namespace pgcli {

using Args = std::vector<std::string>;

struct Command {
  const char* Name;
  const char* Summary;
  int (*Run)(const Args& args);
};

/// Every subcommand, in the order --help lists them.
const std::vector<Command>& Commands();

/// Prints "pagrove-cli: <message>" on stderr and returns 1.
int Fail(const std::string& message);
/// True when args hold --help or -h.
bool WantsHelp(const Args& args);

}  // namespace pgcli
