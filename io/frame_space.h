// Where the frame store puts edited images in its backing stream: a first-fit
// free list, kept merged and ordered by position, and the end of the used
// part, from which the stream grows by an allocation block (which a large
// image enlarges, so that the next image of its size needs one growth at
// most). Not locked: its one user, TPgVirtualImageList, holds its own lock.
#pragma once

#include <cstdint>
#include <map>

#include "base/file_buffer.h"

namespace pg {

class TPgFrameSpace {
 public:
  /// Buffer is not owned and must outlive the allocator.
  TPgFrameSpace(TPgFileBuffer& Buffer, int64_t AllocationBlock) : fBuffer(Buffer), fAllocationBlock(AllocationBlock) {}

  /// Takes the stream's size as it now is (after the buffer's allocation).
  void Attach() { fSize = fBuffer.Size(); }

  /// The position of Size bytes of space: the lowest free block that holds
  /// them, else the used end with the stream grown. -1 when no space can be
  /// made; ShortBy() then tells how many bytes the stream could not grow by.
  int64_t Find(int64_t Size);
  /// Gives Size bytes at Position back (merged with the free neighbours).
  void Free(int64_t Position, int64_t Size);
  /// Grows the stream by Bytes ahead of use.
  bool Reserve(int64_t Bytes);
  /// Everything free again, the stream back to one allocation block.
  void Reset();

  int64_t Size() const { return fSize; }
  int64_t InsPos() const { return fInsPos; }
  int64_t AllocationBlock() const { return fAllocationBlock; }
  int64_t FreeBytes() const;
  int64_t ShortBy() const { return fShortBy; }

 private:
  bool GrowFor(int64_t End);

  TPgFileBuffer& fBuffer;
  int64_t fAllocationBlock;
  int64_t fSize = 0;
  int64_t fInsPos = 0;
  int64_t fLastSize = 0;  ///< size of the last image placed at the end
  int64_t fShortBy = 0;
  std::map<int64_t, int64_t> fFree;  ///< position -> size
};

}  // namespace pg
