// The document-level parts of a PDF that Pagrove writes: the Info
// dictionary and the XMP metadata stream, both from the first page's tags,
// and for an archival (PDF/A-2b) file its identification and an sRGB
// output intent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QPDF;

namespace pg {

class TIOParams;

/// What a document says of itself, as UTF-8 text; Created is a TIFF date
/// ("YYYY:MM:DD HH:MM:SS", or empty).
struct TPgPdfDocumentInfo {
  std::string Title, Author, Created, Creator, Producer;
  /// When the file is written, as an ISO 8601 time in UTC
  /// ("2027-01-04T15:04:13Z"); empty: none.
  std::string Modified;
};

/// The document's info from the first page's record: its document name
/// (else its description), artist, date and software (Producer; Pagrove
/// without one); Creator is Pagrove, Modified the time now.
TPgPdfDocumentInfo PgPdfDocumentInfo(const TIOParams* FirstPage);

/// The bytes of a TIFF text field as UTF-8: valid UTF-8 as it is, anything
/// else read as Latin-1; cut at a NUL, control characters other than tab
/// and line ends dropped (XML has no place for them).
std::string PgTIFFTextAsUtf8(const std::string& Bytes);
/// The bytes of a PDF text string holding Utf8: ASCII as it is, anything
/// else as UTF-16BE after its byte order mark.
std::string PgPdfTextString(const std::string& Utf8);
/// A TIFF date as a PDF date ("D:YYYYMMDDHHmmSS") and as an XMP date
/// ("YYYY-MM-DDTHH:MM:SS"); empty when it is no date (blanks, a month 13).
std::string PgPdfDate(const std::string& TIFFDate);
std::string PgXmpDate(const std::string& TIFFDate);
/// An ISO 8601 time in UTC ("2027-01-04T15:04:13Z") as a PDF date
/// ("D:20270104150413Z"); empty when it is not one.
std::string PgPdfDateOfUtc(const std::string& Iso);
/// Text with XML's five special characters as entities.
std::string PgXmlEscaped(const std::string& Utf8);

/// The XMP packet of Info (dc:title, dc:creator, xmp:CreateDate,
/// xmp:ModifyDate, xmp:CreatorTool, pdf:Producer), with the PDF/A-2b
/// identification when Archival.
std::string PgXmpPacket(const TPgPdfDocumentInfo& Info, bool Archival);

/// An sRGB (IEC 61966-2.1) ICC profile, version 2.1, made by lcms2; empty
/// when lcms2 fails.
std::vector<uint8_t> PgSRGBProfile();
/// A CMYK ICC profile (version 2.1, input class, to Lab) that shows CMYK as
/// readers show DeviceCMYK without one, through sRGB: R = (1 - C)(1 - K),
/// and so on. An archival file's CMYK pages are in it (their pages'
/// DefaultCMYK), as PDF/A allows device CMYK only under a CMYK output
/// intent. Empty when lcms2 fails.
std::vector<uint8_t> PgCMYKProfile();

/// Gives Pdf's catalog and trailer the Info dictionary and the XMP metadata
/// stream of Info and, when Archival, the PDF/A-2b output intent (sRGB).
/// Throws std::runtime_error when the profile cannot be made.
void PgAddPdfDocumentParts(QPDF& Pdf, const TPgPdfDocumentInfo& Info, bool Archival);

}  // namespace pg
