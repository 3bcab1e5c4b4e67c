// Info, XMP and the output intent of a PDF (see io/pdf_metadata.h).
#include "io/pdf_metadata.h"

// qpdf's headers read this macro as they are included, so it has to stand before the first of
// them; set further down it would change nothing.
#define POINTERHOLDER_TRANSITION 4
#include <lcms2.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QUtil.hh>

#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "image/ioparams.h"
#include "tiff/codec/deflate.h"

namespace pg {

namespace {

using QOH = QPDFObjectHandle;

// The length of the UTF-8 sequence that starts at S[I]; 0 when none does.
size_t Utf8Length(const std::string& S, size_t I) {
  // Bytes are compared as unsigned: where char is signed, 0xC3 would be -61 and pass for ASCII in
  // the test below.
  const auto b = [&](size_t K) { return static_cast<unsigned char>(S[K]); };
  const unsigned char c = b(I);
  // The lead byte's top bits give the length. A continuation byte (10xxxxxx) or anything from 0xF8
  // up starts no sequence and gives 0.
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  // A sequence cut off by the end of the string is refused here, so the loop below stays inside S.
  if (n == 0 || I + n > S.size()) return 0;
  // The lead byte's payload bits come first, then six from each continuation byte: C3 A9 gives 3,
  // then 3 << 6 | 0x29 = 0xE9.
  uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1Fu : n == 3 ? c & 0x0Fu : c & 0x07u;
  for (size_t k = 1; k < n; ++k) {
    if ((b(I + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(I + k) & 0x3Fu);
  }
  // Overlong forms, surrogates and code points past Unicode are no UTF-8.
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // kLeast is indexed by the length: C0 80 decodes to 0, below the 0x80 that two bytes must reach,
  // and is refused as overlong.
  if (cp < kLeast[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return n;
}

// One bad byte makes the whole text fail, and PgTIFFTextAsUtf8 then reads all of it as Latin-1. An
// empty string passes.
bool IsUtf8(const std::string& S) {
  for (size_t i = 0; i < S.size();) {
    const size_t n = Utf8Length(S, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Reads exactly Count digits from At; a sign, a blank or the end of T fails. Value is meaningful
// only when the result is true, as it may hold a partial number otherwise.
bool Digits(const std::string& T, size_t At, size_t Count, int Least, int Most, int& Value) {
  Value = 0;
  for (size_t k = At; k < At + Count; ++k) {
    if (k >= T.size() || T[k] < '0' || T[k] > '9') return false;
    Value = Value * 10 + (T[k] - '0');
  }
  return Value >= Least && Value <= Most;
}

// The fields of "YYYY:MM:DD HH:MM:SS" (any one separator character each);
// false for blanks and values out of their range.
bool DateFields(const std::string& T, int (&F)[6]) {
  // Longer text is accepted and what follows the 19th character ignored, which PgPdfDocumentInfo
  // relies on when it cuts the date.
  if (T.size() < 19) return false;
  static const size_t kAt[] = {0, 5, 8, 11, 14, 17};
  static const int kLeast[] = {1, 1, 1, 0, 0, 0}, kMost[] = {9999, 12, 31, 23, 59, 59};
  for (size_t k = 0; k < 6; ++k)
    if (!Digits(T, kAt[k], k == 0 ? 4 : 2, kLeast[k], kMost[k], F[k])) return false;
  return true;
}

// Format must take exactly six ints, in the order year to second. The longest result used here has
// 19 characters, well within the buffer.
std::string Fields(const int (&F)[6], const char* Format) {
  char buf[40];
  std::snprintf(buf, sizeof buf, Format, F[0], F[1], F[2], F[3], F[4], F[5]);
  return buf;
}

QOH TextObject(const std::string& Utf8) { return QOH::newString(PgPdfTextString(Utf8)); }

// lcms2 handles are plain void pointers, so this and the deleters below let a unique_ptr release
// them on every early return.
struct TProfileCloser {
  void operator()(void* P) const { cmsCloseProfile(P); }
};
struct TTransformDeleter {
  void operator()(void* T) const { cmsDeleteTransform(T); }
};
struct TPipelineDeleter {
  void operator()(cmsPipeline* P) const { cmsPipelineFree(P); }
};
struct TStageDeleter {
  void operator()(cmsStage* S) const { cmsStageFree(S); }
};
struct TMluDeleter {
  void operator()(cmsMLU* M) const { cmsMLUfree(M); }
};

// A grid point of the CMYK profile's table: the plain conversion to sRGB,
// then to Lab (Cargo: that transform), in version 2's Lab encoding.
cmsInt32Number CMYKPoint(const cmsUInt16Number In[], cmsUInt16Number Out[], void* Cargo) {
  // Samples run from 0 (no ink) to 65535 (full ink). Full cyan alone gives rgb 0, 1, 1; full black
  // makes k 0 and so all three 0, whatever the other inks.
  const double k = 1 - In[3] / 65535.0;
  const double rgb[3] = {(1 - In[0] / 65535.0) * k, (1 - In[1] / 65535.0) * k, (1 - In[2] / 65535.0) * k};
  cmsCIELab lab;
  // The transform must have been created for doubles on both sides, as PgCMYKProfile does; other
  // formats would misread rgb and lab.
  cmsDoTransform(Cargo, rgb, &lab, 1);
  cmsFloat2LabEncodedV2(Out, &lab);
  // Zero would tell lcms2 to stop sampling and fail the table.
  return 1;
}

// lcms2 stores its own copy of the text in the profile, so the local object can be freed on
// return.
bool SetText(cmsHPROFILE P, cmsTagSignature Tag, const char* Text) {
  const std::unique_ptr<cmsMLU, TMluDeleter> mlu(cmsMLUalloc(nullptr, 1));
  return mlu && cmsMLUsetASCII(mlu.get(), "en", "US", Text) && cmsWriteTag(P, Tag, mlu.get());
}

// The first call, without a buffer, only asks for the size; the second fills the bytes. An empty
// result means failure, which the callers pass on.
std::vector<uint8_t> SavedProfile(cmsHPROFILE P) {
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(P, nullptr, &size) || size == 0) return {};
  std::vector<uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(P, bytes.data(), &size)) return {};
  bytes.resize(size);
  return bytes;
}

}  // namespace

// The order matters: the NUL cut comes first, so that junk after it cannot make valid UTF-8 look
// like Latin-1, and the control characters are dropped from the finished UTF-8.
std::string PgTIFFTextAsUtf8(const std::string& Bytes) {
  std::string in = Bytes.substr(0, Bytes.find('\0'));
  std::string out;
  if (IsUtf8(in)) {
    out = std::move(in);
  } else {
    for (const char ch : in) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x80) {
        out += ch;
      } else {
        // Latin-1 codes equal Unicode's, so a high byte becomes two: 0xE9 gives 0xC3 and 0xA9.
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
      }
    }
  }
  std::string kept;
  kept.reserve(out.size());
  for (const char ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    // Working by bytes is fine here, since each byte of a multi-byte character is 0x80 or more and
    // is kept. DEL becomes a blank.
    if (c >= 0x20 || ch == '\t' || ch == '\n' || ch == '\r') kept += c == 0x7F ? ' ' : ch;
  }
  // A field padded with blanks keeps its text only.
  while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\n' || kept.back() == '\r' || kept.back() == '\t'))
    kept.pop_back();
  return kept;
}

std::string PgPdfTextString(const std::string& Utf8) {
  for (const char ch : Utf8)
    if (static_cast<unsigned char>(ch) >= 0x80) {
      std::string u = QUtil::utf8_to_utf16(Utf8);
      // Exactly one byte order mark must lead the string, whether or not the conversion wrote it;
      // without it a reader would not take the bytes for UTF-16. An e with an acute accent becomes
      // FE FF 00 E9.
      if (u.compare(0, 2, "\xFE\xFF") != 0) u.insert(0, "\xFE\xFF");
      return u;
    }
  return Utf8;
}

std::string PgPdfDate(const std::string& TIFFDate) {
  int f[6];
  return DateFields(TIFFDate, f) ? Fields(f, "D:%04d%02d%02d%02d%02d%02d") : std::string();
}

// Accepts the same dates as PgPdfDate, so the creation date is in both the Info dictionary and the
// XMP packet or in neither.
std::string PgXmpDate(const std::string& TIFFDate) {
  int f[6];
  return DateFields(TIFFDate, f) ? Fields(f, "%04d-%02d-%02dT%02d:%02d:%02d") : std::string();
}

// The first 19 characters have their digits where a TIFF date has them, and DateFields ignores the
// separators, so the same parser serves. The Z is put back as the PDF date's UTC mark.
std::string PgPdfDateOfUtc(const std::string& Iso) {
  if (Iso.size() != 20 || Iso[19] != 'Z') return {};
  const std::string d = PgPdfDate(Iso.substr(0, 19));
  return d.empty() ? d : d + "Z";
}

// Apply it once only: a second pass would turn &amp; into &amp;amp;. Multi-byte characters pass
// through, as none of their bytes equals an ASCII one.
std::string PgXmlEscaped(const std::string& Utf8) {
  std::string out;
  out.reserve(Utf8.size());
  for (const char ch : Utf8) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += ch;
    }
  }
  return out;
}

// A null P is allowed and leaves the title, author and creation date empty.
TPgPdfDocumentInfo PgPdfDocumentInfo(const TIOParams* P) {
  TPgPdfDocumentInfo info;
  info.Creator = "Pagrove";
  info.Producer = "Pagrove";
  if (P != nullptr) {
    // The first field with text left after cleaning wins, so a document name of blanks gives way
    // to the description.
    for (const std::string* t : {&P->TIFF_DocumentName, &P->TIFF_ImageDescription, &P->EXIF_ImageDescription})
      if (info.Title.empty()) info.Title = PgTIFFTextAsUtf8(*t);
    info.Author = PgTIFFTextAsUtf8(P->EXIF_Artist);
    // The date is kept in TIFF form because both date writers parse that form. The check also
    // guarantees the 19 characters cut here.
    if (!PgPdfDate(P->EXIF_DateTime).empty()) info.Created = P->EXIF_DateTime.substr(0, 19);
    if (std::string s = PgTIFFTextAsUtf8(P->EXIF_Software); !s.empty()) info.Producer = s;
  }
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (gmtime_r(&now, &utc) != nullptr) {
    char buf[32];
    // 20 is the length of the full form, the only one PgPdfDateOfUtc accepts. On any other length
    // Modified stays empty and no modification date is written.
    if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc) == 20) info.Modified = buf;
  }
  return info;
}

