// A page of a TIFF source file as a frame holds it before (or instead of)
// its pixels: the file, the page's place in it, and how it is read. It is
// both the frame's image source (decoded when the pixels are first needed)
// and its parameter source (the page's tags read when the record is first
// asked for), and it tells a save where to copy the page from.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "image/ioparams.h"
#include "io/frame_store.h"
#include "io/multiparams.h"
#include "io/source_file.h"
#include "tiff/directory_index.h"

namespace pg {

class TTIFFReaderContext;
struct TTIFFPageHeader;
struct TTIFFPageRequest;

/// One opened TIFF source and where its pages keep their directories,
/// shared by the pages of a document.
struct TPgTIFFSource {
  std::shared_ptr<TPgSourceFile> File;
  TPgTiffDirectoryIndex Index;

  /// Opens Path and walks its directory chain once; null with Error set
  /// when the file cannot be opened or holds no TIFF header.
  static std::shared_ptr<const TPgTIFFSource> Open(const std::string& Path, std::string& Error);
  /// The same over a file already open, with the first MaxPages pages only.
  static std::shared_ptr<const TPgTIFFSource> Open(std::shared_ptr<TPgSourceFile> File, std::string& Error,
                                                   int32_t MaxPages = kMaxTIFFDirectories);
};

/// How the pages of one document are read (the switches of the multi-page
/// component at the time it opened the file).
struct TPgTIFFReadOptions {
  bool NativePixelFormat = false;
  /// Pages of unequal resolutions are resampled to square pixels when
  /// decoded (PgAdjustDpiToSquarePixels), filtered with FilteredAdjustDpi;
  /// their records carry the size and resolution that gives.
  bool AdjustDpi = false;
  bool FilteredAdjustDpi = false;
};

/// The options of the editor's documents: every page in its own pixel format.
inline TPgTIFFReadOptions PgNativeReadOptions() {
  TPgTIFFReadOptions o;
  o.NativePixelFormat = true;
  return o;
}

class TPgTIFFPage final : public TPgImageSource, public TPgParamsSource {
 public:
  /// Page Index of Source, turned QuarterTurns x 90 degrees
  /// counter-clockwise (0: as stored).
  TPgTIFFPage(std::shared_ptr<const TPgTIFFSource> Source, int32_t Index, TPgTIFFReadOptions Options,
              int QuarterTurns = 0);

  /// Pages First .. First + Count - 1 of Source into Pages (appended), made
  /// in one allocation: each page keeps the whole batch alive.
  static void MakeBatch(const std::shared_ptr<const TPgTIFFSource>& Source, int32_t First, int32_t Count,
                        TPgTIFFReadOptions Options, std::vector<std::shared_ptr<const TPgTIFFPage>>& Pages);
  /// Page Index of the TIFF at Path on its own (a page added to a
  /// document from another file): the file opened and its chain walked as
  /// far as that page, whose tags are read once. Null with Error set when
  /// Path holds no TIFF, has no page Index, or the page's tags cannot be
  /// read.
  static std::shared_ptr<const TPgTIFFPage> Open(const std::string& Path, int32_t Index, TPgTIFFReadOptions Options,
                                                 std::string& Error);

  const std::shared_ptr<const TPgTIFFSource>& Source() const { return fSource; }
  const std::shared_ptr<TPgSourceFile>& File() const { return fSource->File; }
  int32_t Index() const { return fIndex; }
  int64_t DirOffset() const { return fSource->Index.PageOffset(fIndex); }
  const TPgTIFFReadOptions& Options() const { return fOptions; }
  /// Quarter turns counter-clockwise (0 to 3) of the frame's pixels against
  /// the page as stored: the pixels are decoded and turned, the record's
  /// resolutions exchanged for an odd number, and a save copies the page
  /// turned (its JPEG blocks turned losslessly where TPgTIFFFileWriter can)
  /// or encodes the turned pixels.
  int Turns() const { return fTurns; }
  /// The same page turned QuarterTurns more (negative: clockwise); a net
  /// turn of 0 is the page as stored again.
  std::shared_ptr<const TPgTIFFPage> Turned(int QuarterTurns) const;

  /// The page's parameters as a parameters-only read gives them, with the
  /// file name and type; fails when the page's tags cannot be read (the
  /// record then holds what was read) or when the file changed on disk (it
  /// then holds nothing read from the file). The file is checked after the
  /// tags are read, so a change before or during the read is caught. Error,
  /// when given, receives why ("page N: ..." for a page that cannot be read).
  bool ReadParams(TIOParams& Params) const override;
  bool ReadParams(TIOParams& Params, std::string& Error) const;
  /// The pages of one source share a key: their records are read together.
  const void* BatchKey() const override { return fSource.get(); }
  /// The records of several pages of this page's source as ReadParams of
  /// each gives them, with one stream and one check of the file after all
  /// the reads: when the file changed, every record of the batch holds
  /// nothing read from it.
  void ReadParamsBatch(std::span<const TPgParamsSource* const> Sources,
                       std::span<TIOParams* const> Records) const override;
  /// The page's tags parsed as the reader takes them (strip and tile
  /// offsets relative to the source's StreamBase), read through Stream, a
  /// stream of the page's file; false with Error set when they cannot be.
  /// DpiX and DpiY, when given, receive the page's resolution in dots per
  /// inch, 0 when it has none; Profile, the page's ICC profile (empty when
  /// it has none).
  bool ReadHeader(TPgStream& Stream, TTIFFPageHeader& Header, std::string& Error, double* DpiX = nullptr,
                  double* DpiY = nullptr, std::vector<uint8_t>* Profile = nullptr) const;
  TPgImageShape Shape() const override;
  /// False when the frame's pixels are not the page as stored, turned by
  /// Turns() (the page is resampled to square pixels when decoded): a save
  /// then encodes it.
  bool AsStored() const;
  /// Decodes the page as an eager read of the document would have.
  bool Decode(TPgBitmap& Bitmap, TPgFailure& Failure) const override;
  /// The reader's damage report of the last decode ("strip 3: corrupt
  /// Deflate data after 5 of 16 rows"), empty when the page decoded whole.
  std::string Damage() const override;

 private:
  bool ReadParams(TIOParams& Params, std::string& Error, TTIFFReaderContext& Ctx) const;
  /// The page's tags through Stream into Params, with no check of the file.
  bool ReadTags(TPgStream& Stream, TIOParams& Params, std::string& Error, TTIFFReaderContext& Ctx) const;
  /// The read of this page (its tags only, or whole) at the stream position
  /// its directory index gives.
  TTIFFPageRequest Request(bool TagsOnly) const;
  /// What every record of the page carries, read or not: where it came from,
  /// and on success the square-pixel size and resolution when asked for.
  void FinishRecord(TIOParams& Params, bool Ok) const;
  /// A record that holds nothing read from the file.
  void ForgetRecord(TIOParams& Params) const;

  std::shared_ptr<const TPgTIFFSource> fSource;
  int32_t fIndex;
  TPgTIFFReadOptions fOptions;
  int fTurns = 0;
  mutable std::once_flag fShapeOnce;
  mutable TPgImageShape fShape;
  mutable std::mutex fDamageLock;  ///< decodes run on worker threads
  mutable std::string fDamage;
};

}  // namespace pg
