// Multi-page TIFF fixtures whose directory chain breaks, as a file cut off
// in the middle of a document gives it (for the io, cli and app tests).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "base/progress.h"
#include "base/stream.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "tiff/directory_index.h"
#include "tiff/write/tiff_writer.h"

namespace pgtest {

/// How the file of WriteBrokenChain ends.
enum class TChainCut {
  None,       ///< not cut: every page is there
  AtNext,     ///< where page At's directory starts: the next offset before points past the end
  InsideDir,  ///< a few bytes into page At's directory: it is cut short
};

/// Pages uncompressed 8 x 8 grey pages, page N all of value 10 * N + 5,
/// written by our own writer in the byte order asked for and cut as Cut
/// says before page At's directory. False when it could not be written.
inline bool WriteBrokenChain(const std::string& Path, int Pages, int At, TChainCut Cut, bool LittleEndian = true) {
  pg::TPgMemoryStream m;
  for (int i = 0; i < Pages; ++i) {
    pg::TPgBitmap page(8, 8, pg::pg8g);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) page.Scanline(y)[x] = uint8_t(10 * i + 5);
    pg::TIOParams p;
    p.TIFF_Compression = pg::ioTIFF_UNCOMPRESSED;
    p.TIFF_ByteOrder = LittleEndian ? pg::ioLittleEndian : pg::ioBigEndian;
    p.SetImageIndex(i);
    bool aborting = false;
    pg::TProgressRec progress(nullptr, nullptr, &aborting);
    m.Seek(0);
    if (pg::WriteTIFFPage(m, i > 0, &page, progress, p) != i + 1) return false;
  }
  std::vector<uint8_t> bytes = m.Bytes();
  if (Cut != TChainCut::None) {
    pg::TPgMemoryStream whole(bytes.data(), int64_t(bytes.size()));
    pg::TPgTiffDirectoryIndex index;
    if (!index.Build(whole) || index.PageCount() != Pages || At <= 0 || At >= Pages) return false;
    bytes.resize(size_t(index.PageOffset(At)) + (Cut == TChainCut::InsideDir ? 6 : 0));
  }
  std::ofstream f(Path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

}  // namespace pgtest
