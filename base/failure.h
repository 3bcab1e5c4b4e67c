// A failure as a value: what kind of failure, the file to blame, the page of
// that file and a short detail, raised where it happens (a codec, the page
// reader, the frame store, a save) and carried up unchanged, so that every
// page of a parallel save keeps its own reason and the file to blame is
// known without reading it out of a message. The edges word it: the command
// line with Text(), the editor through its own translated texts per kind.
#pragma once

#include <cstdint>
#include <string>

namespace pg {

enum class TPgFailureKind : int32_t {
  None = 0,
  NoSuchFile,     ///< missing, a folder, no permission to read
  NotAnImage,     ///< not a file type this system reads
  Damaged,        ///< the data cannot be decoded (corrupt or cut off)
  Unsupported,    ///< a form of data this system does not read or write
  ChangedOnDisk,  ///< a source file changed under the open document
  NoMemory,       ///< memory or temporary space ran out
  WriteFailed,    ///< the output cannot be written (file system, target)
  Cancelled,
  Password,       ///< an encrypted file: no password given, or a wrong one
};

struct TPgFailure {
  TPgFailureKind Kind = TPgFailureKind::None;
  std::string File;    ///< the file to blame; empty for none or the output
  int32_t Page = -1;   ///< the page of File (or of the output), -1 for none
  std::string Detail;  ///< a few English words: "corrupt JPEG data"
  int32_t Error = 0;   ///< the errno of a file system refusal, 0 for none
  bool Partial = false;  ///< a document of which some pages could be read

  TPgFailure() = default;
  TPgFailure(TPgFailureKind Kind_, std::string Detail_, std::string File_ = {}, int32_t Page_ = -1)
      : Kind(Kind_), File(std::move(File_)), Page(Page_), Detail(std::move(Detail_)) {}

  explicit operator bool() const { return Kind != TPgFailureKind::None; }
  /// "page N: DETAIL" (without the file, which callers name beside it), the
  /// parts that are known; the kind is not worded here.
  std::string Reason() const;
  /// "FILE: page N: DETAIL", with the parts that are known.
  std::string Text() const;
};

/// A short English name of the kind ("damaged data", "not enough memory").
const char* PgFailureKindName(TPgFailureKind Kind);

}  // namespace pg
