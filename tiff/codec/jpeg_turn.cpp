// Lossless JPEG turns through libjpeg-turbo's TurboJPEG transform API.
#include "tiff/codec/jpeg_turn.h"

#include <turbojpeg.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "base/settings.h"

namespace pg {

namespace {

struct TTjDestroy {
  void operator()(void* Handle) const { tjDestroy(Handle); }
};
using TTjHandle = std::unique_ptr<void, TTjDestroy>;

struct TTjFree {
  void operator()(unsigned char* Buffer) const { tjFree(Buffer); }
};
using TTjBuffer = std::unique_ptr<unsigned char, TTjFree>;

// Counter-clockwise quarter turns as TurboJPEG's clockwise operations.
int TurnOperation(int QuarterTurns) {
  switch (QuarterTurns) {
    case 1: return TJXOP_ROT270;
    case 2: return TJXOP_ROT180;
    default: return TJXOP_ROT90;
  }
}

bool FitsTurbo(std::span<const uint8_t> Stream) {
  return !Stream.empty() && Stream.size() <= std::numeric_limits<unsigned long>::max();
}

bool IsStream(std::span<const uint8_t> S) { return S.size() >= 4 && S[0] == 0xFF && S[1] == 0xD8; }

// Each scan of a multi-scan stream walks every block of the frame however
// few bytes it has, as in jpeg.cpp; TurboJPEG's transform has no limit of
// its own. FF DA cannot occur inside entropy-coded data (an FF there is
// followed by 00 or a restart marker), so every one starts a scan.
constexpr int kMaxScans = 100;

int Scans(std::span<const uint8_t> S) {
  int n = 0;
  for (size_t i = 0; i + 1 < S.size(); ++i)
    if (S[i] == 0xFF && S[i + 1] == 0xDA) ++n;
  return n;
}

// The transform holds the whole frame's coefficients (two bytes a sample at
// full chroma resolution, up to four samples): within the budget of one
// decoded page.
bool FitsMemory(int64_t Width, int64_t Height) {
  if (Width < 1 || Height < 1 || Width > (int64_t(1) << 31) || Height > (int64_t(1) << 31)) return false;
  const int64_t bytes = Width * Height * 4 * 2;
  return bytes <= std::min<int64_t>(PgGlobalSettings().MaxImageBytes, int64_t(1) << 31);
}

}  // namespace

bool PgJpegTurnAffordable(int64_t Width, int64_t Height, std::span<const uint8_t> Stream) {
  return FitsMemory(Width, Height) && Scans(Stream) <= kMaxScans;
}

bool PgJpegFrameInfo(std::span<const uint8_t> Stream, TPgJPEGFrameInfo& Info, std::string& Reason) {
  if (!FitsTurbo(Stream)) {
    Reason = "empty JPEG stream";
    return false;
  }
  TTjHandle h(tjInitDecompress());
  if (!h) {
    Reason = "no JPEG decompressor";
    return false;
  }
  int w = 0, hgt = 0, subsamp = -1, colorspace = -1;
  // TurboJPEG reads but does not change the buffer.
  if (tjDecompressHeader3(h.get(), const_cast<unsigned char*>(Stream.data()), static_cast<unsigned long>(Stream.size()),
                          &w, &hgt, &subsamp, &colorspace) != 0) {
    Reason = tjGetErrorStr2(h.get());
    return false;
  }
  if (subsamp < 0 || subsamp >= TJ_NUMSAMP || w < 1 || hgt < 1) {
    Reason = "JPEG sampling the lossless turn does not take";
    return false;
  }
  Info.Width = w;
  Info.Height = hgt;
  Info.McuWidth = tjMCUWidth[subsamp];
  Info.McuHeight = tjMCUHeight[subsamp];
  Info.SymmetricSampling = subsamp == TJSAMP_444 || subsamp == TJSAMP_420 || subsamp == TJSAMP_GRAY;
  return true;
}

bool PgJpegTurnIsPerfect(int Width, int Height, int McuWidth, int McuHeight, int QuarterTurns) {
  if (McuWidth < 1 || McuHeight < 1) return false;
  const bool wholeAcross = Width % McuWidth == 0, wholeDown = Height % McuHeight == 0;
  switch (((QuarterTurns % 4) + 4) % 4) {
    case 0: return true;
    case 1: return wholeAcross;  // the right edge becomes the top
    case 2: return wholeAcross && wholeDown;
    default: return wholeDown;  // the bottom edge becomes the left
  }
}

std::vector<uint8_t> PgJpegCompleteStream(std::span<const uint8_t> Tables, std::span<const uint8_t> Strip) {
  if (!IsStream(Strip)) return {};
  if (Tables.empty()) return {Strip.begin(), Strip.end()};
  // Tables: SOI, DQT/DHT segments, EOI.
  if (!IsStream(Tables) || Tables[Tables.size() - 2] != 0xFF || Tables[Tables.size() - 1] != 0xD9) return {};
  std::vector<uint8_t> out;
  out.reserve(Tables.size() + Strip.size());
  out.insert(out.end(), Tables.begin(), Tables.end() - 2);
  out.insert(out.end(), Strip.begin() + 2, Strip.end());
  return out;
}

TPgJpegTurnResult PgTurnJpeg(std::span<const uint8_t> Stream, int QuarterTurns, std::vector<uint8_t>& Out) {
  Out.clear();
  TPgJpegTurnResult r;
  if (QuarterTurns < 1 || QuarterTurns > 3) {
    r.Status = TPgJpegTurnStatus::Unsupported;
    r.Reason = "not a quarter turn";
    return r;
  }
  TPgJPEGFrameInfo info;
  if (!PgJpegFrameInfo(Stream, info, r.Reason)) {
    r.Status = FitsTurbo(Stream) && r.Reason.find("sampling") != std::string::npos ? TPgJpegTurnStatus::Unsupported
                                                                                    : TPgJpegTurnStatus::Corrupt;
    return r;
  }
  if (!PgJpegTurnAffordable(info.Width, info.Height, Stream)) {
    r.Status = TPgJpegTurnStatus::Unsupported;
    r.Reason = "a frame too large or of too many scans to turn in memory";
    return r;
  }
  if (QuarterTurns % 2 == 1 && !info.SymmetricSampling) {
    r.Status = TPgJpegTurnStatus::Unsupported;
    r.Reason = "chroma sampled unlike across and down";
    return r;
  }
  if (!PgJpegTurnIsPerfect(info.Width, info.Height, info.McuWidth, info.McuHeight, QuarterTurns)) {
    r.Status = TPgJpegTurnStatus::PartialBlocks;
    r.Reason = "the size is not a multiple of the " + std::to_string(info.McuWidth) + " x " +
               std::to_string(info.McuHeight) + " MCU on the side the turn moves";
    return r;
  }
  TTjHandle h(tjInitTransform());
  if (!h) {
    r.Status = TPgJpegTurnStatus::Unsupported;
    r.Reason = "no JPEG transformer";
    return r;
  }
  tjtransform xf{};
  xf.op = TurnOperation(QuarterTurns);
  // Checked above as well: a turn that cannot keep every block fails
  // instead of trimming the page or leaving its edge unturned.
  xf.options = TJXOPT_PERFECT;
  unsigned char* dst = nullptr;
  unsigned long dstSize = 0;
  const int rc = tjTransform(h.get(), const_cast<unsigned char*>(Stream.data()),
                             static_cast<unsigned long>(Stream.size()), 1, &dst, &dstSize, &xf, 0);
  TTjBuffer owned(dst);
  if (rc != 0 || dst == nullptr || dstSize == 0) {
    r.Status = TPgJpegTurnStatus::Corrupt;
    r.Reason = tjGetErrorStr2(h.get());
    return r;
  }
  Out.assign(dst, dst + dstSize);
  r.Status = TPgJpegTurnStatus::Done;
  r.Width = QuarterTurns % 2 == 1 ? info.Height : info.Width;
  r.Height = QuarterTurns % 2 == 1 ? info.Width : info.Height;
  return r;
}

}  // namespace pg
