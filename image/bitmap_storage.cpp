#include "image/bitmap_storage.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pg {

int64_t TPgBitmapStorage::FailBlocksLargerThan = -1;
int64_t TPgBitmapStorage::FailFragmentsLargerThan = -1;

namespace {

constexpr int64_t kHugePage = int64_t(2) << 20;

// Zeroed memory keeps untouched padding defined. Fresh pages come zeroed
// from the kernel, but a block the allocator hands out again is cleared by
// calloc, which costs a full write of the image: callers that write every
// byte themselves ask for memory as it comes (Zeroed false).
uint8_t* AllocBytes(int64_t Bytes, int64_t Limit, bool Zeroed) {
  if (Bytes <= 0 || (Limit >= 0 && Bytes > Limit)) return nullptr;
  if (uint64_t(Bytes) > SIZE_MAX) return nullptr;
  auto* p = static_cast<uint8_t*>(Zeroed ? std::calloc(1, size_t(Bytes)) : std::malloc(size_t(Bytes)));
  // Large images are walked in big strides (rotations); huge pages cut the
  // page faults of the first touch by a factor of 512.
  if (p != nullptr && Bytes >= 2 * kHugePage) {
    auto start = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    auto end = (reinterpret_cast<uintptr_t>(p) + uintptr_t(Bytes)) & ~uintptr_t(kHugePage - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
  return p;
}

uint8_t* AlignUp(uint8_t* p, int64_t Alignment) {
  auto v = reinterpret_cast<uintptr_t>(p);
  return p + ((Alignment - int64_t(v % uintptr_t(Alignment))) % Alignment);
}

}  // namespace

void TPgBitmapStorage::TFree::operator()(uint8_t* p) const { std::free(p); }

TPgBitmapStorage::TPgBitmapStorage(TKind Kind, int64_t RowLen, int Height)
    : fKind(Kind), fRowLen(RowLen), fHeight(Height), fRowsPerFragment(Height) {}

TPgBitmapStorage::~TPgBitmapStorage() = default;

std::unique_ptr<TPgBitmapStorage> TPgBitmapStorage::NewBlock(int64_t RowLen, int Height, bool BottomUp,
                                                             bool Zeroed) {
  if (RowLen <= 0 || Height <= 0) return nullptr;
  int64_t size = RowLen * Height;
  uint8_t* raw = AllocBytes(size + kBlockSpareBytes, FailBlocksLargerThan, Zeroed);
  if (raw == nullptr) return nullptr;
  std::unique_ptr<TPgBitmapStorage> s(new TPgBitmapStorage(TKind::Block, RowLen, Height));
  s->fBlocks.emplace_back(raw);
  uint8_t* start = AlignUp(raw, kBlockAlignment);
  if (!Zeroed) {
    // Kernels may read the spare bytes; keep them defined.
    std::memset(raw, 0, size_t(start - raw));
    std::memset(start + size, 0, size_t(raw + size + kBlockSpareBytes - (start + size)));
  }
  s->fFragStart.push_back(start);
  s->fBottomUp = BottomUp;
  return s;
}

std::vector<int> TPgBitmapStorage::FragmentPlan(int64_t RowLen, int Height) {
  std::vector<int> plan;
  for (int64_t n = 4; n < Height; n *= 2) {
    int64_t rows = (Height + n - 1) / n;
    if (n > 4 && rows * RowLen < kMinFragmentBytes) break;
    plan.push_back(int(n));
  }
  return plan;
}

std::unique_ptr<TPgBitmapStorage> TPgBitmapStorage::NewFragments(int64_t RowLen, int Height, bool Zeroed) {
  if (RowLen <= 0 || Height <= 0) return nullptr;
  for (int n : FragmentPlan(RowLen, Height)) {
    int rows = (Height + n - 1) / n;
    std::unique_ptr<TPgBitmapStorage> s(new TPgBitmapStorage(TKind::Fragments, RowLen, Height));
    s->fRowsPerFragment = rows;
    bool ok = true;
    for (int top = 0; top < Height && ok; top += rows) {
      int64_t bytes = int64_t(std::min(rows, Height - top)) * RowLen;
      uint8_t* p = AllocBytes(bytes, FailFragmentsLargerThan, Zeroed);
      ok = p != nullptr;
      if (ok) {
        s->fBlocks.emplace_back(p);
        s->fFragStart.push_back(p);
      }
    }
    if (ok) return s;
  }
  return nullptr;
}

std::unique_ptr<TPgBitmapStorage> TPgBitmapStorage::NewFile(int64_t RowLen, int Height) {
  if (RowLen <= 0 || Height <= 0) return nullptr;
  std::unique_ptr<TPgBitmapStorage> s(new TPgBitmapStorage(TKind::File, RowLen, Height));
  if (!s->fFile.Create("IMG", RowLen * Height)) return nullptr;
  s->fFragStart.push_back(s->fFile.Data());
  return s;
}

void TPgBitmapStorage::SetBottomUp(bool Value) {
  if (fKind != TKind::Block || Value == fBottomUp) return;
  std::vector<uint8_t> tmp(static_cast<size_t>(fRowLen));
  uint8_t* base = fFragStart[0];
  for (int64_t a = 0, b = fHeight - 1; a < b; ++a, --b) {
    std::memcpy(tmp.data(), base + a * fRowLen, size_t(fRowLen));
    std::memcpy(base + a * fRowLen, base + b * fRowLen, size_t(fRowLen));
    std::memcpy(base + b * fRowLen, tmp.data(), size_t(fRowLen));
  }
  fBottomUp = Value;
}

}  // namespace pg
