// The file-format registry and file-type detection by extension and content.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "io/registry.h"
#include "tests/support/test_support.h"

using namespace pg;

namespace pg {
// GoogleTest finds this overload by argument-dependent lookup, so it must sit in the namespace of
// TIOFileType. Failed comparisons then show the type's number instead of raw bytes.
void PrintTo(TIOFileType t, std::ostream* os) { *os << "type " << t.Value; }
}  // namespace pg

namespace {

using Bytes = std::vector<uint8_t>;

// PadTo only lengthens: a longer text is kept whole. Zero bytes inside s survive, but a plain
// literal ends at its first one, so callers append '\0' to a std::string or pass an explicit
// length.
Bytes Text(const std::string& s, size_t PadTo = 0) {
  Bytes b(s.begin(), s.end());
  if (b.size() < PadTo) b.resize(PadTo, 0);
  return b;
}

// Stores the low 16 bits of v, low byte first, and drops the rest. A write past the end grows the
// buffer, filling any gap with zeros.
void Put16(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// One 12-byte TIFF directory entry. Tiff writes it field by field, so the struct's own layout in
// memory does not matter. {256, 3, 1, 640} is ImageWidth, type SHORT, one value, 640.
struct TEntry {
  uint16_t Tag, Type;
  uint32_t Count, Value;
};

// A little-endian classic TIFF whose first directory holds Entries
// (values inline), padded to 64 bytes.
Bytes Tiff(const std::vector<TEntry>& Entries) {
  // The byte-order mark "II", the TIFF number 42, and the offset 8 of the first directory, which
  // therefore follows the header directly.
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  Put16(b, 8, uint32_t(Entries.size()));
  size_t at = 10;
  for (const TEntry& e : Entries) {
    Put16(b, at, e.Tag);
    Put16(b, at + 2, e.Type);
    Put32(b, at + 4, e.Count);
    // A SHORT can be written as 32 bits because the low bytes come first: 640 becomes 80 02 00 00,
    // and a reader taking only two bytes still gets 640.
    Put32(b, at + 8, e.Value);
    at += 12;
  }
  // A next-directory offset of zero ends the chain. With three entries the directory ends at byte
  // 10 + 36 + 4 = 50 and is padded; with five it ends at 74 and stays that long.
  Put32(b, at, 0);
  if (b.size() < 64) b.resize(64, 0);
  return b;
}

// Width, height and photometric interpretation are enough for detection. There are no strip tags,
// so this is not an image that could be decoded.
const std::vector<TEntry> kPage = {{256, 3, 1, 640}, {257, 3, 1, 480}, {262, 3, 1, 1}};

TIOFileType Detect(const Bytes& b) {
  TPgMemoryStream s(b.data(), int64_t(b.size()));
  return DetectStreamFileType(s);
}

class RegistryTest : public ::testing::Test {
 protected:
  // The registry is one shared instance, and tests here remove entries, add plug-ins and set the
  // platform-imaging list. Resetting after each test keeps those changes from reaching the next
  // one, even when an assertion ended the test early.
  void TearDown() override { TPgFileFormatRegistry::Instance().Reset(); }
};

}  // namespace

TEST_F(RegistryTest, BuiltInEntriesInRegistrationOrder) {
  std::vector<int32_t> ids;
  for (const auto& e : TPgFileFormatRegistry::Instance().Entries()) ids.push_back(e->FileType.Value);
  // The comparison covers order as well as content, and the order is not ascending: 21 stands
  // between 5 and 6. Adding or moving a built-in type means changing this list.
  const std::vector<int32_t> want = {1, 2, 3, 4, 5, 21, 6, 7, 8, 28, 9, 10, 11, 12,
                                     16, 13, 14, 17, 18, 19, 20, 24, 25, 27, 26, 31, 34};
  EXPECT_EQ(ids, want);
  const TPgFileFormatInfo* tiff = FileFormatInfoByType(ioTIFF);
  // This has to be an ASSERT, since the lines below dereference the pointer.
  ASSERT_NE(tiff, nullptr);
  EXPECT_EQ(tiff->FullName, "TIFF Image");
  EXPECT_TRUE(tiff->InternalFormat);
  EXPECT_EQ(tiff->GetSuitableExtension(), "tiff");
  EXPECT_EQ(FileFormatExtension(ioTIFF, 1), "TIF");
  // An index without an extension yields an empty string, not an error.
  EXPECT_EQ(FileFormatExtension(ioTIFF, 5), "");
  EXPECT_EQ(FileFormatExtension(ioWIC, 0), "");
  EXPECT_EQ(FileFormatInfoByType(ioUnknown), nullptr);
  EXPECT_EQ(FileFormatInfoByType(ioBMPRAW)->GetSuitableExtension(), "");
  EXPECT_FALSE(FileFormatInfoByType(ioCUR)->WriteFunction);
  EXPECT_FALSE(FileFormatInfoByType(ioPS)->ReadFunction);
  // The lookup ignores case and accepts the extension with or without its dot. Comparing pointers
  // shows that the very same entry is found.
  EXPECT_EQ(FileFormatInfoByExtension(".Tif"), tiff);
  EXPECT_EQ(FileFormatInfoByExtension("g3n"), tiff);
  EXPECT_EQ(FileFormatInfoByExtension("xyz"), nullptr);
  // From here on the pointer tiff must not be used, because its entry has left the registry.
  UnregisterFileFormat(ioTIFF);
  EXPECT_EQ(FileFormatInfoByType(ioTIFF), nullptr);
  // Neither TIFF nor 9222 has an entry at this point, yet both count as able to hold several
  // pages. BMP is still registered and does not.
  EXPECT_TRUE(MultiPageWritable(ioTIFF));
  EXPECT_TRUE(MultiPageWritable(TIOFileType(9222)));
  EXPECT_FALSE(MultiPageWritable(ioBMP));
}

// What a document can be written as: TIFF and PDF for any number of
// pages, BMP for one; every other registered type is refused with its name, whatever
// its entry's write mark says, and a name of no known type is a TIFF.
TEST_F(RegistryTest, TypesThatCanHoldADocument) {
  auto names = [](int32_t Pages) {
    std::vector<std::string> out;
    for (const TPgFileFormatInfo* e : FileFormatsWriting(Pages)) out.push_back(e->FullName);
    return out;
  };
  EXPECT_EQ(names(3), (std::vector<std::string>{"TIFF Image", "Adobe PDF"}));
  EXPECT_EQ(names(1), (std::vector<std::string>{"TIFF Image", "Windows Bitmap", "Adobe PDF"}));
  EXPECT_TRUE(names(0).empty());
  // An empty Problem means the type can be written. Where there is a problem, Type is still
  // ioTIFF: two pages for x.BMP give both the message and TIFF as the type to use instead.
  struct TCase {
    const char* Name;
    int32_t Pages;
    const char* Problem;
    TIOFileType Type;
  };
  const TCase cases[] = {
      {"x.tif", 5, "", ioTIFF},
      {"x.bmp", 1, "", ioBMP},
      {"x.BMP", 2, "a Windows Bitmap file holds one page", ioTIFF},
      {"x.pdf", 7, "", ioPDF},
      {"x.gif", 1, "this system does not write GIF Image files", ioTIFF},
      {"x.ico", 1, "this system does not write Windows Icon files", ioTIFF},
      {"x.dcm", 1, "this system does not write DICOM Medical Image files", ioTIFF},
      {"x.ps", 1, "this system does not write PostScript files", ioTIFF},
      {"x.pcx", 1, "this system does not write PaintBrush files", ioTIFF},
      {"x.xyz", 3, "", ioTIFF},
      {"noextension", 3, "", ioTIFF},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(PgWriteTypeProblem(c.Name, c.Pages), c.Problem);
    EXPECT_EQ(PgDocumentWriteType(c.Name, c.Pages), c.Type);
  }
  // A plug-in that writes is taken to write one page.
  auto plugin = std::make_unique<TPgFileFormatInfo>();
  plugin->FileType = TIOFileType(5000);
  plugin->FullName = "Plug-in";
  plugin->Extensions = "PLG";
  // The body is empty because the function is never run here; having one set is what makes the
  // entry count as writable.
  plugin->WriteFunction = [](TPgStream&, TPgBitmap&, TIOParams&, TProgressRec&) {};
  TPgFileFormatRegistry::Instance().Register(std::move(plugin));
  // The plug-in was registered last, so it comes last in the list.
  EXPECT_EQ(names(1).back(), "Plug-in");
  EXPECT_EQ(PgWriteTypeProblem("x.plg", 2), "a Plug-in file holds one page");
}

TEST_F(RegistryTest, TypeFromExtension) {
  // The names probe how the extension is cut out: "peg" must not match as a part of "jpeg", a dot
  // in a directory name does not count, and a trailing dot leaves nothing to look up. AVI is
  // reported only when the caller allows it.
  struct TCase {
    const char* Name;
    bool AllowAVI;
    TIOFileType Want;
  } cases[] = {
      {"scan.TIF", false, ioTIFF},   {"a/b.c/page.fax", false, ioTIFF}, {"photo.jpg", false, ioJPEG},
      {"x.dib", false, ioBMP},       {"x.pdf", false, ioPDF},           {"x.dng", false, ioRAW},
      {"clip.avi", false, ioUnknown}, {"clip.avi", true, ioAVI},        {"x.peg", false, ioUnknown},
      {"x.iff", false, ioUnknown},   {"noext", false, ioUnknown},       {"dir.d/noext", false, ioUnknown},
      {"x.", false, ioUnknown},      {"x.heic", false, ioHEIF},         {"x.webp", false, ioWEBP},
  };
  for (const TCase& c : cases) EXPECT_EQ(FileTypeFromExtension(c.Name, c.AllowAVI), c.Want) << c.Name;

  // A plug-in type is found through the registry, unless asked not to.
  auto plugin = std::make_unique<TPgFileFormatInfo>();
  plugin->FileType = TIOFileType(9000);
  plugin->Extensions = "XYZ";
  plugin->ReadFunction = [](TPgStream&, TPgBitmap&, TIOParams&, bool, TProgressRec&) {};
  TPgFileFormatRegistry::Instance().Register(std::move(plugin));
  EXPECT_EQ(FileTypeFromExtension("a.xyz"), TIOFileType(9000));
  EXPECT_EQ(FileTypeFromExtension("a.xyz", false, false), ioUnknown);

  // The platform-imaging list wins over every built-in type.
  TPgFileFormatRegistry::Instance().PlatformImagingExtensions = "*.tif;*.JXR";
  EXPECT_EQ(FileTypeFromExtension("scan.tif"), ioWIC);
  // Patterns are matched against the whole extension, ignoring case. "*.tif" does not cover .tiff,
  // so that name falls through to the built-in type.
  EXPECT_EQ(FileTypeFromExtension("scan.tiff"), ioTIFF);
}

TEST_F(RegistryTest, ContentDetection) {
  // A 6-byte header (type 1, one image) and one 16-byte directory entry: 16 by 16, 32 bits, 40
  // bytes of data at offset 22 = 6 + 16. The data ends at 62, within the 64 bytes.
  Bytes ico = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0};
  ico.resize(64, 0);
  Bytes icoInside = ico;
  Put32(icoInside, 18, 10);  // the image would start inside the directory
  Bytes cur = ico;
  Put16(cur, 2, 2);
  // Targa has no signature at the start, so the header fields must be plausible: image type 2, 24
  // bits per pixel, 4 by 4 pixels.
  Bytes tga(18, 0);
  tga[2] = 2;
  tga[16] = 24;
  Put16(tga, 12, 4);
  Put16(tga, 14, 4);
  // After the signature comes a list of page offsets ended by zero. The one page starts at 12,
  // right behind the list; the second variant points to 1000 in a file of 40 bytes.
  Bytes dcx = {0xB1, 0x68, 0xDE, 0x3A, 12, 0, 0, 0, 0, 0, 0, 0};
  dcx.resize(40, 0);
  Bytes dcxOut = dcx;
  Put32(dcxOut, 4, 1000);
  Bytes wmf(18, 0);
  Put16(wmf, 0, 1);
  // The header size is counted in 16-bit words: 9 words are the 18 bytes of this buffer.
  Put16(wmf, 2, 9);
  Bytes emf(60, 0);
  Put32(emf, 0, 1);
  std::memcpy(&emf[40], " EMF", 4);
  Bytes psd = Text("8BPS", 26);
  // Photoshop fields are big-endian, so each value goes into the last byte of its field: version
  // 1, 3 channels, depth 8, colour mode 3 (RGB).
  psd[5] = 1, psd[13] = 3, psd[23] = 8, psd[25] = 3;
  // The two buffers bracket the search for the JPEG marker: FF D8 FF is found at offset 149 and no
  // longer at 150.
  Bytes jpegAt149(300, 0x20), jpegAt150(300, 0x20);
  for (auto [b, at] : {std::pair{&jpegAt149, 149}, std::pair{&jpegAt150, 150}})
    (*b)[size_t(at)] = 0xFF, (*b)[size_t(at) + 1] = 0xD8, (*b)[size_t(at) + 2] = 0xFF;
  Bytes dicom(200, 0);
  std::memcpy(&dicom[128], "DICM", 4);
  Bytes tiffDicom = Tiff(kPage);
  tiffDicom.resize(200, 0);
  // The TIFF directory ends at byte 50, so the marker at 128 leaves it intact. Both formats match,
  // and DICOM must win.
  std::memcpy(&tiffDicom[128], "DICM", 4);
  Bytes lyr = Text("PAGROVELAYERS", 20);
  lyr[13] = 2;
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0};

  // Several pairs fix a limit from both sides, such as GIF at 13 and 14 bytes or BMP at 14 and 15.
  // Files with the DNG version tag (50706) or colour filter array photometric (32803) are
  // well-formed TIFF but must not be reported as such.
  struct TCase {
    const char* Name;
    Bytes Data;
    TIOFileType Want;
  } cases[] = {
      {"stream header JFIF", Text(std::string("JFIF") + '\0', 13), ioJPEG},
      {"GIF of 13 bytes", Text("GIF89a", 13), ioUnknown},
      {"GIF of 14 bytes", Text("GIF89a", 14), ioGIF},
      {"PCX stream header", Text(std::string("PCX2") + '\0', 13), ioPCX},
      {"PCX file", [] { Bytes b(129, 0); b[0] = 0x0A; b[1] = 5; return b; }(), ioPCX},
      {"TIFF stream header", Text(std::string("TIFF") + '\0', 13), ioTIFF},
      {"TIFF", Tiff(kPage), ioTIFF},
      {"TIFF without ImageLength", Tiff({{256, 3, 1, 640}}), ioUnknown},
      {"DNG", Tiff({{256, 3, 1, 640}, {257, 3, 1, 480}, {50706, 1, 4, 0x00000101}}), ioUnknown},
      {"colour filter array", Tiff({{256, 3, 1, 640}, {257, 3, 1, 480}, {262, 3, 1, 32803}}), ioUnknown},
      {"HD Photo", Tiff({{48129, 4, 1, 0}, {48256, 4, 1, 0}, {48257, 4, 1, 0}, {48320, 4, 1, 0}, {48321, 4, 1, 0}}),
       ioHDP},
      {"TIFF with a DICOM marker", tiffDicom, ioDICOM},
      {"PNG", png, ioPNG},
      {"DICOM", dicom, ioDICOM},
      {"icon", ico, ioICO},
      {"icon image inside its directory", icoInside, ioUnknown},
      {"cursor", cur, ioCUR},
      {"Targa", tga, ioTGA},
      {"PGM with a comment", Text("P5\n# made by hand\n 12 7\n255\n", 40), ioPXM},
      {"PBM needs no maximum", Text("P4 8 8\n", 20), ioPXM},
      {"PPM without height", Text("P6 12 x", 20), ioUnknown},
      {"JPEG 2000", Bytes{0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A, 0, 0}, ioJP2},
      {"JPEG 2000 code stream", Bytes{0xFF, 0x4F, 0xFF, 0x51, 0, 0}, ioJ2K},
      {"AVI", Text(std::string("RIFF\x10\0\0\0AVI LIST", 16), 20), ioAVI},
      {"DCX", dcx, ioDCX},
      {"DCX page beyond the end", dcxOut, ioUnknown},
      {"metafile", wmf, ioWMF},
      {"enhanced metafile", emf, ioEMF},
      {"Photoshop", psd, ioPSD},
      {"layers", lyr, ioLYR},
      {"JPEG after 149 bytes", jpegAt149, ioJPEG},
      {"JPEG after 150 bytes", jpegAt150, ioUnknown},
      {"camera raw signature hides a JPEG", [] { Bytes b = Text("IIRO", 40); b[20] = 0xFF, b[21] = 0xD8, b[22] = 0xFF; return b; }(), ioUnknown},
      {"BMP", Text("BM", 15), ioBMP},
      {"BMP of 14 bytes", Text("BM", 14), ioUnknown},
      {"SVG", Text("<?xml version=\"1.0\"?>\n<svg width=\"1\"/>"), ioSVG},
      {"empty", Bytes{}, ioUnknown},
  };
  for (const TCase& c : cases) {
    TPgMemoryStream s;
    s.Write("xx", 2);  // detection starts where the stream stands
    s.Write(c.Data.data(), int64_t(c.Data.size()));
    s.Seek(2);
    EXPECT_EQ(DetectStreamFileType(s), c.Want) << c.Name;
    // Detection must put the stream back where it stood, so that a reader can start from the same
    // place.
    EXPECT_EQ(s.Position(), 2) << c.Name;
  }
}

