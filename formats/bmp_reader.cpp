// The BMP reader: file and info headers of every version, palettes, bit
// fields, uncompressed rows of 1 to 32 bits and RLE4/RLE8 data.
//
// Every number from the file is checked before it drives an allocation, a
// seek or a loop: the header must fit the stream, the image must pass the
// global size cap, a large image must be backed by data in proportion to its
// size, and the RLE block is never larger than what the stream holds.
#include <algorithm>
#include <array>
#include <cstring>

#include "base/limits.h"
#include "formats/bmp.h"
#include "formats/bmp_internal.h"
#include "image/bitmap.h"
#include "image/ioparams.h"

namespace pg {
namespace {

using bmp::Get16;
using bmp::Get32;

// Above this many bitmap bytes an image must be backed by data in
// proportion to its size (see CoverageOk): a header claiming a huge image in
// a tiny file fails before anything is allocated.
constexpr int64_t kSmallImageBytes = int64_t(16) << 20;
// The largest pixels-per-byte ratio accepted for a large RLE image.
constexpr int64_t kMaxRLEExpansion = 1024;

/// One channel of a bit-field pixel brought to 8 bits as ImageMagick does
/// it: the field with its top bit moved to bit 15 (bits past 16 dropped, a
/// shorter field leaves low bits 0); in 16-bit pixels the high bits then
/// repeat into the low ones (5-bit colour channels, 6-bit green, any field
/// of 8 bits or fewer), in 32-bit pixels an 8-bit colour field or an alpha
/// field of 8 bits or fewer repeats; the 16-bit value is then cut to 8 bits
/// (v / 257). A 5-bit 31 is 255, a 10-bit 1023 is 254, a 7-bit 127 in a
/// 32-bit pixel 253.
struct TChannel {
  enum class TRole { Colour, Green, Alpha };
  uint32_t mask = 0;
  int lead = 0;    // leading zero bits of the mask
  int length = 0;  // bits of the field
  bool wide = false;  // a channel of a 32-bit pixel
  TRole role = TRole::Colour;
  uint8_t Get(uint32_t p) const {
    uint32_t v = uint32_t((uint64_t(p & mask) << lead) >> 16);
    if (!wide) {
      if (length == 5 && role != TRole::Alpha) v |= (v & 0xE000) >> 5;
      if (length == 6 && role == TRole::Green) v |= (v & 0xC000) >> 6;
      if (length <= 8) v |= (v & 0xFF00) >> 8;
    } else if (role == TRole::Alpha ? length <= 8 : length == 8) {
      v |= (v & 0xFF00) >> 8;
    }
    return uint8_t(v / 257);
  }
};

TChannel MakeChannel(uint32_t mask, bool Wide, TChannel::TRole Role) {
  TChannel c;
  c.mask = mask;
  c.wide = Wide;
  c.role = Role;
  if (mask == 0) return c;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  while (shift + c.length < 32 && ((mask >> (shift + c.length)) & 1) != 0) ++c.length;
  while (((mask << c.lead) & 0x80000000u) == 0) ++c.lead;
  return c;
}

TChannel::TRole RoleOf(int Channel) {
  return Channel == 1 ? TChannel::TRole::Green : Channel == 3 ? TChannel::TRole::Alpha : TChannel::TRole::Colour;
}

/// How stored rows become bitmap rows; chosen once per image.
enum class TRowKind { Bits1, Bits1Color, IndexNative, IndexRGB, Gray16, Gray16High, Bits16, RGB24, Native32, RGB32 };

struct TBMPInfo {
  int64_t start = 0;
  int64_t fileSize = 0;
  int64_t pixelOffset = 0;
  int64_t headerSize = 0;
  int64_t width = 0;
  int64_t height = 0;
  bool topDown = false;
  bool core = false;
  int bitCount = 0;
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  int64_t xppm = 0;
  int64_t yppm = 0;
  uint32_t colorsUsed = 0;
  std::array<uint32_t, 4> masks{};
  bool masksAfterHeader = false;
};

class TBMPReader {
 public:
  TBMPReader(TPgStream& Stream, TPgBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress,
             std::unique_ptr<TPgMask>& AlphaMask, bool IgnoreAlpha)
      : fStream(Stream), fBitmap(Bitmap), fParams(Params), fProgress(Progress), fMask(AlphaMask),
        fIgnoreAlpha(IgnoreAlpha) {}

