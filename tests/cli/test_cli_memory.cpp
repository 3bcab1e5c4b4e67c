// pagrove-cli convert on a large bilevel page: its peak memory (JPEG needs
// the page widened to 24 bits, which the writer does a band of rows at a
// time, so the conversion must stay close to what LZW, which stores the
// bits as they are, takes), and a save ended by SIGTERM.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "base/page_pool.h"
#include "base/progress.h"
#include "base/stream.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "tiff/codec/deflate.h"
#include "tiff/write/tiff_writer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs pagrove-cli with Args; the child's exit status, peak resident set
// and standard error.
struct TChild {
  int Status = -1;
  long MaxRssKiB = 0;
  std::string Err;
  int Exit() const { return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1; }
};

// Built with ThreadSanitizer, or with any sanitizer: their shadow memory
// takes address space no limit leaves room for, and ThreadSanitizer's is
// several times the program's own, so resident sizes say nothing of it.
#if defined(__SANITIZE_THREAD__)
#define PG_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PG_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(PG_TSAN)
#define PG_ANY_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PG_ANY_SANITIZER 1
#endif
#endif
#ifdef PG_TSAN
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif
#ifdef PG_ANY_SANITIZER
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// AddressSpace: the child's limit of virtual memory in bytes (0: none).
TChild RunCli(const std::vector<std::string>& Args, int64_t AddressSpace = 0) {
  std::vector<char*> argv;
  std::string exe = PG_CLI_PATH;
  argv.push_back(exe.data());
  std::vector<std::string> copy = Args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Under AddressSanitizer, freed memory waits in a quarantine of up to
  // 256 MB before it is reused, which a peak-memory comparison would count;
  // a small one keeps the figures the program's own.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=8");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  TChild c;
  const std::string err = (fs::temp_directory_path() / ("pgclimem_err" + std::to_string(::getpid()))).string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (FILE* f = std::fopen(err.c_str(), "w")) ::dup2(::fileno(f), 2);
    if (AddressSpace > 0) {
      struct rlimit limit {};
      limit.rlim_cur = limit.rlim_max = rlim_t(AddressSpace);
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  struct rusage ru {};
  if (::wait4(pid, &c.Status, 0, &ru) == pid) c.MaxRssKiB = ru.ru_maxrss;
  std::ifstream f(err);
  c.Err.assign(std::istreambuf_iterator<char>(f), {});
  fs::remove(err);
  return c;
}

// One 20000 x 20000 bilevel G4 page for the suite: 50 MB as bits, 1.2 GB
// widened to 24 bits.
class CliLargePage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("pgclimem" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    in_ = (dir_ / "page.tif").string();
    pg::TPgBitmap page(20000, 20000, pg::pg1g);
    for (int y = 0; y < page.Height(); ++y) {
      uint8_t* row = page.Scanline(y);
      std::memset(row, y % 64 < 8 ? 0x0F : 0xFF, size_t(page.RowLen()));
    }
    pg::TIOParams p;
    p.TIFF_Compression = pg::ioTIFF_G4FAX;
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
    pg::TPgFileStream f(in_, pg::TPgFileStream::Mode::Create);
    bool aborting = false;
    pg::TProgressRec progress(nullptr, nullptr, &aborting);
    written_ = pg::WriteTIFFPage(f, false, &page, progress, p) == 1;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  void SetUp() override { ASSERT_TRUE(written_); }

  static inline fs::path dir_;
  static inline std::string in_;
  static inline bool written_ = false;
};

TEST_F(CliLargePage, ToJpegStaysNearItsLzwConversionInMemory) {
  const TChild lzw = RunCli({"convert", in_, (dir_ / "lzw.tif").string(), "--compression", "lzw"});
  const TChild jpeg = RunCli({"convert", in_, (dir_ / "jpeg.tif").string(), "--compression", "jpeg"});
  ASSERT_TRUE(WIFEXITED(lzw.Status) && WEXITSTATUS(lzw.Status) == 0);
  ASSERT_TRUE(WIFEXITED(jpeg.Status) && WEXITSTATUS(jpeg.Status) == 0);
  EXPECT_GT(fs::file_size(dir_ / "jpeg.tif"), 0u);
  RecordProperty("lzw_peak_kib", std::to_string(lzw.MaxRssKiB));
  RecordProperty("jpeg_peak_kib", std::to_string(jpeg.MaxRssKiB));
  EXPECT_LT(double(jpeg.MaxRssKiB), 1.5 * double(lzw.MaxRssKiB))
      << "JPEG " << jpeg.MaxRssKiB << " KiB, LZW " << lzw.MaxRssKiB << " KiB";
  fs::remove(dir_ / "lzw.tif");
  fs::remove(dir_ / "jpeg.tif");
}

// rgba writes its rows a band at a time from the page as read: a bilevel
// page is neither widened to 24 bits nor held as 32-bit pixels whole (the
// output is 32 times the page's bits), so the command takes far less than
// its output's size.
TEST_F(CliLargePage, RgbaWritesItsRowsABandAtATime) {
  const std::string out = (dir_ / "page.rgba").string();
  const TChild c = RunCli({"rgba", in_, "0", out});
  ASSERT_EQ(c.Exit(), 0) << c.Err;
  EXPECT_EQ(fs::file_size(out), uintmax_t(20000) * 20000 * 4);
  fs::remove(out);
  RecordProperty("rgba_peak_kib", std::to_string(c.MaxRssKiB));
  // The page's bits are 50 MB, its RGBA bytes 1.6 GB.
  EXPECT_LT(c.MaxRssKiB, 400 * 1024) << "rgba took " << c.MaxRssKiB << " KiB";
}

// A quarter turn of the bilevel page keeps it at one bit a pixel: the
// page, its turned copy and the frame store's copy, nothing widened.
TEST_F(CliLargePage, ARotateKeepsTheBilevelPageAtOneBit) {
  const TChild c = RunCli({"edit", in_, (dir_ / "turned.tif").string(), "--rotate", "0"});
  ASSERT_EQ(c.Exit(), 0) << c.Err;
  fs::remove(dir_ / "turned.tif");
  RecordProperty("rotate_peak_kib", std::to_string(c.MaxRssKiB));
  EXPECT_LT(c.MaxRssKiB, 400 * 1024) << "the rotate took " << c.MaxRssKiB << " KiB";
}

// One 50000 x 42992 grey page stored as a single Deflate tile of zeros
// (9 MB of file, 2.1 GB of pixels), written at Path.
void WriteHugeTilePage(const std::string& Path) {
  const uint32_t w = 50000, h = 42992;
  pg::TPgFileStream f(Path, pg::TPgFileStream::Mode::Create);
  const uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  ASSERT_TRUE(f.WriteExact(header, 8));
  pg::TPgDeflateEncoder z;
  ASSERT_TRUE(z.Begin(f, 1));
  const std::vector<uint8_t> rows(size_t(w) * 1024, 0);
  for (uint32_t y = 0; y < h; y += 1024)
    ASSERT_TRUE(z.Write(std::span<const uint8_t>(rows.data(), size_t(w) * std::min<uint32_t>(1024, h - y))));
  ASSERT_TRUE(z.Finish());
  const uint32_t bytes = uint32_t(z.BytesWritten());
  const uint32_t ifd = 8 + bytes + (bytes & 1);
  if (bytes & 1) {
    ASSERT_TRUE(f.WriteExact(header + 4, 1));
  }
  std::vector<uint8_t> d;
  auto put16 = [&](uint32_t v) { d.push_back(uint8_t(v)), d.push_back(uint8_t(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    put16(tag), put16(type), put32(1);
    if (type == 3) put16(value), put16(0);
    else put32(value);
  };
  put16(10);
  entry(256, 4, w), entry(257, 4, h), entry(258, 3, 8), entry(259, 3, 8), entry(262, 3, 1), entry(277, 3, 1);
  entry(322, 4, w), entry(323, 4, h), entry(324, 4, 8), entry(325, 4, bytes);
  put32(0);
  ASSERT_TRUE(f.WriteExact(d.data(), int64_t(d.size())));
  ASSERT_EQ(f.Seek(4), 4);
  const uint8_t at[4] = {uint8_t(ifd), uint8_t(ifd >> 8), uint8_t(ifd >> 16), uint8_t(ifd >> 24)};
  ASSERT_TRUE(f.WriteExact(at, 4));
}

// The huge tile page for the suite. Outside a sanitizer each child also
// gets an address space limit, so that a regression fails instead of taking
// the machine's memory.
class CliHugePage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("pgclimemtile" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    in_ = (dir_ / "tile.tif").string();
    WriteHugeTilePage(in_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  void SetUp() override {
    ASSERT_GT(fs::file_size(in_), 1u << 20);
    ASSERT_LT(fs::file_size(in_), 16u << 20);  // zlib at level 1: 9 MB
  }
  static TChild Run(const std::vector<std::string>& Args) {
    return RunCli(Args, kSanitized ? 0 : 2 * pg::PgPageByteBudget() + (int64_t(2) << 30));
  }

  static inline fs::path dir_;
  static inline std::string in_;
};

// check decodes the tile a window of rows at a time into a band of rows it
// reuses, and stays within the page pool's byte budget.
TEST_F(CliHugePage, CheckStaysWithinTheBudget) {
  const int64_t budget = pg::PgPageByteBudget();
  const TChild c = Run({"check", in_});
  EXPECT_EQ(c.Exit(), 0) << c.Err;
  RecordProperty("check_peak_kib", std::to_string(c.MaxRssKiB));
  EXPECT_LT(int64_t(c.MaxRssKiB) * 1024, budget) << "check took " << c.MaxRssKiB << " KiB";
}

// The commands that hold a whole page refuse one beyond the budget with
// the reason (an input that cannot be read here, exit 3), before they
// allocate it; a convert that keeps the compression copies the stored tile.
TEST_F(CliHugePage, CommandsThatHoldTheWholePageRefuseItWithTheReason) {
  const int64_t budget = pg::PgPageByteBudget();
  const std::string out = (dir_ / "out").string();
  struct TCase {
    std::vector<std::string> Args;
    int Exit;
    const char* Err;  // 2.1 GB as grey; rgba asks for the page as RGB
  };
  const std::string reason = "page 0: 50000 x 42992 pixels need ";
  const std::vector<TCase> cases = {
      {{"convert", in_, out + ".tif", "--compression", "lzw"}, 3, "2.1 GB, more than the memory budget of "},
      {{"rgba", in_, "0", out + ".rgba"}, 3, "6.4 GB, more than the memory budget of "},
      {{"edit", in_, out + ".tif", "--rotate", "0"}, 3, "2.1 GB, more than the memory budget of "},
      {{"convert", in_, out + ".tif"}, 0, nullptr},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Args[0] + (t.Exit == 0 ? " (stored)" : ""));
    const TChild c = Run(t.Args);
    EXPECT_EQ(c.Exit(), t.Exit) << c.Err;
    if (t.Err != nullptr) {
      EXPECT_NE(c.Err.find(reason + t.Err), std::string::npos) << c.Err;
      EXPECT_FALSE(fs::exists(out + ".tif") || fs::exists(out + ".rgba"));
    } else {
      EXPECT_EQ(fs::file_size(out + ".tif"), fs::file_size(in_));
      fs::remove(out + ".tif");
    }
    RecordProperty(t.Args[0] + (t.Exit == 0 ? "_stored" : "") + "_peak_kib", std::to_string(c.MaxRssKiB));
    EXPECT_LT(int64_t(c.MaxRssKiB) * 1024, budget) << t.Args[0] << " took " << c.MaxRssKiB << " KiB";
  }
}

// convert of a large uncompressed grey page (96 MB of samples) to PDF: its
// rows are compressed a piece at a time as they are read, never held whole
// (they were: 108 MB).
TEST(CliMemory, AnUncompressedPageGoesIntoAPdfAPieceAtATime) {
  if (kThreadSanitized) GTEST_SKIP() << "ThreadSanitizer's shadow memory is counted in the resident size";
  const fs::path dir = fs::temp_directory_path() / ("pgclimempdf" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string in = (dir / "grey.tif").string(), out = (dir / "grey.pdf").string();
  {
    // Written a row at a time (the test's own memory is counted in the
    // child's until it execs): a little-endian TIFF of one strip.
    constexpr uint32_t kW = 12000, kH = 8000;
    std::ofstream f(in, std::ios::binary);
    auto put = [&](uint64_t V, int Bytes) {
      for (int i = 0; i < Bytes; ++i) f.put(char(V >> (8 * i)));
    };
    f.write("II*\0", 4);
    put(8, 4);
    const std::pair<uint16_t, uint32_t> tags[] = {{256, kW}, {257, kH},  {258, 8},  {259, 1},      {262, 1},
                                                  {273, 0},  {277, 1},   {278, kH}, {279, kW * kH}};
    const uint32_t data = 8 + 2 + 9 * 12 + 4;
    put(9, 2);
    for (auto [tag, value] : tags) {
      put(tag, 2);
      put(4, 2);  // LONG
      put(1, 4);
      put(tag == 273 ? data : value, 4);
    }
    put(0, 4);
    std::vector<char> row(kW);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) row[x] = char((x / 16 + y / 16) % 2 == 0 ? 40 : 220);
      f.write(row.data(), std::streamsize(kW));
    }
    ASSERT_TRUE(bool(f));
  }
  const TChild c = RunCli({"convert", in, out});
  ASSERT_EQ(c.Exit(), 0) << c.Err;
  EXPECT_GT(fs::file_size(out), 0u);
  RecordProperty("pdf_peak_kib", std::to_string(c.MaxRssKiB));
  // The page whole is 96 MB; AddressSanitizer adds its own to every piece.
  EXPECT_LT(c.MaxRssKiB, (kSanitized ? 80 : 48) * 1024) << "convert to PDF took " << c.MaxRssKiB << " KiB";
  fs::remove_all(dir);
}

// convert of 20 colour A4 pages to Deflate on 15 threads: the pages in
// flight, with everything they hold (pixels, the copy they pass through,
// encoded data) and the freed pages' memory the bitmap storage keeps, stay
// within the page pool's byte budget (1.2 GB against a 1 GiB budget when a
// page was counted at twice its pixels).
TEST(CliMemory, ColourPagesOnEveryThreadStayWithinTheBudget) {
  const int64_t budget = pg::PgPageByteBudget();
  if (budget < (int64_t(512) << 20)) GTEST_SKIP() << "a budget this small holds one colour page and the kept memory";
  if (kThreadSanitized) GTEST_SKIP() << "ThreadSanitizer's shadow memory is counted in the resident size";
  const fs::path dir = fs::temp_directory_path() / ("pgclimemcolour" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string in = (dir / "colour.tif").string();
  {
    // Noise over a gradient, as a scan holds it: the encoded data is about
    // as large as the pixels.
    pg::TPgBitmap page(2480, 3508, pg::pg24RGB);
    uint32_t noise = 1;
    for (int y = 0; y < page.Height(); ++y) {
      uint8_t* row = page.Scanline(y);
      for (int x = 0; x < page.Width() * 3; ++x) {
        noise = noise * 1103515245u + 12345u;
        row[x] = uint8_t(((x + y) >> 4) + (noise >> 27));
      }
    }
    pg::TPgFileStream f(in, pg::TPgFileStream::Mode::Create);
    for (int i = 0; i < 20; ++i) {
      pg::TIOParams p;
      p.TIFF_Compression = pg::ioTIFF_LZW;
      p.SetImageIndex(i);
      bool aborting = false;
      pg::TProgressRec progress(nullptr, nullptr, &aborting);
      f.Seek(0);
      ASSERT_EQ(pg::WriteTIFFPage(f, i > 0, &page, progress, p), i + 1);
    }
  }
  const TChild c = RunCli({"convert", in, (dir / "out.tif").string(), "--compression", "deflate", "--threads", "15"});
  fs::remove_all(dir);
  ASSERT_EQ(c.Exit(), 0) << c.Err;
  RecordProperty("convert_peak_kib", std::to_string(c.MaxRssKiB));
  // A sanitizer's shadow memory and redzones come on top.
  const double bound = double(budget) * (kSanitized ? 1.5 : 1.0);
  EXPECT_LT(double(c.MaxRssKiB) * 1024, bound) << "convert took " << c.MaxRssKiB << " KiB, the budget is "
                                               << budget / 1024 << " KiB";
}

// A page whose memory runs out while it is decoded fails with that reason
// (exit 3), neither with an empty output nor with the allocator's words:
// a 65535 x 65535 bilevel page (537 MB as bits) under a limit of 1 GiB of
// address space has room for its bitmap but not for its strip's rows too.
TEST(CliMemory, APageWhoseMemoryRunsOutFailsWithThatReason) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit";
  const fs::path dir = fs::temp_directory_path() / ("pgclimemlimit" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string in = (dir / "huge.tif").string();
  {
    // A white G4 page of 65535 x 65535 whose data stops after a few rows
    // (the rows it does not reach are white).
    pg::TPgBitmap page(65535, 16, pg::pg1g, 1);
    pg::TIOParams p;
    p.TIFF_Compression = pg::ioTIFF_G4FAX;
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
    pg::TPgMemoryStream m;
    bool aborting = false;
    pg::TProgressRec progress(nullptr, nullptr, &aborting);
    ASSERT_EQ(pg::WriteTIFFPage(m, false, &page, progress, p), 1);
    std::vector<uint8_t> b = m.Bytes();
    // ImageLength and RowsPerStrip (LONG or SHORT, little-endian) to 65535.
    const uint32_t ifd = uint32_t(b[4] | b[5] << 8 | b[6] << 16 | b[7] << 24);
    const size_t count = size_t(b[ifd] | b[ifd + 1] << 8);
    for (size_t e = ifd + 2; e < ifd + 2 + 12 * count; e += 12) {
      const int tag = b[e] | b[e + 1] << 8;
      if (tag == 257 || tag == 278) b[e + 8] = 0xFF, b[e + 9] = 0xFF, b[e + 10] = 0, b[e + 11] = 0;
    }
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  // The output's folder does not exist: a read that succeeded could not
  // write 17 GB.
  const std::string out = (dir / "none" / "huge.rgba").string();
  const TChild c = RunCli({"rgba", in, "0", out}, int64_t(1) << 30);
  EXPECT_EQ(c.Exit(), 3) << c.Err;
  EXPECT_EQ(c.Err, "pagrove-cli: rgba: " + in + ": page 0: not enough memory\n");
  fs::remove_all(dir);
}

// True once the process holds a file of Dir that has no name (the save's
// temporary: /proc shows it as "Dir/#inode (deleted)").
bool HoldsUnnamedFileIn(pid_t Pid, const fs::path& Dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind(Dir.string() + "/", 0) == 0 && target.find("(deleted)") != std::string::npos) return true;
  }
  return false;
}

// pagrove-cli convert ended by SIGTERM while it saves over an existing file:
// it ends by the signal, the old file is as it was and nothing else is left.
TEST_F(CliLargePage, SigtermDuringASaveLeavesTheOldFileAndNothingElse) {
  const std::string out = (dir_ / "out.tif").string();
  { std::ofstream(out) << "the previous output"; }
  std::string exe = PG_CLI_PATH;
  std::vector<std::string> args = {exe, "convert", in_, out, "--compression", "jpeg"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  bool saving = false;
  for (int i = 0; i < 20000 && !saving; ++i) {
    saving = HoldsUnnamedFileIn(pid, dir_);
    if (!saving) ::usleep(500);
  }
  EXPECT_TRUE(saving) << "the save was not seen";
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (saving) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  }
  std::ifstream f(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "the previous output");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 2);  // page.tif and out.tif
  fs::remove(out);
}

}  // namespace
