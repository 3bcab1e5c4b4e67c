#include "tests/tiff/libtiff_reference.h"

#if __has_include(<tiffio.h>)
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace pgtest {

namespace {

// The messages of the read in progress (libtiff's handlers are global).
TLibtiffReference* gCurrent = nullptr;

void OnError(const char*, const char*, va_list) {
  if (gCurrent != nullptr) ++gCurrent->Errors;
}

void OnWarning(const char* Module, const char* Format, va_list Args) {
  if (gCurrent == nullptr) return;
  char text[512];
  std::vsnprintf(text, sizeof text, Format, Args);
  gCurrent->Warnings += std::string(Module ? Module : "") + ": " + text + "\n";
}

// libtiff 4.5.0's RGBA reader (put16bitbwtile) skips the columns of a
// 16-bit grey tile that lie past the image by that many bytes where it
// means samples: row y of an edge tile w pixels wide in the image, e past
// it, is read from byte y * (2w + e) of the tile instead of y * 2(w + e),
// so every row after the first comes out shifted (measured on a 15 x 15
// page in one 16 x 16 tile: its RGBA equals the tile read that way, pixel
// for pixel). For such pages the reference is built from libtiff's decoded
// tiles instead, with the same rule as its RGBA reader (the high byte of
// each sample; the alpha's high byte, not multiplied in).
bool IsShiftedGrey16Tiles(TIFF* tif) {
  uint16_t bits = 0, spp = 1, photometric = 0, planar = 1;
  uint32_t w = 0, tw = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  return TIFFIsTiled(tif) && TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) && bits == 16 && spp <= 2 && planar == 1 &&
         photometric <= 1 && tw > 0 && w % tw != 0;
}

void ReadGrey16Tiles(TIFF* tif, TLibtiffReference& ref) {
  uint32_t w = 0, h = 0, tw = 0, th = 0;
  uint16_t spp = 1, photometric = 1, extra = 0;
  uint16_t* extraTypes = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes) && extra > 0) ref.Alpha = extraTypes[0];
  ref.Width = w;
  ref.Height = h;
  ref.Straight = true;
  ref.Pixels.assign(size_t(w) * h, 0);
  std::vector<uint16_t> tile(size_t(TIFFTileSize(tif)) / 2 + 1);
  bool ok = true;
  for (uint32_t ty = 0; ty < h && ok; ty += th)
    for (uint32_t tx = 0; tx < w && ok; tx += tw) {
      ok = TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) > 0;
      for (uint32_t y = ty; y < std::min(h, ty + th); ++y)
        for (uint32_t x = tx; x < std::min(w, tx + tw); ++x) {
          const uint16_t* s = &tile[((y - ty) * tw + (x - tx)) * spp];
          uint32_t v = s[0] >> 8;
          if (photometric == 0) v = 255 - v;
          uint32_t a = spp > 1 && ref.Alpha != 0 ? uint32_t(s[1] >> 8) : 255;
          ref.Pixels[size_t(y) * w + x] = v | v << 8 | v << 16 | a << 24;
        }
    }
  ref.Ok = ok && ref.Errors == 0;
}

constexpr uint64_t kLargestBlock = uint64_t(1) << 30;

uint64_t DecodedBlockBytes(TIFF* tif) { return TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif); }

void ReadRGBA(TIFF* tif, bool Damaged, TLibtiffReference& ref) {
  char emsg[1024] = "";
  TIFFRGBAImage img;
  if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, Damaged ? 0 : 1, emsg)) return;
  img.req_orientation = img.orientation;
  ref.Width = img.width;
  ref.Height = img.height;
  ref.Alpha = img.alpha;
  if (uint64_t(img.width) * img.height <= (uint64_t(1) << 26)) {
    ref.Pixels.resize(size_t(img.width) * img.height);
    ref.Ok = TIFFRGBAImageGet(&img, ref.Pixels.data(), img.width, img.height) && (ref.Errors == 0 || Damaged);
    if (Damaged) ref.Ok = true;
  }
  TIFFRGBAImageEnd(&img);
}

}  // namespace

TLibtiffReference ReadLibtiffReference(const std::string& Path, int Index, bool Damaged) {
  TLibtiffReference ref;
  gCurrent = &ref;
  const TIFFErrorHandler oldError = TIFFSetErrorHandler(OnError);
  const TIFFErrorHandler oldWarning = TIFFSetWarningHandler(OnWarning);
  if (TIFF* tif = TIFFOpen(Path.c_str(), "r")) {
    if (!TIFFSetDirectory(tif, tdir_t(Index))) {
    } else if (DecodedBlockBytes(tif) > kLargestBlock) {
      // No reference: libtiff would allocate the block's decoded size, which
      // a hostile header makes hundreds of gigabytes.
    } else if (IsShiftedGrey16Tiles(tif)) {
      ReadGrey16Tiles(tif, ref);
    } else {
      ReadRGBA(tif, Damaged, ref);
    }
    TIFFClose(tif);
  }
  TIFFSetErrorHandler(oldError);
  TIFFSetWarningHandler(oldWarning);
  gCurrent = nullptr;
  return ref;
}

}  // namespace pgtest

#endif  // __has_include(<tiffio.h>)
