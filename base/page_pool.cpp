#include "base/page_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/limits.h"
#include "base/parallel.h"

namespace pg {

namespace {

std::atomic<int64_t> gPageBudget{0};  // 0: the default rule

constexpr int64_t kMiB = int64_t(1) << 20;

int WorkerCount(int64_t Count, const TPgPageRunLimits& Limits) {
  if (Count <= 1 || PgInParallelWork()) return 1;
  int threads = Limits.Threads > 0 ? Limits.Threads : PgThreadCount();
  return int(std::clamp<int64_t>(Count, 1, std::max(threads, 1)));
}

// The shared state of one parallel run. Pages start in order (Next), each
// adding its cost to InFlight; the caller commits them in order and takes
// the cost off again.
struct TRun {
  TRun(const std::vector<int64_t>& C, const std::function<void(int64_t, int)>& W, int64_t B, int64_t Ahead)
      : Costs(C), Work(W), Budget(B), Window(Ahead), Done(C.size(), 0) {}
  const std::vector<int64_t>& Costs;
  const std::function<void(int64_t, int)>& Work;
  int64_t Budget;
  int64_t Window;  ///< most pages in flight (started, not yet committed)
  std::mutex Lock;
  std::condition_variable WorkerWake, CallerWake;
  int64_t Next = 0;
  int64_t InFlight = 0;
  int64_t InFlightPages = 0;
  std::vector<char> Done;
  bool Stop = false;
  std::exception_ptr Error;

  int64_t Count() const { return int64_t(Costs.size()); }
  // A page may start when it fits, or when nothing else is in flight (so a
  // page larger than the budget still runs, alone). The window keeps the
  // results waiting for their commit few even when pages cost nothing.
  bool MayStart() const {
    return InFlightPages == 0 || (InFlightPages < Window && InFlight + Costs[size_t(Next)] <= Budget);
  }

