// Every file of the shared TIFF test data, every page: our reader against
// libtiff's TIFFRGBAImage. Each file is one test case; it must end in a
// clean success or a clean failure within 10 seconds, and every page that
// libtiff decodes without complaint and that uses a compression we decode
// must give the same RGBA pixels, with the allowances named below.
#include <gtest/gtest.h>

#if __has_include(<tiffio.h>)
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>

#include "tests/support/test_support.h"
#include "tests/tiff/libtiff_fixtures.h"
#include "tests/tiff/libtiff_reference.h"
#include "tests/tiff/reader_test_util.h"

namespace {

using pgtest::TReadResult;

// Compressions the reader decodes so far (tag values).
const std::set<int> kBuiltCompressions = {1, 2, 3, 4, 5, 6, 7, 8, 32773, 32946, 34925, 50000, 50001};

// Pages not compared, with what makes them different.
const std::map<std::string, std::string> kExcludedPages = {
    {"commonsimaging_tiff-oss-fuzz-53669-clusterfuzz-testcase-minimized-ImagingTiffFuzzer-5965016805539840.tiff:0",
     "palette page without a colour map: the reader refuses it, libtiff reads it as grey"},
    {"golang_invalid-palette-ref.tiff:0",
     "palette page whose colour map is too short: the reader refuses it, libtiff reads it as grey"},
    {"libtiff_testfax3_bug_513.tiff:0",
     "a 32-pixel Group 3 row of 33 runs: libtiff 4.5.0 allots 32 runs to such a row and drops it as an "
     "overflow (its own regression file for that fault, fixed in later libtiff, which allots the width "
     "plus one); the reader decodes the row"},
    {"pillow_16bit.s.tif:0",
     "signed 16-bit grey: the reader centres the values on mid-grey, libtiff takes them as unsigned"},
};

// Real files whose damage libtiff reports while it decodes them: compared
// with what its RGBA reading shows past the damage.
const std::set<std::string> kDamagedPages = {
    "libtiff_testfax3_bug54_1dnoEOL.tif:0",  // Group 3 without EOLs: libtiff resynchronises on zero runs
};

using TReference = pgtest::TLibtiffReference;

TReference ReadReference(const std::string& Path, int Index, bool Damaged = false) {
  return pgtest::ReadLibtiffReference(Path, Index, Damaged);
}

// What the reader's choices and libtiff's differ in, for one page.
struct TAllowance {
  int ColourTolerance = 0;
  int AlphaTolerance = 0;
  bool CompareAlpha = true;
  bool PremultiplyOurs = false;  // libtiff's RGBA holds colour times alpha
  double MaxMeanDifference = -1; // >= 0: only the mean difference of the colours counts
};

TAllowance AllowancesFor(const TReadResult& ours, const TReference& ref) {
  TAllowance a;
  const pg::TTIFFPageHeader& h = ours.Page;
  // libtiff rounds samples of more than 8 bits to 8; the reader truncates.
  if (h.BitsPerSample > 8) a.ColourTolerance = a.AlphaTolerance = 1;
  // YCbCr (JPEG, old-style JPEG and not JPEG alike): the conversion is
  // libtiff's in its fixed-point steps, and the JPEG data goes through the
  // same libjpeg, but libjpeg converts JPEG pages in its own fixed point:
  // two levels. CMYK: libtiff's formula is not ours.
  if (h.PhotometricInterpretation == 5 || h.PhotometricInterpretation == 6) a.ColourTolerance = 2;
  bool oursAlpha = ours.Mask != nullptr;
  bool assocOurs = ours.Params.TIFF_AssociatedAlpha;
  if (!ref.Straight && (ref.Alpha == EXTRASAMPLE_UNASSALPHA || (ref.Alpha == EXTRASAMPLE_ASSOCALPHA && assocOurs))) {
    // libtiff premultiplies plain alpha; associated alpha it passes through
    // as stored, which the reader has divided out.
    a.PremultiplyOurs = true;
    a.ColourTolerance = std::max(a.ColourTolerance, 1);
    // Samples of more than 8 bits: libtiff rounds colour and alpha to 8
    // bits before it multiplies them, the reader truncates both.
    if (h.BitsPerSample > 8) a.ColourTolerance = std::max(a.ColourTolerance, 2);
  }
  a.CompareAlpha = ref.Alpha != 0 && oursAlpha;
  return a;
}

// Number of channel values beyond the tolerance; the first few are described.
int64_t Compare(const std::vector<uint8_t>& ours, const TReference& ref, const TAllowance& a,
                std::string& firstDiff) {
  int64_t bad = 0;
  if (a.MaxMeanDifference >= 0) {
    double sum = 0;
    for (size_t i = 0; i < ref.Pixels.size(); ++i) {
      uint32_t p = ref.Pixels[i];
      sum += std::abs(ours[i * 4] - int(TIFFGetR(p))) + std::abs(ours[i * 4 + 1] - int(TIFFGetG(p))) +
             std::abs(ours[i * 4 + 2] - int(TIFFGetB(p)));
    }
    double mean = ref.Pixels.empty() ? 0 : sum / (3.0 * double(ref.Pixels.size()));
    if (mean > a.MaxMeanDifference) firstDiff = "mean difference " + std::to_string(mean);
    return mean > a.MaxMeanDifference ? 1 : 0;
  }
  for (size_t i = 0; i < ref.Pixels.size(); ++i) {
    uint32_t p = ref.Pixels[i];
    int theirs[4] = {int(TIFFGetR(p)), int(TIFFGetG(p)), int(TIFFGetB(p)), int(TIFFGetA(p))};
    const uint8_t* o = &ours[i * 4];
    for (int c = 0; c < 4; ++c) {
      int v = o[c], tol = a.ColourTolerance;
      if (c == 3) {
        if (!a.CompareAlpha) continue;
        tol = a.AlphaTolerance;
      } else if (a.PremultiplyOurs) {
        v = (v * o[3] + 127) / 255;
      }
      if (std::abs(v - theirs[c]) > tol) {
        if (bad++ == 0)
          firstDiff = "pixel " + std::to_string(i % ref.Width) + "," + std::to_string(i / ref.Width) +
                      " channel " + std::to_string(c) + ": ours " + std::to_string(v) + " libtiff " +
                      std::to_string(theirs[c]);
      }
    }
  }
  return bad;
}

// ImageMagick's 8-bit RGBA of page 0, empty when it cannot read the file.
std::vector<uint8_t> ReadImageMagick(const std::string& Path, size_t Pixels) {
  const std::string cmd = "convert '" + Path + "[0]' -depth 8 rgba:- 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  std::vector<uint8_t> out(Pixels * 4);
  size_t got = std::fread(out.data(), 1, out.size(), p);
  pclose(p);
  if (got != out.size()) out.clear();
  return out;
}

// CIE L*a*b* pages are compared with libtiff like every other page: the
// reader shows them by libtiff's display model (tiff/codec/lab.h). ImageMagick
// converts by the standard (the page's white adapted to D65, the sRGB
// curve); how far it is from the reader is printed, not required.
void ReportLabAgainstImageMagick(const std::string& Path, const std::vector<uint8_t>& rgba) {
  const size_t n = rgba.size() / 4;
  std::vector<uint8_t> im = ReadImageMagick(Path, n);
  if (im.size() != rgba.size()) return;
  int worst = 0;
  double sum = 0;
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < 3; ++c) {
      const int d = std::abs(int(rgba[i * 4 + c]) - int(im[i * 4 + c]));
      worst = std::max(worst, d);
      sum += d;
    }
  std::printf("%s: L*a*b* against ImageMagick max %d, mean %.2f levels\n", Path.c_str(), worst,
              sum / double(3 * n));
}

