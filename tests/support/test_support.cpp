/*
 * Gives the tests their data paths, file contents, on-disk file changes, open-descriptor counts
 * and shell runs. The helpers keep no state between calls. TestDataFiles builds on TestData, and
 * HaveTool on Shell, whose Status it reads. A folder that cannot be listed or a command that
 * cannot start shows as an empty result, the latter with a status of -1.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/tempfile.h"

namespace pgtest {

std::string TestData(const std::string& relative) { return std::string(PG_TESTDATA_DIR) + "/" + relative; }

std::vector<std::string> TestDataFiles(const std::string& Folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(TestData(Folder), ec))
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting makes the list repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

std::string CaseName(const std::string& FileName) {
  std::string s;
  // The cast matters: isalnum is undefined for a negative char. "a-1.tif" becomes "a_1_tif", and
  // so does "a_1.tif".
  for (char c : FileName) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return s;
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool ChangeFileOnDisk(const std::string& File, TFileChange Change) {
  namespace fs = std::filesystem;
  switch (Change) {
    case TFileChange::Rewritten: {
      // Access time is left alone; the modification time becomes a fixed moment, so a second call
      // moves it no further.
      struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
      return ::utimensat(AT_FDCWD, File.c_str(), times, 0) == 0;
    }
    case TFileChange::Grown: return bool(std::ofstream(File, std::ios::app | std::ios::binary) << "more");
    case TFileChange::Replaced: {
      const std::string other = File + ".other";
      std::error_code ec;
      fs::copy_file(File, other, fs::copy_options::overwrite_existing, ec);
      if (!ec) fs::rename(other, File, ec);
      return !ec;
    }
    case TFileChange::Removed: return fs::remove(File);
  }
  return false;
}

int OpenTempFiles(const std::string& Prefix) {
  namespace fs = std::filesystem;
  int n = 0;
  std::error_code ec;
  std::string dir = pg::TempFolder() + "/" + Prefix;
  for (auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ec2;
    auto target = fs::read_symlink(e.path(), ec2).string();
    // The link of a deleted file reads as its old path with " (deleted)" added, so only the start
    // is compared.
    if (!ec2 && target.rfind(dir, 0) == 0) ++n;
  }
  return n;
}

std::string Shell(const std::string& Command, int& Status, bool WithErrors) {
  std::string out;
  FILE* p = ::popen((Command + (WithErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (p == nullptr) {
    Status = -1;
    return out;
  }
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  Status = ::pclose(p);
  return out;
}

bool HaveTool(const char* Name) {
  int status = 0;
  Shell(std::string("command -v ") + Name, status);
  return status == 0;
}

}  // namespace pgtest
