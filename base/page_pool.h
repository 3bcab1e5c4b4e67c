// The pages of a document on every core: a bounded set of worker threads
// runs each page's work (decode, convert, encode), and the caller takes the
// results in page order (prints them, writes them to the file), so that what
// comes out does not depend on how many threads there were.
//
// Two bounds: threads (at most PgThreadCount(), never more than pages) and
// bytes (a page holds its cost from the start of its work to the end of its
// commit; pages start in order while the sum stays within the budget, and
// one page always may, however large), so that large colour pages are never
// all in flight at once. Workers take pages in batches of consecutive pages
// sized by the pace measured so far (about 2 ms of work a batch, one page
// while pages take longer than that), so that many small pages cost no more
// than on one thread; pages done wait for their commit at most four batches
// per worker.
//
//   std::vector<TPgBitmap> scratch(size_t(PgPageWorkers(pages)));
//   PgRunPages(pages, {}, [&](int64_t i, int) { return PageBytes(i); },
//              [&](int64_t i, int w) { result[i] = Decode(i, scratch[w]); },
//              [&](int64_t i) { return Print(result[i]); });
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pg {

struct TPgPageRunLimits {
  int Threads = 0;         ///< worker threads; 0: PgThreadCount()
  int64_t ByteBudget = 0;  ///< bytes the pages in flight may hold; 0: PgPageByteBudget()
};

/// Default byte budget of the pages in flight: an eighth of the physical
/// memory, or of the cgroup's memory limit when that is lower, between
/// 128 MiB (a quarter of a smaller memory) and 1 GiB (PgSetPageByteBudget
/// overrides it).
int64_t PgPageByteBudget();
/// Sets the default budget for the process; 0 goes back to the rule above.
void PgSetPageByteBudget(int64_t Bytes);

/// Makes the allocator hand buffers of 1 MiB and more (a page's pixels,
/// encoded strips) back to the system when they are freed. glibc otherwise
/// raises its threshold for that as such buffers are freed, and then keeps
/// later ones of up to 32 MiB in the heap of the thread that freed them:
/// with pages on every core, each worker's heap holds freed pages the
/// page pool's budget no longer counts. Below that, up to 2 MiB freed at
/// the top of a heap stays there (twice the threshold, as glibc's own rule
/// would set it): otherwise every free of a strip-sized buffer there gives
/// its pages back and the next one faults them in anew. Called once at the
/// start of a program, before its threads.
void PgReturnLargeBuffersToTheSystem();

/// Worker slots PgRunPages uses for Count pages with these limits: the
/// values its Work receives as Worker lie in [0, PgPageWorkers(...)).
int PgPageWorkers(int64_t Count, const TPgPageRunLimits& Limits = {});

/// Runs Work(i, Worker) for every page i in [0, Count) and Commit(i) for each
/// in increasing order of i, on the calling thread, once Work(i) is done.
/// Work runs on worker threads (inside a TPgSerialScope, so that a page's
/// strips do not start threads of their own); Worker names the slot, so that
/// scratch storage kept per slot is reused from page to page. With one worker
/// (one thread, one page, or a call from inside parallel work) Work and
/// Commit alternate on the calling thread: the sequential path.
///
/// Cost(i, Worker) (null: 0) is asked once per page on a worker, up to a
/// few batches ahead of the page's start; several workers ask at once for
/// different pages, each naming its slot, so that it may read through the
/// slot's own scratch. Commit
/// returning false stops the run: pages not yet started are skipped.
/// Returns the number of pages committed. An exception from Work or Commit
/// stops the run and is rethrown here once every worker has stopped.
int64_t PgRunPages(int64_t Count, const TPgPageRunLimits& Limits, const std::function<int64_t(int64_t, int)>& Cost,
                   const std::function<void(int64_t, int)>& Work, const std::function<bool(int64_t)>& Commit);

struct TPgTaskQueueOptions {
  int Threads = 0;           ///< 0: PgThreadCount()
  bool NewestFirst = false;  ///< the task queued last runs first
  /// Tasks run inside a TPgSerialScope, so that their parallel work stays
  /// on their thread; false lets a task's parallel-for use the threads of
  /// the process (a queue of one thread decoding a page at a time).
  bool SerialTasks = true;
};

/// A fixed set of worker threads taking tasks first in, first out (or the
/// newest first): for work that arrives a piece at a time and is not waited
/// for in order (the editor's thumbnails, the frame store's decodes ahead
/// of a view). The destructor drops the tasks not started and waits for the
/// running ones.
class TPgTaskQueue {
 public:
  /// The threads start as tasks come.
  explicit TPgTaskQueue(const TPgTaskQueueOptions& Options);
  explicit TPgTaskQueue(int Threads = 0) : TPgTaskQueue(TPgTaskQueueOptions{Threads}) {}
  ~TPgTaskQueue();
  TPgTaskQueue(const TPgTaskQueue&) = delete;
  TPgTaskQueue& operator=(const TPgTaskQueue&) = delete;

  /// Queues Task, or hands it to a free thread at once (a task handed over
  /// counts as started). A task that throws is dropped with its exception.
  void Submit(std::function<void()> Task);
  /// Drops every task not yet started; returns how many were dropped.
  int64_t CancelPending();
  /// Waits until no task is queued or running.
  void WaitIdle();
  int Threads() const { return fThreads; }

 private:
  void Loop();

  int fThreads;
  bool fNewestFirst;
  bool fSerialTasks;
  std::mutex fLock;
  std::condition_variable fWake, fIdle;
  std::deque<std::function<void()>> fTasks;   ///< waiting for a thread
  std::deque<std::function<void()>> fHanded;  ///< given to a free thread, not yet taken up
  std::vector<std::thread> fWorkers;
  int fRunning = 0;
  int fWaiting = 0;  ///< threads waiting for a task
  bool fStop = false;
};

}  // namespace pg
