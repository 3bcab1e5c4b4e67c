// What an edit makes false of a page's tags. A page that is encoded again
// (its pixels, its size or turn, or only its compression changed) keeps
// every tag of its directory and of its EXIF sub-directory that the edit
// leaves true, unknown and private tags included; the reader keeps the
// tags the record has no field for as they were read (TPgKeptTags), the
// writer decides with TagStillTrue which of them, and which of the
// record's own, the new page gets. The rule, by the class of a tag:
//
//  - Storage: how the samples are laid out and compressed (sizes, bits,
//    samples, photometric, compression, strips and tiles, predictor, fax
//    options, JPEG tables, sample format, extra samples, the palette, the
//    YCbCr subsampling, sub-directory pointers). Always the encoder's own:
//    a source's value is never carried over.
//  - Geometry: tags about pixel positions or the image's extent (GeoTIFF's
//    ModelPixelScale, ModelTiepoint and ModelTransformation; EXIF's image
//    size, subject area and location). False once the size changes or the
//    page is turned. Orientation is not one of them: it says how the stored
//    rows are shown, and the turn command turns it with the page (a
//    mirrored value changes with a quarter turn).
//  - Samples: tags about the sample values (Min/MaxSampleValue and their
//    signed forms, GrayResponseCurve, TransferFunction and TransferRange,
//    HalftoneHints, GDAL's metadata and nodata value). False once the
//    pixel values change: a new depth or palette, resampling, or a stored
//    layout other than the source's (bits, samples or photometric), which
//    a compression change can bring (JPEG stores 8 bits).
//  - Image: the image again in another form (Photoshop's layers in
//    ImageSourceData). False after a change of pixels or of geometry.
//  - Kept: everything else, unknown tags included (texts, dates, the
//    camera, copyright, colorimetry, GeoTIFF's keys, print settings, the
//    maker note, EXIF values). A change of compression alone makes none of
//    them false; neither does any edit here.
#pragma once

#include <cstdint>

namespace pg {

/// The classes of the rule above.
enum class TTagClass { Record, Storage, Geometry, Samples, Image, Kept };

/// The class of a tag of the page's directory (Exif false) or of its EXIF
/// sub-directory. Record: a tag the parameter record holds in a field of its
/// own (written from the field, not kept raw); its rule is that of the
/// field's class, applied by the writer.
TTagClass TIFFTagClass(uint16_t Tag, bool Exif);

/// True when a tag of Class is still true after Edits (the kPgEdit* bits of
/// TIOParams::TIFF_Edits, with those the writer finds itself).
bool TagStillTrue(TTagClass Class, uint32_t Edits);

}  // namespace pg
