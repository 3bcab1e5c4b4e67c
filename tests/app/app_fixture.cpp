/*
 * Gives tests small TIFF files to open, a window to open them in and plain values to compare
 * afterwards. WindowTest makes a folder and a form for each test; OpenThreePages writes a document
 * there and hands it to Open, which queues the name, runs the command and waits for its job.
 * DocumentState then collects PageState for each page in order, so two snapshots can be compared
 * with ==. The writers that use libtiff become stubs returning false without PG_HAVE_LIBTIFF, so
 * callers must check their result.
 */
#include "tests/app/app_fixture.h"

#include <cstdio>
#include <cstring>

#include "io/thumblist.h"

#ifdef PG_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace pgtest {

namespace fs = std::filesystem;

TPageState PageState(pg::TPgThumbList& Doc, int Index) {
  TPageState s;
  pg::TPgBitmap b;
  Doc.CopyToPgBitmap(Index, b);
  s.Width = b.Width();
  s.Height = b.Height();
  s.Format = int(b.PixelFormat());
  // Counts only the bytes that hold pixels, so padding after a row cannot make equal pages differ:
  // 10 pixels at 1 bit give (10 + 7) / 8 = 2 bytes.
  const size_t row = size_t((int64_t(b.Width()) * b.BitCount() + 7) / 8);
  for (int y = 0; y < b.Height(); ++y) {
    const unsigned char* p = b.Scanline(y);
    s.Pixels.insert(s.Pixels.end(), p, p + row);
  }
  // Indices alone do not fix the colours, so the palette is appended; pages with equal indices but
  // different palettes then compare unequal.
  if (b.PixelFormat() == pg::pg8p)
    for (int i = 0; i < b.PaletteLength(); ++i) {
      const pg::TRGB c = b.Palette(i);
      s.Pixels.insert(s.Pixels.end(), {c.r, c.g, c.b});
    }
  const pg::TIOParams& p = *Doc.Frames().GetParams(Index);
  s.Bits = p.BitsPerSample;
  s.Samples = p.SamplesPerPixel;
  s.Compression = int(p.TIFF_Compression);
  s.DpiX = p.DpiX();
  s.DpiY = p.DpiY();
  return s;
}

std::vector<TPageState> DocumentState(pg::TPgThumbList& Doc) {
  std::vector<TPageState> out;
  for (int i = 0; i < Doc.ImageCount(); ++i) out.push_back(PageState(Doc, i));
  return out;
}

// One io object carries every page: the first creates the file, later ones are inserted at their
// own index. An empty Bilevel writes no file.
void WriteDocument(const std::string& Path, const std::vector<bool>& Bilevel, int Width, int Height) {
  pg::TPgImageIO io;
  for (size_t i = 0; i < Bilevel.size(); ++i) {
    pg::TPgBitmap& b = *io.Bitmap();
    if (Bilevel[i]) {
      b.Allocate(Width, Height, pg::pg1g, 1);
      for (int y = 0; y < Height; y += 3)
        for (int x = 0; x < Width / 2; ++x) b.SetPixels(x, y, pg::TRGB{0, 0, 0});
      io.Params().BitsPerSample = 1;
      io.Params().SamplesPerPixel = 1;
    } else {
      // Fill and marked row both depend on i, so the colour pages of a small document differ and a
      // swapped or lost page shows up.
      b.Allocate(Width, Height, pg::pg24RGB, double(0x204060 + int(i) * 0x10));
      for (int x = 0; x < Width; ++x) b.SetPixels(x, int(i) % Height, pg::TRGB{uint8_t(x), 200, uint8_t(i * 40)});
      io.Params().BitsPerSample = 8;
      io.Params().SamplesPerPixel = 3;
    }
    io.Params().TIFF_Compression = pg::ioTIFF_LZW;
    // The two resolutions differ on purpose: a quarter turn must swap them, which equal values
    // would hide.
    io.Params().UpdateDpi(200, 100);
    io.Params().SetImageIndex(int(i));
    if (i == 0) io.SaveToFileTIFF(Path);
    else io.InsertToFileTIFF(Path);
  }
}

