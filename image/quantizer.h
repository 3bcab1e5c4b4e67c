// TPgQuantizer: a palette of at most NCol colours for an image, and the
// palette index of every colour of that image.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/pgtypes.h"

namespace pg {

class TPgBaseBitmap;

/// Builds the palette of one image and answers index queries for its colours.
///
/// pg24RGB images get the exact palette (their distinct colours in order of
/// first appearance) when they have at most NCol colours, else NeuQuant or
/// variance-based box splitting (chosen by the global ColorReductionAlgorithm);
/// gray images an evenly spaced gray ramp; pg8p images their own palette.
/// Other colour formats build nothing (convert them to pg24RGB first).
///
/// The image is borrowed, not owned, and must not change while the quantizer
/// is used. Single-threaded: IndexRow builds NeuQuant lookup cells on demand.
class TPgQuantizer {
 public:
  /// Writes the palette into ColorMap: FoundColors() entries (NCol for the
  /// computed methods); the entries after them are left as they were.
  /// NCol is clamped to 1..256 and ColorMap must hold 256 entries.
  /// AlwaysSubSample skips the gray test.
  TPgQuantizer(const TPgBaseBitmap& SrcBitmap, TRGB* ColorMap, int NCol, bool AlwaysSubSample);
  ~TPgQuantizer();
  TPgQuantizer(const TPgQuantizer&) = delete;
  TPgQuantizer& operator=(const TPgQuantizer&) = delete;

  /// Palette index of a colour of the image; -1 for a colour missing from
  /// an exact palette; 0 when nothing was built.
  int RGBIndex(TRGB Value) const;
  int GetRGBIndex(TRGB Value) const { return RGBIndex(Value); }
  /// Indices of Width pixels of a pg24RGB row (a colour missing from an
  /// exact palette gives 255).
  void IndexRow(const uint8_t* Row24, uint8_t* Indexes, int Width);

  bool GrayScale() const { return fGrayScale; }
  int FoundColors() const { return fFoundColors; }
  int NCol() const { return fNCol; }
  /// 0 NeuQuant, 1 box splitting; -1 when neither was built.
  int Method() const { return fMethod; }

  /// What the palette was built from.
  enum class TKind { None, Exact, GrayRamp, NeuQuant, Boxes, SourcePalette };
  TKind Kind() const { return fKind; }

 private:
  class TColorHash;
  class TNeuQuant;
  class TBoxSplitter;

  bool BuildExact(const TPgBaseBitmap& Src, TRGB* ColorMap);
  void BuildGrayRamp(TRGB* ColorMap);
  void BuildSourcePalette(const TPgBaseBitmap& Src, TRGB* ColorMap);
  int ChooseMethod() const;

  int fNCol = 0;
  int fFoundColors = 0;
  bool fGrayScale = false;
  int fMethod = -1;
  TKind fKind = TKind::None;
  std::unique_ptr<TColorHash> fExact;      ///< exact palette or source palette lookup
  std::unique_ptr<TNeuQuant> fNeuQuant;
  std::vector<uint8_t> fBoxTable;          ///< box splitting: 32768 cells -> palette index
};

/// True when every pixel (pg24RGB, pg32RGB, pg48RGB) or every palette entry
/// (pg8p) has red = green = blue; the other formats count as gray.
bool PgIsGrayImage(const TPgBaseBitmap& Bmp);

}  // namespace pg
