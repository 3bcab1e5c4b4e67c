#include "io/tiff_page.h"

#include <unordered_set>

#include "image/limits.h"
#include "tiff/buffered_stream.h"
#include "tiff/ifd_reader.h"
#include "tiff/tiff_reader.h"
#include "tiff/tiff_util.h"

namespace pg {

namespace {

constexpr int64_t kReadBuffer = 65536;

}  // namespace

TPgTIFFPage::TPgTIFFPage(std::shared_ptr<TPgSourceFile> File, int32_t Index, int64_t DirOffset, int32_t PageCount,
                         TPgTIFFReadOptions Options)
    : fFile(std::move(File)), fIndex(Index), fDirOffset(DirOffset), fPageCount(PageCount), fOptions(Options) {}

bool TPgTIFFPage::ReadParams(TIOParams& Params) const {
  std::string error;
  return ReadParams(Params, error);
}

bool TPgTIFFPage::ReadParams(TIOParams& Params, std::string& Error) const {
  TTIFFReaderContext ctx;
  return ReadParams(Params, Error, ctx);
}

bool TPgTIFFPage::ReadParams(TIOParams& Params, std::string& Error, TTIFFReaderContext& Ctx) const {
  Params.SetImageIndex(fIndex);
  Params.NativePixelFormat = fOptions.NativePixelFormat;
  Error = fFile->Check();
  bool ok = Error.empty();
  if (ok) {
    auto stream = fFile->NewStream();
    TPgBufferedReadStream buf(*stream, false, 4096);
    bool aborting = false;
    TProgressRec silent(nullptr, nullptr, &aborting);
    std::unique_ptr<TPgMask> mask;
    int32_t pages = 0;
    Ctx.ReadStream(nullptr, buf, pages, Params, silent, true, mask, true, false);
    ok = !aborting && Ctx.PageFound();
    if (!ok) Error = fFile->Path() + ": page " + std::to_string(fIndex) + ": " +
                     (Ctx.FailureReason().empty() ? std::string("missing") : Ctx.FailureReason());
  }
  Params.SetImageIndex(fIndex);
  Params.FileType = ioTIFF;
  Params.Filename = fFile->Path();
  return ok;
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
  Error = fFile->Check();
  if (!Error.empty()) return false;
  auto stream = fFile->NewStream();
  TPgBufferedReadStream buf(*stream, false, kReadBuffer);
  TIOParams p;
  p.SetImageIndex(fIndex);
  p.NativePixelFormat = fOptions.NativePixelFormat;
  bool aborting = false;
  TProgressRec silent(nullptr, nullptr, &aborting);
  std::unique_ptr<TPgMask> mask;
  int32_t pages = 0;
  std::string reason;
  TIFFReadStream(&Bitmap, buf, pages, p, silent, false, mask, true, false, false, false, nullptr, &reason);
  if (aborting || pages <= fIndex || Bitmap.IsEmpty()) {
    Error = fFile->Path() + ": page " + std::to_string(fIndex) + ": " +
            (reason.empty() ? std::string("cannot be read") : reason);
    return false;
  }
  if (mask) Bitmap.AlphaChannel()->CopyFromTPgMask(mask.get());
  // The file may have changed while it was read.
  Error = fFile->Check();
  return Error.empty();
}

bool TIFFPageDirectories(TPgStream& Stream, std::vector<int64_t>& Offsets) {
  Offsets.clear();
  TTIFFHeaderInfo hdr;
  if (Stream.Seek(0) != 0 || !ReadTIFFHeader(Stream, hdr, 0)) return false;
  const int64_t size = Stream.Size();
  const int64_t countSize = hdr.IsBigTIFF ? 8 : 2, entrySize = hdr.IsBigTIFF ? 20 : 12;
  const int64_t nextSize = hdr.IsBigTIFF ? 8 : 4, minOffset = hdr.IsBigTIFF ? 16 : 8;
  std::unordered_set<int64_t> visited{hdr.FirstIFD};
  int64_t off = hdr.FirstIFD;
  for (int32_t walked = 0; off > 0 && off < size && walked < kMaxTIFFDirectories; ++walked) {
    uint8_t cnt[8];
    if (Stream.Seek(off) != off || !Stream.ReadExact(cnt, countSize)) break;
    uint64_t count = hdr.IsBigTIFF ? LoadU64(cnt, hdr.LittleEndian) : LoadU16(cnt, hdr.LittleEndian);
    int64_t room = size - off - countSize - nextSize;
    if (room < 0 || count > uint64_t(room / entrySize)) break;
    uint8_t nb[8];
    int64_t at = off + countSize + int64_t(count) * entrySize;
    if (Stream.Seek(at) != at || !Stream.ReadExact(nb, nextSize)) break;
    uint64_t u = hdr.IsBigTIFF ? LoadU64(nb, hdr.LittleEndian) : LoadU32(nb, hdr.LittleEndian);
    int64_t next = u > uint64_t(INT64_MAX) ? 0 : int64_t(u);
    if (next < minOffset || next >= size || !visited.insert(next).second) next = 0;
    if (count > 0) Offsets.push_back(off);
    off = next;
  }
  return true;
}

}  // namespace pg
