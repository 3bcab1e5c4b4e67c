// Scan clean-up: the adaptive (Sauvola) threshold that keeps text under
// uneven lighting, removal of small black specks from a bilevel page, the
// blank-page score, black scanner borders, and the skew of a page's text lines with its
// straightening. Each works on one page; the commands that run them over
// many pages live in io/page_commands.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/bitmap.h"

namespace pg {

// --- adaptive threshold ---
/// Sauvola's k: how far below the local mean a pixel must be, in units of
/// the local contrast, to be ink.
inline constexpr double kPgSauvolaK = 0.34;

/// The Sauvola window for a page Width pixels wide at Dpi (0: unknown):
/// a sixth of an inch at a known resolution, else a fortieth of the width;
/// odd and at least 15.
int PgSauvolaWindow(int Width, int Dpi);

/// Converts Source (any format, unchanged) into Dest (pg1g, Source's size) by
/// Sauvola's local threshold: a pixel is white when its grey exceeds
/// m * (1 + K * (s / 128 - 1)), m and s the mean and standard deviation of
/// the grey in the Window x Window square around it (clipped at the edges).
/// The sums come from a summed-area table of the grey and of its squares,
/// kept one window of rows at a time. Window <= 0 takes PgSauvolaWindow
/// (without a resolution). A pg1g source is copied. False when Dest cannot be
/// allocated.
bool PgSauvolaThreshold(const TPgBitmap& Source, TPgBitmap& Dest, int Window = 0, double K = kPgSauvolaK);

// --- speckles ---
/// The default speckle size at Dpi (0: 300): 6 pixels at 300 dpi, scaled by
/// the area a pixel covers, at least 1.
int PgDefaultSpeckleSize(int Dpi);

/// How far from other ink a larger speck must lie to be dust at Dpi (0:
/// 300): a twentieth of an inch, at least 2 pixels.
int PgSpeckleReach(int Dpi);

/// Removes (turns white) every 8-connected black component of at most
/// MaxPixels pixels of a pg1g image; returns how many were removed. With
/// 0 < LoneAbove < MaxPixels, a component of more than LoneAbove pixels goes
/// only when it is alone: no black pixel of another component lies within
/// Reach pixels of its box once the components of at most LoneAbove pixels
/// are gone, so that the dot of an i and a full stop beside a word stay
/// while dust of the same size away from the text goes. Every component is
/// judged on the same page, so the result does not depend on their order.
/// Other formats, and MaxPixels < 1, change nothing.
int64_t PgDespeckle(TPgBitmap& Bilevel, int MaxPixels, int LoneAbove = 0, int Reach = 0);

// --- blank pages ---
/// A page is blank when its ink coverage (PgBlankScore) is below this:
/// 0.002 % of the page inside its border zone. A page number alone, about
/// 400 black pixels on a letter page at 300 dpi, covers 0.005 %.
inline constexpr double kPgBlankThreshold = 2e-5;

/// Sauvola's k of the blank score: lower than kPgSauvolaK, so that faint
/// text (50 levels below the paper) counts as ink while noise and the
/// show-through of the back's text (a dozen levels) do not.
inline constexpr double kPgBlankSauvolaK = 0.1;

/// The ink coverage of a page in 0..1: the share of black pixels of its
/// bilevel form (a pg1g page as it is, any other by PgSauvolaThreshold with
/// kPgBlankSauvolaK) once its scanner border (as PgRemoveBorder finds it)
/// and punch holes (dark, nearly square areas an eighth to half an inch
/// across, centred within an inch of the edge; not when that border would
/// cover more than half the page: a dark picture) are painted over and its
/// specks removed (PgDespeckle: those of PgDefaultSpeckleSize(Dpi), and
/// lone ones of up to four times that), ignoring a zone of 3 % of the width
/// and height on each side (scanner edges and shadows) and the pixels
/// within half a Sauvola window of what was painted (the edge of a shadow
/// that a threshold would see there). 0 for an empty page.
double PgBlankScore(const TPgBitmap& Page, int Dpi);
inline bool PgIsBlankPage(const TPgBitmap& Page, int Dpi) { return PgBlankScore(Page, Dpi) < kPgBlankThreshold; }

// --- borders ---
/// What PgRemoveBorder does with a black scanner border.
enum class TPgBorderMode {
  Fill,  ///< paints it with the paper's colour; the page keeps its size
  Crop,  ///< paints it, then cuts the page to its ink's box and a margin
};
/// "fill" or "crop"; nullopt otherwise.
std::optional<TPgBorderMode> PgBorderModeByName(const std::string& Name);

/// The margin kept around the ink when cropping at Dpi (0: 300): a tenth of
/// an inch.
int PgDefaultBorderMargin(int Dpi);

struct TPgBorderRemoval {
  int64_t Filled = 0;  ///< border pixels painted with the paper's colour (0: no border found)
  TRect Kept;          ///< the part of the page kept, in its coordinates (Right, Bottom exclusive)
};

/// Finds the black scanner border of a page of any format and removes it.
/// The border is the dark area reaching the page's edge: dark is black on a
/// pg1g page, else a grey below Otsu's level and below 60 % of the paper's
/// grey. It is found on a grid of cells of Dpi / 37.5 pixels (at least 4):
/// the cells at least 80 % dark connected to the edge through one another,
/// followed along dark pixels into the cells next to them and into the two
/// rings of cells along the page's edge (which a dark line thinner than a
/// cell on the edge also goes by), so that a ragged or skewed edge goes and
/// a letter near it loses at most one cell's width. Fill paints the border white on a pg1g page, else with a pixel of
/// the paper's grey; Crop then cuts the page to the box of its remaining ink
/// (groups of ink larger than PgDefaultSpeckleSize) widened by Margin pixels
/// on each side (negative: PgDefaultBorderMargin), within the page. A page
/// without a border, or Crop of a page without ink, is left as it is (save
/// the fill).
TPgBorderRemoval PgRemoveBorder(TPgBitmap& Page, int Dpi, TPgBorderMode Mode, int Margin = -1);

// --- skew ---
struct TPgSkew {
  double Angle = 0;       ///< degrees, counter-clockwise; turn the page by -Angle to straighten it
  double Confidence = 0;  ///< 0..1: how much sharper the profile is at Angle than at the flattest angle tried
};
/// Below this confidence PgDeskew leaves a page as it is.
inline constexpr double kPgSkewMinConfidence = 0.15;

/// The skew of the text lines and rules of a page within +-15 degrees, to
/// 0.05 degree: the angle whose horizontal projection profile of the black
/// pixels (of the bilevel form, reduced to at most about 1000 pixels across)
/// has the largest sum of squared differences between neighbouring bins,
/// searched in 0.5-degree steps, then about the best in 0.05-degree steps.
/// A page with too little ink has confidence 0.
TPgSkew PgDetectSkew(const TPgBitmap& Page);

/// Detects the skew and, when its confidence reaches MinConfidence and the
/// angle is at least 0.05 degree, turns the page by the opposite angle
/// about its centre, keeping its size: a pg8g, pg24RGB, pg32RGB or pgCMYK
/// page (without an alpha plane) by bilinear interpolation, so that the
/// edges of its text stay smooth, the uncovered corners taking the paper's
/// colour (a pixel of the 90th percentile of the page's grey); a pg1g page by
/// the engine's bilevel rotation, staying pg1g, and any other by the
/// engine's nearest pixel, their corners white. Returns the skew found.
TPgSkew PgDeskew(TPgBitmap& Page, double MinConfidence = kPgSkewMinConfidence);

// --- orientation ---
struct TPgOrientation {
  int QuarterTurns = 0;   ///< counter-clockwise quarter turns that set the page upright, 0..3
  double Confidence = 0;  ///< 0..1: the smaller of how clear the lines' direction and their up side are
};
/// Below this confidence PgDetectOrientation's answer is not acted on.
inline constexpr double kPgOrientMinConfidence = 0.2;

/// Which way up a page of Latin text is (upright, on its side either way,
/// upside down), from projection profiles of its bilevel form (a pg1g page
/// as it is, any other by PgSauvolaThreshold) in eight strips each way,
/// leaving out black runs longer than a fortieth of the page's larger side
/// (rules and frames). The lines run the way whose profiles have the larger
/// share of nearly empty bins (the gaps between lines); in each line, the
/// ink outside the band of the small letters lies mostly on the side of the
/// ascenders and capitals, the top. The confidence is the smaller of
/// 1 - (smaller share / larger share) and |above - below| / (above +
/// below); it is 0 with fewer than 5 lines. A page of capitals and figures
/// only, or of no text, cannot be told and scores low.
TPgOrientation PgDetectOrientation(const TPgBitmap& Page);

}  // namespace pg
