// The sample data of a page: the strip plan, one coder per compression fed
// row by row, JPEG pages as one stream, and old-style JPEG pages.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "base/exception.h"
#include "base/parallel.h"
#include "tiff/buffered_stream.h"
#include "tiff/codec/ccitt.h"
#include "tiff/codec/deflate.h"
#include "tiff/codec/jpeg.h"
#include "tiff/codec/lzw.h"
#include "tiff/codec/packbits.h"
#include "tiff/codec/zstd.h"
#include "tiff/tiff_types.h"
#include "tiff/tiff_util.h"
#include "tiff/write/tiff_writer_impl.h"

namespace pg {

namespace tiffwrite {

namespace {

constexpr int64_t kMaxOffset = std::numeric_limits<uint32_t>::max();
/// Uncompressed rows per strip are kept to about this many bytes, so that
/// the coders' working sets stay small.
constexpr int64_t kStripBytes = 524288;

uint32_t StripOffset(int64_t Position) {
  if (Position < 0 || Position > kMaxOffset) throw EPgException("DWord out of range");
  return uint32_t(Position);
}

// ---- Coders of one strip, fed one row at a time ----------------------------

class TStripSink {
 public:
  virtual ~TStripSink() = default;
  /// Codes one row; false when a write came short.
  virtual bool Row(const uint8_t* Data, size_t Bytes) = 0;
  /// Ends the strip (the next row starts a new one); false on a short write.
  virtual bool End() = 0;
  /// True when Row takes the image's own rows (the sink packs them itself).
  virtual bool TakesImageRows() const { return false; }
};

class TRawSink : public TStripSink {
 public:
  TRawSink(TPgStream& Out, bool& Aborting) : fOut(Out), fAborting(Aborting) {}
  bool Row(const uint8_t* Data, size_t Bytes) override {
    return WriteChecked(fOut, Data, int64_t(Bytes), fAborting);
  }
  bool End() override { return true; }

 private:
  TPgStream& fOut;
  bool& fAborting;
};

// ImageRows: rows come as the image holds them, pg24RGB, and are coded as
// differenced RGB rows without being packed first (TRowPacker::
// PlainDifferencedRGB).
class TLZWSink : public TStripSink {
 public:
  TLZWSink(TPgStream& Out, bool ImageRows) : fOut(Out), fImageRows(ImageRows) {}
  bool Row(const uint8_t* Data, size_t Bytes) override {
    const std::span<const uint8_t> row(Data, Bytes);
    return (fImageRows ? fEncoder.EncodeDifferencedBGR(row, fOut) : fEncoder.Encode(row, fOut)).Status !=
           TCodecStatus::WriteFailed;
  }
  bool End() override { return fEncoder.Finish(fOut).Status != TCodecStatus::WriteFailed; }
  bool TakesImageRows() const override { return fImageRows; }

 private:
  TPgStream& fOut;
  bool fImageRows;
  TLZWEncoder fEncoder;
};

class TPackBitsSink : public TStripSink {
 public:
  explicit TPackBitsSink(TPgStream& Out) : fOut(Out) {}
  bool Row(const uint8_t* Data, size_t Bytes) override {
    return EncodePackBitsRow(std::span<const uint8_t>(Data, Bytes), fOut, fScratch).Status !=
           TCodecStatus::WriteFailed;
  }
  bool End() override { return true; }

