// PDF output (see io/pdf_save.h). Each page is planned first from its tags
// (a stored page) or its decoded pixels (any other page): the images it is
// made of, their filters and where their bytes come from. qpdf then writes
// the file and asks for each image's bytes as it reaches it, so that the
// stored strips are read from their sources one image at a time.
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
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/safesave.h"
#include "image/bitmap.h"
#include "io/frame_list.h"
#include "io/source_file.h"
#include "io/tiff_page.h"
#include "tiff/codec/ccitt.h"
#include "tiff/codec/deflate.h"
#include "tiff/codec/jpeg_turn.h"
#include "tiff/read/tiff_reader.h"

namespace pg {

namespace {

using QOH = QPDFObjectHandle;

// The largest stored strip read into memory for one image.
constexpr int64_t kMaxImageBytes = int64_t(1) << 31;

// One image of a page: a band of its rows, or the whole page.
struct TImage {
  int64_t Width = 0, Rows = 0, Top = 0;  // pixels; Top: first row on the page
  int Bpc = 8;
  std::string ColorSpace;                // "/DeviceGray", "/DeviceRGB", "/DeviceCMYK"
  std::string Palette;                   // set: Indexed on DeviceRGB, these r g b entries
  std::string Filter;                    // "/DCTDecode", ...
  std::map<std::string, QOH> Parms;      // DecodeParms
  bool InvertDecode = false;             // Decode [1 0 ...]
  // Where its bytes come from: made while planning, or read from the
  // stored page's source (blocks relative to the source's base).
  std::shared_ptr<const std::vector<uint8_t>> Bytes;
  std::shared_ptr<const TPgTIFFPage> Source;
  std::vector<std::pair<int64_t, int64_t>> Blocks;  // offset, count
  std::vector<uint8_t> Tables;  // JPEGTables, merged after the strip's SOI
  bool AdobeRgb = false;        // an RGB JPEG: Adobe's marker says so
  bool ReverseBits = false;     // FillOrder 2 fax data
  bool PackBits = false;        // PackBits data made RunLength data
  bool Deflate = false;         // the blocks' bytes compressed with Flate
};

struct TPagePlan {
  double WidthPt = 0, HeightPt = 0;
  double ScaleY = 1;  // points per row
  int Rotate = 0;     // degrees clockwise the page is shown turned (a turned stored page)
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

// Plans a stored page whose strips PDF carries as they are; false (Plan
// untouched) when it cannot, and the page is then decoded and encoded.
bool PlanStored(const std::shared_ptr<const TPgTIFFPage>& Page, const TTIFFPageHeader& H, TPgStream& Src,
                int64_t Base, std::vector<TImage>& Images) {
  const int64_t w = H.ImageWidth, h = H.ImageHeight;
  const int spp = H.SamplesPerPixel, bps = H.BitsPerSample;
  const uint16_t photo = H.PhotometricInterpretation;
  const uint16_t comp = H.Compression;
  if (w <= 0 || h <= 0 || H.IsTiled() || H.Orientation != 1 || H.ExtraSamplesCount != 0 || H.SampleFormat != 1)
    return false;
  if (spp > 1 && H.PlanarConfiguration != 1) return false;
  const int64_t rps = std::clamp<int64_t>(H.RowsPerStrip, 1, h);
  const int64_t strips = (h + rps - 1) / rps;
  if (int64_t(H.StripOffsets.size()) != strips || int64_t(H.StripByteCounts.size()) != strips) return false;
  for (int64_t s = 0; s < strips; ++s) {
    const int64_t off = H.StripOffsets[size_t(s)], n = H.StripByteCounts[size_t(s)];
    if (off <= 0 || n <= 0 || n > kMaxImageBytes || Base + off + n > Src.Size()) return false;
  }
  TImage like;
  like.Width = w;
  like.Source = Page;
  if ((photo == 0 || photo == 1) && spp == 1) {
    like.ColorSpace = "/DeviceGray";
    if (bps != 1 && bps != 2 && bps != 4 && bps != 8) return false;
    like.InvertDecode = photo == 0;
  } else if (photo == 2 && spp == 3 && bps == 8) {
    like.ColorSpace = "/DeviceRGB";
  } else if (photo == 5 && spp == 4 && bps == 8) {
    like.ColorSpace = "/DeviceCMYK";
  } else if (photo == 6 && spp == 3 && bps == 8 && comp == 7) {
    like.ColorSpace = "/DeviceRGB";
  } else if (photo == 3 && spp == 1 && (bps == 1 || bps == 2 || bps == 4 || bps == 8) &&
             H.ColorMap.size() == size_t(1) << bps && comp != 7 && (comp < 2 || comp > 4)) {
    // The palette as Indexed, the indices as stored.
    like.ColorSpace = "/DeviceRGB";
    for (const TRGB& c : H.ColorMap) like.Palette += {char(c.r), char(c.g), char(c.b)};
  } else {
    return false;
  }
  like.Bpc = bps;
  auto predictorParms = [&](TImage& I, bool Lzw) -> bool {
    if (H.Predictor != 1 && !(H.Predictor == 2 && bps == 8)) return false;
    if (H.Predictor == 2) {
      I.Parms["/Predictor"] = QOH::newInteger(2);
      I.Parms["/Colors"] = QOH::newInteger(spp);
      I.Parms["/BitsPerComponent"] = QOH::newInteger(bps);
      I.Parms["/Columns"] = QOH::newInteger(w);
    }
    if (Lzw) I.Parms["/EarlyChange"] = QOH::newInteger(1);
    return true;
  };
  switch (comp) {
    case 1: {
      // One image of every row, compressed with Flate as it is read.
      TImage img = like;
      img.Rows = h;
      img.Filter = "/FlateDecode";
      img.Deflate = true;
      const int64_t rowBytes = (w * spp * bps + 7) / 8;
      for (int64_t s = 0; s < strips; ++s) {
        const int64_t rows = std::min(rps, h - s * rps);
        if (H.StripByteCounts[size_t(s)] < rows * rowBytes) return false;
        img.Blocks.emplace_back(H.StripOffsets[size_t(s)], rows * rowBytes);
      }
      Images.push_back(std::move(img));
      return true;
    }
    case 2: case 3: case 4: {
      if (bps != 1 || spp != 1) return false;
      if (comp == 3 && (H.T4Options & 2) != 0) return false;
      if (comp == 4 && (H.T6Options & 2) != 0) return false;
      like.InvertDecode = false;
      like.Filter = "/CCITTFaxDecode";
      like.ReverseBits = H.FillOrder == 2;
      like.Parms["/K"] = QOH::newInteger(comp == 4 ? -1 : comp == 3 && (H.T4Options & 1) != 0 ? 1 : 0);
      like.Parms["/Columns"] = QOH::newInteger(w);
      // The coded white runs are 0 on a MinIsWhite page: black where 1 is black.
      like.Parms["/BlackIs1"] = QOH::newBool(photo == 1);
      // The data ends after Rows rows, with or without an end of block;
      // every Group 3 row starts with an EOL (with fill bits before it, the
      // decoder finds the rows only when told so).
      like.Parms["/EndOfBlock"] = QOH::newBool(false);
      if (comp == 3) like.Parms["/EndOfLine"] = QOH::newBool(true);
      if (comp == 2 || (comp == 3 && (H.T4Options & 4) != 0))
        like.Parms["/EncodedByteAlign"] = QOH::newBool(true);
      break;
    }
    case 5: {
      // Only the LZW of TIFF 6 (codes from the most significant bit, a
      // clear code first) is PDF's.
      uint8_t first = 0;
      Src.Seek(Base + H.StripOffsets[0]);
      if (!Src.ReadExact(&first, 1) || first != 0x80) return false;
      like.Filter = "/LZWDecode";
      if (!predictorParms(like, true)) return false;
      break;
    }
    case 8: case 32946:
      like.Filter = "/FlateDecode";
      if (!predictorParms(like, false)) return false;
      break;
    case 32773:
      like.Filter = "/RunLengthDecode";
      like.PackBits = true;
      break;
    case 7: {
      if (bps != 8) return false;
      like.Filter = "/DCTDecode";
      like.Tables = H.JPEGTables;
      if (spp == 3) like.Parms["/ColorTransform"] = QOH::newInteger(photo == 6 ? 1 : 0);
      // Readers take a three-component stream without Adobe's marker for
      // YCbCr whatever ColorTransform says (Ghostscript among them): an RGB
      // stream gets the marker.
      like.AdobeRgb = spp == 3 && photo == 2;
      if (spp == 4) {
        std::vector<uint8_t> head(std::min<int64_t>(H.StripByteCounts[0], 4096));
        Src.Seek(Base + H.StripOffsets[0]);
        if (!Src.ReadExact(head.data(), int64_t(head.size()))) return false;
        like.InvertDecode = HasAdobeMarker(head);
      }
      break;
    }
    default: return false;
  }
  for (int64_t s = 0; s < strips; ++s) {
    TImage img = like;
    img.Top = s * rps;
    img.Rows = std::min(rps, h - img.Top);
    if (img.Filter == "/CCITTFaxDecode") img.Parms["/Rows"] = QOH::newInteger(img.Rows);
    img.Blocks.emplace_back(H.StripOffsets[size_t(s)], H.StripByteCounts[size_t(s)]);
    Images.push_back(std::move(img));
  }
  return true;
}

// Plans a page from its pixels: bilevel as CCITT G4, the rest with Flate,
// every sample kept.
bool PlanPixels(TPgBitmap& B, std::vector<TImage>& Images, std::string& Why) {
  TImage img;
  img.Width = B.Width();
  img.Rows = B.Height();
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  if (B.PixelFormat() == pg1g) {
    TFaxParams fp;
    fp.Compression = 4;
    *bytes = FaxEncodeStrip(fp, B.Scanline(0), B.Height() > 1 ? B.Scanline(1) - B.Scanline(0) : B.RowLen(),
                            B.Width(), B.Height());
    img.Bpc = 1;
    img.ColorSpace = "/DeviceGray";
    img.Filter = "/CCITTFaxDecode";
    img.Parms["/K"] = QOH::newInteger(-1);
    img.Parms["/Columns"] = QOH::newInteger(img.Width);
    img.Parms["/Rows"] = QOH::newInteger(img.Rows);
    img.Parms["/BlackIs1"] = QOH::newBool(false);
    img.Bytes = std::move(bytes);
    Images.push_back(std::move(img));
    return true;
  }
  if (B.PixelFormat() != pg8g && B.PixelFormat() != pg16g && B.PixelFormat() != pg48RGB &&
      B.PixelFormat() != pgCMYK && B.PixelFormat() != pg24RGB)
    B.SetPixelFormat(pg24RGB);
  const int64_t w = B.Width();
  int channels = 1, bpc = 8;
  switch (B.PixelFormat()) {
    case pg8g: img.ColorSpace = "/DeviceGray"; break;
    case pg16g: img.ColorSpace = "/DeviceGray"; bpc = 16; break;
    case pg24RGB: img.ColorSpace = "/DeviceRGB"; channels = 3; break;
    case pg48RGB: img.ColorSpace = "/DeviceRGB"; channels = 3; bpc = 16; break;
    case pgCMYK: img.ColorSpace = "/DeviceCMYK"; channels = 4; img.InvertDecode = true; break;
    default: Why = "the page's pixels cannot be converted"; return false;
  }
  const int64_t rowBytes = w * channels * bpc / 8;
  std::vector<uint8_t> raw(size_t(rowBytes * B.Height()));
  for (int y = 0; y < B.Height(); ++y) {
    const uint8_t* src = B.Scanline(y);
    uint8_t* dst = raw.data() + y * rowBytes;
    switch (B.PixelFormat()) {
      case pg24RGB:
        for (int64_t x = 0; x < w; ++x) {
          dst[3 * x] = src[3 * x + 2];
          dst[3 * x + 1] = src[3 * x + 1];
          dst[3 * x + 2] = src[3 * x];
        }
        break;
      case pg16g: case pg48RGB:
        // Little-endian words to PDF's big-endian samples.
        for (int64_t k = 0; k < rowBytes; k += 2) {
          dst[k] = src[k + 1];
          dst[k + 1] = src[k];
        }
        break;
      default: std::memcpy(dst, src, size_t(rowBytes)); break;
    }
  }
  if (!DeflateStrip(raw, 6, *bytes)) {
    Why = "out of memory";
    return false;
  }
  img.Bpc = bpc;
  img.Filter = "/FlateDecode";
  img.Bytes = std::move(bytes);
  Images.push_back(std::move(img));
  return true;
}

// Hands qpdf each image's bytes when it writes the image.
class TImageData : public QOH::StreamDataProvider {
 public:
  void Add(QPDFObjGen Og, const TImage* Image) { fImages[Og] = Image; }

