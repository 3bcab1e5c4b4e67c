// pagrove-cli rgba FILE PAGE OUT: the decoded page as 8-bit R, G, B, A bytes,
// rows top to bottom in stored order (no orientation applied), alpha not
// premultiplied and 255 where the page has none.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/safesave.h"
#include "cli/cmd_tiff_pages.h"
#include "cli/commands.h"
#include "image/convert_rows.h"
#include "io/source_file.h"

namespace pgcli {

namespace {

bool ParsePage(const std::string& s, int32_t& Page) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || v < 0 || v > INT32_MAX) return false;
  Page = int32_t(v);
  return true;
}

// The page as R, G, B, A rows, a band of rows at a time: each row goes to
// 24 bits through the row converter CopyAndConvertFormat uses (a grey page
// with the window of its own), then is interleaved with its alpha, so that
// nothing of the page's size is held beside the page itself.
bool WriteRGBA(const TPageRead& r, pg::TPgStream& Out) {
  const pg::TPgBitmap& src = r.Bitmap;
  const int w = src.Width(), h = src.Height();
  const pg::TPgPixelFormat format = src.PixelFormat();
  std::array<pg::TRGB, 256> palette{};
  if (format == pg::pg8p) src.CopyPaletteTo(palette.data());
  pg::TPgGrayWindow window;
  if ((format == pg::pg8g || format == pg::pg16g) && src.BlackValue != src.WhiteValue)
    window = pg::TPgGrayWindow{src.BlackValue, src.WhiteValue, false};
  const pg::TPgRowConverter convert(format, pg::pg24RGB, palette.data(), window);
  if (format != pg::pg24RGB && !convert.Valid()) return false;
  // The reader's mask (TIFF) or the bitmap's own alpha plane (other types).
  const pg::TPgBitmap* plane = src.AlphaChannelOpt();
  const bool mask = r.Mask && r.Mask->Width() == w && r.Mask->Height() == h;
  if (mask || (plane != nullptr && (plane->Width() != w || plane->Height() != h))) plane = nullptr;
  const size_t rowBytes = size_t(w) * 4;
  const int bandRows = int(std::clamp<size_t>((size_t(4) << 20) / std::max<size_t>(rowBytes, 1), 1, size_t(h)));
  std::vector<uint8_t> rgb(format == pg::pg24RGB ? 0 : size_t(w) * 3);
  std::vector<uint8_t> band(rowBytes * size_t(bandRows));
  for (int y0 = 0; y0 < h; y0 += bandRows) {
    const int rows = std::min(bandRows, h - y0);
    for (int i = 0; i < rows; ++i) {
      const int y = y0 + i;
      const uint8_t* s = src.Scanline(y);
      if (format != pg::pg24RGB) {
        convert.Convert(s, rgb.data(), w);
        s = rgb.data();
      }
      const uint8_t* a = mask ? r.Mask->Scanline(y) : plane != nullptr ? plane->Scanline(y) : nullptr;
      uint8_t* d = band.data() + size_t(i) * rowBytes;
      for (int x = 0; x < w; ++x, s += 3, d += 4) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = a ? a[x] : 255;
      }
    }
    if (!Out.WriteExact(band.data(), int64_t(size_t(rows) * rowBytes))) return false;
  }
  return true;
}

}  // namespace

int RunRgba(const Args& args) {
  if (WantsHelp(args)) {
    std::printf(
        "Usage: pagrove-cli rgba FILE PAGE OUT\n\n"
        "Decodes page PAGE (from 0) of FILE (TIFF; BMP and the other single-page\n"
        "types have page 0 only) and writes it to OUT as 8-bit R, G, B, A bytes,\n"
        "rows top to bottom in stored order (orientation not applied), alpha not\n"
        "premultiplied and 255 where the page has none.\n");
    return kExitOk;
  }
  const std::string cmd = "rgba";
  if (args.size() != 4) return UsageError(cmd, "expected FILE PAGE OUT");
  int32_t page = 0;
  if (!ParsePage(args[2], page)) return UsageError(cmd, "PAGE must be a page number from 0");
  const std::string& file = args[1];
  std::string error;
  const pg::TIOFileType type = InputType(file, error);
  if (type == pg::ioUnknown) return InputError(cmd, file, error);
  TPageRead r;
  if (type != pg::ioTIFF) {
    ReadImagePage(file, type, page, r);
  } else {
    // Read through the file as it was opened, and checked after the read
    // (TPgSourceFile::Check): a file that changed on disk gives no page.
    const std::shared_ptr<pg::TPgSourceFile> source = pg::TPgSourceFile::Open(file);
    if (!source) return InputError(cmd, file, "cannot open '" + file + "'");
    auto stream = source->NewStream();
    // One walk of the chain finds the page, and says whether the chain
    // breaks before its end.
    pg::TPgTiffDirectoryIndex dirs;
    const bool indexed = dirs.Build(*stream) && dirs.PageCount() > 0;
    if (indexed && dirs.Break()) WarnChainBreak(file, dirs.Break());
    ReadTiffPage(*stream, page, false, r, indexed ? &dirs : nullptr);
    if (std::string changed = source->Check(); !changed.empty()) return InputError(cmd, file, WithoutName(changed, file));
  }
  if (!r.Found && r.PageCount == 0) return InputError(cmd, file, r.Reason.empty() ? "not a TIFF file" : r.Reason);
  if (!r.Found)
    return UsageError(cmd, file + " has " + std::to_string(r.PageCount) + " page(s); no page " + args[2]);
  if (!r.Ok) return InputError(cmd, file, "page " + args[2] + ": " + r.Reason);
  // A page the reader could not hold (its memory failed) is a failure,
  // never an empty output.
  if (r.Bitmap.IsEmpty()) return InputError(cmd, file, "page " + args[2] + ": not enough memory");
  if (r.Damage.Damaged)
    std::fprintf(stderr, "warning: %s: page %s damaged: %s\n", file.c_str(), args[2].c_str(), r.Damage.Reason.c_str());
  auto write = [&](pg::TPgStream& out) { return WriteRGBA(r, out); };
  std::string reason;
  if (!pg::SafeSaveFile(args[3], write, &reason)) return OutputError(cmd, args[3], reason.empty() ? "cannot be written" : reason);
  return kExitOk;
}

}  // namespace pgcli
