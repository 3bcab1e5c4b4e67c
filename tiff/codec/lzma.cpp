/*
 * Decompresses xz data with liblzma, either a whole strip in one call or piece by piece through an
 * object that keeps its lzma_stream between calls. Both ways point the stream at the caller's
 * buffers and work out the bytes consumed and produced from what is left in avail_in and
 * avail_out. liblzma's return codes are mapped to TCodecStatus.
 */
#include "tiff/codec/lzma.h"

#include <lzma.h>

namespace pg {

namespace {
constexpr uint64_t kMemoryLimit = uint64_t(256) << 20;
}  // namespace

TCodecResult DecodeLZMAStrip(std::span<const uint8_t> In, std::span<uint8_t> Out) {
  TCodecResult r;
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&s, kMemoryLimit, 0) != LZMA_OK) {
    r.Status = TCodecStatus::Unsupported;
    return r;
  }
  s.next_in = In.data();
  s.avail_in = In.size();
  s.next_out = Out.data();
  s.avail_out = Out.size();
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK && s.avail_out > 0 && s.avail_in > 0) ret = lzma_code(&s, LZMA_FINISH);
  // Only an unfilled Out is judged; an empty In skips the loop and gives InputEnded.
  if (s.avail_out > 0 && ret != LZMA_STREAM_END)
    r.Status = (ret == LZMA_OK || ret == LZMA_BUF_ERROR) && s.avail_in == 0 ? TCodecStatus::InputEnded
                                                                            : TCodecStatus::Corrupt;
  else if (s.avail_out > 0)
    r.Status = TCodecStatus::InputEnded;  // the stream ended before the strip's rows
  r.Consumed = In.size() - s.avail_in;
  r.Produced = Out.size() - s.avail_out;
  lzma_end(&s);
  return r;
}

namespace {

class TLzmaPieces final : public TPgPieceDecoder {
 public:
  TLzmaPieces() { fOk = lzma_stream_decoder(&fStream, kMemoryLimit, 0) == LZMA_OK; }
  ~TLzmaPieces() override { lzma_end(&fStream); }
  // A copy would share liblzma's internal state, and both destructors would free it.
  TLzmaPieces(const TLzmaPieces&) = delete;
  TLzmaPieces& operator=(const TLzmaPieces&) = delete;

  TCodecResult Decode(std::span<const uint8_t> In, bool Last, std::span<uint8_t> Out) override {
    TCodecResult r;
    if (!fOk) {
      r.Status = TCodecStatus::Unsupported;
      return r;
    }
    if (fEnded) {
      r.Ended = true;
      return r;
    }
    fStream.next_in = In.data();
    fStream.avail_in = In.size();
    fStream.next_out = Out.data();
    fStream.avail_out = Out.size();
    // After a call with Last, later calls must pass Last again with exactly the unconsumed input,
    // or liblzma returns LZMA_PROG_ERROR, reported as Corrupt.
    const lzma_ret ret = lzma_code(&fStream, Last ? LZMA_FINISH : LZMA_RUN);
    r.Consumed = In.size() - fStream.avail_in;
    r.Produced = Out.size() - fStream.avail_out;
    if (ret == LZMA_STREAM_END) {
      fEnded = r.Ended = true;
    } else if (ret == LZMA_BUF_ERROR) {
      // No progress: the data stopped inside the stream.
      if (Last) r.Status = TCodecStatus::InputEnded;
    } else if (ret != LZMA_OK) {
      r.Status = TCodecStatus::Corrupt;
    } else if (Last && fStream.avail_in == 0 && fStream.avail_out > 0 && r.Produced == 0) {
      // liblzma returns LZMA_OK for the first call without progress and LZMA_BUF_ERROR only for
      // the next, so the first is caught here.
      r.Status = TCodecStatus::InputEnded;
    }
    return r;
  }

 private:
  lzma_stream fStream = LZMA_STREAM_INIT;
  bool fOk = false;
  bool fEnded = false;
};

}  // namespace

std::unique_ptr<TPgPieceDecoder> NewLzmaPieceDecoder() { return std::make_unique<TLzmaPieces>(); }

}  // namespace pg
