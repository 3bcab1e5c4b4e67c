// TPgDocumentJob: one long document operation (an open or a save) on a
// thread of its own, so that the window stays responsive. The work reports
// its percentage and polls Cancelled(); the window sees ProgressChanged
// (polled from the GUI thread, so the work never waits for it) and one
// Finished at the end. Destroying a running job cancels it and waits.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>

namespace pg {

class TPgDocumentJob : public QObject {
  Q_OBJECT

 public:
  using TWork = std::function<bool(TPgDocumentJob& Job)>;
  TPgDocumentJob(TWork Work, QObject* Parent = nullptr);
  ~TPgDocumentJob() override;

  void Start();
  bool Running() const { return fRunning; }
  /// Asks the work to stop; it ends at its next check. False, and nothing
  /// asked, once the work has committed itself (Commit): a save whose file
  /// is replacing the target goes on to the end.
  bool Cancel();
  bool Cancelled() const { return fState == kCancelled; }
  /// The work went past the point from which it cannot be cancelled.
  bool Committed() const { return fState == kCommitted; }
  /// A Cancel came after that point and was refused.
  bool CancelRefused() const { return fCancelRefused; }

  // --- for the work, on its thread ---
  void SetProgress(int Percent) { fProgress = Percent; }
  int Progress() const { return fProgress; }
  /// The work's point of no return: true, and every later Cancel refused,
  /// unless a cancel came first (false: the work should give up).
  bool Commit();

 signals:
  void ProgressChanged(int Percent);
  /// The work's result; Cancelled() tells a cancelled job from a failed one.
  void Finished(bool Ok);

 private:
  void Poll();
  void Done(bool Ok);

  TWork fWork;
  std::thread fThread;
  QTimer fTimer;
  // Running, then cancelled or committed, whichever comes first.
  static constexpr int kRunning = 0, kCancelled = 1, kCommitted = 2;
  std::atomic<int> fState{kRunning};
  std::atomic<bool> fCancelRefused{false};
  std::atomic<int> fProgress{0};
  int fShown = -1;
  bool fRunning = false;
};

}  // namespace pg
