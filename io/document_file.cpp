#include "io/document_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "io/imageio.h"
#include "io/multiio.h"
#include "io/page_range.h"
#include "io/pdf_save.h"
#include "io/pdf_source.h"
#include "io/registry.h"
#include "io/source_file.h"
#include "io/tiff_page.h"

namespace pg {

namespace {

// "scan.tif" gives ".", "/scan.tif" gives "/", and "/a/scan.tif" gives "/a", so the result can be
// passed to stat and access as it is.
std::string FolderOf(const std::string& File) {
  const size_t slash = File.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : File.substr(0, slash);
}

// Progress and cancel through the component's progress event: a set abort
// flag ends the load or save after the page being worked on.
void Hook(TPgMultiIO& MIO, const TPgDocumentHooks& Hooks) {
  // Both hooks are optional and calling an empty std::function throws, hence the two tests. The
  // hooks are captured by copy, so the handler does not depend on the caller's object.
  MIO.OnProgress = [Hooks](void* Sender, int Percent) {
    if (Hooks.OnProgress) Hooks.OnProgress(Percent);
    if (Hooks.Cancelled && Hooks.Cancelled()) static_cast<TPgMultiIO*>(Sender)->SetAborting(true);
  };
}

// A TIFF header, of a file the type detection may still refuse when the
// rest is cut off or damaged.
bool HasTIFFHeader(const std::string& File) {
  TPgFileStream f(File, TPgFileStream::Mode::Read);
  uint8_t h[4] = {};
  if (!f.IsOpen() || f.Read(h, 4) != 4) return false;
  return (h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0) ||
         (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43));
}

// Asked again once the work has ended, so a Cancelled hook that has answered true must keep doing
// so; otherwise a stopped load would be reported as a damaged file.
bool WasCancelled(const TPgDocumentHooks& Hooks) { return Hooks.Cancelled && Hooks.Cancelled(); }

// A document of one page to a single-page type (BMP), through the
// single-image component and its safe save. The page is written in one
// go, so the save commits before it starts. False with Failure set.
bool SaveOnePage(TPgThumbList& Doc, const std::string& File, TIOFileType Type, TPgFailure& Failure,
                 const std::function<bool()>& Commit) {
  TPgImageIO io;
  if (!Doc.CopyToPgBitmap(0, *io.Bitmap())) {
    Failure = TPgFailure(TPgFailureKind::Damaged, Doc.Frames().LastError(), {}, 0);
    return false;
  }
  io.Params().Assign(*Doc.MIO().Params(0));
  if (Commit && !Commit()) {
    Failure = TPgFailure(TPgFailureKind::Cancelled, "cancelled");
    return false;
  }
  io.SaveToFile(File, Type);
  if (!io.Aborting()) return true;
  Failure = TPgFailure(TPgFailureKind::WriteFailed, io.FailureReason());
  return false;
}

// The pages of a PDF that Range names as stored TIFF pages.
bool StoredPdfPages(const std::string& File, TPgPageRange& Range, bool Every,
                    std::vector<std::shared_ptr<const TPgTIFFPage>>& Pages, std::string& Error, bool& UsageError,
                    int32_t* Count, const std::string& Password, std::vector<std::string>* Warnings) {
  TPgPdfOpenOptions options;
  options.Password = Password;
  TPgFailure failure;
  auto source = TPgPdfSource::Open(File, options, failure);
  if (!source) {
    Error = failure.Detail;
    return false;
  }
  if (Warnings != nullptr) *Warnings = source->Warnings();
  const int32_t count = source->PageCount();
  if (Count != nullptr) *Count = count;
  if (Every) Range.Spans.push_back(TPgPageSpan{0, -1});
  std::vector<int32_t> pages;
  if (!PgRangePages(Range, count, pages, Error)) {
    UsageError = true;
    return false;
  }
  Pages.reserve(pages.size());
  for (int32_t p : pages) {
    auto page = TPgPdfPage(source, p).AsTIFFPage(failure);
    if (!page) {
      Error = failure.Reason();
      return false;
    }
    Pages.push_back(std::move(page));
  }
  return true;
}

}  // namespace

