#include "io/multiio.h"

#include <cmath>

#include "image/page_pool.h"
#include "image/safesave.h"
#include "image/settings.h"
#include "io/registry.h"
#include "io/thumblist.h"
#include "tiff/buffered_stream.h"
#include "tiff/tiff_file_writer.h"
#include "tiff/tiff_reader.h"
#include "tiff/tiff_writer.h"
#include "io/source_file.h"
#include "io/tiff_page.h"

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

TPgMultiIO::TPgMultiIO() : fOwned(std::make_unique<TPgMultiBitmap>()), fList(fOwned.get()) {}

TPgMultiIO::~TPgMultiIO() = default;

void TPgMultiIO::SetAttachedMView(TPgThumbList* Value) {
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
  TPgCustomMultiBitmap* f = Frames();
  return f != nullptr ? f->GetParams(Idx) : nullptr;
}

int TPgMultiIO::ParamsCount() const {
  TPgCustomMultiBitmap* f = Frames();
  return f != nullptr ? f->ParamsList.Count() : 0;
}

TIOMultiParams* TPgMultiIO::ParamsList() {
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
  fLoadingFileName = FileName;
  fFailureReason.clear();
  bool ok = false;
  auto names = [&] {
    fLoadingFileName.clear();
    LastFilename = FileName;
    if (Frames() != nullptr) Frames()->Filename = FileName;
  };
  try {
    // Square pixels are made while a page is read, so that switch keeps
    // the eager read.
    std::shared_ptr<TPgSourceFile> file = AutoAdjustDPI ? nullptr : TPgSourceFile::Open(FileName);
    if (file) {
      ok = LoadStoredPages(file);
    } else if (TPgFileStream f(FileName, TPgFileStream::Mode::Read); f.IsOpen() && AutoAdjustDPI) {
      ok = LoadFromStreamTIFF(f);
    } else {
      fFailureReason = FileName + ": cannot be opened";
      fAborting = true;
      fFailureReason = PgOpenFailure(FileName);
      Finish();
    }
  } catch (...) {
    names();
    throw;
  }
  names();
  return ok;
}

// Every page becomes a frame that stands for it: only the directory chain
// is walked, and the first page's tags read, so that a file that is no
// readable TIFF fails here as it would in an eager read.
bool TPgMultiIO::LoadStoredPages(const std::shared_ptr<TPgSourceFile>& File) {
  fAborting = false;
  TPgCustomMultiBitmap* frames = Frames();
  if (frames == nullptr) return false;
  std::vector<int64_t> dirs;
  {
    auto stream = File->NewStream();
    TPgBufferedReadStream buf(*stream, false, 4096);
    TIFFPageDirectories(buf, dirs);
  }
  const int32_t count = int32_t(dirs.size());
  TPgTIFFReadOptions options;
  options.NativePixelFormat = NativePixelFormat;
  auto first = count > 0 ? std::make_shared<TPgTIFFPage>(File, 0, dirs[0], count, options) : nullptr;
  TIOParams probe;
  if (!first || !first->ReadParams(probe, fFailureReason)) {
    if (!first) fFailureReason = File->Path() + ": not a TIFF file";
    fAborting = true;
    Finish();
    return false;
  }
  if (fView != nullptr) fView->LockPaint();
  fProgressTask = pgtLoading;
  int index = InsertionIndex();
  try {
    for (int32_t page = 0; page < count; ++page, ++index) {
      InsertFrame(index);
      frames->SetStoredPage(index, page == 0 ? first : std::make_shared<TPgTIFFPage>(File, page, dirs[size_t(page)],
                                                                                      count, options));
      frames->ImageLoaded(index);
      Report(int(int64_t(page) * 100 / count));
      if (fAborting) break;  // cancelled
    }
  } catch (...) {
    if (fView != nullptr) fView->UnlockPaint();
    Finish();
    throw;
  }
  Update();
  frames->SetModified(false);
  if (fView != nullptr) fView->UnlockPaint();
  Finish();
  return !fAborting;
}