std::vector<std::string> TestFiles() { return pgtest::TestDataFiles("tiff"); }

struct TTally {
  int Compared = 0, Identical = 0, Excluded = 0, NotBuilt = 0, NoReference = 0;
};
TTally gTally;

class TiffConformance : public ::testing::TestWithParam<std::string> {
 protected:
  static void TearDownTestSuite() {
    std::printf("conformance: %d pages compared, %d identical within the allowances, %d excluded, "
                "%d in compressions the reader does not decode, %d without a clean libtiff reference\n",
                gTally.Compared, gTally.Identical, gTally.Excluded, gTally.NotBuilt, gTally.NoReference);
  }
  void CheckPage(const std::string& path, int page, const TReadResult& ours);
};

void TiffConformance::CheckPage(const std::string& path, int page, const TReadResult& ours) {
  std::string key = GetParam() + ":" + std::to_string(page);
  if (kExcludedPages.count(key)) {
    ++gTally.Excluded;
    return;
  }
  // Beyond the size cap the reader refuses the page before decoding;
  // libtiff would try to allocate it.
  if (ours.Reason == "image too large" || ours.Reason == "tile too large") {
    ++gTally.NoReference;
    return;
  }
  TReference ref = ReadReference(path, page, kDamagedPages.count(key) > 0);
  if (!ref.Ok) {
    ++gTally.NoReference;
    if (std::getenv("PG_CONFORMANCE_VERBOSE")) std::printf("no reference: %s (ours: %s)\n", key.c_str(), ours.Ok ? "ok" : ours.Reason.c_str());
    return;
  }
  if (!ours.Ok && !kBuiltCompressions.count(ours.Page.Compression)) {
    ++gTally.NotBuilt;
    return;
  }
  ++gTally.Compared;
  ASSERT_TRUE(ours.Ok) << key << ": libtiff decodes it, we fail: " << ours.Reason;
  if (kDamagedPages.count(key) > 0) {
    EXPECT_TRUE(ours.Damage.Damaged) << key << ": damage not reported";
  }
  ASSERT_EQ(uint32_t(ours.Bitmap.Width()), ref.Width) << key;
  ASSERT_EQ(uint32_t(ours.Bitmap.Height()), ref.Height) << key;
  std::vector<uint8_t> rgba = pgtest::ToRGBA(ours.Bitmap, ours.Mask.get());
  if (ours.Page.PhotometricInterpretation == 8) ReportLabAgainstImageMagick(path, rgba);
  std::string diff;
  int64_t bad = Compare(rgba, ref, AllowancesFor(ours, ref), diff);
  EXPECT_EQ(bad, 0) << key << ": " << diff;
  if (bad == 0) ++gTally.Identical;
}

