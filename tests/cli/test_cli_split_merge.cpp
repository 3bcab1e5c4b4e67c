// split and merge: the pages of a document cut into files and joined again
// come back as stored, tags and raw strips alike; patterns and options that
// are wrong are usage errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tests/tiff/page_copy_util.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using pgtest::RunCli;

// Cuts documents into files and joins files into documents, then checks that each page examined is
// still stored as it was. The fixture writes doc_, seven JPEG pages, and other_, a two-page
// big-endian BigTIFF with another compression, so a merge of the two has to bring different
// layouts into one file. TIFF outputs are compared page by page through ExpectCopied, while PDF
// outputs are examined with qpdf and pdfimages. The remaining tests look at what exists on disk
// after a refused command, since a refusal must leave no partial set of outputs.
class CliSplitMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pg_cli_split_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    pgtest::FixtureOptions jpeg;
    jpeg.Pages = 7;
    jpeg.Compression = 7;
    doc_ = Write("doc.tif", pgtest::WriteLibtiffFixture(jpeg));
    pgtest::FixtureOptions big;
    big.Mode = "wb8";  // a big-endian BigTIFF
    big.Pages = 2;
    big.Compression = 5;
    other_ = Write("other.tif", pgtest::WriteLibtiffFixture(big));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& Name, const std::vector<uint8_t>& Bytes) {
    const std::string path = Path(Name);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(Bytes.data(), 1, Bytes.size(), f);
    std::fclose(f);
    return path;
  }
  std::string Path(const std::string& Name) const { return (dir_ / Name).string(); }
  static void ExpectCopied(const std::string& Before, int In, const std::string& After, int Out) {
    SCOPED_TRACE(After + " page " + std::to_string(Out) + " from " + Before + " page " + std::to_string(In));
    pgtest::ExpectSameDirectory(pgtest::ReadLibtiffDirectory(Before, In), pgtest::ReadLibtiffDirectory(After, Out));
  }

  fs::path dir_;
  std::string doc_, other_;
};

// One output per page, then every output merged: the document's pages.
TEST_F(CliSplitMerge, SplitThenMergeGivesBackThePages) {
  const pgtest::TCliRun split = RunCli("split " + doc_ + " " + Path("p-%03d.tif"));
  ASSERT_EQ(split.Exit, 0) << split.Err;
  std::string inputs;
  for (int k = 0; k < 7; ++k) {
    char name[16];
    // Builds the name the tool should derive from the same pattern, so numbering from 0 and
    // padding to three digits are checked along with the pages.
    std::snprintf(name, sizeof name, "p-%03d.tif", k);
    ASSERT_EQ(pgtest::LibtiffPageCount(Path(name)), 1) << name;
    ExpectCopied(doc_, k, Path(name), 0);
    // The leading space lets the list be appended straight after the output name in the merge
    // command.
    inputs += " " + Path(name);
  }
  // Seven pages end at p-006, so an eighth file would mean one output too many.
  EXPECT_FALSE(fs::exists(Path("p-007.tif")));
  const std::string merged = Path("merged.tif");
  const pgtest::TCliRun merge = RunCli("merge " + merged + inputs);
  ASSERT_EQ(merge.Exit, 0) << merge.Err;
  ASSERT_EQ(pgtest::LibtiffPageCount(merged), 7);
  for (int k = 0; k < 7; ++k) ExpectCopied(doc_, k, merged, k);
}

TEST_F(CliSplitMerge, EveryRangesAndMergeRanges) {
  // Seven pages in groups of three give 3, 3 and 1: the last file takes the remainder.
  ASSERT_EQ(RunCli("split " + doc_ + " " + Path("e%d.tif") + " --every 3").Exit, 0);
  EXPECT_EQ(pgtest::LibtiffPageCount(Path("e0.tif")), 3);
  EXPECT_EQ(pgtest::LibtiffPageCount(Path("e1.tif")), 3);
  EXPECT_EQ(pgtest::LibtiffPageCount(Path("e2.tif")), 1);
  ExpectCopied(doc_, 6, Path("e2.tif"), 0);
  // For split each comma-separated item becomes a file of its own, numbered in the order written:
  // pages 5-6 go to file 0, page 0 to file 1 and pages 2-3 to file 2. The field %2d pads with a
  // space, hence names such as "r 0.tif".
  ASSERT_EQ(RunCli("split " + doc_ + " " + Path("r%2d.tif") + " --pages 5-,0,2-3").Exit, 0);
  EXPECT_EQ(pgtest::LibtiffPageCount(Path("r 0.tif")), 2);
  EXPECT_EQ(pgtest::LibtiffPageCount(Path("r 1.tif")), 1);
  // The second page of the file made from 2-3 is page 3 of the document.
  ExpectCopied(doc_, 3, Path("r 2.tif"), 1);
  const std::string merged = Path("m.tif");
  // For merge the list after the colon selects pages of that one input and keeps their order, so
  // page 4 comes before page 1. Both pages of other_ come first.
  const pgtest::TCliRun r = RunCli("merge " + merged + " " + other_ + " " + doc_ + ":4,1");
  ASSERT_EQ(r.Exit, 0) << r.Err;
  ASSERT_EQ(pgtest::LibtiffPageCount(merged), 4);
  ExpectCopied(other_, 0, merged, 0);
  ExpectCopied(other_, 1, merged, 1);
  ExpectCopied(doc_, 4, merged, 2);
  ExpectCopied(doc_, 1, merged, 3);
}