  bool Run(int64_t DataSize, bool ParamsOnly, bool NoFileHeader);
  /// Why Run failed, in a few words.
  const std::string& Reason() const { return fReason; }

 private:
  bool Fail(const char* Reason) {
    if (fReason.empty()) fReason = Reason;
    fProgress.Abort();
    return false;
  }
  bool ReadFileHeader(bool NoFileHeader);
  bool ReadInfoHeader();
  void ParseInfoHeader(const uint8_t* h);
  void ReadPalette();
  void ReadMasksAfterHeader();
  bool Supported() const;
  void SetSampleParams();
  TPgPixelFormat ChooseFormat();
  /// Checked before the allocation: a large image must be backed by data.
  bool CoverageOk(TPgPixelFormat format, int64_t available, int64_t rleSize) const;
  bool DecodeRows();
  void ConvertRow(const uint8_t* src, uint8_t* dst, int y);
  void ConvertRow32(const uint8_t* src, uint8_t* dst, int y);
  void FinishAlpha();
  bool DecodeRLE(int64_t rleSize);
  /// Transparency goes to the mask: 32-bit pixels read as colour, and
  /// 16-bit pixels with an alpha field.
  bool HasAlphaPlane() const {
    if (fIgnoreAlpha) return false;
    return fKind == TRowKind::RGB32 || (fKind == TRowKind::Bits16 && fChannels[3].mask != 0);
  }
  int BitmapRow(int64_t k) const { return int(fInfo.topDown ? k : fInfo.height - 1 - k); }

