// PDF output (see io/pdf_save.h). Each page is planned first: a stored page
// from its tags, any other page from its pixels written as a TIFF page in
// memory and planned from that page's tags the same way (on the page pool,
// its images' bytes then kept in a temporary file in page order): the
// images it is made of, their filters, where they go on the page and where
// their bytes come from. qpdf then writes the file and asks for each
// image's bytes as it reaches it, so that the stored strips are read from
// their sources one image at a time.
#include "io/pdf_save.h"

// qpdf without its deprecated PointerHolder: std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <array>
#include <span>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/page_pool.h"
#include "base/safesave.h"
#include "base/stream.h"
#include "base/tempfile.h"
#include "image/bitmap.h"
#include "io/convert_pages.h"
#include "io/frame_list.h"
#include "io/multiio.h"
#include "io/pdf_metadata.h"
#include "io/source_file.h"
#include "io/tiff_page.h"
#include "tiff/codec/ccitt.h"
#include "tiff/codec/deflate.h"
#include "tiff/codec/jpeg_turn.h"
#include "tiff/codec/lzw.h"
#include "tiff/read/tiff_reader.h"
#include "tiff/write/tiff_writer.h"

namespace pg {

namespace {

using QOH = QPDFObjectHandle;

// The largest stored strip read into memory for one image.
constexpr int64_t kMaxImageBytes = int64_t(1) << 31;

// A DecodeParms value: an integer or a boolean.
struct TParm {
  std::string Key;
  int64_t Int = 0;
  bool IsBool = false;
};

// One image of a page: a strip, a tile, or the whole page.
struct TImage {
  int64_t Width = 0, Rows = 0;  // samples
  int64_t Left = 0, Top = 0;    // where it lies on the stored page, in pixels
  int Bpc = 8;
  std::string ColorSpace;  // "/DeviceGray", "/DeviceRGB", "/DeviceCMYK", "/Lab"
  std::string Palette;     // set: Indexed on DeviceRGB, these r g b entries
  std::string Filter;      // "/DCTDecode", ...
  std::vector<TParm> Parms;     // DecodeParms
  bool InvertDecode = false;    // Decode [1 0 ...]
  double LabTop = 127;          // a* and b* reach this (16-bit samples: 127.99609375)
  std::array<double, 2> LabWhite = {0.9642, 0.8249};  // X and Z of the white point
  std::shared_ptr<const std::vector<uint8_t>> Icc;   // set: ICCBased on ColorSpace
  // Where its bytes come from: made while planning, in the spool (an
  // encoded page), or read from the stored page's source (blocks relative
  // to the source's base).
  std::shared_ptr<const std::vector<uint8_t>> Bytes;
  int64_t SpoolAt = -1, SpoolBytes = 0;
  std::shared_ptr<const TPgTIFFPage> Source;
  std::vector<std::pair<int64_t, int64_t>> Blocks;  // offset, count
  std::shared_ptr<const std::vector<uint8_t>> Tables;  // JPEGTables, merged after the strip's SOI
  bool AdobeRgb = false;        // an RGB JPEG: Adobe's marker says so
  bool ReverseBits = false;     // FillOrder 2 fax data
  bool PackBits = false;        // PackBits data made RunLength data
  bool Deflate = false;         // the blocks' bytes compressed with Flate
  int64_t Unlzw = 0;            // set: LZW data undone first, into this many bytes
  // Uncompressed samples taken apart: of Spp samples of Bpc bits a pixel,
  // Count from First (colour without its alpha, or the alpha alone), 16-bit
  // samples of a little-endian file swapped, the sign of a* and b* turned
  // into PDF's offset. Spp 0: the bytes as they are.
  int Spp = 0, First = 0, Count = 0;
  bool Swap16 = false, LabSigns = false;
  // The alpha of the same pixels, as the image's soft mask; Matte: the
  // colour was multiplied by it (TIFF's associated alpha).
  std::shared_ptr<TImage> SMask;
  bool Matte = false;
};

struct TPagePlan {
  int64_t Width = 0, Height = 0;  // stored pixels
  double DpiX = 72, DpiY = 72;
  int Orientation = 1;  // TIFF's, of the stored pixels
  int Turns = 0;        // quarter turns counter-clockwise after it: the page's /Rotate
  std::vector<TImage> Images;
};

std::string Num(double V) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, V, std::chars_format::fixed, 6);
  std::string s(buf, r.ptr);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

uint8_t Reversed(uint8_t B) {
  B = uint8_t((B & 0xF0) >> 4 | (B & 0x0F) << 4);
  B = uint8_t((B & 0xCC) >> 2 | (B & 0x33) << 2);
  return uint8_t((B & 0xAA) >> 1 | (B & 0x55) << 1);
}

// TIFF PackBits as PDF's RunLength data: the same bytes, but a header of
// -128 is a no-op in TIFF and the end of the data in PDF, so it is dropped,
// and the end marker closes the data.
std::vector<uint8_t> RunLengthOf(const std::vector<uint8_t>& In) {
  std::vector<uint8_t> out;
  out.reserve(In.size() + 1);
  size_t i = 0;
  while (i < In.size()) {
    const uint8_t h = In[i++];
    if (h == 0x80) continue;
    const size_t n = h < 0x80 ? size_t(h) + 1 : 1;
    if (i + n > In.size()) break;
    out.push_back(h);
    out.insert(out.end(), In.begin() + ptrdiff_t(i), In.begin() + ptrdiff_t(i + n));
    i += n;
  }
  out.push_back(0x80);
  return out;
}

// Adobe's APP14 marker in the stream's header; on a four-component stream,
// inverted CMYK as Adobe's writers store it.
bool HasAdobeMarker(const std::vector<uint8_t>& Jpeg) {
  for (size_t i = 2; i + 4 < Jpeg.size() && Jpeg[i] == 0xFF;) {
    const uint8_t m = Jpeg[i + 1];
    if (m == 0xDA || m == 0xD9) break;
    const size_t len = size_t(Jpeg[i + 2]) << 8 | Jpeg[i + 3];
    if (m == 0xEE && len >= 12 && i + 2 + len <= Jpeg.size() && std::memcmp(&Jpeg[i + 4], "Adobe", 5) == 0)
      return true;
    i += 2 + len;
  }
  return false;
}

int Channels(const std::string& ColorSpace) {
  return ColorSpace == "/DeviceCMYK" ? 4 : ColorSpace == "/DeviceGray" ? 1 : 3;
}

// Plans a page whose data PDF carries as it is (or, uncompressed, with its
// samples rearranged and compressed with Flate) from its tags; false (Images
// untouched) when it cannot, and the page is then decoded and encoded.
// Src holds the page's data at Base.
bool PlanStored(const TTIFFPageHeader& H, TPgStream& Src, int64_t Base,
                const std::shared_ptr<const std::vector<uint8_t>>& Icc, std::vector<TImage>& Images) {
  const int64_t w = H.ImageWidth, h = H.ImageHeight;
  const int spp = H.SamplesPerPixel, bps = H.BitsPerSample;
  const uint16_t photo = H.PhotometricInterpretation;
  const uint16_t comp = H.Compression;
  if (w <= 0 || h <= 0 || H.SampleFormat != 1 || spp < 1) return false;
  if (spp > 1 && H.PlanarConfiguration != 1) return false;
  // The blocks: strips, or tiles of TileWidth x TileLength.
  struct TBlock {
    int64_t Left, Top, Width, Rows, Offset, Count;
  };
  std::vector<TBlock> blocks;
  const bool tiled = H.IsTiled();
  if (tiled) {
    const int64_t tw = H.TileWidth, tl = H.TileLength;
    if (tw < 1 || tl < 1 || tw > (int64_t(1) << 20) || tl > (int64_t(1) << 20)) return false;
    const int64_t across = (w + tw - 1) / tw, down = (h + tl - 1) / tl;
    if (int64_t(H.TileOffsets.size()) != across * down || int64_t(H.TileByteCounts.size()) != across * down)
      return false;
    for (int64_t t = 0; t < across * down; ++t)
      blocks.push_back({t % across * tw, t / across * tl, tw, tl, H.TileOffsets[size_t(t)], H.TileByteCounts[size_t(t)]});
  } else {
    const int64_t rps = std::clamp<int64_t>(H.RowsPerStrip, 1, h);
    const int64_t strips = (h + rps - 1) / rps;
    if (int64_t(H.StripOffsets.size()) != strips || int64_t(H.StripByteCounts.size()) != strips) return false;
    for (int64_t s = 0; s < strips; ++s)
      blocks.push_back({0, s * rps, w, std::min(rps, h - s * rps), H.StripOffsets[size_t(s)],
                        H.StripByteCounts[size_t(s)]});
  }
  for (const TBlock& b : blocks)
    if (b.Offset <= 0 || b.Count <= 0 || b.Count > kMaxImageBytes || Base + b.Offset + b.Count > Src.Size())
      return false;

  TImage like;
  int colours = 0;
  bool lab = false;
  if ((photo == 0 || photo == 1) && (bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16)) {
    colours = 1;
    like.ColorSpace = "/DeviceGray";
    like.InvertDecode = photo == 0;
  } else if (photo == 2 && (bps == 8 || bps == 16)) {
    colours = 3;
    like.ColorSpace = "/DeviceRGB";
  } else if (photo == 5 && (bps == 8 || bps == 16)) {
    colours = 4;
    like.ColorSpace = "/DeviceCMYK";
  } else if (photo == 6 && spp == 3 && bps == 8 && comp == 7) {
    colours = 3;
    like.ColorSpace = "/DeviceRGB";
  } else if (photo == 8 && (bps == 8 || bps == 16) && comp == 1) {
    // CIE L*a*b* with signed a* and b*: PDF's Lab takes them offset.
    colours = 3;
    lab = true;
    like.ColorSpace = "/Lab";
    like.LabSigns = true;
    if (bps == 16) like.LabTop = 127.99609375;
    if (H.WhitePoint[0] > 0 && H.WhitePoint[1] > 0) {
      const double x = H.WhitePoint[0], y = H.WhitePoint[1];
      like.LabWhite = {x / y, (1 - x - y) / y};
    }
  } else if (photo == 3 && spp == 1 && (bps == 1 || bps == 2 || bps == 4 || bps == 8) &&
             H.ColorMap.size() == size_t(1) << bps && comp != 7 && (comp < 2 || comp > 4)) {
    // The palette as Indexed, the indices as stored.
    colours = 1;
    like.ColorSpace = "/DeviceRGB";
    for (const TRGB& c : H.ColorMap) like.Palette += {char(c.r), char(c.g), char(c.b)};
  } else {
    return false;
  }
  if (spp < colours) return false;
  // Extra samples: the first, when alpha, becomes the soft mask; the others
  // are left out. Only uncompressed samples can be taken apart.
  const int extra = spp - colours;
  if (extra > 0 && (comp != 1 || (bps != 8 && bps != 16) || !like.Palette.empty())) return false;
  const int alpha = extra > 0 && H.ExtraSamplesCount > 0 ? H.ExtraSamplesVal[0] : 0;
  // 16-bit samples are big-endian in PDF: a little-endian file's only
  // uncompressed (swapped as they are read), and without a predictor.
  const bool swap = bps == 16 && H.LittleEndian;
  if (bps == 16 && comp != 1 && (swap || H.Predictor != 1)) return false;
  if (Icc && !lab && like.Palette.empty()) like.Icc = Icc;
  like.Bpc = bps;
  auto predictorParms = [&](TImage& I, int64_t Columns, bool Lzw) -> bool {
    if (H.Predictor != 1 && !(H.Predictor == 2 && bps == 8)) return false;
    if (H.Predictor == 2) {
      I.Parms.push_back({"/Predictor", 2});
      I.Parms.push_back({"/Colors", spp});
      I.Parms.push_back({"/BitsPerComponent", bps});
      I.Parms.push_back({"/Columns", Columns});
    }
    if (Lzw) I.Parms.push_back({"/EarlyChange", 1});
    return true;
  };
  const int64_t tileWidth = blocks[0].Width;
  switch (comp) {
    case 1: {
      const int64_t rowBytes = (tileWidth * spp * bps + 7) / 8;
      like.Filter = "/FlateDecode";
      like.Deflate = true;
      if (extra > 0 || swap || lab) {
        like.Spp = spp;
        like.First = 0;
        like.Count = colours;
        like.Swap16 = swap;
      }
      if (alpha == 1 || alpha == 2) {
        auto mask = std::make_shared<TImage>();
        mask->ColorSpace = "/DeviceGray";
        mask->Bpc = bps;
        mask->Filter = "/FlateDecode";
        mask->Deflate = true;
        mask->Spp = spp;
        mask->First = colours;
        mask->Count = 1;
        mask->Swap16 = swap;
        like.SMask = std::move(mask);
        like.Matte = alpha == 1;
      }
      if (!tiled) {
        // One image of every row.
        TImage img = like;
        img.Width = w;
        img.Rows = h;
        for (const TBlock& b : blocks) {
          if (b.Count < b.Rows * rowBytes) return false;
          img.Blocks.emplace_back(b.Offset, b.Rows * rowBytes);
        }
        if (img.SMask) {
          img.SMask->Width = w;
          img.SMask->Rows = h;
          img.SMask->Blocks = img.Blocks;
        }
        Images.push_back(std::move(img));
        return true;
      }
      for (const TBlock& b : blocks)
        if (b.Count < b.Rows * rowBytes) return false;
      break;
    }
    case 2: case 3: case 4: {
      if (bps != 1 || spp != 1) return false;
      if (comp == 3 && (H.T4Options & 2) != 0) return false;
      if (comp == 4 && (H.T6Options & 2) != 0) return false;
      like.InvertDecode = false;
      like.Filter = "/CCITTFaxDecode";
      like.ReverseBits = H.FillOrder == 2;
      like.Parms.push_back({"/K", comp == 4 ? -1 : comp == 3 && (H.T4Options & 1) != 0 ? 1 : 0});
      like.Parms.push_back({"/Columns", tileWidth});
      // The coded white runs are 0 on a MinIsWhite page: black where 1 is black.
      like.Parms.push_back({"/BlackIs1", photo == 1, true});
      // The data ends after Rows rows, with or without an end of block;
      // every Group 3 row starts with an EOL (with fill bits before it, the
      // decoder finds the rows only when told so).
      like.Parms.push_back({"/EndOfBlock", 0, true});
      if (comp == 3) like.Parms.push_back({"/EndOfLine", 1, true});
      if (comp == 2 || (comp == 3 && (H.T4Options & 4) != 0)) like.Parms.push_back({"/EncodedByteAlign", 1, true});
      break;
    }
    case 5: {
      // Only the LZW of TIFF 6 (codes from the most significant bit, a
      // clear code first) is PDF's.
      for (const TBlock& b : blocks) {
        uint8_t first = 0;
        Src.Seek(Base + b.Offset);
        if (!Src.ReadExact(&first, 1) || first != 0x80) return false;
      }
      like.Filter = "/LZWDecode";
      if (!predictorParms(like, tileWidth, true)) return false;
      break;
    }
    case 8: case 32946:
      like.Filter = "/FlateDecode";
      if (!predictorParms(like, tileWidth, false)) return false;
      break;
    case 32773:
      like.Filter = "/RunLengthDecode";
      like.PackBits = true;
      break;
    case 7: {
      if (bps != 8) return false;
      // Each strip a stream of its own from its SOI on (the first is looked
      // at here; another that is not fails the write with the reason).
      uint8_t soi[2] = {};
      Src.Seek(Base + blocks[0].Offset);
      if (!Src.ReadExact(soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return false;
      like.Filter = "/DCTDecode";
      if (!H.JPEGTables.empty()) like.Tables = std::make_shared<const std::vector<uint8_t>>(H.JPEGTables);
      if (spp == 3) like.Parms.push_back({"/ColorTransform", photo == 6 ? 1 : 0});
      // Readers take a three-component stream without Adobe's marker for
      // YCbCr whatever ColorTransform says (Ghostscript among them): an RGB
      // stream gets the marker.
      like.AdobeRgb = spp == 3 && photo == 2;
      if (spp == 4) {
        std::vector<uint8_t> head(size_t(std::min<int64_t>(blocks[0].Count, 4096)));
        Src.Seek(Base + blocks[0].Offset);
        if (!Src.ReadExact(head.data(), int64_t(head.size()))) return false;
        like.InvertDecode = HasAdobeMarker(head);
      }
      break;
    }
    default: return false;
  }
  const bool fax = like.Filter == "/CCITTFaxDecode";
  for (const TBlock& b : blocks) {
    TImage img = like;
    img.Left = b.Left;
    img.Top = b.Top;
    img.Width = b.Width;
    img.Rows = b.Rows;
    if (fax) img.Parms.push_back({"/Rows", b.Rows});
    const int64_t raw = (b.Width * spp * bps + 7) / 8 * b.Rows;
    img.Blocks.emplace_back(b.Offset, comp == 1 ? raw : b.Count);
    if (like.SMask) {
      img.SMask = std::make_shared<TImage>(*like.SMask);
      img.SMask->Width = b.Width;
      img.SMask->Rows = b.Rows;
      img.SMask->Blocks = img.Blocks;
    }
    Images.push_back(std::move(img));
  }
  return true;
}

// Samples Count from First of each pixel of Spp samples, 16-bit ones
// swapped and the signs of a* and b* (samples 1 and 2 of an L*a*b* page)
// turned into offsets, as Rearrange's image asks.
std::vector<uint8_t> Rearranged(const TImage& I, std::span<const uint8_t> In) {
  const size_t bytes = size_t(I.Bpc / 8);
  const size_t inPixel = size_t(I.Spp) * bytes, outPixel = size_t(I.Count) * bytes;
  const size_t pixels = In.size() / inPixel;
  std::vector<uint8_t> out(pixels * outPixel);
  for (size_t p = 0; p < pixels; ++p) {
    const uint8_t* s = In.data() + p * inPixel + size_t(I.First) * bytes;
    uint8_t* d = out.data() + p * outPixel;
    for (int c = 0; c < I.Count; ++c, s += bytes, d += bytes) {
      if (bytes == 2) {
        d[0] = I.Swap16 ? s[1] : s[0];
        d[1] = I.Swap16 ? s[0] : s[1];
      } else {
        d[0] = s[0];
      }
      if (I.LabSigns && I.First + c > 0) d[0] ^= 0x80;
    }
  }
  return out;
}

// Whether an image's stream is its blocks' bytes, nothing changed.
bool PassesAsItIs(const TImage& I) {
  return !I.ReverseBits && !I.PackBits && I.Spp == 0 && !I.Tables && !I.AdobeRgb && !I.Deflate;
}

// LZW data of Bytes decoded bytes, undone (the rows stay as they were
// predicted).
std::vector<uint8_t> Unlzwed(const std::vector<uint8_t>& Data, size_t Bytes, const std::string& Name) {
  if (Bytes > size_t(kMaxImageBytes)) throw std::runtime_error(Name + ": an LZW strip too large to store with Flate");
  std::vector<uint8_t> plain(Bytes);
  const TCodecResult r = DecodeLZW(Data, plain, TLZWFlavour::TIFF6);
  if (r.Status == TCodecStatus::Corrupt) throw std::runtime_error(Name + ": damaged LZW data");
  // A strip that ends early leaves its last rows blank, as a reader shows it.
  return plain;
}

// An image's bytes as they go into its stream, its blocks read from Src
// (Base: where their offsets start).
std::vector<uint8_t> ImageBytes(const TImage& I, TPgStream& Src, int64_t Base, const std::string& Name) {
  std::vector<uint8_t> data;
  for (auto [off, n] : I.Blocks) {
    const size_t at = data.size();
    data.resize(at + size_t(n));
    Src.Seek(Base + off);
    if (!Src.ReadExact(data.data() + at, n)) throw std::runtime_error(Name + " is cut short");
  }
  if (I.Unlzw > 0) data = Unlzwed(data, size_t(I.Unlzw), Name);
  if (I.ReverseBits)
    for (uint8_t& b : data) b = Reversed(b);
  if (I.PackBits) data = RunLengthOf(data);
  if (I.Spp > 0) data = Rearranged(I, data);
  if (I.Tables) {
    data = PgJpegCompleteStream(*I.Tables, data);
    if (data.empty()) throw std::runtime_error(Name + ": a JPEG strip or its tables are not a JPEG stream");
  }
  if (I.AdobeRgb && !HasAdobeMarker(data) && data.size() >= 2) {
    // APP14 "Adobe", version 100, no flags, transform 0 (none), after SOI.
    static const uint8_t kAdobe[] = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00,
                                     0x64, 0x00, 0x00, 0x00, 0x00, 0x00};
    data.insert(data.begin() + 2, std::begin(kAdobe), std::end(kAdobe));
  }
  if (I.Deflate) {
    std::vector<uint8_t> z;
    if (!DeflateStrip(data, 6, z)) throw std::runtime_error("out of memory");
    data.swap(z);
  }
  return data;
}

// A page's pixels as a page of the plan: written as one TIFF page would be
// (Params decide photometric and bit depth; Compression overrides its
// compression), then carried over from that page's data. Bilevel pages are
// encoded with G4; JPEG, at the record's quality, only when Jpeg allows it;
// everything else goes in uncompressed and is compressed with Flate.
bool PlanPixels(TPgBitmap& B, const TIOParams* Params, bool Jpeg, TPagePlan& Plan, std::string& Why) {
  TIOParams p;
  if (Params != nullptr) p.Assign(*Params);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (B.PixelFormat() == pg1g) {
      p.TIFF_Compression = ioTIFF_G4FAX;
    } else if (Jpeg && p.TIFF_Compression == ioTIFF_JPEG && B.PixelFormat() != pg16g && B.PixelFormat() != pg48RGB) {
      p.TIFF_Compression = ioTIFF_JPEG;
    } else {
      p.TIFF_Compression = ioTIFF_UNCOMPRESSED;
    }
    p.UpdateBitDepth(B.PixelFormat(), ioTIFF);
    // One strip (one image) but for JPEG, whose strips the writer
    // sizes for its encoder: bands of the page.
    p.TIFF_StripCount = p.TIFF_Compression == ioTIFF_JPEG ? 0 : 1;
    p.TIFF_Predictor = 1;
    p.TIFF_AssociatedAlpha = false;
    p.TIFF_ByteOrder = ioBigEndian;
    p.SetTIFF_Orientation(1);
    TPgMemoryStream tiff;
    bool aborting = false;
    TProgressRec silent(nullptr, nullptr, &aborting);
    WriteTIFFPage(tiff, false, &B, silent, p);
    if (aborting) {
      Why = "the page cannot be encoded";
      return false;
    }
    TTIFFPageRequest request;
    request.ParamsOnly = true;
    TTIFFPageRead read;
    tiff.Seek(0);
    TIFFReadPage(tiff, request, read);
    if (!read.Ok) {
      Why = "the page cannot be encoded (" + read.Reason + ")";
      return false;
    }
    std::shared_ptr<const std::vector<uint8_t>> icc;
    if (const TPgICC* i = read.Params.InputICCProfileOpt(); i != nullptr && i->IsValid())
      icc = std::make_shared<const std::vector<uint8_t>>(i->Raw());
    std::vector<TImage> images;
    if (PlanStored(read.Page, tiff, 0, icc, images)) {
      for (TImage& img : images) {
        img.Bytes = std::make_shared<const std::vector<uint8_t>>(ImageBytes(img, tiff, 0, "the page"));
        img.Blocks.clear();
        if (img.SMask) {
          img.SMask->Bytes = std::make_shared<const std::vector<uint8_t>>(ImageBytes(*img.SMask, tiff, 0, "the page"));
          img.SMask->Blocks.clear();
        }
      }
      Plan.Width = read.Page.ImageWidth;
      Plan.Height = read.Page.ImageHeight;
      Plan.Images = std::move(images);
      return true;
    }
    // A kind PDF has no image for (floating-point samples, ...): as RGB.
    B.SetPixelFormat(B.PixelFormat() == pg32f ? pg8g : pg24RGB);
  }
  Why = "the page's pixels cannot be converted";
  return false;
}

// A stream that hands what is written to it to a qpdf pipeline.
class TPipelineStream : public TPgStream {
 public:
  explicit TPipelineStream(Pipeline& Out) : fOut(Out) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override {
    fOut.write(static_cast<const unsigned char*>(Buffer), size_t(Count));
    fAt += Count;
    return Count;
  }
  int64_t Seek(int64_t, TPgSeekOrigin) override { return fAt; }
  int64_t Position() const override { return fAt; }
  int64_t Size() const override { return fAt; }

