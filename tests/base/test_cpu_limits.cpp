// The cgroup v2 lines behind the default thread count and memory budget.
#include <gtest/gtest.h>

#include "base/cpu_limits.h"

namespace {

TEST(CpuLimits, QuotaAndMemoryLines) {
  EXPECT_EQ(pg::PgCpusOfQuota("200000 100000", 16), 2);
  EXPECT_EQ(pg::PgCpusOfQuota("150000 100000", 16), 2);
  EXPECT_EQ(pg::PgCpusOfQuota("50000 100000", 16), 1);
  EXPECT_EQ(pg::PgCpusOfQuota("max 100000", 16), 16);
  EXPECT_EQ(pg::PgCpusOfQuota("800000 100000", 4), 4);
  EXPECT_EQ(pg::PgCpusOfQuota("junk", 4), 4);
  EXPECT_EQ(pg::PgBytesOfMemoryMax("536870912"), 536870912);
  EXPECT_EQ(pg::PgBytesOfMemoryMax("max"), 0);
  EXPECT_EQ(pg::PgBytesOfMemoryMax(""), 0);
}

}  // namespace
