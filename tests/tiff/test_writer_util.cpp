/*
 * Builds repeatable test images, writes them to memory as TIFF pages, and examines the bytes by
 * independent routes: the project's reader, a plain walk over the directories, libtiff, and the
 * tiffinfo program. For pixel comparisons, SourcePixel and TLibtiff::Pixels reduce a bitmap and a
 * decoded page to the same kind of tuple. Messages from libtiff gather in one global string until
 * TakeLibtiffMessages empties it, so a test should take them once before the part it wants to
 * check. A TLibtiff object replaces the process-wide message handlers while it lives, and reads
 * from the caller's buffer.
 */
#include "tests/tiff/test_writer_util.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/progress.h"
#include "tiff/read/tiff_reader.h"
#include "tiff/tiff_util.h"
#include "tiff/write/tiff_writer.h"

using namespace pg;

namespace wtest {

namespace {

// A linear congruential generator that relies on unsigned wrap-around, so a seed gives the same
// image on every platform. The low 8 bits of the state repeat after short periods and are dropped,
// which leaves results below 2^24.
struct TRandom {
  uint32_t s;
  uint32_t Next() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
};

}  // namespace

std::unique_ptr<TPgBitmap> MakeImage(TPgPixelFormat F, int W, int H, uint32_t Seed) {
  auto b = std::make_unique<TPgBitmap>(W, H, F);
  TRandom r{Seed};
  // Green alone, 255 - i, makes all 256 entries distinct; red and blue wrap modulo 256. Entry 10
  // is (114, 245, 115).
  if (F == pg8p)
    for (int i = 0; i < 256; ++i) b->SetPalette(i, CreateTRGB(uint8_t(i * 37), uint8_t(255 - i), uint8_t(i * 11 + 5)));
  // Only the bytes that hold pixels are filled, not any row padding: 37 pixels of 24 bits make 111
  // bytes.
  const int bytes = int((int64_t(W) * kPixelFormatBits[F] + 7) / 8);
  for (int y = 0; y < H; ++y) {
    uint8_t* row = b->Scanline(y);
    if (F == pg1g) {
      // Runs of random length, as text and line art have.
      bool white = true;
      for (int x = 0; x < W;) {
        int run = 1 + int(r.Next() % 23);
        for (int i = 0; i < run && x < W; ++i, ++x) b->SetPixels_pg1g(x, y, white);
        white = !white;
      }
      continue;
    }
    if (F == pg32f) {
      // Values are thousandths from 0 to 1; raw random bits could form NaNs or infinities.
      for (int x = 0; x < W; ++x) b->SetPixels_pg32f(x, y, float(r.Next() % 1001) / 1000.0f);
      continue;
    }
    for (int i = 0; i < bytes; ++i) row[i] = uint8_t(r.Next());
  }
  return b;
}

TIOParams ParamsFor(TPgPixelFormat F, TIOTIFFCompression C) {
  TIOParams p;
  p.UpdateBitDepth(F, ioTIFF);
  // Set last, so the caller's compression stands whatever UpdateBitDepth chooses.
  p.TIFF_Compression = C;
  return p;
}

TWriteResult WriteNew(TPgBitmap* Bitmap, TIOParams& Params) {
  TWriteResult r;
  TPgMemoryStream s;
  // The progress record keeps the address of r.Aborted, so r must stay in place until the write
  // has finished.
  TProgressRec progress(nullptr, nullptr, &r.Aborted);
  r.Pages = WriteTIFFPage(s, false, Bitmap, progress, Params);
  r.Bytes = s.Bytes();
  return r;
}

TWriteResult Insert(const std::vector<uint8_t>& Bytes, TPgBitmap* Bitmap, TIOParams& Params, int Index) {
  TWriteResult r;
  TPgMemoryStream s;
  s.Write(Bytes.data(), int64_t(Bytes.size()));
  // Writing leaves the position at the end, so the stream is rewound before the page is inserted.
  s.Seek(0);
  Params.SetImageIndex(Index);
  TProgressRec progress(nullptr, nullptr, &r.Aborted);
  r.Pages = WriteTIFFPage(s, true, Bitmap, progress, Params);
  r.Bytes = s.Bytes();
  return r;
}

void ReadOurs(const std::vector<uint8_t>& Bytes, int Page, TOurRead& R) {
  TPgMemoryStream s(Bytes.data(), int64_t(Bytes.size()));
  TTIFFPageRequest request;
  request.Page = Page;
  // These two settings ask for the samples as stored, so that they can be compared with the source
  // exactly.
  request.NativePixelFormat = true;
  request.Normalize32f = false;
  TTIFFReaderContext ctx;
  R.Ok = ctx.ReadPage(s, request, R.Params, &R.Bitmap, R.Mask);
  R.Pages = ctx.PageCount();
}

std::vector<uint32_t> SourcePixel(const TPgBitmap& B, int x, int y) {
  switch (B.PixelFormat()) {
    case pg1g: return {B.Pixels_pg1g(x, y) ? 1u : 0u};
    case pg8g: return {B.Pixels_pg8(x, y)};
    case pg16g: return {B.Pixels_pg16g(x, y)};
    case pg32f: {
      float f = B.Pixels_pg32f(x, y);
      uint32_t u;
      // Copying the bits makes the comparison exact, and it matches the 32-bit samples that Pixels
      // returns: 1.0 becomes 0x3F800000.
      std::memcpy(&u, &f, 4);
      return {u};
    }
    case pgCMYK: {
      TCMYK c = B.Pixels_pgCMYK(x, y);
      return {c.c, c.m, c.y, c.k};
    }
    case pg48RGB: {
      TRGB48 c = B.Pixels_pg48RGB(x, y);
      return {c.r, c.g, c.b};
    }
    case pgCIELab: {
      TCIELab c = B.Pixels_pgCIELab(x, y);
      // The casts reduce a and b to their stored byte, so -1 becomes 255 and not a huge 32-bit
      // number.
      return {c.l, uint8_t(c.a), uint8_t(c.b)};
    }
    default: {
      // Palette images arrive here as colours, not indices. Alpha is not included, though Pixels
      // appends it, so a comparison of pages with alpha has to add it.
      TRGB c = B.Pixels(x, y);
      return {c.r, c.g, c.b};
    }
  }
}

const TEntryInfo* TPageInfo::Find(uint16_t Tag) const {
  for (const TEntryInfo& e : Entries)
    if (e.Tag == Tag) return &e;
  return nullptr;
}

std::vector<uint32_t> TPageInfo::Values(const std::vector<uint8_t>& Bytes, uint16_t Tag) const {
  std::vector<uint32_t> v;
  const TEntryInfo* e = Find(Tag);
  if (e == nullptr) return v;
  // Handles SHORT (3), LONG (4) and the one-byte types BYTE, ASCII and UNDEFINED. An empty result
  // can therefore mean a missing tag, another type or a value outside the file.
  const int size = e->Type == 3 ? 2 : e->Type == 4 ? 4 : e->Type == 1 || e->Type == 2 || e->Type == 7 ? 1 : 0;
  if (size == 0) return v;
  uint8_t field[4];
  // Puts an inline value back into file byte order so that packed items can be read one by one:
  // the page number pair 2 and 5 has Value 0x00050002, stored as 02 00 05 00.
  StoreU32(field, e->Value, true);
  const uint8_t* p = uint64_t(e->Count) * size <= 4 ? field : Bytes.data() + e->Value;
  if (p != field && uint64_t(e->Value) + uint64_t(e->Count) * size > Bytes.size()) return v;
  for (uint32_t i = 0; i < e->Count; ++i)
    v.push_back(size == 2 ? LoadU16(p + 2 * i, true) : size == 4 ? LoadU32(p + 4 * i, true) : p[i]);
  return v;
}

std::vector<TPageInfo> WalkPages(const std::vector<uint8_t>& Bytes) {
  std::vector<TPageInfo> pages;
  if (Bytes.size() < 8) return pages;
  uint32_t off = LoadU32(Bytes.data() + 4, true);
  // An offset of 0 ends the chain, and the cap of 1000 pages stops a chain that loops back on
  // itself.
  while (off != 0 && off + 2 <= Bytes.size() && pages.size() < 1000) {
    TPageInfo p;
    p.Offset = off;
    const uint16_t n = LoadU16(Bytes.data() + off, true);
    // The entries and the next offset must fit in the file; otherwise the walk ends with the pages
    // found so far.
    if (off + 2 + 12 * size_t(n) + 4 > Bytes.size()) break;
    for (uint16_t i = 0; i < n; ++i) {
      const uint8_t* e = Bytes.data() + off + 2 + 12 * i;
      p.Entries.push_back({LoadU16(e, true), LoadU16(e + 2, true), LoadU32(e + 4, true), LoadU32(e + 8, true)});
    }
    off = LoadU32(Bytes.data() + p.Offset + 2 + 12 * n, true);
    pages.push_back(std::move(p));
  }
  return pages;
}

#ifdef PG_HAVE_LIBTIFF

namespace {
// Global because the handlers of this kind get no user pointer from libtiff.
std::string gMessages;
void Collect(const char* module, const char* fmt, va_list ap) {
  char buf[1024];
  vsnprintf(buf, sizeof buf, fmt, ap);
  gMessages += std::string(module ? module : "") + ": " + buf + "\n";
}
}  // namespace

std::string TakeLibtiffMessages() {
  std::string s;
  s.swap(gMessages);
  return s;
}

TLibtiff::TLibtiff(const std::vector<uint8_t>& Bytes) : fBytes(Bytes) {
  // Installed before the open, so messages about a bad header are collected as well.
  fOldWarning = TIFFSetWarningHandler(Collect);
  fOldError = TIFFSetErrorHandler(Collect);
  fTif = TIFFClientOpen("memory", "r", thandle_t(this), ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, nullptr,
                        nullptr);
}

TLibtiff::~TLibtiff() {
  // Closed before the old handlers return, so messages from closing are still collected. Nested
  // objects must be destroyed in reverse order for the right handlers to be restored.
  if (fTif != nullptr) TIFFClose(fTif);
  TIFFSetWarningHandler(fOldWarning);
  TIFFSetErrorHandler(fOldError);
}

tsize_t TLibtiff::ReadProc(thandle_t h, tdata_t buf, tsize_t size) {
  auto* t = static_cast<TLibtiff*>(static_cast<void*>(h));
  // Clamps the read to what is left: at position 90 of 100 bytes, a request for 20 gets 10, and a
  // position past the end gets 0.
  const int64_t n = std::max<int64_t>(0, std::min<int64_t>(size, int64_t(t->fBytes.size()) - t->fPos));
  if (n > 0) std::memcpy(buf, t->fBytes.data() + t->fPos, size_t(n));
  t->fPos += n;
  return tsize_t(n);
}
tsize_t TLibtiff::WriteProc(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t TLibtiff::SeekProc(thandle_t h, toff_t off, int whence) {
  auto* t = static_cast<TLibtiff*>(static_cast<void*>(h));
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? t->fPos : int64_t(t->fBytes.size());
  t->fPos = base + int64_t(off);
  return toff_t(t->fPos);
}
int TLibtiff::CloseProc(thandle_t) { return 0; }
toff_t TLibtiff::SizeProc(thandle_t h) { return toff_t(static_cast<TLibtiff*>(static_cast<void*>(h))->fBytes.size()); }

uint32_t TLibtiff::Width() const {
  uint32_t w = 0;
  TIFFGetField(fTif, TIFFTAG_IMAGEWIDTH, &w);
  return w;
}
uint32_t TLibtiff::Height() const {
  uint32_t h = 0;
  TIFFGetField(fTif, TIFFTAG_IMAGELENGTH, &h);
  return h;
}
uint16_t TLibtiff::Tag16(uint32_t Tag, uint16_t Default) const {
  uint16_t v = Default;
  // Works for tags with a single 16-bit value only, because libtiff writes through the pointer
  // with the tag's own width. Default remains when libtiff has neither a value nor a default.
  TIFFGetFieldDefaulted(fTif, Tag, &v);
  return v;
}

std::vector<uint8_t> TLibtiff::Samples() {
  std::vector<uint8_t> out;
  const tmsize_t stripSize = TIFFStripSize(fTif);
  std::vector<uint8_t> buf(static_cast<size_t>(stripSize));
  for (tstrip_t s = 0; s < TIFFNumberOfStrips(fTif); ++s) {
    const tmsize_t n = TIFFReadEncodedStrip(fTif, s, buf.data(), stripSize);
    if (n < 0) return {};
    // The last strip can be shorter than the buffer, so only the n decoded bytes are added.
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

std::vector<std::vector<uint32_t>> TLibtiff::Pixels() {
  const uint16_t bps = Tag16(TIFFTAG_BITSPERSAMPLE, 1), spp = Tag16(TIFFTAG_SAMPLESPERPIXEL, 1);
  const uint16_t ph = Tag16(TIFFTAG_PHOTOMETRIC);
  const uint32_t w = Width(), h = Height();
  const std::vector<uint8_t> s = Samples();
  const size_t rowBytes = (size_t(w) * spp * bps + 7) / 8;
  std::vector<std::vector<uint32_t>> px;
  if (s.size() < rowBytes * h) return px;
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (ph == PHOTOMETRIC_PALETTE) TIFFGetField(fTif, TIFFTAG_COLORMAP, &red, &green, &blue);
  uint16_t extra = 0;
  uint16_t* extraKinds = nullptr;
  TIFFGetField(fTif, TIFFTAG_EXTRASAMPLES, &extra, &extraKinds);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = s.data() + y * rowBytes;
    for (uint32_t x = 0; x < w; ++x) {
      auto sample = [&](int c) -> uint32_t {
        const size_t i = size_t(x) * spp + size_t(c);
        if (bps == 16) return LoadU16(row + 2 * i, true);
        if (bps == 32) return LoadU32(row + 4 * i, true);
        if (bps == 8) return row[i];
        const size_t bit = i * bps;
        // Samples below 8 bits are packed from the high bit down: with 1 bit each, sample 10 is in
        // byte 1, shifted right by 5.
        return (row[bit / 8] >> (8 - bps - bit % 8)) & ((1u << bps) - 1);
      };
      // An alpha sample (ExtraSamples) follows the colour samples; 16-bit
      // alpha is the 8-bit plane widened by 257.
      auto withAlpha = [&](std::vector<uint32_t> v) {
        if (extra > 0 && spp > v.size()) v.push_back(bps == 16 ? sample(int(spp) - 1) / 257 : sample(int(spp) - 1));
        return v;
      };
      if (ph == PHOTOMETRIC_PALETTE && red != nullptr) {
        const uint32_t i = sample(0);
        // The colour map has 16-bit entries; the high byte is the 8-bit colour.
        px.push_back({uint32_t(red[i] >> 8), uint32_t(green[i] >> 8), uint32_t(blue[i] >> 8)});
      } else if (bps == 1 && spp == 1) {
        // Brings both polarities to 1 for white, as SourcePixel has it.
        px.push_back({ph == PHOTOMETRIC_MINISBLACK ? sample(0) : 1 - sample(0)});
      } else if (ph == PHOTOMETRIC_SEPARATED) {
        // Inverted to match the CMYK values of the bitmap, where 255 stands for a stored 0.
        px.push_back(withAlpha({255 - sample(0), 255 - sample(1), 255 - sample(2), 255 - sample(3)}));
      } else if (ph == PHOTOMETRIC_RGB || ph == PHOTOMETRIC_CIELAB) {
        px.push_back(withAlpha({sample(0), sample(1), sample(2)}));
      } else {
        px.push_back(withAlpha({sample(0)}));
      }
    }
  }
  return px;
}

std::vector<uint32_t> TLibtiff::RGBA() {
  std::vector<uint32_t> px(size_t(Width()) * Height());
  // The final 0 lets libtiff go on after a decoding error; an empty result means that the call
  // failed.
  if (!TIFFReadRGBAImageOriented(fTif, Width(), Height(), px.data(), ORIENTATION_TOPLEFT, 0)) px.clear();
  return px;
}

#endif

std::string TiffInfoStderr(const std::vector<uint8_t>& Bytes) {
  char path[] = "/tmp/pg_writer_XXXXXX.tif";
  // mkstemps replaces the X letters in place, so path is a writable array; 4 is the length of the
  // suffix ".tif".
  const int fd = mkstemps(path, 4);
  if (fd < 0) return "cannot create a temporary file";
  const bool ok = ::write(fd, Bytes.data(), Bytes.size()) == ssize_t(Bytes.size());
  ::close(fd);
  std::string out = ok ? "" : "short write";
  // The order matters: stderr is joined to the pipe first, then stdout alone is discarded.
  // Reversed, both would be lost.
  const std::string cmd = std::string("tiffinfo -D ") + path + " 2>&1 1>/dev/null";
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    // Waits for tiffinfo to end, so the file is removed only after it has been read.
    pclose(p);
  }
  ::unlink(path);
  return out;
}

}  // namespace wtest
