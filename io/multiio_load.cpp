// TPgMultiIO loading: a file or stream as frames, TIFF pages as stored
// pages, the rest of a long chain walked on a thread (see io/multiio.h).
#include "io/multiio.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/page_pool.h"
#include "base/parallel.h"
#include "base/safesave.h"
#include "base/settings.h"
#include "io/pdf_source.h"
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

bool TPgMultiIO::LoadFromFile(const std::string& FileName, bool CheckUnknown) {
  FinishLoading();
  fAborting = true;
  if (FileName.empty()) return false;
  TIOFileType type = FileTypeFromExtension(FileName, true, false);
  if (type == ioUnknown) {
    if (const TPgFileFormatInfo* e = FileFormatInfoByExtension(FileNameExtension(FileName))) type = e->FileType;
  }
  bool ok = type != ioUnknown && LoadFromFile(FileName, type);
  if (!ok && CheckUnknown) {
    TIOFileType content = DetectFileType(FileName, pgdmExtensionFallback);
    if (content != ioUnknown && content != type) return LoadFromFile(FileName, content);
  }
  if (!ok && type == ioUnknown) fFailureReason = PgOpenFailure(FileName);
  return ok;
}

bool TPgMultiIO::LoadFromFileAuto(const std::string& FileName) {
  return LoadFromFile(FileName, DetectFileType(FileName, pgdmExtensionFallback));
}

bool TPgMultiIO::LoadFromFile(const std::string& FileName, TIOFileType FileFormat) {
  FinishLoading();
  TIOFileType type = FileFormat;
  fFailureReason.clear();
  fChainBreak = {};
  if (!FileName.empty() && type == ioUnknown) type = DetectFileType(FileName, pgdmPlain);
  if (type == ioUnknown) {
    fAborting = true;
    fFailureReason = PgOpenFailure(FileName);
    Finish();
    return false;
  }
  if (type == ioTIFF) return LoadFromFileTIFF(FileName);
  if (type == ioPDF) return LoadFromFilePDF(FileName);
  if (OtherMultiPageType(type)) {
    // No loader of its own for this multi-page type here.
    fAborting = true;
    fFailureReason = "not a file type this system reads";
    Finish();
    return false;
  }
  return LoadSinglePages(FileName, type);
}

// One frame per page through the single-image component.
bool TPgMultiIO::LoadSinglePages(const std::string& FileName, TIOFileType Type) {
  fAborting = true;
  TPgCustomMultiBitmap* frames = Frames();
  if (frames == nullptr) {
    Finish();
    return false;
  }
  int count = 1;
  const TPgFileFormatInfo* e = FileFormatInfoByType(Type);
  if (e != nullptr && e->CountFunction) {
    TPgFileStream f(FileName, TPgFileStream::Mode::Read);
    if (f.IsOpen()) count = std::max(e->CountFunction(f), 0);
  }
  int index = InsertionIndex();
  bool ok = false;
  for (int page = 0; page < count; ++page, ++index) {
    InsertFrame(index);
    if (fView != nullptr) {
      ok = fView->SetImageFromFile(index, FileName, page, Type);
    } else {
      if (!fSingle) fSingle = std::make_unique<TPgImageIO>();
      TPgBitmap bitmap;
      fSingle->SetAttachedPgBitmap(&bitmap);
      fSingle->AutoAdjustDPI = AutoAdjustDPI;
      fSingle->FilteredAdjustDPI = FilteredAdjustDPI;
      fSingle->Params().SetImageIndex(page);
      ok = fSingle->LoadFromFile(FileName, Type);
      fSingle->SetAttachedPgBitmap(nullptr);
      if (ok) {
        frames->SetImage(index, &bitmap);
        frames->GetParams(index)->Assign(fSingle->Params());
        if (TPgImageInfo* info = frames->GetImageInfo(index); info != nullptr && info->Filename.empty())
          info->Filename = FileName;
        frames->ImageLoaded(index);
      }
    }
    fAborting = !ok;
    if (!ok) {
      const std::string& why = fView != nullptr ? fView->IO().FailureReason() : fSingle->FailureReason();
      fFailureReason = (count > 1 ? "page " + std::to_string(page) + ": " : std::string()) +
                       (why.empty() ? "cannot be read" : why);
      DeleteFrame(index);
      break;
    }
  }
  frames->SetModified(false);
  frames->Filename = FileName;
  Finish();
  return ok;
}

