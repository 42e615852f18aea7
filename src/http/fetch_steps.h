// The steps of one document's fetch that the sequential fetch and the parallel fetches share:
// the request, what the header says, the body store, and what each answer does to the mirror
// with the lines that tell it. Internal to the http folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.h"
#include "http/document_fetch.h"

namespace siltrow {

// Where a fetch's lines go: to the log (and the console) at once, or to a document's own list
// that the parallel fetches hand on when the document ends.
using LineSink = std::function<void(std::string_view)>;

struct PreparedFetch {
  Str255 localFileName;
  std::string shownPath;  // the URL path as the log shows it, control bytes escaped
  std::string request;    // the request text; CR LF after it ends the request
};

// Checks the document's local name and directory: kSkipped (logged) for a name the mirror
// keeps for its own files, kCannotCreate when its directory cannot be made. Otherwise removes
// the document's leftover temporary files, fills `prepared`, logs the request and gives
// nothing.
std::optional<FetchResult> PrepareFetch(const FetchOptions& options, const Str255& path, bool keepAlive,
                                        const LineSink& sink, PreparedFetch& prepared);

// What a header says that the fetch acts on.
struct AnswerFacts {
  std::uint16_t code = 0;
  Str255 lastModified;
  std::int64_t declaredLength = -1;  // -1: the body ends at the close
  bool saysKeepAlive = false;
};
AnswerFacts FactsOf(const HeaderLines& headerLines, const std::vector<Str255>& lateLines, const Str255& statusLine);

// The partial file of one body: created new (never through an existing name), filled piece by
// piece, renamed over the local file once whole and removed otherwise.
class BodyStore {
 public:
  BodyStore(const Str255& localFileName, std::int64_t declaredLength);
  ~BodyStore();
  BodyStore(const BodyStore&) = delete;
  BodyStore& operator=(const BodyStore&) = delete;

  bool Usable() const { return file_.IsOpen() && !failed_; }
  // Stores `piece`; false when it could not be written.
  bool Put(std::string_view piece);
  // Bytes still wanted before the declared length is reached; -1 when the body ends at the close.
  std::int64_t Wanted() const { return declared_ < 0 ? -1 : declared_ - stored_; }
  bool Complete() const { return declared_ >= 0 && stored_ >= declared_; }
  std::int64_t Stored() const { return stored_; }
  // Ends the store. With `whole` the partial file replaces the local one (true when it did);
  // otherwise, or when that fails, the partial file is removed and the local one untouched.
  bool Finish(bool whole);

 private:
  std::string part_name_;
  Str255 local_file_name_;
  host::File file_;
  std::int64_t declared_;
  std::int64_t stored_ = 0;
  bool failed_ = false;
  bool finished_ = false;
};

// With Refresh off, the server's date (of the last header, empty without one) as a line of
// its own, after the request and before the outcome.
void LogDateWithoutRefresh(const FetchOptions& options, const AnswerFacts& facts, const LineSink& sink);
// "  NoConnect:  " and the path when no status line came.
void ConcludeWithoutStatus(const PreparedFetch& prepared, const LineSink& sink, FetchResult& result);
// What the answer did: for a 200, `bodyStored` tells whether the whole body replaced the copy
// (the side file gets the date then); 304 keeps the copy; any other code deletes it unless it
// says the server failed (5xx) or is unreadable.
void ConcludeAnswer(const PreparedFetch& prepared, const Str255& statusLine, const AnswerFacts& facts,
                    bool bodyStored, std::int64_t bodyBytes, const LineSink& sink, FetchResult& result);

// Whether a connection may carry the next request after this answer: the answer said
// "Connection: keep-alive" and delimited its body, which was read to its end. An error page
// with a length must be read (and thrown away) first.
enum class KeepVerdict { kClose, kKeep, kKeepAfterDrain };
KeepVerdict KeepVerdictOf(const AnswerFacts& facts, FetchOutcome outcome);
// An error page of at most this size is read and thrown away, so its connection can be kept.
inline constexpr std::int64_t kMostDrainedBytes = 1024 * 1024;

// The pause after the request in the sequential fetch; the service that a bare host name is
// looked up with.
inline constexpr std::string_view kServiceName = "www-http";

}  // namespace siltrow
