/*
 * Holds a document's file open on one descriptor and serves reads from it. Open records what
 * identifies the file, and Check, CheckContent and IsFileAt compare that record with the disk
 * later; a scratch file has no such record and grows through Append instead. NewStream gives each
 * reader a stream with its own position over the shared descriptor, limited to the size known when
 * the stream is made.
 */
#include "io/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/tempfile.h"

namespace pg {

namespace {

int64_t MTimeNs(const struct stat& St) { return int64_t(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec; }

// Positioned reads on a borrowed descriptor, bounded by the size the file
// had when it was opened.
class TSourceStream : public TPgStream {
 public:
  TSourceStream(int Fd, int64_t Size) : fFd(Fd), fSize(Size) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    auto* p = static_cast<uint8_t*>(Buffer);
    // Bytes left before the recorded end: size 100, position 90 and Count 50 give 10. A position
    // past the end or a negative Count gives 0.
    int64_t want = std::clamp<int64_t>(fSize - fPos, 0, std::max<int64_t>(Count, 0));
    int64_t done = 0;
    while (done < want) {
      // A short read goes round again from where it stopped; one call asks for at most 1 GiB.
      ssize_t n = ::pread(fFd, p + done, size_t(std::min<int64_t>(want - done, 1 << 30)), off_t(fPos + done));
      if (n < 0 && errno == EINTR) continue;
      // An error or an early end of file keeps what was read, so callers must check the count
      // returned.
      if (n <= 0) break;
      done += n;
    }
    fPos += done;
    return done;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TPgSeekOrigin Origin) override {
    int64_t base = Origin == TPgSeekOrigin::Begin ? 0 : Origin == TPgSeekOrigin::Current ? fPos : fSize;
    // The base is never negative, so only a positive offset can overflow.
    if (Offset > 0 && base > INT64_MAX - Offset) return -1;
    int64_t p = base + Offset;
    if (p < 0) return -1;
    fPos = p;
    return fPos;
  }
  int64_t Position() const override { return fPos; }
  int64_t Size() const override { return fSize; }

 private:
  int fFd;
  int64_t fSize;
  int64_t fPos = 0;
};

}  // namespace

std::shared_ptr<TPgSourceFile> TPgSourceFile::Open(const std::string& Path) {
  // Reads of a document's directories should not each update the file's
  // access time; only the owner may ask for that, so others open it plainly.
  int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Asks the descriptor, not the path, so the identity recorded is that of the very file opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::shared_ptr<TPgSourceFile> f(new TPgSourceFile());
  f->fPath = Path;
  f->fFd = fd;
  f->fDev = st.st_dev;
  f->fIno = st.st_ino;
  f->fSize = int64_t(st.st_size);
  f->fMTimeNs = MTimeNs(st);
  return f;
}

std::shared_ptr<TPgSourceFile> TPgSourceFile::OpenScratch(const std::string& Name) {
  const int fd = CreateTempFile("pgscratch", 0);
  if (fd < 0) return nullptr;
  std::shared_ptr<TPgSourceFile> f(new TPgSourceFile());
  f->fPath = Name;
  f->fFd = fd;
  f->fScratch = true;
  return f;
}

int64_t TPgSourceFile::Append(const void* Data, int64_t Length) {
  if (!fScratch || Length < 0) return -1;
  // Two appends must not pick the same position.
  std::lock_guard<std::mutex> hold(fAppendLock);
  const int64_t at = fSize.load();
  const auto* p = static_cast<const uint8_t*>(Data);
  for (int64_t done = 0; done < Length;) {
    const ssize_t n = ::pwrite(fFd, p + done, size_t(std::min<int64_t>(Length - done, 1 << 30)), off_t(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += n;
  }
  // The size grows only after the bytes are written: at size 1000, appending 24 bytes returns 1000
  // and leaves 1024. After a failed write the size stands, and the next append overwrites the
  // partial bytes.
  fSize.store(at + Length);
  return at;
}

TPgSourceFile::~TPgSourceFile() {
  if (fFd >= 0) ::close(fFd);
}

std::string TPgSourceFile::Check() const {
  if (fScratch) return {};
  struct stat st {};
  bool same = ::fstat(fFd, &st) == 0 && int64_t(st.st_size) == fSize && MTimeNs(st) == fMTimeNs;
  if (same && !fReplaced) same = IsFileAt(fPath);
  if (same) return {};
  return fPath + ": changed on disk since it was opened";
}

std::string TPgSourceFile::CheckContent() const {
  if (fScratch) return {};
  struct stat st {};
  if (::fstat(fFd, &st) == 0 && int64_t(st.st_size) == fSize && MTimeNs(st) == fMTimeNs) return {};
  return fPath + ": changed on disk since it was opened";
}

bool TPgSourceFile::IsFileAt(const std::string& Path) const {
  if (fScratch) return false;
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 && st.st_dev == fDev && st.st_ino == fIno;
}

std::unique_ptr<TPgStream> TPgSourceFile::NewStream() const { return std::make_unique<TSourceStream>(fFd, fSize.load()); }

}  // namespace pg
