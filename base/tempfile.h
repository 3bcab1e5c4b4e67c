// Temporary files: mkstemp in $TMPDIR (default /tmp), mode 0600, unlinked at
// once so that nothing is left behind when the process ends, even by a crash.
#pragma once

#include <cstdint>
#include <string>

namespace pg {

/// The folder for temporary files.
std::string TempFolder();

/// Creates an unlinked temporary file whose name starts with Prefix and
/// reserves Size bytes (posix_fallocate) when Size > 0. Returns the open
/// descriptor, or -1 when the file cannot be created or the space reserved.
int CreateTempFile(const char* Prefix, int64_t Size);

/// An owned, unlinked temporary file of a fixed size mapped into memory as a
/// whole; the kernel pages it in and out a region at a time.
class TPgMappedTempFile {
 public:
  TPgMappedTempFile() = default;
  ~TPgMappedTempFile();
  TPgMappedTempFile(const TPgMappedTempFile&) = delete;
  TPgMappedTempFile& operator=(const TPgMappedTempFile&) = delete;

  /// Creates and maps a file of Size bytes; false on failure.
  bool Create(const char* Prefix, int64_t Size);
  void Close();
  uint8_t* Data() const { return fData; }
  int64_t Size() const { return fSize; }
  int Fd() const { return fFd; }

 private:
  int fFd = -1;
  uint8_t* fData = nullptr;
  int64_t fSize = 0;
};

}  // namespace pg
