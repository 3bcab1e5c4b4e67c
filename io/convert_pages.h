// A TIFF document converted page by page without a frame list: every page
// is read, its record adjusted and the page encoded again on the page pool,
// and the pages are written in page order. It writes the file loading the
// document and saving it writes, without holding any page longer than its
// trip through the pool.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/page_pool.h"
#include "image/ioparams.h"
#include "tiff/directory_index.h"

namespace pg {

/// What a page holds while it is converted or encoded for a save, for the
/// page pool's byte budget: its pixels as decoded, the copy they pass
/// through (the frame store's, the writer's working image) and the encoded
/// data until it is written (about as much as the pixels for noisy colour
/// scans, more while its buffer grows).
inline int64_t PgPageWorkBytes(int64_t PixelBytes) { return 4 * PixelBytes; }

/// The page pool's limits for pages converted or encoded on every core: the
/// byte budget less what the bitmap storage keeps of freed pages for the
/// next ones (TPgBitmapStorage::MaxPooledBytes), which the process holds
/// beside the pages in flight; at least half the budget.
TPgPageRunLimits PgPageWorkLimits();

/// What PgConvertTIFFPages found out about its source besides the pages.
struct TPgConvertReport {
  /// In changed on disk during the run (Reason then says so): a caller must
  /// not read it again as if nothing had happened.
  bool SourceChanged = false;
  /// Where In's directory chain broke: the pages before the break were
  /// converted (see TPgTiffDirectoryIndex::Break).
  TPgChainBreak Break;
  /// A line a page, in page order, for what the conversion dropped that
  /// Adjust did not ask for (see PgSamplesNotKept); set when it succeeded.
  std::vector<std::string> Warnings;
};

/// Every page of the TIFF file In into Out (a multi-page TIFF, replaced
/// only when every page was written, see SafeSaveFile), Adjust changing
/// each page's record (as read) before it is encoded. False, with Out
/// untouched, when In cannot be read as a TIFF, a page cannot be decoded or
/// encoded, or Out cannot be written; Reason then says why in a few words.
/// In is checked as a document's source is (io/source_file.h) after every
/// page's read and once more before Out is replaced: when it changed on
/// disk during the run, Reason is "IN: changed on disk since it was opened".
/// Out is a little-endian TIFF: BigTIFF with BigTIFF, or when the pages do
/// not fit in a classic one (the conversion then runs again).
bool PgConvertTIFFPages(const std::string& In, const std::string& Out,
                        const std::function<void(TIOParams&)>& Adjust, std::string& Reason,
                        TPgConvertReport* Report = nullptr, bool BigTIFF = false);

/// What page Page loses when it is encoded again from record P, as a warning
/// line ("page N: ..."): the samples of its source page that its image does
/// not hold (TIFF_SamplesNotHeld). Empty when it loses nothing.
std::string PgSamplesNotKept(const TIOParams& P, int32_t Page);

}  // namespace pg
