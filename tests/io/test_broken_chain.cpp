// Files whose directory chain breaks (cut off or damaged in the middle) and
// sources that change while a conversion reads them: a load keeps the pages
// before the break and says where it broke, and a conversion whose source
// changed on disk fails instead of writing what it read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "io/convert_pages.h"
#include "io/document_file.h"
#include "io/multiio.h"
#include "io/thumblist.h"
#include "tests/support/broken_chain.h"
#include "tests/support/test_support.h"

using namespace pg;
namespace fs = std::filesystem;

namespace {

class BrokenChain : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = fs::temp_directory_path() / ("pg_broken_chain_" + std::to_string(::getpid()));
    fs::create_directories(fDir);
  }
  void TearDown() override { fs::remove_all(fDir); }
  std::string Path(const char* Name) const { return (fDir / Name).string(); }

  fs::path fDir;
};

// Both ways of loading (every page at once, and the rest of the chain
// walked on a thread as the editor's open does), both byte orders, and a
// break at the next offset and inside a directory.
TEST_F(BrokenChain, ALoadKeepsThePagesBeforeTheBreakAndNamesIt) {
  struct TCase {
    pgtest::TChainCut Cut;
    int At;
    const char* Fault;
  };
  const TCase cases[] = {
      {pgtest::TChainCut::AtNext, 4, "directory outside the file"},
      {pgtest::TChainCut::InsideDir, 4, "directory cut short"},
      {pgtest::TChainCut::AtNext, 1, "directory outside the file"},
      {pgtest::TChainCut::InsideDir, 1, "directory cut short"},
  };
  const std::string file = Path("cut.tif");
  for (const bool little : {true, false})
    for (const TCase& c : cases)
      for (const bool background : {false, true}) {
        SCOPED_TRACE(std::string(c.Fault) + " at " + std::to_string(c.At) + (little ? " II" : " MM") +
                     (background ? " background" : ""));
        ASSERT_TRUE(pgtest::WriteBrokenChain(file, 6, c.At, c.Cut, little));
        TPgMultiIO mio;
        mio.LoadRestInBackground = background;
        mio.PrefetchFirstPage = background;
        ASSERT_TRUE(mio.LoadFromFile(file, true));
        ASSERT_TRUE(mio.FinishLoading());
        TPgCustomMultiBitmap& frames = *mio.PgMBitmap();
        ASSERT_EQ(frames.Count(), c.At);
        EXPECT_EQ(mio.ChainBreak().Pages, c.At);
        EXPECT_EQ(mio.ChainBreak().Fault, c.Fault);
        EXPECT_EQ(frames.IncompleteFile, file);
        EXPECT_FALSE(frames.Modified());
        TPgBitmap last;
        ASSERT_TRUE(frames.CopyToPgBitmap(c.At - 1, last));
        EXPECT_EQ(last.Scanline(7)[7], uint8_t(10 * (c.At - 1) + 5));
      }
  // A sound chain: no break, and nothing marked.
  ASSERT_TRUE(pgtest::WriteBrokenChain(file, 6, 0, pgtest::TChainCut::None));
  TPgThumbList doc;
  std::string reason;
  ASSERT_TRUE(PgOpenDocument(doc, file, reason)) << reason;
  EXPECT_EQ(doc.ImageCount(), 6);
  EXPECT_FALSE(doc.MIO().ChainBreak());
  EXPECT_EQ(doc.Frames().IncompleteFile, "");
}

// A source truncated, rewritten, grown, replaced or removed while its pages
// are converted: the conversion fails naming the change, says that the
// source changed, and the output is not written.
TEST_F(BrokenChain, AConversionWhoseSourceChangesFails) {
  const std::string in = Path("in.tif"), out = Path("out.tif");
  struct TCase {
    const char* Name;
    std::function<bool()> Change;
  };
  std::vector<TCase> cases;
  for (pgtest::TFileChange change : pgtest::kFileChanges)
    cases.push_back({"change", [&in, change] { return pgtest::ChangeFileOnDisk(in, change); }});
  cases.push_back({"truncated", [&in] { return ::truncate(in.c_str(), 600) == 0; }});
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(pgtest::WriteBrokenChain(in, 12, 0, pgtest::TChainCut::None));
    fs::remove(out);
    std::atomic<int> seen{0};
    std::atomic<bool> changed{false};
    auto adjust = [&](TIOParams& p) {
      p.TIFF_Compression = ioTIFF_LZW;
      // Once the first pages are through, the file changes under the run.
      if (seen.fetch_add(1) == 2) changed = cases[k].Change();
    };
    std::string reason;
    TPgConvertReport report;
    EXPECT_FALSE(PgConvertTIFFPages(in, out, adjust, reason, &report));
    ASSERT_TRUE(changed.load());
    EXPECT_EQ(reason, in + ": changed on disk since it was opened");
    EXPECT_TRUE(report.SourceChanged);
    EXPECT_FALSE(fs::exists(out));
  }
  // The same run on a file nobody touches converts every page.
  ASSERT_TRUE(pgtest::WriteBrokenChain(in, 12, 0, pgtest::TChainCut::None));
  std::string reason;
  TPgConvertReport report;
  ASSERT_TRUE(PgConvertTIFFPages(in, out, [](TIOParams& p) { p.TIFF_Compression = ioTIFF_LZW; }, reason, &report))
      << reason;
  EXPECT_FALSE(report.SourceChanged);
  EXPECT_FALSE(report.Break);
}

}  // namespace
