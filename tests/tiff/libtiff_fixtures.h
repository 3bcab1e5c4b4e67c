// Small pages of the kinds the shared test files lack, written with
// libtiff's own API (libtiff is a test dependency only): YCbCr without JPEG
// at every subsampling, CIE L*a*b*, pages without PhotometricInterpretation,
// 16-bit tiles that reach past the image, one-bit palette pages (fax coded
// too), damaged fax data, ZSTD and WebP.
// The conformance test compares each with libtiff's RGBA reading; the round
// trip tests can take them as sources.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace pgtest {

struct TLibtiffFixture {
  std::string Name;  ///< file name, unique; also names the test case
  std::string Kind;  ///< the group it belongs to ("ycbcr", "lab", "fax-damaged", ...)
  /// libtiff reports errors while decoding it (damaged data on purpose):
  /// its RGBA reading is taken as it goes on past them.
  bool Damaged = false;
  /// Writes the file at the path given; false when libtiff cannot.
  std::function<bool(const std::string&)> Make;
};

inline void PrintTo(const TLibtiffFixture& f, std::ostream* os) { *os << f.Name; }

/// Every fixture (none when the tests are built without libtiff).
const std::vector<TLibtiffFixture>& LibtiffFixtures();

/// The fixture's file, written on first use into this process's temporary
/// folder (removed at exit); empty when it cannot be written.
std::string FixtureFile(const TLibtiffFixture& Fixture);

}  // namespace pgtest