  void provideStreamData(QPDFObjGen const& Og, Pipeline* Out) override {
    auto it = fImages.find(Og);
    if (it == fImages.end()) throw std::runtime_error("no data for an image");
    const TImage& img = *it->second;
    if (img.Bytes) {
      Out->write(img.Bytes->data(), img.Bytes->size());
      Out->finish();
      return;
    }
    const TPgSourceFile& file = *img.Source->File();
    if (std::string changed = file.Check(); !changed.empty())
      throw std::runtime_error(file.Path() + ": changed on disk since it was opened");
    TPgStream& src = StreamOf(*img.Source);
    const int64_t base = img.Source->Source()->Index.StreamBase();
    std::vector<uint8_t> data;
    for (auto [off, n] : img.Blocks) {
      const size_t at = data.size();
      data.resize(at + size_t(n));
      src.Seek(base + off);
      if (!src.ReadExact(data.data() + at, n))
        throw std::runtime_error(file.Path() + ": page " + std::to_string(img.Source->Index()) + " is cut short");
    }
    if (std::string changed = file.Check(); !changed.empty())
      throw std::runtime_error(file.Path() + ": changed on disk since it was opened");
    if (img.ReverseBits)
      for (uint8_t& b : data) b = Reversed(b);
    if (img.PackBits) data = RunLengthOf(data);
    if (!img.Tables.empty()) data = PgJpegCompleteStream(img.Tables, data);
    if (img.AdobeRgb && !HasAdobeMarker(data) && data.size() >= 2) {
      // APP14 "Adobe", version 100, no flags, transform 0 (none), after SOI.
      static const uint8_t kAdobe[] = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00,
                                       0x64, 0x00, 0x00, 0x00, 0x00, 0x00};
      data.insert(data.begin() + 2, std::begin(kAdobe), std::end(kAdobe));
    }
    if (img.Deflate) {
      std::vector<uint8_t> z;
      if (!DeflateStrip(data, 6, z)) throw std::runtime_error("out of memory");
      data.swap(z);
    }
    Out->write(data.data(), data.size());
    Out->finish();
  }