TEST_F(RegistryTest, DetectionOfRealTiffAndPluginTry) {
  // A plug-in's content test is asked after the built-in tests.
  auto plugin = std::make_unique<TPgFileFormatInfo>();
  plugin->FileType = TIOFileType(9001);
  plugin->ReadFunction = [](TPgStream&, TPgBitmap&, TIOParams&, bool, TProgressRec&) {};
  plugin->TryFunction = [](TPgStream& s, TIOFileType) {
    char b[4] = {};
    // The length is checked first, so a stream shorter than four bytes is declined without
    // comparing.
    return s.Read(b, 4) == 4 && std::memcmp(b, "ZZZZ", 4) == 0;
  };
  TPgFileFormatRegistry::Instance().Register(std::move(plugin));
  EXPECT_EQ(Detect(Text("ZZZZ....")), TIOFileType(9001));
  EXPECT_EQ(Detect(Text("YYYY....")), ioUnknown);
}

TEST_F(RegistryTest, NamedFileWeighsContentAgainstExtension) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("pg-detect-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto write = [&](const char* name, const Bytes& b) {
    std::string p = (dir / name).string();
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return p;
  };
  std::string tiffAsJpg = write("page.jpg", Tiff(kPage));
  std::string tiffAsTif = write("page.tif", Tiff(kPage));
  std::string junkAsBmp = write("junk.bmp", Text("nothing to see here"));
  std::string icoAsCur = write("icon.cur", [] {
    Bytes b = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0};
    b.resize(64, 0);
    return b;
  }());
  std::string tiffAsDng = write("shot.dng", Tiff(kPage));

  EXPECT_EQ(DetectFileType(tiffAsJpg, pgdmPlain), ioTIFF);
  EXPECT_EQ(DetectFileType(tiffAsJpg, pgdmExtensionFallback), ioTIFF);
  // Strict mode wants content and extension to agree; TIFF content under a .jpg name gives
  // unknown.
  EXPECT_EQ(DetectFileType(tiffAsJpg, pgdmStrict), ioUnknown);
  EXPECT_EQ(DetectFileType(tiffAsTif, pgdmStrict), ioTIFF);
  EXPECT_EQ(DetectFileType(junkAsBmp, pgdmPlain), ioUnknown);
  // The extension decides only because the content matched nothing; the TIFF named page.jpg stays
  // TIFF in this same mode.
  EXPECT_EQ(DetectFileType(junkAsBmp, pgdmExtensionFallback), ioBMP);
  EXPECT_EQ(DetectFileType(junkAsBmp, pgdmStrict), ioUnknown);
  // The bytes are those of an icon, but icons and cursors are close enough that the extension
  // settles it, even in strict mode.
  EXPECT_EQ(DetectFileType(icoAsCur, pgdmStrict), ioCUR);
  // Camera raw files can be built like TIFF, so a .dng name turns TIFF content into raw.
  EXPECT_EQ(DetectFileType(tiffAsDng, pgdmPlain), ioRAW);
  EXPECT_EQ(DetectFileType("", pgdmPlain), ioUnknown);
  EXPECT_EQ(DetectFileType((dir / "missing.tif").string(), pgdmPlain), ioUnknown);
  // A directory is unknown, as is a missing file, even with the fallback to the extension.
  EXPECT_EQ(DetectFileType(dir.string(), pgdmExtensionFallback), ioUnknown);

  // A plug-in entry for the extension decides whatever the content says.
  auto plugin = std::make_unique<TPgFileFormatInfo>();
  plugin->FileType = TIOFileType(9002);
  plugin->Extensions = "JPG";
  plugin->ReadFunction = [](TPgStream&, TPgBitmap&, TIOParams&, bool, TProgressRec&) {};
  // The built-in JPEG entry goes first, leaving the plug-in as the entry for JPG.
  TPgFileFormatRegistry::Instance().Unregister(ioJPEG);
  TPgFileFormatRegistry::Instance().Register(std::move(plugin));
  EXPECT_EQ(DetectFileType(tiffAsJpg, pgdmPlain), TIOFileType(9002));
  fs::remove_all(dir);
}