bool TPgMultiIO::LoadFromFileTIFF(const std::string& FileName) {
  FinishLoading();
  fLoadingFileName = FileName;
  fFailureReason.clear();
  fChainBreak = {};
  bool ok = false;
  auto names = [&] {
    fLoadingFileName.clear();
    LastFilename = FileName;
    if (Frames() != nullptr) Frames()->Filename = FileName;
  };
  try {
    if (auto file = TPgSourceFile::Open(FileName); !file) {
      fFailureReason = PgOpenFailure(FileName);
      fAborting = true;
      Finish();
    } else if (auto first = TPgTIFFSource::Open(file, fFailureReason, 1)) {
      ok = LoadStoredPages(first);
    } else {
      fAborting = true;
      Finish();
    }
  } catch (...) {
    names();
    throw;
  }
  names();
  return ok;
}

bool TPgMultiIO::LoadFromFilePDF(const std::string& FileName) {
  FinishLoading();
  fFailureReason.clear();
  fChainBreak = {};
  fLoadWarnings.clear();
  fLoadFailure = {};
  fAborting = false;
  TPgCustomMultiBitmap* frames = Frames();
  if (frames == nullptr) return false;
  TPgPdfOpenOptions options;
  options.Password = PdfPassword;
  options.Dpi = PdfDpi;
  options.ReadOptions.NativePixelFormat = NativePixelFormat;
  options.ReadOptions.AdjustDpi = AutoAdjustDPI;
  options.ReadOptions.FilteredAdjustDpi = FilteredAdjustDPI;
  auto source = TPgPdfSource::Open(FileName, options, fLoadFailure);
  if (!source) {
    fFailureReason = fLoadFailure.Detail;
    fAborting = true;
    Finish();
    return false;
  }
  fLoadWarnings = source->Warnings();
  LastFilename = FileName;
  frames->Filename = FileName;
  const int start = InsertionIndex();
  const int32_t count = source->PageCount();
  return RunLoading(*frames, [&] {
    // Page 0 first, shown (and decoded ahead) at once; the others follow
    // in batches with progress and cancel between them.
    constexpr int32_t kBatch = 1024;
    std::vector<TPgPageSource> pages;
    int at = start;
    for (int32_t page = 0; page < count && !fAborting; page += page == 0 ? 1 : kBatch) {
      const int32_t n = page == 0 ? 1 : std::min(kBatch, count - page);
      pages.clear();
      TPgPdfPage::MakeBatch(source, page, n, pages);
      if (fView != nullptr) fView->InsertSourcedPages(at, pages, FileName);
      else frames->InsertSourcedPages(at, pages, FileName);
      if (page == 0 && PrefetchFirstPage) frames->PrefetchImage(at);
      for (int32_t k = 0; k < n; ++k) frames->ImageLoaded(at + k);
      at += n;
      Report(int(int64_t(page + n) * 100 / count));
    }
  });
}

// Runs a load's work with painting held and loading progress; afterwards
// the document counts as unmodified. True when the load was not stopped.
// Without Finishing the load's end (OnFinishWork) is still to come.
bool TPgMultiIO::RunLoading(TPgCustomMultiBitmap& Frames, const std::function<void()>& Body, bool Finishing) {
  if (fView != nullptr) fView->LockPaint();
  fProgressTask = pgtLoading;
  try {
    Body();
  } catch (...) {
    if (fView != nullptr) fView->UnlockPaint();
    Finish();
    throw;
  }
  Update();
  Frames.SetModified(false);
  if (fView != nullptr) fView->UnlockPaint();
  if (Finishing) Finish();
  return !fAborting;
}

