// Documents saved as PDF, one page kind per case: the file passes
// `qpdf --check`, `pdfimages -list` shows the image coding expected (one
// image a strip or tile where they pass through, soft masks for alpha), the
// image stream holds the stored strip's or tile's bytes where they pass
// through, and Ghostscript's rendering at the page's own resolution equals
// libtiff's reading of the source page, turned as its orientation says
// (within two levels for JPEG pages).
#include <gtest/gtest.h>

#if __has_include(<tiffio.h>)
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/parallel.h"
#include "io/document_file.h"
#include "io/multiio.h"
#include "io/pdf_metadata.h"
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
  uint16_t Orientation = 1;
  uint32_t Tile = 0;        // tiles of Tile x Tile pixels instead of strips
  bool BigEndian = false;
  uint16_t Alpha = 0;       // EXTRASAMPLE_* of a last sample
  bool Icc = false;         // Ghostscript's sRGB profile in tag 34675
  int Tolerance = -1;       // -1: exact, or two levels for JPEG pages
  bool Archival = false; // saved as PDF/A-2b
};

constexpr auto MSB = FILLORDER_MSB2LSB;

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
    // An edited JPEG page is encoded again with JPEG at its quality: two
    // generations of loss, colour subsampled twice.
    {"edited_jpeg", COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 8, 3, 40, "jpeg", "/DCTDecode", false, 150, 150, 0, MSB, 1,
     true, 1, 0, false, 0, false, 24},
    {"none_bilevel_miniswhite", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, 1, 1, 40, "image", "/Decode", false},
    // Orientation: placed turned or mirrored by the page's matrix, the data as stored.
    {"g4_orient6", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1, 40, "ccitt", "/CCITTFaxDecode", true, 200,
     200, 0, MSB, 1, false, 6},
    {"jpeg_orient8_strips", COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 8, 3, 16, "jpeg", "/DCTDecode", true, 150, 150, 0,
     MSB, 1, false, 8},
    {"lzw_orient3", COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 3, 16, "image", "/LZWDecode", true, 100, 100, 0, MSB, 1,
     false, 3},
    {"deflate_orient5", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 8, 1, 40, "image", "/FlateDecode", true,
     100, 100, 0, MSB, 1, false, 5},
    {"edited_orient7", COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 3, 40, "image", "/FlateDecode", false, 100, 100, 0, MSB,
     1, true, 7},
    // 16-bit samples stay 16 bits: big-endian data as it is, little-endian swapped.
    {"deflate_grey16_be", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 16, 1, 40, "image",
     "/BitsPerComponent 16", true, 0, 0, 0, MSB, 1, false, 1, 0, true, 0, false, 1},
    {"deflate_grey16_le", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 16, 1, 40, "image",
     "/BitsPerComponent 16", false, 0, 0, 0, MSB, 1, false, 1, 0, false, 0, false, 1},
    {"none_rgb16_le", COMPRESSION_NONE, PHOTOMETRIC_RGB, 16, 3, 16, "image", "/BitsPerComponent 16", false, 0, 0, 0,
     MSB, 1, false, 1, 0, false, 0, false, 1},
    {"none_rgb16_be", COMPRESSION_NONE, PHOTOMETRIC_RGB, 16, 3, 16, "image", "/BitsPerComponent 16", false, 0, 0, 0,
     MSB, 1, false, 1, 0, true, 0, false, 1},
    // Alpha as a soft mask: taken from the samples, or decoded first.
    {"none_rgba", COMPRESSION_NONE, PHOTOMETRIC_RGB, 8, 4, 40, "image", "/SMask", false, 0, 0, 0, MSB, 1, false, 1,
     0, false, EXTRASAMPLE_UNASSALPHA, false, 1},
    {"none_greya_associated", COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 8, 2, 40, "image", "/SMask", false, 0, 0, 0,
     MSB, 1, false, 1, 0, false, EXTRASAMPLE_ASSOCALPHA, false, 1},
    {"lzw_rgba", COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 4, 40, "image", "/SMask", false, 0, 0, 0, MSB, 1, false, 1,
     0, false, EXTRASAMPLE_UNASSALPHA, false, 1},
    {"none_lab", COMPRESSION_NONE, PHOTOMETRIC_CIELAB, 8, 3, 40, "image", "/Lab", false, 0, 0, 0, MSB, 1, false, 1,
     0, false, 0, false},
    {"lzw_rgb_icc", COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 3, 40, "image", "/ICCBased", true, 0, 0, 0, MSB, 1, false,
     1, 0, false, 0, true, 1},
    // Tiles: each its own image at its place, cut at the page's edge.
    {"lzw_tiles", COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 3, 0, "image", "/LZWDecode", true, 100, 100, 0, MSB, 2,
     false, 1, 32},
    {"jpeg_tiles", COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 8, 3, 0, "jpeg", "/DCTDecode", true, 150, 150, 0, MSB, 1,
     false, 1, 32},
    {"g4_tiles_be", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1, 0, "ccitt", "/CCITTFaxDecode", true, 200,
     200, 0, MSB, 1, false, 1, 32, true},
    {"none_grey_tiles", COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 8, 1, 0, "image", "/FlateDecode", false, 0, 0, 0,
     MSB, 1, false, 1, 16},
    // An archival file has no LZW: strips and tiles go in with Flate, predictor kept.
    {"lzw_rgb_predictor_pdfa", COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 3, 16, "image", "/FlateDecode", false, 100, 100,
     0, MSB, 2, false, 1, 0, false, 0, false, -1, true},
    {"palette_lzw_pdfa", COMPRESSION_LZW, PHOTOMETRIC_PALETTE, 8, 1, 40, "image", "/Indexed", false, 100, 100, 0, MSB,
     1, false, 1, 0, false, 0, false, -1, true},
    {"lzw_tiles_pdfa", COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 3, 0, "image", "/FlateDecode", false, 100, 100, 0, MSB, 2,
     false, 1, 32, false, 0, false, -1, true},
};

