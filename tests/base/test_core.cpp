// Shared helpers: progress reporting, streams, temporary files, safe saving,
// size limits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfenv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/exception.h"
#include "base/limits.h"
#include "base/progress.h"
#include "base/rounding.h"
#include "base/safesave.h"
#include "base/settings.h"
#include "base/stream.h"
#include "base/tempfile.h"
#include "tests/support/test_support.h"

using namespace pg;

TEST(Settings, DefaultsAreTheDocumentedOnes) {
  TPgGlobalSettings s;
  EXPECT_EQ(s.DefaultDpiX, 300);
  EXPECT_EQ(s.DefaultDpiY, 300);
  EXPECT_FALSE(s.AutoSetBitDepth);
  EXPECT_EQ(s.ObjectsTIFFTag, 40101);
  // Only the sum of the three weights is pinned, so they can be rebalanced as long as they still
  // total 100.
  EXPECT_EQ(s.RedToGrayCoef + s.GreenToGrayCoef + s.BlueToGrayCoef, 100);
  EXPECT_EQ(s.DefMinFileSize, -1);
  EXPECT_TRUE(s.AutoFragmentBitmap && s.AutoLocateOnDisk && s.UseCMYKProfile);
  EXPECT_EQ(s.DefaultRotateAntiAlias, pgrFast);
  EXPECT_EQ(s.DefaultResampleFilter, rfFastLinear);
  EXPECT_EQ(s.ColorReductionAlgorithm, -1);
  EXPECT_EQ(s.ColorReductionQuality, -1);
  EXPECT_FALSE(s.EnableCMS);
  EXPECT_EQ(s.ImageProcMaxThreads, 4);
  EXPECT_EQ(s.ImageProcThreadsMinSize, 65536);
  EXPECT_EQ(s.EXIFMakerNotesHandling, pgmhDecodeOrDiscardRaw);
  EXPECT_EQ(s.ConvertColorFunction, nullptr);
}

TEST(Progress, ReportsOnlyWhenTheIntegerPercentageChanges) {
  std::vector<int> seen;
  bool abort = false;
  TProgressRec rec([&](void*, int p) { seen.push_back(p); }, nullptr, &abort);
  rec.Begin(1000);
  for (int i = 0; i < 1000; ++i) rec.Step();
  // Ten steps make one percent: the first step reports 0, the tenth 1, the thousandth 100, and the
  // other 899 leave the integer unchanged and stay silent.
  ASSERT_EQ(seen.size(), 101u);  // 0, 1, ..., 100
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
}

TEST(Progress, CallbackErrorsAreSwallowedAndAbortIsVisible) {
  bool abort = false;
  int calls = 0;
  TProgressRec rec([&](void*, int) { ++calls; throw std::runtime_error("display gone"); }, nullptr, &abort);
  rec.Begin(2);
  EXPECT_NO_THROW(rec.Step());
  EXPECT_NO_THROW(rec.Step());
  // Two steps of two give 50 and 100, hence two calls: Begin reports nothing itself, and the first
  // throw does not stop later reports.
  EXPECT_EQ(calls, 2);
  // A failing callback does not count as an abort; the caller's flag changes only through Abort.
  EXPECT_FALSE(rec.IsAborting());
  rec.Abort();
  EXPECT_TRUE(abort);
}

TEST(Progress, FinishWorkOrder) {
  std::vector<std::string> order;
  TPgTask task = pgtSaving;
  PgFinishWork([&](void*, int p) { order.push_back("progress " + std::to_string(p)); },
               [&](void*) { order.push_back("finish"); }, nullptr, task);
  // The 100 must arrive before the finish callback, and the task, passed by reference, ends as
  // pgtUnknown.
  EXPECT_EQ(order, (std::vector<std::string>{"progress 100", "finish"}));
  EXPECT_EQ(task, pgtUnknown);
}

TEST(Streams, MemoryStreamReadWriteSeek) {
  TPgMemoryStream m;
  EXPECT_EQ(m.Write("abcdef", 6), 6);
  EXPECT_EQ(m.Seek(2), 2);
  char buf[8] = {};
  // From position 2 only four of the six bytes remain, so the read is short; the zeroed buffer
  // supplies the terminator that the string comparison needs.
  EXPECT_EQ(m.Read(buf, 8), 4);
  EXPECT_STREQ(buf, "cdef");
  EXPECT_EQ(m.Seek(-1, TPgSeekOrigin::End), 5);
  // The position is 5, so this would land at -5; a seek before the start returns -1 instead of
  // clamping to 0.
  EXPECT_EQ(m.Seek(-10, TPgSeekOrigin::Current), -1);
  // A stream built over existing bytes is read-only: writing throws and leaves the size alone.
  TPgMemoryStream view("xyz", 3);
  EXPECT_THROW(view.Write("a", 1), EPgException);
  EXPECT_EQ(view.Size(), 3);
}

