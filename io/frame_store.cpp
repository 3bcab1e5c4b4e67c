#include "io/frame_store.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "base/limits.h"
#include "base/settings.h"

namespace pg {

namespace {

constexpr int64_t kPaletteBytes = 256 * 3;
constexpr size_t kStageBytes = size_t(1) << 20;

// Byte counts of the parts of a stored image.
struct TLayout {
  int64_t RowLen = 0;
  int64_t Rows = 0;       ///< RowLen x height
  int64_t Palette = 0;    ///< 768 for pg8p
  int64_t AlphaRowLen = 0;
  int64_t Alpha16RowLen = 0;  ///< images of 16-bit samples: their alpha also at 16 bits
  int64_t Alpha = 0;      ///< flag byte + alpha rows (+ 16-bit alpha rows), when there is alpha
  int64_t Total = 0;
};

std::optional<TLayout> LayoutOf(int Width, int Height, int BitCount, TPgPixelFormat Format, bool HasAlpha) {
  if (Format <= pgNull || Format >= kPixelFormatCount || BitCount != kPixelFormatBits[Format]) return {};
  if (!CheckImageDimensions(Width, Height, BitCount)) return {};
  TLayout l;
  l.RowLen = PgRowLen(Width, BitCount, 32);
  auto rows = CheckedMul(l.RowLen, Height);
  if (!rows) return {};
  l.Rows = *rows;
  l.Palette = Format == pg8p ? kPaletteBytes : 0;
  if (HasAlpha) {
    l.AlphaRowLen = PgRowLen(Width, 8, 32);
    if (Format == pg48RGB || Format == pg16g) l.Alpha16RowLen = PgRowLen(Width, 16, 32);
    auto a = CheckedMul(l.AlphaRowLen + l.Alpha16RowLen, Height);
    if (!a) return {};
    l.Alpha = *a + 1;
  }
  auto total = CheckedAdd(l.Rows, l.Palette);
  if (total) total = CheckedAdd(*total, l.Alpha);
  if (!total) return {};
  l.Total = *total;
  return l;
}

// A pg32RGB image whose alpha lives in the fourth byte of each pixel.
bool HoldsRGBA(const TPgBitmap& Bmp) { return Bmp.PixelFormat() == pg32RGB && Bmp.AlphaLocation() == iaRGBA; }

bool StoresAlpha(const TPgBitmap& Bmp) {
  const TPgBitmap* a = Bmp.AlphaChannelOpt();
  return (a != nullptr && !a->IsEmpty()) || HoldsRGBA(Bmp);
}

std::optional<TLayout> LayoutOf(const TPgBitmap& Bmp) {
  if (Bmp.IsEmpty()) return {};
  return LayoutOf(Bmp.Width(), Bmp.Height(), Bmp.BitCount(), Bmp.PixelFormat(), StoresAlpha(Bmp));
}

// Destination of a serialised image: a mapped block.
class TBlockSink {
 public:
  explicit TBlockSink(uint8_t* Block) : fPos(Block) {}
  void Put(const void* Data, size_t Count) {
    std::memcpy(fPos, Data, Count);
    fPos += Count;
  }
  void Zero(size_t Count) {
    std::memset(fPos, 0, Count);
    fPos += Count;
  }
  bool Finish() { return true; }

 private:
  uint8_t* fPos;
};

// Destination of a serialised image: the backing stream, through a staging
// buffer so that rows go out in writes of about a megabyte.
class TStreamSink {
 public:
  TStreamSink(TPgFileBuffer& Buffer, int64_t Position) : fBuffer(Buffer), fPos(Position) {
    fStage.reserve(kStageBytes);
  }
  void Put(const void* Data, size_t Count) {
    if (Count >= kStageBytes) {
      Flush();
      Write(Data, Count);
      return;
    }
    if (fStage.size() + Count > kStageBytes) Flush();
    auto* p = static_cast<const uint8_t*>(Data);
    fStage.insert(fStage.end(), p, p + Count);
  }
  void Zero(size_t Count) {
    while (Count > 0) {
      if (fStage.size() == kStageBytes) Flush();
      size_t n = std::min(Count, kStageBytes - fStage.size());
      fStage.resize(fStage.size() + n, 0);
      Count -= n;
    }
  }
  bool Finish() {
    Flush();
    return fOk;
  }

