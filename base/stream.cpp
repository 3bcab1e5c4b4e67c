/*
 * Puts files and memory blocks behind one positioned read and write interface. Both stream classes
 * keep their position in fPos, which Seek sets and Read and Write advance by the bytes moved; file
 * streams pass it to pread and pwrite, so the descriptor's own offset is never used. A failed file
 * read or write shows as a short count, while writing to a read-only view throws. CopyStream works
 * on any two streams through this interface alone.
 */
#include "base/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/exception.h"
#include "base/tempfile.h"

namespace pg {

TPgFileStream::TPgFileStream(const std::string& Path, Mode OpenMode) {
  int flags = O_CLOEXEC;
  switch (OpenMode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
  }
  // A failed open leaves fFd at -1, for which Read, Write and Size return 0 and Flush returns
  // false.
  fFd = ::open(Path.c_str(), flags, 0666);
}

TPgFileStream::TPgFileStream(int Fd) : fFd(Fd) {}

TPgFileStream::~TPgFileStream() {
  if (fFd >= 0) ::close(fFd);
}

int64_t TPgFileStream::Read(void* Buffer, int64_t Count) {
  if (fFd < 0 || Count <= 0) return 0;
  auto* p = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    // One call may move less than asked, so the loop goes on until Count, the end or an error; the
    // cap makes a 3 GiB request take at least three calls.
    ssize_t n = ::pread(fFd, p + done, size_t(std::min<int64_t>(Count - done, 1 << 30)), fPos);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
    fPos += n;
  }
  return done;
}

int64_t TPgFileStream::Write(const void* Buffer, int64_t Count) {
  if (fFd < 0 || Count <= 0) return 0;
  auto* p = static_cast<const uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    ssize_t n = ::pwrite(fFd, p + done, size_t(std::min<int64_t>(Count - done, 1 << 30)), fPos);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
    fPos += n;
  }
  return done;
}

int64_t TPgFileStream::Seek(int64_t Offset, TPgSeekOrigin Origin) {
  int64_t base = Origin == TPgSeekOrigin::Begin ? 0 : Origin == TPgSeekOrigin::Current ? fPos : Size();
  int64_t np = base + Offset;
  if (np < 0) return -1;
  // Positions past the end are accepted: Read there returns 0, and a later Write leaves a gap that
  // reads as zeros.
  fPos = np;
  return fPos;
}

int64_t TPgFileStream::Size() const {
  struct stat st;
  if (fFd < 0 || ::fstat(fFd, &st) != 0) return 0;
  return int64_t(st.st_size);
}

bool TPgFileStream::Flush() { return fFd >= 0 && ::fsync(fFd) == 0; }

TPgMemoryStream::TPgMemoryStream(const void* Data, int64_t Size)
    : fView(static_cast<const uint8_t*>(Data)), fViewSize(Size) {
  // A null view would be taken for an owned buffer; point at a harmless byte.
  static const uint8_t kEmpty = 0;
  if (fView == nullptr) {
    fView = &kEmpty;
    fViewSize = 0;
  }
}

int64_t TPgMemoryStream::Size() const { return fView ? fViewSize : int64_t(fData.size()); }

int64_t TPgMemoryStream::Read(void* Buffer, int64_t Count) {
  int64_t size = Size();
  if (Count <= 0 || fPos >= size) return 0;
  int64_t n = std::min(Count, size - fPos);
  std::memcpy(Buffer, Data() + fPos, size_t(n));
  fPos += n;
  return n;
}

int64_t TPgMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (fView) throw EPgException("Cannot write to a read-only stream");
  if (Count <= 0) return 0;
  uint64_t end = uint64_t(fPos) + uint64_t(Count);
  try {
    // Growing fills any gap with zeros: with 10 bytes held, position 15 and Count 5, end is 20 and
    // bytes 10 to 14 become 0. It may also move the buffer, so pointers from Data() don't survive
    // it.
    if (end > fData.size()) fData.resize(size_t(end));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::memcpy(fData.data() + fPos, Buffer, size_t(Count));
  fPos += Count;
  return Count;
}

int64_t TPgMemoryStream::Seek(int64_t Offset, TPgSeekOrigin Origin) {
  int64_t base = Origin == TPgSeekOrigin::Begin ? 0 : Origin == TPgSeekOrigin::Current ? fPos : Size();
  int64_t np = base + Offset;
  if (np < 0) return -1;
  fPos = np;
  return fPos;
}

std::unique_ptr<TPgFileStream> CreateTempFileStream(const char* Prefix) {
  int fd = CreateTempFile(Prefix, 0);
  if (fd < 0) return nullptr;
  return std::make_unique<TPgFileStream>(fd);
}

int64_t CopyStream(TPgStream& Source, TPgStream& Dest, int64_t Count) {
  std::vector<uint8_t> buf(1 << 20);
  int64_t done = 0;
  while (Count < 0 || done < Count) {
    int64_t want = Count < 0 ? int64_t(buf.size()) : std::min<int64_t>(int64_t(buf.size()), Count - done);
    int64_t n = Source.Read(buf.data(), want);
    if (n <= 0) break;
    int64_t w = Dest.Write(buf.data(), n);
    done += w;
    // After a short write Source has already advanced by n, so it stands n - w bytes beyond what
    // Dest received.
    if (w != n) break;
  }
  return done;
}

}  // namespace pg
