#include "io/frame_space.h"

#include <iterator>
#include <optional>

#include "base/limits.h"

namespace pg {

int64_t TPgFrameSpace::Find(int64_t Size) {
  fShortBy = 0;
  if (Size <= 0 || !fBuffer.IsAllocated()) return -1;
  // The free list is ordered by position, so the first fit is also the
  // lowest one.
  for (auto it = fFree.begin(); it != fFree.end(); ++it) {
    if (it->second < Size) continue;
    int64_t pos = it->first, rest = it->second - Size;
    fFree.erase(it);
    if (rest > 0) fFree.emplace(pos + Size, rest);
    return pos;
  }
  auto end = CheckedAdd(fInsPos, Size);
  auto block = Size > fAllocationBlock ? CheckedAdd(Size, fLastSize) : std::optional<int64_t>(fAllocationBlock);
  if (!end || !block) return -1;
  const int64_t savedBlock = fAllocationBlock;
  fAllocationBlock = *block;
  if (*end > fSize && !GrowFor(*end)) {
    fAllocationBlock = savedBlock;
    fShortBy = *end - fSize;
    return -1;
  }
  fLastSize = Size;
  int64_t pos = fInsPos;
  fInsPos = *end;
  return pos;
}

// Grows the stream by one allocation block, or when that cannot be had by
// just what End needs.
bool TPgFrameSpace::GrowFor(int64_t End) {
  auto grown = CheckedAdd(fSize, fAllocationBlock);
  if (grown && *grown >= End && fBuffer.ReAllocate(*grown)) {
    fSize = *grown;
    return true;
  }
  if (!fBuffer.ReAllocate(End)) return false;
  fSize = End;
  return true;
}

void TPgFrameSpace::Free(int64_t Position, int64_t Size) {
  if (Size <= 0) return;
  auto next = fFree.lower_bound(Position);
  if (next != fFree.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == Position) {
      Position = prev->first;
      Size += prev->second;
      fFree.erase(prev);
    }
  }
  if (next != fFree.end() && Position + Size == next->first) {
    Size += next->second;
    fFree.erase(next);
  }
  // Space freed at the end of the used part goes back to the end.
  if (Position + Size == fInsPos) {
    fInsPos = Position;
    return;
  }
  fFree.emplace(Position, Size);
}

bool TPgFrameSpace::Reserve(int64_t Bytes) {
  auto size = CheckedAdd(fSize, Bytes);
  if (!size || !fBuffer.ReAllocate(*size)) return false;
  fSize = *size;
  return true;
}

void TPgFrameSpace::Reset() {
  fFree.clear();
  fInsPos = 0;
  if (fBuffer.ReAllocate(fAllocationBlock)) fSize = fAllocationBlock;
}

int64_t TPgFrameSpace::FreeBytes() const {
  int64_t n = 0;
  for (auto& [pos, size] : fFree) n += size;
  return n;
}

}  // namespace pg
