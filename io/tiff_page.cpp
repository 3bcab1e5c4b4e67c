#include "io/tiff_page.h"

#include <algorithm>
#include <deque>

#include "io/imageio.h"
#include "tiff/buffered_stream.h"
#include "tiff/tiff_reader.h"

namespace pg {

namespace {

constexpr int64_t kReadBuffer = 65536;
/// Bytes a page's reads start before its directory: writers put the
/// directory's out-of-line values (resolutions, strip tables, strings) next
/// to it, often just ahead of it, so that one fill of the buffer holds them
/// all.
constexpr int64_t kAheadOfDirectory = 512;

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

TPgTIFFPage::TPgTIFFPage(std::shared_ptr<const TPgTIFFSource> Source, int32_t Index, TPgTIFFReadOptions Options)
    : fSource(std::move(Source)), fIndex(Index), fOptions(Options) {}

void TPgTIFFPage::MakeBatch(const std::shared_ptr<const TPgTIFFSource>& Source, int32_t First, int32_t Count,
                            TPgTIFFReadOptions Options, std::vector<std::shared_ptr<const TPgTIFFPage>>& Pages) {
  // A deque builds its pages in place (a page, holding a once_flag, cannot
  // move) in blocks of a few pages each.
  auto batch = std::make_shared<std::deque<TPgTIFFPage>>();
  for (int32_t k = 0; k < Count; ++k) {
    batch->emplace_back(Source, First + k, Options);
    Pages.emplace_back(batch, &batch->back());
  }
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
  Params.SetImageIndex(fIndex);
  Params.NativePixelFormat = fOptions.NativePixelFormat;
  Error = file.Check();
  bool ok = Error.empty();
  if (ok) {
    auto stream = file.NewStream();
    stream->Seek(std::max<int64_t>(0, fSource->Index.StreamBase() + DirOffset() - kAheadOfDirectory));
    TPgBufferedReadStream buf(*stream, false, 4096);
    bool aborting = false;
    TProgressRec silent(nullptr, nullptr, &aborting);
    std::unique_ptr<TPgMask> mask;
    int32_t pages = 0;
    Ctx.DirectoryIndex = &fSource->Index;
    Ctx.ReadStream(nullptr, buf, pages, Params, silent, true, mask, false, false);
    ok = !aborting && Ctx.PageFound();
    if (!ok)
      Error = "page " + std::to_string(fIndex) + ": " +
              (Ctx.FailureReason().empty() ? std::string("missing") : Ctx.FailureReason());
  }
  if (ok && fOptions.AdjustDpi) PgSquarePixelRecord(Params);
  Params.SetImageIndex(fIndex);
  Params.FileType = ioTIFF;
  Params.Filename = file.Path();
  return ok;
}

bool TPgTIFFPage::AsStored() const {
  if (!fOptions.AdjustDpi) return true;
  TPgTIFFReadOptions plain = fOptions;
  plain.AdjustDpi = false;
  TIOParams p;
  std::string error;
  int w = 1, h = 1;
  return TPgTIFFPage(fSource, fIndex, plain).ReadParams(p, error) && !PgSquarePixelSize(p.DpiX(), p.DpiY(), w, h);
}

TPgImageShape TPgTIFFPage::Shape() const {
  std::call_once(fShapeOnce, [this] {
    TIOParams p;
    TTIFFReaderContext ctx;
    std::string error;
    if (!ReadParams(p, error, ctx)) return;
    fShape.Width = p.Width();
    fShape.Height = p.Height();
    fShape.PixelFormat = TIFFPagePixelFormat(ctx.Page, fOptions.NativePixelFormat);
    fShape.HasAlpha = ctx.Page.ExtraSamplesCount > 0;
  });
  return fShape;
}

bool TPgTIFFPage::Decode(TPgBitmap& Bitmap, std::string& Error) const {
  const TPgSourceFile& file = *fSource->File;
  Error = file.Check();
  if (!Error.empty()) return false;
  auto stream = file.NewStream();
  stream->Seek(std::max<int64_t>(0, fSource->Index.StreamBase() + DirOffset() - kAheadOfDirectory));
  TPgBufferedReadStream buf(*stream, false, kReadBuffer);
  TIOParams p;
  p.SetImageIndex(fIndex);
  p.NativePixelFormat = fOptions.NativePixelFormat;
  bool aborting = false;
  TProgressRec silent(nullptr, nullptr, &aborting);
  std::unique_ptr<TPgMask> mask;
  int32_t pages = 0;
  TTIFFReaderContext ctx;
  ctx.DirectoryIndex = &fSource->Index;
  ctx.ReadStream(&Bitmap, buf, pages, p, silent, false, mask, false, false);
  if (aborting || !ctx.PageFound() || Bitmap.IsEmpty()) {
    Error = file.Path() + ": page " + std::to_string(fIndex) + ": " +
            (ctx.FailureReason().empty() ? std::string("cannot be read") : ctx.FailureReason());
    return false;
  }
  if (mask) Bitmap.SetAlphaFromMask(mask.get());
  if (fOptions.AdjustDpi) PgAdjustDpiToSquarePixels(Bitmap, p, fOptions.FilteredAdjustDpi);
  // The file may have changed while it was read.
  Error = file.Check();
  return Error.empty();
}

}  // namespace pg