// Every page becomes a frame that stands for it. First only page 0 is
// known (First holds its directory alone): its tags are read, so that a file
// whose first page cannot be read fails here as it would in an eager read,
// and with PrefetchFirstPage its decode starts beside the walk of the
// directory chain, which is most of an open of a long document. Frame 0 then
// goes over to the whole chain's source, and the other frames come in
// batches, with progress and cancel between them. With LoadRestInBackground
// (and more than one thread) the walk runs on a thread of its own and the
// load returns once frame 0 is in; FinishLoading() does the rest.
bool TPgMultiIO::LoadStoredPages(const std::shared_ptr<const TPgTIFFSource>& First) {
  fAborting = false;
  TPgCustomMultiBitmap* frames = Frames();
  if (frames == nullptr) return false;
  TPgTIFFReadOptions options;
  options.NativePixelFormat = NativePixelFormat;
  options.AdjustDpi = AutoAdjustDPI;
  options.FilteredAdjustDpi = FilteredAdjustDPI;
  auto first = std::make_shared<const TPgTIFFPage>(First, 0, options);
  TIOParams probe;
  if (!first->ReadParams(probe, fFailureReason)) {
    fAborting = true;
    Finish();
    return false;
  }
  const int start = InsertionIndex();
  // A file of one page has no chain left to walk: nothing to decode beside.
  const bool more = !First->Index.Complete();
  auto putFirst = [&] {
    InsertFrame(start);
    frames->SetStoredPage(start, first);
    if (PrefetchFirstPage && more) frames->PrefetchImage(start);
  };
  if (more && LoadRestInBackground && PgThreadCount() > 1) {
    auto pending = std::make_unique<TPendingLoad>();
    pending->Options = options;
    pending->Start = start;
    auto walk = std::make_shared<std::packaged_task<TPendingLoad::TWalk()>>([file = First->File] {
      TPendingLoad::TWalk w;
      w.Source = TPgTIFFSource::Open(file, w.Error);
      return w;
    });
    pending->Walk = walk->get_future();
    pending->Walker = PgStartThread([walk] { (*walk)(); });
    const bool ok = RunLoading(*frames, [&] {
      putFirst();
      pending->First = frames->GetImageInfo(start);
      fPending = std::move(pending);
      frames->ImageLoaded(start);
      Report(0);
    }, false);
    if (!ok) FinishLoading();  // cancelled at page 0
    return ok;
  }
  return RunLoading(*frames, [&] {
    putFirst();
    auto source = more ? TPgTIFFSource::Open(First->File, fFailureReason) : First;
    if (!source) {
      fAborting = true;
      DeleteFrame(start);
    } else {
      if (source != First) frames->MovedTo(start, std::make_shared<const TPgTIFFPage>(source, 0, options));
      frames->ImageLoaded(start);
      Report(0);
      if (!fAborting) InsertPages(source, options, start + 1);
      if (!fAborting) NoteChainBreak(*frames, *source);
    }
  });
}

// A chain that broke still gives its pages before the break, and the list
// remembers that it lacks the rest.
void TPgMultiIO::NoteChainBreak(TPgCustomMultiBitmap& Frames, const TPgTIFFSource& Source) {
  fChainBreak = Source.Index.Break();
  if (fChainBreak) Frames.IncompleteFile = Source.File->Path();
}

bool TPgMultiIO::FinishLoading() {
  if (!fPending) return true;
  const std::unique_ptr<TPendingLoad> pending = std::move(fPending);
  TPendingLoad::TWalk walk = pending->Walk.get();
  TPgCustomMultiBitmap* frames = Frames();
  if (frames == nullptr) return false;
  // Frame 0 of the load, where it is now (callers finish a load before they
  // change the list, so it is normally where it was put).
  int at = -1;
  if (frames->GetImageInfo(pending->Start) == pending->First) {
    at = pending->Start;
  } else {
    for (int i = 0; i < frames->Count() && at < 0; ++i)
      if (frames->GetImageInfo(i) == pending->First) at = i;
  }
  if (fAborting) {  // cancelled at page 0
    Finish();
    return false;
  }
  return RunLoading(*frames, [&] {
    if (!walk.Source) {
      fAborting = true;
      fFailureReason = walk.Error;
      if (at >= 0) DeleteFrame(at);
      return;
    }
    if (at >= 0) frames->MovedTo(at, std::make_shared<const TPgTIFFPage>(walk.Source, 0, pending->Options));
    if (!fAborting) InsertPages(walk.Source, pending->Options, at >= 0 ? at + 1 : std::min(pending->Start, frames->Count()));
    if (!fAborting) NoteChainBreak(*frames, *walk.Source);
  });
}

