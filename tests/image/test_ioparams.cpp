// The input/output parameter record: defaults, aliases, resolution repair,
// bit depth by pixel format, TIFF tag mapping, copying and metadata kinds.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/stream.h"
#include "image/bitmap.h"
#include "image/ioparams.h"

using namespace pg;

namespace {

/// Restores the process-wide settings a test changes.
class IOParamsGlobals : public ::testing::Test {
 protected:
  // Copies the whole settings object, so a test may change any member. TearDown also runs after a
  // failed ASSERT has left the test body, and the next test starts from the old values.
  void SetUp() override { fSaved = PgGlobalSettings(); }
  void TearDown() override { PgGlobalSettings() = fSaved; }
  TPgGlobalSettings fSaved;
};

// The smallest profile these tests treat as valid: a 128-byte ICC header followed by a tag count
// of zero. The declared size is 0, 0, 0, 132 and the signature "acsp" stands at offset 36; the
// validity test damages one of these at a time.
std::vector<uint8_t> MinimalICC() {
  std::vector<uint8_t> p(132, 0);
  p[3] = 132;  // declared size, big-endian
  std::memcpy(p.data() + 36, "acsp", 4);
  return p;
}

std::unique_ptr<TPgMemoryStream> MemoryStreamWith(const std::string& Text) {
  auto s = std::make_unique<TPgMemoryStream>();
  s->Write(Text.data(), int64_t(Text.size()));
  return s;
}

// Rewinds before reading and leaves the stream at its end, so a test that checks the position of a
// stream must do so before calling this.
std::string StreamText(TPgStream& s) {
  std::string out(size_t(s.Size()), '\0');
  s.Seek(0);
  s.Read(out.data(), int64_t(out.size()));
  return out;
}

/// One item of every metadata kind.
void FillAllMetadata(TIOParams& p) {
  // The metadata tests expect every kind to be reported after this call, so a kind added to
  // TPgMetaInfoItem needs an entry here too. Several entries are there only to pass the reporting
  // rules, such as the second DICOM tag and the EXIF flag.
  p.PgAnnot.LoadFromBuffer("obj", 3);
  p.ImagingAnnot().LoadFromBuffer("img", 3);
  p.DICOM_Tags().Tags = {TPgDICOMTag{2, 0, "UL", {1}}, TPgDICOMTag{8, 16, "UI", {2}}};
  p.EXIF_HasEXIFData = true;
  p.EXIF_Make = "maker";
  std::vector<uint8_t> icc = MinimalICC();
  p.InputICCProfile().LoadFromBuffer(icc.data(), icc.size());
  p.IPTC_Info.AddString(2, 120, "caption");
  // The APP1 marker is what makes the marker kind count, because a single APP2 marker is not
  // reported. The APP2 marker is there for the reset test, which expects it to survive.
  p.JPEG_MarkerList.Add(kJPEGMarkerAPP1, "exif", 4);
  p.JPEG_MarkerList.Add(kJPEGMarkerAPP2, "icc", 3);
  p.XMP_Info = "<x:xmpmeta/>";
  p.GIF_Comments = {"comment"};
  p.TIFF_ImageDescription = "description";
  p.TIFF_PhotoshopImageResources = {1, 2, 3};
  p.TIFF_PhotoshopImageSourceData = MemoryStreamWith("source");
}

}  // namespace

// --- defaults ---

TEST(IOParamsDefaults, UnattachedRecordHasTheDocumentedDefaults) {
  // Page number, page count, sub-index and tile start at -1, while the image index and count start
  // at 0. The resolution appears twice, in DpiX and in EXIF_XResolution, and the quality three
  // times: 80, 80 and 0.80.
  TIOParams p;
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.DpiY(), 300);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.TIFF_Compression, ioTIFF_UNCOMPRESSED);
  EXPECT_EQ(p.TIFF_PhotometInterpret, ioTIFF_RGB);
  EXPECT_EQ(p.TIFF_PageNumber, -1);
  EXPECT_EQ(p.TIFF_PageCount, -1);
  EXPECT_EQ(p.TIFF_FillOrder, 1);
  EXPECT_EQ(p.TIFF_SubIndex, -1);
  EXPECT_EQ(p.TIFF_GetTile, -1);
  EXPECT_EQ(p.TIFF_PlanarConf, 1);
  EXPECT_EQ(p.TIFF_ZIPCompression, 1);
  EXPECT_EQ(p.TIFF_ByteOrder, ioLittleEndian);
  EXPECT_TRUE(p.TIFF_Normalize32fImages);
  EXPECT_EQ(p.TIFF_Orientation(), 1);
  EXPECT_EQ(p.EXIF_Orientation(), 1);
  EXPECT_EQ(p.TIFF_JPEGQuality, 80);
  EXPECT_EQ(p.TIFF_JPEGColorSpace, ioJPEG_YCbCr);
  EXPECT_EQ(p.JPEG_Quality, 80);
  EXPECT_EQ(p.JPEG_ColorSpace, ioJPEG_YCbCr);
  EXPECT_DOUBLE_EQ(p.ImageQuality(), 0.80);
  EXPECT_EQ(p.GIF_Version, "GIF89a");
  EXPECT_EQ(p.BMP_Version, ioBMP_BM3);
  EXPECT_TRUE(p.GetMetaData);
  EXPECT_FALSE(p.GetThumbnail());
  EXPECT_EQ(p.FileType, ioUnknown);
  EXPECT_EQ(p.ColorMap(), nullptr);
  EXPECT_EQ(p.ColorMapCount(), 0);
  EXPECT_EQ(p.EXIF_XResolution, 300);
  EXPECT_EQ(p.ImageIndex(), 0);
  EXPECT_EQ(p.ImageCount(), 0);
  EXPECT_TRUE(p.ContainsInfo().Empty());
}

// The settings have to change before the record is built, as its constructor takes the defaults
// from them. The one JPEG_Quality of 90 must also reach TIFF_JPEGQuality and, as 0.90,
// ImageQuality; the single orientation switch must reach both format variants.
TEST_F(IOParamsGlobals, DefaultsFollowTheGlobalSettings) {
  PgGlobalSettings().DefaultDpiX = 150;
  PgGlobalSettings().DefaultDpiY = 75;
  PgGlobalSettings().IOParamDefaults.JPEG_Quality = 90;
  PgGlobalSettings().IOParamDefaults.JPEG_DCTMethod = ioJPEG_FLOAT;
  PgGlobalSettings().IOParamDefaults.EnableAdjustOrientation = true;
  TIOParams p;
  EXPECT_EQ(p.DpiX(), 150);
  EXPECT_EQ(p.DpiY(), 75);
  EXPECT_EQ(p.JPEG_Quality, 90);
  EXPECT_EQ(p.TIFF_JPEGQuality, 90);
  EXPECT_DOUBLE_EQ(p.ImageQuality(), 0.90);
  EXPECT_EQ(p.JPEG_DCTMethod, ioJPEG_FLOAT);
  EXPECT_TRUE(p.EnableAdjustOrientation());
  EXPECT_TRUE(p.TIFF_EnableAdjustOrientation);
  EXPECT_TRUE(p.JPEG_EnableAdjustOrientation);
}

