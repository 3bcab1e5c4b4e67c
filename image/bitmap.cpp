// TPgBitmap: creation, allocation and storage, geometry, pixel format and
// location changes, and the small bookkeeping members.
#include "image/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/limits.h"
#include "image/bitmap_storage.h"
#include "image/ioparams.h"
#include "image/turn.h"

namespace pg {

// Creates, sizes and re-stores a bitmap whose pixels live in one memory block, in fragments or in
// a temporary file. Allocation goes through Reallocate to ObtainStorage, which checks the size and
// picks the kind of storage; fLocation, fMinFileSize and the global settings steer that choice.
// Changes of size, alignment or location build a second bitmap in Relayout and then move its
// storage in with TakePixels, while a format change hands the old image to a temporary and
// converts back from it. fRowLen is derived from width, bit count and alignment, so those must be
// set before SetFormatFields runs.
TPgBitmap::TRotateHook TPgBitmap::RotateHook = nullptr;
TPgBitmap::TResampleHook TPgBitmap::ResampleHook = nullptr;

namespace {

// 32 MiB: the memory-to-file limit when neither the settings nor the physical memory size supply
// one.
constexpr int64_t kUnknownMemoryMinFileSize = 33554432;

// The query runs once per process; later calls reuse the first answer, even if that was 0 or less.
int64_t CachedPhysicalMemory() {
  static const int64_t value = PhysicalMemory();
  return value;
}

bool ValidFormat(TPgPixelFormat f) { return f >= pgNull && f < kPixelFormatCount; }

}  // namespace

// Five 24-bit pixels are 120 bits: 16 bytes at alignment 32 or 16, and 15 bytes at alignment 8. An
// alignment other than 8 or 16 counts as 32. The arithmetic is 64-bit, so the caller must check
// that the result fits its own type.
int64_t PgRowLen(int64_t Width, int BitCount, int BitAlignment) {
  if (Width <= 0 || BitCount <= 0) return 0;
  if (BitAlignment != 8 && BitAlignment != 16) BitAlignment = 32;
  int64_t bits = Width * BitCount;
  return (bits + BitAlignment - 1) / BitAlignment * (BitAlignment / 8);
}

// A configured value of 0 or more wins, and 0 sends any non-empty pgMemory image to a file unless
// its location is being kept. Otherwise the limit is about 91% of physical memory.
int64_t TPgBitmap::DefaultMinFileSize() {
  int64_t configured = PgGlobalSettings().DefMinFileSize;
  if (configured >= 0) return configured;
  int64_t phys = CachedPhysicalMemory();
  return phys > 0 ? int64_t(double(phys) / 1.1) : kUnknownMemoryMinFileSize;
}

// --- creation ---

TPgBitmap::TPgBitmap() : fMinFileSize(DefaultMinFileSize()) {}

TPgBitmap::TPgBitmap(int ImageWidth, int ImageHeight, TPgPixelFormat ImagePixelFormat, double FillValue,
                     int Alpha)
    : TPgBitmap() {
  Allocate(ImageWidth, ImageHeight, ImagePixelFormat, FillValue, Alpha);
  // Allocate ends in Changed, which sets Modified; a newly built bitmap has to start unmodified.
  Modified = false;
}

TPgBitmap::TPgBitmap(int ImageWidth, int ImageHeight, TRGB FillColor, int Alpha) : TPgBitmap() {
  Allocate(ImageWidth, ImageHeight, FillColor, Alpha);
  Modified = false;
}

TPgBitmap::TPgBitmap(const TPgBitmap& Image) : TPgBitmap() {
  AssignEx(Image, true);
  Modified = false;
}

TPgBitmap::TPgBitmap(const TPgBitmap& Image, const TRect& Rect) : TPgBitmap() {
  // Right and Bottom are inclusive, so 0 to 9 is ten pixels. The subtraction is done in 64 bits
  // because extreme corners would overflow an int; an inverted rectangle leaves the bitmap empty.
  int64_t w = int64_t(Rect.Right) - Rect.Left + 1;
  int64_t h = int64_t(Rect.Bottom) - Rect.Top + 1;
  if (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX && Allocate(int(w), int(h), Image.PixelFormat()))
    Image.CopyRectTo(*this, Rect.Left, Rect.Top, 0, 0, int(w), int(h), true);
  Modified = false;
}

TPgBitmap& TPgBitmap::operator=(const TPgBitmap& Image) {
  if (this != &Image) AssignEx(Image, true);
  return *this;
}

TPgBitmap::~TPgBitmap() = default;

std::unique_ptr<TPgBitmap> TPgBitmap::CreateAsAlphaChannel(int ImageWidth, int ImageHeight,
                                                           TPgLocation ImageLocation) {
  auto plane = std::make_unique<TPgBitmap>();
  // Must be set before Allocate, which otherwise could give this plane an alpha channel of its
  // own. The fill of 255 makes the plane fully opaque.
  plane->fIsAlpha = true;
  plane->fLocation = ImageLocation == pgTBitmap ? pgMemory : ImageLocation;
  plane->Allocate(ImageWidth, ImageHeight, pg8g, 255);
  plane->Modified = false;
  return plane;
}

// --- allocation and storage ---

void TPgBitmap::SetFormatFields(TPgPixelFormat Value) {
  // The format indexes the two tables below, so a value out of range is turned into pgNull first.
  if (!ValidFormat(Value)) Value = pgNull;
  fPixelFormat = Value;
  fBitCount = kPixelFormatBits[Value];
  fChannelCount = kPixelFormatChannels[Value];
  int64_t rowLen = PgRowLen(fWidth, fBitCount, fBitAlignment);
  // A row too long for an int becomes length 0, which ObtainStorage refuses and IsEmpty reports as
  // empty.
  fRowLen = rowLen <= INT32_MAX ? int(rowLen) : 0;
}

// There are three ways through: an unchanged shape with no fill and full alpha keeps the storage
// and its old pixels, a fill of the same shape may reuse the block, and everything else
// reallocates. Only the last can fail, and then the old image is gone.
bool TPgBitmap::Allocate(int ImageWidth, int ImageHeight, TPgPixelFormat ImagePixelFormat, double FillValue,
                         int Alpha) {
  fLastError.clear();
  bool same = !fReallocPending && fStorage && ImageWidth == fWidth && ImageHeight == fHeight &&
              ImagePixelFormat == fPixelFormat && FillValue == -1 && Alpha == 255;
  // A fill writes every byte, so storage of the same shape is filled again
  // instead of being freed and faulted in anew (one bitmap read page after
  // page of a document).
  bool refill = !same && FillValue != -1 && ReuseStorage(ImageWidth, ImageHeight, ImagePixelFormat);
  bool ok = same || refill || Reallocate(ImageWidth, ImageHeight, ImagePixelFormat, false);
  // A reused block still holds the previous image, so zero has to be written here; the branch
  // below skips it on the grounds that new storage is already zeroed.
  if (refill && FillValue == 0 && ImagePixelFormat != pgCMYK) Fill(0);
  if (ok && !same) {
    if (FillValue == kPgFillTransparent) {
      FillWhite();
      if (!fIsAlpha) AlphaChannel()->Fill(0);
    } else if (FillValue != -1 && !(FillValue == 0 && ImagePixelFormat != pgCMYK)) {
      // New storage comes zeroed (calloc, or a fresh temporary file), and 0
      // is the all-zero pixel in every format but CMYK (where black is
      // 255, 255, 255, 0), so filling with 0 writes nothing.
      Fill(FillValue);
    }
    // Runs after the fill, so a constant alpha below 255 also overrides the plane that a
    // transparent fill has just cleared. Negative values count as 0.
    if (Alpha < 255 && !fIsAlpha) AlphaChannel()->Fill(std::max(Alpha, 0));
  }
  Changed();
  return ok;
}

// Pixels are left undefined in new storage, or as they were when the shape is unchanged, so the
// caller must write all of them. In the unchanged case the palette and alpha planes stay too.
bool TPgBitmap::AllocateForOverwrite(int ImageWidth, int ImageHeight, TPgPixelFormat ImagePixelFormat) {
  fLastError.clear();
  bool same = !fReallocPending && fStorage && ImageWidth == fWidth && ImageHeight == fHeight &&
              ImagePixelFormat == fPixelFormat;
  // Read by the storage calls under Reallocate; it is set back right after, so that later
  // allocations are zeroed again.
  fZeroStorage = false;
  bool ok = same || Reallocate(ImageWidth, ImageHeight, ImagePixelFormat, false);
  fZeroStorage = true;
  if (ok) {
    // Only whole padding bytes are cleared. Ten 24-bit pixels use 30 of 32 bytes, so two are
    // zeroed per row; spare bits inside the last used byte remain the caller's.
    size_t used = size_t((int64_t(fWidth) * fBitCount + 7) / 8);
    if (used < size_t(fRowLen))
      for (int y = 0; y < fHeight; ++y) std::memset(GetScanline(y) + used, 0, size_t(fRowLen) - used);
  }
  Changed();
  return ok;
}

bool TPgBitmap::Allocate(int ImageWidth, int ImageHeight, TRGB FillColor, int Alpha) {
  return Allocate(ImageWidth, ImageHeight, pg24RGB, double(TRGB2TColor(FillColor)), Alpha);
}

// Accepts only a single memory block of exactly the same shape. On false nothing has been touched,
// and the caller goes on to Reallocate.
bool TPgBitmap::ReuseStorage(int ImageWidth, int ImageHeight, TPgPixelFormat ImagePixelFormat) {
  if (fReallocPending || !fStorage || fStorage->Kind() != TPgBitmapStorage::TKind::Block ||
      fLocation != pgMemory || ImageWidth != fWidth || ImageHeight != fHeight || ImagePixelFormat != fPixelFormat)
    return false;
  // What Reallocate resets besides the storage.
  fPalette.clear();
  fAlphaChannel.reset();
  fAlpha16.reset();
  fAlphaLocation = iaAlphaChannel;
  fFull = false;
  if (fPixelFormat == pg8p) fPalette.assign(256, TRGB{0, 0, 0});
  return true;
}

bool TPgBitmap::Reallocate(int ImageWidth, int ImageHeight, TPgPixelFormat ImagePixelFormat,
                           bool KeepLocation) {
  // The old storage is freed before the new is requested, so the two never need memory together,
  // but a failure loses the image. Callers that must keep it hold it in another bitmap meanwhile.
  ReleaseStorage();
  fPalette.clear();
  fAlphaChannel.reset();
  fAlpha16.reset();
  fAlphaLocation = iaAlphaChannel;
  fFull = false;
  fWidth = std::max(ImageWidth, 0);
  fHeight = std::max(ImageHeight, 0);
  SetFormatFields(ImagePixelFormat);
  bool ok = ObtainStorage(KeepLocation);
  // Stops a later Allocate from treating the failed shape as already present.
  fReallocPending = !ok;
  return ok;
}

bool TPgBitmap::ObtainStorage(bool KeepLocation) {
  bool ok = fWidth > 0 && fHeight > 0 && fPixelFormat != pgNull;
  // The size is checked before anything is reserved: a hostile or mistaken
  // size must neither allocate nor create a temporary file.
  ok = ok && CheckImageDimensions(fWidth, fHeight, fBitCount) && fRowLen > 0;
  if (ok) {
    if (fPixelFormat == pg8p) fPalette.assign(256, TRGB{0, 0, 0});
    int64_t size = int64_t(fRowLen) * fHeight;
    if (fLocation == pgTBitmap) {
      ok = ObtainTBitmap(size);
    } else {
      if (!KeepLocation) {
        // The size decides between memory and file in both directions: an image equal to the limit
        // stays in memory, one byte more goes to a file. KeepLocation skips this so that an
        // explicitly chosen location holds.
        if (fLocation == pgFile && size <= fMinFileSize) fLocation = pgMemory;
        else if (fLocation == pgMemory && size > fMinFileSize) fLocation = pgFile;
      }
      ok = ObtainMemoryOrFile(size);
    }
  }
  // Size and row length drop to zero together with the storage, while the pixel format stays.
  if (!ok) {
    fStorage.reset();
    fPalette.clear();
    fWidth = fHeight = 0;
    fRowLen = 0;
  }
  return ok;
}

// The order is file if asked for, one block, fragments if allowed, then a file as last resort.
// fLocation follows each step, so it may differ from the requested one afterwards.
bool TPgBitmap::ObtainMemoryOrFile(int64_t /*Size*/) {
  const auto& settings = PgGlobalSettings();
  bool fileFailed = false;
  if (fLocation == pgFile) {
    fStorage = TPgBitmapStorage::NewFile(fRowLen, fHeight);
    if (fStorage) return true;
    fileFailed = true;
    fLocation = pgMemory;
  }
  fStorage = TPgBitmapStorage::NewBlock(fRowLen, fHeight, fOrigin == pgboBOTTOMLEFT, fZeroStorage);
  if (!fStorage && settings.AutoFragmentBitmap)
    fStorage = TPgBitmapStorage::NewFragments(fRowLen, fHeight, fZeroStorage);
  if (fStorage) return true;
  // A file that could not be created a moment ago is not tried a second time.
  if (!settings.AutoLocateOnDisk || fileFailed) return false;
  fLocation = pgFile;
  fStorage = TPgBitmapStorage::NewFile(fRowLen, fHeight);
  return fStorage != nullptr;
}

bool TPgBitmap::ObtainTBitmap(int64_t Size) {
  switch (fPixelFormat) {
    case pg32f: fLastError = kPgTBitmapRefuses32f; return false;
    case pgCMYK: fLastError = kPgTBitmapRefusesCMYK; return false;
    case pg48RGB: fLastError = kPgTBitmapRefuses48RGB; return false;
    case pgCIELab: fLastError = kPgTBitmapRefusesCIELab; return false;
    case pg16g:
      // A system bitmap has no 16-bit gray: it keeps the high bytes only.
      SetFormatFields(pg8g);
      // The switch to 8-bit gray shortened the row, so the size passed in no longer holds. Callers
      // have to compare fPixelFormat afterwards, as it may not be the one they requested.
      Size = int64_t(fRowLen) * fHeight;
      break;
    default: break;
  }
  int64_t phys = CachedPhysicalMemory();
  if (phys > 0 && Size > phys) return false;
  fStorage = TPgBitmapStorage::NewBlock(fRowLen, fHeight, fOrigin == pgboBOTTOMLEFT, fZeroStorage);
  return fStorage != nullptr;
}

void TPgBitmap::ReleaseStorage() { fStorage.reset(); }

int TPgBitmap::FragmentCount() const { return fStorage ? fStorage->FragmentCount() : 0; }

uint8_t* TPgBitmap::PixelBuffer() const { return fStorage ? fStorage->Buffer() : nullptr; }

uint8_t* TPgBitmap::GetScanline(int Row) const { return fStorage ? fStorage->Row(Row) : nullptr; }

uint8_t* TPgBitmap::GetRow(int Row) { return GetScanline(Row); }

// The whole temporary file is mapped, so a row address stays valid as long
// as the storage: there is nothing to release.
void TPgBitmap::FreeRow(int /*Row*/) {}

uint8_t* TPgBitmap::GetSegment(int Row, int Col, int /*Width*/) {
  uint8_t* row = GetScanline(Row);
  // Gives the byte that contains the pixel. For one-bit rows, column 13 lies in byte 1 and the
  // caller must still pick bit 5 from the left.
  return row ? row + int64_t(Col) * fBitCount / 8 : nullptr;
}

bool TPgBitmap::IsEmpty() const {
  // Storage is tested as well because Relayout can record a width and height before there are any
  // pixels.
  return fWidth == 0 || fHeight == 0 || fRowLen == 0 || fBitCount == 0 || !fStorage;
}

void TPgBitmap::FreeImage(bool FreeAlpha) {
  ReleaseStorage();
  fPalette.clear();
  // With FreeAlpha false both alpha planes outlive the pixels. The pixel format is kept either
  // way.
  if (FreeAlpha) {
    fAlphaChannel.reset();
    fAlpha16.reset();
  }
  fWidth = fHeight = 0;
  fRowLen = 0;
  fFull = false;
  fReallocPending = true;
  Changed();
}

void TPgBitmap::Clear() { FreeImage(true); }

void TPgBitmap::Changed() {
  // Set before the listener runs, so the listener already sees the bitmap as modified.
  Modified = true;
  if (OnChanged) OnChanged(this);
}

void TPgBitmap::SetParamsEnabled(bool Value) {
  if (Value && !fParams) fParams = std::make_unique<TIOParams>(this);
  // Destroys the object, so a reference obtained from Params must not be used after this.
  if (!Value) fParams.reset();
}

TIOParams& TPgBitmap::Params() {
  if (!fParams) fParams = std::make_unique<TIOParams>(this);
  return *fParams;
}

// --- palette ---

TRGB TPgBitmap::GetPalette(int Index) const {
  return Index >= 0 && size_t(Index) < fPalette.size() ? fPalette[size_t(Index)] : TRGB{0, 0, 0};
}

void TPgBitmap::SetPalette(int Index, TRGB Value) {
  if (Index < 0 || size_t(Index) >= fPalette.size()) return;
  fPalette[size_t(Index)] = Value;
  Changed();
}

void TPgBitmap::CopyPaletteTo(TRGB* Dest) const {
  // Dest needs room for the whole palette, 256 entries as allocated here. With no palette Dest is
  // left untouched, so the caller should initialise it.
  if (Dest != nullptr && !fPalette.empty()) std::memcpy(Dest, fPalette.data(), fPalette.size() * sizeof(TRGB));
}

// --- geometry, layout and location ---

void TPgBitmap::PrepareSibling(TPgBitmap& Sibling) const {
  // Copies the storage settings only, not pixels, size or palette. The limit has to match for the
  // sibling to make the same choice between memory and file.
  Sibling.fMinFileSize = fMinFileSize;
  Sibling.fLocation = fLocation;
  Sibling.fOrigin = fOrigin;
  Sibling.fBitAlignment = fBitAlignment;
  Sibling.fIsAlpha = fIsAlpha;
}

// Moves the storage without copying pixels and leaves Source empty. The alpha planes of this
// bitmap are not touched, so a caller that changes the size must adjust them itself.
void TPgBitmap::TakePixels(TPgBitmap& Source) {
  if (&Source == this) return;
  ReleaseStorage();
  fStorage = std::move(Source.fStorage);
  fWidth = Source.fWidth;
  fHeight = Source.fHeight;
  fBitAlignment = Source.fBitAlignment;
  fOrigin = Source.fOrigin;
  fLocation = Source.fLocation;
  // Comes after width and alignment because it computes the row length from them.
  SetFormatFields(Source.fPixelFormat);
  fReallocPending = !fStorage;
  if (fPixelFormat != pg32RGB) fAlphaLocation = iaAlphaChannel;
  // A complete palette of this bitmap wins over the one in Source. Relayout depends on that: its
  // new bitmap carries only the black default palette.
  if (fPixelFormat != pg8p) fPalette.clear();
  else if (fPalette.size() != 256)
    fPalette = Source.fPalette.size() == 256 ? Source.fPalette : std::vector<TRGB>(256, TRGB{0, 0, 0});
  Source.fWidth = Source.fHeight = 0;
  Source.SetFormatFields(pgNull);
  Source.fPalette.clear();
  Source.fReallocPending = true;
}

// Rebuilds the storage for a new size, alignment or location and copies the
// kept top-left content. On an allocation failure the image stays as it was.
void TPgBitmap::Relayout(int NewWidth, int NewHeight, int NewAlignment, TPgLocation NewLocation,
                         bool KeepLocation) {
  NewWidth = std::max(NewWidth, 0);
  NewHeight = std::max(NewHeight, 0);
  // Without pixels the values are just recorded until format, width and height are all present.
  // Given a format, setting the width and then the height allocates on the second call.
  if (!fStorage) {
    fWidth = NewWidth;
    fHeight = NewHeight;
    fBitAlignment = NewAlignment;
    fLocation = NewLocation;
    if (fPixelFormat != pgNull && fWidth > 0 && fHeight > 0) Reallocate(fWidth, fHeight, fPixelFormat, KeepLocation);
    else SetFormatFields(fPixelFormat);
    return;
  }
  // The other dimension and the format are remembered, so setting a non-zero value later allocates
  // again.
  if (NewWidth == 0 || NewHeight == 0) {
    ReleaseStorage();
    fWidth = NewWidth;
    fHeight = NewHeight;
    fBitAlignment = NewAlignment;
    SetFormatFields(fPixelFormat);
    fReallocPending = true;
    return;
  }
  // Old and new storage exist side by side until TakePixels, which is what lets a failure return
  // with the image intact.
  TPgBitmap next;
  PrepareSibling(next);
  next.fBitAlignment = NewAlignment;
  next.fLocation = NewLocation;
  if (!next.Reallocate(NewWidth, NewHeight, fPixelFormat, KeepLocation)) {
    fLastError = next.fLastError;
    return;
  }
  // Happens when a move to pgTBitmap reduces 16-bit gray to 8-bit; a plain row copy would then
  // misread the samples.
  if (next.fPixelFormat != fPixelFormat) {
    next.CopyAndConvertFormat(*this);
  } else {
    int rows = std::min(fHeight, NewHeight);
    // The shorter row bounds the copy. Five 24-bit pixels going from alignment 32 to 8 have rows
    // of 16 and 15 bytes, so 15 are copied.
    size_t bytes = size_t(std::min(fRowLen, next.fRowLen));
    for (int r = 0; r < rows; ++r) std::memcpy(next.Scanline(r), Scanline(r), bytes);
  }
  TakePixels(next);
}

void TPgBitmap::SetWidth(int Value) {
  if (Value == fWidth) return;
  Relayout(Value, fHeight, fBitAlignment, fLocation, false);
  if (fAlphaChannel) fAlphaChannel->SetWidth(Value);
  // The 16-bit alpha is not resized along with the 8-bit plane, so it is dropped rather than kept
  // at the old width.
  fAlpha16.reset();
  Changed();
}

void TPgBitmap::SetHeight(int Value) {
  if (Value == fHeight) return;
  Relayout(fWidth, Value, fBitAlignment, fLocation, false);
  if (fAlphaChannel) fAlphaChannel->SetHeight(Value);
  fAlpha16.reset();
  Changed();
}

void TPgBitmap::SetBitAlignment(int Value) {
  if ((Value != 8 && Value != 16 && Value != 32) || Value == fBitAlignment) return;
  // KeepLocation is true so that a change of padding does not also move the image between memory
  // and file.
  Relayout(fWidth, fHeight, Value, fLocation, true);
}

void TPgBitmap::SetOrigin(TPgBitmapOrigin Value) {
  if (Value == fOrigin) return;
  fOrigin = Value;
  if (fStorage) fStorage->SetBottomUp(Value == pgboBOTTOMLEFT);
}

void TPgBitmap::SetLocation(TPgLocation Value) {
  if (Value == fLocation) return;
  // Only the direction from pgTBitmap to memory is a mere relabelling. The reverse goes through
  // Relayout, since ObtainTBitmap refuses some formats and reduces 16-bit gray.
  if (fStorage && fStorage->Kind() != TPgBitmapStorage::TKind::File && Value == pgMemory && fLocation == pgTBitmap) {
    fLocation = Value;  // both are plain memory here
    return;
  }
  Relayout(fWidth, fHeight, fBitAlignment, Value, true);
}

void TPgBitmap::SetPixelFormat(TPgPixelFormat Value) {
  if (Value == fPixelFormat || !ValidFormat(Value)) return;
  if (Value != pg32RGB) SetAlphaLocation(iaAlphaChannel);
  if (Value == pgNull) {
    FreeImage(true);
    SetFormatFields(pgNull);
    return;
  }
  if (!fStorage) {
    if (fWidth > 0 && fHeight > 0) Reallocate(fWidth, fHeight, Value, false);
    else SetFormatFields(Value);
    Changed();
    return;
  }
  TPgBitmap source;
  // From here the temporary holds the image, including its alpha planes, because Reallocate below
  // clears those of this bitmap.
  SwitchTo(source);
  // The temporary must not report its own changes (a conversion through
  // pg24RGB changes it) to this bitmap's listeners.
  source.OnChanged = nullptr;
  source.OnProgress = nullptr;
  fOrigin = source.fOrigin;
  if (!Reallocate(source.fWidth, source.fHeight, Value, false)) {
    // Keep the image rather than leave an empty bitmap behind.
    std::string why = fLastError;
    source.SwitchTo(*this);
    // Restored after the switch back, so that the reason for the failed allocation is what the
    // caller reads.
    fLastError = why;
    return;
  }
  if (fPixelFormat == source.fPixelFormat) CopyRowsFrom(source);
  else CopyAndConvertFormat(source);
  // The old plane is taken over only if the conversion has not produced one itself.
  if (!fAlphaChannel && source.fAlphaChannel) {
    fAlphaChannel = std::move(source.fAlphaChannel);
    // 16-bit alpha stays with 16-bit samples only.
    if (fPixelFormat == pg48RGB || fPixelFormat == pg16g) fAlpha16 = std::move(source.fAlpha16);
  }
  Changed();
}

// --- operations reached through hooks ---

void TPgBitmap::Flip(TFlipDir Direction) {
  if (IsEmpty()) return;
  PgFlip(*this, Direction);
  Changed();
}

void TPgBitmap::Rotate(double Angle, TPgAntialiasMode AntiAliasMode, TColor BackgroundColor) {
  RotateEx(Angle, AntiAliasMode, BackgroundColor, OnProgress, this);
}

void TPgBitmap::RotateEx(double Angle, TPgAntialiasMode AntiAliasMode, TColor BackgroundColor,
                         const TPgProgressEvent& OnProgressEvent, void* Sender) {
  // With a hook installed the rest is left to it, including any call to Changed; this method makes
  // none on that path.
  if (Angle == 0) return;
  if (RotateHook != nullptr) {
    RotateHook(*this, Angle, AntiAliasMode, BackgroundColor, OnProgressEvent, Sender);
    return;
  }
  // Without the rotation module only exact quarter turns are possible.
  if (!std::isfinite(Angle) || Angle != std::trunc(Angle) || std::fmod(Angle, 90.0) != 0) return;
  // Keeps the sign and drops full turns: 450 degrees gives 1, -90 gives -1 and 360 gives 0.
  int quarters = int(std::fmod(Angle / 90.0, 4.0));
  if (IsEmpty()) return;
  if (OnProgressEvent) OnProgressEvent(Sender, 0);
  PgRotateQuarter(*this, quarters);
  if (OnProgressEvent) OnProgressEvent(Sender, 100);
  Changed();
}

void TPgBitmap::Resample(int NewWidth, int NewHeight, TResampleFilter Filter, bool ShrinkOnly) {
  if (IsEmpty() || (NewWidth <= 0 && NewHeight <= 0)) return;
  if (ShrinkOnly) {
    // Changed only when both resolved dimensions are smaller; a size of -1
    // or 0 follows the other one's aspect ratio.
    int64_t w = NewWidth, h = NewHeight;
    // At least one size is positive here, so the other can be derived from it. For a 400 x 300
    // image, width 200 and height 0 resolve to 200 x 150 and pass, while width 500 gives 500 x 375
    // and changes nothing.
    if (w <= 0) w = int64_t(fWidth) * h / fHeight;
    if (h <= 0) h = int64_t(fHeight) * w / fWidth;
    if (!(w < fWidth && h < fHeight)) return;
  }
  if (ResampleHook != nullptr) {
    // The resampler applies the size rules (-1 and 0 keep the aspect ratio).
    ResampleHook(*this, NewWidth, NewHeight, Filter);
    return;
  }
  // The fallback does not derive a missing size, so both must be given, and it handles only
  // rfNone, by nearest neighbour. Any other filter leaves the image as it is.
  if (NewWidth <= 0 || NewHeight <= 0 || (NewWidth == fWidth && NewHeight == fHeight)) return;
  if (Filter != rfNone || !ResizeNearestTo(NewWidth, NewHeight)) return;
  if (fAlphaChannel && !fAlphaChannel->IsEmpty()) fAlphaChannel->ResizeNearestTo(NewWidth, NewHeight);
  fAlpha16.reset();
  Changed();
}

}  // namespace pg
