/*
 * Keeps one backing stream, a file or memory, and hands out private heap copies of its regions.
 * Allocate comes first; Map then fills a block, and Unmap writes it back if its recorded access
 * includes writing. The block's address is the key by which Unmap, Discard and SetAccess find its
 * region again. Reads and writes share the stream's one position, so each transfer seeks first.
 * fSize is the bound for range checks and changes only once a resize has succeeded.
 */
#include "base/file_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <random>

#include "base/limits.h"
#include "base/tempfile.h"

namespace pg {

namespace {

// Attempts at a free name before giving up; each draw has 2^31 - 1 values, so
// running out means the folder is unusable, not crowded.
constexpr int kNameAttempts = 64;

std::string DrawTempName(const std::string& Descriptor, std::mt19937& Rng) {
  // The upper bound is inclusive, and eight hexadecimal digits plus the terminating zero fill the
  // nine characters of the buffer.
  std::uniform_int_distribution<uint32_t> dist(0, 0x7FFFFFFEu);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", dist(Rng));
  return TempFolder() + "/" + Descriptor + "-" + hex + TPgFileBuffer::kDefaultExtension;
}

// Reserves the bytes from OldSize to NewSize on disk, or cuts the file.
bool ResizeFile(int Fd, int64_t OldSize, int64_t NewSize) {
  // Equal sizes take this branch too, since posix_fallocate refuses a length of 0; an empty new
  // file therefore passes here.
  if (NewSize <= OldSize) return ::ftruncate(Fd, off_t(NewSize)) == 0;
  int rc = ::posix_fallocate(Fd, off_t(OldSize), off_t(NewSize - OldSize));
  // posix_fallocate returns its error number instead of setting errno. These two codes can mean
  // that the file system does not support reserving, so the file is extended by ftruncate instead;
  // other errors, such as a full disk, stand.
  if (rc == EOPNOTSUPP || rc == EINVAL) rc = ::ftruncate(Fd, off_t(NewSize)) == 0 ? 0 : errno;
  return rc == 0;
}

}  // namespace

TPgFileBuffer::~TPgFileBuffer() { DeAllocate(); }

bool TPgFileBuffer::Allocate(const std::string& Descriptor, bool UseDisk, int64_t Size) {
  DeAllocate();
  if (Size < 0 || (fMaxSize > 0 && Size > fMaxSize)) return false;
  fUseDisk = UseDisk;
  const std::string& descriptor = Descriptor.empty() ? std::string(kDefaultDescriptor) : Descriptor;
  bool ok = UseDisk ? CreateFileStream(descriptor, Size) : CreateMemoryStream(Size);
  // A creation that fails halfway may already have set the stream, descriptor and name; this
  // clears them.
  if (!ok) DeAllocate();
  return ok;
}

bool TPgFileBuffer::CreateFileStream(const std::string& Descriptor, int64_t Size) {
  std::mt19937 rng{std::random_device{}()};
  for (int i = 0; i < kNameAttempts; ++i) {
    std::string name = DrawTempName(Descriptor, rng);
    // O_EXCL makes "the name is free" and "the file is ours" one step.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Only a name already taken is worth another draw; any other error would meet the next name
      // as well.
      if (errno == EEXIST) continue;
      return false;
    }
    ::unlink(name.c_str());
    fFileName = name;
    fFd = fd;
    fStream = std::make_unique<TPgFileStream>(fd);
    if (!ResizeFile(fd, 0, Size)) return false;
    fSize = Size;
    return true;
  }
  return false;
}

bool TPgFileBuffer::CreateMemoryStream(int64_t Size) {
  fStream = std::make_unique<TPgMemoryStream>();
  // fSize is still 0 here because Allocate has freed the previous stream, so this counts as growth
  // from nothing.
  return Resize(Size);
}

