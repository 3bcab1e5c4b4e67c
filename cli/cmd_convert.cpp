// pagrove-cli convert IN OUT [--compression NAME] [--page N]: reads every
// page of IN and writes them to OUT, a multi-page TIFF, or one page to a
// single-page type (BMP).
#include <cstdio>

#include "cli/cmd_doc.h"
#include "cli/cmd_stdio.h"
#include "cli/cmd_tiff_pages.h"
#include "cli/commands.h"
#include "io/convert_pages.h"
#include "io/document_file.h"
#include "io/page_range.h"
#include "io/imageio.h"
#include "io/multiio.h"
#include "io/registry.h"

namespace pgcli {

namespace {

void ConvertHelp() {
  std::printf(
      "Usage: pagrove-cli convert IN OUT [--compression NAME] [--pages RANGE] [--bigtiff]\n"
      "                               [--pdfa] [--no-overwrite]\n\n"
      "Reads IN (TIFF, PDF, BMP) and writes OUT; the type of OUT follows its extension\n"
      "(TIFF when it has none). A TIFF gets every page, or the pages of RANGE\n"
      "in the order written (\"1-5,9,12-\", from 0; --page N is --pages N).\n"
      "A single-page type (BMP) gets one page; --pages is required when IN has\n"
      "several pages. --no-overwrite fails (exit 4) when OUT exists.\n"
      "NAME: none packbits lzw ccitt1d g3-1d g3-2d g4 jpeg deflate zstd (TIFF only;\n"
      "the fax codings reduce colour and grey pages to black and white).\n"
      "--bigtiff writes a BigTIFF (64-bit offsets); without it a TIFF keeps the\n"
      "layout of IN and becomes a BigTIFF only when it does not fit in 4 GiB.\n"
      "--pdfa writes OUT (a .pdf) as PDF/A-2b for archiving: XMP identification,\n"
      "an sRGB output intent, LZW pages stored with Flate instead.\n");
}

}  // namespace

// Options are checked first, then one of three ways writes OUT: a TIFF to TIFF recompression page
// by page, a save of the whole document, or a save of one bitmap for BMP. The first way may fall
// back to the second, so what follows it must not assume that it was never tried.
int RunConvert(const Args& args) {
  if (WantsHelp(args)) {
    ConvertHelp();
    return kExitOk;
  }
  const std::string cmd = "convert";
  std::vector<std::string> files;
  std::optional<pg::TIOTIFFCompression> compression;
  std::optional<int> page;
  std::optional<std::string> range;
  bool bigtiff = false, noOverwrite = false, pdfa = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--no-overwrite") {
      noOverwrite = true;
    } else if (args[i] == "--pdfa") {
      pdfa = true;
    } else if (args[i] == "--pages") {
      if (i + 1 >= args.size()) return UsageError(cmd, args[i] + " needs a value");
      range = args[++i];
      pg::TPgPageRange parsed;
      std::string error;
      // Only the form of the range is checked here, as no file is open yet and the page count is
      // unknown. The parsed result is dropped and the text is resolved again later.
      if (!pg::PgParsePageRange(*range, parsed, error)) return UsageError(cmd, error);
    } else if (args[i] == "--bigtiff") {
      bigtiff = true;
    } else if (args[i] == "--compression" || args[i] == "--page") {
      if (i + 1 >= args.size()) return UsageError(cmd, args[i] + " needs a value");
      const std::string& v = args[++i];
      // i has already moved on to the value, so the option's name is one place back.
      if (args[i - 1] == "--compression") {
        compression = pg::PgCompressionByName(v);
        if (!compression) return UsageError(cmd, "unknown compression '" + v + "'");
      } else {
        // Number takes digits only, so "-1" and "2x" end as a bad page number.
        page = Number(v);
        if (!page) return UsageError(cmd, "bad page number '" + v + "'");
      }
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      // A lone "-" has size 1, does not get here and becomes an operand, which TakeStdInput or
      // TakeStdOutput handles below.
      return UsageError(cmd, "unknown option " + args[i]);
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) return UsageError(cmd, "expected IN and OUT");
  std::string in = files[0], out = files[1], error;
  if (!TakeStdInput(in, error)) return InputError(cmd, "-", error);
  if (!TakeStdOutput(out, error)) return OutputError(cmd, "-", error);
  if (page) {
    if (range) return UsageError(cmd, "give --page or --pages, not both");
    // From here on --page is a range of one page: "007" was read as 7 and goes on as "7". The rest
    // of the function needs to look at range only.
    range = std::to_string(*page);
  }
  if (noOverwrite && OutputExists(out)) return OutputError(cmd, out, "exists (--no-overwrite)");
  pg::TIOFileType type = pg::FileTypeFromExtension(out, false, true);
  // A type the extension rules leave unnamed (PDF) is still no TIFF.
  if (const pg::TPgFileFormatInfo* e = pg::FileFormatInfoByExtension(pg::FileNameExtension(out)); e != nullptr)
    type = e->FileType;
  // An extension that neither lookup knows ends as TIFF, so the refusal below meets only types
  // that are known but have no writer here.
  if (type == pg::ioUnknown) type = pg::ioTIFF;
  if (type != pg::ioTIFF && type != pg::ioBMP && type != pg::ioPDF)
    return OutputError(cmd, out, "no writer for this file type");
  // TIFF and PDF take the whole document; BMP one page of it.
  const bool document = type == pg::ioTIFF || type == pg::ioPDF;
  if (compression && type != pg::ioTIFF) return UsageError(cmd, "--compression applies to TIFF output only");
  if (bigtiff && type != pg::ioTIFF) return UsageError(cmd, "--bigtiff applies to TIFF output only");
  if (pdfa && type != pg::ioPDF) return UsageError(cmd, "--pdfa applies to PDF output only");

