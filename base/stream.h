// The one stream abstraction of the system: 64-bit positions, short reads and
// short writes visible to the caller (who sets the abort flag).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pg {

enum class TPgSeekOrigin { Begin, Current, End };

class TPgStream {
 public:
  virtual ~TPgStream() = default;
  /// Reads up to Count bytes; returns the number read (0 at the end).
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  /// Writes Count bytes; returns the number written (less on failure).
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  /// Moves the position; returns the new position or -1 on failure.
  virtual int64_t Seek(int64_t Offset, TPgSeekOrigin Origin = TPgSeekOrigin::Begin) = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Size() const = 0;
  /// Makes written data durable where that means anything; false on failure.
  virtual bool Flush() { return true; }

  /// Reads exactly Count bytes; false (position undefined) when fewer came.
  bool ReadExact(void* Buffer, int64_t Count) { return Read(Buffer, Count) == Count; }
  bool WriteExact(const void* Buffer, int64_t Count) { return Write(Buffer, Count) == Count; }
};

/// A file on disk, opened through POSIX calls.
class TPgFileStream : public TPgStream {
 public:
  enum class Mode { Read, Create, ReadWrite };
  /// Opens Path; check IsOpen() afterwards.
  TPgFileStream(const std::string& Path, Mode OpenMode);
  /// Takes ownership of an open descriptor.
  explicit TPgFileStream(int Fd);
  ~TPgFileStream() override;
  TPgFileStream(const TPgFileStream&) = delete;
  TPgFileStream& operator=(const TPgFileStream&) = delete;

  bool IsOpen() const { return fFd >= 0; }
  int Fd() const { return fFd; }
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TPgSeekOrigin Origin = TPgSeekOrigin::Begin) override;
  int64_t Position() const override { return fPos; }
  int64_t Size() const override;
  bool Flush() override;

 private:
  int fFd = -1;
  int64_t fPos = 0;
};

/// A growable block of memory, or a read-only view of a caller's buffer.
class TPgMemoryStream : public TPgStream {
 public:
  TPgMemoryStream() = default;
  /// Read-only view; the buffer must outlive the stream.
  TPgMemoryStream(const void* Data, int64_t Size);
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TPgSeekOrigin Origin = TPgSeekOrigin::Begin) override;
  int64_t Position() const override { return fPos; }
  int64_t Size() const override;

  const uint8_t* Data() const { return fView ? fView : fData.data(); }
  /// The owned bytes (empty for a view).
  std::vector<uint8_t>& Bytes() { return fData; }
  bool IsReadOnly() const { return fView != nullptr; }

 private:
  std::vector<uint8_t> fData;
  const uint8_t* fView = nullptr;
  int64_t fViewSize = 0;
  int64_t fPos = 0;
};

/// An anonymous temporary file (see tempfile.h) used as a stream.
std::unique_ptr<TPgFileStream> CreateTempFileStream(const char* Prefix = "PG");

/// Copies Count bytes (or everything up to the end when Count < 0) from the
/// current position of Source to Dest; returns the number copied.
int64_t CopyStream(TPgStream& Source, TPgStream& Dest, int64_t Count = -1);

}  // namespace pg
