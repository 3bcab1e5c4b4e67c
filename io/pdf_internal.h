// Internal part of the PDF source (io/pdf_source.h): what a page is found
// to be (pdf_lift.cpp), the small TIFF a lifted page becomes, and the
// rendering of the other pages with poppler (pdf_render.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/source_file.h"
#include "io/tiff_page.h"

class QPDF;
class QPDFObjectHandle;

namespace poppler {
class document;
}

namespace pg {

/// One strip of a lifted page: an image stream's bytes, as stored in the
/// PDF (or decoded and compressed with Deflate, see TPgLiftPlan::Decoded).
struct TPgLiftStrip {
  std::vector<uint8_t> Data;
  uint32_t Rows = 0;
};

/// What a page is found to be: a page to render (RenderReason set), or the
/// TIFF page its images make, strip k being the k-th band from the top.
struct TPgLiftPlan {
  std::string RenderReason;
  double WidthPt = 0, HeightPt = 0;  ///< the page's box
  int Rotate = 0;                    ///< the page's /Rotate, clockwise, 0 90 180 270

  uint32_t Width = 0, Height = 0;
  uint16_t Compression = 1, Photometric = 1, SamplesPerPixel = 1, BitsPerSample = 8;
  uint16_t Predictor = 1;
  uint32_t RowsPerStrip = 0;
  bool HasT4 = false, HasT6 = false;
  uint32_t T4Options = 0;
  uint16_t SubsamplingH = 0, SubsamplingV = 0;  ///< YCbCr JPEG, 0: none
  std::vector<uint16_t> ColorMap;                ///< palette pages: red, green, blue, 2^bits each
  std::vector<uint8_t> Icc;
  double DpiX = 72, DpiY = 72;
  std::vector<TPgLiftStrip> Strips;
};

/// Looks at Page of Pdf (the caller holds the document's lock): its content,
/// its images and their placement. Either fills the TIFF side of Plan with
/// the image streams' bytes, or sets Plan.RenderReason ("text and vector
/// content", "an image mask", "JBIG2 data", ...). May throw qpdf's
/// exceptions on a damaged object.
void PgPlanPdfPage(QPDF& Pdf, QPDFObjectHandle& Page, TPgLiftPlan& Plan);

/// Plan's TIFF page appended to the scratch file File (Owner: the same file,
/// which the page keeps alive) and opened as a stored page; null with Error
/// set when it cannot be written or does not read as a page.
std::shared_ptr<const TPgTIFFPage> PgStoreLiftedPage(const TPgLiftPlan& Plan, TPgSourceFile& File,
                                                     std::shared_ptr<TPgSourceFile> Owner,
                                                     const TPgTIFFReadOptions& Options, std::string& Error);
/// A rendered page's pixels as a Deflate TIFF page in the scratch file.
std::shared_ptr<const TPgTIFFPage> PgStoreRenderedPage(TPgBitmap& Bitmap, int Dpi,
                                                       const std::shared_ptr<TPgSourceFile>& File,
                                                       const TPgTIFFReadOptions& Options, std::string& Error);

/// Renders the pages of one PDF with poppler. A poppler document renders
/// one page at a time, so each rendering takes a document of its own from
/// a pool (opened when none is free), and pages render on as many threads
/// as ask at once.
class TPgPdfRenderer {
 public:
  TPgPdfRenderer();
  ~TPgPdfRenderer();
  TPgPdfRenderer(const TPgPdfRenderer&) = delete;
  TPgPdfRenderer& operator=(const TPgPdfRenderer&) = delete;

  std::string Path;
  std::string Password;
  /// Page Index at Dpi into Bitmap: 24-bit RGB, or 8-bit grey when every
  /// pixel is grey. False with Error set.
  bool Render(int32_t Index, int Dpi, TPgBitmap& Bitmap, std::string& Error);

 private:
  std::unique_ptr<poppler::document> Take(std::string& Error);
  void Give(std::unique_ptr<poppler::document> Doc);

  std::mutex fLock;  ///< guards fFree
  std::vector<std::unique_ptr<poppler::document>> fFree;
};

}  // namespace pg