std::string PgXmpPacket(const TPgPdfDocumentInfo& Info, bool Archival) {
  std::string x;
  // The begin attribute holds U+FEFF in UTF-8 (EF BB BF), from which a scanner of raw bytes learns
  // the packet's encoding.
  x += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  x += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n";
  x += " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
  x += "  <rdf:Description rdf:about=\"\"\n";
  x += "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n";
  x += "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n";
  x += "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"";
  // Declares the prefix of the pdfaid elements written further down under the same condition;
  // without it the XML would not be well formed.
  if (Archival) x += "\n    xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"";
  x += ">\n";
  x += "   <dc:format>application/pdf</dc:format>\n";
  if (!Info.Title.empty())
    x += "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + PgXmlEscaped(Info.Title) +
         "</rdf:li></rdf:Alt></dc:title>\n";
  if (!Info.Author.empty())
    x += "   <dc:creator><rdf:Seq><rdf:li>" + PgXmlEscaped(Info.Author) + "</rdf:li></rdf:Seq></dc:creator>\n";
  if (const std::string d = PgXmpDate(Info.Created); !d.empty()) x += "   <xmp:CreateDate>" + d + "</xmp:CreateDate>\n";
  // The PDF date is made only as a test: the packet takes the ISO form itself, and appears with a
  // modification date just when the Info dictionary does.
  if (!PgPdfDateOfUtc(Info.Modified).empty()) {
    x += "   <xmp:ModifyDate>" + Info.Modified + "</xmp:ModifyDate>\n";
    x += "   <xmp:MetadataDate>" + Info.Modified + "</xmp:MetadataDate>\n";
  }
  if (!Info.Creator.empty()) x += "   <xmp:CreatorTool>" + PgXmlEscaped(Info.Creator) + "</xmp:CreatorTool>\n";
  if (!Info.Producer.empty()) x += "   <pdf:Producer>" + PgXmlEscaped(Info.Producer) + "</pdf:Producer>\n";
  if (Archival) {
    x += "   <pdfaid:part>2</pdfaid:part>\n";
    x += "   <pdfaid:conformance>B</pdfaid:conformance>\n";
  }
  x += "  </rdf:Description>\n";
  x += " </rdf:RDF>\n";
  x += "</x:xmpmeta>\n";
  // Room for an editor of the metadata to change it in place.
  for (int i = 0; i < 20; ++i) x += std::string(99, ' ') + "\n";
  x += "<?xpacket end=\"w\"?>";
  return x;
}

