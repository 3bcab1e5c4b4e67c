/*
 * Runs image edits on whichever bitmap PgBitmap picks, wrapped in undo, progress and notification.
 * The in-place operations check their arguments first, then call Begin, do the work through the
 * library functions and end with Finish. ResampleTo only reads the image, so it sets the task
 * itself and takes no undo copy. ProgressFilter, ReportPercent and Finish share fLastPercent,
 * which ties one operation's reports together.
 */
#include "ops/imageproc.h"

#include <algorithm>
#include <cmath>

#include "base/exception.h"
#include "base/rounding.h"
#include "image/bilevel.h"
#include "ops/resample.h"
#include "ops/rotate.h"

namespace pg {

TPgImageProc::TPgImageProc() : fOwn(std::make_unique<TPgBitmap>()) { PgRegisterImageOps(); }

TPgImageProc::TPgImageProc(TPgBitmap* Bitmap) : fAttached(Bitmap) { PgRegisterImageOps(); }

TPgImageProc::TPgImageProc(TPgImageProcTarget* Owner) : fTarget(Owner), fAutoUndo(true) { PgRegisterImageOps(); }

TPgImageProc::~TPgImageProc() = default;

TPgBitmap& TPgImageProc::PgBitmap() {
  if (fAttached != nullptr) return *fAttached;
  if (fTarget != nullptr) {
    TPgBitmap* b = fTarget->CurrentBitmap();
    if (b == nullptr) throw EPgException(kPgNoBitmapMessage);
    return *b;
  }
  // The constructors that take a bitmap or a control leave fOwn null, so it is made here once
  // neither is set any more.
  if (!fOwn) fOwn = std::make_unique<TPgBitmap>();
  return *fOwn;
}

// --- undo ---

void TPgImageProc::SetUndoLimit(int Value) {
  // A negative limit counts as 0, which also empties the history in the loop below.
  fUndoLimit = std::max(0, Value);
  while (int(fUndo.size()) > fUndoLimit) fUndo.pop_front();
}

void TPgImageProc::SaveUndo() {
  if (fUndoLimit <= 0) return;
  // The new copy goes in before the oldest is dropped, so a limit of 1 holds two images for a
  // moment.
  fUndo.push_back(std::make_unique<TPgBitmap>(PgBitmap()));
  while (int(fUndo.size()) > fUndoLimit) fUndo.pop_front();
}

bool TPgImageProc::Undo() {
  if (fUndo.empty()) return false;
  // The copy goes into the bitmap that is current now, even if another was current when it was
  // saved.
  PgBitmap().AssignEx(*fUndo.back(), false);
  fUndo.pop_back();
  if (fTarget != nullptr && fAttached == nullptr) fTarget->ImageEdited();
  return true;
}

// --- progress and notification ---

void TPgImageProc::ReportPercent(void* Sender, int Percent) {
  // Only the previous value is compared: 10, 10, 11 reaches OnProgress as 10, 11.
  if (Percent == fLastPercent || !OnProgress) return;
  fLastPercent = Percent;
  OnProgress(Sender, Percent);
}

TPgProgressEvent TPgImageProc::ProgressFilter() {
  fLastPercent = -1;
  // The event holds this, so it must not outlive the processor.
  return [this](void* Sender, int Percent) { ReportPercent(Sender, Percent); };
}

TPgBitmap& TPgImageProc::Begin(TPgTask Task) {
  TPgBitmap& bmp = PgBitmap();
  if (fAutoUndo) SaveUndo();
  fTask = Task;
  return bmp;
}

void TPgImageProc::Finish(bool Edited) {
  // An attached bitmap hides the control's own, so the control is not told of edits to it.
  if (Edited && fTarget != nullptr && fAttached == nullptr) fTarget->ImageEdited();
  // Through the same filter: a 100 the operation reported already is not repeated.
  PgFinishWork([this](void* Sender, int Percent) { ReportPercent(Sender, Percent); }, OnFinishWork, this, fTask);
}

// --- operations ---

void TPgImageProc::Rotate(double Angle, TPgAntialiasMode AntiAliasMode, TColor BackgroundColor) {
  if (Angle == 0) return;
  TPgBitmap& bmp = Begin(pgtRotating);
  const TColor bg = BackgroundColor == -1 ? fBackground : BackgroundColor;
  PgRotateBitmap(bmp, Angle, AntiAliasMode, bg, ProgressFilter(), this);
  Finish(true);
}

void TPgImageProc::Rotate(double Angle, bool AntiAlias, TPgAntialiasMode AntiAliasMode, TColor BackgroundColor) {
  Rotate(Angle, AntiAlias ? AntiAliasMode : pgrNone, BackgroundColor);
}

void TPgImageProc::Resample(int NewWidth, int NewHeight, TResampleFilter FilterType, bool MaintainAspectRatio) {
  TPgBitmap& bmp = PgBitmap();
  int w = NewWidth, h = NewHeight;
  if (bmp.IsEmpty() || !PgResampleSize(bmp.Width(), bmp.Height(), w, h, MaintainAspectRatio)) return;
  // Leaving before Begin matters: an undo copy for a call that changes nothing would push out a
  // useful one.
  if (w == bmp.Width() && h == bmp.Height()) return;
  Begin(pgtResampling);
  TProgressRec progress(ProgressFilter(), this, nullptr);
  PgResampleBitmap(bmp, w, h, FilterType, false, false, &progress);
  Finish(true);
}

void TPgImageProc::Resample(double ScaleBy, TResampleFilter FilterType) {
  TPgBitmap& bmp = PgBitmap();
  if (ScaleBy == 0 || !std::isfinite(ScaleBy) || bmp.IsEmpty()) return;
  // A positive factor never asks for 0 (which would mean "keep this side").
  auto side = [&](int n) {
    const double v = PgRoundEven(ScaleBy * n);
    if (v > INT32_MAX || v < -double(INT32_MAX)) return 0;
    // At 0.001 a 300 x 2000 image gives 0.3 and 2, so 1 x 2. A negative factor leaves both sides
    // negative, which PgResampleSize refuses.
    return ScaleBy > 0 ? std::max(1, int(v)) : int(v);
  };
  const int w = side(bmp.Width()), h = side(bmp.Height());
  if (w == 0 || h == 0) return;
  Resample(w, h, FilterType, false);
}

void TPgImageProc::ResampleTo(TPgBitmap& Target, int TargetWidth, int TargetHeight, TResampleFilter FilterType,
                              bool MaintainAspectRatio) {
  TPgBitmap& bmp = PgBitmap();
  int w = TargetWidth, h = TargetHeight;
  // Target must be another bitmap, since it is rebuilt while the source is still being read.
  if (bmp.IsEmpty() || &Target == &bmp || !PgResampleSize(bmp.Width(), bmp.Height(), w, h, MaintainAspectRatio))
    return;
  fTask = pgtResampling;
  if (w == bmp.Width() && h == bmp.Height()) {
    Target.AssignEx(bmp, false);
  } else {
    TProgressRec progress(ProgressFilter(), this, nullptr);
    PgResampleInto(bmp, Target, w, h, FilterType, &progress);
  }
  Finish(false);
}

int TPgImageProc::ConvertToBWThreshold(int Threshold) {
  TPgBitmap& bmp = PgBitmap();
  if (bmp.IsEmpty()) return Threshold;
  Begin(pgtProcessing);
  TProgressRec progress(ProgressFilter(), this, nullptr);
  TPgBitmap bits;
  const int used = PgConvertToBWThreshold(bmp, bits, Threshold, &progress);
  if (bits.IsEmpty()) {
    // An undo copy taken by Begin still holds the image.
    bmp.FreeImage();  // the one-bit image could not be allocated
  } else {
    bmp.TakePixels(bits);
  }
  bmp.Changed();
  Finish(true);
  return used;
}

}  // namespace pg
