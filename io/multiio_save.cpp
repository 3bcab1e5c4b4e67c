// TPgMultiIO saving: every frame as a page of a TIFF, stored pages copied,
// the others encoded on the page pool (see io/multiio.h).
#include "io/multiio.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/page_pool.h"
#include "base/safesave.h"
#include "base/settings.h"
#include "io/convert_pages.h"
#include "io/registry.h"
#include "io/source_file.h"
#include "io/thumblist.h"
#include "io/tiff_page.h"
#include "tiff/buffered_stream.h"
#include "tiff/read/tiff_reader.h"
#include "tiff/write/tiff_file_writer.h"
#include "tiff/write/tiff_writer.h"
#include "io/multiio_internal.h"

namespace pg {

using namespace multiio_detail;

TIOFileType TPgMultiIO::SaveType(const std::string& FileName, TIOFileType FileFormat) {
  if (FileFormat != ioUnknown) return FileFormat;
  TIOFileType type = FileName.empty() ? ioUnknown : FileTypeFromExtension(FileName, true, false);
  if (type != ioUnknown) return type;
  type = FileTypeFromExtension(LastFilename, true, false);
  if (type == ioUnknown && ParamsCount() > 0) type = Params(0)->FileType;
  return MultiPageWritable(type) ? type : ioTIFF;
}

void TPgMultiIO::SaveToFile(const std::string& FileName, TIOFileType FileFormat, bool SelectedOnly) {
  FinishLoading();
  if (BlankName(FileName)) {
    fAborting = true;
    return;
  }
  TIOFileType type = SaveType(FileName, FileFormat);
  fAborting = false;
  if (type == ioTIFF) return SaveToFileTIFF(FileName, SelectedOnly);
  // Every other type: no multi-page writer here; no file is created or changed.
  fAborting = true;
}

void TPgMultiIO::SaveToStream(TPgStream& Stream, TIOFileType FileFormat, bool SelectedOnly) {
  FinishLoading();
  TIOFileType type = SaveType("", FileFormat);
  fAborting = false;
  if (type == ioTIFF) return SaveToStreamTIFF(Stream, SelectedOnly);
  fAborting = true;
}

namespace {

// The byte order and offset size of a saved document: those of its first
// page's record (so a BigTIFF or big-endian document stays one).
TTIFFTargetLayout LayoutOf(const TIOParams& First) {
  TTIFFTargetLayout l;
  l.LittleEndian = First.TIFF_ByteOrder != ioBigEndian;
  l.BigTIFF = First.TIFF_BigTIFF;
  return l;
}

}  // namespace

// Copies the stored form of unchanged pages during one save, through one
// buffered stream per source file.
class TPgMultiIO::TPageCopier {
 public:
  /// Copied, refused (to be encoded instead), or failed with Failure set:
  /// the source is to blame unless the writer failed.
  TTIFFCopyStatus Copy(TPgTIFFFileWriter& Writer, const TPgTIFFPage& Page, int32_t Index, int32_t Count,
                       TPgFailure& Failure) {
    const TPgSourceFile& file = *Page.File();
    auto changed = [&] {
      if (file.Check().empty()) return false;
      Failure = TPgFailure(TPgFailureKind::ChangedOnDisk, "changed on disk since it was opened", file.Path());
      return true;
    };
    if (changed()) return TTIFFCopyStatus::Failed;
    TPgStream& source = StreamOf(Page);
    const TPgTiffDirectoryIndex& dirs = Page.Source()->Index;
    TTIFFCopyResult r =
        Writer.CopyStoredPage(source, dirs.Header(), dirs.StreamBase(), Page.DirOffset(), Index, Count, Page.Turns());
    // The file may have changed while the page was copied.
    if (changed()) return TTIFFCopyStatus::Failed;
    if (r.Status == TTIFFCopyStatus::Failed)
      Failure = Writer.Failed() ? TPgFailure(TPgFailureKind::WriteFailed, r.Reason, {}, Index)
                                : TPgFailure(TPgFailureKind::Damaged, "cannot be copied (" + r.Reason + ")",
                                             file.Path(), Page.Index());
    return r.Status;
  }

