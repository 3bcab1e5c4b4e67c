/*
 * Writes small TIFF files on demand for tests to read, through libtiff where it can and byte by
 * byte for old-style JPEG. MakeAll lists named cases, each with a function that writes its file;
 * nothing touches the disk until FixtureFile is asked for a case. FixtureFile then writes into a
 * temporary folder of the process and returns the same path on later calls. A writer that returns
 * false becomes an empty path. Without tiffio.h the same two public functions remain, with an
 * empty list and an empty path.
 */
#include "tests/tiff/libtiff_fixtures.h"

#if __has_include(<tiffio.h>)
#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/stream.h"
#include "image/bitmap.h"
#include "tests/tiff/reader_test_util.h"
#include "tiff/codec/jpeg.h"

namespace pgtest {

namespace {

namespace fs = std::filesystem;

// The folder of this process's fixtures, removed when the process ends.
struct TFixtureFolder {
  fs::path Path;
  TFixtureFolder() {
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer. On failure
    // Path stays empty, which FixtureFile takes as "no folder".
    std::string t = (fs::temp_directory_path() / "pg-fixtures-XXXXXX").string();
    if (mkdtemp(t.data()) != nullptr) Path = t;
  }
  ~TFixtureFolder() {
    // The error_code form keeps a failed removal from throwing out of a destructor, which would
    // end the process.
    std::error_code ec;
    if (!Path.empty()) fs::remove_all(Path, ec);
  }
};

// A stand-in for any pixel data: fixed, varied, and different in every
// sample position.
uint8_t Pattern(int x, int y, int s) {
  // The products wrap in unsigned arithmetic, which is well defined. The result is a plain ramp
  // with its low five bits disturbed: for x = 0, y = 0, s = 1 the ramp is 60 and v is 9973, whose
  // shift by 13 gives 1, so the byte is 60 ^ 1 = 61.
  uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ uint32_t(s) * 9973u;
  return uint8_t(((x * 7 + y * 5 + s * 60) & 0xFF) ^ ((v >> 13) & 0x1F));
}

// libtiff's complaints while the fixtures are written would only clutter the
// output; they are silenced for the writing.
void Quiet(const char*, const char*, va_list) {}

// Owns the libtiff handle. TIFFClose writes out what is still pending, including the directory, so
// a file is complete only once its TWriter is gone. T is null when the file could not be opened;
// callers test it first. Copying is off because two owners would close the handle twice.
struct TWriter {
  TIFF* T = nullptr;
  explicit TWriter(const std::string& Path, const char* Mode = "w") : T(TIFFOpen(Path.c_str(), Mode)) {}
  ~TWriter() {
    if (T != nullptr) TIFFClose(T);
  }
  TWriter(const TWriter&) = delete;
  TWriter& operator=(const TWriter&) = delete;
};

// Must run before tags that belong to a codec, such as the predictor, the Group 3 options or the
// ZSTD level: libtiff knows those only once the compression is set. The colour map likewise needs
// the bit depth first, since that fixes its length.
void Basic(TIFF* t, uint32_t W, uint32_t H, int Bits, int Samples, int Compression) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, Bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, Samples);
  TIFFSetField(t, TIFFTAG_COMPRESSION, Compression);
}

// ---- YCbCr without JPEG ------------------------------------------------------

struct TYCbCrCase {
  // H and V are the luma samples that share one Cb and Cr pair, across and down.
  int Compression, H, V;
  bool VideoRange;   // ReferenceBlackWhite 16-235 / 16-240 instead of none
  int Positioning;   // 1 centred, 2 co-sited
};

