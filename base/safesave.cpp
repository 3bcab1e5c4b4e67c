#include "base/safesave.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "base/parallel.h"

namespace pg {

namespace {

// ---- Signals -------------------------------------------------------------------

std::atomic<int> gActiveSaves{0};
std::atomic<int> gSignal{0};  // the signal that arrived during a save, or 0
std::atomic<bool> gForceNamed{false};
std::atomic<bool> gInstalled{false};

// Named temporaries of the saves in progress, so that a handler that has to
// end the process at once can remove them (unlink is async-signal-safe).
// A slot's name is written before Used is set and read only while it is set.
struct TNameSlot {
  std::atomic<bool> Claimed{false};  // owned by a save
  std::atomic<bool> Used{false};     // Name is complete and to be removed
  char Name[PATH_MAX] = {};
};
constexpr int kNameSlots = 32;
TNameSlot gNames[kNameSlots];

void RemoveNamedTemporaries() {
  for (TNameSlot& s : gNames)
    if (s.Used.load(std::memory_order_acquire)) ::unlink(s.Name);
}

[[noreturn]] void EndBySignal(int Sig) {
  RemoveNamedTemporaries();
  ::signal(Sig, SIG_DFL);
  ::raise(Sig);
  ::_exit(128 + Sig);  // only when the signal is blocked
}

void OnSignal(int Sig) {
  // Outside a save there is nothing to clean up; a second signal during one
  // means the first did not stop it soon enough.
  if (gActiveSaves.load() == 0 || gSignal.load() != 0) EndBySignal(Sig);
  gSignal.store(Sig);
}

/// Shows a named temporary's name to the signal handler while it exists.
class TNamedTemporary {
 public:
  TNamedTemporary() = default;
  ~TNamedTemporary() { Release(); }
  TNamedTemporary(const TNamedTemporary&) = delete;
  TNamedTemporary& operator=(const TNamedTemporary&) = delete;

  void Hold(const std::string& Name) {
    Release();
    if (Name.empty() || Name.size() >= PATH_MAX) return;
    for (TNameSlot& s : gNames) {
      bool expected = false;
      if (!s.Claimed.compare_exchange_strong(expected, true)) continue;
      std::memcpy(s.Name, Name.c_str(), Name.size() + 1);
      s.Used.store(true, std::memory_order_release);
      fSlot = &s;
      return;
    }
  }
  void Release() {
    if (fSlot == nullptr) return;
    fSlot->Used.store(false);
    fSlot->Claimed.store(false);
    fSlot = nullptr;
  }

