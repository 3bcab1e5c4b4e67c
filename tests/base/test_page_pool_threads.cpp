// The page pool: every page once, results in page order, the byte budget,
// stopping, errors; the task queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/page_pool.h"
#include "base/parallel.h"

namespace pg {
namespace {

// Work of uneven length, so that later pages often finish first.
void Jitter(int64_t i) { std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 5 * 200)); }

TEST(PagePool, EveryPageOnceCommittedInOrder) {
  for (int threads : {1, 2, 7}) {
    for (int64_t count : {0, 1, 3, 40}) {
      const TPgPageRunLimits limits{threads, 0};
      const int slots = PgPageWorkers(count, limits);
      std::vector<std::atomic<int>> worked(static_cast<size_t>(count));
      std::atomic<int> badSlot{0};
      std::vector<int64_t> order;
      const bool onWorkers = threads > 1 && count > 1;
      const int64_t started = PgThreadsStarted();
      int64_t n = PgRunPages(
          count, limits, nullptr,
          [&](int64_t i, int w) {
            if (w < 0 || w >= slots || (onWorkers && !PgInParallelWork())) badSlot.fetch_add(1);
            Jitter(i);
            worked[size_t(i)].fetch_add(1);
          },
          [&](int64_t i) {
            EXPECT_EQ(worked[size_t(i)].load(), 1);
            order.push_back(i);
            return true;
          });
      EXPECT_EQ(n, count);
      ASSERT_EQ(int64_t(order.size()), count) << threads;
      for (int64_t i = 0; i < count; ++i) EXPECT_EQ(order[size_t(i)], i);
      EXPECT_EQ(badSlot.load(), 0) << threads << " " << count;
      EXPECT_LE(slots, std::max<int64_t>(1, std::min<int64_t>(threads, count)));
      EXPECT_LE(PgThreadsStarted() - started, onWorkers ? slots : 0);
    }
  }
}

// A page holds its cost from the start of its work to its commit: never
// more than the budget at once, except a page larger than the budget, alone.
TEST(PagePool, PagesInFlightStayWithinTheByteBudget) {
  const std::vector<int64_t> costs = {10, 10, 10, 50, 10, 10, 10, 10, 10, 10, 10, 10};
  std::mutex m;
  int64_t held = 0, most = 0;
  int64_t n = PgRunPages(
      int64_t(costs.size()), {7, 35}, [&](int64_t i, int) { return costs[size_t(i)]; },
      [&](int64_t i, int) {
        {
          std::lock_guard<std::mutex> g(m);
          held += costs[size_t(i)];
          most = std::max(most, held);
          if (costs[size_t(i)] > 35) {
            EXPECT_EQ(held, costs[size_t(i)]);
          }
        }
        Jitter(i);
      },
      [&](int64_t i) {
        std::lock_guard<std::mutex> g(m);
        held -= costs[size_t(i)];
        return true;
      });
  EXPECT_EQ(n, int64_t(costs.size()));
  EXPECT_EQ(most, 50);  // the large page; the small ones at most three at a time
}

// Pages of next to no work go out in runs of consecutive pages, not one
// lock and wake-up a page; results still come in order.
TEST(PagePool, SmallPagesGoToTheWorkersInBatches) {
  const int64_t count = 200000;
  std::vector<int> slotOf(size_t(count), -1);
  int64_t next = 0;
  PgRunPages(
      count, {4, 0}, nullptr, [&](int64_t i, int w) { slotOf[size_t(i)] = w; },
      [&](int64_t i) {
        EXPECT_EQ(i, next++);
        return true;
      });
  EXPECT_EQ(next, count);
  int64_t runs = 1;
  for (int64_t i = 1; i < count; ++i) runs += slotOf[size_t(i)] != slotOf[size_t(i - 1)];
  EXPECT_LT(runs, count / 20);
}

TEST(PagePool, AFalseCommitStopsTheRun) {
  for (int threads : {1, 4}) {
    std::atomic<int64_t> worked{0};
    // Enough pages that the batches in flight when page 4 is committed
    // cannot hold them all.
    int64_t n = PgRunPages(
        100000, {threads, 0}, nullptr, [&](int64_t, int) { worked.fetch_add(1); },
        [&](int64_t i) { return i < 4; });
    EXPECT_EQ(n, 5);
    EXPECT_LT(worked.load(), 100000);
  }
}

TEST(PagePool, AnExceptionFromWorkOrCommitIsRethrown) {
  for (int threads : {1, 4}) {
    EXPECT_THROW(PgRunPages(
                     100, {threads, 0}, nullptr,
                     [&](int64_t i, int) {
                       if (i == 7) throw std::runtime_error("page");
                     },
                     [](int64_t) { return true; }),
                 std::runtime_error);
    EXPECT_THROW(PgRunPages(
                     100, {threads, 0}, nullptr, [](int64_t, int) {},
                     [](int64_t i) -> bool {
                       if (i == 9) throw std::runtime_error("commit");
                       return true;
                     }),
                 std::runtime_error);
    EXPECT_FALSE(PgInParallelWork());
  }
}

TEST(PagePool, InsideParallelWorkPagesRunOnTheCallingThread) {
  TPgSerialScope serial;
  EXPECT_EQ(PgPageWorkers(100, {8, 0}), 1);
  const auto self = std::this_thread::get_id();
  int64_t elsewhere = 0;
  PgRunPages(
      20, {8, 0}, nullptr, [&](int64_t, int) { elsewhere += std::this_thread::get_id() != self; },
      [](int64_t) { return true; });
  EXPECT_EQ(elsewhere, 0);
}

TEST(TaskQueue, RunsEveryTaskAndCancelsThoseNotStarted) {
  TPgTaskQueue queue(3);
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i) queue.Submit([&] { ran.fetch_add(1); });
  queue.WaitIdle();
  EXPECT_EQ(ran.load(), 50);

  // Three tasks hold every thread; the ten queued behind them are dropped.
  std::atomic<bool> release{false};
  std::atomic<int> holding{0};
  for (int i = 0; i < 3; ++i)
    queue.Submit([&] {
      holding.fetch_add(1);
      while (!release.load()) std::this_thread::yield();
    });
  while (holding.load() < 3) std::this_thread::yield();
  for (int i = 0; i < 10; ++i) queue.Submit([&] { ran.fetch_add(100); });
  EXPECT_EQ(queue.CancelPending(), 10);
  release = true;
  queue.WaitIdle();
  EXPECT_EQ(ran.load(), 50);
  queue.Submit([] { throw std::runtime_error("dropped"); });
  queue.WaitIdle();
}

}  // namespace
}  // namespace pg
