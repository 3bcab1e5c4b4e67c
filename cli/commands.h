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

/// Exit codes by kind of failure (pagrove-cli --help lists them).
enum TExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,  ///< check: a page did not decode; any other failure
  kExitUsage = 2,   ///< bad arguments: unknown command or option, bad number, no such page or frame
  kExitInput = 3,   ///< an input file cannot be read (missing, unknown type, damaged)
  kExitOutput = 4,  ///< the output cannot be written (no writer for its type, a file system error)
  kExitDamaged = 5, ///< check: every page decoded, some only in part or repaired (damaged data)
  kExitSomeFailed = 6,  ///< batch: some jobs failed (each one's result line says why)
};

/// Help text of the --threads option every command takes.
extern const char* kThreadsHelp;

/// Prints "pagrove-cli: <message>" on stderr and returns kExitFailed.
int Fail(const std::string& message);
/// "pagrove-cli: CMD: MESSAGE (see pagrove-cli CMD --help)"; kExitUsage.
int UsageError(const std::string& Cmd, const std::string& Message);
/// "pagrove-cli: CMD: FILE: REASON" (REASON may start with "page N: ");
/// kExitInput.
int InputError(const std::string& Cmd, const std::string& File, const std::string& Reason);
/// The same for the output file; kExitOutput.
int OutputError(const std::string& Cmd, const std::string& File, const std::string& Reason);
/// True when args hold --help or -h.
bool WantsHelp(const Args& args);

}  // namespace pgcli
