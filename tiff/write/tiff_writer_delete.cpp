// DeleteTIFFPages: the TIFF rewritten into a work stream without the pages
// named, each kept page copied as it is stored by the stored-page copier
// (strips or tiles byte for byte, every tag, sub-directories along, PageNumber
// renumbered), then copied back over the original. A page the copier
// refuses is read and encoded again in its own format.
#include <algorithm>
#include <vector>

#include <unistd.h>

#include "base/exception.h"
#include "tiff/directory_index.h"
#include "tiff/ifd_reader.h"
#include "tiff/read/tiff_reader.h"
#include "tiff/tiff_types.h"
#include "tiff/tiff_util.h"
#include "tiff/write/tiff_file_writer.h"
#include "tiff/write/tiff_writer.h"

namespace pg {

namespace {

/// Sources below this size are rewritten in memory, larger ones through a
/// temporary file.
constexpr int64_t kInMemoryLimit = 104857600;

// Truncates the stream after End where the stream type allows it.
void CutStream(TPgStream& Stream, int64_t End) {
  if (auto* mem = dynamic_cast<TPgMemoryStream*>(&Stream); mem != nullptr && !mem->IsReadOnly()) {
    if (int64_t(mem->Bytes().size()) > End) mem->Bytes().resize(size_t(End));
  } else if (auto* file = dynamic_cast<TPgFileStream*>(&Stream); file != nullptr && file->IsOpen()) {
    if (file->Size() > End && ::ftruncate(file->Fd(), off_t(End)) != 0) {
      // The bytes after End stay; the TIFF before them is complete.
    }
  }
}

// Page Page of the source read in its own pixel format and appended as an
// encoded page; false when it cannot be read or written.
bool EncodeAgain(TPgStream& Source, const TPgTiffDirectoryIndex& Index, int32_t Page, TPgTIFFFileWriter& Writer,
                 int32_t PageIndex, int32_t PageCount) {
  TIOParams p;
  p.SetImageIndex(Page);
  TTIFFPageRequest request;
  request.Page = Page;
  request.NativePixelFormat = true;
  request.TranslateBase = false;
  request.DirectoryIndex = &Index;
  std::unique_ptr<TPgMask> mask;
  TPgBitmap bitmap;
  TTIFFReaderContext ctx;
  if (!ctx.ReadPage(Source, request, p, &bitmap, mask) || bitmap.IsEmpty()) return false;
  if (mask) bitmap.SetAlphaFromMask(mask.get());
  if (p.TIFF_PageNumber >= 0 || p.TIFF_PageCount >= 0) {
    p.TIFF_PageNumber = PageIndex;
    p.TIFF_PageCount = PageCount;
  }
  bool aborting = false;
  TProgressRec progress(nullptr, nullptr, &aborting);
  return Writer.AddPage(bitmap, progress, p);
}

}  // namespace

int32_t DeleteTIFFPages(TPgStream& Stream, std::span<const int32_t> Indices) {
  const int64_t start = Stream.Position();
  uint8_t h[8];
  if (start < 0 || !Stream.ReadExact(h, 8)) return 0;
  const bool le = h[0] == 'I' && h[1] == 'I';
  if (!le && !(h[0] == 'M' && h[1] == 'M')) return 0;
  if (LoadU16(h + 2, le) != kTIFFVersionClassic) return 0;  // BigTIFF is not rewritten
  // Offsets in the file are stream positions (as WriteTIFFPage writes
  // them), wherever the header lies.
  TTIFFHeaderInfo header;
  if (Stream.Seek(start) != start || !ReadTIFFHeader(Stream, header, 0)) return 0;
  TPgTiffDirectoryIndex index;
  index.Build(Stream, header, 0);
  std::vector<bool> gone(size_t(index.PageCount()), false);
  for (int32_t i : Indices)
    if (i >= 0 && i < index.PageCount()) gone[size_t(i)] = true;
  const int32_t kept = int32_t(std::count(gone.begin(), gone.end(), false));

  const int64_t size = Stream.Size();
  std::unique_ptr<TPgStream> work;
  if (size < kInMemoryLimit)
    work = std::make_unique<TPgMemoryStream>();
  else
    work = CreateTempFileStream("DTIF");
  if (!work) return 0;
  // The work stream holds the new TIFF at the place it will have.
  const std::vector<uint8_t> zeros(size_t(std::min<int64_t>(start, 65536)), 0);
  for (int64_t n = 0; n < start;) {
    const int64_t step = std::min<int64_t>(start - n, int64_t(zeros.size()));
    if (work->Write(zeros.data(), step) != step) return 0;
    n += step;
  }
  TPgTIFFFileWriter writer(*work, TargetLayoutOf(header));
  if (!writer.Begin()) return 0;
  for (int32_t p = 0; p < index.PageCount(); ++p) {
    if (gone[size_t(p)]) continue;
    const TTIFFCopyResult r =
        writer.CopyStoredPage(Stream, index.Header(), index.StreamBase(), index.PageOffset(p), writer.Pages(), kept);
    if (r.Status == TTIFFCopyStatus::Failed) return 0;
    if (!r.Copied() && !EncodeAgain(Stream, index, p, writer, writer.Pages(), kept)) return 0;
  }
  if (writer.Failed() || writer.Pages() != kept) return 0;
  // Back over the original, then cut what is left of it.
  const int64_t end = work->Position();
  if (work->Seek(start) != start || Stream.Seek(start) != start ||
      CopyStream(*work, Stream, end - start) != end - start)
    return 0;
  CutStream(Stream, end);
  Stream.Seek(end);
  return kept;
}

}  // namespace pg
