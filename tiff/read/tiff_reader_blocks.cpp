// Strips and tiles, chunky and planar, into bitmap rows: each block (and
// each plane of a planar block) is decoded on its own, every decoded row is
// brought to host-order samples (byte order, predictor, unpacking of sub-byte
// samples), planes are interleaved, and the page's row kernel writes the row.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "base/limits.h"
#include "base/parallel.h"

#include "tiff/codec/jpeg.h"
#include "tiff/codec/predictor.h"
#include "tiff/read/strip_source.h"
#include "tiff/read/tiff_reader_impl.h"
#include "tiff/tiff_util.h"

namespace pg::tiffread {

bool IsDecodableCompression(uint16_t C) {
  return C == ctag::None || C == ctag::LZW || C == ctag::PackBits || C == ctag::AdobeDeflate ||
         C == ctag::Deflate || C == ctag::CCITTRLE || C == ctag::CCITTFax3 || C == ctag::CCITTFax4 ||
         C == ctag::JPEG || C == ctag::ZSTD || C == ctag::WebP || C == ctag::LZMA;
}

namespace {

// A rectangle of the image covered by one block.
struct TBlock {
  int64_t Index = 0;     // in the offsets array, plane 0
  int64_t X = 0, Y = 0;  // where it lands in the target
  int64_t Stride = 0;    // pixels per stored row (image width or tile width)
  int64_t Width = 0;     // pixels of a row inside the image
  int64_t Rows = 0;      // rows inside the image
};

// The B-bit sample starting at bit Bit of a row of Len bytes (most
// significant bit first); bits past the row read as 0.
inline uint32_t Bits(const uint8_t* Row, size_t Len, uint64_t Bit, int B) {
  size_t byte = size_t(Bit >> 3);
  int off = int(Bit & 7);
  if (8 % B == 0) return (Row[byte] >> (8 - B - off)) & ((1u << B) - 1);
  uint64_t acc = 0;
  for (size_t k = 0; k < 5; ++k) acc = (acc << 8) | (byte + k < Len ? Row[byte + k] : 0);
  return uint32_t((acc >> (40 - off - B)) & ((uint64_t(1) << B) - 1));
}

// What a JPEG block needs besides the page, kept from block to block by
// whoever decodes them: the page itself, or each worker of a parallel decode.
struct TJPEGSlot {
  TPgJPEGDecompressorPtr JPEG;  // kept from block to block, so the tables are read once
  std::vector<uint8_t> Data;    // the JPEG block being decoded, padded
};

// What decoding one JPEG block did.
struct TJPEGBlockResult {
  int Lines = 0;              // rows written, counted for the rows-written marks
  int Width = 0;              // their width (0: none written)
  bool Failed = false;        // the abort flag was set
  bool DefinesTables = false; // the block's stream carries tables of its own
};

class TPageDecoder {
 public:
  TPageDecoder(const TDecodeInput& In) : fIn(In), fH(*In.Page), fPlan(*In.Plan) {}
  bool Run(std::string& Reason);
  void ClearUnwrittenRows();

 private:
  int Planes() const { return fH.PlanarConfiguration == 2 ? fH.SamplesPerPixel : 1; }
  /// Planes the kernel reads (the others are not decoded).
  int UsedPlanes() const { return fH.PlanarConfiguration == 2 ? fPlan.Context.Samples : 1; }
  int64_t StoredRowBytes(int64_t Stride) const;
  /// YCbCr data units of more than one pixel: a stored row is a row of
  /// units, YCbCrV image rows high.
  bool Subsampled() const {
    return fPlan.Kernel == KernelYCbCr8 && (fPlan.Context.YCbCrH > 1 || fPlan.Context.YCbCrV > 1);
  }
  bool DecodeSubsampledBlock(const TBlock& B, std::string& Reason);
  bool DecodeBlock(const TBlock& B, std::string& Reason);
  bool DecodeJPEGBlock(const TBlock& B, std::string& Reason);
  void ReadJPEGBlock(const TBlock& B, std::vector<uint8_t>& Data);
  TJPEGBlockResult DecodeJPEGInto(const TBlock& B, TJPEGSlot& Slot, bool* Abort,
                                  const std::vector<uint8_t>* Read);
  void FinishJPEGBlock(const TBlock& B, const TJPEGBlockResult& R);
  int JPEGWorkers(const std::vector<TBlock>& Blocks);
  bool DecodeJPEGInParallel(const std::vector<TBlock>& Blocks, int Workers, bool& Redo, std::string& Reason);
  bool OpenPlanes(const TBlock& B, std::string& Reason);
  void PrepareRow(uint8_t* Raw, int64_t Stride, int Plane);
  void ToSampleRow(int Plane, const uint8_t* Samples, int64_t Stride);
  bool BlockStatus(const TBlock& B, int64_t RowsDone, std::string& Reason);
  std::string BlockName(int64_t Index, int Plane) const;
  void NoteDamage(const std::string& What);
  void NoteMissingBlocks();
  void FinishDamage();
  std::vector<TBlock> Blocks() const;
  void MarkRows(int64_t Y, int64_t N);
  /// Where page row Y is written in the target and the mask (see RowWrap).
  uint8_t* TargetRow(int64_t Y) const { return fIn.Target->Scanline(int(fIn.RowWrap > 0 ? Y % fIn.RowWrap : Y)); }
  uint8_t* MaskRow(int64_t Y) const {
    return fIn.Mask == nullptr ? nullptr : fIn.Mask->Scanline(int(fIn.RowWrap > 0 ? Y % fIn.RowWrap : Y));
  }

