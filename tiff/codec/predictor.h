// The TIFF predictors, one row at a time, in place.
//
// Horizontal differencing (Predictor 2) works on whole samples of 8, 16, 32
// or 64 bits with any number of samples per pixel: sample i is predicted from
// sample i - SamplesPerPixel, sums and differences modulo 2^bits. Samples of
// more than 8 bits are read and written in the byte order Order, which is the
// order the row is in and stays in: hand a row straight from a big-endian
// file with std::endian::big, or swap it to host order first and pass
// std::endian::native; the values come out the same.
//
// The floating-point predictor (Predictor 3) stores a row of m samples of k
// bytes as k planes of m bytes, the most significant bytes of all samples
// first, and differences those bytes with a stride of SamplesPerPixel. Undone,
// it yields the samples in host byte order whatever the file's order; applied,
// it takes them in host order. Values are kept bit for bit (no clamping).
//
// Bytes after the last whole sample of a row are left as they are.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "tiff/codec/codec.h"

namespace pg {

/// Undoes Predictor 2. Unsupported for other sample sizes or no samples.
TCodecStatus UndoHorizontalDifferencing(std::span<uint8_t> Row, unsigned BitsPerSample,
                                        unsigned SamplesPerPixel,
                                        std::endian Order = std::endian::native);

/// Applies Predictor 2 (the writer's side); the first pixel stays as it is.
TCodecStatus ApplyHorizontalDifferencing(std::span<uint8_t> Row, unsigned BitsPerSample,
                                         unsigned SamplesPerPixel,
                                         std::endian Order = std::endian::native);

/// Undoes Predictor 3 for 16, 24, 32 or 64-bit floats; Scratch is grown to
/// the row's size once and reused.
TCodecStatus UndoFloatPredictor(std::span<uint8_t> Row, unsigned BitsPerSample,
                                unsigned SamplesPerPixel, std::vector<uint8_t>& Scratch);

/// Applies Predictor 3 to a row of host-order floats.
TCodecStatus ApplyFloatPredictor(std::span<uint8_t> Row, unsigned BitsPerSample,
                                 unsigned SamplesPerPixel, std::vector<uint8_t>& Scratch);

}  // namespace pg
