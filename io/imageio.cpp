/*
 * Chooses a reader or writer by file type and runs it on the current bitmap and its parameter
 * record. Loads reach the built-in TIFF and BMP paths or a registered plug-in through LoadTyped
 * and LoadFromStream. The codecs share fAborting with this object through the progress record, so
 * the order in which a step sets or clears that flag decides the reported result. File saves and
 * TIFF file edits pass through SafeSaveFile, which puts the result in place of the target once it
 * is complete. TIFF inserts also keep a directory chain between calls, valid while its recorded
 * owner still matches.
 */
#include "io/imageio.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/exception.h"
#include "base/safesave.h"
#include "base/settings.h"
#include "io/registry.h"
#include "tiff/buffered_stream.h"
#include "tiff/read/tiff_reader.h"
#include "tiff/write/tiff_writer.h"

namespace pg {

namespace {

constexpr const char* kBitmapNotValid = "Bitmap is not valid";
constexpr int64_t kReadBuffer = 8192;

// These types skip the empty-bitmap check in SaveToFile and SaveToStream, so their writers can be
// reached without pixels to save.
bool IsVectorOrDocument(TIOFileType T) { return T == ioPDF || T == ioLYR || T == ioSVG; }

// The TIFF stream header: "TIFF", four zero bytes, the length of the data.
constexpr size_t kStreamHeaderSize = 12;

// Reads a whole file into memory, false when it cannot be read.
bool ReadWholeFile(const std::string& Name, TPgMemoryStream& Out) {
  TPgFileStream f(Name, TPgFileStream::Mode::Read);
  if (!f.IsOpen()) return false;
  int64_t size = f.Size();
  if (size < 0) return false;
  // The copy runs in pieces of at most 1 MiB: a file of 2.5 MiB takes reads of 1, 1 and 0.5 MiB
  // when each is filled. An empty file skips the loop and succeeds with nothing in Out.
  std::vector<uint8_t> buf(size_t(std::min<int64_t>(size, int64_t(1) << 20)));
  for (int64_t done = 0; done < size;) {
    int64_t n = f.Read(buf.data(), std::min<int64_t>(int64_t(buf.size()), size - done));
    // A read that ends before the size taken at the start is a failure, so a file cut short
    // meanwhile is not passed on as whole.
    if (n <= 0 || Out.Write(buf.data(), n) != n) return false;
    done += n;
  }
  Out.Seek(0);
  return true;
}

// Writes the entire buffer whatever From's current position is, since the TIFF edits leave that
// position anywhere. A short write returns false, which makes SafeSaveFile give up the save.
bool CopyAll(TPgMemoryStream& From, TPgStream& To) {
  const std::vector<uint8_t>& b = From.Bytes();
  return To.Write(b.data(), int64_t(b.size())) == int64_t(b.size());
}

}  // namespace

std::string SplitPageSuffix(const std::string& FileName, int& Page) {
  Page = -1;
  // The last "::" counts, so "a.tif::12" gives "a.tif" and page 12, while "a.tif::x" gives "a.tif"
  // and page 0.
  size_t at = FileName.rfind("::");
  if (at == std::string::npos) return FileName;
  std::string digits = FileName.substr(at + 2);
  Page = 0;
  // Nine digits at most keep std::stoi within int (999999999 fits); a longer number falls back to
  // page 0 instead of throwing.
  bool ok = !digits.empty() && digits.size() <= 9;
  for (char c : digits) ok = ok && c >= '0' && c <= '9';
  if (ok) Page = std::stoi(digits);
  return FileName.substr(0, at);
}

// Width and Height are written only on success, so a caller may go on using them after false. At
// 200 x 100 dpi a 1000 x 500 page becomes 1000 x 1000: the height is scaled by 200 / 100 and the
// width stays.
bool PgSquarePixelSize(int DpiX, int DpiY, int& Width, int& Height) {
  if (DpiX < 1 || DpiY < 1 || DpiX == DpiY || Width < 1 || Height < 1) return false;
  int w = Width, h = Height;
  // The product is formed in double because height times resolution can exceed int.
  if (DpiX > DpiY) h = int(std::lround(double(h) * DpiX / DpiY));
  else w = int(std::lround(double(w) * DpiY / DpiX));
  if (w < 1 || h < 1) return false;
  Width = w;
  Height = h;
  return true;
}

void PgAdjustDpiToSquarePixels(TPgBitmap& Bitmap, TIOParams& Params, bool Filtered) {
  const int dx = Params.DpiX(), dy = Params.DpiY();
  int w = Bitmap.Width(), h = Bitmap.Height();
  // The size comes from the bitmap, not from the record, and w and h hold the new size once this
  // test passes. Equal or unset resolutions return here with both bitmap and record untouched.
  if (Bitmap.IsEmpty() || !PgSquarePixelSize(dx, dy, w, h)) return;
  Bitmap.Resample(w, h, Filtered ? rfFastLinear : rfNone);
  int d = std::max(dx, dy);
  Params.UpdateDpi(d, d);
  Params.SetWidth(Bitmap.Width());
  Params.SetHeight(Bitmap.Height());
}

// Works from the record's size through the same PgSquarePixelSize, so the predicted size is the
// one the later resample asks for when the decoded page has the recorded size.
void PgSquarePixelRecord(TIOParams& Params) {
  const int dx = Params.DpiX(), dy = Params.DpiY();
  int w = Params.Width(), h = Params.Height();
  if (!PgSquarePixelSize(dx, dy, w, h)) return;
  int d = std::max(dx, dy);
  Params.UpdateDpi(d, d);
  Params.SetWidth(w);
  Params.SetHeight(h);
  Params.TIFF_Edits |= kPgEditGeometry | kPgEditPixels;  // the page is resampled when decoded
}

// The owned bitmap exists from construction on, so Bitmap() has something to return before
// anything is attached.
TPgImageIO::TPgImageIO() : fOwned(std::make_unique<TPgBitmap>()) {}
TPgImageIO::~TPgImageIO() = default;

// Attaching does not free the owned bitmap; detaching brings it back with its earlier content. The
// attached bitmap must outlive its use here. Switching bitmaps can also switch the record that
// Params() returns.
void TPgImageIO::SetAttachedPgBitmap(TPgBitmap* Value) {
  fAttached = Value;
  if (fAttached == nullptr && !fOwned) fOwned = std::make_unique<TPgBitmap>();
}

// Decided anew on each call: a reference kept across SetAttachedPgBitmap may belong to the record
// no longer in use.
TIOParams& TPgImageIO::Params() {
  TPgBitmap* b = Bitmap();
  return b != nullptr && b->ParamsEnabled() ? b->Params() : fParams;
}

// Throws instead of setting Aborting. Loads and inserts pass false and accept an empty bitmap; the
// image saves pass true.
void TPgImageIO::CheckBitmap(bool ForSave) {
  TPgBitmap* b = Bitmap();
  if (b == nullptr || (ForSave && b->IsEmpty())) throw EPgException(kBitmapNotValid);
}

TProgressRec TPgImageIO::Progress() {
  // The record carries the address of fAborting, so SetAborting called from a progress handler
  // changes the very flag the codec was given. It also captures this and must not outlive the
  // object.
  return TProgressRec(
      [this](void*, int Percent) {
        if (OnProgress) OnProgress(this, Percent);
      },
      this, &fAborting);
}

void TPgImageIO::BeginWork(TPgTask Task) {
  if (Task != pgtLoading && Task != pgtSaving && Task != pgtAcquisition && Task != pgtOtherIO)
    throw EPgException("Unknown progress task");
  fProgressTask = Task;
  // Clears the reason of the previous operation, so a new reason has to be stored after this call.
  fFailureReason.clear();
}

// The common start of every own per-format load: only the record's
// metadata is reset; its format fields stay until the reader sets them.
void TPgImageIO::BeginLoad() {
  // The file loaders set the flag while opening, so that an early exit counts as failure; from
  // here on it belongs to the reader.
  fAborting = false;
  BeginWork(pgtLoading);
  Params().ResetInfo();
  // AfterLoad sets alpha only when the reader delivered a mask, so without this the previous
  // image's alpha could stay on the new one.
  Bitmap()->RemoveAlphaChannel();
}

// The way out of a load that cannot start: Aborting set, the work ended.
bool TPgImageIO::FailLoad(const std::string& Reason) {
  // Returns false in every case, so callers can end with "return FailLoad(...)". An empty reason
  // replaces an older one.
  fAborting = true;
  fFailureReason = Reason;
  FinishWork();
  return false;
}

std::string PgOpenFailure(const std::string& FileName) {
  if (FileName.empty()) return "no file name";
  // The file is opened again just to learn the cause, and errno is read before another call can
  // change it.
  TPgFileStream f(FileName, TPgFileStream::Mode::Read);
  if (!f.IsOpen()) return PgErrorText(errno);
  struct stat st {};
  // POSIX lets a directory be opened for reading, so a successful open alone does not prove a
  // regular file.
  if (::fstat(f.Fd(), &st) == 0 && S_ISDIR(st.st_mode)) return "is a directory";
  return "not a file type this system reads";
}

// A failed save's reason: the file system's, else the writer's own, else
// that the image could not be encoded.
void TPgImageIO::FailSave(const std::string& FileReason) {
  fAborting = true;
  if (!FileReason.empty()) fFailureReason = FileReason;
  if (fFailureReason.empty()) fFailureReason = "the image cannot be encoded";
}

void TPgImageIO::FinishWork() { PgFinishWork(OnProgress, OnFinishWork, this, fProgressTask); }

void TPgImageIO::Update() {
  if (TPgBitmap* b = Bitmap()) b->Changed();
}

void TPgImageIO::AfterLoad(std::unique_ptr<TPgMask>& Mask, const std::string& FileName, TIOFileType Type) {
  TPgBitmap& b = *Bitmap();
  TIOParams& p = Params();
  // The mask is applied while the bitmap still has its decoded size; the resolution step below may
  // change that size.
  if (Mask) {
    b.SetAlphaFromMask(Mask.get());
    Mask.reset();
    if (Type == ioBMP) p.BMP_HandleTransparency = true;
  }
  if (AutoAdjustDPI) PgAdjustDpiToSquarePixels(b, p, FilteredAdjustDPI);
  // The built-in loaders call this after failed reads too, so the name and type recorded here do
  // not show that a load succeeded.
  p.Filename = FileName;
  p.FileType = Type;
  Update();
  // Cleared after Update, so a freshly loaded image starts unmodified whatever Changed() does to
  // the flag.
  b.Modified = false;
}

// ---- loading ----------------------------------------------------------------

bool TPgImageIO::LoadFromFile(const std::string& FileName, TIOFileType FileFormat) {
  int page = -1;
  std::string name = SplitPageSuffix(FileName, page);
  // Written only when the name has a suffix; otherwise the page index already in the record stays
  // in force.
  if (page >= 0) Params().SetImageIndex(page);
  return LoadTyped(name, FileFormat);
}

// Expects a name without page suffix. Each path that finds no reader ends in FailLoad, so the
// finish step runs for it as well.
bool TPgImageIO::LoadTyped(const std::string& FileName, TIOFileType Type) {
  if (FileName.empty()) return FailLoad(PgOpenFailure(FileName));
  if (Type == ioUnknown) Type = DetectFileType(FileName, pgdmPlain);
  if (Type == ioUnknown) return FailLoad(PgOpenFailure(FileName));
  if (Type != ioLYR) CheckBitmap(false);
  const TPgFileFormatInfo* e = FileFormatInfoByType(Type);
  if (e != nullptr && e->InternalFormat) {
    if (Type == ioTIFF) return LoadFromFileTIFF(FileName) >= 0 && !fAborting;
    if (Type == ioBMP) return LoadFromFileBMP(FileName);
  }
  if (e == nullptr || e->InternalFormat) {
    // No entry, or a built-in type this system has no reader for.
    return FailLoad("not a file type this system reads");
  }
  // Counts as failure until LoadPlugin clears it just before the reader runs.
  fAborting = true;
  TPgFileStream f(FileName, TPgFileStream::Mode::Read);
  if (!f.IsOpen()) {
    Params().ResetInfo();
    return FailLoad(PgOpenFailure(FileName));
  }
  return LoadPlugin(f, Type, FileName);
}

bool TPgImageIO::LoadPlugin(TPgStream& Stream, TIOFileType Type, const std::string& FileName) {
  const TPgFileFormatInfo* e = FileFormatInfoByType(Type);
  fAborting = true;
  TIOParams& p = Params();
  // The record is emptied before the reader is looked up, so a type without one leaves no name or
  // type of an earlier image behind.
  p.ResetInfo();
  p.Filename.clear();
  p.FileType = ioUnknown;
  if (e == nullptr || !e->ReadFunction) {
    FinishWork();
    return false;
  }
  TProgressRec progress = Progress();
  BeginWork(pgtLoading);
  fAborting = false;
  p.Filename = FileName;
  p.FileType = Type;
  e->ReadFunction(Stream, *Bitmap(), p, false, progress);
  if (AutoAdjustDPI) PgAdjustDpiToSquarePixels(*Bitmap(), p, FilteredAdjustDPI);
  Update();
  Bitmap()->Modified = false;
  // The result is taken before FinishWork, because a handler run there may change Aborting.
  bool ok = !fAborting;
  FinishWork();
  return ok;
}

bool TPgImageIO::LoadFromFile(const std::string& FileName, bool CheckUnknown) {
  fAborting = true;
  int page = -1;
  std::string name = SplitPageSuffix(FileName, page);
  if (page >= 0) Params().SetImageIndex(page);
  TIOFileType first = ioUnknown;
  std::string ext = FileNameExtension(name);
  std::string lower = ext;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower == ".avi") first = ioAVI;
  else if (const TPgFileFormatInfo* e = ext.empty() ? nullptr : FileFormatInfoByExtension(ext)) first = e->FileType;
  bool ok = false;
  if (first != ioUnknown) ok = LoadTyped(name, first);
  TIOFileType second = ioUnknown;
  // A TIFF named "scan.bmp" is tried as BMP first; when that fails, its content gives ioTIFF and
  // it is loaded again. A content type equal to the first is not tried twice.
  if (!ok && CheckUnknown) {
    second = DetectFileType(name, pgdmPlain);
    if (second != ioUnknown && second != first) ok = LoadTyped(name, second);
  }
  // Reached with both unknown only when no typed load was tried; otherwise that load's own reason
  // is kept.
  if (first == ioUnknown && second == ioUnknown) FailLoad(PgOpenFailure(name));
  return ok;
}

