// The records of a stored page, filled in when first asked for, asked for by
// two threads at once (the window's thread and a job's worker): both get the
// one record, with the page's values.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "io/frame_list.h"
#include "io/imageio.h"
#include "io/multiio.h"
#include "tests/support/test_support.h"

using namespace pg;
namespace fs = std::filesystem;

namespace {

constexpr int kPages = 24;

std::string WritePages(const fs::path& Dir) {
  TPgMultiBitmap frames;
  for (int i = 0; i < kPages; ++i) {
    TPgBitmap b;
    b.Allocate(40 + i, 30 + 2 * i, pg8g, double(i * 9));
    frames.SetImage(frames.AppendImage(), &b);
    frames.GetParams(i)->TIFF_Compression = ioTIFF_LZW;
  }
  TPgMultiIO mio;
  mio.SetAttachedPgMBitmap(&frames);
  const std::string file = (Dir / "pages.tif").string();
  mio.SaveToFileTIFF(file, false);
  return file;
}

TEST(FrameRecordsThreads, TwoThreadsAskingForAPageFirstGetOneRecord) {
  const fs::path dir = fs::temp_directory_path() / ("pg-records-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string file = WritePages(dir);
  TPgMultiIO mio;
  ASSERT_TRUE(mio.LoadFromFile(file, ioTIFF));
  TPgCustomMultiBitmap& frames = *mio.PgMBitmap();
  ASSERT_EQ(frames.Count(), kPages);
  ASSERT_FALSE(frames.ParamsList.HasParams(kPages - 1));

  struct TSeen {
    std::vector<const TPgImageInfo*> Info = std::vector<const TPgImageInfo*>(kPages);
    std::vector<const TIOParams*> Params = std::vector<const TIOParams*>(kPages);
    std::vector<int> Width = std::vector<int>(kPages), Height = std::vector<int>(kPages);
  };
  TSeen seen[2];
  std::atomic<int> ready{0};
  auto ask = [&](int Thread, bool Backwards) {
    ++ready;
    while (ready < 2) std::this_thread::yield();
    for (int k = 0; k < kPages; ++k) {
      const int i = Backwards ? kPages - 1 - k : k;
      const TPgImageInfo* info = frames.GetImageInfo(i);
      seen[Thread].Info[size_t(i)] = info;
      seen[Thread].Width[size_t(i)] = info->ImageOriginalWidth;
      seen[Thread].Height[size_t(i)] = info->ImageOriginalHeight;
      seen[Thread].Params[size_t(i)] = frames.GetParams(i);
      (void)seen[Thread].Params[size_t(i)]->Width();
    }
  };
  // One thread in page order (records read ahead in batches), the other
  // from the end, so that they meet on pages neither has yet.
  std::thread a(ask, 0, false), b(ask, 1, true);
  a.join();
  b.join();
  for (int i = 0; i < kPages; ++i) {
    for (const TSeen& s : seen) {
      EXPECT_EQ(s.Width[size_t(i)], 40 + i) << "page " << i;
      EXPECT_EQ(s.Height[size_t(i)], 30 + 2 * i) << "page " << i;
      EXPECT_EQ(s.Params[size_t(i)], frames.GetParams(i)) << "page " << i;
    }
    EXPECT_EQ(seen[0].Info[size_t(i)], seen[1].Info[size_t(i)]);
    EXPECT_EQ(frames.GetParams(i)->Width(), 40 + i);
  }
  fs::remove_all(dir);
}

}  // namespace
