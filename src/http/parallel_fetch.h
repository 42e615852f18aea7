// Parallel fetches: up to N documents in flight at once, each on a connection of its own, in
// one thread with one poll loop (no thread per connection, no locks). Caller: the run, when
// the Connections setting is above 1. Each document goes through the same steps as the
// sequential fetch; its lines are kept until it ends, so the log stays readable document by
// document.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/document_fetch.h"

namespace siltrow {

class ParallelFetcher {
 public:
  struct Ended {
    std::uint32_t index = 0;  // the number the caller started the document with
    Str255 path;
    FetchResult result;
    std::vector<std::string> lines;  // for the log and the console, in order
  };

  // `connections` documents at most in flight (at least 1). The options (and the TLS client
  // they name) must outlive the fetcher.
  ParallelFetcher(const FetchOptions& options, int connections);
  ~ParallelFetcher();
  ParallelFetcher(const ParallelFetcher&) = delete;
  ParallelFetcher& operator=(const ParallelFetcher&) = delete;

  // Begins the fetch of the document at URL path `path` on a free connection; false, and
  // nothing begun, when every connection is busy.
  bool Start(std::uint32_t index, const Str255& path);
  // Documents begun and not yet handed back by Wait.
  bool Busy() const;
  bool Full() const;

  // Waits, all connections in one poll, until at least one document has ended (or a stop
  // signal came), and hands back every document that has ended. Each wait of a document is
  // bounded by the wait limit, so this returns within it.
  std::vector<Ended> Wait();

  struct Job;
  struct Slot;

 private:
  void Advance(Slot& slot);
  void NewAttempt(Slot& slot);
  void ConnectNext(Slot& slot);
  void AttemptFailed(Slot& slot);
  void AfterConnect(Slot& slot);
  void SendRequest(Slot& slot);
  void Receive(Slot& slot);
  bool TakeBytes(Slot& slot);
  void TakeHeaderBytes(Slot& slot);
  void FinishBody(Slot& slot, bool whole);
  void EndJob(Slot& slot, bool keepConnection);

  const FetchOptions& options_;
  const int wait_;  // the bound of every wait, in milliseconds
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Ended> ended_;
  // The addresses of a form with a port, looked up once for the run.
  std::vector<host::Endpoint> endpoints_;
};

}  // namespace siltrow