constexpr uint32_t kW = 72, kH = 40;
const char* const kIccProfile = "/usr/share/color/icc/ghostscript/srgb.icc";

// A page with edges and gradients: every coding has something to keep.
// One sample of the page.
uint32_t Sample(const TKind& K, uint32_t X, uint32_t Y, uint16_t C) {
  if (K.Alpha != 0 && C == K.Samples - 1) return X < 10 ? 255 : X < 20 ? 0 : (X * 7 + Y * 3) % 256;
  uint32_t v = C == 0 ? X * 3 + Y : C == 1 ? (X / 9 % 2) * 180 + Y : 255 - Y * 5;
  // a* and b* signed, within the colours sRGB can show.
  if (K.Photometric == PHOTOMETRIC_CIELAB && C > 0) v = uint32_t(int((X * 3 + Y * 5 + C * 7) % 48) - 24);
  v &= 0xFF;
  // Colour multiplied by alpha, as associated alpha stores it.
  if (K.Alpha == EXTRASAMPLE_ASSOCALPHA) v = v * Sample(K, X, Y, uint16_t(K.Samples - 1)) / 255;
  return K.Bits == 16 ? v << 8 | ((X * 37 + C) & 0xFF) : v;
}

// Pixel (X, Y) of the page as its samples in a row or tile buffer.
void PutPixel(const TKind& K, uint8_t* Row, uint32_t X, uint32_t Y) {
  if (K.Bits == 1) {
    const bool on = ((X / 5 + Y / 3) % 3 == 0) || (X > 50 && Y > 20);
    if (on) Row[X / 8] |= uint8_t(0x80 >> (X % 8));
    return;
  }
  for (uint16_t c = 0; c < K.Samples; ++c) {
    const uint32_t v = Sample(K, X, Y, c);
    if (K.Bits == 16) {
      const uint16_t w = uint16_t(v);
      std::memcpy(Row + (size_t(X) * K.Samples + c) * 2, &w, 2);
    } else {
      Row[X * K.Samples + c] = uint8_t(v);
    }
  }
}

