// The frame image store: the pixels of every frame of one frame list in one
// growable backing stream (a temporary file, or memory with disk use off), of
// which only a bounded number of images are held in memory at a time.
//
// Layout of a stored image, from its position on: the rows from the bottom
// row up to the top row, each padded to a multiple of 4 bytes; for pg8p the
// 768-byte palette; for an image with alpha one byte (1 when the alpha plane
// is fully opaque) and the 8-bit alpha rows, bottom row first, padded to 4
// bytes.
//
// An image may also stand for pixels kept elsewhere (a page of a source
// file, TPgImageSource): it takes no space in the backing stream, is decoded
// into memory the first time its pixels are asked for, and when it leaves
// the cache unchanged it is dropped, not written out; only a change makes it
// an image of the backing stream. The cache is bounded in bytes
// (MaxBytesInMemory) as well as in images.
//
// Every public operation holds the store's lock, so loaders on other threads
// and the user-interface thread may share a store; a source is decoded
// outside the lock, so that several threads decode different images at
// once. A shared bitmap handed out by GetTPgBitmap is not guarded while its
// holder uses it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/failure.h"
#include "base/file_buffer.h"
#include "base/page_pool.h"
#include "io/frame_space.h"
#include "image/bitmap.h"

namespace pg {

class TPgTIFFPage;

/// Handle of a stored image. Handles are never reused, so a stale handle is
/// recognised and ignored instead of reaching another image.
using TPgVImage = uint64_t;
inline constexpr TPgVImage kPgNoVImage = 0;

/// Size and format of an image as far as they are known before it is
/// decoded (zeros and pgNull when they are not).
struct TPgImageShape {
  int Width = 0;
  int Height = 0;
  TPgPixelFormat PixelFormat = pgNull;
  bool HasAlpha = false;
};

/// Pixels the store can have again whenever it needs them: a stored page.
/// Both calls may come from several threads at once.
class TPgImageSource {
 public:
  virtual ~TPgImageSource() = default;
  virtual TPgImageShape Shape() const = 0;
  /// The pixels (with their alpha plane, if any) into Bitmap; false with
  /// Error set when they cannot be had.
  virtual bool Decode(TPgBitmap& Bitmap, TPgFailure& Failure) const = 0;
  /// Why the pixels the last Decode gave are not all the source's (a page
  /// whose data is damaged, read as far as it goes); empty when they are,
  /// or before any decode. May be asked from any thread.
  virtual std::string Damage() const { return {}; }
  /// The stored TIFF page that holds these pixels as they are stored, when
  /// the source is a page of another container that was lifted into one (a
  /// PDF page that is one image): a save copies that page. Null when there
  /// is none (the pixels are then encoded anew).
  virtual std::shared_ptr<const TPgTIFFPage> StoredTIFFPage() const { return nullptr; }
  /// How the pixels were made when they are not a stored image ("rendered:
  /// text and vector content"), for the page's properties; empty otherwise.
  virtual std::string Note() const { return {}; }
};

/// Pages decoded from their sources (TPgImageSource::Decode) by every store
/// of the process so far: tests count the decodes a command needed.
int64_t PgSourceDecodes();

/// The default byte bound of a store's cache: the setting FrameCacheBytes, or
/// when that is not positive a sixteenth of the physical memory (at least
/// 64 MiB).
int64_t PgDefaultFrameCacheBytes();

class TPgVirtualImageList {
 public:
  static constexpr int64_t kInitialAllocationBlock = 0x40000;
  static constexpr int kDefaultMaxImagesInMemory = 10;

  /// An empty store with a backing stream of one allocation block. With
  /// UseDisk the stream is a temporary file named after Descriptor; when that
  /// file cannot be created the store keeps its images in memory instead.
  TPgVirtualImageList(const std::string& Descriptor, bool UseDisk);
  /// Frees every shared bitmap and mapping and the temporary file.
  ~TPgVirtualImageList();
  TPgVirtualImageList(const TPgVirtualImageList&) = delete;
  TPgVirtualImageList& operator=(const TPgVirtualImageList&) = delete;

