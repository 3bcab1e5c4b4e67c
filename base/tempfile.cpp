/*
 * Makes temporary files that exist only through their descriptor, and maps them into memory on
 * request. CreateTempFile removes the name right after creation, so closing the last reference
 * frees the space; TPgMappedTempFile builds on it and owns both descriptor and mapping.
 */
#include "base/tempfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace pg {

std::string TempFolder() {
  const char* t = std::getenv("TMPDIR");
  if (t == nullptr || *t == 0) return "/tmp";
  return t;
}

int CreateTempFile(const char* Prefix, int64_t Size) {
  std::string tmpl = TempFolder() + "/" + (Prefix ? Prefix : "PG") + "XXXXXX";
  // mkostemp writes the final name over the Xs, so it needs a writable, zero-terminated copy.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back(0);
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  ::unlink(name.data());
  ::fchmod(fd, 0600);
  if (Size > 0) {
    int rc = ::posix_fallocate(fd, 0, off_t(Size));
    // posix_fallocate returns its error instead of setting errno. The fallback sets the length
    // without reserving disk blocks.
    if (rc == EOPNOTSUPP || rc == EINVAL) rc = ::ftruncate(fd, off_t(Size)) == 0 ? 0 : errno;
    if (rc != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

TPgMappedTempFile::~TPgMappedTempFile() { Close(); }

bool TPgMappedTempFile::Create(const char* Prefix, int64_t Size) {
  Close();
  if (Size <= 0) return false;
  int fd = CreateTempFile(Prefix, Size);
  if (fd < 0) return false;
  void* p = ::mmap(nullptr, size_t(Size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  fFd = fd;
  fData = static_cast<uint8_t*>(p);
  fSize = Size;
  return true;
}

void TPgMappedTempFile::Close() {
  // munmap needs the old fSize, so the fields are reset last; that also makes a repeated Close
  // harmless.
  if (fData) ::munmap(fData, size_t(fSize));
  if (fFd >= 0) ::close(fFd);
  fData = nullptr;
  fFd = -1;
  fSize = 0;
}

}  // namespace pg
