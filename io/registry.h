// The file-format registry and file-type detection: which type a file name's
// extension denotes, which type a file's or stream's content shows, and,
// combining both, which type a named file is taken to be.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/progress.h"
#include "base/stream.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/pgtypes.h"

namespace pg {

using TPgFormatReadFunction =
    std::function<void(TPgStream& Stream, TPgBitmap& Bitmap, TIOParams& Params, bool Preview, TProgressRec& Progress)>;
using TPgFormatWriteFunction =
    std::function<void(TPgStream& Stream, TPgBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress)>;
using TPgFormatTryFunction = std::function<bool(TPgStream& Stream, TIOFileType FileType)>;
using TPgFormatCountFunction = std::function<int(TPgStream& Stream)>;

/// One registry entry.
struct TPgFileFormatInfo {
  TIOFileType FileType;
  std::string FullName;
  /// Extensions without dots, separated by ";" (upper case for the built-in entries).
  std::string Extensions;
  /// Built-in: reading and writing go through the components' own dispatch,
  /// and the functions below only mark whether they are possible.
  bool InternalFormat = false;
  TPgFormatReadFunction ReadFunction;
  TPgFormatWriteFunction WriteFunction;
  /// Content test of a plug-in type; built-in entries answer false.
  TPgFormatTryFunction TryFunction;
  /// Page count; none means one page.
  TPgFormatCountFunction CountFunction;
  /// The most pages this system writes into one file of this type: 0 when
  /// it has no writer for the type (whatever WriteFunction marks),
  /// kAnyPages for a multi-page type. A plug-in entry with a WriteFunction
  /// writes one page unless it says otherwise.
  int32_t WritablePages = 0;
  static constexpr int32_t kAnyPages = INT32_MAX;

  /// The first extension, lower case; empty when there is none.
  std::string GetSuitableExtension() const;
  /// The extensions one by one, as stored.
  std::vector<std::string> ExtensionList() const;
};

/// The process-wide list of entries, in registration order, filled with the
/// built-in entries on first use. Registration and removal happen on the
/// user-interface thread.
class TPgFileFormatRegistry {
 public:
  static TPgFileFormatRegistry& Instance();

  /// Platform-imaging extensions, written "*.EXT;*.EXT2" (empty by default;
  /// "-" switches platform-imaging recognition off). This system has no
  /// platform imaging component, so only the extension rules read it.
  std::string PlatformImagingExtensions;

  const std::vector<std::unique_ptr<TPgFileFormatInfo>>& Entries() const { return fEntries; }
  /// Adds an entry at the end; one whose read and write functions are both
  /// absent is not added.
  void Register(std::unique_ptr<TPgFileFormatInfo> Entry);
  /// Removes and frees the first entry of that type.
  void Unregister(TIOFileType FileType);
  /// Drops every entry and registers the built-in ones again.
  void Reset();

 private:
  TPgFileFormatRegistry();
  void RegisterBuiltIns();
  std::vector<std::unique_ptr<TPgFileFormatInfo>> fEntries;
};

/// First entry of that type in registration order; null for 0 or an unknown type.
const TPgFileFormatInfo* FileFormatInfoByType(TIOFileType FileType);
/// The entry an extension (with or without its dot, any case) belongs to, or null.
const TPgFileFormatInfo* FileFormatInfoByExtension(std::string_view Extension);
/// The N-th extension (from 0) of the type's list; empty past the end or for an unknown type.
std::string FileFormatExtension(TIOFileType FileType, int N);
void UnregisterFileFormat(TIOFileType FileType);

/// The type a file name's extension denotes (0 when none): the fixed lists
/// first, then, with UseRegistry, the registry. ".avi" counts only with AllowAVI.
TIOFileType FileTypeFromExtension(const std::string& FileName, bool AllowAVI = false, bool UseRegistry = true);

/// The type the content from the stream's current position shows, 0 when
/// nothing matches; the position is the same afterwards.
TIOFileType DetectStreamFileType(TPgStream& Stream);

/// How DetectFileType weighs a file's extension against its content.
enum TPgDetectMode : int {
  pgdmPlain = 0,              ///< the content decides
  pgdmStrict = 1,             ///< content and extension must agree
  pgdmExtensionFallback = 2,  ///< the content, else the extension
};

/// The type a named file is taken to be: 0 for an empty name, a missing file
/// or a folder; otherwise its content weighed against its extension by Mode.
TIOFileType DetectFileType(const std::string& FileName, TPgDetectMode Mode = pgdmPlain);

/// The extension of a file name, lower case with its dot; empty when the
/// last path component has none.
std::string FileNameExtension(const std::string& FileName);

/// True for the types the multi-image saver can write with several pages.
bool MultiPageWritable(TIOFileType FileType);

/// The entries this system can write a document of Pages pages to, in
/// registration order (TIFF for any document; BMP and the single-page
/// plug-ins for one page): what Save As offers.
std::vector<const TPgFileFormatInfo*> FileFormatsWriting(int32_t Pages);
/// Why a document of Pages pages cannot be written to File, by the type its
/// extension names ("this system does not write Adobe PDF files", "a Windows
/// Bitmap file holds one page"); empty when it can, or when the extension
/// names no type (such a file is written as TIFF).
std::string PgWriteTypeProblem(const std::string& File, int32_t Pages);
/// The type a document is written as to File: the one its extension names
/// when that type can hold it, else TIFF.
TIOFileType PgDocumentWriteType(const std::string& File, int32_t Pages);

}  // namespace pg
