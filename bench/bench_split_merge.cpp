// Whole documents cut and joined, as whole processes beside libtiff's tools
// in the same run: pagrove-cli merge of 25 copies of the 200-page G4
// document (5,000 pages) against tiffcp of the same 25 inputs and against
// cat of their bytes into one file (the cost of the bytes alone), and
// pagrove-cli split of the document into 200 one-page files against
// tiffsplit. Ours saves every output safely (synced, renamed into place);
// neither peer syncs anything.
//
// Commands run in turn, round after round (the order rotating), and the
// median wall time of each is printed with the ratios peer / ours.
// PG_BENCH_ROUNDS sets the rounds (default 7), PG_BENCH_OUT the folder
// written to (default /tmp).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"

namespace {

using namespace pgbench;
namespace fs = std::filesystem;

double MedianWall(std::vector<TProcessRun> v, bool& Ok) {
  std::vector<double> w;
  for (const TProcessRun& r : v) {
    w.push_back(r.Wall);
    Ok = Ok && r.Ok;
  }
  std::sort(w.begin(), w.end());
  return w.empty() ? 0.0 : w[w.size() / 2];
}

}  // namespace

int main() {
  const std::string cli = PG_CLI_PATH;
  const std::string doc = FindDoc("bench_bw_a4_", "_g4.tif");
  if (doc.empty()) {
    std::printf("bench_bw_a4_*_g4.tif missing (run make_bench_inputs.sh)\n");
    return 1;
  }
  const fs::path out = [] {
    const char* o = std::getenv("PG_BENCH_OUT");
    return fs::path(o && *o ? o : "/tmp") / ("pg_bench_split_merge_" + std::to_string(::getpid()));
  }();
  const fs::path ours = out / "ours", peer = out / "peer";
  fs::create_directories(ours);
  fs::create_directories(peer);
  const std::string merged = (out / "merged.tif").string();

  struct TRow {
    std::string Name;
    std::vector<std::string> Args;
    std::vector<TProcessRun> Runs;
  };
  std::vector<TRow> rows;
  std::vector<std::string> merge = {cli, "merge", merged}, tiffcp = {"/usr/bin/tiffcp"};
  std::string copies;
  for (int i = 0; i < 25; ++i) {
    merge.push_back(doc);
    tiffcp.push_back(doc);
    copies += " '" + doc + "'";
  }
  tiffcp.push_back(merged);
  rows.push_back({"merge 25 x 200 G4 pages: pagrove-cli merge", merge, {}});
  rows.push_back({"                         tiffcp", tiffcp, {}});
  rows.push_back({"                         cat > file", {"/bin/sh", "-c", "cat" + copies + " > '" + merged + "'"}, {}});
  rows.push_back({"split 200 G4 pages:      pagrove-cli split", {cli, "split", doc, (ours / "p-%03d.tif").string()}, {}});
  rows.push_back({"                         tiffsplit", {"/usr/bin/tiffsplit", doc, (peer / "p").string()}, {}});

  const int rounds = Rounds(7);
  for (int r = 0; r < rounds; ++r) {
    std::fprintf(stderr, "round %d of %d\n", r + 1, rounds);
    for (size_t k = 0; k < rows.size(); ++k) {
      TRow& row = rows[(k + size_t(r)) % rows.size()];
      // Every command writes new files, as a first run does.
      fs::remove(merged);
      for (const fs::path& d : {ours, peer})
        for (const auto& e : fs::directory_iterator(d)) fs::remove(e.path());
      row.Runs.push_back(RunProcess(row.Args));
    }
  }
  std::printf("\n%s, median wall ms of %d rounds\n\n", doc.c_str(), rounds);
  std::vector<double> ms;
  for (TRow& row : rows) {
    bool ok = true;
    ms.push_back(MedianWall(row.Runs, ok));
    std::printf("%-45s %9.1f ms%s\n", row.Name.c_str(), ms.back(), ok ? "" : "  (failed in some round)");
  }
  std::printf("\nmerge: tiffcp / ours %.1f, ours / cat %.2f\n", ms[1] / ms[0], ms[0] / ms[2]);
  std::printf("split: tiffsplit / ours %.2f\n", ms[4] / ms[3]);
  fs::remove_all(out);
  return 0;
}
