#include "image/bitmap_storage.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace pg {

int64_t TPgBitmapStorage::FailBlocksLargerThan = -1;
int64_t TPgBitmapStorage::FailFragmentsLargerThan = -1;

namespace {

constexpr int64_t kHugePage = int64_t(2) << 20;

// Blocks of pixels freed are kept for the next image of about the same
// size: reading a document page after page (or on several threads) then
// reuses memory the process already has, where fresh memory costs a page
// fault and a kernel clear of every page on first touch. Blocks below
// kMinPooledBytes go straight back to the allocator; the pool holds at most
// MaxPooledBytes, the oldest blocks leaving first.
constexpr size_t kMinPooledBytes = size_t(256) << 10;
std::atomic<bool> gPoolGone{false};  // set while the process ends

class TBlockPool {
 public:
  ~TBlockPool() {
    gPoolGone = true;
    std::lock_guard<std::mutex> g(fLock);
    for (auto& e : fFree) std::free(e.P);
    fFree.clear();
  }

  // A block of Bytes to Bytes + Bytes / 4 bytes, the smallest there is.
  uint8_t* Take(size_t Bytes, size_t& Capacity) {
    std::lock_guard<std::mutex> g(fLock);
    size_t best = fFree.size();
    for (size_t i = 0; i < fFree.size(); ++i)
      if (fFree[i].Bytes >= Bytes && fFree[i].Bytes - Bytes <= Bytes / 4 &&
          (best == fFree.size() || fFree[i].Bytes < fFree[best].Bytes))
        best = i;
    if (best == fFree.size()) return nullptr;
    uint8_t* p = fFree[best].P;
    Capacity = fFree[best].Bytes;
    fHeld -= Capacity;
    fFree.erase(fFree.begin() + std::ptrdiff_t(best));
    return p;
  }

  void Give(uint8_t* P, size_t Bytes) {
    const int64_t cap = TPgBitmapStorage::MaxPooledBytes;
    if (cap <= 0 || Bytes > size_t(cap)) {
      std::free(P);
      return;
    }
    std::vector<uint8_t*> drop;
    {
      std::lock_guard<std::mutex> g(fLock);
      while (!fFree.empty() && fHeld + Bytes > size_t(cap)) {
        drop.push_back(fFree.front().P);
        fHeld -= fFree.front().Bytes;
        fFree.erase(fFree.begin());
      }
      fFree.push_back({P, Bytes});
      fHeld += Bytes;
    }
    for (uint8_t* d : drop) std::free(d);
  }

  void Clear() {
    std::vector<TEntry> drop;
    {
      std::lock_guard<std::mutex> g(fLock);
      drop.swap(fFree);
      fHeld = 0;
    }
    for (auto& e : drop) std::free(e.P);
  }

  int64_t Held() {
    std::lock_guard<std::mutex> g(fLock);
    return int64_t(fHeld);
  }

 private:
  struct TEntry {
    uint8_t* P;
    size_t Bytes;
  };
  std::mutex fLock;
  std::vector<TEntry> fFree;  // oldest first
  size_t fHeld = 0;
};

TBlockPool& Pool() {
  static TBlockPool pool;
  return pool;
}

// Zeroed memory keeps untouched padding defined. Fresh pages come zeroed
// from the kernel, but a block the allocator (or the pool) hands out again
// is cleared, which costs a full write of the image: callers that write
// every byte themselves ask for memory as it comes (Zeroed false).
uint8_t* AllocBytes(int64_t Bytes, int64_t Limit, bool Zeroed, size_t& Capacity) {
  if (Bytes <= 0 || (Limit >= 0 && Bytes > Limit)) return nullptr;
  if (uint64_t(Bytes) > SIZE_MAX) return nullptr;
  Capacity = size_t(Bytes);
  if (Capacity >= kMinPooledBytes && !gPoolGone)
    if (uint8_t* p = Pool().Take(Capacity, Capacity)) {
      if (Zeroed) std::memset(p, 0, size_t(Bytes));
      return p;
    }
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

int64_t TPgBitmapStorage::MaxPooledBytes = int64_t(256) << 20;

void TPgBitmapStorage::ReleasePooledBlocks() { Pool().Clear(); }

int64_t TPgBitmapStorage::PooledBytes() { return gPoolGone ? 0 : Pool().Held(); }

void TPgBitmapStorage::TFree::operator()(uint8_t* p) const {
  if (p == nullptr) return;
  if (Bytes >= kMinPooledBytes && !gPoolGone)
    Pool().Give(p, Bytes);
  else
    std::free(p);
}

TPgBitmapStorage::TPgBitmapStorage(TKind Kind, int64_t RowLen, int Height)
    : fKind(Kind), fRowLen(RowLen), fHeight(Height), fRowsPerFragment(Height) {}

TPgBitmapStorage::~TPgBitmapStorage() = default;

std::unique_ptr<TPgBitmapStorage> TPgBitmapStorage::NewBlock(int64_t RowLen, int Height, bool BottomUp,
                                                             bool Zeroed) {
  if (RowLen <= 0 || Height <= 0) return nullptr;
  int64_t size = RowLen * Height;
  size_t capacity = 0;
  uint8_t* raw = AllocBytes(size + kBlockSpareBytes, FailBlocksLargerThan, Zeroed, capacity);
  if (raw == nullptr) return nullptr;
  std::unique_ptr<TPgBitmapStorage> s(new TPgBitmapStorage(TKind::Block, RowLen, Height));
  s->fBlocks.emplace_back(raw, TFree{capacity});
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
      size_t capacity = 0;
      uint8_t* p = AllocBytes(bytes, FailFragmentsLargerThan, Zeroed, capacity);
      ok = p != nullptr;
      if (ok) {
        s->fBlocks.emplace_back(p, TFree{capacity});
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
