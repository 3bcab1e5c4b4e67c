// A block too large to be held decoded whole is decoded a window of rows at
// a time from pieces of its stored bytes: the same rows and the same status
// as the whole decode, for every compression that can be decoded so, intact,
// cut short and damaged.
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/stream.h"
#include "tiff/codec/deflate.h"
#include "tiff/codec/lzma.h"
#include "tiff/codec/zstd.h"
#include "tiff/read/strip_source.h"

namespace {

using pg::TBlockRows;
using pg::TCodecStatus;

// Rows of sixteen random values (coded, never stored as they are, and still
// more than a piece of stored bytes) with runs that compress well.
std::vector<uint8_t> Samples(int64_t RowBytes, int64_t Rows) {
  std::vector<uint8_t> s(size_t(RowBytes * Rows));
  uint32_t x = 12345;
  for (size_t i = 0; i < s.size(); ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = (i / 4096) % 3 == 0 ? uint8_t(i / 4096) : uint8_t(x >> 28);
  }
  return s;
}

std::vector<uint8_t> Encode(uint16_t Compression, const std::vector<uint8_t>& Raw) {
  std::vector<uint8_t> out;
  if (Compression == 8) {
    EXPECT_TRUE(pg::DeflateStrip(Raw, 6, out));
  } else if (Compression == pg::kTIFFCompressionZSTD) {
    pg::TPgZstdCompressor z;
    const auto frame = z.Compress(Raw, 3);
    out.assign(frame.begin(), frame.end());
  } else {
    out.resize(lzma_stream_buffer_bound(Raw.size()));
    size_t n = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(0, LZMA_CHECK_CRC64, nullptr, Raw.data(), Raw.size(), out.data(), &n, out.size()),
              LZMA_OK);
    out.resize(n);
  }
  return out;
}

// The rows a block delivers, and its status once they are taken.
struct TRows {
  std::vector<uint8_t> Bytes;
  TCodecStatus Status = TCodecStatus::Ok;
  bool Streamed = false;
};

TRows Decode(const std::vector<uint8_t>& File, uint16_t Compression, int64_t RowBytes, int64_t Rows, int64_t Streamed) {
  const int64_t saved = TBlockRows::StreamedBlockBytes;
  TBlockRows::StreamedBlockBytes = Streamed;
  pg::TPgMemoryStream stream(File.data(), int64_t(File.size()));
  pg::TBlockSpec s;
  s.Stream = &stream;
  s.Offset = 8;
  s.ByteCount = int64_t(File.size()) - 8;
  s.Compression = Compression;
  s.RowBytes = RowBytes;
  s.Rows = Rows;
  s.Width = int32_t(RowBytes);
  TBlockRows b;
  TRows r;
  if (b.Open(s)) {
    r.Streamed = b.Streamed();
    for (int64_t i = 0; i < Rows; ++i) {
      const uint8_t* row = b.Row(i);
      if (row == nullptr) break;
      r.Bytes.insert(r.Bytes.end(), row, row + RowBytes);
    }
  }
  r.Status = b.Status();
  TBlockRows::StreamedBlockBytes = saved;
  return r;
}

struct TCase {
  const char* Name;
  uint16_t Compression;
};

class StreamedBlocks : public ::testing::TestWithParam<TCase> {};

TEST_P(StreamedBlocks, DeliverTheRowsAndTheStatusOfTheWholeDecode) {
  const uint16_t c = GetParam().Compression;
  const int64_t rowBytes = 3000, rows = 1200;  // 3.6 MB: four windows of rows
  const std::vector<uint8_t> raw = Samples(rowBytes, rows);
  const std::vector<uint8_t> coded = Encode(c, raw);
  ASSERT_GT(coded.size(), size_t(1) << 20);  // more than one piece of stored bytes
  std::vector<uint8_t> file(8, 0);
  file.insert(file.end(), coded.begin(), coded.end());
  // Intact, cut in its second piece, and damaged there.
  std::vector<uint8_t> cut(file.begin(), file.begin() + ptrdiff_t(file.size() * 2 / 3));
  std::vector<uint8_t> damaged = file;
  for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] ^= 0x5A;
  const struct {
    const char* Name;
    const std::vector<uint8_t>* File;
  } forms[] = {{"intact", &file}, {"cut short", &cut}, {"damaged", &damaged}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.Name);
    const TRows whole = Decode(*f.File, c, rowBytes, rows, int64_t(1) << 40);
    const TRows streamed = Decode(*f.File, c, rowBytes, rows, 1024);
    EXPECT_FALSE(whole.Streamed);
    EXPECT_TRUE(streamed.Streamed);
    EXPECT_EQ(streamed.Status, whole.Status);
    if (f.File == &damaged) {
      // A whole decode may lose what came before the damage (zstd reports
      // none of a frame it could not finish); windows keep those rows.
      ASSERT_GE(streamed.Bytes.size(), whole.Bytes.size());
      EXPECT_TRUE(std::equal(whole.Bytes.begin(), whole.Bytes.end(), streamed.Bytes.begin()));
      EXPECT_FALSE(streamed.Bytes == raw);
      continue;
    }
    ASSERT_EQ(streamed.Bytes.size(), whole.Bytes.size());
    EXPECT_TRUE(streamed.Bytes == whole.Bytes);
    if (f.File == &file) {
      EXPECT_EQ(whole.Status, TCodecStatus::Ok);
      EXPECT_TRUE(streamed.Bytes == raw);
    } else {
      EXPECT_LT(streamed.Bytes.size(), raw.size());
      EXPECT_GT(streamed.Bytes.size(), raw.size() / 4);  // the good rows are kept
      EXPECT_TRUE(std::equal(streamed.Bytes.begin(), streamed.Bytes.end(), raw.begin()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, StreamedBlocks,
                         ::testing::Values(TCase{"Deflate", 8}, TCase{"ZSTD", pg::kTIFFCompressionZSTD},
                                           TCase{"LZMA", pg::kTIFFCompressionLZMA}),
                         [](const auto& I) { return std::string(I.param.Name); });

}  // namespace
