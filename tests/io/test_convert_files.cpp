// Every page of the shared TIFF test files converted with each lossless
// compression (as `pagrove-cli convert --compression` converts them) and
// read back by libtiff: no libtiff message, and libtiff's RGBA of the
// written page equal to its RGBA of the source page. The fax codings are
// tried on files whose first page is bilevel, and pages that are not
// bilevel are not compared for them (such a request makes the page
// bilevel). Each file is one test case; the tally of pages goes to stdout.
#include <gtest/gtest.h>

#if __has_include(<tiffio.h>)
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "io/convert_pages.h"
#include "io/page_commands.h"
#include "tests/support/test_support.h"
#include "tests/tiff/libtiff_reference.h"

namespace {

namespace fs = std::filesystem;
using namespace pg;

// Files the converter refuses, with the reason: a page that cannot be
// decoded fails the whole conversion.
const std::map<std::string, std::string> kNotConverted = {
    {"libtiff_logluv-3c-16b.tiff", "SGI LogLuv is not decoded (luminance needs tone mapping to become pixels)"},
};

struct TTally {
  int Pages = 0, Same = 0, Different = 0, Warned = 0, NoReference = 0, NotConverted = 0;
};
TTally gTally;

std::vector<std::string> TestFiles() { return pgtest::TestDataFiles("tiff"); }

int PageCount(const std::string& Path) {
  TIFFErrorHandler oldError = TIFFSetErrorHandler(nullptr), oldWarning = TIFFSetWarningHandler(nullptr);
  int n = 0;
  if (TIFF* t = TIFFOpen(Path.c_str(), "r")) {
    n = TIFFNumberOfDirectories(t);
    TIFFClose(t);
  }
  TIFFSetErrorHandler(oldError);
  TIFFSetWarningHandler(oldWarning);
  return n;
}

struct TSourceTags {
  uint16_t Bits = 1, Samples = 1, Compression = 1;
  bool Bilevel() const { return Bits == 1 && Samples == 1; }
  // The page written holds our decoding of a lossy page, which the
  // conformance test holds to within 2 levels of libtiff's.
  int Tolerance() const { return Compression == COMPRESSION_OJPEG || Compression == COMPRESSION_JPEG ? 2 : 0; }
};

TSourceTags SourceTags(const std::string& Path, int Page) {
  TIFFErrorHandler oldError = TIFFSetErrorHandler(nullptr), oldWarning = TIFFSetWarningHandler(nullptr);
  TSourceTags t;
  if (TIFF* tif = TIFFOpen(Path.c_str(), "r")) {
    if (TIFFSetDirectory(tif, tdir_t(Page))) {
      TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.Bits);
      TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.Samples);
      TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &t.Compression);
    }
    TIFFClose(tif);
  }
  TIFFSetErrorHandler(oldError);
  TIFFSetWarningHandler(oldWarning);
  return t;
}

bool SamePixels(const pgtest::TLibtiffReference& A, const pgtest::TLibtiffReference& B, int Tolerance) {
  if (!B.Ok || A.Width != B.Width || A.Height != B.Height || A.Pixels.size() != B.Pixels.size()) return false;
  for (size_t i = 0; i < A.Pixels.size(); ++i)
    for (int s = 0; s < 32; s += 8)
      if (std::abs(int((A.Pixels[i] >> s) & 255) - int((B.Pixels[i] >> s) & 255)) > Tolerance) return false;
  return true;
}

// Where the first pixel differs, for the failure message.
std::string FirstDifference(const pgtest::TLibtiffReference& A, const pgtest::TLibtiffReference& B) {
  if (A.Width != B.Width || A.Height != B.Height)
    return "size " + std::to_string(B.Width) + "x" + std::to_string(B.Height) + " instead of " +
           std::to_string(A.Width) + "x" + std::to_string(A.Height);
  int64_t count = 0;
  int worst = 0;
  std::string first;
  for (size_t i = 0; i < A.Pixels.size(); ++i) {
    if (A.Pixels[i] == B.Pixels[i]) continue;
    for (int s = 0; s < 32; s += 8)
      worst = std::max(worst, std::abs(int((A.Pixels[i] >> s) & 255) - int((B.Pixels[i] >> s) & 255)));
    if (count++ == 0) {
      char text[128];
      std::snprintf(text, sizeof text, "pixel %zu,%zu: 0x%08x instead of 0x%08x", i % A.Width, i / A.Width,
                    B.Pixels[i], A.Pixels[i]);
      first = text;
    }
  }
  return std::to_string(count) + " pixels differ, by up to " + std::to_string(worst) + " levels; first " + first;
}

