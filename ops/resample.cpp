// Which scaling method runs for a filter and a pixel format, the size rules,
// and the bookkeeping around the passes: the result's format and palette,
// the alpha plane scaled alongside, a one-pixel source, and the in-place
// form behind TPgBitmap::Resample.
#include "ops/resample.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/limits.h"
#include "base/rounding.h"
#include "ops/imageproc_rows.h"
#include "ops/resample_passes.h"

namespace pg {

namespace {

using namespace pg::ops;

/// The platform's scalers do not exist here; each stands for the built-in
/// method with the matching interpolation.
struct TFilterMap {
  TResampleFilter From, To;
};
constexpr TFilterMap kPlatformFilters[] = {
    {rfWICNearestNeighbor, rfNone}, {rfWICLinear, rfBilinear}, {rfWICCubic, rfBicubic},
    {rfWICFant, rfBilinear},        {rfWICCubicHQ, rfBicubic},
};

enum class TKind { Nearest, Project, Kernel8, Kernel16, Interp };

struct TPlan {
  TKind Kind = TKind::Nearest;
  TPgPixelFormat Work = pgNull;    ///< the format the passes read
  TPgPixelFormat Result = pgNull;  ///< the format of the result
  int Channels = 1;
  int SampleBytes = 1;
  TPgInterp Interp = TPgInterp::FastLinear;
  TResampleFilter Filter = rfNone;
};

bool IsKernel(TResampleFilter f) { return KernelOf(f) != nullptr; }
bool IsProjection(TResampleFilter f) { return f == rfProjectBW || f == rfProjectWB; }

TPlan Same(TKind kind, TPgPixelFormat f, TResampleFilter filter, int channels = 1, int bytes = 1) {
  TPlan p;
  p.Kind = kind;
  p.Work = p.Result = f;
  p.Filter = filter;
  p.Channels = channels;
  p.SampleBytes = bytes;
  return p;
}

TPlan Interp(TPgPixelFormat f, TResampleFilter filter, int channels, int bytes) {
  TPlan p = Same(TKind::Interp, f, filter, channels, bytes);
  p.Interp = filter == rfBicubic ? TPgInterp::Bicubic
             : filter == rfBilinear ? TPgInterp::Bilinear
                                    : TPgInterp::FastLinear;
  return p;
}

/// Everything else reads the source as pg24RGB.
TPlan Via24(TResampleFilter filter) {
  if (IsProjection(filter)) {
    TPlan p = Same(TKind::Project, pg24RGB, filter);
    p.Result = pg1g;
    return p;
  }
  if (IsKernel(filter)) return Same(TKind::Kernel8, pg24RGB, filter, 3);
  return Interp(pg24RGB, rfFastLinear, 3, 1);
}

TPlan PlanFor(TPgPixelFormat f, TResampleFilter filter) {
  filter = PgEffectiveFilter(filter);
  if (filter == rfNone) return Same(TKind::Nearest, f, rfNone);
  if (f == pg1g) {
    if (IsProjection(filter)) return Same(TKind::Project, pg1g, filter);
    if (IsKernel(filter)) return Same(TKind::Kernel8, pg24RGB, filter, 3);
    return Interp(pg24RGB, rfBilinear, 3, 1);  // the bits taken as 0 and 255, interpolated linearly
  }
  if (filter == rfBilinear || filter == rfBicubic) {
    switch (f) {
      case pg8g: return Interp(f, filter, 1, 1);
      case pg24RGB: return Interp(f, filter, 3, 1);
      case pg32RGB: return Interp(f, filter, 4, 1);
      case pg16g: return Interp(f, filter, 1, 2);
      case pg48RGB: return Interp(f, filter, 3, 2);
      default: break;
    }
    // No dedicated routine for this format: the default filter instead (one
    // that does not lead back here).
    filter = PgEffectiveFilter(PgGlobalSettings().DefaultResampleFilter);
    if (filter == rfBilinear || filter == rfBicubic) filter = rfFastLinear;
    if (filter == rfNone) return Same(TKind::Nearest, f, rfNone);
  }
  if (f == pg8g && IsKernel(filter)) return Same(TKind::Kernel8, pg8g, filter, 1);
  if (f == pg16g && IsKernel(filter)) return Same(TKind::Kernel16, pg16g, filter, 1, 2);
  if (f == pg8g && filter == rfFastLinear) return Interp(f, filter, 1, 1);
  if (f == pg16g && filter == rfFastLinear) return Interp(f, filter, 1, 2);
  return Via24(filter);
}

/// The plan for an alpha plane: the gray method of the image's filter.
TPlan AlphaPlan(TResampleFilter filter) {
  const TPlan p = PlanFor(pg8g, filter);
  return p.Kind == TKind::Project ? Same(TKind::Nearest, pg8g, rfNone) : p;
}

void RunPlan(const TPlan& p, const TPgSourceRows& src, uint8_t* const* dst, int w, int h, int threads,
             TProgressRec* progress) {
  switch (p.Kind) {
    case TKind::Nearest: ResampleNearest(src, kPixelFormatBits[p.Work], dst, w, h, progress); break;
    case TKind::Project: ProjectBilevel(src, p.Filter == rfProjectBW, dst, w, h, progress); break;
    case TKind::Kernel8:
      ResampleKernel8(src, p.Channels, dst, w, h, *KernelOf(p.Filter), threads, progress);
      break;
    case TKind::Kernel16: ResampleKernel16(src, dst, w, h, *KernelOf(p.Filter), threads, progress); break;
    case TKind::Interp: ResampleInterp(src, p.Channels, p.SampleBytes, dst, w, h, p.Interp, progress); break;
  }
}

/// A one-pixel source fills the result with its colour (in the work format,
/// which is then the result's).
void FillFromSinglePixel(const TPlan& p, const TPgSourceRows& src, uint8_t* const* dst, int w, int h) {
  std::vector<uint8_t> buf(src.RowBytes());
  TPgPixelBytes px;
  px.Count = kPixelFormatBits[p.Work] / 8;
  std::memcpy(px.Bytes, src.Row(0, buf.data()), size_t(px.Count));
  for (int y = 0; y < h; ++y) FillRow(dst[y], w, p.Work, px);
}

/// Scales one plane or image with a plan into Dest (allocated in p.Result).
void Scale(const TPgBitmap& Source, const TPlan& p, TPgBitmap& Dest, int w, int h, TProgressRec* progress) {
  const TPgSourceRows src(Source, p.Work);
  TPgHeldRows dst(Dest);
  const bool single = Source.Width() == 1 && Source.Height() == 1;
  if (single && (p.Kind == TKind::Kernel8 || p.Kind == TKind::Kernel16 || p.Kind == TKind::Interp)) {
    FillFromSinglePixel(p, src, dst.Rows(), w, h);
    return;
  }
  const int threads = FilterThreads(Source.Width(), Source.Height(), Source.Location() == pgFile);
  RunPlan(p, src, dst.Rows(), w, h, threads, progress);
}

bool ScaleAlpha(const TPgBitmap& Plane, TPgBitmap& Dest, int w, int h, TResampleFilter filter) {
  if (Plane.IsEmpty()) return true;
  TPgBitmap* out = Dest.AlphaChannel();
  if (out == nullptr || out->IsEmpty()) return false;
  if (Plane.PixelFormat() != pg8g) return true;  // not a plane this system makes: left opaque
  Scale(Plane, AlphaPlan(filter), *out, w, h, nullptr);
  return true;
}

bool ScaleAll(const TPgBitmap& Source, TPgBitmap& Dest, int w, int h, TResampleFilter filter,
              TProgressRec* progress) {
  const TPlan p = PlanFor(Source.PixelFormat(), filter);
  const bool rgbaBytes = Source.PixelFormat() == pg32RGB && Source.AlphaLocation() == iaRGBA;
  if (rgbaBytes && p.Result != pg32RGB) {
    // The alpha held in the fourth byte would be lost in the conversion:
    // scale a copy whose alpha has moved into a plane.
    TPgBitmap copy(Source);
    copy.AlphaChannel();
    return ScaleAll(copy, Dest, w, h, filter, progress);
  }
  // The result, and for the kernel filters the work image (result width x
  // source height), must stay within the image limits.
  if (!CheckImageDimensions(w, h, kPixelFormatBits[p.Result])) return false;
  if ((p.Kind == TKind::Kernel8 || p.Kind == TKind::Kernel16) &&
      !CheckImageDimensions(w, Source.Height(), 8 * int64_t(p.Channels) * p.SampleBytes))
    return false;
  if (!AllocateLike(Dest, w, h, p.Result, &Source)) return false;
  if (rgbaBytes) Dest.SetAlphaLocation(iaRGBA);
  Scale(Source, p, Dest, w, h, progress);
  const TPgBitmap* plane = Source.AlphaChannelOpt();
  return plane == nullptr || ScaleAlpha(*plane, Dest, w, h, filter);
}

}  // namespace

TResampleFilter PgEffectiveFilter(TResampleFilter Filter) {
  for (const TFilterMap& m : kPlatformFilters)
    if (m.From == Filter) return m.To;
  if (Filter < rfNone || Filter > rfWICCubicHQ) return rfNone;
  return Filter;
}

bool PgResampleSize(int W, int H, int& NewWidth, int& NewHeight, bool MaintainAspectRatio) {
  if (W <= 0 || H <= 0) return false;
  const int64_t rw = NewWidth, rh = NewHeight;
  if (rw < 0 && rh < 0) return false;
  const bool fit = MaintainAspectRatio && rw > 0 && rh > 0;
  // The height that a width of -1 follows: the requested one, or the current
  // one when 0 was asked for (so -1 x 0 keeps the image as it is).
  const int64_t hForW = rh == 0 ? H : std::llabs(rh);
  int64_t w = rw == -1 ? int64_t(W) * hForW / H : rw == 0 ? W : std::llabs(rw);
  if (w <= 0) w = 1;
  int64_t h = rh == -1 ? int64_t(H) * w / W : rh == 0 ? H : std::llabs(rh);
  if (h <= 0) h = 1;
  if (fit) {
    if (int64_t(W) * h >= int64_t(H) * w) {
      h = std::max<int64_t>(1, int64_t(PgRoundEven(double(H) * double(w) / W)));
    } else {
      w = std::max<int64_t>(1, int64_t(PgRoundEven(double(W) * double(h) / H)));
    }
  }
  if (w > INT32_MAX || h > INT32_MAX) return false;
  NewWidth = int(w);
  NewHeight = int(h);
  return true;
}

bool PgResampleInto(const TPgBitmap& Source, TPgBitmap& Dest, int NewWidth, int NewHeight, TResampleFilter Filter,
                    TProgressRec* Progress) {
  if (Source.IsEmpty() || NewWidth <= 0 || NewHeight <= 0) {
    Dest.FreeImage();
    return false;
  }
  bool ok = false;
  try {
    ok = ScaleAll(Source, Dest, NewWidth, NewHeight, Filter, Progress);
  } catch (const std::bad_alloc&) {
    ok = false;
  } catch (...) {
    Dest.FreeImage();
    throw;
  }
  if (!ok) Dest.FreeImage();
  return ok;
}

bool PgResampleBitmap(TPgBitmap& Bmp, int NewWidth, int NewHeight, TResampleFilter Filter, bool MaintainAspectRatio,
                      bool ShrinkOnly, TProgressRec* Progress) {
  if (Bmp.IsEmpty()) return false;
  int w = NewWidth, h = NewHeight;
  if (!PgResampleSize(Bmp.Width(), Bmp.Height(), w, h, MaintainAspectRatio)) return false;
  if (ShrinkOnly && !(w < Bmp.Width() && h < Bmp.Height())) return false;
  if (w == Bmp.Width() && h == Bmp.Height()) return false;
  TPgBitmap out;
  PrepareLike(out, Bmp);
  if (!PgResampleInto(Bmp, out, w, h, Filter, Progress)) {
    Bmp.FreeImage();
  } else {
    // (An alpha held in pg32RGB bytes travels with the pixels.)
    std::unique_ptr<TPgBitmap> plane = out.AlphaChannelOpt() ? out.DetachAlphaChannel(false) : nullptr;
    Bmp.TakePixels(out);
    if (plane) Bmp.ReplaceAlphaChannel(std::move(plane));
  }
  Bmp.Changed();
  return true;
}

}  // namespace pg
