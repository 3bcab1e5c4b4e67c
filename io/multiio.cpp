#include "io/multiio.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/page_pool.h"
#include "base/safesave.h"
#include "base/settings.h"
#include "io/registry.h"
#include "io/source_file.h"
#include "io/thumblist.h"
#include "io/tiff_page.h"
#include "tiff/buffered_stream.h"
#include "tiff/read/tiff_reader.h"
#include "tiff/write/tiff_file_writer.h"
#include "tiff/write/tiff_writer.h"

namespace pg {

namespace {

// Multi-page types with loaders or savers of their own that this system
// does not have.
bool OtherMultiPageType(TIOFileType T) {
  switch (T.Value) {
    case 2: case 6: case 7: case 15: case 17: case 18: case 19: case 28: case 8196: case 9222: case 8292:
      return true;
    default: return false;
  }
}

bool BlankName(const std::string& Name) { return Name.find_first_not_of(" \t") == std::string::npos; }

constexpr int64_t kReadBuffer = 65536;

}  // namespace

// The rest of a load's directory chain, walked on a thread of its own
// while page 0 is already a frame.
struct TPgMultiIO::TPendingLoad {
  struct TWalk {
    std::shared_ptr<const TPgTIFFSource> Source;  ///< null when the walk failed
    std::string Error;
  };
  TPgTIFFReadOptions Options;
  const TPgImageInfo* First = nullptr;  ///< the load's frame for page 0
  int Start = 0;                        ///< where that frame was put
  std::future<TWalk> Walk;
};

TPgMultiIO::TPgMultiIO() : fOwned(std::make_unique<TPgMultiBitmap>()), fList(fOwned.get()) {}

// A walk still going holds only the source file: it is waited for, and its
// pages are not made frames.
TPgMultiIO::~TPgMultiIO() {
  if (fPending && fPending->Walk.valid()) fPending->Walk.wait();
}

void TPgMultiIO::SetAttachedMView(TPgThumbList* Value) {
  FinishLoading();
  fView = Value;
  if (fView != nullptr) {
    fOwned.reset();
    fList = nullptr;
  } else if (fList == nullptr) {
    fOwned = std::make_unique<TPgMultiBitmap>();
    fList = fOwned.get();
  }
}

void TPgMultiIO::SetAttachedPgMBitmap(TPgCustomMultiBitmap* Value) {
  FinishLoading();
  fView = nullptr;
  if (Value != nullptr) {
    if (Value != fOwned.get()) fOwned.reset();
    fList = Value;
  } else {
    fOwned = std::make_unique<TPgMultiBitmap>();
    fList = fOwned.get();
  }
}

TPgCustomMultiBitmap* TPgMultiIO::Frames() const { return fView != nullptr ? &fView->Frames() : fList; }

TIOParams* TPgMultiIO::Params(int Idx) {
  FinishLoading();
  TPgCustomMultiBitmap* f = Frames();
  return f != nullptr ? f->GetParams(Idx) : nullptr;
}

int TPgMultiIO::ParamsCount() {
  FinishLoading();
  TPgCustomMultiBitmap* f = Frames();
  return f != nullptr ? f->ParamsList.Count() : 0;
}

TIOMultiParams* TPgMultiIO::ParamsList() {
  FinishLoading();
  TPgCustomMultiBitmap* f = Frames();
  return f != nullptr ? &f->ParamsList : nullptr;
}

int TPgMultiIO::InsertionIndex() const {
  if (fView != nullptr) return fView->SelectedImage() >= 0 ? fView->SelectedImage() + 1 : fView->ImageCount();
  return fList != nullptr ? fList->Count() : 0;
}

void TPgMultiIO::InsertFrame(int Idx) {
  if (fView != nullptr) fView->InsertImage(Idx);
  else fList->InsertImage(Idx);
}

void TPgMultiIO::DeleteFrame(int Idx) {
  if (fView != nullptr) fView->DeleteImage(Idx);
  else fList->DeleteImage(Idx);
}

void TPgMultiIO::StoreFrame(int Idx, const TPgBitmap& Bitmap) {
  if (fView != nullptr) fView->SetImage(Idx, &Bitmap);
  else fList->SetImage(Idx, &Bitmap);
}

void TPgMultiIO::Update() {
  if (fView != nullptr) fView->Update();
}

void TPgMultiIO::Finish() { PgFinishWork(OnProgress, OnFinishWork, this, fProgressTask); }

void TPgMultiIO::Report(int Percent) {
  if (!OnProgress) return;
  try {
    OnProgress(this, Percent);
  } catch (...) {
  }
}

// ---- loading ----------------------------------------------------------------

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
  if (!FileName.empty() && type == ioUnknown) type = DetectFileType(FileName, pgdmPlain);
  if (type == ioUnknown) {
    fAborting = true;
    fFailureReason = PgOpenFailure(FileName);
    Finish();
    return false;
  }
  if (type == ioTIFF) return LoadFromFileTIFF(FileName);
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
// the walk runs on a thread of its own and the load returns once frame 0 is
// in; FinishLoading() does the rest.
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
  if (more && LoadRestInBackground) {
    auto pending = std::make_unique<TPendingLoad>();
    pending->Options = options;
    pending->Start = start;
    pending->Walk = std::async(std::launch::async, [file = First->File] {
      TPendingLoad::TWalk walk;
      walk.Source = TPgTIFFSource::Open(file, walk.Error);
      return walk;
    });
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
    }
  });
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

