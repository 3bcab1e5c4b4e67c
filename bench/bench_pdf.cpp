// PDF output as whole processes, beside the peers in the same run:
// pagrove-cli convert IN OUT.pdf against tiff2pdf (as it is, and with its
// file synced to the disk as our safe save's is) and against cp of the
// source (the floor: the bytes read and written once), for the 200-page G4,
// the 20-page colour JPEG and the 20-page colour LZW documents.
//
// Commands run in turn, round after round (the order rotating), each after
// a sync outside its timer; each figure is the best wall time of the
// rounds, with the user and system time and the peak resident memory of
// that run. Ours includes its safe save's wait for the disk; tiff2pdf and cp
// leave their data in the page cache. The first page of each output is
// rendered by Ghostscript afterwards, and a page that renders blank is
// marked: it is not a result. PG_BENCH_ROUNDS sets the rounds (default 7),
// PG_BENCH_DOCS picks documents, PG_BENCH_OUT the folder written to
// (default /tmp).

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"

namespace {

using namespace pgbench;

constexpr int kCommands = 4;

struct TRow {
  std::string Name, Output[kCommands];
  // ours, tiff2pdf, tiff2pdf with its file synced to the disk as ours is, cp
  std::vector<std::string> Args[kCommands];
  std::vector<TProcessRun> T[kCommands];
};

TProcessRun Best(const std::vector<TProcessRun>& v) {
  TProcessRun best;
  best.Wall = 1e300;
  for (const TProcessRun& r : v)
    if (r.Wall < best.Wall) best = r;
  best.Ok = std::all_of(v.begin(), v.end(), [](const TProcessRun& r) { return r.Ok; });
  return best;
}

// Whether page 1 of a PDF shows anything: rendered at 20 dpi by
// Ghostscript, any sample darker than white.
bool RendersInk(const std::string& Pdf) {
  const std::string pgm = Pdf + ".pgm";
  const TProcessRun r = RunProcess({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dFirstPage=1", "-dLastPage=1",
                                    "-sDEVICE=pgmraw", "-r20", "-sOutputFile=" + pgm, Pdf});
  std::ifstream f(pgm, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove(pgm.c_str());
  if (!r.Ok || data.size() < 16) return false;
  // The header: the magic number, the size and the largest value, each on
  // a line of its own, with comment lines (Ghostscript's) among them.
  size_t at = 0;
  for (int fields = 0; fields < 3 && at < data.size();) {
    const size_t end = data.find('\n', at);
    if (end == std::string::npos) return false;
    if (data[at] != '#') ++fields;
    at = end + 1;
  }
  return std::any_of(data.begin() + std::ptrdiff_t(at), data.end(), [](char c) { return uint8_t(c) < 250; });
}

}  // namespace

int main() {
  const std::string cli = PG_CLI_PATH;
  const std::string out = [] {
    const char* o = std::getenv("PG_BENCH_OUT");
    return std::string(o && *o ? o : "/tmp") + "/pg_bench_pdf_" + std::to_string(::getpid());
  }();
  std::vector<TRow> rows;
  for (const TDoc& d : kDocs) {
    const std::string name = d.Name;
    if (name != "bilevel_g4" && name != "colour_jpeg" && name != "colour_lzw_pred2") continue;
    if (!Wanted(d)) continue;
    const std::string path = FindDoc(d.Prefix, d.Suffix);
    if (path.empty()) {
      std::printf("%-20s (missing: run make_bench_inputs.sh)\n", d.Name);
      continue;
    }
    TRow r;
    r.Name = name;
    r.Output[0] = out + "_" + name + "_ours.pdf";
    r.Output[1] = out + "_" + name + "_tiff2pdf.pdf";
    r.Output[2] = out + "_" + name + "_tiff2pdf_synced.pdf";
    r.Output[3] = out + "_" + name + "_copy.tif";
    r.Args[0] = {cli, "convert", path, r.Output[0]};
    r.Args[1] = {"tiff2pdf", "-o", r.Output[1], path};
    r.Args[2] = {"sh", "-c", "tiff2pdf -o '" + r.Output[2] + "' '" + path + "' && sync '" + r.Output[2] + "'"};
    r.Args[3] = {"cp", path, r.Output[3]};
    rows.push_back(r);
  }
  const int rounds = Rounds(7);
  for (int k = 0; k < rounds; ++k) {
    std::fprintf(stderr, "round %d of %d\n", k + 1, rounds);
    for (TRow& row : rows)
      for (int j = 0; j < kCommands; ++j) {
        const int which = (j + k) % kCommands;  // the order rotates from round to round
        std::remove(row.Output[which].c_str());
        // Outside the timer: what the commands before left unwritten goes to
        // the disk first, so that our save's sync waits for its own data
        // (the peers do not sync at all).
        RunProcess({"sync"});
        row.T[which].push_back(RunProcess(row.Args[which]));
      }
  }
  std::printf("\nWhole processes, best of %d rounds; wall ms (user + sys ms) peak MB.\n"
              "Ours waits for the disk (safe save); 'synced': tiff2pdf && sync OUT, the same wait.\n"
              "Ratios: ours / tiff2pdf, ours / tiff2pdf synced, ours / cp of the source (below 1: ours faster).\n\n",
              rounds);
  std::printf("%-18s %28s %28s %28s %24s %9s %8s %6s\n", "", "pagrove-cli convert", "tiff2pdf", "tiff2pdf, synced",
              "cp", "/tiff2pdf", "/synced", "/cp");
  std::vector<std::string> notes;
  for (TRow& row : rows) {
    TProcessRun b[kCommands];
    char cell[kCommands][64];
    for (int k = 0; k < kCommands; ++k) {
      b[k] = Best(row.T[k]);
      std::snprintf(cell[k], sizeof cell[k], "%5.0f (%4.0f+%4.0f) %4.0f%s", b[k].Wall, b[k].User, b[k].Sys,
                    b[k].PeakMB, b[k].Ok ? "" : "!");
    }
    const bool oursInk = RendersInk(row.Output[0]), theirsInk = RendersInk(row.Output[1]);
    std::printf("%-18s %28s %28s %28s %24s %9.2f %8.2f %6.2f\n", row.Name.c_str(), cell[0], cell[1], cell[2], cell[3],
                b[0].Wall / b[1].Wall, b[0].Wall / b[2].Wall, b[0].Wall / b[3].Wall);
    if (!oursInk) notes.push_back(row.Name + ": our first page renders blank");
    if (!theirsInk) notes.push_back(row.Name + ": tiff2pdf's first page renders blank (its time is not a result)");
    for (const std::string& o : row.Output) std::remove(o.c_str());
  }
  std::printf("\n'!' marks a command that failed in some round.\n");
  for (const std::string& n : notes) std::printf("%s\n", n.c_str());
  return 0;
}