TEST(Streams, TempFileStreamLeavesNothingBehind) {
  {
    auto t = CreateTempFileStream("PGTEST");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Write("hello", 5), 5);
    t->Seek(0);
    char buf[5];
    EXPECT_EQ(t->Read(buf, 5), 5);
    EXPECT_EQ(pgtest::OpenTempFiles("PGTEST"), 1);
  }
  // Leaving the block destroyed the stream, which is what releases the file.
  EXPECT_EQ(pgtest::OpenTempFiles("PGTEST"), 0);
  // No directory entry is ever visible: the file is unlinked at creation.
  for (auto& e : std::filesystem::directory_iterator(TempFolder()))
    EXPECT_NE(e.path().filename().string().rfind("PGTEST", 0), 0u);
}

TEST(SafeSave, ReplacesOnlyOnSuccess) {
  auto dir = std::filesystem::temp_directory_path() / ("pgsafe" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto target = (dir / "doc.tif").string();
  { std::ofstream(target) << "original"; }
  // Set before any save, so that the final mode check shows the replacement took over the old
  // file's permissions.
  chmod(target.c_str(), 0640);

  EXPECT_FALSE(SafeSaveFile(target, [](TPgStream& s) { s.Write("partial", 7); return false; }));
  // The lengths tell the contents apart: 8 for "original", 7 for "partial", 3 for "new".
  EXPECT_EQ(pgtest::ReadFileBytes(target).size(), 8u);
  EXPECT_THROW(SafeSaveFile(target, [](TPgStream&) -> bool { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_TRUE(SafeSaveFile(target, [](TPgStream& s) { return s.WriteExact("new", 3); }));
  EXPECT_EQ(pgtest::ReadFileBytes(target).size(), 3u);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Only the target is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  std::filesystem::remove_all(dir);
}

TEST(Limits, DimensionCheck) {
  EXPECT_TRUE(CheckImageDimensions(2480, 3508, 24));
  // Each side fits an int, but 6e12 pixels at one bit each come to 750 GB.
  EXPECT_FALSE(CheckImageDimensions(3000000, 2000000, 1));
  EXPECT_FALSE(CheckImageDimensions(0, 10, 8));
  EXPECT_FALSE(CheckImageDimensions(10, -1, 8));
  // The product exceeds int64_t, so the check has to detect overflow instead of comparing a
  // wrapped value.
  EXPECT_FALSE(CheckImageDimensions(INT64_MAX / 2, 3, 48));
  EXPECT_FALSE(CheckedMul(INT64_MAX, 2).has_value());
  EXPECT_EQ(*CheckedAdd(2, 3), 5);
  EXPECT_GT(PhysicalMemory(), 0);
}

// Halves go to the even neighbour whatever rounding mode the process has set.
TEST(Rounding, HalvesToEvenInEveryRoundingMode) {
  // Out-of-range values saturate at the int limits and NaN becomes 0. The lowest int is written as
  // a subtraction because 2147483648 is no int literal.
  const std::pair<double, int> cases[] = {{2.5, 2}, {3.5, 4}, {250.5, 250}, {251.5, 252}, {36.4, 36},
                                          {36.6, 37}, {-2.5, -2}, {-3.5, -4}, {0.0, 0}, {1e12, 2147483647},
                                          {-1e12, -2147483647 - 1}, {std::nan(""), 0}};
  const int saved = std::fegetround();
  for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    std::fesetround(mode);
    for (const auto& [in, out] : cases) EXPECT_EQ(PgRoundHalfEven(in), out) << in << " in mode " << mode;
    EXPECT_EQ(PgRoundEven(0.5), 0.0);
    EXPECT_EQ(PgRoundEven(-1.5), -2.0);
  }
  // The rounding mode outlives the test, so without this later tests on the thread would run with
  // FE_TOWARDZERO.
  std::fesetround(saved);
}
