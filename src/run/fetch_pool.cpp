#include "run/fetch_pool.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "host/clock.h"
#include "host/console.h"
#include "host/signals.h"
#include "support/bounded_text.h"

namespace siltrow {
namespace {

constexpr int kQuitKey = 'Q';
// A waiting worker looks at the stop flag at least this often, whatever it waits for: a stop
// signal wakes the fetches' own waits, not a condition variable.
constexpr auto kLongestWait = std::chrono::milliseconds(100);

// True when an upper-case Q is among the keys waiting, all of which are read: a Q typed after
// another key still stops the run.
bool QuitKeyPressed() {
  bool quit = false;
  while (host::KeyWaiting()) {
    if (host::ReadKey() == kQuitKey) quit = true;
  }
  return quit;
}

bool StopSignalled() { return host::StopSignal() != 0; }

}  // namespace

CrawlOver FetchPool::Run(const std::vector<std::unique_ptr<DocumentWork>>& works) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    schedule_.UseConnections(static_cast<int>(works.size()));
  }
  if (works.size() == 1) {
    Work(*works.front());
  } else {
    std::vector<std::thread> threads;
    for (const std::unique_ptr<DocumentWork>& work : works) {
      threads.emplace_back([this, &work] { Work(*work); });
    }
    for (std::thread& thread : threads) thread.join();
  }
  std::lock_guard<std::mutex> hold(mu_);
  return schedule_.OverReason();
}

bool FetchPool::QuitRequested() {
  if (quitting_.load() || StopSignalled()) return true;
  {
    std::lock_guard<std::mutex> keys(keys_mu_);
    // Another worker may have read the Q while this one waited for the keyboard.
    if (quitting_.load()) return true;
    if (!QuitKeyPressed()) return false;
    quitting_ = true;
  }
  std::lock_guard<std::mutex> hold(mu_);
  schedule_.Quit();
  Changed(/*everyone=*/true);
  return true;
}

bool FetchPool::ClaimMove(Claim& claim, const Str255& target) {
  std::unique_lock<std::mutex> hold(mu_);
  for (;;) {
    if (schedule_.Over() || schedule_.Quitting() || StopSignalled()) return false;
    const bool letsGo = !claim.names.empty();
    bool held = schedule_.Move(claim, target) == MoveClaim::kHeld;
    // Letting go of its own files may unblock another worker.
    if (letsGo) Changed();
    if (held) return true;
    // Holding nothing while it waits, the fetch keeps no other from ending.
    auto target_free_or_halting = [&] {
      return schedule_.NamesFree(target) || schedule_.Over() || schedule_.Quitting() || StopSignalled();
    };
    moves_.wait_for(hold, kLongestWait, target_free_or_halting);
  }
}

void FetchPool::Offer(std::span<const OfferedPath> links) {
  std::vector<std::string> notes;
  {
    std::lock_guard<std::mutex> hold(mu_);
    schedule_.Offer(links);
    NoteTableFull(notes);
    if (offers_at_once_) Changed();
  }
  Log(notes);
}

void FetchPool::RecordMove(const Claim& claim, const Str255& target) {
  std::lock_guard<std::mutex> hold(mu_);
  schedule_.RecordMove(claim, target);
}

void FetchPool::Work(DocumentWork& work) {
  std::vector<std::string> notes;
  std::optional<Claim> ended;
  Ending ending;
  for (;;) {
    // The keys are read before each document is taken, so a Q ends the crawl between two
    // documents even when no attempt follows.
    QuitRequested();
    notes.clear();
    Taken taken;
    CrawlProgress progress;
    {
      // The worker that ends a document takes the next one before the lock is let go: it holds
      // a kept connection, which the idle workers woken meanwhile do not.
      std::unique_lock<std::mutex> hold(mu_);
      if (ended) {
        schedule_.End(*ended, ending, {}, host::MonotonicMilliseconds());
        if (StopSignalled()) schedule_.Stop();
        Changed();
        NoteTableFull(notes);
        const UrlTable& table = schedule_.Table();
        progress = CrawlProgress{table.UrlCount() - table.PendingCount(), table.UrlCount(),
                                 schedule_.Counts().bytesStored};
      }
      taken = TakeNext(hold, notes, work.KeptServer());
    }
    Log(notes);
    if (ended && watch_) watch_(progress);
    if (taken.kind == Taken::Kind::kOver) return;
    ended = std::move(taken.claim);
    ending = work.Fetch(*ended, *this);
  }
}

Taken FetchPool::TakeNext(std::unique_lock<std::mutex>& hold, std::vector<std::string>& notes,
                          std::optional<std::uint16_t> prefer) {
  for (;;) {
    if (StopSignalled()) schedule_.Stop();
    Taken taken = schedule_.Take(host::MonotonicMilliseconds(), prefer);
    if (taken.passEnded > 0) notes.push_back(std::string("Retry missed files..(") + std::to_string(taken.passEnded) + ")");
    if (taken.kind == Taken::Kind::kOver) {
      // A worker that ends the crawl wakes the others, which would wait for nothing.
      Changed(/*everyone=*/true);
      return taken;
    }
    if (taken.kind != Taken::Kind::kWait) {
      // The change that freed this document may have freed more: the next idle worker looks.
      changed_.notify_one();
      return taken;
    }
    std::uint64_t seen = changes_;
    auto something_changed = [&] { return changes_ != seen || StopSignalled(); };
    auto longest = kLongestWait;
    if (taken.wakeAt > 0) {
      longest = std::clamp(std::chrono::milliseconds(taken.wakeAt - host::MonotonicMilliseconds()),
                           std::chrono::milliseconds(1), kLongestWait);
    }
    changed_.wait_for(hold, longest, something_changed);
  }
}

void FetchPool::NoteTableFull(std::vector<std::string>& notes) {
  // A cut mirror must not look whole: the first refusal is logged, the summary counts them.
  if (schedule_.TakeTableFullNotice()) notes.emplace_back("Table full: links not queued");
}

void FetchPool::Log(const std::vector<std::string>& notes) const {
  for (const std::string& note : notes) log_.LogLine(note);
}

void FetchPool::Changed(bool everyone) {
  ++changes_;
  if (everyone) {
    changed_.notify_all();
  } else {
    changed_.notify_one();
  }
  moves_.notify_all();
}

}  // namespace siltrow
