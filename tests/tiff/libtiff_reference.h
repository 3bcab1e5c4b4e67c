// libtiff's own view of a page, the reference the conformance and the
// conversion tests compare with: its RGBA reading in stored row order, and
// the messages it gave while reading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pgtest {

struct TLibtiffReference {
  bool Ok = false;
  uint32_t Width = 0, Height = 0;
  int Alpha = 0;                 ///< EXTRASAMPLE_* as libtiff took it, 0 none
  bool Straight = false;         ///< colours not multiplied by alpha (the tile-sample reference)
  std::vector<uint32_t> Pixels;  ///< ABGR packed, rows in stored order
  int Errors = 0;                ///< libtiff errors while opening and reading the page
  std::string Warnings;          ///< libtiff warnings, one per line
};

/// Page Index of the file through TIFFRGBAImage, with the requested
/// orientation equal to the file's so that no flip is applied. Ok only when
/// libtiff read it without an error; a Damaged page (damage made on purpose)
/// is taken as TIFFReadRGBAImage reads it, past the decoder's complaints.
/// Tiled 16-bit grey pages whose edge tiles reach past the image are built
/// from the decoded tiles instead (see the definition).
TLibtiffReference ReadLibtiffReference(const std::string& Path, int Index, bool Damaged = false);

}  // namespace pgtest