 private:
  void Write(const void* Data, size_t Count) {
    fOk = fOk && fBuffer.CopyFrom(Data, int64_t(Count), fPos);
    fPos += int64_t(Count);
  }
  void Flush() {
    if (fStage.empty()) return;
    Write(fStage.data(), fStage.size());
    fStage.clear();
  }
  TPgFileBuffer& fBuffer;
  int64_t fPos;
  std::vector<uint8_t> fStage;
  bool fOk = true;
};

// One contiguous buffer holding the rows bottom row first at the stored row
// length, or null.
const uint8_t* BottomUpBuffer(const TPgBitmap& Bmp, int64_t RowLen) {
  if (Bmp.Location() != pgMemory || Bmp.Origin() != pgboBOTTOMLEFT || Bmp.FragmentCount() != 1) return nullptr;
  if (Bmp.RowLen() != RowLen) return nullptr;
  return Bmp.PixelBuffer();
}

template <class Sink>
void PutRows(const TPgBitmap& Bmp, const TLayout& L, Sink& S) {
  if (const uint8_t* whole = BottomUpBuffer(Bmp, L.RowLen)) {
    S.Put(whole, size_t(L.Rows));
    return;
  }
  size_t used = size_t(std::min<int64_t>(Bmp.RowLen(), L.RowLen));
  for (int y = Bmp.Height() - 1; y >= 0; --y) {
    S.Put(Bmp.Scanline(y), used);
    if (used < size_t(L.RowLen)) S.Zero(size_t(L.RowLen) - used);
  }
}

template <class Sink>
void PutPalette(const TPgBitmap& Bmp, Sink& S) {
  TRGB pal[256] = {};
  int n = std::min(256, Bmp.PaletteLength());
  for (int i = 0; i < n; ++i) pal[i] = Bmp.Palette(i);
  static_assert(sizeof pal == kPaletteBytes);
  S.Put(pal, sizeof pal);
}

// Alpha rows from the plane (cut or padded with 255 when the plane's size
// differs from the image's) or from the fourth byte of pg32RGB pixels.
template <class Sink>
void PutAlpha(const TPgBitmap& Bmp, const TLayout& L, Sink& S) {
  const TPgBitmap* plane = HoldsRGBA(Bmp) ? nullptr : Bmp.AlphaChannelOpt();
  uint8_t full = plane != nullptr && plane->Full() ? 1 : 0;
  S.Put(&full, 1);
  std::vector<uint8_t> row(size_t(L.AlphaRowLen), 255);
  const int w = Bmp.Width();
  for (int y = Bmp.Height() - 1; y >= 0; --y) {
    if (plane == nullptr) {
      const uint8_t* px = Bmp.Scanline(y);
      for (int x = 0; x < w; ++x) row[size_t(x)] = px[int64_t(x) * 4 + 3];
    } else if (y < plane->Height() && plane->PixelFormat() == pg8g) {
      int n = std::min(w, plane->Width());
      std::memcpy(row.data(), plane->Scanline(y), size_t(n));
      std::fill(row.begin() + n, row.begin() + w, uint8_t(255));
    } else {
      std::fill(row.begin(), row.begin() + w, uint8_t(255));
    }
    S.Put(row.data(), row.size());
  }
  if (L.Alpha16RowLen == 0) return;
  std::vector<uint16_t> words(size_t(L.Alpha16RowLen + 1) / 2, 65535);
  for (int y = Bmp.Height() - 1; y >= 0; --y) {
    Bmp.Alpha16Row(y, words.data());
    S.Put(words.data(), size_t(L.Alpha16RowLen));
  }
}

// Whether Bmp holds exactly the image stored in Block (rows, palette, alpha).
bool SameAsBlock(const TPgBitmap& Bmp, const uint8_t* Block, const TLayout& L) {
  auto mine = LayoutOf(Bmp);
  if (!mine || mine->Total != L.Total || mine->RowLen != L.RowLen || mine->Rows != L.Rows || mine->Alpha != L.Alpha ||
      mine->Palette != L.Palette)
    return false;
  const size_t used = size_t((int64_t(Bmp.Width()) * Bmp.BitCount() + 7) / 8);
  const int h = Bmp.Height();
  for (int y = 0; y < h; ++y)
    if (std::memcmp(Bmp.Scanline(y), Block + int64_t(h - 1 - y) * L.RowLen, used) != 0) return false;
  std::vector<uint8_t> tail(size_t(L.Total - L.Rows));
  TBlockSink sink(tail.data());
  if (L.Palette > 0) PutPalette(Bmp, sink);
  if (L.Alpha > 0) PutAlpha(Bmp, L, sink);
  return tail.empty() || std::memcmp(tail.data(), Block + L.Rows, tail.size()) == 0;
}

template <class Sink>
bool PutImage(const TPgBitmap& Bmp, const TLayout& L, Sink& S) {
  PutRows(Bmp, L, S);
  if (L.Palette > 0) PutPalette(Bmp, S);
  if (L.Alpha > 0) PutAlpha(Bmp, L, S);
  return S.Finish();
}

// Bmp becomes the image stored in Block.
bool FillBitmap(const uint8_t* Block, const TLayout& L, int Width, int Height, TPgPixelFormat Format,
                TPgBitmap& Bmp) {
  if (!Bmp.AllocateForOverwrite(Width, Height, Format)) return false;
  if (uint8_t* whole = const_cast<uint8_t*>(BottomUpBuffer(Bmp, L.RowLen))) {
    std::memcpy(whole, Block, size_t(L.Rows));
  } else {
    size_t used = size_t(std::min<int64_t>(Bmp.RowLen(), L.RowLen));
    for (int y = 0; y < Height; ++y) std::memcpy(Bmp.Scanline(y), Block + int64_t(Height - 1 - y) * L.RowLen, used);
  }
  const uint8_t* p = Block + L.Rows;
  if (L.Palette > 0 && Bmp.PaletteBuffer() != nullptr && Bmp.PaletteLength() >= 256)
    std::memcpy(Bmp.PaletteBuffer(), p, size_t(kPaletteBytes));
  p += L.Palette;
  if (L.Alpha == 0) {
    Bmp.RemoveAlphaChannel();
    return true;
  }
  TPgBitmap* plane = Bmp.AlphaChannel();
  if (plane == nullptr || plane->IsEmpty()) return false;
  const bool full = p[0] != 0;
  ++p;
  for (int y = 0; y < Height; ++y)
    std::memcpy(plane->Scanline(y), p + int64_t(Height - 1 - y) * L.AlphaRowLen, size_t(Width));
  plane->SetFull(full);
  if (L.Alpha16RowLen == 0) return true;
  p += L.AlphaRowLen * Height;
  auto words = std::make_unique<TPgBitmap>();
  if (!words->Allocate(Width, Height, pg16g)) return false;
  for (int y = 0; y < Height; ++y)
    std::memcpy(words->Scanline(y), p + int64_t(Height - 1 - y) * L.Alpha16RowLen, size_t(Width) * 2);
  if (!Bmp.SetAlpha16(std::move(words))) return false;
  Bmp.AlphaChannelOpt()->SetFull(full);
  return true;
}

std::string MegaBytes(int64_t Bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", double(Bytes) / 1e6);
  return text;
}

std::string FolderOf(const std::string& Path) {
  size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : Path.substr(0, slash);
}

}  // namespace

int64_t PgDefaultFrameCacheBytes() {
  int64_t configured = PgGlobalSettings().FrameCacheBytes;
  if (configured > 0) return configured;
  long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  int64_t physical = pages > 0 && page > 0 ? int64_t(pages) * page : int64_t(1) << 32;
  return std::max<int64_t>(physical / 16, int64_t(64) << 20);
}

// ---------------------------------------------------------------------------
// Creation and queries

TPgVirtualImageList::TPgVirtualImageList(const std::string& Descriptor, bool UseDisk)
    : fUseDisk(UseDisk), fMaxBytesInMemory(PgDefaultFrameCacheBytes()), fDescriptor(Descriptor) {
  // A store that cannot have its file keeps its images in memory rather
  // than losing every write.
  if (!fMemMap.Allocate(fDescriptor, fUseDisk, fAllocationBlock)) {
    fUseDisk = false;
    fMemMap.Allocate(fDescriptor, false, fAllocationBlock);
  }
  fSize = fMemMap.Size();
}

TPgVirtualImageList::~TPgVirtualImageList() {
  for (std::thread& t : fPrefetches) t.join();
  std::lock_guard<std::mutex> g(fLock);
  fBmpToRelease.clear();
  fToDiscardList.clear();
  fImageInfo.clear();
  fMemMap.DeAllocate();  // the mappings are dropped: nothing outlives the store
}

TPgVirtualImageList::TImageRecord* TPgVirtualImageList::Find(TPgVImage Image) {
  auto it = fImageInfo.find(Image);
  return it == fImageInfo.end() ? nullptr : &it->second;
}

const TPgVirtualImageList::TImageRecord* TPgVirtualImageList::Find(TPgVImage Image) const {
  auto it = fImageInfo.find(Image);
  return it == fImageInfo.end() ? nullptr : &it->second;
}

TPgVirtualImageList::TSharedBitmap* TPgVirtualImageList::SharedOf(TPgVImage Image) {
  for (auto& e : fBmpToRelease)
    if (e.Image == Image) return &e;
  return nullptr;
}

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
  if (const TPgBitmap* b = HeldBitmap(Image)) return {b->Width(), b->Height(), b->PixelFormat(), StoresAlpha(*b)};
  const TImageRecord* r = Find(Image);
  if (r == nullptr) return {};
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
  fMaxBytesInMemory = std::max<int64_t>(Value, 0);
  MakeRoom(0);
}