 private:
  TNameSlot* fSlot = nullptr;
};

/// Counts a save in progress; a signal that arrived during it ends the
/// process once the save is wound up.
class TSaveScope {
 public:
  TSaveScope() { ++gActiveSaves; }
  ~TSaveScope() {
    --gActiveSaves;
    if (const int sig = gSignal.load(); sig != 0) EndBySignal(sig);
  }
  TSaveScope(const TSaveScope&) = delete;
  TSaveScope& operator=(const TSaveScope&) = delete;
};

// ---- The temporary file ----------------------------------------------------------

std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file stream of the save: every read and write fails once a signal
// asked the save to stop, and the first write error is kept.
class TSaveStream : public TPgStream {
 public:
  // Deferred: Flush only reports the write errors so far; the group the
  // save belongs to makes the data reach the disk.
  TSaveStream(int Fd, bool Deferred) : fFile(Fd), fDeferred(Deferred) {}
  int64_t Read(void* Buffer, int64_t Count) override { return PgSaveInterrupted() ? 0 : fFile.Read(Buffer, Count); }
  int64_t Write(const void* Buffer, int64_t Count) override {
    if (PgSaveInterrupted()) return 0;
    errno = 0;
    const int64_t n = fFile.Write(Buffer, Count);
    if (n < Count && fError == 0) fError = errno != 0 ? errno : EIO;
    // Every few megabytes the kernel is asked to start writing them out,
    // so that the disk works while the rest is made and the sync at the
    // end waits for the last piece only.
    fUnsent += n;
    if (!fDeferred && fUnsent >= kWriteBehind) {
      ::sync_file_range(fFile.Fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
      fUnsent = 0;
    }
    return n;
  }
  int64_t Seek(int64_t Offset, TPgSeekOrigin Origin) override { return fFile.Seek(Offset, Origin); }
  int64_t Position() const override { return fFile.Position(); }
  int64_t Size() const override { return fFile.Size(); }
  bool Flush() override {
    if (fDeferred) return fError == 0;
    if (fFile.Flush()) return true;
    if (fError == 0) fError = errno != 0 ? errno : EIO;
    return false;
  }
  int Fd() const { return fFile.Fd(); }
  int Error() const { return fError; }

 private:
  static constexpr int64_t kWriteBehind = int64_t(8) << 20;
  TPgFileStream fFile;
  bool fDeferred = false;
  int fError = 0;
  int64_t fUnsent = 0;  // bytes written since the kernel was last asked to write
};

// A name in Folder that does not exist yet, for link() to claim.
std::string FreshName(const std::string& Folder) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  uint8_t r[6] = {};
  if (::getrandom(r, sizeof(r), 0) != ssize_t(sizeof(r))) {
    const auto t = uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull ^ uint64_t(reinterpret_cast<uintptr_t>(&r));
    for (int i = 0; i < 6; ++i) r[i] = uint8_t(t >> (8 * i));
  }
  std::string name = Folder + "/.pgsave-";
  for (uint8_t v : r) name += kLetters[v % (sizeof(kLetters) - 1)];
  return name;
}

/// The open temporary file and, for a named one, its name.
struct TTemporary {
  int Fd = -1;
  std::string Name;  ///< empty while the file has no name
};

// An unnamed file in Folder, or a named one where the file system has no
// unnamed files (or the tests ask for it). Errno is kept on failure.
TTemporary CreateTemporary(const std::string& Folder) {
  TTemporary t;
  if (!gForceNamed.load()) {
    t.Fd = ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (t.Fd >= 0) return t;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return t;
  }
  std::string tmpl = Folder + "/.pgsave-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back(0);
  t.Fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (t.Fd < 0) return t;
  t.Name = name.data();
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(t.Fd, 0666 & ~mask);
  return t;
}

// Gives the unnamed file Fd the fresh name Name. Without the capability
// linkat(AT_EMPTY_PATH) needs, the descriptor's /proc entry is linked.
bool LinkUnnamed(int Fd, const std::string& Name) {
  if (::linkat(Fd, "", AT_FDCWD, Name.c_str(), AT_EMPTY_PATH) == 0) return true;
  const std::string proc = "/proc/self/fd/" + std::to_string(Fd);
  return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, Name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Where the unnamed file cannot be linked (no /proc): its bytes are copied
// to a named file. Name receives that file's name.
bool CopyToNamed(int Fd, const std::string& Folder, std::string& Name, TNamedTemporary& Slot) {
  std::string tmpl = Folder + "/.pgsave-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  const int out = ::mkostemp(buf.data(), O_CLOEXEC);
  if (out < 0) return false;
  Name = buf.data();
  Slot.Hold(Name);
  struct stat st {};
  bool ok = ::fstat(Fd, &st) == 0 && ::fchmod(out, st.st_mode & 07777) == 0;
  off_t at = 0;
  while (ok && at < st.st_size) {
    const ssize_t n = ::sendfile(out, Fd, &at, size_t(st.st_size - at));
    ok = n > 0 || (n < 0 && errno == EINTR);
  }
  ok = ok && ::fsync(out) == 0;
  ::close(out);
  return ok;
}

// The file a save replaces: Target itself, or the file its chain of
// symbolic links ends at, so that a link stays a link and its file gets the
// data.
std::string FileBehindLinks(const std::string& Target) {
  std::string path = Target;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> buf(PATH_MAX);
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n <= 0 || size_t(n) >= buf.size()) return path;
    std::string to(buf.data(), size_t(n));
    path = to[0] == '/' ? to : FolderOf(path) + "/" + to;
  }
  return path;
}

}  // namespace

std::string PgErrorText(int Error) {
  std::string s = std::error_code(Error, std::generic_category()).message();
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = char(s[0] - 'A' + 'a');
  return s;
}

bool PgSaveInterrupted() { return gSignal.load(std::memory_order_relaxed) != 0; }

