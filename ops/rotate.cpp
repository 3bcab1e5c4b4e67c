// Choice of the rotation method and the bookkeeping around it: the
// background colour in the image's pixel format, the alpha plane rotated by
// the matching 8-bit method, progress, and the result taking the place of the
// image's pixels.
#include "ops/rotate.h"

#include <cmath>
#include <memory>
#include <new>

#include "image/turn.h"
#include "ops/imageproc_rows.h"
#include "ops/rotate_kernels.h"

namespace pg {

namespace {

using ops::TPgHeldRows;
using ops::TPgPixelBytes;

enum class TMethod { Fast, Interpolated, Nearest };

/// For a whole angle, the quarter turns it amounts to (0 for a multiple of
/// 360); -1 when the angle is not a whole multiple of 90.
int QuarterTurns(double Angle) {
  if (Angle != std::trunc(Angle)) return -1;
  const double r = std::fmod(Angle, 360.0);
  if (std::fmod(r, 90.0) != 0) return -1;
  return (int(r / 90.0) % 4 + 4) % 4;
}

/// Builds the result in a new bitmap of Bmp's format (and palette), each row
/// first filled with Fill, then written by Pass(source rows, result rows);
/// the result's rows then replace Bmp's.
template <typename TPass>
bool Rebuild(TPgBitmap& Bmp, int W, int H, const TPgPixelBytes& Fill, TPass&& Pass) {
  TPgBitmap out;
  ops::PrepareLike(out, Bmp);
  if (!ops::AllocateLike(out, W, H, Bmp.PixelFormat(), &Bmp)) return false;
  {
    TPgHeldRows src(Bmp), dst(out);
    for (int y = 0; y < H; ++y) ops::FillRow(dst.Row(y), W, Bmp.PixelFormat(), Fill);
    Pass(src, dst);
  }
  Bmp.TakePixels(out);
  return true;
}

TPgPixelBytes Gray(uint8_t v) {
  TPgPixelBytes p;
  p.Bytes[0] = v;
  p.Count = 1;
  p.Bit = v != 0;
  return p;
}

/// The fast method on pg24RGB (Channels 3) or an 8-bit plane (Channels 1):
/// quarter turns down to a residual of -45..45 degrees, counted in
/// thousandths of a degree, then three shears.
bool FastRotate(TPgBitmap& Bmp, double Angle, const TPgPixelBytes& Bg, int Channels, TProgressRec* Progress) {
  double h = std::fmod(std::trunc(Angle * 1000), 360000.0) / 1000;
  int quarters = 0;
  while (h > 45) {
    h -= 90;
    ++quarters;
  }
  while (h < -45) {
    h += 90;
    --quarters;
  }
  if (quarters != 0 && !PgRotateQuarter(Bmp, quarters)) return false;
  if (h == 0) return true;
  ops::TPgShearPlan plan;
  if (!ops::PlanShears(Bmp.Width(), Bmp.Height(), h, plan)) return false;
  return Rebuild(Bmp, plan.W3, plan.H2, Bg, [&](const TPgHeldRows& src, const TPgHeldRows& dst) {
    ops::ShearRotate(src.Rows(), dst.Rows(), plan, Channels, Bg.Bytes, Progress);
  });
}

/// Bilevel images (Bits) and their 8-bit counterpart: exact quarter turns,
/// otherwise the nearest pixel about the centre.
bool CentreRotate(TPgBitmap& Bmp, double Angle, const TPgPixelBytes& Bg, bool Bits, TProgressRec* Progress) {
  const int q = QuarterTurns(Angle);
  if (q >= 0) return PgRotateQuarter(Bmp, q);
  ops::TPgInverseMap map;
  if (!ops::MapAboutCentre(Bmp.Width(), Bmp.Height(), Angle, map)) return false;
  return Rebuild(Bmp, map.DstW, map.DstH, Bg, [&](const TPgHeldRows& src, const TPgHeldRows& dst) {
    ops::RotateAboutCentre(src.Rows(), dst.Rows(), map, Bits, Progress);
  });
}

bool InterpolatedRotate(TPgBitmap& Bmp, double Angle, const TPgPixelBytes& Bg, int Channels, bool Bicubic,
                        TProgressRec* Progress) {
  ops::TPgInverseMap map;
  if (!ops::MapInterpolated(Bmp.Width(), Bmp.Height(), Angle, map)) return false;
  return Rebuild(Bmp, map.DstW, map.DstH, Bg, [&](const TPgHeldRows& src, const TPgHeldRows& dst) {
    ops::RotateInterpolated(src.Rows(), dst.Rows(), map, Channels, Bicubic, Bg.Bytes, Progress);
  });
}

bool NearestRotate(TPgBitmap& Bmp, double Angle, const TPgPixelBytes& Bg, TProgressRec* Progress) {
  const int q = QuarterTurns(Angle);
  if (q >= 0) return PgRotateQuarter(Bmp, q);
  ops::TPgInverseMap map;
  if (!ops::MapNearest(Bmp.Width(), Bmp.Height(), Angle, map)) return false;
  const int bytes = Bmp.PixelFormat() == pg1g ? 0 : Bmp.BitCount() / 8;
  return Rebuild(Bmp, map.DstW, map.DstH, Bg, [&](const TPgHeldRows& src, const TPgHeldRows& dst) {
    ops::RotateNearest(src.Rows(), dst.Rows(), map, bytes, Progress);
  });
}

TMethod ChooseMethod(TPgPixelFormat Format, TPgAntialiasMode Mode, double Angle) {
  if (Mode == pgrNone || (Format != pg24RGB && Format != pg1g)) return TMethod::Nearest;
  if (Format == pg1g || Mode == pgrFast || QuarterTurns(Angle) >= 0) return TMethod::Fast;
  return TMethod::Interpolated;
}

bool RotateImage(TPgBitmap& Bmp, TMethod Method, double Angle, TPgAntialiasMode Mode, const TPgPixelBytes& Bg,
                 TProgressRec* Progress) {
  const bool bits = Bmp.PixelFormat() == pg1g;
  switch (Method) {
    case TMethod::Fast:
      return bits ? CentreRotate(Bmp, Angle, Bg, true, Progress) : FastRotate(Bmp, Angle, Bg, 3, Progress);
    case TMethod::Interpolated: return InterpolatedRotate(Bmp, Angle, Bg, 3, Mode == pgrBicubic, Progress);
    case TMethod::Nearest: return NearestRotate(Bmp, Angle, Bg, Progress);
  }
  return false;
}

/// The alpha plane follows the image's method with background 0.
bool RotateAlpha(TPgBitmap& Alpha, TMethod Method, bool ImageBits, double Angle, TPgAntialiasMode Mode) {
  const TPgPixelBytes zero = Gray(0);
  switch (Method) {
    case TMethod::Fast:
      return ImageBits ? CentreRotate(Alpha, Angle, zero, false, nullptr) : FastRotate(Alpha, Angle, zero, 1, nullptr);
    case TMethod::Interpolated: return InterpolatedRotate(Alpha, Angle, zero, 1, Mode == pgrBicubic, nullptr);
    case TMethod::Nearest: return NearestRotate(Alpha, Angle, zero, nullptr);
  }
  return false;
}

}  // namespace

void PgRotateBitmap(TPgBitmap& Bmp, double Angle, TPgAntialiasMode AntiAliasMode, TColor BackgroundColor,
                    const TPgProgressEvent& OnProgress, void* Sender) {
  if (Angle == 0 || !std::isfinite(Angle) || Bmp.IsEmpty()) return;
  if (const int q = QuarterTurns(Angle); q >= 0) {
    // A quarter turn uncovers nothing: the image turns with its planes in
    // place (a 16-bit alpha too, which a detached plane would lose).
    if (BackgroundColor == kPgTransparentColor && Bmp.AlphaChannelOpt() == nullptr) Bmp.AlphaChannel();
    TProgressRec progress(OnProgress, Sender, nullptr);
    progress.Report(0);
    bool ok = false;
    try {
      ok = PgRotateQuarter(Bmp, q);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    if (!ok) Bmp.FreeImage();
    progress.Report(100);
    Bmp.Changed();
    return;
  }
  TColor background = BackgroundColor;
  if (background == kPgTransparentColor) {
    Bmp.AlphaChannel();  // created opaque, so that only the uncovered area becomes transparent
    background = CreateRGB(255, 255, 255);
  }
  std::unique_ptr<TPgBitmap> alpha;
  if (Bmp.AlphaChannelOpt() != nullptr && !Bmp.AlphaChannelOpt()->IsEmpty()) alpha = Bmp.DetachAlphaChannel(false);

  const TPgPixelFormat format = Bmp.PixelFormat();
  const TMethod method = ChooseMethod(format, AntiAliasMode, Angle);
  const TPgPixelBytes bg = ops::EncodeColor(format, background, Bmp.PaletteBuffer(),
                                            format == pg32RGB && Bmp.AlphaLocation() == iaRGBA);
  TProgressRec progress(OnProgress, Sender, nullptr);
  progress.Report(0);
  bool ok = false;
  try {
    ok = RotateImage(Bmp, method, Angle, AntiAliasMode, bg, &progress);
    if (ok && alpha) ok = RotateAlpha(*alpha, method, format == pg1g, Angle, AntiAliasMode);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) {
    Bmp.FreeImage();
  } else if (alpha) {
    Bmp.ReplaceAlphaChannel(std::move(alpha));
  }
  progress.Report(100);
  Bmp.Changed();
}

}  // namespace pg
