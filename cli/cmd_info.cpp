// pagrove-cli info FILE: one line per page with its size, pixel format,
// sample layout, compression, photometric interpretation and organisation,
// from the tags alone (a parameters-only read reports what a full read
// decodes); with --blank each page is also decoded for its blank score.
#include <cstdio>

#include "cli/cmd_tiff_pages.h"
#include "cli/cmd_doc.h"
#include "cli/cmd_json.h"
#include "cli/cmd_stdio.h"
#include "cli/commands.h"
#include "io/page_commands.h"
#include "io/page_range.h"
#include "io/thumblist.h"
#include "image/ioparams_enums.h"
#include "image/pgtypes.h"

namespace pgcli {

namespace {

// The line of a single-page type read through TPgImageIO: the fields TIFF
// alone has are "-".
// The blank score's fields: " ink=X blank=0|1" of a line, or the keys of an
// object; Score < 0 for a page that could not be scored (ink=- blank=-,
// null).
std::string BlankText(double Score) {
  if (Score < 0) return " ink=- blank=-";
  char text[64];
  // The test uses the unrounded score, so a value just under the threshold can print rounded up to
  // it and still say blank=1. With the help's limit of 0.00002, a score of 0.000012 gives "
  // ink=1.2e-05 blank=1". The leading space matters, because callers append this text straight
  // after the tiled field.
  std::snprintf(text, sizeof text, " ink=%.6g blank=%d", Score, Score < pg::kPgBlankThreshold ? 1 : 0);
  return text;
}
// The JSON counterpart of BlankText: both must keep the same number format and threshold test, or
// the two output modes would disagree about a page.
void AddBlank(TJsonLine& Line, double Score) {
  if (Score < 0) {
    Line.AddNull("ink").AddNull("blank");
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", Score);
  // AddNumberText writes its text unquoted, which is how true and false become JSON booleans here;
  // Add would make them strings.
  Line.AddNumberText("ink", text).AddNumberText("blank", Score < pg::kPgBlankThreshold ? "true" : "false");
}

// The blank scores of every page of the TIFF file File, decoded on the page
// pool; false with Reason when the file cannot be read as a document.
bool BlankScores(const std::string& File, std::vector<double>& Scores, std::string& Reason) {
  pg::TPgThumbList doc;
  doc.DontSelectOnAdd = true;
  if (!LoadDocument(doc, File, Reason)) return false;
  // Lists every index from 0 in order, whatever --pages asked for, because RunInfo later looks a
  // score up by its page number. Leaving out unselected pages would shift the scores onto the
  // wrong lines.
  std::vector<int> all(size_t(doc.ImageCount()));
  for (int i = 0; i < doc.ImageCount(); ++i) all[size_t(i)] = i;
  Scores = pg::PgFrameBlankScores(doc.Frames(), all);
  return true;
}

// Handles the types that have one page. Unlike the TIFF and PDF path, it takes width, height and
// format from the decoded bitmap, so a page that fails to decode ends in an input error with
// nothing printed.
int InfoOfImage(const std::string& File, pg::TIOFileType Type, bool Json, bool Blank) {
  TPageRead r;
  ReadImagePage(File, Type, 0, r);
  if (!r.Ok) return InputError("info", File, r.Reason);
  // The -1 is only a filler: both output branches test Blank before they use the score.
  const double score = Blank ? pg::PgPageBlankScore(r.Bitmap, r.Params) : -1;
  const pg::TIOParams& p = r.Params;
  const char* compression = "-";
  // Only BMP reports a compression; any BMP value other than RLE is shown as uncompressed.
  if (Type == pg::ioBMP) compression = p.BMP_Compression == pg::ioBMP_RLE ? "ioBMP_RLE" : "ioBMP_UNCOMPRESSED";
  if (Json) {
    TJsonLine line;
    // Same keys in the same order as the TIFF object in RunInfo, with null for the missing fields,
    // so a reader of the JSON can treat all types alike.
    line.Add("file", ShownName(File))
        .Add("page", 0)
        .Add("width", r.Bitmap.Width())
        .Add("height", r.Bitmap.Height())
        .Add("format", pg::PixelFormatName(r.Bitmap.PixelFormat()))
        .Add("bits", p.BitsPerSample)
        .Add("samples", p.SamplesPerPixel)
        .Add("compression", compression)
        .AddNull("photometric")
        .AddNull("planar")
        .AddNull("tiled");
    if (Blank) AddBlank(line, score);
    std::fputs(line.Line().c_str(), stdout);
    return kExitOk;
  }
  // The string BlankText returns lives until the whole printf call ends, so its c_str() stays
  // valid here.
  std::printf("page=0 width=%d height=%d format=%s bits=%d samples=%d compression=%s photometric=- planar=- "
              "tiled=-%s\n",
              r.Bitmap.Width(), r.Bitmap.Height(), pg::PixelFormatName(r.Bitmap.PixelFormat()), p.BitsPerSample,
              p.SamplesPerPixel, compression, Blank ? BlankText(score).c_str() : "");
  return kExitOk;
}

}  // namespace

int RunInfo(const Args& args) {
  if (WantsHelp(args)) {
    std::printf(
        "Usage: pagrove-cli info FILE [--pages RANGE] [--json] [--blank]\n\n"
        "Prints one line per page of FILE (TIFF, PDF; BMP and the other single-page\n"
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
        "(null where the type has no such field).\n"
        "--blank decodes every page and adds its blank score: ink=X blank=0|1\n"
        "(\"ink\":X,\"blank\":true|false), X the share of the page that is ink\n"
        "(specks, border and punch holes left out), blank below 0.00002.\n");
    return kExitOk;
  }
  const std::string cmd = "info";
  Args rest = args;
  // Taken out of the copy before ParsePageListArgs sees it, since TPageListArgs has no field for
  // this option.
  const bool blank = TakeFlag(rest, "--blank");
  TPageListArgs a;
  if (int rc = ParsePageListArgs(cmd, rest, a); rc != kExitOk) return rc;
  // The lambdas below capture these structured bindings, which standard C++ allows from C++20 on.
  const auto& [file, range, json, type] = a;
  std::string error;
  if (type != pg::ioTIFF && type != pg::ioPDF) {
    std::vector<int32_t> pages;
    // The range is checked against a count of one page; the resulting list is not used, since page
    // 0 is all there is to show.
    if (!RangePages(range, 1, pages, error)) return UsageError(cmd, file + ": " + error);
    return InfoOfImage(file, type, json, blank);
  }
  std::vector<double> scores;
  // Scores are computed for the whole document before any line is printed, so a load failure
  // leaves stdout empty.
  if (blank && !BlankScores(file, scores, error)) return InputError(cmd, file, error);
  // A page without an entry in scores gets -1, which prints as ink=- blank=- or as nulls.
  auto scoreOf = [&](int32_t i) { return size_t(i) < scores.size() ? scores[size_t(i)] : -1.0; };
  pg::TPgChainBreak broken;
  // Kept apart from error so that a bad range ends as a usage error and an unreadable file as an
  // input error.
  std::string rangeError;
  auto choose = [&](int32_t Count, std::vector<int32_t>& Pages) {
    return RangePages(range, Count, Pages, rangeError);
  };
  bool listed = ForEachTIFFPage(file, true, error, [&](int32_t i, const TPageRead& r) {
    // An unreadable page costs only its own line: the warning goes to stderr, keeping stdout to
    // page lines, and the listing goes on.
    if (!r.Ok) {
      std::fprintf(stderr, "warning: page %d: %s\n", i, r.Reason.c_str());
      return;
    }
    const pg::TIOParams& p = r.Params;
    if (json) {
      TJsonLine line;
      line.Add("file", ShownName(file))
          .Add("page", i)
          .Add("width", p.Width())
          .Add("height", p.Height())
          .Add("format", pg::PixelFormatName(pg::TIFFPagePixelFormat(r.Page, p.NativePixelFormat)))
          .Add("bits", p.BitsPerSample)
          .Add("samples", p.SamplesPerPixel)
          .Add("compression", pg::TIFFCompressionName(p.TIFF_Compression))
          .Add("photometric", pg::TIFFPhotometName(p.TIFF_PhotometInterpret))
          .Add("planar", int(p.TIFF_PlanarConf))
          .Add("tiled", r.Page.IsTiled() ? 1 : 0);
      if (blank) AddBlank(line, scoreOf(i));
      std::fputs(line.Line().c_str(), stdout);
      return;
    }
    std::printf("page=%d width=%d height=%d format=%s bits=%d samples=%d compression=%s "
                "photometric=%s planar=%d tiled=%d%s\n",
                i, p.Width(), p.Height(),
                pg::PixelFormatName(pg::TIFFPagePixelFormat(r.Page, p.NativePixelFormat)),
                p.BitsPerSample, p.SamplesPerPixel, pg::TIFFCompressionName(p.TIFF_Compression),
                pg::TIFFPhotometName(p.TIFF_PhotometInterpret), p.TIFF_PlanarConf,
                r.Page.IsTiled() ? 1 : 0, blank ? BlankText(scoreOf(i)).c_str() : "");
  }, &broken, choose);
  // The order counts: a failed walk is reported first, then a bad range. A broken chain comes
  // last, when the pages before the break are already printed, and still makes the exit code an
  // error.
  if (!listed) return InputError(cmd, file, error);
  if (!rangeError.empty()) return UsageError(cmd, file + ": " + rangeError);
  if (broken) return InputError(cmd, file, broken.Text());
  return kExitOk;
}

}  // namespace pgcli
