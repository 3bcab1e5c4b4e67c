// A file whose chain of pages breaks (cut off in the middle): info and
// check list the pages before the break and fail with exit 3 naming it;
// convert, edit (its input and a file it inserts), rgba, split and merge go
// on with those pages and warn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/cli/cli_run.h"
#include "tests/support/broken_chain.h"
#include "tiff/directory_index.h"

namespace {

namespace fs = std::filesystem;

// Gives -1 when the file does not open, its index cannot be built or its chain breaks, so
// comparing with a page count also proves that the chain is whole. The index is built only once
// the file is open.
int PagesOf(const std::string& File) {
  pg::TPgFileStream f(File, pg::TPgFileStream::Mode::Read);
  pg::TPgTiffDirectoryIndex index;
  return f.IsOpen() && index.Build(f) && !index.Break() ? index.PageCount() : -1;
}

size_t Lines(const std::string& Text) { return size_t(std::count(Text.begin(), Text.end(), '\n')); }

// Each test writes its own cut file to fIn; SetUp only makes the folder and the names.
class CliChain : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = fs::temp_directory_path() / ("pg_cli_chain_" + std::to_string(::getpid()));
    fs::create_directories(fDir);
    fIn = (fDir / "cut.tif").string();
    fOut = (fDir / "out.tif").string();
  }
  void TearDown() override { fs::remove_all(fDir); }

  fs::path fDir;
  std::string fIn, fOut;
};

TEST_F(CliChain, InfoAndCheckFailNamingTheBreak) {
  // Seven pages are written and the chain is cut after five, inside the next directory, so five
  // lines come out before the error.
  ASSERT_TRUE(pgtest::WriteBrokenChain(fIn, 7, 5, pgtest::TChainCut::InsideDir));
  for (const char* cmd : {"info", "check"}) {
    SCOPED_TRACE(cmd);
    const pgtest::TCliRun r = pgtest::RunCli(std::string(cmd) + " " + fIn);
    EXPECT_EQ(r.Exit, 3);
    EXPECT_EQ(Lines(r.Out), 5u);
    EXPECT_EQ(r.Err, "pagrove-cli: " + std::string(cmd) + ": " + fIn +
                         ": the page chain breaks after 5 pages (directory cut short)\n");
  }
  // A break after a single page also checks the singular "1 page" in the message.
  ASSERT_TRUE(pgtest::WriteBrokenChain(fIn, 7, 1, pgtest::TChainCut::AtNext, false));
  const pgtest::TCliRun r = pgtest::RunCli("check " + fIn);
  EXPECT_EQ(r.Exit, 3);
  EXPECT_EQ(r.Out, "page=0 ok\n");
  EXPECT_EQ(r.Err, "pagrove-cli: check: " + fIn + ": the page chain breaks after 1 page (directory outside the file)\n");
}

TEST_F(CliChain, ConvertEditRgbaSplitAndMergeWarnAndGoOnWithThePagesRead) {
  ASSERT_TRUE(pgtest::WriteBrokenChain(fIn, 7, 5, pgtest::TChainCut::AtNext));
  const std::string warning =
      "warning: " + fIn + ": the page chain breaks after 5 pages (directory outside the file); the pages after them "
      "are left out\n";
  for (const std::string& args : {"convert " + fIn + " " + fOut, "convert " + fIn + " " + fOut + " --compression lzw",
                                 "edit " + fIn + " " + fOut + " --rotate 0", "merge " + fOut + " " + fIn}) {
    SCOPED_TRACE(args);
    // Without this, the five-page output of the previous command could pass for the result of one
    // that wrote nothing.
    fs::remove(fOut);
    const pgtest::TCliRun r = pgtest::RunCli(args);
    EXPECT_EQ(r.Exit, 0);
    EXPECT_EQ(r.Err, warning);
    EXPECT_EQ(PagesOf(fOut), 5);
  }
  pgtest::TCliRun r = pgtest::RunCli("split " + fIn + " " + (fDir / "one-%d.tif").string());
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Err, warning);
  // Output numbers start at 0, so one-0 to one-4 hold a page each; one-5 must not exist, which
  // PagesOf reports as -1.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(PagesOf((fDir / ("one-" + std::to_string(k) + ".tif")).string()), k < 5 ? 1 : -1);
  // A file appended whole to another.
  const std::string whole = (fDir / "whole.tif").string();
  // This file has no cut, so the one warning expected below comes from the appended file.
  ASSERT_TRUE(pgtest::WriteBrokenChain(whole, 2, 0, pgtest::TChainCut::None));
  r = pgtest::RunCli("edit " + whole + " " + fOut + " --append " + fIn);
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Err, warning);
  // Two whole pages and the five read before the break make seven.
  EXPECT_EQ(PagesOf(fOut), 7);
  const std::string raw = (fDir / "page.rgba").string();
  r = pgtest::RunCli("rgba " + fIn + " 4 " + raw);
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Err, warning);
  // An 8 x 8 page at four bytes a pixel is 256 bytes.
  EXPECT_EQ(fs::file_size(raw), 8u * 8u * 4u);
  // Page 5 was among the seven written but lies past the break, so asking for it is an error. The
  // warning still comes first, and the text after it is left open.
  r = pgtest::RunCli("rgba " + fIn + " 5 " + raw);
  EXPECT_EQ(r.Exit, 2);
  EXPECT_EQ(r.Err.rfind(warning, 0), 0u) << r.Err;
}

}  // namespace