TPgFailure PgOpenRefusal(const std::string& File) {
  using K = TPgFailureKind;
  auto failure = [&](K Kind, const char* Detail, int Error = 0) {
    TPgFailure f(Kind, Detail, File);
    f.Error = Error;
    return f;
  };
  struct stat st {};
  if (File.empty()) return failure(K::NoSuchFile, "no file name", ENOENT);
  if (::stat(File.c_str(), &st) != 0) {
    const int error = errno;
    return failure(K::NoSuchFile, error == EACCES ? "permission denied" : "no such file", error);
  }
  if (S_ISDIR(st.st_mode)) return failure(K::NoSuchFile, "it is a folder", EISDIR);
  if (::access(File.c_str(), R_OK) != 0) return failure(K::NoSuchFile, "permission denied", EACCES);
  if (st.st_size == 0) return failure(K::NotAnImage, "the file is empty");
  if (DetectFileType(File, pgdmExtensionFallback) == ioUnknown && !HasTIFFHeader(File)) return failure(K::NotAnImage, "");
  return {};
}

std::string PgOpenProblem(const std::string& File) {
  const TPgFailure f = PgOpenRefusal(File);
  return f ? PgDocumentFailureText(f) : std::string();
}

bool PgOpenDocument(TPgThumbList& Doc, const std::string& File, TPgFailure& Failure, const TPgDocumentHooks& Hooks) {
  Failure = PgOpenRefusal(File);
  if (Failure) return false;
  TPgMultiIO& mio = Doc.MIO();
  Hook(mio, Hooks);
  // The editor shows page 0 as soon as it is in (OnImageLoaded), while the
  // rest of the file's directories are still being found.
  mio.PrefetchFirstPage = Hooks.FirstPageAhead;
  mio.LoadRestInBackground = true;
  mio.PdfPassword = Hooks.Password;
  bool ok = mio.LoadFromFile(File, true);
  ok = mio.FinishLoading() && ok;
  mio.OnProgress = nullptr;
  mio.PdfPassword.clear();
  if (WasCancelled(Hooks)) {
    Failure = TPgFailure(TPgFailureKind::Cancelled, "cancelled", File);
    return false;
  }
  // A PDF that could not be opened says why itself (a password, qpdf's
  // reason for a file beyond repair).
  if (!ok && mio.LoadFailure() && Doc.ImageCount() == 0) {
    Failure = mio.LoadFailure();
    Failure.File = File;
    return false;
  }
  if (!ok || Doc.ImageCount() == 0) {
    // The load's reason names the page itself ("page 2: ..."); without one
    // the first page that did not come is to blame.
    const std::string why = mio.FailureReason();
    if (DetectFileType(File, pgdmPlain) == ioUnknown && !HasTIFFHeader(File))
      Failure = TPgFailure(TPgFailureKind::NotAnImage, "", File);
    else
      Failure = TPgFailure(TPgFailureKind::Damaged, why, File,
                           Doc.ImageCount() > 0 && why.empty() ? Doc.ImageCount() : -1);
    Failure.Partial = Doc.ImageCount() > 0;
    return false;
  }
  return true;
}

bool PgOpenDocument(TPgThumbList& Doc, const std::string& File, std::string& Reason, const TPgDocumentHooks& Hooks) {
  TPgFailure f;
  const bool ok = PgOpenDocument(Doc, File, f, Hooks);
  Reason = ok ? std::string() : PgDocumentFailureText(f);
  return ok;
}

