// The pages of a PDF that are not one stored image, rendered with poppler.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <cstring>

#include "io/pdf_internal.h"

namespace pg {

namespace {

// poppler's complaints about a damaged file go nowhere: what matters
// reaches the caller as the failure of the page.
void Quiet(const std::string&, void*) {}

}  // namespace

TPgPdfRenderer::TPgPdfRenderer() = default;
TPgPdfRenderer::~TPgPdfRenderer() = default;

std::unique_ptr<poppler::document> TPgPdfRenderer::Take(std::string& Error) {
  {
    std::lock_guard<std::mutex> hold(fLock);
    poppler::set_debug_error_function(Quiet, nullptr);
    if (!fFree.empty()) {
      auto doc = std::move(fFree.back());
      fFree.pop_back();
      return doc;
    }
  }
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(Path, Password, Password));
  if (doc && doc->is_locked()) doc->unlock(Password, Password);
  if (!doc || doc->is_locked()) {
    Error = "the page cannot be rendered";
    return nullptr;
  }
  return doc;
}

void TPgPdfRenderer::Give(std::unique_ptr<poppler::document> Doc) {
  std::lock_guard<std::mutex> hold(fLock);
  fFree.push_back(std::move(Doc));
}

bool TPgPdfRenderer::Render(int32_t Index, int Dpi, TPgBitmap& Bitmap, std::string& Error) {
  // poppler's pages share colour profiles (lcms2 objects) between its
  // documents, which ThreadSanitizer finds used by two renderings at once:
  // one page of the process renders at a time. Turning the rendering into
  // our pixels runs beside it.
  static std::mutex renderLock;
  std::unique_lock<std::mutex> rendering(renderLock);
  std::unique_ptr<poppler::document> doc = Take(Error);
  if (!doc) return false;
  // The document goes back to the pool however the rendering ends.
  struct TGiveBack {
    TPgPdfRenderer& Owner;
    std::unique_ptr<poppler::document>& Doc;
    ~TGiveBack() { Owner.Give(std::move(Doc)); }
  } giveBack{*this, doc};
  std::unique_ptr<poppler::page> page(doc->create_page(Index));
  if (!page) {
    Error = "the page cannot be rendered";
    return false;
  }
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_bgr24);
  poppler::image image = renderer.render_page(page.get(), Dpi, Dpi);
  page.reset();
  rendering.unlock();
  if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) {
    Error = "the page cannot be rendered";
    return false;
  }
  const int w = image.width(), h = image.height();
  const char* data = image.const_data();
  const int stride = image.bytes_per_row();
  // A page that is grey all over becomes a grey frame.
  bool grey = true;
  for (int y = 0; y < h && grey; ++y) {
    const auto* row = reinterpret_cast<const uint8_t*>(data + int64_t(y) * stride);
    for (int x = 0; x < w; ++x)
      if (row[3 * x] != row[3 * x + 1] || row[3 * x] != row[3 * x + 2]) {
        grey = false;
        break;
      }
  }
  if (!Bitmap.Allocate(w, h, grey ? pg8g : pg24RGB)) {
    Error = "not enough memory for the page";
    return false;
  }
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint8_t*>(data + int64_t(y) * stride);
    uint8_t* out = Bitmap.Scanline(y);
    if (grey) {
      for (int x = 0; x < w; ++x) out[x] = row[3 * x];
    } else {
      std::memcpy(out, row, size_t(w) * 3);
    }
  }
  return true;
}

}  // namespace pg