bool MakeFixture(const std::string& Path, const TKind& K) {
  TIFF* t = TIFFOpen(Path.c_str(), K.BigEndian ? "wb" : "wl");
  if (t == nullptr) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, K.Bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, K.Samples);
  TIFFSetField(t, TIFFTAG_COMPRESSION, K.Compression);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, K.Photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (K.Tile == 0) TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, K.RowsPerStrip);
  if (K.Tile != 0) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, K.Tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, K.Tile);
  }
  TIFFSetField(t, TIFFTAG_FILLORDER, K.FillOrder);
  if (K.Orientation != 1) TIFFSetField(t, TIFFTAG_ORIENTATION, K.Orientation);
  if (K.Alpha != 0) {
    const uint16_t extra = K.Alpha;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  std::vector<uint8_t> icc;
  if (K.Icc) {
    icc = pgtest::ReadFileBytes(kIccProfile);
    if (icc.empty()) return false;
    TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
  }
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
  if (K.Tile != 0) {
    const size_t rowBytes = (size_t(K.Tile) * K.Bits * K.Samples + 7) / 8;
    std::vector<uint8_t> tile(rowBytes * K.Tile);
    for (uint32_t ty = 0; ty < kH; ty += K.Tile)
      for (uint32_t tx = 0; tx < kW; tx += K.Tile) {
        std::fill(tile.begin(), tile.end(), 0);
        for (uint32_t y = ty; y < std::min(ty + K.Tile, kH); ++y)
          for (uint32_t x = tx; x < std::min(tx + K.Tile, kW); ++x) {
            // Tile-relative: the pixel's place in the tile, its value from the page.
            std::vector<uint8_t> row((kW * K.Bits * K.Samples + 7) / 8 + 8);
            PutPixel(K, row.data(), x, y);
            const size_t bits = size_t(K.Bits) * K.Samples;
            for (size_t b = 0; b < bits; ++b) {
              const size_t from = x * bits + b, to = (x - tx) * bits + b;
              if (row[from / 8] & (0x80 >> (from % 8))) tile[(y - ty) * rowBytes + to / 8] |= uint8_t(0x80 >> (to % 8));
            }
          }
        if (TIFFWriteTile(t, tile.data(), tx, ty, 0, 0) < 0) {
          TIFFClose(t);
          return false;
        }
      }
    TIFFClose(t);
    return true;
  }
  std::vector<uint8_t> row(size_t((kW * K.Bits * K.Samples + 7) / 8));
  for (uint32_t y = 0; y < kH; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (uint32_t x = 0; x < kW; ++x) PutPixel(K, row.data(), x, y);
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) {
      TIFFClose(t);
      return false;
    }
  }
  TIFFClose(t);
  return true;
}

using pgtest::HaveTool;
using pgtest::Shell;

struct TListed {
  std::string Type, Encoding;  // "image" or "smask"; "ccitt", "jpeg", "image", ...
  int Object = 0;
};

// The image objects of a PDF as pdfimages lists them.
std::vector<TListed> ListImages(const std::string& Pdf) {
  int status = 0;
  std::istringstream in(Shell("pdfimages -list " + Pdf, status));
  std::vector<TListed> images;
  std::string line;
  for (int n = 0; std::getline(in, line); ++n) {
    if (n < 2) continue;  // the heading and its rule
    std::istringstream f(line);
    std::string page, num, type, width, height, color, comp, bpc, enc, interp;
    int object = 0;
    f >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >> object;
    images.push_back({type, enc, object});
  }
  return images;
}

