// PDF files opened as documents. A page that is one image (or bands of
// one) is lifted: the stored TIFF page it becomes holds the image streams'
// bytes as its strips, decodes as the source page does, and PDF -> TIFF ->
// PDF gives the same image streams again. Other pages are rendered, with
// the reason; encrypted and damaged files open as stated.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

#if __has_include(<tiffio.h>)
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "io/document_file.h"
#include "io/multiio.h"
#include "io/pdf_source.h"
#include "io/thumblist.h"
#include "tiff/read/tiff_reader.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace pg;

using pgtest::HaveTool;
using pgtest::Shell;

// A source page to build and the coding expected after lifting. RowsPerStrip decides the banding
// of the 40-row page: 40 gives one strip, 16 gives three of 16, 16 and 8 rows. Want follows two
// members with defaults, so a table row has to spell those out to reach it.
struct TKind {
  const char* Name;
  uint16_t Compression, Photometric, Bits, Samples;
  uint32_t RowsPerStrip;
  // Written to the file for Group 3 pages alone; other rows leave it at 0.
  uint32_t T4Options = 0;
  uint16_t Predictor = 1;
  uint16_t Want;  ///< the lifted page's compression
};

// Every coding our writer carries as it is stored (and uncompressed rows,
// which it compresses with Flate): each comes back as that coding.
const TKind kKinds[] = {
    {"g4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1, 40, 0, 1, 4},
    {"g4_bands_minisblack", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISBLACK, 1, 1, 16, 0, 1, 4},
    {"g3_2d_fill", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, 1, 1, 40, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, 1, 3},
    {"g3_1d", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, 1, 1, 40, 0, 1, 3},
    {"mh", COMPRESSION_CCITTRLE, PHOTOMETRIC_MINISWHITE, 1, 1, 40, 0, 1, 2},
    {"jpeg_ycbcr", COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 8, 3, 40, 0, 1, 7},
    {"jpeg_grey_bands", COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 8, 1, 16, 0, 1, 7},
    {"lzw_rgb_predictor", COMPRESSION_LZW, PHOTOMETRIC_RGB, 8, 3, 16, 0, 2, 5},
    {"deflate_grey", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 8, 1, 40, 0, 1, 8},
    {"deflate_cmyk_predictor", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_SEPARATED, 8, 4, 40, 0, 2, 8},
    {"palette_lzw", COMPRESSION_LZW, PHOTOMETRIC_PALETTE, 8, 1, 40, 0, 1, 5},
    {"packbits_bilevel", COMPRESSION_PACKBITS, PHOTOMETRIC_MINISWHITE, 1, 1, 40, 0, 1, 32773},
    {"none_rgb", COMPRESSION_NONE, PHOTOMETRIC_RGB, 8, 3, 40, 0, 1, 8},
};

// A one-bit row of 72 pixels fills exactly 9 bytes, so it has no padding bits at its end.
constexpr uint32_t kW = 72, kH = 40;

// Writes the test page with libtiff, apart from the project's own writer. The result is false when
// the file cannot be opened or a row cannot be written, and callers assert on it.
bool MakeTIFF(const std::string& Path, const TKind& K) {
  TIFF* t = TIFFOpen(Path.c_str(), "w");
  if (t == nullptr) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, K.Bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, K.Samples);
  TIFFSetField(t, TIFFTAG_COMPRESSION, K.Compression);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, K.Photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, K.RowsPerStrip);
  // The two resolutions differ on purpose of the check on DpiX and DpiY later: an exchange of the
  // axes on the way through PDF would show as 100 by 200.
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0f);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0f);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // This option, the predictor and the JPEG settings belong to libtiff's codecs, which make them
  // known when the compression is set. They therefore have to follow TIFFTAG_COMPRESSION.
  if (K.Compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, K.T4Options);
  if (K.Predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, K.Predictor);
  std::vector<uint16_t> map[3];
  if (K.Photometric == PHOTOMETRIC_PALETTE) {
    // TIFF colour maps hold 16-bit values. Multiplying by 257 repeats the byte in both halves, so
    // 255 becomes 65535. The three ramps differ, which gives the indexes distinct colours: index
    // 40 is red 40, green 215 and blue 280 % 256 = 24.
    for (int i = 0; i < 256; ++i) {
      map[0].push_back(uint16_t(i * 257));
      map[1].push_back(uint16_t((255 - i) * 257));
      map[2].push_back(uint16_t((i * 7 % 256) * 257));
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  if (K.Compression == COMPRESSION_JPEG) {
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
    // With this mode libtiff takes RGB rows and converts them itself; otherwise the rows below
    // would have to be supplied as YCbCr.
    if (K.Photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  // Bits are rounded up to whole bytes: one bit per pixel needs (72 + 7) / 8 = 9 bytes, RGB 216
  // and CMYK 288.
  std::vector<uint8_t> row(size_t((kW * K.Bits * K.Samples + 7) / 8));
  for (uint32_t y = 0; y < kH; ++y) {
    // The one-bit branch only sets bits, so marks of the row before would stay without this
    // clearing.
    std::fill(row.begin(), row.end(), 0);
    for (uint32_t x = 0; x < kW; ++x) {
      if (K.Bits == 1) {
        // A pattern of 5 by 3 pixel cells with a solid block at the lower right. The leftmost
        // pixel is the highest bit: x = 15 in row 0 sets 0x80 >> 7 = 0x01 in byte 1. Whether a set
        // bit is black depends on the photometric value.
        if (((x / 5 + y / 3) % 3 == 0) || (x > 50 && y > 20)) row[x / 8] |= uint8_t(0x80 >> (x % 8));
      } else {
        // The samples stay within a byte: the first reaches 71 * 3 + 39 = 252, the second 180 + 39
        // = 219, and the later ones fall to 255 - 39 * 5 = 60.
        for (uint16_t c = 0; c < K.Samples; ++c)
          row[x * K.Samples + c] = uint8_t(c == 0 ? x * 3 + y : c == 1 ? (x / 9 % 2) * 180 + y : 255 - y * 5);
      }
    }
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) {
      TIFFClose(t);
      return false;
    }
  }
  TIFFClose(t);
  return true;
}

// The raw (not decoded) streams of page Page's images, in the order of
// their names' numbers (this system's writer names the bands from the top).
std::vector<std::vector<uint8_t>> ImageStreams(const std::string& Pdf, int Page = 0, const char* Password = nullptr) {
  // The file is read with qpdf directly, so the expected streams do not depend on the PDF reader
  // under test. A null password opens a file that needs none.
  QPDF q;
  q.setSuppressWarnings(true);
  q.processFile(Pdf.c_str(), Password);
  // A page number outside the document makes at() throw, which ends the test as a failure.
  QPDFPageObjectHelper page = QPDFPageDocumentHelper(q).getAllPages().at(size_t(Page));
  std::map<std::string, QPDFObjectHandle> images = page.getImages();
  std::vector<std::pair<int, std::vector<uint8_t>>> out;
  for (auto& [name, image] : images) {
    // The map orders names as text, which would put Im10 before Im2 and mix up the bands. The
    // number is taken from the first digit on, so Im10 sorts as 10; a name without digits counts
    // as 0.
    const size_t digits = name.find_first_of("0123456789");
    const int n = digits == std::string::npos ? 0 : std::stoi(name.substr(digits));
    // Raw means before the stream's filters are undone. In an encrypted file qpdf has already
    // decrypted these bytes, which lets the password test compare them with those of the plain
    // file.
    auto raw = image.getRawStreamData();
    out.emplace_back(n, std::vector<uint8_t>(raw->getBuffer(), raw->getBuffer() + raw->getSize()));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::vector<uint8_t>> streams;
  for (auto& [n, bytes] : out) streams.push_back(std::move(bytes));
  return streams;
}

// The strips of a stored TIFF page, as bytes of its file.
std::vector<std::vector<uint8_t>> Strips(const TPgTIFFPage& Page, TTIFFPageHeader& Header) {
  // Header is filled for the caller as well. If it cannot be read the result is an empty list,
  // which then differs from the image streams it is compared with.
  auto stream = Page.File()->NewStream();
  std::string error;
  std::vector<std::vector<uint8_t>> strips;
  if (!Page.ReadHeader(*stream, Header, error)) return strips;
  // The strip offsets count from the start of the TIFF data, which need not be the start of the
  // stream, so the base is added before seeking.
  const int64_t base = Page.Source()->Index.StreamBase();
  for (size_t k = 0; k < Header.StripOffsets.size(); ++k) {
    std::vector<uint8_t> s(size_t(Header.StripByteCounts[k]));
    stream->Seek(base + Header.StripOffsets[k]);
    stream->Read(s.data(), int64_t(s.size()));
    strips.push_back(std::move(s));
  }
  return strips;
}

// Equality means the same size, pixel format and row bytes; palettes and resolutions take no part.
// The bytes are compared row by row, over the length PgRowLen gives for the width.
bool SameBitmaps(const TPgBitmap& A, const TPgBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height() || A.PixelFormat() != B.PixelFormat()) return false;
  const size_t row = size_t(PgRowLen(A.Width(), A.BitCount(), 8));
  for (int y = 0; y < A.Height(); ++y)
    if (std::memcmp(A.Scanline(y), B.Scanline(y), row) != 0) return false;
  return true;
}

// Gives the tests a scratch directory that is made before a test and removed after it. The process
// id in its name keeps test programs running at the same time out of each other's files.
class PdfReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = fs::temp_directory_path() / ("pg-pdfread-" + std::to_string(::getpid()));
    fs::create_directories(fDir);
  }
  void TearDown() override {
    // The overload with an error code reports a failed removal there instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(fDir, ec);
  }
  std::string Path(const std::string& Name) const { return (fDir / Name).string(); }
  // Source opened as a document and saved as Out (the type from its name).
  static void Convert(const std::string& Source, const std::string& Out, const std::string& Password = {}) {
    // A failed ASSERT leaves this helper but not the test that called it, so the caller runs on
    // and may report further failures about the file that was not written.
    TPgThumbList doc;
    TPgDocumentHooks hooks;
    hooks.Password = Password;
    TPgFailure f;
    ASSERT_TRUE(PgOpenDocument(doc, Source, f, hooks)) << Source << ": " << f.Text();
    ASSERT_TRUE(PgSaveDocument(doc, Out, f)) << Out << ": " << f.Text();
  }
  // ASSERT needs a function that returns void, so a failed open is recorded with EXPECT and a null
  // source comes back. Callers assert on the source before using it.
  static std::shared_ptr<TPgPdfSource> Open(const std::string& Pdf, const std::string& Password = {}, int Dpi = 0) {
    TPgPdfOpenOptions o;
    o.Password = Password;
    o.Dpi = Dpi;
    TPgFailure f;
    auto s = TPgPdfSource::Open(Pdf, o, f);
    EXPECT_TRUE(s) << f.Text();
    return s;
  }
  // Page 0 of Pdf is lifted: its strips are the image streams, and a trip
  // through TIFF back to PDF gives the same streams.
  void ExpectLifted(const std::string& Pdf, uint16_t Compression, const std::string& Name) {
    // Two checks of the same streams: first the lifted page's strips against them, in number and
    // order as well as bytes, then the streams of a PDF made by way of a TIFF file. An empty
    // render reason is how a page says it was lifted.
    auto source = Open(Pdf);
    ASSERT_TRUE(source);
    TPgPdfPage page(source, 0);
    EXPECT_EQ(page.RenderReason(), "");
    auto tiff = page.StoredTIFFPage();
    ASSERT_TRUE(tiff);
    TTIFFPageHeader header;
    const auto strips = Strips(*tiff, header);
    EXPECT_EQ(header.Compression, Compression);
    const auto streams = ImageStreams(Pdf);
    EXPECT_EQ(strips, streams) << "the strips are not the image streams";
    Convert(Pdf, Path(Name + ".back.tif"));
    Convert(Path(Name + ".back.tif"), Path(Name + ".back.pdf"));
    EXPECT_EQ(ImageStreams(Path(Name + ".back.pdf")), streams) << "PDF -> TIFF -> PDF changed the image streams";
  }
  fs::path fDir;
};

