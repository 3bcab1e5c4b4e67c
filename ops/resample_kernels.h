// The separable filtered resampling on raw rows: the filter kernels, the
// per-column (and per-row) contribution windows with 8-bit fixed-point
// weights, and the horizontal and vertical passes, each with a plain
// reference form and, on x86-64, an SSE2 form that gives the same bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "base/settings.h"

namespace pg::ops {

/// A filter kernel of the separable method and its support radius.
struct TPgKernel {
  double (*Fn)(double);
  double Support;
};

/// The kernel of rfTriangle .. rfLinear; null for every other filter.
const TPgKernel* KernelOf(TResampleFilter Filter);

/// For each result pixel, a dense window of source pixels [Start, Start +
/// Len) within the source, with one 8-bit fixed-point weight per source
/// pixel (taps outside the source are mirrored into it and their weights
/// added to the pixel they land on), and the divisor of the weighted sum.
/// Len is even (a trailing zero weight may index the pixel just past the
/// source; it is never read with a non-zero weight).
struct TPgContribs {
  int SrcLen = 0;
  int DstLen = 0;
  std::vector<int32_t> Start, Len, Offset;  ///< per result pixel; Offset into Weight
  std::vector<int32_t> Divisor;             ///< the sum of the weights, 256 when it is 0
  std::vector<int16_t> Weight;
  // The same windows laid out for the fast horizontal pass: every window
  // MaxPairs pairs of taps long (zero weights past its end), each pair packed
  // as w0 | w1 << 16, and the divisor as a float reciprocal (0 where the
  // float quotient would not be exact and the plain form runs instead).
  int MaxPairs = 0;
  int ScratchPairs = 0;  ///< pairs of source pixels the padded windows reach
  std::vector<int32_t> PairWeight;
  std::vector<float> Reciprocal;
};

/// Contributions for SrcLen -> DstLen: scale s = (DstLen - 1) / (SrcLen - 1)
/// (DstLen / SrcLen when either is 1); result pixel i is centred on source
/// position i / s; when shrinking the kernel is widened by 1 / s; weights
/// are Round(kernel * 256) (times s when shrinking), zero weights dropped,
/// indices outside the source mirrored (j < 0 -> -j, j >= n -> 2n - 1 - j)
/// and then clamped. Throws std::bad_alloc when too large.
TPgContribs BuildContribs(int SrcLen, int DstLen, const TPgKernel& Kernel);

/// Fills MaxPairs, ScratchPairs, PairWeight and Reciprocal from the windows
/// (BuildContribs does; contributions made by hand need it too).
void LayOutPairs(TPgContribs& C);

/// Weighted sum divided (toward zero) by the divisor, clamped to 0..Max:
/// the vertical pass, whose result is final.
inline int32_t Normalize(int64_t Sum, int32_t Divisor, int32_t Max) {
  const int64_t q = Sum / Divisor;
  return int32_t(q < 0 ? 0 : (q > Max ? Max : q));
}

/// The same rounded to the nearest level: the horizontal pass, so that the
/// quantization of the work image and the final truncation do not add up
/// (two truncations in a row can lose two levels behind a negative lobe).
inline int32_t NormalizeRounded(int64_t Sum, int32_t Divisor, int32_t Max) {
  return Normalize(Divisor > 0 ? Sum + Divisor / 2 : Sum, Divisor, Max);
}

/// Scratch of one thread's horizontal pass (reused from row to row).
struct TPgFilterScratch {
  std::vector<int16_t> Pairs;
};

/// Horizontal pass over one row (sums rounded, NormalizeRounded): Src holds
/// C.SrcLen pixels of Channels 8-bit samples, Dst receives C.DstLen pixels
/// and must have one spare byte past the last pixel (the fast form stores
/// whole words).
void FilterRow8(const uint8_t* Src, uint8_t* Dst, int Channels, const TPgContribs& C, TPgFilterScratch& Scratch,
                bool AllowFast = true);
/// The same on 16-bit samples (pg16g), clamped to 0..65535.
void FilterRow16(const uint8_t* Src, uint8_t* Dst, const TPgContribs& C);

/// Vertical pass for result row Y (sums truncated, Normalize): Rows are the rows of the work image,
/// RowBytes samples each (8-bit: width x channels); Out receives RowBytes
/// samples.
void FilterColumn8(const uint8_t* const* Rows, int RowBytes, int Y, const TPgContribs& C, uint8_t* Out,
                   bool AllowFast = true);
void FilterColumn16(const uint8_t* const* Rows, int RowSamples, int Y, const TPgContribs& C, uint8_t* Out);

/// True when the SSE2 forms are compiled in.
bool HaveFastFilters();

}  // namespace pg::ops