  std::string reason;
  const pg::TIOFileType inType = InputType(in, reason);
  // The direct way takes no range, so a range sends the run to the document way even for a TIFF
  // source.
  if (type == pg::ioTIFF && compression && !range && inType == pg::ioTIFF) {
    // Every page changes: read, encoded again and written page by page on
    // the page pool, without a frame list. Anything else that fails goes
    // the document way below, which says why; a source that changed on disk
    // during the run is a failure of its own, as in that way.
    auto adjust = [&](pg::TIOParams& p) { pg::PgSetPageCompression(p, *compression); };
    pg::TPgConvertReport report;
    if (pg::PgConvertTIFFPages(in, out, adjust, reason, &report, bigtiff)) {
      if (report.Break) WarnChainBreak(in, report.Break);
      PrintWarnings(out, report.Warnings);
      return kExitOk;
    }
    // Any other failure falls through, and the reason given here is replaced by the one the
    // document way meets, if it fails too.
    if (report.SourceChanged) return InputError(cmd, in, WithoutName(reason, in));
  }
  pg::TPgThumbList doc;
  doc.DontSelectOnAdd = true;
  if (range && (inType == pg::ioTIFF || inType == pg::ioPDF)) {
    // The pages named, in their order, as stored pages of IN.
    std::vector<std::shared_ptr<const pg::TPgTIFFPage>> pages;
    bool usage = false;
    std::vector<std::string> repaired;
    // usage separates a fault in the range from a fault in the file, which have different exit
    // codes.
    if (!pg::PgStoredPagesOfFile(in, *range, pages, reason, usage, nullptr, 0, PdfPassword(), &repaired))
      return usage ? UsageError(cmd, in + ": " + reason) : InputError(cmd, in, reason);
    PrintWarnings(in, repaired);
    doc.InsertStoredPages(0, pages);
  } else {
    if (!LoadDocument(doc, in, reason)) return InputError(cmd, in, reason);
    if (range) {
      std::vector<int32_t> pages;
      if (!RangePages(range, doc.ImageCount(), pages, reason)) return UsageError(cmd, in + ": " + reason);
      // Only inputs that are neither TIFF nor PDF get here with a range. The document is already
      // loaded whole, so the list is just checked to name one page and is not used to pick it.
      if (pages.size() != 1) return UsageError(cmd, in + ": has one page; --pages names " + std::to_string(pages.size()));
    }
  }
  // Both settings belong to the document's MIO() and must be in place before SaveDocument runs.
  doc.MIO().SaveBigTIFF = bigtiff;
  doc.MIO().SavePdfA = pdfa;
  int count = doc.ImageCount();
  // The message depends on how the pages came about: a three-page IN without a range is told to
  // give --pages, while --pages 0-2 is told that it names 3.
  if (!document && count > 1)
    return UsageError(cmd, range ? "a " + pg::FileNameExtension(out) + " file holds one page; --pages names " +
                                       std::to_string(count)
                                 : in + " has several pages: give --pages");

  if (document) {
    // Reached with a compression when a range was given, when IN is not a TIFF or when the direct
    // way failed. The parameters of each page must be set before the save.
    if (compression)
      for (int i = 0; i < doc.ImageCount(); ++i) pg::PgSetPageCompression(*doc.MIO().Params(i), *compression);
    // A save can also fail on a file it reads pages from. FailedInput then names that file, and
    // the error and exit code point to it instead of OUT.
    if (!SaveDocument(doc, out, reason))
      return doc.MIO().FailedInput().empty() ? OutputError(cmd, out, reason)
                                             : InputError(cmd, doc.MIO().FailedInput(), reason);
    return kExitOk;
  }
  // The document holds just the chosen page by now, so its index is 0 whatever its number in IN:
  // --page 4 leaves page 4 of IN as frame 0.
  int p = 0;
  pg::TPgImageIO io;
  doc.CopyToPgBitmap(p, *io.Bitmap());
  io.Params().Assign(*doc.MIO().Params(p));
  io.SaveToFile(out, type);
  // SaveToFile's outcome is read from Aborting(), which has to be asked after the call.
  if (io.Aborting()) return OutputError(cmd, out, io.FailureReason().empty() ? "cannot be written" : io.FailureReason());
  return kExitOk;
}

}  // namespace pgcli
