/*
 * Fills a uniquely named file beside the target through the callback, then renames it over the
 * target or unlinks it.
 */
#include "image/safesave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace pg {

namespace {
// Rename cannot cross filesystems, so the temporary file needs this folder: "a.png" gives ".",
// "/a.png" gives "/".
std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

bool SafeSaveFile(const std::string& Target, const std::function<bool(TPgStream&)>& Writer) {
  std::string tmpl = FolderOf(Target) + "/.pgsave-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back(0);
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  std::string tmpName(name.data());

  mode_t mode = 0666;
  struct stat st;
  if (::stat(Target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    // The mask can only be read by setting it; 022 gives 0644, where mkostemp alone leaves 0600.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);

  bool ok = false;
  {
    TPgFileStream stream(fd);  // owns and closes fd
    try {
      ok = Writer(stream);
    } catch (...) {
      ::unlink(tmpName.c_str());
      throw;
    }
    // Flushed before the closing brace destroys the stream and closes fd, so the rename follows
    // both.
    ok = ok && stream.Flush();
  }
  if (ok && ::rename(tmpName.c_str(), Target.c_str()) == 0) return true;
  ::unlink(tmpName.c_str());
  return false;
}

}  // namespace pg
