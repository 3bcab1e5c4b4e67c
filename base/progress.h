// Progress reporting and cancellation shared by every reader, writer and
// operation.
#pragma once

#include <cstdint>
#include <functional>

namespace pg {

enum TPgTask : int32_t {
  pgtUnknown = 0, pgtLoading = 1, pgtSaving = 2, pgtAcquisition = 3, pgtOtherIO = 4,
  pgtRotating = 5, pgtResampling = 6, pgtProcessing = 7,
};

/// Receives the sender and a percentage 0..100.
using TPgProgressEvent = std::function<void(void* Sender, int Percent)>;
using TPgNotifyEvent = std::function<void(void* Sender)>;

/// The progress record of one read, write or operation. Readers and writers
/// set *Aborting to report failure and stop when they find it set; callers
/// clear it before they start. The flag is borrowed, never owned.
struct TProgressRec {
  TPgProgressEvent OnProgress;
  void* Sender = nullptr;
  int64_t val = 0;
  int64_t tot = 0;
  double per1 = 0;  ///< percentage per unit of work (100 / tot)
  double per2 = 0;
  bool* Aborting = nullptr;

  TProgressRec() = default;
  TProgressRec(TPgProgressEvent onProgress, void* sender, bool* aborting)
      : OnProgress(std::move(onProgress)), Sender(sender), Aborting(aborting) {}

  /// Starts counting Total units of work.
  void Begin(int64_t Total);
  /// Advances by Units and reports when the integer percentage changed.
  void Step(int64_t Units = 1);
  /// Reports a percentage; calls OnProgress only when the integer value
  /// differs from the last one reported. An exception thrown by the callback
  /// is swallowed.
  void Report(double Percent);

  bool IsAborting() const { return Aborting != nullptr && *Aborting; }
  void Abort() {
    if (Aborting != nullptr) *Aborting = true;
  }

 private:
  int fLastPercent = -1;
};

/// End-of-work notification of the input/output components: OnProgress with
/// 100, then OnFinishWork, then the task back to pgtUnknown. Exceptions from
/// the callbacks are swallowed.
void PgFinishWork(const TPgProgressEvent& OnProgress, const TPgNotifyEvent& OnFinishWork,
                  void* Sender, TPgTask& ProgressTask);

}  // namespace pg
