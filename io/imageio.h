// TPgImageIO: loads one image (one page) from a file or stream into a bitmap
// and saves a bitmap to a file or stream, choosing the reader or writer by
// file type. Readers and writers report failure through Aborting; misuse
// (no bitmap, an empty one for a save) raises EPgException.
#pragma once

#include <memory>
#include <string>

#include "base/progress.h"
#include "base/stream.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/pgtypes.h"
#include "tiff/write/tiff_writer.h"

namespace pg {

class TPgImageIO {
 public:
  TPgImageIO();
  ~TPgImageIO();
  TPgImageIO(const TPgImageIO&) = delete;
  TPgImageIO& operator=(const TPgImageIO&) = delete;

  // --- the image ---
  /// The bitmap loads fill and saves write: the attached one, else the
  /// component's own.
  TPgBitmap* Bitmap() { return fAttached != nullptr ? fAttached : fOwned.get(); }
  TPgBitmap* AttachedPgBitmap() const { return fAttached; }
  /// Attaches a bitmap of the caller's (not owned); null restores an owned one.
  void SetAttachedPgBitmap(TPgBitmap* Value);

  /// The record loads fill and saves read: the bitmap's own when it has
  /// parameters enabled, else the component's.
  TIOParams& Params();
  TIOParams& GetParams() { return Params(); }
  void AssignParams(const TIOParams& Source) { Params().Assign(Source); }
  void AssignParams(TPgImageIO& Source) { Params().Assign(Source.Params()); }

  // --- state and events ---
  /// The failure indicator after an operation; the caller may set it to stop one.
  bool Aborting() const { return fAborting; }
  void SetAborting(bool Value) { fAborting = Value; }
  /// Why the last load or save failed, in a few words ("bad strip offsets",
  /// "no space left on device"); empty when it gave no reason.
  const std::string& FailureReason() const { return fFailureReason; }
  TPgProgressEvent OnProgress;
  TPgNotifyEvent OnFinishWork;
  TPgTask ProgressTask() const { return fProgressTask; }

  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  bool NativePixelFormat() { return Params().NativePixelFormat; }
  void SetNativePixelFormat(bool Value) { Params().NativePixelFormat = Value; }
  TPgDitherMethod DefaultDitherMethod = pgThreshold;
  TColor Background = 0;
  /// Stream loads and saves expect and write a small header naming the format.
  bool StreamHeaders = false;

  // --- loading ---
  /// FileFormat 0 detects the type from the content. A name ending in "::"
  /// and a number loads that page.
  bool LoadFromFile(const std::string& FileName, TIOFileType FileFormat = ioUnknown);
  /// Type from the extension; with CheckUnknown a failed load is retried
  /// with the type the content shows.
  bool LoadFromFile(const std::string& FileName, bool CheckUnknown);
  /// Type from the content, with the extension as fallback.
  bool LoadFromFileAuto(const std::string& FileName);
  /// Type 0 fails.
  bool LoadFromFileFormat(const std::string& FileName, TIOFileType FileFormat);
  bool LoadFromStream(TPgStream& Stream, TIOFileType FileFormat = ioUnknown);
  bool LoadFromStreamFormat(TPgStream& Stream, TIOFileType FileFormat) { return LoadFromStream(Stream, FileFormat); }

  /// The page Params().ImageIndex() of a TIFF: the file's page count, -1 on failure.
  int LoadFromFileTIFF(const std::string& FileName);
  int LoadFromStreamTIFF(TPgStream& Stream);
  bool LoadFromFileBMP(const std::string& FileName);
  bool LoadFromStreamBMP(TPgStream& Stream);

  // --- saving ---
  /// ImageFormat 0 takes the type from the name's extension, else the
  /// record's FileType, else JPEG. Nothing happens for an empty name.
  void SaveToFile(const std::string& FileName, TIOFileType ImageFormat = ioUnknown);
  /// FileType 0 takes the record's FileType, else JPEG.
  void SaveToStream(TPgStream& Stream, TIOFileType FileType);