// Strip or tile N as stored (JPEG: with its tables).
std::vector<uint8_t> StoredStrip(const std::string& Path, uint32_t Strip) {
  std::vector<uint8_t> bytes;
  if (TIFF* t = TIFFOpen(Path.c_str(), "r")) {
    const bool tiled = TIFFIsTiled(t);
    uint64_t* counts = nullptr;
    TIFFGetField(t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
    const tmsize_t n = counts != nullptr ? tmsize_t(counts[Strip]) : 0;
    bytes.resize(size_t(std::max<tmsize_t>(n, 0)));
    if (n > 0) tiled ? TIFFReadRawTile(t, Strip, bytes.data(), n) : TIFFReadRawStrip(t, Strip, bytes.data(), n);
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
  doc.MIO().SavePdfA = k.Archival;
  ASSERT_TRUE(PgSaveDocument(doc, pdf, reason)) << reason;

  int status = 0;
  const std::string check = Shell("qpdf --check " + pdf, status);
  EXPECT_EQ(status, 0) << check;
  // One image a strip or tile where they pass through (tiles also where
  // they do not), each with its soft mask.
  auto listed = ListImages(pdf);
  std::vector<TListed> images;
  int masks = 0;
  for (const TListed& i : listed) {
    if (i.Type == "smask") {
      ++masks;
    } else {
      images.push_back(i);
    }
  }
  uint32_t blocks = 1;
  if (k.Tile != 0 && !k.Edited) {
    blocks = ((kW + k.Tile - 1) / k.Tile) * ((kH + k.Tile - 1) / k.Tile);
  } else if (!k.Edited && (k.PassThrough || k.Archival)) {
    blocks = (kH + k.RowsPerStrip - 1) / k.RowsPerStrip;
  }
  // The writer's JPEG strips of an edited page, as bands.
  if (k.Edited && k.Compression == COMPRESSION_JPEG) blocks = uint32_t(std::max<size_t>(images.size(), 1));
  ASSERT_EQ(images.size(), blocks);
  EXPECT_EQ(masks, k.Alpha != 0 ? int(blocks) : 0);
  for (uint32_t s = 0; s < blocks; ++s) {
    EXPECT_EQ(images[s].Encoding, k.Encoding);
    const std::string dict = Shell("qpdf --show-object=" + std::to_string(images[s].Object) + " " + pdf, status);
    EXPECT_NE(dict.find(k.Filter), std::string::npos) << dict;
    if (k.Archival) {
      EXPECT_EQ(dict.find("/LZWDecode"), std::string::npos) << dict;
    }
    if (!k.PassThrough) continue;
    const std::string raw = (fDir / "raw.bin").string();
    Shell("qpdf --show-object=" + std::to_string(images[s].Object) + " --raw-stream-data " + pdf + " > " + raw, status);
    EXPECT_EQ(pgtest::ReadFileBytes(raw), StoredStrip(tif, s)) << "block " << s;
  }

  // L*a*b* samples as PDF's Lab takes them: a* and b* offset by 128
  // instead of signed. Checked as decoded, not rendered: renderers and
  // libtiff turn them into RGB each their own way (Ghostscript 10.0 draws
  // black as grey 50, poppler and libtiff differ by up to 95 levels).
  if (k.Photometric == PHOTOMETRIC_CIELAB) {
    const std::string samples = (fDir / "samples.bin").string();
    Shell("qpdf --show-object=" + std::to_string(images[0].Object) + " --filtered-stream-data " + pdf + " > " +
              samples,
          status);
    std::vector<uint8_t> want;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x)
        for (uint16_t c = 0; c < 3; ++c) want.push_back(uint8_t(Sample(k, x, y, c) ^ (c > 0 ? 0x80 : 0)));
    EXPECT_EQ(pgtest::ReadFileBytes(samples), want);
    return;
  }

  // Rendered at the page's resolution, pixel for pixel.
  // Grey pages too through ppmraw: pgmraw takes one level off some grey
  // samples, ppmraw none.
  const bool grey = k.Bits == 1;
  const std::string pnm = (fDir / "page.pnm").string();
  const bool across = k.Orientation >= 5;
  float dx = k.DpiX > 0 ? k.DpiX : 72, dy = k.DpiY > 0 ? k.DpiY : 72;
  if (across) std::swap(dx, dy);
  std::ostringstream gs;
  gs << "gs -q -dSAFER -dBATCH -dNOPAUSE -dNOINTERPOLATE -dUseFastColor -sDEVICE=" << (grey ? "pgmraw" : "ppmraw") << " -r" << dx
     << "x" << dy << " -sOutputFile=" << pnm << " " << pdf;
  const std::string gsOut = Shell(gs.str(), status);
  ASSERT_EQ(status, 0) << gsOut;
  int channels = 0, w = 0, h = 0;
  std::vector<uint8_t> ours;
  ASSERT_TRUE(ReadPnm(pnm, channels, w, h, ours));
  ASSERT_EQ(w, int(across ? kH : kW));
  ASSERT_EQ(h, int(across ? kW : kH));
  const pgtest::TLibtiffReference ref = pgtest::ReadLibtiffReference(tif, 0);
  ASSERT_TRUE(ref.Ok);
  const int tolerance = k.Tolerance >= 0 ? k.Tolerance : k.Compression == COMPRESSION_JPEG ? 2 : 0;
  int beyond = 0, worst = 0;
  for (int Y = 0; Y < h; ++Y)
    for (int X = 0; X < w; ++X) {
      // The stored pixel shown at (X, Y).
      const int W = int(kW) - 1, H = int(kH) - 1;
      int x = X, y = Y;
      switch (k.Orientation) {
        case 2: x = W - X; break;
        case 3: x = W - X; y = H - Y; break;
        case 4: y = H - Y; break;
        case 5: x = Y; y = X; break;
        case 6: x = Y; y = H - X; break;
        case 7: x = W - Y; y = H - X; break;
        case 8: x = W - Y; y = X; break;
        default: break;
      }
      const uint32_t pixel = ref.Pixels[size_t(y) * kW + size_t(x)];
      const int alpha = ref.Alpha != 0 ? int(pixel >> 24) : 255;
      for (int c = 0; c < channels; ++c) {
        int want = int((pixel >> (8 * c)) & 0xFF);
        // Over white, as Ghostscript renders it.
        if (ref.Alpha != 0) want = (ref.Straight ? want * alpha / 255 : want) + 255 - alpha;
        const int got = ours[(size_t(Y) * size_t(w) + size_t(X)) * size_t(channels) + size_t(c)];
        worst = std::max(worst, std::abs(want - got));
        if (std::abs(want - got) > tolerance) ++beyond;
      }
    }
  EXPECT_EQ(beyond, 0) << "largest difference " << worst;
}

// A page of Kind with the document tags of a scan: a name with XML's
// special characters in UTF-8, an artist in Latin-1.
void WriteTaggedPage(const std::string& Tif, const TKind& Kind) {
  ASSERT_TRUE(MakeFixture(Tif, Kind));
  TIFF* t = TIFFOpen(Tif.c_str(), "r+");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_DOCUMENTNAME, "M\xC3\xBCller & S\xC3\xB6hne <lease>");
  TIFFSetField(t, TIFFTAG_ARTIST, "Ren\xE9 (records)");
  TIFFSetField(t, TIFFTAG_DATETIME, "2024:03:05 14:07:09");
  TIFFSetField(t, TIFFTAG_SOFTWARE, "Scanner 2.1");
  TIFFRewriteDirectory(t);
  TIFFClose(t);
}

