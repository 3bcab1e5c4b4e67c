// Documents the whole-process benchmarks build for themselves: stored pages
// copied over and over, and many small pages written afresh.
#pragma once

#include <algorithm>
#include <string>

#include "base/progress.h"
#include "base/stream.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "tiff/directory_index.h"
#include "tiff/write/tiff_file_writer.h"

namespace pgbench {

/// Copies of the pages of Source, as stored, Repeat times over (First pages
/// of it when First > 0), into Out.
inline bool BuildDocument(const std::string& Source, int Repeat, int First, const std::string& Out) {
  pg::TPgFileStream in(Source, pg::TPgFileStream::Mode::Read);
  pg::TPgTiffDirectoryIndex index;
  if (!in.IsOpen() || !index.Build(in)) return false;
  const int pages = First > 0 ? std::min(First, index.PageCount()) : index.PageCount();
  pg::TPgFileStream out(Out, pg::TPgFileStream::Mode::Create);
  pg::TPgTIFFFileWriter w(out);
  if (!out.IsOpen() || !w.Begin()) return false;
  for (int r = 0; r < Repeat; ++r)
    for (int p = 0; p < pages; ++p)
      if (!w.CopyStoredPage(in, index.Header(), index.StreamBase(), index.PageOffset(p), w.Pages(), pages * Repeat)
               .Copied())
        return false;
  return out.Flush();
}

/// Pages small grey pages of Side x Side pixels (LZW, a pattern that
/// changes from page to page) into Out.
inline bool BuildSmallPages(int Pages, int Side, const std::string& Out) {
  pg::TPgFileStream out(Out, pg::TPgFileStream::Mode::Create);
  pg::TPgTIFFFileWriter w(out);
  if (!out.IsOpen() || !w.Begin()) return false;
  pg::TPgBitmap b;
  if (!b.Allocate(Side, Side, pg::pg8g, 0)) return false;
  for (int p = 0; p < Pages; ++p) {
    for (int y = 0; y < Side; ++y)
      for (int x = 0; x < Side; ++x) b.Scanline(y)[x] = uint8_t((x * 7 + y * 13 + p) & 0xFF);
    pg::TIOParams params;
    params.UpdateBitDepth(pg::pg8g, pg::ioTIFF);
    params.TIFF_Compression = pg::ioTIFF_LZW;
    bool aborting = false;
    pg::TProgressRec progress(nullptr, nullptr, &aborting);
    if (!w.AddPage(b, progress, params)) return false;
  }
  return out.Flush();
}

}  // namespace pgbench
