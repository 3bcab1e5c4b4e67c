// The 4 GiB a classic TIFF's offsets address, lowered through the settings
// so that the limit is reached with a few small pages: the page that would
// take the file beyond it is not added, copied or encoded, in either byte
// order; the pages before stay a valid TIFF, and a BigTIFF takes them all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/settings.h"
#include "base/stream.h"
#include "tests/tiff/page_copy_util.h"
#include "tiff/directory_index.h"
#include "tiff/write/tiff_file_writer.h"

using namespace pg;

namespace {

// Sets the settings' classic limit for the scope.
class TClassicLimit {
 public:
  explicit TClassicLimit(int64_t Limit) : fOld(PgGlobalSettings().ClassicTIFFLimit) {
    PgGlobalSettings().ClassicTIFFLimit = Limit;
  }
  ~TClassicLimit() { PgGlobalSettings().ClassicTIFFLimit = fOld; }
  TClassicLimit(const TClassicLimit&) = delete;
  TClassicLimit& operator=(const TClassicLimit&) = delete;

 private:
  int64_t fOld;
};

// Three pages written through W into Out, copied from Source or encoded;
// Ends receives the target's size after each page added.
int32_t WriteThree(const std::vector<uint8_t>& Source, bool Encode, TPgTIFFFileWriter& W, TPgMemoryStream& Out,
                   std::vector<int64_t>& Ends) {
  TPgMemoryStream src(Source.data(), int64_t(Source.size()));
  TPgTiffDirectoryIndex index;
  if (!index.Build(src) || !W.Begin()) return -1;
  for (int32_t p = 0; p < 3; ++p) {
    bool added;
    if (Encode) {
      TPgBitmap bmp;
      if (!bmp.Allocate(64, 48, pg24RGB, 0)) return -1;
      TIOParams params;
      params.TIFF_Compression = ioTIFF_UNCOMPRESSED;
      bool aborting = false;
      TProgressRec progress(nullptr, nullptr, &aborting);
      added = W.AddPage(bmp, progress, params);
    } else {
      added = W.CopyStoredPage(src, index.Header(), 0, index.PageOffset(p), p, 3).Copied();
    }
    if (!added) break;
    Ends.push_back(Out.Size());
  }
  return W.Pages();
}

TEST(TiffFileWriter, APageBeyondTheClassicLimitIsNotAdded) {
  const std::vector<uint8_t> source = pgtest::WriteLibtiffFixture({"w", 3, false, false, 5, false});
  if (source.empty()) GTEST_SKIP() << "libtiff not available";
  const TTIFFTargetLayout layouts[] = {{true, false}, {false, false}, {true, true}};
  for (const bool encode : {false, true}) {
    for (const TTIFFTargetLayout& layout : layouts) {
      SCOPED_TRACE(std::string(encode ? "encoded " : "copied ") + (layout.LittleEndian ? "II" : "MM") +
                   (layout.BigTIFF ? "-big" : "-classic"));
      std::vector<int64_t> ends;
      TPgMemoryStream whole;
      TPgTIFFFileWriter unlimited(whole, layout);
      ASSERT_EQ(WriteThree(source, encode, unlimited, whole, ends), 3);
      EXPECT_FALSE(unlimited.DoesNotFit());
      // The third page would end beyond the limit.
      TClassicLimit limit(ends[2] - 1);
      TPgMemoryStream out;
      TPgTIFFFileWriter limited(out, layout);
      TPgTIFFFileWriter* w = &limited;
      ends.clear();
      const int32_t pages = WriteThree(source, encode, limited, out, ends);
      pgtest::TempTiff written(out.Bytes());
      if (layout.BigTIFF) {
        EXPECT_EQ(pages, 3);
        EXPECT_FALSE(w->DoesNotFit());
        continue;
      }
      EXPECT_EQ(pages, 2);
      EXPECT_TRUE(w->DoesNotFit());
      EXPECT_TRUE(w->Failed());
      EXPECT_EQ(w->DoesNotFitReason(), "does not fit in a classic TIFF (4 GiB); a BigTIFF holds it");
      EXPECT_EQ(pgtest::LibtiffPageCount(written.Path()), 2);
    }
  }
}

}  // namespace