  /// Stores a copy of Bitmap (rows, palette, alpha) straight into the backing
  /// stream without mapping it: the way frames are added. kPgNoVImage for an
  /// empty bitmap or when no space can be made.
  TPgVImage AddImage(const TPgBitmap& Bitmap);
  /// The same through a mapping with write access (the image then counts
  /// among the images in memory and is written out when evicted).
  TPgVImage AddImageMapped(const TPgBitmap& Bitmap);
  /// Space for a Width x Height image, zero-filled. BitCount must be the bits
  /// of PixelFormat.
  TPgVImage AddBlankImage(int Width, int Height, bool MapNow, bool HasAlpha, TPgPixelFormat PixelFormat,
                          int BitCount);
  /// An image that stands for Source's pixels; nothing is decoded or stored
  /// yet. kPgNoVImage for a null source.
  TPgVImage AddSourcedImage(std::shared_ptr<const TPgImageSource> Source);
  /// Decodes a sourced image on the store's task queue (one thread, started
  /// at the first prefetch; one decode at a time), so that its first request
  /// finds it in memory (or waits for that decode instead of starting one).
  /// Nothing for an image without a source or already in memory, nor on one
  /// thread (PgThreadCount() 1), where the request decodes it. A failed
  /// decode sets no LastError: the request that needs the pixels tries
  /// again and reports it.
  void Prefetch(TPgVImage Image);
  /// The source an image still stands for: null once its pixels were
  /// changed (or for an image that never had one).
  std::shared_ptr<const TPgImageSource> ImageSource(TPgVImage Image) const;
  /// Points an unchanged image at another source of the same pixels (the
  /// page after a save); its decoded pixels stay in the cache. False when
  /// the image has no source.
  bool ReplaceImageSource(TPgVImage Image, std::shared_ptr<const TPgImageSource> Source);
  /// Why the last operation that failed did (a decode, no room in the
  /// backing stream); empty when none did since ClearLastError.
  std::string LastError() const;
  void ClearLastError();

  /// Bitmap becomes a copy of the image: of its shared bitmap when one is
  /// handed out (its current, possibly edited state), else of the stored
  /// pixels. A stored image without alpha removes Bitmap's alpha plane.
  /// False, Bitmap unchanged, for an unknown image or when the image cannot
  /// be mapped; false with Bitmap empty when Bitmap cannot be allocated.
  /// Why, when given, receives the reason of a failure instead of
  /// LastError, which only one thread may read: page workers pass their own.
  bool CopyToPgBitmap(TPgVImage Image, TPgBitmap& Bitmap, TPgFailure* Why = nullptr);
  /// CopyToPgBitmap that leaves the cache as it is: a sourced image not in
  /// memory is decoded straight into Bitmap and not kept (one look at a page,
  /// a thumbnail's). The decode counts against the byte bound while it runs.
  bool CopyToPgBitmapUncached(TPgVImage Image, TPgBitmap& Bitmap, TPgFailure* Why = nullptr);
  /// Decodes a sourced image into the cache, if it is not there, without
  /// copying it out (a page likely to be asked for next). False when it
  /// cannot be decoded (LastError is not set).
  bool LoadIntoCache(TPgVImage Image);
  /// The shared bitmap of the image: created from the store by the first
  /// request, the same bitmap with a raised use count afterwards. Owned by
  /// the store; give it back with ReleaseBitmap. Null for an unknown image or
  /// when the image cannot be mapped or the bitmap allocated.
  TPgBitmap* GetTPgBitmap(TPgVImage Image);
  /// Drops one use of a shared bitmap; with Changed its pixels are written
  /// back first (into new space when its size, format or alpha changed). At
  /// use count 0 the bitmap is freed. Unknown bitmaps are ignored (true).
  /// False when the pixels could not be stored: the use is then not dropped,
  /// the bitmap stays valid with its edits, and the caller may retry.
  bool ReleaseBitmap(TPgBitmap* Bitmap, bool Changed);
  /// ReleaseBitmap for the shared bitmap of Image, if any.
  bool ReleaseImage(TPgVImage Image, bool Changed);
  /// Forgets the image: its space joins the free list, a shared bitmap of it
  /// is freed. With no image left the stream is cut back to one allocation
  /// block.
  void Delete(TPgVImage Image);
  /// Grows the stream at once by ImageCount x Height x row length, so that
  /// adding that many images later needs no growth. False when it cannot.
  bool PrepareSpace(int Width, int Height, int ImageCount, int BitCount);

