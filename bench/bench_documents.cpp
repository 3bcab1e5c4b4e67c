// Documents at archive scale, beside the libtiff tools in the same run: the
// 200-page G4 benchmark document repeated into 5,000 pages (written into
// this program's own output folder), then
//   - the parameters of every page (our document open plus every page's
//     record, and pagrove-cli info) against tiffinfo;
//   - deleting page 0 and saving, for the 5,000 G4 pages and the 20 JPEG
//     pages (pagrove-cli edit --delete 0) against tiffcp of the other pages
//     and cp of the whole file, with the peak resident memory of the edit;
//   - opening to frame 0 decoded, 5,000 pages against a 1-page file (five
//     of each a round).
// Rounds alternate the sides and the figures are medians. tiffcp of 4,999
// pages takes minutes, so it runs once (PG_BENCH_TIFFCP_ROUNDS).
//
//   PG_BENCH_OUT      folder of the documents built (default ./bench_documents_out)
//   PG_BENCH_SCRATCH  folder the saves write to (default /dev/shm)
//   PG_BENCH_ROUNDS   rounds of each comparison (default 5)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/stream.h"
#include "bench/bench_build.h"
#include "bench/bench_util.h"
#include "io/frame_list.h"
#include "io/multiio.h"
#include "io/tiff_page.h"
#include "ops/imageproc.h"

#ifndef PG_CLI_PATH
#define PG_CLI_PATH "pagrove-cli"
#endif

