/*
 * Opens a PDF through qpdf and hands out its pages as frame sources that put off their work until
 * a frame needs it. Open checks the header, takes the page count and finds the first page.
 * TPgPdfPage::Look then plans its page once under the qpdf lock, and either stores the lifted
 * images in the shared scratch file or notes why the page must be rendered. Decode, Shape,
 * ReadParams and AsTIFFPage start from that cached look and branch on what it found.
 */
#include "io/pdf_source.h"

// qpdf's own pointers are std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <set>

#include "base/settings.h"
#include "base/stream.h"
#include "io/imageio.h"
#include "io/pdf_internal.h"
#include "io/source_file.h"
#include "tiff/write/tiff_writer.h"

namespace pg {

using QOH = QPDFObjectHandle;

struct TPgPdfSource::TImpl {
  std::string Path;
  std::shared_ptr<TPgSourceFile> File;  ///< the PDF itself, to see that it did not change
  TPgPdfOpenOptions Options;
  int Dpi = 300;
  std::mutex Lock;  ///< held for every call into qpdf
  QPDF Pdf;
  // Usually taken from the file without a walk, so it can be larger than the number of pages the
  // tree really has. PageAt then returns null for the surplus, and Look turns that into a failure
  // of that page.
  int32_t Count = 0;       ///< the page tree's /Count
  std::vector<QOH> Pages;  ///< the pages found so far, in order
  std::vector<std::string> Warnings;
  // Separate from Lock: Look asks for the scratch file after it has let go of qpdf, so making the
  // file does not hold up other calls into qpdf.
  std::mutex ScratchLock;
  std::shared_ptr<TPgSourceFile> Scratch;  ///< made when the first page is lifted
  TPgPdfRenderer Renderer;

  // The page tree is walked only as far as the pages asked for: opening a
  // document reads its /Count, page 0 costs one step of the walk. A kid seen
  // before (a loop) or nested beyond reason ends its branch.
  std::vector<std::pair<QOH, int>> Walk;
  std::set<QPDFObjGen> Seen;
  void StartWalk() {
    QOH root = Pdf.getRoot().getKey("/Pages");
    if (root.isDictionary()) Walk.emplace_back(root, 0);
  }
  // Takes one step: a kid visited or a finished node popped. True does not mean that a page was
  // found, so callers loop and look at Pages. For a root holding page A and node B with page C,
  // the steps add A, push B, add C, pop B and pop the root; the next call returns false.
  bool Step() {
    if (Walk.empty()) return false;
    // Both names refer into the last element of Walk. The emplace_back below may move the vector's
    // storage, so next is advanced before it and neither may be used after it.
    auto& [node, next] = Walk.back();
    QOH kids = node.getKey("/Kids");
    if (!kids.isArray() || next >= kids.getArrayNItems()) {
      Walk.pop_back();
      return true;
    }
    QOH kid = kids.getArrayItem(next++);
    if (!kid.isDictionary() || !Seen.insert(kid.getObjGen()).second) return true;
    QOH type = kid.getKey("/Type");
    const bool isPage = type.isName() && type.getName() == "/Page";
    // A kid counts as an inner node only when it has /Kids and is not typed /Page. Whatever else
    // is a dictionary is taken as a page, also when its /Type is missing.
    if (!isPage && kid.hasKey("/Kids")) {
      if (Walk.size() < 64) Walk.emplace_back(kid, 0);
    } else {
      Pages.push_back(kid);
    }
    return true;
  }
  /// Page Index, walking the tree as far as it; null when the tree has no
  /// such page. The caller holds Lock.
  QOH PageAt(int32_t Index) {
    // Pages found stay in the vector, so going back to an earlier index costs no step. The loop
    // also ends when the tree runs out.
    while (int32_t(Pages.size()) <= Index && Step()) {
    }
    return Index < int32_t(Pages.size()) ? Pages[size_t(Index)] : QOH::newNull();
  }

