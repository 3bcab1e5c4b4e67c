#include "tiff/codec/deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

namespace pg {

namespace {

// inflate's counters are 32-bit; feed and drain in pieces below that.
constexpr size_t kChunk = size_t(1) << 30;

// Raw inflating (no zlib wrapper): the caller checks the two-byte zlib
// header itself. A strip is complete when its rows are, which comes before
// the Adler-32 trailer, so the checksum would never be compared; raw mode
// spares computing it over every byte (a third of zlib's time).
struct TInflater {
  z_stream z{};
  bool ok = false;
  TInflater() { ok = inflateInit2(&z, -15) == Z_OK; }
  ~TInflater() {
    if (ok) inflateEnd(&z);
  }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;
};

// libdeflate's decompressor holds only its tables; one per thread is kept
// for the thread's life.
struct TFreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
struct TFreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

libdeflate_decompressor* ThreadDecompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, TFreeDecompressor> d(libdeflate_alloc_decompressor());
  return d.get();
}

uLong TrailerValue(const uint8_t* t) {
  return uLong(t[0]) << 24 | uLong(t[1]) << 16 | uLong(t[2]) << 8 | t[3];
}

// The strip in one call of libdeflate, raw behind the header checked by the
// caller. True when it decoded the stream to its end within Out (the result
// is then filled in as the streaming path would have); false when the
// stream is damaged or holds more than Out, which the streaming path below
// handles (it keeps what decoded before the damage, and stops when Out is
// full).
bool InflateWhole(std::span<const uint8_t> Raw, std::span<uint8_t> Out, TCodecResult& R) {
  libdeflate_decompressor* d = ThreadDecompressor();
  if (d == nullptr) return false;
  size_t in = 0, out = 0;
  if (libdeflate_deflate_decompress_ex(d, Raw.data(), Raw.size(), Out.data(), Out.size(), &in, &out) !=
      LIBDEFLATE_SUCCESS)
    return false;
  R.Produced = out;
  size_t trailer = std::min<size_t>(4, Raw.size() - in);
  R.Consumed = 2 + in + trailer;
  // As below: the checksum is compared only when the stream ended before
  // the strip was complete.
  if (trailer == 4 && out < Out.size() &&
      libdeflate_adler32(1, Out.data(), out) != TrailerValue(Raw.data() + in))
    R.Status = TCodecStatus::Corrupt;
  return true;
}

}  // namespace

// The zlib header (RFC 1950): method 8, a window of at most 32 KiB, the
// check bits, and no preset dictionary (TIFF never uses one).
bool ValidZlibHeader(std::span<const uint8_t> In) {
  if (In.size() < 2) return false;
  unsigned cmf = In[0], flg = In[1];
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0 && (flg & 0x20) == 0;
}

namespace {

// Raw inflating behind the zlib header checked here, as InflateStrip does
// (the trailer is not compared: a strip whose rows are all there is
// complete).
class TInflatePieces final : public TPgPieceDecoder {
 public:
  TCodecResult Decode(std::span<const uint8_t> In, bool Last, std::span<uint8_t> Out) override {
    TCodecResult r;
    if (!fInflater.ok) {
      r.Status = TCodecStatus::Unsupported;
      return r;
    }
    if (fEnded) {
      r.Ended = true;
      return r;
    }
    while (fHeld < 2 && r.Consumed < In.size()) fHeader[fHeld++] = In[r.Consumed++];
    if (fHeld < 2) {
      if (Last) r.Status = TCodecStatus::InputEnded;
      return r;
    }
    if (!fChecked) {
      if (!ValidZlibHeader(std::span<const uint8_t>(fHeader, 2))) {
        r.Status = TCodecStatus::Corrupt;
        return r;
      }
      fChecked = true;
    }
    z_stream& z = fInflater.z;
    const size_t inN = std::min(kChunk, In.size() - r.Consumed), outN = std::min(kChunk, Out.size());
    z.next_in = const_cast<Bytef*>(In.data() + r.Consumed);
    z.avail_in = uInt(inN);
    z.next_out = Out.data();
    z.avail_out = uInt(outN);
    const int rc = inflate(&z, Z_NO_FLUSH);
    r.Consumed += inN - z.avail_in;
    r.Produced = outN - z.avail_out;
    if (rc == Z_STREAM_END) {
      fEnded = r.Ended = true;
    } else if (rc == Z_BUF_ERROR) {
      // No progress: more input is needed, or the output is full.
      if (Last && r.Consumed == In.size() && r.Produced == 0 && outN > 0) r.Status = TCodecStatus::InputEnded;
    } else if (rc != Z_OK) {
      r.Status = TCodecStatus::Corrupt;  // Z_DATA_ERROR, Z_NEED_DICT, Z_MEM_ERROR
    }
    return r;
  }

