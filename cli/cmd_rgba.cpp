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
#include "cli/cmd_stdio.h"
#include "cli/cmd_doc.h"
#include "cli/commands.h"
#include "io/page_range.h"
#include "io/pdf_source.h"
#include "image/convert_rows.h"
#include "io/source_file.h"

namespace pgcli {

namespace {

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
        "Usage: pagrove-cli rgba FILE PAGES OUT\n"
        "       pagrove-cli rgba FILE OUT --pages RANGE [--no-overwrite]\n\n"
        "Decodes page PAGE (from 0) of FILE (TIFF or PDF; BMP and the other\n"
        "single-page types have page 0 only) and writes it to OUT as 8-bit R, G,\n"
        "B, A bytes,\n"
        "rows top to bottom in stored order (orientation not applied), alpha not\n"
        "premultiplied and 255 where the page has none. PAGES may be a range\n"
        "(\"1-5,9,12-\"): the pages' bytes follow one another in the order written.\n"
        "--no-overwrite fails (exit 4) when OUT exists.\n");
    return kExitOk;
  }
  const std::string cmd = "rgba";
  Args rest = args;
  std::optional<std::string> range;
  std::string error;
  if (!TakeValueOption(rest, "--pages", range, error)) return UsageError(cmd, error);
  const bool noOverwrite = TakeFlag(rest, "--no-overwrite");
  for (size_t i = 1; i < rest.size(); ++i)
    if (rest[i].size() > 1 && rest[i][0] == '-') return UsageError(cmd, "unknown option " + rest[i]);
  if (range ? rest.size() != 3 : rest.size() != 4) return UsageError(cmd, "expected FILE PAGES OUT");
  if (!range) range = rest[2];
  std::string file = rest[1], outFile = rest.back();
  if (!TakeStdInput(file, error)) return InputError(cmd, "-", error);
  if (!TakeStdOutput(outFile, error, ".rgba")) return OutputError(cmd, "-", error);
  pg::TPgPageRange parsed;
  if (!pg::PgParsePageRange(*range, parsed, error)) return UsageError(cmd, error);
  if (noOverwrite && OutputExists(outFile)) return OutputError(cmd, outFile, "exists (--no-overwrite)");
  const pg::TIOFileType type = InputType(file, error);
  if (type == pg::ioUnknown) return InputError(cmd, file, error);
  std::shared_ptr<pg::TPgSourceFile> source;
  std::shared_ptr<pg::TPgPdfSource> pdf;
  std::unique_ptr<pg::TPgStream> stream;
  pg::TPgTiffDirectoryIndex dirs;
  bool indexed = false;
  int32_t count = 1;
  if (type == pg::ioTIFF) {
    // Read through the file as it was opened, and checked after the read
    // (TPgSourceFile::Check): a file that changed on disk gives no page.
    source = pg::TPgSourceFile::Open(file);
    if (!source) return InputError(cmd, file, "cannot open '" + file + "'");
    stream = source->NewStream();
    // One walk of the chain finds the pages, and says whether the chain
    // breaks before its end.
    indexed = dirs.Build(*stream) && dirs.PageCount() > 0;
    if (indexed && dirs.Break()) WarnChainBreak(file, dirs.Break());
    count = indexed ? dirs.PageCount() : 0;
  } else if (type == pg::ioPDF) {
    pg::TPgPdfOpenOptions options;
    options.Password = PdfPassword();
    pg::TPgFailure failure;
    pdf = pg::TPgPdfSource::Open(file, options, failure);
    if (!pdf) return InputError(cmd, file, failure.Detail);
    PrintWarnings(file, pdf->Warnings());
    count = pdf->PageCount();
  }
  std::vector<int32_t> pages;
  if (count > 0 && !pg::PgRangePages(parsed, count, pages, error)) {
    // The wording of the one-page form stays as it was.
    if (parsed.Spans.size() == 1 && parsed.Spans[0].First == parsed.Spans[0].Last)
      return UsageError(cmd, file + " has " + std::to_string(count) + " page(s); no page " + *range);
    return UsageError(cmd, file + ": " + error);
  }
  if (count == 0) pages.push_back(parsed.Spans[0].First);
  // Every page is read and checked before OUT is touched; each is written
  // as soon as it is read.
  auto readPage = [&](int32_t page, TPageRead& r) -> int {
    if (pdf) {
      // The page as the stored page it is lifted (or rendered) into.
      pg::TPgFailure failure;
      auto stored = pg::TPgPdfPage(pdf, page).AsTIFFPage(failure);
      if (!stored) return InputError(cmd, file, "page " + std::to_string(page) + ": " + failure.Detail);
      auto from = stored->File()->NewStream();
      ReadTIFFPage(*from, 0, false, r, &stored->Source()->Index);
      r.PageCount = count;
    } else if (type != pg::ioTIFF) {
      ReadImagePage(file, type, page, r);
    } else {
      ReadTIFFPage(*stream, page, false, r, indexed ? &dirs : nullptr);
      if (std::string changed = source->Check(); !changed.empty())
        return InputError(cmd, file, WithoutName(changed, file));
    }
    const std::string name = std::to_string(page);
    if (!r.Found && r.PageCount == 0) return InputError(cmd, file, r.Reason.empty() ? "not a TIFF file" : r.Reason);
    if (!r.Found) return UsageError(cmd, file + " has " + std::to_string(r.PageCount) + " page(s); no page " + name);
    if (!r.Ok) return InputError(cmd, file, "page " + name + ": " + r.Reason);
    // A page the reader could not hold (its memory failed) is a failure,
    // never an empty output.
    if (r.Bitmap.IsEmpty()) return InputError(cmd, file, "page " + name + ": not enough memory");
    if (r.Damage.Damaged)
      std::fprintf(stderr, "warning: %s: page %s damaged: %s\n", file.c_str(), name.c_str(), r.Damage.Reason.c_str());
    return kExitOk;
  };
  int code = kExitOk;
  TPageRead first;
  if ((code = readPage(pages[0], first)) != kExitOk) return code;
  auto write = [&](pg::TPgStream& out) {
    if (!WriteRGBA(first, out)) return false;
    first = TPageRead();
    for (size_t k = 1; k < pages.size(); ++k) {
      TPageRead r;
      if ((code = readPage(pages[k], r)) != kExitOk) return false;
      if (!WriteRGBA(r, out)) return false;
    }
    return true;
  };
  std::string reason;
  if (!pg::SafeSaveFile(outFile, write, &reason)) {
    if (code != kExitOk) return code;
    return OutputError(cmd, outFile, reason.empty() ? "cannot be written" : reason);
  }
  return kExitOk;
}

}  // namespace pgcli
