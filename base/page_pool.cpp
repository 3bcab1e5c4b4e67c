#include "base/page_pool.h"

#include "base/cpu_limits.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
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

// Pages go to the workers in batches of consecutive pages: a worker takes as
// many as make about kBatchNanos of work at the pace measured so far (one
// page until a page has been timed), so that pages of microseconds do not
// cost a lock and a wake-up each, while pages of milliseconds still go one
// at a time to whichever worker is free.
constexpr int64_t kBatchNanos = 2'000'000;
constexpr int64_t kMostPerBatch = 4096;

using TClock = std::chrono::steady_clock;

// The shared state of one parallel run. Pages start in order (Next), each
// adding its cost to InFlight; the caller commits them in order and takes
// the cost off again.
struct TRun {
  TRun(int64_t N, const std::function<int64_t(int64_t, int)>& C, const std::function<void(int64_t, int)>& W,
       int64_t B, int Threads)
      : Costs(size_t(N), 0), Cost(C), Work(W), Budget(B), Workers(Threads), Known(C ? 0 : N), CostNext(Known),
        CostReady(size_t(N), 0), Done(size_t(N), 0) {}
  std::vector<int64_t> Costs;  ///< each written by the worker that took its page's cost
  const std::function<int64_t(int64_t, int)>& Cost;
  const std::function<void(int64_t, int)>& Work;
  int64_t Budget;
  int64_t Workers;
  std::mutex Lock;
  std::condition_variable WorkerWake, CallerWake;
  int64_t Next = 0;
  int64_t Known;     ///< pages below it all have their cost
  int64_t CostNext;  ///< the next page whose cost no worker has taken
  std::vector<char> CostReady;
  int64_t InFlight = 0;
  int64_t InFlightPages = 0;
  int64_t Batch = 1;        ///< pages a worker takes at once, from the pace
  int64_t WorkNanos = 0;    ///< time the pages done so far took
  int64_t WorkedPages = 0;  ///< and how many they were
  int WorkersWaiting = 0;
  bool CallerWaiting = false;
  std::vector<char> Done;
  bool Stop = false;
  std::exception_ptr Error;

  int64_t Count() const { return int64_t(Costs.size()); }
  // A page may start when it fits, or when nothing else is in flight (so a
  // page larger than the budget still runs, alone). The window (four
  // batches a worker) keeps the results waiting for their commit few even
  // when pages cost nothing.
  bool MayStart() const {
    return Next < Known && (InFlightPages == 0 || (InFlightPages < Window() &&
                                                   InFlight + Costs[size_t(Next)] <= Budget));
  }
  int64_t Window() const { return 4 * Workers * Batch; }
  // Costs are asked for up to a window ahead of the pages started.
  bool CostToTake() const { return CostNext < Count() && CostNext < Next + Window(); }
  // The batch for the pace measured, leaving every worker a share of the
  // pages left.
  void UpdateBatch() {
    const int64_t perPage = std::max<int64_t>(1, WorkNanos / std::max<int64_t>(1, WorkedPages));
    const int64_t share = std::max<int64_t>(1, (Count() - Next) / (2 * Workers));
    Batch = std::clamp<int64_t>(kBatchNanos / perPage, 1, std::min(share, kMostPerBatch));
  }

  void Fail() {
    if (!Error) Error = std::current_exception();
    Stop = true;
    CallerWake.notify_all();
    WorkerWake.notify_all();
  }

  // A worker asks for the costs of a batch of pages ahead (several workers
  // at once, each on its own slot), or takes the next batch that may start
  // and works it, or waits. Pages start in order; the caller is left with
  // the commits alone.
  void Worker(int Slot) {
    TPgSerialScope serial;
    std::unique_lock<std::mutex> g(Lock);
    for (;;) {
      if (Stop || Next >= Count()) return;
      if (CostToTake()) {
        const int64_t from = CostNext, to = std::min(Count(), from + Batch);
        CostNext = to;
        g.unlock();
        try {
          for (int64_t i = from; i < to; ++i) Costs[size_t(i)] = std::max<int64_t>(Cost(i, Slot), 0);
        } catch (...) {
          g.lock();
          Fail();
          return;
        }
        g.lock();
        std::fill(CostReady.begin() + from, CostReady.begin() + to, char(1));
        const int64_t known = Known;
        while (Known < Count() && CostReady[size_t(Known)] != 0) ++Known;
        if (Known > known && WorkersWaiting > 0) WorkerWake.notify_all();
        continue;
      }
      if (!MayStart()) {
        ++WorkersWaiting;
        WorkerWake.wait(g);
        --WorkersWaiting;
        continue;
      }
      const int64_t first = Next;
      do {
        InFlight += Costs[size_t(Next)];
        ++InFlightPages;
        ++Next;
      } while (Next < Count() && Next - first < Batch && MayStart());
      const int64_t end = Next;
      if (WorkersWaiting > 0 && CostToTake()) WorkerWake.notify_one();
      g.unlock();
      const TClock::time_point t0 = TClock::now();
      try {
        for (int64_t i = first; i < end; ++i) Work(i, Slot);
      } catch (...) {
        g.lock();
        Fail();
        return;
      }
      const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now() - t0).count();
      g.lock();
      WorkNanos += nanos;
      WorkedPages += end - first;
      UpdateBatch();
      std::fill(Done.begin() + first, Done.begin() + end, char(1));
      if (CallerWaiting) CallerWake.notify_one();
    }
  }
};

}  // namespace

