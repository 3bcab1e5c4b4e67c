// PackBits (Compression 32773): a header byte n, taken as signed, is followed
// by n + 1 literal bytes (0..127) or by one byte repeated 1 - n times
// (-1..-127); -128 is skipped. TIFF encodes every row on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tiff/codec/codec.h"

namespace pg {

class TPgStream;

/// Decodes from In until Out is full (Ok) or In ends (InputEnded; Out keeps
/// what was decoded, the rest is untouched). The run that fills Out is
/// consumed whole and its surplus dropped, so a row decoded on its own never
/// carries into the next one; hand it the whole strip's output instead to
/// let runs cross rows. Consumed is where the next row starts in In. Never
/// reads past In nor writes past Out.
TCodecResult DecodePackBits(std::span<const uint8_t> In, std::span<uint8_t> Out);

/// Appends the PackBits code of one row to Out. Runs of three or more equal
/// bytes become repeat runs, and so do runs of two that do not interrupt a
/// literal (where they cost less than inside one); literals hold at most 128
/// bytes.
void EncodePackBitsRow(std::span<const uint8_t> Row, std::vector<uint8_t>& Out);

/// The same, written to a stream; Scratch is reused between rows. A write
/// that stores fewer bytes than asked gives WriteFailed. Produced counts the
/// bytes written.
TCodecResult EncodePackBitsRow(std::span<const uint8_t> Row, TPgStream& Out,
                               std::vector<uint8_t>& Scratch);

}  // namespace pg
