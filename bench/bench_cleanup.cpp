// Scan clean-up of whole documents beside unpaper in the same run. The
// 200-page bilevel document is made into a scan: each page turned by a
// known angle (-7 to +7 degrees, to a hundredth), a black border from the
// scanner's lid on one to three sides, and dust of 1 to 9 pixels. Then
// pagrove-cli edit --remove-border all --deskew all --despeckle all:16 and
// unpaper (its border, noise and deskew filters, scanning +-15 degrees as
// ours does) clean it: on one thread / one process over the first pages,
// and on every core (unpaper: one process per core over a share of the
// pages each) over all of them. The angle each straightened a page by is
// compared with the known one: ours from the same steps run here, unpaper's
// from its verbose output ("rotate (x,y): R", radians, clockwise).
//
// Each page is also turned by 0, 90, 180 or 270 degrees in turn and its
// orientation detected, and the share set upright is printed.
//
// PG_BENCH_PAGES sets the pages (default all), PG_BENCH_SINGLE_PAGES those
// of the one-thread runs (default 20), PG_BENCH_OUT the folder written to
// (default /tmp).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/progress.h"
#include "base/stream.h"
#include "bench/bench_util.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "ops/cleanup.h"
#include "ops/rotate.h"
#include "tiff/directory_index.h"
#include "tiff/read/tiff_reader.h"
#include "tiff/write/tiff_file_writer.h"

namespace {

using namespace pgbench;

int EnvInt(const char* Name, int Default) {
  const char* v = std::getenv(Name);
  return v && *v ? std::max(1, std::atoi(v)) : Default;
}

// The known angle of page I, degrees counter-clockwise.
double KnownAngle(int I) { return double((I * 7919) % 1401 - 700) / 100.0; }

// Page I made into a scan: turned by its angle about the centre (white
// where the turn uncovers it, the page's size kept), a black border along
// the left side and, by turns, the top, the right or the bottom, with a
// ragged inner edge, and dust.
pg::TPgBitmap Scanned(const pg::TPgBitmap& Page, int I) {
  const int W = Page.Width(), H = Page.Height();
  pg::TPgBitmap turned(Page);
  pg::PgRotateBitmap(turned, KnownAngle(I), pg::pgrFast, 536870911, {}, nullptr);
  pg::TPgBitmap scan(W, H, pg::pg1g, 1);
  turned.CopyRectTo(scan, (turned.Width() - W) / 2, (turned.Height() - H) / 2, 0, 0, W, H);
  std::mt19937 rng(uint32_t(I) + 1);
  const int left = 40 + (I * 13) % 80, other = 30 + (I * 29) % 60;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int j = int(rng() % 5);
      const bool border = x < left + j || (I % 3 == 0 && y < other + j) || (I % 3 == 1 && x >= W - other - j) ||
                          (I % 4 == 2 && y >= H - other - j);
      if (border) scan.SetPixels_pg1g(x, y, false);
    }
  for (int k = 0; k < 400; ++k) {
    const int x = int(rng() % uint32_t(W - 4)), y = int(rng() % uint32_t(H - 4));
    const int w = 1 + int(rng() % 3), h = 1 + int(rng() % 3);
    for (int dy = 0; dy < h; ++dy)
      for (int dx = 0; dx < w; ++dx) scan.SetPixels_pg1g(x + dx, y + dy, false);
  }
  return scan;
}

// A pg1g page as a binary PBM (1 is black there).
bool WritePBM(const pg::TPgBitmap& B, const std::string& Path) {
  std::ofstream f(Path, std::ios::binary);
  f << "P4\n" << B.Width() << " " << B.Height() << "\n";
  const size_t bytes = (size_t(B.Width()) + 7) / 8;
  std::vector<char> row(bytes);
  for (int y = 0; y < B.Height(); ++y) {
    const uint8_t* s = B.Scanline(y);
    for (size_t i = 0; i < bytes; ++i) row[i] = char(~s[i]);
    if (B.Width() % 8) row[bytes - 1] = char(row[bytes - 1] & (0xFF << (8 - B.Width() % 8)));
    f.write(row.data(), std::streamsize(bytes));
  }
  return bool(f);
}

// Several processes started at once; the wall time until the last ends.
// Each one's standard output goes to its log (when given).
TProcessRun RunAll(const std::vector<std::vector<std::string>>& Commands, const std::vector<std::string>& Logs) {
  TProcessRun r;
  r.Ok = true;
  std::vector<pid_t> pids;
  const auto t0 = Clock::now();
  for (size_t k = 0; k < Commands.size(); ++k) {
    std::vector<char*> argv;
    for (const auto& a : Commands[k]) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, k < Logs.size() ? Logs[k].c_str() : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) pids.push_back(pid);
    else r.Ok = false;
    posix_spawn_file_actions_destroy(&fa);
  }
  for (pid_t pid : pids) {
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) r.Ok = false;
    r.User += double(ru.ru_utime.tv_sec) * 1e3 + double(ru.ru_utime.tv_usec) / 1e3;
    r.Sys += double(ru.ru_stime.tv_sec) * 1e3 + double(ru.ru_stime.tv_usec) / 1e3;
  }
  r.Wall = Ms(t0, Clock::now());
  return r;
}

