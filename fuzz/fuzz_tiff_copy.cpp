// The stored-page copier on hostile files: every page of the input is
// copied into a TIFF of a layout picked from the input (either byte order,
// classic or BigTIFF), turned by a number of quarter turns picked from it
// too (a JPEG page's blocks turned losslessly where the writer can). Whatever the copier accepts must come out sound: the
// copy's chain holds exactly the pages copied, and each of them copies again
// into the same layout (only a MakerNote may be refused the second time: its
// position has moved, and the test for file offsets inside it with it).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/stream.h"
#include "tiff/directory_index.h"
#include "tiff/write/tiff_file_writer.h"

namespace {

constexpr int kMaxPages = 64;

// Copies every page of Source into Out; returns the pages copied, -1 on a
// failure of the source or the target.
int CopyPages(const uint8_t* Data, size_t Size, pg::TTIFFTargetLayout Layout, pg::TPgMemoryStream& Out,
              bool Again, int QuarterTurns) {
  pg::TPgMemoryStream src(Data, int64_t(Size));
  pg::TPgTiffDirectoryIndex index;
  if (!index.Build(src)) return 0;
  pg::TPgTIFFFileWriter w(Out, Layout);
  if (!w.Begin()) return -1;
  for (int32_t p = 0; p < index.PageCount() && p < kMaxPages; ++p) {
    pg::TTIFFCopyResult r =
        w.CopyStoredPage(src, index.Header(), index.StreamBase(), index.PageOffset(p), p, index.PageCount(),
                         QuarterTurns);
    if (r.Status == pg::TTIFFCopyStatus::Failed) return -1;
    // A page this copier wrote is one it can copy again.
    if (Again && !r.Copied() && r.Reason.find("MakerNote") == std::string::npos) std::abort();
  }
  return Again ? index.PageCount() : w.Pages();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const pg::TTIFFTargetLayout layout{(size & 1) == 0, (size & 2) != 0};
  pg::TPgMemoryStream out;
  const int pages = CopyPages(data, size, layout, out, false, int((size >> 2) & 3));
  if (pages <= 0) return 0;
  pg::TPgMemoryStream check(out.Bytes().data(), int64_t(out.Bytes().size()));
  pg::TPgTiffDirectoryIndex index;
  if (!index.Build(check) || index.PageCount() != pages || !index.ChainFault().empty()) std::abort();
  pg::TPgMemoryStream again;
  if (CopyPages(out.Bytes().data(), out.Bytes().size(), layout, again, true, 0) != pages) std::abort();
  return 0;
}