  const TDecodeInput& fIn;
  const TTIFFPageHeader& fH;
  const TRowPlan& fPlan;
  std::vector<std::unique_ptr<TBlockRows>> fPlaneRows;
  std::vector<uint8_t> fSampleRow;  // the row handed to the kernel
  std::vector<uint8_t> fScratch;    // predictor workspace
  TJPEGSlot fJPEG;                  // JPEG blocks decoded one after the other
  std::vector<uint8_t> fWritten;    // rows written whole, with an uncleared target
  TTIFFPageDamage fDamage;          // the first damage met, and how many blocks had some
  int64_t fDamagedBlocks = 0;
};

void TPageDecoder::MarkRows(int64_t Y, int64_t N) {
  if (fWritten.empty() || N <= 0) return;
  int64_t end = std::min<int64_t>(Y + N, int64_t(fWritten.size()));
  for (int64_t y = std::max<int64_t>(Y, 0); y < end; ++y) fWritten[size_t(y)] = 1;
}

// Zeroes the rows of an uncleared target that no strip wrote: the fill they
// would have had.
void TPageDecoder::ClearUnwrittenRows() {
  TPgBitmap& t = *fIn.Target;
  for (size_t y = 0; y < fWritten.size(); ++y)
    if (!fWritten[y]) std::memset(TargetRow(int64_t(y)), 0, size_t(t.RowLen()));
}

int64_t TPageDecoder::StoredRowBytes(int64_t Stride) const {
  if (Subsampled()) return YCbCrUnitRowBytes(Stride, fPlan.Context.YCbCrH, fPlan.Context.YCbCrV);
  int64_t samples = fH.PlanarConfiguration == 2 ? 1 : fH.SamplesPerPixel;
  return (Stride * samples * fH.BitsPerSample + 7) / 8;
}

std::vector<TBlock> TPageDecoder::Blocks() const {
  std::vector<TBlock> out;
  int64_t W = fH.ImageWidth, H = fH.ImageHeight;
  bool tiled = fH.IsTiled();
  const auto& offsets = tiled && !fH.TileOffsets.empty() ? fH.TileOffsets : fH.StripOffsets;
  int64_t perPlane = BlocksPerPlane(fH);
  if (tiled && fIn.GetTile >= 0) {
    // One tile read on its own: the image is that tile.
    if (fIn.GetTile < int64_t(offsets.size())) out.push_back({fIn.GetTile, 0, 0, W, W, H});
    return out;
  }
  // Only blocks that have an offset are visited, so the work is bounded by
  // the file's own size.
  int64_t n = std::min<int64_t>(perPlane, int64_t(offsets.size()));
  int64_t across = tiled ? (W + fH.TileWidth - 1) / fH.TileWidth : 1;
  for (int64_t i = 0; i < n; ++i) {
    TBlock b;
    b.Index = i;
    if (tiled) {
      b.X = (i % across) * fH.TileWidth;
      b.Y = (i / across) * fH.TileLength;
      b.Stride = fH.TileWidth;
      b.Width = std::min(fH.TileWidth, W - b.X);
      b.Rows = std::min(fH.TileLength, H - b.Y);
    } else {
      b.Y = i * fH.RowsPerStrip;
      b.Stride = b.Width = W;
      b.Rows = std::min(fH.RowsPerStrip, H - b.Y);
    }
    out.push_back(b);
  }
  return out;
}

bool TPageDecoder::OpenPlanes(const TBlock& B, std::string& Reason) {
  bool tiled = fH.IsTiled();
  const auto& offsets = tiled && !fH.TileOffsets.empty() ? fH.TileOffsets : fH.StripOffsets;
  const auto& counts = tiled && !fH.TileOffsets.empty() ? fH.TileByteCounts : fH.StripByteCounts;
  // Plane p's blocks start at entry p x k. k follows the geometry, unless
  // the offsets array says there are more blocks per plane than that (a
  // RowsPerStrip that does not match the strips written): then the array
  // is taken as S equal parts.
  int64_t perPlane = std::max<int64_t>(BlocksPerPlane(fH), int64_t(offsets.size()) / Planes());
  fPlaneRows.resize(size_t(UsedPlanes()));
  for (int p = 0; p < UsedPlanes(); ++p) {
    auto& rows = fPlaneRows[size_t(p)];
    int64_t idx = B.Index + p * perPlane;
    if (idx >= int64_t(offsets.size())) {
      rows.reset();  // this plane has no data: its samples stay 0
      continue;
    }
    TBlockSpec s;
    s.Stream = fIn.Stream;
    s.Base = fIn.Base;
    s.Offset = offsets[size_t(idx)];
    s.ByteCount = idx < int64_t(counts.size()) ? counts[size_t(idx)] : 0;
    s.Compression = fH.Compression;
    bool fax = fH.Compression >= ctag::CCITTRLE && fH.Compression <= ctag::CCITTFax4;
    s.ReverseBits = fH.FillOrder == 2 && !fax;
    // Only grey bilevel pages take the decoders' pg1g rows (see
    // BilevelComplement); a palette page reads the stored bits, as libtiff
    // gives them.
    s.FaxStoredBits = fax && fH.PhotometricInterpretation == photometric::Palette;
    s.FillOrder = fH.FillOrder;
    s.T6Options = fH.T6Options;
    s.RowBytes = StoredRowBytes(B.Stride);
    s.Rows = Subsampled() ? (B.Rows + fPlan.Context.YCbCrV - 1) / fPlan.Context.YCbCrV : B.Rows;
    s.Width = int32_t(B.Stride);
    s.T4Options = fH.T4Options;
    if (!rows) rows = std::make_unique<TBlockRows>();
    if (!rows->Open(s)) {
      Reason = rows->Detail();
      return false;
    }
  }
  return true;
}

// Byte order, then the predictor, of one stored row in place.
void TPageDecoder::PrepareRow(uint8_t* Raw, int64_t Stride, int Plane) {
  (void)Plane;
  int b = fH.BitsPerSample;
  int64_t samples = Stride * (fH.PlanarConfiguration == 2 ? 1 : fH.SamplesPerPixel);
  uint16_t c = fH.Compression;
  bool predicted = c == ctag::LZW || c == ctag::AdobeDeflate || c == ctag::Deflate || c == ctag::ZSTD || c == ctag::LZMA;
  bool floatPredictor = predicted && fH.Predictor == 3 && fH.SampleFormat == 3;
  std::span<uint8_t> row(Raw, size_t(StoredRowBytes(Stride)));
  if (floatPredictor) {
    // Undone on the stored bytes; yields host-order samples.
    UndoFloatPredictor(row, unsigned(b), unsigned(samples / Stride), fScratch);
    return;
  }
  if (!fH.LittleEndian && kHostLittleEndian) {
    if (b == 16)
      for (int64_t i = 0; i < samples; ++i) StoreU16(Raw + i * 2, LoadU16(Raw + i * 2, false), true);
    else if (b == 32)
      for (int64_t i = 0; i < samples; ++i) StoreU32(Raw + i * 4, LoadU32(Raw + i * 4, false), true);
  }
  if (predicted && fH.Predictor == 2)
    UndoHorizontalDifferencing(row, unsigned(b), unsigned(samples / Stride), std::endian::native);
  // 24-bit samples are stored in the file's byte order (libtiff swaps them
  // as whole triples); the unpacking below reads most significant first.
  if (b == 24 && fH.LittleEndian)
    for (int64_t i = 0; i < samples; ++i) std::swap(Raw[i * 3], Raw[i * 3 + 2]);
}

// One plane's prepared row as whole samples into the kernel's sample row,
// which holds only the samples the kernel uses (Context.Samples per pixel):
// sub-byte samples unpacked (and stretched to 0..255 for grey), 9..15-bit
// samples widened to 16 bits, planes interleaved.
void TPageDecoder::ToSampleRow(int Plane, const uint8_t* Raw, int64_t Stride) {
  int b = fH.BitsPerSample;
  bool planar = fH.PlanarConfiguration == 2;
  int spp = planar ? 1 : fH.SamplesPerPixel;      // samples per pixel in Raw
  int used = planar ? 1 : fPlan.Context.Samples;  // of which the kernel needs these
  int out = fPlan.Context.Samples;
  int sb = fPlan.Context.SampleBytes;
  uint8_t* d = fSampleRow.data() + (planar ? size_t(Plane) * sb : 0);
  bool whole = b == 8 || b == 16 || b == 32;
  size_t rowBytes = size_t(StoredRowBytes(Stride));
  uint32_t maxv = b >= 32 ? 0xFFFFFFFFu : (1u << b) - 1;
  for (int64_t x = 0; x < Stride; ++x) {
    for (int i = 0; i < used; ++i) {
      uint8_t* dst = d + size_t(x * out + i) * sb;
      int64_t index = x * spp + i;
      if (whole) {
        std::memcpy(dst, Raw + index * sb, size_t(sb));
        continue;
      }
      uint32_t v = Bits(Raw, rowBytes, uint64_t(index) * uint64_t(b), b);
      if (sb == 1) {
        *dst = fPlan.ScaleGray ? uint8_t((v * 255 + maxv / 2) / maxv) : uint8_t(v);
      } else if (sb == 2) {
        uint16_t w = uint16_t(v << (16 - b));
        std::memcpy(dst, &w, 2);
      } else {
        uint32_t w = v << (32 - b);
        std::memcpy(dst, &w, 4);
      }
    }
  }
}

const char* CompressionName(uint16_t C) {
  switch (C) {
    case ctag::None: return "uncompressed";
    case ctag::CCITTRLE: return "CCITT RLE";
    case ctag::CCITTFax3: return "Group 3";
    case ctag::CCITTFax4: return "Group 4";
    case ctag::LZW: return "LZW";
    case ctag::AdobeDeflate:
    case ctag::Deflate: return "Deflate";
    case ctag::PackBits: return "PackBits";
    case ctag::ZSTD: return "ZSTD";
    case ctag::LZMA: return "LZMA";
    case ctag::WebP: return "WebP";
    default: return "compressed";
  }
}

std::string TPageDecoder::BlockName(int64_t Index, int Plane) const {
  std::string name = (fH.IsTiled() ? "tile " : "strip ") + std::to_string(Index);
  return Planes() > 1 ? name + " (plane " + std::to_string(Plane) + ")" : name;
}

void TPageDecoder::NoteDamage(const std::string& What) {
  if (fDamagedBlocks++ == 0) fDamage.Reason = What;
  fDamage.Damaged = true;
}

// Strips or tiles the page needs but the offsets array does not list.
void TPageDecoder::NoteMissingBlocks() {
  if (fH.IsTiled() && fIn.GetTile >= 0) return;
  const auto& offsets = fH.IsTiled() && !fH.TileOffsets.empty() ? fH.TileOffsets : fH.StripOffsets;
  const int64_t need = BlocksPerPlane(fH), have = int64_t(offsets.size());
  if (have >= need) return;
  const char* kind = fH.IsTiled() ? "tile" : "strip";
  NoteDamage(have + 1 == need ? std::string(kind) + " " + std::to_string(have) + " has no offset"
                              : std::string(kind) + "s " + std::to_string(have) + " to " +
                                    std::to_string(need - 1) + " have no offsets");
}

// After a block: a codec that does not decode the data fails the page; data
// that is missing, cut short or damaged leaves the rows decoded before it
// (the rest keep their fill) and marks the page damaged.
bool TPageDecoder::BlockStatus(const TBlock& B, int64_t RowsDone, std::string& Reason) {
  const std::string rows = " after " + std::to_string(RowsDone) + " of " + std::to_string(B.Rows) + " rows";
  const std::string codec = CompressionName(fH.Compression);
  for (size_t p = 0; p < fPlaneRows.size(); ++p) {
    TBlockRows* r = fPlaneRows[p].get();
    const std::string where = BlockName(B.Index, int(p));
    if (r == nullptr) {
      NoteDamage(where + " has no offset");
      continue;
    }
    TCodecStatus s = r->Status();
    if (s == TCodecStatus::Unsupported) {
      Reason = r->Detail().empty() ? CodecStatusText(s) : r->Detail();
      return false;
    }
    if (r->NoOffset())
      NoteDamage(where + " has no data (offset 0)");
    else if (r->PastTheEnd())
      NoteDamage(where + " lies past the end of the file");
    else if (r->Repaired())
      NoteDamage(where + ": corrupt " + codec + " data, repaired");
    else if (s == TCodecStatus::Corrupt)
      NoteDamage(where + ": corrupt " + codec + " data" + rows);
    else if (s == TCodecStatus::InputEnded && RowsDone < B.Rows)
      NoteDamage(where + ": data ends" + rows);
  }
  return true;
}

// The page's damage, handed out. A page none of whose data decoded is
// damaged too, not failed: it shows its fill, as libtiff shows it.
void TPageDecoder::FinishDamage() {
  if (!fDamage.Damaged) return;
  if (fDamagedBlocks > 1) fDamage.Reason += " (and " + std::to_string(fDamagedBlocks - 1) + " more)";
  if (fIn.Damage != nullptr) *fIn.Damage = fDamage;
}

// Each stored row of data units becomes YCbCrV image rows: every pixel takes
// its luma sample and its unit's chroma pair (the pair is spread over the
// unit whether it was sampled at the unit's centre or at its first pixel,
// as libtiff's RGBA reader does). Units past the image's edge are dropped.
bool TPageDecoder::DecodeSubsampledBlock(const TBlock& B, std::string& Reason) {
  if (!OpenPlanes(B, Reason)) return false;
  const int h = fPlan.Context.YCbCrH, v = fPlan.Context.YCbCrV, unit = h * v + 2;
  fSampleRow.assign(size_t(B.Stride) * 3, 0);
  TProgressRec& progress = *fIn.Progress;
  TBlockRows* rows = fPlaneRows.empty() ? nullptr : fPlaneRows[0].get();
  int64_t done = 0;
  for (int64_t j = 0; rows != nullptr && j * v < B.Rows; ++j) {
    const uint8_t* raw = rows->Row(j);
    if (raw == nullptr) break;
    for (int r = 0; r < v && j * v + r < B.Rows; ++r) {
      if (progress.IsAborting()) {
        Reason = "aborted";
        return false;
      }
      uint8_t* d = fSampleRow.data();
      for (int64_t x = 0; x < B.Width; ++x, d += 3) {
        const uint8_t* u = raw + (x / h) * unit;
        d[0] = u[r * h + int(x % h)];
        d[1] = u[h * v];
        d[2] = u[h * v + 1];
      }
      int64_t y = B.Y + j * v + r;
      fPlan.Kernel(fPlan.Context, fSampleRow.data(), TargetRow(y), MaskRow(y), int(B.X), int(B.Width));
      if (!fWritten.empty()) fWritten[size_t(y)] = 1;
      progress.Step(1);
      ++done;
    }
  }
  return BlockStatus(B, done, Reason);
}

bool TPageDecoder::DecodeBlock(const TBlock& B, std::string& Reason) {
  if (Subsampled()) return DecodeSubsampledBlock(B, Reason);
  if (!OpenPlanes(B, Reason)) return false;
  int64_t stored = StoredRowBytes(B.Stride);
  bool direct = fPlan.Direct;
  size_t sampleRow = size_t(B.Stride) * fPlan.Context.Samples * fPlan.Context.SampleBytes;
  if (!direct) {
    fSampleRow.assign(std::max(sampleRow, size_t(stored)), 0);
    // A plane without data leaves its samples 0, except alpha: opaque.
    const TRowContext& c = fPlan.Context;
    if (UsedPlanes() > 1 && c.AlphaSample >= 0)
      for (int64_t x = 0; x < B.Stride; ++x)
        std::memset(&fSampleRow[size_t((x * c.Samples + c.AlphaSample) * c.SampleBytes)], 0xFF,
                    size_t(c.SampleBytes));
  }
  TProgressRec& progress = *fIn.Progress;
  int64_t i = 0;
  for (; i < B.Rows; ++i) {
    if (progress.IsAborting()) {
      Reason = "aborted";
      return false;
    }
    uint8_t* src = nullptr;
    for (int p = 0; p < UsedPlanes(); ++p) {
      uint8_t* raw = fPlaneRows[size_t(p)] ? fPlaneRows[size_t(p)]->Row(i) : nullptr;
      if (raw == nullptr) continue;
      PrepareRow(raw, B.Stride, p);
      if (direct) {
        src = raw;  // whole samples in chunky order: converted where they lie
      } else {
        ToSampleRow(p, raw, B.Stride);
        src = fSampleRow.data();
      }
    }
    // A row no plane covers keeps its fill.
    if (src == nullptr) break;
    int64_t y = B.Y + i;
    fPlan.Kernel(fPlan.Context, src, TargetRow(y), MaskRow(y), int(B.X), int(B.Width));
    if (!fWritten.empty()) fWritten[size_t(y)] = 1;
    progress.Step(1);
  }
  return BlockStatus(B, i, Reason);
}

// The bytes of a JPEG block as stored (cut to the stream).
void TPageDecoder::ReadJPEGBlock(const TBlock& B, std::vector<uint8_t>& Data) {
  bool tiled = fH.IsTiled();
  const auto& offsets = tiled && !fH.TileOffsets.empty() ? fH.TileOffsets : fH.StripOffsets;
  const auto& counts = tiled && !fH.TileOffsets.empty() ? fH.TileByteCounts : fH.StripByteCounts;
  TBlockSpec s;
  s.Stream = fIn.Stream;
  s.Base = fIn.Base;
  s.Offset = offsets[size_t(B.Index)];
  s.ByteCount = B.Index < int64_t(counts.size()) ? counts[size_t(B.Index)] : 0;
  ReadBlockBytes(s, Data);
}

// A JPEG block is one complete (or abbreviated, with the page's tables)
// JPEG stream; it is decoded whole, straight into the page's rows where they
// are of the stream's format (else through a bitmap of its own). RGB pages
// hold RGB data, CMYK pages ink amounts. The block writes only its own
// rectangle of the page; Abort is the flag libjpeg's failures set. Read,
// when given, holds the block's bytes already read and padded (the stream
// is then not touched); otherwise they are read into the slot.
TJPEGBlockResult TPageDecoder::DecodeJPEGInto(const TBlock& B, TJPEGSlot& Slot, bool* Abort,
                                              const std::vector<uint8_t>* Read) {
  bool tiled = fH.IsTiled();
  if (Read == nullptr) {
    ReadJPEGBlock(B, Slot.Data);
    AppendJPEGPadding(Slot.Data);
  }
  const std::vector<uint8_t>& data = Read != nullptr ? *Read : Slot.Data;
  size_t streamBytes = data.size() - JPEGStreamPadding();
  TJPEGBlockResult r;
  r.DefinesTables = JPEGStreamDefinesTables(std::span<const uint8_t>(data.data(), streamBytes));
  TProgressRec silent(nullptr, nullptr, Abort);
  TPgJPEGDecodeOptions o;
  o.NativePixelFormat = fPlan.Format != pg24RGB;
  o.DataIsRGB = fH.PhotometricInterpretation == photometric::RGB;
  o.InvertedCMYK = fH.PhotometricInterpretation == photometric::Separated;
  o.MaxWidth = int(B.Stride);
  o.MaxHeight = int(tiled ? fH.TileLength : fH.RowsPerStrip);
  // A decode that only checks the data takes each block into a bitmap of
  // its own and drops it.
  const bool wrapped = fIn.RowWrap > 0;
  o.Target = wrapped ? nullptr : fIn.Target;
  o.FourthIsAlpha = o.DataIsRGB && fH.SamplesPerPixel == 4;
  o.AlphaTarget = fPlan.Context.AlphaSample == 3 && !wrapped ? fIn.Mask : nullptr;
  o.AlphaAssociated = fPlan.Context.Alpha == TAlphaKind::Associated;
  o.TargetX = int(B.X);
  o.TargetY = int(B.Y);
  o.Lines = int(std::min<int64_t>(B.Rows, INT32_MAX));
  o.StreamPadded = streamBytes > 0;
  int width = 0;
  o.DecodedWidth = &width;
  TPgBitmap part;
  std::span<const uint8_t> stream(data.data(), o.StreamPadded ? data.size() : 0);
  int lines = DecodeJPEGStream(stream, fH.JPEGTables, part, true, Slot.JPEG, o, silent);
  if (!part.IsEmpty()) {
    if (part.PixelFormat() != fIn.Target->PixelFormat()) part.SetPixelFormat(fIn.Target->PixelFormat());
    width = int(std::min<int64_t>(part.Width(), B.Width));
    lines = int(std::min<int64_t>(std::min<int64_t>(part.Height(), lines), B.Rows));
    if (width > 0 && lines > 0 && !wrapped) part.CopyRectTo(*fIn.Target, 0, 0, int(B.X), int(B.Y), width, lines);
  }
  lines = int(std::min<int64_t>(lines, B.Rows));
  if (!fWritten.empty() && width > 0 && width < B.Width && !wrapped) {
    // A frame narrower than the page leaves the rest of its rows at the fill.
    int64_t bpp = fIn.Target->BitCount() / 8;
    for (int i = 0; i < lines; ++i)
      std::memset(fIn.Target->Scanline(int(B.Y + i)) + (B.X + width) * bpp, 0, size_t((B.Width - width) * bpp));
  }
  r.Lines = lines;
  r.Width = width;
  r.Failed = Abort != nullptr && *Abort;
  return r;
}

// The page's share of a decoded block: its rows marked written, progress.
void TPageDecoder::FinishJPEGBlock(const TBlock& B, const TJPEGBlockResult& R) {
  if (!fWritten.empty() && R.Width > 0) MarkRows(B.Y, R.Lines);
  fIn.Progress->Step(B.Rows);
}

bool TPageDecoder::DecodeJPEGBlock(const TBlock& B, std::string& Reason) {
  TProgressRec& page = *fIn.Progress;
  FinishJPEGBlock(B, DecodeJPEGInto(B, fJPEG, page.Aborting, nullptr));
  if (page.IsAborting()) {
    Reason = "corrupt JPEG data";
    return false;
  }
  return true;
}

// Workers for the page's JPEG strips: each strip is a stream of its own, so
// they may be decoded side by side when the result cannot depend on the
// order. It does not when the page's target is an uncleared strip page
// (rows a strip does not reach are cleared at the end, whichever strip they
// belong to) and no strip brings tables of its own: a decompressor kept
// from strip to strip would hand those to the strips after it. The first
// strip is looked at here; the others as they are decoded (see Redo). The
// strips are read up front, so their bytes together must stay within the
// page's decoded size (the memory the page already takes; compressed strips
// are far smaller), which strips pointing at the same bytes again and again
// cannot get around.
int TPageDecoder::JPEGWorkers(const std::vector<TBlock>& Blocks) {
  int workers = int(std::min<int64_t>(PgThreadCount(), int64_t(Blocks.size())));
  if (workers <= 1 || PgInParallelWork() || fH.IsTiled() || fWritten.empty()) return 1;
  const int64_t size = fIn.Stream->Size();
  const int64_t budget = std::max<int64_t>(int64_t(fWritten.size()) * fIn.Target->RowLen(), 1 << 20);
  int64_t total = 0;
  for (const TBlock& b : Blocks) {
    const int64_t offset = fH.StripOffsets[size_t(b.Index)];
    const int64_t count = b.Index < int64_t(fH.StripByteCounts.size()) ? fH.StripByteCounts[size_t(b.Index)] : 0;
    auto at = CheckedAdd(fIn.Base, offset);
    if (offset <= 0 || !at || *at >= size) continue;
    total += count > 0 ? std::min(count, size - *at) : size - *at;
    if (total > budget) return 1;
  }
  ReadJPEGBlock(Blocks[0], fJPEG.Data);
  return JPEGStreamDefinesTables(fJPEG.Data) ? 1 : workers;
}

// Decodes every block on up to Workers threads (their bytes read first, on
// this thread), each with decompressors of its own, then does the page's share in block order: up to and including
// the first block that failed, as the one-thread path stops there. The
// rows of the blocks after it stay unmarked and are cleared, as they would
// be had they never been decoded. Redo is set, with nothing marked, when a
// strip turned out to bring tables of its own; the caller then decodes the
// page again one block after the other.
bool TPageDecoder::DecodeJPEGInParallel(const std::vector<TBlock>& Blocks, int Workers, bool& Redo,
                                        std::string& Reason) {
  const int64_t n = int64_t(Blocks.size());
  std::vector<TJPEGBlockResult> results(static_cast<size_t>(n));
  std::vector<std::vector<uint8_t>> data(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    ReadJPEGBlock(Blocks[size_t(i)], data[size_t(i)]);
    AppendJPEGPadding(data[size_t(i)]);
  }
  std::vector<std::unique_ptr<TJPEGSlot>> idle;
  std::mutex idleLock;
  std::atomic<int64_t> firstFailed{n};
  std::atomic<bool> tables{false};
  PgParallelFor(n, Workers, [&](int64_t i) {
    if (i > firstFailed.load() || tables.load()) return;  // never reached one block after the other
    std::unique_ptr<TJPEGSlot> slot;
    {
      std::lock_guard<std::mutex> hold(idleLock);
      if (!idle.empty()) {
        slot = std::move(idle.back());
        idle.pop_back();
      }
    }
    if (!slot) slot = std::make_unique<TJPEGSlot>();
    bool failed = false;
    results[size_t(i)] = DecodeJPEGInto(Blocks[size_t(i)], *slot, &failed, &data[size_t(i)]);
    if (results[size_t(i)].DefinesTables) tables.store(true);
    if (failed) {
      int64_t seen = firstFailed.load();
      while (i < seen && !firstFailed.compare_exchange_weak(seen, i)) {
      }
    }
    std::lock_guard<std::mutex> hold(idleLock);
    idle.push_back(std::move(slot));
  });
  if (tables.load()) {
    Redo = true;
    return true;
  }
  const int64_t failedAt = firstFailed.load();
  for (int64_t i = 0; i < n && i <= failedAt; ++i) FinishJPEGBlock(Blocks[size_t(i)], results[size_t(i)]);
  if (failedAt < n) fIn.Progress->Abort();
  if (failedAt < n || fIn.Progress->IsAborting()) {
    Reason = "corrupt JPEG data";
    return false;
  }
  return true;
}

bool TPageDecoder::Run(std::string& Reason) {
  if (fIn.TargetUncleared) fWritten.assign(size_t(fIn.Target->Height()), 0);
  if (!IsDecodableCompression(fH.Compression)) {
    Reason = "unsupported compression " + std::to_string(fH.Compression);
    return false;
  }
  std::vector<TBlock> blocks = Blocks();
  int64_t rows = 0;
  for (const auto& b : blocks) rows += b.Rows;
  fIn.Progress->Begin(rows);
  if (fPlan.Kernel == nullptr && fH.Compression != ctag::JPEG) {
    Reason = UnreadLayoutReason(fH);
    return false;
  }
  bool fax = fH.Compression >= ctag::CCITTRLE && fH.Compression <= ctag::CCITTFax4;
  if (fax && (fH.SamplesPerPixel != 1 || fH.BitsPerSample != 1)) {
    Reason = "unsupported fax layout";
    return false;
  }
  // WebP holds 8-bit RGB or RGBA pixels only.
  if (fH.Compression == ctag::WebP && (Planes() > 1 || fH.BitsPerSample != 8 ||
                                       (fH.SamplesPerPixel != 3 && fH.SamplesPerPixel != 4))) {
    Reason = "unsupported WebP layout";
    return false;
  }
  bool jpeg = fH.Compression == ctag::JPEG;
  if (jpeg && Planes() > 1) {
    Reason = "unsupported planar JPEG";
    return false;
  }
  if (jpeg && fH.BitsPerSample != 8) {
    Reason = "unsupported " + std::to_string(fH.BitsPerSample) + "-bit JPEG";
    return false;
  }
  if (jpeg && !blocks.empty()) {
    int workers = JPEGWorkers(blocks);
    bool redo = false;
    if (workers > 1) {
      bool ok = DecodeJPEGInParallel(blocks, workers, redo, Reason);
      if (!redo) return ok;
    }
  }
  if (jpeg) {
    for (const auto& b : blocks)
      if (!DecodeJPEGBlock(b, Reason)) return false;
    return true;
  }
  NoteMissingBlocks();
  for (const auto& b : blocks)
    if (!DecodeBlock(b, Reason)) return false;
  FinishDamage();
  return true;
}

}  // namespace

int64_t DecodeOnlyBandRows(int64_t RowBytes, int64_t Height) {
  return std::clamp<int64_t>((int64_t(4) << 20) / std::max<int64_t>(RowBytes, 1), 1, std::max<int64_t>(Height, 1));
}

bool DecodeBlocks(const TDecodeInput& In, std::string& Reason) {
  TPageDecoder d(In);
  bool ok = d.Run(Reason);
  d.ClearUnwrittenRows();
  return ok;
}

}  // namespace pg::tiffread