  int ImageCount() const;
  bool IsValid(TPgVImage Image) const;
  /// Of the shared bitmap while the image is held, else of the record; 0
  /// (pgNull, false) for an unknown image.
  int ImageWidth(TPgVImage Image) const;
  int ImageHeight(TPgVImage Image) const;
  int ImageBitCount(TPgVImage Image) const;
  TPgPixelFormat ImagePixelFormat(TPgVImage Image) const;
  bool ImageHasAlpha(TPgVImage Image) const;
  bool ImageIsHeld(TPgVImage Image) const;
  bool ImageIsMapped(TPgVImage Image) const;
  /// Region of the image in the backing stream (-1 / 0 for an unknown image).
  int64_t ImagePosition(TPgVImage Image) const;
  int64_t ImageSize(TPgVImage Image) const;
  /// Identifier hash kept with the image for the caller.
  std::string ImageHash(TPgVImage Image) const;
  void SetImageHash(TPgVImage Image, const std::string& Value);

  /// Most images mapped at once (one more may be mapped while a new one comes
  /// in). Lowering it unmaps the least recently used images at once.
  int MaxImagesInMemory() const;
  void SetMaxImagesInMemory(int Value);
  int ImagesInMemory() const;
  /// Most bytes of images held in the cache (0: no bound); lowering it
  /// evicts at once. One image larger than the bound may still be held.
  /// Decodes under way count against it (each for twice its page: the
  /// decoded bitmap and the cache's block), and so do the bytes the store's
  /// user holds outside it (BytesHeldOutside).
  int64_t MaxBytesInMemory() const;
  void SetMaxBytesInMemory(int64_t Value);
  int64_t BytesInMemory() const;
  /// Bytes of decoded pages the store's user keeps outside the cache (the
  /// page a view shows), counted against MaxBytesInMemory; setting them
  /// evicts at once.
  int64_t BytesHeldOutside() const;
  void SetBytesHeldOutside(int64_t Value);
  /// Counts Bytes of pixels its user works on for a while (a page made into
  /// a thumbnail) against MaxBytesInMemory, evicting at once, until
  /// UnreserveBytes gives them back.
  void ReserveBytes(int64_t Bytes);
  void UnreserveBytes(int64_t Bytes);
  /// Size of the backing stream, end of its used part, growth step.
  int64_t Size() const;
  int64_t InsPos() const;
  int64_t AllocationBlock() const;
  /// Bytes on the free list.
  int64_t FreeBytes() const;
  /// Whether the images live in a temporary file, and its name.
  bool UseDisk() const;
  std::string FileName() const;
  const std::string& Descriptor() const { return fDescriptor; }
  bool HasBackingStream() const;

  /// Caps the memory held by mappings and the size of the backing stream
  /// (0: no cap); see TPgFileBuffer.
  void SetMaxMappedBytes(int64_t Value);
  void SetMaxStreamSize(int64_t Value);

 private:
  struct TImageRecord {
    int64_t Position = 0;    ///< -1 while the image stands for a source
    int64_t Size = 0;        ///< 0 for a source not yet decoded
    uint8_t* Map = nullptr;  ///< block of fMemMap (or Decoded) while mapped
    std::shared_ptr<const TPgImageSource> Source;  ///< set while the pixels are the source's
    std::unique_ptr<uint8_t[]> Decoded;  ///< the decoded source while cached
    bool Decoding = false;               ///< a thread decodes the source now
    bool Held = false;       ///< a shared bitmap exists
    bool HasAlpha = false;
    TPgDataAccess Access = pgdWrite;  ///< access of the current mapping
    int Width = 0;
    int Height = 0;
    int BitCount = 0;
    TPgPixelFormat PixelFormat = pgNull;
    std::string Hash;
    std::list<TPgVImage>::iterator DiscardPos;  ///< place in fToDiscardList while mapped
  };
  struct TSharedBitmap {
    TPgVImage Image = kPgNoVImage;
    std::unique_ptr<TPgBitmap> Bitmap;
    int UseCount = 0;
  };

