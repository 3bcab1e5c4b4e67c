// Directory writer: inline and out-of-line values, alignment, sorting,
// linking, short writes, and a file using every routine checked by libtiff.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/stream.h"
#include "tiff/ifd_reader.h"
#include "tiff/ifd_writer.h"
#include "tiff/tiff_types.h"
#include "tiff/tiff_util.h"
#include "tests/support/test_streams.h"

#ifdef __has_include
#if __has_include(<tiffio.h>)
#include <tiffio.h>
// Enables the libtiff test at the end of the file. The two conditions are nested because a
// preprocessor without __has_include could not parse both in one line.
#define PG_HAVE_LIBTIFF 1
#endif
#endif

using namespace pg;

namespace {

// Reads back directory 0 of a finished little-endian file.
struct ReadBack {
  // Keeps a pointer to s, so the stream must outlive this object. The header has to be applied
  // before Load, which depends on it to interpret directories; Ok tells whether the header was
  // readable.
  explicit ReadBack(TPgMemoryStream& s) {
    s.Seek(0);
    Reader.Stream = &s;
    Ok = ReadTIFFHeader(s, Header);
    Reader.ApplyHeader(Header);
  }
  // Follows the chain of directories from the header's first offset to number i, counted from 0,
  // and leaves the number of directories in Pages.
  bool Load(int32_t i) { return Reader.ReadIFD(i, Header.FirstIFD, Pages); }
  TTIFFHeaderInfo Header;
  TPgTIFFIFDReader Reader;
  int32_t Pages = 0;
  bool Ok = false;
};

// Writes a header, lets Fill add entries, writes the directory and links it.
template <class F>
void WriteOnePage(TPgMemoryStream& out, F&& Fill, bool& aborting) {
  TPgTIFFIFDWriter w;
  // The first-directory offset is written as 0 for now, because the directory's place is known
  // only after Fill has put its out-of-line values into the stream.
  TPgTIFFIFDWriter::WriteTIFFHeader(out, 0, aborting);
  w.WriteSingleLong(tifftag::ImageWidth, 1);
  Fill(w);
  int64_t dir = w.WriteDirectory(out, 0, aborting);
  // A failed assertion leaves this function before the link is written, but the calling test
  // carries on.
  ASSERT_GE(dir, 0);
  // Offset 4 is the header field that holds the position of the first directory in a classic TIFF
  // file.
  TPgTIFFIFDWriter::WriteLink(out, 4, uint32_t(dir), aborting);
}

TEST(TiffContainerWriter, StringsCarryTheirTerminator) {
  TPgMemoryStream out;
  bool aborting = false;
  WriteOnePage(
      out,
      [&](TPgTIFFIFDWriter& w) {
        // The terminator counts: "ABC" takes 4 bytes and just fits the entry's 4-byte value field,
        // while "ABCD" takes 5 and moves out of line.
        w.WriteString(out, 300, "ABC", aborting);
        w.WriteString(out, 301, "ABCD", aborting);
        w.WriteString(out, 302, "ABCDE", aborting);
        // An empty string adds no entry at all, which is why FindTag(303) gives -1 below.
        w.WriteString(out, 303, "", aborting);
        // The mini routines never leave the value field. "0230" fills it and has no room for a
        // terminator, "N" is stored with one as 2 bytes, and "abcdef" is cut to "abcd".
        w.WriteMiniString(304, "0230");
        w.WriteMiniString(305, "N");
        w.WriteMiniByteString(306, "abcdef");
        // Counts are in bytes of UTF-16 including a two-byte terminator: u"A" gives 4 and u"Wide"
        // gives (4 + 1) * 2 = 10.
        w.WriteWideString(out, 307, u"A", aborting);
        w.WriteWideString(out, 308, u"Wide", aborting);
        EXPECT_EQ(w.FindTag(303), -1);
        EXPECT_EQ(w.GetTag(w.FindTag(300)).DataNum, 4);
        EXPECT_FALSE(TPgTIFFIFDWriter::IsOutOfLine(w.GetTag(w.FindTag(300))));
        EXPECT_EQ(w.GetTag(w.FindTag(301)).DataNum, 5);
        EXPECT_TRUE(TPgTIFFIFDWriter::IsOutOfLine(w.GetTag(w.FindTag(301))));
        EXPECT_EQ(w.GetTag(w.FindTag(302)).DataNum, 6);
        EXPECT_EQ(w.GetTag(w.FindTag(304)).DataNum, 4);
        EXPECT_EQ(w.GetTag(w.FindTag(305)).DataNum, 2);
        EXPECT_EQ(w.GetTag(w.FindTag(306)).DataNum, 4);
        EXPECT_EQ(w.GetTag(w.FindTag(307)).DataNum, 4);
        EXPECT_EQ(w.GetTag(w.FindTag(308)).DataNum, 10);
      },
      aborting);
  ASSERT_FALSE(aborting);
  ReadBack rb(out);
  ASSERT_TRUE(rb.Ok && rb.Load(0));
  // With false the stored terminator stays in the result, with true it is dropped. The expected
  // string needs its explicit length, or it would end at the zero byte.
  EXPECT_EQ(rb.Reader.ReadString(300, false), std::string("ABC\0", 4));
  EXPECT_EQ(rb.Reader.ReadString(301, false), std::string("ABCD\0", 5));
  EXPECT_EQ(rb.Reader.ReadString(302, true), "ABCDE");
  EXPECT_EQ(rb.Reader.ReadString(304, false), "0230");
  EXPECT_EQ(rb.Reader.ReadString(305, true), "N");
  EXPECT_EQ(rb.Reader.ReadString(306, false), "abcd");
  EXPECT_EQ(rb.Reader.ReadWideString(307), u"A");
  EXPECT_EQ(rb.Reader.ReadWideString(308), u"Wide");
}

TEST(TiffContainerWriter, NumbersInlineWhenTheyFitElseOutOfLine) {
  TPgMemoryStream out;
  bool aborting = false;
  // A tag list passed to a write routine acts as a filter: 311 is in it and gets written, while
  // 310 and 312 are silently left out.
  const TPgTagList only = {311};
  WriteOnePage(
      out,
      [&](TPgTIFFIFDWriter& w) {
        w.WriteMultiShort(out, 300, std::array<uint16_t, 1>{7}, aborting);
        w.WriteMultiShort(out, 301, std::array<uint16_t, 2>{2, 65535}, aborting);
        w.WriteMultiShort(out, 302, std::array<uint16_t, 3>{8, 8, 8}, aborting);
        w.WriteMultiLongEx(out, 303, std::array<uint32_t, 1>{123456}, aborting);
        w.WriteMultiLongEx(out, 304, std::array<uint32_t, 2>{1, 0xFFFFFFFF}, aborting);
        w.WriteSingleRational(out, 305, 0.5, aborting);
        w.WriteSingleRational(out, 306, 72, aborting);
        // A negative value switches the entry type to SRational, since an unsigned Rational could
        // not hold the numerator -1.
        w.WriteSingleRational(out, 307, -0.25, aborting);
        w.WriteMultiRational(out, 308, std::array<double, 3>{1.0 / 3, 300, 0.1}, aborting);
        w.WriteSingleShort(310, 5, &only);
        w.WriteSingleShort(311, 6, &only);
        w.WriteSingleRational(out, 312, 1, aborting, &only);
        w.WriteSingleByte(313, 200);
        w.WriteSingleUndefined(314, 9);
        w.AddTag(315, tifftype::Long, 1, 77);
        // Two shorts share the 4-byte field, the first in the low half as little-endian order
        // requires: 2 + 65535 * 65536.
        EXPECT_EQ(w.GetTag(w.FindTag(301)).DataPos, 2u + 65536u * 65535u);
        EXPECT_FALSE(TPgTIFFIFDWriter::IsOutOfLine(w.GetTag(w.FindTag(303))));
        EXPECT_EQ(w.FindTag(310), -1);
        EXPECT_EQ(w.FindTag(312), -1);
        EXPECT_EQ(w.GetTag(w.FindTag(307)).DataType, tifftype::SRational);
        EXPECT_EQ(w.GetTag(w.FindTag(305)).DataType, tifftype::Rational);
      },
      aborting);
  ASSERT_FALSE(aborting);
  ReadBack rb(out);
  ASSERT_TRUE(rb.Load(0));
  const TPgTIFFIFDReader& r = rb.Reader;
  std::vector<int64_t> ar;
  EXPECT_EQ(r.ReadInteger(300, 0, 0), 7);
  EXPECT_EQ(r.ReadArrayIntegers(ar, 301), 2);
  EXPECT_EQ(ar, (std::vector<int64_t>{2, 65535}));
  EXPECT_EQ(r.ReadArrayIntegers(ar, 302), 3);
  EXPECT_EQ(r.ReadInteger(303, 0, 0), 123456);
  // The largest 32-bit value must come back as 4294967295 and not be sign-extended to -1.
  EXPECT_EQ(r.ReadInteger(304, 1, 0), 0xFFFFFFFF);
  auto item = [&](uint16_t tag, int i) { return r.GetItem(r.FindTAG(tag), i); };
  // A raw rational item packs the numerator in the low 32 bits and the denominator in the high 32,
  // so 0.5 = 1/2 reads as 2 << 32 | 1.
  EXPECT_EQ(item(305, 0), (int64_t(2) << 32) | 1);
  EXPECT_EQ(item(306, 0), (int64_t(1) << 32) | 72);
  EXPECT_EQ(r.ReadDouble(307, 0, 0), -0.25);
  // The numerator -1 shows up as its 32-bit pattern 0xFFFFFFFF and must not spill into the
  // denominator 4 above it.
  EXPECT_EQ(item(307, 0), (int64_t(4) << 32) | 0xFFFFFFFF);
  EXPECT_EQ(item(308, 0), (int64_t(3) << 32) | 1);
  EXPECT_EQ(r.ReadDouble(308, 1, 0), 300);
  EXPECT_NEAR(r.ReadDouble(308, 2, 0), 0.1, 1e-9);
  EXPECT_EQ(r.ReadInteger(311, 0, 0), 6);
  EXPECT_EQ(r.ReadInteger(313, 0, 0), 200);
  EXPECT_EQ(r.ReadInteger(314, 0, 0), 9);
  EXPECT_EQ(r.ReadInteger(315, 0, 0), 77);
}

TEST(TiffContainerWriter, DirectoryIsSortedAlignedAndLinked) {
  TPgMemoryStream out;
  bool aborting = false;
  TPgTIFFIFDWriter::WriteTIFFHeader(out, 0, aborting);
  const uint8_t strip[3] = {1, 2, 3};  // odd: the stream is at an odd offset next
  out.Write(strip, 3);
  TPgTIFFIFDWriter w;
  // Added out of order on purpose, as tags 256, 259 and 254; TIFF wants directory entries in
  // ascending order.
  w.WriteSingleLong(tifftag::ImageWidth, 3);
  w.WriteSingleShort(tifftag::Compression, 1);
  w.WriteSingleLong(tifftag::NewSubfileType, 0);
  // The 8-byte header and 3 strip bytes end at 11, so one byte of padding brings the stream to 12.
  EXPECT_EQ(AlignStreamToWord(out, aborting), 12);
  EXPECT_EQ(out.Size(), 12);  // one zero byte inserted
  EXPECT_EQ(out.Data()[11], 0);
  EXPECT_EQ(AlignStreamToWord(out, aborting), 12);  // already even: nothing written
  out.Write(strip, 1);
  int64_t d0 = w.WriteDirectory(out, 0, aborting);
  // The extra byte put the stream at 13, and WriteDirectory aligns by itself before writing, hence
  // 14.
  EXPECT_EQ(d0, 14);
  // Sorting is done in the writer's own list, so an index obtained before WriteDirectory may name
  // another entry afterwards.
  EXPECT_EQ(w.GetTag(0).IdTag, tifftag::NewSubfileType);
  EXPECT_EQ(w.GetTag(2).IdTag, tifftag::Compression);
  TPgTIFFIFDWriter::WriteLink(out, 4, uint32_t(d0), aborting);
  EXPECT_EQ(out.Position(), out.Size());  // the link write returns to where it was
  // A second page linked from the first one's next field.
  out.Write(strip, 1);
  TPgTIFFIFDWriter w2;
  w2.WriteSingleLong(tifftag::ImageWidth, 9);
  int64_t d1 = w2.WriteDirectory(out, 0, aborting);
  EXPECT_EQ(d1 % 2, 0);
  // Must be asked of w, whose directory starts at d0: the next field follows the 2-byte count and
  // its three 12-byte entries, at 14 + 38 = 52.
  TPgTIFFIFDWriter::WriteLink(out, w.NextFieldPosition(d0), uint32_t(d1), aborting);
  ASSERT_FALSE(aborting);
  ReadBack rb(out);
  ASSERT_TRUE(rb.Load(1));
  EXPECT_EQ(rb.Pages, 2);
  EXPECT_EQ(rb.Reader.ReadInteger(tifftag::ImageWidth, 0, 0), 9);
}

TEST(TiffContainerWriter, ShortWritesSetTheAbortFlagAndWritingGoesOn) {
  // The budgets run out at different points: 0 and 3 within the 8-byte header, 9 and 20 within the
  // 21 bytes of the string that follows it.
  for (int64_t budget : {0, 3, 9, 20}) {
    SCOPED_TRACE(budget);
    pgtest::TBudgetStream out(budget);
    bool aborting = false;
    TPgTIFFIFDWriter w;
    TPgTIFFIFDWriter::WriteTIFFHeader(out, 0, aborting);
    w.WriteString(out, 300, "a long enough string", aborting);
    w.WriteSingleRational(out, 301, 1.5, aborting);
    w.WriteDirectory(out, 0, aborting);
    EXPECT_TRUE(aborting);
    // Entries are still recorded after a failed write, so callers have to look at the flag and not
    // at the directory's contents.
    EXPECT_EQ(w.Count(), 2);
  }
}

TEST(TiffContainerWriter, WriteStreamCopiesFromTheStart) {
  TPgMemoryStream src;
  const char text[] = "stream contents";
  // The length 15 leaves out the literal's terminator, so the value read back has none either.
  src.Write(text, 15);  // left at its end
  TPgMemoryStream tiny;
  tiny.Write("ab", 2);
  TPgMemoryStream out;
  bool aborting = false;
  WriteOnePage(
      out,
      [&](TPgTIFFIFDWriter& w) {
        // The copy has to rewind src itself; going on from the current position would store
        // nothing.
        w.WriteStream(out, 300, tifftype::Undefined, &src, aborting);
        w.WriteStream(out, 301, tifftype::Byte, &tiny, aborting);
        w.WriteStream(out, 302, tifftype::Byte, nullptr, aborting);
        // The entry count is in units of the type, not bytes: 6 bytes as Short make 3 values, low
        // byte first.
        w.WriteArrayOfByte(out, 303, tifftype::Short, std::array<uint8_t, 6>{1, 0, 2, 0, 3, 0}, aborting);
        w.WriteArrayOfByte(out, 304, tifftype::Byte, std::span<const uint8_t>(), aborting);
        EXPECT_EQ(w.FindTag(302), -1);
        EXPECT_EQ(w.FindTag(304), -1);
      },
      aborting);
  ASSERT_FALSE(aborting);
  ReadBack rb(out);
  ASSERT_TRUE(rb.Load(0));
  EXPECT_EQ(rb.Reader.ReadString(300, false), "stream contents");
  EXPECT_EQ(rb.Reader.ReadString(301, false), "ab");
  std::vector<int64_t> ar;
  EXPECT_EQ(rb.Reader.ReadArrayIntegers(ar, 303), 3);
  EXPECT_EQ(ar, (std::vector<int64_t>{1, 2, 3}));
}

TEST(TiffContainerWriter, ShiftMovesOnlyOutOfLineOffsets) {
  TPgMemoryStream values;
  bool aborting = false;
  TPgTIFFIFDWriter w;
  w.WriteSingleLong(300, 5);
  // Values go to a stream of their own here, so their offsets are relative to it until the shift
  // adds the place where that block ends up.
  w.WriteString(values, 301, "out of line", aborting);
  uint32_t before = w.GetTag(1).DataPos;
  EXPECT_TRUE(w.ShiftOutOfLineOffsets(1000));
  EXPECT_EQ(w.GetTag(0).DataPos, 5u);
  EXPECT_EQ(w.GetTag(1).DataPos, before + 1000);
  // A shift by 2^32 would not fit a 32-bit offset. The call reports false and leaves the entries
  // as they were, as the next check shows.
  EXPECT_FALSE(w.ShiftOutOfLineOffsets(int64_t(1) << 32));
  EXPECT_EQ(w.GetTag(1).DataPos, before + 1000);
}

#ifdef PG_HAVE_LIBTIFF

// Runs cmd through the shell, so redirections in it work, and returns its standard output. The
// exit status is not passed on, and a failed popen comes back as text that makes the callers'
// checks fail.
std::string RunCapture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Two RGB pages; page 0 uses every routine of the directory writer on tags
// libtiff knows with types it accepts.
void WriteEveryRoutineFile(TPgStream& out, bool& aborting) {
  TPgTIFFIFDWriter::WriteTIFFHeader(out, 0, aborting);
  std::vector<uint8_t> pixels(15, 0x80);  // one 5 x 1 RGB row per strip: odd length
  std::array<uint32_t, 3> offsets{}, counts{};
  for (int i = 0; i < 3; ++i) {
    // Taken before the write, since the position afterwards is already the next strip's. The
    // 15-byte strips follow each other unpadded, so the second starts at an odd offset.
    offsets[size_t(i)] = uint32_t(out.Position());
    counts[size_t(i)] = 15;
    out.Write(pixels.data(), 15);
  }
  TPgTIFFIFDWriter w;
  w.AddTag(tifftag::NewSubfileType, tifftype::Long, 1, 0);
  w.WriteSingleLong(tifftag::ImageWidth, 5);
  w.WriteSingleShort(tifftag::ImageLength, 3);
  w.WriteMultiShort(out, tifftag::BitsPerSample, std::array<uint16_t, 3>{8, 8, 8}, aborting);
  w.WriteSingleShort(tifftag::Compression, 1);
  w.WriteSingleShort(tifftag::PhotometricInterpretation, 2);
  w.WriteSingleByte(tifftag::Threshholding, 1);
  w.WriteMiniString(tifftag::DocumentName, "Doc");
  w.WriteString(out, tifftag::ImageDescription, "Odd-length description", aborting);
  w.WriteMultiLongEx(out, tifftag::StripOffsets, offsets, aborting);
  w.WriteSingleShort(tifftag::SamplesPerPixel, 3);
  w.WriteSingleShort(tifftag::RowsPerStrip, 1);
  w.WriteMultiLongEx(out, tifftag::StripByteCounts, counts, aborting);
  w.WriteSingleRational(out, tifftag::XResolution, 300, aborting);
  w.WriteSingleRational(out, tifftag::YResolution, 72.5, aborting);
  w.WriteSingleShort(tifftag::PlanarConfiguration, 1);
  w.WriteSingleShort(tifftag::ResolutionUnit, 2);
  w.WriteMultiShort(out, tifftag::PageNumber, std::array<uint16_t, 2>{0, 2}, aborting);
  w.WriteString(out, tifftag::Software, "Pg", aborting);
  w.WriteString(out, tifftag::Artist, "Someone", aborting);
  w.WriteMultiRational(out, tifftag::WhitePoint, std::array<double, 2>{0.3127, 0.329}, aborting);
  w.WriteMiniByteString(tifftag::XMP, "<x/>");
  w.WriteWideString(out, tifftag::IPTC, u"Wide", aborting);
  w.WriteArrayOfByte(out, tifftag::ICCProfile, tifftype::Undefined, std::vector<uint8_t>(11, 7), aborting);
  TPgMemoryStream ps;
  ps.Write("8BIMxxxxx", 9);
  w.WriteStream(out, tifftag::PhotoshopImageResources, tifftype::Byte, &ps, aborting);
  w.WriteSingleUndefined(tifftag::PhotoshopImageSourceData, 3);
  // Must come after the value routines above: they append their out-of-line data to the same
  // stream, and the directory stores the resulting offsets.
  int64_t d0 = w.WriteDirectory(out, 0, aborting);
  TPgTIFFIFDWriter::WriteLink(out, 4, uint32_t(d0), aborting);

  out.Write(pixels.data(), 3);  // page 1: a single 1 x 1 strip
  TPgTIFFIFDWriter w1;
  w1.WriteSingleLong(tifftag::ImageWidth, 1);
  w1.WriteSingleLong(tifftag::ImageLength, 1);
  w1.WriteMultiShort(out, tifftag::BitsPerSample, std::array<uint16_t, 3>{8, 8, 8}, aborting);
  w1.WriteSingleShort(tifftag::Compression, 1);
  w1.WriteSingleShort(tifftag::PhotometricInterpretation, 2);
  w1.WriteSingleShort(tifftag::SamplesPerPixel, 3);
  w1.WriteMultiLongEx(out, tifftag::StripOffsets, std::array<uint32_t, 1>{uint32_t(out.Position() - 3)}, aborting);
  w1.WriteMultiLongEx(out, tifftag::StripByteCounts, std::array<uint32_t, 1>{3}, aborting);
  int64_t d1 = w1.WriteDirectory(out, 0, aborting);
  TPgTIFFIFDWriter::WriteLink(out, w.NextFieldPosition(d0), uint32_t(d1), aborting);
}

TEST(TiffContainerWriterLibtiff, EveryRoutinePassesTiffinfoWithEvenOffsets) {
  // mkstemps replaces the X characters in place, so this must be a writable array; the 4 passed to
  // it is the length of ".tif".
  char path[] = "/tmp/pg_container_XXXXXX.tif";
  int fd = mkstemps(path, 4);
  ASSERT_GE(fd, 0);
  bool aborting = false;
  {
    // The inner scope ends the output stream before tiffinfo and the readers below open the same
    // path.
    TPgFileStream out(fd);
    WriteEveryRoutineFile(out, aborting);
  }
  ASSERT_FALSE(aborting);
  // The order of redirections matters: stderr is first sent to the pipe, then stdout is discarded,
  // so only warnings and errors are captured. With -D the image data is read as well.
  std::string err = RunCapture(std::string("tiffinfo -D ") + path + " 2>&1 >/dev/null");
  EXPECT_EQ(err, "");
  std::string info = RunCapture(std::string("tiffinfo ") + path + " 2>/dev/null");
  EXPECT_NE(info.find("Odd-length description"), std::string::npos) << info;
  EXPECT_NE(info.find("Artist: Someone"), std::string::npos) << info;
  EXPECT_NE(info.find("Page Number: 0-2"), std::string::npos) << info;

  // Every directory and every out-of-line value sits at an even offset.
  TPgFileStream in(path, TPgFileStream::Mode::Read);
  TTIFFHeaderInfo h;
  ASSERT_TRUE(ReadTIFFHeader(in, h));
  EXPECT_EQ(h.FirstIFD % 2, 0);
  TPgTIFFIFDReader r;
  r.Stream = &in;
  r.ApplyHeader(h);
  int32_t pages = 0;
  for (int32_t page = 0; page < 2; ++page) {
    ASSERT_TRUE(r.ReadIFD(page, h.FirstIFD, pages));
    EXPECT_EQ(pages, 2);
    int outOfLine = 0;
    for (int32_t i = 0; i < r.NumTags(); ++i) {
      // Inline entries hold the value itself in the field, so evenness means nothing for them; 5
      // is a valid width.
      if (r.IsInline(i)) continue;
      ++outOfLine;
      EXPECT_EQ(r.GetDataPos(i) % 2, 0) << "tag " << r.GetTag(i).IdTag;
    }
    // Page 0 has BitsPerSample, ImageDescription, both strip arrays, both resolutions, Artist,
    // WhitePoint, IPTC, ICCProfile and the Photoshop resources out of line. On page 1 only the
    // three BitsPerSample shorts exceed 4 bytes. Adding or lengthening a value in
    // WriteEveryRoutineFile changes these numbers.
    EXPECT_EQ(outOfLine, page == 0 ? 11 : 1);
  }
  std::vector<int64_t> strips;
  ASSERT_TRUE(r.ReadIFD(0, h.FirstIFD, pages));
  r.ReadArrayIntegers(strips, tifftag::StripOffsets);
  EXPECT_EQ(strips, (std::vector<int64_t>{8, 23, 38}));  // strips are not aligned
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(path, "r");
  ASSERT_NE(t, nullptr);
  float xres = 0, yres = 0;
  // libtiff hands back a pointer into memory owned by the open handle, so the white point must be
  // checked before TIFFClose.
  float* white = nullptr;
  EXPECT_TRUE(TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres));
  EXPECT_TRUE(TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres));
  EXPECT_TRUE(TIFFGetField(t, TIFFTAG_WHITEPOINT, &white));
  EXPECT_EQ(xres, 300.f);
  // Compared exactly because 72.5 is 145/2 and a float holds it without rounding; the white point
  // needs a tolerance.
  EXPECT_EQ(yres, 72.5f);
  EXPECT_NEAR(white[0], 0.3127, 1e-6);
  EXPECT_EQ(TIFFNumberOfDirectories(t), 2);
  TIFFClose(t);
  unlink(path);
}

#endif  // PG_HAVE_LIBTIFF

}  // namespace
