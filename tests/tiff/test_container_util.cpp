// Buffered stream wrappers, rationals and the TIFF content test.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/stream.h"
#include "tests/support/test_support.h"
#include "tiff/buffered_stream.h"
#include "tiff/tiff_util.h"
#include "tests/support/test_streams.h"

using namespace pg;

namespace {

// The low byte of i * 7 repeats with period 256, so i >> 8 is added to tell one 256-byte block
// from the next: byte 0 is 0 and byte 256 is 1. Data delivered from the wrong block therefore
// fails the comparison.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + (i >> 8));
  return v;
}

// ---- TPgBufferedReadStream -------------------------------------------------------

TEST(TiffContainerBufferedRead, DeliversTheSameBytesAsTheWrappedStream) {
  const auto data = Pattern(5000);
  // Reads of assorted sizes, crossing buffer boundaries, for several buffer sizes.
  const int64_t sizes[] = {1, 2, 3, 17, 64, 100, 1, 1500, 4, 4000};
  // The sizes run from the degenerate 0 and 1 up to 8192, which is larger than the 5000 bytes of
  // data.
  for (int64_t bufferSize : {0, 1, 16, 100, 1024, 8192}) {
    SCOPED_TRACE(bufferSize);
    TPgMemoryStream src(data.data(), int64_t(data.size()));
    TPgBufferedReadStream b(src, false, bufferSize);
    std::vector<uint8_t> got;
    for (int64_t n : sizes) {
      std::vector<uint8_t> piece(static_cast<size_t>(n));
      int64_t r = b.Read(piece.data(), n);
      // Only r bytes are kept, because the last read is short: the sizes add up to 5692, so the
      // final request for 4000 starts at 1692 and gets 3308.
      got.insert(got.end(), piece.begin(), piece.begin() + r);
    }
    ASSERT_EQ(got.size(), data.size());
    EXPECT_EQ(got, data);
    EXPECT_TRUE(b.OverPosition());
    EXPECT_EQ(b.Position(), 5000);
  }
}

TEST(TiffContainerBufferedRead, SeeksClampAndFromEndIgnoresTheSign) {
  const auto data = Pattern(300);
  TPgMemoryStream src(data.data(), int64_t(data.size()));
  TPgBufferedReadStream b(src, false, 64);
  // An offset from the end counts backwards whatever its sign, so 10 and -10 both give 300 - 10 =
  // 290.
  EXPECT_EQ(b.Seek(10, TPgSeekOrigin::End), 290);
  EXPECT_EQ(b.Seek(-10, TPgSeekOrigin::End), 290);
  uint8_t c = 0;
  EXPECT_EQ(b.Read(&c, 1), 1);
  EXPECT_EQ(c, data[290]);
  EXPECT_FALSE(b.OverPosition());
  // The one-byte read left the position at 291. Going back 1000 would be negative and stops at 0,
  // just as the seek to 400 below stops at the size, 300.
  EXPECT_EQ(b.Seek(-1000, TPgSeekOrigin::Current), 0);
  EXPECT_EQ(b.Seek(400, TPgSeekOrigin::Begin), 300);
  EXPECT_TRUE(b.OverPosition());
  EXPECT_EQ(b.Read(&c, 1), 0);
  // Inside the buffered window and outside it.
  EXPECT_EQ(b.Seek(5, TPgSeekOrigin::Begin), 5);
  EXPECT_EQ(b.Read(&c, 1), 1);
  EXPECT_EQ(c, data[5]);
  // The read at 5 moved the position to 6, so 200 further is 206, well beyond a 64-byte window
  // that holds offset 5.
  EXPECT_EQ(b.Seek(200, TPgSeekOrigin::Current), 206);
  EXPECT_EQ(b.Read(&c, 1), 1);
  EXPECT_EQ(c, data[206]);
}

TEST(TiffContainerBufferedRead, RelativePositionsAndPositionLeftOnDestruction) {
  const auto data = Pattern(100);
  TPgMemoryStream src(data.data(), int64_t(data.size()));
  src.Seek(40);
  {
    // With true, positions count from where the source stood at construction: 0 means source
    // offset 40, and the size is the remaining 100 - 40 = 60 bytes.
    TPgBufferedReadStream b(src, true, 16);
    EXPECT_EQ(b.Position(), 0);
    EXPECT_EQ(b.Size(), 60);
    uint8_t c[3];
    EXPECT_EQ(b.Seek(2, TPgSeekOrigin::Begin), 2);
    EXPECT_EQ(b.Read(c, 3), 3);
    EXPECT_EQ(c[0], data[42]);
  }
  // Reading ahead through a 16-byte buffer must not show afterwards. The destructor leaves the
  // source at the logical position: 40 + 2 from the seek + 3 bytes read = 45.
  EXPECT_EQ(src.Position(), 45);
  src.Seek(40);
  {
    TPgBufferedReadStream b(src, false, 16);
    EXPECT_EQ(b.Position(), 40);
    EXPECT_EQ(b.Size(), 100);
  }
}

TEST(TiffContainerBufferedRead, MisuseRaisesWithFixedMessages) {
  TPgMemoryStream src;
  src.Write("abc", 3);
  TPgBufferedReadStream r(src, false, 8);
  try {
    r.Write("x", 1);
    // Reached only if Write did not raise. The message is compared exactly, so changing its
    // wording breaks this test.
    FAIL();
  } catch (const EPgException& e) {
    EXPECT_STREQ(e.what(), "TPgBufferedReadStream cannot write!");
  }
  TPgBufferedWriteStream w(src, 8);
  char c;
  try {
    w.Read(&c, 1);
    FAIL();
  } catch (const EPgException& e) {
    EXPECT_STREQ(e.what(), "TPgBufferedWriteStream cannot read!");
  }
}