 private:
  Pipeline& fOut;
  int64_t fAt = 0;
};

// An uncompressed image larger than this is compressed a piece at a time
// as it is read (zlib's streaming encoder), not read whole first.
constexpr int64_t kWholeRawImageBytes = int64_t(64) << 20;

// Hands qpdf each image's bytes when it writes the image.
class TImageData : public QOH::StreamDataProvider {
 public:
  // Progress receives the share of the images written so far (from 50 to
  // 99 %).
  TImageData(TPgStream* Spool, const std::function<void(int)>& Progress) : fSpool(Spool), fProgress(Progress) {}
  void Add(QPDFObjGen Og, const TImage* Image) { fImages[Og] = Image; }

  void provideStreamData(QPDFObjGen const& Og, Pipeline* Out) override {
    auto it = fImages.find(Og);
    if (it == fImages.end()) throw std::runtime_error("no data for an image");
    if (fProgress) {
      const int percent = 50 + int(int64_t(49) * fGiven++ / int64_t(fImages.size()));
      if (percent != fPercent) fProgress(fPercent = percent);
    }
    const TImage& img = *it->second;
    if (img.Bytes) {
      Out->write(img.Bytes->data(), img.Bytes->size());
      Out->finish();
      return;
    }
    if (img.SpoolAt >= 0) {
      std::vector<uint8_t> data(size_t(img.SpoolBytes));
      if (fSpool == nullptr || fSpool->Seek(img.SpoolAt) != img.SpoolAt ||
          !fSpool->ReadExact(data.data(), img.SpoolBytes))
        throw std::runtime_error("the temporary file cannot be read");
      Out->write(data.data(), data.size());
      Out->finish();
      return;
    }
    const TPgSourceFile& file = *img.Source->File();
    if (std::string changed = file.Check(); !changed.empty())
      throw std::runtime_error(file.Path() + ": changed on disk since it was opened");
    TPgStream& src = StreamOf(*img.Source);
    const int64_t base = img.Source->Source()->Index.StreamBase();
    const std::string name = file.Path() + ": page " + std::to_string(img.Source->Index());
    int64_t raw = 0;
    for (auto [off, n] : img.Blocks) raw += n;
    if (img.Deflate && !img.ReverseBits && !img.PackBits && !img.Tables && !img.AdobeRgb && img.Unlzw == 0 &&
        raw > kWholeRawImageBytes) {
      // Whole rows (whole pixels for samples taken apart) a piece at a time.
      const int64_t row = img.Spp > 0 ? img.Width * img.Spp * (img.Bpc / 8) : 1;
      const int64_t piece = std::max<int64_t>(1, kCopyBuffer / row) * row;
      fBuffer.resize(size_t(piece));
      TPipelineStream sink(*Out);
      TPgDeflateEncoder z;
      if (!z.Begin(sink, 6)) throw std::runtime_error("out of memory");
      for (auto [off, n] : img.Blocks) {
        src.Seek(base + off);
        for (int64_t left = n; left > 0;) {
          const int64_t take = std::min(left, piece);
          if (!src.ReadExact(fBuffer.data(), take)) throw std::runtime_error(name + " is cut short");
          const std::span<const uint8_t> got(fBuffer.data(), size_t(take));
          if (!(img.Spp > 0 ? z.Write(Rearranged(img, got)) : z.Write(got))) throw std::runtime_error("out of memory");
          left -= take;
        }
      }
      if (!z.Finish()) throw std::runtime_error("out of memory");
    } else if (PassesAsItIs(img)) {
      // Straight from the file to qpdf, a buffer at a time.
      fBuffer.resize(kCopyBuffer);
      for (auto [off, n] : img.Blocks) {
        src.Seek(base + off);
        for (int64_t left = n; left > 0;) {
          const int64_t piece = std::min<int64_t>(left, kCopyBuffer);
          if (!src.ReadExact(fBuffer.data(), piece)) throw std::runtime_error(name + " is cut short");
          Out->write(fBuffer.data(), size_t(piece));
          left -= piece;
        }
      }
    } else {
      const std::vector<uint8_t> data = ImageBytes(img, src, base, name);
      Out->write(data.data(), data.size());
    }
    if (std::string changed = file.Check(); !changed.empty())
      throw std::runtime_error(file.Path() + ": changed on disk since it was opened");
    Out->finish();
  }

