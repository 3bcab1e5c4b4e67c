/*
 * Keeps the list of known file formats and decides which type a file name or a file's content
 * stands for. The built-in table becomes entries when the registry is first used, Register adds
 * others behind them, and lookups take the first match in that order. FileFormatInfoByExtension
 * searches the entries, while FileTypeFromExtension tries fixed rules first and the entries last.
 * DetectFileType weighs the content against the entry found for the name. Lookups return pointers
 * into the registry, which end with their entry on Unregister or Reset.
 */
#include "io/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace pg {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
  // for bytes above 127.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The order inside Extensions counts, because GetSuitableExtension offers the first item:
// "TIFF;TIF;..." gives "tiff". An empty list keeps the type out of lookups by extension.
struct TBuiltIn {
  int32_t Id;
  const char* Name;
  const char* Extensions;
  bool Read, Write;
};

constexpr const char* kRawExtensions =
    "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;CS1;DC2;DCS;FFF;"
    "MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW";

// Registration order of the built-in entries. Without a platform imaging
// component, WebP is the only one of its types registered (readable and
// writable, no page count).
const TBuiltIn kBuiltIns[] = {
    {1, "TIFF Image", "TIFF;TIF;FAX;G3F;G3N", true, true},
    {2, "GIF Image", "GIF", true, true},
    {3, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF", true, true},
    {4, "PaintBrush", "PCX", true, true},
    {5, "Windows Bitmap", "BMP;DIB;RLE", true, true},
    {21, "Raw Bitmap", "", true, true},
    {6, "Windows Icon", "ICO", true, true},
    {7, "Windows Cursor", "CUR", true, false},
    {8, "Portable Network Graphics", "PNG", true, true},
    {28, "DICOM Medical Image", "DICOM;DCM;DIC;V2", true, true},
    {9, "Windows Metafile", "WMF", true, false},
    {10, "Enhanced Metafile", "EMF", true, false},
    {11, "Targa Image", "TARGA;TGA;VDA;ICB;VST", true, true},
    {12, "Portable Pixmap", "PXM;PBM;PGM;PPM", true, true},
    {16, "Wireless Bitmap", "WBMP", true, true},
    {13, "JPEG2000", "JP2", true, true},
    {14, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true},
    {17, "PostScript", "PS;EPS", false, true},
    {18, "Adobe PDF", "PDF;PDFA;EPDF", true, true},
    {19, "Multipage PCX", "DCX", true, true},
    {20, "Camera Raw Image", kRawExtensions, true, false},
    {24, "Photoshop PSD", "PSD;PSB", true, true},
    {25, "Vector Objects File", "PGV", true, true},
    {27, "Vector Advanced File", "ALL", true, true},
    {26, "Pagrove Layers", "PGN;PAGROVE;LYR", true, true},
    {31, "Scalable Vector Graphics", "SVG", true, true},
    {34, "WebP", "WEBP", true, true},
};

// True when List ("*.EXT;*.EXT2", any case) names the extension Ext (lower
// case, with its dot) as a whole item; "*.*" names every extension.
bool ListHas(std::string_view List, const std::string& Ext) {
  // Turns away an empty extension and a lone dot, the latter being what a name such as "scan."
  // yields.
  if (Ext.size() < 2) return false;
  // The added semicolon ends the last item like the others, so one search pattern fits them all.
  std::string list = Lower(List) + ";";
  if (list.find("*.*;") != std::string::npos) return true;
  // Items are matched whole: ".peg" is not in "*.jpeg".
  std::string item = "*" + Ext + ";";
  size_t at = list.find(item);
  while (at != std::string::npos) {
    if (at == 0 || list[at - 1] == ';') return true;
    at = list.find(item, at + 1);
  }
  return false;
}

}  // namespace

// The extension in lower case with its dot: "/a/Scan.TIF" gives ".tif". A dot before the last
// slash belongs to a folder, so "/a.b/scan" gives an empty string.
std::string FileNameExtension(const std::string& FileName) {
  size_t slash = FileName.find_last_of('/');
  size_t dot = FileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return Lower(std::string_view(FileName).substr(dot));
}

// ---- entries --------------------------------------------------------------

