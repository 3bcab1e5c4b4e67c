/*
 * Each slot holds a finished record, a source to read one from, or neither, and is filled only
 * when Params asks for it. Params takes the lock and either makes a plain record or goes through
 * ReadFromSources, which may fill the slots after it in the same batch. The edits that shift slots
 * do not lock, so no other thread may ask for records meanwhile. They note themselves through
 * Remember, which keeps just the last one, so TellOwner has to follow each change the owner must
 * see.
 */
#include "io/multiparams.h"

#include <algorithm>

namespace pg {

void TPgParamsSource::ReadParamsBatch(std::span<const TPgParamsSource* const> Sources,
                                      std::span<TIOParams* const> Records) const {
  for (size_t k = 0; k < Sources.size(); ++k) Sources[k]->ReadParams(*Records[k]);
}

TIOParams* TIOMultiParams::Params(int Index) {
  if (Index < 0 || Index >= Count()) return nullptr;
  std::lock_guard<std::mutex> g(fLock);
  TSlot& slot = fSlots[size_t(Index)];
  if (!slot.Params) {
    if (slot.Source) {
      // fLock stays held during the read, so a source must not call back into Params or HasParams
      // of this list: the mutex is not recursive.
      ReadFromSources(Index);
    } else {
      slot.Params = std::make_unique<TIOParams>();
      // The slot before is only looked at, not created, so the outcome depends on the order of
      // access: slot 5 asked for before slot 4 has a record starts without its settings.
      if (Index > 0 && fSlots[size_t(Index - 1)].Params)
        slot.Params->AssignCompressionInfo(*fSlots[size_t(Index - 1)].Params);
    }
  }
  return slot.Params.get();
}

void TIOMultiParams::ReadFromSources(int Index) {
  // A scan in slot order (a listing, a convert) reads its records in
  // growing batches, which lets a source share the cost of a read (a check
  // of the file, a stream) among them; a slot asked for on its own reads
  // its own record only. Slot changes can leave fNextInOrder stale: that
  // costs at most one batch read too early, never a wrong record.
  const int want = Index == fNextInOrder ? std::min(fReadAhead * 2, kMaxReadAhead) : 1;
  const TPgParamsSource& first = *fSlots[size_t(Index)].Source;
  const void* key = first.BatchKey();
  int end = Index + 1;
  // The batch is an unbroken run, so records[k] belongs to slot Index + k. Asking a new list for
  // slots 0, 1, 2 and on, all under one key, reads 0 alone, then 1-2, 3-6 and 7-14.
  while (key != nullptr && end < Count() && end - Index < want) {
    const TSlot& next = fSlots[size_t(end)];
    if (next.Params || !next.Source || next.Source->BatchKey() != key) break;
    ++end;
  }
  const size_t n = size_t(end - Index);
  std::vector<const TPgParamsSource*> sources(n);
  std::vector<TIOParams*> records(n);
  for (size_t k = 0; k < n; ++k) {
    TSlot& s = fSlots[size_t(Index) + k];
    s.Params = std::make_unique<TIOParams>();
    sources[k] = s.Source.get();
    records[k] = s.Params.get();
  }
  first.ReadParamsBatch(sources, records);
  // Set after the read, so the slot's position wins over an index the source may have filled in.
  for (size_t k = 0; k < n; ++k) records[k]->SetImageIndex(Index + int(k));
  fNextInOrder = end;
  // Keeps the size wanted, not the size reached: a batch cut short by another key does not slow
  // the growth.
  fReadAhead = want;
}

bool TIOMultiParams::HasParams(int Index) const {
  std::lock_guard<std::mutex> g(fLock);
  return Index >= 0 && Index < Count() && fSlots[size_t(Index)].Params != nullptr;
}

void TIOMultiParams::SetSource(int Index, std::shared_ptr<const TPgParamsSource> Source) {
  if (Index < 0 || Index >= Count()) return;
  fSlots[size_t(Index)].Params.reset();
  fSlots[size_t(Index)].Source = std::move(Source);
}

std::shared_ptr<const TPgParamsSource> TIOMultiParams::Source(int Index) const {
  return Index >= 0 && Index < Count() ? fSlots[size_t(Index)].Source : nullptr;
}

void TIOMultiParams::Insert(int Index) {
  int at = std::clamp(Index, 0, Count());
  fSlots.insert(fSlots.begin() + at, TSlot{});
  Remember(pgpuInsert, at, 0);
}

void TIOMultiParams::InsertSources(int Index, std::span<const std::shared_ptr<const TPgParamsSource>> Sources) {
  int at = std::clamp(Index, 0, Count());
  std::vector<TSlot> made(Sources.size());
  for (size_t k = 0; k < Sources.size(); ++k) made[k].Source = Sources[k];
  fSlots.insert(fSlots.begin() + at, std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  Remember(pgpuInsert, at, int(Sources.size()));
}

void TIOMultiParams::Delete(int Index) {
  if (Index < 0 || Index >= Count()) return;
  fSlots.erase(fSlots.begin() + Index);
  Remember(pgpuDelete, Index, 0);
}

void TIOMultiParams::Move(int From, int To) {
  if (From < 0 || From >= Count() || To < 0 || From == To) return;
  auto slot = std::move(fSlots[size_t(From)]);
  fSlots.erase(fSlots.begin() + From);
  // To counts in the list without the moved slot: B of A B C D moved to 3 gives A C D B.
  int at = std::min(To, Count());
  fSlots.insert(fSlots.begin() + at, std::move(slot));
  Remember(pgpuMove, From, To);
}

void TIOMultiParams::Swap(int A, int B) {
  if (A < 0 || B < 0 || A >= Count() || B >= Count() || A == B) return;
  std::swap(fSlots[size_t(A)], fSlots[size_t(B)]);
  Remember(pgpuSwap, A, B);
}

// Moves the group in the order given, with duplicates and bad indexes dropped. For A B C D E,
// Indexes 3, 1 and To 4, both taken slots lie before 4, so D B goes in at 2 of A C E, giving A C D
// B E.
void TIOMultiParams::MoveGroup(const std::vector<int>& Indexes, int To) {
  std::vector<int> sorted;
  for (int i : Indexes)
    if (i >= 0 && i < Count() && std::find(sorted.begin(), sorted.end(), i) == sorted.end()) sorted.push_back(i);
  if (sorted.empty()) return;
  std::vector<TSlot> moved;
  for (int i : sorted) moved.push_back(std::move(fSlots[size_t(i)]));
  // The target counts in the list before the group is taken out of it.
  int before = int(std::count_if(sorted.begin(), sorted.end(), [&](int i) { return i < To; }));
  std::vector<int> desc = sorted;
  // Erasing from the highest index down keeps the lower ones valid.
  std::sort(desc.rbegin(), desc.rend());
  for (int i : desc) fSlots.erase(fSlots.begin() + i);
  int at = std::clamp(To - before, 0, Count());
  for (auto& m : moved) fSlots.insert(fSlots.begin() + at++, std::move(m));
  Remember(pgpuMoveGroup, sorted.front(), To);
}

std::unique_ptr<TIOParams> TIOMultiParams::Take(int Index, std::shared_ptr<const TPgParamsSource>* Source) {
  if (Index < 0 || Index >= Count()) return nullptr;
  TSlot slot = std::move(fSlots[size_t(Index)]);
  fSlots.erase(fSlots.begin() + Index);
  Remember(pgpuDelete, Index, 0);
  if (Source != nullptr) *Source = std::move(slot.Source);
  return std::move(slot.Params);
}

void TIOMultiParams::Put(int Index, std::unique_ptr<TIOParams> Record, std::shared_ptr<const TPgParamsSource> Source) {
  int at = std::clamp(Index, 0, Count());
  fSlots.insert(fSlots.begin() + at, TSlot{std::move(Record), std::move(Source)});
  Remember(pgpuInsert, at, 0);
}

void TIOMultiParams::Clear() {
  fSlots.clear();
  Remember(pgpuClear, -1, 0);
}

void TIOMultiParams::Allocate(int NewCount) {
  if (NewCount <= Count()) return;
  fSlots.resize(size_t(NewCount));
  Remember(pgpuAllocate, 0, NewCount);
}

void TIOMultiParams::Assign(TIOMultiParams& Source) {
  fSlots.clear();
  for (int i = 0; i < Source.Count(); ++i)
    fSlots.push_back(TSlot{std::make_unique<TIOParams>(*Source.Params(i)), nullptr});
  Remember(pgpuAllocate, 0, Count());
}

void TIOMultiParams::TellOwner() {
  TPgUpdateParamsOp op = fLastOp;
  int index = fLastIndex, extra = fLastExtra;
  // Cleared before the call, so a change the handler itself makes is remembered rather than wiped.
  fLastOp = pgpuNone;
  if (op != pgpuNone && OnOwnerUpdate) OnOwnerUpdate(op, index, extra);
}

}  // namespace pg