// Data units of H x V luma samples then Cb and Cr, in rows of units; the
// image is not a multiple of the unit in either direction, and strips hold
// two rows of units.
bool WriteYCbCr(const std::string& Path, const TYCbCrCase& c, bool Tiled) {
  const uint32_t W = 37, Ht = 23;
  TWriter w(Path);
  if (!w.T) return false;
  TIFF* t = w.T;
  Basic(t, W, Ht, 8, 3, c.Compression);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, c.H, c.V);
  TIFFSetField(t, TIFFTAG_YCBCRPOSITIONING, c.Positioning);
  if (c.VideoRange) {
    // Black and white pairs for Y, Cb and Cr in turn.
    float rbw[6] = {16, 235, 128, 240, 128, 240};
    TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, rbw);
  }
  // Two rows of units per strip keeps the strip height a multiple of V, so no unit is split
  // between strips: V = 4 gives strips of 8 rows.
  uint32_t blockW = W, blockH = uint32_t(2 * c.V);
  if (Tiled) {
    // TIFF wants tile sides in multiples of 16, which the unit sizes 1, 2 and 4 also divide. The
    // 37 x 23 page then takes 3 x 2 tiles.
    blockW = blockH = 16;
    TIFFSetField(t, TIFFTAG_TILEWIDTH, blockW);
    TIFFSetField(t, TIFFTAG_TILELENGTH, blockH);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, blockH);
  }
  // Builds one strip or tile in the packed order that subsampled YCbCr has in the file: H x V luma
  // bytes, then one Cb and one Cr. A 2 x 2 unit is thus 6 bytes. Coordinates are those of the
  // page, so strips and tiles carry the same picture.
  auto block = [&](uint32_t X0, uint32_t Y0, uint32_t BW, uint32_t BH) {
    std::vector<uint8_t> d;
    // Unit counts round up, so partial units at the edges are written whole: 37 pixels with H = 4
    // give (37 + 3) / 4 = 10 units, the last reaching past the image.
    for (uint32_t uy = 0; uy < (BH + c.V - 1) / c.V; ++uy)
      for (uint32_t ux = 0; ux < (BW + c.H - 1) / c.H; ++ux) {
        for (int j = 0; j < c.V; ++j)
          for (int i = 0; i < c.H; ++i) {
            int x = int(X0 + ux * c.H) + i, y = int(Y0 + uy * c.V) + j;
            // Luma stays within 16 to 235, the range that ReferenceBlackWhite states when
            // VideoRange is set.
            d.push_back(uint8_t(16 + (x * 11 + y * 7 + Pattern(x, y, 0) % 24) % 220));
          }
        // The block origin is a multiple of H and V, so these divisions are exact and give the
        // unit's position on the page. The chroma bytes below run from 38 to 217, inside 16 to
        // 240.
        int ux0 = int(X0 / c.H + ux), uy0 = int(Y0 / c.V + uy);
        d.push_back(uint8_t(128 + ((ux0 * 23 + uy0 * 9) % 180) - 90));
        d.push_back(uint8_t(128 + ((ux0 * 13 + uy0 * 29) % 180) - 90));
      }
    return d;
  };
  if (Tiled) {
    for (uint32_t y = 0; y < Ht; y += blockH)
      for (uint32_t x = 0; x < W; x += blockW) {
        // Edge tiles are built full size, the picture simply running on past the page, because a
        // tile is stored whole.
        std::vector<uint8_t> d = block(x, y, blockW, blockH);
        if (TIFFWriteEncodedTile(t, TIFFComputeTile(t, x, y, 0, 0), d.data(), tmsize_t(d.size())) < 0)
          return false;
      }
  } else {
    for (uint32_t y = 0, s = 0; y < Ht; y += blockH, ++s) {
      // The last strip holds just the rows left: with V = 2 the strips have 4 rows, and the one at
      // row 20 has 3, which still makes two rows of units.
      std::vector<uint8_t> d = block(0, y, W, std::min(blockH, Ht - y));
      if (TIFFWriteEncodedStrip(t, s, d.data(), tmsize_t(d.size())) < 0) return false;
    }
  }
  return true;
}

// ---- CIE L*a*b* ---------------------------------------------------------------

// L* from 0 to 100 down the page, a* and b* over their whole signed range
// across it.
bool WriteLab(const std::string& Path, int Compression, const float* WhitePoint) {
  const uint32_t W = 48, H = 32;
  TWriter w(Path);
  if (!w.T) return false;
  TIFF* t = w.T;
  Basic(t, W, H, 8, 3, Compression);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CIELAB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
  // A null WhitePoint leaves the tag out, so a reader must fall back on its own default. Otherwise
  // it points at two floats, x then y.
  if (WhitePoint != nullptr) TIFFSetField(t, TIFFTAG_WHITEPOINT, WhitePoint);
  std::vector<uint8_t> row(W * 3);
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      // The L* byte spans 0 to 255 for 0 to 100; the last row, 31, gives exactly 255.
      row[x * 3] = uint8_t(y * 255 / (H - 1));
      // CIELAB stores a* and b* as signed bytes. The first column gives -128, stored as 0x80, and
      // the last, x = 47, gives 127, stored as 0x7F.
      row[x * 3 + 1] = uint8_t(int8_t(int(x * 255 / (W - 1)) - 128));
      row[x * 3 + 2] = uint8_t(int8_t(int((x * 7 + y * 11) % 256) - 128));
    }
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return false;
  }
  return true;
}

