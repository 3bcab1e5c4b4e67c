#include <cstdio>
#include <cstring>
#include <exception>

#include "cli/commands.h"
#include "image/safesave.h"
#include "ops/imageproc.h"

namespace pgcli {

int Fail(const std::string& message) {
  std::fprintf(stderr, "pagrove-cli: %s\n", message.c_str());
  return kExitFailed;
}

int UsageError(const std::string& Cmd, const std::string& Message) {
  std::fprintf(stderr, "pagrove-cli: %s: %s (see pagrove-cli %s --help)\n", Cmd.c_str(), Message.c_str(), Cmd.c_str());
  return kExitUsage;
}

int InputError(const std::string& Cmd, const std::string& File, const std::string& Reason) {
  std::fprintf(stderr, "pagrove-cli: %s: %s: %s\n", Cmd.c_str(), File.c_str(), Reason.c_str());
  return kExitInput;
}

int OutputError(const std::string& Cmd, const std::string& File, const std::string& Reason) {
  std::fprintf(stderr, "pagrove-cli: %s: %s: %s\n", Cmd.c_str(), File.c_str(), Reason.c_str());
  return kExitOutput;
}

bool WantsHelp(const Args& args) {
  for (auto& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

const std::vector<Command>& Commands() {
  // Subcommands register here as they are built.
  static const std::vector<Command> commands = {
      {"info", "print each page's size, format and compression", [](const Args& a) { int RunInfo(const Args&); return RunInfo(a); }},
      {"check", "decode every page and report which ones fail", [](const Args& a) { int RunCheck(const Args&); return RunCheck(a); }},
      {"rgba", "write one page as 8-bit RGBA bytes", [](const Args& a) { int RunRgba(const Args&); return RunRgba(a); }},
      {"convert", "write a document (or one page) in another type or compression", [](const Args& a) { int RunConvert(const Args&); return RunConvert(a); }},
      {"edit", "append, insert, replace, delete, rotate, resample frames and save", [](const Args& a) { int RunEdit(const Args&); return RunEdit(a); }},
  };
  return commands;
}

}  // namespace pgcli

namespace {

void PrintHelp() {
  std::printf(
      "Usage: pagrove-cli COMMAND [ARGS...]\n"
      "       pagrove-cli --version\n\n"
      "Reads, checks, converts and edits multi-page TIFF documents (and BMP files).\n"
      "Pages count from 0. Run 'pagrove-cli COMMAND --help' for a command's options.\n\n"
      "Commands:\n");
  for (const auto& c : pgcli::Commands()) std::printf("  %-10s %s\n", c.Name, c.Summary);
  if (pgcli::Commands().empty()) std::printf("  (none yet)\n");
  std::printf(
      "\nA failure prints one line on stderr naming the file, the page when there\n"
      "is one, and the reason. Exit codes:\n"
      "  0  success\n"
      "  1  check: a page did not decode (listed on stdout); any other failure\n"
      "  2  usage: unknown command or option, bad value, no such page or frame\n"
      "  3  an input file cannot be read (missing, not a type read here, damaged)\n"
      "  4  the output cannot be written (no writer for its type, file system error)\n"
      "  killed by SIGINT or SIGTERM: a save in progress is abandoned, the\n"
      "  original file stays as it was and no temporary file is left\n");
}

}  // namespace

int main(int argc, char** argv) {
  pg::PgInstallSaveSignalHandlers();
  pg::PgRegisterImageOps();
  if (argc < 2) {
    PrintHelp();
    return pgcli::kExitUsage;
  }
  std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    PrintHelp();
    return 0;
  }
  if (cmd == "--version") {
    std::printf("pagrove-cli %s\n", PG_VERSION);
    return 0;
  }
  for (const auto& c : pgcli::Commands()) {
    if (cmd == c.Name) {
      pgcli::Args args(argv + 1, argv + argc);
      try {
        return c.Run(args);
      } catch (const std::exception& e) {
        return pgcli::Fail(e.what());
      }
    }
  }
  std::fprintf(stderr, "pagrove-cli: unknown command '%s' (see pagrove-cli --help)\n", cmd.c_str());
  return pgcli::kExitUsage;
}
