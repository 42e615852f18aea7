/*
 * Collects the distinct reasons why mirror files could not be written and builds the line that
 * reports each failure; where there is no record, the line is still returned.
 */
#include "mirror/write_failures.h"

#include <algorithm>
#include <optional>

#include "host/files.h"

namespace siltrow {

std::string WriteFailures::Note(std::string_view localName, std::string_view reason) {
  std::string text = WriteFailureText(localName, reason);
  std::lock_guard<std::mutex> hold(mu_);
  if (std::find(reasons_.begin(), reasons_.end(), reason) == reasons_.end()) {
    reasons_.emplace_back(reason);
    // Runs with mu_ held, so a teller must not call back into this record: its thread would lock
    // the same mutex twice.
    if (tell_) tell_(text);
  }
  return text;
}

std::string WriteFailures::FirstReason() const {
  std::lock_guard<std::mutex> hold(mu_);
  return reasons_.empty() ? std::string() : reasons_.front();
}

std::string WriteFailureText(std::string_view localName, std::string_view reason) {
  // A name that HostPath has no answer for is shown as it was passed in.
  std::optional<std::string> file = host::HostPath(localName);
  return (file ? *file : std::string(localName)) + ": " + std::string(reason);
}

std::string NoteWriteFailure(WriteFailures* failures, std::string_view localName, std::string_view reason) {
  return failures ? failures->Note(localName, reason) : WriteFailureText(localName, reason);
}

}  // namespace siltrow
