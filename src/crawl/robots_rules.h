// The rules of a server's robots.txt for one user agent: which paths it may fetch and the pause
// the file asks for between requests. Pure and without I/O: the run fetches the file once per
// server, parses it here and asks Allowed for every link before it queues it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace siltrow {

// The part of a robots.txt that is read; a longer file is cut at its last line end before it.
inline constexpr std::size_t kRobotsReadLimit = 500 * 1024;
// The longest Crawl-delay kept, in seconds (one day); a longer one is taken as this.
inline constexpr int kLongestCrawlDelaySeconds = 86400;
// The product token this program looks for in User-agent lines.
inline constexpr std::string_view kRobotsAgent = "siltrow";

class RobotsRules {
 public:
  // No rules: everything is allowed, as with a missing or unreadable robots.txt.
  RobotsRules() = default;

  // Whether `path` (from "/" on, with its query if any, as sent in the request) may be
  // fetched: the longest pattern that matches decides, Allow winning a tie; no match allows.
  // "/robots.txt" itself is always allowed.
  bool Allowed(std::string_view path) const;
  // The group's Crawl-delay in whole seconds (a fraction rounded up), if it names one.
  std::optional<int> CrawlDelaySeconds() const { return crawl_delay_; }

 private:
  friend RobotsRules ParseRobots(std::string_view text, std::string_view agent);
  struct Rule {
    std::string pattern;  // percent escapes in one form; '*' any run of bytes, a final '$' the end
    bool allow = false;
  };
  std::vector<Rule> rules_;
  std::optional<int> crawl_delay_;
};

// The rules that `text` (a robots.txt) gives `agent`: the groups whose User-agent names the
// agent's product token (case-insensitive), else the groups for "*", else none. Groups that
// name the same agent are read as one. Lines that cannot be read are passed over, so a broken
// file gives whatever rules it holds readably, and text that holds none allows everything.
RobotsRules ParseRobots(std::string_view text, std::string_view agent = kRobotsAgent);

}  // namespace siltrow
