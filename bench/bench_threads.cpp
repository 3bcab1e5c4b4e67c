// pagrove-cli check of two whole documents on 1, 2, 4, 8 and every core, in
// one run: 70,000 pages of 16 x 16 pixels (next to no work a page: what the
// page pool itself costs) and the 200-page G4 benchmark document repeated
// into 5,000 pages (milliseconds a page: how the work spreads). Both are
// written into this program's output folder on its first run.
//
// Commands run in turn, round after round (the order rotating), and each
// line shows the median wall time, the user and system time and the context
// switches the kernel accounted to the process, the speed-up over one
// thread, and the wall time against the ideal (one thread's time divided by
// the threads; 1.00 is a perfect spread).
//
//   PG_BENCH_OUT     folder of the documents (default ./bench_threads_out)
//   PG_BENCH_ROUNDS  rounds (default 5)

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_build.h"
#include "bench/bench_util.h"

#ifndef PG_CLI_PATH
#define PG_CLI_PATH "pagrove-cli"
#endif

namespace {

namespace fs = std::filesystem;
using namespace pgbench;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct TCase {
  std::string Doc;
  int Threads;
  std::vector<TProcessRun> Runs;
};

}  // namespace

int main() {
  const char* outEnv = std::getenv("PG_BENCH_OUT");
  const fs::path out = outEnv && *outEnv ? fs::path(outEnv) : fs::path("bench_threads_out");
  fs::create_directories(out);
  const std::string small = (out / "small_16x16_70000.tif").string(), g4 = (out / "g4_5000.tif").string();
  if (!fs::exists(small) && !BuildSmallPages(70000, 16, small)) {
    std::fprintf(stderr, "cannot write %s\n", small.c_str());
    return 1;
  }
  if (!fs::exists(g4)) {
    const std::string source = FindDoc("bench_bw_a4_", "_g4.tif");
    if (source.empty() || !BuildDocument(source, 25, 0, g4)) {
      std::fprintf(stderr, "cannot build %s (G4 benchmark document in %s?)\n", g4.c_str(), DataDir().c_str());
      return 1;
    }
  }
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts = {1, 2, 4, 8};
  counts.erase(std::remove_if(counts.begin(), counts.end(), [&](int n) { return n >= cores; }), counts.end());
  counts.push_back(cores);
  std::vector<TCase> cases;
  for (const std::string& doc : {small, g4})
    for (int n : counts) cases.push_back({doc, n, {}});
  const std::string cli = PG_CLI_PATH;
  const int rounds = Rounds(5);
  for (int r = 0; r < rounds; ++r) {
    std::fprintf(stderr, "round %d of %d\n", r + 1, rounds);
    for (size_t k = 0; k < cases.size(); ++k) {
      TCase& c = cases[(k + size_t(r)) % cases.size()];
      c.Runs.push_back(RunProcess({cli, "check", c.Doc, "--threads", std::to_string(c.Threads)}));
    }
  }
  std::printf("\npagrove-cli check, median of %d rounds, %d cores\n\n", rounds, cores);
  std::printf("%-26s %7s %9s %9s %9s %10s %8s %9s\n", "document", "threads", "wall ms", "user ms", "sys ms",
              "switches", "speed-up", "vs ideal");
  double one = 0;
  for (const TCase& c : cases) {
    auto pick = [&](double TProcessRun::*f) {
      std::vector<double> v;
      for (const TProcessRun& t : c.Runs) v.push_back(t.*f);
      return Median(v);
    };
    const bool ok = std::all_of(c.Runs.begin(), c.Runs.end(), [](const TProcessRun& t) { return t.Ok; });
    const double wall = pick(&TProcessRun::Wall);
    if (c.Threads == 1) one = wall;
    std::printf("%-26s %7d %9.0f %9.0f %9.0f %10.0f %7.2fx %9.2f%s\n", fs::path(c.Doc).filename().c_str(), c.Threads,
                wall, pick(&TProcessRun::User), pick(&TProcessRun::Sys), pick(&TProcessRun::Switches),
                wall > 0 ? one / wall : 0, one > 0 ? wall / (one / c.Threads) : 0, ok ? "" : "  (failed)");
  }
  std::printf("\nvs ideal: wall time / (one thread's wall time / threads); 1.00 is a perfect spread.\n");
  return 0;
}
