// The in-memory raster image: TPgBaseBitmap (the row-and-palette interface
// codecs and operations need), TPgBitmap and TPgMask.
//
// Rows: Height rows of RowLen bytes; row 0 is always the top row whatever
// the storage order (Origin). Pixel x of a row starts at bit x * BitCount.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "base/progress.h"
#include "base/settings.h"
#include "image/pgtypes.h"

namespace pg {

class TIOParams;
class TPgMask;
class TPgBitmapStorage;  // bitmap_storage.h: memory, fragments, temporary file

/// The 8-bit alpha shown for a 16-bit one: its high byte, except that only
/// 65535 is opaque (so the 8-bit plane is full exactly when the 16-bit one is).
constexpr uint8_t PgAlpha16To8(uint16_t v) { return v == 65535 ? 255 : uint8_t(v >> 8 == 255 ? 254 : v >> 8); }

/// FillValue of Allocate that means "white, fully transparent alpha".
inline constexpr double kPgFillTransparent = 536870911.0;
/// BackgroundColor that means "transparent background" for rotations.
inline constexpr TColor kPgTransparentColor = 536870911;

/// fdHorizontal mirrors left to right (each row reversed), fdVertical top to
/// bottom (row order reversed).
enum TFlipDir : int32_t { fdHorizontal = 0, fdVertical = 1 };
static_assert(fdHorizontal == 0 && fdVertical == 1);

/// Texts of the formats that the pgTBitmap location refuses (LastError after
/// a failed Allocate).
inline constexpr const char* kPgTBitmapRefuses32f = "pg32f pixel format not allowed when PgBitmap.Location=pgTBitmap";
inline constexpr const char* kPgTBitmapRefusesCMYK =
    "pgCMYK pixel format not allowed when PgBitmap.Location=pgTBitmap";
inline constexpr const char* kPgTBitmapRefuses48RGB =
    "pgRGB48 pixel format not allowed when PgBitmap.Location=pgTBitmap";
inline constexpr const char* kPgTBitmapRefusesCIELab =
    "pgCIELab pixel format not allowed when PgBitmap.Location=pgTBitmap";

class TPgBaseBitmap {
 public:
  virtual ~TPgBaseBitmap() = default;

  TPgDataAccess Access = pgdRead | pgdWrite;

  virtual uint8_t* GetScanline(int Row) const = 0;
  virtual int GetBitCount() const = 0;
  virtual int GetHeight() const = 0;
  virtual int GetWidth() const = 0;
  virtual void SetWidth(int Value) = 0;
  virtual void SetHeight(int Value) = 0;
  virtual TPgPixelFormat GetPixelFormat() const = 0;
  virtual int GetRowLen() const = 0;
  virtual TRGB* GetPaletteBuffer() = 0;
  virtual TRGB GetPalette(int Index) const = 0;
  virtual void SetPalette(int Index, TRGB Value) = 0;
  virtual int GetPaletteLength() const = 0;
  virtual int GetPaletteUsed() const = 0;
  virtual void SetPaletteUsed(int Value) = 0;
  virtual bool Allocate(int ImageWidth, int ImageHeight, TPgPixelFormat ImagePixelFormat,
                        double FillValue = -1, int Alpha = 255) = 0;
  /// pg24RGB with a fill colour. (The fill colour is a TRGB rather than a
  /// TColor so that this overload cannot be mistaken for the one above.)
  virtual bool Allocate(int ImageWidth, int ImageHeight, TRGB FillColor, int Alpha = 255) = 0;
  virtual void Assign(const TPgBaseBitmap& Source) = 0;
  virtual void AssignImage(const TPgBaseBitmap& Source) = 0;
  virtual void CopyPaletteTo(TRGB* Dest) const = 0;

