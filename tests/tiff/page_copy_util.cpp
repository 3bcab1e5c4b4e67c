/*
 * Writes small TIFF files through libtiff, copies their pages in memory and compares source and
 * copy by what libtiff prints of the tags and by the raw strip or tile bytes. Files travel as byte
 * vectors; a TempTiff puts them on disk where libtiff needs a path. Without tiffio.h the libtiff
 * functions give empty results or -1, and ExpectSameDirectory then fails at its first check.
 */
#include "tests/tiff/page_copy_util.h"

#include "base/stream.h"
#include "tiff/directory_index.h"
#include "tiff/write/tiff_file_writer.h"

#include <gtest/gtest.h>

#if __has_include(<tiffio.h>)
#include <tiffio.h>
#define PG_HAVE_LIBTIFF 1
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <unistd.h>

namespace pgtest {

// mkstemp fills in the X letters in place, so the template goes into a writable, zero-terminated
// buffer and the path is taken from it afterwards. The descriptor is closed at once because Store
// and libtiff open the file by path. An empty TMPDIR counts as unset.
TempTiff::TempTiff() {
  const char* dir = std::getenv("TMPDIR");
  std::string tmpl = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/pgcopyXXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  const int fd = mkstemp(buf.data());
  if (fd >= 0) ::close(fd);
  fPath = buf.data();
}

TempTiff::TempTiff(const std::vector<uint8_t>& Bytes) : TempTiff() { Store(Bytes); }

TempTiff::~TempTiff() { ::unlink(fPath.c_str()); }

void TempTiff::Store(const std::vector<uint8_t>& Bytes) const {
  FILE* f = std::fopen(fPath.c_str(), "wb");
  if (f == nullptr) return;
  if (!Bytes.empty()) std::fwrite(Bytes.data(), 1, Bytes.size(), f);
  std::fclose(f);
}

#ifdef PG_HAVE_LIBTIFF

namespace {

// libtiff's handlers are global to the process, and a null one drops the messages. The users hold
// it as a function-local static, so it acts on their first call and nothing is put back.
struct Quiet {
  Quiet() {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
  }
};

// Lines that name offsets differ between a page and its copy by design.
bool HoldsOffset(const std::string& l) {
  for (const char* s : {"TIFF Directory at offset", "Page Number", "SubIFD", "EXIFIFD", "GPSIFD",
                        "Exif IFD", "GPS IFD", "Interoperability", "InteroperabilityIFD"})
    if (l.find(s) != std::string::npos) return true;
  return false;
}

std::vector<std::string> PrintedLines(TIFF* t) {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  if (f == nullptr) return {};
  TIFFPrintDirectory(t, f, TIFFPRINT_COLORMAP | TIFFPRINT_JPEGQTABLES | TIFFPRINT_JPEGACTABLES |
                               TIFFPRINT_JPEGDCTABLES | TIFFPRINT_CURVES);
  // open_memstream settles text and size at the close, so the string is built only after it; the
  // buffer must then be freed here.
  std::fclose(f);
  std::vector<std::string> lines;
  std::istringstream in(std::string(text, size));
  std::free(text);
  for (std::string l; std::getline(in, l);)
    if (!HoldsOffset(l)) lines.push_back(l);
  return lines;
}

std::vector<std::vector<uint8_t>> RawBlocks(TIFF* t) {
  std::vector<std::vector<uint8_t>> out;
  const bool tiled = TIFFIsTiled(t) != 0;
  const uint32_t n = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  uint64_t* counts = nullptr;
  if (!TIFFGetField(t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || counts == nullptr)
    return out;
  for (uint32_t s = 0; s < n; ++s) {
    std::vector<uint8_t> b(size_t(counts[s]));
    tmsize_t got = b.empty() ? 0
                   : tiled   ? TIFFReadRawTile(t, s, b.data(), tmsize_t(b.size()))
                             : TIFFReadRawStrip(t, s, b.data(), tmsize_t(b.size()));
    // A block that cannot be read stays in the list as an empty one, so index s still means strip
    // or tile s.
    b.resize(got < 0 ? 0 : size_t(got));
    out.push_back(std::move(b));
  }
  return out;
}

void ReadInto(TIFF* t, LibtiffDirectory& d) {
  d.Ok = true;
  d.Lines = PrintedLines(t);
  d.Raw = RawBlocks(t);
  uint16_t pn = 0, pc = 0;
  if (TIFFGetField(t, TIFFTAG_PAGENUMBER, &pn, &pc)) {
    d.PageNumber = pn;
    d.PageCount = pc;
  }
}

}  // namespace

// Everything the page itself holds is fetched first, because reading the EXIF, GPS or a
// sub-directory makes that one the handle's current directory. From then on the page's tags are
// out of reach and only the saved offsets are used.
LibtiffDirectory ReadLibtiffDirectory(const std::string& Path, int Page) {
  static Quiet quiet;
  LibtiffDirectory d;
  TIFF* t = TIFFOpen(Path.c_str(), "r");
  if (t == nullptr) return d;
  if (!TIFFSetDirectory(t, tdir_t(Page))) {
    TIFFClose(t);
    return d;
  }
  ReadInto(t, d);
  uint64_t exif = 0, gps = 0;
  std::vector<uint64_t> subs;
  d.HasExif = TIFFGetField(t, TIFFTAG_EXIFIFD, &exif) != 0;
  d.HasGps = TIFFGetField(t, TIFFTAG_GPSIFD, &gps) != 0;
  uint16_t nsub = 0;
  uint64_t* sub = nullptr;
  // Copied, since the array belongs to libtiff and goes when another directory is loaded.
  if (TIFFGetField(t, TIFFTAG_SUBIFD, &nsub, &sub) && sub != nullptr) subs.assign(sub, sub + nsub);
  if (d.HasExif && TIFFReadEXIFDirectory(t, exif)) d.Exif = PrintedLines(t);
  if (d.HasGps && TIFFReadGPSDirectory(t, gps)) d.Gps = PrintedLines(t);
  for (uint64_t off : subs) {
    LibtiffDirectory s;
    if (TIFFSetSubDirectory(t, off)) ReadInto(t, s);
    d.SubIFDs.push_back(std::move(s));
  }
  TIFFClose(t);
  return d;
}

int LibtiffPageCount(const std::string& Path) {
  static Quiet quiet;
  TIFF* t = TIFFOpen(Path.c_str(), "r");
  if (t == nullptr) return -1;
  const int n = TIFFNumberOfDirectories(t);
  TIFFClose(t);
  return n;
}

namespace {

void WriteImage(TIFF* t, const FixtureOptions& o, int w, int h, int seed) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, o.Planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, o.Compression);
  // The quality is a setting of the JPEG codec, so libtiff accepts it only after COMPRESSION has
  // selected that codec.
  if (o.Compression == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGQUALITY, 80);
  if (o.Tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
  }
  // Separate planes take three passes of one sample, contiguous data one pass of three. p + c is
  // the channel in both, so the two layouts hold the same pixels. Seed 1, x 1, y 2, channel 1
  // gives 7 + 26 + 50 + 31 = 114; larger sums wrap at 256.
  const int planes = o.Planar ? 3 : 1, spp = o.Planar ? 1 : 3;
  auto value = [&](int x, int y, int c) { return uint8_t((x * 7 + y * 13 + c * 50 + seed * 31) & 0xFF); };
  if (o.Tiled) {
    std::vector<uint8_t> tile(size_t(16 * 16 * spp));
    for (int p = 0; p < planes; ++p)
      for (int ty = 0; ty < h; ty += 16)
        for (int tx = 0; tx < w; tx += 16) {
          // Edge tiles are filled whole, the pattern running on past the image: 37 x 23 takes
          // tiles at x 0, 16, 32 and y 0, 16, six per plane.
          for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
              for (int c = 0; c < spp; ++c) tile[size_t((y * 16 + x) * spp + c)] = value(tx + x, ty + y, p + c);
          TIFFWriteTile(t, tile.data(), uint32_t(tx), uint32_t(ty), 0, uint16_t(p));
        }
  } else {
    std::vector<uint8_t> row(size_t(w * spp));
    for (int p = 0; p < planes; ++p)
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < spp; ++c) row[size_t(x * spp + c)] = value(x, y, p + c);
        TIFFWriteScanline(t, row.data(), uint32_t(y), uint16_t(p));
      }
  }
}

}  // namespace

