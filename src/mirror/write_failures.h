// The run's record of what could not be written into the mirror: a body, a side file, a
// rewritten page. Each distinct reason of the system is told once, with the first file it
// stopped, however many documents meet it, and the run's summary reads whether anything was
// lost. Callers: the fetch and the link rewrites, from every connection's thread; the run owns it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace siltrow {

class WriteFailures {
 public:
  // Receives the line that tells a new reason ("/mirror/a.htm: No space left on device"),
  // called under the record's lock, so that lines of several threads never mix.
  using Teller = std::function<void(std::string_view line)>;

  explicit WriteFailures(Teller tell) : tell_(std::move(tell)) {}
  WriteFailures(const WriteFailures&) = delete;
  WriteFailures& operator=(const WriteFailures&) = delete;

  // Notes that the local file `localName` could not be written for `reason`; tells it when
  // the reason is new. Returns what the log says of it: WriteFailureText.
  std::string Note(std::string_view localName, std::string_view reason);
  // The reason of the first failure noted; empty while none was.
  std::string FirstReason() const;

 private:
  const Teller tell_;
  mutable std::mutex mu_;
  std::vector<std::string> reasons_;  // guarded by mu_; distinct, in the order they came
};

// "<file>: <reason>", the file named as the host names it, which is how the user wrote the
// mirror path.
std::string WriteFailureText(std::string_view localName, std::string_view reason);

// Notes the failure in `failures` when there is such a record, and returns its text.
std::string NoteWriteFailure(WriteFailures* failures, std::string_view localName, std::string_view reason);

}  // namespace siltrow