  std::shared_ptr<TPgSourceFile> ScratchFile() {
    std::lock_guard<std::mutex> hold(ScratchLock);
    // A null result is not remembered, so the next caller tries to make the file again.
    if (!Scratch) Scratch = TPgSourceFile::OpenScratch(Path);
    return Scratch;
  }
};

bool PgLooksLikePdf(TPgStream& Stream) {
  char head[1024];
  Stream.Seek(0);
  const int64_t n = Stream.Read(head, sizeof head);
  Stream.Seek(0);
  // The bound keeps the five-byte compare inside what was read: with a full buffer the last start
  // is 1019, and with fewer than five bytes nothing is compared.
  for (int64_t i = 0; i + 5 <= n; ++i)
    if (std::memcmp(head + i, "%PDF-", 5) == 0) return true;
  return false;
}

TPgPdfSource::TPgPdfSource() : fImpl(std::make_unique<TImpl>()) {}
TPgPdfSource::~TPgPdfSource() = default;

const std::string& TPgPdfSource::Path() const { return fImpl->Path; }
int32_t TPgPdfSource::PageCount() const { return fImpl->Count; }
int TPgPdfSource::Dpi() const { return fImpl->Dpi; }
const std::vector<std::string>& TPgPdfSource::Warnings() const { return fImpl->Warnings; }

std::shared_ptr<TPgPdfSource> TPgPdfSource::Open(const std::string& Path, const TPgPdfOpenOptions& Options,
                                                 TPgFailure& Failure) {
  Failure = {};
  auto file = TPgSourceFile::Open(Path);
  if (!file) {
    Failure = TPgFailure(TPgFailureKind::NoSuchFile, PgOpenFailure(Path), Path);
    return nullptr;
  }
  {
    auto stream = file->NewStream();
    if (!PgLooksLikePdf(*stream)) {
      Failure = TPgFailure(TPgFailureKind::NotAnImage, "not a PDF file", Path);
      return nullptr;
    }
  }
  // The constructor is private, which std::make_shared could not reach. No other thread has the
  // source before it is returned, so Open calls qpdf without taking Lock.
  std::shared_ptr<TPgPdfSource> source(new TPgPdfSource());
  TImpl& s = *source->fImpl;
  s.Path = Path;
  s.File = std::move(file);
  s.Options = Options;
  s.Dpi = Options.Dpi > 0 ? Options.Dpi : PgGlobalSettings().PdfRenderDpi;
  s.Dpi = std::clamp(s.Dpi, 10, 2400);
  s.Renderer.Path = s.File->DescriptorPath();
  s.Renderer.Password = Options.Password;
  try {
    // Keeps qpdf from printing its warnings; they are still collected and are fetched with
    // getWarnings below.
    s.Pdf.setSuppressWarnings(true);
    // The file opened, by its descriptor: what qpdf and poppler read is what
    // was checked, also once a save has put another file at its name.
    s.Pdf.processFile(s.File->DescriptorPath().c_str(), Options.Password.empty() ? nullptr : Options.Password.c_str());
    QOH count = s.Pdf.getRoot().getKey("/Pages").getKey("/Count");
    s.StartWalk();
    if (count.isInteger() && count.getIntValue() > 0 && count.getIntValue() <= (1 << 24)) {
      s.Count = int32_t(count.getIntValue());
    } else {
      // No count to trust: the pages are those a whole walk finds.
      while (s.Step()) {
      }
      s.Count = int32_t(s.Pages.size());
    }
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password)
      Failure = TPgFailure(TPgFailureKind::Password,
                           Options.Password.empty() ? "a password is needed" : "the password is wrong", Path);
    else
      Failure = TPgFailure(TPgFailureKind::Damaged, e.getMessageDetail(), Path);
    return nullptr;
  } catch (const std::exception& e) {
    Failure = TPgFailure(TPgFailureKind::Damaged, e.what(), Path);
    return nullptr;
  }
  // A positive /Count proves nothing about the tree, so the first page is looked up as well. A
  // file claiming 3 pages with no kids fails here and not at its first frame.
  if (s.Count == 0 || s.PageAt(0).isNull()) {
    Failure = TPgFailure(TPgFailureKind::Damaged, "the document has no page", Path);
    return nullptr;
  }
  for (const QPDFExc& w : s.Pdf.getWarnings()) {
    // One line for the repair, not one for every object qpdf looked at again.
    if (s.Warnings.size() >= 3) break;
    s.Warnings.push_back("repaired: " + w.getMessageDetail());
  }
  return source;
}

