// "-" as a whole file read from standard input or written to standard
// output: the same bytes as through named files, nothing on standard output
// when the command fails, and no temporary left behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tests/tiff/page_copy_util.h"

namespace {

namespace fs = std::filesystem;
using pgtest::RunCli;

class CliStdio : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pg_cli_stdio_" + std::to_string(::getpid()));
    tmp_ = dir_ / "tmp";
    fs::create_directories(tmp_);
    pgtest::FixtureOptions o;
    o.Pages = 3;
    o.Compression = 5;
    doc_ = Path("doc.tif");
    const std::vector<uint8_t> bytes = pgtest::WriteLibtiffFixture(o);
    FILE* f = std::fopen(doc_.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& Name) const { return (dir_ / Name).string(); }
  // The command with its temporary files in a folder of the test's own.
  pgtest::TCliRun Run(const std::string& Args) const { return RunCli(Args, "TMPDIR=" + tmp_.string()); }

  fs::path dir_, tmp_;
  std::string doc_;
};

TEST_F(CliStdio, DashReadsStandardInputAndWritesStandardOutput) {
  struct TCase {
    std::string Piped;  // with "-"; its standard output is the output
    std::string Named;  // the same with files, writing Out (empty: its standard output)
    std::string Out;
  };
  const std::string out = Path("out");
  const TCase cases[] = {
      {"info - --json < " + doc_, "info " + doc_ + " --json", ""},
      {"check - < " + doc_, "check " + doc_, ""},
      {"convert - - --compression deflate < " + doc_, "convert " + doc_ + " " + out + " --compression deflate", out},
      {"convert - - < " + doc_, "convert " + doc_ + " " + out, out},
      {"edit - - --delete 1 --rotate 0 < " + doc_, "edit " + doc_ + " " + out + " --delete 1 --rotate 0", out},
      {"rgba - 0-2 - < " + doc_, "rgba " + doc_ + " 0-2 " + out, out},
      {"merge - " + doc_ + " -:2 < " + doc_, "merge " + out + " " + doc_ + " " + doc_ + ":2", out},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Piped);
    fs::remove(out);
    const pgtest::TCliRun piped = Run(c.Piped);
    const pgtest::TCliRun named = Run(c.Named);
    ASSERT_EQ(piped.Exit, 0) << piped.Err;
    ASSERT_EQ(named.Exit, 0) << named.Err;
    EXPECT_EQ(piped.Err, "");
    std::string expected = c.Out.empty() ? named.Out : pgtest::Slurp(c.Out);
    // JSON names the file as given.
    for (size_t at; (at = expected.find(doc_)) != std::string::npos;) expected.replace(at, doc_.size(), "-");
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(piped.Out == expected) << piped.Out.size() << " bytes, expected " << expected.size();
    EXPECT_TRUE(fs::is_empty(tmp_));
  }
  // split from standard input.
  ASSERT_EQ(Run("split - " + Path("p%d.tif") + " < " + doc_).Exit, 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(pgtest::LibtiffPageCount(Path("p" + std::to_string(k) + ".tif")), 1);
}

// A failed command writes nothing to standard output and names "-".
TEST_F(CliStdio, AFailedCommandWritesNothing) {
  const std::string garbage = Path("garbage");
  { std::ofstream(garbage) << "not an image"; }
  struct TCase {
    std::string Args;
    int Exit;
    std::string Err;
  };
  const TCase cases[] = {
      {"convert " + Path("missing.tif") + " -", 3, "pagrove-cli: convert: " + Path("missing.tif") + ": no such file or directory\n"},
      {"info - < " + garbage, 3, "pagrove-cli: info: -: not a file type this system reads\n"},
      {"convert - - < " + garbage, 3, "pagrove-cli: convert: -: not a file type this system reads\n"},
      {"edit - - --delete 5 < " + doc_, 2, "pagrove-cli: edit: --delete: no frame 5 (the document has 3) (see pagrove-cli edit --help)\n"},
      {"rgba - 7 - < " + doc_, 2, "pagrove-cli: rgba: - has 3 page(s); no page 7 (see pagrove-cli rgba --help)\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    const pgtest::TCliRun r = Run(c.Args);
    EXPECT_EQ(r.Exit, c.Exit);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, c.Err);
    EXPECT_TRUE(fs::is_empty(tmp_));
  }
}

}  // namespace
