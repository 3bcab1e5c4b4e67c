// Batch behaviour: info and check as JSON lines, the default thread count
// of a process held to 2 CPUs, and batch manifests with a failing job and
// --resume.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tests/tiff/page_copy_util.h"

namespace {

namespace fs = std::filesystem;
using pgtest::RunCli;
using pgtest::Slurp;

// Splits at newlines; a final newline adds no empty entry, so "a\nb\n" and "a\nb" both give two
// lines. Blank lines inside the text are kept as empty strings, so the size checks below would
// notice them.
std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < Text.size()) {
    size_t end = Text.find('\n', at);
    if (end == std::string::npos) end = Text.size();
    lines.push_back(Text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Gives each test a folder named by process id and a four-page document in it. TearDown removes
// the folder, so the next test in the same process can reuse the name.
class CliBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pg_cli_batch_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    pgtest::FixtureOptions o;
    o.Pages = 4;
    // Scheme 5 is LZW in TIFF, which the info test expects to read back as ioTIFF_LZW.
    o.Compression = 5;
    doc_ = Write("doc.tif", pgtest::WriteLibtiffFixture(o));
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Replaces a file that already exists, which the resume test uses to shorten an output. The
  // stream is a temporary that closes at the end of its statement, so the bytes are written out
  // before a command reads the path.
  std::string Write(const std::string& Name, const std::string& Bytes) {
    std::ofstream(Path(Name), std::ios::binary) << Bytes;
    return Path(Name);
  }
  std::string Write(const std::string& Name, const std::vector<uint8_t>& Bytes) {
    return Write(Name, std::string(Bytes.begin(), Bytes.end()));
  }
  std::string Path(const std::string& Name) const { return (dir_ / Name).string(); }
  // True when Python's JSON parser takes every line as an object holding Keys.
  static bool JsonLinesParse(const std::string& Text, const std::string& Keys) {
    if (std::system("python3 -c '' 2>/dev/null") != 0) return true;  // no parser here: shape checked alone
    const std::string file = "/tmp/pg_cli_json_" + std::to_string(::getpid());
    std::ofstream(file) << Text;
    // The script uses only single quotes because the shell holds it in double quotes. A line that
    // does not parse or lacks a key raises an exception, and Python's non-zero exit status then
    // makes the result false.
    const std::string cmd = "python3 -c \"import json,sys\nfor l in open('" + file +
                            "'):\n  o=json.loads(l)\n  assert all(k in o for k in '" + Keys + "'.split())\" ";
    const int rc = std::system(cmd.c_str());
    std::remove(file.c_str());
    return rc == 0;
  }
  fs::path dir_;
  std::string doc_;
};

TEST_F(CliBatch, InfoAndCheckAsJsonLines) {
  const pgtest::TCliRun info = RunCli("info " + doc_ + " --json");
  ASSERT_EQ(info.Exit, 0) << info.Err;
  const auto lines = SplitLines(info.Out);
  ASSERT_EQ(lines.size(), 4u);
  // Pages count from 0, so the second line describes page 1.
  EXPECT_EQ(lines[1], "{\"file\":\"" + doc_ + "\",\"page\":1,\"width\":38,\"height\":23,\"format\":\"pg24RGB\",\"bits\":8,"
                      "\"samples\":3,\"compression\":\"ioTIFF_LZW\",\"photometric\":\"ioTIFF_RGB\",\"planar\":1,\"tiled\":0}");
  EXPECT_TRUE(JsonLinesParse(info.Out, "file page width height format bits samples compression photometric planar tiled"));
  // An open range runs to the last page: "2-" of four pages gives pages 2 and 3.
  const pgtest::TCliRun check = RunCli("check " + doc_ + " --json --pages 2-");
  ASSERT_EQ(check.Exit, 0) << check.Err;
  EXPECT_EQ(check.Out, "{\"file\":\"" + doc_ + "\",\"page\":2,\"status\":\"ok\",\"reason\":null}\n{\"file\":\"" + doc_ +
                           "\",\"page\":3,\"status\":\"ok\",\"reason\":null}\n");
  EXPECT_TRUE(JsonLinesParse(check.Out, "file page status reason"));
}

TEST(CliLimits, TwoCpusGiveTwoPageThreads) {
  // With one CPU online, taskset can still accept the list 0-1 and pin to CPU 0 alone, so the
  // number of CPUs is checked as well.
  if (std::system("taskset -c 0-1 true 2>/dev/null") != 0 || ::sysconf(_SC_NPROCESSORS_ONLN) < 2)
    GTEST_SKIP() << "taskset or two CPUs not available";
  // The prefix goes before the command, so taskset starts env, which starts the program. Dropping
  // PG_THREADS keeps a value set in the tester's own environment from replacing the count taken
  // from the CPUs.
  const pgtest::TCliRun two = RunCli("limits", "taskset -c 0-1 env -u PG_THREADS");
  ASSERT_EQ(two.Exit, 0) << two.Err;
  EXPECT_EQ(two.Out.rfind("threads=2 ", 0), 0u) << two.Out;
  EXPECT_NE(two.Out.find(" cpus=2 "), std::string::npos) << two.Out;
  // The option and the variable each set a count above the two CPUs allowed, so neither is capped
  // by them.
  EXPECT_EQ(RunCli("limits --threads 5", "taskset -c 0-1").Out.rfind("threads=5 ", 0), 0u);
  EXPECT_EQ(RunCli("limits", "PG_THREADS=3 taskset -c 0-1").Out.rfind("threads=3 ", 0), 0u);
}

// A manifest with two good jobs, a failing one and a line that is no job:
// one result each, exit 6; --resume then runs only the jobs not done.
TEST_F(CliBatch, FailedJobsAreReportedAndResumeRunsTheRest) {
  const std::string manifest = Write("jobs.txt",
                                     "# two copies, a missing input, no job\n"
                                     "convert " + doc_ + " " + Path("a.tif") + " --pages 0-1\n"
                                     "\n"
                                     "convert " + Path("missing.tif") + " " + Path("b.tif") + "\n"
                                     "edit '" + doc_ + "' " + Path("c.tif") + " --delete 0\n"
                                     "info " + doc_ + "\n");
  const pgtest::TCliRun r = RunCli("batch " + manifest);
  EXPECT_EQ(r.Exit, 6) << r.Err;
  auto lines = SplitLines(r.Out);
  ASSERT_EQ(lines.size(), 4u) << r.Out;
  // The match stops at the seconds key because the time differs from run to run.
  EXPECT_NE(lines[0].find("\"line\":2,\"command\":\"convert\",\"input\":\"" + doc_ + "\",\"output\":\"" + Path("a.tif") +
                          "\",\"status\":\"ok\",\"exit\":0,\"reason\":null,\"pages\":2,\"seconds\":"),
            std::string::npos)
      << lines[0];
  // Each result carries the exit code of its own job, here 3, while the whole batch ends with 6.
  EXPECT_NE(lines[1].find("\"status\":\"failed\",\"exit\":3,\"reason\":\"convert: " + Path("missing.tif") +
                          ": no such file or directory\",\"pages\":null"),
            std::string::npos)
      << lines[1];
  // Deleting page 0 of four leaves three.
  EXPECT_NE(lines[2].find("\"status\":\"ok\",\"exit\":0,\"reason\":null,\"pages\":3"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("\"status\":\"failed\",\"exit\":2,\"reason\":\"batch: line 6: 'info' is not a job"),
            std::string::npos)
      << lines[3];
  EXPECT_TRUE(JsonLinesParse(r.Out, "line command input output status exit reason pages seconds"));
  // The input appears, a done output is cut short: --resume runs those two.
  fs::copy_file(doc_, Path("missing.tif"));
  // Slurp has read the whole file before Write opens it again and empties it. The output still
  // exists but is no longer a usable TIFF, so its presence alone must not count as done.
  Write("a.tif", Slurp(Path("a.tif")).substr(0, 100));
  // A manifest named "-" is read from standard input.
  const pgtest::TCliRun again = RunCli("batch - --resume < " + manifest);
  EXPECT_EQ(again.Exit, 6);  // the line that is no job still fails
  lines = SplitLines(again.Out);
  ASSERT_EQ(lines.size(), 4u) << again.Out;
  EXPECT_NE(lines[0].find("\"status\":\"ok\""), std::string::npos) << lines[0];
  // The input is now a copy of the document, converted without --pages, so all four pages are
  // counted.
  EXPECT_NE(lines[1].find("\"status\":\"ok\",\"exit\":0,\"reason\":null,\"pages\":4"), std::string::npos) << lines[1];
  // The edit output was left alone, so its job is skipped, yet it still gets a result line.
  EXPECT_NE(lines[2].find("\"status\":\"skipped\""), std::string::npos) << lines[2];
  // Two pages again shows that the shortened file was really written anew.
  EXPECT_EQ(pgtest::LibtiffPageCount(Path("a.tif")), 2);
  // Every job done: exit 0.
  const std::string good = Write("good.txt", "convert " + doc_ + " " + Path("d.tif") + "\n");
  EXPECT_EQ(RunCli("batch " + good).Exit, 0);
  // A manifest that cannot be opened ends with 3, apart from the 6 for failed jobs.
  EXPECT_EQ(RunCli("batch " + Path("none.txt")).Exit, 3);
}

}  // namespace