int64_t PgPageByteBudget() {
  int64_t set = gPageBudget.load(std::memory_order_relaxed);
  if (set > 0) return set;
  // The memory this process may have: the machine's, or its cgroup's
  // limit when that is lower (a container, a batch job's allocation).
  static const int64_t limit = PgCgroupMemoryLimit();
  int64_t phys = PhysicalMemory();
  if (limit > 0 && (phys <= 0 || limit < phys)) phys = limit;
  if (phys <= 0) return 256 * kMiB;
  return std::clamp<int64_t>(phys / 8, std::min<int64_t>(128 * kMiB, phys / 4), 1024 * kMiB);
}

void PgReturnLargeBuffersToTheSystem() {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 2 << 20);
#endif
}

void PgSetPageByteBudget(int64_t Bytes) { gPageBudget.store(std::max<int64_t>(Bytes, 0), std::memory_order_relaxed); }

int PgPageWorkers(int64_t Count, const TPgPageRunLimits& Limits) { return WorkerCount(Count, Limits); }

int64_t PgRunPages(int64_t Count, const TPgPageRunLimits& Limits, const std::function<int64_t(int64_t, int)>& Cost,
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
  TRun run(Count, Cost, Work, Limits.ByteBudget > 0 ? Limits.ByteBudget : PgPageByteBudget(), workers);
  std::vector<std::thread> threads;
  threads.reserve(size_t(workers));
  for (int w = 0; w < workers; ++w) {
    try {
      threads.push_back(PgStartThread([&run, w] { run.Worker(w); }));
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
  // The caller commits every page done in a row at once, then gives their
  // room back in one step.
  int64_t committed = 0;
  try {
    for (int64_t i = 0; i < Count;) {
      int64_t end = i;
      {
        std::unique_lock<std::mutex> g(run.Lock);
        run.CallerWaiting = true;
        run.CallerWake.wait(g, [&] { return run.Done[size_t(i)] != 0 || run.Error; });
        run.CallerWaiting = false;
        if (run.Error) break;
        while (end < Count && run.Done[size_t(end)] != 0) ++end;
      }
      bool more = true;
      int64_t freed = 0, j = i;
      while (j < end && more) {
        more = Commit(j);
        freed += run.Costs[size_t(j)];
        ++j;
        ++committed;
      }
      {
        std::lock_guard<std::mutex> g(run.Lock);
        run.InFlight -= freed;
        run.InFlightPages -= j - i;
        if (run.WorkersWaiting > 0) run.WorkerWake.notify_all();
      }
      if (!more) break;
      i = j;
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

TPgTaskQueue::TPgTaskQueue(const TPgTaskQueueOptions& Options)
    : fThreads(Options.Threads > 0 ? Options.Threads : PgThreadCount()),
      fNewestFirst(Options.NewestFirst),
      fSerialTasks(Options.SerialTasks) {}

TPgTaskQueue::~TPgTaskQueue() {
  {
    std::lock_guard<std::mutex> g(fLock);
    fStop = true;
    fTasks.clear();
    fHanded.clear();
  }
  fWake.notify_all();
  for (auto& t : fWorkers) t.join();
}

// A task that finds a thread free (or a new one started for it) is handed
// to it at once and counts as started: CancelPending leaves it alone.
void TPgTaskQueue::Submit(std::function<void()> Task) {
  {
    std::lock_guard<std::mutex> g(fLock);
    bool free = int64_t(fWaiting) > int64_t(fHanded.size());
    if (!free && int(fWorkers.size()) < fThreads) {
      try {
        fWorkers.push_back(PgStartThread([this] { Loop(); }));
        free = true;
      } catch (const std::system_error&) {
        // The threads there are take the task.
      }
    }
    if (free) {
      fHanded.push_back(std::move(Task));
      fWake.notify_one();
      return;
    }
    if (!fWorkers.empty()) {
      fTasks.push_back(std::move(Task));
      return;
    }
  }
  // Not a single thread could be started: the task runs here.
  std::optional<TPgSerialScope> serial;
  if (fSerialTasks) serial.emplace();
  try {
    Task();
  } catch (...) {
  }
}

int64_t TPgTaskQueue::CancelPending() {
  std::lock_guard<std::mutex> g(fLock);
  int64_t n = int64_t(fTasks.size());
  fTasks.clear();
  if (fRunning == 0 && fHanded.empty()) fIdle.notify_all();
  return n;
}

void TPgTaskQueue::WaitIdle() {
  std::unique_lock<std::mutex> g(fLock);
  fIdle.wait(g, [&] { return fTasks.empty() && fHanded.empty() && fRunning == 0; });
}

void TPgTaskQueue::Loop() {
  std::optional<TPgSerialScope> serial;
  if (fSerialTasks) serial.emplace();
  std::unique_lock<std::mutex> g(fLock);
  for (;;) {
    ++fWaiting;
    fWake.wait(g, [&] { return fStop || !fHanded.empty() || !fTasks.empty(); });
    --fWaiting;
    if (fStop) return;
    std::function<void()> task;
    std::deque<std::function<void()>>& from = fHanded.empty() ? fTasks : fHanded;
    if (fNewestFirst && &from == &fTasks) {
      task = std::move(from.back());
      from.pop_back();
    } else {
      task = std::move(from.front());
      from.pop_front();
    }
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
    if (fTasks.empty() && fHanded.empty() && fRunning == 0) fIdle.notify_all();
  }
}

}  // namespace pg