// Every file of the shared test data is recognised by its content: TIFF
// files as TIFF, bitmaps as BMP. The exceptions: three TIFF files whose
// first directory cannot be read (libtiff refuses them too), a bitmap
// without file header, an OS/2 bitmap array ("BA"), and a bitmap holding a
// JPEG stream, which the JPEG marker test, coming before the BMP test,
// claims.
TEST_F(RegistryTest, SharedTestFilesAreRecognised) {
  namespace fs = std::filesystem;
  // Keyed by bare file name, without the folder. A file not listed here must have its folder's
  // type.
  const std::map<std::string, TIOFileType> exceptions = {
      {"pillow_oom-225817ca0f8c663be7ab4b9e717b02c661e66834.tif", ioUnknown},
      {"pillow_timeout-6646305047838720.tif", ioUnknown},
      {"pillow_seek_too_large.tif", ioUnknown},
      {"bmpsuite_q-rgb24jpeg.bmp", ioJPEG},
  };
  int files = 0;
  for (auto [folder, want] : {std::pair{"tiff", ioTIFF}, std::pair{"bmp", ioBMP}}) {
    // With an error code the iterator does not throw on a missing folder but yields no files. The
    // count after the loops turns that into a failure instead of a test that passes without
    // checking anything.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pgtest::TestData(folder), ec)) {
      std::string name = e.path().filename().string();
      auto x = exceptions.find(name);
      EXPECT_EQ(DetectFileType(e.path().string(), pgdmPlain), x == exceptions.end() ? want : x->second) << name;
      ++files;
    }
  }
  EXPECT_GT(files, 300);
}