int64_t TPgVirtualImageList::BytesInMemory() const {
  std::lock_guard<std::mutex> g(fLock);
  return fBytesInMemory;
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
  return fSize;
}

int64_t TPgVirtualImageList::InsPos() const {
  std::lock_guard<std::mutex> g(fLock);
  return fInsPos;
}

int64_t TPgVirtualImageList::AllocationBlock() const {
  std::lock_guard<std::mutex> g(fLock);
  return fAllocationBlock;
}

int64_t TPgVirtualImageList::FreeBytes() const {
  std::lock_guard<std::mutex> g(fLock);
  int64_t n = 0;
  for (auto& [pos, size] : fFreeBlocks) n += size;
  return n;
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

int64_t TPgVirtualImageList::FindSpace(int64_t Size) {
  if (Size <= 0 || !fMemMap.IsAllocated()) return -1;
  // The free list is kept merged and ordered by position, so the first fit
  // is also the lowest one.
  for (auto it = fFreeBlocks.begin(); it != fFreeBlocks.end(); ++it) {
    if (it->second < Size) continue;
    int64_t pos = it->first, rest = it->second - Size;
    fFreeBlocks.erase(it);
    if (rest > 0) fFreeBlocks.emplace(pos + Size, rest);
    return pos;
  }
  auto end = CheckedAdd(fInsPos, Size);
  auto block = Size > fAllocationBlock ? CheckedAdd(Size, fLastVImageSize) : std::optional<int64_t>(fAllocationBlock);
  if (!end || !block) return -1;
  const int64_t savedBlock = fAllocationBlock;
  // A large image enlarges the step so that the next image of its size
  // needs one growth at most.
  fAllocationBlock = *block;
  if (*end > fSize && !GrowFor(*end)) {
    fAllocationBlock = savedBlock;
    NoRoom(*end - fSize);
    return -1;
  }
  fLastVImageSize = Size;
  int64_t pos = fInsPos;
  fInsPos = *end;
  return pos;
}

// Grows the stream by one allocation block, or when that cannot be had by
// just what End needs.
bool TPgVirtualImageList::GrowFor(int64_t End) {
  auto grown = CheckedAdd(fSize, fAllocationBlock);
  if (grown && *grown >= End && fMemMap.ReAllocate(*grown)) {
    fSize = *grown;
    return true;
  }
  if (!fMemMap.ReAllocate(End)) return false;
  fSize = End;
  return true;
}

void TPgVirtualImageList::NoRoom(int64_t Size) {
  if (fUseDisk)
    fLastError = "no room in the temporary folder " + FolderOf(fMemMap.FileName()) + " for " + MegaBytes(Size) +
                 " more of edited pages";
  else
    fLastError = "not enough memory for " + MegaBytes(Size) + " more of edited pages";
}

void TPgVirtualImageList::FreeRegion(int64_t Position, int64_t Size) {
  if (Size <= 0) return;
  auto next = fFreeBlocks.lower_bound(Position);
  if (next != fFreeBlocks.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == Position) {
      Position = prev->first;
      Size += prev->second;
      fFreeBlocks.erase(prev);
    }
  }
  if (next != fFreeBlocks.end() && Position + Size == next->first) {
    Size += next->second;
    fFreeBlocks.erase(next);
  }
  // Space freed at the end of the used part goes back to fInsPos.
  if (Position + Size == fInsPos) {
    fInsPos = Position;
    return;
  }
  fFreeBlocks.emplace(Position, Size);
}

