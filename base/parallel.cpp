/*
 * Spreads numbered items over threads that each draw the next index from one shared atomic
 * counter, so a slow item holds up only the thread running it. A per-thread flag, set by the
 * serial scope around each worker's loop, turns nested calls into plain loops. The thread count is
 * a process-wide setting with a default computed once.
 */
#include "base/parallel.h"

#include "base/cpu_limits.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace pg {

namespace {

thread_local bool tInParallel = false;
std::atomic<int> gThreads{0};  // 0: not set
std::atomic<int64_t> gStarted{0};

int DefaultThreads() {
  static const int n = [] {
    if (const char* e = std::getenv("PG_THREADS")) {
      char* end = nullptr;
      long v = std::strtol(e, &end, 10);
      // The whole string must be a number of at least 1: "8x" or "0" falls through to the CPU
      // count, while "5000" gives 1024.
      if (end != e && *end == '\0' && v >= 1) return int(std::min<long>(v, 1024));
    }
    // The CPUs this process may use (taskset, a container's quota), not
    // every core of the machine.
    return std::min(PgUsableCpus(), 1024);
  }();
  return n;
}

}  // namespace

int PgThreadCount() {
  int n = gThreads.load(std::memory_order_relaxed);
  return n > 0 ? n : DefaultThreads();
}

void PgSetThreadCount(int Threads) { gThreads.store(std::max(0, Threads), std::memory_order_relaxed); }

std::thread PgStartThread(std::function<void()> Body) {
  std::thread t(std::move(Body));
  gStarted.fetch_add(1, std::memory_order_relaxed);
  return t;
}

int64_t PgThreadsStarted() { return gStarted.load(std::memory_order_relaxed); }

// Restoring the saved value keeps an outer scope's mark when an inner one ends.
TPgSerialScope::TPgSerialScope() : fSaved(tInParallel) { tInParallel = true; }
TPgSerialScope::~TPgSerialScope() { tInParallel = fSaved; }

bool PgInParallelWork() { return tInParallel; }

void PgParallelFor(int64_t Count, int MaxWorkers, const std::function<void(int64_t)>& Body) {
  if (Count <= 0) return;
  if (MaxWorkers <= 1 || Count == 1 || tInParallel) {
    TPgSerialScope serial;
    for (int64_t i = 0; i < Count; ++i) Body(i);
    return;
  }
  int workers = int(std::min<int64_t>(MaxWorkers, Count));
  std::atomic<int64_t> next{0};
  std::atomic<bool> stop{false};
  std::exception_ptr first;
  std::mutex firstLock;
  auto run = [&] {
    TPgSerialScope serial;
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return;
      int64_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= Count) return;
      try {
        Body(i);
      } catch (...) {
        std::lock_guard<std::mutex> g(firstLock);
        if (!first) first = std::current_exception();
        stop.store(true, std::memory_order_relaxed);
      }
    }
  };
  std::vector<std::thread> threads;
  // Reserved up front so that push_back cannot fail on allocation while joinable threads exist,
  // whose destruction would terminate the process.
  threads.reserve(size_t(workers - 1));
  try {
    for (int t = 1; t < workers; ++t) threads.push_back(PgStartThread(run));
  } catch (const std::system_error&) {
    // No more threads to be had: the ones started and this one do the work.
  }
  run();
  // The threads use this frame's locals by reference, so all must end before it unwinds; joining
  // also makes first readable without the lock.
  for (auto& t : threads) t.join();
  if (first) std::rethrow_exception(first);
}

}  // namespace pg
