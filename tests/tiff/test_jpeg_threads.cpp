// JPEG strips decoded side by side: every thread count gives the page the
// one-thread path gives, bytes, outcome and reason alike, also when a strip
// is damaged or brings tables of its own. JPEG pages written in strips
// encoded side by side: every thread count writes the one-thread file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "base/parallel.h"
#include "tests/tiff/reader_test_util.h"
#include "tests/tiff/test_writer_util.h"
#include "tiff/write/tiff_writer.h"

using namespace pg;
using namespace pgtest;

namespace {

constexpr int kW = 72, kH = 100, kRows = 8;  // 13 strips, the last of 4 rows

// The strips of a YCbCr page as abbreviated streams beside one tables
// stream, as JPEG pages with JPEGTables store them; the strip numbered
// FullStrip is a complete stream with tables of its own.
struct TJpegPage {
  std::vector<uint8_t> Tables;
  std::vector<std::vector<uint8_t>> Strips;
};

TJpegPage MakeStrips(int FullStrip) {
  TJpegPage page;
  jpeg_compress_struct ci{};
  jpeg_error_mgr err;
  ci.err = jpeg_std_error(&err);
  jpeg_create_compress(&ci);
  ci.image_width = kW;
  ci.input_components = 3;
  ci.in_color_space = JCS_RGB;
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  auto take = [&] {
    std::vector<uint8_t> bytes(mem, mem + size);
    std::free(mem);
    mem = nullptr;
    size = 0;
    return bytes;
  };
  std::vector<uint8_t> row(kW * 3);
  for (int y0 = 0; y0 < kH; y0 += kRows) {
    const int rows = std::min(kRows, kH - y0);
    ci.image_height = JDIMENSION(rows);
    jpeg_set_defaults(&ci);
    jpeg_set_quality(&ci, 85, TRUE);
    if (y0 == 0) {
      jpeg_mem_dest(&ci, &mem, &size);
      jpeg_write_tables(&ci);
      page.Tables = take();
    }
    const bool full = int(page.Strips.size()) == FullStrip;
    jpeg_suppress_tables(&ci, full ? FALSE : TRUE);
    jpeg_mem_dest(&ci, &mem, &size);
    jpeg_start_compress(&ci, full ? TRUE : FALSE);
    for (int y = y0; y < y0 + rows; ++y) {
      for (int x = 0; x < kW; ++x) {
        row[size_t(x) * 3] = uint8_t(x * 3 + y);
        row[size_t(x) * 3 + 1] = uint8_t((x * y) & 0xFF);
        row[size_t(x) * 3 + 2] = uint8_t(255 - y * 2);
      }
      JSAMPROW r = row.data();
      jpeg_write_scanlines(&ci, &r, 1);
    }
    jpeg_finish_compress(&ci);
    page.Strips.push_back(take());
  }
  jpeg_destroy_compress(&ci);
  return page;
}

std::vector<uint8_t> BuildFile(const TJpegPage& J) {
  TPageSpec p;
  p.Tags = {Long(256, {kW}), Long(257, {kH}), Short(258, {8, 8, 8}), Short(259, {7}), Short(262, {6}),
            Short(277, {3}), Long(278, {kRows}), Bytes(347, J.Tables)};
  p.Blocks = J.Strips;
  TTiffBuilder b;
  b.Pages.push_back(p);
  return b.Build();
}

struct TRead {
  bool Ok = false, Aborted = false;
  std::string Reason;
  std::vector<uint8_t> Pixels;
};

TRead Read(const std::vector<uint8_t>& File, int Threads) {
  PgSetThreadCount(Threads);
  TReadResult r;
  ReadTiff(File, TReadOptions{}, r);
  PgSetThreadCount(0);
  TRead out{r.Ok, r.Aborted, r.Reason, {}};
  for (int y = 0; y < r.Bitmap.Height(); ++y)
    out.Pixels.insert(out.Pixels.end(), r.Bitmap.Scanline(y), r.Bitmap.Scanline(y) + r.Bitmap.Width() * 3);
  return out;
}

struct TCase {
  const char* Name;
  int Damaged;      // strip replaced by bytes that are no JPEG stream, -1 none
  int Truncated;    // strip cut to half its bytes, -1 none
  int FullStrip;    // strip with tables of its own, -1 none
  bool Ok;
};

class JpegStripsInParallel : public testing::TestWithParam<TCase> {};

TEST_P(JpegStripsInParallel, EveryThreadCountGivesTheOneThreadPage) {
  const TCase& c = GetParam();
  TJpegPage j = MakeStrips(c.FullStrip);
  if (c.Damaged >= 0) j.Strips[size_t(c.Damaged)].assign(200, 0);
  if (c.Truncated >= 0) j.Strips[size_t(c.Truncated)].resize(j.Strips[size_t(c.Truncated)].size() / 2);
  const std::vector<uint8_t> file = BuildFile(j);
  const TRead one = Read(file, 1);
  EXPECT_EQ(one.Ok, c.Ok) << one.Reason;
  ASSERT_EQ(one.Pixels.size(), size_t(kW) * kH * 3);
  if (c.Damaged >= 0) {
    EXPECT_EQ(one.Reason, "corrupt JPEG data");
    // Nothing after the damaged strip is decoded; its rows are cleared.
    const size_t from = size_t(c.Damaged) * kRows * kW * 3;
    EXPECT_EQ(std::vector<uint8_t>(one.Pixels.begin() + long(from), one.Pixels.end()),
              std::vector<uint8_t>(one.Pixels.size() - from, 0));
  }
  for (int threads : {2, 3, 16}) {
    const TRead many = Read(file, threads);
    EXPECT_EQ(many.Ok, one.Ok) << threads;
    EXPECT_EQ(many.Aborted, one.Aborted) << threads;
    EXPECT_EQ(many.Reason, one.Reason) << threads;
    EXPECT_TRUE(many.Pixels == one.Pixels) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, JpegStripsInParallel,
    testing::Values(TCase{"Intact", -1, -1, -1, true}, TCase{"FirstStripDamaged", 0, -1, -1, false},
                    TCase{"MiddleStripDamaged", 5, -1, -1, false}, TCase{"LastStripDamaged", 12, -1, -1, false},
                    TCase{"StripCut", -1, 4, -1, true}, TCase{"StripWithOwnTables", -1, -1, 6, true},
                    TCase{"FirstStripWithOwnTables", -1, -1, 0, true}),
    [](const testing::TestParamInfo<TCase>& i) { return std::string(i.param.Name); });

// ---- Writing ----------------------------------------------------------------

struct TWriteCase {
  const char* Name;
  TPgPixelFormat Format;
  TIOJPEGColorspace Space;
};

class JpegStripsEncodedInParallel : public testing::TestWithParam<TWriteCase> {};

wtest::TWriteResult WritePage(const TWriteCase& c, int Threads) {
  auto img = wtest::MakeImage(c.Format, 301, 250, 7);
  TIOParams p = wtest::ParamsFor(c.Format, ioTIFF_JPEG);
  p.TIFF_JPEGColorSpace = c.Space;
  p.TIFF_StripCount = 9;  // 16 strips of 16 rows (YCbCr), 11 of 24 (the others)
  PgSetThreadCount(Threads);
  wtest::TWriteResult r = wtest::WriteNew(img.get(), p);
  PgSetThreadCount(0);
  return r;
}

TEST_P(JpegStripsEncodedInParallel, EveryThreadCountWritesTheOneThreadFile) {
  const wtest::TWriteResult one = WritePage(GetParam(), 1);
  ASSERT_EQ(one.Pages, 1);
  EXPECT_GT(wtest::WalkPages(one.Bytes)[0].Values(one.Bytes, 273).size(), 10u);
  for (int threads : {2, 3, 16}) {
    const wtest::TWriteResult many = WritePage(GetParam(), threads);
    EXPECT_EQ(many.Pages, 1);
    EXPECT_TRUE(many.Bytes == one.Bytes) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Spaces, JpegStripsEncodedInParallel,
                         testing::Values(TWriteCase{"YCbCr", pg24RGB, ioJPEG_YCbCr},
                                         TWriteCase{"RGB", pg24RGB, ioJPEG_RGB},
                                         TWriteCase{"Grey", pg8g, ioJPEG_GRAYLEV},
                                         TWriteCase{"CMYK", pgCMYK, ioJPEG_CMYK},
                                         TWriteCase{"OneBitAsGrey", pg1g, ioJPEG_YCbCr}),
                         [](const testing::TestParamInfo<TWriteCase>& i) { return std::string(i.param.Name); });

// A progress callback that aborts stops the page on every thread count: no
// directory is written.
TEST(JpegStripsEncodedInParallel, AnAbortStopsThePageOnEveryThreadCount) {
  for (int threads : {1, 4}) {
    auto img = wtest::MakeImage(pg24RGB, 301, 250, 7);
    TIOParams p = wtest::ParamsFor(pg24RGB, ioTIFF_JPEG);
    p.TIFF_StripCount = 9;
    bool aborting = false;
    int calls = 0;
    TProgressRec progress([&](void*, int) { aborting = ++calls == 1; }, nullptr, &aborting);
    TPgMemoryStream out;
    PgSetThreadCount(threads);
    EXPECT_EQ(WriteTIFFPage(out, false, img.get(), progress, p), 0) << threads;
    PgSetThreadCount(0);
    EXPECT_TRUE(aborting);
    EXPECT_GE(calls, 1);
  }
}

}  // namespace
