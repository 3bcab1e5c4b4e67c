// Saves ended from outside: a child process saves over a file and is killed
// or signalled mid-write; its folder must be exactly as before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <map>

#include "base/safesave.h"
#include "tests/support/test_support.h"

using namespace pg;

namespace {

namespace fs = std::filesystem;

/// Every entry of a folder with its bytes and permissions.
std::map<std::string, std::pair<std::vector<unsigned char>, unsigned>> Snapshot(const fs::path& Dir) {
  std::map<std::string, std::pair<std::vector<unsigned char>, unsigned>> m;
  for (const auto& e : fs::directory_iterator(Dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    m[e.path().filename().string()] = {pgtest::ReadFileBytes(e.path().string()), unsigned(st.st_mode)};
  }
  return m;
}

class SafeSaveChild : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pgsafekill" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    target_ = (dir_ / "doc.tif").string();
    { std::ofstream(target_) << "the original document"; }
    ::chmod(target_.c_str(), 0640);
    { std::ofstream((dir_ / "other.txt").string()) << "a neighbour"; }
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Forks a child that saves over the target, writing 64 KiB pieces for up
  // to ten seconds and telling the parent (one byte on a pipe) once the first
  // megabyte is written. Returns the child's pid once that byte arrived.
  pid_t StartSave(bool Named) {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(p[0]);
      PgInstallSaveSignalHandlers();
      PgSetSafeSaveNamedTemporary(Named);
      std::vector<char> piece(65536, 'x');
      SafeSaveFile(target_, [&](TPgStream& s) {
        for (int i = 0; i < 16; ++i)
          if (!s.WriteExact(piece.data(), int64_t(piece.size()))) return false;
        const char c = 1;
        if (::write(p[1], &c, 1) != 1) ::_exit(3);
        for (int i = 0; i < 10000; ++i) {
          if (!s.WriteExact(piece.data(), 16)) return false;
          ::usleep(1000);
        }
        return true;
      });
      ::_exit(PgSaveInterrupted() ? 4 : 5);
    }
    ::close(p[1]);
    char c = 0;
    EXPECT_EQ(::read(p[0], &c, 1), 1);
    ::close(p[0]);
    return pid;
  }

  fs::path dir_;
  std::string target_;
};

TEST_F(SafeSaveChild, KilledMidWriteLeavesTheFolderAsItWas) {
  const auto before = Snapshot(dir_);
  const pid_t pid = StartSave(false);
  // The megabyte written so far has no name in the folder.
  EXPECT_EQ(Snapshot(dir_), before);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(Snapshot(dir_), before);
}

// SIGTERM and SIGINT stop the save, which removes its temporary file (named
// on file systems without unnamed files), and the child ends by the signal.
TEST_F(SafeSaveChild, SignalEndsTheSaveWithTheOriginalIntact) {
  const auto before = Snapshot(dir_);
  for (int sig : {SIGTERM, SIGINT}) {
    for (bool named : {false, true}) {
      SCOPED_TRACE(std::string(sig == SIGTERM ? "SIGTERM" : "SIGINT") + (named ? " named" : " unnamed"));
      const pid_t pid = StartSave(named);
      EXPECT_EQ(Snapshot(dir_).size(), before.size() + (named ? 1 : 0));
      ASSERT_EQ(::kill(pid, sig), 0);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), sig);
      EXPECT_EQ(Snapshot(dir_), before);
    }
  }
}

