// The main of every test binary: the start-up the programs do, then the tests.
//
// Each test process works in a temporary folder of its own (a fresh folder
// under $TMPDIR, set as TMPDIR for the process and the programs it starts,
// removed at exit), so that a test that looks at what is left in the folder
// never sees the files of a test process running beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef PG_TEST_REGISTER_OPS
#include "ops/imageproc.h"
#endif

namespace {

class TPrivateTempFolder {
 public:
  TPrivateTempFolder() {
    const char* parent = std::getenv("TMPDIR");
    std::string tmpl = std::string(parent != nullptr && *parent != 0 ? parent : "/tmp") + "/pagrove-test-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    if (::mkdtemp(name.data()) == nullptr) return;  // the shared folder, then
    fPath = name.data();
    ::setenv("TMPDIR", fPath.c_str(), 1);
  }
  ~TPrivateTempFolder() {
    if (fPath.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
  }
  TPrivateTempFolder(const TPrivateTempFolder&) = delete;
  TPrivateTempFolder& operator=(const TPrivateTempFolder&) = delete;

 private:
  std::string fPath;
};

}  // namespace

int main(int argc, char** argv) {
  TPrivateTempFolder temp;
#ifdef PG_TEST_REGISTER_OPS
  pg::PgRegisterImageOps();
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