class PdfReadKindTest : public PdfReadTest, public ::testing::WithParamInterface<TKind> {};

// The table row is written as TIFF, saved as PDF and read back from there. The PDF's page is then
// decoded and set against a decode of the TIFF itself, so the stream checks and the pixel checks
// are independent.
TEST_P(PdfReadKindTest, OurPageIsLiftedAsStoredAndDecodesAsItsSource) {
  const TKind& k = GetParam();
  const std::string tif = Path(std::string(k.Name) + ".tif"), pdf = Path(std::string(k.Name) + ".pdf");
  ASSERT_TRUE(MakeTIFF(tif, k));
  Convert(tif, pdf);
  ExpectLifted(pdf, k.Want, k.Name);
  // The pixels and the resolution are the source page's.
  TPgThumbList a, b;
  TPgFailure f;
  ASSERT_TRUE(PgOpenDocument(a, tif, f));
  ASSERT_TRUE(PgOpenDocument(b, pdf, f));
  TPgBitmap want, got;
  ASSERT_TRUE(a.CopyToPgBitmap(0, want));
  ASSERT_TRUE(b.CopyToPgBitmap(0, got));
  // Exact equality is asked of the JPEG rows too. It holds because the coded data is carried over
  // and not compressed a second time.
  EXPECT_TRUE(SameBitmaps(want, got));
  EXPECT_EQ(b.MIO().Params(0)->DpiX(), 200);
  EXPECT_EQ(b.MIO().Params(0)->DpiY(), 100);
  EXPECT_EQ(b.Frames().FrameNote(0), "");
}