  void Worker(int Slot) {
    TPgSerialScope serial;
    std::unique_lock<std::mutex> g(Lock);
    for (;;) {
      WorkerWake.wait(g, [&] { return Stop || Next >= Count() || MayStart(); });
      if (Stop || Next >= Count()) return;
      const int64_t i = Next++;
      InFlight += Costs[size_t(i)];
      ++InFlightPages;
      g.unlock();
      try {
        Work(i, Slot);
      } catch (...) {
        g.lock();
        if (!Error) Error = std::current_exception();
        Stop = true;
        CallerWake.notify_all();
        WorkerWake.notify_all();
        return;
      }
      g.lock();
      Done[size_t(i)] = 1;
      CallerWake.notify_all();
    }
  }
};

}  // namespace

int64_t PgPageByteBudget() {
  int64_t set = gPageBudget.load(std::memory_order_relaxed);
  if (set > 0) return set;
  int64_t phys = PhysicalMemory();
  if (phys <= 0) return 256 * kMiB;
  return std::clamp<int64_t>(phys / 8, 128 * kMiB, 1024 * kMiB);
}

void PgReturnLargeBuffersToTheSystem() {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void PgSetPageByteBudget(int64_t Bytes) { gPageBudget.store(std::max<int64_t>(Bytes, 0), std::memory_order_relaxed); }

int PgPageWorkers(int64_t Count, const TPgPageRunLimits& Limits) { return WorkerCount(Count, Limits); }

int64_t PgRunPages(int64_t Count, const TPgPageRunLimits& Limits, const std::function<int64_t(int64_t)>& Cost,
                   const std::function<void(int64_t, int)>& Work, const std::function<bool(int64_t)>& Commit) {
  if (Count <= 0) return 0;
  const int workers = WorkerCount(Count, Limits);
  if (workers <= 1) {
    for (int64_t i = 0; i < Count; ++i) {
      Work(i, 0);
      if (!Commit(i)) return i + 1;
    }
    return Count;
  }
  std::vector<int64_t> costs(size_t(Count), 0);
  if (Cost)
    for (int64_t i = 0; i < Count; ++i) costs[size_t(i)] = std::max<int64_t>(Cost(i), 0);
  TRun run(costs, Work, Limits.ByteBudget > 0 ? Limits.ByteBudget : PgPageByteBudget(), 4 * int64_t(workers));
  std::vector<std::thread> threads;
  threads.reserve(size_t(workers));
  for (int w = 0; w < workers; ++w) {
    try {
      threads.emplace_back([&run, w] { run.Worker(w); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones started do the work
    }
  }
  if (threads.empty()) {
    TPgPageRunLimits one = Limits;
    one.Threads = 1;
    return PgRunPages(Count, one, Cost, Work, Commit);
  }
  auto stopAndJoin = [&] {
    {
      std::lock_guard<std::mutex> g(run.Lock);
      run.Stop = true;
    }
    run.WorkerWake.notify_all();
    for (auto& t : threads) t.join();
    threads.clear();
  };
  int64_t committed = 0;
  try {
    for (int64_t i = 0; i < Count; ++i) {
      {
        std::unique_lock<std::mutex> g(run.Lock);
        run.CallerWake.wait(g, [&] { return run.Done[size_t(i)] != 0 || run.Error; });
        if (run.Error) break;
      }
      const bool more = Commit(i);
      ++committed;
      {
        std::lock_guard<std::mutex> g(run.Lock);
        run.InFlight -= costs[size_t(i)];
        --run.InFlightPages;
      }
      run.WorkerWake.notify_all();
      if (!more) break;
    }
  } catch (...) {
    stopAndJoin();
    throw;
  }
  stopAndJoin();
  if (run.Error) std::rethrow_exception(run.Error);
  return committed;
}

// ---- TPgTaskQueue --------------------------------------------------------------

TPgTaskQueue::TPgTaskQueue(int Threads) : fThreads(Threads > 0 ? Threads : PgThreadCount()) {}

TPgTaskQueue::~TPgTaskQueue() {
  {
    std::lock_guard<std::mutex> g(fLock);
    fStop = true;
    fTasks.clear();
  }
  fWake.notify_all();
  for (auto& t : fWorkers) t.join();
}

void TPgTaskQueue::Submit(std::function<void()> Task) {
  {
    std::lock_guard<std::mutex> g(fLock);
    fTasks.push_back(std::move(Task));
    // One more thread while more tasks wait than threads do, and there is
    // room for it.
    if (int(fWorkers.size()) < fThreads && fTasks.size() > size_t(fWaiting)) {
      try {
        fWorkers.emplace_back([this] { Loop(); });
      } catch (const std::system_error&) {
        // The threads there are take the task.
      }
    }
    if (!fWorkers.empty()) {
      fWake.notify_one();
      return;
    }
  }
  // Not a single thread could be started: the task runs here.
  std::function<void()> task;
  {
    std::lock_guard<std::mutex> g(fLock);
    if (fTasks.empty()) return;
    task = std::move(fTasks.front());
    fTasks.pop_front();
  }
  TPgSerialScope serial;
  try {
    task();
  } catch (...) {
  }
}

int64_t TPgTaskQueue::CancelPending() {
  std::lock_guard<std::mutex> g(fLock);
  int64_t n = int64_t(fTasks.size());
  fTasks.clear();
  if (fRunning == 0) fIdle.notify_all();
  return n;
}

void TPgTaskQueue::WaitIdle() {
  std::unique_lock<std::mutex> g(fLock);
  fIdle.wait(g, [&] { return fTasks.empty() && fRunning == 0; });
}

void TPgTaskQueue::Loop() {
  TPgSerialScope serial;
  std::unique_lock<std::mutex> g(fLock);
  for (;;) {
    ++fWaiting;
    fWake.wait(g, [&] { return fStop || !fTasks.empty(); });
    --fWaiting;
    if (fStop) return;
    std::function<void()> task = std::move(fTasks.front());
    fTasks.pop_front();
    ++fRunning;
    g.unlock();
    try {
      task();
    } catch (...) {
      // A failed task is dropped; its owner reports through its own result.
    }
    task = nullptr;
    g.lock();
    --fRunning;
    if (fTasks.empty() && fRunning == 0) fIdle.notify_all();
  }
}

}  // namespace pg