TPgFailure PgSaveRefusal(TPgThumbList& Doc, const std::string& File) {
  using K = TPgFailureKind;
  auto failure = [&](K Kind, const std::string& Detail, int Error = 0) {
    TPgFailure f(Kind, Detail);
    f.Error = Error;
    return f;
  };
  if (Doc.ImageCount() == 0) return failure(K::Unsupported, "the document has no page");
  if (File.empty()) return failure(K::WriteFailed, "no file name", ENOENT);
  // The type the name asks for must be one this system writes and that
  // holds the document's pages (PDF, GIF, ... are refused, not written as
  // TIFF under their name).
  if (std::string problem = PgWriteTypeProblem(File, Doc.ImageCount()); !problem.empty())
    return failure(K::Unsupported, problem);
  struct stat st {};
  const std::string folder = FolderOf(File);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // The folder itself or one above it may be a file: that one is named.
    for (std::string up = folder;; up = FolderOf(up)) {
      if (::stat(up.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return failure(K::WriteFailed, up + " is a file, not a folder", ENOTDIR);
        break;
      }
      if (up == "/" || up == ".") break;
    }
    return failure(K::WriteFailed, "the folder " + folder + " does not exist", ENOENT);
  }
  if (::access(folder.c_str(), W_OK) != 0) return failure(K::WriteFailed, "no permission to write in " + folder, EACCES);
  if (::stat(File.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return failure(K::WriteFailed, "it is a folder", EISDIR);
    if (::access(File.c_str(), W_OK) != 0) return failure(K::WriteFailed, "the file is read-only", EACCES);
  }
  return {};
}

std::string PgSaveProblem(TPgThumbList& Doc, const std::string& File) { return PgSaveRefusal(Doc, File).Detail; }

bool PgSaveDocument(TPgThumbList& Doc, const std::string& File, TPgFailure& Failure, const TPgDocumentHooks& Hooks) {
  Failure = PgSaveRefusal(Doc, File);
  if (Failure) return false;
  TPgMultiIO& mio = Doc.MIO();
  Hook(mio, Hooks);
  bool committed = false;
  mio.OnCommit = [&] {
    committed = Hooks.Commit ? Hooks.Commit() : !WasCancelled(Hooks);
    return committed;
  };
  errno = 0;
  if (const TIOFileType type = PgDocumentWriteType(File, Doc.ImageCount()); type == ioPDF) {
    std::function<void(int)> progress;
    if (Hooks.OnProgress) progress = Hooks.OnProgress;
    TPgPdfOptions options;
    options.Archival = mio.SavePdfA;
    const bool saved = PgSavePdf(Doc.Frames(), File, Failure, mio.OnCommit, progress, options);
    if (saved) Doc.Frames().Filename = File;
    mio.OnProgress = nullptr;
    mio.OnCommit = nullptr;
    if (!saved && !committed && WasCancelled(Hooks)) Failure = TPgFailure(TPgFailureKind::Cancelled, "cancelled");
    return saved;
  } else if (type != ioTIFF) {
    const bool saved = SaveOnePage(Doc, File, type, Failure, mio.OnCommit);
    mio.OnProgress = nullptr;
    mio.OnCommit = nullptr;
    if (saved) Doc.Frames().Filename = File;
    return saved;
  }
  mio.SaveToFile(File, ioTIFF, false);
  const int error = errno;
  mio.OnProgress = nullptr;
  mio.OnCommit = nullptr;
  // Past its commit a save is not cancelled: File holds the new document
  // (or, after a failed rename, still the old one).
  if (!committed && WasCancelled(Hooks)) {
    Failure = TPgFailure(TPgFailureKind::Cancelled, "cancelled");
    return false;
  }
  if (mio.Aborting()) {
    Failure = mio.Failure();
    if (!Failure) Failure = TPgFailure(TPgFailureKind::WriteFailed, {});
    if (Failure.Detail.empty() && Failure.Page < 0 && error != 0) Failure.Error = error;
    return false;
  }
  return true;
}

bool PgSaveDocument(TPgThumbList& Doc, const std::string& File, std::string& Reason, const TPgDocumentHooks& Hooks) {
  if (TPgFailure problem = PgSaveRefusal(Doc, File)) {
    Reason = problem.Detail;
    return false;
  }
  TPgFailure f;
  if (PgSaveDocument(Doc, File, f, Hooks)) {
    Reason.clear();
    return true;
  }
  if (f.Kind == TPgFailureKind::Cancelled) {
    Reason = f.Detail;
  } else {
    const std::string why = f.Reason();
    Reason = !why.empty() ? "the file could not be written (" + why + ")"
             : f.Error == ENOSPC ? "the disk is full"
             : "the file could not be written" + (f.Error != 0 ? " (" + std::string(std::strerror(f.Error)) + ")" : std::string());
  }
  return false;
}

bool PgExportFrames(TPgThumbList& Doc, const std::vector<int>& Rows, const std::string& File, TPgFailure& Failure,
                    const TPgDocumentHooks& Hooks) {
  TPgCustomMultiBitmap& from = Doc.Frames();
  TPgThumbList out;
  out.DontSelectOnAdd = true;
  out.MIO().SaveBigTIFF = Doc.MIO().SaveBigTIFF;
  // The frames first (a tenth of the progress: only changed pages are
  // decoded here), then the save.
  for (size_t n = 0; n < Rows.size(); ++n) {
    if (WasCancelled(Hooks)) {
      Failure = TPgFailure(TPgFailureKind::Cancelled, "cancelled");
      return false;
    }
    const int f = Rows[n];
    const TPgImageInfo* info = from.GetImageInfo(f);
    const TIOParams* params = from.GetParams(f);
    if (info == nullptr || params == nullptr) {
      Failure = TPgFailure(TPgFailureKind::Unsupported, "no frame " + std::to_string(f));
      return false;
    }
    TPgFrame frame;
    if (auto page = from.StoredPage(f)) {
      // Its record goes with it when a command changed it (a compression
      // asked for, a resolution).
      frame = out.Frames().MakeStoredFrame(page, info);
      if (frame && !from.StoredParamsUnchanged(f)) {
        frame.Params = std::make_unique<TIOParams>();
        frame.Params->Assign(*params);
      }
    } else {
      TPgBitmap image;
      TPgFailure why;
      if (!from.CopyToPgBitmap(f, image, &why) || image.IsEmpty()) {
        Failure = why ? why : TPgFailure(TPgFailureKind::Damaged, "page " + std::to_string(f) + " cannot be read");
        return false;
      }
      frame = out.Frames().MakeFrame(image, *params, info);
    }
    if (!frame) {
      Failure = TPgFailure(TPgFailureKind::NoMemory, "no space left for the page in the temporary folder");
      return false;
    }
    out.Frames().PutFrame(int(n), std::move(frame));
    if (Hooks.OnProgress) Hooks.OnProgress(int((n + 1) * 10 / Rows.size()));
  }
  TPgDocumentHooks save = Hooks;
  if (Hooks.OnProgress) save.OnProgress = [&Hooks](int Percent) { Hooks.OnProgress(10 + Percent * 9 / 10); };
  return PgSaveDocument(out, File, Failure, save);
}

std::string PgDocumentFailureText(const TPgFailure& Failure) {
  switch (Failure.Kind) {
    case TPgFailureKind::NotAnImage:
      return Failure.Detail.empty() ? "not an image file this editor reads" : Failure.Detail;
    case TPgFailureKind::Damaged: {
      const std::string why = Failure.Detail.empty() ? "" : " (" + Failure.Detail + ")";
      if (!Failure.Partial) return "the file is damaged or uses a form this editor does not read" + why;
      if (Failure.Page >= 0) return "page " + std::to_string(Failure.Page) + " cannot be read" + why;
      return "a page cannot be read" + why;
    }
    default: return Failure.Detail.empty() ? PgFailureKindName(Failure.Kind) : Failure.Detail;
  }
}

TPgFrame PgStoredFrameFromFile(TPgCustomMultiBitmap& Frames, const std::string& File, int Page,
                               TPgTIFFReadOptions Options) {
  const TIOFileType type = DetectFileType(File, pgdmExtensionFallback);
  if (type == ioPDF) {
    // The page as the stored TIFF page it is lifted into (or rendered into).
    TPgPdfOpenOptions options;
    options.ReadOptions = Options;
    TPgFailure failure;
    auto source = TPgPdfSource::Open(File, options, failure);
    if (!source || Page < 0 || Page >= source->PageCount()) return {};
    auto page = TPgPdfPage(source, Page).AsTIFFPage(failure);
    if (!page) return {};
    TPgImageInfo like;
    like.Filename = File;
    return Frames.MakeStoredFrame(std::move(page), &like);
  }
  if (type != ioTIFF) return {};
  std::string error;
  auto page = TPgTIFFPage::Open(File, Page, Options, error);
  if (!page) return {};
  TPgImageInfo like;
  like.Filename = File;
  return Frames.MakeStoredFrame(std::move(page), &like);
}

TPgFrame PgFrameFromFile(TPgCustomMultiBitmap& Frames, const std::string& File, int Page, std::string& Reason) {
  Reason = PgOpenProblem(File);
  if (!Reason.empty()) return {};
  // A page of a TIFF stands for its stored page, so that a save copies it
  // as it is stored in its file; it is decoded once here, so that a page
  // whose data cannot be read is refused now, as any other file is.
  if (TPgFrame stored = PgStoredFrameFromFile(Frames, File, Page); stored) {
    TPgBitmap check;
    if (Frames.Store().CopyToPgBitmap(stored.Info->image, check) && !check.IsEmpty()) return stored;
    Frames.DiscardFrame(stored);
    Reason = "the file is damaged or uses a form this editor does not read";
    return {};
  }
  TPgBitmap bitmap;
  TPgImageIO io;
  io.SetAttachedPgBitmap(&bitmap);
  TIOParams& p = io.Params();
  p.SetImageIndex(Page);
  p.GetMetaData = true;
  p.SetEnableAdjustOrientation(true);
  bool ok = false;
  try {
    ok = io.LoadFromFile(File, DetectFileType(File, pgdmExtensionFallback));
  } catch (const std::exception&) {
    ok = false;
  }
  io.SetAttachedPgBitmap(nullptr);
  if (!ok || bitmap.IsEmpty()) {
    Reason = "the file is damaged or uses a form this editor does not read";
    return {};
  }
  TPgImageInfo like;
  like.Filename = File;
  TPgFrame frame = Frames.MakeFrame(bitmap, io.Params(), &like);
  if (!frame) Reason = "no space left for the page in the temporary folder";
  return frame;
}

bool PgStoredPagesOfFile(const std::string& File, const std::string& Range,
                         std::vector<std::shared_ptr<const TPgTIFFPage>>& Pages, std::string& Error,
                         bool& UsageError, int32_t* Count, int32_t FirstNumber, const std::string& Password,
                         std::vector<std::string>* Warnings) {
  Pages.clear();
  UsageError = false;
  TPgPageRange range;
  if (!Range.empty() && !PgParsePageRange(Range, range, Error, FirstNumber)) {
    UsageError = true;
    return false;
  }
  if (DetectFileType(File, pgdmPlain) == ioPDF) return StoredPdfPages(File, range, Range.empty(), Pages, Error,
                                                                      UsageError, Count, Password, Warnings);
  auto file = TPgSourceFile::Open(File);
  if (!file) {
    Error = PgOpenFailure(File);
    return false;
  }
  auto source = TPgTIFFSource::Open(std::move(file), Error);
  if (!source) return false;
  const int32_t count = source->Index.PageCount();
  if (Count != nullptr) *Count = count;
  std::vector<int32_t> pages;
  if (Range.empty()) {
    range.Spans.push_back(TPgPageSpan{0, -1});
  }
  if (!PgRangePages(range, count, pages, Error)) {
    UsageError = true;
    return false;
  }
  Pages.reserve(pages.size());
  for (int32_t p : pages) Pages.push_back(std::make_shared<const TPgTIFFPage>(source, p, PgNativeReadOptions()));
  return true;
}

bool PgFramesFromFile(TPgCustomMultiBitmap& Frames, const std::string& File, const std::string& Range,
                      int32_t FirstNumber, std::vector<TPgFrame>& Out, std::string& Reason, bool& UsageError,
                      const std::function<bool(int Done, int Total)>& Step, const std::string& Password) {
  Out.clear();
  UsageError = false;
  Reason = PgOpenProblem(File);
  if (!Reason.empty()) return false;
  const auto fail = [&](std::string Why) {
    for (TPgFrame& f : Out) Frames.DiscardFrame(f);
    Out.clear();
    Reason = std::move(Why);
    return false;
  };
  const TIOFileType type = DetectFileType(File, pgdmExtensionFallback);
  if (type != ioTIFF && type != ioPDF) {
    // One page: the range may name it only.
    std::vector<int32_t> pages;
    if (!Range.empty() && !PgPagesOfRange(Range, 1, pages, Reason, FirstNumber)) {
      UsageError = true;
      return false;
    }
    if (Range.empty()) pages.push_back(0);
    for (size_t k = 0; k < pages.size(); ++k) {
      TPgFrame frame = PgFrameFromFile(Frames, File, 0, Reason);
      if (!frame) return fail(Reason);
      Out.push_back(std::move(frame));
      if (Step && !Step(int(k + 1), int(pages.size()))) return fail("cancelled");
    }
    return true;
  }
  std::vector<std::shared_ptr<const TPgTIFFPage>> stored;
  std::string error;
  int32_t count = 0;
  if (!PgStoredPagesOfFile(File, Range, stored, error, UsageError, &count, FirstNumber, Password)) return fail(error);
  // A PDF's pages are each page 0 of the TIFF page they are lifted into:
  // their numbers come from the range.
  std::vector<int32_t> numbers;
  if (type == ioPDF && !Range.empty()) PgPagesOfRange(Range, count, numbers, error, FirstNumber);
  TPgImageInfo like;
  like.Filename = File;
  for (size_t k = 0; k < stored.size(); ++k) {
    TPgFrame frame = Frames.MakeStoredFrame(stored[k], &like);
    if (!frame) return fail("no space left for the page in the temporary folder");
    // Decoded once, so that a page whose data cannot be read is refused now.
    TPgBitmap check;
    if (!Frames.Store().CopyToPgBitmap(frame.Info->image, check) || check.IsEmpty()) {
      Frames.DiscardFrame(frame);
      const int32_t number = type != ioPDF ? stored[k]->Index() : k < numbers.size() ? numbers[k] : int32_t(k);
      return fail("page " + std::to_string(number + FirstNumber) +
                  " is damaged or uses a form this editor does not read");
    }
    Out.push_back(std::move(frame));
    if (Step && !Step(int(k + 1), int(stored.size()))) return fail("cancelled");
  }
  return true;
}

}  // namespace pg