bool TPgImageIO::LoadFromFileAuto(const std::string& FileName) {
  int page = -1;
  std::string name = SplitPageSuffix(FileName, page);
  if (page >= 0) Params().SetImageIndex(page);
  return LoadTyped(name, DetectFileType(name, pgdmExtensionFallback));
}

bool TPgImageIO::LoadFromFileFormat(const std::string& FileName, TIOFileType FileFormat) {
  fAborting = true;
  if (FileFormat == ioUnknown) return false;
  return LoadFromFile(FileName, FileFormat);
}

bool TPgImageIO::LoadFromStream(TPgStream& Stream, TIOFileType FileFormat) {
  TIOFileType type = FileFormat == ioUnknown ? DetectStreamFileType(Stream) : FileFormat;
  if (type == ioUnknown) return FailLoad();
  if (type != ioLYR) CheckBitmap(false);
  const TPgFileFormatInfo* e = FileFormatInfoByType(type);
  if (e != nullptr && e->InternalFormat) {
    if (type == ioTIFF) {
      // The page count is not needed: the TIFF loader sets fAborting on the ways it returns -1.
      LoadFromStreamTIFF(Stream);
      return !fAborting;
    }
    if (type == ioBMP) return LoadFromStreamBMP(Stream);
  }
  if (e == nullptr || e->InternalFormat) return FailLoad();
  return LoadPlugin(Stream, type, "");
}

