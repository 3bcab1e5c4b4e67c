// A page of a TIFF source file as a frame holds it before (or instead of)
// its pixels: the file, the page's place in it, and how it is read. It is
// both the frame's image source (decoded when the pixels are first needed)
// and its parameter source (the page's tags read when the record is first
// asked for), and it tells a save where to copy the page from.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image/ioparams.h"
#include "io/frame_store.h"
#include "io/multiparams.h"
#include "io/source_file.h"

namespace pg {

class TTIFFReaderContext;

/// How the pages of one document are read (the switches of the multi-page
/// component at the time it opened the file).
struct TPgTIFFReadOptions {
  bool NativePixelFormat = false;
};

class TPgTIFFPage final : public TPgImageSource, public TPgParamsSource {
 public:
  /// Page Index of File, whose directory starts at DirOffset; PageCount is
  /// the number of pages of the file.
  TPgTIFFPage(std::shared_ptr<TPgSourceFile> File, int32_t Index, int64_t DirOffset, int32_t PageCount,
              TPgTIFFReadOptions Options);

  const std::shared_ptr<TPgSourceFile>& File() const { return fFile; }
  int32_t Index() const { return fIndex; }
  int64_t DirOffset() const { return fDirOffset; }

  /// The page's parameters as a parameters-only read gives them, with the
  /// file name and type; fails (with the record as far as read) when the file
  /// changed on disk or the page's tags cannot be read. Error, when given,
  /// receives why.
  bool ReadParams(TIOParams& Params) const override;
  bool ReadParams(TIOParams& Params, std::string& Error) const;
  TPgImageShape Shape() const override;
  /// Decodes the page as an eager read of the document would have.
  bool Decode(TPgBitmap& Bitmap, std::string& Error) const override;

 private:
  bool ReadParams(TIOParams& Params, std::string& Error, TTIFFReaderContext& Ctx) const;

  std::shared_ptr<TPgSourceFile> fFile;
  int32_t fIndex;
  int64_t fDirOffset;
  int32_t fPageCount;
  TPgTIFFReadOptions fOptions;
  mutable std::once_flag fShapeOnce;
  mutable TPgImageShape fShape;
};

/// The directory offsets of the pages of the TIFF in Stream, in one walk of
/// the chain (the pages the page reader counts: empty directories are
/// skipped; the walk ends at a loop, an offset outside the stream or a
/// directory that runs past its end). False when there is no TIFF header.
bool TIFFPageDirectories(TPgStream& Stream, std::vector<int64_t>& Offsets);

}  // namespace pg
