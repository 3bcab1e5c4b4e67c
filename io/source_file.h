// A document's source file, held open while frames refer to its pages.
//
// The identity of the file (device, inode, size, modification time) is
// recorded when it is opened. A decode or a copy of a page checks it with
// Check() before it reads and again after: when the file was rewritten,
// replaced, or removed under the open document, Check() says so, and the
// page's bytes are not taken for the page's. A read of pages' tags checks
// after the read, once for all the pages it read, and keeps nothing of
// them when the file changed.
//
// Streams over the file read with pread on the one descriptor, each with its
// own position, so readers on several threads need no lock.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/stream.h"

namespace pg {

class TPgSourceFile {
 public:
  /// Opens Path for reading; null when it cannot be opened (or is no regular
  /// file).
  static std::shared_ptr<TPgSourceFile> Open(const std::string& Path);
  /// An unlinked temporary file that grows by Append only, named Name (the
  /// file its bytes were taken from): pages lifted out of another container
  /// (a PDF's image streams) live there as small TIFFs of their own. No one
  /// else can reach it, so Check() never finds it changed. Null when no
  /// temporary file can be made.
  static std::shared_ptr<TPgSourceFile> OpenScratch(const std::string& Name);
  ~TPgSourceFile();
  TPgSourceFile(const TPgSourceFile&) = delete;
  TPgSourceFile& operator=(const TPgSourceFile&) = delete;

  const std::string& Path() const { return fPath; }
  int64_t Size() const { return fSize.load(); }
  /// Adds Length bytes at the end of a scratch file; their position, or -1
  /// when they cannot be written (or this is no scratch file). Streams made
  /// before the call do not see them. Safe on several threads.
  int64_t Append(const void* Data, int64_t Length);

  /// Empty when the file is still the one opened, with the same size and
  /// modification time; else a message naming the file.
  std::string Check() const;
  /// Empty when the bytes of the file opened are as they were (the size and
  /// modification time of the descriptor), whatever is at its name now: a
  /// save that replaced the name leaves the opened file as it was.
  std::string CheckContent() const;
  /// A name that opens the very file opened (through /proc), for libraries
  /// that open files by name themselves.
  std::string DescriptorPath() const { return "/proc/self/fd/" + std::to_string(fFd); }
  /// A stream over the file as it was opened (reads past the recorded size
  /// end there). Borrows the descriptor: it must not outlive this object.
  std::unique_ptr<TPgStream> NewStream() const;
  /// The same file, by device and inode, as the one at Path now.
  bool IsFileAt(const std::string& Path) const;

  /// This system replaced the file at Path by a save of its own: the
  /// descriptor still holds the old bytes, which nothing else can reach any
  /// more, so Check() stops comparing the name with the descriptor.
  void MarkReplaced() { fReplaced = true; }

 private:
  TPgSourceFile() = default;

  std::string fPath;
  int fFd = -1;
  dev_t fDev = 0;
  ino_t fIno = 0;
  std::atomic<int64_t> fSize{0};
  int64_t fMTimeNs = 0;
  bool fScratch = false;
  std::mutex fAppendLock;
  std::atomic<bool> fReplaced{false};
};

}  // namespace pg