// The row's Name becomes part of the test's name and of its file names, so it has to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, PdfReadKindTest, ::testing::ValuesIn(kKinds),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// What other tools write: img2pdf's JPEG (DCT as it is) and PNG (Flate with
// a PNG predictor, decoded and kept losslessly), tiff2pdf's G4 page.
TEST_F(PdfReadTest, OtherWritersPagesAreLifted) {
  // The three tools are needed together; if one is absent the whole test is skipped, including the
  // parts the others could serve.
  for (const char* tool : {"img2pdf", "tiff2pdf", "convert"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  int status = 0;
  const std::string jpg = Path("photo.jpg"), png = Path("photo.png"), g4 = Path("fax.tif"), rgb = Path("rgb.tif");
  Shell("convert -size 61x47 gradient:red-blue -quality 85 " + jpg, status);
  ASSERT_EQ(status, 0);
  // The table's last row is the uncompressed RGB page and its first the Group 4 page. These tests
  // pick them by position, so moving those rows changes what is tested.
  ASSERT_TRUE(MakeTIFF(rgb, kKinds[std::size(kKinds) - 1]));
  Shell("convert " + rgb + " " + png, status);
  ASSERT_EQ(status, 0);
  TKind fax = kKinds[0];
  ASSERT_TRUE(MakeTIFF(g4, fax));
  Shell("img2pdf " + jpg + " -o " + Path("jpg.pdf"), status);
  ASSERT_EQ(status, 0);
  Shell("img2pdf " + png + " -o " + Path("png.pdf"), status);
  ASSERT_EQ(status, 0);
  Shell("tiff2pdf -o " + Path("g4.pdf") + " " + g4, status);
  ASSERT_EQ(status, 0);
  // The numbers are TIFF compression codes, as in the Want column: 7 is JPEG and 4 is fax Group 4.
  ExpectLifted(Path("jpg.pdf"), 7, "jpg");
  ExpectLifted(Path("g4.pdf"), 4, "g4");
  // The PNG's samples, not its stream: decoded once, then kept as stored.
  auto source = Open(Path("png.pdf"));
  ASSERT_TRUE(source);
  TPgPdfPage page(source, 0);
  EXPECT_EQ(page.RenderReason(), "");
  ASSERT_TRUE(page.StoredTIFFPage());
  // The stream comparison of ExpectLifted does not suit this page, since its rows are decoded and
  // coded anew. Pixels are compared instead, after PDF to TIFF, to PDF and to TIFF again, with the
  // RGB page the PNG was made from.
  Convert(Path("png.pdf"), Path("png.back.tif"));
  Convert(Path("png.back.tif"), Path("png.back.pdf"));
  Convert(Path("png.back.pdf"), Path("png.again.tif"));
  TPgThumbList a, b;
  TPgFailure f;
  ASSERT_TRUE(PgOpenDocument(a, rgb, f));
  ASSERT_TRUE(PgOpenDocument(b, Path("png.again.tif"), f));
  TPgBitmap want, got;
  ASSERT_TRUE(a.CopyToPgBitmap(0, want));
  ASSERT_TRUE(b.CopyToPgBitmap(0, got));
  EXPECT_TRUE(SameBitmaps(want, got));
}

// A page of text: rendered at the chosen resolution, with the reason, and
// about as pdftoppm renders it.
TEST_F(PdfReadTest, TextPageIsRenderedWithTheReason) {
  if (!HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  const std::string pdf = Path("text.pdf");
  {
    // The block ends the life of the writer and its document before the file is opened for
    // reading.
    QPDF q;
    q.emptyPDF();
    QPDFObjectHandle font = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
    resources.getKey("/Font").replaceKey("/F1", font);
    // The box is in points, 72 to the inch: 144 by 72 is 2 by 1 inches, which gives 200 by 100
    // pixels at 100 dpi.
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 144 72] >>");
    page.replaceKey("/Resources", resources);
    // The content has a word and a stroked diagonal, so both halves of the reason "text and vector
    // content" apply.
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, "BT /F1 30 Tf 10 25 Td (Pagrove) Tj ET 0 0 m 144 72 l S"));
    QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
    QPDFWriter w(q, pdf.c_str());
    w.write();
  }
  auto source = Open(pdf, {}, 100);
  ASSERT_TRUE(source);
  TPgPdfPage page(source, 0);
  EXPECT_EQ(page.RenderReason(), "text and vector content");
  EXPECT_EQ(page.Note(), "rendered at 100 dpi: text and vector content");
  EXPECT_FALSE(page.StoredTIFFPage());
  TPgBitmap b;
  TPgFailure f;
  ASSERT_TRUE(page.Decode(b, f)) << f.Text();
  EXPECT_EQ(b.Width(), 200);
  EXPECT_EQ(b.Height(), 100);
  ASSERT_EQ(b.PixelFormat(), pg8g);  // black on white: a grey frame
  int status = 0;
  // pdftoppm adds the page number to the given name, hence ref-1.pgm, and -gray makes it a PGM
  // with one byte per pixel.
  Shell("pdftoppm -r 100 -gray " + pdf + " " + Path("ref"), status);
  ASSERT_EQ(status, 0);
  std::ifstream in(Path("ref-1.pgm"), std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  // One whitespace byte stands between the PGM header and the samples. Left unread it would become
  // the first sample and shift the picture by a pixel.
  in.get();
  ASSERT_EQ(w, b.Width());
  ASSERT_EQ(h, b.Height());
  std::vector<uint8_t> ref(size_t(w) * size_t(h));
  in.read(reinterpret_cast<char*>(ref.data()), std::streamsize(ref.size()));
  double diff = 0;
  int64_t ink = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Two renderers smooth edges differently, so the average difference is limited, not each
      // pixel. Over 200 * 100 = 20000 pixels the limit of 4.0 allows a sum of 80000 grey steps.
      const int got = b.Scanline(y)[x], want = ref[size_t(y) * size_t(w) + size_t(x)];
      diff += std::abs(got - want);
      ink += got < 128;
    }
  EXPECT_GT(ink, 500);  // the text is there
  EXPECT_LT(diff / (w * h), 4.0);

  // In a document the frame says why it was rendered.
  TPgThumbList doc;
  // This open sets no resolution, so only the start of the note is checked; rfind with position 0
  // tests for a prefix.
  ASSERT_TRUE(PgOpenDocument(doc, pdf, f));
  EXPECT_EQ(doc.Frames().FrameNote(0).rfind("rendered at ", 0), 0u);
  EXPECT_FALSE(doc.Frames().StoredPage(0));

  // A save over the file (another file renamed to its name) leaves the
  // opened one to render from.
  std::ofstream(Path("other.pdf"), std::ios::binary) << "%PDF-1.4\n";
  // After the rename the path leads to a file with a bare header. The source opened earlier has to
  // go on with the file it already holds; reading by name again could not give the same picture.
  fs::rename(Path("other.pdf"), pdf);
  TPgBitmap again;
  ASSERT_TRUE(TPgPdfPage(source, 0).Decode(again, f)) << f.Text();
  EXPECT_TRUE(SameBitmaps(b, again));
}