int TPgImageIO::LoadFromFileTIFF(const std::string& FileName) {
  CheckBitmap(false);
  fAborting = true;
  TPgFileStream f(FileName, TPgFileStream::Mode::Read);
  if (!f.IsOpen()) {
    FailLoad(PgOpenFailure(FileName));
    return -1;
  }
  return LoadTIFFFrom(f, FileName, true);
}

int TPgImageIO::LoadFromStreamTIFF(TPgStream& Stream) {
  CheckBitmap(false);
  if (StreamHeaders) {
    uint8_t h[kStreamHeaderSize] = {};
    // Five bytes are compared: the four letters and the first zero after them, which is the
    // literal's terminator.
    if (Stream.Read(h, int64_t(kStreamHeaderSize)) != int64_t(kStreamHeaderSize) || std::memcmp(h, "TIFF", 5) != 0) {
      fAborting = true;
      FinishWork();
      return -1;
    }
  }
  // The writer stores absolute stream positions, also behind a stream header.
  return LoadTIFFFrom(Stream, "", !StreamHeaders);
}

// The common steps around the TIFF page reader.
int TPgImageIO::LoadTIFFFrom(TPgStream& Stream, const std::string& FileName, bool TranslateBase) {
  TProgressRec progress = Progress();
  BeginLoad();
  TIOParams& p = Params();
  TPgBitmap& b = *Bitmap();
  std::unique_ptr<TPgMask> mask;
  int32_t pages = 0;
  {
    TPgBufferedReadStream buf(Stream, false, kReadBuffer);
    TTIFFReadRequest request;
    request.TranslateBase = TranslateBase;
    // The reader gets the address of fFailureReason, so a reason it writes comes first and the
    // general ones below fill in only when it is empty.
    TIFFReadStream(&b, buf, pages, p, progress, mask, request, &fFailureReason);
  }
  // Has to precede the reason below, so that an unknown compression is explained as a failure too.
  if (p.TIFF_Compression == ioTIFF_UNKNOWN) fAborting = true;
  if (fAborting && fFailureReason.empty()) fFailureReason = pages <= 0 ? "not a TIFF file" : "unsupported compression";
  // A page beyond the last is no failure of the read, but callers that
  // wanted it may ask why they got no image.
  if (!fAborting && b.IsEmpty())
    fFailureReason = pages <= 0 ? "no pages" : "no page " + std::to_string(p.ImageIndex());
  AfterLoad(mask, FileName, ioTIFF);
  // If ImageIndex is 7 and the bitmap is still empty after 3 pages were counted, the result is 3
  // with the reason "no page 7"; callers must look at the bitmap as well.
  int result = fAborting ? -1 : pages;
  FinishWork();
  return result;
}

