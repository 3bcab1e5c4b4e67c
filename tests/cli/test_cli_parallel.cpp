// A manifest spread over job slots with GNU parallel (scripts/batch-parallel.sh,
// the way the README gives): every output written, the joined JSON results
// one line per job, a failed job reported with batch's exit code, and a
// second run that finds every piece in the job log running nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tests/tiff/page_copy_util.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < Text.size(); at = end + 1) {
    end = Text.find('\n', at);
    if (end == std::string::npos) end = Text.size();
    lines.push_back(Text.substr(at, end - at));
  }
  return lines;
}

int64_t ModifiedNs(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 ? int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : -1;
}

TEST(CliParallel, ManifestPiecesRunOnJobSlotsAndResume) {
  if (std::system("command -v parallel >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 (the JSON check) is not installed";
  const fs::path dir = fs::temp_directory_path() / ("pg_cli_parallel_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  pgtest::FixtureOptions o;
  o.Pages = 3;
  o.Compression = 5;
  const std::vector<uint8_t> bytes = pgtest::WriteLibtiffFixture(o);
  const std::string doc = (dir / "doc.tif").string();
  std::ofstream(doc, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Ten jobs, the seventh failing.
  std::map<std::string, std::string> expected;  // output -> status
  {
    std::ofstream manifest(dir / "manifest");
    for (int k = 0; k < 10; ++k) {
      const std::string out = (dir / ("out-" + std::to_string(k) + ".tif")).string();
      const std::string in = k == 6 ? (dir / "missing.tif").string() : doc;
      manifest << (k % 2 ? "convert " + in + " " + out + " --compression deflate\n"
                         : "edit " + in + " " + out + " --rotate 0\n");
      expected[out] = k == 6 ? "failed" : "ok";
    }
  }
  const std::string work = (dir / "work").string(), results = (dir / "results.json").string();
  const std::string run = "PARTS=4 PAGROVE_CLI=" + std::string(PG_CLI_PATH) + " " + PG_SOURCE_DIR +
                          "/scripts/batch-parallel.sh " + (dir / "manifest").string() + " " + work + " " + results +
                          " -j 4 >/dev/null 2>&1";
  auto exitOf = [](int Status) { return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1; };
  ASSERT_EQ(exitOf(std::system(run.c_str())), 6);

  // The joined results: one JSON object a job, each output once, with its status.
  const std::string check = "python3 -c \"import json,sys\nfor l in open(sys.argv[1]): r = json.loads(l); "
                            "print(r['output'], r['status'], r['pages'])\" " + results + " > " + results + ".txt";
  ASSERT_EQ(std::system(check.c_str()), 0) << pgtest::Slurp(results);
  std::map<std::string, std::string> got;
  for (const std::string& l : Lines(pgtest::Slurp(results + ".txt"))) {
    const size_t a = l.find(' '), b = l.rfind(' ');
    const std::string out = l.substr(0, a), status = l.substr(a + 1, b - a - 1);
    EXPECT_TRUE(got.emplace(out, status).second) << out << " listed twice";
    EXPECT_EQ(l.substr(b + 1), status == "ok" ? "3" : "None") << l;
  }
  EXPECT_EQ(got, expected);
  std::map<std::string, int64_t> written;
  for (const auto& [out, status] : expected) {
    EXPECT_EQ(pgtest::LibtiffPageCount(out), status == "ok" ? 3 : -1) << out;
    written[out] = ModifiedNs(out);
  }
  // Four pieces, each a job of the log (and its header line).
  const std::string log = pgtest::Slurp(work + "/joblog");
  EXPECT_EQ(Lines(log).size(), 5u) << log;

  // Again: every piece is in the log, nothing runs, the results and their
  // verdict stay.
  ASSERT_EQ(exitOf(std::system(run.c_str())), 6);
  EXPECT_EQ(pgtest::Slurp(work + "/joblog"), log);
  for (const auto& [out, when] : written) EXPECT_EQ(ModifiedNs(out), when) << out;
  EXPECT_EQ(Lines(pgtest::Slurp(results)).size(), 10u);
  fs::remove_all(dir);
}

}  // namespace