// pdfinfo's fields: "Name: value" lines.
std::string Field(const std::string& Info, const std::string& Name) {
  const std::string text = "\n" + Info;
  const size_t at = text.find("\n" + Name + ":");
  if (at == std::string::npos) return {};
  const size_t from = text.find_first_not_of(' ', at + Name.size() + 2);
  return text.substr(from, text.find('\n', from) - from);
}

class PdfMetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"qpdf", "pdfinfo", "xmllint", "gs"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    fDir = fs::temp_directory_path() / ("pg-pdfmeta-" + std::to_string(::getpid()));
    fs::create_directories(fDir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(fDir, ec);
  }
  // The first page's tags through a save (archival or not): pdfinfo's
  // fields and the XMP packet, which must be well-formed XML.
  void Save(const std::vector<TKind>& Pages, bool Archival, std::string& Info, std::string& Xmp) {
    TPgThumbList doc;
    std::string reason;
    for (size_t i = 0; i < Pages.size(); ++i) {
      const std::string tif = (fDir / ("p" + std::to_string(i) + ".tif")).string();
      if (i == 0) {
        WriteTaggedPage(tif, Pages[i]);
      } else {
        ASSERT_TRUE(MakeFixture(tif, Pages[i]));
      }
      if (i == 0) {
        ASSERT_TRUE(PgOpenDocument(doc, tif, reason)) << reason;
      } else {
        doc.PutFrame(int(i), PgStoredFrameFromFile(doc.Frames(), tif, 0));
      }
    }
    ASSERT_EQ(doc.ImageCount(), int(Pages.size()));
    doc.MIO().SavePdfA = Archival;
    ASSERT_TRUE(PgSaveDocument(doc, Pdf(), reason)) << reason;
    int status = 0;
    const std::string check = Shell("qpdf --check " + Pdf(), status);
    EXPECT_EQ(status, 0) << check;
    Info = Shell("pdfinfo -isodates " + Pdf(), status);
    Xmp = Shell("pdfinfo -meta " + Pdf(), status);
    const std::string xml = (fDir / "meta.xml").string();
    { std::ofstream(xml, std::ios::binary) << Xmp; }
    const std::string lint = Shell("xmllint --noout " + xml, status);
    EXPECT_EQ(status, 0) << lint << Xmp;
  }
  std::string Pdf() const { return (fDir / "doc.pdf").string(); }
  fs::path fDir;
};