 private:
  struct TOpen {
    std::unique_ptr<TPgStream> File;
    std::unique_ptr<TPgBufferedReadStream> Buffered;
  };
  TPgStream& StreamOf(const TPgTIFFPage& Page) {
    TOpen& o = fOpen[Page.Source().get()];
    if (!o.File) {
      o.File = Page.File()->NewStream();
      o.Buffered = std::make_unique<TPgBufferedReadStream>(*o.File, false, kReadBuffer);
    }
    return *o.Buffered;
  }
  std::map<const TPgTIFFSource*, TOpen> fOpen;
};

// The file is written next to the target and replaces it only when every
// page was written: a failed save leaves the file as it was. Unchanged pages
// are read from their sources while the new file is written; afterwards the
// frames that were copied stand for their pages in the new file, and a
// source the save replaced keeps its old bytes for the frames that still
// refer to it.
void TPgMultiIO::SaveToFileTIFF(const std::string& FileName, bool SelectedOnly) {
  FinishLoading();
  fAborting = false;
  bool replaced = false;
  std::string fileReason;
  // The sources this save replaces (the target itself, through any link).
  std::vector<std::shared_ptr<TPgSourceFile>> overwritten, checked;
  fFailedInput.clear();
  fFailure = {};
  if (TPgCustomMultiBitmap* frames = Frames())
    for (int i = 0; i < frames->Count(); ++i) {
      auto page = frames->StoredPage(i);
      if (!page || std::find(checked.begin(), checked.end(), page->File()) != checked.end()) continue;
      checked.push_back(page->File());
      if (page->File()->IsFileAt(FileName)) overwritten.push_back(page->File());
    }
  const auto save = [&](bool Big) {
    fSaveAsBig = Big;
    fileReason.clear();
    return SafeSaveFile(
        FileName,
        [&](TPgStream& s) {
          SaveToStreamTIFF(s, SelectedOnly);
          return !fAborting;
        },
        &fileReason, [&] { return !OnCommit || OnCommit(); });
  };
  try {
    replaced = save(false);
    // A document that outgrew a classic TIFF is written again as BigTIFF.
    if (!replaced && fDidNotFit) replaced = save(true);
  } catch (...) {
    fSaveAsBig = false;
    if (Frames() != nullptr) Frames()->Filename = FileName;
    throw;
  }
  fSaveAsBig = false;
  if (!replaced) {
    // The page being written when the file system failed, or that could
    // not be encoded.
    fAborting = true;
    if (!fFailure) fFailure = TPgFailure(TPgFailureKind::WriteFailed, {});
    if (!fileReason.empty()) {
      fFailureReason = fFailureReason.empty() ? fileReason : fFailureReason + ": " + fileReason;
      if (fFailure.Kind == TPgFailureKind::WriteFailed)
        fFailure.Detail = fFailure.Detail.empty() ? fileReason : fFailure.Detail + ": " + fileReason;
    } else if (fFailureReason.empty()) {
      fFailureReason = "cannot be written";
      fFailure.Detail = fFailureReason;
    }
  } else {
    for (auto& f : overwritten) f->MarkReplaced();
    // A save of a group has not replaced the file yet: the frames stay
    // with their sources.
    if (!SelectedOnly && !PgSavesDeferred()) PointCopiedFramesAt(FileName);
  }
  fCopied.clear();
  if (Frames() != nullptr) Frames()->Filename = FileName;
}

void TPgMultiIO::PointCopiedFramesAt(const std::string& FileName) {
  TPgCustomMultiBitmap* frames = Frames();
  if (frames == nullptr || fCopied.empty()) return;
  std::string error;
  auto saved = TPgTIFFSource::Open(FileName, error);
  if (!saved) return;
  for (auto [frame, page] : fCopied)
    if (auto old = frames->StoredPage(frame); old && page < saved->Index.PageCount())
      frames->MovedTo(frame, std::make_shared<TPgTIFFPage>(saved, page, old->Options()));
}

// What each page of a save gets: a frame nobody changed is copied as it is
// stored, a stored page only turned is copied turned where the writer can
// (a JPEG page's blocks turned losslessly); every other page, and a turned
// one the writer refuses, is prepared (converted, encoded) on a worker
// thread. Records are looked up here, on the calling thread: a frame's
// record is created on first access.
struct TPgMultiIO::TSavePlan {
  std::vector<int> Order;                                   ///< frame of each page
  std::vector<std::shared_ptr<const TPgTIFFPage>> Stored;   ///< set: copied as stored
  std::vector<TIOParams*> Params;                           ///< set: encoded with it
  std::vector<int64_t> Encoded;                             ///< the pages to prepare, in page order
};

std::shared_ptr<const TPgTIFFPage> TPgMultiIO::CopiedPage(TPgCustomMultiBitmap& Frames, int F) {
  auto page = Frames.StoredPage(F);
  return page && page->AsStored() && Frames.StoredParamsUnchanged(F) ? page : nullptr;
}

TPgMultiIO::TSavePlan TPgMultiIO::PlanSave(TPgCustomMultiBitmap& Frames, bool SelectedOnly) const {
  TSavePlan plan;
  if (SelectedOnly && fView != nullptr) {
    plan.Order = fView->MultiSelectedImages();
  } else {
    for (int i = 0; i < Frames.Count(); ++i) plan.Order.push_back(i);
  }
  const size_t count = plan.Order.size();
  plan.Stored.resize(count);
  plan.Params.assign(count, nullptr);
  for (size_t n = 0; n < count; ++n) {
    const int f = plan.Order[n];
    if (auto page = CopiedPage(Frames, f)) {
      plan.Stored[n] = std::move(page);
    } else {
      plan.Params[n] = Frames.GetParams(f);
      plan.Encoded.push_back(int64_t(n));
    }
  }
  return plan;
}

void TPgMultiIO::SaveToStreamTIFF(TPgStream& Stream, bool SelectedOnly) {
  FinishLoading();
  fAborting = false;
  fFailureReason.clear();
  fFailedInput.clear();
  fFailure = {};
  fCopied.clear();
  fDidNotFit = false;
  fWarnings.clear();
  TPgCustomMultiBitmap* frames = Frames();
  if (frames != nullptr) {
    TSavePlan plan = PlanSave(*frames, SelectedOnly);
    if (!plan.Order.empty()) {
      fProgressTask = pgtSaving;
      try {
        WritePlannedPages(Stream, *frames, plan);
      } catch (...) {
        Finish();
        throw;
      }
    }
  }
  Finish();
}

// Pages are written here in page order, so that the file does not depend on
// the number of threads; only the pages to encode go to the workers, and the
// copies between them are written on this thread as their turn comes.
void TPgMultiIO::WritePlannedPages(TPgStream& Stream, TPgCustomMultiBitmap& Frames, TSavePlan& Plan) {
  const std::vector<int>& order = Plan.Order;
  auto& stored = Plan.Stored;
  auto& params = Plan.Params;
  const std::vector<int64_t>& encoded = Plan.Encoded;
  const int32_t count = int32_t(order.size());
  std::vector<TTIFFPreparedPage> prepared(order.size());
  std::vector<TPgFailure> failed(order.size());  // each page's own
  TProgressRec silent(nullptr, nullptr, &fAborting);
  // The bytes the copied pages bring are known before anything is written
  // (each page its share of its file): a document they alone take beyond a
  // classic TIFF is a BigTIFF from the start rather than written again.
  int64_t copiedBytes = 0;
  for (const auto& page : stored)
    if (page) copiedBytes += page->File()->Size() / std::max<int64_t>(1, page->Source()->Index.PageCount());
  TTIFFTargetLayout layout = LayoutOf(*Frames.GetParams(order[0]));
  layout.BigTIFF = layout.BigTIFF || SaveBigTIFF || fSaveAsBig || copiedBytes > PgGlobalSettings().ClassicTIFFLimit;
  TPgTIFFFileWriter writer(Stream, layout);
  TPageCopier copier;
  std::vector<size_t> lost;  // pages written without samples of their source
  auto encode = [&](size_t i) {
    if (params[i] == nullptr) params[i] = Frames.GetParams(order[i]);
    PreparePage(Frames, order[i], int32_t(i), count, *params[i], writer.Layout(), prepared[i], failed[i]);
  };
  // Page N in its place: a copy, or the prepared page.
  auto write = [&](int64_t n) {
    const size_t i = size_t(n);
    if (stored[i]) {
      const TTIFFCopyStatus status = copier.Copy(writer, *stored[i], int32_t(n), count, failed[i]);
      if (status == TTIFFCopyStatus::Copied) {
        fCopied.emplace_back(order[i], int32_t(n));
      } else if (status != TTIFFCopyStatus::Failed) {
        // Not safe to copy: encoded as the other pages are.
        encode(i);
        stored[i].reset();
      }
    }
    if (failed[i]) {
      // A page that could not be read blames its source file.
      fAborting = true;
      fFailure = failed[i];
      fFailedInput = fFailure.Kind == TPgFailureKind::WriteFailed ? std::string() : fFailure.File;
      fFailureReason = fFailure.Reason();
    } else if (!stored[i] && !writer.AddPage(prepared[i], silent, *params[i])) {
      fAborting = true;
      fFailure = TPgFailure(TPgFailureKind::WriteFailed, writer.DoesNotFit() ? writer.DoesNotFitReason() : "", {},
                            int32_t(n));
      fFailureReason = fFailure.Reason();
    } else if (!stored[i]) {
      if (std::string w = PgSamplesNotKept(*params[i], int32_t(n)); !w.empty()) {
        fWarnings.push_back(std::move(w));
        lost.push_back(i);
      }
    }
    Report(int(n * 100 / count));
    return !fAborting;
  };
  int64_t next = 0;
  auto writeUpTo = [&](int64_t n) {
    for (; next <= n && !fAborting; ++next) write(next);
    return !fAborting;
  };
  auto cost = [&](int64_t k, int) { return PgPageWorkBytes(FrameBytes(Frames, order[size_t(encoded[size_t(k)])])); };
  auto prepare = [&](int64_t k, int) { encode(size_t(encoded[size_t(k)])); };
  auto commit = [&](int64_t k) { return writeUpTo(encoded[size_t(k)]); };
  if (!writer.Begin()) {
    fAborting = true;
    fFailure = TPgFailure(TPgFailureKind::WriteFailed, {}, {}, 0);
    fFailureReason = fFailure.Reason();
    return;
  }
  PgRunPages(int64_t(encoded.size()), PgPageWorkLimits(), cost, prepare, commit);
  writeUpTo(int64_t(count) - 1);
  fDidNotFit = writer.DoesNotFit();
  // Said once: the pages as written hold what their images hold.
  if (!fAborting)
    for (size_t i : lost) params[i]->TIFF_SamplesNotHeld = 0;
}

int64_t TPgMultiIO::FrameBytes(TPgCustomMultiBitmap& Frames, int F) {
  const TPgImageInfo* info = Frames.GetImageInfo(F);
  if (info == nullptr || info->image == kPgNoVImage) return 0;
  TPgVirtualImageList& store = Frames.Store();
  if (int64_t size = store.ImageSize(info->image); size > 0) return size;
  return PgRowLen(store.ImageWidth(info->image), std::max(store.ImageBitCount(info->image), 1), 32) *
         int64_t(store.ImageHeight(info->image));
}

// Frame F, changed or not copyable, decoded and encoded as page N of Count
// (on a worker thread: it touches only its own record and prepared page).
// Failure leaves why in Failed.
void TPgMultiIO::PreparePage(TPgCustomMultiBitmap& Frames, int F, int32_t N, int32_t Count, TIOParams& P,
                             const TTIFFTargetLayout& Layout, TTIFFPreparedPage& Page, TPgFailure& Failed) {
  // Freed when the page is encoded (its memory kept for the next page).
  TPgBitmap b;
  if (!Frames.CopyToPgBitmap(F, b, &Failed)) {
    if (!Failed) Failed = TPgFailure(TPgFailureKind::Damaged, "cannot be read", {}, N);
    return;
  }
  P.SetImageIndex(int(N));
  if (P.TIFF_PageNumber >= 0 || P.TIFF_PageCount >= 0) {
    P.TIFF_PageNumber = N;
    P.TIFF_PageCount = Count;
  }
  b.DefaultDitherMethod = DefaultDitherMethod;
  if (PgGlobalSettings().AutoSetBitDepth) P.UpdateBitDepth(b.PixelFormat(), ioTIFF);
  bool aborting = false;
  TProgressRec own(nullptr, nullptr, &aborting);
  std::string why;
  PrepareTIFFPage(b, P, own, Page, Layout, &why);
  // A page its compression cannot hold is the output's failure, with why.
  if (aborting) Failed = TPgFailure(TPgFailureKind::WriteFailed, why, {}, N);
}

}  // namespace pg
