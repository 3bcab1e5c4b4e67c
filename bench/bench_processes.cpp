// Whole processes over whole documents, beside libtiff's tools in the same
// run: reading (pagrove-cli check against tiffinfo -D, which decodes every
// strip of every page) and writing (pagrove-cli convert against tiffcp doing
// the same conversion), each of ours on one thread and on every core. The
// five benchmark documents (bilevel G4 and LZW, colour LZW with predictor 2,
// JPEG, and the Deflate version bench_strips writes) are read, rewritten in
// their own compression, and the conversions the figures name are done
// (colour LZW to Deflate and to JPEG, G4 to LZW).
//
// Commands run in turn, round after round (the order rotating), and the
// median wall time of each is printed with the user and system time the
// kernel accounted to the process, so that the share of kernel time shows.
// PG_BENCH_ROUNDS sets the rounds (default 5), PG_BENCH_DOCS picks
// documents, PG_BENCH_OUT the folder written to (default /tmp).

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"

namespace {

using namespace pgbench;

using TTimes = TProcessRun;

// One line of the table: ours on one thread, ours on every core, the peer.
struct TRow {
  std::string Name;
  std::vector<std::string> One, All, Peer;
  std::vector<TTimes> T[3];
};

TTimes Median(std::vector<TTimes> v) {
  TTimes m;
  auto pick = [&](double TTimes::*f) {
    std::vector<double> x;
    for (auto& t : v) x.push_back(t.*f);
    std::sort(x.begin(), x.end());
    return x.empty() ? 0.0 : x[x.size() / 2];
  };
  m.Wall = pick(&TTimes::Wall);
  m.User = pick(&TTimes::User);
  m.Sys = pick(&TTimes::Sys);
  m.Ok = std::all_of(v.begin(), v.end(), [](const TTimes& t) { return t.Ok; });
  return m;
}

const char* CompressionFor(const std::string& Suffix, bool Peer) {
  if (Suffix.find("g4") != std::string::npos) return "g4";
  if (Suffix.find("jpeg") != std::string::npos) return "jpeg";
  if (Suffix.find("deflate") != std::string::npos) return Peer ? "zip:2" : "deflate";
  if (Suffix.find("pred2") != std::string::npos) return Peer ? "lzw:2" : "lzw";
  return "lzw";
}

}  // namespace

int main() {
  const std::string cli = PG_CLI_PATH;
  const std::string out = [] {
    const char* o = std::getenv("PG_BENCH_OUT");
    return std::string(o && *o ? o : "/tmp") + "/pg_bench_processes_" + std::to_string(::getpid());
  }();
  const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<TRow> rows;
  auto convert = [&](const std::string& Name, const std::string& In, const char* Ours, const char* Peer) {
    const std::string o = out + "_" + Name + ".tif";
    TRow r{"write " + Name, {cli, "convert", In, o, "--compression", Ours, "--threads", "1"},
           {cli, "convert", In, o, "--compression", Ours, "--threads", cores},
           {"/usr/bin/tiffcp", "-c", Peer, In, o}, {}};
    rows.push_back(r);
  };
  for (const TDoc& d : kDocs) {
    if (!Wanted(d)) continue;
    const std::string path = FindDoc(d.Prefix, d.Suffix);
    if (path.empty()) {
      std::printf("%-28s (missing: run make_bench_inputs.sh, and bench_strips for Deflate)\n", d.Name);
      continue;
    }
    rows.push_back({std::string("read ") + d.Name, {cli, "check", path, "--threads", "1"},
                    {cli, "check", path, "--threads", cores}, {"/usr/bin/tiffinfo", "-D", path}, {}});
    convert(d.Name + std::string(" (same)"), path, CompressionFor(d.Suffix, false), CompressionFor(d.Suffix, true));
    if (std::string(d.Name) == "colour_lzw_pred2") {
      convert("colour_lzw_to_deflate", path, "deflate", "zip:2");
      // At our default quality (80), YCbCr 2x2 on both sides.
      convert("colour_lzw_to_jpeg", path, "jpeg", "jpeg:80");
    }
    if (std::string(d.Name) == "bilevel_g4") convert("g4_to_lzw", path, "lzw", "lzw");
  }
  const int rounds = Rounds(5);
  for (int r = 0; r < rounds; ++r) {
    std::fprintf(stderr, "round %d of %d\n", r + 1, rounds);
    for (TRow& row : rows)
      for (int k = 0; k < 3; ++k) {
        const int which = (k + r) % 3;  // the order rotates from round to round
        const auto& args = which == 0 ? row.One : which == 1 ? row.All : row.Peer;
        row.T[which].push_back(RunProcess(args));
      }
  }
  std::printf("\nWhole processes, median of %d rounds; wall ms (user + sys ms); ratio = peer wall / ours.\n"
              "Peers: tiffinfo -D (reading), tiffcp (writing). Ours on 1 thread and on %s.\n\n",
              rounds, cores.c_str());
  std::printf("%-40s %22s %22s %22s %7s %7s\n", "", "ours, 1 thread", "ours, all threads", "peer", "1 thr", "all");
  for (TRow& row : rows) {
    TTimes m[3];
    for (int k = 0; k < 3; ++k) m[k] = Median(row.T[k]);
    char cell[3][64];
    for (int k = 0; k < 3; ++k)
      std::snprintf(cell[k], sizeof cell[k], "%7.0f (%5.0f+%4.0f)%s", m[k].Wall, m[k].User, m[k].Sys, m[k].Ok ? "" : "!");
    std::printf("%-40s %22s %22s %22s %7.2f %7.2f\n", row.Name.c_str(), cell[0], cell[1], cell[2],
                m[2].Wall / m[0].Wall, m[2].Wall / m[1].Wall);
  }
  std::printf("\n'!' marks a command that failed in some round.\n");
  for (const TRow& row : rows)
    if (row.Name.rfind("write ", 0) == 0) std::remove(row.One[3].c_str());
  return 0;
}