// Title, Author, CreationDate and Producer from the first page's document
// name, artist, date and software, alike in the Info dictionary (UTF-16
// where not ASCII) and in the XMP packet (escaped); ModDate is the save's
// time in both. A file that is not archival says nothing of PDF/A.
TEST_F(PdfMetadataTest, FirstPageTagsBecomeTheInfoAndTheXMP) {
  std::string info, xmp;
  Save({kKinds[0]}, false, info, xmp);
  EXPECT_EQ(Field(info, "Title"), "M\xC3\xBCller & S\xC3\xB6hne <lease>");
  EXPECT_EQ(Field(info, "Author"), "Ren\xC3\xA9 (records)");
  EXPECT_EQ(Field(info, "Producer"), "Scanner 2.1");
  EXPECT_EQ(Field(info, "Creator"), "Pagrove");
  EXPECT_EQ(Field(info, "CreationDate"), "2024-03-05T14:07:09Z");
  const std::string modified = Field(info, "ModDate");
  EXPECT_EQ(modified.size(), 20u) << info;
  for (const std::string& element :
       {std::string("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">M\xC3\xBCller &amp; S\xC3\xB6hne &lt;lease&gt;</rdf:li>"),
        std::string("<dc:creator><rdf:Seq><rdf:li>Ren\xC3\xA9 (records)</rdf:li></rdf:Seq></dc:creator>"),
        std::string("<xmp:CreateDate>2024-03-05T14:07:09</xmp:CreateDate>"),
        "<xmp:ModifyDate>" + modified + "</xmp:ModifyDate>", std::string("<xmp:CreatorTool>Pagrove</xmp:CreatorTool>"),
        std::string("<pdf:Producer>Scanner 2.1</pdf:Producer>")})
    EXPECT_NE(xmp.find(element), std::string::npos) << element << "\n" << xmp;
  EXPECT_EQ(xmp.find("pdfaid"), std::string::npos);
  int status = 0;
  EXPECT_EQ(Shell("qpdf --show-object=trailer " + Pdf(), status).find("/OutputIntents"), std::string::npos);
}

// An archival file: the XMP says PDF/A-2b, the catalog's output intent
// holds an sRGB profile, the trailer an ID, and nothing PDF/A forbids is in
// the file (LZW, encryption, transparency groups, JavaScript, embedded
// files); Info and XMP agree as PDF/A asks.
TEST_F(PdfMetadataTest, AnArchivalFileIsIdentifiedAndCarriesAnSRGBOutputIntent) {
  const TKind& lzw = *std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [](const TKind& K) { return std::string(K.Name) == "lzw_rgb_predictor"; });
  const TKind& jpeg = *std::find_if(std::begin(kKinds), std::end(kKinds),
                                    [](const TKind& K) { return std::string(K.Name) == "jpeg_ycbcr"; });
  const TKind cmyk = {"deflate_cmyk", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_SEPARATED, 8, 4, 40, "image",
                      "/DeviceCMYK", true};
  std::string info, xmp;
  Save({kKinds[0], lzw, jpeg, cmyk}, true, info, xmp);
  EXPECT_EQ(Field(info, "Pages"), "4");
  for (const char* element : {"<pdfaid:part>2</pdfaid:part>", "<pdfaid:conformance>B</pdfaid:conformance>",
                                     "<pdf:Producer>Scanner 2.1</pdf:Producer>"})
    EXPECT_NE(xmp.find(element), std::string::npos) << element << "\n" << xmp;
  int status = 0;
  const std::string trailer = Shell("qpdf --show-object=trailer " + Pdf(), status);
  EXPECT_NE(trailer.find("/ID [ <"), std::string::npos) << trailer;
  // Every object in plain text (the image data left as it is).
  const std::string qdf = (fDir / "doc.qdf").string();
  Shell("qpdf --qdf --object-streams=disable --stream-data=preserve " + Pdf() + " " + qdf, status);
  ASSERT_EQ(status, 0);
  const std::vector<uint8_t> bytes = pgtest::ReadFileBytes(qdf);
  const std::string text(bytes.begin(), bytes.end());
  for (const char* forbidden : {"/LZWDecode", "/Encrypt", "/Group", "/JavaScript", "/EmbeddedFiles", "/Interpolate true"})
    EXPECT_EQ(text.find(forbidden), std::string::npos) << forbidden;
  for (const char* needed : {"/Type /OutputIntent", "/S /GTS_PDFA1", "/OutputConditionIdentifier (sRGB IEC61966-2.1)",
                             "/Type /Metadata", "/Subtype /XML"})
    EXPECT_NE(text.find(needed), std::string::npos) << needed;
  // The profile: an ICC display profile of RGB, version 2, whole (objects
  // numbered as in the plain copy).
  const size_t at = text.find("/DestOutputProfile ");
  ASSERT_NE(at, std::string::npos);
  const int object = std::atoi(text.c_str() + at + 19);
  const std::string icc = (fDir / "profile.icc").string();
  Shell("qpdf --show-object=" + std::to_string(object) + " --filtered-stream-data " + qdf + " > " + icc, status);
  const std::vector<uint8_t> p = pgtest::ReadFileBytes(icc);
  ASSERT_GE(p.size(), 128u);
  EXPECT_EQ(size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3], p.size());
  EXPECT_EQ(p[8], 2);
  EXPECT_EQ(std::string(p.begin() + 12, p.begin() + 24), "mntrRGB XYZ ");
  EXPECT_EQ(std::string(p.begin() + 36, p.begin() + 40), "acsp");
  const std::string dict = Shell("qpdf --show-object=" + std::to_string(object) + " " + qdf, status);
  EXPECT_NE(dict.find("/N 3"), std::string::npos) << dict;

  // The CMYK page is in a CMYK profile (its DefaultCMYK) that shows it as a
  // reader shows device CMYK without one: within five levels of libtiff's
  // plain conversion (the profile's table has nine points a channel; the
  // same page as device CMYK, Ghostscript's own profile, is 81 levels off).
  const size_t cmykAt = text.find("/DefaultCMYK ");
  ASSERT_NE(cmykAt, std::string::npos);
  EXPECT_EQ(text.find("/DefaultCMYK ", cmykAt + 1), std::string::npos);  // that page only
  const std::string space = Shell("qpdf --show-object=" + std::to_string(std::atoi(text.c_str() + cmykAt + 13)) + " " + qdf, status);
  ASSERT_NE(space.find("/ICCBased "), std::string::npos) << space;
  const int cmykProfile = std::atoi(space.c_str() + space.find("/ICCBased ") + 10);
  Shell("qpdf --show-object=" + std::to_string(cmykProfile) + " --filtered-stream-data " + qdf + " > " + icc, status);
  const std::vector<uint8_t> c = pgtest::ReadFileBytes(icc);
  ASSERT_GE(c.size(), 128u);
  EXPECT_EQ(c[8], 2);
  EXPECT_EQ(std::string(c.begin() + 12, c.begin() + 24), "scnrCMYKLab ");
  const std::string pnm = (fDir / "cmyk.ppm").string();
  const std::string gs = Shell("gs -q -dSAFER -dBATCH -dNOPAUSE -dNOINTERPOLATE -sDEVICE=ppmraw -r72 -dFirstPage=4 "
                               "-dLastPage=4 -sOutputFile=" + pnm + " " + Pdf(), status);
  ASSERT_EQ(status, 0) << gs;
  int channels = 0, w = 0, h = 0;
  std::vector<uint8_t> shown;
  ASSERT_TRUE(ReadPnm(pnm, channels, w, h, shown));
  ASSERT_EQ(w * h, int(kW * kH));
  const pgtest::TLibtiffReference ref = pgtest::ReadLibtiffReference((fDir / "p3.tif").string(), 0);
  ASSERT_TRUE(ref.Ok);
  int worst = 0;
  for (uint32_t i = 0; i < kW * kH; ++i)
    for (int k = 0; k < 3; ++k)
      worst = std::max(worst, std::abs(int((ref.Pixels[i] >> (8 * k)) & 0xFF) - shown[size_t(i) * 3 + size_t(k)]));
  EXPECT_LE(worst, 5);
}

