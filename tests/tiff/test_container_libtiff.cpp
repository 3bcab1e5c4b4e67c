// The directory reader against libtiff: page counts of real files, and tag
// values of files libtiff writes in both byte orders and both layouts.
#include <gtest/gtest.h>

#if __has_include(<tiffio.h>)
#include <tiffio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/stream.h"
#include "tests/support/test_support.h"
#include "tiff/ifd_reader.h"
#include "tiff/tiff_types.h"

using namespace pg;

namespace {

// Bytes is declared before Stream because members are built in that order and Stream is
// constructed from Bytes.data(). Reader keeps a pointer to the Stream member, so the object has to
// stay where it was built.
struct Opened {
  explicit Opened(const std::string& path) : Bytes(pgtest::ReadFileBytes(path)), Stream(Bytes.data(), int64_t(Bytes.size())) {
    Reader.Stream = &Stream;
    // The result is stored because gtest's ASSERT macros can't be used in a constructor.
    // ApplyHeader runs either way, so the tests check HeaderOk before they call Load.
    HeaderOk = ReadTIFFHeader(Stream, Header);
    Reader.ApplyHeader(Header);
  }
  bool Load(int32_t i) { return Reader.ReadIFD(i, Header.FirstIFD, Pages); }
  std::vector<unsigned char> Bytes;
  TPgMemoryStream Stream;
  TTIFFHeaderInfo Header;
  TPgTIFFIFDReader Reader;
  bool HeaderOk = false;
  int32_t Pages = -1;
};

// Returns -1 when libtiff can't open the file. The handlers are global to libtiff, so its messages
// stay off for later calls in the process too.
int LibtiffPages(const std::string& path) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr) return -1;
  int n = TIFFNumberOfDirectories(t);
  TIFFClose(t);
  return n;
}

TEST(TiffContainerLibtiff, PageCountsOfRealFilesMatchLibtiff) {
  const char* files[] = {
      "libtiff_test_two_ifds.tif",          "libtiff_test_ifd_loop_to_first.tif",
      "libtiff_test_ifd_loop_to_self.tif",  "libtiff_tiff_with_subifd_chain.tif",
      "pillow_multipage.tiff",              "pillow_g4-multi.tiff",
      "pillow_hopper_bigtiff.tif",          "pillow_multipage_single_frame_loop.tiff",
      "pillow_16bit.MM.cropped.tif",        "commonsimaging_tiff-14-TestJpegStrips264x264BigEndian.tiff",
      "libtiff_rgb-3c-8b.tiff",             "pillow_multipage-lastframe.tif",
  };
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const std::string path = pgtest::TestData(std::string("tiff/") + name);
    Opened f(path);
    // Checked before the header, so that a file which yielded no data is not reported as a bad
    // header.
    ASSERT_FALSE(f.Bytes.empty());
    ASSERT_TRUE(f.HeaderOk);
    EXPECT_TRUE(f.Load(0));
    EXPECT_EQ(f.Pages, LibtiffPages(path));
    // The width of every page agrees with libtiff's.
    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    // Load hands Pages to ReadIFD again, so the loop bound relies on each load reporting the same
    // total.
    for (int32_t p = 0; p < f.Pages; ++p) {
      ASSERT_TRUE(f.Load(p));
      ASSERT_TRUE(TIFFSetDirectory(t, tdir_t(p)));
      // TIFFGetField is variadic and writes through the pointer, so the variable must have the
      // exact type libtiff uses for this tag.
      uint32_t w = 0;
      TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
      EXPECT_EQ(f.Reader.ReadInteger(tifftag::ImageWidth, 0, 0), int64_t(w)) << "page " << p;
    }
    TIFFClose(t);
  }
}

// OpenMode is libtiff's mode string: l or b picks the byte order and 8 picks BigTIFF, so "wb8"
// goes with LE false and Big true.
struct Mode {
  const char* OpenMode;
  bool LE, Big;
  const char* Name;
};

class TiffContainerLibtiffWritten : public testing::TestWithParam<Mode> {};

// Writes one uncompressed RGB page. TIFFWriteDirectory finishes it and leaves the handle ready for
// another, so a second call adds the next page to the chain.
void WritePage(TIFF* t, uint32_t width, const char* description) {
  const uint32_t height = 3;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  // One row per strip and a height of 3 give three strips, the count the test expects for offsets
  // and byte counts.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 150.5f);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0f);
  TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, description);
  TIFFSetField(t, TIFFTAG_SOFTWARE, "ab");
  TIFFSetField(t, TIFFTAG_PAGENUMBER, 1, 2);
  float white[2] = {0.3127f, 0.329f};
  TIFFSetField(t, TIFFTAG_WHITEPOINT, white);
  // Three interleaved 8-bit samples per pixel: a width of 7 needs 21 bytes per row.
  std::vector<uint8_t> row(width * 3, 0x55);
  for (uint32_t y = 0; y < height; ++y) TIFFWriteScanline(t, row.data(), y, 0);
  TIFFWriteDirectory(t);
}