// The angles unpaper turned its sheets by, from its verbose logs, in our
// sense (degrees counter-clockwise); by sheet number from 1.
std::vector<double> UnpaperAngles(const std::vector<std::string>& Logs, int Sheets) {
  std::vector<double> a(size_t(Sheets) + 1, NAN);
  for (const std::string& log : Logs) {
    std::ifstream f(log);
    std::string line;
    int sheet = -1;
    while (std::getline(f, line)) {
      if (std::sscanf(line.c_str(), "Processing sheet #%d", &sheet) == 1) continue;
      double x = 0, y = 0, r = 0;
      if (sheet >= 1 && sheet <= Sheets && std::sscanf(line.c_str(), "rotate (%lf,%lf): %lf", &x, &y, &r) == 3)
        a[size_t(sheet)] = -r * 180.0 / M_PI;
    }
  }
  return a;
}

struct TAngleErrors {
  double Mean = 0, Max = 0;
  int Left = 0;  ///< pages not turned at all
  int Found = 0;
};

TAngleErrors Errors(const std::vector<double>& Applied, int First) {
  TAngleErrors e;
  for (size_t i = 0; i < Applied.size(); ++i) {
    if (std::isnan(Applied[i])) continue;
    const double d = std::fabs(Applied[i] - KnownAngle(int(i) + First));
    e.Mean += d, e.Max = std::max(e.Max, d), ++e.Found;
    e.Left += Applied[i] == 0;
  }
  if (e.Found) e.Mean /= e.Found;
  return e;
}

}  // namespace

