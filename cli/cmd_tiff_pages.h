// Reading the pages of a file for the info, check and rgba commands: TIFF
// through the page reader (every tag at hand), the other types the engine
// reads through TPgImageIO.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/stream.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/pgtypes.h"
#include "tiff/read/tiff_reader.h"

namespace pgcli {

/// One page as the reader left it.
using TPageRead = pg::TTIFFPageRead;

/// The type File holds by its content (ioTIFF also for content of no type
/// in a file named as a TIFF file, whose reader says what is wrong with
/// it), or ioUnknown with Reason set as a document's load sets it: when it
/// cannot be opened ("no such file or directory"), by the reader of the
/// type its name gives ("not a BMP file"), or when it has no type read here
/// ("not a file type this system reads").
pg::TIOFileType InputType(const std::string& File, std::string& Reason);

/// Reads page Page of a single-page file of type Type through TPgImageIO
/// (its own pixel format, transparency in the bitmap's alpha channel): page
/// 0 only, PageCount 1, Found false for any other page.
void ReadImagePage(const std::string& File, pg::TIOFileType Type, int32_t Page, TPageRead& Out);

/// Opens Path for reading; null with Error set when it cannot be opened.
std::unique_ptr<pg::TPgStream> OpenInput(const std::string& Path, std::string& Error);

/// Reads page Index of the TIFF data in Stream (from its start). With
/// ParamsOnly only the tags are read. With Dirs (built over Stream) the page
/// is read from its directory offset instead of walking the chain. With
/// DecodeOnly the pixels are decoded to check them and not kept (see
/// TTIFFReadRequest::DecodeOnly): Out's bitmap stays empty.
void ReadTIFFPage(pg::TPgStream& Stream, int32_t Index, bool ParamsOnly, TPageRead& Out,
                  const pg::TPgTiffDirectoryIndex* Dirs = nullptr, bool DecodeOnly = false);

/// The directories of Stream from one walk; false with Error set when it
/// is not a TIFF file or has no pages.
bool IndexTIFFPages(pg::TPgStream& Stream, pg::TPgTiffDirectoryIndex& Dirs, std::string& Error);

/// Picks the pages to visit of a file of Count pages (in visiting order);
/// false stops the visit before any page is read (the chooser reports why).
using TChoosePages = std::function<bool(int32_t Count, std::vector<int32_t>& Pages)>;

/// Reads every page of the TIFF file Path (ParamsOnly: the tags alone),
/// visiting each directory once, on the page pool (base/page_pool.h), and
/// calls Visit(page, read) for each in page order on this thread; the read's
/// pixels are left out (a page is decoded through a band of rows, so that
/// a page of any size is checked in a few megabytes). False with Error set when Path cannot be opened,
/// is not a TIFF file or has no pages. Break, when given, receives where the
/// directory chain broke (the pages visited are those before the break).
bool ForEachTIFFPage(const std::string& Path, bool ParamsOnly, std::string& Error,
                     const std::function<void(int32_t, const TPageRead&)>& Visit,
                     pg::TPgChainBreak* Break = nullptr, const TChoosePages& Choose = {});

/// Reason without a leading "FILE: " (TPgSourceFile::Check names the file;
/// the command's error names it itself).
std::string WithoutName(const std::string& Reason, const std::string& File);

/// The warning of a command that goes on with the pages before a break of
/// File's directory chain: "warning: FILE: the page chain breaks after N
/// pages (FAULT); the pages after them are left out" on stderr.
void WarnChainBreak(const std::string& File, const pg::TPgChainBreak& Break);

/// The arguments of a command that lists pages of one file (info, check):
/// FILE, --pages RANGE (checked) and --json.
struct TPageListArgs {
  std::string File;
  std::optional<std::string> Range;
  bool Json = false;
  pg::TIOFileType Type = pg::ioUnknown;
};
/// kExitOk with Out filled, else the exit code of the usage or input error
/// it printed for Cmd.
int ParsePageListArgs(const std::string& Cmd, const std::vector<std::string>& Given, TPageListArgs& Out);

}  // namespace pgcli