std::vector<std::string> TPgFileFormatInfo::ExtensionList() const {
  std::vector<std::string> out;
  std::string ext = Extensions;
  if (FileType == ioWIC) {
    // Rebuilt from the platform-imaging list on every lookup.
    ext.clear();
    // Turns "*.HDP;*.JXR" into "HDP;JXR", the form the other entries use. A "*.*" item leaves
    // nothing and so adds no extension.
    for (char c : TPgFileFormatRegistry::Instance().PlatformImagingExtensions)
      if (c != '*' && c != '.') ext += char(std::toupper(static_cast<unsigned char>(c)));
  }
  size_t start = 0;
  // Empty items are skipped, so "A;;B" gives A and B. For an empty string the loop runs once and
  // adds nothing.
  while (start <= ext.size()) {
    size_t end = ext.find(';', start);
    if (end == std::string::npos) end = ext.size();
    if (end > start) out.push_back(ext.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string TPgFileFormatInfo::GetSuitableExtension() const {
  auto list = ExtensionList();
  return list.empty() ? std::string() : Lower(list.front());
}

// ---- the registry ---------------------------------------------------------

TPgFileFormatRegistry& TPgFileFormatRegistry::Instance() {
  static TPgFileFormatRegistry registry;
  return registry;
}

// Runs while the static in Instance() is being built, so nothing called from here may go through
// Instance(), as ExtensionList does for ioWIC.
TPgFileFormatRegistry::TPgFileFormatRegistry() { RegisterBuiltIns(); }

void TPgFileFormatRegistry::RegisterBuiltIns() {
  for (const TBuiltIn& b : kBuiltIns) {
    auto e = std::make_unique<TPgFileFormatInfo>();
    e->FileType = TIOFileType(b.Id);
    e->FullName = b.Name;
    e->Extensions = b.Extensions;
    // Must be set before Register, which gives other writable entries without a page count one
    // page. This keeps PNG, for one, at 0, so that PgWriteTypeProblem reports it as not written.
    e->InternalFormat = true;
    // Built-in types are read and written by the components' own dispatch:
    // the functions only mark that it is possible.
    if (b.Read) e->ReadFunction = [](TPgStream&, TPgBitmap&, TIOParams&, bool, TProgressRec&) {};
    if (b.Write) e->WriteFunction = [](TPgStream&, TPgBitmap&, TIOParams&, TProgressRec&) {};
    // What the components really write: TIFF and PDF documents, BMP pages.
    e->WritablePages = e->FileType == ioTIFF || e->FileType == ioPDF ? TPgFileFormatInfo::kAnyPages
                       : e->FileType == ioBMP                         ? 1
                                                                      : 0;
    e->TryFunction = [](TPgStream&, TIOFileType) { return false; };
    Register(std::move(e));
  }
}

void TPgFileFormatRegistry::Register(std::unique_ptr<TPgFileFormatInfo> Entry) {
  // An entry that can neither read nor write is dropped without a word. Duplicates are accepted: a
  // second entry of the same type stays hidden from lookups by type until the first is removed.
  if (!Entry || (!Entry->ReadFunction && !Entry->WriteFunction)) return;
  if (!Entry->InternalFormat && Entry->WriteFunction && Entry->WritablePages == 0) Entry->WritablePages = 1;
  fEntries.push_back(std::move(Entry));
}

void TPgFileFormatRegistry::Unregister(TIOFileType FileType) {
  // Removes the first entry of the type only; a duplicate behind it then takes its place. An
  // unknown type changes nothing.
  auto it = std::find_if(fEntries.begin(), fEntries.end(), [&](const auto& e) { return e->FileType == FileType; });
  if (it != fEntries.end()) fEntries.erase(it);
}

void TPgFileFormatRegistry::Reset() {
  // The platform list is cleared along with the entries, since it would otherwise go on overriding
  // the built-in extensions.
  fEntries.clear();
  PlatformImagingExtensions.clear();
  RegisterBuiltIns();
}

// ---- lookups --------------------------------------------------------------

const TPgFileFormatInfo* FileFormatInfoByType(TIOFileType FileType) {
  if (FileType == ioUnknown) return nullptr;
  for (const auto& e : TPgFileFormatRegistry::Instance().Entries())
    if (e->FileType == FileType) return e.get();
  return nullptr;
}

const TPgFileFormatInfo* FileFormatInfoByExtension(std::string_view Extension) {
  std::string ext = Lower(Extension);
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (ext.empty()) return nullptr;
  // Decides at once: the answer is null when no ioWIC entry is registered, even if another entry
  // lists the extension.
  if (ListHas(TPgFileFormatRegistry::Instance().PlatformImagingExtensions, "." + ext))
    return FileFormatInfoByType(ioWIC);
  for (const auto& e : TPgFileFormatRegistry::Instance().Entries())
    for (const auto& x : e->ExtensionList())
      if (Lower(x) == ext) return e.get();
  return nullptr;
}

// N counts from 0 and the result keeps the spelling of the entry: for "TIFF;TIF;FAX", N = 1 gives
// "TIF". An unknown type or an N out of range gives an empty string.
std::string FileFormatExtension(TIOFileType FileType, int N) {
  const TPgFileFormatInfo* e = FileFormatInfoByType(FileType);
  if (e == nullptr || N < 0) return {};
  auto list = e->ExtensionList();
  return size_t(N) < list.size() ? list[size_t(N)] : std::string();
}

void UnregisterFileFormat(TIOFileType FileType) { TPgFileFormatRegistry::Instance().Unregister(FileType); }

// Answers from fixed type numbers and not from the registry. GIF (2) is true here although its
// entry has WritablePages 0, so use FileFormatsWriting to learn what can be saved.
bool MultiPageWritable(TIOFileType FileType) {
  switch (FileType.Value) {
    case 1: case 2: case 6: case 15: case 17: case 18: case 19: case 28: case 9222: return true;
    default: return false;
  }
}

// Of the built-in entries, one page gives TIFF, BMP and PDF, while two pages leave out BMP. A
// count below 1 gives an empty list.
std::vector<const TPgFileFormatInfo*> FileFormatsWriting(int32_t Pages) {
  std::vector<const TPgFileFormatInfo*> out;
  for (const auto& e : TPgFileFormatRegistry::Instance().Entries())
    if (Pages >= 1 && e->WritablePages >= Pages && !e->ExtensionList().empty()) out.push_back(e.get());
  return out;
}

std::string PgWriteTypeProblem(const std::string& File, int32_t Pages) {
  const TPgFileFormatInfo* e = FileFormatInfoByExtension(FileNameExtension(File));
  // An extension nobody registered is no problem here, because PgDocumentWriteType takes such a
  // name as TIFF. "scan.bmp" with 3 pages goes on to "a Windows Bitmap file holds one page".
  if (e == nullptr || e->WritablePages >= Pages) return {};
  if (e->WritablePages == 0) return "this system does not write " + e->FullName + " files";
  return "a " + e->FullName + " file holds " +
         (e->WritablePages == 1 ? std::string("one page") : std::to_string(e->WritablePages) + " pages");
}

// Falls back to TIFF without saying so, also for a known type that cannot hold the pages:
// "scan.bmp" with 3 pages gives ioTIFF. Ask PgWriteTypeProblem first where the user should hear of
// it.
TIOFileType PgDocumentWriteType(const std::string& File, int32_t Pages) {
  const TPgFileFormatInfo* e = FileFormatInfoByExtension(FileNameExtension(File));
  return e != nullptr && e->WritablePages >= Pages ? e->FileType : ioTIFF;
}

// ---- the type an extension denotes -----------------------------------------

TIOFileType FileTypeFromExtension(const std::string& FileName, bool AllowAVI, bool UseRegistry) {
  std::string ext = FileNameExtension(FileName);
  if (ext.empty()) return ioUnknown;
  auto& reg = TPgFileFormatRegistry::Instance();
  // The platform-imaging list comes first: it wins over every built-in type.
  if (ListHas(reg.PlatformImagingExtensions, ext)) return ioWIC;
  // The rules do not depend on the registry: unregistering an entry leaves their answers as they
  // are, and they know types without a built-in entry, such as ioDDS.
  struct TRule {
    const char* List;
    TIOFileType Type;
  };
  // No image-library plug-in or WebP engine is part of this system: HEIF
  // and WebP names give their own types.
  static const TRule kRules[] = {
      {"*.JPEG;*.JPG;*.JPE;*.JIF;*.JFIF", ioJPEG},
      {"*.JP2", ioJP2},
      {"*.J2K;*.JPC;*.J2C", ioJ2K},
      {"*.PCX", ioPCX},
      {"*.DCX", ioDCX},
      {"*.GIF", ioGIF},
      {"*.TIFF;*.TIF;*.FAX;*.G3F;*.G3N", ioTIFF},
      {"*.PNG", ioPNG},
      {"*.BMP;*.DIB;*.RLE", ioBMP},
      {"*.TARGA;*.TGA;*.VDA;*.ICB;*.VST", ioTGA},
      {"*.PXM;*.PBM;*.PGM;*.PPM", ioPXM},
      {"*.ICO", ioICO},
      {"*.WBMP", ioWBMP},
      {"*.PS;*.EPS", ioPS},
      {"*.PDF;*.PDFA;*.EPDF", ioPDF},
      {"*.PSD;*.PSB", ioPSD},
      {"*.HDP;*.WDP;*.JXR", ioHDP},
      {"*.DDS", ioDDS},
      {"*.HEIC;*.HEIF;*.HEICS;*.AVCS;*.HEIFS;*.AVIF;*.AVIFS", ioHEIF},
      {"*.7Z;*.TAR;*.ZIP;*.ZIPX;*.BZIP2;*.BZ2;*.GZIP;*.CAB;*.RAR;*.EPUB;*.ISO;*.CHM;*.LZH", ioARCHIVE},
      {"*.WEBP", ioWEBP},
      {"*.DICOM;*.DCM;*.DIC;*.V2", ioDICOM},
      {"*.ALL", ioALL},
      {"*.PGN;*.PAGROVE;*.LYR", ioLYR},
      {"*.CUR", ioCUR},
      {"*.EMF", ioEMF},
      {"*.WMF", ioWMF},
      {"*.PGV", ioPGV},
  };
  for (const TRule& r : kRules)
    if (ListHas(r.List, ext)) return r.Type;
  // Built once, on first use, from the same constant as the registry entry: "CRW;CR2" becomes
  // "*.CRW;*.CR2", the form ListHas expects.
  static const std::string kRawList = [] {
    std::string list = "*.";
    for (const char* c = kRawExtensions; *c; ++c) list += *c == ';' ? std::string(";*.") : std::string(1, *c);
    return list;
  }();
  if (ListHas(kRawList, ext)) return ioRAW;
  if (AllowAVI && ListHas("*.AVI", ext)) return ioAVI;
  // Reached only by extensions that no rule above has claimed, so a format added through Register
  // cannot take over a built-in extension here.
  if (UseRegistry) {
    const TPgFileFormatInfo* e = FileFormatInfoByExtension(ext);
    if (e != nullptr) return e->FileType;
  }
  return ioUnknown;
}

// ---- the type a named file is taken to be -----------------------------------

TIOFileType DetectFileType(const std::string& FileName, TPgDetectMode Mode) {
  if (FileName.empty()) return ioUnknown;
  struct stat st {};
  // Directories are sorted out by stat because opening one for reading can succeed on POSIX
  // systems.
  if (::stat(FileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return ioUnknown;
  TIOFileType content = ioUnknown;
  {
    TPgFileStream f(FileName, TPgFileStream::Mode::Read);
    if (!f.IsOpen()) return ioUnknown;
    content = DetectStreamFileType(f);
  }
  std::string ext = FileNameExtension(FileName);
  const TPgFileFormatInfo* e = ext.empty() ? nullptr : FileFormatInfoByExtension(ext);
  // Many camera raw formats are built on TIFF, so TIFF content under a raw extension counts as raw
  // in each mode. This has to come before the strict comparison, which would see two different
  // types and answer ioUnknown.
  if (e != nullptr && e->FileType == ioRAW) {
    if (content == ioTIFF) return ioRAW;
    if (content == ioWIC && Mode != pgdmPlain) return ioRAW;
  }
  // For a format added from outside, the name alone decides, whatever the content and the mode.
  if (e != nullptr && !e->InternalFormat) return e->FileType;
  switch (Mode) {
    case pgdmStrict:
      // Strict mode wants content and name to agree: JPEG content named ".png" gives ioUnknown.
      // Icon and cursor content is the exception and takes the type of the name. Without an entry
      // for the extension, only AVI content in an ".avi" file passes.
      if (content == ioUnknown) return ioUnknown;
      if (e != nullptr) {
        if (content == e->FileType) return content;
        if (content == ioICO || content == ioCUR) return e->FileType;
        return ioUnknown;
      }
      return content == ioAVI && ext == ".avi" ? content : ioUnknown;
    case pgdmExtensionFallback:
      // Content wins here, and the name is asked only when the content was not recognised.
      if (content != ioUnknown) return content;
      return e != nullptr ? e->FileType : ioUnknown;
    default: return content;
  }
}

}  // namespace pg