TEST(IOParamsDefaults, SetDefaultParamsReturnsAnEditedRecordToItsDefaults) {
  TIOParams p;
  FillAllMetadata(p);
  p.TIFF_Compression = ioTIFF_G4FAX;
  p.SetDpi(72);
  p.SetImageIndex(4);
  p.SetWidth(10);
  p.InitColorMap(2);
  p.Dict.Set("k", "v");
  // Called only for its side effect: the accessor creates the holder on demand, so that the reset
  // has something to free. The Opt form used in the check returns null instead of creating one.
  p.OutputICCProfile();
  p.SetDefaultParams();
  EXPECT_EQ(p.TIFF_Compression, ioTIFF_UNCOMPRESSED);
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.EXIF_XResolution, 300);
  EXPECT_EQ(p.TIFF_ImageIndex(), 0);
  // SetWidth stored 10 in LoadToWidth as well. The reset clears that request but leaves Width
  // alone, because without an attachment there is nothing to take a new size from.
  EXPECT_EQ(p.LoadToWidth, 0);
  EXPECT_EQ(p.Width(), 10) << "an unattached record keeps its size";
  EXPECT_EQ(p.ColorMapCount(), 0);
  EXPECT_TRUE(p.Dict.IsEmpty());
  EXPECT_EQ(p.OutputICCProfileOpt(), nullptr);
  EXPECT_EQ(p.TIFF_PhotoshopImageSourceData, nullptr);
  EXPECT_TRUE(p.JPEG_MarkerList.IsEmpty());
  EXPECT_TRUE(p.ContainsInfo().Empty());
}

// --- attachment ---

namespace {
// An owner with three states that the defaults must cope with: no bitmap, a bitmap, and a call
// that throws.
class FakeOwner : public TIOParamsOwner {
 public:
  TPgBitmap* Bitmap = nullptr;
  bool Throw = false;
  TPgBitmap* AttachedBitmap() const override {
    if (Throw) throw std::runtime_error("no bitmap");
    return Bitmap;
  }
};
}  // namespace

TEST(IOParamsAttachment, BitmapAttachmentTakesItsSizeAndKeepsTheResolution) {
  TPgBitmap bmp(59, 71, pg24RGB);
  TIOParams p(&bmp);
  EXPECT_EQ(p.Width(), 59);
  EXPECT_EQ(p.Height(), 71);
  EXPECT_EQ(p.DpiX(), 300) << "a new record's unusable resolution is repaired";
  p.SetDpi(96);
  // Changes the bitmap behind the record, so the new size can only show once SetDefaultParams
  // reads it again. The resolution of 96 stays, unlike in an unattached record, which goes back to
  // 300.
  bmp.Allocate(8, 9, pg8g);
  p.SetDefaultParams();
  EXPECT_EQ(p.Width(), 8);
  EXPECT_EQ(p.Height(), 9);
  EXPECT_EQ(p.DpiX(), 96);
  EXPECT_EQ(p.DpiY(), 96);
  EXPECT_EQ(p.AttachedBitmap(), &bmp);
}

TEST(IOParamsAttachment, OwnerAttachmentTakesItsBitmapSizeAndResetsTheResolution) {
  TPgBitmap bmp(12, 34, pg1g);
  FakeOwner owner;
  TIOParams p(&owner);
  p.SetWidth(5);
  p.SetDpi(96);
  p.SetDefaultParams();
  // With a null bitmap the size stays as it was set, yet the resolution still returns to the
  // default.
  EXPECT_EQ(p.Width(), 5) << "no bitmap: size unchanged";
  EXPECT_EQ(p.DpiX(), 300);
  owner.Bitmap = &bmp;
  p.SetDefaultParams();
  EXPECT_EQ(p.Width(), 12);
  EXPECT_EQ(p.Height(), 34);
  // The exception must not leave SetDefaultParams. The size then falls to 0 by 0 and does not keep
  // the 12 by 34 read before.
  owner.Throw = true;
  p.SetDefaultParams();
  EXPECT_EQ(p.Width(), 0);
  EXPECT_EQ(p.Height(), 0);
}

// --- resolution ---

struct DpiCase {
  double X;
  int ExpectedDpiX;
};

class IOParamsDpi : public ::testing::TestWithParam<DpiCase> {};

// Only the X value varies. The -1 for Y lies below two as well, so that axis is expected to hold
// 300 in every case, and the EXIF value must follow the repaired X, not the raw one.
TEST_P(IOParamsDpi, ValuesAreRoundedAndValuesBelowTwoBecomeTheDefault) {
  TIOParams p;
  p.UpdateDpi(GetParam().X, -1);
  EXPECT_EQ(p.DpiX(), GetParam().ExpectedDpiX);
  EXPECT_EQ(p.EXIF_XResolution, GetParam().ExpectedDpiX);
  EXPECT_EQ(p.DpiY(), 300);
}

// Rounding comes before the limit: 1.4 becomes 1 and is replaced by 300, while 1.5 becomes 2 and
// is kept. Halves go to the even neighbour, so 72.5 gives 72 and 73.5 gives 74, and 1e300 stops at
// the largest int.
INSTANTIATE_TEST_SUITE_P(Table, IOParamsDpi,
                         ::testing::Values(DpiCase{1, 300}, DpiCase{0, 300}, DpiCase{-0.5, 300},
                                           DpiCase{1.4, 300}, DpiCase{1.5, 2}, DpiCase{2, 2},
                                           DpiCase{72, 72}, DpiCase{72.5, 72}, DpiCase{73.5, 74},
                                           DpiCase{599.7, 600}, DpiCase{1e300, 2147483647}));

TEST(IOParamsResolution, SettersChangeOnlyTheirAxisAndDpiSetsBoth) {
  TIOParams p;
  p.SetDpiX(72);
  EXPECT_EQ(p.DpiX(), 72);
  EXPECT_EQ(p.DpiY(), 300);
  EXPECT_EQ(p.EXIF_XResolution, 72);
  // Zero is unusable and turns into the default of 300, not into the 72 of the other axis.
  p.SetDpiY(0);
  EXPECT_EQ(p.DpiY(), 300);
  p.SetDpi(200);
  EXPECT_EQ(p.Dpi(), 200);
  EXPECT_EQ(p.DpiY(), 200);
}

// A validity check brings no new resolution, so a positive EXIF value stays even where it differs
// from the record. Only the zero is replaced, by the current 150; a reset to default then
// overwrites the kept value too.
TEST(IOParamsResolution, ExifResolutionFollowsOnlyNewOrUnusableValues) {
  TIOParams p;
  p.SetDpi(150);
  p.EXIF_XResolution = 99.5;
  p.EXIF_YResolution = 0;
  p.UpdateDpi(dpiCheckValidity);
  EXPECT_EQ(p.DpiX(), 150);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 99.5) << "no new X value: kept";
  EXPECT_EQ(p.EXIF_YResolution, 150) << "not positive: repaired";
  p.UpdateDpi(dpiResetToDefault);
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.EXIF_XResolution, 300);
}

// --- aliases ---

TEST(IOParamsAliases, AnyImageIndexSetterStoresTheValueUnderAllFiveNames) {
  // std::function calls a member pointer with the record as its first argument, so all five
  // setters share one loop. Each round uses a fresh record and a value other than the default 0,
  // so a name the setter missed would show.
  const std::vector<std::function<void(TIOParams&, int)>> setters = {
      &TIOParams::SetImageIndex, &TIOParams::SetTIFF_ImageIndex, &TIOParams::SetGIF_ImageIndex,
      &TIOParams::SetICO_ImageIndex, &TIOParams::SetCUR_ImageIndex};
  int value = 3;
  for (const auto& set : setters) {
    TIOParams p;
    set(p, value);
    EXPECT_EQ(p.ImageIndex(), value);
    EXPECT_EQ(p.TIFF_ImageIndex(), value);
    EXPECT_EQ(p.GIF_ImageIndex(), value);
    EXPECT_EQ(p.ICO_ImageIndex(), value);
    EXPECT_EQ(p.CUR_ImageIndex(), value);
    ++value;
  }
}

// The count also reaches the AVI and media file fields, which are plain members, so writing one of
// those directly cannot update the others. Any of the three setters must fill all five.
TEST(IOParamsAliases, AnyImageCountSetterAlsoSetsTheMediaFrameCounts) {
  const std::vector<std::function<void(TIOParams&, int)>> setters = {
      &TIOParams::SetImageCount, &TIOParams::SetTIFF_ImageCount, &TIOParams::SetGIF_ImageCount};
  for (const auto& set : setters) {
    TIOParams p;
    set(p, 7);
    EXPECT_EQ(p.ImageCount(), 7);
    EXPECT_EQ(p.TIFF_ImageCount(), 7);
    EXPECT_EQ(p.GIF_ImageCount(), 7);
    EXPECT_EQ(p.AVI_FrameCount, 7);
    EXPECT_EQ(p.MediaFile_FrameCount, 7);
  }
}

