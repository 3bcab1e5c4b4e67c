/*
 * Combines the affinity mask with the cgroup v2 files of the process's own folder and of each
 * folder above it. Both queries walk the same innermost-first folder list and keep the tightest
 * value met on the way to the root. A file that cannot be opened yields an empty line, which
 * counts as no limit.
 */
#include "base/cpu_limits.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace pg {

namespace {

std::string FirstLine(const std::string& Path) {
  std::ifstream f(Path);
  std::string line;
  std::getline(f, line);
  return line;
}

// The folders of this process's cgroup v2 and of those above it, innermost
// first ("0::/user.slice/x.scope" in /proc/self/cgroup).
std::vector<std::string> CgroupFolders() {
  std::ifstream f("/proc/self/cgroup");
  std::string line, path;
  while (std::getline(f, line))
    if (line.rfind("0::", 0) == 0) path = line.substr(3);
  std::vector<std::string> folders;
  if (path.empty() || path[0] != '/') return folders;
  // "/a/b" gives /sys/fs/cgroup/a/b, then /sys/fs/cgroup/a, then /sys/fs/cgroup; the root is
  // pushed before the loop ends.
  for (;;) {
    folders.push_back("/sys/fs/cgroup" + (path == "/" ? std::string() : path));
    if (path == "/") break;
    const size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return folders;
}

int AffinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

int PgCpusOfQuota(const std::string& CpuMax, int Cpus) {
  std::istringstream in(CpuMax);
  std::string quota;
  int64_t period = 0;
  Cpus = std::max(Cpus, 1);
  if (!(in >> quota >> period) || quota == "max" || period <= 0) return Cpus;
  // At most 18 digits, so std::stoll cannot go out of range and throw.
  if (quota.empty() || quota.size() > 18 || quota.find_first_not_of("0123456789") != std::string::npos) return Cpus;
  const int64_t q = std::stoll(quota);
  if (q <= 0) return Cpus;
  // Rounds up, so that a part of a CPU counts as a whole one: 150000 over 100000 gives 249999 /
  // 100000 = 2.
  const int64_t n = (q + period - 1) / period;
  return int(std::clamp<int64_t>(n, 1, Cpus));
}

int64_t PgBytesOfMemoryMax(const std::string& MemoryMax) {
  if (MemoryMax.empty() || MemoryMax.size() > 19 || MemoryMax.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::stoll(MemoryMax);
}

int PgUsableCpus() {
  int cpus = AffinityCpus();
  for (const std::string& folder : CgroupFolders()) {
    const std::string line = FirstLine(folder + "/cpu.max");
    // The count so far goes in as the cap, so a folder can lower it but not raise it.
    if (!line.empty()) cpus = PgCpusOfQuota(line, cpus);
  }
  return std::max(cpus, 1);
}

int64_t PgCgroupMemoryLimit() {
  int64_t limit = 0;
  for (const std::string& folder : CgroupFolders()) {
    const int64_t v = PgBytesOfMemoryMax(FirstLine(folder + "/memory.max"));
    if (v > 0 && (limit == 0 || v < limit)) limit = v;
  }
  return limit;
}

}  // namespace pg
