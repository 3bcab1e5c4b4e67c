// A PDF document as the source of a document's frames. Opening reads the
// cross-reference table and the page tree, and nothing of any page; each
// page is looked at when its frame first needs it:
//
// - A page that is one image covering the page (or images stacked as bands
//   of one, as scanners, img2pdf, tiff2pdf and this system's PDF writer make
//   them) is lifted: its image streams become the strips of a small TIFF of
//   their own (CCITT, JPEG, LZW and Deflate with or without predictor 2,
//   PackBits, uncompressed), kept in a scratch file beside the document, so
//   that the page is a stored TIFF page like any other and a save copies its
//   bytes as they are. Streams whose coding TIFF cannot hold as it is (PNG
//   predictors, several filters) are decoded and kept losslessly.
// - Any other page is rendered with poppler at the document's resolution,
//   and its frame says why (Note()).
//
// qpdf is not safe on several threads at once: every call into it holds the
// source's lock; poppler renders under a lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/failure.h"
#include "io/frame_list.h"
#include "io/frame_store.h"
#include "io/multiparams.h"
#include "io/tiff_page.h"

namespace pg {

struct TPgPdfOpenOptions {
  /// The user (or owner) password of an encrypted file; empty for none.
  std::string Password;
  /// Resolution of rendered pages; 0 takes PgGlobalSettings().PdfRenderDpi.
  int Dpi = 0;
  /// How the lifted pages are read (as stored TIFF pages).
  TPgTIFFReadOptions ReadOptions = PgNativeReadOptions();
};

class TPgPdfSource {
 public:
  /// Opens Path: null with Failure set when it cannot be read (NoSuchFile),
  /// holds no PDF (NotAnImage), is encrypted and the password is missing or
  /// wrong (Password: "a password is needed", "the password is wrong"), or
  /// is damaged beyond qpdf's repair (Damaged, with qpdf's reason). A file
  /// qpdf repaired opens with Warnings() saying so.
  static std::shared_ptr<TPgPdfSource> Open(const std::string& Path, const TPgPdfOpenOptions& Options,
                                            TPgFailure& Failure);
  ~TPgPdfSource();
  TPgPdfSource(const TPgPdfSource&) = delete;
  TPgPdfSource& operator=(const TPgPdfSource&) = delete;

  const std::string& Path() const;
  int32_t PageCount() const;
  int Dpi() const;
  /// What the open had to repair ("repaired: ..."), one line each.
  const std::vector<std::string>& Warnings() const;

  struct TImpl;

 private:
  TPgPdfSource();
  friend class TPgPdfPage;
  std::unique_ptr<TImpl> fImpl;
};

class TPgPdfPage final : public TPgImageSource, public TPgParamsSource {
 public:
  TPgPdfPage(std::shared_ptr<TPgPdfSource> Source, int32_t Index);

  /// Pages First .. First + Count - 1 of Source as frame sources (appended).
  static void MakeBatch(const std::shared_ptr<TPgPdfSource>& Source, int32_t First, int32_t Count,
                        std::vector<TPgPageSource>& Pages);

  int32_t Index() const { return fIndex; }
  const std::shared_ptr<TPgPdfSource>& Source() const { return fSource; }

  TPgImageShape Shape() const override;
  bool Decode(TPgBitmap& Bitmap, TPgFailure& Failure) const override;
  std::string Damage() const override;
  std::shared_ptr<const TPgTIFFPage> StoredTIFFPage() const override;
  std::string Note() const override;
  /// The record of the lifted TIFF page (its compression, photometric and
  /// resolution), or of the rendered page (24-bit RGB or 8-bit grey at the
  /// rendering's resolution), named after the PDF and its page.
  bool ReadParams(TIOParams& Params) const override;
  bool ReadParams(TIOParams& Params, std::string& Error) const;

  /// The page as a stored TIFF page in every case: the lifted page, or the
  /// rendered pixels stored with Deflate in the scratch file (for commands
  /// that take pages as stored: convert, split, merge). Null with Failure
  /// set when the page cannot be had.
  std::shared_ptr<const TPgTIFFPage> AsTIFFPage(TPgFailure& Failure) const;

  /// Why the page is rendered ("text and vector content"), empty for a
  /// lifted page. Looks at the page when that was not done yet.
  std::string RenderReason() const;

 private:
  struct TLook {
    std::shared_ptr<const TPgTIFFPage> Lifted;
    std::string RenderReason;  ///< set when the page is rendered
    TPgFailure Failure;        ///< the page cannot be had at all
    double WidthPt = 0, HeightPt = 0;
    int Rotate = 0;
  };
  const TLook& Look() const;
  bool Render(TPgBitmap& Bitmap, TPgFailure& Failure) const;

  std::shared_ptr<TPgPdfSource> fSource;
  int32_t fIndex;
  mutable std::once_flag fLookOnce;
  mutable TLook fLook;
  mutable std::mutex fRenderedLock;
  mutable std::shared_ptr<const TPgTIFFPage> fRendered;  ///< AsTIFFPage of a rendered page
  mutable int fRenderedFormat = 0;                      ///< pixel format of the last rendering (0: none yet)
};

/// True when Stream starts like a PDF ("%PDF-" within its first 1024 bytes).
bool PgLooksLikePdf(TPgStream& Stream);

}  // namespace pg