std::vector<uint8_t> WriteLibtiffFixture(const FixtureOptions& o) {
  static Quiet quiet;
  TempTiff file;
  TIFF* t = TIFFOpen(file.Path().c_str(), o.Mode);
  if (t == nullptr) return {};
  const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>page</x:xmpmeta>";
  const std::vector<uint8_t> icc(132, 7), photoshop(40, 9);
  const std::vector<uint32_t> iptc = {0x1C020000u, 0x0004414Eu, 0x01020304u};
  for (int p = 0; p < o.Pages; ++p) {
    if (o.SubIFD && p == 0) {
      // The zero is a placeholder: libtiff makes the next directory written after this page its
      // SubIFD and fills in the offset. The reduced image must therefore follow directly, or the
      // next page would be taken for it.
      uint64_t sub[1] = {0};
      TIFFSetField(t, TIFFTAG_SUBIFD, 1, sub);
    }
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, p, o.Pages);
    TIFFSetField(t, TIFFTAG_SOFTWARE, "fixture writer");
    TIFFSetField(t, TIFFTAG_DATETIME, "2026:12:25 10:00:00");
    TIFFSetField(t, TIFFTAG_ARTIST, "A. Scanner");
    TIFFSetField(t, TIFFTAG_XMLPACKET, uint32_t(xmp.size()), xmp.data());
    TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    TIFFSetField(t, TIFFTAG_PHOTOSHOP, uint32_t(photoshop.size()), photoshop.data());
    TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, uint32_t(iptc.size()), iptc.data());
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 150.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Stripped pages grow by a column each (37, 38, 39), so mixed-up pages differ in their tags
    // too.
    WriteImage(t, o, 37 + (o.Tiled ? 0 : p), 23, p);
    TIFFWriteDirectory(t);
    if (o.SubIFD && p == 0) {
      TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
      WriteImage(t, o, 19, 12, 9);
      TIFFWriteDirectory(t);
    }
  }
  TIFFClose(t);
  FILE* f = std::fopen(file.Path().c_str(), "rb");
  std::vector<uint8_t> bytes;
  if (f == nullptr) return bytes;
  // c is an int so that a 0xFF byte is not mistaken for EOF.
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(uint8_t(c));
  std::fclose(f);
  return bytes;
}

