// Pieces shared by the benchmarks that time whole commands beside our code.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

#ifndef PG_BENCHDATA_DIR
#define PG_BENCHDATA_DIR "/tmp"
#endif

namespace pgbench {

/// Console reporter that also keeps each run's real time (milliseconds) by
/// benchmark function name, for the ratio summaries printed at the end.
class TCollector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> Ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred) Ms[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double Get(const std::string& n) const {
    const auto it = Ms.find(n);
    return it == Ms.end() ? 0.0 : it->second;
  }
};

/// The folder of the benchmark documents: PG_BENCHDATA_DIR from the
/// environment, else the one the build was configured with.
inline std::string DataDir() {
  const char* d = std::getenv("PG_BENCHDATA_DIR");
  return d && *d ? d : PG_BENCHDATA_DIR;
}

/// The first file of the data folder whose name starts with Prefix and ends
/// with Suffix; empty when there is none.
inline std::string FindDoc(const std::string& Prefix, const std::string& Suffix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(DataDir(), ec)) {
    std::string n = e.path().filename().string();
    if (n.rfind(Prefix, 0) == 0 && n.size() > Suffix.size() &&
        n.compare(n.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
      names.push_back(e.path().string());
  }
  std::sort(names.begin(), names.end());
  return names.empty() ? std::string() : names.front();
}

/// A benchmark document: its name in the output and how its file is named.
struct TDoc {
  const char* Name;
  const char* Prefix;
  const char* Suffix;
};

/// The documents of the whole-document benchmarks (the Deflate one is
/// written by bench_strips).
inline const TDoc kDocs[] = {
    {"bilevel_g4", "bench_bw_a4_", "_g4.tif"},
    {"bilevel_lzw", "bench_bw_a4_", "_lzw.tif"},
    {"colour_lzw_pred2", "bench_color_a4_", "_lzw_pred2.tif"},
    {"colour_jpeg", "bench_color_a4_", "_jpeg.tif"},
    {"colour_deflate_pred2", "bench_color_a4_", "_deflate_pred2.tif"},
};

/// Rounds of an interleaved comparison: PG_BENCH_ROUNDS, else Default.
inline int Rounds(int Default) {
  const char* r = std::getenv("PG_BENCH_ROUNDS");
  return std::clamp(r && *r ? std::atoi(r) : Default, 1, 101);
}

/// Whether PG_BENCH_DOCS (a part of the names, empty for all) picks Doc.
inline bool Wanted(const TDoc& Doc) {
  const char* only = std::getenv("PG_BENCH_DOCS");
  return !only || !*only || std::string(Doc.Name).find(only) != std::string::npos;
}

using Clock = std::chrono::steady_clock;
inline double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}


/// One run of a program (Args[0], looked up on PATH) with its output thrown
/// away: wall, user and system milliseconds, peak resident memory, exit.
struct TProcessRun {
  double Wall = 0, User = 0, Sys = 0;
  double PeakMB = 0;
  double Switches = 0;  ///< context switches, voluntary and not
  int Status = -1;   ///< exit code, -1 when it did not exit
  bool Ok = false;   ///< ran and exited with 0
};

inline TProcessRun RunProcess(const std::vector<std::string>& Args) {
  std::vector<char*> argv;
  for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  TProcessRun r;
  pid_t pid = 0;
  const auto t0 = Clock::now();
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) == pid) {
      r.Wall = Ms(t0, Clock::now());
      r.User = double(ru.ru_utime.tv_sec) * 1e3 + double(ru.ru_utime.tv_usec) / 1e3;
      r.Sys = double(ru.ru_stime.tv_sec) * 1e3 + double(ru.ru_stime.tv_usec) / 1e3;
      r.PeakMB = double(ru.ru_maxrss) / 1024.0;
      r.Switches = double(ru.ru_nvcsw) + double(ru.ru_nivcsw);
      r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      r.Ok = r.Status == 0;
    }
  }
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

}  // namespace pgbench
