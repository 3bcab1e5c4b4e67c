// Streams that fail or count on purpose, shared by the tests of every layer:
// a target that runs out of room (by position or by bytes taken) and a
// stream that counts the reads made through it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/stream.h"

namespace pgtest {

/// A memory stream that stores nothing at or beyond position Limit (a full
/// disk): a write reaching past it stores what fits and writes short.
class TShortStream : public pg::TPgMemoryStream {
 public:
  explicit TShortStream(int64_t Limit) : fLimit(Limit) {}
  int64_t Write(const void* Buffer, int64_t Count) override {
    const int64_t room = std::clamp<int64_t>(fLimit - Position(), 0, Count);
    return room > 0 ? pg::TPgMemoryStream::Write(Buffer, room) : 0;
  }

 private:
  int64_t fLimit;
};

/// A memory stream that takes at most Budget bytes in all, wherever they
/// are written, then writes short.
class TBudgetStream : public pg::TPgMemoryStream {
 public:
  explicit TBudgetStream(int64_t Budget) : fBudget(Budget) {}
  int64_t Write(const void* Buffer, int64_t Count) override {
    const int64_t n = std::clamp<int64_t>(fBudget, 0, Count);
    fBudget -= n;
    return n > 0 ? pg::TPgMemoryStream::Write(Buffer, n) : 0;
  }

 private:
  int64_t fBudget;
};

/// A memory stream (or a view of bytes) that counts the reads made through it.
class TCountingStream : public pg::TPgMemoryStream {
 public:
  TCountingStream() = default;
  TCountingStream(const void* Data, int64_t Size) : pg::TPgMemoryStream(Data, Size) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    ++Reads;
    return pg::TPgMemoryStream::Read(Buffer, Count);
  }
  int64_t Reads = 0;
};

}  // namespace pgtest
