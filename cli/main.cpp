#include <cstdio>
#include <cstring>
#include <exception>

#include "cli/commands.h"
#include "image/safesave.h"
#include "ops/imageproc.h"

namespace pgcli {

int Fail(const std::string& message) {
  std::fprintf(stderr, "pagrove-cli: %s\n", message.c_str());
  return 1;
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
      "Reads, checks, converts and edits multi-page TIFF documents.\n"
      "Pages count from 0. Run 'pagrove-cli COMMAND --help' for a command's options.\n\n"
      "Commands:\n");
  for (const auto& c : pgcli::Commands()) std::printf("  %-10s %s\n", c.Name, c.Summary);
  if (pgcli::Commands().empty()) std::printf("  (none yet)\n");
}

}  // namespace

int main(int argc, char** argv) {
  pg::PgInstallSaveSignalHandlers();
  pg::PgRegisterImageOps();
  if (argc < 2) {
    PrintHelp();
    return 2;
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
  return pgcli::Fail("unknown command '" + cmd + "' (see pagrove-cli --help)");
}
