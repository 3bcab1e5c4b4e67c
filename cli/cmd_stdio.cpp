/*
 * Swaps "-" for temporary paths, which it keeps in the one process-wide gStd. A command calls
 * TakeStdInput and TakeStdOutput first and then works on the paths they give as on ordinary files,
 * while ShownName and ShownText turn those paths back into "-" in messages. FinishStdStreams comes
 * last: its Clear forgets the paths, so a later message could no longer be translated.
 */
#include "cli/cmd_stdio.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/safesave.h"
#include "base/tempfile.h"
#include "cli/commands.h"

namespace pgcli {

namespace {

struct TStdStreams {
  int InFd = -1;
  std::string InPath;   // /proc/self/fd/N of the unlinked copy of standard input
  std::string OutDir;   // the folder made for the output, and the output in it
  std::string OutPath;

  ~TStdStreams() { Clear(); }
  // The file goes before its folder, since rmdir removes only an empty one. The fields are reset,
  // so the destructor has nothing left to do after FinishStdStreams.
  void Clear() {
    if (InFd >= 0) ::close(InFd);
    InFd = -1;
    InPath.clear();
    if (!OutPath.empty()) ::unlink(OutPath.c_str());
    if (!OutDir.empty()) ::rmdir(OutDir.c_str());
    OutPath.clear();
    OutDir.clear();
  }
};

TStdStreams gStd;

bool WriteAll(int Fd, const char* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t n = ::write(Fd, Data, Size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    Data += n;
    Size -= size_t(n);
  }
  return true;
}

void ReplaceAll(std::string& Text, const std::string& From, const std::string& To) {
  // A path in gStd is empty until its "-" is taken; an empty From would match at every position
  // and grow Text without end.
  if (From.empty()) return;
  for (size_t at = Text.find(From); at != std::string::npos; at = Text.find(From, at + To.size()))
    Text.replace(at, From.size(), To);
}

}  // namespace

bool TakeStdInput(std::string& In, std::string& Error) {
  if (In != "-") return true;
  if (gStd.InFd >= 0) {
    In = gStd.InPath;
    return true;
  }
  const int fd = pg::CreateTempFile("pagrove-stdin-", 0);
  if (fd < 0) {
    Error = "cannot store standard input: " + pg::PgErrorText(errno);
    return false;
  }
  std::vector<char> buf(size_t(1) << 20);
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error = "cannot read standard input: " + pg::PgErrorText(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    if (!WriteAll(fd, buf.data(), size_t(n))) {
      Error = "cannot store standard input: " + pg::PgErrorText(errno != 0 ? errno : EIO);
      ::close(fd);
      return false;
    }
  }
  // Set only once all the input is stored, so a failed read leaves no partial copy in gStd.
  // Opening the /proc path starts at offset 0, so fd needs no rewind.
  gStd.InFd = fd;
  gStd.InPath = "/proc/self/fd/" + std::to_string(fd);
  In = gStd.InPath;
  return true;
}

bool TakeStdOutput(std::string& Out, std::string& Error, const std::string& Extension) {
  if (Out != "-") return true;
  // A second "-" gets the first call's path, whatever its Extension.
  if (gStd.OutDir.empty()) {
    std::string tmpl = pg::TempFolder() + "/pagrove-stdout-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, zero-terminated copy.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    if (::mkdtemp(name.data()) == nullptr) {
      Error = "cannot make a folder for standard output: " + pg::PgErrorText(errno);
      return false;
    }
    gStd.OutDir = name.data();
    gStd.OutPath = gStd.OutDir + "/stdout" + Extension;
  }
  Out = gStd.OutPath;
  return true;
}

bool WritesStdOutput() { return !gStd.OutPath.empty(); }

int FinishStdStreams(const std::string& Cmd, int Code) {
  if (Code == kExitOk && !gStd.OutPath.empty()) {
    const int fd = ::open(gStd.OutPath.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0;
    // Kept before fflush, which may change errno.
    int error = errno;
    // Text still in the stdio buffer would otherwise come out after the raw writes below.
    std::fflush(stdout);
    for (std::vector<char> buf(size_t(1) << 20); ok;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) break;
      ok = n > 0 && WriteAll(STDOUT_FILENO, buf.data(), size_t(n));
      if (!ok) error = errno != 0 ? errno : EIO;
    }
    if (fd >= 0) ::close(fd);
    if (!ok) Code = OutputError(Cmd, "-", pg::PgErrorText(error));
  }
  gStd.Clear();
  return Code;
}

std::string ShownName(const std::string& Name) {
  // Without the empty checks an empty Name would match an unset path and show as "-".
  return (!gStd.InPath.empty() && Name == gStd.InPath) || (!gStd.OutPath.empty() && Name == gStd.OutPath) ? "-" : Name;
}

std::string ShownText(std::string Text) {
  ReplaceAll(Text, gStd.OutPath, "-");
  ReplaceAll(Text, gStd.InPath, "-");
  return Text;
}

}  // namespace pgcli