// ---- saving -----------------------------------------------------------------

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

// A reason that names File without File's name ("page 3: ..."), as the
// callers that report File beside it want it.
std::string ReasonAbout(const std::string& Reason, const std::string& File) {
  const std::string prefix = File + ": ";
  return !File.empty() && Reason.compare(0, prefix.size(), prefix) == 0 ? Reason.substr(prefix.size()) : Reason;
}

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
  TTIFFCopyResult Copy(TPgTIFFFileWriter& Writer, const TPgTIFFPage& Page, int32_t Index, int32_t Count) {
    const TPgSourceFile& file = *Page.File();
    std::string changed = file.Check();
    if (!changed.empty()) return {TTIFFCopyStatus::Failed, changed};
    TPgStream& source = StreamOf(Page);
    const TPgTiffDirectoryIndex& dirs = Page.Source()->Index;
    TTIFFCopyResult r =
        Writer.CopyStoredPage(source, dirs.Header(), dirs.StreamBase(), Page.DirOffset(), Index, Count);
    // The file may have changed while the page was copied.
    changed = file.Check();
    if (!changed.empty()) return {TTIFFCopyStatus::Failed, changed};
    if (r.Status == TTIFFCopyStatus::Failed && !Writer.Failed())
      r.Reason = file.Path() + ": page " + std::to_string(Page.Index()) + " cannot be copied (" + r.Reason + ")";
    return r;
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
  if (TPgCustomMultiBitmap* frames = Frames())
    for (int i = 0; i < frames->Count(); ++i) {
      auto page = frames->StoredPage(i);
      if (!page || std::find(checked.begin(), checked.end(), page->File()) != checked.end()) continue;
      checked.push_back(page->File());
      if (page->File()->IsFileAt(FileName)) overwritten.push_back(page->File());
    }
  try {
    replaced = SafeSaveFile(
        FileName,
        [&](TPgStream& s) {
          SaveToStreamTIFF(s, SelectedOnly);
          return !fAborting;
        },
        &fileReason);
  } catch (...) {
    if (Frames() != nullptr) Frames()->Filename = FileName;
    throw;
  }
  if (!replaced) {
    // The page being written when the file system failed, or that could
    // not be encoded.
    fAborting = true;
    if (!fileReason.empty())
      fFailureReason = fFailureReason.empty() ? fileReason : fFailureReason + ": " + fileReason;
    else if (fFailureReason.empty())
      fFailureReason = "cannot be written";
  } else {
    for (auto& f : overwritten) f->MarkReplaced();
    if (!SelectedOnly) PointCopiedFramesAt(FileName);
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

void TPgMultiIO::SaveToStreamTIFF(TPgStream& Stream, bool SelectedOnly) {
  FinishLoading();
  fAborting = false;
  fFailureReason.clear();
  fFailedInput.clear();
  fCopied.clear();
  TPgCustomMultiBitmap* frames = Frames();
  if (frames == nullptr) {
    Finish();
    return;
  }
  std::vector<int> order;
  if (SelectedOnly && fView != nullptr) {
    order = fView->MultiSelectedImages();
  } else {
    for (int i = 0; i < frames->Count(); ++i) order.push_back(i);
  }
  if (order.empty()) {
    Finish();
    return;
  }
  fProgressTask = pgtSaving;
  const int32_t count = int32_t(order.size());
  // What each page gets is decided here: a frame nobody changed is copied
  // as it is stored; every other page is prepared (converted, encoded) on a
  // worker thread. Pages are written here in page order, so that the file
  // does not depend on the number of threads. Records are looked up here
  // first: a frame's record is created on first access.
  std::vector<std::shared_ptr<const TPgTIFFPage>> stored(order.size());
  std::vector<TIOParams*> params(order.size(), nullptr);
  std::vector<int64_t> encoded;  // the pages to prepare, in page order
  for (size_t n = 0; n < order.size(); ++n) {
    const int f = order[n];
    if (auto page = frames->StoredPage(f); page && page->AsStored() && frames->StoredParamsUnchanged(f)) {
      stored[n] = page;
    } else {
      params[n] = frames->GetParams(f);
      encoded.push_back(int64_t(n));
    }
  }
  std::vector<TTIFFPreparedPage> prepared(order.size());
  std::vector<std::string> failed(order.size());
  TProgressRec silent(nullptr, nullptr, &fAborting);
  TPgTIFFFileWriter writer(Stream, LayoutOf(*frames->GetParams(order[0])));
  TPageCopier copier;
  auto encode = [&](size_t i) {
    if (params[i] == nullptr) params[i] = frames->GetParams(order[i]);
    PreparePage(*frames, order[i], int32_t(i), count, *params[i], prepared[i], failed[i]);
  };
  // Page N in its place: a copy, or the prepared page.
  auto write = [&](int64_t n) {
    const size_t i = size_t(n);
    if (stored[i]) {
      TTIFFCopyResult r = copier.Copy(writer, *stored[i], int32_t(n), count);
      if (r.Copied()) {
        fCopied.emplace_back(order[i], int32_t(n));
      } else if (r.Status == TTIFFCopyStatus::Failed) {
        if (!writer.Failed()) fFailedInput = stored[i]->File()->Path();
        failed[i] = ReasonAbout(r.Reason, fFailedInput);
      } else {
        // Not safe to copy: encoded as the other pages are.
        encode(i);
        stored[i].reset();
      }
    }
    if (!failed[i].empty()) {
      // A page that could not be decoded blames its source file.
      fAborting = true;
      if (auto page = frames->StoredPage(order[i]);
          fFailedInput.empty() && page && failed[i].rfind(page->File()->Path() + ": ", 0) == 0)
        fFailedInput = page->File()->Path();
      fFailureReason = ReasonAbout(failed[i], fFailedInput);
    } else if (!stored[i] && !writer.AddPage(prepared[i], silent, *params[i])) {
      fAborting = true;
      fFailureReason = "page " + std::to_string(n);
    }
    Report(int(n * 100 / count));
    return !fAborting;
  };
  // Only the pages to encode go to the workers; the copies between them are
  // written on this thread as their turn comes.
  int64_t next = 0;
  auto writeUpTo = [&](int64_t n) {
    for (; next <= n && !fAborting; ++next) write(next);
    return !fAborting;
  };
  // The page's pixels while it is worked on, and its encoded data (at most
  // about as much) until it is written.
  auto cost = [&](int64_t k) { return 2 * FrameBytes(*frames, order[size_t(encoded[size_t(k)])]); };
  auto prepare = [&](int64_t k, int) { encode(size_t(encoded[size_t(k)])); };
  auto commit = [&](int64_t k) { return writeUpTo(encoded[size_t(k)]); };
  try {
    if (!writer.Begin()) {
      fAborting = true;
      fFailureReason = "page 0";
      Finish();
      return;
    }
    PgRunPages(int64_t(encoded.size()), {}, cost, prepare, commit);
    writeUpTo(int64_t(count) - 1);
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

// Bytes of frame F's pixels: as stored in the frame store, or for a stored
// page not yet decoded, as its tags give them.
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
                             TTIFFPreparedPage& Page, std::string& Failed) {
  // Freed when the page is encoded (its memory kept for the next page).
  TPgBitmap b;
  if (!Frames.CopyToPgBitmap(F, b)) {
    Failed = Frames.LastError();
    if (Failed.empty()) Failed = "page " + std::to_string(N) + " cannot be read";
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
  PrepareTIFFPage(b, P, own, Page);
  if (aborting) Failed = "page " + std::to_string(N);
}

}  // namespace pg