  uint8_t* Scanline(int Row) const { return GetScanline(Row); }
  int BitCount() const { return GetBitCount(); }
  int Width() const { return GetWidth(); }
  int Height() const { return GetHeight(); }
  TPgPixelFormat PixelFormat() const { return GetPixelFormat(); }
  int RowLen() const { return GetRowLen(); }
  TRGB* PaletteBuffer() { return GetPaletteBuffer(); }
  TRGB Palette(int Index) const { return GetPalette(Index); }
  int PaletteLength() const { return GetPaletteLength(); }
  int PaletteUsed() const { return GetPaletteUsed(); }
};

/// RowLen for a width, bits per pixel and bit alignment (8, 16 or 32).
int64_t PgRowLen(int64_t Width, int BitCount, int BitAlignment = 32);

class TPgBitmap : public TPgBaseBitmap {
 public:
  /// Empty: 0 x 0, pgNull, pgboBOTTOMLEFT, location pgFile (settled at the
  /// first allocation), reallocation pending.
  TPgBitmap();
  TPgBitmap(int ImageWidth, int ImageHeight, TPgPixelFormat ImagePixelFormat, double FillValue = -1,
            int Alpha = 255);
  TPgBitmap(int ImageWidth, int ImageHeight, TRGB FillColor, int Alpha = 255);
  /// Copy of Image (Assign).
  TPgBitmap(const TPgBitmap& Image);
  /// Copy of the inclusive rectangle Rect of Image, alpha included.
  TPgBitmap(const TPgBitmap& Image, const TRect& Rect);
  TPgBitmap& operator=(const TPgBitmap& Image);
  ~TPgBitmap() override;

  /// An alpha plane: IsAlpha, pg8g, filled with 255 (pgTBitmap becomes pgMemory).
  static std::unique_ptr<TPgBitmap> CreateAsAlphaChannel(int ImageWidth, int ImageHeight,
                                                         TPgLocation ImageLocation);

  // --- TPgBaseBitmap ---
  uint8_t* GetScanline(int Row) const override;
  int GetBitCount() const override { return fBitCount; }
  int GetHeight() const override { return fHeight; }
  int GetWidth() const override { return fWidth; }
  void SetWidth(int Value) override;
  void SetHeight(int Value) override;
  TPgPixelFormat GetPixelFormat() const override { return fPixelFormat; }
  int GetRowLen() const override { return fRowLen; }
  TRGB* GetPaletteBuffer() override { return fPalette.empty() ? nullptr : fPalette.data(); }
  TRGB GetPalette(int Index) const override;
  void SetPalette(int Index, TRGB Value) override;
  int GetPaletteLength() const override { return int(fPalette.size()); }
  int GetPaletteUsed() const override { return fPaletteUsed; }
  void SetPaletteUsed(int Value) override { fPaletteUsed = Value; }
  bool Allocate(int ImageWidth, int ImageHeight, TPgPixelFormat ImagePixelFormat, double FillValue = -1,
                int Alpha = 255) override;
  bool Allocate(int ImageWidth, int ImageHeight, TRGB FillColor, int Alpha = 255) override;
  /// Allocate with no fill, for a caller that writes every pixel itself (a
  /// decoder): memory storage is not cleared first, which saves a full write
  /// of the image when the allocator hands out a block again. The bytes
  /// past the last pixel of each row are zeroed.
  bool AllocateForOverwrite(int ImageWidth, int ImageHeight, TPgPixelFormat ImagePixelFormat);
  /// AssignEx(Source, true) when Source is a TPgBitmap.
  void Assign(const TPgBaseBitmap& Source) override;
  void AssignImage(const TPgBaseBitmap& Source) override;
  void CopyPaletteTo(TRGB* Dest) const override;