// ---- saving -----------------------------------------------------------------

void TPgImageIO::SaveToFile(const std::string& FileName, TIOFileType ImageFormat) {
  if (FileName.empty()) return;
  bool byExtension = ImageFormat.Value < 1;
  TIOFileType type = ImageFormat;
  if (byExtension) type = FileTypeFromExtension(FileName, false, true);
  if (type == ioUnknown) type = Params().FileType;
  if (type == ioUnknown) type = ioJPEG;
  if (!IsVectorOrDocument(type)) CheckBitmap(true);
  if (type == ioTIFF) return SaveToFileTIFF(FileName);
  if (type == ioBMP) return SaveToFileBMP(FileName);
  const TPgFileFormatInfo* e = byExtension ? FileFormatInfoByExtension(FileNameExtension(FileName)) : FileFormatInfoByType(type);
  if (e == nullptr || e->InternalFormat || !e->WriteFunction) {
    // A built-in type without a writer here, or a plug-in that cannot write:
    // nothing is written.
    fAborting = true;
    return;
  }
  // A save that fails or writes nothing leaves an existing file as it was.
  std::string reason;
  // SavePlugin reports through fAborting, and the callback turns that into the verdict for
  // SafeSaveFile. When reason stays empty, FailSave keeps what the writer said.
  if (!SafeSaveFile(FileName, [&](TPgStream& s) {
        SavePlugin(s, e->FileType, FileName);
        return !fAborting;
      }, &reason))
    FailSave(reason);
}

