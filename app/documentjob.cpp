/*
 * Runs the work on its own thread while a GUI timer polls its progress. The worker's last act is
 * to queue Done, which ends the job on the GUI thread. Cancel and Commit race for one atomic
 * state, and the first to change it wins.
 */
#include "app/documentjob.h"

#include <exception>

#include "base/parallel.h"

namespace pg {

namespace {
constexpr int kPollMilliseconds = 40;
}

TPgDocumentJob::TPgDocumentJob(TWork Work, QObject* Parent) : QObject(Parent), fWork(std::move(Work)) {
  fTimer.setInterval(kPollMilliseconds);
  connect(&fTimer, &QTimer::timeout, this, &TPgDocumentJob::Poll);
}

TPgDocumentJob::~TPgDocumentJob() {
  Cancel();
  if (fThread.joinable()) fThread.join();
}

void TPgDocumentJob::Start() {
  if (fRunning || fThread.joinable()) return;
  fRunning = true;
  fTimer.start();
  fThread = PgStartThread([this] {
    bool ok = false;
    try {
      ok = fWork(*this);
    } catch (const std::exception&) {
      ok = false;  // a misuse inside the engine: the operation failed
    }
    // Delivered on the GUI thread; dropped when the job is gone by then.
    QMetaObject::invokeMethod(this, [this, ok] { Done(ok); }, Qt::QueuedConnection);
  });
}

void TPgDocumentJob::Poll() {
  const int p = fProgress;
  if (p != fShown) {
    fShown = p;
    emit ProgressChanged(p);
  }
}

void TPgDocumentJob::Done(bool Ok) {
  // The worker has nothing left to do after queuing this call, so the join is brief. The Poll
  // below then delivers the last percentage before Finished.
  if (fThread.joinable()) fThread.join();
  fTimer.stop();
  Poll();
  fRunning = false;
  emit Finished(Ok && !Cancelled());
}

bool TPgDocumentJob::Cancel() {
  int state = kRunning;
  // A failed exchange loads the actual state, so a repeated Cancel still succeeds.
  if (fState.compare_exchange_strong(state, kCancelled) || state == kCancelled) return true;
  fCancelRefused = true;
  return false;
}

bool TPgDocumentJob::Commit() {
  int state = kRunning;
  return fState.compare_exchange_strong(state, kCommitted) || state == kCommitted;
}

}  // namespace pg
