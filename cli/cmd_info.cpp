// pagrove-cli info FILE: one line per page with its size, pixel format,
// sample layout, compression, photometric interpretation and organisation,
// from the tags alone (a parameters-only read reports what a full read
// decodes).
#include <cstdio>

#include "cli/cmd_tiff_pages.h"
#include "cli/commands.h"
#include "image/ioparams_enums.h"
#include "image/pgtypes.h"
#include "tiff/buffered_stream.h"

namespace pgcli {

int RunInfo(const Args& args) {
  if (WantsHelp(args)) {
    std::printf(
        "Usage: pagrove-cli info FILE\n\n"
        "Prints one line per page of the TIFF file FILE:\n"
        "  page=N width=W height=H format=F bits=B samples=S compression=C\n"
        "  photometric=P planar=1|2 tiled=0|1\n"
        "F is the pixel format a read delivers, C and P the compression and\n"
        "photometric names. Pages count from 0.\n");
    return 0;
  }
  if (args.size() != 2) return Fail("info: expected FILE (see pagrove-cli info --help)");
  std::string error;
  auto stream = OpenInput(args[1], error);
  if (!stream) return Fail(error);
  // Through a small buffer: a page's directory and its values lie close
  // together, and no read reaches the strips.
  pg::TPgBufferedReadStream buf(*stream, false, 4096);
  bool listed = ForEachTiffPage(buf, true, error, [](int32_t i, const TPageRead& r) {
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
  });
  if (!listed) return Fail(args[1] + ": " + error);
  return 0;
}

}  // namespace pgcli