// ---- pages -----------------------------------------------------------------

TPgPdfPage::TPgPdfPage(std::shared_ptr<TPgPdfSource> Source, int32_t Index)
    : fSource(std::move(Source)), fIndex(Index) {}

void TPgPdfPage::MakeBatch(const std::shared_ptr<TPgPdfSource>& Source, int32_t First, int32_t Count,
                           std::vector<TPgPageSource>& Pages) {
  for (int32_t k = 0; k < Count; ++k) {
    // One object fills both roles of the frame, image and parameters, so both share a single look
    // at the page.
    auto page = std::make_shared<const TPgPdfPage>(Source, First + k);
    Pages.push_back(TPgPageSource{page, page});
  }
}

const TPgPdfPage::TLook& TPgPdfPage::Look() const {
  // The first caller does the work while others wait. The outcome is final, a failure included: a
  // page that found no scratch space here keeps that failure.
  std::call_once(fLookOnce, [this] {
    TPgPdfSource::TImpl& s = *fSource->fImpl;
    TPgLiftPlan plan;
    {
      std::lock_guard<std::mutex> hold(s.Lock);
      try {
        QOH page = s.PageAt(fIndex);
        if (page.isNull()) {
          fLook.Failure = TPgFailure(TPgFailureKind::Damaged, "the page tree has no such page", s.Path, fIndex);
          return;
        }
        PgPlanPdfPage(s.Pdf, page, plan);
      } catch (const std::exception& e) {
        // Drops a half-filled plan, page size included. The exception does not fail the page but
        // sends it to the renderer.
        plan = {};
        plan.RenderReason = std::string("the page cannot be read as it is stored (") + e.what() + ")";
      }
    }
    // Copied before the branches below, because Shape needs them for each rendered page, also for
    // one whose lifting fails at the end.
    fLook.WidthPt = plan.WidthPt;
    fLook.HeightPt = plan.HeightPt;
    fLook.Rotate = plan.Rotate;
    if (!plan.RenderReason.empty()) {
      fLook.RenderReason = plan.RenderReason;
      return;
    }
    std::string why;
    auto scratch = s.ScratchFile();
    if (!scratch) {
      fLook.Failure = TPgFailure(TPgFailureKind::NoMemory, "no space in the temporary folder", s.Path, fIndex);
      return;
    }
    fLook.Lifted = PgStoreLiftedPage(plan, *scratch, scratch, s.Options.ReadOptions, why);
    if (!fLook.Lifted) fLook.RenderReason = "its image cannot be read as it is stored (" + why + ")";
  });
  return fLook;
}

std::string TPgPdfPage::RenderReason() const { return Look().RenderReason; }

std::string TPgPdfPage::Note() const {
  const TLook& l = Look();
  return l.RenderReason.empty() ? std::string() : "rendered at " + std::to_string(fSource->Dpi()) + " dpi: " + l.RenderReason;
}

std::shared_ptr<const TPgTIFFPage> TPgPdfPage::StoredTIFFPage() const { return Look().Lifted; }

TPgImageShape TPgPdfPage::Shape() const {
  const TLook& l = Look();
  if (l.Lifted) return l.Lifted->Shape();
  TPgImageShape shape;
  const int dpi = fSource->Dpi();
  const bool turned = l.Rotate % 180 != 0;
  const double w = turned ? l.HeightPt : l.WidthPt, h = turned ? l.WidthPt : l.HeightPt;
  // Points are 1/72 inch: 612 points at 300 dpi make 2550 pixels, 595.28 make 2480.33 and so 2481.
  // Taking off 0.01 keeps rounding noise just above a whole number from adding a pixel, and the
  // maximum keeps an empty size at 1.
  shape.Width = std::max(1, int(std::ceil(w * dpi / 72 - 0.01)));
  shape.Height = std::max(1, int(std::ceil(h * dpi / 72 - 0.01)));
  std::lock_guard<std::mutex> hold(fRenderedLock);
  // Until a rendering has succeeded the format is assumed to be 24-bit RGB, so a page that renders
  // as grey changes its reported shape after its first Decode.
  shape.PixelFormat = fRenderedFormat != 0 ? TPgPixelFormat(fRenderedFormat) : pg24RGB;
  return shape;
}

