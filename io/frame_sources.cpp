// The frame store's images that stand for pixels kept elsewhere (a page of a
// source file): added without space in the backing stream, decoded into the
// cache when first needed (outside the store's lock, so that several
// threads decode different pages at once), and decoded ahead on request.
#include <atomic>
#include <exception>
#include <optional>

#include "base/parallel.h"
#include "io/frame_layout.h"
#include "io/frame_store.h"

namespace pg {

using namespace frame_layout;

namespace {
std::atomic<int64_t> gSourceDecodes{0};
}

int64_t PgSourceDecodes() { return gSourceDecodes.load(std::memory_order_relaxed); }

// A sourced image not in memory is decoded, outside the lock (another
// thread asking for the same image waits for that decode), and enters the
// cache. True when the image is in memory or needs no decode.
bool TPgVirtualImageList::Materialize(std::unique_lock<std::mutex>& Lock, TPgVImage Image, bool ReportError,
                                      TPgFailure* Why) {
  TImageRecord* rec = Find(Image);
  while (rec != nullptr && rec->Decoding) {
    fDecoded.wait(Lock);
    rec = Find(Image);
  }
  if (rec == nullptr) return false;
  if (!rec->Source || rec->Map != nullptr) return true;
  rec->Decoding = true;
  std::shared_ptr<const TPgImageSource> source = rec->Source;
  // The decoded bitmap and the block it is copied into: the cache makes room
  // for both before the decode, not after it.
  const int64_t reserve = 2 * DecodeReserve(Image);
  fBytesDecoding += reserve;
  MakeRoom(0);
  Lock.unlock();
  TPgBitmap bmp;
  TPgFailure failure;
  std::optional<TLayout> layout;
  std::unique_ptr<uint8_t[]> block;
  // The lock is not held here: a decode that throws must still end the
  // record's Decoding, or every later request would wait for it.
  bool ok = false;
  gSourceDecodes.fetch_add(1, std::memory_order_relaxed);
  try {
    ok = source->Decode(bmp, failure);
  } catch (const std::exception& e) {
    failure = TPgFailure(TPgFailureKind::Damaged, e.what());
  }
  if (ok) {
    layout = LayoutOf(bmp);
    if (layout) block.reset(new (std::nothrow) uint8_t[size_t(layout->Total)]);
    ok = block != nullptr;
    if (!ok) failure = TPgFailure(TPgFailureKind::NoMemory, "not enough memory for the page");
    else {
      TBlockSink sink(block.get());
      PutImage(bmp, *layout, sink);
    }
  }
  TPgImageShape shape{bmp.Width(), bmp.Height(), bmp.PixelFormat(), layout && layout->Alpha > 0};
  bmp.FreeImage(true);
  Lock.lock();
  fBytesDecoding -= reserve;
  rec = Find(Image);
  if (rec != nullptr) rec->Decoding = false;
  fDecoded.notify_all();
  if (rec == nullptr) return false;  // deleted meanwhile
  if (!ok) {
    if (!failure) failure = TPgFailure(TPgFailureKind::Damaged, "cannot be read");
    if (Why != nullptr) *Why = failure;
    else if (ReportError) fLastError = failure.Text();
    return false;
  }
  if (!rec->Source || rec->Map != nullptr) return true;
  while (fImagesInMemory > fMaxImagesInMemory) UnmapOldest();
  MakeRoom(layout->Total);
  rec->Width = shape.Width;
  rec->Height = shape.Height;
  rec->PixelFormat = shape.PixelFormat;
  rec->BitCount = kPixelFormatBits[shape.PixelFormat];
  rec->HasAlpha = shape.HasAlpha;
  rec->Size = layout->Total;
  rec->Decoded = std::move(block);
  rec->Map = rec->Decoded.get();
  rec->Access = pgdRead;
  rec->DiscardPos = fToDiscardList.insert(fToDiscardList.end(), Image);
  ++fImagesInMemory;
  fBytesInMemory += rec->Size;
  return true;
}

int64_t TPgVirtualImageList::DecodeReserve(TPgVImage Image) const {
  const TPgImageShape shape = ShapeOf(Image);
  if (shape.Width <= 0 || shape.Height <= 0 || shape.PixelFormat <= pgNull || shape.PixelFormat >= kPixelFormatCount)
    return 0;
  const auto layout = LayoutOf(shape.Width, shape.Height, kPixelFormatBits[shape.PixelFormat], shape.PixelFormat,
                               shape.HasAlpha);
  return layout ? layout->Total : 0;
}

bool TPgVirtualImageList::CopyToPgBitmapUncached(TPgVImage Image, TPgBitmap& Bitmap, TPgFailure* Why) {
  std::unique_lock<std::mutex> lock(fLock);
  TImageRecord* rec = Find(Image);
  while (rec != nullptr && rec->Decoding) {
    fDecoded.wait(lock);
    rec = Find(Image);
  }
  if (rec == nullptr) return false;
  if (!rec->Source || rec->Map != nullptr || rec->Held) {
    lock.unlock();
    return CopyToPgBitmap(Image, Bitmap, Why);
  }
  std::shared_ptr<const TPgImageSource> source = rec->Source;
  const int64_t reserve = DecodeReserve(Image);
  fBytesDecoding += reserve;
  MakeRoom(0);
  lock.unlock();
  TPgFailure failure;
  bool ok = false;
  gSourceDecodes.fetch_add(1, std::memory_order_relaxed);
  try {
    ok = source->Decode(Bitmap, failure);
  } catch (const std::exception& e) {
    failure = TPgFailure(TPgFailureKind::Damaged, e.what());
  }
  lock.lock();
  fBytesDecoding -= reserve;
  if (ok) return true;
  if (!failure) failure = TPgFailure(TPgFailureKind::Damaged, "cannot be read");
  if (Why != nullptr) *Why = failure;
  else fLastError = failure.Text();
  return false;
}

bool TPgVirtualImageList::LoadIntoCache(TPgVImage Image) {
  std::unique_lock<std::mutex> lock(fLock);
  return Materialize(lock, Image, false);
}

TPgVImage TPgVirtualImageList::AddSourcedImage(std::shared_ptr<const TPgImageSource> Source) {
  std::lock_guard<std::mutex> g(fLock);
  if (!Source) return kPgNoVImage;
  TImageRecord r;
  r.Position = -1;
  r.Source = std::move(Source);
  TPgVImage id = ++fLastHandle;
  fImageInfo.emplace(id, std::move(r));
  return id;
}

void TPgVirtualImageList::Prefetch(TPgVImage Image) {
  std::lock_guard<std::mutex> g(fLock);
  const TImageRecord* r = Find(Image);
  if (r == nullptr || !r->Source || r->Map != nullptr || r->Decoding || PgThreadCount() <= 1) return;
  // One decode at a time, whose strips may go over the process's threads.
  if (!fPrefetches) fPrefetches = std::make_unique<TPgTaskQueue>(TPgTaskQueueOptions{1, false, false});
  fPrefetches->Submit([this, Image] {
    std::unique_lock<std::mutex> lock(fLock);
    Materialize(lock, Image, false);
  });
}

std::shared_ptr<const TPgImageSource> TPgVirtualImageList::ImageSource(TPgVImage Image) const {
  std::lock_guard<std::mutex> g(fLock);
  const TImageRecord* r = Find(Image);
  return r != nullptr ? r->Source : nullptr;
}

bool TPgVirtualImageList::ReplaceImageSource(TPgVImage Image, std::shared_ptr<const TPgImageSource> Source) {
  std::lock_guard<std::mutex> g(fLock);
  TImageRecord* r = Find(Image);
  if (r == nullptr || !r->Source || !Source) return false;
  r->Source = std::move(Source);
  return true;
}

}  // namespace pg
