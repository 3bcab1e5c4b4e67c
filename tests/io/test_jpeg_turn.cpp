// Turning JPEG pages without coding them anew: the writer's lossless turn
// of a stored page (which pages it takes, what their tags become), and the
// rotate command's turns as a save stores them: four turns give the page
// back as stored, a turn in each of four saves gives back the source's
// pixels exactly, and a page whose edge MCUs the turn would move is coded
// anew at its own size. Fixtures are written with libtiff, in both byte
// orders; pixels are compared as libtiff decodes them.
#include <gtest/gtest.h>

#if __has_include(<tiffio.h>)
#include <tiffio.h>
#define PG_TEST_LIBTIFF 1
#endif

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "io/imageio.h"
#include "io/multiio.h"
#include "io/page_commands.h"
#include "io/thumblist.h"
#include "tests/support/test_support.h"
#include "tests/tiff/libtiff_reference.h"
#include "tests/tiff/page_copy_util.h"
#include "tiff/directory_index.h"
#include "tiff/write/tiff_file_writer.h"

using namespace pg;
namespace fs = std::filesystem;

namespace {

struct TTurnFixture {
  const char* Name;
  const char* Mode;  ///< libtiff's open mode: "w" little-endian, "wb" big-endian
  int Width, Height;
  int HSub, VSub;        ///< YCbCr subsampling; 0: RGB samples (4:4:4)
  int RowsPerStrip = 0;  ///< 0: one strip
};

#ifdef PG_TEST_LIBTIFF

// One JPEG page with a white point, chromaticities and unequal resolutions.
bool WriteJpegPage(const std::string& Path, const TTurnFixture& F) {
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(Path.c_str(), F.Mode);
  if (t == nullptr) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, F.Width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, F.Height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(t, TIFFTAG_JPEGQUALITY, 75);
  if (F.HSub > 0) {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, F.HSub, F.VSub);
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  } else {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  }
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, F.RowsPerStrip > 0 ? F.RowsPerStrip : F.Height);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 150.0);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  float white[2] = {0.3127f, 0.329f};
  float primaries[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
  TIFFSetField(t, TIFFTAG_WHITEPOINT, white);
  TIFFSetField(t, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
  TIFFSetField(t, TIFFTAG_SOFTWARE, "turn fixture");
  std::vector<uint8_t> row(size_t(F.Width) * 3);
  bool ok = true;
  for (int y = 0; y < F.Height && ok; ++y) {
    for (int x = 0; x < F.Width; ++x) {
      row[size_t(x) * 3] = uint8_t(x * 255 / F.Width);
      row[size_t(x) * 3 + 1] = uint8_t(y * 255 / F.Height);
      row[size_t(x) * 3 + 2] = uint8_t(128 + 100 * std::sin(x * 0.35) * std::cos(y * 0.25));
    }
    ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0;
  }
  ok = ok && TIFFWriteDirectory(t) != 0;
  TIFFClose(t);
  return ok;
}

#else

bool WriteJpegPage(const std::string&, const TTurnFixture&) { return false; }

#endif

// libtiff's RGBA pixels turned QuarterTurns x 90 degrees counter-clockwise.
pgtest::TLibtiffReference Turned(const pgtest::TLibtiffReference& R, int QuarterTurns) {
  pgtest::TLibtiffReference out = R;
  for (int k = 0; k < QuarterTurns; ++k) {
    const uint32_t w = out.Width, h = out.Height;
    std::vector<uint32_t> p(out.Pixels.size());
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) p[size_t(w - 1 - x) * h + y] = out.Pixels[size_t(y) * w + x];
    out.Pixels = std::move(p);
    out.Width = h;
    out.Height = w;
  }
  return out;
}