std::vector<uint8_t> PgSRGBProfile() {
  const std::unique_ptr<void, TProfileCloser> profile(cmsCreate_sRGBProfile());
  if (!profile) return {};
  // Version 2: the tags in the types every PDF reader knows.
  cmsSetProfileVersion(profile.get(), 2.1);
  return SavedProfile(profile.get());
}

// Samples the CMYK formula through an sRGB to Lab transform into a four-dimensional table, then
// wraps that table in a new profile. Any lcms2 failure returns empty, which ArchivalCMYKSpace
// turns into an exception.
std::vector<uint8_t> PgCMYKProfile() {
  const std::unique_ptr<void, TProfileCloser> srgb(cmsCreate_sRGBProfile()), lab(cmsCreateLab4Profile(nullptr));
  if (!srgb || !lab) return {};
  const std::unique_ptr<void, TTransformDeleter> toLab(
      cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
  // The placeholder starts without tags, so the version, class, colour spaces and tags set below
  // are all it has.
  const std::unique_ptr<void, TProfileCloser> profile(cmsCreateProfilePlaceholder(nullptr));
  const std::unique_ptr<cmsPipeline, TPipelineDeleter> lut(cmsPipelineAlloc(nullptr, 4, 3));
  if (!toLab || !profile || !lut) return {};
  cmsSetProfileVersion(profile.get(), 2.1);
  // An input profile needs only the direction from device to Lab, the one table made here; an
  // output profile would need the reverse tables too.
  cmsSetDeviceClass(profile.get(), cmsSigInputClass);
  cmsSetColorSpace(profile.get(), cmsSigCmykData);
  cmsSetPCS(profile.get(), cmsSigLabData);
  // Nine points a channel: the conversion is smooth, and 6,561 points of
  // three 16-bit values keep the profile at 40 KB.
  std::unique_ptr<cmsStage, TStageDeleter> grid(cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr));
  if (!grid || !cmsStageSampleCLut16bit(grid.get(), CMYKPoint, toLab.get(), 0) ||
      !cmsPipelineInsertStage(lut.get(), cmsAT_BEGIN, grid.get()))
    return {};
  // Released only after the insertion succeeded: on failure the grid is still ours to free, and
  // afterwards a second owner would free it twice.
  grid.release();  // the pipeline's now
  if (!cmsWriteTag(profile.get(), cmsSigAToB0Tag, lut.get()) ||
      !cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ()) ||
      !SetText(profile.get(), cmsSigProfileDescriptionTag, "CMYK shown through sRGB, R = (1 - C)(1 - K)") ||
      !SetText(profile.get(), cmsSigCopyrightTag, "No copyright, use freely"))
    return {};
  return SavedProfile(profile.get());
}