// Pages made by hand, one trait each: what a page is lifted as, or why it
// is rendered.
struct THandMade {
  const char* Name;
  const char* Image;    ///< the image's dictionary (Width 8, Height 4 and the stream come with it)
  const char* Content;  ///< the page's content (MediaBox [0 0 80 40])
  // Degrees clockwise, as PDF's /Rotate counts them; 0 leaves the key out of the page.
  int Rotate;
  const char* Reason;   ///< empty: lifted
  // The TIFF code expected of a lifted page. Rows with a reason put 0 here, and it is not compared
  // because the test returns before that.
  uint16_t Compression;
};

// The test also searches the Image text to decide how to build the data, so its spelling matters:
// RGB or ICC gives three samples per pixel, "Predictor 15" adds the row tags and /FlateDecode
// compresses. In Content, "80 0 0 40 0 0 cm" stretches the image over the whole MediaBox, and the
// rendered rows mostly depart from that or from a plain image.
const THandMade kHandMade[] = {
    {"gray_none", "/ColorSpace /DeviceGray /BitsPerComponent 8", "q 80 0 0 40 0 0 cm /Im0 Do Q", 0, "", 1},
    {"icc_rgb_flate", "/ColorSpace [/ICCBased 9 0 R] /BitsPerComponent 8 /Filter /FlateDecode",
     "q 80 0 0 40 0 0 cm /Im0 Do Q", 0, "", 8},
    {"png_predictor", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 /Columns 8 >>",
     "q 80 0 0 40 0 0 cm /Im0 Do Q", 0, "", 8},
    {"turned", "/ColorSpace /DeviceGray /BitsPerComponent 8", "q 80 0 0 40 0 0 cm /Im0 Do Q", 90, "", 1},
    {"clip_of_the_page", "/ColorSpace /DeviceGray /BitsPerComponent 8",
     "q 0 0 80 40 re W n 80 0 0 40 0 0 cm /Im0 Do Q", 0, "", 1},
    {"mask", "/ImageMask true /BitsPerComponent 1", "q 80 0 0 40 0 0 cm /Im0 Do Q", 0, "an image mask", 0},
    {"jpx", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /JPXDecode", "q 80 0 0 40 0 0 cm /Im0 Do Q", 0,
     "JPEG 2000 data", 0},
    {"small", "/ColorSpace /DeviceGray /BitsPerComponent 8", "q 40 0 0 20 10 10 cm /Im0 Do Q", 0,
     "an image that does not fill the page", 0},
    {"side_by_side", "/ColorSpace /DeviceGray /BitsPerComponent 8",
     "q 40 0 0 40 0 0 cm /Im0 Do Q q 40 0 0 40 40 0 cm /Im0 Do Q", 0, "several images", 0},
    {"mirrored", "/ColorSpace /DeviceGray /BitsPerComponent 8", "q -80 0 0 40 80 0 cm /Im0 Do Q", 0,
     "a transform other than scale and translate", 0},
    {"text_over_image", "/ColorSpace /DeviceGray /BitsPerComponent 8",
     "q 80 0 0 40 0 0 cm /Im0 Do Q BT /F1 9 Tf 5 5 Td (x) Tj ET", 0, "text", 0},
    {"lab", "/ColorSpace [/Lab << /WhitePoint [0.95 1 1.09] >>] /BitsPerComponent 8",
     "q 80 0 0 40 0 0 cm /Im0 Do Q", 0, "a Lab colour space", 0},
};