 private:
  TPgStream& fOut;
  std::vector<uint8_t> fScratch;
};

// A strip's rows are gathered and compressed whole when it ends (libdeflate
// works on whole buffers): the strip's bytes are held twice meanwhile, raw
// and compressed. Both buffers stay with the thread from page to page (up
// to kKeptDeflateBytes each), so that a document's pages do not each fault
// in fresh memory for them.
constexpr size_t kKeptDeflateBytes = size_t(64) << 20;

struct TDeflateScratch {
  std::unique_ptr<uint8_t[]> Rows;  // uninitialised: only the rows given are read
  size_t Cap = 0;
  TPgStripDeflater Deflater;
};

class TDeflateSink : public TStripSink {
 public:
  TDeflateSink(TPgStream& Out, bool& Aborting, int ZIPCompression, size_t StripBytes)
      : fOut(Out), fAborting(Aborting), fLevel(DeflateLevelFor(ZIPCompression)), fS(Scratch()) {
    if (fS.Cap < StripBytes) {
      fS.Rows.reset();
      fS.Cap = 0;
      fS.Rows.reset(new (std::nothrow) uint8_t[StripBytes]);
      if (fS.Rows) fS.Cap = StripBytes;
    }
  }
  ~TDeflateSink() override {
    if (fS.Cap > kKeptDeflateBytes) {
      fS.Rows.reset();
      fS.Cap = 0;
    }
    fS.Deflater.Trim(kKeptDeflateBytes);
  }
  TDeflateSink(const TDeflateSink&) = delete;
  TDeflateSink& operator=(const TDeflateSink&) = delete;
  bool Row(const uint8_t* Data, size_t Bytes) override {
    if (Bytes > fS.Cap - fUsed) return false;  // no memory, or more rows than a strip holds
    std::memcpy(fS.Rows.get() + fUsed, Data, Bytes);
    fUsed += Bytes;
    return true;
  }
  bool End() override {
    std::span<const uint8_t> z = fS.Deflater.Compress(std::span<const uint8_t>(fS.Rows.get(), fUsed), fLevel);
    fUsed = 0;
    return !z.empty() && WriteChecked(fOut, z.data(), int64_t(z.size()), fAborting);
  }

 private:
  static TDeflateScratch& Scratch() {
    thread_local TDeflateScratch s;
    return s;
  }
  TPgStream& fOut;
  bool& fAborting;
  int fLevel;
  TDeflateScratch& fS;
  size_t fUsed = 0;
};

// A strip's rows gathered and compressed into one zstd frame when it ends,
// with both buffers kept per thread as for Deflate.
class TZstdSink : public TStripSink {
 public:
  TZstdSink(TPgStream& Out, bool& Aborting, int Level) : fOut(Out), fAborting(Aborting), fLevel(Level) {}
  bool Row(const uint8_t* Data, size_t Bytes) override {
    std::vector<uint8_t>& rows = State().Rows;
    rows.insert(rows.end(), Data, Data + Bytes);
    return true;
  }
  bool End() override {
    TState& s = State();
    std::span<const uint8_t> z = s.Compressor.Compress(s.Rows, fLevel);
    s.Rows.clear();
    return !z.empty() && WriteChecked(fOut, z.data(), int64_t(z.size()), fAborting);
  }

 private:
  struct TState {
    std::vector<uint8_t> Rows;
    TPgZstdCompressor Compressor;
  };
  static TState& State() {
    thread_local TState s;
    return s;
  }
  TPgStream& fOut;
  bool& fAborting;
  int fLevel;
};

// Fax rows arrive complemented (set bit = black); the coded bytes of every
// row are written as soon as they are whole.
class TFaxSink : public TStripSink {
 public:
  TFaxSink(TPgStream& Out, bool& Aborting, const TTIFFWriterContext& C, int Width)
      : fOut(Out), fAborting(Aborting), fCompression(C.Compression), fTwoD(C.T4Options == 1),
        fFill(int(C.FillOrder)), fWidth(Width) {
    fState.InputBlackIsOne = true;
  }
  bool Row(const uint8_t* Data, size_t) override {
    Code(Data);
    return Drain();
  }
  bool End() override {
    Code(nullptr);
    const bool ok = Drain();
    fState.Reset();
    return ok;
  }

 private:
  void Code(const uint8_t* Row) {
    if (fCompression == 2)
      FaxEncodeMH(Row, fWidth, fFill, fState);
    else if (fCompression == 4)
      FaxEncodeG4(Row, fWidth, fFill, fState);
    else if (fTwoD)
      FaxEncodeG3_2D(Row, fWidth, fFill, fState);
    else
      FaxEncodeG3_1D(Row, fWidth, fFill, fState);
  }
  bool Drain() {
    std::span<const uint8_t> b = fState.Bytes();
    const bool ok = b.empty() || WriteChecked(fOut, b.data(), int64_t(b.size()), fAborting);
    fState.ClearBytes();
    return ok;
  }

