#include "base/progress.h"

#include <cmath>

namespace pg {

void TProgressRec::Begin(int64_t Total) {
  tot = Total;
  val = 0;
  per1 = Total > 0 ? 100.0 / double(Total) : 0;
  fLastPercent = -1;
}

void TProgressRec::Step(int64_t Units) {
  val += Units;
  // Integer arithmetic: per1 * val can fall just below a whole percentage.
  if (OnProgress && tot > 0) Report(double(val * 100 / tot));
}

void TProgressRec::Report(double Percent) {
  if (!OnProgress) return;
  int p = int(std::trunc(Percent));
  if (p < 0) p = 0;
  if (p > 100) p = 100;
  if (p == fLastPercent) return;
  fLastPercent = p;
  try {
    OnProgress(Sender, p);
  } catch (...) {
    // A failing progress display must not end the work it reports on.
  }
}

void PgFinishWork(const TPgProgressEvent& OnProgress, const TPgNotifyEvent& OnFinishWork,
                  void* Sender, TPgTask& ProgressTask) {
  try {
    if (OnProgress) OnProgress(Sender, 100);
  } catch (...) {
  }
  try {
    if (OnFinishWork) OnFinishWork(Sender);
  } catch (...) {
  }
  ProgressTask = pgtUnknown;
}

}  // namespace pg