bool WriteFaxPages(const std::string& Path, int Pages) {
#ifndef PG_HAVE_LIBTIFF
  (void)Path;
  (void)Pages;
  return false;
#else
  TIFF* t = TIFFOpen(Path.c_str(), "w");
  if (t == nullptr) return false;
  constexpr uint32_t kW = 256, kH = 128;
  std::vector<uint8_t> rows(kW / 8 * kH, 0xFF);
  // Bars cover bytes 2 to 29 of each 32-byte row, pixels 16 to 239, leaving a white margin.
  for (uint32_t y = 10; y < kH - 10; y += 6)
    for (uint32_t x = 2; x < kW / 8 - 2; ++x) rows[y * (kW / 8) + x] = 0x00;
  bool ok = true;
  for (int p = 0; p < Pages && ok; ++p) {
    // TIFFWriteDirectory starts a fresh directory, so the tags are set again for each page.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // One strip holds the whole page, which lets a single write of strip 0 store all 128 rows.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kH);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, p, Pages);
    ok = TIFFWriteEncodedStrip(t, 0, rows.data(), tmsize_t(rows.size())) >= 0 && TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return ok;
#endif
}

bool WriteColourPages(const std::string& Path, int Pages, int Width, int Height) {
#ifndef PG_HAVE_LIBTIFF
  (void)Path;
  (void)Pages;
  (void)Width;
  (void)Height;
  return false;
#else
  TIFF* t = TIFFOpen(Path.c_str(), "w");
  if (t == nullptr) return false;
  std::vector<uint8_t> row(size_t(Width) * 3);
  bool ok = true;
  for (int p = 0; p < Pages && ok; ++p) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(Width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(Height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(64));
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, p, Pages);
    for (int y = 0; y < Height && ok; ++y) {
      for (int x = 0; x < Width; ++x) {
        // Scales by Width, not Width - 1, so 255 is never reached: at Width 256 the last column
        // gives 254.
        row[size_t(x) * 3] = uint8_t(x * 255 / Width);
        row[size_t(x) * 3 + 1] = uint8_t(y * 255 / Height);
        row[size_t(x) * 3 + 2] = uint8_t(p);
      }
      ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return ok;
#endif
}

int64_t ResidentBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  long pages = 0, resident = 0;
  // The second field is the resident size in pages, hence the multiplication by the page size
  // below.
  const bool ok = std::fscanf(f, "%ld %ld", &pages, &resident) == 2;
  std::fclose(f);
  return ok ? int64_t(resident) * ::sysconf(_SC_PAGESIZE) : 0;
}

void WindowTest::SetUp() {
  static int serial = 0;
  // The process id separates test binaries running at once, the serial the tests within one.
  fDir = fs::temp_directory_path() /
         ("pg-window-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
  fs::create_directories(fDir);
  auto dialogs = std::make_unique<TFakeDialogs>();
  // Taken before the move empties dialogs; the form receives ownership, so fDialogs must not be
  // used once the form is gone.
  fDialogs = dialogs.get();
  fForm = std::make_unique<pg::TForm1>(nullptr, std::move(dialogs));
  fForm->show();
  QApplication::processEvents();
}

void WindowTest::TearDown() {
  fForm.reset();
  std::error_code ec;
  // The error code keeps a failed clean-up from throwing out of the teardown.
  fs::permissions(fDir, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(fDir, ec);
}

void WindowTest::Open(const QString& File) {
  // Replaces any names left over. If the document has unsaved changes, an empty Answers queue
  // cancels the open.
  fDialogs->Names = {File};
  fForm->Open1Click();
  fForm->WaitForJob();
}

QString WindowTest::OpenThreePages() {
  const QString doc = Path("doc.tif");
  WriteDocument(doc.toStdString(), {false, true, false});
  Open(doc);
  return doc;
}

}  // namespace pgtest