bool TPgVirtualImageList::PrepareSpace(int Width, int Height, int ImageCount, int BitCount) {
  std::lock_guard<std::mutex> g(fLock);
  if (Width <= 0 || Height <= 0 || ImageCount <= 0 || BitCount <= 0) return false;
  auto one = CheckedMul(PgRowLen(Width, BitCount, 32), Height);
  auto all = one ? CheckedMul(*one, ImageCount) : std::nullopt;
  auto size = all ? CheckedAdd(fSize, *all) : std::nullopt;
  if (!size || !fMemMap.ReAllocate(*size)) return false;
  fSize = *size;
  return true;
}

void TPgVirtualImageList::ResetIfEmpty() {
  if (!fImageInfo.empty()) return;
  fFreeBlocks.clear();
  fInsPos = 0;
  if (fMemMap.ReAllocate(fAllocationBlock)) fSize = fAllocationBlock;
}

// ---------------------------------------------------------------------------
// Mapping

void TPgVirtualImageList::UnmapImage(TImageRecord& Rec, bool WriteBack) {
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
  fToDiscardList.erase(Rec.DiscardPos);
  Rec.Map = nullptr;
  --fImagesInMemory;
  fBytesInMemory -= Rec.Size;
}

// Evicts the least recently used images until Size more bytes fit in the
// bound (or nothing is left to evict).
void TPgVirtualImageList::MakeRoom(int64_t Size) {
  while (!fToDiscardList.empty() && fMaxBytesInMemory > 0 && fBytesInMemory + Size > fMaxBytesInMemory)
    UnmapOldest();
}

