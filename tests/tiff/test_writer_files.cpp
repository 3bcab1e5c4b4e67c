// Pages of the shared test files written again: every page that carries
// EXIF, GPS, XMP, ICC, IPTC or Photoshop data is read, written and handed to
// libtiff (tiffinfo -D, and its EXIF and GPS directory readers in-process),
// which must not warn about anything we wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"
#include "tests/tiff/test_writer_util.h"
#include "tiff/read/tiff_reader.h"

using namespace pg;
using namespace wtest;

namespace {

bool HasMetadata(const TIOParams& P) {
  const TPgICC* icc = P.InputICCProfileOpt();
  return P.EXIF_HasEXIFData || !P.EXIF_GPSVersionID.empty() || !P.XMP_Info.empty() ||
         (icc != nullptr && icc->IsValid()) || !P.IPTC_Info.SaveToStandardBuffer().empty() ||
         !P.TIFF_PhotoshopImageResources.empty() || P.TIFF_PhotoshopImageSourceData != nullptr;
}

// The shared TIFF files with a page that carries metadata (its tags read,
// page after page, until one does): the cases are made for those alone, so
// that none of them has nothing to check.
std::vector<std::string> FilesWithMetadata() {
  std::vector<std::string> out;
  for (const std::string& name : pgtest::TestDataFiles("tiff")) {
    const std::vector<unsigned char> file = pgtest::ReadFileBytes(pgtest::TestData("tiff/" + name));
    TPgMemoryStream s(file.data(), int64_t(file.size()));
    for (int32_t page = 0;; ++page) {
      TTIFFPageRequest request;
      request.Page = page;
      request.ParamsOnly = true;
      request.NativePixelFormat = true;
      TTIFFPageRead r;
      s.Seek(0);
      TIFFReadPage(s, request, r);
      if (!r.Ok || !r.Found) break;
      if (HasMetadata(r.Params)) {
        out.push_back(name);
        break;
      }
    }
  }
  return out;
}

#ifdef PG_HAVE_LIBTIFF
// libtiff's messages on the page and on its EXIF and GPS directories.
std::string LibtiffMessages(const std::vector<uint8_t>& Bytes) {
  TakeLibtiffMessages();
  {
    TLibtiff lt(Bytes);
    if (lt.Tif() == nullptr) return "libtiff cannot open the file\n" + TakeLibtiffMessages();
    toff_t exif = 0, gps = 0;
    const bool hasExif = TIFFGetField(lt.Tif(), TIFFTAG_EXIFIFD, &exif) != 0;
    const bool hasGps = TIFFGetField(lt.Tif(), TIFFTAG_GPSIFD, &gps) != 0;
    if (hasExif && !TIFFReadEXIFDirectory(lt.Tif(), exif)) return "EXIF directory not read\n" + TakeLibtiffMessages();
    if (hasGps && !TIFFReadGPSDirectory(lt.Tif(), gps)) return "GPS directory not read\n" + TakeLibtiffMessages();
  }
  return TakeLibtiffMessages();
}
#endif

// Messages without libtiff's notes on the tags it does not know that the
// page brought along (kept as they were read, the source gets the same).
std::string WithoutKeptUnknowns(const std::string& Messages, const TIOParams& P) {
  std::string out, line;
  std::istringstream in(Messages);
  while (std::getline(in, line)) {
    bool kept = false;
    for (const auto* list : {&P.TIFF_KeptTags.Page, &P.TIFF_KeptTags.Exif})
      for (const TPgRawTag& t : *list)
        kept = kept || line.find("Unknown field with tag " + std::to_string(t.Id) + " ") != std::string::npos;
    if (!kept) out += line + "\n";
  }
  return out;
}

class TiffWriterFiles : public testing::TestWithParam<std::string> {};

TEST_P(TiffWriterFiles, PagesWithMetadataAreWrittenWithoutALibtiffWarning) {
  const std::vector<unsigned char> file = pgtest::ReadFileBytes(pgtest::TestData("tiff/" + GetParam()));
  const std::vector<uint8_t> bytes(file.begin(), file.end());
  int written = 0;
  for (int page = 0;; ++page) {
    TOurRead ours;
    ReadOurs(bytes, page, ours);
    if (!ours.Ok || page >= ours.Pages) break;
    if (!HasMetadata(ours.Params)) continue;
    if (ours.Mask) ours.Bitmap.SetAlphaFromMask(ours.Mask.get());
    TWriteResult r = WriteNew(&ours.Bitmap, ours.Params);
    ASSERT_EQ(r.Pages, 1) << "page " << page;
    ++written;
    EXPECT_EQ(WithoutKeptUnknowns(TiffInfoStderr(r.Bytes), ours.Params), "") << "page " << page;
#ifdef PG_HAVE_LIBTIFF
    EXPECT_EQ(WithoutKeptUnknowns(LibtiffMessages(r.Bytes), ours.Params), "") << "page " << page;
#endif
  }
  EXPECT_GT(written, 0) << "a page with metadata in its tags and none written";
}

INSTANTIATE_TEST_SUITE_P(Files, TiffWriterFiles, testing::ValuesIn(FilesWithMetadata()),
                         [](const testing::TestParamInfo<std::string>& i) { return pgtest::CaseName(i.param); });

}  // namespace
