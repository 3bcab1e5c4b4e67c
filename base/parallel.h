// Parallel work over independent items inside one call (the strips of a
// page, the pages of a document): a bounded parallel-for whose result does
// not depend on the number of threads, as long as each item writes only its
// own output.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

namespace pg {

/// Worker threads parallel work may use: the value set with
/// PgSetThreadCount, else the PG_THREADS environment variable (read once),
/// else the CPUs this process may use (PgUsableCpus: its affinity mask and
/// cgroup CPU quota). Always at least 1; 1 means sequential.
int PgThreadCount();

/// Sets the worker count for the process (the --threads option); 0 goes
/// back to PG_THREADS or the CPUs this process may use.
void PgSetThreadCount(int Threads);

/// Starts a thread running Body. Every thread the program starts goes
/// through here (the pools below, the task queues, a document job), so that
/// PgThreadsStarted() counts them all. Throws std::system_error when no
/// thread can be had, as std::thread does.
std::thread PgStartThread(std::function<void()> Body);

/// Threads started through PgStartThread since the process began.
int64_t PgThreadsStarted();

/// Runs Body(i) for every i in [0, Count) on at most MaxWorkers threads, the
/// calling thread among them, and returns when all have run. Items are
/// handed out in increasing order to whichever thread is free; MaxWorkers
/// <= 1, Count <= 1, or a call made from inside another parallel-for's item
/// (or a TPgSerialScope) runs them in order on the calling thread, so nested
/// work never multiplies the threads. If items throw, the remaining items are
/// skipped and the first exception is rethrown here.
void PgParallelFor(int64_t Count, int MaxWorkers, const std::function<void(int64_t)>& Body);

/// The same with PgThreadCount() workers.
inline void PgParallelFor(int64_t Count, const std::function<void(int64_t)>& Body) {
  PgParallelFor(Count, PgThreadCount(), Body);
}

/// While alive, parallel-for calls on this thread run sequentially: a worker
/// of an outer pool (pages on every core) marks itself with one, so that the
/// strips inside its page do not start threads of their own.
class TPgSerialScope {
 public:
  TPgSerialScope();
  ~TPgSerialScope();
  TPgSerialScope(const TPgSerialScope&) = delete;
  TPgSerialScope& operator=(const TPgSerialScope&) = delete;

 private:
  bool fSaved;
};

/// True on a thread inside a parallel-for item or a TPgSerialScope.
bool PgInParallelWork();

}  // namespace pg