TEST_P(TiffContainerLibtiffWritten, TagValuesMatchLibtiff) {
  char path[] = "/tmp/pg_container_lt_XXXXXX.tif";
  // mkstemps replaces the X's in place, so path must be a writable array; 4 is the length of
  // ".tif".
  int fd = mkstemps(path, 4);
  ASSERT_GE(fd, 0);
  close(fd);
  TIFF* t = TIFFOpen(path, GetParam().OpenMode);
  ASSERT_NE(t, nullptr);
  WritePage(t, 7, "libtiff page one");
  WritePage(t, 11, "second");
  // Closing completes the file on disk, which must happen before Opened reads its bytes.
  TIFFClose(t);

  Opened f(path);
  ASSERT_TRUE(f.HeaderOk);
  EXPECT_EQ(f.Header.IsBigTIFF, GetParam().Big);
  EXPECT_EQ(f.Header.LittleEndian, GetParam().LE);
  ASSERT_TRUE(f.Load(0));
  EXPECT_EQ(f.Pages, 2);
  const TPgTIFFIFDReader& r = f.Reader;
  EXPECT_EQ(r.ReadInteger(tifftag::ImageWidth, 0, 0), 7);
  EXPECT_EQ(r.ReadInteger(tifftag::ImageLength, 0, 0), 3);
  std::vector<int64_t> bps;
  EXPECT_EQ(r.ReadArrayIntegers(bps, tifftag::BitsPerSample), 3);
  EXPECT_EQ(bps, (std::vector<int64_t>{8, 8, 8}));
  EXPECT_EQ(r.ReadRational(tifftag::XResolution, 0, 0), 150.5);
  EXPECT_EQ(r.ReadInteger(tifftag::YResolution, 0, 0), 72);
  EXPECT_EQ(r.ReadString(tifftag::ImageDescription, true), "libtiff page one");
  EXPECT_EQ(r.ReadString(tifftag::Software, true), "ab");
  EXPECT_EQ(r.ReadInteger(tifftag::PageNumber, 0, -1), 1);
  EXPECT_EQ(r.ReadInteger(tifftag::PageNumber, 1, -1), 2);
  std::vector<double> white = r.ReadArrayDoubles(tifftag::WhitePoint);
  ASSERT_EQ(white.size(), 2u);
  // 0.3127 has passed through a 32-bit float and a rational, so it needs a tolerance; 150.5 is
  // exact in binary and is compared directly.
  EXPECT_NEAR(white[0], 0.3127, 1e-6);

  // Strip locations as libtiff sees them (LONG8 in BigTIFF).
  TIFF* in = TIFFOpen(path, "r");
  ASSERT_NE(in, nullptr);
  // libtiff owns the arrays these pointers receive, so they are compared before the handle is
  // closed.
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  ASSERT_TRUE(TIFFGetField(in, TIFFTAG_STRIPOFFSETS, &offsets));
  ASSERT_TRUE(TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &counts));
  std::vector<int64_t> ours, ourCounts;
  ASSERT_EQ(r.ReadArrayIntegers(ours, tifftag::StripOffsets), 3);
  ASSERT_EQ(r.ReadArrayIntegers(ourCounts, tifftag::StripByteCounts), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ours[size_t(i)], int64_t(offsets[i]));
    EXPECT_EQ(ourCounts[size_t(i)], int64_t(counts[i]));
  }
  TIFFClose(in);

  // r refers to f.Reader, so after this load the same reference shows the second page.
  ASSERT_TRUE(f.Load(1));
  EXPECT_EQ(r.ReadInteger(tifftag::ImageWidth, 0, 0), 11);
  // Without trimming, the stored terminator counts: six letters plus NUL make 7 characters.
  EXPECT_EQ(r.ReadString(tifftag::ImageDescription, false), std::string("second\0", 7));
  unlink(path);
}

const Mode kModes[] = {{"wl", true, false, "ClassicII"},
                       {"wb", false, false, "ClassicMM"},
                       {"wl8", true, true, "BigII"},
                       {"wb8", false, true, "BigMM"}};

INSTANTIATE_TEST_SUITE_P(All, TiffContainerLibtiffWritten, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<Mode>& i) { return std::string(i.param.Name); });

}  // namespace

#endif  // __has_include(<tiffio.h>)
