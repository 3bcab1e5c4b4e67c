// The backing stream of the frame image store and the memory windows on it.
//
// A TPgFileBuffer is one growable stream, a temporary file when disk use is
// on or a block of memory when it is off, plus the regions of it currently
// held in memory ("mappings"). A mapping is a private copy of a region: it is
// filled from the stream when mapped with read access and written back when
// it is unmapped with write access, so a region's bytes reach the stream only
// through Unmap (or CopyFrom, which bypasses mappings).
//
// The buffer has no lock of its own; its one user (TPgVirtualImageList)
// serialises every call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/data_access.h"
#include "base/stream.h"

namespace pg {

class TPgFileBuffer {
 public:
  static constexpr const char* kDefaultDescriptor = "~pgtemp";
  static constexpr const char* kDefaultExtension = ".tmp";

  TPgFileBuffer() = default;
  /// De-allocates: every mapping is dropped, the stream freed, the file closed.
  ~TPgFileBuffer();
  TPgFileBuffer(const TPgFileBuffer&) = delete;
  TPgFileBuffer& operator=(const TPgFileBuffer&) = delete;

  /// Creates the backing stream of Size bytes (any previous one is freed
  /// first). With UseDisk the stream is a new file named
  /// TempFolder()/Descriptor-XXXXXXXX.tmp (X upper-case hexadecimal digits of
  /// a random number in 0 .. 2^31-2, drawn again while the name is taken).
  /// The file is unlinked as soon as it is open, so that it cannot outlive
  /// the process; FileName() keeps the name it had. Without UseDisk the
  /// stream is memory. False leaves the buffer unallocated.
  bool Allocate(const std::string& Descriptor, bool UseDisk, int64_t Size);
  /// Sets a new size of the stream (grown or cut at the end). Mappings stay
  /// valid: they are copies. The added bytes are reserved on disk, so later
  /// writes inside the stream cannot run out of space. False on failure (the
  /// size then stays as it was).
  bool ReAllocate(int64_t NewSize);
  /// Frees every mapping (without writing back), the stream and the file.
  void DeAllocate();

  /// A memory block of Size bytes for the region at Position, filled from the
  /// stream when Access holds pgdRead. Null when the region lies outside the
  /// stream, the block cannot be allocated (or would pass MaxMappedBytes) or
  /// the read fails.
  uint8_t* Map(TPgDataAccess Access, int64_t Size, int64_t Position);
  /// Writes the block back when it was mapped with pgdWrite, frees it and
  /// forgets the mapping. False when the write-back failed (the block is
  /// freed all the same) or Block is not a mapping of this buffer.
  bool Unmap(uint8_t* Block);
  /// Frees the block without writing it back (its region is about to be
  /// rewritten or given up).
  void Discard(uint8_t* Block);
  /// Changes the access recorded for a mapping (pgdWrite makes Unmap write
  /// it back).
  void SetAccess(uint8_t* Block, TPgDataAccess Access);
  /// Writes Size bytes straight into the stream at Position; false when the
  /// range lies outside the stream or the write is short.
  bool CopyFrom(const void* Data, int64_t Size, int64_t Position);

  bool IsAllocated() const { return fStream != nullptr; }
  bool UsesDisk() const { return fUseDisk; }
  int64_t Size() const { return fSize; }
  /// Name the temporary file was created under (empty for memory).
  const std::string& FileName() const { return fFileName; }
  size_t MappedCount() const { return fMapped.size(); }
  int64_t MappedBytes() const { return fMappedBytes; }

  /// Caps the bytes held by mappings at once (0: no cap beyond the memory of
  /// the machine).
  void SetMaxMappedBytes(int64_t Value) { fMaxMappedBytes = Value; }
  int64_t MaxMappedBytes() const { return fMaxMappedBytes; }
  /// Caps the size of the stream (0: no cap beyond the disk or memory).
  void SetMaxSize(int64_t Value) { fMaxSize = Value; }
  int64_t MaxSize() const { return fMaxSize; }

 private:
  struct TMappedRegion {
    int64_t Position = 0;
    int64_t Size = 0;
    std::unique_ptr<uint8_t[]> Block;
    TPgDataAccess Access = 0;
  };

  bool CreateFileStream(const std::string& Descriptor, int64_t Size);
  bool CreateMemoryStream(int64_t Size);
  bool Resize(int64_t NewSize);
  bool InStream(int64_t Position, int64_t Size) const;
  bool ReadAt(uint8_t* Data, int64_t Size, int64_t Position);

  std::string fFileName;
  bool fUseDisk = false;
  std::unique_ptr<TPgStream> fStream;
  int fFd = -1;  ///< descriptor of the file stream, -1 for memory
  int64_t fSize = 0;
  std::unordered_map<uint8_t*, TMappedRegion> fMapped;
  int64_t fMappedBytes = 0;
  int64_t fMaxMappedBytes = 0;
  int64_t fMaxSize = 0;
};

}  // namespace pg
