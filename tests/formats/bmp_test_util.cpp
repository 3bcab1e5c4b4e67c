/*
 * Runs the BMP reader and writer on byte vectors and turns images into a plain form that tests can
 * compare. A read returns its bitmap, parameters and mask together in one TRead, and ToRGBA merges
 * them into the same RGBA layout that MagickRGBA gets from an external convert process. MakeBMP
 * builds input for ReadBytes, while Le16 and Le32 pick fields out of what WriteBytes produced. No
 * state is kept between calls.
 */
#include "tests/formats/bmp_test_util.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/progress.h"
#include "base/stream.h"
#include "formats/bmp.h"
#include "tests/support/test_support.h"

namespace bmptest {

std::unique_ptr<TRead> ReadBytes(const std::vector<uint8_t>& Bytes, bool Native, bool NoFileHeader,
                                 bool ParamsOnly) {
  auto r = std::make_unique<TRead>();
  r->params.NativePixelFormat = Native;
  pg::TPgMemoryStream s(Bytes.data(), int64_t(Bytes.size()));
  bool aborting = false;
  pg::TProgressRec progress(nullptr, nullptr, &aborting);
  r->ok = pg::ReadBMPStream(s, r->bitmap, 0, r->params, progress, ParamsOnly, NoFileHeader, r->mask, false);
  // An abort raised during the read counts as a failure even if the reader returned true.
  r->ok = r->ok && !aborting;
  return r;
}

bool WriteBytes(pg::TPgBitmap& Bitmap, pg::TIOParams& Params, std::vector<uint8_t>& Out,
                bool HandleTransparency) {
  pg::TPgMemoryStream s;
  bool aborting = false;
  pg::TProgressRec progress(nullptr, nullptr, &aborting);
  bool ok = pg::WriteBMPStream(s, Bitmap, Params, progress, HandleTransparency);
  // Out is replaced even when the write failed, so a caller can reuse one buffer.
  Out.assign(s.Data(), s.Data() + s.Size());
  return ok && !aborting;
}

std::vector<uint8_t> ToRGBA(const TRead& r) {
  const pg::TPgBitmap& b = r.bitmap;
  std::vector<uint8_t> out(size_t(b.Width()) * size_t(b.Height()) * 4);
  const pg::TPgBitmap* plane = b.AlphaChannelOpt();
  const bool rgba = b.PixelFormat() == pg::pg32RGB && b.AlphaLocation() == pg::iaRGBA;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      uint8_t* d = &out[(size_t(y) * size_t(b.Width()) + size_t(x)) * 4];
      pg::TRGB c = b.Pixels(x, y);
      d[0] = c.r;
      d[1] = c.g;
      d[2] = c.b;
      d[3] = 255;
      // The mask wins over the fourth byte, and the fourth byte over the separate alpha plane.
      if (r.mask) d[3] = r.mask->GetPixel(x, y);
      else if (rgba) d[3] = b.Scanline(y)[4 * x + 3];
      else if (plane != nullptr) d[3] = plane->Scanline(y)[x];
    }
  return out;
}

bool MagickRGBA(const std::string& Path, int& Width, int& Height, std::vector<uint8_t>& Rgba) {
  char tmpl[] = "/tmp/pgbmpXXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return false;
  // Only the reserved name is needed, since convert opens the file itself. The size goes to its
  // standard output and the pixels to this file.
  close(fd);
  const std::string cmd = "convert '" + Path + "[0]' -depth 8 -print '%w %h' rgba:'" + tmpl + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  bool ok = p != nullptr && fscanf(p, "%d %d", &Width, &Height) == 2;
  // A warning (a file size that does not match, say) gives a non-zero exit
  // with a complete image; the image's size decides.
  if (p != nullptr) pclose(p);
  // pclose has waited for the process to end, so the file is no longer being written.
  if (ok) Rgba = pgtest::ReadFileBytes(tmpl);
  unlink(tmpl);
  return ok && Rgba.size() == size_t(Width) * size_t(Height) * 4;
}

// The at() calls throw on a buffer that is too short instead of reading past its end.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
         uint32_t(b.at(at + 3)) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }

namespace {
void Put(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
}  // namespace

std::vector<uint8_t> MakeBMP(int Width, int Height, int BitCount, uint32_t Compression,
                             const std::vector<pg::TRGB>& Palette, const std::vector<uint8_t>& Pixels,
                             int HeaderSize, int32_t PpmX, int32_t PpmY) {
  std::vector<uint8_t> b;
  const uint32_t offset = uint32_t(14 + HeaderSize + 4 * Palette.size());
  // 19778 is 0x4D42, stored low byte first as the letters "BM".
  Put(b, 19778, 2);
  Put(b, uint32_t(offset + Pixels.size()), 4);
  Put(b, 0, 4);
  Put(b, offset, 4);
  Put(b, uint32_t(HeaderSize), 4);
  Put(b, uint32_t(Width), 4);
  Put(b, uint32_t(Height), 4);
  Put(b, 1, 2);
  Put(b, uint32_t(BitCount), 2);
  Put(b, Compression, 4);
  Put(b, uint32_t(Pixels.size()), 4);
  Put(b, uint32_t(PpmX), 4);
  Put(b, uint32_t(PpmY), 4);
  Put(b, uint32_t(Palette.size()), 4);
  Put(b, 0, 4);
  // Exactly 54 bytes are written so far, which fits a 40-byte header. A larger HeaderSize is
  // filled up with zeros, and a smaller one cuts the fields off.
  b.resize(14 + size_t(HeaderSize), 0);
  for (const pg::TRGB& c : Palette) {
    b.insert(b.end(), {c.b, c.g, c.r, 0});
  }
  b.insert(b.end(), Pixels.begin(), Pixels.end());
  return b;
}

}  // namespace bmptest
