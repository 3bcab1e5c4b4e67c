// Reading the pages of a TIFF file for the info, check and rgba commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/stream.h"
#include "tiff/tiff_reader.h"

namespace pgcli {

/// One page as the reader left it.
struct TPageRead {
  bool Found = false;        ///< the page exists
  bool Ok = false;           ///< read (or, parameters only, parsed) without failure
  std::string Reason;        ///< why not, when !Ok
  int32_t PageCount = 0;     ///< pages in the file (0: not a TIFF file)
  pg::TTIFFPageHeader Page;  ///< the page's tags as parsed
  pg::TIOParams Params;
  pg::TPgBitmap Bitmap;
  std::unique_ptr<pg::TPgMask> Mask;  ///< transparency, when the page has some
};

/// Opens Path for reading; null with Error set when it cannot be opened.
std::unique_ptr<pg::TPgStream> OpenInput(const std::string& Path, std::string& Error);

/// Reads page Index of the TIFF data in Stream (from its start). With
/// ParamsOnly only the tags are read.
void ReadTiffPage(pg::TPgStream& Stream, int32_t Index, bool ParamsOnly, TPageRead& Out);

}  // namespace pgcli