  TPgStream& fOut;
  bool& fAborting;
  TFaxCoderState fState;
  int fCompression, fTwoD, fFill, fWidth;
};

/// StripBytes: the raw bytes of a full strip (the coders that gather a
/// strip reserve them).
std::unique_ptr<TStripSink> MakeSink(TPgStream& Out, bool& Aborting, const TTIFFWriterContext& C, int Width,
                                     size_t StripBytes, bool ImageRows) {
  switch (C.Compression) {
    case 2:
    case 3:
    case 4: return std::make_unique<TFaxSink>(Out, Aborting, C, Width);
    case 5: return std::make_unique<TLZWSink>(Out, ImageRows);
    case 32773: return std::make_unique<TPackBitsSink>(Out);
    case 8:
    case 32946: return std::make_unique<TDeflateSink>(Out, Aborting, C.RefParams->TIFF_ZIPCompression, StripBytes);
    case kTIFFCompressionZSTD: return std::make_unique<TZstdSink>(Out, Aborting, C.RefParams->TIFF_ZSTDLevel);
    default: return std::make_unique<TRawSink>(Out, Aborting);
  }
}

// ---- Strip plan ----------------------------------------------------------------

/// Rows per strip (JPEG pages: JPEGRowsPerStrip): one strip for Deflate; otherwise the record's
/// strip count (at most one strip per row) or strips of about 512 KiB.
int64_t RowsPerStrip(const TPgBitmap& W, const TTIFFWriterContext& C) {
  const int64_t h = W.Height();
  if (C.Compression == 7 || IsDeflateCompression(C.Compression)) return h;
  int64_t s = C.RefParams->TIFF_StripCount;
  if (s <= 0) s = std::max<int64_t>(1, h * int64_t(W.RowLen()) / kStripBytes);
  s = std::min(s, h);
  return std::max<int64_t>(1, h / s);
}

void EncodeRows(TPgStream& Out, const TPgBitmap& W, TRowPacker& Packer, TStripSink& Sink, int64_t Rps,
                TEncodedStrips& S, TProgressRec& Progress, bool& Aborting) {
  const int h = W.Height();
  std::vector<uint8_t> row(Packer.RowBytes() + 4, 0);
  int64_t start = Out.Position();
  S.Offsets.push_back(StripOffset(start));
  int64_t inStrip = 0;
  const double perRow = 100.0 / h;
  const bool imageRows = Sink.TakesImageRows();
  const size_t imageRowBytes = size_t(W.Width()) * 3;
  for (int y = 0; y < h; ++y) {
    if (imageRows) {
      if (!Sink.Row(W.Scanline(y), imageRowBytes)) Aborting = true;
    } else {
      Packer.Fill(y, row.data());
      if (!Sink.Row(row.data(), Packer.RowBytes())) Aborting = true;
    }
    Progress.Report(y * perRow);
    if (Aborting) return;
    if (++inStrip < Rps && y < h - 1) continue;
    if (!Sink.End()) {
      Aborting = true;
      return;
    }
    const int64_t pos = Out.Position();
    S.ByteCounts.push_back(StripOffset(pos - start));
    inStrip = 0;
    if (y < h - 1) {
      start = pos;
      S.Offsets.push_back(StripOffset(pos));
    }
  }
}

// An in-memory output grows once to hold the page instead of row by row.
void ReserveOutput(TPgStream& Stream, const TPgBitmap& W, size_t RowBytes) {
  auto* mem = dynamic_cast<TPgMemoryStream*>(&Stream);
  if (mem == nullptr || mem->IsReadOnly() || W.PixelFormat() == pg1g) return;
  const int64_t want = Stream.Position() + int64_t(RowBytes + 4) * W.Height();
  if (want > (int64_t(1) << 31)) return;
  try {
    mem->Bytes().reserve(size_t(want));
  } catch (const std::exception&) {
    // Growing row by row still works.
  }
}

TPgJPEGEncodeOptions JPEGOptions(const TTIFFWriterContext& C) {
  TPgJPEGEncodeOptions o;
  o.Quality = int(C.jpegquality);
  o.ColorSpace = C.jpegcolorspace;
  // CMYK streams of TIFF carry ink amounts.
  o.InvertedCMYK = true;
  // A JFIF marker tells decoders the stream is YCbCr or grey; an RGB stream
  // goes without it, so that its Adobe marker decides.
  o.WriteJFIF = C.jpegcolorspace == ioJPEG_YCbCr || C.jpegcolorspace == ioJPEG_GRAYLEV;
  return o;
}

bool EncodeJPEG(TPgStream& Out, const TPgBitmap& W, const TTIFFWriterContext& C, TProgressRec& Progress) {
  return EncodeJPEGStream(Out, W, JPEGOptions(C), Progress);
}

/// Rows per strip of a JPEG page: the record's strip count, else strips of
/// about kStripBytes of the samples the compressor takes in, rounded down
/// to whole MCU rows (at least one), and not too many of them (below). 512
/// KiB gives an A4 colour page at 300 dpi 64-row strips: 55 of them, enough
/// to keep every core of a machine busy on one page, and each strip's own
/// markers and restarted DC prediction cost under 0.1 % of its bytes. But
/// each strip also sets up libjpeg's buffers anew, about a megabyte per
/// 10000 pixels of width: a 20000 x 20000 page would take 834 strips of 24
/// rows and allocate and free over a gigabyte on the way. So a page takes
/// at most 2^18 / width strips (8 to 64): 64 for an A4 page, 13 for that
/// one.
int64_t JPEGRowsPerStrip(const TPgBitmap& W, const TTIFFWriterContext& C, const TPgJPEGEncodeOptions& O) {
  const int64_t h = W.Height();
  const int64_t mcu = JPEGMCUHeight(O);
  const int64_t samples = C.jpegcolorspace == ioJPEG_GRAYLEV ? 1 : C.jpegcolorspace == ioJPEG_CMYK ? 4 : 3;
  const int64_t s = C.RefParams->TIFF_StripCount;
  int64_t rows = s > 0 ? (h + std::min(s, h) - 1) / std::min(s, h) : kStripBytes / (int64_t(W.Width()) * samples);
  rows = std::max<int64_t>(mcu, rows / mcu * mcu);
  if (s <= 0) {
    const int64_t most = std::clamp<int64_t>((int64_t(1) << 18) / W.Width(), 8, 64);
    const int64_t fewest = (h + most - 1) / most;  // rows, rounded up to whole MCU rows
    rows = std::max(rows, (fewest + mcu - 1) / mcu * mcu);
  }
  return std::min(rows, h);
}

// A page of one strip is one complete JPEG stream; a larger one is written
// in strips beside a JPEGTables tag, the strips encoded side by side.
bool EncodeJPEGPage(TPgStream& Stream, const TPgBitmap& W, TEncodedStrips& S, TProgressRec& Progress,
                    const TTIFFWriterContext& C, bool& Aborting) {
  const TPgJPEGEncodeOptions o = JPEGOptions(C);
  const int64_t rps = JPEGRowsPerStrip(W, C, o);
  S.RowsPerStrip = rps;
  if (rps >= W.Height()) {
    const int64_t start = Stream.Position();
    const uint32_t offset = StripOffset(start);
    if (!EncodeJPEGStream(Stream, W, o, Progress)) Aborting = true;
    if (Aborting) return false;
    S.Offsets.push_back(offset);
    S.ByteCounts.push_back(StripOffset(Stream.Position() - start));
    return true;
  }
  TPgJPEGStrips strips;
  if (!EncodeJPEGStrips(W, o, int(rps), PgThreadCount(), strips, Progress)) Aborting = true;
  if (Aborting) return false;
  for (const std::vector<uint8_t>& b : strips.Strips) {
    S.Offsets.push_back(StripOffset(Stream.Position()));
    if (!WriteChecked(Stream, b.data(), int64_t(b.size()), Aborting)) return false;
    S.ByteCounts.push_back(uint32_t(b.size()));
  }
  S.JPEGTables = std::move(strips.Tables);
  return true;
}

}  // namespace

bool WriteOldStyleJPEG(TPgStream& Stream, const TPgBitmap& W, TPgTIFFIFDWriter& Dir, TProgressRec& Progress,
                       TTIFFWriterContext& C) {
  bool& aborting = *Progress.Aborting;
  TPgMemoryStream jpeg;
  if (!EncodeJPEG(jpeg, W, C, Progress)) aborting = true;
  if (aborting) return false;
  const std::vector<uint8_t>& b = jpeg.Bytes();
  // The strip is the scan: it starts at the first start-of-scan marker.
  int64_t sos = 0;
  for (size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xDA) {
      sos = int64_t(i);
      break;
    }
  const int64_t p = Stream.Position();
  if (p < 0 || p + int64_t(b.size()) > std::numeric_limits<int32_t>::max())
    throw EPgException("Integer out of range");
  if (!WriteChecked(Stream, b.data(), int64_t(b.size()), aborting)) return false;
  const uint32_t size = uint32_t(b.size());
  Dir.WriteSingleLong(tifftag::JPEGInterchangeFormatLength, size);
  Dir.WriteSingleLong(tifftag::JPEGInterchangeFormat, uint32_t(p));
  Dir.WriteSingleLong(tifftag::RowsPerStrip, uint32_t(W.Height()));
  Dir.WriteSingleLong(tifftag::StripByteCounts, size - uint32_t(sos));
  Dir.WriteSingleLong(tifftag::StripOffsets, uint32_t(p + sos));
  Dir.WriteSingleShort(tifftag::JPEGProc, 1);
  // Subsampling describes YCbCr streams only; on another page readers take
  // it for a fault.
  const uint16_t sub[2] = {2, 2};
  if (C.Photomet == ioTIFF_YCBCR) Dir.WriteMultiShort(Stream, tifftag::YCbCrSubSampling, sub, aborting);
  return !aborting;
}

}  // namespace tiffwrite

namespace tiffwrite {

bool EncodeStripData(TPgStream& Stream, TPgBitmap& Image, TProgressRec& Progress, TTIFFWriterContext& Context,
                     TEncodedStrips& Strips) {
  TAbortFlag flag(Progress);
  bool& aborting = flag.Flag();
  Strips = TEncodedStrips();
  if (Context.Compression == 7) return EncodeJPEGPage(Stream, Image, Strips, Progress, Context, aborting);
  TRowPacker packer;
  if (!packer.Init(Image, Context)) {
    aborting = true;
    return false;
  }
  Strips.RowsPerStrip = RowsPerStrip(Image, Context);
  ReserveOutput(Stream, Image, packer.RowBytes());
  {
    // Coders write many small pieces: a file gets them through a buffer.
    std::unique_ptr<TPgBufferedWriteStream> buffer;
    TPgStream* out = &Stream;
    if (dynamic_cast<TPgMemoryStream*>(&Stream) == nullptr) {
      buffer = std::make_unique<TPgBufferedWriteStream>(Stream, 1 << 16);
      out = buffer.get();
    }
    std::unique_ptr<TStripSink> sink = MakeSink(*out, aborting, Context, Image.Width(),
                                                packer.RowBytes() * size_t(Strips.RowsPerStrip),
                                                packer.PlainDifferencedRGB());
    EncodeRows(*out, Image, packer, *sink, Strips.RowsPerStrip, Strips, Progress, aborting);
    sink.reset();
    if (buffer && !buffer->FlushBuffer()) aborting = true;
  }
  return !aborting;
}

bool AddStripTags(TPgStream& Stream, TPgTIFFIFDWriter& Dir, const TEncodedStrips& Strips, int64_t Shift,
                  bool& Aborting) {
  std::vector<uint32_t> offsets(Strips.Offsets.size());
  for (size_t i = 0; i < offsets.size(); ++i) offsets[i] = StripOffset(int64_t(Strips.Offsets[i]) + Shift);
  Dir.WriteSingleLong(tifftag::RowsPerStrip, uint32_t(Strips.RowsPerStrip));
  Dir.WriteMultiLongEx(Stream, tifftag::StripOffsets, offsets, Aborting);
  Dir.WriteMultiLongEx(Stream, tifftag::StripByteCounts, Strips.ByteCounts, Aborting);
  if (!Strips.JPEGTables.empty())
    Dir.WriteArrayOfByte(Stream, tifftag::JPEGTables, tifftype::Undefined, Strips.JPEGTables, Aborting);
  return !Aborting;
}

}  // namespace tiffwrite

bool EncodeTIFFStrips(TPgStream& Stream, TPgBitmap& Image, TPgTIFFIFDWriter& Dir, TProgressRec& Progress,
                      TTIFFWriterContext& Context) {
  using namespace tiffwrite;
  TAbortFlag flag(Progress);
  bool& aborting = flag.Flag();
  TEncodedStrips strips;
  if (!EncodeStripData(Stream, Image, Progress, Context, strips)) return false;
  return AddStripTags(Stream, Dir, strips, 0, aborting);
}

}  // namespace pg