 private:
  TInflater fInflater;
  uint8_t fHeader[2] = {};
  int fHeld = 0;
  bool fChecked = false;
  bool fEnded = false;
};

}  // namespace

std::unique_ptr<TPgPieceDecoder> NewInflatePieceDecoder() { return std::make_unique<TInflatePieces>(); }

TCodecResult InflateStrip(std::span<const uint8_t> In, std::span<uint8_t> Out) {
  TCodecResult r;
  if (Out.empty()) return r;
  if (In.size() < 2) {
    r.Status = TCodecStatus::InputEnded;
    return r;
  }
  if (!ValidZlibHeader(In)) {
    r.Status = TCodecStatus::Corrupt;
    return r;
  }
  In = In.subspan(2);
  if (InflateWhole(In, Out, r)) return r;
  TInflater inf;
  if (!inf.ok) {
    r.Status = TCodecStatus::Unsupported;
    return r;
  }
  z_stream& z = inf.z;
  size_t inPos = 0, outPos = 0;
  bool ended = false;
  for (;;) {
    if (outPos == Out.size()) break;  // the strip is complete
    if (z.avail_in == 0 && inPos < In.size()) {
      size_t n = std::min(kChunk, In.size() - inPos);
      z.next_in = const_cast<Bytef*>(In.data() + inPos);
      z.avail_in = uInt(n);
      inPos += n;
    }
    size_t outN = std::min(kChunk, Out.size() - outPos);
    z.next_out = Out.data() + outPos;
    z.avail_out = uInt(outN);
    int rc = inflate(&z, Z_NO_FLUSH);
    outPos += outN - z.avail_out;
    if (rc == Z_STREAM_END) {
      ended = true;
      break;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR) {
      // No progress possible: more input is needed, or the output is full
      // (handled at the top of the loop).
      if (z.avail_in == 0 && inPos < In.size()) continue;
      if (z.avail_in == 0) r.Status = TCodecStatus::InputEnded;
      else if (outPos < Out.size()) r.Status = TCodecStatus::Corrupt;
      break;
    }
    r.Status = TCodecStatus::Corrupt;  // Z_DATA_ERROR, Z_NEED_DICT, Z_MEM_ERROR
    break;
  }
  r.Consumed = inPos - z.avail_in + 2;
  if (ended) {
    // The Adler-32 trailer follows the data. It is checked only when the
    // stream ended before the strip was complete (damage is then likely);
    // a strip whose rows are all there is complete, as when its output
    // fills before the stream's end.
    size_t trailer = std::min<size_t>(4, In.size() + 2 - r.Consumed);
    const uint8_t* t = In.data() + (r.Consumed - 2);
    if (trailer == 4 && outPos < Out.size()) {
      uLong want = TrailerValue(t);
      size_t done = 0;
      uLong sum = adler32(0, nullptr, 0);
      while (done < outPos) {
        size_t n = std::min(kChunk, outPos - done);
        sum = adler32(sum, Out.data() + done, uInt(n));
        done += n;
      }
      if (sum != want) r.Status = TCodecStatus::Corrupt;
    }
    r.Consumed += trailer;
  }
  r.Produced = outPos;
  return r;
}

int DeflateLevelFor(int ZIPCompression) {
  switch (ZIPCompression) {
    case 0: return 1;
    case 2: return 9;
    default: return Z_DEFAULT_COMPRESSION;
  }
}

int LibdeflateLevelFor(int ZlibLevel) {
  if (ZlibLevel < 0 || ZlibLevel > 9) return 6;
  return ZlibLevel;
}

