// Helpers of the page-copy tests: a temporary file that libtiff can open,
// and libtiff's view of one directory (every tag it prints, and the raw
// bytes of every strip or tile) to compare a copied page with its source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tiff/write/tiff_writer.h"

namespace pgtest {

/// A file in $TMPDIR removed when the object goes.
class TempTiff {
 public:
  TempTiff();
  explicit TempTiff(const std::vector<uint8_t>& Bytes);
  ~TempTiff();
  TempTiff(const TempTiff&) = delete;
  TempTiff& operator=(const TempTiff&) = delete;
  const std::string& Path() const { return fPath; }
  void Store(const std::vector<uint8_t>& Bytes) const;

 private:
  std::string fPath;
};

/// One directory as libtiff reads it.
struct LibtiffDirectory {
  bool Ok = false;
  /// TIFFPrintDirectory's lines, without those that hold offsets (the
  /// directory's own, sub-directory pointers) or PageNumber.
  std::vector<std::string> Lines;
  std::vector<std::vector<uint8_t>> Raw;  ///< raw strips or tiles
  int PageNumber = -1, PageCount = -1;    ///< -1 when the page has no PageNumber
  bool HasExif = false, HasGps = false;
  std::vector<std::string> Exif, Gps;      ///< the sub-directories' lines
  std::vector<LibtiffDirectory> SubIFDs;   ///< with their own strips
};

/// Directory Page of the file at Path (page numbers count non-empty
/// directories, as libtiff's TIFFSetDirectory does).
LibtiffDirectory ReadLibtiffDirectory(const std::string& Path, int Page);
/// Both directories read, with the same tags, raw strips or tiles and
/// sub-directories (PageNumber and offsets aside).
void ExpectSameDirectory(const LibtiffDirectory& A, const LibtiffDirectory& B);
/// libtiff's page count of the file, -1 when it cannot open it.
int LibtiffPageCount(const std::string& Path);

/// Writes a small multi-page TIFF through libtiff. Mode is libtiff's open
/// mode ("w", "wb", "w8", "wb8"). Each page: 37 x 23 RGB, 8 bits, with
/// Orientation 1, PlanarConfiguration, PageNumber, Software, DateTime,
/// Artist, XMP, ICC, Photoshop and IPTC blocks; Compression as given.
struct FixtureOptions {
  const char* Mode = "w";
  int Pages = 3;
  bool Tiled = false;
  bool Planar = false;
  int Compression = 1;  ///< 1 none, 5 LZW, 7 JPEG (RGB kept, tables in JPEGTables)
  bool SubIFD = false;  ///< page 0 gets one reduced-resolution SubIFD
};
std::vector<uint8_t> WriteLibtiffFixture(const FixtureOptions& Options);

/// Every page of Source copied as stored, in order, into a new TIFF of
/// layout Layout; Failure says which page was not copied, and why.
std::vector<uint8_t> CopyAll(const std::vector<uint8_t>& Source, const pg::TTIFFTargetLayout& Layout,
                             std::string& Failure);

}  // namespace pgtest
