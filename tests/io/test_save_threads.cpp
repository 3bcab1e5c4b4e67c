// A document saved on any number of threads, and under a byte budget that
// lets one page through at a time, is the file the one-thread save writes,
// which is the file the page writer writes page after page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/page_pool.h"
#include "base/parallel.h"
#include "io/frame_list.h"
#include "io/imageio.h"
#include "io/multiio.h"
#include "io/pdf_save.h"
#include "tests/support/test_support.h"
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

// The same frames as PDF: the pages encoded on the pool come out as the
// same image objects whatever the thread count or budget (the rest of the
// file holds the time of the save), each encoded as the TIFF writer
// chooses for it: JPEG frames as JPEG, bilevel ones as G4, the others (a
// colour frame that asks for G4 too: it stays colour) with Flate.
TEST(SaveThreads, EveryThreadCountWritesTheSamePdf) {
  const std::string pdf = (std::filesystem::temp_directory_path() / "threads.pdf").string();
  auto save = [&](int Threads, int64_t Budget) {
    TPgMultiBitmap frames;
    Fill(frames);
    PgSetThreadCount(Threads);
    PgSetPageByteBudget(Budget);
    TPgFailure failure;
    EXPECT_TRUE(PgSavePdf(frames, pdf, failure)) << failure.Reason();
    PgSetThreadCount(0);
    PgSetPageByteBudget(0);
    std::vector<uint8_t> bytes = pgtest::ReadFileBytes(pdf);
    const std::string text(bytes.begin(), bytes.end());
    // Every image object, its dictionary and its data, in file order.
    std::string images;
    for (size_t end = text.find("endstream"); end != std::string::npos; end = text.find("endstream", end + 1)) {
      const size_t start = text.rfind(" obj", end);
      const std::string object = text.substr(start, end - start);
      if (object.find("/Subtype /Image") != std::string::npos) images += object + "\n";
    }
    return images;
  };
  const std::string one = save(1, 0);
  auto count = [&](const std::string& Name) {
    int n = 0;
    for (size_t at = one.find(Name); at != std::string::npos; at = one.find(Name, at + 1)) ++n;
    return n;
  };
  // Two JPEG frames (the large one in strips, each an image), two bilevel
  // ones, six with Flate (an image's dictionary has /Height after /Filter;
  // qpdf's object streams, Flate too, have none).
  EXPECT_GE(count("/DCTDecode /Height"), 2);
  EXPECT_EQ(count("/CCITTFaxDecode /Height"), 2);
  EXPECT_EQ(count("/FlateDecode /Height"), 6);
  for (int threads : {2, 7}) {
    EXPECT_TRUE(save(threads, 0) == one) << threads << " threads";
    EXPECT_TRUE(save(threads, 1) == one) << threads << " threads, one page at a time";
  }
}

// The PDF save reports its way through planning, encoding and writing, in
// order, to 100 %.
TEST(SaveThreads, PdfProgressRisesThroughTheWrite) {
  const std::string pdf = (std::filesystem::temp_directory_path() / "progress.pdf").string();
  TPgMultiBitmap frames;
  Fill(frames);
  std::vector<int> seen;
  TPgFailure failure;
  ASSERT_TRUE(PgSavePdf(frames, pdf, failure, {}, [&](int P) { seen.push_back(P); })) << failure.Reason();
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](int P) { return P > 50 && P < 100; }), 5);
  EXPECT_EQ(seen.back(), 100);
}

// A frame that cannot be read fails the PDF save on every thread count with
// its page named, once the workers have stopped; the target stays as it was.
TEST(SaveThreads, AFrameWithoutImageFailsThePdfOnEveryThreadCount) {
  const std::string pdf = (std::filesystem::temp_directory_path() / "failed.pdf").string();
  { std::ofstream(pdf) << "before"; }
  for (int threads : {1, 7}) {
    TPgMultiBitmap frames;
    Fill(frames);
    frames.InsertImage(4);
    PgSetThreadCount(threads);
    TPgFailure failure;
    EXPECT_FALSE(PgSavePdf(frames, pdf, failure)) << threads << " threads";
    PgSetThreadCount(0);
    EXPECT_EQ(failure.Page, 4) << threads << " threads";
    EXPECT_EQ(pgtest::ReadFileBytes(pdf), (std::vector<uint8_t>{'b', 'e', 'f', 'o', 'r', 'e'}));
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

// A little-endian TIFF of Pages small grey pages, in which page K from
// First on names compression 40000 + K, which no reader knows: each of them
// fails to decode with a reason of its own.
std::string FileWithFailingPages(const std::string& Name, int Pages, int First) {
  const std::string path = (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + Name)).string();
  TPgImageIO io;
  TPgBitmap& b = *io.Bitmap();
  for (int i = 0; i < Pages; ++i) {
    b.Allocate(8, 8, pg8g, double(i * 16));
    io.Params().SetImageIndex(i);
    io.Params().TIFF_Compression = ioTIFF_UNCOMPRESSED;
    if (i == 0) io.SaveToFileTIFF(path);
    else io.InsertToFileTIFF(path);
  }
  std::vector<unsigned char> f = pgtest::ReadFileBytes(path);
  auto u16 = [&](size_t at) { return uint16_t(f[at] | f[at + 1] << 8); };
  auto u32 = [&](size_t at) { return uint32_t(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24); };
  size_t ifd = u32(4);
  for (int page = 0; ifd != 0 && ifd + 2 <= f.size(); ++page) {
    const int n = u16(ifd);
    for (int e = 0; e < n; ++e) {
      const size_t at = ifd + 2 + size_t(e) * 12;
      if (u16(at) == 259 && page >= First) {
        const uint16_t c = uint16_t(40000 + page);
        f[at + 8] = uint8_t(c & 0xFF);
        f[at + 9] = uint8_t(c >> 8);
      }
    }
    ifd = u32(ifd + 2 + size_t(n) * 12);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  return path;
}

// Pages that fail at the same time on several workers each keep their own
// reason: the save reports the first failing page with the reason of that
// page, and names the source file as the one to blame.
TEST(SaveThreads, PagesFailingAtOnceKeepTheirOwnReasons) {
  constexpr int kPages = 24;
  for (int first : {0, 5, 17}) {
    const std::string file = FileWithFailingPages("pg-failing-" + std::to_string(first) + ".tif", kPages, first);
    for (int round = 0; round < 20; ++round) {
      TPgMultiIO mio;
      ASSERT_TRUE(mio.LoadFromFile(file, false));
      // Every page is to be encoded again, so every page is decoded.
      for (int i = 0; i < kPages; ++i) mio.Params(i)->TIFF_Compression = ioTIFF_LZW;
      PgSetThreadCount(8);
      TPgMemoryStream out;
      mio.SaveToStreamTIFF(out, false);
      PgSetThreadCount(0);
      ASSERT_TRUE(mio.Aborting());
      const std::string expected = "page " + std::to_string(first) + ": unsupported compression " +
                                   std::to_string(40000 + first);
      ASSERT_EQ(mio.FailureReason(), expected) << "round " << round;
      EXPECT_EQ(mio.Failure().File, file);
      EXPECT_EQ(mio.Failure().Page, first);
      EXPECT_EQ(mio.Failure().Kind, TPgFailureKind::Unsupported);
      EXPECT_EQ(mio.FailedInput(), file);
    }
    std::filesystem::remove(file);
  }
}

}  // namespace