 private:
  TPgStream& StreamOf(const TPgTIFFPage& Page) {
    auto& s = fOpen[Page.Source().get()];
    if (!s) s = Page.File()->NewStream();
    return *s;
  }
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
    if (Len >= kSize) {
      Put(Data, Len);
    } else {
      fBuf.insert(fBuf.end(), Data, Data + Len);
    }
  }
  void finish() override { Drain(); }

 private:
  static constexpr size_t kSize = size_t(1) << 20;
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

// "YYYY:MM:DD HH:MM:SS" as a PDF date; empty when it is not one.
std::string PdfDate(const std::string& T) {
  if (T.size() < 19) return {};
  std::string d = "D:";
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (T[i] < '0' || T[i] > '9') return {};
    d += T[i];
  }
  return d;
}

// The Info dictionary from the first page's record: its document name (or
// description), artist, date and software.
QOH InfoOf(const TIOParams* P) {
  QOH info = QOH::newDictionary();
  std::string producer = "Pagrove";
  if (P != nullptr) {
    const std::string& title = !P->TIFF_DocumentName.empty() ? P->TIFF_DocumentName
                               : !P->TIFF_ImageDescription.empty() ? P->TIFF_ImageDescription
                                                                  : P->EXIF_ImageDescription;
    if (!title.empty()) info.replaceKey("/Title", QOH::newUnicodeString(title));
    if (!P->EXIF_Artist.empty()) info.replaceKey("/Author", QOH::newUnicodeString(P->EXIF_Artist));
    if (std::string date = PdfDate(P->EXIF_DateTime); !date.empty())
      info.replaceKey("/CreationDate", QOH::newString(date));
    if (!P->EXIF_Software.empty()) producer = P->EXIF_Software;
  }
  info.replaceKey("/Producer", QOH::newUnicodeString(producer));
  return info;
}

QOH ImageObject(QPDF& Pdf, const TImage& I) {
  QOH dict = QOH::newDictionary();
  dict.replaceKey("/Type", QOH::newName("/XObject"));
  dict.replaceKey("/Subtype", QOH::newName("/Image"));
  dict.replaceKey("/Width", QOH::newInteger(I.Width));
  dict.replaceKey("/Height", QOH::newInteger(I.Rows));
  if (I.Palette.empty()) {
    dict.replaceKey("/ColorSpace", QOH::newName(I.ColorSpace));
  } else {
    QOH indexed = QOH::newArray();
    indexed.appendItem(QOH::newName("/Indexed"));
    indexed.appendItem(QOH::newName(I.ColorSpace));
    indexed.appendItem(QOH::newInteger(int64_t(I.Palette.size() / 3) - 1));
    indexed.appendItem(QOH::newString(I.Palette));
    dict.replaceKey("/ColorSpace", indexed);
  }
  dict.replaceKey("/BitsPerComponent", QOH::newInteger(I.Bpc));
  if (I.InvertDecode) {
    const int n = I.ColorSpace == "/DeviceCMYK" ? 4 : I.ColorSpace == "/DeviceRGB" ? 3 : 1;
    QOH decode = QOH::newArray();
    for (int k = 0; k < n; ++k) {
      decode.appendItem(QOH::newInteger(1));
      decode.appendItem(QOH::newInteger(0));
    }
    dict.replaceKey("/Decode", decode);
  }
  QOH stream = QOH::newStream(&Pdf);
  stream.replaceDict(dict);
  return stream;
}

}  // namespace