namespace {

namespace fs = std::filesystem;
using namespace pgbench;

using TRun = TProcessRun;

TRun Spawn(const std::vector<std::string>& Args) { return RunProcess(Args); }

double InProcess(const std::function<void()>& F) {
  auto t0 = Clock::now();
  F();
  return pgbench::Ms(t0, Clock::now());
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Our document opened, and every page's parameter record read.
void ReadAllParams(const std::string& File) {
  pg::TPgMultiIO mio;
  mio.LoadFromFile(File, pg::ioTIFF);
  pg::TPgCustomMultiBitmap& frames = *mio.PgMBitmap();
  int64_t sum = 0;
  for (int i = 0; i < frames.Count(); ++i) sum += frames.GetParams(i)->Width();
  benchmark::DoNotOptimize(sum);
}

// The figures below time the open up to the point named; closing the
// document (freeing its frames) comes after the clock stops.

// Only the directory chain walked (the first part of an open).
double WalkChain(const std::string& File) {
  std::string error;
  const auto t0 = Clock::now();
  auto source = pg::TPgTIFFSource::Open(File, error);
  const double ms = pgbench::Ms(t0, Clock::now());
  benchmark::DoNotOptimize(source);
  return ms;
}

// Our document opened, nothing decoded.
double OpenOnly(const std::string& File) {
  pg::TPgMultiIO mio;
  const auto t0 = Clock::now();
  mio.LoadFromFile(File, pg::ioTIFF);
  benchmark::DoNotOptimize(mio.PgMBitmap()->Count());
  return pgbench::Ms(t0, Clock::now());
}

// Our document opened as the editor opens one: page 0's decode and the
// walk of the rest of the directory chain start at once, beside each other.
// First: until frame 0 is decoded; All: until every page is a frame too.
struct TOpenTimes {
  double First = 0, All = 0;
};
TOpenTimes OpenFirst(const std::string& File) {
  pg::TPgMultiIO mio;
  mio.PrefetchFirstPage = true;
  mio.LoadRestInBackground = true;
  pg::TPgBitmap page;
  TOpenTimes t;
  const auto t0 = Clock::now();
  mio.LoadFromFile(File, pg::ioTIFF);
  mio.PgMBitmap()->CopyToPgBitmap(0, page);
  t.First = pgbench::Ms(t0, Clock::now());
  mio.FinishLoading();
  t.All = pgbench::Ms(t0, Clock::now());
  benchmark::DoNotOptimize(page.Width());
  benchmark::DoNotOptimize(mio.PgMBitmap()->Count());
  return t;
}

std::vector<std::string> TiffcpArgs(const std::string& In, int Pages, const std::string& Out) {
  std::string sel = In;
  for (int p = 1; p < Pages; ++p) sel += "," + std::to_string(p);
  return {"tiffcp", sel, Out};
}

void Row(const char* What, double Ours, const char* PeerName, double Peer) {
  std::printf("%-58s %10.1f ms  %-9s %10.1f ms  %7.2fx\n", What, Ours, PeerName, Peer, Ours > 0 ? Peer / Ours : 0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* outEnv = std::getenv("PG_BENCH_OUT");
  const fs::path out = outEnv && *outEnv ? fs::path(outEnv) : fs::path("bench_documents_out");
  fs::create_directories(out);
  const std::string g4 = FindDoc("bench_bw_a4_", "_g4.tif");
  const std::string jpeg = FindDoc("bench_color_a4_", "_jpeg.tif");
  if (g4.empty() || jpeg.empty()) {
    std::fprintf(stderr, "benchmark documents not found in %s\n", DataDir().c_str());
    return 1;
  }
  const std::string big = (out / "g4_5000.tif").string(), one = (out / "g4_1.tif").string();
  if (!BuildDocument(g4, 25, 0, big) || !BuildDocument(g4, 1, 1, one)) {
    std::fprintf(stderr, "cannot build the documents in %s\n", out.c_str());
    return 1;
  }
  const int rounds = Rounds(5);
  const int tiffcpRounds = std::clamp(std::atoi(std::getenv("PG_BENCH_TIFFCP_ROUNDS") ? std::getenv("PG_BENCH_TIFFCP_ROUNDS") : "1"), 0, 20);
  std::printf("%s: 5,000 G4 pages, %.0f MB; %s: 20 JPEG pages, %.0f MB; %d rounds\n", big.c_str(),
              double(fs::file_size(big)) / 1e6, jpeg.c_str(), double(fs::file_size(jpeg)) / 1e6, rounds);

  std::vector<double> params, info, tiffinfo, open5000, open1, all5000, all1, walk, openOnly;
  std::vector<double> editG4, cpG4, editJpeg, cpJpeg, tiffcpJpeg, peak;
  // The saves write to memory (/dev/shm) unless PG_BENCH_SCRATCH says
  // otherwise, so that the figures are the programs' work, not the disk's
  // (our save also flushes its file to the disk before it renames it).
  const char* scratchEnv = std::getenv("PG_BENCH_SCRATCH");
  const fs::path scratch = scratchEnv && *scratchEnv ? fs::path(scratchEnv)
                           : fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : out;
  const std::string edited = (scratch / "pg_bench_edited.tif").string(),
                    copied = (scratch / "pg_bench_copied.tif").string();
  const std::string cli = PG_CLI_PATH;
  // Every timed save starts from a removed target: replacing a file of the
  // step before (725 MB after a 5,000-page save) would charge the freeing of
  // its pages to the run that happens to come next.
  auto fresh = [&](const std::vector<std::string>& Args) {
    fs::remove(edited);
    fs::remove(copied);
    return Spawn(Args);
  };
  for (int r = 0; r < rounds; ++r) {
    const bool oursFirst = r % 2 == 0;
    auto pair = [&](const std::function<void()>& A, const std::function<void()>& B) {
      if (oursFirst) { A(); B(); } else { B(); A(); }
    };
    pair([&] { params.push_back(InProcess([&] { ReadAllParams(big); })); },
         [&] { tiffinfo.push_back(Spawn({"tiffinfo", big}).Wall); });
    info.push_back(Spawn({cli, "info", big}).Wall);
    // The opens take milliseconds: several of each a round.
    for (int k = 0; k < 5; ++k) {
      pair(
          [&] {
            const TOpenTimes t = OpenFirst(big);
            open5000.push_back(t.First);
            all5000.push_back(t.All);
          },
          [&] {
            const TOpenTimes t = OpenFirst(one);
            open1.push_back(t.First);
            all1.push_back(t.All);
          });
      walk.push_back(WalkChain(big));
      openOnly.push_back(OpenOnly(big));
    }
    pair([&] {
           TRun e = fresh({cli, "edit", big, edited, "--delete", "0"});
           editG4.push_back(e.Wall);
           peak.push_back(e.PeakMB);
         },
         [&] { cpG4.push_back(fresh({"cp", big, copied}).Wall); });
    pair([&] { editJpeg.push_back(fresh({cli, "edit", jpeg, edited, "--delete", "0"}).Wall); },
         [&] {
           cpJpeg.push_back(fresh({"cp", jpeg, copied}).Wall);
           tiffcpJpeg.push_back(fresh(TiffcpArgs(jpeg, 20, copied)).Wall);
         });
  }
  std::vector<double> tiffcpG4;
  for (int r = 0; r < tiffcpRounds; ++r) tiffcpG4.push_back(fresh(TiffcpArgs(big, 5000, copied)).Wall);
  fs::remove(edited);
  fs::remove(copied);

  std::printf("\n%-58s %13s  %-9s %13s  %8s\n", "", "ours", "peer", "", "peer/ours");
  Row("parameters of 5,000 pages (open + every record)", Median(params), "tiffinfo", Median(tiffinfo));
  Row("parameters of 5,000 pages (pagrove-cli info, process)", Median(info), "tiffinfo", Median(tiffinfo));
  if (!tiffcpG4.empty()) Row("delete page 0 and save, 5,000 G4 pages (edit, process)", Median(editG4), "tiffcp", Median(tiffcpG4));
  Row("delete page 0 and save, 5,000 G4 pages (edit, process)", Median(editG4), "cp", Median(cpG4));
  Row("delete page 0 and save, 20 JPEG pages (edit, process)", Median(editJpeg), "tiffcp", Median(tiffcpJpeg));
  Row("delete page 0 and save, 20 JPEG pages (edit, process)", Median(editJpeg), "cp", Median(cpJpeg));
  std::printf("%-58s %10.1f MB\n", "peak resident memory of the 5,000-page edit", Median(peak));
  std::printf("%-58s %10.2f ms  %-9s %10.2f ms  %7.2fx the 1-page time\n", "open to frame 0 decoded, 5,000 pages",
              Median(open5000), "1 page", Median(open1), Median(open1) > 0 ? Median(open5000) / Median(open1) : 0);
  std::printf("%-58s %10.2f ms  %-9s %10.2f ms  %7.2fx the 1-page time\n", "  and every page a frame (page count known)",
              Median(all5000), "1 page", Median(all1), Median(all1) > 0 ? Median(all5000) / Median(all1) : 0);
  std::printf("%-58s %10.2f ms  (directory chain %.2f ms, open without decoding %.2f ms)\n",
              "  where the 5,000-page open goes", Median(all5000), Median(walk), Median(openOnly));
  return 0;
}
