// Tags of written pages: texts, resolution, page numbers, the metadata
// blocks and the EXIF set read back by our reader; a directory without an
// image; and libtiff's tiffinfo reading a file with every tag we emit.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "base/settings.h"
#include "tests/tiff/test_writer_util.h"
#include "tiff/ifd_reader.h"
#include "tiff/tiff_types.h"
#include "tiff/tiff_util.h"
#include "tiff/write/tiff_writer.h"

using namespace pg;
using namespace wtest;

namespace {

// The 132 bytes are the 128-byte ICC header and a tag count of zero. The size field at the start
// is big-endian, so 132 fits in its fourth byte alone, and the profile signature belongs at offset
// 36. A change of the vector's length needs the same change in the declared size.
std::vector<uint8_t> IccProfile() {
  std::vector<uint8_t> icc(132, 0);
  icc[3] = 132;  // declared size, big-endian
  std::memcpy(icc.data() + 36, "acsp", 4);
  return icc;
}

// Every metadata block and text of the page's own tag set.
void AddMetadata(TIOParams& p) {
  p.TIFF_ImageDescription = "a description";
  p.TIFF_DocumentName = "document";
  p.TIFF_PageName = "page one";
  p.TIFF_PageNumber = 2;
  p.TIFF_PageCount = 5;
  p.TIFF_XPos = 2;
  p.TIFF_YPos = 3;
  p.TIFF_NewSubfileType = 2;
  p.SetDpiX(150);
  p.SetDpiY(75);
  // An IPTC dataset is a 5-byte header followed by its text, so the 7 letters here make the 12
  // bytes that PageTagsAndBlocksReadBack counts as 3 LONGs.
  p.IPTC_Info.AddString(2, 120, "caption");
  p.XMP_Info = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  const uint8_t annot[] = {1, 2, 3, 4, 5, 6, 7};
  // Both annotation blocks come from one array but take 7 and 5 bytes, so a mix-up of the two
  // shows when they are read back; the 5 is also the Count expected of the ObjectsTIFFTag entry.
  p.ImagingAnnot().LoadFromBuffer(annot, sizeof annot);
  p.PgAnnot.LoadFromBuffer(annot, 5);
  const std::vector<uint8_t> icc = IccProfile();
  p.InputICCProfile().LoadFromBuffer(icc.data(), icc.size());
  p.TIFF_PhotoshopImageResources = {'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 0};
  auto source = std::make_unique<TPgMemoryStream>();
  // The text has 35 characters; 36 bytes take its terminating zero along, and the read-back
  // expects exactly that size.
  source->Write("Adobe Photoshop Document Data Block", 36);
  p.TIFF_PhotoshopImageSourceData = std::move(source);
}

void AddExif(TIOParams& p) {
  // This switch also changes tags of the main directory: with it, EXIF_ImageDescription is
  // expected to win over TIFF_ImageDescription, and an image already brought upright gets an
  // Orientation of 1 instead of no tag.
  p.EXIF_HasEXIFData = true;
  p.EXIF_ImageDescription = "exif description";
  p.EXIF_Make = "Maker";
  p.EXIF_Model = "M1";
  p.EXIF_Software = "Pagrove";
  p.EXIF_Artist = "someone";
  p.EXIF_DateTime = "2024:01:02 03:04:05";
  p.EXIF_Copyright = "(c) nobody";
  p.EXIF_XResolution = 240;
  p.EXIF_YResolution = 240;
  p.SetTIFF_Orientation(1);
  p.EXIF_XPRating = 3;
  p.EXIF_XPTitle = u"title";
  p.EXIF_WhitePoint = {0.3127, 0.329};
  p.EXIF_ExposureTime = 0.01;
  p.EXIF_FNumber = 2.8;
  p.EXIF_Flash = 16;
  // These are the ids of ExposureTime, FNumber and Flash, the three fields set just above.
  // MeteringMode (37383) is not listed, and the read-back test checks that it stays out of the
  // EXIF directory.
  p.EXIF_Tags = {33434, 33437, 37385};
  p.EXIF_ISOSpeedRatings = {200, 0};
  p.EXIF_ExifVersion = "0230";
  p.EXIF_DateTimeOriginal = "2024:01:02 03:04:05";
  p.EXIF_WhiteBalance = 1;
  p.EXIF_DigitalZoomRatio = 1.5;
  p.EXIF_LensModel = "a lens";
  p.EXIF_SubjectArea = {10, 20, 30, -1};
  p.EXIF_UserComment = u"a comment";
  p.EXIF_InteropIndex = "R98";
  p.EXIF_InteropVersion = "0100";
  TPgRawTag note;
  note.Id = 1;
  note.Type = 2;
  // Type 2 is ASCII with one byte per value, so Count must equal the length of Data: 11 characters
  // and a zero. At 12 bytes the value is too long for the 4-byte field of a directory entry.
  note.Count = 12;
  note.Data.assign({'n', 'o', 't', 'e', ' ', 'i', 'n', ' ', 'b', 'y', 't', 0});
  p.EXIF_MakerNote.Tags = {note};
  p.EXIF_GPSVersionID = "2.2.0.0";
  p.EXIF_GPSLatitudeRef = "N";
  p.EXIF_GPSLatitudeDegrees = 48;
  p.EXIF_GPSLatitudeMinutes = 8;
  p.EXIF_GPSLatitudeSeconds = 30;
  p.EXIF_GPSLongitudeRef = "E";
  p.EXIF_GPSLongitudeDegrees = 11;
  p.EXIF_GPSAltitudeRef = "0";
  p.EXIF_GPSAltitude = 519;
  p.EXIF_GPSMapDatum = "WGS-84";
  p.EXIF_GPSDateStamp = "2024:01:02";
}

TEST(TiffWriterTags, PageTagsAndBlocksReadBack) {
  auto img = MakeImage(pg8p, 20, 6);
  TIOParams p = ParamsFor(pg8p, ioTIFF_LZW);
  AddMetadata(p);
  TWriteResult r = WriteNew(img.get(), p);
  ASSERT_EQ(r.Pages, 1);
  // The stored form is checked by hand first, since a writer and a reader that share a mistake
  // would still agree with each other. The page is a copy, because the vector it comes from is
  // gone after this statement.
  const auto page = WalkPages(r.Bytes).at(0);
  EXPECT_EQ(page.Values(r.Bytes, tifftag::PageNumber), (std::vector<uint32_t>{2, 5}));
  // In NewSubfileType the value 2 marks one page of a multi-page document; in ResolutionUnit
  // below, 2 means inch, which the dpi values need.
  EXPECT_EQ(page.Values(r.Bytes, tifftag::NewSubfileType), std::vector<uint32_t>{2});
  EXPECT_EQ(page.Values(r.Bytes, tifftag::ResolutionUnit), std::vector<uint32_t>{2});
  EXPECT_EQ(page.Values(r.Bytes, tifftag::IPTC).size(), 3u);  // 12 bytes in 3 LONGs
  // The id of this tag is a setting, so it is looked up at run time. The pointer leads into the
  // entries of page and is valid as long as page is.
  const TEntryInfo* objects = page.Find(uint16_t(PgGlobalSettings().ObjectsTIFFTag));
  ASSERT_NE(objects, nullptr);
  EXPECT_EQ(objects->Count, 5u);
  TOurRead ours;
  ReadOurs(r.Bytes, 0, ours);
  ASSERT_TRUE(ours.Ok);
  const TIOParams& q = ours.Params;
  EXPECT_EQ(q.TIFF_ImageDescription, "a description");
  EXPECT_EQ(q.TIFF_DocumentName, "document");
  EXPECT_EQ(q.TIFF_PageName, "page one");
  EXPECT_EQ(q.TIFF_PageNumber, 2);
  EXPECT_EQ(q.TIFF_PageCount, 5);
  EXPECT_EQ(q.TIFF_XPos, 2);
  EXPECT_EQ(q.TIFF_YPos, 3);
  // Unequal resolutions, 150 across and 75 down, would reveal swapped axes.
  EXPECT_EQ(q.DpiX(), 150);
  EXPECT_EQ(q.DpiY(), 75);
  EXPECT_EQ(q.IPTC_Info.StringItem(q.IPTC_Info.IndexOf(2, 120)), "caption");
  EXPECT_EQ(q.XMP_Info, p.XMP_Info);
  ASSERT_NE(q.ImagingAnnotOpt(), nullptr);
  EXPECT_EQ(q.ImagingAnnotOpt()->Block(), p.ImagingAnnotOpt()->Block());
  EXPECT_EQ(q.PgAnnot.Block(), p.PgAnnot.Block());
  ASSERT_NE(q.InputICCProfileOpt(), nullptr);
  EXPECT_EQ(q.InputICCProfileOpt()->Raw(), IccProfile());
  EXPECT_EQ(q.TIFF_PhotoshopImageResources, p.TIFF_PhotoshopImageResources);
  ASSERT_TRUE(q.TIFF_PhotoshopImageSourceData);
  EXPECT_EQ(q.TIFF_PhotoshopImageSourceData->Size(), 36);
}

TEST(TiffWriterTags, PageNumberIsStoredWhenEitherHalfIsSet) {
  // Each row holds the page number, the page count and whether the tag is expected, with -1 for a
  // half that is not set: {2, -1} must give 2 and 0, {-1, 4} must give 0 and 4, and two unset
  // halves give no tag.
  const int cases[][3] = {{2, -1, 1}, {-1, 4, 1}, {-1, -1, 0}};
  for (const auto& c : cases) {
    auto img = MakeImage(pg8g, 3, 3);
    TIOParams p = ParamsFor(pg8g, ioTIFF_UNCOMPRESSED);
    p.TIFF_PageNumber = c[0];
    p.TIFF_PageCount = c[1];
    TWriteResult r = WriteNew(img.get(), p);
    const auto v = WalkPages(r.Bytes).at(0).Values(r.Bytes, tifftag::PageNumber);
    if (c[2] == 0) {
      EXPECT_TRUE(v.empty());
    } else {
      // The half that is not set is stored as 0 (a count of 0: not available).
      EXPECT_EQ(v, (std::vector<uint32_t>{uint32_t(std::max(c[0], 0)), uint32_t(std::max(c[1], 0))}));
    }
  }
}

TEST(TiffWriterTags, ExifSetAndSubDirectoriesReadBack) {
  auto img = MakeImage(pg24RGB, 20, 6);
  TIOParams p = ParamsFor(pg24RGB, ioTIFF_LZW);
  AddExif(p);
  TWriteResult r = WriteNew(img.get(), p);
  ASSERT_EQ(r.Pages, 1);
  TOurRead ours;
  ReadOurs(r.Bytes, 0, ours);
  ASSERT_TRUE(ours.Ok);
  const TIOParams& q = ours.Params;
  EXPECT_TRUE(q.EXIF_HasEXIFData);
  EXPECT_EQ(q.EXIF_ImageDescription, "exif description");
  EXPECT_EQ(q.EXIF_Make, "Maker");
  EXPECT_EQ(q.EXIF_Software, "Pagrove");
  EXPECT_EQ(q.EXIF_Copyright, "(c) nobody");
  EXPECT_EQ(q.DpiX(), 240);
  EXPECT_EQ(q.EXIF_XPRating, 3);
  EXPECT_EQ(q.EXIF_XPTitle, u"title");
  // TIFF keeps the white point as fractions, so it is compared with a tolerance.
  EXPECT_NEAR(q.EXIF_WhitePoint[0], 0.3127, 1e-6);
  EXPECT_DOUBLE_EQ(q.EXIF_ExposureTime, 0.01);
  EXPECT_DOUBLE_EQ(q.EXIF_FNumber, 2.8);
  EXPECT_EQ(q.EXIF_Flash, 16);
  EXPECT_EQ(q.EXIF_ISOSpeedRatings[0], 200);
  EXPECT_EQ(q.EXIF_ExifVersion, "0230");
  EXPECT_EQ(q.EXIF_DateTimeOriginal, "2024:01:02 03:04:05");
  EXPECT_EQ(q.EXIF_WhiteBalance, 1);
  EXPECT_DOUBLE_EQ(q.EXIF_DigitalZoomRatio, 1.5);
  EXPECT_EQ(q.EXIF_LensModel, "a lens");
  // Zeros at the end are stripped from a copy only; the second round below compares the untrimmed
  // texts, so that an added terminator would show.
  std::u16string comment = q.EXIF_UserComment;
  while (!comment.empty() && comment.back() == 0) comment.pop_back();
  EXPECT_EQ(comment, u"a comment");
  EXPECT_EQ(q.EXIF_InteropIndex, "R98");
  EXPECT_EQ(q.EXIF_InteropVersion, "0100");
  ASSERT_EQ(q.EXIF_MakerNote.Tags.size(), 1u);
  EXPECT_EQ(q.EXIF_MakerNote.Tags[0].Data, p.EXIF_MakerNote.Tags[0].Data);
  EXPECT_EQ(q.EXIF_GPSLatitudeRef, "N");
  EXPECT_DOUBLE_EQ(q.EXIF_GPSLatitudeMinutes, 8);
  EXPECT_EQ(q.EXIF_GPSLongitudeRef, "E");
  EXPECT_EQ(q.EXIF_GPSAltitudeRef, "0");
  EXPECT_DOUBLE_EQ(q.EXIF_GPSAltitude, 519);
  EXPECT_EQ(q.EXIF_GPSMapDatum, "WGS-84");
  EXPECT_EQ(q.EXIF_GPSDateStamp, "2024:01:02");
  // Saved again, the record read gives the same EXIF set (the comment does
  // not grow by its terminator).
  TIOParams again = q;
  // The writer takes its params by non-const reference, so it gets a copy and q stays unchanged
  // for the comparisons that follow.
  TWriteResult r2 = WriteNew(&ours.Bitmap, again);
  TOurRead second;
  ReadOurs(r2.Bytes, 0, second);
  ASSERT_TRUE(second.Ok);
  EXPECT_EQ(second.Params.EXIF_UserComment, q.EXIF_UserComment);
  EXPECT_EQ(second.Params.EXIF_MakerNote.Tags, q.EXIF_MakerNote.Tags);
  EXPECT_EQ(second.Params.EXIF_GPSLatitudeDegrees, q.EXIF_GPSLatitudeDegrees);
  // Tags of the found-list the page did not have are not invented.
  const auto walk = WalkPages(r.Bytes);
  const uint32_t exif = walk[0].Values(r.Bytes, tifftag::ExifIFD).at(0);
  // TIFF requires a directory to begin on an even offset.
  EXPECT_EQ(exif % 2, 0u);
  const uint16_t n = LoadU16(r.Bytes.data() + exif, true);
  // A directory is a 2-byte entry count followed by 12-byte entries that each begin with their
  // tag, so entry 2 has its tag at exif + 26.
  for (uint16_t i = 0; i < n; ++i) EXPECT_NE(LoadU16(r.Bytes.data() + exif + 2 + 12 * i, true), 37383);
}

TEST(TiffWriterTags, WithoutAnImageOnlyTheDirectoryIsWrittenWithItsValuesAfterIt) {
  for (bool exif : {false, true}) {
    TIOParams p;
    p.TIFF_ImageDescription = "only tags";
    if (exif) AddExif(p);
    TWriteResult r = WriteNew(nullptr, p);
    ASSERT_EQ(r.Pages, 1);
    ASSERT_FALSE(r.Aborted);
    const auto walk = WalkPages(r.Bytes);
    ASSERT_EQ(walk.size(), 1u);
    EXPECT_EQ(walk[0].Offset, 8u);
    // The directory follows the 8-byte header and holds a 2-byte count, 12 bytes per entry and the
    // 4-byte offset of the next directory; with 3 entries it would end at 8 + 2 + 36 + 4 = 50.
    const uint32_t end = 8 + 2 + 12 * uint32_t(walk[0].Entries.size()) + 4;
    for (const TEntryInfo& e : walk[0].Entries) {
      // A value of up to 4 bytes sits in the entry itself, so Value is an offset only above that.
      // The product is formed in 64 bits so that a large Count cannot wrap.
      if (uint64_t(e.Count) * TIFFTypeSize(e.Type) > 4) {
        EXPECT_GE(e.Value, end) << e.Tag;
      }
    }
    TPgMemoryStream s(r.Bytes.data(), int64_t(r.Bytes.size()));
    TTIFFHeaderInfo h;
    ASSERT_TRUE(ReadTIFFHeader(s, h));
    TPgTIFFIFDReader ifd;
    ifd.Stream = &s;
    int32_t pages = 0;
    ASSERT_TRUE(ifd.ReadIFD(0, h.FirstIFD, pages));
    EXPECT_EQ(ifd.ReadString(tifftag::ImageDescription, true), exif ? "exif description" : "only tags");
    if (exif) {
      // The sub-directory is read through a copy, which leaves ifd holding the main directory,
      // where the GPS pointer is found.
      TPgTIFFIFDReader sub = ifd;
      int32_t subPages = 0;
      ASSERT_TRUE(sub.ReadIFD(0, ifd.ReadIFDOffset(tifftag::GPSIFD), subPages));
      // Tag 18 of a GPS directory is the map datum.
      EXPECT_EQ(sub.ReadString(18, true), "WGS-84");
    }
  }
}

TEST(TiffWriterTags, OrientationIsKeptUnlessTheReaderBroughtTheImageUpright) {
  for (bool exif : {false, true})
    for (bool adjusted : {false, true}) {
      auto img = MakeImage(pg24RGB, 5, 3);
      TIOParams p = ParamsFor(pg24RGB, ioTIFF_LZW);
      p.EXIF_HasEXIFData = exif;
      p.SetTIFF_Orientation(6);
      p.TIFF_EnableAdjustOrientation = adjusted;
      TWriteResult r = WriteNew(img.get(), p);
      const auto v = WalkPages(r.Bytes)[0].Values(r.Bytes, tifftag::Orientation);
      // An image not yet turned keeps its 6. Once it is upright a 6 would turn it again, so the
      // tag becomes 1 with EXIF data and is left out without it; TIFF readers take a missing
      // Orientation as 1.
      const std::vector<uint32_t> want = adjusted ? (exif ? std::vector<uint32_t>{1} : std::vector<uint32_t>{})
                                                  : std::vector<uint32_t>{6};
      EXPECT_EQ(v, want) << "exif " << exif << " adjusted " << adjusted;
    }
}

TEST(TiffWriterTags, TiffinfoReadsEveryTagWeEmitWithoutWarnings) {
  // One page of each kind, with every tag the writer knows.
  struct TKind {
    TPgPixelFormat F;
    TIOTIFFCompression C;
    int Extra;  // 0 plain, 1 page metadata, 2 EXIF set, 3 alpha
  } kinds[] = {{pg8p, ioTIFF_LZW, 1},         {pg24RGB, ioTIFF_LZW, 2},    {pg24RGB, ioTIFF_PACKBITS, 3},
               {pg1g, ioTIFF_CCITT1D, 0},    {pg1g, ioTIFF_G3FAX1D, 0},   {pg1g, ioTIFF_G3FAX2D, 0},
               {pg1g, ioTIFF_G4FAX, 1},      {pgCMYK, ioTIFF_ZIP, 0},     {pg32f, ioTIFF_UNCOMPRESSED, 0},
               {pg48RGB, ioTIFF_LZW, 0},     {pgCIELab, ioTIFF_LZW, 0},   {pg16g, ioTIFF_PACKBITS, 0},
               {pg24RGB, ioTIFF_JPEG, 0}};
  TPgMemoryStream s;
  bool aborted = false;
  TProgressRec progress(nullptr, nullptr, &aborted);
  int n = 0;
  for (const TKind& k : kinds) {
    // The seed follows the page index, so pages of the same kind differ in content.
    auto img = MakeImage(k.F, 37, 19, uint32_t(n + 1));
    TIOParams p = ParamsFor(k.F, k.C);
    if (k.Extra == 1) AddMetadata(p);
    if (k.Extra == 2) AddExif(p);
    // Alpha grows by 7 per column and reaches 252 at x = 36, so it stays within a byte without
    // wrapping.
    if (k.Extra == 3)
      for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 37; ++x) img->SetAlpha(x, y, uint8_t(x * 7));
    // All pages go into one stream. It is rewound before each call, as Insert does, and the page
    // is placed by its index; the first call starts a new file and later ones extend it, so the
    // returned page count must be n + 1.
    s.Seek(0);
    p.SetImageIndex(n);
    ASSERT_EQ(WriteTIFFPage(s, n > 0, img.get(), progress, p), n + 1);
    ++n;
  }
  ASSERT_FALSE(aborted);
  // Private tags libtiff has no name for are reported as unknown fields, and
  // so is the EXIF interoperability pointer (40965), which libtiff's EXIF
  // field list lacks; nothing else may be.
  std::istringstream lines(TiffInfoStderr(s.Bytes()));
  std::string line, unexpected;
  // The space after each number keeps it from matching a longer number with the same beginning.
  const char* privateTags[] = {"tag 18246 ", "tag 32932 ", "tag 40091 ", "tag 40101 ", "tag 40965 "};
  while (std::getline(lines, line)) {
    bool known = false;
    for (const char* t : privateTags) known = known || line.find(t) != std::string::npos;
    // Unexpected lines are gathered rather than checked one at a time, so a failure shows them
    // together. An error text that TiffInfoStderr returns itself lands here too and fails the
    // test.
    if (!known) unexpected += line + "\n";
  }
  EXPECT_EQ(unexpected, "");
}

}  // namespace