// A parameters-only read reports what the full read decodes.
void ExpectProbeAgrees(pg::TPgStream& file, pgtest::TReadOptions o, const TReadResult& full) {
  file.Seek(0);
  o.ParamsOnly = true;
  TReadResult probe;
  pgtest::ReadTiff(file, o, probe);
  const pg::TIOParams &a = probe.Params, &b = full.Params;
  EXPECT_EQ(a.Width(), b.Width());
  EXPECT_EQ(a.Height(), b.Height());
  EXPECT_EQ(a.BitsPerSample, b.BitsPerSample);
  EXPECT_EQ(a.SamplesPerPixel, b.SamplesPerPixel);
  EXPECT_EQ(a.TIFF_Compression, b.TIFF_Compression);
  EXPECT_EQ(a.TIFF_PhotometInterpret, b.TIFF_PhotometInterpret);
  EXPECT_EQ(a.TIFF_PlanarConf, b.TIFF_PlanarConf);
  if (full.Ok) {
    EXPECT_EQ(pg::TIFFPagePixelFormat(probe.Page, false), full.Bitmap.PixelFormat())
        << pg::PixelFormatName(full.Bitmap.PixelFormat());
  }
}

TEST_P(TiffConformance, MatchesLibtiff) {
  std::string path = pgtest::TestData("tiff/" + GetParam());
  auto start = std::chrono::steady_clock::now();
  pg::TPgFileStream file(path, pg::TPgFileStream::Mode::Read);
  ASSERT_TRUE(file.IsOpen());
  int32_t pages = 1;
  for (int page = 0; page < pages; ++page) {
    file.Seek(0);
    TReadResult ours;
    pgtest::TReadOptions o;
    o.Page = page;
    pgtest::ReadTiff(file, o, ours);
    // A failure is clean when it is reported, with a reason, through the
    // abort flag.
    EXPECT_EQ(ours.Ok, !ours.Aborted);
    if (!ours.Ok) {
      EXPECT_FALSE(ours.Reason.empty());
    }
    if (page == 0 && ours.PageCount == 0) break;  // not a TIFF file, or no pages
    pages = ours.PageCount;
    ExpectProbeAgrees(file, o, ours);
    CheckPage(path, page, ours);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 10.0) << "reading every page took too long";
}

std::string CaseName(const ::testing::TestParamInfo<std::string>& info) { return pgtest::CaseName(info.param); }

INSTANTIATE_TEST_SUITE_P(Files, TiffConformance, ::testing::ValuesIn(TestFiles()), CaseName);

std::string FixtureName(const ::testing::TestParamInfo<pgtest::TLibtiffFixture>& p) {
  return pgtest::CaseName(p.param.Name);
}

// The pages made with libtiff's API (tests/tiff/libtiff_fixtures.h): every
// one must decode, to libtiff's pixels within the page's allowances.
class TiffFixtureConformance : public ::testing::TestWithParam<pgtest::TLibtiffFixture> {};

TEST_P(TiffFixtureConformance, MatchesLibtiff) {
  const pgtest::TLibtiffFixture& f = GetParam();
  const std::string path = pgtest::FixtureFile(f);
  ASSERT_FALSE(path.empty()) << f.Name << ": libtiff cannot write it";
  pg::TPgFileStream file(path, pg::TPgFileStream::Mode::Read);
  ASSERT_TRUE(file.IsOpen());
  TReadResult ours;
  pgtest::ReadTiff(file, pgtest::TReadOptions{}, ours);
  TReference ref = ReadReference(path, 0, f.Damaged);
  ASSERT_TRUE(ref.Ok) << f.Name << ": libtiff does not read the fixture";
  if (!f.Damaged) {
    EXPECT_EQ(ref.Errors, 0) << f.Name;
  }
  ASSERT_TRUE(ours.Ok) << f.Name << ": " << ours.Reason;
  // What libtiff reports damaged, the read reports damaged (its rows kept).
  EXPECT_EQ(ours.Damage.Damaged, f.Damaged) << f.Name << ": " << ours.Damage.Reason;
  ExpectProbeAgrees(file, pgtest::TReadOptions{}, ours);
  ASSERT_EQ(uint32_t(ours.Bitmap.Width()), ref.Width);
  ASSERT_EQ(uint32_t(ours.Bitmap.Height()), ref.Height);
  std::vector<uint8_t> rgba = pgtest::ToRGBA(ours.Bitmap, ours.Mask.get());
  if (f.Kind == "lab") ReportLabAgainstImageMagick(path, rgba);
  std::string diff;
  EXPECT_EQ(Compare(rgba, ref, AllowancesFor(ours, ref), diff), 0) << f.Name << ": " << diff;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TiffFixtureConformance, ::testing::ValuesIn(pgtest::LibtiffFixtures()),
                         FixtureName);

}  // namespace

#endif  // __has_include(<tiffio.h>)