void TPgVirtualImageList::UnmapOldest() {
  if (fToDiscardList.empty()) return;
  TImageRecord* r = Find(fToDiscardList.front());
  if (r == nullptr) {
    fToDiscardList.pop_front();
    --fImagesInMemory;
    return;
  }
  UnmapImage(*r, true);
}

// A mapping holds the image's current content whatever its access (a block
// mapped for writing supersedes the stream), so an image already mapped only
// widens its access.
bool TPgVirtualImageList::MapImage(TPgVImage Id, TImageRecord& Rec, TPgDataAccess Access) {
  if (Rec.Map != nullptr) {
    if ((Rec.Access & Access) != Access) {
      Rec.Access |= Access;
      fMemMap.SetAccess(Rec.Map, Rec.Access);
    }
    fToDiscardList.splice(fToDiscardList.end(), fToDiscardList, Rec.DiscardPos);
    return true;
  }
  while (fImagesInMemory > fMaxImagesInMemory) UnmapOldest();
  MakeRoom(Rec.Size);
  uint8_t* block = fMemMap.Map(Access, Rec.Size, Rec.Position);
  while (block == nullptr && !fToDiscardList.empty()) {
    UnmapOldest();
    block = fMemMap.Map(Access, Rec.Size, Rec.Position);
  }
  if (block == nullptr) return false;
  Rec.Map = block;
  Rec.Access = Access;
  Rec.DiscardPos = fToDiscardList.insert(fToDiscardList.end(), Id);
  ++fImagesInMemory;
  fBytesInMemory += Rec.Size;
  return true;
}

