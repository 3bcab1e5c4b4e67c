#include "io/convert_pages.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/page_pool.h"
#include "base/safesave.h"
#include "base/settings.h"
#include "image/bitmap_storage.h"
#include "io/frame_store.h"
#include "io/source_file.h"
#include "tiff/buffered_stream.h"
#include "tiff/directory_index.h"
#include "tiff/read/tiff_reader.h"
#include "tiff/write/tiff_file_writer.h"
#include "tiff/write/tiff_writer.h"

namespace pg {

namespace {

// A worker's way into the source: a stream of its own over the one open
// file, behind a read buffer.
struct TSourceInput {
  std::unique_ptr<TPgStream> File;
  std::unique_ptr<TPgBufferedReadStream> Buffer;

  TPgStream& Open(const TPgSourceFile& Source) {
    if (!Buffer) {
      File = Source.NewStream();
      Buffer = std::make_unique<TPgBufferedReadStream>(*File, false, 65536);
    }
    return *Buffer;
  }
};

// One page's trip: its record and, once read and encoded, the page ready
// to be written; or why it failed.
struct TPageJob {
  TIOParams Params;
  TTIFFPreparedPage Prepared;
  std::string Failure;
  std::string Changed;  ///< the source's change on disk, found after the page was read
  std::string Warning;
};

// Reads page Index as the document load does (TPgMultiIO::LoadFromStreamTIFF:
// Job.Params starts with the compression settings of the page before, as a
// frame's record does), passes it through a frame store as a frame's image
// goes, and prepares it as the save does.
void ConvertPage(TPgStream& Source, const TPgTiffDirectoryIndex& Dirs, const std::string& In, int32_t Index,
                 const std::function<void(TIOParams&)>& Adjust, TPageJob& Job) {
  TIOParams& p = Job.Params;
  p.SetImageIndex(Index);
  TPgBitmap read;
  std::unique_ptr<TPgMask> mask;
  TTIFFPageRequest request;
  request.Page = Index;
  // As a document reads it: in the page's own pixel format, so that deep,
  // signed and CMYK samples reach the writer whole.
  request.NativePixelFormat = true;
  request.DirectoryIndex = &Dirs;
  TTIFFReaderContext ctx;
  Source.Seek(0);
  if (!ctx.ReadPage(Source, request, p, &read, mask) || p.TIFF_Compression == ioTIFF_UNKNOWN) {
    const std::string why = ctx.FailureReason();
    Job.Failure = "page " + std::to_string(Index) + ": " + (why.empty() ? "cannot be read" : why);
    return;
  }
  if (mask) read.SetAlphaFromMask(mask.get());
  // A damaged page goes on as far as its data went, and says so.
  const std::string damage =
      ctx.Damage().Damaged ? "page " + std::to_string(Index) + ": the source page is damaged, converted as far as its data goes (" + ctx.Damage().Reason + ")" : std::string();
  TPgBitmap bitmap;
  {
    TPgVirtualImageList store("PGCONV", false);
    const TPgVImage image = store.AddImage(read);
    read.FreeImage();
    if (image == kPgNoVImage || !store.CopyToPgBitmap(image, bitmap)) {
      Job.Failure = "page " + std::to_string(Index) + ": not enough memory";
      return;
    }
  }
  p.FileType = ioTIFF;
  p.Filename = In;
  if (Adjust) Adjust(p);
  bitmap.DefaultDitherMethod = pgThreshold;
  if (PgGlobalSettings().AutoSetBitDepth) p.UpdateBitDepth(bitmap.PixelFormat(), ioTIFF);
  std::string why;
  bool aborting = false;
  TProgressRec progress(nullptr, nullptr, &aborting);
  if (!PrepareTIFFPage(bitmap, p, progress, Job.Prepared, {}, &why))
    Job.Failure = "page " + std::to_string(Index) + ": " + (why.empty() ? "cannot be encoded" : why);
  else
    Job.Warning = PgSamplesNotKept(p, Index);
  if (!damage.empty()) Job.Warning = Job.Warning.empty() ? damage : damage + "; " + Job.Warning;
}

}  // namespace

namespace {

// One run of the conversion into a classic little-endian TIFF or a BigTIFF;
// DidNotFit tells that a classic one stopped at its 4 GiB.
bool ConvertPagesAs(const std::string& In, const std::string& Out, const std::function<void(TIOParams&)>& Adjust,
                    bool BigTIFF, std::string& Reason, TPgConvertReport* Report, bool& DidNotFit) {
  if (Report != nullptr) *Report = {};
  // Every read goes through the file as it was opened, and is checked
  // against it (TPgSourceFile::Check) as a document's decodes and copies
  // are: a source truncated, rewritten or replaced during the run fails it.
  const std::shared_ptr<TPgSourceFile> source = TPgSourceFile::Open(In);
  if (!source) {
    Reason = "cannot be opened";
    return false;
  }
  TSourceInput first;
  TPgStream* head = &first.Open(*source);
  TPgTiffDirectoryIndex dirs;
  if (!dirs.Build(*head) || dirs.PageCount() == 0) {
    Reason = "not a TIFF file with pages";
    return false;
  }
  if (Report != nullptr) Report->Break = dirs.Break();
  const int32_t pages = dirs.PageCount();
  std::vector<TSourceInput> inputs(static_cast<size_t>(PgPageWorkers(pages)));
  inputs[0] = std::move(first);
  std::vector<TPageJob> jobs(static_cast<size_t>(pages));
  // The tags of every page first, in order: a page's record starts with the
  // compression settings of the page before as read (a frame's record takes
  // them from the frame before), and the tags give each page's size.
  std::vector<int64_t> bytes(static_cast<size_t>(pages), 0);
  {
    TIOParams before;
    for (int32_t i = 0; i < pages; ++i) {
      TIOParams& p = jobs[size_t(i)].Params;
      if (i > 0) p.AssignCompressionInfo(before);
      TIOParams probe;
      probe.Assign(p);
      probe.SetImageIndex(i);
      std::unique_ptr<TPgMask> none;
      TTIFFPageRequest tags;
      tags.Page = i;
      tags.NativePixelFormat = probe.NativePixelFormat;
      tags.ParamsOnly = true;
      tags.IgnoreAlpha = true;
      tags.DirectoryIndex = &dirs;
      TTIFFReaderContext ctx;
      head->Seek(0);
      ctx.ReadPage(*head, tags, probe, nullptr, none);
      before.Assign(probe);
      const TTIFFPageHeader& h = ctx.Page;
      bytes[size_t(i)] = PgPageWorkBytes((h.ImageWidth * h.BitsPerSample * h.SamplesPerPixel + 7) / 8 * h.ImageHeight);
    }
  }
  auto cost = [&](int64_t i, int) { return bytes[size_t(i)]; };
  std::string changed;  // set on this thread only, by write
  auto convert = [&](int64_t i, int w) {
    TPageJob& job = jobs[size_t(i)];
    ConvertPage(inputs[size_t(w)].Open(*source), dirs, In, int32_t(i), Adjust, job);
    // After the page's reads: bytes of a file that changed before or while
    // they were read are never written.
    if (std::string c = source->Check(); !c.empty()) job.Changed = std::move(c);
  };
  std::string failure;
  std::vector<std::string> warnings;
  auto write = [&](TPgTIFFFileWriter& Writer, int64_t i) {
    TPageJob& job = jobs[size_t(i)];
    bool aborting = false;
    TProgressRec progress(nullptr, nullptr, &aborting);
    if (!job.Changed.empty()) changed = job.Failure = job.Changed;
    if (job.Failure.empty() && !Writer.AddPage(job.Prepared, progress, job.Params))
      job.Failure = "page " + std::to_string(i) + ": " +
                    (Writer.DoesNotFit() ? Writer.DoesNotFitReason() : std::string("cannot be written"));
    if (job.Failure.empty() && !job.Warning.empty()) warnings.push_back(job.Warning);
    failure = job.Failure;
    job = TPageJob();
    return failure.empty();
  };
  std::string saveReason;
  const bool saved = SafeSaveFile(
      Out,
      [&](TPgStream& s) {
        TPgTIFFFileWriter writer(s, TTIFFTargetLayout{true, BigTIFF});
        if (!writer.Begin()) {
          failure = "cannot be written";
          return false;
        }
        const int64_t done = PgRunPages(pages, PgPageWorkLimits(), cost, convert, [&](int64_t i) { return write(writer, i); });
        // The tags of every page were read before the first page went out.
        if (failure.empty() && done == pages) changed = failure = source->Check();
        DidNotFit = writer.DoesNotFit();
        return failure.empty() && done == pages;
      },
      &saveReason);
  if (!saved) Reason = !failure.empty() ? failure : saveReason.empty() ? "cannot be written" : saveReason;
  if (Report != nullptr) Report->SourceChanged = !saved && !changed.empty();
  if (saved && Report != nullptr) Report->Warnings = std::move(warnings);
  return saved;
}

}  // namespace

TPgPageRunLimits PgPageWorkLimits() {
  TPgPageRunLimits limits;
  const int64_t budget = PgPageByteBudget();
  limits.ByteBudget = std::max(budget - std::max<int64_t>(TPgBitmapStorage::MaxPooledBytes, 0), budget / 2);
  return limits;
}

bool PgConvertTIFFPages(const std::string& In, const std::string& Out,
                        const std::function<void(TIOParams&)>& Adjust, std::string& Reason, TPgConvertReport* Report,
                        bool BigTIFF) {
  bool didNotFit = false;
  if (ConvertPagesAs(In, Out, Adjust, BigTIFF, Reason, Report, didNotFit)) return true;
  // Pages that outgrew a classic TIFF are written again as BigTIFF.
  return didNotFit && ConvertPagesAs(In, Out, Adjust, true, Reason, Report, didNotFit);
}

std::string PgSamplesNotKept(const TIOParams& P, int32_t Page) {
  const int32_t n = P.TIFF_SamplesNotHeld;
  if (n <= 0) return {};
  return "page " + std::to_string(Page) + ": " + std::to_string(n) + " extra sample" + (n == 1 ? "" : "s") +
         " of the stored page not kept (an image holds its colour and one alpha sample)";
}

}  // namespace pg
