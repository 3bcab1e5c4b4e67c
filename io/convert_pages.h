// A TIFF document converted page by page without a frame list: every page
// is read, its record adjusted and the page encoded again on the page pool,
// and the pages are written in page order. It writes the file loading the
// document and saving it writes, without holding any page longer than its
// trip through the pool.
#pragma once

#include <functional>
#include <string>

#include "image/ioparams.h"

namespace pg {

/// Every page of the TIFF file In into Out (a multi-page TIFF, replaced
/// only when every page was written, see SafeSaveFile), Adjust changing
/// each page's record (as read) before it is encoded. False, with Out
/// untouched, when In cannot be read as a TIFF, a page cannot be decoded or
/// encoded, or Out cannot be written; Reason then says why in a few words.
bool PgConvertTIFFPages(const std::string& In, const std::string& Out,
                        const std::function<void(TIOParams&)>& Adjust, std::string& Reason);

}  // namespace pg
