// The rows of one strip or tile (or of one plane of it), decoded from a
// source that cannot run past the block's own bytes: at most its byte count
// and never past the end of the stream. The decoder never produces more than
// the block's own rows.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "base/stream.h"
#include <span>

#include "tiff/codec/codec.h"

namespace pg {

/// Where a block's bytes lie and how they are coded.
struct TBlockSpec {
  TPgStream* Stream = nullptr;
  int64_t Base = 0;        ///< stream position of the TIFF header
  int64_t Offset = 0;      ///< from the offsets array (relative to Base)
  int64_t ByteCount = 0;   ///< from the byte-count array; 0 or absent: to the end of the stream
  uint16_t Compression = 1;
  bool ReverseBits = false;  ///< FillOrder 2: every stored byte bit-reversed
  int64_t RowBytes = 0;      ///< bytes of one decoded row
  int64_t Rows = 0;          ///< rows wanted from the block (its rows inside the image)
  int32_t Width = 0;         ///< pixels per row (for the fax decoders)
  uint32_t T4Options = 0;
  uint32_t T6Options = 0;
  int32_t FillOrder = 1;     ///< handed to the fax decoders (ReverseBits is then false)
  /// Fax rows as libtiff gives them, 0 for a white run, instead of the pg1g
  /// rows (set bit = white) the fax decoders deliver: for a page whose
  /// samples are read as stored (a one-bit palette page, white runs entry 0).
  bool FaxStoredBits = false;
};

class TFaxDecoder;

/// The stored bytes of a block, cut to its byte count and to the stream (a
/// byte count of 0 reads to the end of the stream, an offset of 0 gives no
/// bytes). False when the stream delivered fewer bytes than its size said.
bool ReadBlockBytes(const TBlockSpec& Block, std::vector<uint8_t>& Out);

/// Delivers the decoded rows of one block in order. Rows beyond what the
/// data covers are not delivered (Row returns null), which leaves those
/// pixels as they were filled.
class TBlockRows {
 public:
  TBlockRows();
  ~TBlockRows();
  TBlockRows(const TBlockRows&) = delete;
  TBlockRows& operator=(const TBlockRows&) = delete;

  /// Reads and, for compressed blocks, decodes the block. False when the
  /// compression has no decoder here (Status Unsupported).
  bool Open(const TBlockSpec& Block);
  /// Row i (rows are asked for in increasing order), RowBytes long and
  /// writable; null when the data does not reach row i.
  uint8_t* Row(int64_t i);
  /// Ok, InputEnded (data ran out: not an error), Corrupt or Unsupported.
  /// Corrupt becomes visible only once the rows before the damage have been
  /// taken (Row returned null).
  TCodecStatus Status() const { return fStatus; }
  const std::string& Detail() const { return fDetail; }
  /// The fax decoder met damaged data and went on past it (rows it gave up
  /// on are white, as libtiff shows them): the rows are delivered, and the
  /// block is damaged all the same.
  bool Repaired() const { return fRepaired; }
  /// Where the block's bytes are not: it has none because its offset is 0
  /// (the header, which writers give a block they did not write) or lies
  /// at or past the end of the stream. Meaningful after Open.
  bool NoOffset() const { return fSpec.Offset <= 0; }
  bool PastTheEnd() const { return fSpec.Offset > 0 && fAvailable == 0; }

  /// A Deflate, ZSTD or LZMA block whose decoded rows would take more than
  /// this many bytes is decoded a window of rows at a time as the rows are
  /// asked for, its stored bytes read a piece at a time: such a block never
  /// holds more than about 2 MiB (or one row) of either. Others are decoded
  /// whole. A test hook may lower it.
  static int64_t StreamedBlockBytes;
  /// True when the open block is decoded a window at a time.
  bool Streamed() const { return fPiece != nullptr; }

 private:
  bool ReadBytes(int64_t AbsPos, int64_t Count, std::vector<uint8_t>& Out);
  bool OpenUncompressed();
  bool DecodeWhole();
  bool OpenStreamed();
  void FillWindow(int64_t First);
  TCodecResult DecodeFax(std::span<const uint8_t> In);

  TBlockSpec fSpec;
  TCodecStatus fStatus = TCodecStatus::Ok;
  TCodecStatus fPending = TCodecStatus::Ok;  // status after the rows decoded
  std::string fDetail;
  bool fRepaired = false;
  int64_t fAbsStart = 0;     // absolute position of the block
  int64_t fAvailable = 0;    // bytes of the block inside the stream
  int64_t fRowsAvailable = 0;
  // Allocator whose resize leaves new bytes uninitialised: a decoder writes
  // every byte it reports, and rows it did not reach are never delivered.
  template <class T>
  struct TNoInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = TNoInitAllocator<U>;
    };
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
      ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
  };
  std::vector<uint8_t, TNoInitAllocator<uint8_t>> fDecoded;  // decoded rows of a compressed block
  std::vector<uint8_t> fData;  // a window of raw rows (uncompressed)
  int64_t fWindowFirst = 0;    // first row held in fData (uncompressed)
  int64_t fWindowRows = 0;
  bool fUncompressed = false;
  std::unique_ptr<TFaxDecoder> fFax;  // kept from block to block of a page
  // A block decoded a window at a time: its decoder, the piece of stored
  // bytes being decoded (fIn from fInPos), where the next piece starts and
  // how many bytes of the block remain to be read.
  std::unique_ptr<TPgPieceDecoder> fPiece;
  std::vector<uint8_t> fIn;
  size_t fInPos = 0;
  int64_t fInNext = 0;
  int64_t fInLeft = 0;
  bool fPieceDone = false;
};

}  // namespace pg
