// The fetch pool: one worker per connection, each taking documents from the crawl's schedule,
// fetching and scanning them outside the lock and ending them under it. The schedule is all
// that the workers share, behind one mutex. Caller: the run, once per crawl.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "crawl/crawl_schedule.h"
#include "log/activity_log.h"

namespace siltrow {

class FetchPool;

// The work of one connection on the documents it takes: made by the run, one per worker, and
// used by that worker's thread only.
class DocumentWork {
 public:
  virtual ~DocumentWork() = default;
  // Fetches and scans the document of `claim`, outside the pool's lock. The fetch asks
  // `pool.QuitRequested()` before every attempt and `pool.ClaimMove` before following a move;
  // the scan offers its links through `pool.Offer` as it finds them.
  virtual Ending Fetch(Claim& claim, FetchPool& pool) = 0;
  // The server that this work's kept connection leads to, whose documents it takes first;
  // nothing when it keeps none.
  virtual std::optional<std::uint16_t> KeptServer() const { return std::nullopt; }
};

// How far the crawl has come, as the status line shows it.
struct CrawlProgress {
  std::uint32_t done = 0;   // entries that nothing more will come of in this run
  std::uint32_t known = 0;  // entries in the table
  std::int64_t bytesStored = 0;
};

class FetchPool {
 public:
  FetchPool(CrawlSchedule& schedule, const ActivityLog& log) : schedule_(schedule), log_(log) {}

  // Runs one worker per element of `works` (the calling thread when there is one) until the
  // crawl is over, and says why it is.
  CrawlOver Run(const std::vector<std::unique_ptr<DocumentWork>>& works);

  // True once Q was pressed or a stop signal came; reads the keys that are waiting. Any
  // worker may ask, at any time: a Q seen by one is seen by all.
  bool QuitRequested();
  // Before the fetch of `claim` follows a move to `target`: waits until no other fetch holds
  // the target's files, then holds them for `claim`. False when the crawl halts or stops
  // meanwhile: the fetch then ends without following the move.
  bool ClaimMove(Claim& claim, const Str255& target);
  // Links found so far in a page being scanned, queued at once (a long page offers its links
  // in batches rather than holding them all). The idle workers hear of them once the document
  // has ended: the worker that ends it takes the next one first, on its kept connection. With
  // TakeOffersAtOnce they hear of them at once.
  void Offer(std::span<const OfferedPath> links);
  // From now on an idle worker takes what a page offers while its scan goes on: for workers
  // that keep no connection of their own (HTTP/2's channel carries the requests of all), so
  // that a long page's links are on their way before its scan ends. Called before Run.
  void TakeOffersAtOnce() { offers_at_once_ = true; }
  // The fetch of `claim` ended in a document at `target`, where it was moved: the table knows
  // that path from now on, before the page's links are offered.
  void RecordMove(const Claim& claim, const Str255& target);

  // From now on `watch` hears of the crawl's progress after every document that ended, outside
  // the lock, from the worker that ended it.
  void WatchProgress(std::function<void(const CrawlProgress&)> watch) { watch_ = std::move(watch); }

 private:
  void Work(DocumentWork& work);
  // The next document for a worker, waiting while there is none yet; kOver when the crawl is.
  // `notes` receives the lines to log once the lock is let go.
  Taken TakeNext(std::unique_lock<std::mutex>& hold, std::vector<std::string>& notes,
                 std::optional<std::uint16_t> prefer);
  // The lines that the schedule's last change calls for: the first refusal of a full table.
  void NoteTableFull(std::vector<std::string>& notes);
  void Log(const std::vector<std::string>& notes) const;
  // Something that a waiting worker may be waiting for changed: one idle worker looks, and
  // each one that takes a document wakes the next, so a change costs as many wake-ups as it
  // frees documents rather than one per idle worker. With `everyone` (the crawl is over or
  // quitting) every idle worker looks at once.
  void Changed(bool everyone = false);

  std::mutex mu_;
  // Idle workers in TakeNext wait on `changed_`; fetches waiting in ClaimMove for a move's
  // target wait on `moves_`, so that a wake-up meant for an idle worker never goes to them.
  std::condition_variable changed_;
  std::condition_variable moves_;
  CrawlSchedule& schedule_;  // guarded by mu_
  // Counts every change a waiting worker may be waiting for: an end, a claim let go, Q.
  std::uint64_t changes_ = 0;  // guarded by mu_
  const ActivityLog& log_;     // thread-safe of its own
  // Set once Q was seen; read before every attempt without the lock.
  std::atomic<bool> quitting_{false};
  // Only one worker reads the keyboard at a time, so no key is read twice or lost.
  std::mutex keys_mu_;
  std::function<void(const CrawlProgress&)> watch_;  // set before Run, read-only while it runs
  bool offers_at_once_ = false;                       // set before Run, read-only while it runs
};

}  // namespace siltrow