// A sourced image not in memory is decoded, outside the lock (another
// thread asking for the same image waits for that decode), and enters the
// cache. True when the image is in memory or needs no decode.
bool TPgVirtualImageList::Materialize(std::unique_lock<std::mutex>& Lock, TPgVImage Image, bool ReportError) {
  TImageRecord* rec = Find(Image);
  while (rec != nullptr && rec->Decoding) {
    fDecoded.wait(Lock);
    rec = Find(Image);
  }
  if (rec == nullptr) return false;
  if (!rec->Source || rec->Map != nullptr) return true;
  rec->Decoding = true;
  std::shared_ptr<const TPgImageSource> source = rec->Source;
  Lock.unlock();
  TPgBitmap bmp;
  std::string error;
  std::optional<TLayout> layout;
  std::unique_ptr<uint8_t[]> block;
  // The lock is not held here: a decode that throws must still end the
  // record's Decoding, or every later request would wait for it.
  bool ok = false;
  try {
    ok = source->Decode(bmp, error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (ok) {
    layout = LayoutOf(bmp);
    if (layout) block.reset(new (std::nothrow) uint8_t[size_t(layout->Total)]);
    ok = block != nullptr;
    if (!ok) error = "not enough memory for the page";
    else {
      TBlockSink sink(block.get());
      PutImage(bmp, *layout, sink);
    }
  }
  TPgImageShape shape{bmp.Width(), bmp.Height(), bmp.PixelFormat(), layout && layout->Alpha > 0};
  bmp.FreeImage(true);
  Lock.lock();
  rec = Find(Image);
  if (rec != nullptr) rec->Decoding = false;
  fDecoded.notify_all();
  if (rec == nullptr) return false;  // deleted meanwhile
  if (!ok) {
    if (ReportError) fLastError = error;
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
  r.BitCount = kPixelFormatBits[Format];
  r.PixelFormat = Format;
  TPgVImage id = ++fLastHandle;
  fImageInfo.emplace(id, std::move(r));
  return id;
}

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
    ok = !Mapped && [&] {
      TStreamSink sink(fMemMap, pos);
      return PutImage(Bitmap, *layout, sink);
    }();
  }
  if (!ok) {
    UnmapImage(rec, false);
    fImageInfo.erase(id);
    FreeRegion(pos, layout->Total);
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
    if (ok) std::memset(rec.Map, 0, size_t(rec.Size));
  } else {
    TStreamSink sink(fMemMap, pos);
    sink.Zero(size_t(rec.Size));
    ok = sink.Finish();
  }
  if (!ok) {
    fImageInfo.erase(id);
    FreeRegion(pos, layout->Total);
    return kPgNoVImage;
  }
  return id;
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
  if (r == nullptr || !r->Source || r->Map != nullptr || r->Decoding) return;
  fPrefetches.emplace_back([this, Image] {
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

// ---------------------------------------------------------------------------
// Reading back, shared bitmaps, deleting

bool TPgVirtualImageList::CopyToPgBitmap(TPgVImage Image, TPgBitmap& Bitmap) {
  std::unique_lock<std::mutex> g(fLock);
  if (HeldBitmap(Image) == nullptr && !Materialize(g, Image)) return false;
  TImageRecord* rec = Find(Image);
  if (rec == nullptr) return false;
  if (const TPgBitmap* shared = HeldBitmap(Image)) {
    if (shared != &Bitmap) Bitmap.AssignEx(*shared, false);
    return true;
  }
  auto layout = LayoutOf(rec->Width, rec->Height, rec->BitCount, rec->PixelFormat, rec->HasAlpha);
  if (!layout || !MapImage(Image, *rec, pgdRead)) return false;
  return FillBitmap(rec->Map, *layout, rec->Width, rec->Height, rec->PixelFormat, Bitmap);
}

TPgBitmap* TPgVirtualImageList::GetTPgBitmap(TPgVImage Image) {
  std::unique_lock<std::mutex> g(fLock);
  if (SharedOf(Image) == nullptr && !Materialize(g, Image)) return nullptr;
  TImageRecord* rec = Find(Image);
  if (rec == nullptr) return nullptr;
  if (TSharedBitmap* e = SharedOf(Image)) {
    ++e->UseCount;
    return e->Bitmap.get();
  }
  auto layout = LayoutOf(rec->Width, rec->Height, rec->BitCount, rec->PixelFormat, rec->HasAlpha);
  if (!layout || !MapImage(Image, *rec, pgdRead)) return nullptr;
  auto bmp = std::make_unique<TPgBitmap>();
  if (!FillBitmap(rec->Map, *layout, rec->Width, rec->Height, rec->PixelFormat, *bmp)) return nullptr;
  bmp->Modified = false;
  TPgBitmap* result = bmp.get();
  fBmpToRelease.push_back(TSharedBitmap{Image, std::move(bmp), 1});
  rec->Held = true;
  return result;
}

// Writes Bitmap in the record's layout into its mapping, or straight into
// the stream when no mapping can be had.
bool TPgVirtualImageList::StoreInto(TPgVImage Id, TImageRecord& Rec, const TPgBitmap& Bitmap) {
  auto layout = LayoutOf(Bitmap);
  if (!layout || layout->Total != Rec.Size) return false;
  if (MapImage(Id, Rec, pgdWrite)) {
    TBlockSink sink(Rec.Map);
    return PutImage(Bitmap, *layout, sink);
  }
  TStreamSink sink(fMemMap, Rec.Position);
  return PutImage(Bitmap, *layout, sink);
}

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
    if (pos < 0) return false;
    UnmapImage(Rec, false);
    if (Rec.Source) Rec.Source.reset();
    else FreeRegion(Rec.Position, Rec.Size);
    Rec.Position = pos;
    Rec.Size = layout->Total;
    Rec.Width = Bitmap.Width();
    Rec.Height = Bitmap.Height();
    Rec.BitCount = Bitmap.BitCount();
    Rec.PixelFormat = Bitmap.PixelFormat();
    Rec.HasAlpha = alpha;
  }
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
  if (Changed && rec != nullptr && !WriteBack(e.Image, *rec, *e.Bitmap)) return false;
  if (--e.UseCount > 0) return true;
  if (rec != nullptr) rec->Held = false;
  fBmpToRelease.erase(fBmpToRelease.begin() + std::ptrdiff_t(Index));
  return true;
}

bool TPgVirtualImageList::ReleaseBitmap(TPgBitmap* Bitmap, bool Changed) {
  std::lock_guard<std::mutex> g(fLock);
  if (Bitmap == nullptr) return true;
  for (size_t i = 0; i < fBmpToRelease.size(); ++i)
    if (fBmpToRelease[i].Bitmap.get() == Bitmap) return ReleaseEntry(i, Changed);
  return true;
}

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
  std::erase_if(fBmpToRelease, [Image](const TSharedBitmap& e) { return e.Image == Image; });
  UnmapImage(*rec, false);
  if (!rec->Source) FreeRegion(rec->Position, rec->Size);
  fImageInfo.erase(Image);
  ResetIfEmpty();
}

}  // namespace pg
