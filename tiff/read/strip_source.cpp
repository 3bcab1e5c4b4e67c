#include "tiff/read/strip_source.h"

#include <algorithm>

#include "base/limits.h"
#include "tiff/codec/ccitt.h"
#include "tiff/codec/deflate.h"
#include "tiff/codec/lzma.h"
#include "tiff/codec/lzw.h"
#include "tiff/codec/packbits.h"
#include "tiff/codec/webp.h"
#include "tiff/codec/zstd.h"

namespace pg {

namespace {
// Uncompressed rows are read in windows of about this size, so that a page
// stored as one huge strip never needs a buffer of its full size; so are
// the stored bytes and the rows of a block decoded a window at a time.
constexpr int64_t kWindowBytes = int64_t(1) << 20;

std::unique_ptr<TPgPieceDecoder> NewPieceDecoder(uint16_t Compression) {
  switch (Compression) {
    case 8:
    case 32946: return NewInflatePieceDecoder();
    case kTIFFCompressionZSTD: return NewZstdPieceDecoder();
    case kTIFFCompressionLZMA: return NewLzmaPieceDecoder();
    default: return nullptr;
  }
}
}  // namespace

int64_t TBlockRows::StreamedBlockBytes = int64_t(64) << 20;

bool ReadBlockBytes(const TBlockSpec& Block, std::vector<uint8_t>& Out) {
  int64_t size = Block.Stream->Size();
  auto abs = CheckedAdd(Block.Base, Block.Offset);
  if (Block.Offset <= 0 || !abs || *abs >= size) {
    Out.clear();
    return true;
  }
  int64_t n = size - *abs;
  if (Block.ByteCount > 0) n = std::min(n, Block.ByteCount);
  // A reused buffer is not cleared first: the read overwrites it.
  Out.resize(size_t(n));
  if (Block.Stream->Seek(*abs) != *abs) {
    Out.clear();
    return false;
  }
  int64_t got = Block.Stream->Read(Out.data(), n);
  Out.resize(size_t(std::max<int64_t>(got, 0)));
  return got == n;
}

TBlockRows::TBlockRows() = default;
TBlockRows::~TBlockRows() = default;

bool TBlockRows::ReadBytes(int64_t AbsPos, int64_t Count, std::vector<uint8_t>& Out) {
  Out.resize(size_t(Count));
  if (Count == 0) return true;
  if (fSpec.Stream->Seek(AbsPos) != AbsPos) return false;
  int64_t got = fSpec.Stream->Read(Out.data(), Count);
  Out.resize(size_t(std::max<int64_t>(got, 0)));
  return got == Count;
}

bool TBlockRows::Open(const TBlockSpec& Block) {
  fSpec = Block;
  fStatus = fPending = TCodecStatus::Ok;
  fDetail.clear();
  fRepaired = false;
  fData.clear();
  fPiece.reset();
  fRowsAvailable = fWindowFirst = fWindowRows = 0;
  int64_t size = Block.Stream->Size();
  auto abs = CheckedAdd(Block.Base, Block.Offset);
  fAbsStart = abs ? *abs : size;
  // The block is cut to the stream: an offset outside it yields no bytes,
  // and so does offset 0, which points at the header (writers use it for a
  // block they did not write).
  fAvailable = Block.Offset > 0 && fAbsStart < size ? size - fAbsStart : 0;
  fUncompressed = Block.Compression == 1;
  if (fUncompressed) return OpenUncompressed();
  if (Block.ByteCount > 0) fAvailable = std::min(fAvailable, Block.ByteCount);
  if (Block.RowBytes > 0 && Block.Rows > StreamedBlockBytes / Block.RowBytes) {
    fPiece = NewPieceDecoder(Block.Compression);
    if (fPiece) return OpenStreamed();
  }
  return DecodeWhole();
}

bool TBlockRows::OpenStreamed() {
  fIn.clear();
  fInPos = 0;
  fInNext = fAbsStart;
  fInLeft = fAvailable;
  fPieceDone = false;
  fRowsAvailable = fSpec.Rows;  // until the data says otherwise
  return true;
}

// Decodes the window of rows from First (the rows before it were taken):
// as many as about kWindowBytes hold, at least one. Rows the data does not
// reach end the block there, with the status the decoder gave.
void TBlockRows::FillWindow(int64_t First) {
  const int64_t rows = std::min(std::max<int64_t>(kWindowBytes / fSpec.RowBytes, 1), fSpec.Rows - First);
  const size_t want = size_t(rows * fSpec.RowBytes);
  fDecoded.resize(want);
  size_t got = 0;
  while (got < want && !fPieceDone) {
    if (fInPos == fIn.size() && fInLeft > 0) {
      const int64_t n = std::min(kWindowBytes, fInLeft);
      if (!ReadBytes(fInNext, n, fIn)) fInLeft = 0;  // the stream delivered less than its size said
      else fInLeft -= n;
      fInNext += n;
      fInPos = 0;
      if (fSpec.ReverseBits) ReverseBitsInPlace(fIn);
    }
    const bool last = fInLeft == 0;
    const TCodecResult r = fPiece->Decode(std::span<const uint8_t>(fIn.data() + fInPos, fIn.size() - fInPos), last,
                                          std::span<uint8_t>(fDecoded.data() + got, want - got));
    fInPos += r.Consumed;
    got += r.Produced;
    if (r.Status == TCodecStatus::Corrupt || r.Status == TCodecStatus::Unsupported) {
      fPending = r.Status;
      fDetail = CodecStatusText(r.Status);
      fPieceDone = true;
    } else if (r.Status == TCodecStatus::InputEnded || r.Ended) {
      fPieceDone = true;
    } else if (r.Consumed == 0 && r.Produced == 0 && (last || fInPos < fIn.size())) {
      fPieceDone = true;  // no progress can be made
    }
  }
  fWindowFirst = First;
  fWindowRows = int64_t(got) / fSpec.RowBytes;
  if (fWindowRows < rows) {
    fRowsAvailable = First + fWindowRows;
    if (fPending == TCodecStatus::Ok) fPending = TCodecStatus::InputEnded;
    if (fPending == TCodecStatus::InputEnded) fStatus = TCodecStatus::InputEnded;
  }
}

// Uncompressed rows are taken as far as the stream holds them, even when the
// byte count understates the strip (a common writer mistake).
bool TBlockRows::OpenUncompressed() {
  if (fSpec.RowBytes <= 0) return true;
  fRowsAvailable = std::min(fSpec.Rows, fAvailable / fSpec.RowBytes);
  if (fRowsAvailable < fSpec.Rows) fStatus = TCodecStatus::InputEnded;
  return true;
}

bool TBlockRows::DecodeWhole() {
  std::vector<uint8_t> in;
  if (!ReadBytes(fAbsStart, fAvailable, in)) fPending = TCodecStatus::InputEnded;
  if (fSpec.ReverseBits) ReverseBitsInPlace(in);
  fDecoded.resize(size_t(fSpec.RowBytes * fSpec.Rows));
  std::span<uint8_t> out(fDecoded.data(), fDecoded.size());
  TCodecResult r;
  switch (fSpec.Compression) {
    case 5:
      r = DecodeLZW(in, out);
      break;
    case 32773:
      r = DecodePackBits(in, out);
      break;
    case 8:
    case 32946:
      r = InflateStrip(in, out);
      break;
    case 2:
    case 3:
    case 4:
      r = DecodeFax(in);
      break;
    case kTIFFCompressionZSTD:
      r = DecodeZstdStrip(in, out);
      break;
    case kTIFFCompressionLZMA:
      r = DecodeLZMAStrip(in, out);
      break;
    case kTIFFCompressionWebP:
      r = DecodeWebPStrip(in, out, fSpec.Width, fSpec.Width > 0 ? int(fSpec.RowBytes / fSpec.Width) : 0);
      break;
    default:
      fStatus = TCodecStatus::Unsupported;
      fDetail = "unsupported compression " + std::to_string(fSpec.Compression);
      fDecoded.clear();
      return false;
  }
  fRowsAvailable = fSpec.RowBytes > 0 ? int64_t(r.Produced) / fSpec.RowBytes : 0;
  // Damaged fax data is shown as libtiff shows it: the rows the decoder
  // recovered, white where it gave up (see TFaxDecoder), the block marked
  // repaired rather than failed.
  const bool fax = fSpec.Compression >= 2 && fSpec.Compression <= 4;
  if (fax && (r.Status == TCodecStatus::Corrupt || fFax->Repaired())) {
    fRepaired = true;
    r.Status = TCodecStatus::InputEnded;
  }
  if (r.Status == TCodecStatus::Corrupt || r.Status == TCodecStatus::Unsupported) {
    fPending = r.Status;
    fDetail = CodecStatusText(r.Status);
  } else if (fRowsAvailable < fSpec.Rows) {
    fPending = TCodecStatus::InputEnded;
  }
  if (fPending == TCodecStatus::InputEnded) fStatus = TCodecStatus::InputEnded;
  return true;
}

// Fax rows come out as pg1g rows (set bit = white); the bit order of the
// data is the decoder's business (FillOrder is handed to it).
TCodecResult TBlockRows::DecodeFax(std::span<const uint8_t> In) {
  if (!fFax) fFax = std::make_unique<TFaxDecoder>();
  TFaxParams p;
  p.Compression = fSpec.Compression;
  p.T4Options = fSpec.T4Options;
  p.T6Options = fSpec.T6Options;
  p.FillOrder = fSpec.FillOrder;
  int rows = int(std::min<int64_t>(fSpec.Rows, INT32_MAX));
  int decoded = 0;
  TCodecResult r =
      fFax->Decode(p, In, fDecoded.data(), ptrdiff_t(fSpec.RowBytes), fSpec.Width, rows, &decoded);
  // Rows the data did not reach are not delivered; an early end of the data
  // (or an end-of-block mark) is not damage.
  r.Produced = size_t(decoded) * size_t(fSpec.RowBytes);
  if (fSpec.FaxStoredBits)
    for (size_t i = 0; i < r.Produced; ++i) fDecoded[i] = uint8_t(~fDecoded[i]);
  return r;
}

uint8_t* TBlockRows::Row(int64_t i) {
  if (i < 0 || i >= fRowsAvailable) {
    if (fPending != TCodecStatus::Ok) fStatus = fPending;
    return nullptr;
  }
  if (fPiece) {
    while (i >= fWindowFirst + fWindowRows) {
      FillWindow(fWindowFirst + fWindowRows);
      if (i >= fRowsAvailable) return Row(i);
    }
    return fDecoded.data() + size_t((i - fWindowFirst) * fSpec.RowBytes);
  }
  if (!fUncompressed) return fDecoded.data() + size_t(i * fSpec.RowBytes);
  if (i < fWindowFirst || i >= fWindowFirst + fWindowRows) {
    int64_t rows = std::clamp<int64_t>(kWindowBytes / fSpec.RowBytes, 1, fRowsAvailable - i);
    if (!ReadBytes(fAbsStart + i * fSpec.RowBytes, rows * fSpec.RowBytes, fData)) {
      // The stream delivered less than its size said: keep the whole rows.
      rows = int64_t(fData.size()) / fSpec.RowBytes;
      fRowsAvailable = i + rows;
      fStatus = TCodecStatus::InputEnded;
      if (rows == 0) return nullptr;
    }
    if (fSpec.ReverseBits) ReverseBitsInPlace(fData);
    fWindowFirst = i;
    fWindowRows = rows;
  }
  return fData.data() + size_t((i - fWindowFirst) * fSpec.RowBytes);
}

}  // namespace pg
