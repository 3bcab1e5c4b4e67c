#include "tiff/directory_index.h"

#include <unordered_set>

#include "image/limits.h"
#include "tiff/tiff_util.h"

namespace pg {

void TPgTiffDirectoryIndex::Clear() {
  fHeader = TTIFFHeaderInfo{};
  fBase = 0;
  fSize = 0;
  fOffsets.clear();
  fFault.clear();
}

TPgTIFFIFDReader TPgTiffDirectoryIndex::Reader(TPgStream& Stream) const {
  TPgTIFFIFDReader r;
  r.Stream = &Stream;
  r.StreamBase = fBase;
  r.ApplyHeader(fHeader);
  return r;
}

bool TPgTiffDirectoryIndex::Build(TPgStream& Stream, int64_t StreamBase) {
  Clear();
  if (StreamBase < 0 || Stream.Seek(StreamBase) != StreamBase) return false;
  TTIFFHeaderInfo header;
  if (!ReadTIFFHeader(Stream, header, StreamBase)) return false;
  fHeader = header;
  fBase = StreamBase;
  fSize = Stream.Size();
  TPgTIFFIFDReader r = Reader(Stream);
  const int64_t minOffset = header.IsBigTIFF ? 16 : 8;
  // Offsets already seen, all 64 bits of them: a chain that loops back ends.
  std::unordered_set<int64_t> visited;
  int64_t off = header.FirstIFD;
  int32_t walked = 0;
  while (off != 0) {
    if (walked++ >= kMaxTIFFDirectories) {
      fFault = "too many directories";
      break;
    }
    if (!visited.insert(off).second) {
      fFault = "directory chain loops";
      break;
    }
    auto abs = CheckedAdd(fBase, off);
    if (off < minOffset || !abs || *abs >= fSize) {
      fFault = "directory outside the file";
      break;
    }
    int64_t count = 0, next = 0;
    if (!r.ProbeDirectory(off, count, next)) {
      fFault = "directory cut short";
      break;
    }
    if (count > 0) fOffsets.push_back(off);
    // ProbeDirectory gives 0 for a next offset into the header or past the
    // end; tell that apart from a proper end of chain.
    if (next == 0) {
      int64_t raw = 0;
      if (RawNext(Stream, off, count, raw) && raw != 0) fFault = "directory outside the file";
    }
    off = next;
  }
  return true;
}

bool TPgTiffDirectoryIndex::RawNext(TPgStream& Stream, int64_t Offset, int64_t Count, int64_t& Next) const {
  const int64_t at = fBase + Offset + (fHeader.IsBigTIFF ? 8 + 20 * Count : 2 + 12 * Count);
  uint8_t b[8];
  const int64_t n = fHeader.IsBigTIFF ? 8 : 4;
  if (Stream.Seek(at) != at || !Stream.ReadExact(b, n)) return false;
  Next = fHeader.IsBigTIFF ? int64_t(LoadU64(b, fHeader.LittleEndian) & 0x7FFFFFFFFFFFFFFFull)
                           : int64_t(LoadU32(b, fHeader.LittleEndian));
  return true;
}

int64_t TPgTiffDirectoryIndex::PageOffset(int32_t Page) const {
  return Page >= 0 && Page < PageCount() ? fOffsets[size_t(Page)] : -1;
}

}  // namespace pg
