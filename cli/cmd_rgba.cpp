// pagrove-cli rgba FILE PAGE OUT: the decoded page as 8-bit R, G, B, A bytes,
// rows top to bottom in stored order (no orientation applied), alpha not
// premultiplied and 255 where the page has none.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/cmd_tiff_pages.h"
#include "cli/commands.h"
#include "image/safesave.h"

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
  bool mask = r.Mask && r.Mask->Width() == w && r.Mask->Height() == h;
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = rgb->Scanline(y);
    const uint8_t* a = mask ? r.Mask->Scanline(y) : nullptr;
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
        "Decodes page PAGE (from 0) of the TIFF file FILE and writes it to OUT as\n"
        "8-bit R, G, B, A bytes, rows top to bottom in stored order (orientation\n"
        "not applied), alpha not premultiplied and 255 where the page has none.\n");
    return 0;
  }
  if (args.size() != 4) return Fail("rgba: expected FILE PAGE OUT (see pagrove-cli rgba --help)");
  int32_t page = 0;
  if (!ParsePage(args[2], page)) return Fail("rgba: PAGE must be a page number from 0");
  std::string error;
  auto stream = OpenInput(args[1], error);
  if (!stream) return Fail(error);
  TPageRead r;
  ReadTiffPage(*stream, page, false, r);
  if (!r.Found && r.PageCount == 0) return Fail(args[1] + ": " + r.Reason);
  if (!r.Ok) return Fail(args[1] + ": page " + args[2] + ": " + r.Reason);
  std::vector<uint8_t> rgba = ToRGBA(r);
  auto write = [&](pg::TPgStream& out) { return out.WriteExact(rgba.data(), int64_t(rgba.size())); };
  if (!pg::SafeSaveFile(args[3], write))
    return Fail("cannot write '" + args[3] + "'");
  return 0;
}

}  // namespace pgcli