 private:
  TPgStream& StreamOf(const TPgTIFFPage& Page) {
    auto& s = fOpen[Page.Source().get()];
    if (!s) s = Page.File()->NewStream();
    return *s;
  }
  static constexpr int64_t kCopyBuffer = int64_t(1) << 20;
  TPgStream* fSpool;
  std::function<void(int)> fProgress;
  int64_t fGiven = 0;
  int fPercent = -1;
  std::vector<uint8_t> fBuffer;
  std::map<QPDFObjGen, const TImage*> fImages;
  std::map<const TPgTIFFSource*, std::unique_ptr<TPgStream>> fOpen;
};

// qpdf's output into one of our streams, in writes of a megabyte (qpdf
// hands over every token on its own). Nothing is flushed to the disk here:
// the safe save does that once at the end.
class TStreamPipeline : public Pipeline {
 public:
  explicit TStreamPipeline(TPgStream& S) : Pipeline("pagrove output", nullptr), fS(S) { fBuf.reserve(kSize); }
  void write(unsigned char const* Data, size_t Len) override {
    if (fBuf.size() + Len > kSize) Drain();
    if (Len >= kDirect) {
      // A stream's data: written as it is, after what came before it.
      Drain();
      Put(Data, Len);
    } else {
      fBuf.insert(fBuf.end(), Data, Data + Len);
    }
  }
  // qpdf finishes the pipeline after every stream (as it pops the ones it
  // put before it): the buffer is written out by Close, once.
  void finish() override {}
  void Close() { Drain(); }

