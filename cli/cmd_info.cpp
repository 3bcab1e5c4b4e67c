// pagrove-cli info FILE: one line per page with its size, pixel format,
// sample layout, compression, photometric interpretation and organisation,
// from the tags alone (a parameters-only read reports what a full read
// decodes).
#include <cstdio>

#include "cli/cmd_tiff_pages.h"
#include "cli/cmd_doc.h"
#include "cli/cmd_json.h"
#include "cli/cmd_stdio.h"
#include "cli/commands.h"
#include "io/page_range.h"
#include "image/ioparams_enums.h"
#include "image/pgtypes.h"

namespace pgcli {

namespace {

// The line of a single-page type read through TPgImageIO: the fields TIFF
// alone has are "-".
int InfoOfImage(const std::string& File, pg::TIOFileType Type, bool Json) {
  TPageRead r;
  ReadImagePage(File, Type, 0, r);
  if (!r.Ok) return InputError("info", File, r.Reason);
  const pg::TIOParams& p = r.Params;
  const char* compression = "-";
  if (Type == pg::ioBMP) compression = p.BMP_Compression == pg::ioBMP_RLE ? "ioBMP_RLE" : "ioBMP_UNCOMPRESSED";
  if (Json) {
    std::fputs(TJsonLine()
                   .Add("file", ShownName(File))
                   .Add("page", 0)
                   .Add("width", r.Bitmap.Width())
                   .Add("height", r.Bitmap.Height())
                   .Add("format", pg::PixelFormatName(r.Bitmap.PixelFormat()))
                   .Add("bits", p.BitsPerSample)
                   .Add("samples", p.SamplesPerPixel)
                   .Add("compression", compression)
                   .AddNull("photometric")
                   .AddNull("planar")
                   .AddNull("tiled")
                   .Line()
                   .c_str(),
               stdout);
    return kExitOk;
  }
  std::printf("page=0 width=%d height=%d format=%s bits=%d samples=%d compression=%s photometric=- planar=- "
              "tiled=-\n",
              r.Bitmap.Width(), r.Bitmap.Height(), pg::PixelFormatName(r.Bitmap.PixelFormat()), p.BitsPerSample,
              p.SamplesPerPixel, compression);
  return kExitOk;
}

}  // namespace

int RunInfo(const Args& args) {
  if (WantsHelp(args)) {
    std::printf(
        "Usage: pagrove-cli info FILE [--pages RANGE] [--json]\n\n"
        "Prints one line per page of FILE (TIFF; BMP and the other single-page\n"
        "types have page 0 only):\n"
        "  page=N width=W height=H format=F bits=B samples=S compression=C\n"
        "  photometric=P planar=1|2 tiled=0|1\n"
        "F is the pixel format a read delivers, C and P the compression and\n"
        "photometric names; '-' where the type has no such field. Pages count\n"
        "from 0. A chain of pages that breaks (a truncated or damaged file) is an\n"
        "error after the pages before the break are listed.\n"
        "--pages RANGE lists those pages only (\"1-5,9,12-\", from 0; \"12-\" runs\n"
        "to the last page). --json prints one JSON object per page instead:\n"
        "  {\"file\":..,\"page\":N,\"width\":W,\"height\":H,\"format\":F,\"bits\":B,\n"
        "   \"samples\":S,\"compression\":C,\"photometric\":P,\"planar\":1|2,\"tiled\":0|1}\n"
        "(null where the type has no such field).\n");
    return kExitOk;
  }
  const std::string cmd = "info";
  TPageListArgs a;
  if (int rc = ParsePageListArgs(cmd, args, a); rc != kExitOk) return rc;
  const auto& [file, range, json, type] = a;
  std::string error;
  if (type != pg::ioTIFF) {
    std::vector<int32_t> pages;
    if (!RangePages(range, 1, pages, error)) return UsageError(cmd, file + ": " + error);
    return InfoOfImage(file, type, json);
  }
  pg::TPgChainBreak broken;
  std::string rangeError;
  auto choose = [&](int32_t Count, std::vector<int32_t>& Pages) {
    return RangePages(range, Count, Pages, rangeError);
  };
  bool listed = ForEachTIFFPage(file, true, error, [&](int32_t i, const TPageRead& r) {
    if (!r.Ok) {
      std::fprintf(stderr, "warning: page %d: %s\n", i, r.Reason.c_str());
      return;
    }
    const pg::TIOParams& p = r.Params;
    if (json) {
      std::fputs(TJsonLine()
                     .Add("file", ShownName(file))
                     .Add("page", i)
                     .Add("width", p.Width())
                     .Add("height", p.Height())
                     .Add("format", pg::PixelFormatName(pg::TIFFPagePixelFormat(r.Page, p.NativePixelFormat)))
                     .Add("bits", p.BitsPerSample)
                     .Add("samples", p.SamplesPerPixel)
                     .Add("compression", pg::TIFFCompressionName(p.TIFF_Compression))
                     .Add("photometric", pg::TIFFPhotometName(p.TIFF_PhotometInterpret))
                     .Add("planar", int(p.TIFF_PlanarConf))
                     .Add("tiled", r.Page.IsTiled() ? 1 : 0)
                     .Line()
                     .c_str(),
                 stdout);
      return;
    }
    std::printf("page=%d width=%d height=%d format=%s bits=%d samples=%d compression=%s "
                "photometric=%s planar=%d tiled=%d\n",
                i, p.Width(), p.Height(),
                pg::PixelFormatName(pg::TIFFPagePixelFormat(r.Page, p.NativePixelFormat)),
                p.BitsPerSample, p.SamplesPerPixel, pg::TIFFCompressionName(p.TIFF_Compression),
                pg::TIFFPhotometName(p.TIFF_PhotometInterpret), p.TIFF_PlanarConf,
                r.Page.IsTiled() ? 1 : 0);
  }, &broken, choose);
  if (!listed) return InputError(cmd, file, error);
  if (!rangeError.empty()) return UsageError(cmd, file + ": " + rangeError);
  if (broken) return InputError(cmd, file, broken.Text());
  return kExitOk;
}

}  // namespace pgcli