  // --- geometry, format, storage ---
  /// Converts the pixels (see CopyAndConvertFormat). On an allocation failure
  /// the image stays as it was.
  void SetPixelFormat(TPgPixelFormat Value);
  int ChannelCount() const { return fChannelCount; }
  int BitAlignment() const { return fBitAlignment; }
  void SetBitAlignment(int Value);
  TPgBitmapOrigin Origin() const { return fOrigin; }
  void SetOrigin(TPgBitmapOrigin Value);
  TPgLocation Location() const { return fLocation; }
  /// Moves the pixels to the new storage (palette and alpha kept).
  void SetLocation(TPgLocation Value);
  int64_t MinFileSize() const { return fMinFileSize; }
  void SetMinFileSize(int64_t Value) { fMinFileSize = Value; }
  /// Number of memory fragments holding the rows (1 for one block, 0 when not in memory).
  int FragmentCount() const;
  /// Start of the pixel buffer when the rows are one contiguous run (one
  /// memory block, bottom row first with pgboBOTTOMLEFT; or the temporary
  /// file, top row first); null for fragments or no pixels.
  uint8_t* PixelBuffer() const;
  /// Why the last Allocate failed when a location refused the format, else empty.
  const std::string& LastError() const { return fLastError; }
  /// Takes Source's rows (size, pixel format, storage, origin, bit alignment)
  /// without copying; Source becomes empty. The palette, the alpha plane and
  /// every other property of this bitmap stay. Used by operations that build
  /// the result in a new bitmap (quarter turns, resizing).
  void TakePixels(TPgBitmap& Source);

  /// Row pointer valid until FreeRow(Row), also with file storage.
  uint8_t* GetRow(int Row);
  void FreeRow(int Row);
  /// Address of pixel Col of row Row.
  uint8_t* GetSegment(int Row, int Col, int Width);

  bool IsEmpty() const;
  void FreeImage(bool FreeAlpha = true);
  void Clear();

  // --- copying ---
  void AssignEx(const TPgBitmap& Source, bool AssignParams);
  void CopyRectTo(TPgBitmap& Dest, int SrcX, int SrcY, int DstX, int DstY, int RectWidth,
                  int RectHeight, bool CopyAlpha = false) const;
  /// Moves the image to Target without copying pixels; this bitmap becomes empty.
  void SwitchTo(TPgBitmap& Target);
  /// This bitmap, already allocated in the target format and of Source's size,
  /// receives Source's pixels converted. Source is never changed.
  void CopyAndConvertFormat(const TPgBitmap& Source);

  // --- pixels ---
  void Fill(double Value);
  bool Pixels_pg1g(int x, int y) const;
  void SetPixels_pg1g(int x, int y, bool Value);
  uint8_t Pixels_pg8(int x, int y) const;
  void SetPixels_pg8(int x, int y, uint8_t Value);
  uint16_t Pixels_pg16g(int x, int y) const;
  void SetPixels_pg16g(int x, int y, uint16_t Value);
  TRGB Pixels_pg24RGB(int x, int y) const;
  void SetPixels_pg24RGB(int x, int y, TRGB Value);
  uint32_t Pixels_pg32RGB(int x, int y) const;
  void SetPixels_pg32RGB(int x, int y, uint32_t Value);
  float Pixels_pg32f(int x, int y) const;
  void SetPixels_pg32f(int x, int y, float Value);
  TCMYK Pixels_pgCMYK(int x, int y) const;
  void SetPixels_pgCMYK(int x, int y, TCMYK Value);
  TCIELab Pixels_pgCIELab(int x, int y) const;
  void SetPixels_pgCIELab(int x, int y, TCIELab Value);
  TRGB48 Pixels_pg48RGB(int x, int y) const;
  void SetPixels_pg48RGB(int x, int y, TRGB48 Value);
  TRGB* PPixels_pg24RGB(int x, int y) const;
  TRGBA* PPixels_pg32RGB(int x, int y) const;
  TRGB48* PPixels_pg48RGB(int x, int y) const;
  /// Any format read as a colour; writing converts the colour to the format.
  TRGB Pixels(int x, int y) const;
  void SetPixels(int x, int y, TRGB Value);

  bool Full() const { return fFull; }
  void SetFull(bool Value) { fFull = Value; }
  /// Recomputes Full by scanning the pixels.
  void SyncFull();

