/*
 * Puts a block of memory between callers and a wrapped stream, in one class for reading and one
 * for writing. The reader keeps an absolute position plus an index into its block, so the byte at
 * index 0 belongs to absolute position fPosition - fPositionBuf; Read, Seek and Fill all preserve
 * that relation. The writer gathers bytes behind the wrapped stream's own position and hands them
 * over through FlushBuffer, which records a short write in fFailed.
 */
#include "tiff/buffered_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/exception.h"

namespace pg {

// ---- TPgBufferedReadStream -------------------------------------------------

TPgBufferedReadStream::TPgBufferedReadStream(TPgStream& InputStream, bool UseRelativePosition,
                                             int64_t BufferSize)
    : fStream(&InputStream), fBufferSize(std::max<int64_t>(BufferSize, 0)) {
  fSize = fStream->Size();
  fPosition = std::clamp<int64_t>(fStream->Position(), 0, fSize);
  fRelativePosition = UseRelativePosition ? fPosition : 0;
  if (fBufferSize > 0) {
    fMemory.resize(size_t(fBufferSize));
    Fill();
  }
}

// Filling reads ahead, so the wrapped stream usually stands beyond the last byte delivered and has
// to be moved back.
TPgBufferedReadStream::~TPgBufferedReadStream() { fStream->Seek(fPosition, TPgSeekOrigin::Begin); }

// Loads the block starting at fPosition. At the end of the data, or when the seek or read fails,
// the block stays empty, which Read takes as its signal to stop.
void TPgBufferedReadStream::Fill() {
  fPositionBuf = 0;
  fBufferLen = 0;
  int64_t want = std::min(fSize - fPosition, fBufferSize);
  if (want <= 0 || fStream->Seek(fPosition, TPgSeekOrigin::Begin) != fPosition) return;
  fBufferLen = std::max<int64_t>(fStream->Read(fMemory.data(), want), 0);
}

int64_t TPgBufferedReadStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  if (fBufferSize == 0) {
    if (fStream->Seek(fPosition, TPgSeekOrigin::Begin) != fPosition) return 0;
    int64_t n = std::max<int64_t>(fStream->Read(Buffer, Count), 0);
    fPosition += n;
    fOverPosition = n < Count;
    return n;
  }
  fOverPosition = false;
  int64_t left = fSize - fPosition;
  if (Count > left) {
    fOverPosition = true;
    Count = std::max<int64_t>(left, 0);
  }
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    if (fPositionBuf >= fBufferLen) {
      // A request at least as large as the buffer bypasses it.
      if (Count - done >= fBufferSize) {
        if (fStream->Seek(fPosition, TPgSeekOrigin::Begin) != fPosition) break;
        int64_t n = std::max<int64_t>(fStream->Read(out + done, Count - done), 0);
        done += n;
        fPosition += n;
        // The block no longer matches the advanced position; left valid, it would make a later
        // Seek compute a wrong window.
        fPositionBuf = fBufferLen = 0;
        break;
      }
      Fill();
      if (fBufferLen == 0) break;
    }
    // With an 8-byte buffer holding 3 unread bytes, a request for 10 copies 3, refills, then
    // copies 7; a request for 20 copies 3 and reads 17 directly.
    int64_t n = std::min(Count - done, fBufferLen - fPositionBuf);
    std::memcpy(out + done, fMemory.data() + fPositionBuf, size_t(n));
    done += n;
    fPositionBuf += n;
    fPosition += n;
  }
  return done;
}

int64_t TPgBufferedReadStream::Write(const void*, int64_t) {
  throw EPgException("TPgBufferedReadStream cannot write!");
}

int64_t TPgBufferedReadStream::Seek(int64_t Offset, TPgSeekOrigin Origin) {
  int64_t np;
  switch (Origin) {
    case TPgSeekOrigin::Begin: np = fRelativePosition + Offset; break;
    case TPgSeekOrigin::Current: np = fPosition + Offset; break;
    // INT64_MIN has no positive counterpart, so llabs would overflow on it.
    default: np = fSize - (Offset == INT64_MIN ? INT64_MAX : std::llabs(Offset)); break;
  }
  fOverPosition = false;
  if (np < 0) np = 0;
  if (np >= fSize) {
    np = fSize;
    fOverPosition = true;
  }
  int64_t windowStart = fPosition - fPositionBuf;
  // With position 120, index 20 and 64 valid bytes the window is 100 to 163, so a seek to 110 just
  // sets the index to 10.
  if (fBufferSize > 0 && np >= windowStart && np < windowStart + fBufferLen) {
    fPositionBuf = np - windowStart;
    fPosition = np;
  } else {
    fPosition = np;
    if (fBufferSize > 0) Fill();
  }
  return fPosition - fRelativePosition;
}

// ---- TPgBufferedWriteStream ------------------------------------------------

TPgBufferedWriteStream::TPgBufferedWriteStream(TPgStream& OutputStream, int64_t BufferSize)
    : fStream(&OutputStream), fBufferSize(std::max<int64_t>(BufferSize, 0)) {
  fMemory.resize(size_t(fBufferSize));
}

TPgBufferedWriteStream::~TPgBufferedWriteStream() { FlushBuffer(); }

int64_t TPgBufferedWriteStream::Read(void*, int64_t) {
  throw EPgException("TPgBufferedWriteStream cannot read!");
}

bool TPgBufferedWriteStream::FlushBuffer() {
  if (fBufferPos == 0) return true;
  bool ok = fStream->Write(fMemory.data(), fBufferPos) == fBufferPos;
  // Cleared even after a short write, so the same bytes are not sent twice.
  fBufferPos = 0;
  if (!ok) fFailed = true;
  return ok;
}

int64_t TPgBufferedWriteStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  if (fBufferSize == 0) {
    int64_t n = fStream->Write(Buffer, Count);
    if (n != Count) fFailed = true;
    return n;
  }
  const auto* in = static_cast<const uint8_t*>(Buffer);
  bool ok = true;
  int64_t done = 0;
  while (done < Count) {
    int64_t n = std::min(Count - done, fBufferSize - fBufferPos);
    std::memcpy(fMemory.data() + fBufferPos, in + done, size_t(n));
    fBufferPos += n;
    done += n;
    // FlushBuffer must stand first: were it skipped after an earlier failure, the buffer would
    // stay full, n would be 0 and the loop would never end.
    if (fBufferPos == fBufferSize) ok = FlushBuffer() && ok;
  }
  // Bytes lost by the wrapped stream cannot be attributed exactly; report
  // the whole call as short so that the caller sets its abort flag.
  return ok ? Count : 0;
}

int64_t TPgBufferedWriteStream::Seek(int64_t Offset, TPgSeekOrigin Origin) {
  // Pending bytes belong at the old position, so they go out before the move.
  FlushBuffer();
  return fStream->Seek(Offset, Origin);
}

int64_t TPgBufferedWriteStream::Size() const {
  // Pending bytes count only where they extend the stream: size 100, position 90 and 30 pending
  // give 120.
  return std::max(fStream->Size(), fStream->Position() + fBufferPos);
}

bool TPgBufferedWriteStream::Flush() {
  bool ok = FlushBuffer();
  return fStream->Flush() && ok;
}

}  // namespace pg