bool PgSavePdf(TPgCustomMultiBitmap& Frames, const std::string& File, TPgFailure& Failure,
               const std::function<bool()>& Commit, const std::function<void(int)>& Progress) {
  Failure = {};
  const int count = Frames.Count();
  if (count == 0) {
    Failure = TPgFailure(TPgFailureKind::Unsupported, "the document has no page");
    return false;
  }
  // Planning: each page's images, from its tags or its pixels.
  std::vector<TPagePlan> plans(static_cast<size_t>(count));
  std::map<const TPgTIFFSource*, std::unique_ptr<TPgStream>> sources;
  for (int f = 0; f < count; ++f) {
    TPagePlan& plan = plans[size_t(f)];
    const TIOParams* p = Frames.GetParams(f);
    double dpiX = p != nullptr && p->DpiX() > 0 ? p->DpiX() : 72;
    double dpiY = p != nullptr && p->DpiY() > 0 ? p->DpiY() : 72;
    bool planned = false;
    int64_t w = 0, h = 0;
    if (auto page = Frames.StoredPage(f); page && page->AsStored() && Frames.StoredParamsUnchanged(f)) {
      auto& s = sources[page->Source().get()];
      if (!s) s = page->File()->NewStream();
      TTIFFPageHeader header;
      std::string error;
      double x = 0, y = 0;
      if (page->ReadHeader(*s, header, error, &x, &y)) {
        // The page's own resolution (72 dpi when it has none), not the
        // default a record assumes.
        dpiX = x > 0 && y > 0 ? x : 72;
        dpiY = x > 0 && y > 0 ? y : 72;
        if (PlanStored(page, header, *s, page->Source()->Index.StreamBase(), plan.Images)) {
          planned = true;
          w = header.ImageWidth;
          h = header.ImageHeight;
          // A page turned counter-clockwise keeps its stored strips and is
          // shown turned.
          plan.Rotate = (4 - page->Turns() % 4) % 4 * 90;
        }
      }
    }
    if (!planned) {
      TPgBitmap b;
      TPgFailure why;
      if (!Frames.CopyToPgBitmap(f, b, &why) || b.IsEmpty()) {
        Failure = why ? why : TPgFailure(TPgFailureKind::Damaged, "cannot be read", {}, f);
        if (Failure.Page < 0) Failure.Page = f;
        return false;
      }
      std::string reason;
      if (!PlanPixels(b, plan.Images, reason)) {
        Failure = TPgFailure(TPgFailureKind::WriteFailed, reason, {}, f);
        return false;
      }
      w = b.Width();
      h = b.Height();
    }
    plan.WidthPt = double(w) * 72 / dpiX;
    plan.HeightPt = double(h) * 72 / dpiY;
    plan.ScaleY = 72 / dpiY;
    if (Progress) Progress(f * 50 / count);
  }
  sources.clear();

  std::string reason;
  const auto write = [&](TPgStream& Out) {
    QPDF pdf;
    pdf.emptyPDF();
    auto data = std::make_shared<TImageData>();
    QPDFPageDocumentHelper pages(pdf);
    for (const TPagePlan& plan : plans) {
      QOH xobjects = QOH::newDictionary();
      std::string content;
      for (size_t k = 0; k < plan.Images.size(); ++k) {
        const TImage& img = plan.Images[k];
        QOH stream = ImageObject(pdf, img);
        QOH parms = QOH::newNull();
        if (!img.Parms.empty()) {
          parms = QOH::newDictionary();
          for (const auto& [key, value] : img.Parms) parms.replaceKey(key, value);
        }
        stream.replaceStreamData(data, QOH::newName(img.Filter), parms);
        data->Add(stream.getObjGen(), &img);
        const std::string name = "/Im" + std::to_string(k);
        xobjects.replaceKey(name, stream);
        const double bottom = plan.HeightPt - double(img.Top + img.Rows) * plan.ScaleY;
        content += "q " + Num(plan.WidthPt) + " 0 0 " + Num(double(img.Rows) * plan.ScaleY) + " 0 " + Num(bottom) +
                   " cm " + name + " Do Q\n";
      }
      QOH resources = QOH::newDictionary();
      resources.replaceKey("/XObject", xobjects);
      QOH box = QOH::newArray();
      box.appendItem(QOH::newInteger(0));
      box.appendItem(QOH::newInteger(0));
      box.appendItem(QOH::newReal(Num(plan.WidthPt)));
      box.appendItem(QOH::newReal(Num(plan.HeightPt)));
      QOH page = QOH::newDictionary();
      page.replaceKey("/Type", QOH::newName("/Page"));
      page.replaceKey("/MediaBox", box);
      if (plan.Rotate != 0) page.replaceKey("/Rotate", QOH::newInteger(plan.Rotate));
      page.replaceKey("/Resources", resources);
      page.replaceKey("/Contents", QOH::newStream(&pdf, content));
      pages.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(InfoOf(Frames.GetParams(0))));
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
