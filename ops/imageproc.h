// TPgImageProc: the image processor that rotates, resamples and thresholds
// the image of a view, of a frame list's current frame, of a bitmap handed
// to it, or of its own bitmap, with undo copies, progress and the
// end-of-work notification.
#pragma once

#include <deque>
#include <memory>

#include "base/progress.h"
#include "image/bitmap.h"

namespace pg {

/// What a processor needs from the control it is attached to (a view, or
/// the thumbnail list's frame list, implemented in io/).
class TPgImageProcTarget {
 public:
  virtual ~TPgImageProcTarget() = default;
  /// The bitmap to work on now (asked before every operation); null when
  /// the control has none. Stays owned by the control.
  virtual TPgBitmap* CurrentBitmap() = 0;
  /// The bitmap was edited in place: the control updates what shows it and
  /// takes the new pixels (its pgurImageEdited).
  virtual void ImageEdited() = 0;
};

/// Message of the error raised when there is no image to work on.
inline constexpr const char* kPgNoBitmapMessage = "Active layer does not contain bitmap";

class TPgImageProc {
 public:
  /// A free-standing processor working on its own (initially empty) bitmap.
  TPgImageProc();
  /// Works on Bitmap, which the caller keeps (never freed here).
  explicit TPgImageProc(TPgBitmap* Bitmap);
  /// Attached to a control, which stays its owner's; AutoUndo is on.
  explicit TPgImageProc(TPgImageProcTarget* Owner);
  ~TPgImageProc();
  TPgImageProc(const TPgImageProc&) = delete;
  TPgImageProc& operator=(const TPgImageProc&) = delete;

  /// Works on Bitmap from now on (null: back to the own bitmap, or the owner's).
  void SetAttachedBitmap(TPgBitmap* Bitmap) { fAttached = Bitmap; }
  TPgBitmap* AttachedBitmap() const { return fAttached; }
  void SetTarget(TPgImageProcTarget* Owner) { fTarget = Owner; }
  TPgImageProcTarget* Target() const { return fTarget; }

  /// The image the operations work on: the attached bitmap, else the
  /// control's current bitmap, else the own bitmap. Raises EPgException
  /// "Active layer does not contain bitmap" when attached to a control that
  /// has none.
  TPgBitmap& PgBitmap();

  // --- undo ---
  bool AutoUndo() const { return fAutoUndo; }
  void SetAutoUndo(bool Value) { fAutoUndo = Value; }
  int UndoLimit() const { return fUndoLimit; }
  void SetUndoLimit(int Value);
  int UndoCount() const { return int(fUndo.size()); }
  /// Keeps a copy of the current image (the oldest copies beyond UndoLimit are dropped).
  void SaveUndo();
  /// Puts the last saved copy back; false when there is none.
  bool Undo();
  void ClearUndo() { fUndo.clear(); }

  /// Colour of the uncovered area when an operation is given -1; a control
  /// sets its own background colour here (black by default).
  TColor Background() const { return fBackground; }
  void SetBackground(TColor Value) { fBackground = Value; }
  /// The running task, for progress displays; pgtUnknown between operations.
  TPgTask ProgressTask() const { return fTask; }

  /// Percentages 0..100 of the running operation, each integer value once.
  TPgProgressEvent OnProgress;
  /// Called at the end of every operation, after progress 100.
  TPgNotifyEvent OnFinishWork;

  // --- operations ---
  /// Rotates the image by Angle degrees counter-clockwise (see PgRotateBitmap);
  /// BackgroundColor -1 means Background. An angle of 0 does nothing.
  void Rotate(double Angle, TPgAntialiasMode AntiAliasMode = pgrFast, TColor BackgroundColor = -1);
  /// The same with pgrNone when AntiAlias is false.
  void Rotate(double Angle, bool AntiAlias, TPgAntialiasMode AntiAliasMode, TColor BackgroundColor);
  /// Scales the image (size rules of PgResampleSize). An empty image, or a
  /// size that the rules make the current one, changes and reports nothing.
  void Resample(int NewWidth, int NewHeight, TResampleFilter FilterType = rfNone, bool MaintainAspectRatio = false);
  /// Scales by a factor: Round(ScaleBy x Width) x Round(ScaleBy x Height),
  /// each at least 1; a factor of 0 does nothing.
  void Resample(double ScaleBy, TResampleFilter FilterType = rfNone);
  /// Writes the scaled image into Target and leaves the image alone.
  void ResampleTo(TPgBitmap& Target, int TargetWidth, int TargetHeight, TResampleFilter FilterType = rfNone,
                  bool MaintainAspectRatio = false);
  /// Converts the image to pg1g by the threshold conversion (-1 the mean,
  /// -2 maximum entropy) and returns the threshold used.
  int ConvertToBWThreshold(int Threshold = -1);

 private:
  /// Starts an operation: undo copy, task, fresh progress filter.
  TPgBitmap& Begin(TPgTask Task);
  /// Ends it: the control is told, progress 100, OnFinishWork, task reset.
  void Finish(bool Edited);
  /// A progress event for the operation's code: each integer percentage
  /// reaches OnProgress once (the count starts afresh).
  TPgProgressEvent ProgressFilter();
  void ReportPercent(void* Sender, int Percent);

  TPgImageProcTarget* fTarget = nullptr;  ///< not owned
  TPgBitmap* fAttached = nullptr;         ///< not owned
  std::unique_ptr<TPgBitmap> fOwn;
  std::deque<std::unique_ptr<TPgBitmap>> fUndo;
  bool fAutoUndo = false;
  int fUndoLimit = 1;
  TColor fBackground = 0;
  TPgTask fTask = pgtUnknown;
  int fLastPercent = -1;
};

/// Installs the rotation and resampling hooks of TPgBitmap. Every program calls
/// it once at start-up (the command line, the editor, the test and fuzz mains);
/// calling it again does no harm.
void PgRegisterImageOps();

}  // namespace pg