// The link runs one way. The general switch writes its format variants, but a variant changed on
// its own does not write back, so the general switch may be on while a variant is off.
TEST(IOParamsAliases, SwitchesSetTheirFormatVariants) {
  TIOParams p;
  p.SetEnableAdjustOrientation(true);
  EXPECT_TRUE(p.TIFF_EnableAdjustOrientation);
  EXPECT_TRUE(p.JPEG_EnableAdjustOrientation);
  p.TIFF_EnableAdjustOrientation = false;  // a variant alone leaves the others
  EXPECT_TRUE(p.EnableAdjustOrientation());
  p.SetGetThumbnail(true);
  EXPECT_TRUE(p.JPEG_GetExifThumbnail);
  EXPECT_TRUE(p.RAW_GetExifThumbnail);
  EXPECT_TRUE(p.PSD_GetThumbnail);
}

TEST(IOParamsAliases, OrientationIsOneValueUnderTwoNames) {
  TIOParams p;
  p.SetTIFF_Orientation(6);
  EXPECT_EQ(p.EXIF_Orientation(), 6);
  p.SetEXIF_Orientation(3);
  EXPECT_EQ(p.TIFF_Orientation(), 3);
}

// Width and LoadToWidth are set together but can part later, as a reset to defaults clears only
// the second in an unattached record.
TEST(IOParamsAliases, SizeSettersSetTheLoadToSize) {
  TIOParams p;
  p.SetWidth(640);
  p.SetHeight(480);
  EXPECT_EQ(p.LoadToWidth, 640);
  EXPECT_EQ(p.LoadToHeight, 480);
  p.SetJPEG_OriginalWidth(11);
  EXPECT_EQ(p.OriginalWidth, 11);
}

struct QualityCase {
  double Quality;
  int Expected;
};

class IOParamsQuality : public ::testing::TestWithParam<QualityCase> {};

// The quality itself is kept unrounded, and the three integers are derived from it by multiplying
// by 100.
TEST_P(IOParamsQuality, ImageQualitySetsTheThreeIntegerQualitiesRoundedHalfToEven) {
  TIOParams p;
  p.SetImageQuality(GetParam().Quality);
  EXPECT_DOUBLE_EQ(p.ImageQuality(), GetParam().Quality);
  EXPECT_EQ(p.TIFF_JPEGQuality, GetParam().Expected);
  EXPECT_EQ(p.JPEG_Quality, GetParam().Expected);
  EXPECT_EQ(p.DICOM_JPEGQuality, GetParam().Expected);
}

// Eighths are exact in binary, so these are true ties: 12.5 goes to 12, 62.5 to 62 and 87.5 to 88.
// 0.756 is no tie and gives 76.
INSTANTIATE_TEST_SUITE_P(Table, IOParamsQuality,
                         ::testing::Values(QualityCase{0.756, 76}, QualityCase{0.125, 12},
                                           QualityCase{0.625, 62}, QualityCase{0.875, 88},
                                           QualityCase{1.0, 100}, QualityCase{0.0, 0}));

// --- bit depth ---

struct BitDepthCase {
  TPgPixelFormat Format;
  int Bits, Samples;
  TIOTIFFPhotometInterpret Photometric;
  TIOJPEGColorspace JPEG;
  TIOJ2000ColorSpace J2000;
};

class IOParamsBitDepth : public ::testing::TestWithParam<BitDepthCase> {};

// ioTIFF serves as the file type without a cap, so the table lists the full layout. The GIF and
// PCX records must cut it to at most 8 bits and 3 samples: pg48RGB goes from 16 and 3 to 8 and 3,
// pgCMYK from 8 and 4 to 8 and 3.
TEST_P(IOParamsBitDepth, PixelFormatGivesTheStoredLayout) {
  const BitDepthCase& c = GetParam();
  TIOParams p;
  p.UpdateBitDepth(c.Format, ioTIFF);
  EXPECT_EQ(p.BitsPerSample, c.Bits);
  EXPECT_EQ(p.SamplesPerPixel, c.Samples);
  EXPECT_EQ(p.TIFF_PhotometInterpret, c.Photometric);
  EXPECT_EQ(p.JPEG_ColorSpace, c.JPEG);
  EXPECT_EQ(p.TIFF_JPEGColorSpace, c.JPEG);
  EXPECT_EQ(p.J2000_ColorSpace, c.J2000);
  EXPECT_EQ(p.BMP_HandleTransparency, c.Format == pg32RGB);

  TIOParams gif;
  gif.UpdateBitDepth(c.Format, ioGIF);
  EXPECT_EQ(gif.BitsPerSample, std::min(c.Bits, 8));
  EXPECT_EQ(gif.SamplesPerPixel, std::min(c.Samples, 3));
  TIOParams pcx;
  pcx.UpdateBitDepth(c.Format, ioPCX);
  EXPECT_EQ(pcx.BitsPerSample, std::min(c.Bits, 8));
  EXPECT_EQ(pcx.SamplesPerPixel, std::min(c.Samples, 3));
}

using J2 = TIOJ2000ColorSpace;
// Two rows are easy to get wrong. pg8p has a single sample but counts as colour for JPEG and JPEG
// 2000, since its entries are RGB. pg32RGB has four samples although its photometric value is
// plain RGB.
INSTANTIATE_TEST_SUITE_P(
    Table, IOParamsBitDepth,
    ::testing::Values(BitDepthCase{pg1g, 1, 1, ioTIFF_BLACKISZERO, ioJPEG_GRAYLEV, J2::Gray},
                      BitDepthCase{pg8p, 8, 1, ioTIFF_RGBPALETTE, ioJPEG_YCbCr, J2::RGB},
                      BitDepthCase{pg8g, 8, 1, ioTIFF_BLACKISZERO, ioJPEG_GRAYLEV, J2::Gray},
                      BitDepthCase{pg16g, 16, 1, ioTIFF_BLACKISZERO, ioJPEG_GRAYLEV, J2::Gray},
                      BitDepthCase{pg24RGB, 8, 3, ioTIFF_RGB, ioJPEG_YCbCr, J2::RGB},
                      BitDepthCase{pg32f, 32, 1, ioTIFF_BLACKISZERO, ioJPEG_GRAYLEV, J2::Gray},
                      BitDepthCase{pgCMYK, 8, 4, ioTIFF_CMYK, ioJPEG_CMYK, J2::RGB},
                      BitDepthCase{pg48RGB, 16, 3, ioTIFF_RGB, ioJPEG_YCbCr, J2::RGB},
                      BitDepthCase{pgCIELab, 8, 3, ioTIFF_CIELAB, ioJPEG_YCbCr, J2::RGB},
                      BitDepthCase{pg32RGB, 8, 4, ioTIFF_RGB, ioJPEG_YCbCr, J2::RGB}));

// The bits and samples change here through the file type, not the pixel format: 16 is cut to 8 and
// 4 to 3. TIFF_JPEGColorSpace is copied from JPEG_ColorSpace even without a format, so it takes on
// CMYK.
TEST(IOParamsBitDepthNull, NullFormatChangesNothingButTheTIFFJPEGColorSpace) {
  TIOParams p;
  p.BitsPerSample = 16;
  p.SamplesPerPixel = 4;
  p.JPEG_ColorSpace = ioJPEG_CMYK;
  p.UpdateBitDepth(pgNull, ioGIF);
  EXPECT_EQ(p.BitsPerSample, 8) << "the GIF cap still applies";
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.TIFF_PhotometInterpret, ioTIFF_RGB);
  EXPECT_EQ(p.TIFF_JPEGColorSpace, ioJPEG_CMYK);
}