#else

LibtiffDirectory ReadLibtiffDirectory(const std::string&, int) { return {}; }
int LibtiffPageCount(const std::string&) { return -1; }
std::vector<uint8_t> WriteLibtiffFixture(const FixtureOptions&) { return {}; }

#endif

// The emptiness checks keep two failed readings from passing as equal. A failed ASSERT leaves only
// this function, so the calling test goes on; the one on the SubIFD counts guards the indexing in
// the loop below.
void ExpectSameDirectory(const LibtiffDirectory& a, const LibtiffDirectory& b) {
  ASSERT_TRUE(a.Ok);
  ASSERT_TRUE(b.Ok);
  ASSERT_FALSE(a.Lines.empty());
  ASSERT_FALSE(a.Raw.empty());
  EXPECT_EQ(a.Lines, b.Lines);
  EXPECT_EQ(a.Raw, b.Raw);
  EXPECT_EQ(a.HasExif, b.HasExif);
  EXPECT_EQ(a.HasGps, b.HasGps);
  EXPECT_EQ(a.Exif, b.Exif);
  EXPECT_EQ(a.Gps, b.Gps);
  ASSERT_EQ(a.SubIFDs.size(), b.SubIFDs.size());
  for (size_t s = 0; s < a.SubIFDs.size(); ++s) {
    EXPECT_EQ(a.SubIFDs[s].Lines, b.SubIFDs[s].Lines);
    EXPECT_EQ(a.SubIFDs[s].Raw, b.SubIFDs[s].Raw);
  }
}

// Failure must be empty on entry: the page loop runs only while it is, so text left from an
// earlier call would stop all copying. After a failed page the result still holds what was written
// up to then, so callers have to look at Failure, not at the size.
std::vector<uint8_t> CopyAll(const std::vector<uint8_t>& Source, const pg::TTIFFTargetLayout& Layout,
                             std::string& Failure) {
  pg::TPgMemoryStream src(Source.data(), int64_t(Source.size()));
  pg::TPgTiffDirectoryIndex index;
  if (!index.Build(src)) {
    Failure = "not a TIFF";
    return {};
  }
  pg::TPgMemoryStream out;
  pg::TPgTIFFFileWriter w(out, Layout);
  if (!w.Begin()) Failure = "header";
  for (int32_t p = 0; p < index.PageCount() && Failure.empty(); ++p) {
    pg::TTIFFCopyResult r = w.CopyStoredPage(src, index.Header(), index.StreamBase(), index.PageOffset(p), p,
                                             index.PageCount());
    if (!r.Copied()) Failure = "page " + std::to_string(p) + ": " + r.Reason;
  }
  return out.Bytes();
}

}  // namespace pgtest
