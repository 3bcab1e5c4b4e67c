// Reading PDF documents, whole processes beside poppler's and libtiff's
// tools in the same run:
//
// - a 200-page scanned PDF (the G4 benchmark document written as PDF by
//   pagrove-cli, and by img2pdf when it is installed) into one TIFF:
//   pagrove-cli convert (the pages lifted as stored) against pdfimages -all
//   (the raw fax streams) + fax2tiff for each page + tiffcp, and against
//   pdfimages -tiff (decoded pages) + tiffcp -c g4;
// - a PDF of 5,000 pages opened to page 0 (pagrove-cli info --pages 0)
//   against the same pages as a TIFF.
//
// Medians of PG_BENCH_ROUNDS rounds (default 5); the order of the commands
// rotates. PG_BENCH_OUT sets the folder written to (default /tmp).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"

namespace {

namespace fs = std::filesystem;
using namespace pgbench;

struct TSteps {
  TSteps(std::string Name_, std::vector<std::vector<std::string>> Commands_, std::vector<std::string> Clean_ = {})
      : Name(std::move(Name_)), Commands(std::move(Commands_)), Clean(std::move(Clean_)) {}
  std::string Name;
  std::vector<std::vector<std::string>> Commands;  ///< run one after another; their times add up
  std::vector<std::string> Clean;                  ///< folders emptied before each run
  std::vector<double> Wall, PeakMB;
  bool Ok = true;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

bool Have(const char* Tool) { return RunProcess({"sh", "-c", std::string("command -v ") + Tool}).Ok; }

// The commands of the peer that keeps the fax streams: pdfimages -all, then
// fax2tiff of each .ccitt with its .params, then tiffcp of the pages. The
// fax2tiff and tiffcp commands are known only once pdfimages ran.
std::vector<std::vector<std::string>> FaxCommands(const std::string& Dir) {
  std::vector<std::string> streams;
  for (auto& e : fs::directory_iterator(Dir))
    if (e.path().extension() == ".ccitt") streams.push_back(e.path().string());
  std::sort(streams.begin(), streams.end());
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> merge = {"tiffcp"};
  for (const std::string& s : streams) {
    std::ifstream p(s.substr(0, s.size() - 6) + ".params");
    std::vector<std::string> cmd = {"fax2tiff"};
    for (std::string w; p >> w;) cmd.push_back(w);
    const std::string tif = s.substr(0, s.size() - 6) + ".tif";
    cmd.insert(cmd.end(), {"-o", tif, s});
    out.push_back(cmd);
    merge.push_back(tif);
  }
  merge.push_back(Dir + "/all.tif");
  out.push_back(merge);
  return out;
}

void Run(TSteps& S) {
  for (const std::string& d : S.Clean) {
    fs::remove_all(d);
    fs::create_directories(d);
  }
  double wall = 0, peak = 0;
  for (size_t k = 0; k < S.Commands.size(); ++k) {
    const TProcessRun r = RunProcess(S.Commands[k]);
    wall += r.Wall;
    peak = std::max(peak, r.PeakMB);
    S.Ok = S.Ok && r.Ok;
    // The peer's per-page steps follow from what pdfimages wrote.
    if (k == 0 && S.Name.find("fax2tiff") != std::string::npos) {
      auto more = FaxCommands(S.Clean[0]);
      S.Commands.resize(1);
      S.Commands.insert(S.Commands.end(), more.begin(), more.end());
    }
  }
  S.Wall.push_back(wall);
  S.PeakMB.push_back(peak);
}

}  // namespace

int main() {
  const std::string cli = PG_CLI_PATH;
  const std::string g4 = FindDoc("bench_bw_a4_", "_g4.tif");
  if (g4.empty()) {
    std::printf("bilevel_g4 (missing: run make_bench_inputs.sh)\n");
    return 0;
  }
  const char* o = std::getenv("PG_BENCH_OUT");
  const std::string out = std::string(o && *o ? o : "/tmp") + "/pg_bench_pdf_read_" + std::to_string(::getpid());
  fs::create_directories(out);
  const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::pair<std::string, std::string>> pdfs = {{"pagrove-cli", out + "/scan_ours.pdf"}};
  RunProcess({cli, "convert", g4, pdfs[0].second});
  if (Have("img2pdf")) {
    pdfs.emplace_back("img2pdf", out + "/scan_img2pdf.pdf");
    RunProcess({"img2pdf", g4, "-o", pdfs[1].second});
  }
  std::vector<TSteps> rows;
  for (const auto& [writer, pdf] : pdfs) {
    const std::string tag = "200 G4 pages (" + writer + " PDF) to TIFF: ";
    rows.push_back({tag + "pagrove-cli, 1 thread", {{cli, "convert", pdf, out + "/ours.tif", "--threads", "1"}}, {}});
    rows.push_back({tag + "pagrove-cli, " + cores + " threads", {{cli, "convert", pdf, out + "/ours.tif"}}, {}});
    const std::string fax = out + "/fax_" + writer, dec = out + "/dec_" + writer;
    rows.push_back({tag + "pdfimages -all + fax2tiff + tiffcp", {{"pdfimages", "-all", pdf, fax + "/p"}}, {fax}});
    rows.push_back({tag + "pdfimages -tiff + tiffcp -c g4",
                    {{"pdfimages", "-tiff", pdf, dec + "/p"}, {"sh", "-c", "tiffcp -c g4 " + dec + "/p-*.tif " + dec + "/all.tif"}},
                    {dec}});
  }
  // 5,000 pages: the G4 document's first page again and again.
  const std::string big = out + "/big.tif", bigPdf = out + "/big.pdf";
  {
    std::vector<std::string> merge = {cli, "merge", big};
    for (int k = 0; k < 5000; ++k) merge.push_back(g4 + ":0");
    RunProcess(merge);
    RunProcess({cli, "convert", big, bigPdf});
  }
  rows.push_back({"5,000 pages to page 0: PDF (info --pages 0)", {{cli, "info", bigPdf, "--pages", "0"}}, {}});
  rows.push_back({"5,000 pages to page 0: TIFF (info --pages 0)", {{cli, "info", big, "--pages", "0"}}, {}});
  const int rounds = Rounds(5);
  for (int r = 0; r < rounds; ++r) {
    std::fprintf(stderr, "round %d of %d\n", r + 1, rounds);
    for (size_t k = 0; k < rows.size(); ++k) Run(rows[(k + size_t(r)) % rows.size()]);
  }
  std::printf("\nPDF reading, whole processes, median of %d rounds (a peer's steps added up)\n\n", rounds);
  std::printf("%-78s %10s %9s\n", "", "wall ms", "peak MB");
  for (const TSteps& s : rows)
    std::printf("%-78s %10.0f %9.1f%s\n", s.Name.c_str(), Median(s.Wall), Median(s.PeakMB), s.Ok ? "" : " !");
  std::printf("\n'!' marks a command that failed in some round.\n");
  fs::remove_all(out);
  return 0;
}