bool TPgPdfPage::Render(TPgBitmap& Bitmap, TPgFailure& Failure) const {
  TPgPdfSource::TImpl& s = *fSource->fImpl;
  // The file opened is rendered, also when a save has put another at its name.
  if (std::string changed = s.File->CheckContent(); !changed.empty()) {
    Failure = TPgFailure(TPgFailureKind::ChangedOnDisk, "changed on disk since it was opened", s.Path);
    return false;
  }
  std::string why;
  if (!s.Renderer.Render(fIndex, s.Dpi, Bitmap, why)) {
    Failure = TPgFailure(TPgFailureKind::Damaged, why, s.Path, fIndex);
    return false;
  }
  std::lock_guard<std::mutex> hold(fRenderedLock);
  fRenderedFormat = int(Bitmap.PixelFormat());
  return true;
}

bool TPgPdfPage::Decode(TPgBitmap& Bitmap, TPgFailure& Failure) const {
  const TLook& l = Look();
  if (l.Failure) {
    Failure = l.Failure;
    return false;
  }
  if (l.Lifted) {
    if (!l.Lifted->Decode(Bitmap, Failure)) {
      // The lifted page is a TIFF in the scratch file, so its failure is readdressed to the PDF
      // and the page the user knows.
      Failure.File = fSource->Path();
      Failure.Page = fIndex;
      return false;
    }
    return true;
  }
  return Render(Bitmap, Failure);
}

std::string TPgPdfPage::Damage() const {
  const TLook& l = Look();
  return l.Lifted ? l.Lifted->Damage() : std::string();
}

bool TPgPdfPage::ReadParams(TIOParams& Params) const {
  std::string error;
  return ReadParams(Params, error);
}

bool TPgPdfPage::ReadParams(TIOParams& Params, std::string& Error) const {
  const TLook& l = Look();
  bool ok = true;
  if (l.Failure) {
    Error = l.Failure.Reason();
    ok = false;
  } else if (l.Lifted) {
    ok = l.Lifted->ReadParams(Params, Error);
  } else {
    const TPgImageShape shape = Shape();
    const bool grey = shape.PixelFormat == pg8g;
    Params.SetWidth(shape.Width);
    Params.SetHeight(shape.Height);
    Params.BitsPerSample = 8;
    Params.SamplesPerPixel = grey ? 1 : 3;
    Params.SetDpi(fSource->Dpi());
    Params.NativePixelFormat = true;
    // Pixels made here are kept losslessly, and compactly, when saved.
    Params.TIFF_Compression = ioTIFF_DEFLATE;
  }
  // Set last, since the lifted page's own record was read into Params before. They are filled in
  // even when reading failed.
  Params.SetImageIndex(fIndex);
  Params.FileType = ioPDF;
  Params.Filename = fSource->Path();
  return ok;
}

std::shared_ptr<const TPgTIFFPage> TPgPdfPage::AsTIFFPage(TPgFailure& Failure) const {
  const TLook& l = Look();
  if (l.Failure) {
    Failure = l.Failure;
    return nullptr;
  }
  if (l.Lifted) return l.Lifted;
  {
    // Held only for the check: Render takes the same mutex, which is not recursive. Two threads
    // arriving together may therefore both render; each gets a usable page and the later one stays
    // cached.
    std::lock_guard<std::mutex> hold(fRenderedLock);
    if (fRendered) return fRendered;
  }
  TPgBitmap bitmap;
  if (!Render(bitmap, Failure)) return nullptr;
  TPgPdfSource::TImpl& s = *fSource->fImpl;
  auto scratch = s.ScratchFile();
  std::string why;
  auto page = scratch ? PgStoreRenderedPage(bitmap, s.Dpi, scratch, s.Options.ReadOptions, why) : nullptr;
  if (!page) {
    Failure = TPgFailure(TPgFailureKind::NoMemory, why.empty() ? "no space in the temporary folder" : why, s.Path, fIndex);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(fRenderedLock);
  fRendered = page;
  return page;
}

}  // namespace pg