// --- TIFF tag mapping ---

TEST(IOParamsTIFFTags, CompressionTagsReadAsTheTableSays) {
  // Only the lowest bit of the T4 options tells one-dimensional from two-dimensional coding, and
  // only for tag 3: 4 reads as 1D and 5 as 2D, while tag 4 ignores the options. Any tag outside
  // the table, negative ones included, reads as unknown.
  struct Case {
    int Tag;
    uint32_t T4;
    TIOTIFFCompression Expected;
  };
  const Case cases[] = {
      {1, 0, ioTIFF_UNCOMPRESSED}, {2, 0, ioTIFF_CCITT1D},   {3, 0, ioTIFF_G3FAX1D},
      {3, 4, ioTIFF_G3FAX1D},      {3, 1, ioTIFF_G3FAX2D},   {3, 5, ioTIFF_G3FAX2D},
      {4, 0, ioTIFF_G4FAX},        {4, 1, ioTIFF_G4FAX},     {5, 0, ioTIFF_LZW},
      {6, 0, ioTIFF_OLDJPEG},      {7, 0, ioTIFF_JPEG},      {8, 0, ioTIFF_DEFLATE},
      {32773, 0, ioTIFF_PACKBITS}, {32946, 0, ioTIFF_ZIP},   {0, 0, ioTIFF_UNKNOWN},
      {9, 0, ioTIFF_UNKNOWN},      {34712, 0, ioTIFF_UNKNOWN}, {-1, 0, ioTIFF_UNKNOWN},
      {50000, 0, ioTIFF_ZSTD},     {50001, 0, ioTIFF_WEBP},  {34676, 0, ioTIFF_UNKNOWN},
      {34925, 0, ioTIFF_LZMA},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TIFFCompressionFromTag(c.Tag, c.T4), c.Expected) << "tag " << c.Tag << " T4 " << c.T4;
}