  TPgStream& fStream;
  TPgBitmap& fBitmap;
  TIOParams& fParams;
  TProgressRec& fProgress;
  std::unique_ptr<TPgMask>& fMask;
  bool fIgnoreAlpha;
  bool fNative = false;
  TBMPInfo fInfo;
  TRowKind fKind = TRowKind::RGB24;
  bool fInvert1 = false;
  std::array<TRGB, 256> fLut{};  // the palette, its first entry beyond its end
  std::array<TChannel, 4> fChannels{};
  bool fAllOpaque = true;
  bool fAllClear = true;
  std::string fReason;
};

bool TBMPReader::ReadFileHeader(bool NoFileHeader) {
  fInfo.start = fStream.Position();
  if (fParams.IsResource || NoFileHeader) {
    fInfo.fileSize = fStream.Size();
    return true;
  }
  uint8_t h[14];
  if (!fStream.ReadExact(h, 14)) return Fail("not a BMP file");
  // An OS/2 bitmap array ("BA") holds whole files one after the other, the
  // first right after the array's 14-byte header; its offsets count from
  // the array's start. The first image is read.
  if (h[0] == 'B' && h[1] == 'A' && !fStream.ReadExact(h, 14)) return Fail("not a BMP file");
  if (Get16(h) != 19778) return Fail("not a BMP file");
  fInfo.fileSize = Get32(h + 2);
  fInfo.pixelOffset = Get32(h + 10);
  return true;
}

void TBMPReader::ParseInfoHeader(const uint8_t* h) {
  TBMPInfo& i = fInfo;
  if (i.core) {
    i.width = Get16(h + 4);
    i.height = Get16(h + 6);
    i.bitCount = Get16(h + 10);
    return;
  }
  i.width = int32_t(Get32(h + 4));
  i.height = int32_t(Get32(h + 8));
  i.bitCount = Get16(h + 14);
  i.compression = Get32(h + 16);
  i.imageSize = Get32(h + 20);
  i.xppm = std::max<int32_t>(0, int32_t(Get32(h + 24)));
  i.yppm = std::max<int32_t>(0, int32_t(Get32(h + 28)));
  i.colorsUsed = Get32(h + 32);
  for (int c = 0; c < 4; ++c) i.masks[c] = Get32(h + 40 + 4 * c);
}

bool TBMPReader::ReadInfoHeader() {
  uint8_t h[64] = {};
  const int64_t headerStart = fStream.Position();
  if (!fStream.ReadExact(h, 4)) return Fail("truncated header");
  fInfo.headerSize = Get32(h);
  // A header smaller than the core header holds no size and no bit count.
  if (fInfo.headerSize < 12) return Fail("bad header size");
  if (fInfo.headerSize > fStream.Size() - headerStart) return Fail("truncated header");
  fParams.FreeColorMap();
  const int64_t take = std::min<int64_t>(fInfo.headerSize, 64) - 4;
  if (!fStream.ReadExact(h + 4, take)) return Fail("truncated header");
  if (fStream.Seek(headerStart + fInfo.headerSize) < 0) return Fail("truncated header");
  TIOBMPVersion version = ioBMP_BM;
  switch (fInfo.headerSize) {
    case 12: version = ioBMP_BMOS2V1; break;
    case 40: version = ioBMP_BM3; break;
    case 56: version = ioBMP_V3; break;
    case 64: version = ioBMP_BMOS2V2; break;
    case 108: version = ioBMP_V4; break;
    case 124: version = ioBMP_V5; break;
    default: break;
  }
  fParams.BMP_Version = version;
  fInfo.core = fInfo.headerSize == 12;
  ParseInfoHeader(h);
  if (fInfo.height < 0) {
    fInfo.topDown = true;
    fInfo.height = -fInfo.height;
  }
  if (fInfo.width < 0) return Fail("negative width");
  fParams.SetWidth(int(std::min<int64_t>(fInfo.width, INT32_MAX)));
  fParams.SetHeight(int(std::min<int64_t>(fInfo.height, INT32_MAX)));
  fParams.OriginalWidth = fParams.Width();
  fParams.OriginalHeight = fParams.Height();
  fParams.UpdateDpi(double(fInfo.xppm) * 0.0254, double(fInfo.yppm) * 0.0254);
  if (fInfo.bitCount >= 1 && fInfo.bitCount <= 8) ReadPalette();
  if (fInfo.compression == 3) {
    // Headers of 52 bytes and more hold the colour masks themselves (56 and
    // more the alpha mask too), except the 64-byte OS/2 header, whose bytes
    // past 40 mean something else.
    const int64_t hs = fInfo.headerSize;
    if (hs < 52 || hs == 64) ReadMasksAfterHeader();
    else if (hs < 56) fInfo.masks[3] = 0;
  }
  return true;
}

void TBMPReader::ReadPalette() {
  const int full = 1 << fInfo.bitCount;
  int count = full;
  if (!fInfo.core && fInfo.colorsUsed != 0 && fInfo.colorsUsed <= 256) count = int(fInfo.colorsUsed);
  const int entry = fInfo.core ? 3 : 4;
  std::vector<uint8_t> raw(size_t(count) * entry, 0);
  fStream.Read(raw.data(), int64_t(raw.size()));  // a short palette keeps black entries
  fParams.InitColorMap(count);
  TRGB* map = fParams.ColorMap();
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = raw.data() + size_t(i) * entry;
    map[i] = TRGB{e[0], e[1], e[2]};
    fLut[size_t(i)] = map[i];
  }
  // An index past the palette's end takes its first entry (ImageMagick's
  // rule for an invalid index).
  for (size_t i = size_t(count); i < fLut.size(); ++i) fLut[i] = fLut[0];
}

void TBMPReader::ReadMasksAfterHeader() {
  if (fInfo.bitCount != 16 && fInfo.bitCount != 32) return;
  uint8_t m[12] = {};
  fStream.Read(m, 12);
  for (int c = 0; c < 3; ++c) fInfo.masks[c] = Get32(m + 4 * c);
  fInfo.masks[3] = 0;
  fInfo.masksAfterHeader = true;
}

// Bit counts and compressions this reader decodes; anything else fails
// instead of loading as an empty image.
bool TBMPReader::Supported() const {
  const int b = fInfo.bitCount;
  switch (fInfo.compression) {
    case 0: return b == 1 || b == 2 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32;
    case 1: return b == 8;
    case 2: return b == 4;
    case 3: return b == 16 || b == 32;
    default: return false;
  }
}

void TBMPReader::SetSampleParams() {
  switch (fInfo.bitCount) {
    case 1: case 2: case 4: case 8:
      fParams.BitsPerSample = fInfo.bitCount;
      fParams.SamplesPerPixel = 1;
      break;
    case 16:
      fParams.BitsPerSample = 5;
      fParams.SamplesPerPixel = 3;
      break;
    case 24:
      fParams.BitsPerSample = 8;
      fParams.SamplesPerPixel = 3;
      break;
    case 32:
      fParams.BitsPerSample = 8;
      fParams.SamplesPerPixel = 4;
      break;
    default: break;
  }
}

TPgPixelFormat TBMPReader::ChooseFormat() {
  const int b = fInfo.bitCount;
  if (b == 1) {
    const int n = fParams.ColorMapCount();
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    fKind = TRowKind::Bits1;
    if (n == 2 && fLut[0] == white && fLut[1] == black) {
      fInvert1 = true;  // pg1g means 1 = white
    } else if (n >= 1 && !(n == 2 && fLut[0] == black && fLut[1] == white)) {
      // Any palette other than black and white (a one-entry palette too)
      // gives its colours, natively as a two-entry palette image; bits
      // beyond a short palette take its first entry.
      fKind = fNative ? TRowKind::IndexNative : TRowKind::Bits1Color;
      return fNative ? pg8p : pg24RGB;
    }
    return pg1g;
  }
  if (b <= 8) {
    fKind = fNative ? TRowKind::IndexNative : TRowKind::IndexRGB;
    return fNative ? pg8p : pg24RGB;
  }
  if (b == 24) {
    fKind = TRowKind::RGB24;
    return pg24RGB;
  }
  if (b == 16) {
    if (fInfo.compression == 0) fInfo.masks = {0x7C00, 0x3E0, 0x1F, 0};
    for (int c = 0; c < 4; ++c) fChannels[size_t(c)] = MakeChannel(fInfo.masks[size_t(c)], false, RoleOf(c));
    const bool all32 = fChannels[0].length == 32 && fChannels[1].length == 32 && fChannels[2].length == 32;
    const bool any32 = fChannels[0].length == 32 || fChannels[1].length == 32 || fChannels[2].length == 32;
    if (fNative && all32) {
      fKind = TRowKind::Gray16;
      return pg16g;
    }
    fKind = any32 ? TRowKind::Gray16High : TRowKind::Bits16;
    return pg24RGB;
  }
  // 32 bits
  if (fInfo.compression != 3) fInfo.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  for (int c = 0; c < 4; ++c) fChannels[size_t(c)] = MakeChannel(fInfo.masks[size_t(c)], true, RoleOf(c));
  if (fInfo.masksAfterHeader) {
    fIgnoreAlpha = true;
    fNative = false;
  }
  fKind = fNative ? TRowKind::Native32 : TRowKind::RGB32;
  return fNative ? pg32RGB : pg24RGB;
}

bool TBMPReader::CoverageOk(TPgPixelFormat format, int64_t available, int64_t rleSize) const {
  const int bits = format == pg1g ? 1 : format == pg8p ? 8 : format == pg16g ? 16 : format == pg32RGB ? 32 : 24;
  const int64_t bitmapBytes = PgRowLen(fInfo.width, bits, 32) * fInfo.height;
  if (bitmapBytes <= kSmallImageBytes) return true;
  if (fInfo.compression == 1 || fInfo.compression == 2)
    return bitmapBytes / std::max<int64_t>(rleSize, 1) <= kMaxRLEExpansion;
  const int64_t stored = PgRowLen(fInfo.width, fInfo.bitCount, 32) * fInfo.height;
  return available >= stored / 2;
}

bool TBMPReader::Run(int64_t DataSize, bool ParamsOnly, bool NoFileHeader) {
  if (!ReadFileHeader(NoFileHeader)) return Fail("not a BMP file");
  if (DataSize < 1 && fInfo.fileSize != 0) DataSize = fInfo.fileSize;
  if (!ReadInfoHeader()) return Fail("bad header");
  if (fInfo.bitCount > 32 || !Supported()) return Fail("unsupported bit count or compression");
  fParams.SetImageCount(1);
  if (fInfo.compression == 0 || fInfo.compression == 3) fParams.BMP_Compression = ioBMP_UNCOMPRESSED;
  if (fInfo.compression == 1 || fInfo.compression == 2) fParams.BMP_Compression = ioBMP_RLE;
  if (fInfo.pixelOffset != 0 && fStream.Position() != fInfo.start + fInfo.pixelOffset &&
      fStream.Seek(fInfo.start + fInfo.pixelOffset) < 0)
    return Fail("bad pixel data offset");
  const int64_t pos = fStream.Position();
  const int64_t available = std::max<int64_t>(0, fStream.Size() - pos);
  int64_t rleSize = DataSize > 0 ? DataSize - (pos - fInfo.start) : int64_t(fInfo.imageSize);
  if (rleSize <= 0 || rleSize > available) rleSize = available;
  SetSampleParams();
  if (ParamsOnly || fInfo.width == 0 || fInfo.height == 0) return true;
  fNative = fParams.NativePixelFormat;
  const TPgPixelFormat format = ChooseFormat();
  if (!CheckImageDimensions(fInfo.width, fInfo.height, 32)) return Fail("image too large");
  if (!CoverageOk(format, available, rleSize)) return Fail("image size beyond the data");
  if (!fBitmap.Allocate(int(fInfo.width), int(fInfo.height), format)) return Fail("out of memory");
  if (format == pg8p) {
    for (int i = 0; i < 256; ++i) fBitmap.SetPalette(i, fLut[size_t(i)]);
    fBitmap.SetPaletteUsed(1 << fInfo.bitCount);
  }
  if (format == pg32RGB) fBitmap.SetAlphaLocation(iaRGBA);
  fProgress.per1 = 100.0 / double(fInfo.height);
  if (fInfo.compression == 1 || fInfo.compression == 2) return DecodeRLE(rleSize);
  return DecodeRows();
}

bool TBMPReader::DecodeRows() {
  const int64_t rowLen = PgRowLen(fInfo.width, fInfo.bitCount, 32);
  std::vector<uint8_t> row(size_t(rowLen), 0);
  if (HasAlphaPlane()) {
    if (!fMask) fMask = std::make_unique<TPgMask>();
    fMask->AllocateBits(int(fInfo.width), int(fInfo.height), 8, 255, true);
    if (fMask->Width() == 0) {
      fMask.reset();
      return Fail("out of memory");
    }
  }
  for (int64_t k = 0; k < fInfo.height; ++k) {
    fProgress.Report(double(k) * fProgress.per1);
    if (fProgress.IsAborting()) return false;
    const int64_t got = fStream.Read(row.data(), rowLen);
    if (got <= 0) break;  // truncated: the remaining rows stay zero
    if (got < rowLen) std::memset(row.data() + got, 0, size_t(rowLen - got));
    const int y = BitmapRow(k);
    ConvertRow(row.data(), fBitmap.Scanline(y), y);
    if (got < rowLen) break;
  }
  FinishAlpha();
  return true;
}

void TBMPReader::FinishAlpha() {
  if (fKind == TRowKind::Native32 && fAllClear) {
    // No pixel has any alpha (a zero alpha mask, or the fourth byte unused
    // as in most 32-bit files): the image is opaque, not invisible.
    const int w = int(fInfo.width);
    for (int y = 0; y < int(fInfo.height); ++y) {
      uint8_t* d = fBitmap.Scanline(y);
      for (int x = 0; x < w; ++x) d[4 * size_t(x) + 3] = 255;
    }
    return;
  }
  if (!fMask || !HasAlphaPlane()) return;
  if (fAllOpaque || fAllClear) fMask.reset();
  else fMask->Full = false;
}

void TBMPReader::ConvertRow(const uint8_t* src, uint8_t* dst, int y) {
  const int w = int(fInfo.width);
  switch (fKind) {
    case TRowKind::Bits1: {
      const size_t bytes = size_t((w + 7) / 8);
      std::memcpy(dst, src, bytes);
      if (fInvert1)
        for (size_t i = 0; i < bytes; ++i) dst[i] = uint8_t(~dst[i]);
      break;
    }
    case TRowKind::Bits1Color:
      for (int x = 0; x < w; ++x)
        std::memcpy(dst + 3 * size_t(x), &fLut[(src[x >> 3] >> (7 - (x & 7))) & 1], 3);
      break;
    case TRowKind::IndexNative:
    case TRowKind::IndexRGB: {
      const int b = fInfo.bitCount;
      const int perByte = 8 / b;
      const unsigned valueMask = (1u << b) - 1;
      const bool native = fKind == TRowKind::IndexNative;
      for (int x = 0; x < w; ++x) {
        const int shift = 8 - b * (x % perByte + 1);
        const uint8_t idx = uint8_t((src[x / perByte] >> shift) & valueMask);
        if (native) dst[x] = idx;
        else std::memcpy(dst + 3 * size_t(x), &fLut[idx], 3);
      }
      break;
    }
    case TRowKind::Gray16: std::memcpy(dst, src, size_t(w) * 2); break;
    case TRowKind::Gray16High:
      for (int x = 0; x < w; ++x) std::memset(dst + 3 * size_t(x), src[2 * size_t(x) + 1], 3);
      break;
    case TRowKind::Bits16: {
      uint8_t* alpha = HasAlphaPlane() ? fMask->Scanline(y) : nullptr;
      for (int x = 0; x < w; ++x) {
        const uint32_t p = Get16(src + 2 * size_t(x));
        uint8_t* d = dst + 3 * size_t(x);
        d[0] = fChannels[2].Get(p);
        d[1] = fChannels[1].Get(p);
        d[2] = fChannels[0].Get(p);
        if (alpha == nullptr) continue;
        alpha[x] = fChannels[3].Get(p);
        fAllOpaque = fAllOpaque && alpha[x] == 255;
        fAllClear = fAllClear && alpha[x] == 0;
      }
      break;
    }
    case TRowKind::RGB24: std::memcpy(dst, src, size_t(w) * 3); break;
    case TRowKind::Native32:
    case TRowKind::RGB32: ConvertRow32(src, dst, y); break;
  }
}

void TBMPReader::ConvertRow32(const uint8_t* src, uint8_t* dst, int y) {
  const int w = int(fInfo.width);
  const bool native = fKind == TRowKind::Native32;
  const int step = native ? 4 : 3;
  uint8_t* alpha = native || fIgnoreAlpha || !fMask ? nullptr : fMask->Scanline(y);
  for (int x = 0; x < w; ++x) {
    const uint32_t p = Get32(src + 4 * size_t(x));
    uint8_t* d = dst + size_t(step) * size_t(x);
    d[0] = fChannels[2].Get(p);
    d[1] = fChannels[1].Get(p);
    d[2] = fChannels[0].Get(p);
    const uint8_t a = fChannels[3].Get(p);
    if (native) d[3] = a;
    if (alpha != nullptr) alpha[x] = a;
    fAllOpaque = fAllOpaque && a == 255;
    fAllClear = fAllClear && a == 0;
  }
}

bool TBMPReader::DecodeRLE(int64_t rleSize) {
  // Pixels a delta skips or an early end never reaches are left undefined
  // by the format; they get palette entry 0, as in an index image (and as
  // ImageMagick shows them).
  if (fKind != TRowKind::IndexNative) {
    const int w = int(fInfo.width);
    for (int y = 0; y < int(fInfo.height); ++y) {
      uint8_t* d = fBitmap.Scanline(y);
      for (int x = 0; x < w; ++x) std::memcpy(d + 3 * size_t(x), &fLut[0], 3);
    }
  }
  std::vector<uint8_t> data(size_t(rleSize), 0);
  const int64_t got = std::max<int64_t>(0, fStream.Read(data.data(), rleSize));
  data.resize(size_t(got));
  bmp::TRLETarget target;
  target.width = int(fInfo.width);
  target.height = int(fInfo.height);
  target.bitCount = fInfo.bitCount;
  target.native = fKind == TRowKind::IndexNative;
  target.lut = fLut.data();
  target.row = [this](int64_t k) { return fBitmap.Scanline(BitmapRow(k)); };
  target.progress = &fProgress;
  return bmp::DecodeRLE(data.data(), int64_t(data.size()), target);
}

}  // namespace

bool ReadBMPStream(TPgStream& Stream, TPgBitmap& Bitmap, int64_t DataSize, TIOParams& Params,
                   TProgressRec& Progress, bool ParamsOnly, bool NoFileHeader,
                   std::unique_ptr<TPgMask>& AlphaMask, bool IgnoreAlpha, std::string* Reason) {
  TBMPReader reader(Stream, Bitmap, Params, Progress, AlphaMask, IgnoreAlpha);
  const bool ok = reader.Run(DataSize, ParamsOnly, NoFileHeader);
  if (Reason != nullptr) *Reason = ok ? std::string() : reader.Reason().empty() ? "stopped" : reader.Reason();
  return ok && !Progress.IsAborting();
}

}  // namespace pg
