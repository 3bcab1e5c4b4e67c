#include "io/document_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "io/imageio.h"
#include "io/multiio.h"
#include "io/registry.h"
#include "io/tiff_page.h"

namespace pg {

namespace {

std::string FolderOf(const std::string& File) {
  const size_t slash = File.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : File.substr(0, slash);
}

// Progress and cancel through the component's progress event: a set abort
// flag ends the load or save after the page being worked on.
void Hook(TPgMultiIO& MIO, const TPgDocumentHooks& Hooks) {
  MIO.OnProgress = [Hooks](void* Sender, int Percent) {
    if (Hooks.OnProgress) Hooks.OnProgress(Percent);
    if (Hooks.Cancelled && Hooks.Cancelled()) static_cast<TPgMultiIO*>(Sender)->SetAborting(true);
  };
}

// A TIFF header, of a file the type detection may still refuse when the
// rest is cut off or damaged.
bool TiffHeader(const std::string& File) {
  TPgFileStream f(File, TPgFileStream::Mode::Read);
  uint8_t h[4] = {};
  if (!f.IsOpen() || f.Read(h, 4) != 4) return false;
  return (h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0) ||
         (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43));
}

bool WasCancelled(const TPgDocumentHooks& Hooks) { return Hooks.Cancelled && Hooks.Cancelled(); }

}  // namespace

std::string PgOpenProblem(const std::string& File) {
  struct stat st {};
  if (File.empty()) return "no file name";
  if (::stat(File.c_str(), &st) != 0) return errno == EACCES ? "permission denied" : "no such file";
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (::access(File.c_str(), R_OK) != 0) return "permission denied";
  if (st.st_size == 0) return "the file is empty";
  if (DetectFileType(File, pgdmExtensionFallback) == ioUnknown && !TiffHeader(File))
    return "not an image file this editor reads";
  return {};
}

bool PgOpenDocument(TPgThumbList& Doc, const std::string& File, std::string& Reason, const TPgDocumentHooks& Hooks) {
  Reason = PgOpenProblem(File);
  if (!Reason.empty()) return false;
  TPgMultiIO& mio = Doc.MIO();
  Hook(mio, Hooks);
  // The editor shows page 0 as soon as it is in (OnImageLoaded), while the
  // rest of the file's directories are still being found.
  mio.PrefetchFirstPage = true;
  mio.LoadRestInBackground = true;
  bool ok = mio.LoadFromFile(File, true);
  ok = mio.FinishLoading() && ok;
  mio.OnProgress = nullptr;
  if (WasCancelled(Hooks)) {
    Reason = "cancelled";
    return false;
  }
  if (!ok || Doc.ImageCount() == 0) {
    const std::string why = mio.FailureReason();
    if (DetectFileType(File, pgdmPlain) == ioUnknown && !TiffHeader(File))
      Reason = "not an image file this editor reads";
    else if (Doc.ImageCount() == 0)
      Reason = "the file is damaged or uses a form this editor does not read" + (why.empty() ? "" : " (" + why + ")");
    else
      Reason = "page " + std::to_string(Doc.ImageCount()) + " cannot be read" + (why.empty() ? "" : " (" + why + ")");
    return false;
  }
  return true;
}

std::string PgSaveProblem(TPgThumbList& Doc, const std::string& File) {
  if (Doc.ImageCount() == 0) return "the document has no page";
  if (File.empty()) return "no file name";
  const TIOFileType type = FileTypeFromExtension(File, false, true);
  if (type != ioUnknown && type != ioTIFF) return "only TIFF files hold several pages";
  struct stat st {};
  const std::string folder = FolderOf(File);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "the folder " + folder + " does not exist";
  if (::access(folder.c_str(), W_OK) != 0) return "no permission to write in " + folder;
  if (::stat(File.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (::access(File.c_str(), W_OK) != 0) return "the file is read-only";
  }
  return {};
}

bool PgSaveDocument(TPgThumbList& Doc, const std::string& File, std::string& Reason, const TPgDocumentHooks& Hooks) {
  Reason = PgSaveProblem(Doc, File);
  if (!Reason.empty()) return false;
  TPgMultiIO& mio = Doc.MIO();
  Hook(mio, Hooks);
  errno = 0;
  mio.SaveToFile(File, ioTIFF, false);
  const int error = errno;
  mio.OnProgress = nullptr;
  if (WasCancelled(Hooks)) {
    Reason = "cancelled";
    return false;
  }
  if (mio.Aborting()) {
    const std::string why = mio.FailureReason();
    Reason = !why.empty() ? "the file could not be written (" + why + ")"
             : error == ENOSPC ? "the disk is full"
             : "the file could not be written" + (error != 0 ? " (" + std::string(std::strerror(error)) + ")" : std::string());
    return false;
  }
  return true;
}

TPgFrame PgStoredFrameFromFile(TPgCustomMultiBitmap& Frames, const std::string& File, int Page,
                               TPgTIFFReadOptions Options) {
  if (DetectFileType(File, pgdmExtensionFallback) != ioTIFF) return {};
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

}  // namespace pg
