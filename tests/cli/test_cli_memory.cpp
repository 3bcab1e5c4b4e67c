// Peak memory of pagrove-cli convert on a large bilevel page: JPEG needs the
// page widened to 24 bits, which the writer does a band of rows at a time,
// so the conversion must stay close to what LZW (which stores the bits as
// they are) takes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/progress.h"
#include "image/stream.h"
#include "tiff/tiff_writer.h"

namespace {

namespace fs = std::filesystem;

// Runs pagrove-cli with Args; the child's exit status and peak resident set.
struct TChild {
  int Status = -1;
  long MaxRssKiB = 0;
};

TChild RunCli(const std::vector<std::string>& Args) {
  std::vector<char*> argv;
  std::string exe = PG_CLI_PATH;
  argv.push_back(exe.data());
  std::vector<std::string> copy = Args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  TChild c;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  struct rusage ru {};
  if (::wait4(pid, &c.Status, 0, &ru) == pid) c.MaxRssKiB = ru.ru_maxrss;
  return c;
}

TEST(CliConvertMemory, ABilevelPageToJpegStaysNearItsLzwConversion) {
  const fs::path dir = fs::temp_directory_path() / ("pgclimem" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string in = (dir / "page.tif").string();
  {
    // 20000 x 20000 bilevel: 50 MB as bits, 1.2 GB widened to 24 bits.
    pg::TPgBitmap page(20000, 20000, pg::pg1g);
    for (int y = 0; y < page.Height(); ++y) {
      uint8_t* row = page.Scanline(y);
      std::memset(row, y % 64 < 8 ? 0x0F : 0xFF, size_t(page.RowLen()));
    }
    pg::TIOParams p;
    p.TIFF_Compression = pg::ioTIFF_G4FAX;
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
    pg::TPgFileStream f(in, pg::TPgFileStream::Mode::Create);
    bool aborting = false;
    pg::TProgressRec progress(nullptr, nullptr, &aborting);
    ASSERT_EQ(pg::WriteTIFFPage(f, false, &page, progress, p), 1);
  }
  const TChild lzw = RunCli({"convert", in, (dir / "lzw.tif").string(), "--compression", "lzw"});
  const TChild jpeg = RunCli({"convert", in, (dir / "jpeg.tif").string(), "--compression", "jpeg"});
  ASSERT_TRUE(WIFEXITED(lzw.Status) && WEXITSTATUS(lzw.Status) == 0);
  ASSERT_TRUE(WIFEXITED(jpeg.Status) && WEXITSTATUS(jpeg.Status) == 0);
  EXPECT_GT(fs::file_size(dir / "jpeg.tif"), 0u);
  RecordProperty("lzw_peak_kib", std::to_string(lzw.MaxRssKiB));
  RecordProperty("jpeg_peak_kib", std::to_string(jpeg.MaxRssKiB));
  EXPECT_LT(double(jpeg.MaxRssKiB), 1.5 * double(lzw.MaxRssKiB))
      << "JPEG " << jpeg.MaxRssKiB << " KiB, LZW " << lzw.MaxRssKiB << " KiB";
  fs::remove_all(dir);
}

}  // namespace
