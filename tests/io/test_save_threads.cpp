// A document saved on any number of threads, and under a byte budget that
// lets one page through at a time, is the file the one-thread save writes,
// which is the file the page writer writes page after page.
#include <gtest/gtest.h>

#include <vector>

#include "base/page_pool.h"
#include "base/parallel.h"
#include "io/frame_list.h"
#include "io/multiio.h"
#include "tiff/write/tiff_writer.h"

using namespace pg;

namespace {

struct TFramePlan {
  TPgPixelFormat Format;
  int Width, Height;
  TIOTIFFCompression Compression;
};

// Pages of every kind and size, each with its own compression.
const TFramePlan kPlan[] = {
    {pg24RGB, 300, 211, ioTIFF_LZW},     {pg1g, 517, 300, ioTIFF_G4FAX}, {pg24RGB, 250, 180, ioTIFF_JPEG},
    {pg8g, 199, 120, ioTIFF_DEFLATE},    {pg24RGB, 64, 64, ioTIFF_G4FAX}, {pg1g, 33, 700, ioTIFF_PACKBITS},
    {pg24RGB, 90, 30, ioTIFF_UNCOMPRESSED}, {pg8g, 310, 200, ioTIFF_LZW}, {pg24RGB, 128, 96, ioTIFF_OLDJPEG},
    {pg24RGB, 1000, 700, ioTIFF_JPEG},  // five strips
};

void Paint(TPgBitmap& B, const TFramePlan& P, int Seed) {
  B.Allocate(P.Width, P.Height, P.Format, 0);
  uint32_t v = uint32_t(Seed) * 2654435761u;
  for (int y = 0; y < P.Height; ++y) {
    uint8_t* row = B.Scanline(y);
    for (int i = 0; i < B.RowLen(); ++i) {
      // Smooth runs with noise, so that every coder has work to do.
      v = v * 1103515245u + 12345u;
      row[i] = uint8_t(((i / 7 + y / 5) * 13) ^ ((v >> 24) & 0x0F));
    }
  }
}

void Fill(TPgMultiBitmap& Frames) {
  int seed = 1;
  for (const TFramePlan& p : kPlan) {
    TPgBitmap b;
    Paint(b, p, seed++);
    int i = Frames.AppendImage();
    Frames.SetImage(i, &b);
    Frames.GetParams(i)->TIFF_Compression = p.Compression;
    Frames.GetParams(i)->TIFF_PageName = "frame " + std::to_string(i);
  }
}

std::vector<uint8_t> Save(int Threads, int64_t Budget) {
  TPgMultiBitmap frames;
  Fill(frames);
  TPgMultiIO mio;
  mio.SetAttachedPgMBitmap(&frames);
  PgSetThreadCount(Threads);
  PgSetPageByteBudget(Budget);
  TPgMemoryStream out;
  mio.SaveToStreamTIFF(out, false);
  PgSetThreadCount(0);
  PgSetPageByteBudget(0);
  EXPECT_FALSE(mio.Aborting());
  return out.Bytes();
}

TEST(SaveThreads, EveryThreadCountWritesTheSameFile) {
  // The page writer, page after page: the reference.
  TPgMultiBitmap frames;
  Fill(frames);
  TPgMemoryStream reference;
  for (int n = 0; n < frames.Count(); ++n) {
    TPgBitmap b;
    frames.CopyToPgBitmap(n, b);
    TIOParams p;
    p.Assign(*frames.GetParams(n));
    p.SetImageIndex(n);
    bool aborting = false;
    TProgressRec progress(nullptr, nullptr, &aborting);
    reference.Seek(0);
    ASSERT_EQ(WriteTIFFPage(reference, n > 0, &b, progress, p), n + 1);
  }
  const std::vector<uint8_t> one = Save(1, 0);
  ASSERT_FALSE(one.empty());
  EXPECT_TRUE(one == reference.Bytes());
  for (int threads : {2, 7}) {
    EXPECT_TRUE(Save(threads, 0) == one) << threads << " threads";
    // A budget below any page: one page in flight at a time.
    EXPECT_TRUE(Save(threads, 1) == one) << threads << " threads, one page at a time";
  }
}

// A frame that cannot be copied out raises on every thread count, once the
// workers have stopped.
TEST(SaveThreads, AFrameWithoutImageRaisesOnEveryThreadCount) {
  for (int threads : {1, 7}) {
    TPgMultiBitmap frames;
    Fill(frames);
    // A frame without an image cannot be copied out: the save raises.
    frames.InsertImage(4);
    TPgMultiIO mio;
    mio.SetAttachedPgMBitmap(&frames);
    PgSetThreadCount(threads);
    TPgMemoryStream out;
    EXPECT_ANY_THROW(mio.SaveToStreamTIFF(out, false));
    PgSetThreadCount(0);
  }
}

}  // namespace
