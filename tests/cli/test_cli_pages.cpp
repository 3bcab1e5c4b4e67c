// Page ranges on the command line (info, check, convert, rgba, edit), and
// whole documents inserted into another: every inserted page is copied as
// stored, tags and raw strips as in its own file.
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
using pgtest::Slurp;

// Runs the command-line tool on two small TIFFs and judges it by exit code, messages and the pages
// it leaves behind. Before each test the fixture writes a_ (five pages) and b_ (three pages, the
// other byte order) into a folder named after the process, and the folder is removed afterwards,
// so no test sees another's outputs. Where pages must come through unchanged, ExpectCopied
// compares the directory of a source page with that of an output page. Page numbers count from 0
// in the arguments and in the checks alike.
class CliPages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("pg_cli_pages_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    pgtest::FixtureOptions lzw;
    lzw.Pages = 5;
    lzw.Compression = 5;
    a_ = Write("a.tif", pgtest::WriteLibtiffFixture(lzw));
    pgtest::FixtureOptions jpeg;
    jpeg.Pages = 3;
    jpeg.Compression = 7;
    jpeg.Mode = "wb";  // the other byte order
    b_ = Write("b.tif", pgtest::WriteLibtiffFixture(jpeg));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& Name, const std::vector<uint8_t>& Bytes) {
    const std::string path = (dir_ / Name).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(Bytes.data(), 1, Bytes.size(), f);
    std::fclose(f);
    return path;
  }
  std::string Path(const std::string& Name) const { return (dir_ / Name).string(); }

  // Page Out of After is page In of Before as stored.
  static void ExpectCopied(const std::string& Before, int In, const std::string& After, int Out) {
    // The comparison reports from inside a shared helper, so the trace is what tells which pair of
    // pages differed.
    SCOPED_TRACE("page " + std::to_string(Out) + " from " + Before + " page " + std::to_string(In));
    pgtest::ExpectSameDirectory(pgtest::ReadLibtiffDirectory(Before, In), pgtest::ReadLibtiffDirectory(After, Out));
  }

  fs::path dir_;
  std::string a_, b_;
};