bool TPgFileBuffer::Resize(int64_t NewSize) {
  if (NewSize < 0 || (fMaxSize > 0 && NewSize > fMaxSize)) return false;
  if (fFd >= 0) {
    if (!ResizeFile(fFd, fSize, NewSize)) return false;
  } else {
    auto& bytes = static_cast<TPgMemoryStream&>(*fStream).Bytes();
    if (uint64_t(NewSize) > bytes.max_size()) return false;
    try {
      bytes.resize(size_t(NewSize));
      // Cutting a vector keeps its capacity, so the spare memory has to be given up by a separate
      // request.
      if (NewSize < fSize) bytes.shrink_to_fit();
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      return false;
    }
  }
  fSize = NewSize;
  return true;
}

bool TPgFileBuffer::ReAllocate(int64_t NewSize) {
  // Resize uses the stream without a null check in the memory case, so an unallocated buffer must
  // stop here.
  if (!fStream) return false;
  return Resize(NewSize);
}

void TPgFileBuffer::DeAllocate() {
  fMapped.clear();
  fMappedBytes = 0;
  fStream.reset();  // closes the descriptor; the file was unlinked at creation
  fFd = -1;
  fSize = 0;
  fFileName.clear();
}

bool TPgFileBuffer::InStream(int64_t Position, int64_t Size) const {
  if (!fStream || Position < 0 || Size < 0) return false;
  // The checked sum keeps a huge Position plus Size from wrapping round to a small end that would
  // pass.
  auto end = CheckedAdd(Position, Size);
  return end && *end <= fSize;
}

bool TPgFileBuffer::ReadAt(uint8_t* Data, int64_t Size, int64_t Position) {
  return fStream->Seek(Position) == Position && fStream->ReadExact(Data, Size);
}

uint8_t* TPgFileBuffer::Map(TPgDataAccess Access, int64_t Size, int64_t Position) {
  if (Size <= 0 || !InStream(Position, Size)) return nullptr;
  // Compares with the room left: with a cap of 100 and 70 mapped, a block of 40 exceeds 30 and is
  // refused.
  if (fMaxMappedBytes > 0 && Size > fMaxMappedBytes - fMappedBytes) return nullptr;
  if (uint64_t(Size) > SIZE_MAX / 2) return nullptr;
  TMappedRegion region{Position, Size, nullptr, Access};
  try {
    region.Block = std::make_unique_for_overwrite<uint8_t[]>(size_t(Size));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // Without pgdRead the block's bytes are uninitialised, so a write-only caller must fill all of
  // it before Unmap stores it.
  if ((Access & pgdRead) && !ReadAt(region.Block.get(), Size, Position)) return nullptr;
  uint8_t* block = region.Block.get();
  fMapped.emplace(block, std::move(region));
  fMappedBytes += Size;
  return block;
}

bool TPgFileBuffer::Unmap(uint8_t* Block) {
  auto it = fMapped.find(Block);
  if (it == fMapped.end()) return false;
  // This reference points into the map entry, so the write-back and the byte count must come
  // before the erase.
  const TMappedRegion& r = it->second;
  bool ok = !(r.Access & pgdWrite) || CopyFrom(r.Block.get(), r.Size, r.Position);
  fMappedBytes -= r.Size;
  fMapped.erase(it);
  return ok;
}

void TPgFileBuffer::Discard(uint8_t* Block) {
  auto it = fMapped.find(Block);
  if (it == fMapped.end()) return;
  fMappedBytes -= it->second.Size;
  fMapped.erase(it);
}

void TPgFileBuffer::SetAccess(uint8_t* Block, TPgDataAccess Access) {
  auto it = fMapped.find(Block);
  if (it != fMapped.end()) it->second.Access = Access;
}

bool TPgFileBuffer::CopyFrom(const void* Data, int64_t Size, int64_t Position) {
  // An empty write succeeds at any position up to and including the end, without touching Data.
  if (Size == 0) return InStream(Position, 0);
  if (!InStream(Position, Size)) return false;
  return fStream->Seek(Position) == Position && fStream->WriteExact(Data, Size);
}

}  // namespace pg
