// What this process may use of the machine: the CPUs it may run on (its
// affinity mask, and a cgroup v2 CPU quota when one is set) and the memory
// of its cgroup, so that a job given 2 cores of a large machine starts 2
// threads and sizes its buffers by its own limit.
#pragma once

#include <cstdint>
#include <string>

namespace pg {

/// CPUs the process may use: the count of its affinity mask
/// (sched_getaffinity), lowered to the cgroup's cpu.max quota divided by
/// its period (rounded up) when a quota is set. At least 1.
int PgUsableCpus();

/// The smallest memory.max of the process's cgroup and those above it in
/// bytes; 0 when none sets a limit.
int64_t PgCgroupMemoryLimit();

/// CPUs a cgroup v2 cpu.max line allows ("200000 100000": 2, "150000
/// 100000": 2, "max 100000": Cpus), never more than Cpus nor fewer than 1.
int PgCpusOfQuota(const std::string& CpuMax, int Cpus);

/// Bytes of a memory.max line ("536870912"); 0 for "max" or no number.
int64_t PgBytesOfMemoryMax(const std::string& MemoryMax);

}  // namespace pg
