// Where the rows of a TPgBitmap live: one aligned memory block, several
// memory fragments, or a temporary file mapped into memory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/tempfile.h"

namespace pg {

class TPgBitmapStorage {
 public:
  enum class TKind { Block, Fragments, File };

  /// Smallest fragment worth trying once more than four fragments are needed.
  static constexpr int64_t kMinFragmentBytes = 10485760;
  /// Spare bytes behind a single block (lets row kernels read a little past
  /// the last pixel without leaving the allocation).
  static constexpr int64_t kBlockSpareBytes = 128;
  static constexpr int64_t kBlockAlignment = 64;

  /// One block of RowLen x Height (+ spare) bytes, pixels on a 64-byte
  /// boundary; BottomUp stores the bottom row first. Null on failure. The
  /// rows come zeroed unless Zeroed is false (the caller writes every byte;
  /// the spare bytes are zeroed either way).
  static std::unique_ptr<TPgBitmapStorage> NewBlock(int64_t RowLen, int Height, bool BottomUp,
                                                    bool Zeroed = true);
  /// The rows spread over N fragments, N = 4, 8, 16, ... tried in turn (see
  /// FragmentPlan). Null when no plan succeeds. Zeroed as for NewBlock.
  static std::unique_ptr<TPgBitmapStorage> NewFragments(int64_t RowLen, int Height, bool Zeroed = true);
  /// An unlinked temporary file ("IMG" prefix), top row first. Null on failure.
  static std::unique_ptr<TPgBitmapStorage> NewFile(int64_t RowLen, int Height);

  /// The fragment counts tried for an image, in order: 4, 8, 16, ... while N
  /// is below Height and, beyond four, a fragment keeps at least
  /// kMinFragmentBytes.
  static std::vector<int> FragmentPlan(int64_t RowLen, int Height);

  /// Test hooks: a memory block (single) or fragment larger than this many
  /// bytes is treated as an allocation failure; -1 disables the hook.
  static int64_t FailBlocksLargerThan;
  static int64_t FailFragmentsLargerThan;

  /// Memory blocks of freed images (from 256 KiB) are kept, up to this many
  /// bytes in all (default 256 MiB; 0 keeps none), and handed to the next
  /// image of the same size or up to a quarter larger: documents read page
  /// after page reuse memory instead of faulting fresh pages in.
  static int64_t MaxPooledBytes;
  /// Frees every kept block.
  static void ReleasePooledBlocks();
  /// Bytes the kept blocks hold.
  static int64_t PooledBytes();

  ~TPgBitmapStorage();
  TPgBitmapStorage(const TPgBitmapStorage&) = delete;
  TPgBitmapStorage& operator=(const TPgBitmapStorage&) = delete;

  TKind Kind() const { return fKind; }
  int64_t RowLen() const { return fRowLen; }
  int Height() const { return fHeight; }
  int FragmentCount() const { return fKind == TKind::File ? 0 : int(fFragStart.size()); }
  /// True when the rows are one contiguous run (block or file).
  bool Contiguous() const { return fKind != TKind::Fragments; }
  /// Start of the contiguous buffer (block or file), null for fragments.
  uint8_t* Buffer() const { return Contiguous() ? fFragStart[0] : nullptr; }
  bool BottomUp() const { return fBottomUp; }
  /// Open descriptor of the file storage, -1 otherwise.
  int Fd() const { return fKind == TKind::File ? fFile.Fd() : -1; }

  /// Row Row counted from the top.
  uint8_t* Row(int Row) const {
    if (fKind != TKind::Fragments) {
      int64_t index = fBottomUp ? int64_t(fHeight) - 1 - Row : Row;
      return fFragStart[0] + index * fRowLen;
    }
    return fFragStart[size_t(Row / fRowsPerFragment)] + int64_t(Row % fRowsPerFragment) * fRowLen;
  }

  /// Reverses the order of the rows of a single block in place and flips
  /// BottomUp; fragments and files keep the top row first and only ignore it.
  void SetBottomUp(bool Value);

 private:
  TPgBitmapStorage(TKind Kind, int64_t RowLen, int Height);
  struct TFree {
    size_t Bytes = 0;  ///< size of the block (it may go back to the pool)
    void operator()(uint8_t* p) const;
  };

  TKind fKind;
  int64_t fRowLen;
  int fHeight;
  int fRowsPerFragment;
  bool fBottomUp = false;
  std::vector<std::unique_ptr<uint8_t, TFree>> fBlocks;
  std::vector<uint8_t*> fFragStart;  ///< first row of each fragment (one entry for block or file)
  TPgMappedTempFile fFile;
};

}  // namespace pg