void TPgImageIO::SaveToStream(TPgStream& Stream, TIOFileType FileType) {
  TIOFileType type = FileType == ioUnknown ? Params().FileType : FileType;
  if (type == ioUnknown) type = ioJPEG;
  if (!IsVectorOrDocument(type)) CheckBitmap(true);
  if (type == ioTIFF) return SaveToStreamTIFF(Stream);
  if (type == ioBMP) return SaveToStreamBMP(Stream);
  const TPgFileFormatInfo* e = FileFormatInfoByType(type);
  if (e == nullptr || e->InternalFormat || !e->WriteFunction) {
    fAborting = true;
    return;
  }
  // Writes straight into the caller's stream with no temporary copy, so a failed save may leave
  // partial output there.
  SavePlugin(Stream, type, "");
}

// The plug-in write path: the image reaches the writer as pg1g or pg24RGB
// (a converted copy, the caller's image stays as it is).
void TPgImageIO::SavePlugin(TPgStream& Stream, TIOFileType Type, const std::string& FileName) {
  const TPgFileFormatInfo* e = FileFormatInfoByType(Type);
  fAborting = true;
  BeginWork(pgtSaving);
  TPgBitmap& b = *Bitmap();
  TPgBitmap converted;
  TPgBitmap* image = &b;
  if (b.PixelFormat() != pg1g && b.PixelFormat() != pg24RGB) {
    converted.Assign(b);
    converted.SetPixelFormat(pg24RGB);
    image = &converted;
  }
  TIOParams& p = Params();
  // Uses the format of the image handed to the writer, not the caller's, so a converted image gets
  // the depth for pg24RGB.
  if (PgGlobalSettings().AutoSetBitDepth) p.UpdateBitDepth(image->PixelFormat(), Type);
  int64_t start = Stream.Position();
  // Cleared only now, so an exception during the conversion above leaves Aborting set.
  fAborting = false;
  TProgressRec progress = Progress();
  e->WriteFunction(Stream, *image, p, progress);
  // A writer that returns without moving the stream has produced nothing, which counts as a
  // failure even if it raised no flag.
  if (Stream.Position() == start) fAborting = true;
  p.Filename = FileName;
  p.FileType = Type;
  FinishWork();
}

