// TIOMultiParams: one parameter record per frame of a frame list, kept
// parallel to the frames, each created on first access: from the slot's
// source when it has one (a stored page whose parameters are read only when
// somebody asks for them), else fresh.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "image/ioparams.h"

namespace pg {

/// Where a slot's record comes from when it is first asked for.
class TPgParamsSource {
 public:
  virtual ~TPgParamsSource() = default;
  /// Fills a fresh record; false when the parameters cannot be read (the
  /// record then holds what could be read).
  virtual bool ReadParams(TIOParams& Params) const = 0;
  /// Sources whose records cost less read together (the pages of one file)
  /// share a non-null key; null (the default) reads one record at a time.
  virtual const void* BatchKey() const { return nullptr; }
  /// Fills the fresh record Records[k] from Sources[k] (each with this
  /// source's BatchKey) as its ReadParams would. The default reads them one
  /// by one.
  virtual void ReadParamsBatch(std::span<const TPgParamsSource* const> Sources,
                               std::span<TIOParams* const> Records) const;
};

/// The changes that keep the parameter list parallel to the frames.
enum TPgUpdateParamsOp : int {
  pgpuNone = 0,
  pgpuInsert = 1,
  pgpuDelete = 2,
  pgpuMove = 3,
  pgpuSwap = 4,
  pgpuMoveGroup = 5,
  pgpuClear = 6,
  pgpuAllocate = 7,
};

class TIOMultiParams {
 public:
  TIOMultiParams() = default;
  TIOMultiParams(const TIOMultiParams&) = delete;
  TIOMultiParams& operator=(const TIOMultiParams&) = delete;

  int Count() const { return int(fSlots.size()); }
  /// The record of slot Index, created on first access: a fresh record
  /// that takes the compression settings of the record of slot Index - 1
  /// when that one exists. Null outside 0 .. Count() - 1.
  ///
  /// Records asked for in slot order are read ahead: when Index follows the
  /// last slot read from a source, the records of the slots after it that
  /// share its source's BatchKey and have none yet are read with it, twice
  /// as many each time up to kMaxReadAhead.
  ///
  /// Several threads may ask at once (the window's and a job's): a record
  /// is made once. The list's other changes are not guarded.
  TIOParams* Params(int Index);
  static constexpr int kMaxReadAhead = 64;
  /// True when slot Index holds a record already.
  bool HasParams(int Index) const;
  /// Gives slot Index a source: its record is dropped and made from the
  /// source when next asked for.
  void SetSource(int Index, std::shared_ptr<const TPgParamsSource> Source);
  /// The slot's source (null when it has none).
  std::shared_ptr<const TPgParamsSource> Source(int Index) const;

  /// An empty slot at Index, or at the end when Index is past it.
  void Insert(int Index);
  /// Sources.size() slots at Index (clamped), slot Index + k made from
  /// Sources[k] when first asked for; one insert of that many slots.
  void InsertSources(int Index, std::span<const std::shared_ptr<const TPgParamsSource>> Sources);
  void Delete(int Index);
  /// Moves slot From to To (to the end when To is past it); bad or equal
  /// indexes are ignored.
  void Move(int From, int To);
  void Swap(int A, int B);
  /// Moves the slots Indexes (in their order) together to position To.
  void MoveGroup(const std::vector<int>& Indexes, int To);
  void Clear();
  /// Takes slot Index out of the list with its record (null when it has
  /// none yet) and, into *Source when given, its source; the slots behind it
  /// move down.
  std::unique_ptr<TIOParams> Take(int Index, std::shared_ptr<const TPgParamsSource>* Source = nullptr);
  /// A slot at Index (clamped) holding Record, or made from Source when
  /// first asked for.
  void Put(int Index, std::unique_ptr<TIOParams> Record, std::shared_ptr<const TPgParamsSource> Source = nullptr);
  /// Grows to Count slots (new ones empty).
  void Allocate(int Count);
  /// Copies every record of Source (its empty slots are filled first).
  void Assign(TIOMultiParams& Source);

  /// The last change: its operation, index and extra value (target index,
  /// count). Reset to pgpuNone by TakeLastOperation.
  TPgUpdateParamsOp LastOperation() const { return fLastOp; }
  int LastIndex() const { return fLastIndex; }
  int LastExtra() const { return fLastExtra; }
  /// Hands the last change to the owner's handler and forgets it.
  void TellOwner();
  /// The owning control's handler of the last change (operation, index, extra).
  std::function<void(TPgUpdateParamsOp, int, int)> OnOwnerUpdate;

 private:
  void Remember(TPgUpdateParamsOp Op, int Index, int Extra) {
    fLastOp = Op;
    fLastIndex = Index;
    fLastExtra = Extra;
  }
  struct TSlot {
    std::unique_ptr<TIOParams> Params;
    std::shared_ptr<const TPgParamsSource> Source;
  };
  void ReadFromSources(int Index);

  std::vector<TSlot> fSlots;
  mutable std::mutex fLock;  ///< records made on first access, and the read-ahead
  int fNextInOrder = -1;  // the slot a read in slot order asks for next
  int fReadAhead = 1;     // records the last read from a source asked for
  TPgUpdateParamsOp fLastOp = pgpuNone;
  int fLastIndex = -1;
  int fLastExtra = 0;
};

}  // namespace pg