// The lines of Warnings the source's read did not give as well: libtiff's
// notes on tags it does not know are the source's too, when the page keeps
// them.
std::string NewWarnings(const std::string& Warnings, const std::string& Source) {
  std::string out;
  size_t at = 0;
  while (at < Warnings.size()) {
    size_t end = Warnings.find('\n', at);
    if (end == std::string::npos) end = Warnings.size();
    const std::string line = Warnings.substr(at, end - at);
    if (!line.empty() && Source.find(line) == std::string::npos) out += line + "\n";
    at = end + 1;
  }
  return out;
}

class ConvertFiles : public testing::TestWithParam<std::string> {
 protected:
  static void TearDownTestSuite() {
    std::printf(
        "converted pages (each compression): %d read back by libtiff, %d with the source's pixels and "
        "no message, %d with other pixels, %d with a libtiff message; %d without a clean libtiff "
        "reference; %d in files not converted\n",
        gTally.Pages, gTally.Same, gTally.Different, gTally.Warned, gTally.NoReference, gTally.NotConverted);
  }
};

TEST_P(ConvertFiles, EachCompressionReadsBackInLibtiffWithTheSourcesPixels) {
  const std::string name = GetParam(), in = pgtest::TestData("tiff/" + name);
  const int pages = PageCount(in);
  if (pages == 0) GTEST_SKIP() << "libtiff does not open it";
  std::vector<pgtest::TLibtiffReference> source;
  for (int i = 0; i < pages; ++i) source.push_back(pgtest::ReadLibtiffReference(in, i));
  std::vector<TIOTIFFCompression> all = {ioTIFF_UNCOMPRESSED, ioTIFF_PACKBITS, ioTIFF_LZW, ioTIFF_DEFLATE};
  std::vector<TSourceTags> tags;
  for (int i = 0; i < pages; ++i) tags.push_back(SourceTags(in, i));
  if (tags[0].Bilevel()) all.insert(all.end(), {ioTIFF_CCITT1D, ioTIFF_G3FAX1D, ioTIFF_G3FAX2D, ioTIFF_G4FAX});
  const std::string out =
      (fs::temp_directory_path() / ("pg-convert-files-" + std::to_string(::getpid()) + ".tif")).string();
  for (TIOTIFFCompression c : all) {
    const std::string cname = TIFFCompressionName(c);
    std::string reason;
    const bool converted = PgConvertTIFFPages(
        in, out, [c](TIOParams& p) { PgSetPageCompression(p, c); }, reason);
    if (kNotConverted.count(name)) {
      EXPECT_FALSE(converted) << cname << ": listed as not converted";
      gTally.NotConverted += pages;
      continue;
    }
    int clean = 0;
    for (const auto& s : source) clean += s.Ok;
    if (clean == 0) {
      gTally.NoReference += pages;
      continue;
    }
    ASSERT_TRUE(converted) << cname << ": " << reason;
    for (int i = 0; i < pages; ++i) {
      const bool bilevelOnly =
          c != ioTIFF_UNCOMPRESSED && c != ioTIFF_PACKBITS && c != ioTIFF_LZW && c != ioTIFF_DEFLATE;
      if (!source[size_t(i)].Ok || (bilevelOnly && !tags[size_t(i)].Bilevel())) {
        ++gTally.NoReference;
        continue;
      }
      const pgtest::TLibtiffReference back = pgtest::ReadLibtiffReference(out, i);
      ++gTally.Pages;
      const std::string warnings = NewWarnings(back.Warnings, source[size_t(i)].Warnings);
      const bool warned = back.Errors != 0 || !warnings.empty();
      const bool same = SamePixels(source[size_t(i)], back, tags[size_t(i)].Tolerance());
      gTally.Warned += warned;
      gTally.Same += same && !warned;
      gTally.Different += !same;
      EXPECT_FALSE(warned) << cname << " page " << i << ": " << back.Errors << " errors; " << warnings;
      EXPECT_TRUE(same) << cname << " page " << i << ": " << FirstDifference(source[size_t(i)], back);
    }
  }
  std::error_code ec;
  fs::remove(out, ec);
}

std::string CaseName(const testing::TestParamInfo<std::string>& info) { return pgtest::CaseName(info.param); }

INSTANTIATE_TEST_SUITE_P(Files, ConvertFiles, testing::ValuesIn(TestFiles()), CaseName);

}  // namespace

#endif  // __has_include(<tiffio.h>)
