// Saving without risk to the existing file: the data goes to a temporary file
// in the target's folder, which replaces the target only when everything was
// written and flushed.
//
// The temporary file has no name while it is written (Linux O_TMPFILE): it
// gets one just before the rename, so that a process killed mid-save, even
// by SIGKILL, leaves nothing behind. Where the file system refuses unnamed
// files, a named one (.pgsave-XXXXXX) is used as before. With the signal
// handlers installed, SIGINT and SIGTERM stop a save at its next read or
// write, the named temporary (if any) is removed, and the process then ends
// by that signal; the target stays as it was in every case.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/stream.h"

namespace pg {

/// Calls Writer on a stream over a new temporary file next to Target. When
/// Writer returns true and the data reaches the disk, the file is renamed over
/// Target (keeping an existing target's permissions); otherwise it is removed
/// and Target stays as it was. A Target that is a symbolic link is saved
/// through to the file the link ends at (the temporary file is made there),
/// so the link stays. Returns true when Target was replaced. Reason,
/// when given, receives why not ("permission denied", "no space left on
/// device", ...; empty when Writer failed without a file error).
///
/// Commit, when given, is asked once the data is written and has reached
/// the disk, just before the file replaces Target: false gives the save up
/// (Target stays as it was, Reason empty), true lets it go on to the
/// rename, which nothing but a file-system error stops after that: a
/// caller that lets its user cancel a save takes Commit as the point from
/// which the cancel is refused.
bool SafeSaveFile(const std::string& Target, const std::function<bool(TPgStream&)>& Writer,
                  std::string* Reason = nullptr, const std::function<bool()>& Commit = {});

/// Saves that finish together. While a group lives, every SafeSaveFile on
/// its thread writes its temporary file and returns true at once: the file
/// neither reaches the disk nor replaces its target yet. Finish then makes
/// all of them reach the disk in one pass (their syncs waited on together,
/// so that the file system commits them as one), renames each over its
/// target in the order they were saved, and syncs each folder once. Every
/// target is still replaced whole or not at all; what is saved many times
/// over is the wait for the disk, once per file and twice per save
/// otherwise. Saves past a few hundred are finished on the way, so that
/// the open files stay few. A group dropped without Finish leaves every
/// target it has not replaced as it was. A group made while another lives
/// on the same thread leaves its saves to that one (its Finish does
/// nothing).
class TPgSaveGroup {
 public:
  TPgSaveGroup();
  ~TPgSaveGroup();
  TPgSaveGroup(const TPgSaveGroup&) = delete;
  TPgSaveGroup& operator=(const TPgSaveGroup&) = delete;

  /// Syncs and renames the saves not finished yet. False when one of them
  /// failed: the saves before it replaced their targets, it and those
  /// after it did not; Target and Reason (when given) receive its target
  /// and why ("no space left on device").
  bool Finish(std::string* Target = nullptr, std::string* Reason = nullptr);

  struct TState;

 private:
  std::unique_ptr<TState> fState;
};

/// True while a TPgSaveGroup lives on this thread (a save's target is not
/// replaced when SafeSaveFile returns).
bool PgSavesDeferred();

/// The text of an errno value in lower case ("no space left on device").
std::string PgErrorText(int Error);

/// Installs the SIGINT and SIGTERM handlers that end a save cleanly (see
/// above). Outside a save, and on a second signal, they end the process at
/// once. Programs call it once at start; calling it again does nothing.
void PgInstallSaveSignalHandlers();

/// True once SIGINT or SIGTERM arrived during a save in progress.
bool PgSaveInterrupted();

/// Makes saves use a named temporary file even where unnamed ones work (the
/// fallback path, for tests).
void PgSetSafeSaveNamedTemporary(bool Named);

/// For tests: Hook (when set) runs in every save after its Commit said yes,
/// just before the temporary file is renamed over the target, on the
/// saving thread.
void PgSetSafeSaveRenameHook(std::function<void()> Hook);

}  // namespace pg