void PgSetSafeSaveNamedTemporary(bool Named) { gForceNamed.store(Named); }

namespace {
std::function<void()> gRenameHook;  // tests only: set while no save runs
}

void PgSetSafeSaveRenameHook(std::function<void()> Hook) { gRenameHook = std::move(Hook); }

void PgInstallSaveSignalHandlers() {
  if (gInstalled.exchange(true)) return;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

namespace {

// Names the written temporary (when it has no name yet) and renames it over
// Target. False with errno kept; a name given here is removed on failure.
bool Publish(TTemporary& T, const std::string& Folder, const std::string& Target, TNamedTemporary& Slot) {
  if (T.Name.empty()) {
    std::string name;
    bool linked = false;
    for (int attempt = 0; attempt < 16 && !linked; ++attempt) {
      name = FreshName(Folder);
      Slot.Hold(name);
      linked = LinkUnnamed(T.Fd, name);
      if (!linked) Slot.Release();
      if (!linked && errno != EEXIST) break;
    }
    if (!linked && !CopyToNamed(T.Fd, Folder, name, Slot)) {
      const int e = errno;
      if (!name.empty()) ::unlink(name.c_str());
      errno = e;
      return false;
    }
    T.Name = name;
  }
  if (PgSaveInterrupted()) return false;
  return ::rename(T.Name.c_str(), Target.c_str()) == 0;
}

}  // namespace

// ---- Saves that finish together ----------------------------------------------

namespace {

// One save of a group: its written temporary, waiting to be synced and
// renamed over its target.
struct TStagedSave {
  TTemporary Tmp;
  std::string Folder, Target;
  std::unique_ptr<TNamedTemporary> Slot;  // a named temporary's cleanup on a signal

  TStagedSave() = default;
  TStagedSave(TStagedSave&& From) noexcept
      : Tmp(std::exchange(From.Tmp, TTemporary())), Folder(std::move(From.Folder)), Target(std::move(From.Target)),
        Slot(std::move(From.Slot)) {}
  TStagedSave& operator=(TStagedSave&&) = delete;
  TStagedSave(const TStagedSave&) = delete;
  ~TStagedSave() { Drop(); }
  // Closes the file; a named temporary not renamed is removed.
  void Drop() {
    if (Tmp.Fd < 0) return;
    ::close(Tmp.Fd);
    Tmp.Fd = -1;
    if (!Tmp.Name.empty()) ::unlink(Tmp.Name.c_str());
    Tmp.Name.clear();
  }
};

// Open files a group holds before it finishes the saves so far; the named
// temporaries among them stay within the signal handler's slots.
constexpr size_t kMaxStagedSaves = 256;
constexpr size_t kMaxStagedNamed = kNameSlots / 2;
// Threads that wait for the disk together: the file system commits the
// syncs that are waited on at the same time as one.
constexpr int kSyncWaiters = 32;

thread_local TPgSaveGroup::TState* tGroup = nullptr;

}  // namespace

struct TPgSaveGroup::TState {
  bool Owner = false;  // false for a group inside another on the thread
  std::vector<TStagedSave> Staged;
  size_t Named = 0;

  // Syncs the staged saves, renames them in order and syncs their folders;
  // see TPgSaveGroup::Finish.
  bool FinishStaged(std::string* FailedTarget, std::string* Reason) {
    TSaveScope scope;
    std::vector<int> errors(Staged.size(), 0);
    PgParallelFor(int64_t(Staged.size()), kSyncWaiters, [&](int64_t i) {
      if (::fsync(Staged[size_t(i)].Tmp.Fd) != 0) errors[size_t(i)] = errno != 0 ? errno : EIO;
    });
    int error = 0;
    size_t done = 0;
    std::map<std::string, bool> folders;
    for (; done < Staged.size(); ++done) {
      TStagedSave& s = Staged[done];
      if (PgSaveInterrupted()) {
        error = EINTR;
        break;
      }
      if (errors[done] != 0) {
        error = errors[done];
        break;
      }
      if (gRenameHook) gRenameHook();
      TNamedTemporary slot;
      if (!Publish(s.Tmp, s.Folder, s.Target, s.Slot ? *s.Slot : slot)) {
        error = PgSaveInterrupted() ? EINTR : errno != 0 ? errno : EIO;
        break;
      }
      s.Tmp.Name.clear();  // renamed: nothing to remove
      s.Drop();
      folders[s.Folder] = true;
    }
    for (const auto& f : folders)
      if (const int dir = ::open(f.first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
      }
    if (error != 0) {
      if (FailedTarget != nullptr) *FailedTarget = Staged[done].Target;
      if (Reason != nullptr) *Reason = PgErrorText(error);
    }
    Staged.clear();  // the rest are dropped: their targets stay as they were
    Named = 0;
    return error == 0;
  }
};

TPgSaveGroup::TPgSaveGroup() : fState(std::make_unique<TState>()) {
  if (tGroup == nullptr) {
    fState->Owner = true;
    tGroup = fState.get();
  }
}

TPgSaveGroup::~TPgSaveGroup() {
  if (fState->Owner) tGroup = nullptr;
}

bool TPgSaveGroup::Finish(std::string* Target, std::string* Reason) {
  if (!fState->Owner) return true;
  return fState->FinishStaged(Target, Reason);
}

bool PgSavesDeferred() { return tGroup != nullptr; }

bool SafeSaveFile(const std::string& LinkOrTarget, const std::function<bool(TPgStream&)>& Writer,
                  std::string* Reason, const std::function<bool()>& Commit) {
  TSaveScope scope;
  const std::string Target = FileBehindLinks(LinkOrTarget);
  auto fail = [&](int Error) {
    if (Reason != nullptr) *Reason = Error != 0 ? PgErrorText(Error) : std::string();
    return false;
  };
  const std::string folder = FolderOf(Target);
  TTemporary tmp = CreateTemporary(folder);
  if (tmp.Fd < 0) return fail(errno);
  TNamedTemporary slot;
  slot.Hold(tmp.Name);
  auto removeNamed = [&] {
    if (!tmp.Name.empty()) ::unlink(tmp.Name.c_str());
  };
  struct stat st {};
  if (::stat(Target.c_str(), &st) == 0) ::fchmod(tmp.Fd, st.st_mode & 07777);

  TPgSaveGroup::TState* group = tGroup;
  // A group holds the file open past the stream until it finishes it.
  const int kept = group != nullptr ? ::dup(tmp.Fd) : -1;
  if (group != nullptr && kept < 0) {
    const int e = errno;
    ::close(tmp.Fd);
    removeNamed();
    return fail(e);
  }
  TStagedSave staged;
  staged.Tmp.Fd = kept;
  TSaveStream stream(tmp.Fd, group != nullptr);  // owns and closes the descriptor
  bool ok = false;
  try {
    ok = Writer(stream);
  } catch (...) {
    removeNamed();
    throw;
  }
  ok = ok && !PgSaveInterrupted() && stream.Flush();
  if (!ok) {
    removeNamed();
    return fail(PgSaveInterrupted() ? EINTR : stream.Error());
  }
  // The last moment at which the save may still be given up.
  if (Commit && !Commit()) {
    removeNamed();
    return fail(0);
  }
  if (group != nullptr) {
    // The rest happens when the group finishes; one that holds many files
    // already finishes those first.
    if (group->Staged.size() >= kMaxStagedSaves || (!tmp.Name.empty() && group->Named >= kMaxStagedNamed)) {
      std::string failed, why;
      if (!group->FinishStaged(&failed, &why)) {
        removeNamed();
        if (Reason != nullptr) *Reason = failed + ": " + why;
        return false;
      }
    }
    staged.Tmp.Name = tmp.Name;
    staged.Folder = folder;
    staged.Target = Target;
    if (!tmp.Name.empty()) {
      staged.Slot = std::make_unique<TNamedTemporary>();
      staged.Slot->Hold(tmp.Name);
      ++group->Named;
    }
    group->Staged.push_back(std::move(staged));
    return true;
  }
  if (gRenameHook) gRenameHook();
  if (!Publish(tmp, folder, Target, slot)) {
    const int e = PgSaveInterrupted() ? EINTR : errno;
    removeNamed();
    return fail(e);
  }
  // The rename itself reaches the disk with the folder.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace pg
