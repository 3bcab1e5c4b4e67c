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
  /// Asks the work to stop; it ends at its next check.
  void Cancel() { fCancel = true; }
  bool Cancelled() const { return fCancel; }

  // --- for the work, on its thread ---
  void SetProgress(int Percent) { fProgress = Percent; }
  int Progress() const { return fProgress; }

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
  std::atomic<bool> fCancel{false};
  std::atomic<int> fProgress{0};
  int fShown = -1;
  bool fRunning = false;
};

}  // namespace pg
