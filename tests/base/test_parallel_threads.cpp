/*
 * Runs parallel loops whose items bump atomic counters, then checks the totals once the loop has
 * returned. The cases cover plain loops, nested loops, an item that throws and the thread count
 * setting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/parallel.h"

namespace pg {
namespace {

// Every item runs exactly once, whatever the worker count.
TEST(ParallelFor, EachItemOnce) {
  for (int workers : {1, 2, 7, 64}) {
    // Count 0 must call nothing, and 64 workers for 5 items leaves more workers than work.
    for (int64_t count : {0, 1, 5, 1000}) {
      std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
      PgParallelFor(count, workers, [&](int64_t i) { hits[size_t(i)].fetch_add(1); });
      for (int64_t i = 0; i < count; ++i) ASSERT_EQ(hits[size_t(i)].load(), 1) << workers << " " << i;
    }
  }
}

// An item's own parallel-for runs on the item's thread, in order.
TEST(ParallelFor, NestedRunsInOrderOnTheSameThread) {
  std::atomic<int> bad{0};
  PgParallelFor(8, 4, [&](int64_t) {
    std::thread::id self = std::this_thread::get_id();
    int64_t expect = 0;
    PgParallelFor(16, 4, [&](int64_t j) {
      // The thread test comes first, so an item on another thread stops there and leaves expect, a
      // plain variable, untouched.
      if (std::this_thread::get_id() != self || j != expect++) bad.fetch_add(1);
    });
  });
  EXPECT_EQ(bad.load(), 0);
  TPgSerialScope serial;
  EXPECT_TRUE(PgInParallelWork());
}

TEST(ParallelFor, RethrowsAnItemsException) {
  std::atomic<int> ran{0};
  EXPECT_THROW(PgParallelFor(100, 4,
                             [&](int64_t i) {
                               ran.fetch_add(1);
                               if (i == 3) throw std::runtime_error("item");
                             }),
               std::runtime_error);
  EXPECT_FALSE(PgInParallelWork());
  // How many of the 100 items still run around the throw is left open.
  EXPECT_GE(ran.load(), 1);
}

TEST(ParallelFor, ThreadCountSetting) {
  PgSetThreadCount(3);
  EXPECT_EQ(PgThreadCount(), 3);
  PgSetThreadCount(0);
  EXPECT_GE(PgThreadCount(), 1);
}

}  // namespace
}  // namespace pg