// The largest difference of one colour sample between two RGBA readings of
// one size, and their peak signal-to-noise ratio in dB.
void Compare(const pgtest::TLibtiffReference& A, const pgtest::TLibtiffReference& B, int& MaxDiff, double& Psnr) {
  MaxDiff = 0;
  double sum = 0;
  for (size_t i = 0; i < A.Pixels.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      const int d = std::abs(int((A.Pixels[i] >> (8 * c)) & 0xFF) - int((B.Pixels[i] >> (8 * c)) & 0xFF));
      MaxDiff = std::max(MaxDiff, d);
      sum += double(d) * d;
    }
  const double mse = sum / double(A.Pixels.size() * 3);
  Psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The directory's lines without those a turn changes by design.
std::vector<std::string> LinesATurnKeeps(const pgtest::LibtiffDirectory& D) {
  std::vector<std::string> kept;
  for (const std::string& l : D.Lines)
    if (l.find("Image Width") == std::string::npos && l.find("Rows/Strip") == std::string::npos &&
        l.find("Resolution:") == std::string::npos && l.find("JPEG Tables") == std::string::npos)
      kept.push_back(l);
  return kept;
}

class JpegTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = fs::temp_directory_path() / ("pg-jpegturn-" + std::to_string(::getpid()));
    fs::create_directories(fDir);
  }
  void TearDown() override { fs::remove_all(fDir); }
  std::string Path(const std::string& Name) const { return (fDir / Name).string(); }
  std::string Fixture(const TTurnFixture& F) {
    const std::string p = Path(std::string(F.Name) + ".tif");
    return WriteJpegPage(p, F) ? p : std::string();
  }
  fs::path fDir;
};

// Page 0 of In appended to a new file turned QuarterTurns by the writer.
TTIFFCopyResult CopyTurned(const std::string& In, const std::string& Out, int QuarterTurns) {
  auto bytes = pgtest::ReadFileBytes(In);
  TPgMemoryStream src(bytes.data(), int64_t(bytes.size()));
  TPgTiffDirectoryIndex index;
  if (!index.Build(src)) return {};
  TPgMemoryStream out;
  TPgTIFFFileWriter w(out, TargetLayoutOf(index.Header()));
  if (!w.Begin()) return {};
  TTIFFCopyResult r = w.CopyStoredPage(src, index.Header(), index.StreamBase(), index.PageOffset(0), 0, 1, QuarterTurns);
  pgtest::TempTiff file(out.Bytes());
  std::error_code ec;
  fs::copy_file(file.Path(), Out, fs::copy_options::overwrite_existing, ec);
  return r;
}

struct TTurnRule {
  TTurnFixture Page;
  bool Turns[3];  ///< turned without new coding by 1, 2, 3 quarter turns
};

// Which pages the writer turns as they are coded, by their size against the
// MCU on the side a turn moves and their sampling (strips joined first); a
// page it turns is one strip, keeps every tag but its size, resolutions and
// tables, and reads back (through libtiff) as the source's pixels turned
// (the strips of 4:4:4 pages, so that no chroma is upsampled across seams).
TEST_F(JpegTurn, TheWriterTurnsTheBlocksWhereTheyStayWhole) {
  const TTurnRule rules[] = {
      {{"aligned420_II", "w", 64, 48, 2, 2}, {true, true, true}},
      {{"aligned420_MM", "wb", 64, 48, 2, 2}, {true, true, true}},
      {{"rgb444_MM", "wb", 40, 24, 0, 0}, {true, true, true}},
      {{"width_whole_II", "w", 64, 40, 2, 2}, {true, false, false}},
      {{"height_whole_MM", "wb", 50, 32, 2, 2}, {false, false, true}},
      {{"partial_II", "w", 50, 30, 2, 2}, {false, false, false}},
      {{"sampled422_II", "w", 48, 48, 2, 1}, {false, true, false}},
      {{"strips_II", "w", 64, 40, 0, 0, 8}, {true, true, true}},
      {{"strips_partial_MM", "wb", 60, 40, 0, 0, 16}, {false, false, true}},
  };
  for (const TTurnRule& rule : rules) {
    SCOPED_TRACE(rule.Page.Name);
    const std::string in = Fixture(rule.Page);
    if (in.empty()) GTEST_SKIP() << "libtiff not available";
    const pgtest::TLibtiffReference source = pgtest::ReadLibtiffReference(in, 0);
    ASSERT_TRUE(source.Ok);
    const pgtest::LibtiffDirectory sourceDir = pgtest::ReadLibtiffDirectory(in, 0);
    for (int turns = 1; turns <= 3; ++turns) {
      SCOPED_TRACE("turns " + std::to_string(turns));
      const std::string out = Path("turned.tif");
      TTIFFCopyResult r = CopyTurned(in, out, turns);
      if (!rule.Turns[turns - 1]) {
        EXPECT_EQ(r.Status, TTIFFCopyStatus::CannotCopy) << r.Reason;
        continue;
      }
      ASSERT_TRUE(r.Copied()) << r.Reason;
      pgtest::TLibtiffReference read = pgtest::ReadLibtiffReference(out, 0);
      ASSERT_TRUE(read.Ok) << read.Warnings;
      const pgtest::TLibtiffReference expected = Turned(source, turns);
      ASSERT_EQ(read.Width, expected.Width);
      ASSERT_EQ(read.Height, expected.Height);
      int maxDiff = 0;
      double psnr = 0;
      Compare(read, expected, maxDiff, psnr);
      // The same coefficients: only the decoder's rounding (its IDCT's
      // passes and its chroma upsampling are not symmetric under a turn)
      // may differ.
      EXPECT_LE(maxDiff, 4);
      EXPECT_GT(psnr, 45.0);
      const pgtest::LibtiffDirectory dir = pgtest::ReadLibtiffDirectory(out, 0);
      ASSERT_TRUE(dir.Ok);
      EXPECT_EQ(dir.Raw.size(), 1u);
      EXPECT_EQ(LinesATurnKeeps(dir), LinesATurnKeeps(sourceDir));
#ifdef PG_TEST_LIBTIFF
      TIFF* t = TIFFOpen(out.c_str(), "r");
      ASSERT_NE(t, nullptr);
      float xres = 0, yres = 0;
      TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
      TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
      EXPECT_EQ(xres, turns % 2 == 1 ? 150.0f : 200.0f);
      EXPECT_EQ(yres, turns % 2 == 1 ? 200.0f : 150.0f);
      TIFFClose(t);
#endif
    }
  }
}