// ---- TPgBufferedWriteStream ------------------------------------------------------

TEST(TiffContainerBufferedWrite, WritesEverythingAcrossFlushesAndSeeks) {
  const auto data = Pattern(1000);
  TPgMemoryStream dst;
  {
    TPgBufferedWriteStream w(dst, 64);
    EXPECT_EQ(w.Write(data.data(), 10), 10);
    // The 10 bytes fit in the 64-byte buffer, yet the position already counts them as written.
    EXPECT_EQ(w.Position(), 10);
    EXPECT_EQ(w.Write(data.data() + 10, 590), 590);
    EXPECT_EQ(w.Seek(600), 600);  // flushes first
    // Looking at dst directly is valid here only because the seek has just emptied the buffer into
    // it.
    EXPECT_EQ(dst.Size(), 600);
    EXPECT_EQ(w.Write(data.data() + 600, 400), 400);
    EXPECT_EQ(w.Size(), 1000);
  }  // destruction flushes
  ASSERT_EQ(dst.Size(), 1000);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), dst.Data()));
}

TEST(TiffContainerBufferedWrite, ShortWriteOfTheWrappedStreamIsReported) {
  const auto data = Pattern(200);
  // The target takes 50 bytes in total. The first flush of 32 fits and leaves room for 18, so the
  // second flush of 32 comes up short.
  pgtest::TBudgetStream dst(50);
  TPgBufferedWriteStream w(dst, 32);
  EXPECT_EQ(w.Write(data.data(), 32), 32);  // fills and flushes: fine
  EXPECT_EQ(w.Write(data.data(), 32), 0);   // this flush is short
  EXPECT_TRUE(w.Failed());
  bool aborting = false;
  // After the failure the writer goes on refusing data, and WriteChecked turns that into a false
  // result and a raised abort flag.
  EXPECT_FALSE(WriteChecked(w, data.data(), 100, aborting));
  EXPECT_TRUE(aborting);
}

// ---- Rationals -------------------------------------------------------------------

TEST(TiffContainerUtil, DoubleToFraction) {
  struct Case {
    double Value;
    int32_t Num, Den;
  };
  // The sign is carried by the numerator and the denominator stays positive. Values too large for
  // 32 bits are held at plus or minus 2147483647 over 1, while NaN and values too close to zero
  // become 0/1.
  const Case cases[] = {
      {0.5, 1, 2},
      {1.0 / 3, 1, 3},
      {300, 300, 1},
      {72, 72, 1},
      {-0.25, -1, 4},
      {-2.5, -5, 2},
      {0, 0, 1},
      {0.1, 1, 10},
      {1e12, 2147483647, 1},
      {-1e12, -2147483647, 1},
      {1e30, 2147483647, 1},
      {1e-12, 0, 1},
      {std::nan(""), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    // 99 appears in no expected result, so an output that was left unset is noticed.
    int32_t n = 99, d = 99;
    DoubleToFraction(c.Value, kTIFFRationalTolerance, n, d);
    EXPECT_EQ(n, c.Num);
    EXPECT_EQ(d, c.Den);
  }
  // Irrational values come within the tolerance or use the 32-bit range.
  for (double v : {M_PI, std::sqrt(2.0), 299.9999, 0.000123456}) {
    int32_t n, d;
    DoubleToFraction(v, kTIFFRationalTolerance, n, d);
    EXPECT_GT(d, 0);
    EXPECT_NEAR(double(n) / d, v, 1e-8) << v;
  }
}

// ---- Signature -------------------------------------------------------------------

TEST(TiffContainerUtil, TestTIFFSignatureRecognisesPagesAndRestoresPosition) {
  auto bytes = pgtest::ReadFileBytes(pgtest::TestData("tiff/libtiff_rgb-3c-8b.tiff"));
  // Stops here if the sample is missing, since a 20-byte prefix of it is used further down.
  ASSERT_FALSE(bytes.empty());
  TPgMemoryStream s(bytes.data(), int64_t(bytes.size()));
  EXPECT_TRUE(TestTIFFSignature(s));
  EXPECT_EQ(s.Position(), 0);
  auto big = pgtest::ReadFileBytes(pgtest::TestData("tiff/pillow_hopper_bigtiff.tif"));
  TPgMemoryStream sb(big.data(), int64_t(big.size()));
  EXPECT_TRUE(TestTIFFSignature(sb));

  // A directory without ImageLength, a bare header, and not TIFF at all.
  const uint8_t noLength[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0, 1, 3, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The single entry is tag 256 (bytes 0, 1), ImageWidth, with the value 5. The structure is
  // readable, so the refusal comes from the absent length.
  TPgMemoryStream n1(noLength, sizeof noLength);
  EXPECT_FALSE(TestTIFFSignature(n1));
  // Twenty bytes cannot hold a usable directory: the 8-byte header, a 2-byte count and one 12-byte
  // entry already need 22.
  TPgMemoryStream n2(bytes.data(), 20);
  EXPECT_FALSE(TestTIFFSignature(n2));
  const std::string text = "This is plainly not a TIFF file at all.";
  TPgMemoryStream n3(text.data(), int64_t(text.size()));
  // Starting at 3 rather than 0 tells restoring the position apart from merely rewinding, also
  // when the answer is false.
  n3.Seek(3);
  EXPECT_FALSE(TestTIFFSignature(n3));
  EXPECT_EQ(n3.Position(), 3);
}

}  // namespace