void TPgImageIO::SaveToFileTIFF(const std::string& FileName) { SaveFileVia(FileName, ioTIFF, &TPgImageIO::SaveToStreamTIFF); }

// A per-format save to a file: the stream variant writes a temporary file
// beside the target, which replaces it only when nothing failed.
void TPgImageIO::SaveFileVia(const std::string& FileName, TIOFileType Type, void (TPgImageIO::*ToStream)(TPgStream&)) {
  CheckBitmap(true);
  fAborting = true;
  std::string reason;
  bool wrote = SafeSaveFile(FileName, [&](TPgStream& s) {
    (this->*ToStream)(s);
    return !fAborting;
  }, &reason);
  if (!wrote) {
    FailSave(reason);
    return;
  }
  // Set only after the file is in place; a failed save leaves the record's name and type as the
  // stream writer left them.
  Params().Filename = FileName;
  Params().FileType = Type;
}

void TPgImageIO::SaveToStreamTIFF(TPgStream& Stream) {
  CheckBitmap(true);
  TIOParams& p = Params();
  if (PgGlobalSettings().AutoSetBitDepth) p.UpdateBitDepth(Bitmap()->PixelFormat(), ioTIFF);
  fAborting = false;
  BeginWork(pgtSaving);
  TProgressRec progress = Progress();
  int64_t headerAt = Stream.Position();
  if (StreamHeaders) {
    // The length bytes go out as zeros, because the size is known only after the page is written.
    uint8_t h[kStreamHeaderSize] = {'T', 'I', 'F', 'F'};
    if (Stream.Write(h, int64_t(kStreamHeaderSize)) != int64_t(kStreamHeaderSize)) fAborting = true;
  }
  int64_t start = Stream.Position();
  if (!fAborting) WriteTIFFPage(Stream, false, Bitmap(), progress, p);
  if (StreamHeaders && !fAborting) {
    int64_t end = Stream.Size();
    int64_t length = end - start;
    // The length field has four bytes, so more than UINT32_MAX bytes of data cannot be recorded
    // and the save fails.
    if (length > int64_t(UINT32_MAX)) {
      fAborting = true;
    } else {
      // Lowest byte first: 70000 is stored as 112, 17, 1, 0. The 12 header bytes are not counted,
      // since start was taken behind them.
      uint8_t len[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
      Stream.Seek(headerAt + 8);
      if (Stream.Write(len, 4) != 4) fAborting = true;
      // Goes back to the end, so that a caller's next write does not land on the image data.
      Stream.Seek(end);
    }
  }
  FinishWork();
}

// The shared step of inserts and replacements. The caller must first make sure fChain is empty or
// describes this very stream, as it is passed to the writer unchecked.
int TPgImageIO::InsertTIFFAt(TPgStream& Stream) {
  TIOParams& p = Params();
  if (PgGlobalSettings().AutoSetBitDepth) p.UpdateBitDepth(Bitmap()->PixelFormat(), ioTIFF);
  fAborting = false;
  BeginWork(pgtSaving);
  TProgressRec progress = Progress();
  // The insert works on the whole TIFF, so it starts at position 0 wherever the caller left the
  // stream.
  Stream.Seek(0);
  int32_t pages = WriteTIFFPage(Stream, true, Bitmap(), progress, p, fChain);
  if (pages <= 0) fAborting = true;
  FinishWork();
  return fAborting ? 0 : pages;
}

TPgImageIO::TChainOwner TPgImageIO::FileOwner(const std::string& FileName) {
  TChainOwner o;
  struct stat st {};
  // A failed stat returns the default owner with an empty File, which InsertToFileTIFF takes as a
  // reason to drop the chain.
  if (::stat(FileName.c_str(), &st) != 0) return o;
  o.File = FileName;
  o.Device = uint64_t(st.st_dev);
  o.Inode = uint64_t(st.st_ino);
  o.Size = int64_t(st.st_size);
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. This tells apart two
  // saves within the same second where the file system records such times.
  o.MTimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return o;
}

int TPgImageIO::InsertToStreamTIFF(TPgStream& Stream) {
  CheckBitmap(false);
  TChainOwner owner;
  owner.Stream = &Stream;
  // A stream is recognised by its address alone, so another stream, or a file insert in between,
  // drops the chain.
  if (!(owner == fChainOwner)) fChain.Clear();
  fChainOwner = owner;
  return InsertTIFFAt(Stream);
}

// The file is changed in memory and written back whole through a temporary
// file, so that a failure leaves it as it was. The chain kept from the last
// insert holds while the file is the one that insert saved.
int TPgImageIO::InsertToFileTIFF(const std::string& FileName) {
  CheckBitmap(false);
  const TChainOwner before = FileOwner(FileName);
  if (before.File.empty() || !(before == fChainOwner)) fChain.Clear();
  // Ownership is given up until the save succeeds, so each early return leaves a chain that the
  // next insert will discard.
  fChainOwner = TChainOwner{};
  TPgMemoryStream m;
  if (!ReadWholeFile(FileName, m)) {
    fAborting = true;
    return 0;
  }
  int pages = InsertTIFFAt(m);
  if (pages <= 0) return 0;
  if (!SafeSaveFile(FileName, [&](TPgStream& s) { return CopyAll(m, s); })) {
    // The chain now describes the copy in memory with the new page, which never reached the disk.
    fChain.Clear();
    fAborting = true;
    return 0;
  }
  // Taken again after the save, because replacing the file changes its inode, size or time; the
  // earlier values would not match at the next insert.
  fChainOwner = FileOwner(FileName);
  return pages;
}

int TPgImageIO::ReplaceStreamTIFF(TPgStream& Stream) {
  CheckBitmap(false);
  int64_t pos = Stream.Position();
  // The same index serves both steps: deleting page 2 moves page 3 down to 2, and inserting at 2
  // moves it back up.
  const int32_t index[1] = {Params().ImageIndex()};
  DeleteTIFFPages(Stream, index);
  Stream.Seek(pos);
  fChainOwner = TChainOwner{};  // the stream was rewritten
  return InsertToStreamTIFF(Stream);
}

int TPgImageIO::ReplaceFileTIFF(const std::string& FileName) {
  CheckBitmap(false);
  if (Params().TIFF_ByteOrder == ioBigEndian) {
    fAborting = true;
    return -1;
  }
  TPgMemoryStream m;
  if (!ReadWholeFile(FileName, m)) {
    fAborting = true;
    return 0;
  }
  const int32_t index[1] = {Params().ImageIndex()};
  DeleteTIFFPages(m, index);
  // Deleting a page changes the directory chain, so the kept one is dropped. No owner is recorded
  // afterwards, and the next insert walks the file afresh.
  fChain.Clear();
  fChainOwner = TChainOwner{};
  int pages = InsertTIFFAt(m);
  if (pages <= 0) return 0;
  // The disk file is first touched here; a failure in the steps above leaves it with the old page
  // still in it.
  if (!SafeSaveFile(FileName, [&](TPgStream& s) { return CopyAll(m, s); })) {
    fAborting = true;
    return 0;
  }
  return pages;
}

}  // namespace pg
