// The page's directory turned into a TTIFFPageHeader, and the checks of its
// geometry before anything is allocated.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/limits.h"
#include "tiff/read/tiff_reader_impl.h"

namespace pg::tiffread {

namespace {

int64_t Tag(const TPgTIFFIFDReader& Ifd, uint16_t Id, int64_t Def, int64_t Index = 0) {
  return Ifd.ReadInteger(Id, Index, Def);
}

// BitsPerSample: 1 when absent, -1 for an empty entry; several values must
// agree (a page whose samples differ in depth is not decoded).
bool ReadBitsPerSample(const TPgTIFFIFDReader& Ifd, TTIFFPageHeader& H, std::string& Reason) {
  int32_t idx = Ifd.FindTAG(tifftag::BitsPerSample);
  if (idx < 0) {
    H.BitsPerSample = 1;
    return true;
  }
  int64_t n = Ifd.GetDataNum(idx);
  if (n <= 0) {
    H.BitsPerSample = -1;
    return true;
  }
  int64_t first = Ifd.GetItem(idx, 0);
  // Only as many values as there are samples can matter; a longer list is
  // checked as far as that (it cannot drive a long loop).
  int64_t check = std::min<int64_t>(n, std::max<int64_t>(H.SamplesPerPixel, 1));
  for (int64_t i = 1; i < check; ++i) {
    if (Ifd.GetItem(idx, i) != first) {
      Reason = "samples of different bit depths";
      return false;
    }
  }
  H.BitsPerSample = first < 0 || first > 0x7FFFFFFF ? -1 : int32_t(first);
  return true;
}

// ColorMap: all red values, then all green, then all blue; 16-bit values
// unless every value is below 256 (some writers store 8-bit values). A map
// with fewer than 3 x 2^B values is ignored, as libtiff does.
void ReadColorMap(const TPgTIFFIFDReader& Ifd, TTIFFPageHeader& H) {
  H.ColorMap.clear();
  if (H.BitsPerSample < 1 || H.BitsPerSample > 16) return;
  std::vector<int64_t> v;
  int64_t n = int64_t(1) << H.BitsPerSample;
  if (Ifd.ReadArrayIntegers(v, tifftag::ColorMap) < 3 * n) return;
  int64_t largest = 0;
  for (int64_t i = 0; i < 3 * n; ++i) largest = std::max(largest, v[size_t(i)]);
  int shift = largest < 256 ? 0 : 8;
  H.ColorMap.resize(size_t(n));
  for (int64_t i = 0; i < n; ++i) {
    auto c = [&](int64_t k) { return uint8_t((uint64_t(v[size_t(k)]) >> shift) & 0xFF); };
    H.ColorMap[size_t(i)] = CreateTRGB(c(i), c(n + i), c(2 * n + i));
  }
}

void ReadTransferFunction(const TPgTIFFIFDReader& Ifd, TTIFFPageHeader& H) {
  H.TransferFunction.clear();
  if (H.BitsPerSample < 1 || H.BitsPerSample > 16) return;
  std::vector<int64_t> v;
  int64_t n = int64_t(1) << H.BitsPerSample;
  int64_t count = Ifd.ReadArrayIntegers(v, tifftag::TransferFunction);
  if (count < n) return;
  bool three = count >= 3 * n;
  H.TransferFunction.resize(size_t(n));
  for (int64_t i = 0; i < n; ++i) {
    auto& e = H.TransferFunction[size_t(i)];
    e.R = uint16_t(v[size_t(i)]);
    e.G = uint16_t(three ? v[size_t(n + i)] : e.R);
    e.B = uint16_t(three ? v[size_t(2 * n + i)] : e.R);
  }
}

void ReadOldJPEGTags(const TPgTIFFIFDReader& Ifd, TTIFFPageHeader& H) {
  H.JPEGProc = Tag(Ifd, 512, 0);
  H.JPEGInterchangeFormat = Tag(Ifd, 513, 0);
  H.JPEGInterchangeFormatLength = Tag(Ifd, 514, 0);
  H.JPEGRestartInterval = Tag(Ifd, 515, 0);
  int n = std::clamp(H.SamplesPerPixel, 0, 7);
  for (int i = 0; i < 7; ++i) {
    bool in = i < n;
    H.JPEGLosslessPredictors[i] = in ? Tag(Ifd, 517, 0, i) : 0;
    H.JPEGPointTransforms[i] = in ? Tag(Ifd, 518, 0, i) : 0;
    H.JPEGQTables[i] = in ? Tag(Ifd, 519, 0, i) : 0;
    H.JPEGDCTables[i] = in ? Tag(Ifd, 520, 0, i) : 0;
    H.JPEGACTables[i] = in ? Tag(Ifd, 521, 0, i) : 0;
  }
}

void ReadExtraSamples(const TPgTIFFIFDReader& Ifd, TTIFFPageHeader& H) {
  int32_t idx = Ifd.FindTAG(tifftag::ExtraSamples);
  H.ExtraSamples = int32_t(Tag(Ifd, tifftag::ExtraSamples, 0));
  H.ExtraSamplesCount = idx < 0 ? 0 : int32_t(std::clamp<int64_t>(Ifd.GetDataNum(idx), 0, 10));
  for (int i = 0; i < 10; ++i)
    H.ExtraSamplesVal[i] = i < H.ExtraSamplesCount ? int32_t(Ifd.GetItem(idx, i)) : 0;
}

// The rational values of a colour tag, each kept only when it is a finite
// number inside Limit (so that a hostile value cannot make a table overflow);
// the whole tag is ignored when it has fewer than N values.
template <size_t N>
void ReadRationals(const TPgTIFFIFDReader& Ifd, uint16_t Tag, double (&Out)[N], double Limit) {
  int32_t idx = Ifd.FindTAG(Tag);
  if (idx < 0 || Ifd.GetDataNum(idx) < int64_t(N)) return;
  double v[N];
  for (size_t i = 0; i < N; ++i) {
    v[i] = Ifd.ReadDouble(Tag, int64_t(i), Out[i]);
    if (!(std::abs(v[i]) <= Limit)) return;
  }
  std::copy(v, v + N, Out);
}

void ReadColourTags(const TPgTIFFIFDReader& Ifd, TTIFFPageHeader& H) {
  ReadRationals(Ifd, tifftag::YCbCrCoefficients, H.YCbCrCoefficients, 10.0);
  // A green coefficient of 0 would divide by zero: the defaults then.
  if (!(H.YCbCrCoefficients[1] > 0.0)) {
    H.YCbCrCoefficients[0] = 0.299;
    H.YCbCrCoefficients[1] = 0.587;
    H.YCbCrCoefficients[2] = 0.114;
  }
  ReadRationals(Ifd, tifftag::ReferenceBlackWhite, H.ReferenceBlackWhite, 65535.0);
  // Without a usable WhitePoint the L*a*b* conversion takes D50.
  ReadRationals(Ifd, tifftag::WhitePoint, H.WhitePoint, 1.0);
}

uint16_t Short(int64_t v) { return uint16_t(std::clamp<int64_t>(v, 0, 65535)); }

// Sample layout and compression: the tags that decide how pixels decode.
void ReadLayout(const TPgTIFFIFDReader& Ifd, TTIFFPageHeader& H) {
  H.SamplesPerPixel = int32_t(std::clamp<int64_t>(Tag(Ifd, tifftag::SamplesPerPixel, 1), 0, 65535));
  H.SampleFormat = int16_t(std::clamp<int64_t>(Tag(Ifd, tifftag::SampleFormat, 1), -32768, 32767));
  H.PlanarConfiguration = Tag(Ifd, tifftag::PlanarConfiguration, 1) == 2 ? 2 : 1;
  H.Orientation = Short(Tag(Ifd, tifftag::Orientation, 1));
  H.Compression = Short(Tag(Ifd, tifftag::Compression, 1));
  H.PhotometricInterpretation = Short(Tag(Ifd, tifftag::PhotometricInterpretation, photometric::RGB));
  // Without the tag the page is taken as libtiff's directory reader takes
  // it: old-style JPEG data is YCbCr; anything else has one colour channel,
  // WhiteIsZero for fax data and BlackIsZero otherwise, and further samples
  // are extra samples of no stated meaning (so a three-sample page shows
  // its first sample as grey, chunky or planar alike).
  H.PhotometricGuessed = !Ifd.HasTag(tifftag::PhotometricInterpretation);
  if (H.PhotometricGuessed) {
    uint16_t c = H.Compression;
    H.PhotometricInterpretation = c == 6                ? photometric::YCbCr
                                  : (c >= 2 && c <= 4) ? photometric::WhiteIsZero
                                                       : photometric::BlackIsZero;
  }
  // Old-style JPEG colour without SamplesPerPixel has three samples, as
  // libtiff's directory reader corrects it: the decoder delivers three, and
  // a page recorded with one would be saved as a palette of 256 colours.
  const uint16_t ph = H.PhotometricInterpretation;
  if (H.Compression == 6 && !Ifd.HasTag(tifftag::SamplesPerPixel) &&
      (ph == photometric::YCbCr || ph == photometric::RGB))
    H.SamplesPerPixel = 3;
  H.Predictor = int32_t(std::clamp<int64_t>(Tag(Ifd, tifftag::Predictor, 1), 0, 65535));
  H.T4Options = uint32_t(Tag(Ifd, tifftag::T4Options, 0));
  H.T6Options = uint32_t(Tag(Ifd, tifftag::T6Options, 0));
  int64_t fill = Tag(Ifd, tifftag::FillOrder, 1);
  H.FillOrder = fill == 2 ? 2 : 1;
  H.Software = Ifd.ReadString(tifftag::Software, true);
  for (int i = 0; i < 2; ++i) {
    int64_t s = Tag(Ifd, tifftag::YCbCrSubSampling, 0, i);
    H.YCbCrSubSampling[i] = s <= 0 || s > 64 ? 2 : int32_t(s);
  }
  ReadColourTags(Ifd, H);
}

}  // namespace

bool ParsePageHeader(const TPgTIFFIFDReader& Ifd, int32_t GetTile, TTIFFPageHeader& H,
                     std::string& Reason) {
  H = TTIFFPageHeader{};
  H.LittleEndian = Ifd.LittleEndian;
  H.TileWidth = Tag(Ifd, tifftag::TileWidth, -1);
  H.TileLength = Tag(Ifd, tifftag::TileLength, -1);
  H.ImageWidth = H.StoredWidth = Tag(Ifd, tifftag::ImageWidth, 0);
  H.ImageHeight = H.StoredHeight = Tag(Ifd, tifftag::ImageLength, 0);
  if (GetTile != -1 && Ifd.HasTag(tifftag::TileWidth) && Ifd.HasTag(tifftag::TileLength)) {
    H.ImageWidth = H.TileWidth;
    H.ImageHeight = H.TileLength;
  }
  ReadLayout(Ifd, H);
  if (!ReadBitsPerSample(Ifd, H, Reason)) return false;

  // RowsPerStrip is unsigned: 0, a value beyond the height (4294967295 is
  // the usual "one strip" marker) or an absent tag mean one strip.
  int64_t rps = Tag(Ifd, tifftag::RowsPerStrip, 0);
  H.RowsPerStrip = rps <= 0 || rps > H.ImageHeight ? H.ImageHeight : rps;

  ReadOldJPEGTags(Ifd, H);
  ReadExtraSamples(Ifd, H);
  Ifd.ReadArrayIntegers(H.StripOffsets, tifftag::StripOffsets);
  Ifd.ReadArrayIntegers(H.StripByteCounts, tifftag::StripByteCounts);
  Ifd.ReadArrayIntegers(H.TileOffsets, tifftag::TileOffsets);
  Ifd.ReadArrayIntegers(H.TileByteCounts, tifftag::TileByteCounts);
  H.JPEGTables = Ifd.ReadRawDataAsArrayOfByte(tifftag::JPEGTables);
  ReadColorMap(Ifd, H);
  ReadTransferFunction(Ifd, H);
  // A palette page without a usable map (none, or too short and so ignored)
  // is read as libtiff reads it: of 8 bits or more, as RGB when it has three
  // samples and as grey otherwise; under 8 bits it stays unreadable.
  if (H.PhotometricInterpretation == photometric::Palette && H.ColorMap.empty() && H.BitsPerSample >= 8)
    H.PhotometricInterpretation = H.SamplesPerPixel == 3 ? photometric::RGB : photometric::BlackIsZero;

  // A bilevel page marked RGB is a mislabelled grey page: uncompressed and
  // fax data read as WhiteIsZero.
  if (H.SamplesPerPixel == 1 && H.BitsPerSample == 1 && H.Compression >= 1 && H.Compression <= 4 &&
      H.PhotometricInterpretation == photometric::RGB)
    H.PhotometricInterpretation = photometric::WhiteIsZero;
  return true;
}

bool ValidateGeometry(const TTIFFPageHeader& H, std::string& Reason) {
  if (H.ImageWidth < 1 || H.ImageHeight < 1) {
    Reason = "image has no pixels";
    return false;
  }
  if (H.BitsPerSample < 1) {
    Reason = "unsupported bits per sample " + std::to_string(H.BitsPerSample);
    return false;
  }
  if (H.BitsPerSample > 32) {
    Reason = "unsupported " + SampleKindText(H) + " samples";
    return false;
  }
  if (H.SamplesPerPixel < 1) {
    Reason = "no samples per pixel";
    return false;
  }
  if (H.PlanarConfiguration == 2 && H.SamplesPerPixel > 10) {
    Reason = "more than 10 planes";
    return false;
  }
  int64_t bitsPerPixel = int64_t(H.SamplesPerPixel) * H.BitsPerSample;
  if (!CheckImageDimensions(H.ImageWidth, H.ImageHeight, bitsPerPixel)) {
    Reason = "image too large";
    return false;
  }
  if (H.IsTiled()) {
    if (H.TileWidth < 1 || H.TileLength < 1) {
      Reason = "invalid tile size";
      return false;
    }
    if (!CheckImageDimensions(H.TileWidth, H.TileLength, bitsPerPixel)) {
      Reason = "tile too large";
      return false;
    }
  }
  return true;
}

bool CheckDataCanFill(const TTIFFPageHeader& H, int64_t StreamSize, std::string& Reason) {
  // Largest decoded bytes per stored byte: LZW strings of up to 4096 bytes
  // per 9-bit code, Deflate's 1032:1, PackBits' 64:1; JPEG blocks of a
  // flat image cost a few bits each. Uncompressed data may be cut short by
  // a truncated file; the factor leaves room for that.
  int64_t ratio;
  switch (H.Compression) {
    case ctag::None: ratio = 64; break;
    case ctag::PackBits: ratio = 256; break;
    case ctag::LZW: ratio = 3641; break;
    case ctag::AdobeDeflate: case ctag::Deflate: ratio = 1032; break;
    case ctag::JPEG: case ctag::OJPEG: ratio = 4096; break;
    // A zstd frame of one repeated byte stores 128 KiB blocks in a few
    // bytes each; WebP's lossless coding of a flat image is as compact.
    case ctag::ZSTD: case ctag::WebP: case ctag::LZMA: ratio = 65536; break;
    default: ratio = 0; break;
  }
  const int64_t slack = int64_t(1) << 20;
  // Tiles are decoded at their full width, so a tile far wider than the
  // page counts at that width.
  int64_t width = H.ImageWidth;
  if (H.IsTiled() && H.TileWidth > 0) width = (width + H.TileWidth - 1) / H.TileWidth * H.TileWidth;
  int64_t bytes = (width * H.SamplesPerPixel * H.BitsPerSample + 7) / 8 * H.ImageHeight;
  bool ok;
  if (H.Compression >= ctag::CCITTRLE && H.Compression <= ctag::CCITTFax4) {
    ok = H.ImageHeight <= StreamSize * 8 + 65536;  // at least one bit per coded row
  } else {
    auto limit = CheckedMul(StreamSize, ratio);
    ok = ratio == 0 || !limit || bytes <= *limit + slack;
  }
  if (!ok) Reason = "image larger than its data can fill";
  return ok;
}

int64_t BlocksPerPlane(const TTIFFPageHeader& H) {
  if (H.IsTiled()) {
    // Of the whole page, also when a single tile is read.
    int64_t across = (std::max<int64_t>(H.StoredWidth, 0) + H.TileWidth - 1) / H.TileWidth;
    int64_t down = (std::max<int64_t>(H.StoredHeight, 0) + H.TileLength - 1) / H.TileLength;
    return across * down;
  }
  return (H.ImageHeight + H.RowsPerStrip - 1) / H.RowsPerStrip;
}

}  // namespace pg::tiffread
