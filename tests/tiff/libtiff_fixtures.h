// Small pages of the kinds the shared test files lack, written with
// libtiff's own API (libtiff is a test dependency only): YCbCr without JPEG
// at every subsampling, CIE L*a*b*, pages without PhotometricInterpretation,
// 16-bit tiles that reach past the image, damaged fax data, ZSTD and WebP.
// The conformance test compares each with libtiff's RGBA reading; the round
// trip tests can take them as sources.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace pgtest {

struct TLibtiffFixture {
  std::string Name;  ///< file name, unique; also names the test case
  std::string Kind;  ///< the group it belongs to ("ycbcr", "lab", "fax-damaged", ...)
  std::string Path;  ///< where it was written
  /// libtiff reports errors while decoding it (damaged data on purpose):
  /// its RGBA reading is taken as it goes on past them.
  bool Damaged = false;
};

inline void PrintTo(const TLibtiffFixture& f, std::ostream* os) { *os << f.Name; }

/// Writes every fixture once per process into a temporary folder (removed
/// at exit) and lists them. Empty when the tests are built without libtiff.
const std::vector<TLibtiffFixture>& LibtiffFixtures();

}  // namespace pgtest
