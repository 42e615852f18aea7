// The work of one connection of the crawl: its kept connection, header buffer, link scanner
// and report, fetching the documents the pool hands it and scanning what it stored. Caller: the
// run, which makes one per connection for its fetch pool.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "crawl/crawl_schedule.h"
#include "crawl/url_table.h"
#include "http/document_fetch.h"
#include "http/header_lines.h"
#include "links/link_extraction.h"
#include "links/link_paths.h"
#include "links/relative_copy.h"
#include "log/activity_log.h"
#include "mirror/local_paths.h"
#include "mirror/run_documents.h"
#include "run/address_check.h"
#include "run/fetch_pool.h"
#include "run/run_reports.h"
#include "settings/requisite_hosts.h"
#include "settings/settings.h"
#include "support/bounded_text.h"
#include "support/server_address.h"

namespace siltrow {

// What the link scan and the rewrite need of the settings, and the fetch's record of failed
// writes; `hosts` are the other hosts whose requisites the scan offers.
LinkScope ScopeOf(const Settings& settings, const FetchOptions& fetch, const RequisiteHosts& hosts);

// "Can't create path: " and the directory on the console and in the log, the system's reason
// on standard error.
void ReportCannotCreate(const ActivityLog& log, const PathFailure& failure);

// What a fetcher shares with the others: read-only but for the record of the run's documents
// and the log, which guard themselves.
struct FetchShared {
  const Settings& settings;
  const FetchOptions& fetch;
  const ActivityLog& log;
  RunDocuments* documents;       // with FixPaths and LinkStyle=Relative only
  const RelativeCopy* relative;  // the same
  std::mutex& errorLock;         // standard error, for the gathered reports
  const RequisiteHosts& requisiteHosts;
  // The private network rule, with today's address forms when other hosts are asked; none:
  // every address is taken.
  AddressCheck* addresses;
  // The HTTP/2 channels to other hosts' https:// requisites; none: they go over HTTP/1.1.
  H2Channels* otherChannels = nullptr;
};

// What the console shows of the fetches: each step as it happens (one connection), each
// document's lines when it ends (several), or with today's address forms on a terminal a status
// line and only the outcomes that need the user's eyes, every line still in the log.
enum class ConsoleShows { kSteps, kDocuments, kStatus };

// The work of one connection: its kept connection, its header buffer, its link scanner and
// its report, live on the console or gathered until the document ends.
class DocumentFetcher final : public DocumentWork {
 public:
  DocumentFetcher(const UrlTable& table, const FetchShared& shared, ConsoleShows shows);

  Ending Fetch(Claim& claim, FetchPool& pool) override;
  std::optional<std::uint16_t> KeptServer() const override;

  // A document that the crawl's table does not hold (robots.txt), fetched over this fetcher's
  // connection, so that it costs no connection of its own, and reported as any document is.
  FetchResult FetchAside(const Str255& path, FetchPool& pool);

 private:
  // `tellMissing`: a status console shows the document when it is missing.
  FetchResult FetchAndReport(const FetchOptions& options, const Str255& path, FetchPool& pool, const MoveCheck& move,
                             bool tellMissing);
  // The options that fetch the document of `key`: the run's own, or for another host's key a
  // copy of them with that host's address.
  const FetchOptions& OptionsFor(const Str255& key);
  // Closes the kept connection unless it leads to the server of `claim`: a fetcher keeps at
  // most one connection open, so Connections bounds them over all hosts.
  void KeepOnlyFor(const Claim& claim);

  const FetchShared& shared_;
  const ConsoleShows shows_;
  const bool live_;
  KeptConnection kept_;
  // The server that kept_ leads to, by the schedule's number and by origin (empty for the own).
  std::uint16_t kept_server_ = 0;
  std::string kept_origin_;
  // The options of each other host this fetcher has asked, by origin.
  std::unordered_map<std::string, FetchOptions> other_hosts_;
  HeaderLines header_lines_{};
  LinkScanner scanner_;
  LiveReport live_report_;
  GatheredReport gathered_report_;
};

}  // namespace siltrow
