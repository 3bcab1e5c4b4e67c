// Shared by the convert and edit commands: names of compressions and
// resampling filters, frame references, and the document they work on.
#pragma once

#include <optional>
#include <string>

#include "image/ioparams_enums.h"
#include "image/settings.h"
#include "io/thumblist.h"

namespace pgcli {

/// none packbits lzw ccitt1d g3-1d g3-2d g4 jpeg deflate; nullopt otherwise.
std::optional<pg::TIOTIFFCompression> CompressionByName(const std::string& Name);
/// A filter name without its "rf" prefix, lower case ("none", "lanczos3").
std::optional<pg::TResampleFilter> FilterByName(const std::string& Name);
/// A whole non-negative number, nullopt otherwise.
std::optional<int> Number(const std::string& Text);

/// Sets a frame's compression; the fax codings also ask for one bit per
/// sample, so that a colour or grey page is reduced to black and white.
void SetCompression(pg::TIOParams& Params, pg::TIOTIFFCompression Compression);

/// Loads every page of File into the document; false with Reason set
/// ("no such file or directory", "page 2: bad strip offsets") when the file
/// cannot be read.
bool LoadDocument(pg::TPgThumbList& Doc, const std::string& File, std::string& Reason);

/// Saves the whole document to Out as a multi-page file; false with Reason
/// set ("permission denied", "page 1: no space left on device").
bool SaveDocument(pg::TPgThumbList& Doc, const std::string& Out, std::string& Reason);

}  // namespace pgcli