// The document, its frame 0 turned Turns times by the rotate command, saved.
void TurnAndSave(const std::string& In, const std::string& Out, int Turns) {
  TPgThumbList doc;
  doc.DontSelectOnAdd = true;
  ASSERT_TRUE(doc.MIO().LoadFromFile(In, false));
  for (int k = 0; k < Turns; ++k) {
    TPgFrame turned = PgTurnedFrame(doc.Frames(), 0, 1);
    ASSERT_TRUE(turned);
    TPgFrame old = doc.ExchangeFrame(0, std::move(turned));
    doc.Frames().DiscardFrame(old);
  }
  doc.MIO().SaveToFile(Out, ioTIFF, false);
  ASSERT_FALSE(doc.MIO().Aborting()) << doc.MIO().FailureReason();
}

// Four quarter turns are no edit: the page is copied as stored, byte for
// byte, whether its blocks could be turned or not.
TEST_F(JpegTurn, FourQuarterTurnsGiveBackTheStoredPage) {
  for (const TTurnFixture& f : {TTurnFixture{"aligned", "wb", 64, 48, 2, 2}, TTurnFixture{"partial", "w", 50, 30, 2, 2}}) {
    SCOPED_TRACE(f.Name);
    const std::string in = Fixture(f);
    if (in.empty()) GTEST_SKIP() << "libtiff not available";
    const std::string out = Path("out.tif");
    TurnAndSave(in, out, 4);
    pgtest::ExpectSameDirectory(pgtest::ReadLibtiffDirectory(in, 0), pgtest::ReadLibtiffDirectory(out, 0));
  }
}