  // --- alpha ---
  /// The alpha plane, created filled with 255 when missing. Moves an alpha
  /// held in the fourth byte of pg32RGB back into the plane.
  TPgBitmap* AlphaChannel();
  TPgBitmap* AlphaChannelOpt() const { return fAlphaChannel.get(); }
  uint8_t Alpha(int x, int y);
  void SetAlpha(int x, int y, uint8_t Value);
  bool HasAlphaChannel(bool Validate = false);
  void RemoveAlphaChannel(bool Merge = false, TColor BackgroundColor = 0);
  void ReplaceAlphaChannel(std::unique_ptr<TPgBitmap> Value);
  std::unique_ptr<TPgBitmap> DetachAlphaChannel(bool CreateIfNotExists);
  void SyncAlphaChannel(bool AntiAlias = false, bool ClearHiddenContent = false);
  bool IsAlpha() const { return fIsAlpha; }
  TPgAlphaLocation AlphaLocation() const { return fAlphaLocation; }
  void SetAlphaLocation(TPgAlphaLocation Value);
  /// The 16-bit alpha of a page with 16-bit samples (pg48RGB, pg16g): a
  /// pg16g plane of the alpha plane's size, or null. The alpha plane keeps
  /// PgAlpha16To8 of it, so code that knows only 8-bit alpha reads the plane
  /// as ever; whatever may change the plane (AlphaChannel(), SetAlpha,
  /// Replace/Detach/RemoveAlphaChannel, resizing, a new format) drops the
  /// 16-bit plane. Readers of it take Alpha16Row, which falls back to the
  /// 8-bit value wherever the two disagree.
  const TPgBitmap* Alpha16Opt() const;
  /// For operations that move the alpha's pixels in step with the plane
  /// (quarter turns, flips).
  TPgBitmap* Alpha16Opt() { return const_cast<TPgBitmap*>(std::as_const(*this).Alpha16Opt()); }
  /// Takes Plane (pg16g, this image's size, for pg48RGB and pg16g images)
  /// as the 16-bit alpha and makes the 8-bit plane from it; false (nothing
  /// changed) otherwise.
  bool SetAlpha16(std::unique_ptr<TPgBitmap> Plane);
  void DropAlpha16() { fAlpha16.reset(); }
  /// Row y of the alpha at 16 bits, Width() values: the 16-bit plane where
  /// it agrees with the 8-bit one, else the 8-bit value times 257; 65535
  /// where there is no plane or the plane does not reach.
  void Alpha16Row(int y, uint16_t* Dst) const;

  // --- other ---
  void CopyFromTPgMask(const TPgMask* Source);
  /// The alpha plane from a reader's mask; a 16-bit mask of a pg48RGB or
  /// pg16g image also becomes the 16-bit alpha (Alpha16Opt).
  void SetAlphaFromMask(const TPgMask* Source);
  void Normalize();
  void Flip(TFlipDir Direction);
  /// Rotation and resampling live in ops/ and are reached through the hooks
  /// below; without a registered hook only exact quarter turns and rfNone work.
  void Rotate(double Angle, TPgAntialiasMode AntiAliasMode = pgrFast, TColor BackgroundColor = -1);
  void RotateEx(double Angle, TPgAntialiasMode AntiAliasMode, TColor BackgroundColor,
                const TPgProgressEvent& OnProgress, void* Sender);
  void Resample(int NewWidth, int NewHeight, TResampleFilter Filter = rfNone, bool ShrinkOnly = false);

  TPgDitherMethod DefaultDitherMethod = pgThreshold;
  double BlackValue = 0;
  double WhiteValue = 0;
  bool Modified = false;
  std::function<void(TPgBitmap* Sender)> OnChanged;
  TPgProgressEvent OnProgress;
  /// Sets Modified and calls OnChanged.
  void Changed();

  bool ParamsEnabled() const { return fParams != nullptr; }
  void SetParamsEnabled(bool Value);
  /// The owned parameter record, created on first use.
  TIOParams& Params();

  /// Hooks installed by ops/ (PgRegisterImageOps, which every program and
  /// test binary calls at start-up).
  using TRotateHook = void (*)(TPgBitmap& Bmp, double Angle, TPgAntialiasMode Mode, TColor Background,
                               const TPgProgressEvent& OnProgress, void* Sender);
  using TResampleHook = void (*)(TPgBitmap& Bmp, int NewWidth, int NewHeight, TResampleFilter Filter);
  static TRotateHook RotateHook;
  static TResampleHook ResampleHook;