int main() {
  const std::string cli = PG_CLI_PATH;
  const std::string doc = FindDoc("bench_bw_a4_", "_g4.tif");
  if (doc.empty()) {
    std::printf("bilevel_g4 missing: run make_bench_inputs.sh\n");
    return 0;
  }
  const std::string out = [] {
    const char* o = std::getenv("PG_BENCH_OUT");
    return std::string(o && *o ? o : "/tmp") + "/pg_bench_cleanup_" + std::to_string(::getpid());
  }();
  std::string mk = "mkdir -p " + out;
  if (std::system(mk.c_str()) != 0) return 1;
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));

  // The scan, as a G4 document (ours) and as PBM sheets (unpaper's input).
  pg::TPgFileStream in(doc, pg::TPgFileStream::Mode::Read);
  pg::TPgTiffDirectoryIndex index;
  if (!in.IsOpen() || !index.Build(in)) return 1;
  const int pages = std::min(EnvInt("PG_BENCH_PAGES", index.PageCount()), index.PageCount());
  const int single = std::min(EnvInt("PG_BENCH_SINGLE_PAGES", 20), pages);
  std::fprintf(stderr, "making the scan of %d pages\n", pages);
  const std::string scanAll = out + "/scan.tif", scanSingle = out + "/scan_first.tif";
  pg::TPgFileStream allOut(scanAll, pg::TPgFileStream::Mode::Create),
      firstOut(scanSingle, pg::TPgFileStream::Mode::Create);
  pg::TPgTIFFFileWriter allW(allOut), firstW(firstOut);
  if (!allW.Begin() || !firstW.Begin()) return 1;
  std::vector<double> ours(size_t(pages), NAN);
  int upright = 0, undecided = 0, wrong = 0;
  double orientMs = 0;
  for (int i = 0; i < pages; ++i) {
    pg::TTIFFPageRequest req;
    req.Page = i;
    req.DirectoryIndex = &index;
    pg::TTIFFPageRead r;
    in.Seek(0);
    pg::TIFFReadPage(in, req, r);
    if (!r.Ok || r.Bitmap.PixelFormat() != pg::pg1g) return 1;
    {
      // The page turned by a quarter i times, and which way up it is found.
      pg::TPgBitmap turned(r.Bitmap);
      pg::PgRotateBitmap(turned, 90.0 * (i % 4), pg::pgrFast, 536870911, {}, nullptr);
      const auto t0 = Clock::now();
      const pg::TPgOrientation o = pg::PgDetectOrientation(turned);
      orientMs += Ms(t0, Clock::now());
      if (o.Confidence < pg::kPgOrientMinConfidence) ++undecided;
      else if (o.QuarterTurns == (4 - i % 4) % 4) ++upright;
      else ++wrong;
    }
    pg::TPgBitmap scan = Scanned(r.Bitmap, i);
    char name[64];
    std::snprintf(name, sizeof name, "/scan%03d.pbm", i + 1);
    if (!WritePBM(scan, out + name)) return 1;
    pg::TIOParams params;
    params.UpdateBitDepth(pg::pg1g, pg::ioTIFF);
    params.TIFF_Compression = pg::ioTIFF_G4FAX;
    params.UpdateDpi(300, 300);
    bool aborting = false;
    pg::TProgressRec progress(nullptr, nullptr, &aborting);
    if (!allW.AddPage(scan, progress, params)) return 1;
    if (i < single && !firstW.AddPage(scan, progress, params)) return 1;
    // The angle our steps turn it by, in the order the edit runs them.
    pg::PgRemoveBorder(scan, 300, pg::TPgBorderMode::Fill);
    const pg::TPgSkew s = pg::PgDeskew(scan);
    ours[size_t(i)] = s.Confidence >= pg::kPgSkewMinConfidence && std::fabs(s.Angle) >= 0.05 ? s.Angle : 0;
  }
  if (!allOut.Flush() || !firstOut.Flush()) return 1;

  auto edit = [&](const std::string& In, int Threads) {
    return std::vector<std::string>{cli, "edit", In, out + "/ours.tif", "--remove-border", "all", "--deskew", "all",
                                    "--despeckle", "all:16", "--threads", std::to_string(Threads)};
  };
  auto unpaper = [&](int First, int Last) {
    return std::vector<std::string>{"unpaper", "-v", "--overwrite", "--deskew-scan-range", "15",
                                    "--start-sheet", std::to_string(First), "--end-sheet", std::to_string(Last),
                                    out + "/scan%03d.pbm", out + "/unpaper%03d.pbm"};
  };
  std::vector<std::vector<std::string>> shares;
  std::vector<std::string> logs;
  for (int k = 0, first = 1; k < cores && first <= pages; ++k) {
    const int last = std::min(pages, first + (pages - first + 1 + (cores - k) - 1) / (cores - k) - 1);
    shares.push_back(unpaper(first, last));
    logs.push_back(out + "/unpaper_" + std::to_string(k) + ".log");
    first = last + 1;
  }
  std::fprintf(stderr, "ours, 1 thread, %d pages\n", single);
  const TProcessRun o1 = RunProcess(edit(scanSingle, 1));
  std::fprintf(stderr, "unpaper, 1 process, %d pages\n", single);
  const TProcessRun u1 = RunAll({unpaper(1, single)}, {});
  std::fprintf(stderr, "ours, %d threads, %d pages\n", cores, pages);
  const TProcessRun oN = RunProcess(edit(scanAll, cores));
  std::fprintf(stderr, "unpaper, %zu processes, %d pages\n", shares.size(), pages);
  const TProcessRun uN = RunAll(shares, logs);

  std::vector<double> theirs = UnpaperAngles(logs, pages);
  theirs.erase(theirs.begin());
  const TAngleErrors eo = Errors(ours, 0), eu = Errors(theirs, 0);
  std::printf("\nScan clean-up (border, deskew, despeckle) of a %d-page bilevel A4 scan at 300 dpi; wall ms\n"
              "(user + sys ms); ratio = unpaper's wall / ours.\n\n", pages);
  std::printf("%-34s %24s %24s %7s\n", "", "ours", "unpaper", "ratio");
  std::printf("%-34s %11.0f (%6.0f+%4.0f)%s %11.0f (%6.0f+%4.0f)%s %7.2f\n",
              ("1 thread / process, " + std::to_string(single) + " pages").c_str(), o1.Wall, o1.User, o1.Sys,
              o1.Ok ? " " : "!", u1.Wall, u1.User, u1.Sys, u1.Ok ? " " : "!", u1.Wall / o1.Wall);
  std::printf("%-34s %11.0f (%6.0f+%4.0f)%s %11.0f (%6.0f+%4.0f)%s %7.2f\n",
              (std::to_string(cores) + " threads / processes, " + std::to_string(pages) + " pages").c_str(), oN.Wall,
              oN.User, oN.Sys, oN.Ok ? " " : "!", uN.Wall, uN.User, uN.Sys, uN.Ok ? " " : "!", uN.Wall / oN.Wall);
  std::printf("%-34s %11.1f %12s %11.1f\n", "ms a page, 1 thread / process", o1.Wall / single, "",
              u1.Wall / single);
  std::printf("\nAngle turned by against the known one (-7..+7 degrees), %d pages:\n", pages);
  std::printf("%-10s mean error %.3f deg, worst %.3f deg, %d pages left unturned, %d pages read\n", "ours", eo.Mean,
              eo.Max, eo.Left, eo.Found);
  std::printf("%-10s mean error %.3f deg, worst %.3f deg, %d pages left unturned, %d pages read\n", "unpaper",
              eu.Mean, eu.Max, eu.Left, eu.Found);
  std::printf("\nOrientation of the %d pages turned by 0, 90, 180 and 270 degrees in turn: %d set upright, %d\n"
              "left as they were (confidence below %.2f), %d turned wrongly; %.1f ms a page.\n",
              pages, upright, undecided, pg::kPgOrientMinConfidence, wrong, orientMs / pages);
  std::printf("\n'!' marks a run that failed.\n");
  const std::string rm = "rm -rf " + out;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
