// pagrove-cli convert on a large bilevel page: its peak memory (JPEG needs
// the page widened to 24 bits, which the writer does a band of rows at a
// time, so the conversion must stay close to what LZW, which stores the
// bits as they are, takes), and a save ended by SIGTERM.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/progress.h"
#include "base/stream.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "tiff/write/tiff_writer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs pagrove-cli with Args; the child's exit status and peak resident set.
struct TChild {
  int Status = -1;
  long MaxRssKiB = 0;
};

TChild RunCli(const std::vector<std::string>& Args) {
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
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  struct rusage ru {};
  if (::wait4(pid, &c.Status, 0, &ru) == pid) c.MaxRssKiB = ru.ru_maxrss;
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
