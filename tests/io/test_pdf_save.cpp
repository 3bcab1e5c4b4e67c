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
  uint16_t Orientation = 1;
  uint32_t Tile = 0;        // tiles of Tile x Tile pixels instead of strips
  bool BigEndian = false;
  uint16_t Alpha = 0;       // EXTRASAMPLE_* of a last sample
  bool Icc = false;         // Ghostscript's sRGB profile in tag 34675
  int Tolerance = -1;       // -1: exact, or two levels for JPEG pages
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
  } else if (!k.Edited && k.PassThrough) {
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