bool TPgMultiIO::LoadFromStreamTIFF(TPgStream& Stream) {
  fAborting = false;
  fFailureReason.clear();
  TPgCustomMultiBitmap* frames = Frames();
  if (frames == nullptr) return false;
  if (fView != nullptr) fView->LockPaint();
  fProgressTask = pgtLoading;
  TProgressRec silent(nullptr, nullptr, &fAborting);
  int64_t start = Stream.Position();
  int index = InsertionIndex();
  try {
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
      if (mask) bitmap.AlphaChannel()->CopyFromTPgMask(mask.get());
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
  } catch (...) {
    if (fView != nullptr) fView->UnlockPaint();
    Finish();
    throw;
  }
  Update();
  frames->SetModified(false);
  if (fView != nullptr) fView->UnlockPaint();
  Finish();
  return !fAborting;
}

bool TPgMultiIO::LoadFromStream(TPgStream& Stream, TIOFileType FileFormat) {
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
  TIOFileType type = SaveType("", FileFormat);
  fAborting = false;
  if (type == ioTIFF) return SaveToStreamTIFF(Stream, SelectedOnly);
  fAborting = true;
}

// The file is written next to the target and replaces it only when every
// page was written: a failed save leaves the file as it was.
void TPgMultiIO::SaveToFileTIFF(const std::string& FileName, bool SelectedOnly) {
  fAborting = false;
  bool replaced = false;
  std::string fileReason;
  try {
    replaced = SafeSaveFile(FileName, [&](TPgStream& s) {
      SaveToStreamTIFF(s, SelectedOnly);
      return !fAborting;
    }, &fileReason);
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
    else
      fFailureReason = fFailureReason.empty() ? "cannot be written" : fFailureReason + ": cannot be encoded";
  }
  if (Frames() != nullptr) Frames()->Filename = FileName;
}

void TPgMultiIO::SaveToStreamTIFF(TPgStream& Stream, bool SelectedOnly) {
  fAborting = false;
  fFailureReason.clear();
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
  // Every page is prepared (converted, encoded) on a worker thread and
  // written here in page order, so that the file does not depend on the
  // number of threads. Records are looked up here first: a frame's record
  // is created on first access.
  std::vector<TIOParams*> params(order.size());
  for (size_t n = 0; n < order.size(); ++n) params[n] = frames->GetParams(order[n]);
  std::vector<TTIFFPreparedPage> prepared(order.size());
  std::vector<char> failed(order.size(), 0);
  TProgressRec silent(nullptr, nullptr, &fAborting);
  TPgTIFFFileWriter writer(Stream);
  const double step = 100.0 / double(order.size());
  auto cost = [&](int64_t n) {
    // The page's pixels while it is worked on, and its encoded data (at
    // most about as much) until it is written.
    const TPgImageInfo* info = frames->GetImageInfo(order[size_t(n)]);
    return info != nullptr ? 2 * frames->Store().ImageSize(info->image) : 0;
  };
  auto prepare = [&](int64_t n, int) {
    // Freed when the page is encoded (its memory kept for the next page).
    TPgBitmap b;
    frames->CopyToPgBitmap(order[size_t(n)], b);
    TIOParams& p = *params[size_t(n)];
    p.SetImageIndex(int(n));
    b.DefaultDitherMethod = DefaultDitherMethod;
    if (PgGlobalSettings().AutoSetBitDepth) p.UpdateBitDepth(b.PixelFormat(), ioTIFF);
    bool aborting = false;
    TProgressRec own(nullptr, nullptr, &aborting);
    PrepareTIFFPage(b, p, own, prepared[size_t(n)]);
    failed[size_t(n)] = aborting;
  };
  auto write = [&](int64_t n) {
    if (failed[size_t(n)] != 0) fAborting = true;
    if (!fAborting && !writer.AddPage(prepared[size_t(n)], silent, *params[size_t(n)])) fAborting = true;
    if (fAborting) fFailureReason = "page " + std::to_string(n);
    Report(int(std::trunc(double(n) * step)));
    return !fAborting;
  };
  try {
    if (!writer.Begin()) {
      fAborting = true;
      fFailureReason = "page 0";
      Finish();
      return;
    }
    PgRunPages(int64_t(order.size()), {}, cost, prepare, write);
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

}  // namespace pg