TEST(SafeSave, ReasonsAndTheNamedFallback) {
  const fs::path dir = fs::temp_directory_path() / ("pgsafereason" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string reason;
  EXPECT_FALSE(SafeSaveFile((dir / "missing" / "x.tif").string(), [](TPgStream&) { return true; }, &reason));
  EXPECT_EQ(reason, "no such file or directory");
  // A writer's own failure has no file error to give.
  EXPECT_FALSE(SafeSaveFile((dir / "x.tif").string(), [](TPgStream&) { return false; }, &reason));
  EXPECT_EQ(reason, "");
  PgSetSafeSaveNamedTemporary(true);
  EXPECT_TRUE(SafeSaveFile((dir / "x.tif").string(), [](TPgStream& s) { return s.WriteExact("named", 5); }));
  PgSetSafeSaveNamedTemporary(false);
  EXPECT_EQ(pgtest::ReadFileBytes((dir / "x.tif").string()).size(), 5u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);
  fs::remove_all(dir);
}

// A Commit that says no gives the save up with the target as it was and no
// temporary left, named or not; one that says yes lets it replace the target.
TEST(SafeSave, CommitDecidesBeforeTheRename) {
  const fs::path dir = fs::temp_directory_path() / ("pgsafecommit" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string target = (dir / "x.tif").string();
  std::ofstream(target) << "old";
  for (const bool named : {false, true}) {
    PgSetSafeSaveNamedTemporary(named);
    std::string reason = "unset";
    int asked = 0;
    EXPECT_FALSE(SafeSaveFile(target, [](TPgStream& s) { return s.WriteExact("new!", 4); }, &reason,
                              [&] { return ++asked, false; }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(reason, "");
    EXPECT_EQ(pgtest::ReadFileBytes(target).size(), 3u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);
  }
  PgSetSafeSaveNamedTemporary(false);
  EXPECT_TRUE(SafeSaveFile(target, [](TPgStream& s) { return s.WriteExact("new!", 4); }, nullptr, [] { return true; }));
  EXPECT_EQ(pgtest::ReadFileBytes(target).size(), 4u);
  fs::remove_all(dir);
}

// Saves of a group replace nothing until Finish, which replaces them all
// (past the files a group holds open at once as well); a group dropped
// unfinished leaves every target and no temporary, named or not.
TEST(SafeSave, GroupReplacesTargetsAtFinish) {
  const fs::path dir = fs::temp_directory_path() / ("pgsafegroup" + std::to_string(::getpid()));
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    fs::remove_all(dir);
    fs::create_directories(dir);
    PgSetSafeSaveNamedTemporary(named);
    const std::string kept = (dir / "kept.txt").string();
    std::ofstream(kept) << "old";
    const int count = named ? 40 : 300;
    auto name = [&](int i) { return (dir / ("out-" + std::to_string(i))).string(); };
    auto saveAll = [&] {
      for (int i = 0; i < count; ++i)
        EXPECT_TRUE(SafeSaveFile(name(i), [&](TPgStream& s) { return s.WriteExact(&i, sizeof i); }));
      EXPECT_TRUE(SafeSaveFile(kept, [](TPgStream& s) { return s.WriteExact("new!", 4); }));
      // A failed save of the group is no part of it.
      EXPECT_FALSE(SafeSaveFile((dir / "failed").string(), [](TPgStream&) { return false; }));
    };
    {
      TPgSaveGroup dropped;
      EXPECT_TRUE(PgSavesDeferred());
      saveAll();
    }
    EXPECT_FALSE(PgSavesDeferred());
    // The saves finished on the way (the group's open files) replaced theirs.
    const auto dirty = std::distance(fs::directory_iterator(dir), {});
    EXPECT_LT(dirty, count + 1);
    for (int i = 0; i < count; ++i) fs::remove(name(i));
    EXPECT_EQ(pgtest::ReadFileBytes(kept).size(), 3u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);

    TPgSaveGroup group;
    saveAll();
    EXPECT_EQ(pgtest::ReadFileBytes(kept).size(), 3u);
    {
      TPgSaveGroup inner;  // leaves its saves to the outer group
      EXPECT_TRUE(inner.Finish());
    }
    EXPECT_TRUE(group.Finish());
    EXPECT_EQ(pgtest::ReadFileBytes(kept).size(), 4u);
    for (int i = 0; i < count; ++i) {
      const auto bytes = pgtest::ReadFileBytes(name(i));
      ASSERT_EQ(bytes.size(), sizeof(int)) << i;
      int v = 0;
      std::memcpy(&v, bytes.data(), sizeof v);
      EXPECT_EQ(v, i);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), count + 1);
  }
  PgSetSafeSaveNamedTemporary(false);
  fs::remove_all(dir);
}

}  // namespace