// Pages 1 and on of Source as frames from At on.
void TPgMultiIO::InsertPages(const std::shared_ptr<const TPgTIFFSource>& Source, const TPgTIFFReadOptions& Options,
                             int At) {
  TPgCustomMultiBitmap& frames = *Frames();
  const int32_t count = Source->Index.PageCount();
  constexpr int32_t kBatch = 1024;
  std::vector<std::shared_ptr<const TPgTIFFPage>> pages;
  pages.reserve(size_t(std::min(count, kBatch)));
  for (int32_t page = 1; page < count; page += kBatch) {
    if (page > 1) Report(int(int64_t(page) * 100 / count));
    if (fAborting) break;  // cancelled
    const int32_t n = std::min(kBatch, count - page);
    pages.clear();
    TPgTIFFPage::MakeBatch(Source, page, n, Options, pages);
    if (fView != nullptr) fView->InsertStoredPages(At, pages);
    else frames.InsertStoredPages(At, pages);
    for (int32_t k = 0; k < n; ++k) frames.ImageLoaded(At + k);
    At += n;
  }
}

bool TPgMultiIO::LoadFromStreamTIFF(TPgStream& Stream) {
  FinishLoading();
  fAborting = false;
  fFailureReason.clear();
  TPgCustomMultiBitmap* frames = Frames();
  if (frames == nullptr) return false;
  TProgressRec silent(nullptr, nullptr, &fAborting);
  int64_t start = Stream.Position();
  int index = InsertionIndex();
  return RunLoading(*frames, [&] {
    TPgBufferedReadStream buf(Stream, false, kReadBuffer);
    for (int page = 0;; ++index, ++page) {
      InsertFrame(index);
      TPgBitmap bitmap;
      TIOParams& p = *frames->GetParams(index);
      buf.Seek(start);
      p.SetImageIndex(page);
      p.NativePixelFormat = NativePixelFormat;
      std::unique_ptr<TPgMask> mask;
      int32_t pages = 0;
      std::string why;
      TIFFReadStream(&bitmap, buf, pages, p, silent, mask, TTIFFReadRequest{}, &why);
      if (p.TIFF_Compression == ioTIFF_UNKNOWN) fAborting = true;
      if (fAborting && !AllowMalformedPages)
        fFailureReason = pages <= 0 && page == 0 ? (why.empty() ? "not a TIFF file" : why)
                                                 : "page " + std::to_string(page) + ": " + (why.empty() ? "cannot be read" : why);
      if (mask) bitmap.SetAlphaFromMask(mask.get());
      if (AutoAdjustDPI) PgAdjustDpiToSquarePixels(bitmap, p, FilteredAdjustDPI);
      p.SetImageIndex(index);
      p.FileType = ioTIFF;
      p.Filename = fLoadingFileName;
      if (fAborting && !AllowMalformedPages) {
        DeleteFrame(index);
        break;
      }
      if (AllowMalformedPages) fAborting = false;
      if (pages <= 0) {
        DeleteFrame(index);
        break;
      }
      double step = 100.0 / pages;
      StoreFrame(index, bitmap);
      if (TPgImageInfo* info = frames->GetImageInfo(index)) {
        info->ImageOriginalWidth = p.OriginalWidth > 0 ? p.OriginalWidth : bitmap.Width();
        info->ImageOriginalHeight = p.OriginalHeight > 0 ? p.OriginalHeight : bitmap.Height();
      }
      frames->ImageLoaded(index);
      Report(int(std::trunc(page * step)));
      if (!((!fAborting || AllowMalformedPages) && page + 1 < pages)) break;
    }
  });
}

bool TPgMultiIO::LoadFromStream(TPgStream& Stream, TIOFileType FileFormat) {
  FinishLoading();
  TIOFileType type = FileFormat == ioUnknown ? DetectStreamFileType(Stream) : FileFormat;
  if (type == ioUnknown) {
    fAborting = true;
    return false;
  }
  if (type == ioTIFF) return LoadFromStreamTIFF(Stream);
  if (OtherMultiPageType(type)) {
    fAborting = true;
    Finish();
    return false;
  }
  TPgCustomMultiBitmap* frames = Frames();
  if (frames == nullptr) return false;
  int index = InsertionIndex();
  InsertFrame(index);
  if (!fSingle) fSingle = std::make_unique<TPgImageIO>();
  TPgBitmap bitmap;
  fSingle->SetAttachedPgBitmap(&bitmap);
  bool ok = fSingle->LoadFromStream(Stream, ioUnknown);
  fSingle->SetAttachedPgBitmap(nullptr);
  if (ok) {
    StoreFrame(index, bitmap);
    frames->GetParams(index)->Assign(fSingle->Params());
    frames->ImageLoaded(index);
  } else {
    DeleteFrame(index);
  }
  fAborting = !ok;
  frames->SetModified(false);
  Finish();
  return ok;
}

}  // namespace pg
