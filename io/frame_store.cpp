/*
 * Stores images in regions of a backing stream and keeps a bounded set of them mapped in memory.
 * Adding works out a layout, takes a region from fSpace, makes a record and writes the pixels
 * through a mapping or straight into the stream; reading maps the region and fills a bitmap from
 * it. Edits are made on a shared bitmap with a use count, and its release writes changes back in
 * place or into a new region. The discard list and the memory counters must stay in step with the
 * mappings, and the private helpers expect their caller to hold fLock.
 */
#include "io/frame_store.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "base/limits.h"
#include "base/settings.h"
#include "io/frame_layout.h"

namespace pg {

using namespace frame_layout;

namespace {

// Counts in decimal megabytes with one digit after the point: 1500000 bytes give "1.5 MB".
std::string MegaBytes(int64_t Bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", double(Bytes) / 1e6);
  return text;
}

// "/tmp/a" gives "/tmp", "/a" gives "/" (not an empty string), and a bare "a" gives "." for the
// current folder.
std::string FolderOf(const std::string& Path) {
  size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : Path.substr(0, slash);
}

}  // namespace

// A positive setting is taken as it is, without the lower limit that applies to the computed
// value.
int64_t PgDefaultFrameCacheBytes() {
  int64_t configured = PgGlobalSettings().FrameCacheBytes;
  if (configured > 0) return configured;
  long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  // When the system does not tell its memory, 4 GiB is assumed, which makes the bound 256 MiB. The
  // cast comes before the multiplication so that the product is formed in 64 bits.
  int64_t physical = pages > 0 && page > 0 ? int64_t(pages) * page : int64_t(1) << 32;
  // With 8 GiB of memory the bound is 512 MiB; below 1 GiB the floor of 64 MiB takes over.
  return std::max<int64_t>(physical / 16, int64_t(64) << 20);
}

// ---------------------------------------------------------------------------
// Creation and queries

TPgVirtualImageList::TPgVirtualImageList(const std::string& Descriptor, bool UseDisk)
    : fUseDisk(UseDisk), fMaxBytesInMemory(PgDefaultFrameCacheBytes()), fDescriptor(Descriptor) {
  // A store that cannot have its file keeps its images in memory rather
  // than losing every write.
  if (!fMemMap.Allocate(fDescriptor, fUseDisk, kInitialAllocationBlock)) {
    // Cleared before the second attempt, so that UseDisk() and the wording of NoRoom match where
    // the images really are.
    fUseDisk = false;
    fMemMap.Allocate(fDescriptor, false, kInitialAllocationBlock);
  }
  // Must follow the allocation, since Attach reads the size the stream has at that moment.
  fSpace.Attach();
}

TPgVirtualImageList::~TPgVirtualImageList() {
  // Done before fLock is taken: waiting with the lock held would deadlock with a running prefetch
  // that needs it to finish.
  fPrefetches.reset();  // drops the prefetches not started, waits for the running ones
  std::lock_guard<std::mutex> g(fLock);
  fBmpToRelease.clear();
  fToDiscardList.clear();
  fImageInfo.clear();
  fMemMap.DeAllocate();  // the mappings are dropped: nothing outlives the store
}

// The pointer stays good while other records are added, as unordered_map does not move its
// elements, but not once this record is erased. Look it up again whenever the lock may have been
// released in between.
TPgVirtualImageList::TImageRecord* TPgVirtualImageList::Find(TPgVImage Image) {
  auto it = fImageInfo.find(Image);
  return it == fImageInfo.end() ? nullptr : &it->second;
}

const TPgVirtualImageList::TImageRecord* TPgVirtualImageList::Find(TPgVImage Image) const {
  auto it = fImageInfo.find(Image);
  return it == fImageInfo.end() ? nullptr : &it->second;
}

// The result points into a vector, so adding or erasing a shared bitmap invalidates it; the
// TPgBitmap behind it stays where it is.
TPgVirtualImageList::TSharedBitmap* TPgVirtualImageList::SharedOf(TPgVImage Image) {
  for (auto& e : fBmpToRelease)
    if (e.Image == Image) return &e;
  return nullptr;
}

// The Held flag answers for images without a shared bitmap, so the list is searched just for those
// that have one. Held must therefore change together with the entry in fBmpToRelease.
const TPgBitmap* TPgVirtualImageList::HeldBitmap(TPgVImage Image) const {
  const TImageRecord* r = Find(Image);
  if (r == nullptr || !r->Held) return nullptr;
  for (auto& e : fBmpToRelease)
    if (e.Image == Image) return e.Bitmap.get();
  return nullptr;
}

int TPgVirtualImageList::ImageCount() const {
  std::lock_guard<std::mutex> g(fLock);
  return int(fImageInfo.size());
}

bool TPgVirtualImageList::IsValid(TPgVImage Image) const {
  std::lock_guard<std::mutex> g(fLock);
  return Find(Image) != nullptr;
}

// Of the shared bitmap while the image is held, of the record once the
// image was stored or decoded, else what its source tells.
TPgImageShape TPgVirtualImageList::ShapeOf(TPgVImage Image) const {
  // The holder may have changed the size or format already, and the record learns of that only at
  // the write-back.
  if (const TPgBitmap* b = HeldBitmap(Image)) return {b->Width(), b->Height(), b->PixelFormat(), StoresAlpha(*b)};
  const TImageRecord* r = Find(Image);
  if (r == nullptr) return {};
  // pgNull in the record marks a source whose shape is not yet known here, so the source itself is
  // asked.
  if (r->PixelFormat == pgNull && r->Source) return r->Source->Shape();
  return {r->Width, r->Height, r->PixelFormat, r->HasAlpha};
}

int TPgVirtualImageList::ImageWidth(TPgVImage Image) const {
  std::lock_guard<std::mutex> g(fLock);
  return ShapeOf(Image).Width;
}

int TPgVirtualImageList::ImageHeight(TPgVImage Image) const {
  std::lock_guard<std::mutex> g(fLock);
  return ShapeOf(Image).Height;
}

int TPgVirtualImageList::ImageBitCount(TPgVImage Image) const {
  std::lock_guard<std::mutex> g(fLock);
  TPgPixelFormat f = ShapeOf(Image).PixelFormat;
  // The range is tested before the table is indexed, so an unknown image (pgNull) gives 0 bits.
  return f > pgNull && f < kPixelFormatCount ? kPixelFormatBits[f] : 0;
}

TPgPixelFormat TPgVirtualImageList::ImagePixelFormat(TPgVImage Image) const {
  std::lock_guard<std::mutex> g(fLock);
  return ShapeOf(Image).PixelFormat;
}

bool TPgVirtualImageList::ImageHasAlpha(TPgVImage Image) const {
  std::lock_guard<std::mutex> g(fLock);
  return ShapeOf(Image).HasAlpha;
}

bool TPgVirtualImageList::ImageIsHeld(TPgVImage Image) const {
  std::lock_guard<std::mutex> g(fLock);
  const TImageRecord* r = Find(Image);
  return r && r->Held;
}

bool TPgVirtualImageList::ImageIsMapped(TPgVImage Image) const {
  std::lock_guard<std::mutex> g(fLock);
  const TImageRecord* r = Find(Image);
  return r && r->Map != nullptr;
}

int64_t TPgVirtualImageList::ImagePosition(TPgVImage Image) const {
  std::lock_guard<std::mutex> g(fLock);
  const TImageRecord* r = Find(Image);
  // -1 also comes back for a known image that still stands for a source, because it has no region
  // in the stream.
  return r ? r->Position : -1;
}

int64_t TPgVirtualImageList::ImageSize(TPgVImage Image) const {
  std::lock_guard<std::mutex> g(fLock);
  const TImageRecord* r = Find(Image);
  return r ? r->Size : 0;
}

std::string TPgVirtualImageList::ImageHash(TPgVImage Image) const {
  std::lock_guard<std::mutex> g(fLock);
  const TImageRecord* r = Find(Image);
  return r ? r->Hash : std::string();
}

void TPgVirtualImageList::SetImageHash(TPgVImage Image, const std::string& Value) {
  std::lock_guard<std::mutex> g(fLock);
  if (TImageRecord* r = Find(Image)) r->Hash = Value;
}

int TPgVirtualImageList::MaxImagesInMemory() const {
  std::lock_guard<std::mutex> g(fLock);
  return fMaxImagesInMemory;
}

void TPgVirtualImageList::SetMaxImagesInMemory(int Value) {
  std::lock_guard<std::mutex> g(fLock);
  // A negative value counts as 0, which unmaps everything now; a later request can still map an
  // image, since MapImage evicts only while the count is above the limit.
  fMaxImagesInMemory = std::max(Value, 0);
  while (fImagesInMemory > fMaxImagesInMemory) UnmapOldest();
}

int TPgVirtualImageList::ImagesInMemory() const {
  std::lock_guard<std::mutex> g(fLock);
  return fImagesInMemory;
}

int64_t TPgVirtualImageList::MaxBytesInMemory() const {
  std::lock_guard<std::mutex> g(fLock);
  return fMaxBytesInMemory;
}

void TPgVirtualImageList::SetMaxBytesInMemory(int64_t Value) {
  std::lock_guard<std::mutex> g(fLock);
  // Negative values become 0, which MakeRoom takes as no bound, so nothing is evicted then.
  fMaxBytesInMemory = std::max<int64_t>(Value, 0);
  MakeRoom(0);
}

int64_t TPgVirtualImageList::BytesInMemory() const {
  std::lock_guard<std::mutex> g(fLock);
  return fBytesInMemory;
}

int64_t TPgVirtualImageList::BytesHeldOutside() const {
  std::lock_guard<std::mutex> g(fLock);
  return fBytesOutside;
}

void TPgVirtualImageList::SetBytesHeldOutside(int64_t Value) {
  std::lock_guard<std::mutex> g(fLock);
  // Replaces the former total rather than adding to it, unlike ReserveBytes.
  fBytesOutside = std::max<int64_t>(Value, 0);
  MakeRoom(0);
}

void TPgVirtualImageList::ReserveBytes(int64_t Bytes) {
  std::lock_guard<std::mutex> g(fLock);
  // Adds up over several callers, so each reservation needs an UnreserveBytes of the same amount,
  // or the cache stays smaller by the difference.
  fBytesDecoding += std::max<int64_t>(Bytes, 0);
  MakeRoom(0);
}

void TPgVirtualImageList::UnreserveBytes(int64_t Bytes) {
  std::lock_guard<std::mutex> g(fLock);
  // Clamped so that the total cannot fall below zero: giving back 50 with 30 reserved takes off
  // 30.
  fBytesDecoding -= std::clamp<int64_t>(Bytes, 0, fBytesDecoding);
}

std::string TPgVirtualImageList::LastError() const {
  std::lock_guard<std::mutex> g(fLock);
  return fLastError;
}

void TPgVirtualImageList::ClearLastError() {
  std::lock_guard<std::mutex> g(fLock);
  fLastError.clear();
}

int64_t TPgVirtualImageList::Size() const {
  std::lock_guard<std::mutex> g(fLock);
  return fSpace.Size();
}

int64_t TPgVirtualImageList::InsPos() const {
  std::lock_guard<std::mutex> g(fLock);
  return fSpace.InsPos();
}

int64_t TPgVirtualImageList::AllocationBlock() const {
  std::lock_guard<std::mutex> g(fLock);
  return fSpace.AllocationBlock();
}

int64_t TPgVirtualImageList::FreeBytes() const {
  std::lock_guard<std::mutex> g(fLock);
  return fSpace.FreeBytes();
}

bool TPgVirtualImageList::UseDisk() const {
  std::lock_guard<std::mutex> g(fLock);
  return fUseDisk;
}

std::string TPgVirtualImageList::FileName() const {
  std::lock_guard<std::mutex> g(fLock);
  return fMemMap.FileName();
}

bool TPgVirtualImageList::HasBackingStream() const {
  std::lock_guard<std::mutex> g(fLock);
  return fMemMap.IsAllocated();
}

void TPgVirtualImageList::SetMaxMappedBytes(int64_t Value) {
  std::lock_guard<std::mutex> g(fLock);
  fMemMap.SetMaxMappedBytes(Value);
}

void TPgVirtualImageList::SetMaxStreamSize(int64_t Value) {
  std::lock_guard<std::mutex> g(fLock);
  fMemMap.SetMaxSize(Value);
}

// ---------------------------------------------------------------------------
// Space

void TPgVirtualImageList::NoRoom(int64_t Size) {
  // Size is the growth that failed, as FindSpace passes it, which need not be the size of the
  // image being stored.
  if (fUseDisk)
    fLastError = "no room in the temporary folder " + FolderOf(fMemMap.FileName()) + " for " + MegaBytes(Size) +
                 " more of edited pages";
  else
    fLastError = "not enough memory for " + MegaBytes(Size) + " more of edited pages";
}

int64_t TPgVirtualImageList::FindSpace(int64_t Size) {
  // Only a failure with a shortfall sets the error text; otherwise fLastError keeps what it held.
  int64_t pos = fSpace.Find(Size);
  if (pos < 0 && fSpace.ShortBy() > 0) NoRoom(fSpace.ShortBy());
  return pos;
}

bool TPgVirtualImageList::PrepareSpace(int Width, int Height, int ImageCount, int BitCount) {
  std::lock_guard<std::mutex> g(fLock);
  if (Width <= 0 || Height <= 0 || ImageCount <= 0 || BitCount <= 0) return false;
  // Rows are padded to 32 bits: 1000 pixels of 1 bit take 128 bytes, so 1000 rows take 128000.
  // Each product is checked, so an overflow ends in false instead of a reservation that is too
  // small.
  auto one = CheckedMul(PgRowLen(Width, BitCount, 32), Height);
  auto all = one ? CheckedMul(*one, ImageCount) : std::nullopt;
  return all && fSpace.Reserve(*all);
}

void TPgVirtualImageList::ResetIfEmpty() {
  // Resetting makes every region free, so it may happen only when no record is left that could
  // refer to one.
  if (fImageInfo.empty()) fSpace.Reset();
}


// ---------------------------------------------------------------------------
// Mapping

void TPgVirtualImageList::UnmapImage(TImageRecord& Rec, bool WriteBack) {
  // Makes the call harmless for an unmapped image; error and delete paths rely on this and do not
  // test first.
  if (Rec.Map == nullptr) return;
  // Space for the stream is reserved when it grows, so a write-back inside
  // it does not run out of disk. A decoded source is only dropped: the
  // source still holds it.
  if (Rec.Decoded)
    Rec.Decoded.reset();
  else if (WriteBack)
    fMemMap.Unmap(Rec.Map);
  else
    fMemMap.Discard(Rec.Map);
  // DiscardPos is valid only while the image is mapped, so the entry goes in the same step that
  // clears Map.
  fToDiscardList.erase(Rec.DiscardPos);
  Rec.Map = nullptr;
  --fImagesInMemory;
  // Rec.Size must still be the size that was added when the image was mapped; change it only after
  // unmapping.
  fBytesInMemory -= Rec.Size;
}

// Evicts the least recently used images until Size more bytes fit in the
// bound (or nothing is left to evict).
void TPgVirtualImageList::MakeRoom(int64_t Size) {
  // With a bound of 100, 80 cached, 10 decoding, 5 outside and 20 wanted, the sum is 115; evicting
  // an image of 30 brings it to 85 and the loop ends. It also ends on an empty list, so an image
  // larger than the bound can still come in.
  while (!fToDiscardList.empty() && fMaxBytesInMemory > 0 &&
         fBytesInMemory + fBytesDecoding + fBytesOutside + Size > fMaxBytesInMemory)
    UnmapOldest();
}

void TPgVirtualImageList::UnmapOldest() {
  if (fToDiscardList.empty()) return;
  TImageRecord* r = Find(fToDiscardList.front());
  // An entry whose record is gone is still removed and counted off, so that loops waiting for the
  // count to fall or the list to empty make progress.
  if (r == nullptr) {
    fToDiscardList.pop_front();
    --fImagesInMemory;
    return;
  }
  // Written back because the mapping may hold the only current copy of the pixels.
  UnmapImage(*r, true);
}

// A mapping holds the image's current content whatever its access (a block
// mapped for writing supersedes the stream), so an image already mapped only
// widens its access.
bool TPgVirtualImageList::MapImage(TPgVImage Id, TImageRecord& Rec, TPgDataAccess Access) {
  if (Rec.Map != nullptr) {
    // Access is a set of bits: rights are added to those the mapping has and none is taken away,
    // so a read of an image mapped for writing leaves it writable.
    if ((Rec.Access & Access) != Access) {
      Rec.Access |= Access;
      fMemMap.SetAccess(Rec.Map, Rec.Access);
    }
    // Moves the entry to the most recently used end. splice relinks the node, so DiscardPos stays
    // valid.
    fToDiscardList.splice(fToDiscardList.end(), fToDiscardList, Rec.DiscardPos);
    return true;
  }
  while (fImagesInMemory > fMaxImagesInMemory) UnmapOldest();
  // Called before the new image is counted, so its size is passed in as the bytes still to come.
  MakeRoom(Rec.Size);
  uint8_t* block = fMemMap.Map(Access, Rec.Size, Rec.Position);
  // A failed mapping is tried again after each eviction, since the memory freed may be what it
  // lacked; it gives up when nothing is left to evict.
  while (block == nullptr && !fToDiscardList.empty()) {
    UnmapOldest();
    block = fMemMap.Map(Access, Rec.Size, Rec.Position);
  }
  // Nothing of the record or the counters has been touched yet, so a failure needs no undoing
  // here.
  if (block == nullptr) return false;
  Rec.Map = block;
  Rec.Access = Access;
  Rec.DiscardPos = fToDiscardList.insert(fToDiscardList.end(), Id);
  ++fImagesInMemory;
  fBytesInMemory += Rec.Size;
  return true;
}

// ---------------------------------------------------------------------------
// Adding

TPgVImage TPgVirtualImageList::NewRecord(int64_t Position, int64_t Size, int Width, int Height,
                                         TPgPixelFormat Format, bool HasAlpha) {
  TImageRecord r;
  r.Position = Position;
  r.Size = Size;
  r.HasAlpha = HasAlpha;
  r.Width = Width;
  r.Height = Height;
  // The bit count is taken from the format's table entry, so Format must be a valid index into
  // that table.
  r.BitCount = kPixelFormatBits[Format];
  r.PixelFormat = Format;
  // Incremented before use, so the first handle is 1 and kPgNoVImage (0) is not given out.
  TPgVImage id = ++fLastHandle;
  fImageInfo.emplace(id, std::move(r));
  return id;
}

// Takes layout, space and record in that order and undoes them if the pixels cannot be written, so
// a failed add leaves neither a record nor a used region behind.
TPgVImage TPgVirtualImageList::AddLocked(const TPgBitmap& Bitmap, bool Mapped) {
  auto layout = LayoutOf(Bitmap);
  if (!layout) return kPgNoVImage;
  int64_t pos = FindSpace(layout->Total);
  if (pos < 0) return kPgNoVImage;
  TPgVImage id = NewRecord(pos, layout->Total, Bitmap.Width(), Bitmap.Height(), Bitmap.PixelFormat(),
                           layout->Alpha > 0);
  TImageRecord& rec = fImageInfo.at(id);
  bool ok;
  if (Mapped && MapImage(id, rec, pgdWrite)) {
    TBlockSink sink(rec.Map);
    ok = PutImage(Bitmap, *layout, sink);
  } else {
    // Reached with Mapped set only when the mapping failed; ok is then false and the add fails,
    // without falling back to the stream.
    ok = !Mapped && [&] {
      TStreamSink sink(fMemMap, pos);
      return PutImage(Bitmap, *layout, sink);
    }();
  }
  if (!ok) {
    // Discards a half-written mapping. It must come before the erase, since it needs the record's
    // list position and size.
    UnmapImage(rec, false);
    fImageInfo.erase(id);
    fSpace.Free(pos, layout->Total);
    return kPgNoVImage;
  }
  return id;
}

TPgVImage TPgVirtualImageList::AddImage(const TPgBitmap& Bitmap) {
  std::lock_guard<std::mutex> g(fLock);
  return AddLocked(Bitmap, false);
}

TPgVImage TPgVirtualImageList::AddImageMapped(const TPgBitmap& Bitmap) {
  std::lock_guard<std::mutex> g(fLock);
  return AddLocked(Bitmap, true);
}

TPgVImage TPgVirtualImageList::AddBlankImage(int Width, int Height, bool MapNow, bool HasAlpha,
                                             TPgPixelFormat PixelFormat, int BitCount) {
  std::lock_guard<std::mutex> g(fLock);
  auto layout = LayoutOf(Width, Height, BitCount, PixelFormat, HasAlpha);
  if (!layout) return kPgNoVImage;
  int64_t pos = FindSpace(layout->Total);
  if (pos < 0) return kPgNoVImage;
  TPgVImage id = NewRecord(pos, layout->Total, Width, Height, PixelFormat, HasAlpha);
  TImageRecord& rec = fImageInfo.at(id);
  bool ok;
  if (MapNow) {
    ok = MapImage(id, rec, pgdWrite);
    // The region may have belonged to a deleted image, so the zeros are written explicitly.
    if (ok) std::memset(rec.Map, 0, size_t(rec.Size));
  } else {
    TStreamSink sink(fMemMap, pos);
    sink.Zero(size_t(rec.Size));
    ok = sink.Finish();
  }
  // No unmapping is needed: with MapNow the one way to fail is that the mapping was not made.
  if (!ok) {
    fImageInfo.erase(id);
    fSpace.Free(pos, layout->Total);
    return kPgNoVImage;
  }
  return id;
}

// ---------------------------------------------------------------------------
// Reading back, shared bitmaps, deleting

bool TPgVirtualImageList::CopyToPgBitmap(TPgVImage Image, TPgBitmap& Bitmap, TPgFailure* Why) {
  // A unique_lock, because Materialize is handed the lock and a source is decoded with it
  // released.
  std::unique_lock<std::mutex> g(fLock);
  if (HeldBitmap(Image) == nullptr && !Materialize(g, Image, true, Why)) return false;
  // Looked up only now, as another thread may have deleted the image during the decode.
  TImageRecord* rec = Find(Image);
  if (rec == nullptr) return false;
  if (const TPgBitmap* shared = HeldBitmap(Image)) {
    // Skipped when the caller passes the shared bitmap itself, which already is the wanted
    // content.
    if (shared != &Bitmap) Bitmap.AssignEx(*shared, false);
    return true;
  }
  auto layout = LayoutOf(rec->Width, rec->Height, rec->BitCount, rec->PixelFormat, rec->HasAlpha);
  if (layout && MapImage(Image, *rec, pgdRead) &&
      FillBitmap(rec->Map, *layout, rec->Width, rec->Height, rec->PixelFormat, Bitmap))
    return true;
  if (Why != nullptr) *Why = TPgFailure(TPgFailureKind::NoMemory, "not enough memory for the page");
  return false;
}

TPgBitmap* TPgVirtualImageList::GetTPgBitmap(TPgVImage Image) {
  std::unique_lock<std::mutex> g(fLock);
  if (SharedOf(Image) == nullptr && !Materialize(g, Image)) return nullptr;
  TImageRecord* rec = Find(Image);
  if (rec == nullptr) return nullptr;
  // Asked again after Materialize: another thread may have made the shared bitmap in the meantime,
  // and a second one would split the edits between two copies.
  if (TSharedBitmap* e = SharedOf(Image)) {
    ++e->UseCount;
    return e->Bitmap.get();
  }
  auto layout = LayoutOf(rec->Width, rec->Height, rec->BitCount, rec->PixelFormat, rec->HasAlpha);
  if (!layout || !MapImage(Image, *rec, pgdRead)) return nullptr;
  auto bmp = std::make_unique<TPgBitmap>();
  if (!FillBitmap(rec->Map, *layout, rec->Width, rec->Height, rec->PixelFormat, *bmp)) return nullptr;
  // Cleared after the filling, so that the flag starts out unset for the holder.
  bmp->Modified = false;
  TPgBitmap* result = bmp.get();
  // The vector may move its entries, but the bitmap is owned through a pointer, so the address
  // handed out stays valid. It is a copy of the mapped block, which may be evicted while the
  // bitmap is in use.
  fBmpToRelease.push_back(TSharedBitmap{Image, std::move(bmp), 1});
  rec->Held = true;
  return result;
}

// Writes Bitmap in the record's layout into its mapping, or straight into
// the stream when no mapping can be had.
bool TPgVirtualImageList::StoreInto(TPgVImage Id, TImageRecord& Rec, const TPgBitmap& Bitmap) {
  auto layout = LayoutOf(Bitmap);
  // The region holds exactly Rec.Size bytes; a different total would run into the next image or
  // leave part of the old one.
  if (!layout || layout->Total != Rec.Size) return false;
  if (MapImage(Id, Rec, pgdWrite)) {
    TBlockSink sink(Rec.Map);
    return PutImage(Bitmap, *layout, sink);
  }
  TStreamSink sink(fMemMap, Rec.Position);
  return PutImage(Bitmap, *layout, sink);
}

// Same shape and no source: the old region is overwritten in place. Otherwise the image moves, for
// instance when 100 x 100 pixels go from 24 bits (30000 bytes) to pg8p (10000 bytes of rows and a
// 768-byte palette).
bool TPgVirtualImageList::WriteBack(TPgVImage Id, TImageRecord& Rec, const TPgBitmap& Bitmap) {
  auto layout = LayoutOf(Bitmap);
  if (!layout) return false;
  const bool alpha = layout->Alpha > 0;
  if (Rec.Source || Bitmap.Width() != Rec.Width || Bitmap.Height() != Rec.Height ||
      Bitmap.PixelFormat() != Rec.PixelFormat || alpha != Rec.HasAlpha) {
    // New space for the new layout (or the first space of a source's
    // image, which stands for the source no more); the old region is given
    // back only once the new one is certain.
    int64_t pos = FindSpace(layout->Total);
    // The record is still as it was, so the caller can try again later.
    if (pos < 0) return false;
    // The old pixels are superseded, so they are dropped unwritten. This has to precede the new
    // Rec.Size, since unmapping subtracts the old one from fBytesInMemory.
    UnmapImage(Rec, false);
    // A source's image has no region in the stream, so there is nothing to free for it.
    if (Rec.Source) Rec.Source.reset();
    else fSpace.Free(Rec.Position, Rec.Size);
    Rec.Position = pos;
    Rec.Size = layout->Total;
    Rec.Width = Bitmap.Width();
    Rec.Height = Bitmap.Height();
    Rec.BitCount = Bitmap.BitCount();
    Rec.PixelFormat = Bitmap.PixelFormat();
    Rec.HasAlpha = alpha;
  }
  // The hash was set for the former pixels and would no longer identify the image.
  Rec.Hash.clear();
  return StoreInto(Id, Rec, Bitmap);
}

bool TPgVirtualImageList::ReleaseEntry(size_t Index, bool Changed) {
  TSharedBitmap& e = fBmpToRelease[Index];
  TImageRecord* rec = Find(e.Image);
  // A source's image given back "changed" with the very pixels the source
  // gave (a page that was only looked at) still stands for the source.
  if (Changed && rec != nullptr && rec->Source && rec->Decoded) {
    auto layout = LayoutOf(rec->Width, rec->Height, rec->BitCount, rec->PixelFormat, rec->HasAlpha);
    const TPgBitmap& b = *e.Bitmap;
    if (layout && b.Width() == rec->Width && b.Height() == rec->Height && b.PixelFormat() == rec->PixelFormat &&
        SameAsBlock(b, rec->Decoded.get(), *layout))
      Changed = false;
  }
  // Returns before the use count drops, so after a failed store the bitmap and its edits stay
  // available to the holder.
  if (Changed && rec != nullptr && !WriteBack(e.Image, *rec, *e.Bitmap)) return false;
  // With two users, the first release stores its changes and leaves the count at 1; the bitmap
  // stays for the other user.
  if (--e.UseCount > 0) return true;
  if (rec != nullptr) rec->Held = false;
  // This destroys the bitmap, and the reference e must not be used afterwards.
  fBmpToRelease.erase(fBmpToRelease.begin() + std::ptrdiff_t(Index));
  return true;
}

bool TPgVirtualImageList::ReleaseBitmap(TPgBitmap* Bitmap, bool Changed) {
  std::lock_guard<std::mutex> g(fLock);
  if (Bitmap == nullptr) return true;
  // The pointer is only compared, not followed, so a bitmap the store no longer has is ignored.
  for (size_t i = 0; i < fBmpToRelease.size(); ++i)
    if (fBmpToRelease[i].Bitmap.get() == Bitmap) return ReleaseEntry(i, Changed);
  return true;
}

// Drops a single use, like ReleaseBitmap, however many holders the image has.
bool TPgVirtualImageList::ReleaseImage(TPgVImage Image, bool Changed) {
  std::lock_guard<std::mutex> g(fLock);
  for (size_t i = 0; i < fBmpToRelease.size(); ++i)
    if (fBmpToRelease[i].Image == Image) return ReleaseEntry(i, Changed);
  return true;
}

void TPgVirtualImageList::Delete(TPgVImage Image) {
  std::lock_guard<std::mutex> g(fLock);
  TImageRecord* rec = Find(Image);
  if (rec == nullptr) return;
  // Frees the shared bitmap whatever its use count, so pointers from GetTPgBitmap for this image
  // must not be used after the call.
  std::erase_if(fBmpToRelease, [Image](const TSharedBitmap& e) { return e.Image == Image; });
  // Discarded rather than written out, as the region is about to be given back.
  UnmapImage(*rec, false);
  if (!rec->Source) fSpace.Free(rec->Position, rec->Size);
  // Erased last, because rec points into the map and the two steps before still read it.
  fImageInfo.erase(Image);
  ResetIfEmpty();
}

}  // namespace pg