TEST_F(CliSplitMerge, MistakesAreRefusedBeforeAnythingIsWritten) {
  struct TCase {
    std::string Args;
    int Exit;
    std::string Reason;
  };
  const std::string out = Path("o.tif");
  // A pattern needs exactly one %d field and no other percent sign, so even "%%" is refused. The
  // range 0,9 starts with a valid page, which makes it the case where a late check would already
  // have written a file. A missing input exits with 3, where the mistakes in the arguments exit
  // with 2.
  const TCase cases[] = {
      {"split " + doc_ + " " + Path("x.tif"), 2, "has no %d field"},
      {"split " + doc_ + " " + Path("x%d-%d.tif"), 2, "has more than one %d field"},
      {"split " + doc_ + " " + Path("x%s%d.tif"), 2, "has a '%' that is not a %d field"},
      {"split " + doc_ + " " + Path("x%d%%.tif"), 2, "has a '%' that is not a %d field"},
      {"split " + doc_ + " " + Path("x%d.tif") + " --every 0", 2, "bad --every '0'"},
      {"split " + doc_ + " " + Path("x%d.tif") + " --every 2 --pages 1", 2, "give --every or --pages, not both"},
      {"split " + doc_ + " " + Path("x%d.tif") + " --pages 0,9", 2, "no page 9 (the document has 7 pages)"},
      {"merge " + out + " " + doc_ + ":3-2", 2, "bad page range '3-2'"},
      {"merge " + out, 2, "expected OUT IN"},
      {"merge " + out + " " + Path("missing.tif"), 3, "no such file or directory"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    const pgtest::TCliRun r = RunCli(c.Args);
    EXPECT_EQ(r.Exit, c.Exit);
    EXPECT_NE(r.Err.find(c.Reason), std::string::npos) << r.Err;
  }
  // Checked once after the loop, as the merge cases share this output.
  EXPECT_FALSE(fs::exists(out));
  // The first name the split cases with the pattern x%d.tif would have written.
  EXPECT_FALSE(fs::exists(Path("x0.tif")));
  // --no-overwrite: one existing output stops the split before it starts.
  Write("n1.tif", {1, 2, 3});
  // The seven outputs would be n0.tif to n6.tif, and of these just n1.tif exists.
  const pgtest::TCliRun r = RunCli("split " + doc_ + " " + Path("n%d.tif") + " --no-overwrite");
  EXPECT_EQ(r.Exit, 4);
  EXPECT_NE(r.Err.find("n1.tif: exists (--no-overwrite)"), std::string::npos) << r.Err;
  // n0.tif comes before the name in conflict, so its absence shows that the output names are
  // checked before the first one is written.
  EXPECT_FALSE(fs::exists(Path("n0.tif")));
  EXPECT_EQ(RunCli("merge " + Path("n1.tif") + " " + doc_ + " --no-overwrite").Exit, 4);
  // The three bytes written above are still there, so the refused commands neither truncated nor
  // replaced the file.
  EXPECT_EQ(fs::file_size(Path("n1.tif")), 3u);
  EXPECT_EQ(RunCli("edit " + doc_ + " " + Path("n1.tif") + " --no-overwrite").Exit, 4);
  EXPECT_EQ(RunCli("convert " + doc_ + " " + Path("n1.tif") + " --no-overwrite").Exit, 4);
  EXPECT_EQ(fs::file_size(Path("n1.tif")), 3u);
}

using pgtest::Shell;

// Outputs named .pdf are PDF documents of the same pages, each JPEG strip
// passed through as an image of its own (three a page), a whole PDF to qpdf.
TEST_F(CliSplitMerge, SplitAndMergeWritePDF) {
  int status = 0;
  // The second lookup runs only if the first succeeds, so a nonzero status means that at least one
  // of the tools is absent.
  Shell("command -v qpdf && command -v pdfimages", status);
  if (status != 0) GTEST_SKIP() << "qpdf or pdfimages is not installed";
  ASSERT_EQ(RunCli("split " + doc_ + " " + Path("s%d.pdf") + " --every 3").Exit, 0);
  // Only the two pages from doc_ are JPEG; those from other_ use another compression, so m.pdf has
  // four pages but two JPEG ones.
  const pgtest::TCliRun merge = RunCli("merge " + Path("m.pdf") + " " + other_ + " " + doc_ + ":4,1");
  ASSERT_EQ(merge.Exit, 0) << merge.Err;
  const struct {
    std::string Name;
    int Pages, JPEGPages;
  } expected[] = {{"s0.pdf", 3, 3}, {"s1.pdf", 3, 3}, {"s2.pdf", 1, 1}, {"m.pdf", 4, 2}};
  for (const auto& [name, pages, jpegPages] : expected) {
    SCOPED_TRACE(name);
    const std::string check = Shell("qpdf --check " + Path(name), status);
    EXPECT_EQ(status, 0) << check;
    // Compared whole, newline included, so any extra output from qpdf would fail too.
    EXPECT_EQ(Shell("qpdf --show-npages " + Path(name), status), std::to_string(pages) + "\n");
    // tail drops the two heading lines of the listing, column 9 is the encoding of each image, and
    // uniq -c puts the count before each encoding name.
    const std::string images = Shell("pdfimages -list " + Path(name) + " | tail -n +3 | awk '{print $9}' | sort | uniq -c", status);
    // Three strips a page make 3 * 3 = 9 images for s0.pdf and 3 * 2 = 6 for m.pdf. The space
    // before the number keeps 19 from passing as 9.
    EXPECT_NE(images.find(" " + std::to_string(3 * jpegPages) + " jpeg\n"), std::string::npos) << images;
  }
  // Groups of three from seven pages fill s0 to s2 and no more.
  EXPECT_FALSE(fs::exists(Path("s3.pdf")));
}

}  // namespace