  TImageRecord* Find(TPgVImage Image);
  TPgImageShape ShapeOf(TPgVImage Image) const;
  /// Why: the decode's failure goes there when given, else to fLastError
  /// when ReportError.
  bool Materialize(std::unique_lock<std::mutex>& Lock, TPgVImage Image, bool ReportError = true,
                   TPgFailure* Why = nullptr);
  void MakeRoom(int64_t Size);
  /// Bytes a decode of the record's source will hold while it runs (0 when
  /// its shape is not known).
  int64_t DecodeReserve(TPgVImage Image) const;
  void NoRoom(int64_t Size);
  const TImageRecord* Find(TPgVImage Image) const;
  TSharedBitmap* SharedOf(TPgVImage Image);
  const TPgBitmap* HeldBitmap(TPgVImage Image) const;
  TPgVImage AddLocked(const TPgBitmap& Bitmap, bool Mapped);
  TPgVImage NewRecord(int64_t Position, int64_t Size, int Width, int Height, TPgPixelFormat Format,
                      bool HasAlpha);
  /// Space for Size bytes (see TPgFrameSpace); -1, with the reason in
  /// fLastError, when none can be made.
  int64_t FindSpace(int64_t Size);
  bool MapImage(TPgVImage Id, TImageRecord& Rec, TPgDataAccess Access);
  void UnmapImage(TImageRecord& Rec, bool WriteBack);
  void UnmapOldest();
  bool WriteBack(TPgVImage Id, TImageRecord& Rec, const TPgBitmap& Bitmap);
  bool StoreInto(TPgVImage Id, TImageRecord& Rec, const TPgBitmap& Bitmap);
  bool ReleaseEntry(size_t Index, bool Changed);
  void ResetIfEmpty();

  TPgFileBuffer fMemMap;
  TPgFrameSpace fSpace{fMemMap, kInitialAllocationBlock};
  bool fUseDisk;
  std::unordered_map<TPgVImage, TImageRecord> fImageInfo;
  std::list<TPgVImage> fToDiscardList;       ///< mapped images, least recently used first
  int fMaxImagesInMemory = kDefaultMaxImagesInMemory;
  int fImagesInMemory = 0;
  int64_t fMaxBytesInMemory = 0;
  int64_t fBytesInMemory = 0;
  int64_t fBytesDecoding = 0;  ///< reserved by the decodes under way and ReserveBytes
  int64_t fBytesOutside = 0;
  std::string fLastError;
  std::condition_variable fDecoded;  ///< signalled when a decode ends
  std::vector<TSharedBitmap> fBmpToRelease;
  std::string fDescriptor;
  mutable std::mutex fLock;
  TPgVImage fLastHandle = kPgNoVImage;
  std::unique_ptr<TPgTaskQueue> fPrefetches;  ///< made at the first prefetch; ended by the destructor first
};

/// Scope guard over GetTPgBitmap / ReleaseBitmap for C++ callers: releases
/// the shared bitmap when it goes out of scope, with the changed flag set by
/// MarkChanged.
class TPgSharedBitmapGuard {
 public:
  TPgSharedBitmapGuard(TPgVirtualImageList& Store, TPgVImage Image)
      : fStore(&Store), fBitmap(Store.GetTPgBitmap(Image)) {}
  ~TPgSharedBitmapGuard() { Release(); }
  TPgSharedBitmapGuard(const TPgSharedBitmapGuard&) = delete;
  TPgSharedBitmapGuard& operator=(const TPgSharedBitmapGuard&) = delete;

  TPgBitmap* get() const { return fBitmap; }
  TPgBitmap* operator->() const { return fBitmap; }
  explicit operator bool() const { return fBitmap != nullptr; }
  void MarkChanged() { fChanged = true; }
  /// Gives the bitmap back now; false when its changes could not be stored.
  bool Release() {
    if (fBitmap == nullptr) return true;
    bool ok = fStore->ReleaseBitmap(fBitmap, fChanged);
    fBitmap = nullptr;
    return ok;
  }

 private:
  TPgVirtualImageList* fStore;  // not owned
  TPgBitmap* fBitmap;           // owned by the store
  bool fChanged = false;
};

}  // namespace pg