  void SaveToFileTIFF(const std::string& FileName);
  void SaveToStreamTIFF(TPgStream& Stream);
  /// Inserts the image as page Params().ImageIndex(); the page count after
  /// the insert, or 0.
  int InsertToFileTIFF(const std::string& FileName);
  int InsertToStreamTIFF(TPgStream& Stream);
  /// Replaces page Params().ImageIndex(); -1 (Aborting set, file untouched)
  /// for a record that says big-endian.
  int ReplaceFileTIFF(const std::string& FileName);
  int ReplaceStreamTIFF(TPgStream& Stream);
  void SaveToFileBMP(const std::string& FileName);
  void SaveToStreamBMP(TPgStream& Stream);

  /// After a load: marks the bitmap changed.
  void Update();

 private:
  bool LoadTyped(const std::string& FileName, TIOFileType Type);
  bool LoadPlugin(TPgStream& Stream, TIOFileType Type, const std::string& FileName);
  void SavePlugin(TPgStream& Stream, TIOFileType Type, const std::string& FileName);
  void CheckBitmap(bool ForSave);
  void BeginWork(TPgTask Task);
  void BeginLoad();
  void FinishWork();
  bool FailLoad(const std::string& Reason = "");
  void FailSave(const std::string& FileReason);
  TProgressRec Progress();
  void AfterLoad(std::unique_ptr<TPgMask>& Mask, const std::string& FileName, TIOFileType Type);
  int LoadTIFFFrom(TPgStream& Stream, const std::string& FileName, bool TranslateBase);
  bool LoadBMPFrom(TPgStream& Stream, const std::string& FileName);
  int InsertTIFFAt(TPgStream& Stream);
  void SaveFileVia(const std::string& FileName, TIOFileType Type, void (TPgImageIO::*ToStream)(TPgStream&));

  /// What the kept insert chain belongs to: the stream of the last
  /// InsertToStreamTIFF, or the file of the last InsertToFileTIFF as it was
  /// right after that save (device, inode, size, modification time).
  struct TChainOwner {
    const TPgStream* Stream = nullptr;
    std::string File;
    uint64_t Device = 0, Inode = 0;
    int64_t Size = -1, MTimeNs = -1;
    bool operator==(const TChainOwner&) const = default;
  };
  static TChainOwner FileOwner(const std::string& FileName);
  /// The directory chain of the TIFF the last insert went into, so that
  /// pages added one after another to the same stream or file do not walk
  /// it again each time.
  TTIFFInsertChain fChain;
  TChainOwner fChainOwner;

  std::unique_ptr<TPgBitmap> fOwned;
  TPgBitmap* fAttached = nullptr;
  TIOParams fParams;
  bool fAborting = false;
  std::string fFailureReason;
  TPgTask fProgressTask = pgtUnknown;
};

/// Resamples a page whose horizontal and vertical resolutions differ (both
/// at least 1) so that its pixels are square: the axis of the lower
/// resolution is stretched to the higher one, which both then carry.
/// Filtered picks a filtered resample over pixel repetition.
void PgAdjustDpiToSquarePixels(TPgBitmap& Bitmap, TIOParams& Params, bool Filtered);
/// The size a Width x Height page of resolution DpiX x DpiY gets with
/// square pixels, into Width and Height; false when it keeps its size.
bool PgSquarePixelSize(int DpiX, int DpiY, int& Width, int& Height);
/// The record PgAdjustDpiToSquarePixels leaves, from the record alone (the
/// record of a page not yet decoded).
void PgSquarePixelRecord(TIOParams& Params);

/// Why a load cannot start on FileName: the error opening it ("no such file
/// or directory", "permission denied"), or that its type is not one this
/// system reads.
std::string PgOpenFailure(const std::string& FileName);

/// Splits a trailing "::" and page number off a file name; Page is -1 when
/// there is none (anything but digits after "::" counts as page 0).
std::string SplitPageSuffix(const std::string& FileName, int& Page);

}  // namespace pg