 private:
  friend class TPgBitmapStorage;
  /// Storage for the current size and format (KeepLocation: no switching
  /// between memory and file by size). False leaves the bitmap 0 x 0.
  bool ObtainStorage(bool KeepLocation = false);
  bool ObtainMemoryOrFile(int64_t Size);
  bool ObtainTBitmap(int64_t Size);
  void ReleaseStorage();
  void SetFormatFields(TPgPixelFormat Value);
  bool Reallocate(int ImageWidth, int ImageHeight, TPgPixelFormat ImagePixelFormat, bool KeepLocation);
  /// Keeps the memory block of an image of the same size and format for a
  /// new image (palette and alpha reset as by Reallocate); false when there
  /// is none to keep. The pixels are left as they are.
  bool ReuseStorage(int ImageWidth, int ImageHeight, TPgPixelFormat ImagePixelFormat);
  /// An empty bitmap that takes storage decisions as this one does.
  void PrepareSibling(TPgBitmap& Sibling) const;
  void Relayout(int NewWidth, int NewHeight, int NewAlignment, TPgLocation NewLocation, bool KeepLocation);
  void CopyRowsFrom(const TPgBaseBitmap& Source);
  void FillWhite();
  void MoveRGBAToPlane();
  void MovePlaneToRGBA();
  void MergeAlpha(TColor BackgroundColor);
  static void ResizeNearest(const TPgBitmap& Source, TPgBitmap& Dest);
  /// Nearest-pixel resize of this bitmap's own pixels (alpha untouched).
  bool ResizeNearestTo(int NewWidth, int NewHeight);
  /// A copy of the alpha plane brought to this image's size (nearest pixel),
  /// or the plane itself when it already fits.
  const TPgBitmap* AlphaAtImageSize(std::unique_ptr<TPgBitmap>& Holder) const;
  static int64_t DefaultMinFileSize();

  int fWidth = 0;
  int fHeight = 0;
  TPgPixelFormat fPixelFormat = pgNull;
  int fBitCount = 0;
  int fChannelCount = 0;
  int fRowLen = 0;
  int fBitAlignment = 32;
  int fPaletteUsed = 256;
  TPgBitmapOrigin fOrigin = pgboBOTTOMLEFT;
  TPgLocation fLocation = pgFile;
  TPgAlphaLocation fAlphaLocation = iaAlphaChannel;
  int64_t fMinFileSize = 0;
  bool fFull = false;
  bool fIsAlpha = false;
  bool fReallocPending = true;
  bool fZeroStorage = true;  // new memory storage comes cleared
  std::vector<TRGB> fPalette;
  std::unique_ptr<TPgBitmapStorage> fStorage;
  std::unique_ptr<TPgBitmap> fAlphaChannel;
  std::unique_ptr<TPgBitmap> fAlpha16;  ///< see Alpha16Opt
  std::unique_ptr<TIOParams> fParams;
  std::string fLastError;
};

/// A 1-, 8- or 16-bit plane (transparency handed over by readers, selections);
/// 16-bit rows hold host-order words, and GetPixel gives PgAlpha16To8 of them.
class TPgMask {
 public:
  TPgMask() = default;
  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  int BitsPerPixel() const { return fBitsPerPixel; }
  int RowLen() const { return fRowLen; }
  void AllocateBits(int Width, int Height, int BitsPerPixel, int FillValue, bool ResetSelRect);
  /// Row 0 = top; allocates a zeroed buffer on first use.
  uint8_t* Scanline(int Row);
  const uint8_t* Scanline(int Row) const;
  void SetPixel(int x, int y, uint8_t Alpha);
  uint8_t GetPixel(int x, int y) const;
  void Fill(uint8_t Alpha);
  void Resize(int NewWidth, int NewHeight);
  bool IsEmpty() const { return X1 == INT32_MAX; }
  void FreeBits();
  bool Full = false;
  /// Bounding rectangle of the non-zero pixels; X1 == INT32_MAX means empty.
  int32_t X1 = INT32_MAX, Y1 = 0, X2 = 0, Y2 = 0;

 private:
  void EnsureBits();
  int fWidth = 0, fHeight = 0, fBitsPerPixel = 1, fRowLen = 0;
  std::vector<uint8_t> fBits;  ///< bottom row first
};

}  // namespace pg
