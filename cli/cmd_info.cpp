// pagrove-cli info FILE: one line per page with its size, pixel format,
// sample layout, compression, photometric interpretation and organisation,
// from the tags alone (a parameters-only read reports what a full read
// decodes).
#include <cstdio>

#include "cli/cmd_tiff_pages.h"
#include "cli/commands.h"
#include "image/ioparams_enums.h"
#include "image/pgtypes.h"

namespace pgcli {

namespace {

// The line of a single-page type read through TPgImageIO: the fields TIFF
// alone has are "-".
int InfoOfImage(const std::string& File, pg::TIOFileType Type) {
  TPageRead r;
  ReadImagePage(File, Type, 0, r);
  if (!r.Ok) return InputError("info", File, r.Reason);
  const pg::TIOParams& p = r.Params;
  const char* compression = "-";
  if (Type == pg::ioBMP) compression = p.BMP_Compression == pg::ioBMP_RLE ? "ioBMP_RLE" : "ioBMP_UNCOMPRESSED";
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
        "Usage: pagrove-cli info FILE\n\n"
        "Prints one line per page of FILE (TIFF; BMP and the other single-page\n"
        "types have page 0 only):\n"
        "  page=N width=W height=H format=F bits=B samples=S compression=C\n"
        "  photometric=P planar=1|2 tiled=0|1\n"
        "F is the pixel format a read delivers, C and P the compression and\n"
        "photometric names; '-' where the type has no such field. Pages count\n"
        "from 0. A chain of pages that breaks (a truncated or damaged file) is an\n"
        "error after the pages before the break are listed.\n");
    return kExitOk;
  }
  const std::string cmd = "info";
  if (args.size() != 2) return UsageError(cmd, "expected FILE");
  const std::string& file = args[1];
  std::string error;
  const pg::TIOFileType type = InputType(file, error);
  if (type == pg::ioUnknown) return InputError(cmd, file, error);
  if (type != pg::ioTIFF) return InfoOfImage(file, type);
  pg::TPgChainBreak broken;
  bool listed = ForEachTiffPage(file, true, error, [](int32_t i, const TPageRead& r) {
    if (!r.Ok) {
      std::fprintf(stderr, "warning: page %d: %s\n", i, r.Reason.c_str());
      return;
    }
    const pg::TIOParams& p = r.Params;
    std::printf("page=%d width=%d height=%d format=%s bits=%d samples=%d compression=%s "
                "photometric=%s planar=%d tiled=%d\n",
                i, p.Width(), p.Height(),
                pg::PixelFormatName(pg::TIFFPagePixelFormat(r.Page, p.NativePixelFormat)),
                p.BitsPerSample, p.SamplesPerPixel, pg::TIFFCompressionName(p.TIFF_Compression),
                pg::TIFFPhotometName(p.TIFF_PhotometInterpret), p.TIFF_PlanarConf,
                r.Page.IsTiled() ? 1 : 0);
  }, &broken);
  if (!listed) return InputError(cmd, file, error);
  if (broken) return InputError(cmd, file, broken.Text());
  return kExitOk;
}

}  // namespace pgcli
