// File-type detection on hostile bytes: the content tests read headers,
// icon directories, page tables and text at offsets the data names. The
// stream must come back to where it stood, whatever the bytes say.
#include <cstdint>
#include <cstdlib>

#include "base/stream.h"
#include "io/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pg::TPgMemoryStream stream(data, int64_t(size));
  int64_t start = size > 0 ? int64_t(data[0] % 4) : 0;
  if (start > int64_t(size)) start = int64_t(size);
  stream.Seek(start);
  pg::DetectStreamFileType(stream);
  if (stream.Position() != start) std::abort();
  return 0;
}