// Writing is not the inverse of reading. Deflate is written as 32946 and would read back as ZIP,
// WebP and LZMA fall back to the LZW tag 5, and unknown is written as 1, uncompressed.
TEST(IOParamsTIFFTags, CompressionsWriteTheirTagAndOptions) {
  struct Case {
    TIOTIFFCompression C;
    int Tag;
    uint32_t T4;
    const char* Name;
  };
  const Case cases[] = {
      {ioTIFF_UNCOMPRESSED, 1, 0, "ioTIFF_UNCOMPRESSED"}, {ioTIFF_CCITT1D, 2, 0, "ioTIFF_CCITT1D"},
      {ioTIFF_G3FAX1D, 3, 0, "ioTIFF_G3FAX1D"},           {ioTIFF_G3FAX2D, 3, 1, "ioTIFF_G3FAX2D"},
      {ioTIFF_G4FAX, 4, 0, "ioTIFF_G4FAX"},               {ioTIFF_LZW, 5, 0, "ioTIFF_LZW"},
      {ioTIFF_OLDJPEG, 6, 0, "ioTIFF_OLDJPEG"},           {ioTIFF_JPEG, 7, 0, "ioTIFF_JPEG"},
      {ioTIFF_PACKBITS, 32773, 0, "ioTIFF_PACKBITS"},     {ioTIFF_ZIP, 32946, 0, "ioTIFF_ZIP"},
      {ioTIFF_DEFLATE, 32946, 0, "ioTIFF_DEFLATE"},       {ioTIFF_UNKNOWN, 1, 0, "ioTIFF_UNKNOWN"},
      {ioTIFF_ZSTD, 50000, 0, "ioTIFF_ZSTD"},             {ioTIFF_WEBP, 5, 0, "ioTIFF_WEBP"},
      {ioTIFF_LZMA, 5, 0, "ioTIFF_LZMA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TIFFCompressionToTag(c.C), c.Tag) << c.Name;
    EXPECT_EQ(TIFFCompressionT4Options(c.C), c.T4) << c.Name;
    EXPECT_STREQ(TIFFCompressionName(c.C), c.Name);
  }
  // Enum values outside the named range must be harmless: the name becomes a question mark and the
  // tag falls back to 1.
  EXPECT_STREQ(TIFFCompressionName(TIOTIFFCompression(15)), "?");
  EXPECT_EQ(TIFFCompressionToTag(TIOTIFFCompression(-1)), 1);
}

TEST(IOParamsTIFFTags, PhotometricMapsBothWays) {
  struct Case {
    TIOTIFFPhotometInterpret P;
    int Tag;
    const char* Name;
  };
  const Case cases[] = {
      {ioTIFF_WHITEISZERO, 0, "ioTIFF_WHITEISZERO"}, {ioTIFF_BLACKISZERO, 1, "ioTIFF_BLACKISZERO"},
      {ioTIFF_RGB, 2, "ioTIFF_RGB"},                 {ioTIFF_RGBPALETTE, 3, "ioTIFF_RGBPALETTE"},
      {ioTIFF_TRANSPMASK, 4, "ioTIFF_TRANSPMASK"},   {ioTIFF_CMYK, 5, "ioTIFF_CMYK"},
      {ioTIFF_YCBCR, 6, "ioTIFF_YCBCR"},             {ioTIFF_CIELAB, 8, "ioTIFF_CIELAB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TIFFPhotometToTag(c.P), c.Tag) << c.Name;
    EXPECT_EQ(TIFFPhotometFromTag(c.Tag), c.P) << c.Name;
    EXPECT_STREQ(TIFFPhotometName(c.P), c.Name);
  }
  // Tags without an entry read as white-is-zero, the value of tag 0, so a caller cannot tell an
  // unsupported tag from a real 0 by this result.
  for (int unlisted : {7, 9, 32844, 32845, 34892, -1})
    EXPECT_EQ(TIFFPhotometFromTag(unlisted), ioTIFF_WHITEISZERO) << unlisted;
  // The enum and the tag are separate number scales: tag 8 is CIELAB, but the enum value 8 has no
  // name. Casting one to the other would therefore be wrong.
  EXPECT_STREQ(TIFFPhotometName(TIOTIFFPhotometInterpret(8)), "?");
}

// --- copying ---

TEST(IOParamsAssign, PaletteIsCopiedAndIndependentOfTheSource) {
  // Held by pointer so that the source can be destroyed before the copy is read. An entry is
  // changed first, so a shared palette would show up either through that entry or through the
  // freed memory.
  auto src = std::make_unique<TIOParams>();
  std::vector<TRGB> pal(256);
  for (int i = 0; i < 256; ++i) pal[size_t(i)] = CreateTRGB(uint8_t(i), uint8_t(255 - i), 7);
  ASSERT_TRUE(src->InitColorMap(256, pal.data()));
  TIOParams copy;
  copy.Assign(*src);
  ASSERT_EQ(copy.ColorMapCount(), 256);
  EXPECT_NE(copy.ColorMap(), src->ColorMap());
  src->ColorMap()[10] = CreateTRGB(1, 2, 3);
  src.reset();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(copy.ColorMap()[i], pal[size_t(i)]) << i;
}

TEST(IOParamsAssign, ListsProfilesAndDictionaryAreCopiedByContent) {
  TIOParams src;
  FillAllMetadata(src);
  src.Dict.Set("key", "value");
  src.PNG_TextKeys = {"Title"};
  std::vector<uint8_t> icc = MinimalICC();
  src.OutputICCProfile().LoadFromBuffer(icc.data(), icc.size());
  TIOParams copy;
  // Creates a holder that the source lacks. Assign has to remove it and not merely skip the
  // missing one, or the copy would keep data the source never had.
  copy.DefaultICCProfile();  // absent in the source: freed in the copy
  copy.Assign(src);
  EXPECT_EQ(copy.ContainsInfo(), src.ContainsInfo());
  EXPECT_EQ(copy.DefaultICCProfileOpt(), nullptr);
  ASSERT_NE(copy.InputICCProfileOpt(), nullptr);
  EXPECT_NE(copy.InputICCProfileOpt(), src.InputICCProfileOpt());
  EXPECT_EQ(copy.InputICCProfileOpt()->Raw(), icc);

  // From here on the source is emptied or changed, after the contents were compared. A copy that
  // shared any of these objects would change along with it.
  src.InputICCProfile().Clear();
  src.IPTC_Info.Clear();
  src.JPEG_MarkerList.Clear();
  src.GIF_Comments.push_back("more");
  src.Dict.Set("key", "changed");
  src.DICOM_Tags().Clear();
  src.ImagingAnnot().Clear();
  EXPECT_TRUE(copy.InputICCProfileOpt()->IsValid());
  EXPECT_EQ(copy.IPTC_Info.StringItem(0), "caption");
  EXPECT_EQ(copy.JPEG_MarkerList.Count(), 2);
  EXPECT_EQ(copy.GIF_Comments.size(), 1u);
  EXPECT_EQ(copy.Dict.Get("key"), "value");
  EXPECT_EQ(copy.DICOM_TagsOpt()->Count(), 2);
  EXPECT_FALSE(copy.ImagingAnnotOpt()->IsEmpty());
  EXPECT_EQ(copy.PNG_TextKeys, std::vector<std::string>{"Title"});
}

// The source stands at position 3 on purpose. The copy must still hold the text from its first
// byte, and the position of the source must be put back afterwards.
TEST(IOParamsAssign, PhotoshopSourceDataIsCopiedIntoANewStreamAtPositionZero) {
  TIOParams src;
  src.TIFF_PhotoshopImageSourceData = MemoryStreamWith("layer data");
  src.TIFF_PhotoshopImageSourceData->Seek(3);
  TIOParams copy;
  copy.Assign(src);
  ASSERT_NE(copy.TIFF_PhotoshopImageSourceData, nullptr);
  EXPECT_NE(copy.TIFF_PhotoshopImageSourceData.get(), src.TIFF_PhotoshopImageSourceData.get());
  EXPECT_EQ(copy.TIFF_PhotoshopImageSourceData->Position(), 0);
  EXPECT_EQ(src.TIFF_PhotoshopImageSourceData->Position(), 3);
  src.TIFF_PhotoshopImageSourceData.reset();
  EXPECT_EQ(StreamText(*copy.TIFF_PhotoshopImageSourceData), "layer data");

  TIOParams none;
  // Assigning a record without source data must drop the stream that the copy already holds.
  copy.Assign(none);
  EXPECT_EQ(copy.TIFF_PhotoshopImageSourceData, nullptr);
}

// The same rules for a stream held in a file instead of memory. With 100000 bytes, a copy made in
// pieces has to join them all, and it must begin at byte 0 although the source stands at 17.
TEST(IOParamsAssign, PhotoshopSourceDataInAFileStreamIsCopiedWhole) {
  TIOParams src;
  std::unique_ptr<TPgFileStream> file = CreateTempFileStream("PGTEST");
  ASSERT_NE(file, nullptr);
  const std::string text(100000, 'x');
  ASSERT_TRUE(file->WriteExact(text.data(), int64_t(text.size())));
  file->Seek(17);
  // Hands ownership to the record. The local pointer is null from here on, so the position is
  // checked through the record.
  src.TIFF_PhotoshopImageSourceData = std::move(file);
  TIOParams copy;
  copy.Assign(src);
  ASSERT_NE(copy.TIFF_PhotoshopImageSourceData, nullptr);
  EXPECT_EQ(copy.TIFF_PhotoshopImageSourceData->Position(), 0);
  EXPECT_EQ(src.TIFF_PhotoshopImageSourceData->Position(), 17);
  EXPECT_EQ(StreamText(*copy.TIFF_PhotoshopImageSourceData), text);
}

// Sets at least one field of each format group to a value other than its default, so that a group
// left out of Assign shows up as a default in the copy. A new group needs a line here and one
// among the checks.
TEST(IOParamsAssign, EveryGroupIsCopiedAndAliasesAgree) {
  TIOParams src;
  src.Filename = "/tmp/päge.tif";
  src.FileType = ioTIFF;
  src.SetWidth(33);
  src.SetHeight(44);
  src.SetDpiX(72);
  src.SetDpiY(96);
  src.EXIF_XResolution = 71.5;  // the EXIF value is copied after the resolution
  src.SetImageIndex(2);
  src.SetImageCount(5);
  src.SetTIFF_Orientation(8);
  src.SetImageQuality(0.5);
  src.SetGetThumbnail(true);
  src.TIFF_Compression = ioTIFF_LZW;
  src.GIF_DelayTime = 12;
  src.JPEG_Progressive = true;
  src.J2000_Rate = 0.25;
  src.PCX_Version = 3;
  src.BMP_Version = ioBMP_V5;
  src.CUR_XHotSpot = 9;
  src.PNG_Compression = 9;
  src.DICOM_WindowWidth = 400;
  src.TGA_Author = "someone";
  src.PXM_Comments = {"pxm"};
  src.EXIF_GPSLatitudeRef = "N";
  src.EXIF_XPTitle = u"title";
  src.AVI_FrameDelayTime = 40;
  src.PDF_Author = "author";
  src.RAW_Camera = "camera";
  src.BMPRAW_RowAlign = 32;
  src.PSD_LoadLayers = true;
  src.SVG_ImageCompression = ioJPEG;
  src.WIC_CodecInfo.Author = "codec";

  // The target has an attachment of its own, which Assign must leave alone. The copy constructor
  // further down starts without any attachment.
  FakeOwner owner;
  TIOParams copy(&owner);
  copy.Assign(src);
  EXPECT_EQ(copy.AttachedOwner(), &owner) << "the attachment is not copied";
  EXPECT_EQ(copy.Filename, src.Filename);
  EXPECT_EQ(copy.FileType, ioTIFF);
  EXPECT_EQ(copy.Width(), 33);
  EXPECT_EQ(copy.Height(), 44);
  EXPECT_EQ(copy.DpiX(), 72);
  EXPECT_EQ(copy.DpiY(), 96);
  EXPECT_DOUBLE_EQ(copy.EXIF_XResolution, 71.5);
  EXPECT_EQ(copy.TIFF_ImageIndex(), 2);
  EXPECT_EQ(copy.CUR_ImageIndex(), 2);
  EXPECT_EQ(copy.GIF_ImageCount(), 5);
  EXPECT_EQ(copy.MediaFile_FrameCount, 5);
  EXPECT_EQ(copy.TIFF_Orientation(), 8);
  EXPECT_EQ(copy.EXIF_Orientation(), 8);
  EXPECT_DOUBLE_EQ(copy.ImageQuality(), 0.5);
  EXPECT_EQ(copy.TIFF_JPEGQuality, 50);
  EXPECT_TRUE(copy.GetThumbnail());
  EXPECT_TRUE(copy.RAW_GetExifThumbnail);
  EXPECT_EQ(copy.TIFF_Compression, ioTIFF_LZW);
  EXPECT_EQ(copy.GIF_DelayTime, 12);
  EXPECT_TRUE(copy.JPEG_Progressive);
  EXPECT_DOUBLE_EQ(copy.J2000_Rate, 0.25);
  EXPECT_EQ(copy.PCX_Version, 3);
  EXPECT_EQ(copy.BMP_Version, ioBMP_V5);
  EXPECT_EQ(copy.CUR_XHotSpot, 9);
  EXPECT_EQ(copy.PNG_Compression, 9);
  EXPECT_DOUBLE_EQ(copy.DICOM_WindowWidth, 400);
  EXPECT_EQ(copy.TGA_Author, "someone");
  EXPECT_EQ(copy.PXM_Comments.size(), 1u);
  EXPECT_EQ(copy.EXIF_GPSLatitudeRef, "N");
  EXPECT_EQ(copy.EXIF_XPTitle, u"title");
  EXPECT_EQ(copy.AVI_FrameDelayTime, 40);
  EXPECT_EQ(copy.PDF_Author, "author");
  EXPECT_EQ(copy.RAW_Camera, "camera");
  EXPECT_EQ(copy.BMPRAW_RowAlign, 32);
  EXPECT_TRUE(copy.PSD_LoadLayers);
  EXPECT_EQ(copy.SVG_ImageCompression, ioJPEG);
  EXPECT_EQ(copy.WIC_CodecInfo.Author, "codec");

  TIOParams constructed(src);
  EXPECT_EQ(constructed.AttachedOwner(), nullptr);
  EXPECT_EQ(constructed.TIFF_Compression, ioTIFF_LZW);
  // Assign frees and replaces owned objects, so copying a record onto itself has to be recognised
  // or it would lose its own data.
  copy.Assign(copy);  // self-assignment leaves the record intact
  EXPECT_EQ(copy.Width(), 33);
}

TEST(IOParamsAssignCompressionInfo, CopiesTheStorageChoicesOnly) {
  TIOParams src;
  src.BitsPerSample = 1;
  src.SamplesPerPixel = 1;
  src.TIFF_Compression = ioTIFF_G4FAX;
  src.TIFF_PhotometInterpret = ioTIFF_WHITEISZERO;
  src.TIFF_PlanarConf = 2;
  src.SetTIFF_Orientation(5);
  src.TIFF_EnableAdjustOrientation = true;
  src.TIFF_JPEGColorSpace = ioJPEG_RGB;
  src.TIFF_FillOrder = 2;
  src.TIFF_ZIPCompression = 2;
  src.TIFF_StripCount = 4;
  src.TIFF_Normalize32fImages = false;
  src.GIF_Interlaced = true;
  src.JPEG_CromaSubsampling = 2;
  src.JPEG_OptimalHuffman = true;
  src.JPEG_Smooth = 10;
  src.J2000_Reduce = 2;
  src.PCX_Compression = TIOPCXCompression::Uncompressed;
  src.BMP_Compression = ioBMP_RLE;
  src.ICO_Format = TIOICOFormat::PNG;
  src.PNG_Filter = 8;
  src.TGA_GrayLevel = true;
  src.PDF_Compression = TIOPSCompression::JPEG;
  src.PDF_PaperWidth = 612;
  src.DICOM_J2000Rate = 0.5;
  src.PGN_Compression = 3;
  src.PSD_LargeDocumentFormat = true;
  // Must come before the next line, because it sets all the integer qualities to 30. With 55
  // written afterwards, the test can tell whether the TIFF value is copied itself or derived from
  // the quality.
  src.SetImageQuality(0.3);
  src.TIFF_JPEGQuality = 55;  // differs from the quality on purpose
  src.Lossless = true;
  // Fields that must stay:
  src.SetWidth(100);
  src.SetHeight(200);
  src.SetDpi(72);
  src.InitColorMap(2);
  src.TIFF_DocumentName = "doc";
  src.FileType = ioTIFF;
  src.Filename = "a.tif";
  src.SetImageIndex(3);
  FillAllMetadata(src);

  // The flag decides whether the PDF page settings are taken along: the paper width is 612 with it
  // and stays at the default 595 without it. The other expectations are the same in both rounds.
  for (bool pdf : {false, true}) {
    TIOParams p;
    p.AssignCompressionInfo(src, pdf);
    EXPECT_EQ(p.BitsPerSample, 1);
    EXPECT_EQ(p.SamplesPerPixel, 1);
    EXPECT_EQ(p.TIFF_Compression, ioTIFF_G4FAX);
    EXPECT_EQ(p.TIFF_PhotometInterpret, ioTIFF_WHITEISZERO);
    EXPECT_EQ(p.TIFF_PlanarConf, 2);
    EXPECT_EQ(p.EXIF_Orientation(), 5);
    EXPECT_TRUE(p.TIFF_EnableAdjustOrientation);
    EXPECT_EQ(p.TIFF_JPEGQuality, 55);
    EXPECT_EQ(p.JPEG_Quality, 30);
    EXPECT_EQ(p.TIFF_JPEGColorSpace, ioJPEG_RGB);
    EXPECT_EQ(p.TIFF_FillOrder, 2);
    EXPECT_EQ(p.TIFF_ZIPCompression, 2);
    EXPECT_EQ(p.TIFF_StripCount, 4);
    EXPECT_FALSE(p.TIFF_Normalize32fImages);
    EXPECT_TRUE(p.GIF_Interlaced);
    EXPECT_EQ(p.JPEG_CromaSubsampling, 2);
    EXPECT_TRUE(p.JPEG_OptimalHuffman);
    EXPECT_EQ(p.JPEG_Smooth, 10);
    EXPECT_EQ(p.J2000_Reduce, 2);
    EXPECT_EQ(p.PCX_Compression, TIOPCXCompression::Uncompressed);
    EXPECT_EQ(p.BMP_Compression, ioBMP_RLE);
    EXPECT_EQ(p.ICO_Format, TIOICOFormat::PNG);
    EXPECT_EQ(p.PNG_Filter, 8);
    EXPECT_TRUE(p.TGA_GrayLevel);
    EXPECT_EQ(p.PDF_Compression, TIOPSCompression::JPEG);
    EXPECT_EQ(p.PDF_PaperWidth, pdf ? 612 : 595);
    EXPECT_DOUBLE_EQ(p.DICOM_J2000Rate, 0.5);
    EXPECT_EQ(p.PGN_Compression, 3);
    EXPECT_TRUE(p.PSD_LargeDocumentFormat);
    EXPECT_DOUBLE_EQ(p.ImageQuality(), 0.3);
    EXPECT_TRUE(p.Lossless);

    // The source holds other values for everything checked from here on, so a default in the
    // target proves that size, resolution, palette, names, index and metadata were left out.
    EXPECT_EQ(p.Width(), 0);
    EXPECT_EQ(p.Height(), 0);
    EXPECT_EQ(p.DpiX(), 300);
    EXPECT_EQ(p.ColorMapCount(), 0);
    EXPECT_EQ(p.TIFF_DocumentName, "");
    EXPECT_EQ(p.FileType, ioUnknown);
    EXPECT_EQ(p.Filename, "");
    EXPECT_EQ(p.ImageIndex(), 0);
    EXPECT_TRUE(p.ContainsInfo().Empty());
  }
}

// --- metadata kinds ---

TEST(IOParamsInfo, ResetOfOneKindClearsExactlyThatKind) {
  // Each round starts from a full record, clears one kind and expects exactly its bit to be gone.
  // The ASSERT first confirms that every kind was present, as an empty one would make the round
  // prove nothing.
  for (int k = 0; k < kMetaInfoItemCount; ++k) {
    const auto item = TPgMetaInfoItem(k);
    TIOParams p;
    FillAllMetadata(p);
    ASSERT_EQ(p.ContainsInfo(), TPgMetaInfoItems::All());
    // In the round for the JPEG markers an APP2 marker stays in the list, yet the kind counts as
    // cleared because a lone APP2 marker is not reported.
    p.ResetInfo(item);
    TPgMetaInfoItems expected = TPgMetaInfoItems::All();
    expected.Bits &= ~(1u << k);
    EXPECT_EQ(p.ContainsInfo(), expected) << "kind " << k;
  }
}

TEST(IOParamsInfo, ResetOfAllKindsLeavesNothing) {
  TIOParams p;
  FillAllMetadata(p);
  p.DICOM_RescaleSlope = 2;
  p.DICOM_WindowCenter = 40;
  p.ResetInfo();
  EXPECT_TRUE(p.ContainsInfo().Empty());
  EXPECT_TRUE(p.JPEG_MarkerList.IsEmpty());
  EXPECT_EQ(p.InputICCProfileOpt(), nullptr);
  EXPECT_EQ(p.ImagingAnnotOpt(), nullptr);
  EXPECT_EQ(p.DICOM_TagsOpt(), nullptr);
  EXPECT_EQ(p.TIFF_PhotoshopImageSourceData, nullptr);
  // The neutral slope is 1, not 0, as a slope of 0 would turn every pixel into the same value.
  EXPECT_DOUBLE_EQ(p.DICOM_RescaleSlope, 1.0);
  EXPECT_DOUBLE_EQ(p.DICOM_WindowCenter, 0);
  EXPECT_TRUE(p.EXIF_Make.empty());
}

// APP2 markers carry the colour profile, so they belong to the profile as much as to the marker
// list. They go only when both kinds are named in the same call.
TEST(IOParamsInfo, MarkerResetKeepsProfileMarkersUnlessTheProfileGoesToo) {
  TIOParams p;
  FillAllMetadata(p);
  p.ResetInfo(pgrJPEGMarkers);
  ASSERT_EQ(p.JPEG_MarkerList.Count(), 1);
  EXPECT_EQ(p.JPEG_MarkerList.MarkerType(0), kJPEGMarkerAPP2);
  p.ResetInfo({pgrJPEGMarkers, pgrICC});
  EXPECT_TRUE(p.JPEG_MarkerList.IsEmpty());
}

TEST(IOParamsInfo, EachKindIsReportedOnlyWhenItHoldsSomething) {
  struct Case {
    const char* What;
    std::function<void(TIOParams&)> Fill;
    TPgMetaInfoItems Expected;
  };
  // An empty set means the data is there but is not reported. That holds for a holder without
  // content, a single DICOM tag, an EXIF field without the flag, a profile for output only, and a
  // single APP2 marker.
  const Case cases[] = {
      {"object annotations", [](TIOParams& p) { p.PgAnnot.LoadFromBuffer("a", 1); }, pgrAnnotations},
      {"imaging annotations", [](TIOParams& p) { p.ImagingAnnot().LoadFromBuffer("a", 1); }, pgrAnnotations},
      {"empty imaging holder", [](TIOParams& p) { p.ImagingAnnot(); }, {}},
      {"one DICOM tag", [](TIOParams& p) { p.DICOM_Tags().Tags.resize(1); }, {}},
      {"two DICOM tags", [](TIOParams& p) { p.DICOM_Tags().Tags.resize(2); }, pgrDicomTags},
      {"EXIF flag", [](TIOParams& p) { p.EXIF_HasEXIFData = true; }, pgrEXIF},
      {"EXIF field without flag", [](TIOParams& p) { p.EXIF_Make = "m"; }, {}},
      {"input profile", [](TIOParams& p) { p.InputICCProfile().LoadFromBuffer("icc", 3); }, pgrICC},
      {"output profile only", [](TIOParams& p) { p.OutputICCProfile().LoadFromBuffer("icc", 3); }, {}},
      {"IPTC", [](TIOParams& p) { p.IPTC_Info.AddString(2, 5, "t"); }, pgrIPTC},
      {"one APP2 marker", [](TIOParams& p) { p.JPEG_MarkerList.Add(kJPEGMarkerAPP2, "x", 1); }, {}},
      {"one APP1 marker", [](TIOParams& p) { p.JPEG_MarkerList.Add(kJPEGMarkerAPP1, "x", 1); }, pgrJPEGMarkers},
      {"two APP2 markers",
       [](TIOParams& p) {
         // One APP2 marker alone is not counted, but two are, even though both are of the profile
         // type.
         p.JPEG_MarkerList.Add(kJPEGMarkerAPP2, "x", 1);
         p.JPEG_MarkerList.Add(kJPEGMarkerAPP2, "y", 1);
       },
       pgrJPEGMarkers},
      {"XMP", [](TIOParams& p) { p.XMP_Info = "x"; }, pgrXMP},
      {"Photoshop resources", [](TIOParams& p) { p.TIFF_PhotoshopImageResources = {1}; }, pgrOtherResources},
      {"Photoshop source data", [](TIOParams& p) { p.TIFF_PhotoshopImageSourceData = MemoryStreamWith("s"); },
       pgrOtherResources},
      {"GIF comment", [](TIOParams& p) { p.GIF_Comments = {"c"}; }, pgrOtherTextMeta},
      {"PNG chunk", [](TIOParams& p) { p.PNG_Chunks = {"c"}; }, pgrOtherTextMeta},
      {"TIFF page name", [](TIOParams& p) { p.TIFF_PageName = "n"; }, pgrOtherTextMeta},
      {"TGA author", [](TIOParams& p) { p.TGA_Author = "a"; }, pgrOtherTextMeta},
      {"PXM comment", [](TIOParams& p) { p.PXM_Comments = {"c"}; }, pgrOtherTextMeta},
      {"layer description", [](TIOParams& p) { p.PGN_Description = "d"; }, pgrOtherTextMeta},
      {"PDF text in a TIFF record", [](TIOParams& p) { p.PDF_Title = "t"; }, {}},
      {"PDF text in a PDF record",
       [](TIOParams& p) {
         // The file type selects which text fields count: a PDF record reports its PDF texts and
         // no others, and other records ignore the PDF texts. It therefore has to be set for this
         // case to report anything.
         p.FileType = ioPDF;
         p.PDF_Title = "t";
       },
       pgrOtherTextMeta},
      {"other text in a PDF record",
       [](TIOParams& p) {
         p.FileType = ioPDF;
         p.GIF_Comments = {"c"};
       },
       {}},
  };
  for (const Case& c : cases) {
    TIOParams p;
    c.Fill(p);
    EXPECT_EQ(p.ContainsInfo(), c.Expected) << c.What;
  }
}

// --- palette ---

TEST(IOParamsColorMap, CountsOutsideThePaletteRangeAreRefused) {
  TIOParams p;
  EXPECT_TRUE(p.InitColorMap(4));
  EXPECT_EQ(p.ColorMapCount(), 4);
  EXPECT_EQ(p.ColorMap()[3], CreateTRGB(0, 0, 0));
  EXPECT_FALSE(p.InitColorMap(-1));
  EXPECT_EQ(p.ColorMapCount(), 0);
  EXPECT_FALSE(p.InitColorMap(65537));
  EXPECT_EQ(p.ColorMap(), nullptr);
  EXPECT_TRUE(p.InitColorMap(65536));
  p.FreeColorMap();
  EXPECT_EQ(p.ColorMapCount(), 0);
}

// --- holders ---

TEST(IOParamsIPTC, StandardBlockRoundTripsShortAndExtendedDataSets) {
  TIOIPTCList list;
  list.AddString(2, 120, "caption");
  // A data set without data is still an item: it takes five header bytes in the block and must
  // come back when the block is read.
  list.Add(2, 25, nullptr, 0);
  const std::string big(40000, 'k');
  list.AddString(2, 202, big);
  std::vector<uint8_t> block = list.SaveToStandardBuffer();
  // A short data set has a 5-byte header: marker, record, number and a 2-byte length. A length
  // above 32767 needs four more bytes, 9 in all, so the block has 12 + 5 + 40009 = 40026 bytes.
  EXPECT_EQ(block.size(), 5u + 7 + 5 + 9 + big.size());
  block.insert(block.end(), {0, 0, 0});  // padding to a multiple of four
  TIOIPTCList back;
  ASSERT_TRUE(back.LoadFromStandardBuffer(block.data(), block.size()));
  EXPECT_EQ(back, list);
  EXPECT_EQ(back.IndexOf(2, 202), 2);
}

TEST(IOParamsIPTC, TruncatedOrForeignBlocksAreHandledSafely) {
  // Declares 10 bytes of data but only 2 follow. The read fails, and the incomplete item must not
  // be left in the list.
  const uint8_t truncated[] = {0x1C, 2, 120, 0, 10, 'a', 'b'};
  TIOIPTCList list;
  EXPECT_FALSE(list.LoadFromStandardBuffer(truncated, sizeof truncated));
  EXPECT_TRUE(list.IsEmpty());
  // The set high bit of 0x8009 means that the length itself takes 9 bytes, which the reader
  // refuses.
  const uint8_t badExtended[] = {0x1C, 2, 120, 0x80, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_FALSE(list.LoadFromStandardBuffer(badExtended, sizeof badExtended));
  // The first data set is complete and only the second runs past the end. One usable item is
  // enough for the call to succeed, so its result does not say that the whole block was read.
  const uint8_t oneThenTruncated[] = {0x1C, 2, 5, 0, 1, 'x', 0x1C, 2, 6, 0xFF, 0xFF};
  EXPECT_TRUE(list.LoadFromStandardBuffer(oneThenTruncated, sizeof oneThenTruncated));
  EXPECT_EQ(list.Count(), 1);
  const uint8_t foreign[] = {'8', 'B', 'I', 'M'};
  EXPECT_FALSE(list.LoadFromStandardBuffer(foreign, sizeof foreign));
}

TEST(IOParamsICC, ValidityNeedsAHeaderThatTheBytesCover) {
  TPgICC icc;
  EXPECT_FALSE(icc.IsValid());
  std::vector<uint8_t> raw = MinimalICC();
  icc.LoadFromBuffer(raw.data(), raw.size());
  EXPECT_TRUE(icc.IsValid());
  // The size bytes now read 0, 0, 1, 132, which is 388, while only 132 bytes are present. Each of
  // the following steps starts again from a good profile or shortens the data, so one fault is
  // tested at a time.
  raw[2] = 1;  // declares more bytes than there are
  icc.LoadFromBuffer(raw.data(), raw.size());
  EXPECT_FALSE(icc.IsValid());
  raw = MinimalICC();
  raw[36] = 'x';
  icc.LoadFromBuffer(raw.data(), raw.size());
  EXPECT_FALSE(icc.IsValid());
  icc.LoadFromBuffer(raw.data(), 100);
  EXPECT_FALSE(icc.IsValid());
}

// A large colour profile is split over several APP2 markers whose order matters, so sorting by
// type must keep p1 ahead of p2.
TEST(IOParamsMarkers, SortIsStableWithinAType) {
  TIOMarkerList m;
  m.Add(kJPEGMarkerCOM, "c", 1);
  m.Add(kJPEGMarkerAPP2, "p1", 2);
  m.Add(kJPEGMarkerAPP1, "e", 1);
  m.Add(kJPEGMarkerAPP2, "p2", 2);
  m.Sort();
  ASSERT_EQ(m.Count(), 4);
  EXPECT_EQ(m.MarkerType(0), kJPEGMarkerAPP1);
  EXPECT_EQ(m.MarkerData(1), (std::vector<uint8_t>{'p', '1'}));
  EXPECT_EQ(m.MarkerData(2), (std::vector<uint8_t>{'p', '2'}));
  EXPECT_EQ(m.MarkerType(3), kJPEGMarkerCOM);
  // An index past the end is ignored, and the list keeps its four markers.
  m.Delete(10);
  EXPECT_EQ(m.IndexOf(kJPEGMarkerAPP2, 2), 2);
}

// --- GPS ---

TEST(IOParamsGPS, CoordinatesAreNormalisedToWholeDegreesAndMinutes) {
  struct Case {
    double D, M, S;
    const char* Ref;
    double ED, EM, ES;
    const char* ERef;
  };
  // Fractions move down and overflow moves up. 45.5 degrees become 45 and 30 minutes; in 10, 59,
  // 90 the 90 seconds give one minute and 30 seconds, and the resulting 60 minutes give 11
  // degrees. A minus sign is dropped and turns the letter instead, an empty one becoming S, while
  // an all-zero position keeps its empty letter.
  const Case cases[] = {
      {45, 30, 15.25, "N", 45, 30, 15.25, "N"},  // already normal: unchanged
      {45.5, 0, 0, "N", 45, 30, 0, "N"},
      {10, 30.5, 0, "N", 10, 30, 30, "N"},
      {10, 59, 90, "S", 11, 0, 30, "S"},
      {-33.25, 0, 0, "N", 33, 15, 0, "S"},
      {-1, 0, 0, "", 1, 0, 0, "S"},
      {0, 0, 0, "", 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    TIOParams p;
    p.EXIF_GPSLatitudeDegrees = c.D;
    p.EXIF_GPSLatitudeMinutes = c.M;
    p.EXIF_GPSLatitudeSeconds = c.S;
    p.EXIF_GPSLatitudeRef = c.Ref;
    p.AdjustGPSCoordinates();
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeDegrees, c.ED) << c.D;
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeMinutes, c.EM) << c.D;
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeSeconds, c.ES) << c.D;
    EXPECT_EQ(p.EXIF_GPSLatitudeRef, c.ERef) << c.D;
  }
  // Longitude follows the same rules with its own letters. The whole degrees of -0.5 are 0, so the
  // sign has to be read before the fraction is moved into the minutes.
  TIOParams w;
  w.EXIF_GPSLongitudeDegrees = -0.5;
  w.EXIF_GPSLongitudeRef = "E";
  w.AdjustGPSCoordinates();
  EXPECT_EQ(w.EXIF_GPSLongitudeRef, "W");
  EXPECT_DOUBLE_EQ(w.EXIF_GPSLongitudeMinutes, 30);
}

// A copy holds the same values whatever its index, count and file name;
// any other field or owned object that differs makes the records differ.
TEST(IOParamsSameValues, AnyFieldButWhereTheRecordCameFromCounts) {
  TIOParams base;
  base.TIFF_Compression = ioTIFF_G4FAX;
  base.EXIF_Make = "Scanner";
  base.Dict.Set("k", "v");
  TIOParams copy(base);
  // Index, count and file name say where a record came from and are left out of the comparison, so
  // the copy still counts as equal after all three have changed.
  copy.SetImageIndex(7);
  copy.SetImageCount(9);
  copy.Filename = "elsewhere.tif";
  EXPECT_TRUE(base.SameValues(copy));

  // Each edit touches one field or one owned object, including cases where the base has nothing to
  // compare with, such as its missing palette, profile and stream.
  const std::vector<std::function<void(TIOParams&)>> edits = {
      [](TIOParams& p) { p.TIFF_Compression = ioTIFF_LZW; },
      [](TIOParams& p) { p.TIFF_ImageDescription = "changed"; },
      [](TIOParams& p) { p.EXIF_Make.clear(); },
      [](TIOParams& p) { p.SetDpi(123); },
      [](TIOParams& p) { p.SetWidth(5); },
      [](TIOParams& p) { p.SetTIFF_Orientation(3); },
      [](TIOParams& p) { p.InitColorMap(2); },
      [](TIOParams& p) { p.Dict.Set("k", "w"); },
      [](TIOParams& p) { p.InputICCProfile().LoadFromBuffer("icc", 3); },
      [](TIOParams& p) { p.JPEG_MarkerList.Add(kJPEGMarkerCOM, "x", 1); },
      [](TIOParams& p) {
        auto s = std::make_unique<TPgMemoryStream>();
        s->Write("ps", 2);
        p.TIFF_PhotoshopImageSourceData = std::move(s);
      },
  };
  for (size_t i = 0; i < edits.size(); ++i) {
    // A fresh copy for every edit, so one difference cannot hide behind another. Both directions
    // are compared, because an object held by only one of the records must count from either side.
    TIOParams changed(base);
    edits[i](changed);
    EXPECT_FALSE(base.SameValues(changed)) << "edit " << i;
    EXPECT_FALSE(changed.SameValues(base)) << "edit " << i;
  }
}