TEST_F(CliPages, RangeMistakesAreUsageErrorsWithTheReason) {
  const std::string out = Path("out.tif");
  struct TCase {
    std::string Args, Reason;
  };
  // Pages count from 0, so a_ ends at page 4 and b_ at page 2: "5-" on a_ and "1-3" on b_ are each
  // one page too far. A range with a bad end is refused whole, as "2-9" is although pages 2 to 4
  // exist.
  const TCase cases[] = {
      {"info " + a_ + " --pages 3-1", "info: bad page range '3-1': 3 is after 1"},
      {"info " + a_ + " --pages 7", "info: " + a_ + ": no page 7 (the document has 5 pages)"},
      {"check " + a_ + " --pages 1,,2", "check: bad page range '1,,2': an empty item"},
      {"check " + a_ + " --pages", "check: --pages needs a value"},
      {"convert " + a_ + " " + out + " --pages x", "convert: bad page range 'x': 'x' is not a page number from 0"},
      {"convert " + a_ + " " + out + " --pages 2-9", "convert: " + a_ + ": no page 9 (the document has 5 pages)"},
      {"rgba " + a_ + " " + out + " --pages 5-", "rgba: " + a_ + ": no page 5 (the document has 5 pages)"},
      {"edit " + a_ + " " + out + " --delete 2-x", "edit: --delete: bad page range '2-x'"},
      {"edit " + a_ + " " + out + " --rotate 4-5", "edit: --rotate: no frame 5 (the document has 5)"},
      {"edit " + a_ + " " + out + " --compression 9:lzw", "edit: --compression: no frame 9 (the document has 5)"},
      {"edit " + a_ + " " + out + " --append " + b_ + ":1-3", "edit: --append: " + b_ + ": no page 3 (the document has 3 pages)"},
      {"edit " + a_ + " " + out + " --insert 0:" + b_ + ":2-1", "edit: --insert: " + b_ + ": bad page range '2-1'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    const pgtest::TCliRun r = RunCli(c.Args);
    EXPECT_EQ(r.Exit, 2);
    // A search and not an equality, so the message may go on after the reason given in the table.
    EXPECT_NE(r.Err.find("pagrove-cli: " + c.Reason), std::string::npos) << r.Err;
    // The output path is shared by the whole table, so a file left by one case would also fail the
    // cases after it.
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(CliPages, InfoCheckConvertAndRgbaTakeTheRangesPages) {
  // An open range runs to the last page and items keep the order given, so "3-,0" selects pages 3,
  // 4 and 0.
  pgtest::TCliRun info = RunCli("info " + a_ + " --pages 3-,0");
  ASSERT_EQ(info.Exit, 0) << info.Err;
  // Output that starts with page 3 shows that the pages were not sorted into document order.
  EXPECT_EQ(info.Out.substr(0, 7), "page=3 ");
  // The leading newline ties the match to the start of a line.
  EXPECT_NE(info.Out.find("\npage=4 "), std::string::npos);
  EXPECT_NE(info.Out.find("\npage=0 "), std::string::npos);
  EXPECT_EQ(info.Out.find("page=1 "), std::string::npos);
  // The value is joined with "=" here, where the other commands of this test pass it as a separate
  // word.
  pgtest::TCliRun check = RunCli("check " + a_ + " --pages=1");
  EXPECT_EQ(check.Exit, 0);
  EXPECT_EQ(check.Out, "page=1 ok\n");
  const std::string rgba = Path("pages.rgba"), one = Path("one.rgba");
  ASSERT_EQ(RunCli("rgba " + a_ + " " + rgba + " --pages 0,2").Exit, 0);
  // The page is given as a positional argument this time, which makes an independent reference for
  // the --pages output.
  ASSERT_EQ(RunCli("rgba " + a_ + " 2 " + one).Exit, 0);
  const std::string both = Slurp(rgba), second = Slurp(one);
  // The fixture's page K is 37 + K pixels wide.
  ASSERT_EQ(both.size(), size_t((37 + 39) * 23 * 4));
  // Page 0 fills the first 37 * 23 * 4 = 3404 bytes, so what follows must be page 2 alone, 39 * 23
  // * 4 = 3588 bytes with no gap or header between them.
  EXPECT_EQ(both.substr(37 * 23 * 4), second);
  // convert keeps the pages as stored, in the order written.
  const std::string out = Path("conv.tif");
  ASSERT_EQ(RunCli("convert " + b_ + " " + out + " --pages 2,0").Exit, 0);
  EXPECT_EQ(pgtest::LibtiffPageCount(out), 2);
  ExpectCopied(b_, 2, out, 0);
  ExpectCopied(b_, 0, out, 1);
}

TEST_F(CliPages, EditDeletesRotatesAndRecompressesRanges) {
  const std::string out = Path("edit.tif");
  // Deleting 1-3 leaves old pages 0 and 4, and --rotate then counts in what is left: its frame 1
  // is old page 4, 41 by 23 pixels, which comes out as 23 by 41. The open range 0- recompresses
  // both remaining pages.
  ASSERT_EQ(RunCli("edit " + a_ + " " + out + " --delete 1-3 --rotate 1 --compression 0-:deflate").Exit, 0);
  pgtest::TCliRun info = RunCli("info " + out);
  EXPECT_EQ(info.Out,
            "page=0 width=37 height=23 format=pg24RGB bits=8 samples=3 compression=ioTIFF_DEFLATE photometric=ioTIFF_RGB planar=1 tiled=0\n"
            "page=1 width=23 height=41 format=pg24RGB bits=8 samples=3 compression=ioTIFF_DEFLATE photometric=ioTIFF_RGB planar=1 tiled=0\n");
}

// A whole document, a range of one and a single page (FILE::K) inserted
// and appended: every page is its source's page as stored.
TEST_F(CliPages, InsertedDocumentsAreCopiedAsStored) {
  const std::string out = Path("ins.tif");
  const pgtest::TCliRun r =
      RunCli("edit " + a_ + " " + out + " --insert 1:" + b_ + ":2,0 --append " + b_ + " --append " + a_ + "::4");
  ASSERT_EQ(r.Exit, 0) << r.Err;
  // Five pages of a_, two inserted, three appended from b_ and one more from a_ make 11.
  ASSERT_EQ(pgtest::LibtiffPageCount(out), 11);
  // Entry i names the source of output page i. The insertion at 1 goes in before old page 1, which
  // moves to page 3, and the inserted range keeps its written order, 2 before 0.
  const std::vector<std::pair<const std::string*, int>> from = {
      {&a_, 0}, {&b_, 2}, {&b_, 0}, {&a_, 1}, {&a_, 2}, {&a_, 3}, {&a_, 4}, {&b_, 0}, {&b_, 1}, {&b_, 2}, {&a_, 4}};
  for (size_t i = 0; i < from.size(); ++i) ExpectCopied(*from[i].first, from[i].second, out, int(i));
}

}  // namespace
