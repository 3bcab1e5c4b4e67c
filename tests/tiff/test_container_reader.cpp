// Directory chain walk and typed tag reads, over both byte orders and both
// layouts, with hand-made fixtures for damaged and hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/stream.h"
#include "container_fixture.h"
#include "tiff/ifd_reader.h"
#include "tiff/tiff_types.h"

using namespace pg;
using pgtest::FixtureEntry;
using pgtest::TiffBuilder;

namespace {

struct Layout {
  bool LE;
  bool Big;
  const char* Name;
};

const Layout kLayouts[] = {
    {true, false, "ClassicII"}, {false, false, "ClassicMM"}, {true, true, "BigII"}, {false, true, "BigMM"}};

// gtest appends this to the test name, so the names must be unique and hold only letters, digits
// or underscores.
std::string LayoutName(const testing::TestParamInfo<Layout>& info) { return info.param.Name; }

// Opens a reader on bytes held by the caller.
struct Opened {
  explicit Opened(const std::vector<uint8_t>& bytes) : Stream(bytes.data(), int64_t(bytes.size())) {
    // The reader points at this object's own Stream member, so the object must stay in place while
    // the reader is used.
    Reader.Stream = &Stream;
    HeaderOk = ReadTIFFHeader(Stream, Header);
    Reader.ApplyHeader(Header);
  }
  bool Load(int32_t index) { return Reader.ReadIFD(index, Header.FirstIFD, Pages); }
  TPgMemoryStream Stream;
  TTIFFHeaderInfo Header;
  TPgTIFFIFDReader Reader;
  bool HeaderOk = false;
  // Starts at -1, which is no valid page count, so a count that was never written can't satisfy a
  // test.
  int32_t Pages = -1;
};

// Numbers from 65000 up are private tags in TIFF, so they don't collide with the standard tags on
// the same page.
constexpr uint16_t kSByte = 65000, kSShort = 65001, kSLong = 65002, kSRational = 65003, kFloat = 65004,
                   kDouble = 65005, kLong8 = 65006, kSLong8 = 65007, kIFD = 65008, kUndef = 65009,
                   kByte = 65010, kRationals = 65011;

// Page 0 holds one entry of every field type; an empty directory follows it,
// then pages 1 and 2 with only their width.
std::vector<uint8_t> RichFile(bool le, bool big) {
  TiffBuilder b(le, big);
  using namespace tifftype;
  // Several values sit where a wrong width or sign would show. 0xFFFFFFF0 would become -16 as a
  // signed 32-bit number, and 0x100000001 would become 1 if cut to 32 bits.
  std::vector<FixtureEntry> page0 = {
      b.Ints(tifftag::ImageWidth, Long, {0xFFFFFFF0}),
      b.Ints(tifftag::ImageLength, Short, {65535}),
      b.Ints(tifftag::BitsPerSample, Short, {8, 8, 8}),
      b.Ints(tifftag::PageNumber, Short, {2, 7}),
      b.Ascii(tifftag::ImageDescription, std::string("Hello, world\0", 13)),
      b.Ascii(tifftag::Software, std::string("ab\0\0", 4)),
      b.Ints(tifftag::StripOffsets, Long, {100, 200, 0x80000001}),
      b.Rationals(tifftag::XResolution, Rational, {{300, 1}}),
      b.Rationals(kRationals, Rational, {{1, 3}, {3000000000, 1}, {5, 0}}),
      b.Ints(kSByte, SByte, {-1, 5}),
      b.Ints(kSShort, SShort, {-2, 3}),
      b.Ints(kSLong, SLong, {-100000}),
      b.Rationals(kSRational, SRational, {{-1, 4}}),
      b.Floats(kFloat, {1.5f, -0.25f}),
      b.Doubles(kDouble, {-2.25}),
      b.Ints(kLong8, Long8, {0x100000001}),
      b.Ints(kSLong8, SLong8, {-5}),
      b.Ints(kIFD, tifftype::IFD, {12345}),
      b.Ints(kUndef, Undefined, {1, 2, 3, 4, 5}),
      b.Ints(kByte, Byte, {7, 255, 0}),
      b.Ints(tifftag::XPTitle, Byte, {'H', 0, 'i', 0, 0, 0}),
  };
  // Built from last to first, because AddDirectory needs the offset of the following directory.
  // The resulting chain is d0, empty, d1, d2.
  uint64_t d2 = b.AddDirectory({b.Ints(tifftag::ImageWidth, Short, {20})});
  uint64_t d1 = b.AddDirectory({b.Ints(tifftag::ImageWidth, Short, {10})}, d2);
  uint64_t empty = b.AddDirectory({}, d1);
  uint64_t d0 = b.AddDirectory(page0, empty);
  b.SetFirst(d0);
  return b.Bytes;
}

class TiffContainerLayout : public testing::TestWithParam<Layout> {};

TEST_P(TiffContainerLayout, WalksChainSkippingEmptyDirectoryAndCountsPages) {
  auto bytes = RichFile(GetParam().LE, GetParam().Big);
  Opened f(bytes);
  ASSERT_TRUE(f.HeaderOk);
  EXPECT_EQ(f.Header.IsBigTIFF, GetParam().Big);
  EXPECT_EQ(f.Header.LittleEndian, GetParam().LE);
  ASSERT_TRUE(f.Load(0));
  EXPECT_EQ(f.Pages, 3);
  // Page 0's own entries: the count belongs to the directory loaded, not to the whole chain.
  EXPECT_EQ(f.Reader.NumTags(), 21);
  ASSERT_TRUE(f.Load(1));
  EXPECT_EQ(f.Reader.ReadInteger(tifftag::ImageWidth, 0, 0), 10);
  ASSERT_TRUE(f.Load(2));
  EXPECT_EQ(f.Reader.ReadInteger(tifftag::ImageWidth, 0, 0), 20);
  // An index past the last page fails, yet the walk still reports the total, and no entries of the
  // page loaded before remain.
  EXPECT_FALSE(f.Load(5));
  EXPECT_EQ(f.Pages, 3);
  EXPECT_EQ(f.Reader.NumTags(), 0);
}

TEST_P(TiffContainerLayout, ReadsEveryFieldTypeWithSignFollowingType) {
  auto bytes = RichFile(GetParam().LE, GetParam().Big);
  Opened f(bytes);
  ASSERT_TRUE(f.Load(0));
  const TPgTIFFIFDReader& r = f.Reader;
  EXPECT_EQ(r.ReadInteger(tifftag::ImageWidth, 0, 0), 0xFFFFFFF0);  // LONG above 2 GiB stays positive
  EXPECT_EQ(r.ReadInteger(tifftag::ImageLength, 0, 0), 65535);
  std::vector<int64_t> ar;
  EXPECT_EQ(r.ReadArrayIntegers(ar, tifftag::BitsPerSample), 3);
  EXPECT_EQ(ar, (std::vector<int64_t>{8, 8, 8}));
  // The default of -1 differs from the stored values and from 0, which separates an absent tag
  // from an index past the count.
  EXPECT_EQ(r.ReadInteger(tifftag::PageNumber, 0, -1), 2);
  EXPECT_EQ(r.ReadInteger(tifftag::PageNumber, 1, -1), 7);
  EXPECT_EQ(r.ReadInteger(tifftag::PageNumber, 2, -1), 0);  // index beyond the count
  // With true the trailing NULs are dropped, so 13 stored bytes give 12 characters; with false the
  // full count is kept.
  EXPECT_EQ(r.ReadString(tifftag::ImageDescription, true), "Hello, world");
  EXPECT_EQ(r.ReadString(tifftag::ImageDescription, false).size(), 13u);
  EXPECT_EQ(r.ReadString(tifftag::Software, true), "ab");
  EXPECT_EQ(r.ReadString(tifftag::Software, false), std::string("ab\0\0", 4));
  EXPECT_EQ(r.ReadArrayIntegers(ar, tifftag::StripOffsets), 3);
  EXPECT_EQ(ar, (std::vector<int64_t>{100, 200, 0x80000001}));
  EXPECT_EQ(r.ReadRational(tifftag::XResolution, 0, 0), 300.0);
  EXPECT_EQ(r.ReadInteger(tifftag::XResolution, 0, 0), 300);
  EXPECT_DOUBLE_EQ(r.ReadRational(kRationals, 0, 0), 1.0 / 3);
  // 3000000000 does not fit a signed 32-bit integer, so the numerator of an unsigned RATIONAL must
  // not be read as signed.
  EXPECT_EQ(r.ReadURational(kRationals, 1, 0), 3e9);
  EXPECT_EQ(r.ReadDouble(kRationals, 1, 0), 3e9);
  EXPECT_EQ(r.ReadInteger(kRationals, 1, 0), 3000000000);
  EXPECT_EQ(r.ReadRational(kRationals, 2, 0), 5.0);  // denominator 0 counts as 1
  EXPECT_EQ(r.ReadInteger(kSByte, 0, 0), -1);
  EXPECT_EQ(r.ReadInteger(kSByte, 1, 0), 5);
  EXPECT_EQ(r.ReadInteger(kSShort, 0, 0), -2);
  EXPECT_EQ(r.ReadInteger(kSShort, 1, 0), 3);
  EXPECT_EQ(r.ReadInteger(kSLong, 0, 0), -100000);
  EXPECT_EQ(r.ReadDouble(kSRational, 0, 0), -0.25);
  EXPECT_EQ(r.ReadRational(kSRational, 0, 0), -0.25);
  // For 1.5 the sign is 0, the biased exponent 127 and the fraction one half, which packs to
  // 0x3FC00000. ReadDouble turns the same pattern back into 1.5.
  EXPECT_EQ(r.GetItem(r.FindTAG(kFloat), 0), 0x3FC00000);  // FLOAT items are bit patterns
  EXPECT_EQ(r.ReadDouble(kFloat, 0, 0), 1.5);
  EXPECT_EQ(r.ReadDouble(kFloat, 1, 0), -0.25);
  EXPECT_EQ(r.ReadDouble(kDouble, 0, 0), -2.25);
  // The fraction is lost without rounding down, which would give -3.
  EXPECT_EQ(r.ReadInteger(kDouble, 0, 0), -2);
  EXPECT_EQ(r.ReadInteger(kLong8, 0, 0), 0x100000001);
  EXPECT_EQ(r.ReadInteger(kSLong8, 0, 0), -5);
  EXPECT_EQ(r.ReadInteger(kIFD, 0, 0), 12345);
  EXPECT_EQ(r.ReadRawDataAsArrayOfByte(kUndef), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(r.ReadArrayIntegers(ar, kByte), 3);
  EXPECT_EQ(ar, (std::vector<int64_t>{7, 255, 0}));
  // The entry is of type BYTE and holds the low byte first in both byte orders, so the text reads
  // the same from an MM file. The terminating zero pair is not returned.
  EXPECT_EQ(r.ReadWideString(tifftag::XPTitle), u"Hi");
  std::vector<double> d = r.ReadArrayDoubles(kFloat);
  EXPECT_EQ(d, (std::vector<double>{1.5, -0.25}));
}

TEST_P(TiffContainerLayout, RawDataIsCountTimesItemSizeInFileOrder) {
  auto bytes = RichFile(GetParam().LE, GetParam().Big);
  Opened f(bytes);
  ASSERT_TRUE(f.Load(0));
  int64_t size = 0;
  auto raw = f.Reader.ReadRawData(tifftag::BitsPerSample, size);
  ASSERT_TRUE(raw);
  ASSERT_EQ(size, 6);  // 3 SHORTs, not 3 bytes
  // Raw bytes are not swapped to the host's order, so the expected pattern depends on the file: 8
  // is stored as 8, 0 in II files and as 0, 8 in MM files.
  const uint8_t le[] = {8, 0, 8, 0, 8, 0}, be[] = {0, 8, 0, 8, 0, 8};
  EXPECT_EQ(std::memcmp(raw.get(), GetParam().LE ? le : be, 6), 0);
  // A short inline value comes from the entry itself.
  EXPECT_EQ(f.Reader.ReadRawDataAsArrayOfByte(kByte), (std::vector<uint8_t>{7, 255, 0}));
  // The stream keeps the terminating NUL, hence 13 bytes, and is handed over at its start, ready
  // to read.
  auto s = f.Reader.ReadRawDataAsStream(tifftag::ImageDescription);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Position(), 0);
  EXPECT_EQ(s->Size(), 13);
}

TEST_P(TiffContainerLayout, AbsentTagGivesDefaults) {
  auto bytes = RichFile(GetParam().LE, GetParam().Big);
  Opened f(bytes);
  // Page 1 has a single entry, its width, so the tag numbers asked for below are absent.
  ASSERT_TRUE(f.Load(1));
  const TPgTIFFIFDReader& r = f.Reader;
  // Filled beforehand to show that a failed read empties the caller's array and does not leave old
  // values in it. The size of 5 further down does the same for ReadRawData.
  std::vector<int64_t> ar{1};
  EXPECT_EQ(r.FindTAG(999), -1);
  EXPECT_EQ(r.ReadInteger(999, 0, -7), -7);
  EXPECT_EQ(r.ReadRational(999, 0, 2.5), 2.5);
  EXPECT_EQ(r.ReadString(999, true), "");
  EXPECT_EQ(r.ReadArrayIntegers(ar, 999), 0);
  EXPECT_TRUE(ar.empty());
  int64_t size = 5;
  EXPECT_FALSE(r.ReadRawData(999, size));
  EXPECT_EQ(size, 0);
  EXPECT_FALSE(r.ReadRawDataAsStream(999));
  // 77 is an entry index here, not a tag number; an index outside the directory counts as holding
  // no items.
  EXPECT_EQ(r.GetDataNum(77), 0);
}

// Each case builds a chain and states how many pages it has.
struct ChainCase {
  const char* Name;
  int32_t Pages;
  // A plain function pointer, so the lambdas in the table can't capture anything. The builder
  // passed in decides byte order and layout, which lets one case serve all four.
  std::vector<uint8_t> (*Make)(TiffBuilder&);
};

// The width tells the pages apart: in the chains below, the first page has width 1 and a second
// one width 2.
FixtureEntry Width(const TiffBuilder& b, int v) { return b.Ints(tifftag::ImageWidth, tifftype::Short, {v}); }

const ChainCase kChains[] = {
    {"loop back to first", 2,
     [](TiffBuilder& b) {
       auto d0 = b.AddDirectory({Width(b, 1)});
       auto d1 = b.AddDirectory({Width(b, 2)}, d0);
       // d0 was written before d1's offset was known, so its link is patched afterwards.
       b.SetNext(d0, d1);
       b.SetFirst(d0);
       return b.Bytes;
     }},
    {"loop to self", 1,
     [](TiffBuilder& b) {
       auto d0 = b.AddDirectory({Width(b, 1)});
       // The only directory names itself as its successor. It must be counted once and not entered
       // again.
       b.SetNext(d0, d0);
       b.SetFirst(d0);
       return b.Bytes;
     }},
    {"empty directories pointing at each other", 1,
     [](TiffBuilder& b) {
       auto e1 = b.AddDirectory({});
       auto e2 = b.AddDirectory({}, e1);
       // The two empty directories form a ring that holds no page. Offsets of empty directories
       // must be remembered as well, or the walk would circle here for ever.
       b.SetNext(e1, e2);
       b.SetFirst(b.AddDirectory({Width(b, 1)}, e1));
       return b.Bytes;
     }},
    {"next offset into the header", 1,
     [](TiffBuilder& b) {
       // Offset 4 lies inside the header, which takes 8 bytes in classic TIFF and 16 in BigTIFF,
       // so no directory can start there.
       b.SetFirst(b.AddDirectory({Width(b, 1)}, 4));
       return b.Bytes;
     }},
    {"next offset equal to the stream size", 1,
     [](TiffBuilder& b) {
       auto d0 = b.AddDirectory({Width(b, 1)});
       b.SetFirst(d0);
       // Taken after the directory was added, so the link points just past the last byte, the
       // smallest offset that is out of range.
       b.SetNext(d0, b.Bytes.size());
       return b.Bytes;
     }},
    {"empty last directory with next offset 0", 1,
     [](TiffBuilder& b) {
       // Zero padding large enough that the header, parsed as a directory at
       // offset 0, would fit in the file and count as a page.
       auto e = b.AddDirectory({});
       b.SetFirst(b.AddDirectory({Width(b, 1)}, e));
       // In a classic II file the mark read as an entry count is 0x4949, or 18761 entries of 12
       // bytes, 225132 in all. For MM it is 0x4D4D, or 237468 bytes. Both fit in 300000, so only
       // treating a next offset of 0 as the end keeps the count at 1.
       b.Bytes.resize(b.Bytes.size() + 300000, 0);
       return b.Bytes;
     }},
    {"last next-offset field cut short", 1,
     [](TiffBuilder& b) {
       auto d0 = b.AddDirectory({Width(b, 1)});
       auto d1 = b.AddDirectory({Width(b, 2)});
       b.SetNext(d0, d1);
       b.SetFirst(d0);
       std::vector<uint8_t> out = b.Bytes;
       // Keeps d1's count and its one entry but only part of the link: 3 of 8 bytes in BigTIFF, 1
       // of 4 in classic. A directory whose link can't be read in full is not counted as a page.
       out.resize(d1 + (b.Big() ? 8 + 20 + 3 : 2 + 12 + 1));
       return out;
     }},
    {"entry count beyond the file", 1,
     [](TiffBuilder& b) {
       auto d0 = b.AddDirectory({Width(b, 1)});
       // The last argument overrides the stored entry count while only one entry is written. Even
       // the classic value needs 65535 x 12 = 786420 bytes, far more than the file has.
       b.SetNext(d0, b.AddDirectory({Width(b, 2)}, 0, b.Big() ? (int64_t(1) << 40) : 0xFFFF));
       b.SetFirst(d0);
       return b.Bytes;
     }},
    {"empty directory in the middle", 2,
     [](TiffBuilder& b) {
       auto d1 = b.AddDirectory({Width(b, 2)});
       // The link leads through the empty directory, so the page behind it must still be found and
       // take index 1.
       auto e = b.AddDirectory({}, d1);
       b.SetFirst(b.AddDirectory({Width(b, 1)}, e));
       return b.Bytes;
     }},
};

TEST_P(TiffContainerLayout, DamagedChainsEndTheWalkAndKeepPagesFound) {
  for (const ChainCase& c : kChains) {
    SCOPED_TRACE(c.Name);
    // A new builder for each case, so that offsets and bytes of the previous chain don't carry
    // over.
    TiffBuilder b(GetParam().LE, GetParam().Big);
    auto bytes = c.Make(b);
    Opened f(bytes);
    ASSERT_TRUE(f.HeaderOk);
    EXPECT_TRUE(f.Load(0));
    EXPECT_EQ(f.Pages, c.Pages);
    EXPECT_EQ(f.Reader.ReadInteger(tifftag::ImageWidth, 0, 0), 1);
    if (c.Pages > 1) {
      EXPECT_TRUE(f.Load(1));
      EXPECT_EQ(f.Reader.ReadInteger(tifftag::ImageWidth, 0, 0), 2);
    }
    // Pages is also the first index past the end. Loading it must fail and still report the same
    // total.
    EXPECT_FALSE(f.Load(c.Pages));
    EXPECT_EQ(f.Pages, c.Pages);
  }
}

TEST_P(TiffContainerLayout, ValuesOutsideTheStreamAreRefused) {
  TiffBuilder b(GetParam().LE, GetParam().Big);
  // In BigTIFF, 2^62 items of 4 bytes make 2^64, which wraps to 0 in 64-bit arithmetic. A length
  // computed without an overflow check would then seem to fit.
  const uint64_t huge = b.Big() ? (uint64_t(1) << 62) : 0x3FFFFFFF;
  std::vector<FixtureEntry> entries = {
      Width(b, 1),
      TiffBuilder::Raw(300, tifftype::Long, huge, 16),        // count far beyond the file
      TiffBuilder::Raw(301, tifftype::Short, 5, 1u << 30),    // offset beyond the file
      TiffBuilder::Raw(302, tifftype::Ascii, 40, 0),          // offset patched below: 1 byte short
      TiffBuilder::Raw(303, tifftype::Double, huge, 16),      // count x size overflows in BigTIFF
  };
  b.SetFirst(b.AddDirectory(entries));
  // Entry 302's value would end one byte past the end of the file.
  size_t e302 = (b.Big() ? 16 + 8 + 3 * 20 + 12 : 8 + 2 + 3 * 12 + 8);
  // The value field follows tag, type and count, 12 bytes into a BigTIFF entry and 8 into a
  // classic one, so e302 is 96 or 54. A start of size - 39 plus 40 bytes ends at size + 1.
  b.Put(e302, b.Bytes.size() - 39, b.FieldSize());
  Opened f(b.Bytes);
  ASSERT_TRUE(f.Load(0));
  for (uint16_t tag : {uint16_t{300}, uint16_t{301}, uint16_t{302}, uint16_t{303}}) {
    SCOPED_TRACE(tag);
    std::vector<int64_t> ar;
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int64_t size = -1;
    EXPECT_EQ(f.Reader.ReadArrayIntegers(ar, tag), 0);
    EXPECT_FALSE(f.Reader.ReadRawData(tag, size));
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(f.Reader.ReadRawDataAsArrayOfByte(tag).empty());
    EXPECT_FALSE(f.Reader.ReadRawDataAsStream(tag));
    EXPECT_EQ(f.Reader.ReadString(tag, false), "");
    EXPECT_TRUE(f.Reader.ReadArrayDoubles(tag).empty());
  }
  // The tag exists, so the default of -1 is not used; an item that can't be read gives 0 instead.
  EXPECT_EQ(f.Reader.ReadInteger(301, 0, -1), 0);  // the item is not in the stream
  if (b.Big()) {
    // 2^62 x 8 does not fit in 64 bits, and -1 reports that. The classic count gives 0x3FFFFFFF x
    // 8 = 8589934584, which does fit, so the check is for BigTIFF only.
    EXPECT_EQ(f.Reader.GetDataLengthInBytes(f.Reader.FindTAG(303)), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(All, TiffContainerLayout, testing::ValuesIn(kLayouts), LayoutName);

// ---- Header ------------------------------------------------------------------

TEST(TiffContainerHeader, AcceptsAndRejectsHeaders) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Ok;
    bool Big;
  };
  std::vector<uint8_t> pad(32, 0);
  // Adds 32 zero bytes so that the first offset has something to point at. A classic header then
  // makes a 40-byte file, which is why an offset of 40 is the case at the end.
  auto make = [&](std::vector<uint8_t> head) {
    head.insert(head.end(), pad.begin(), pad.end());
    return head;
  };
  // Only version 43 selects BigTIFF; 7 is accepted and read as classic. The truncated case skips
  // make, since padding would complete its header.
  const Case cases[] = {
      {"classic II", make({'I', 'I', 42, 0, 8, 0, 0, 0}), true, false},
      {"classic MM", make({'M', 'M', 0, 42, 0, 0, 0, 8}), true, false},
      {"other version reads as classic", make({'I', 'I', 7, 0, 8, 0, 0, 0}), true, false},
      {"BigTIFF", make({'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}), true, true},
      {"BigTIFF MM", make({'M', 'M', 0, 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16}), true, true},
      {"BigTIFF offset size 4", make({'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}), false, true},
      {"BigTIFF non-zero word", make({'I', 'I', 43, 0, 8, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0, 0}), false, true},
      {"bad mark", make({'I', 'M', 42, 0, 8, 0, 0, 0}), false, false},
      {"first offset 0", make({'I', 'I', 42, 0, 0, 0, 0, 0}), false, false},
      {"first offset into the header", make({'I', 'I', 42, 0, 4, 0, 0, 0}), false, false},
      {"first offset at the end", make({'I', 'I', 42, 0, 40, 0, 0, 0}), false, false},
      {"truncated", {'I', 'I', 42, 0, 8}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TPgMemoryStream s(c.Bytes.data(), int64_t(c.Bytes.size()));
    TTIFFHeaderInfo h;
    EXPECT_EQ(ReadTIFFHeader(s, h), c.Ok);
    // The layout fields are compared for accepted headers only, so Big has no effect in the
    // rejected rows.
    if (c.Ok) {
      EXPECT_EQ(h.IsBigTIFF, c.Big);
      EXPECT_EQ(h.DataPosSize, c.Big ? 8 : 4);
    }
  }
}

// ---- Offsets beyond 32 bits ---------------------------------------------------

TEST(TiffContainerWide, VisitedOffsetsAreKeptWithAll64Bits) {
  // Directory 1 lies exactly 4 GiB after directory 0: keys cut to 32 bits
  // would take it for a loop.
  TiffBuilder b(true, true);
  // The low 32 bits of this offset are 16, the same as directory 0's offset.
  const int64_t d1 = (int64_t(1) << 32) + 16;
  auto d0 = b.AddDirectory({Width(b, 1)}, uint64_t(d1));
  b.SetFirst(d0);
  TiffBuilder one(true, true);
  one.AddDirectory({Width(one, 2)});
  // Drops the second builder's 16-byte header and keeps the bare directory. Its one SHORT is
  // stored inside the entry, so no offset in it needs adjusting after the move.
  std::vector<uint8_t> dir1(one.Bytes.begin() + 16, one.Bytes.end());
  pgtest::SparseStream s(d1 + int64_t(dir1.size()));
  // The test proves something only if directory 0 really starts at 16, so that is checked before
  // the walk.
  ASSERT_EQ(d0, 16u);
  s.Place(0, b.Bytes);
  s.Place(d1, dir1);
  TTIFFHeaderInfo h;
  ASSERT_TRUE(ReadTIFFHeader(s, h));
  TPgTIFFIFDReader r;
  r.Stream = &s;
  r.ApplyHeader(h);
  int32_t pages = 0;
  ASSERT_TRUE(r.ReadIFD(1, h.FirstIFD, pages));
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(r.ReadInteger(tifftag::ImageWidth, 0, 0), 2);
}

TEST(TiffContainerWide, BigEndianLongOffsetAbove2GiBStaysPositive) {
  TiffBuilder b(false, false);
  // Has the top bit of 32 set, so a signed 32-bit read would make the offset negative.
  const int64_t valuePos = 0x80000010;
  b.SetFirst(b.AddDirectory({Width(b, 1), TiffBuilder::Raw(tifftag::StripOffsets, tifftype::Long, 2,
                                                           uint64_t(valuePos))}));
  // Leaves room for exactly two LONGs. Their 8 bytes exceed the 4-byte value field, so the entry
  // holds an offset to them.
  pgtest::SparseStream s(valuePos + 8);
  s.Place(0, b.Bytes);
  // Big-endian 5 and 0x80000000; the second shows that the items, like the offset, are read as
  // unsigned.
  s.Place(valuePos, {0, 0, 0, 5, 0x80, 0, 0, 0});
  TTIFFHeaderInfo h;
  ASSERT_TRUE(ReadTIFFHeader(s, h));
  TPgTIFFIFDReader r;
  r.Stream = &s;
  r.ApplyHeader(h);
  int32_t pages = 0;
  ASSERT_TRUE(r.ReadIFD(0, h.FirstIFD, pages));
  EXPECT_EQ(r.GetDataPos(r.FindTAG(tifftag::StripOffsets)), valuePos);
  std::vector<int64_t> ar;
  ASSERT_EQ(r.ReadArrayIntegers(ar, tifftag::StripOffsets), 2);
  EXPECT_EQ(ar, (std::vector<int64_t>{5, 0x80000000}));
}

TEST(TiffContainerReader, StreamBaseShiftsEveryOffset) {
  TiffBuilder b(false, false);
  b.SetFirst(b.AddDirectory({Width(b, 1), b.Ascii(tifftag::Software, std::string("embedded\0", 9))}));
  // Twelve filler bytes stand before the TIFF data, whose offsets still count from its own header.
  // The reader must add 12 to each of them.
  std::vector<uint8_t> bytes(12, 'x');
  bytes.insert(bytes.end(), b.Bytes.begin(), b.Bytes.end());
  TPgMemoryStream s(bytes.data(), int64_t(bytes.size()));
  s.Seek(12);
  TPgTIFFIFDReader r;
  r.Stream = &s;
  r.StreamBase = 12;
  TTIFFHeaderInfo h;
  ASSERT_TRUE(ReadTIFFHeader(s, h, r.StreamBase));
  r.ApplyHeader(h);
  int32_t pages = 0;
  ASSERT_TRUE(r.ReadIFD(0, h.FirstIFD, pages));
  EXPECT_EQ(r.ReadString(tifftag::Software, true), "embedded");
  TPgTIFFIFDReader copy;
  // The text takes 9 bytes and doesn't fit the entry's 4-byte field. Reading it after r is cleared
  // therefore shows that the copy has its own entries as well as the stream and base it needs.
  copy.Assign(r);
  r.Clear();
  EXPECT_EQ(copy.ReadString(tifftag::Software, true), "embedded");
  EXPECT_EQ(r.NumTags(), 0);
}

TEST(TiffContainerReader, LargeRawValueGoesToTemporaryFileStream) {
  TiffBuilder b(true, false);
  // Three bytes over 1 MiB, a size at which the value is expected in a stream other than
  // TPgMemoryStream.
  std::string big(1048576 + 3, 'q');
  // One differing byte near the start makes shifted content fail the comparison, which a run of
  // equal letters would hide.
  big[5] = 'Z';
  b.SetFirst(b.AddDirectory({Width(b, 1), b.Ascii(tifftag::ICCProfile, big, tifftype::Undefined)}));
  Opened f(b.Bytes);
  ASSERT_TRUE(f.Load(0));
  auto s = f.Reader.ReadRawDataAsStream(tifftag::ICCProfile);
  ASSERT_TRUE(s);
  // A null result from the cast shows that the stream is not a memory stream.
  EXPECT_EQ(dynamic_cast<TPgMemoryStream*>(s.get()), nullptr);
  EXPECT_EQ(s->Position(), 0);
  ASSERT_EQ(s->Size(), int64_t(big.size()));
  std::string back(big.size(), '\0');
  ASSERT_TRUE(s->ReadExact(back.data(), int64_t(back.size())));
  EXPECT_EQ(back, big);
}

}  // namespace
