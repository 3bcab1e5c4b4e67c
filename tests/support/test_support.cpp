#include "tests/support/test_support.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "image/tempfile.h"

namespace pgtest {

std::string TestData(const std::string& relative) { return std::string(PG_TESTDATA_DIR) + "/" + relative; }

std::vector<std::string> TestDataFiles(const std::string& Folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(TestData(Folder), ec))
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string CaseName(const std::string& FileName) {
  std::string s;
  for (char c : FileName) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return s;
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

int OpenTempFiles(const std::string& Prefix) {
  namespace fs = std::filesystem;
  int n = 0;
  std::error_code ec;
  std::string dir = pg::TempFolder() + "/" + Prefix;
  for (auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ec2;
    auto target = fs::read_symlink(e.path(), ec2).string();
    if (!ec2 && target.rfind(dir, 0) == 0) ++n;
  }
  return n;
}

}  // namespace pgtest
