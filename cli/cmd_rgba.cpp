// pagrove-cli rgba FILE PAGE OUT: the decoded page as 8-bit R, G, B, A bytes,
// rows top to bottom in stored order (no orientation applied), alpha not
// premultiplied and 255 where the page has none.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/safesave.h"
#include "cli/cmd_tiff_pages.h"
#include "cli/commands.h"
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

// The page as pg24RGB plus its mask, interleaved as R, G, B, A.
std::vector<uint8_t> ToRGBA(TPageRead& r) {
  pg::TPgBitmap& src = r.Bitmap;
  const pg::TPgBitmap* rgb = &src;
  pg::TPgBitmap converted;
  if (src.PixelFormat() != pg::pg24RGB) {
    converted.Allocate(src.Width(), src.Height(), pg::pg24RGB);
    converted.CopyAndConvertFormat(src);
    rgb = &converted;
  }
  int w = rgb->Width(), h = rgb->Height();
  // The reader's mask (TIFF) or the bitmap's own alpha plane (other types).
  const pg::TPgBitmap* plane = src.AlphaChannelOpt();
  bool mask = r.Mask && r.Mask->Width() == w && r.Mask->Height() == h;
  if (mask || (plane != nullptr && (plane->Width() != w || plane->Height() != h))) plane = nullptr;
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = rgb->Scanline(y);
    const uint8_t* a = mask ? r.Mask->Scanline(y) : plane != nullptr ? plane->Scanline(y) : nullptr;
    uint8_t* d = out.data() + size_t(y) * w * 4;
    for (int x = 0; x < w; ++x, s += 3, d += 4) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = a ? a[x] : 255;
    }
  }
  return out;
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
  std::vector<uint8_t> rgba = ToRGBA(r);
  auto write = [&](pg::TPgStream& out) { return out.WriteExact(rgba.data(), int64_t(rgba.size())); };
  std::string reason;
  if (!pg::SafeSaveFile(args[3], write, &reason)) return OutputError(cmd, args[3], reason.empty() ? "cannot be written" : reason);
  return kExitOk;
}

}  // namespace pgcli