 private:
  static constexpr size_t kSize = size_t(1) << 20, kDirect = size_t(1) << 16;
  void Drain() {
    Put(fBuf.data(), fBuf.size());
    fBuf.clear();
  }
  void Put(const unsigned char* Data, size_t Len) {
    if (Len > 0 && fS.Write(Data, int64_t(Len)) != int64_t(Len))
      throw std::runtime_error("the file could not be written");
  }
  TPgStream& fS;
  std::vector<unsigned char> fBuf;
};

// The image's dictionary: size, colour space (Indexed, Lab, ICCBased),
// bits, Decode, soft mask; Profiles keeps each ICC profile's stream, written once.
QOH ImageObject(QPDF& Pdf, const TImage& I, std::map<const std::vector<uint8_t>*, QOH>& Profiles) {
  QOH dict = QOH::newDictionary();
  dict.replaceKey("/Type", QOH::newName("/XObject"));
  dict.replaceKey("/Subtype", QOH::newName("/Image"));
  dict.replaceKey("/Width", QOH::newInteger(I.Width));
  dict.replaceKey("/Height", QOH::newInteger(I.Rows));
  if (!I.Palette.empty()) {
    QOH indexed = QOH::newArray();
    indexed.appendItem(QOH::newName("/Indexed"));
    indexed.appendItem(QOH::newName(I.ColorSpace));
    indexed.appendItem(QOH::newInteger(int64_t(I.Palette.size() / 3) - 1));
    indexed.appendItem(QOH::newString(I.Palette));
    dict.replaceKey("/ColorSpace", indexed);
  } else if (I.ColorSpace == "/Lab") {
    QOH white = QOH::newArray();
    for (double v : {I.LabWhite[0], 1.0, I.LabWhite[1]}) white.appendItem(QOH::newReal(Num(v)));
    QOH range = QOH::newArray();
    for (double v : {-128.0, I.LabTop, -128.0, I.LabTop}) range.appendItem(QOH::newReal(Num(v)));
    QOH parms = QOH::newDictionary();
    parms.replaceKey("/WhitePoint", white);
    parms.replaceKey("/Range", range);
    QOH lab = QOH::newArray();
    lab.appendItem(QOH::newName("/Lab"));
    lab.appendItem(parms);
    dict.replaceKey("/ColorSpace", lab);
  } else if (I.Icc) {
    QOH& profile = Profiles[I.Icc.get()];
    if (!profile.isInitialized()) {
      profile = QOH::newStream(&Pdf, std::string(I.Icc->begin(), I.Icc->end()));
      profile.getDict().replaceKey("/N", QOH::newInteger(Channels(I.ColorSpace)));
      profile.getDict().replaceKey("/Alternate", QOH::newName(I.ColorSpace));
    }
    QOH based = QOH::newArray();
    based.appendItem(QOH::newName("/ICCBased"));
    based.appendItem(profile);
    dict.replaceKey("/ColorSpace", based);
  } else {
    dict.replaceKey("/ColorSpace", QOH::newName(I.ColorSpace));
  }
  dict.replaceKey("/BitsPerComponent", QOH::newInteger(I.Bpc));
  if (I.InvertDecode) {
    QOH decode = QOH::newArray();
    for (int k = 0; k < Channels(I.ColorSpace); ++k) {
      decode.appendItem(QOH::newInteger(1));
      decode.appendItem(QOH::newInteger(0));
    }
    dict.replaceKey("/Decode", decode);
  }
  QOH stream = QOH::newStream(&Pdf);
  stream.replaceDict(dict);
  return stream;
}

// Where a page's images go: each maps the unit square onto its pixels of
// the stored page, turned or mirrored as the page's orientation says, in
// points. Width and Height: the page's size so (before its /Rotate).
struct TPlacement {
  double Width = 0, Height = 0;
  std::string Matrix(const TPagePlan& P, const TImage& I) const;
};

TPlacement PlacementOf(const TPagePlan& P) {
  const double sw = double(P.Width) * 72 / P.DpiX, sh = double(P.Height) * 72 / P.DpiY;
  TPlacement out;
  const bool across = P.Orientation >= 5;
  out.Width = across ? sh : sw;
  out.Height = across ? sw : sh;
  return out;
}

std::string TPlacement::Matrix(const TPagePlan& P, const TImage& I) const {
  const double sx = 72 / P.DpiX, sy = 72 / P.DpiY;
  // A point of the unit square (v = 1: the image's first row) on the page,
  // the stored page shown as its orientation says (turns are the page's
  // /Rotate).
  auto at = [&](double U, double V) {
    const double x = (double(I.Left) + U * double(I.Width)) * sx;
    const double y = (double(I.Top) + (1 - V) * double(I.Rows)) * sy;
    double w = double(P.Width) * sx, h = double(P.Height) * sy;
    double X = x, Y = y;
    switch (P.Orientation) {
      case 2: X = w - x; break;
      case 3: X = w - x; Y = h - y; break;
      case 4: Y = h - y; break;
      case 5: X = y; Y = x; break;
      case 6: X = h - y; Y = x; break;
      case 7: X = h - y; Y = w - x; break;
      case 8: X = y; Y = w - x; break;
      default: break;
    }
    if (P.Orientation >= 5) std::swap(w, h);
    return std::pair<double, double>(X, h - Y);
  };
  const auto o = at(0, 0), u = at(1, 0), v = at(0, 1);
  return Num(u.first - o.first) + " " + Num(u.second - o.second) + " " + Num(v.first - o.first) + " " +
         Num(v.second - o.second) + " " + Num(o.first) + " " + Num(o.second) + " cm";
}


// A page to encode: the frame, and the stored page decoded in its own
// pixel format when it is one whose data PDF cannot carry.
struct TToEncode {
  int Frame = 0;
  std::shared_ptr<const TPgTIFFPage> Stored;
  double DpiX = 0, DpiY = 0;  // the stored page's
  int Orientation = 1, Turns = 0;
  const TIOParams* Params = nullptr;
};

// An archival file has no LZW: a stored page's LZW image goes in with
// Flate, its LZW undone and its rows (predicted or not) as they were. (The
// pages encoded here are never LZW.) The images so changed.
std::vector<TImage*> PlanForArchive(std::vector<TPagePlan>& Plans) {
  std::vector<TImage*> changed;
  for (TPagePlan& plan : Plans)
    for (TImage& img : plan.Images) {
      if (img.Filter != "/LZWDecode" || !img.Source || img.Bytes || img.SpoolAt >= 0) continue;
      const int channels = img.Palette.empty() ? Channels(img.ColorSpace) : 1;
      img.Filter = "/FlateDecode";
      img.Parms.erase(std::remove_if(img.Parms.begin(), img.Parms.end(),
                                     [](const TParm& P) { return P.Key == "/EarlyChange"; }),
                      img.Parms.end());
      img.Deflate = true;
      img.Unlzw = (img.Width * channels * img.Bpc + 7) / 8 * img.Rows;
      changed.push_back(&img);
    }
  return changed;
}

// [/ICCBased profile] of PgCMYKProfile, for an archival file's CMYK pages.
QOH ArchivalCMYKSpace(QPDF& Pdf) {
  const std::vector<uint8_t> icc = PgCMYKProfile();
  std::vector<uint8_t> packed;
  if (icc.empty() || !DeflateStrip(icc, 9, packed)) throw std::runtime_error("the CMYK profile cannot be made");
  QOH profile = QOH::newStream(&Pdf);
  profile.replaceStreamData(std::string(packed.begin(), packed.end()), QOH::newName("/FlateDecode"), QOH::newNull());
  profile.getDict().replaceKey("/N", QOH::newInteger(4));
  QOH space = QOH::newArray();
  space.appendItem(QOH::newName("/ICCBased"));
  space.appendItem(profile);
  return Pdf.makeIndirectObject(space);
}

}  // namespace