// A turn in each of four saves, each save opened again: the blocks are
// moved, never coded anew, so the last file decodes to the source's pixels
// exactly, and every save keeps the page's tags. (A page of several strips
// is one strip after its first turn; with subsampled chroma its pixels
// then differ from the source's at the old strip seams, where the decoder
// now upsamples chroma across them: the blocks are still the source's.)
TEST_F(JpegTurn, ATurnInEachOfFourSavesGivesBackThePixels) {
  for (const TTurnFixture& f : {TTurnFixture{"ycbcr_II", "w", 64, 48, 2, 2}, TTurnFixture{"ycbcr_MM", "wb", 64, 48, 2, 2},
                                TTurnFixture{"rgb_MM", "wb", 40, 24, 0, 0},
                                TTurnFixture{"strips_II", "w", 40, 24, 0, 0, 8}}) {
    SCOPED_TRACE(f.Name);
    const std::string in = Fixture(f);
    if (in.empty()) GTEST_SKIP() << "libtiff not available";
    const pgtest::TLibtiffReference source = pgtest::ReadLibtiffReference(in, 0);
    ASSERT_TRUE(source.Ok);
    std::string from = in;
    for (int save = 1; save <= 4; ++save) {
      const std::string out = Path("save" + std::to_string(save) + ".tif");
      TurnAndSave(from, out, 1);
      const pgtest::LibtiffDirectory dir = pgtest::ReadLibtiffDirectory(out, 0);
      ASSERT_TRUE(dir.Ok);
      EXPECT_EQ(LinesATurnKeeps(dir), LinesATurnKeeps(pgtest::ReadLibtiffDirectory(in, 0))) << "save " << save;
      from = out;
    }
    const pgtest::TLibtiffReference back = pgtest::ReadLibtiffReference(from, 0);
    ASSERT_TRUE(back.Ok);
    ASSERT_EQ(back.Width, source.Width);
    ASSERT_EQ(back.Height, source.Height);
    EXPECT_EQ(back.Pixels, source.Pixels);
  }
}

// The strips of a page with subsampled chroma join block for block: after
// the first turn (which joins them) four more turns, one a save, give back
// that save's pixels exactly; the first turn differs from the source's
// pixels turned only where chroma is now upsampled across the old seams.
TEST_F(JpegTurn, SubsampledStripsJoinBlockForBlock) {
  const TTurnFixture f{"strips420", "wb", 64, 48, 2, 2, 16};
  const std::string in = Fixture(f);
  if (in.empty()) GTEST_SKIP() << "libtiff not available";
  TurnAndSave(in, Path("save0.tif"), 1);
  const pgtest::TLibtiffReference first = pgtest::ReadLibtiffReference(Path("save0.tif"), 0);
  ASSERT_TRUE(first.Ok);
  EXPECT_EQ(pgtest::ReadLibtiffDirectory(Path("save0.tif"), 0).Raw.size(), 1u);
  int maxDiff = 0;
  double psnr = 0;
  Compare(first, Turned(pgtest::ReadLibtiffReference(in, 0), 1), maxDiff, psnr);
  EXPECT_GT(psnr, 40.0);
  std::string from = Path("save0.tif");
  for (int save = 1; save <= 4; ++save) {
    const std::string out = Path("save" + std::to_string(save) + ".tif");
    TurnAndSave(from, out, 1);
    from = out;
  }
  const pgtest::TLibtiffReference back = pgtest::ReadLibtiffReference(from, 0);
  ASSERT_TRUE(back.Ok);
  EXPECT_EQ(back.Pixels, first.Pixels);
}

// A page whose partial edge MCUs a turn would move is coded anew from its
// turned pixels: as JPEG, at its own size (nothing trimmed), close to the
// source's pixels turned.
TEST_F(JpegTurn, PartialEdgeBlocksAreCodedAnewAtTheirSize) {
  const TTurnFixture f{"partial", "wb", 50, 30, 2, 2};
  const std::string in = Fixture(f);
  if (in.empty()) GTEST_SKIP() << "libtiff not available";
  const std::string out = Path("out.tif");
  TurnAndSave(in, out, 1);
  const pgtest::TLibtiffReference read = pgtest::ReadLibtiffReference(out, 0);
  ASSERT_TRUE(read.Ok);
  const pgtest::TLibtiffReference expected = Turned(pgtest::ReadLibtiffReference(in, 0), 1);
  ASSERT_EQ(read.Width, 30u);
  ASSERT_EQ(read.Height, 50u);
  int maxDiff = 0;
  double psnr = 0;
  Compare(read, expected, maxDiff, psnr);
  EXPECT_GT(psnr, 32.0);
  TPgImageIO io;
  ASSERT_GT(io.LoadFromFileTIFF(out), 0);
  EXPECT_EQ(io.Params().TIFF_Compression, ioTIFF_JPEG);
}

}  // namespace
