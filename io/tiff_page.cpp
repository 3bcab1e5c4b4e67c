/*
 * Opens TIFF files as shared sources and reads single pages from them on demand, either the tags
 * alone or the whole picture. The pages of a source share one open file and one directory index,
 * so a read seeks straight to its page. Tag reads pass through ReadTags, then a check that the
 * file is unchanged, then FinishRecord; Decode checks the file both before and after reading. The
 * options and quarter turns held by a page are applied to what was read, never to the file. Only
 * the cached shape and the damage report change after construction, each under its own guard.
 */
#include "io/tiff_page.h"

#include <algorithm>
#include <deque>

#include "io/imageio.h"
#include "ops/imageproc.h"
#include "tiff/buffered_stream.h"
#include "tiff/read/tiff_reader.h"

namespace pg {

namespace {

constexpr int64_t kReadBuffer = 65536;

}  // namespace

std::shared_ptr<const TPgTIFFSource> TPgTIFFSource::Open(const std::string& Path, std::string& Error) {
  auto file = TPgSourceFile::Open(Path);
  if (!file) {
    Error = PgOpenFailure(Path);
    return nullptr;
  }
  return Open(std::move(file), Error);
}

std::shared_ptr<const TPgTIFFSource> TPgTIFFSource::Open(std::shared_ptr<TPgSourceFile> File, std::string& Error,
                                                         int32_t MaxPages) {
  // Filled while still non-const, then handed out as pointer to const: pages on several threads
  // can read the index without a lock because nothing alters it afterwards.
  auto s = std::make_shared<TPgTIFFSource>();
  s->File = std::move(File);
  // Directories lie far apart: each costs one positioned read of its own.
  auto stream = s->File->NewStream();
  if (!s->Index.Build(*stream, 0, MaxPages) || s->Index.PageCount() == 0) {
    Error = "not a TIFF file";
    return nullptr;
  }
  return s;
}

// The double modulo brings negative turns into 0 to 3: -1 gives (-1 + 4) % 4 = 3, and 4 gives 0.
TPgTIFFPage::TPgTIFFPage(std::shared_ptr<const TPgTIFFSource> Source, int32_t Index, TPgTIFFReadOptions Options,
                         int QuarterTurns)
    : fSource(std::move(Source)), fIndex(Index), fOptions(Options), fTurns(((QuarterTurns % 4) + 4) % 4) {}

// The result shares the source but starts with its own empty shape cache and damage report. With
// fTurns 3 and QuarterTurns -5, the sum is 3 - 1 = 2.
std::shared_ptr<const TPgTIFFPage> TPgTIFFPage::Turned(int QuarterTurns) const {
  return std::make_shared<const TPgTIFFPage>(fSource, fIndex, fOptions, fTurns + QuarterTurns % 4);
}

void TPgTIFFPage::MakeBatch(const std::shared_ptr<const TPgTIFFSource>& Source, int32_t First, int32_t Count,
                            TPgTIFFReadOptions Options, std::vector<std::shared_ptr<const TPgTIFFPage>>& Pages) {
  // A deque builds its pages in place (a page, holding a once_flag, cannot
  // move) in blocks of a few pages each.
  auto batch = std::make_shared<std::deque<TPgTIFFPage>>();
  for (int32_t k = 0; k < Count; ++k) {
    batch->emplace_back(Source, First + k, Options);
    // The pointer addresses one page but counts references on the whole deque. Appending to a
    // deque's end leaves its existing elements in place, so the pointers already given out stay
    // valid.
    Pages.emplace_back(batch, &batch->back());
  }
}

std::shared_ptr<const TPgTIFFPage> TPgTIFFPage::Open(const std::string& Path, int32_t Index,
                                                     TPgTIFFReadOptions Options, std::string& Error) {
  // Tested before the file is touched; the upper bound also keeps Index + 1 below within the
  // directory limit.
  if (Index < 0 || Index >= kMaxTIFFDirectories) {
    Error = "no page " + std::to_string(Index);
    return nullptr;
  }
  auto file = TPgSourceFile::Open(Path);
  if (!file) {
    Error = PgOpenFailure(Path);
    return nullptr;
  }
  auto source = TPgTIFFSource::Open(std::move(file), Error, Index + 1);
  if (!source) return nullptr;
  if (Index >= source->Index.PageCount()) {
    Error = "no page " + std::to_string(Index);
    return nullptr;
  }
  auto page = std::make_shared<const TPgTIFFPage>(source, Index, Options);
  // The record is thrown away; the read only proves that the tags parse, so a bad page is refused
  // here and not when its frame is first used.
  TIOParams probe;
  if (!page->ReadParams(probe, Error)) return nullptr;
  return page;
}

bool TPgTIFFPage::ReadParams(TIOParams& Params) const {
  std::string error;
  return ReadParams(Params, error);
}

bool TPgTIFFPage::ReadParams(TIOParams& Params, std::string& Error) const {
  TTIFFReaderContext ctx;
  return ReadParams(Params, Error, ctx);
}

bool TPgTIFFPage::ReadParams(TIOParams& Params, std::string& Error, TTIFFReaderContext& Ctx) const {
  const TPgSourceFile& file = *fSource->File;
  auto stream = file.NewStream();
  bool ok = ReadTags(*stream, Params, Error, Ctx);
  // Checked after the read: bytes of a file that changed before or while
  // they were read are never kept.
  if (std::string changed = file.Check(); !changed.empty()) {
    ForgetRecord(Params);
    Error = std::move(changed);
    ok = false;
  }
  // Runs after a failure too, so that even an empty record names its file and page.
  FinishRecord(Params, ok);
  return ok;
}

void TPgTIFFPage::ReadParamsBatch(std::span<const TPgParamsSource* const> Sources,
                                  std::span<TIOParams* const> Records) const {
  // One stream and one check for the lot: a check costs two calls into the
  // kernel, as much as reading the page's tags.
  const TPgSourceFile& file = *fSource->File;
  auto stream = file.NewStream();
  std::vector<const TPgTIFFPage*> pages(Sources.size());
  std::vector<char> ok(Sources.size());
  for (size_t k = 0; k < Sources.size(); ++k) {
    // The cast gives null for another kind of source. Such entries keep a null in pages, which
    // makes the second loop skip them, as their own ReadParams has already completed them.
    const auto* page = dynamic_cast<const TPgTIFFPage*>(Sources[k]);
    if (page == nullptr || page->fSource != fSource) {
      Sources[k]->ReadParams(*Records[k]);  // not one of this source's pages: read on its own
      continue;
    }
    pages[k] = page;
    TTIFFReaderContext ctx;
    std::string error;
    ok[k] = page->ReadTags(*stream, *Records[k], error, ctx);
  }
  const bool changed = !file.Check().empty();
  for (size_t k = 0; k < Sources.size(); ++k) {
    if (pages[k] == nullptr) continue;
    if (changed) pages[k]->ForgetRecord(*Records[k]);
    pages[k]->FinishRecord(*Records[k], ok[k] && !changed);
  }
}

// Goes through ReadTags alone: the file is not checked for changes, and the resolution is the
// stored one, neither squared nor exchanged for a turn.
bool TPgTIFFPage::ReadHeader(TPgStream& Stream, TTIFFPageHeader& Header, std::string& Error, double* DpiX,
                             double* DpiY, std::vector<uint8_t>* Profile) const {
  TTIFFReaderContext ctx;
  TIOParams params;
  if (!ReadTags(Stream, params, Error, ctx)) return false;
  Header = ctx.Page;
  // Both tags must be present; a page with XResolution alone reports 0 for both directions.
  const bool resolution = ctx.MainIFD.HasTag(tifftag::XResolution) && ctx.MainIFD.HasTag(tifftag::YResolution);
  if (DpiX != nullptr) *DpiX = resolution ? double(params.EXIF_XResolution) : 0;
  if (DpiY != nullptr) *DpiY = resolution ? double(params.EXIF_YResolution) : 0;
  if (Profile != nullptr) {
    const TPgICC* icc = params.InputICCProfileOpt();
    if (icc != nullptr && icc->IsValid()) {
      *Profile = icc->Raw();
    } else {
      Profile->clear();
    }
  }
  return true;
}

TTIFFPageRequest TPgTIFFPage::Request(bool TagsOnly) const {
  TTIFFPageRequest r;
  r.Page = fIndex;
  r.NativePixelFormat = fOptions.NativePixelFormat;
  r.ParamsOnly = TagsOnly;
  r.TranslateBase = false;
  r.DirectoryIndex = &fSource->Index;
  return r;
}

bool TPgTIFFPage::ReadTags(TPgStream& Stream, TIOParams& Params, std::string& Error,
                           TTIFFReaderContext& Ctx) const {
  Params.SetImageIndex(fIndex);
  // The seek comes before the buffer is laid over the stream, so that buffering starts at this
  // page's tags.
  Stream.Seek(fSource->Index.TagsReadStart(fIndex));
  TPgBufferedReadStream buf(Stream, false, TPgTiffDirectoryIndex::kTagsBuffer);
  std::unique_ptr<TPgMask> mask;
  if (Ctx.ReadPage(buf, Request(true), Params, nullptr, mask)) {
    Error.clear();
    return true;
  }
  Error = "page " + std::to_string(fIndex) + ": " +
          (Ctx.FailureReason().empty() ? std::string("missing") : Ctx.FailureReason());
  return false;
}

void TPgTIFFPage::FinishRecord(TIOParams& Params, bool Ok) const {
  // Squaring comes before the exchange, which acts only on resolutions that still differ: 200 x
  // 100 dpi turned once becomes 100 x 200. Width and height are not exchanged here; Shape does
  // that itself.
  if (Ok && fOptions.AdjustDpi) PgSquarePixelRecord(Params);
  // As the rotate command changes the record of a page it turns.
  if (Ok && fTurns % 2 == 1 && Params.DpiX() != Params.DpiY()) Params.UpdateDpi(Params.DpiY(), Params.DpiX());
  Params.SetImageIndex(fIndex);
  Params.FileType = ioTIFF;
  Params.Filename = fSource->File->Path();
}

void TPgTIFFPage::ForgetRecord(TIOParams& Params) const {
  // The assignment wipes the index and pixel format as well, hence the two lines after it;
  // FinishRecord then adds the file name and type.
  Params = TIOParams();
  Params.SetImageIndex(fIndex);
  Params.NativePixelFormat = fOptions.NativePixelFormat;
}

bool TPgTIFFPage::AsStored() const {
  if (!fOptions.AdjustDpi) return true;
  TPgTIFFReadOptions plain = fOptions;
  // Read without the adjustment, since an adjusted record would carry the squared resolutions and
  // hide the difference being tested. A page whose tags cannot be read counts as not stored.
  plain.AdjustDpi = false;
  TIOParams p;
  std::string error;
  int w = 1, h = 1;
  return TPgTIFFPage(fSource, fIndex, plain).ReadParams(p, error) && !PgSquarePixelSize(p.DpiX(), p.DpiY(), w, h);
}

TPgImageShape TPgTIFFPage::Shape() const {
  // A failed read also completes the call, so the default shape is kept and the tags are not tried
  // again.
  std::call_once(fShapeOnce, [this] {
    TIOParams p;
    TTIFFReaderContext ctx;
    std::string error;
    if (!ReadParams(p, error, ctx)) return;
    fShape.Width = fTurns % 2 == 1 ? p.Height() : p.Width();
    fShape.Height = fTurns % 2 == 1 ? p.Width() : p.Height();
    fShape.PixelFormat = TIFFPagePixelFormat(ctx.Page, fOptions.NativePixelFormat);
    fShape.HasAlpha = ctx.Page.ExtraSamplesCount > 0;
  });
  return fShape;
}

bool TPgTIFFPage::Decode(TPgBitmap& Bitmap, TPgFailure& Failure) const {
  const TPgSourceFile& file = *fSource->File;
  if (!file.Check().empty()) {
    Failure = TPgFailure(TPgFailureKind::ChangedOnDisk, "changed on disk since it was opened", file.Path());
    return false;
  }
  auto stream = file.NewStream();
  stream->Seek(fSource->Index.TagsReadStart(fIndex));
  TPgBufferedReadStream buf(*stream, false, kReadBuffer);
  TIOParams p;
  p.SetImageIndex(fIndex);
  std::unique_ptr<TPgMask> mask;
  TTIFFReaderContext ctx;
  // A read that reports success but leaves no pixels is treated as a failure, with a general
  // reason when the reader gives none.
  if (!ctx.ReadPage(buf, Request(false), p, &Bitmap, mask) || Bitmap.IsEmpty()) {
    const bool known = !ctx.FailureReason().empty();
    Failure = TPgFailure(known ? ctx.FailureKind() : TPgFailureKind::Damaged,
                         known ? ctx.FailureReason() : "cannot be read", file.Path(), fIndex);
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(fDamageLock);
    // Assigned even when the reason is empty, so a clean decode clears an earlier report.
    fDamage = ctx.Damage().Reason;
  }
  // The mask joins the bitmap first, so that resampling and turning work on the picture with its
  // alpha.
  if (mask) Bitmap.SetAlphaFromMask(mask.get());
  if (fOptions.AdjustDpi) PgAdjustDpiToSquarePixels(Bitmap, p, fOptions.FilteredAdjustDpi);
  if (fTurns != 0) {
    TPgImageProc proc(&Bitmap);
    proc.Rotate(90.0 * fTurns, pgrFast, -1);
  }
  // The file may have changed while it was read.
  if (!file.Check().empty()) {
    // Bitmap may already hold pixels at this point; the false result tells the caller not to use
    // them.
    Failure = TPgFailure(TPgFailureKind::ChangedOnDisk, "changed on disk since it was opened", file.Path());
    return false;
  }
  return true;
}

std::string TPgTIFFPage::Damage() const {
  // The string is copied under the lock, as a decode on another thread may be replacing it.
  std::lock_guard<std::mutex> hold(fDamageLock);
  return fDamage;
}

}  // namespace pg