// An archival file's LZW pages are made Flate on the page pool: the image
// streams, in page order, are the same as from one thread.
TEST_F(PdfMetadataTest, ArchivalLZWPagesRecodedInParallelAreThoseOfOneThread) {
  const TKind& lzw = *std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [](const TKind& K) { return std::string(K.Name) == "lzw_rgb_predictor"; });
  const auto streams = [&](int Threads) {
    PgSetThreadCount(Threads);
    std::string info, xmp;
    Save({lzw, lzw, lzw, lzw, lzw, lzw}, true, info, xmp);
    PgSetThreadCount(0);
    int status = 0;
    std::vector<std::string> all;
    for (const auto& image : ListImages(Pdf()))
      all.push_back(Shell("qpdf --show-object=" + std::to_string(image.Object) + " --raw-stream-data " + Pdf(), status));
    return all;
  };
  const std::vector<std::string> one = streams(1);
  EXPECT_EQ(one.size(), 6 * ((kH + lzw.RowsPerStrip - 1) / lzw.RowsPerStrip));
  EXPECT_EQ(streams(4), one);
}

// TIFF's text fields and dates as PDF and XMP take them.
TEST(PdfMetadataText, TIFFFieldsAsTextAndDates) {
  struct TText {
    std::string In, Utf8, PdfString;
  };
  const std::string cafe("\xFE\xFF\0C\0a\0f\0\xE9", 10);
  const TText texts[] = {
      {"Lease (draft) \\ 2", "Lease (draft) \\ 2", "Lease (draft) \\ 2"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9", cafe},                      // UTF-8
      {"Caf\xE9", "Caf\xC3\xA9", cafe},                          // Latin-1
      {"a\x01" "b\x7F" "c \t ", "ab c", "ab c"},                  // controls out, padding cut
      {std::string("ab\0cd", 5), "ab", "ab"},                    // cut at a NUL
      {"\xF0\x9F\x93\x84", "\xF0\x9F\x93\x84", std::string("\xFE\xFF\xD8\x3D\xDC\xC4", 6)},  // beyond 16 bits
  };
  for (const TText& t : texts) {
    const std::string utf8 = PgTIFFTextAsUtf8(t.In);
    EXPECT_EQ(utf8, t.Utf8) << t.In;
    EXPECT_EQ(PgPdfTextString(utf8), t.PdfString) << t.In;
  }
  EXPECT_EQ(PgXmlEscaped("R&D <\"x\"> 'y'"), "R&amp;D &lt;&quot;x&quot;&gt; &apos;y&apos;");
  struct TDate {
    const char* In;
    const char* Pdf;
    const char* Xmp;
  };
  const TDate dates[] = {
      {"2024:03:05 14:07:09", "D:20240305140709", "2024-03-05T14:07:09"},
      {"    :  :     :  :  ", "", ""},
      {"2024:13:05 14:07:09", "", ""},
      {"2024:03:05 24:00:00", "", ""},
      {"2024:03:05", "", ""},
  };
  for (const TDate& d : dates) {
    EXPECT_EQ(PgPdfDate(d.In), d.Pdf) << d.In;
    EXPECT_EQ(PgXmpDate(d.In), d.Xmp) << d.In;
  }
}

// A JPEG strip that does not start a JPEG stream is not carried over: the
// page is decoded, and as the decoder refuses it the save fails with the
// page named (it wrote an empty image stream and said nothing).
TEST(PdfSaveDamageTest, AJpegStripWithoutItsStartFailsTheSaveWithThePage) {
  const fs::path dir = fs::temp_directory_path() / ("pg-pdfdamage-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string tif = (dir / "page.tif").string(), pdf = (dir / "page.pdf").string();
  const TKind k = *std::find_if(std::begin(kKinds), std::end(kKinds),
                                [](const TKind& K) { return std::string(K.Name) == "jpeg_ycbcr"; });
  ASSERT_TRUE(MakeFixture(tif, k));
  uint64_t offset = 0;
  if (TIFF* t = TIFFOpen(tif.c_str(), "r")) {
    uint64_t* offsets = nullptr;
    if (TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) && offsets != nullptr) offset = offsets[0];
    TIFFClose(t);
  }
  ASSERT_GT(offset, 0u);
  {
    std::fstream f(tif, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    f.write("\0\0", 2);
  }
  TPgThumbList doc;
  std::string reason;
  ASSERT_TRUE(PgOpenDocument(doc, tif, reason)) << reason;
  EXPECT_FALSE(PgSaveDocument(doc, pdf, reason));
  EXPECT_NE(reason.find("page 0"), std::string::npos) << reason;
  EXPECT_FALSE(fs::exists(pdf));
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PdfSaveTest, ::testing::ValuesIn(kKinds),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace

#endif