struct TPgStripDeflater::TState {
  std::unique_ptr<libdeflate_compressor, TFreeCompressor> Compressor;
  int Level = -1;
  std::unique_ptr<uint8_t[]> Buf;  // uninitialised
  size_t Cap = 0;
};

TPgStripDeflater::TPgStripDeflater() : f(std::make_unique<TState>()) {}
TPgStripDeflater::~TPgStripDeflater() = default;

std::span<const uint8_t> TPgStripDeflater::Compress(std::span<const uint8_t> In, int ZlibLevel) {
  const int level = LibdeflateLevelFor(ZlibLevel);
  if (!f->Compressor || f->Level != level) {
    f->Compressor.reset(libdeflate_alloc_compressor(level));
    f->Level = level;
    if (!f->Compressor) return {};
  }
  // The bound is what incompressible data needs, so the call cannot run
  // out of room.
  const size_t bound = libdeflate_zlib_compress_bound(f->Compressor.get(), In.size());
  if (bound > f->Cap) {
    f->Buf.reset();
    f->Cap = 0;
    f->Buf.reset(new (std::nothrow) uint8_t[bound]);
    if (!f->Buf) return {};
    f->Cap = bound;
  }
  size_t n = libdeflate_zlib_compress(f->Compressor.get(), In.data(), In.size(), f->Buf.get(), f->Cap);
  return {f->Buf.get(), n};
}

void TPgStripDeflater::Trim(size_t Bytes) {
  if (f->Cap <= Bytes) return;
  f->Buf.reset();
  f->Cap = 0;
}

bool DeflateStrip(std::span<const uint8_t> In, int ZlibLevel, std::vector<uint8_t>& Out) {
  TPgStripDeflater d;
  std::span<const uint8_t> z = d.Compress(In, ZlibLevel);
  Out.assign(z.begin(), z.end());
  return !z.empty();
}

TPgDeflateEncoder::~TPgDeflateEncoder() {
  if (fActive) deflateEnd(&fZ);
}

bool TPgDeflateEncoder::Begin(TPgStream& Output, int Level) {
  if (fActive) deflateEnd(&fZ);
  fZ = z_stream{};
  fActive = deflateInit2(&fZ, Level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  fOut = &Output;
  fWritten = 0;
  fBuf.resize(1 << 16);
  return fActive;
}

bool TPgDeflateEncoder::Pump(int Flush) {
  for (;;) {
    fZ.next_out = fBuf.data();
    fZ.avail_out = uInt(fBuf.size());
    int rc = deflate(&fZ, Flush);
    if (rc == Z_STREAM_ERROR) return false;
    size_t n = fBuf.size() - fZ.avail_out;
    if (n > 0) {
      if (fOut->Write(fBuf.data(), int64_t(n)) != int64_t(n)) return false;
      fWritten += int64_t(n);
    }
    if (Flush == Z_FINISH) {
      if (rc == Z_STREAM_END) return true;
    } else if (fZ.avail_in == 0 && fZ.avail_out != 0) {
      return true;
    }
  }
}

bool TPgDeflateEncoder::Write(std::span<const uint8_t> Data) {
  if (!fActive) return false;
  while (!Data.empty()) {
    size_t n = std::min(kChunk, Data.size());
    fZ.next_in = const_cast<Bytef*>(Data.data());
    fZ.avail_in = uInt(n);
    if (!Pump(Z_NO_FLUSH)) return false;
    Data = Data.subspan(n);
  }
  return true;
}

bool TPgDeflateEncoder::Finish() {
  if (!fActive) return false;
  fZ.next_in = nullptr;
  fZ.avail_in = 0;
  bool ok = Pump(Z_FINISH);
  deflateEnd(&fZ);
  fActive = false;
  return ok;
}

bool DeflateBuffer(std::span<const uint8_t> In, int Level, std::vector<uint8_t>& Out) {
  TPgMemoryStream m;
  TPgDeflateEncoder enc;
  if (!enc.Begin(m, Level) || !enc.Write(In) || !enc.Finish()) return false;
  Out = std::move(m.Bytes());
  return true;
}

}  // namespace pg