// Both the dictionary and the XMP packet are made from the same Info, so they agree, as PDF/A
// asks. Empty fields are left out rather than written as empty strings.
void PgAddPdfDocumentParts(QPDF& Pdf, const TPgPdfDocumentInfo& Info, bool Archival) {
  QOH info = QOH::newDictionary();
  if (!Info.Title.empty()) info.replaceKey("/Title", TextObject(Info.Title));
  if (!Info.Author.empty()) info.replaceKey("/Author", TextObject(Info.Author));
  if (const std::string d = PgPdfDate(Info.Created); !d.empty()) info.replaceKey("/CreationDate", QOH::newString(d));
  if (const std::string d = PgPdfDateOfUtc(Info.Modified); !d.empty()) info.replaceKey("/ModDate", QOH::newString(d));
  if (!Info.Creator.empty()) info.replaceKey("/Creator", TextObject(Info.Creator));
  if (!Info.Producer.empty()) info.replaceKey("/Producer", TextObject(Info.Producer));
  Pdf.getTrailer().replaceKey("/Info", Pdf.makeIndirectObject(info));

  QOH root = Pdf.getRoot();
  // The metadata stays uncompressed, so that tools that look for it in
  // the file's bytes find it.
  QOH xmp = QOH::newStream(&Pdf, PgXmpPacket(Info, Archival));
  xmp.getDict().replaceKey("/Type", QOH::newName("/Metadata"));
  xmp.getDict().replaceKey("/Subtype", QOH::newName("/XML"));
  root.replaceKey("/Metadata", xmp);
  if (!Archival) return;

  const std::vector<uint8_t> icc = PgSRGBProfile();
  std::vector<uint8_t> packed;
  // PgSavePdf catches this while writing and reports its text as the reason the save failed.
  if (icc.empty() || !DeflateStrip(icc, 9, packed)) throw std::runtime_error("the sRGB profile cannot be made");
  QOH profile = QOH::newStream(&Pdf);
  // The bytes are already compressed and only labelled here: PgSavePdf's writer is told not to
  // compress streams itself. The null stands for no decode parameters.
  profile.replaceStreamData(std::string(packed.begin(), packed.end()), QOH::newName("/FlateDecode"), QOH::newNull());
  // An ICC stream must state its number of components, three for RGB.
  profile.getDict().replaceKey("/N", QOH::newInteger(3));
  QOH intent = QOH::newDictionary();
  intent.replaceKey("/Type", QOH::newName("/OutputIntent"));
  // PDF/A-2 keeps the subtype name introduced with PDF/A-1, so the 1 here does not conflict with
  // the part 2 in the XMP packet.
  intent.replaceKey("/S", QOH::newName("/GTS_PDFA1"));
  intent.replaceKey("/OutputConditionIdentifier", QOH::newString("sRGB IEC61966-2.1"));
  intent.replaceKey("/RegistryName", QOH::newString("http://www.color.org"));
  intent.replaceKey("/Info", QOH::newString("sRGB IEC61966-2.1"));
  intent.replaceKey("/DestOutputProfile", profile);
  QOH intents = QOH::newArray();
  intents.appendItem(Pdf.makeIndirectObject(intent));
  root.replaceKey("/OutputIntents", intents);
}

}  // namespace pg
