#include "tiff/codec/zstd.h"

#include <zstd.h>

#include <algorithm>

namespace pg {

namespace {

struct TDCtxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};
struct TCCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

}  // namespace

TCodecResult DecodeZstdStrip(std::span<const uint8_t> In, std::span<uint8_t> Out) {
  TCodecResult r;
  // One context per strip: decoding is far costlier than its setup, and a
  // fresh context cannot carry state from a damaged strip into the next.
  std::unique_ptr<ZSTD_DCtx, TDCtxFree> d(ZSTD_createDCtx());
  if (!d) {
    r.Status = TCodecStatus::Unsupported;
    return r;
  }
  ZSTD_inBuffer in{In.data(), In.size(), 0};
  ZSTD_outBuffer out{Out.data(), Out.size(), 0};
  size_t ret = 0;
  // Frames follow one another until the output is full or the data ends;
  // a return of 0 closes a frame.
  while (out.pos < out.size && in.pos < in.size) {
    ret = ZSTD_decompressStream(d.get(), &out, &in);
    if (ZSTD_isError(ret)) {
      r.Status = TCodecStatus::Corrupt;
      break;
    }
    if (ret != 0 && in.pos == in.size && out.pos < out.size) {
      r.Status = TCodecStatus::InputEnded;
      break;
    }
  }
  if (r.Status == TCodecStatus::Ok && out.pos < out.size) r.Status = TCodecStatus::InputEnded;
  r.Consumed = in.pos;
  r.Produced = out.pos;
  return r;
}

namespace {

class TZstdPieces final : public TPgPieceDecoder {
 public:
  TCodecResult Decode(std::span<const uint8_t> In, bool Last, std::span<uint8_t> Out) override {
    TCodecResult r;
    if (!fCtx) {
      r.Status = TCodecStatus::Unsupported;
      return r;
    }
    ZSTD_inBuffer in{In.data(), In.size(), 0};
    ZSTD_outBuffer out{Out.data(), Out.size(), 0};
    const size_t ret = ZSTD_decompressStream(fCtx.get(), &out, &in);
    r.Consumed = in.pos;
    r.Produced = out.pos;
    if (ZSTD_isError(ret)) {
      r.Status = TCodecStatus::Corrupt;
    } else if (in.pos == in.size && Last && out.pos < out.size) {
      // All the data is in and there is room: a closed frame is the end,
      // an open one was cut short.
      if (ret == 0) r.Ended = true;
      else r.Status = TCodecStatus::InputEnded;
    }
    return r;
  }

 private:
  std::unique_ptr<ZSTD_DCtx, TDCtxFree> fCtx{ZSTD_createDCtx()};
};

}  // namespace

std::unique_ptr<TPgPieceDecoder> NewZstdPieceDecoder() { return std::make_unique<TZstdPieces>(); }

struct TPgZstdCompressor::TState {
  std::unique_ptr<ZSTD_CCtx, TCCtxFree> Ctx{ZSTD_createCCtx()};
  std::vector<uint8_t> Buffer;
};

TPgZstdCompressor::TPgZstdCompressor() : f(std::make_unique<TState>()) {}
TPgZstdCompressor::~TPgZstdCompressor() = default;

std::span<const uint8_t> TPgZstdCompressor::Compress(std::span<const uint8_t> In, int Level) {
  if (!f->Ctx) return {};
  if (Level <= 0) Level = kZstdDefaultLevel;
  Level = std::clamp(Level, 1, ZSTD_maxCLevel());
  const size_t bound = ZSTD_compressBound(In.size());
  if (f->Buffer.size() < bound) f->Buffer.resize(bound);
  size_t n = ZSTD_compressCCtx(f->Ctx.get(), f->Buffer.data(), bound, In.data(), In.size(), Level);
  if (ZSTD_isError(n)) return {};
  return {f->Buffer.data(), n};
}

}  // namespace pg
