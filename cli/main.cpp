/*
 * Starts the program and sends the command line to one subcommand. main looks the first argument
 * up in the Commands table, takes the options common to all commands out of the arguments, and
 * stores them in global settings before the command runs. The command's exit code, or that of an
 * exception it threw, then passes through FinishStdStreams, which may still change it. The error
 * printers here are shared with the subcommands and show temporary paths as "-", so they have to
 * be called before FinishStdStreams clears those paths.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "base/page_pool.h"
#include "base/parallel.h"
#include "base/safesave.h"
#include "base/settings.h"
#include "cli/cmd_doc.h"
#include "cli/cmd_stdio.h"
#include "cli/commands.h"
#include "ops/imageproc.h"

namespace pgcli {

int Fail(const std::string& message) {
  std::fprintf(stderr, "pagrove-cli: %s\n", ShownText(message).c_str());
  return kExitFailed;
}

int UsageError(const std::string& Cmd, const std::string& Message) {
  std::fprintf(stderr, "pagrove-cli: %s: %s (see pagrove-cli %s --help)\n", Cmd.c_str(), ShownText(Message).c_str(),
               Cmd.c_str());
  return kExitUsage;
}

// File is compared as a whole name, while Reason is searched for the temporary paths, since a
// reason may quote one in the middle of its text.
int InputError(const std::string& Cmd, const std::string& File, const std::string& Reason) {
  std::fprintf(stderr, "pagrove-cli: %s: %s: %s\n", Cmd.c_str(), ShownName(File).c_str(), ShownText(Reason).c_str());
  return kExitInput;
}

int OutputError(const std::string& Cmd, const std::string& File, const std::string& Reason) {
  std::fprintf(stderr, "pagrove-cli: %s: %s: %s\n", Cmd.c_str(), ShownName(File).c_str(), ShownText(Reason).c_str());
  return kExitOutput;
}

bool WantsHelp(const Args& args) {
  for (auto& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

// The table is built on the first call and shared from then on. PrintHelp and main both walk it,
// so one new row is enough to list and dispatch a command. Each lambda declares its Run function
// inside its own body, which names a function of namespace pgcli; a definition in another
// namespace would not link.
const std::vector<Command>& Commands() {
  // Subcommands register here as they are built.
  static const std::vector<Command> commands = {
      {"info", "print each page's size, format and compression", [](const Args& a) { int RunInfo(const Args&); return RunInfo(a); }},
      {"check", "decode every page and report which ones fail", [](const Args& a) { int RunCheck(const Args&); return RunCheck(a); }},
      {"rgba", "write one page as 8-bit RGBA bytes", [](const Args& a) { int RunRgba(const Args&); return RunRgba(a); }},
      {"convert", "write a document (or one page) in another type or compression", [](const Args& a) { int RunConvert(const Args&); return RunConvert(a); }},
      {"split", "write a document's pages to several files, copied as stored", [](const Args& a) { int RunSplit(const Args&); return RunSplit(a); }},
      {"merge", "join the pages of several documents into one, copied as stored", [](const Args& a) { int RunMerge(const Args&); return RunMerge(a); }},
      {"batch", "run the jobs of a manifest, one JSON result line each", [](const Args& a) { int RunBatch(const Args&); return RunBatch(a); }},
      {"limits", "print the threads and memory budget the commands use by default", [](const Args& a) { int RunLimits(const Args&); return RunLimits(a); }},
      {"edit", "append, insert, replace, delete, rotate, resample frames and save", [](const Args& a) { int RunEdit(const Args&); return RunEdit(a); }},
  };
  return commands;
}

// Printed by PrintHelp and again by main after a command's own help, so it covers the PDF options
// as well as --threads.
const char* kThreadsHelp =
    "  --threads N  pages worked on at once by N threads (any command; 1: one page\n"
    "               after the other). Default: the PG_THREADS environment variable,\n"
    "               else one per CPU this process may use (its affinity mask and\n"
    "               cgroup CPU quota). The output is the same for every N.\n"
    "  --password PW  the password of encrypted PDF inputs\n"
    "  --pdf-dpi N  resolution of the PDF pages that are rendered (not one stored\n"
    "               image: text, drawings, several images); default 300\n";

}  // namespace pgcli

namespace {

// PG_THREADS that is not a count is ignored (every core is used): say so.
void WarnOfBadThreadsVariable() {
  const char* e = std::getenv("PG_THREADS");
  if (e == nullptr) return;
  char* end = nullptr;
  long v = std::strtol(e, &end, 10);
  // Catches text with no leading number, text left over after it, and counts below 1: "4x" parses
  // as 4 but stops at the x, so it is reported. Nothing is set here.
  if (end == e || *end != '\0' || v < 1)
    std::fprintf(stderr, "warning: PG_THREADS='%s' is not a thread count; ignored\n", e);
}

// Takes "--threads N" (or "--threads=N") out of the arguments and sets the
// worker count; false with Error set for a value that is not a count.
bool TakeThreadsOption(pgcli::Args& Args, std::string& Error) {
  // Starts at 1 because Args[0] is the command name. There is no step in the loop header: after an
  // erase the next argument has moved to index i and must be looked at too. When the option is
  // repeated, the last value wins.
  for (size_t i = 1; i < Args.size();) {
    std::string value;
    size_t take = 0;
    if (Args[i] == "--threads") {
      if (i + 1 >= Args.size()) {
        Error = "--threads needs a value";
        return false;
      }
      value = Args[i + 1];
      take = 2;
    } else if (Args[i].rfind("--threads=", 0) == 0) {
      // The prefix "--threads=" is 10 characters long, so "--threads=8" leaves "8".
      value = Args[i].substr(10);
      take = 1;
    } else {
      ++i;
      continue;
    }
    // The length and digit tests come before std::stoi, which would throw on text without a number
    // or on one too large for int. At most 9999 gets through; "-3" fails the digit test and "0"
    // the last one.
    if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(value) < 1) {
      Error = "bad thread count '" + value + "' (a whole number from 1)";
      return false;
    }
    pg::PgSetThreadCount(std::stoi(value));
    // Removes the option with its value: {"info", "--threads", "4", "a.tif"} with i = 1 and take =
    // 2 becomes {"info", "a.tif"}.
    Args.erase(Args.begin() + std::ptrdiff_t(i), Args.begin() + std::ptrdiff_t(i + take));
  }
  return true;
}

// Takes "--password PW" and "--pdf-dpi N" (or NAME=VALUE) out of the
// arguments: how PDF inputs are opened and at what resolution the pages
// that are not one stored image are rendered.
bool TakePdfOptions(pgcli::Args& Args, std::string& Error) {
  std::optional<std::string> password, dpi;
  if (!pgcli::TakeValueOption(Args, "--password", password, Error)) return false;
  if (!pgcli::TakeValueOption(Args, "--pdf-dpi", dpi, Error)) return false;
  // ForEachPdfPage reads this password when it opens a file, so it has to be stored before the
  // command runs.
  if (password) pgcli::PdfPassword() = *password;
  if (dpi) {
    const std::optional<int> n = pgcli::Number(*dpi);
    // Both limits are accepted: 10 and 2400 pass, 9 and 2401 do not. Text that gives no number is
    // refused by the same message.
    if (!n || *n < 10 || *n > 2400) {
      Error = "bad --pdf-dpi '" + *dpi + "' (a whole number from 10 to 2400)";
      return false;
    }
    pg::PgGlobalSettings().PdfRenderDpi = *n;
  }
  return true;
}

void PrintHelp() {
  // This text and the one after the command list are printf formats themselves, so a percent sign
  // added to them must be doubled.
  std::printf(
      "Usage: pagrove-cli COMMAND [ARGS...]\n"
      "       pagrove-cli --version\n\n"
      "Reads, checks, converts and edits multi-page TIFF documents (and PDF and BMP files).\n"
      "Pages count from 0. Run 'pagrove-cli COMMAND --help' for a command's options.\n"
      "A file read or written whole (FILE, IN, OUT of info, check, convert, edit,\n"
      "rgba, split and merge) may be '-': standard input, read to its end first,\n"
      "or standard output (a TIFF; rgba's bytes), written only once the command\n"
      "succeeded.\n\n"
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
      "  5  check: every page decoded, but some only in part or repaired (listed on stdout)\n"
      "  6  batch: some jobs failed (their result lines say why)\n"
      "  killed by SIGINT or SIGTERM: a save in progress is abandoned, the\n"
      "  original file stays as it was and no temporary file is left\n");
  std::printf("\nOption of every command:\n%s", pgcli::kThreadsHelp);
}

}  // namespace

int main(int argc, char** argv) {
  pg::PgReturnLargeBuffersToTheSystem();
  pg::PgInstallSaveSignalHandlers();
  pg::PgRegisterImageOps();
  // Help shown for want of a command still counts as a usage error, unlike the help asked for
  // below, which returns 0.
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
      // Leaves out the program name, so args[0] is the command name, as the option parsers expect.
      pgcli::Args args(argv + 1, argv + argc);
      WarnOfBadThreadsVariable();
      std::string error;
      // Both parsers change args, so the command never sees the common options. A bad value
      // returns before the command has run.
      if (!TakeThreadsOption(args, error)) return pgcli::UsageError(cmd, error);
      if (!TakePdfOptions(args, error)) return pgcli::UsageError(cmd, error);
      try {
        int code = c.Run(args);
        // The command gets args as const, so --help is still in it here and the common options can
        // follow the command's own help text.
        if (pgcli::WantsHelp(args)) std::printf("\nOption of every command:\n%s", pgcli::kThreadsHelp);
        // Comes last because it can turn a success into kExitOutput when standard output does not
        // take the bytes.
        return pgcli::FinishStdStreams(cmd, code);
      } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so its handler must stand first. Fail is evaluated
        // as an argument, so its message is printed while the temporary paths are still known; the
        // kExitFailed it returns makes FinishStdStreams drop the output instead of copying it.
        return pgcli::FinishStdStreams(cmd, pgcli::Fail(cmd + ": not enough memory"));
      } catch (const std::exception& e) {
        return pgcli::FinishStdStreams(cmd, pgcli::Fail(e.what()));
      }
    }
  }
  std::fprintf(stderr, "pagrove-cli: unknown command '%s' (see pagrove-cli --help)\n", cmd.c_str());
  return pgcli::kExitUsage;
}
