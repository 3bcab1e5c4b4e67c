// A document written as PDF: each frame a page holding its image, the
// stored data of an unchanged TIFF page carried over as it is wherever PDF
// has a filter for it (CCITT fax, JPEG, LZW, Deflate, PackBits; strips and
// tiles each an image at its place, the page's orientation and turns in
// the placing matrix), uncompressed samples rearranged where PDF wants them
// apart (alpha as a soft mask, 16-bit samples big-endian, L*a*b* offset)
// and compressed with Flate. The other pages are decoded once (every
// sample kept) and encoded on the page pool: stored ones losslessly, edited
// ones as the TIFF writer encodes them (G4 bilevel, JPEG pages at their
// quality, Flate otherwise). The file structure is qpdf's; the image data is
// read from the source files (and a temporary file holding the encoded
// pages) while the file is written, one page after another.
#pragma once

#include <functional>
#include <string>

#include "base/failure.h"

namespace pg {

class TPgCustomMultiBitmap;

struct TPgPdfOptions {
  /// An archival file (PDF/A-2b): its XMP says so, an sRGB output intent
  /// goes with it, and what that form forbids is left out (LZW pages go in
  /// as Flate, their LZW undone and nothing else changed; a page of device
  /// CMYK gets PgCMYKProfile's space as its DefaultCMYK).
  bool Archival = false;
};

/// Writes every frame of Frames to File as a PDF through the safe save
/// (a failed save leaves File as it was). Commit is asked once the data is
/// written, as in SafeSaveFile; Progress receives percentages. The Info
/// dictionary and the XMP metadata take the title, author, date and
/// software of the first page (io/pdf_metadata.h). False with Failure set.
bool PgSavePdf(TPgCustomMultiBitmap& Frames, const std::string& File, TPgFailure& Failure,
               const std::function<bool()>& Commit = {}, const std::function<void(int)>& Progress = {},
               const TPgPdfOptions& Options = {});

}  // namespace pg
