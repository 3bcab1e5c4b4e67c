// Buffered wrappers the TIFF code reads and writes through, so that the many
// small reads of directory entries and values, and the many small writes of
// encoders, do not each reach the file.
#pragma once

#include <cstdint>
#include <vector>

#include "base/stream.h"

namespace pg {

/// Read-only buffered view of a stream. The wrapped stream (not owned) must
/// outlive the wrapper and must not be used while the wrapper exists; its
/// size is taken once at construction. On destruction the wrapped stream is
/// left positioned where reading through the wrapper stopped.
///
/// Seeks are clamped to [0, Size()] instead of failing: a seek at or beyond
/// the end lands at the end and sets OverPosition(), as does a read that asks
/// for more than is left. Seek from the end ignores the sign of Offset.
/// Write raises EPgException ("TPgBufferedReadStream cannot write!").
class TPgBufferedReadStream : public TPgStream {
 public:
  /// With UseRelativePosition the wrapped stream's position at construction
  /// is position 0 of the wrapper; otherwise positions are the wrapped
  /// stream's. A BufferSize of 0 passes every read straight through.
  TPgBufferedReadStream(TPgStream& InputStream, bool UseRelativePosition, int64_t BufferSize);
  ~TPgBufferedReadStream() override;
  TPgBufferedReadStream(const TPgBufferedReadStream&) = delete;
  TPgBufferedReadStream& operator=(const TPgBufferedReadStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TPgSeekOrigin Origin = TPgSeekOrigin::Begin) override;
  int64_t Position() const override { return fPosition - fRelativePosition; }
  int64_t Size() const override { return fSize - fRelativePosition; }

  /// True when the last read or seek went past the end.
  bool OverPosition() const { return fOverPosition; }

 private:
  void Fill();

  TPgStream* fStream;          // wrapped stream, not owned
  int64_t fBufferSize;
  std::vector<uint8_t> fMemory;
  int64_t fBufferLen = 0;      // valid bytes in fMemory
  int64_t fPosition = 0;       // absolute position of the next byte to deliver
  int64_t fPositionBuf = 0;    // index of that byte in fMemory
  int64_t fSize = 0;           // absolute size of the wrapped stream
  int64_t fRelativePosition = 0;
  bool fOverPosition = false;
};

/// Write-only buffered view of a stream (not owned). Bytes are collected and
/// written to the wrapped stream whenever the buffer is full, on Seek, on
/// FlushBuffer/Flush and on destruction.
///
/// A short write of the wrapped stream is not lost: the Write (or Seek, or
/// FlushBuffer) call during which it happened reports it (a Write then
/// returns fewer bytes than asked), and Failed() stays true afterwards.
/// Read raises EPgException ("TPgBufferedWriteStream cannot read!").
class TPgBufferedWriteStream : public TPgStream {
 public:
  TPgBufferedWriteStream(TPgStream& OutputStream, int64_t BufferSize);
  ~TPgBufferedWriteStream() override;
  TPgBufferedWriteStream(const TPgBufferedWriteStream&) = delete;
  TPgBufferedWriteStream& operator=(const TPgBufferedWriteStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  /// Flushes the buffer, then seeks the wrapped stream.
  int64_t Seek(int64_t Offset, TPgSeekOrigin Origin = TPgSeekOrigin::Begin) override;
  int64_t Position() const override { return fStream->Position() + fBufferPos; }
  int64_t Size() const override;
  /// Writes the buffered bytes and makes the wrapped stream durable.
  bool Flush() override;
  /// Writes the buffered bytes; false when the wrapped stream took fewer.
  bool FlushBuffer();
  bool Failed() const { return fFailed; }

 private:
  TPgStream* fStream;  // wrapped stream, not owned
  std::vector<uint8_t> fMemory;
  int64_t fBufferSize;
  int64_t fBufferPos = 0;  // bytes waiting in fMemory
  bool fFailed = false;
};

}  // namespace pg