// ---- no PhotometricInterpretation -------------------------------------------

bool WriteNoPhotometric(const std::string& Path, int Samples, int Bits, int Planar, int Compression) {
  const uint32_t W = 29, H = 13;
  TWriter w(Path);
  if (!w.T) return false;
  TIFF* t = w.T;
  Basic(t, W, H, Bits, Samples, Compression);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, Planar);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, H);
  // Asked after the layout tags, on which the answer depends. With RowsPerStrip equal to the
  // height there is one strip for chunky data, and one per sample for separate planes.
  const int strips = int(TIFFNumberOfStrips(t));
  // Size before compression: chunky 8-bit RGB takes 29 * 3 * 13 = 1131 bytes, one separate plane
  // 377, and one-bit data 4 * 13 = 52.
  const tmsize_t size = TIFFStripSize(t);
  for (int s = 0; s < strips; ++s) {
    std::vector<uint8_t> d(static_cast<size_t>(size));
    // One-bit data alternates three bytes of 0x0F with three of 0xF0. Other depths use the strip
    // number as y, so that separate planes differ and a mixed-up plane order shows.
    for (size_t i = 0; i < d.size(); ++i) d[i] = Bits == 1 ? uint8_t((i / 3) % 2 ? 0xF0 : 0x0F) : Pattern(int(i), s, 0);
    if (TIFFWriteEncodedStrip(t, uint32_t(s), d.data(), size) < 0) return false;
  }
  return true;
}

// ---- One-bit palette pages -------------------------------------------------

// A two-colour palette page (entry 0 pale yellow, entry 1 navy): libtiff's
// fax coder takes the zero bits as white runs, so that they decode to entry 0
// again.
bool WritePalette1(const std::string& Path, int Compression, uint32_t T4Options) {
  const uint32_t W = 61, H = 19;
  TWriter w(Path);
  if (!w.T) return false;
  TIFF* t = w.T;
  Basic(t, W, H, 1, 1, Compression);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, H);
  // The options tag belongs to the Group 3 codec, so it is set for that compression alone;
  // T4Options has no effect with the others.
  if (Compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, T4Options);
  // Colour map entries are 16-bit, and one-bit samples need two in each array.
  uint16_t red[2] = {65535, 4000}, green[2] = {62000, 6000}, blue[2] = {40000, 30000};
  TIFFSetField(t, TIFFTAG_COLORMAP, red, green, blue);
  std::vector<uint8_t> row((W + 7) / 8);
  for (uint32_t y = 0; y < H; ++y) {
    // The row buffer is reused and bits are only OR-ed in, so it must be cleared first. At 61
    // pixels a row has 8 bytes, whose last three bits stay zero.
    std::fill(row.begin(), row.end(), 0);
    for (uint32_t x = 0; x < W; ++x)
      if ((x / 4 + y / 3) % 3 == 0 || x == y) row[x / 8] = uint8_t(row[x / 8] | (0x80 >> (x % 8)));
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return false;
  }
  return true;
}

// ---- 16-bit tiles past the image ------------------------------------------

bool WriteTiled16(const std::string& Path, int Samples, int Compression, bool BigEndian, bool Alpha) {
  const uint32_t W = 37, H = 23, T = 16;
  // "wb" and "wl" fix the byte order of the file. The samples below are given in the machine's own
  // order, and libtiff swaps them where the two differ.
  TWriter w(Path, BigEndian ? "wb" : "wl");
  if (!w.T) return false;
  TIFF* t = w.T;
  Basic(t, W, H, 16, Samples, Compression);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, Samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_TILEWIDTH, T);
  TIFFSetField(t, TIFFTAG_TILELENGTH, T);
  // The predictor tag comes with the compressing codecs used here and is unknown without
  // compression.
  if (Compression != COMPRESSION_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (Alpha) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // One tile of interleaved samples, refilled for each tile.
  std::vector<uint16_t> d(size_t(T) * T * size_t(Samples));
  for (uint32_t ty = 0; ty < H; ty += T)
    for (uint32_t tx = 0; tx < W; tx += T) {
      // The whole tile is filled, also outside the page: at 37 x 23 the last column of tiles has 5
      // real columns and the last row 7 real rows. Sums wrap at 65536: page column 36, row 0,
      // sample 1 gives 61200 + 20000, which wraps to 15664 before the pattern is added.
      for (uint32_t y = 0; y < T; ++y)
        for (uint32_t x = 0; x < T; ++x)
          for (int s = 0; s < Samples; ++s)
            d[(y * T + x) * size_t(Samples) + size_t(s)] =
                uint16_t((tx + x) * 1700 + (ty + y) * 900 + uint32_t(s) * 20000 + Pattern(int(x), int(y), s));
      if (TIFFWriteTile(t, d.data(), tx, ty, 0, 0) < 0) return false;
    }
  return true;
}

