// The hosts whose requisites (what a page needs to draw) a run fetches besides its own server's:
// the RequisiteHosts key read into a choice of every host, none, or a list of names and domains.
// Callers: the settings check, which refuses a malformed list; the run, which hands the choice
// to the link scan and to the private network rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace siltrow {

class RequisiteHosts {
 public:
  // No other host: the bare form, and `none`.
  RequisiteHosts() = default;
  static RequisiteHosts Every();

  // The choice of `text`: "*" (every host), "none" (in any case), or host names separated by
  // commas and/or blanks, each of letters, digits, "-", "_" and "." (a name that starts with
  // "." stands for that domain and every host below it). Nothing for any other text; `bad`
  // then holds the first word that is no name.
  static std::optional<RequisiteHosts> Parse(std::string_view text, std::string& bad);

  // True when a requisite of `host` (in any case) is fetched.
  bool Allows(std::string_view host) const;
  // True when the list names `host` or a domain above it: the user chose that host, which "*"
  // does not do.
  bool Names(std::string_view host) const;
  // True when no other host is fetched.
  bool None() const { return !every_ && names_.empty(); }

 private:
  bool every_ = false;
  std::vector<std::string> names_;  // in lower case
};

}  // namespace siltrow