bool PgSavePdf(TPgCustomMultiBitmap& Frames, const std::string& File, TPgFailure& Failure,
               const std::function<bool()>& Commit, const std::function<void(int)>& Progress,
               const TPgPdfOptions& Options) {
  Failure = {};
  const int count = Frames.Count();
  if (count == 0) {
    Failure = TPgFailure(TPgFailureKind::Unsupported, "the document has no page");
    return false;
  }
  // Planning: each stored page's images from its tags; the pages to encode
  // (changed, or stored in a way PDF cannot carry) then on the page pool.
  std::vector<TPagePlan> plans(static_cast<size_t>(count));
  std::vector<TToEncode> encode;
  std::map<std::vector<uint8_t>, std::shared_ptr<const std::vector<uint8_t>>> profiles;
  auto profile = [&](const std::vector<uint8_t>& Raw) {
    auto& p = profiles[Raw];
    if (!p) p = std::make_shared<const std::vector<uint8_t>>(Raw);
    return p;
  };
  {
    std::map<const TPgTIFFSource*, std::unique_ptr<TPgStream>> sources;
    for (int f = 0; f < count; ++f) {
      TPagePlan& plan = plans[size_t(f)];
      const auto page = TPgMultiIO::CopiedPage(Frames, f);
      if (!page) {
        encode.push_back({f, nullptr, 0, 0, 1, 0, Frames.GetParams(f)});
        continue;
      }
      auto& s = sources[page->Source().get()];
      if (!s) s = page->File()->NewStream();
      TTIFFPageHeader header;
      std::vector<uint8_t> raw;
      std::string error;
      double x = 0, y = 0;
      if (!page->ReadHeader(*s, header, error, &x, &y, &raw)) {
        encode.push_back({f, nullptr, 0, 0, 1, 0, Frames.GetParams(f)});
        continue;
      }
      // The page's own resolution (72 dpi when it has none), not the
      // default a record assumes.
      plan.DpiX = x > 0 && y > 0 ? x : 72;
      plan.DpiY = x > 0 && y > 0 ? y : 72;
      plan.Orientation = header.Orientation >= 1 && header.Orientation <= 8 ? header.Orientation : 1;
      plan.Turns = page->Turns();
      std::shared_ptr<const std::vector<uint8_t>> icc;
      if (!raw.empty()) icc = profile(raw);
      if (PlanStored(header, *s, page->Source()->Index.StreamBase(), icc, plan.Images)) {
        plan.Width = header.ImageWidth;
        plan.Height = header.ImageHeight;
        for (TImage& img : plan.Images) {
          img.Source = page;
          if (img.SMask) img.SMask->Source = page;
        }
      } else {
        encode.push_back({f, page, plan.DpiX, plan.DpiY, plan.Orientation, plan.Turns, Frames.GetParams(f)});
      }
      if (Progress) Progress(f * 25 / count);
    }
  }

  // The spool: encoded pages' images, written in page order as the pool
  // hands them over, read back while the file is written.
  std::unique_ptr<TPgFileStream> spool;
  int64_t spooled = 0;
  if (!encode.empty()) {
    spool = std::make_unique<TPgFileStream>(CreateTempFile("pagrove-pdf", 0));
    if (!spool->IsOpen()) {
      Failure = TPgFailure(TPgFailureKind::WriteFailed, "no temporary file can be created");
      return false;
    }
  }
  std::vector<TPagePlan> done(encode.size());
  std::vector<TPgFailure> failed(encode.size());
  auto work = [&](int64_t k, int) {
    const TToEncode& e = encode[size_t(k)];
    TPgBitmap b;
    TPgFailure why;
    bool read = false;
    try {
      if (e.Stored) {
        // Every sample as stored (16 bits, alpha, L*a*b*), in stored order:
        // shown turned as the page is.
        const TPgTIFFPage native(e.Stored->Source(), e.Stored->Index(), PgNativeReadOptions());
        read = native.Decode(b, why);
      } else {
        read = Frames.CopyToPgBitmap(e.Frame, b, &why);
      }
    } catch (const std::exception& x) {
      // A frame without an image: the page's failure, as any other.
      why = TPgFailure(TPgFailureKind::Damaged, x.what(), {}, e.Frame);
    }
    if (!read || b.IsEmpty()) {
      failed[size_t(k)] = why ? why : TPgFailure(TPgFailureKind::Damaged, "cannot be read", {}, e.Frame);
      if (failed[size_t(k)].Page < 0) failed[size_t(k)].Page = e.Frame;
      return;
    }
    std::string reason;
    if (!PlanPixels(b, e.Params, !e.Stored, done[size_t(k)], reason)) {
      failed[size_t(k)] = TPgFailure(TPgFailureKind::WriteFailed, reason, {}, e.Frame);
      return;
    }
    TPagePlan& plan = done[size_t(k)];
    // The pixels as the frame holds them, shown as its orientation says.
    if (e.Stored) {
      plan.DpiX = e.DpiX;
      plan.DpiY = e.DpiY;
      plan.Orientation = e.Orientation;
      plan.Turns = e.Turns;
    } else if (e.Params != nullptr) {
      plan.DpiX = e.Params->DpiX() > 0 ? e.Params->DpiX() : 72;
      plan.DpiY = e.Params->DpiY() > 0 ? e.Params->DpiY() : 72;
      const int o = e.Params->TIFF_Orientation();
      plan.Orientation = o >= 1 && o <= 8 ? o : 1;
    }
  };
  auto put = [&](TImage& I) {
    if (!I.Bytes) return true;
    I.SpoolAt = spooled;
    I.SpoolBytes = int64_t(I.Bytes->size());
    spool->Seek(spooled);
    if (spool->Write(I.Bytes->data(), I.SpoolBytes) != I.SpoolBytes) return false;
    spooled += I.SpoolBytes;
    I.Bytes.reset();
    return true;
  };
  auto commit = [&](int64_t k) {
    if (failed[size_t(k)]) {
      Failure = failed[size_t(k)];
      return false;
    }
    TPagePlan& plan = done[size_t(k)];
    for (TImage& img : plan.Images) {
      if (img.Icc) img.Icc = profile(*img.Icc);
      if (!put(img) || (img.SMask && !put(*img.SMask))) {
        Failure = TPgFailure(TPgFailureKind::WriteFailed, "the temporary file cannot be written");
        return false;
      }
    }
    plans[size_t(encode[size_t(k)].Frame)] = std::move(plan);
    if (Progress) Progress(25 + int(k * 25 / int64_t(encode.size())));
    return true;
  };
  auto cost = [&](int64_t k, int) { return PgPageWorkBytes(TPgMultiIO::FrameBytes(Frames, encode[size_t(k)].Frame)); };
  PgRunPages(int64_t(encode.size()), PgPageWorkLimits(), cost, work, commit);
  if (Failure) return false;
  profiles.clear();
  if (Options.Archival) {
    // The LZW images made Flate ones on the page pool, into the spool in
    // page order (one thread doing it held up the file: 20 colour LZW
    // pages took 2.9 s).
    const std::vector<TImage*> lzw = PlanForArchive(plans);
    if (!lzw.empty() && !spool) {
      spool = std::make_unique<TPgFileStream>(CreateTempFile("pagrove-pdf", 0));
      if (!spool->IsOpen()) {
        Failure = TPgFailure(TPgFailureKind::WriteFailed, "no temporary file can be created");
        return false;
      }
    }
    const TPgPageRunLimits limits = PgPageWorkLimits();
    std::vector<std::map<const TPgTIFFSource*, std::unique_ptr<TPgStream>>> streams(
        size_t(PgPageWorkers(int64_t(lzw.size()), limits)));
    std::vector<std::vector<uint8_t>> flate(lzw.size());
    std::vector<std::string> why(lzw.size());
    auto recode = [&](int64_t k, int Worker) {
      const TImage& img = *lzw[size_t(k)];
      const TPgSourceFile& file = *img.Source->File();
      try {
        auto& s = streams[size_t(Worker)][img.Source->Source().get()];
        if (!s) s = file.NewStream();
        flate[size_t(k)] = ImageBytes(img, *s, img.Source->Source()->Index.StreamBase(),
                                      file.Path() + ": page " + std::to_string(img.Source->Index()));
        if (std::string changed = file.Check(); !changed.empty())
          why[size_t(k)] = file.Path() + ": changed on disk since it was opened";
      } catch (const std::exception& e) {
        why[size_t(k)] = e.what();
      }
    };
    auto keep = [&](int64_t k) {
      TImage& img = *lzw[size_t(k)];
      if (!why[size_t(k)].empty()) {
        Failure = TPgFailure(TPgFailureKind::WriteFailed, why[size_t(k)]);
        return false;
      }
      img.Bytes = std::make_shared<const std::vector<uint8_t>>(std::move(flate[size_t(k)]));
      if (!put(img)) {
        Failure = TPgFailure(TPgFailureKind::WriteFailed, "the temporary file cannot be written");
        return false;
      }
      return true;
    };
    PgRunPages(
        int64_t(lzw.size()), limits, [&](int64_t k, int) { return PgPageWorkBytes(lzw[size_t(k)]->Unlzw); }, recode,
        keep);
    if (Failure) return false;
  }
  const TPgPdfDocumentInfo info = PgPdfDocumentInfo(Frames.GetParams(0));

  std::string reason;
  const auto write = [&](TPgStream& Out) {
    QPDF pdf;
    pdf.emptyPDF();
    auto data = std::make_shared<TImageData>(spool.get(), Progress);
    std::map<const std::vector<uint8_t>*, QOH> iccStreams;
    QOH defaultCMYK;  // an archival file's CMYK space, made for its first CMYK page
    QPDFPageDocumentHelper pages(pdf);
    for (const TPagePlan& plan : plans) {
      const TPlacement place = PlacementOf(plan);
      QOH xobjects = QOH::newDictionary();
      std::string content;
      // Tiles reach past the page's edge: what lies beyond is cut off.
      if (std::any_of(plan.Images.begin(), plan.Images.end(), [&](const TImage& I) {
            return I.Left + I.Width > plan.Width || I.Top + I.Rows > plan.Height;
          }))
        content += "0 0 " + Num(place.Width) + " " + Num(place.Height) + " re W n\n";
      for (size_t k = 0; k < plan.Images.size(); ++k) {
        const TImage& img = plan.Images[k];
        QOH stream = ImageObject(pdf, img, iccStreams);
        auto parmsOf = [](const TImage& I) {
          if (I.Parms.empty()) return QOH::newNull();
          QOH parms = QOH::newDictionary();
          for (const TParm& p : I.Parms)
            parms.replaceKey(p.Key, p.IsBool ? QOH::newBool(p.Int != 0) : QOH::newInteger(p.Int));
          return parms;
        };
        stream.replaceStreamData(data, QOH::newName(img.Filter), parmsOf(img));
        data->Add(stream.getObjGen(), &img);
        if (img.SMask) {
          QOH mask = ImageObject(pdf, *img.SMask, iccStreams);
          if (img.Matte) {
            QOH matte = QOH::newArray();
            for (int c = 0; c < Channels(img.ColorSpace); ++c) matte.appendItem(QOH::newInteger(0));
            mask.getDict().replaceKey("/Matte", matte);
          }
          mask.replaceStreamData(data, QOH::newName(img.SMask->Filter), parmsOf(*img.SMask));
          data->Add(mask.getObjGen(), img.SMask.get());
          stream.getDict().replaceKey("/SMask", mask);
        }
        const std::string name = "/Im" + std::to_string(k);
        xobjects.replaceKey(name, stream);
        content += "q " + place.Matrix(plan, img) + " " + name + " Do Q\n";
      }
      QOH resources = QOH::newDictionary();
      resources.replaceKey("/XObject", xobjects);
      if (Options.Archival && std::any_of(plan.Images.begin(), plan.Images.end(), [](const TImage& I) {
            return I.ColorSpace == "/DeviceCMYK" && !I.Icc;
          })) {
        if (!defaultCMYK.isInitialized()) defaultCMYK = ArchivalCMYKSpace(pdf);
        QOH spaces = QOH::newDictionary();
        spaces.replaceKey("/DefaultCMYK", defaultCMYK);
        resources.replaceKey("/ColorSpace", spaces);
      }
      QOH box = QOH::newArray();
      box.appendItem(QOH::newInteger(0));
      box.appendItem(QOH::newInteger(0));
      box.appendItem(QOH::newReal(Num(place.Width)));
      box.appendItem(QOH::newReal(Num(place.Height)));
      QOH page = QOH::newDictionary();
      page.replaceKey("/Type", QOH::newName("/Page"));
      page.replaceKey("/MediaBox", box);
      // A page turned counter-clockwise is shown turned, its data as stored.
      if (plan.Turns % 4 != 0) page.replaceKey("/Rotate", QOH::newInteger((4 - plan.Turns % 4) * 90));
      page.replaceKey("/Resources", resources);
      page.replaceKey("/Contents", QOH::newStream(&pdf, content));
      pages.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    PgAddPdfDocumentParts(pdf, info, Options.Archival);
    TStreamPipeline pipe(Out);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&pipe);
    // The image data goes in as it is: never decoded or compressed again.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(false);
    // Fax decoders read on past the data's last byte (into "endstream"
    // they make the last row of a Group 3 image blank): an end of line
    // between them, as PDF/A asks for anyway.
    writer.setNewlineBeforeEndstream(true);
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    pipe.Close();
    return true;
  };
  bool saved = false;
  std::string fileReason;
  try {
    saved = SafeSaveFile(
        File,
        [&](TPgStream& Out) {
          try {
            return write(Out);
          } catch (const std::exception& e) {
            reason = e.what();
            return false;
          }
        },
        &fileReason, Commit);
  } catch (const std::exception& e) {
    reason = e.what();
  }
  if (!saved) {
    if (!fileReason.empty()) reason = reason.empty() ? fileReason : reason + ": " + fileReason;
    Failure = TPgFailure(TPgFailureKind::WriteFailed, reason.empty() ? "cannot be written" : reason);
    return false;
  }
  if (Progress) Progress(100);
  return true;
}

}  // namespace pg