class PdfHandMadeTest : public PdfReadTest, public ::testing::WithParamInterface<THandMade> {};

// Builds a one-page file from the row with qpdf and asks the page what it became. Rendered pages
// are checked for their reason alone and are not decoded here, so their data need not be valid:
// the jpx row holds plain bytes.
TEST_P(PdfHandMadeTest, PageIsLiftedOrRenderedForItsReason) {
  const THandMade& k = GetParam();
  const std::string pdf = Path(std::string(k.Name) + ".pdf");
  {
    QPDF q;
    q.emptyPDF();
    const std::string entries = k.Image;
    const bool rgb = entries.find("RGB") != std::string::npos || entries.find("ICC") != std::string::npos;
    const bool png = entries.find("Predictor 15") != std::string::npos;
    std::string data;
    for (int y = 0; y < 4; ++y) {
      if (png) data += char(1);  // each row a PNG "sub" row
      // A grey image gets 8 * 4 = 32 bytes, an RGB one 96, and the PNG one 4 * 25 = 100 with its
      // tags. Sums above 255 keep their low byte: 23 * 9 + 3 * 40 = 327 is stored as 71.
      for (int x = 0; x < 8 * (rgb ? 3 : 1); ++x) data += char(x * 9 + y * 40);
    }
    if (entries.find("/FlateDecode") != std::string::npos) {
      // compressBound gives room for the worst case and compress2 puts the real length in n. The
      // string is cut to it so that no filler follows the compressed data in the stream.
      uLongf n = compressBound(uLong(data.size()));
      std::string z(n, '\0');
      compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), 6);
      data = z.substr(0, n);
    }
    QPDFObjectHandle icc = q.makeIndirectObject(QPDFObjectHandle::newStream(&q, std::string(128, 'p')));
    icc.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
    std::string dict = "<< /Type /XObject /Subtype /Image /Width 8 /Height 4 " + entries + " >>";
    // The table cannot know the profile's object number, so its "9 0 R" is five characters to be
    // replaced. This has to happen before the text is parsed, when the reference is bound to an
    // object of q.
    if (const size_t ref = dict.find("9 0 R"); ref != std::string::npos)
      dict.replace(ref, 5, std::to_string(icc.getObjectID()) + " 0 R");
    QPDFObjectHandle parsed = QPDFObjectHandle::parse(&q, dict);
    QPDFObjectHandle image = QPDFObjectHandle::newStream(&q);
    // The dictionary goes in before the data, because setting the data also enters its length
    // there. A row without a filter or parameters passes on the null objects getKey returns for
    // absent keys.
    image.replaceDict(parsed);
    // The bytes as given, under the dictionary's own filter and parameters.
    image.replaceStreamData(data, parsed.getKey("/Filter"), parsed.getKey("/DecodeParms"));
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /XObject << >> /Font << >> >>");
    resources.getKey("/XObject").replaceKey("/Im0", image);
    resources.getKey("/Font").replaceKey(
        "/F1", q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")));
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 80 40] >>");
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, k.Content));
    if (k.Rotate != 0) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(k.Rotate));
    QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
    QPDFWriter w(q, pdf.c_str());
    // By default qpdf would compress plain streams with Flate. With this and the decode level
    // below, the uncompressed rows reach the reader as they are, and their expected code 1 holds.
    w.setCompressStreams(false);
    w.setDecodeLevel(qpdf_dl_none);
    w.write();
  }
  auto source = Open(pdf);
  ASSERT_TRUE(source);
  TPgPdfPage page(source, 0);
  EXPECT_EQ(page.RenderReason(), k.Reason);
  auto tiff = page.StoredTIFFPage();
  EXPECT_EQ(bool(tiff), std::string(k.Reason).empty());
  if (!tiff) return;
  TTIFFPageHeader header;
  // Called for the header it fills; the strips themselves are not looked at.
  Strips(*tiff, header);
  EXPECT_EQ(header.Compression, k.Compression);
  // One quarter turn clockwise, which /Rotate 90 asks for, equals three the other way. The stored
  // rows stay as they are and the turn is kept beside them.
  EXPECT_EQ(tiff->Turns(), k.Rotate == 90 ? 3 : 0);
  TIOParams p;
  ASSERT_TRUE(page.ReadParams(p));
  // 80 points are 80 / 72 inch, so 8 pixels make 7.2 dpi, kept as 7. The height gives the same, 4
  // pixels over 40 points, so the turned page needs no value of its own.
  EXPECT_EQ(p.DpiX(), 7);  // 8 pixels over 80 points
  if (std::string(k.Name) == "icc_rgb_flate") {
    EXPECT_NE(p.InputICCProfileOpt(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, PdfHandMadeTest, ::testing::ValuesIn(kHandMade),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Two refusals are told apart by the password given: an empty one is asked for, another is called
// wrong. Both have the kind Password, so a caller can prompt again, and both leave the document
// without pages.
TEST_F(PdfReadTest, EncryptedFileOpensWithItsPasswordOnly) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const std::string tif = Path("g4.tif"), pdf = Path("plain.pdf"), enc = Path("secret.pdf");
  ASSERT_TRUE(MakeTIFF(tif, kKinds[0]));
  Convert(tif, pdf);
  int status = 0;
  Shell("qpdf --encrypt user owner 256 -- " + pdf + " " + enc, status);
  ASSERT_EQ(status, 0);
  struct {
    const char* Password;
    const char* Detail;
  } cases[] = {{"", "a password is needed"}, {"wrong", "the password is wrong"}};
  for (const auto& c : cases) {
    TPgThumbList doc;
    TPgDocumentHooks hooks;
    hooks.Password = c.Password;
    TPgFailure f;
    EXPECT_FALSE(PgOpenDocument(doc, enc, f, hooks)) << c.Password;
    EXPECT_EQ(f.Kind, TPgFailureKind::Password) << c.Password;
    EXPECT_EQ(f.Detail, c.Detail);
    EXPECT_EQ(doc.ImageCount(), 0);
  }
  // With it, the page is lifted from the decrypted streams.
  Convert(enc, Path("open.tif"), "user");
  // The TIFF in between carries no encryption, and the PDF made from it opens here without a
  // password.
  EXPECT_EQ(ImageStreams(enc, 0, "user"), ImageStreams(pdf));
  Convert(Path("open.tif"), Path("open.pdf"));
  EXPECT_EQ(ImageStreams(Path("open.pdf")), ImageStreams(pdf));
}

TEST_F(PdfReadTest, DamagedFileIsRepairedOrRefusedWithTheReason) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const std::string tif = Path("g4.tif"), pdf = Path("whole.pdf");
  ASSERT_TRUE(MakeTIFF(tif, kKinds[0]));
  Convert(tif, pdf);
  int status = 0;
  // Without object streams qpdf writes the classic cross-reference table, whose words "xref" and
  // "trailer" can be found in the file's text.
  Shell("qpdf --object-streams=disable " + pdf + " " + Path("classic.pdf"), status);
  ASSERT_EQ(status, 0);
  std::ifstream in(Path("classic.pdf"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The cross-reference table blanked out: qpdf finds the objects again.
  const size_t xref = bytes.rfind("\nxref"), trailer = bytes.rfind("trailer");
  // The search includes the line break before the word because the last "xref" in a PDF is the
  // tail of "startxref", which would be found first from the end.
  ASSERT_NE(xref, std::string::npos);
  ASSERT_LT(xref, trailer);
  // Blanks of the same length keep the other objects at their byte offsets, so the table is the
  // one thing destroyed. The trailer stays readable.
  bytes.replace(xref + 1, trailer - xref - 1, std::string(trailer - xref - 1, ' '));
  std::ofstream(Path("cut.pdf"), std::ios::binary) << bytes;
  auto source = Open(Path("cut.pdf"));
  ASSERT_TRUE(source);
  // An assertion, because the next line takes the first warning. The repair is reported as a
  // warning and not as a failure, and the page is still lifted.
  ASSERT_FALSE(source->Warnings().empty());
  EXPECT_EQ(source->Warnings()[0].rfind("repaired: ", 0), 0u) << source->Warnings()[0];
  EXPECT_EQ(source->PageCount(), 1);
  EXPECT_EQ(TPgPdfPage(source, 0).RenderReason(), "");
  // A header and nothing a repair can find pages in.
  std::ofstream(Path("empty.pdf"), std::ios::binary) << "%PDF-1.7\n%nothing here\n";
  TPgFailure f;
  TPgThumbList doc;
  EXPECT_FALSE(PgOpenDocument(doc, Path("empty.pdf"), f));
  // The kind is fixed while the detail is only required to say something, so its wording may
  // change without touching this test.
  EXPECT_EQ(f.Kind, TPgFailureKind::Damaged);
  EXPECT_FALSE(f.Detail.empty());
}

}  // namespace

#endif
