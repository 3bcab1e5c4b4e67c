// Documents saved as PDF, one page kind per case: the file passes
// `qpdf --check`, `pdfimages -list` shows the image coding expected, the
// image stream holds the stored strip's bytes where they pass through, and
// Ghostscript's rendering at the page's own resolution equals libtiff's
// reading of the source page (within two levels for JPEG pages).
#include <gtest/gtest.h>

#if __has_include(<tiffio.h>)
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "io/document_file.h"
#include "io/multiio.h"
#include "io/thumblist.h"
#include "tests/support/test_support.h"
#include "tests/tiff/libtiff_reference.h"
#include "tiff/codec/jpeg_turn.h"

namespace {

namespace fs = std::filesystem;
using namespace pg;

struct TKind {
  const char* Name;
  uint16_t Compression;
  uint16_t Photometric;
  uint16_t Bits, Samples;
  uint32_t RowsPerStrip;
  const char* Encoding;  // pdfimages -list's enc column
  const char* Filter;    // a name in the image's dictionary: its filter or colour space
  bool PassThrough;      // the stream holds the stored strip's bytes
  float DpiX = 0, DpiY = 0;
  uint32_t T4Options = 0;
  uint16_t FillOrder = FILLORDER_MSB2LSB;
  uint16_t Predictor = 1;
  bool Edited = false;   // the page's pixels are the frame's, not the stored page
};

const TKind kKinds[] = {
    {"g4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1, 40, "ccitt", "/CCITTFaxDecode", true, 204, 98},
    {"g4_strips", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1, 16, "ccitt", "/CCITTFaxDecode", true, 200, 200},
    {"g3_2d_fill_lsb", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, 1, 1, 40, "ccitt", "/CCITTFaxDecode", false,
     200, 100, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, FILLORDER_LSB2MSB},
    {"g3_1d", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, 1, 1, 40, "ccitt", "/CCITTFaxDecode", true, 200, 200},
    {"mh_minisblack", COMPRESSION_CCITTRLE, PHOTOMETRIC_MINISBLACK, 1, 1, 40, "ccitt", "/CCITTFaxDecode", true},
    {"jpeg_ycbcr", COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 8, 3, 40, "jpeg", "/DCTDecode", true, 150, 150},
    // Adobe's marker added: the strip's bytes and 16 more.
    {"jpeg_rgb", COMPRESSION_JPEG, PHOTOMETRIC_RGB, 8, 3, 40, "jpeg", "/DCTDecode", false, 150, 150},
    {"jpeg_grey_strips", COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 8, 1, 16, "jpeg", "/DCTDecode", true, 300, 300},
    {"lzw_rgb_predictor", COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 3, 16, "image", "/LZWDecode", true, 100, 100,
     0, FILLORDER_MSB2LSB, 2},
    {"deflate_grey", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 8, 1, 40, "image", "/FlateDecode", true},
    {"deflate_miniswhite", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISWHITE, 8, 1, 40, "image", "/FlateDecode", true},
    {"palette_lzw", COMPRESSION_LZW, PHOTOMETRIC_PALETTE, 8, 1, 40, "image", "/Indexed", true, 100, 100},
    {"packbits_bilevel", COMPRESSION_PACKBITS, PHOTOMETRIC_MINISWHITE, 1, 1, 40, "image", "/RunLengthDecode", false},
    {"none_rgb", COMPRESSION_NONE, PHOTOMETRIC_RGB, 8, 3, 16, "image", "/FlateDecode", false, 96, 96},
    {"zstd_rgb", COMPRESSION_ZSTD, PHOTOMETRIC_RGB, 8, 3, 40, "image", "/FlateDecode", false, 96, 96},
    {"edited_bilevel", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1, 40, "ccitt", "/CCITTFaxDecode", false,
     200, 200, 0, FILLORDER_MSB2LSB, 1, true},
    {"edited_rgb", COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 3, 40, "image", "/FlateDecode", false, 100, 100, 0,
     FILLORDER_MSB2LSB, 1, true},
};

constexpr uint32_t kW = 72, kH = 40;

// A page with edges and gradients: every coding has something to keep.
bool MakeFixture(const std::string& Path, const TKind& K) {
  TIFF* t = TIFFOpen(Path.c_str(), "w");
  if (t == nullptr) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, K.Bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, K.Samples);
  TIFFSetField(t, TIFFTAG_COMPRESSION, K.Compression);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, K.Photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, K.RowsPerStrip);
  TIFFSetField(t, TIFFTAG_FILLORDER, K.FillOrder);
  if (K.DpiX > 0) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, K.DpiX);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, K.DpiY);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  if (K.Compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, K.T4Options);
  if (K.Predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, K.Predictor);
  std::vector<uint16_t> map[3];
  if (K.Photometric == PHOTOMETRIC_PALETTE) {
    for (int i = 0; i < 256; ++i) {
      map[0].push_back(uint16_t(i * 257));
      map[1].push_back(uint16_t((255 - i) * 257));
      map[2].push_back(uint16_t((i * 7 % 256) * 257));
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  if (K.Compression == COMPRESSION_JPEG) {
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
    if (K.Photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  std::vector<uint8_t> row(size_t((kW * K.Bits * K.Samples + 7) / 8));
  for (uint32_t y = 0; y < kH; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (uint32_t x = 0; x < kW; ++x) {
      if (K.Bits == 1) {
        const bool on = ((x / 5 + y / 3) % 3 == 0) || (x > 50 && y > 20);
        if (on) row[x / 8] |= uint8_t(0x80 >> (x % 8));
      } else {
        for (uint16_t c = 0; c < K.Samples; ++c)
          row[x * K.Samples + c] = uint8_t(c == 0 ? x * 3 + y : c == 1 ? (x / 9 % 2) * 180 + y : 255 - y * 5);
      }
    }
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) {
      TIFFClose(t);
      return false;
    }
  }
  TIFFClose(t);
  return true;
}

std::string Shell(const std::string& Command, int& Status) {
  std::string out;
  FILE* p = ::popen((Command + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    Status = -1;
    return out;
  }
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  Status = ::pclose(p);
  return out;
}

bool HaveTool(const char* Name) {
  int status = 0;
  Shell(std::string("command -v ") + Name, status);
  return status == 0;
}

// The image objects of a PDF as pdfimages lists them: encoding and object number.
std::vector<std::pair<std::string, int>> ListImages(const std::string& Pdf) {
  int status = 0;
  std::istringstream in(Shell("pdfimages -list " + Pdf, status));
  std::vector<std::pair<std::string, int>> images;
  std::string line;
  for (int n = 0; std::getline(in, line); ++n) {
    if (n < 2) continue;  // the heading and its rule
    std::istringstream f(line);
    std::string page, num, type, width, height, color, comp, bpc, enc, interp;
    int object = 0;
    f >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >> object;
    images.emplace_back(enc, object);
  }
  return images;
}

std::vector<uint8_t> StoredStrip(const std::string& Path, uint32_t Strip) {
  std::vector<uint8_t> bytes;
  if (TIFF* t = TIFFOpen(Path.c_str(), "r")) {
    const tmsize_t n = TIFFRawStripSize(t, Strip);
    bytes.resize(size_t(std::max<tmsize_t>(n, 0)));
    if (n > 0) TIFFReadRawStrip(t, Strip, bytes.data(), n);
    uint32_t count = 0;
    void* tables = nullptr;
    if (TIFFGetField(t, TIFFTAG_JPEGTABLES, &count, &tables) && count > 0) {
      std::vector<uint8_t> tab(static_cast<uint8_t*>(tables), static_cast<uint8_t*>(tables) + count);
      bytes = PgJpegCompleteStream(tab, bytes);
    }
    TIFFClose(t);
  }
  return bytes;
}

// A binary PNM (P5 or P6) into its size and samples.
bool ReadPnm(const std::string& Path, int& Channels, int& W, int& H, std::vector<uint8_t>& Samples) {
  std::ifstream f(Path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  auto next = [&](auto& Value) {
    while (f >> std::ws && f.peek() == '#') f.ignore(1 << 20, '\n');
    f >> Value;
  };
  next(magic);
  next(W);
  next(H);
  next(maxval);
  f.get();
  if (!f || (magic != "P5" && magic != "P6") || maxval != 255) return false;
  Channels = magic == "P5" ? 1 : 3;
  Samples.resize(size_t(W) * size_t(H) * size_t(Channels));
  f.read(reinterpret_cast<char*>(Samples.data()), std::streamsize(Samples.size()));
  return bool(f);
}

class PdfSaveTest : public ::testing::TestWithParam<TKind> {
 protected:
  void SetUp() override {
    for (const char* tool : {"qpdf", "pdfimages", "gs"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    fDir = fs::temp_directory_path() / ("pg-pdf-" + std::to_string(::getpid()) + "-" + GetParam().Name);
    fs::create_directories(fDir);
  }
  void TearDown() override {
    std::error_code ec;
    if (!getenv("PG_KEEP")) fs::remove_all(fDir, ec);
  }
  fs::path fDir;
};

TEST_P(PdfSaveTest, PageGoesInAsStoredOrLosslessAndRendersAsLibtiffReadsIt) {
  const TKind& k = GetParam();
  const std::string tif = (fDir / "page.tif").string(), pdf = (fDir / "page.pdf").string();
  ASSERT_TRUE(MakeFixture(tif, k));
  TPgThumbList doc;
  std::string reason;
  ASSERT_TRUE(PgOpenDocument(doc, tif, reason)) << reason;
  if (k.Edited) {
    TPgBitmap b;
    ASSERT_TRUE(doc.Frames().CopyToPgBitmap(0, b));
    TIOParams p;
    p.Assign(*doc.MIO().Params(0));
    doc.PutFrame(1, doc.Frames().MakeFrame(b, p));
    doc.DeleteImage(0);
  }
  ASSERT_TRUE(PgSaveDocument(doc, pdf, reason)) << reason;

  int status = 0;
  const std::string check = Shell("qpdf --check " + pdf, status);
  EXPECT_EQ(status, 0) << check;
  const auto images = ListImages(pdf);
  const uint32_t strips = k.Edited || !k.PassThrough ? 1 : (kH + k.RowsPerStrip - 1) / k.RowsPerStrip;
  ASSERT_EQ(images.size(), strips);
  for (uint32_t s = 0; s < strips; ++s) {
    EXPECT_EQ(images[s].first, k.Encoding);
    const std::string dict = Shell("qpdf --show-object=" + std::to_string(images[s].second) + " " + pdf, status);
    EXPECT_NE(dict.find(k.Filter), std::string::npos) << dict;
    if (!k.PassThrough) continue;
    const std::string raw = (fDir / "raw.bin").string();
    Shell("qpdf --show-object=" + std::to_string(images[s].second) + " --raw-stream-data " + pdf + " > " + raw, status);
    EXPECT_EQ(pgtest::ReadFileBytes(raw), StoredStrip(tif, s)) << "strip " << s;
  }

  // Rendered at the page's resolution, pixel for pixel.
  // Grey pages too through ppmraw: pgmraw takes one level off some grey
  // samples, ppmraw none.
  const bool grey = k.Bits == 1;
  const std::string pnm = (fDir / "page.pnm").string();
  const float dx = k.DpiX > 0 ? k.DpiX : 72, dy = k.DpiY > 0 ? k.DpiY : 72;
  std::ostringstream gs;
  gs << "gs -q -dSAFER -dBATCH -dNOPAUSE -dNOINTERPOLATE -dUseFastColor -sDEVICE=" << (grey ? "pgmraw" : "ppmraw") << " -r" << dx
     << "x" << dy << " -sOutputFile=" << pnm << " " << pdf;
  const std::string gsOut = Shell(gs.str(), status);
  ASSERT_EQ(status, 0) << gsOut;
  int channels = 0, w = 0, h = 0;
  std::vector<uint8_t> ours;
  ASSERT_TRUE(ReadPnm(pnm, channels, w, h, ours));
  ASSERT_EQ(w, int(kW));
  ASSERT_EQ(h, int(kH));
  const pgtest::TLibtiffReference ref = pgtest::ReadLibtiffReference(tif, 0);
  ASSERT_TRUE(ref.Ok);
  const int tolerance = k.Compression == COMPRESSION_JPEG ? 2 : 0;
  int beyond = 0, worst = 0;
  for (uint32_t i = 0; i < kW * kH; ++i)
    for (int c = 0; c < channels; ++c) {
      const int want = int((ref.Pixels[i] >> (8 * c)) & 0xFF);
      const int got = ours[size_t(i) * size_t(channels) + size_t(c)];
      worst = std::max(worst, std::abs(want - got));
      if (std::abs(want - got) > tolerance) ++beyond;
    }
  EXPECT_EQ(beyond, 0) << "largest difference " << worst;
}

// The Info dictionary from the first page's document name, artist, date and
// software.
TEST(PdfSaveInfoTest, FirstPageTagsBecomeTheDocumentInfo) {
  if (!HaveTool("pdfinfo")) GTEST_SKIP() << "pdfinfo is not installed";
  const fs::path dir = fs::temp_directory_path() / ("pg-pdfinfo-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string tif = (dir / "doc.tif").string(), pdf = (dir / "doc.pdf").string();
  TKind k = kKinds[0];
  ASSERT_TRUE(MakeFixture(tif, k));
  {
    TIFF* t = TIFFOpen(tif.c_str(), "r+");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_DOCUMENTNAME, "Lease agreement");
    TIFFSetField(t, TIFFTAG_ARTIST, "Records office");
    TIFFSetField(t, TIFFTAG_DATETIME, "2024:03:05 14:07:09");
    TIFFSetField(t, TIFFTAG_SOFTWARE, "Scanner 2.1");
    TIFFRewriteDirectory(t);
    TIFFClose(t);
  }
  TPgThumbList doc;
  std::string reason;
  ASSERT_TRUE(PgOpenDocument(doc, tif, reason)) << reason;
  ASSERT_TRUE(PgSaveDocument(doc, pdf, reason)) << reason;
  int status = 0;
  const std::string info = "\n" + Shell("pdfinfo -isodates " + pdf, status);
  auto field = [&](const std::string& Name) {
    const size_t at = info.find("\n" + Name + ":");
    if (at == std::string::npos) return std::string();
    const size_t from = info.find_first_not_of(' ', at + Name.size() + 2);
    return info.substr(from, info.find('\n', from) - from);
  };
  EXPECT_EQ(field("Title"), "Lease agreement");
  EXPECT_EQ(field("Author"), "Records office");
  EXPECT_EQ(field("Producer"), "Scanner 2.1");
  EXPECT_EQ(field("CreationDate"), "2024-03-05T14:07:09Z");
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PdfSaveTest, ::testing::ValuesIn(kKinds),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace

#endif
