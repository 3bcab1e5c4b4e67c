// pagrove-cli batch MANIFEST|-: one job per line (a convert, edit, rgba,
// split or merge command line), each run in a child process of its own so
// that one job's failure or crash is that job's only; one JSON result line
// per job on stdout. pagrove-cli limits: the defaults a job runs with.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/cpu_limits.h"
#include "base/page_pool.h"
#include "base/parallel.h"
#include "cli/cmd_doc.h"
#include "cli/cmd_json.h"
#include "cli/cmd_tiff_pages.h"
#include "cli/commands.h"

namespace pgcli {

namespace {

const char* const kCmd = "batch";

// A manifest line as words: blanks separate them, '...' and "..." quote,
// a backslash takes the next character as it is. False for an open quote.
bool Words(const std::string& Line, Args& Out) {
  Out.clear();
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < Line.size(); ++i) {
    const char c = Line[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      else if (c == '\\' && quote == '"' && i + 1 < Line.size()) word += Line[++i];
      else word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == '\\' && i + 1 < Line.size()) {
      word += Line[++i];
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (inWord) Out.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quote != 0) return false;
  if (inWord) Out.push_back(word);
  return true;
}

// The files a job reads and writes, for its result line.
void JobFiles(const Args& Job, std::string& In, std::string& Out) {
  In.clear();
  Out.clear();
  std::vector<std::string> plain;
  for (size_t i = 1; i < Job.size(); ++i) {
    if (Job[i].size() > 1 && Job[i][0] == '-') {
      // Every option of these commands but the flags takes a value.
      if (Job[i] != "--bigtiff" && Job[i] != "--no-overwrite" && Job[i].find('=') == std::string::npos) ++i;
      continue;
    }
    plain.push_back(Job[i]);
  }
  const std::string& name = Job[0];
  if (name == "merge") {
    if (!plain.empty()) Out = plain[0];
    for (size_t i = 1; i < plain.size(); ++i) In += (In.empty() ? "" : " ") + plain[i];
  } else if (name == "rgba") {
    if (!plain.empty()) In = plain[0];
    if (plain.size() > 1) Out = plain.back();
  } else {
    if (!plain.empty()) In = plain[0];
    if (plain.size() > 1) Out = plain[1];
  }
}

// Pages of the TIFF Path when it is one whose directory chain is whole; -1
// otherwise (missing, not a TIFF, cut short).
int32_t CompletePages(const std::string& Path) {
  std::string error;
  auto stream = OpenInput(Path, error);
  if (!stream) return -1;
  pg::TPgTiffDirectoryIndex dirs;
  if (!IndexTIFFPages(*stream, dirs, error) || dirs.Break()) return -1;
  return dirs.PageCount();
}

// True when the output of a job is there and whole: a TIFF whose chain of
// pages is complete, any other file (rgba's bytes) that exists. (Saves never
// leave a partial file, so a named output is one that was finished.)
bool OutputComplete(const std::string& Name, const std::string& Out) {
  if (Out.empty() || !OutputExists(Out)) return false;
  if (Name == "rgba") return true;
  return CompletePages(Out) > 0;
}

struct TJobResult {
  int Exit = 0;
  std::string Reason;
};

// Runs Job in a child process: its stdout goes to this process's stderr
// (the result lines keep stdout), its stderr is read for the reason.
TJobResult RunJob(const Command& C, const Args& Job) {
  TJobResult result;
  int fds[2];
  if (::pipe(fds) != 0) return {kExitFailed, "cannot start the job: " + std::string(std::strerror(errno))};
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {kExitFailed, "cannot start the job: " + std::string(std::strerror(errno))};
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(2, 1);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    int code = kExitFailed;
    try {
      code = C.Run(Job);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "pagrove-cli: %s\n", e.what());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
  }
  ::close(fds[1]);
  std::string err;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    err.append(buffer, size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Warnings pass on to stderr; the last error line is the reason.
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(at, end - at);
    at = end + 1;
    if (line.rfind("warning: ", 0) == 0) {
      std::fprintf(stderr, "%s\n", line.c_str());
    } else if (!line.empty()) {
      if (line.rfind("pagrove-cli: ", 0) == 0) line = line.substr(13);
      result.Reason = line;
    }
  }
  if (WIFEXITED(status)) {
    result.Exit = WEXITSTATUS(status);
  } else {
    result.Exit = kExitFailed;
    result.Reason = "killed by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  if (result.Exit != kExitOk && result.Reason.empty()) result.Reason = "failed with exit code " + std::to_string(result.Exit);
  return result;
}

void BatchHelp() {
  std::printf(
      "Usage: pagrove-cli batch MANIFEST|- [--resume]\n\n"
      "Runs one job per line of MANIFEST (- : standard input): a convert, edit,\n"
      "rgba, split or merge command line without 'pagrove-cli', words separated\n"
      "by blanks, quoted with '...' or \"...\"; empty lines and lines starting\n"
      "with # are skipped. Each job runs in a process of its own; its messages\n"
      "go to stderr. One JSON line per job on stdout:\n"
      "  {\"line\":L,\"command\":C,\"input\":IN,\"output\":OUT,\"status\":\"ok\"|\"failed\"|\"skipped\",\n"
      "   \"exit\":CODE,\"reason\":..|null,\"pages\":N|null,\"seconds\":S}\n"
      "(pages: of the output TIFF). --resume skips a job whose output exists\n"
      "and is complete (a TIFF whose chain of pages is whole; split jobs always\n"
      "run). Exit 0 when every job succeeded or was skipped,\n"
      "6 when some failed, 3 when MANIFEST cannot be read.\n");
}

}  // namespace

int RunBatch(const Args& args) {
  if (WantsHelp(args)) {
    BatchHelp();
    return kExitOk;
  }
  Args rest = args;
  const bool resume = TakeFlag(rest, "--resume");
  for (size_t i = 1; i < rest.size(); ++i)
    if (rest[i].size() > 1 && rest[i][0] == '-') return UsageError(kCmd, "unknown option " + rest[i]);
  if (rest.size() != 2) return UsageError(kCmd, "expected MANIFEST (or - for standard input)");
  std::ifstream file;
  std::istream* in = &std::cin;
  if (rest[1] != "-") {
    file.open(rest[1]);
    if (!file) return InputError(kCmd, rest[1], std::strerror(errno));
    in = &file;
  }
  int failed = 0;
  std::string line;
  for (int number = 1; std::getline(*in, line); ++number) {
    Args job;
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const auto start = std::chrono::steady_clock::now();
    TJsonLine out;
    out.Add("line", number);
    TJobResult result;
    std::string input, output;
    bool skipped = false;
    const Command* command = nullptr;
    if (!Words(line, job) || job.empty()) {
      result = {kExitUsage, "batch: line " + std::to_string(number) + ": an open quote"};
    } else {
      for (const auto& c : Commands())
        if (job[0] == c.Name && (job[0] == "convert" || job[0] == "edit" || job[0] == "rgba" || job[0] == "split" ||
                                 job[0] == "merge"))
          command = &c;
      JobFiles(job, input, output);
      if (command == nullptr) {
        result = {kExitUsage, "batch: line " + std::to_string(number) + ": '" + job[0] +
                                  "' is not a job (convert, edit, rgba, split or merge)"};
      } else {
        const std::string check = job[0] == "split" && !output.empty() ? "" : output;
        skipped = resume && job[0] != "split" && OutputComplete(job[0], check);
        if (!skipped) result = RunJob(*command, job);
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.Add("command", job.empty() ? "" : job[0]).Add("input", input).Add("output", output);
    out.Add("status", skipped ? "skipped" : result.Exit == kExitOk ? "ok" : "failed").Add("exit", result.Exit);
    if (result.Reason.empty()) out.AddNull("reason");
    else out.Add("reason", result.Reason);
    const int32_t pages = result.Exit == kExitOk && job.size() > 0 && job[0] != "rgba" && job[0] != "split"
                              ? CompletePages(output)
                              : -1;
    if (pages >= 0) out.Add("pages", pages);
    else out.AddNull("pages");
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.3f", seconds);
    out.AddNumberText("seconds", secs);
    std::fputs(out.Line().c_str(), stdout);
    std::fflush(stdout);
    if (result.Exit != kExitOk) ++failed;
  }
  return failed > 0 ? kExitSomeFailed : kExitOk;
}

int RunLimits(const Args& args) {
  if (WantsHelp(args)) {
    std::printf(
        "Usage: pagrove-cli limits\n\n"
        "Prints what the commands use by default, as one line:\n"
        "  threads=N budget=BYTES cpus=C memory-limit=BYTES|none\n"
        "threads: pages worked on at once (--threads, else PG_THREADS, else the\n"
        "CPUs this process may use: its affinity mask and its cgroup's CPU\n"
        "quota); budget: bytes the pages in flight may hold (an eighth of the\n"
        "memory, or of the cgroup's memory limit when it is lower).\n");
    return kExitOk;
  }
  if (args.size() != 1) return UsageError("limits", "takes no arguments");
  const int64_t memory = pg::PgCgroupMemoryLimit();
  std::printf("threads=%d budget=%lld cpus=%d memory-limit=%s\n", pg::PgThreadCount(),
              static_cast<long long>(pg::PgPageByteBudget()), pg::PgUsableCpus(),
              memory > 0 ? std::to_string(memory).c_str() : "none");
  return kExitOk;
}

}  // namespace pgcli