// ---- damaged fax data -------------------------------------------------------------

// A bilevel page of blocks and strokes, rows of (Width + 7) / 8 bytes, set
// bit black (MinIsWhite).
std::vector<uint8_t> FaxRows(uint32_t Width, uint32_t Rows) {
  const uint32_t rb = (Width + 7) / 8;
  std::vector<uint8_t> d(size_t(rb) * Rows, 0);
  for (uint32_t y = 0; y < Rows; ++y)
    for (uint32_t x = 0; x < Width; ++x) {
      // Blocks of 5 x 3 pixels, diagonals repeating every 17 pixels, and strokes in columns 11 to
      // 49 of rows 4, 13, 22 and so on.
      bool black = ((x / 5 + y / 3) % 4 == 0) || (x % 17 == y % 17) || (y % 9 == 4 && x > 10 && x < 50);
      // The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1 of the row.
      if (black) d[y * rb + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
  return d;
}

// The page coded by libtiff as one strip: Compression, T4Options.
std::vector<uint8_t> LibtiffFaxStrip(const std::string& Scratch, uint32_t Width, uint32_t Rows, int Compression,
                                     uint32_t T4) {
  {
    // The inner scope closes the writer before the file is opened again; until then the strip's
    // place and size may not be on disk.
    TWriter w(Scratch);
    if (!w.T) return {};
    Basic(w.T, Width, Rows, 1, 1, Compression);
    TIFFSetField(w.T, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(w.T, TIFFTAG_ROWSPERSTRIP, Rows);
    if (Compression == COMPRESSION_CCITTFAX3) TIFFSetField(w.T, TIFFTAG_GROUP3OPTIONS, T4);
    std::vector<uint8_t> rows = FaxRows(Width, Rows);
    if (TIFFWriteEncodedStrip(w.T, 0, rows.data(), tmsize_t(rows.size())) < 0) return {};
  }
  TIFF* t = TIFFOpen(Scratch.c_str(), "r");
  if (t == nullptr) return {};
  // The coded size, not the size of the rows. The raw read below returns the strip without
  // decoding it, ready for a caller to damage.
  std::vector<uint8_t> raw(size_t(TIFFGetStrileByteCount(t, 0)));
  TIFFReadRawStrip(t, 0, raw.data(), tmsize_t(raw.size()));
  TIFFClose(t);
  return raw;
}

// A fax page whose single strip is the given bytes.
bool WriteRawFax(const std::string& Path, uint32_t Width, uint32_t Rows, int Compression, uint32_t T4,
                 const std::vector<uint8_t>& Strip) {
  // An empty strip is how LibtiffFaxStrip reports failure.
  if (Strip.empty()) return false;
  TWriter w(Path);
  if (!w.T) return false;
  Basic(w.T, Width, Rows, 1, 1, Compression);
  TIFFSetField(w.T, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(w.T, TIFFTAG_ROWSPERSTRIP, Rows);
  if (Compression == COMPRESSION_CCITTFAX3) TIFFSetField(w.T, TIFFTAG_GROUP3OPTIONS, T4);
  // A raw write bypasses the coder, so damaged bytes reach the file as given while the tags still
  // promise Width x Rows. The cast is there because libtiff's parameter is not const.
  return TIFFWriteRawStrip(w.T, 0, const_cast<uint8_t*>(Strip.data()), tmsize_t(Strip.size())) >= 0;
}

// ---- old-style JPEG ------------------------------------------------------------------

// libtiff writes no old-style JPEG: the page is put together by hand, a
// complete JPEG stream (libjpeg's, through the engine's encoder) that both
// JPEGInterchangeFormat and the single strip point at, the most common
// layout of such files. The height is not a multiple of the MCU.
bool WriteOldJPEG(const std::string& Path, int Sampling, bool VideoRange) {
  const int W = 45, H = 29;
  pg::TPgBitmap img(W, H, pg::pg24RGB);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = img.Scanline(y) + 3 * x;
      // The largest value here is 44 * 5 + 15 = 235 and the next byte's is 28 * 8 = 224, so
      // neither ramp wraps.
      p[0] = uint8_t(x * 5 + Pattern(x, y, 0) % 16);
      p[1] = uint8_t(y * 8);
      p[2] = uint8_t((x / 6 + y / 5) % 2 ? 230 : 20);
    }
  pg::TPgMemoryStream m;
  pg::TProgressRec progress;
  pg::TPgJPEGEncodeOptions o;
  o.Quality = 90;
  o.ChromaSubsampling = Sampling;  // 0: 2x1, 1: 2x2, 2: 1x1
  if (!pg::EncodeJPEGStream(m, img, o, progress)) return false;
  const std::vector<uint8_t> jpeg = m.Bytes();
  // Must agree with the factors the encoder used for the same Sampling: 0 gives 2 and 1, 1 gives 2
  // and 2, 2 gives 1 and 1. They go into YCbCrSubSampling, tag 530.
  const uint64_t h = Sampling == 2 ? 1 : 2, v = Sampling == 1 ? 2 : 1;
  TTiffBuilder b;
  TPageSpec page;
  // Compression 6 is old-style JPEG. Tags 513 and 514 give the stream's offset and length, and the
  // fixed offset 8 holds only while the JPEG is the first block after the 8-byte header.
  page.Tags = {Long(256, {uint64_t(W)}), Long(257, {uint64_t(H)}), Short(258, {8, 8, 8}), Short(259, {6}),
               Short(262, {6}), Short(277, {3}), Long(278, {uint64_t(H)}), Short(530, {h, v}),
               Long(512, {1}), Long(513, {8}), Long(514, {jpeg.size()})};
  // Type 5 is a rational, so the twelve numbers are six fractions: the same black and white pairs
  // as in WriteYCbCr.
  if (VideoRange) page.Tags.push_back({532, 5, {16, 1, 235, 1, 128, 1, 240, 1, 128, 1, 240, 1}});
  page.Blocks = {jpeg};  // the first block of the file lands at offset 8
  b.Pages = {page};
  std::vector<uint8_t> file = b.Build();
  FILE* f = std::fopen(Path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  // fclose runs whether or not the write succeeded, and its result counts too, because buffered
  // bytes may fail only then.
  return std::fclose(f) == 0 && ok;
}

// ---- ZSTD and WebP ------------------------------------------------------------------

struct TCodecCase {
  int Compression;
  int Bits, Samples;
  int Predictor;   // 1 none
  int Level;       // ZSTD level or WebP quality; 0 the default
  bool Lossless;   // WebP
};

bool WriteCodecPage(const std::string& Path, const TCodecCase& c) {
  // libtiff can be built without some of these codecs. Such a case returns false before a file is
  // created, and FixtureFile then gives an empty path.
  if (!TIFFIsCODECConfigured(uint16_t(c.Compression))) return false;
  const uint32_t W = 45, H = 27;
  TWriter w(Path);
  if (!w.T) return false;
  TIFF* t = w.T;
  Basic(t, W, H, c.Bits, c.Samples, c.Compression);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.Samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // 27 rows make strips of 10, 10 and 7, so the short last strip is covered.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 10);
  // With two or four samples the last one is alpha and has to be declared as an extra sample.
  if (c.Samples == 4 || c.Samples == 2) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (c.Predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, c.Predictor);
  // Level 0 leaves the codec's default in place, here and for WebP.
  if (c.Compression == COMPRESSION_ZSTD && c.Level > 0) TIFFSetField(t, TIFFTAG_ZSTD_LEVEL, c.Level);
  if (c.Compression == COMPRESSION_WEBP) {
    TIFFSetField(t, TIFFTAG_WEBP_LOSSLESS, c.Lossless ? 1 : 0);
    if (c.Level > 0) TIFFSetField(t, TIFFTAG_WEBP_LEVEL, c.Level);
  }
  const size_t sb = size_t(c.Bits / 8);
  std::vector<uint8_t> row(W * size_t(c.Samples) * sb);
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x)
      for (int s = 0; s < c.Samples; ++s) {
        size_t i = (x * size_t(c.Samples) + size_t(s)) * sb;
        // Smooth with some detail, so that lossy WebP stays close.
        int v = int(x * 5 + y * 3 + s * 40) % 256;
        // Alpha falls down the page from 255 in row 0 to 151 in row 26, so it is not constant and
        // does not reach zero.
        if (s == 3 || (c.Samples == 2 && s == 1)) v = 255 - int(y * 4) % 200;
        if (sb == 1) row[i] = uint8_t(v);
        else {
          // Multiplying by 257 stretches a byte over 16 bits, 255 becoming 65535. The pattern then
          // fills the low byte with detail, and the sum may wrap. The copy below keeps the
          // machine's byte order, as libtiff expects.
          uint16_t wv = uint16_t(v * 257 + Pattern(int(x), int(y), s));
          std::memcpy(&row[i], &wv, 2);
        }
      }
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return false;
  }
  return true;
}

constexpr uint32_t fw = 64, fh = 24;  // the damaged fax pages

std::vector<TLibtiffFixture> MakeAll() {
  std::vector<TLibtiffFixture> out;
  // Names must be unique: FixtureFile uses them as file names and would hand a second case the
  // first one's file.
  auto add = [&](const std::string& name, const std::string& kind, bool damaged,
                 std::function<bool(const std::string&)> make) {
    out.push_back({name, kind, damaged, std::move(make)});
  };

  // Every subsampling, each with one of the three compressions, both
  // positionings and with and without ReferenceBlackWhite.
  const int subs[][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {4, 1}, {4, 2}, {4, 4}};
  const int comps[] = {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE};
  const char* compNames[] = {"none", "lzw", "deflate"};
  int k = 0;
  for (const auto& s : subs)
    for (int ci = 0; ci < 3; ++ci, ++k) {
      // k runs over all 21 cases: the range flag flips at every step and the positioning at every
      // second one. With three compressions against a cycle of four, the pairings shift from one
      // subsampling to the next: k = 3 is 2x1, uncompressed, with the range tag and co-sited.
      TYCbCrCase c{comps[ci], s[0], s[1], k % 2 == 1, 1 + (k / 2) % 2};
      std::string name = "ycbcr_" + std::to_string(s[0]) + "x" + std::to_string(s[1]) + "_" + compNames[ci] +
                         (c.VideoRange ? "_refbw" : "") + (c.Positioning == 2 ? "_cosited" : "_centred") + ".tif";
      // c is captured by value, since the writer runs long after this loop has ended.
      add(name, "ycbcr", false, [c](const std::string& p) { return WriteYCbCr(p, c, false); });
    }
  add("ycbcr_2x2_lzw_tiled.tif", "ycbcr", false,
      [](const std::string& p) { return WriteYCbCr(p, {COMPRESSION_LZW, 2, 2, true, 1}, true); });
  add("ycbcr_4x2_none_tiled.tif", "ycbcr", false,
      [](const std::string& p) { return WriteYCbCr(p, {COMPRESSION_NONE, 4, 2, false, 2}, true); });

  // Static because the writers below run after MakeAll has returned and use these arrays by
  // address.
  static const float kD50[2] = {0.3457f, 0.3585f}, kD65[2] = {0.3127f, 0.3290f};
  add("lab_none.tif", "lab", false, [](const std::string& p) { return WriteLab(p, COMPRESSION_NONE, nullptr); });
  add("lab_lzw.tif", "lab", false, [](const std::string& p) { return WriteLab(p, COMPRESSION_LZW, nullptr); });
  add("lab_none_d50.tif", "lab", false, [](const std::string& p) { return WriteLab(p, COMPRESSION_NONE, kD50); });
  add("lab_lzw_d65.tif", "lab", false, [](const std::string& p) { return WriteLab(p, COMPRESSION_LZW, kD65); });

  add("nophotometric_rgb_chunky.tif", "no-photometric", false,
      [](const std::string& p) { return WriteNoPhotometric(p, 3, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE); });
  add("nophotometric_rgb_planar_lzw.tif", "no-photometric", false,
      [](const std::string& p) { return WriteNoPhotometric(p, 3, 8, PLANARCONFIG_SEPARATE, COMPRESSION_LZW); });
  add("nophotometric_gray8.tif", "no-photometric", false,
      [](const std::string& p) { return WriteNoPhotometric(p, 1, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE); });
  // Two samples with neither a photometric tag nor an ExtraSamples tag set by the writer.
  add("nophotometric_gray_alpha.tif", "no-photometric", false,
      [](const std::string& p) { return WriteNoPhotometric(p, 2, 8, PLANARCONFIG_CONTIG, COMPRESSION_PACKBITS); });
  add("nophotometric_bilevel.tif", "no-photometric", false,
      [](const std::string& p) { return WriteNoPhotometric(p, 1, 1, PLANARCONFIG_CONTIG, COMPRESSION_NONE); });
  add("nophotometric_g4.tif", "no-photometric", false,
      [](const std::string& p) { return WriteNoPhotometric(p, 1, 1, PLANARCONFIG_CONTIG, COMPRESSION_CCITTFAX4); });

  add("palette1_none.tif", "palette-1bit", false,
      [](const std::string& p) { return WritePalette1(p, COMPRESSION_NONE, 0); });
  add("palette1_g4.tif", "palette-1bit", false,
      [](const std::string& p) { return WritePalette1(p, COMPRESSION_CCITTFAX4, 0); });
  add("palette1_g3_2d.tif", "palette-1bit", false,
      [](const std::string& p) { return WritePalette1(p, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING); });
  add("palette1_mh.tif", "palette-1bit", false,
      [](const std::string& p) { return WritePalette1(p, COMPRESSION_CCITTRLE, 0); });

  add("tiled16_gray.tif", "tiled16", false,
      [](const std::string& p) { return WriteTiled16(p, 1, COMPRESSION_NONE, false, false); });
  add("tiled16_gray_lzw_be.tif", "tiled16", false,
      [](const std::string& p) { return WriteTiled16(p, 1, COMPRESSION_LZW, true, false); });
  add("tiled16_gray_alpha_deflate.tif", "tiled16", false,
      [](const std::string& p) { return WriteTiled16(p, 2, COMPRESSION_ADOBE_DEFLATE, false, true); });
  add("tiled16_rgb.tif", "tiled16", false,
      [](const std::string& p) { return WriteTiled16(p, 3, COMPRESSION_NONE, true, false); });
  add("tiled16_rgba_lzw.tif", "tiled16", false,
      [](const std::string& p) { return WriteTiled16(p, 4, COMPRESSION_LZW, false, true); });

  // Damaged fax pages, each one strip of a 64 x 24 page as libtiff codes it
  // (in a scratch file beside the fixture), then damaged.
  using THarm = std::function<void(std::vector<uint8_t>&)>;
  // labelComp 0 labels the page with the compression it was coded in. codedWidth changes how wide
  // the rows are coded, while the page is still labelled fw wide.
  auto damaged = [&](const std::string& name, int comp, uint32_t t4, THarm harm, int labelComp = 0,
                     uint32_t codedWidth = fw) {
    // Captured by value, as name, harm and the rest are gone when the fixture is made.
    add(name, "fax-damaged", true, [=](const std::string& p) {
      std::vector<uint8_t> strip = LibtiffFaxStrip(p + ".scratch", codedWidth, fh, comp, t4);
      std::error_code ec;
      fs::remove(p + ".scratch", ec);
      // Checked before harm runs, because the harms index into the strip.
      if (strip.empty()) return false;
      harm(strip);
      return WriteRawFax(p, fw, fh, labelComp ? labelComp : comp, t4, strip);
    });
  };
  // Zero bytes inside a row read as an EOL there (premature EOL).
  damaged("fax_g3_premature_eol.tif", COMPRESSION_CCITTFAX3, 0, [](std::vector<uint8_t>& s) {
    // An EOL is at least eleven zero bits and then a one. Two zero bytes give sixteen, so the next
    // set bit ends the row wherever the decoder stands.
    s[s.size() / 3] = 0;
    s[s.size() / 3 + 1] = 0;
  });
  damaged("fax_g3_2d_premature_eol.tif", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, [](std::vector<uint8_t>& s) {
    s[s.size() / 2] = 0;
    s[s.size() / 2 + 1] = 0;
  });
  // Bytes that are no code words.
  damaged("fax_g3_bad_codes.tif", COMPRESSION_CCITTFAX3, 0, [](std::vector<uint8_t>& s) {
    // The strip keeps its length, and the rows coded before the first changed byte stay intact.
    s[s.size() / 4] = 0x01;
    s[s.size() / 2] = 0x03;
    s[s.size() * 3 / 4] = 0x02;
  });
  damaged("fax_g3_2d_bad_codes.tif", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, [](std::vector<uint8_t>& s) {
    s[s.size() / 3] = 0x01;
    s[s.size() * 2 / 3] = 0x02;
  });
  // Rows coded 40 pixels wide on a page labelled 64: every row runs short.
  damaged("fax_g3_short_rows.tif", COMPRESSION_CCITTFAX3, 0, [](std::vector<uint8_t>&) {}, 0, 40);
  // Modified Huffman data (no EOLs) labelled as Group 3.
  damaged("fax_rle_as_g3.tif", COMPRESSION_CCITTRLE, 0, [](std::vector<uint8_t>&) {}, COMPRESSION_CCITTFAX3);
  // Data cut short.
  damaged("fax_g3_truncated.tif", COMPRESSION_CCITTFAX3, 0, [](std::vector<uint8_t>& s) { s.resize(s.size() / 2); });

  for (int sampling : {0, 1, 2})
    for (bool video : {false, true}) {
      // The order follows the encoder's numbering of ChromaSubsampling, not the order of size.
      const char* names[] = {"2x1", "2x2", "1x1"};
      add(std::string("ojpeg_") + names[sampling] + (video ? "_refbw" : "") + ".tif", "ojpeg", false,
          [=](const std::string& p) { return WriteOldJPEG(p, sampling, video); });
    }

  const TCodecCase codecs[] = {
      {COMPRESSION_ZSTD, 8, 1, 1, 0, false},   {COMPRESSION_ZSTD, 8, 3, 2, 9, false},
      {COMPRESSION_ZSTD, 8, 4, 1, 19, false},  {COMPRESSION_ZSTD, 16, 1, 2, 0, false},
      {COMPRESSION_ZSTD, 16, 3, 1, 3, false},  {COMPRESSION_WEBP, 8, 3, 1, 0, true},
      {COMPRESSION_WEBP, 8, 4, 1, 0, true},    {COMPRESSION_WEBP, 8, 3, 1, 90, false},
      {COMPRESSION_WEBP, 8, 4, 1, 95, false},  {COMPRESSION_LZMA, 8, 3, 2, 0, false},
      {COMPRESSION_LZMA, 16, 1, 1, 0, false},
  };
  for (const TCodecCase& c : codecs) {
    const std::string kind = c.Compression == COMPRESSION_ZSTD ? "zstd" : c.Compression == COMPRESSION_WEBP ? "webp" : "lzma";
    // The name spells out what differs from the defaults: the second case becomes
    // "zstd_8bit_3s_pred2_level9.tif".
    std::string name = kind + "_" +
                       std::to_string(c.Bits) + "bit_" + std::to_string(c.Samples) + "s" +
                       (c.Predictor != 1 ? "_pred" + std::to_string(c.Predictor) : "") +
                       (c.Compression == COMPRESSION_WEBP ? (c.Lossless ? "_lossless" : "_lossy") : "") +
                       (c.Level > 0 ? "_level" + std::to_string(c.Level) : "") + ".tif";
    add(name, kind, false,
        [c](const std::string& p) { return WriteCodecPage(p, c); });
  }
  return out;
}

}  // namespace

const std::vector<TLibtiffFixture>& LibtiffFixtures() {
  // Built once, on the first call; the reference stays valid until the process ends.
  static const std::vector<TLibtiffFixture> all = MakeAll();
  return all;
}

std::string FixtureFile(const TLibtiffFixture& Fixture) {
  // Created on the first call and removed with its files at exit, so returned paths must not be
  // used after that.
  static TFixtureFolder folder;
  if (folder.Path.empty() || !Fixture.Make) return {};
  std::string path = (folder.Path / Fixture.Name).string();
  std::error_code ec;
  if (fs::exists(path, ec)) return path;
  // libtiff's handlers are shared by the whole process, so the previous ones are put back as soon
  // as the file is made.
  TIFFErrorHandler e = TIFFSetErrorHandler(Quiet);
  TIFFErrorHandler w = TIFFSetWarningHandler(Quiet);
  bool ok = Fixture.Make(path);
  TIFFSetErrorHandler(e);
  TIFFSetWarningHandler(w);
  // A partial file must go, or the exists check above would return it as finished on the next
  // call. The writer has already closed it here, and a later call tries again.
  if (!ok) fs::remove(path, ec);
  return ok ? path : std::string();
}

}  // namespace pgtest

#else

namespace pgtest {
// With no libtiff there are no cases, so tests that loop over the list still build and have
// nothing to run.
const std::vector<TLibtiffFixture>& LibtiffFixtures() {
  static const std::vector<TLibtiffFixture> none;
  return none;
}
std::string FixtureFile(const TLibtiffFixture&) { return {}; }
}  // namespace pgtest

#endif
