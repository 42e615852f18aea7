#include "crawl/robots_rules.h"

#include <algorithm>

#include "support/bounded_text.h"
#include "support/percent_escape.h"

namespace siltrow {
namespace {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlankOrTab(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrTab(text.back())) text.remove_suffix(1);
  return text;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// One spelling for every path, so that a pattern and a path compare byte by byte: an escape of
// an unreserved character becomes the character, other escapes get upper-case digits, and
// bytes that a request never carries raw (controls, blanks, non-ASCII) become escapes.
std::string NormalPath(std::string_view text) {
  std::string normal;
  normal.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte == '%' && at + 2 < text.size() && HexDigitValue(text[at + 1]) >= 0 && HexDigitValue(text[at + 2]) >= 0) {
      const auto decoded = static_cast<unsigned char>(HexDigitValue(text[at + 1]) * 16 + HexDigitValue(text[at + 2]));
      if (IsUnreserved(decoded)) {
        normal += static_cast<char>(decoded);
      } else {
        normal += PercentEscape(decoded).view();
      }
      at += 2;
    } else if (byte <= 0x20 || byte >= 0x7F) {
      normal += PercentEscape(byte).view();
    } else {
      normal += static_cast<char>(byte);
    }
  }
  return normal;
}

// Whether `pattern` matches `path` from its start: '*' stands for any run of bytes, a final
// '$' for the end of the path, and without it the pattern need only match a prefix. A wrong
// guess for a '*' is undone by moving its start on by one byte, so the work is bounded by the
// product of the two lengths.
bool Matches(std::string_view pattern, std::string_view path) {
  const bool anchored = !pattern.empty() && pattern.back() == '$';
  if (anchored) pattern.remove_suffix(1);
  constexpr std::size_t kNoStar = std::string_view::npos;
  std::size_t p = 0, s = 0, afterStar = kNoStar, starFrom = 0;
  for (;;) {
    if (p < pattern.size() && pattern[p] == '*') {
      afterStar = ++p;
      starFrom = s;
      continue;
    }
    if (p == pattern.size()) {
      if (!anchored || s == path.size()) return true;
    } else if (s < path.size() && pattern[p] == path[s]) {
      ++p;
      ++s;
      continue;
    }
    if (afterStar == kNoStar || starFrom >= path.size()) return false;
    p = afterStar;
    s = ++starFrom;
  }
}

// The product token of a User-agent value: "siltrow/1.2 (x)" names "siltrow".
std::string_view ProductToken(std::string_view value) {
  std::size_t end = 0;
  while (end < value.size()) {
    const char c = value[end];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) break;
    ++end;
  }
  return value.substr(0, end);
}

// Seconds, with an optional fraction that rounds up; nullopt for anything else.
std::optional<int> DelaySeconds(std::string_view value) {
  std::size_t at = 0;
  long long seconds = 0;
  while (at < value.size() && value[at] >= '0' && value[at] <= '9') {
    seconds = std::min<long long>(seconds * 10 + (value[at] - '0'), kLongestCrawlDelaySeconds);
    ++at;
  }
  if (at == 0) return std::nullopt;
  if (at < value.size() && value[at] == '.') {
    bool fraction = false;
    for (++at; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) fraction = fraction || value[at] != '0';
    if (fraction) ++seconds;
  }
  if (at != value.size()) return std::nullopt;
  return static_cast<int>(std::min<long long>(seconds, kLongestCrawlDelaySeconds));
}

}  // namespace

bool RobotsRules::Allowed(std::string_view path) const {
  if (rules_.empty()) return true;
  const std::string normal = NormalPath(path.empty() ? std::string_view("/") : path);
  if (normal == "/robots.txt") return true;
  std::optional<std::size_t> longest;
  bool allowed = true;
  for (const Rule& rule : rules_) {
    if (!Matches(rule.pattern, normal)) continue;
    if (!longest || rule.pattern.size() > *longest) {
      longest = rule.pattern.size();
      allowed = rule.allow;
    } else if (rule.pattern.size() == *longest) {
      allowed = allowed || rule.allow;
    }
  }
  return allowed;
}

RobotsRules ParseRobots(std::string_view text, std::string_view agent) {
  if (text.size() > kRobotsReadLimit) {
    text = text.substr(0, kRobotsReadLimit);
    // A line cut in two could say less than it did ("/private" read as "/pri").
    const std::size_t lastEnd = text.find_last_of("\r\n");
    text = lastEnd == std::string_view::npos ? std::string_view() : text.substr(0, lastEnd);
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  // The rules of the agent's own groups and of the groups for "*", and whether any such group
  // was seen: an own group wins even when it holds no rule.
  RobotsRules own, everyone;
  bool ownSeen = false, everyoneSeen = false;
  // Whether the current group names the agent or "*"; a User-agent line after a rule line
  // begins a new group.
  bool forOwn = false, forEveryone = false, inAgentLines = false;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(end + (text.substr(end, 2) == "\r\n" ? 2 : 1));
    }
    line = line.substr(0, line.find('#'));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = TrimBlanks(line.substr(0, colon));
    const std::string_view value = TrimBlanks(line.substr(colon + 1));

    if (EqualIgnoringCase(key, "user-agent")) {
      if (!inAgentLines) forOwn = forEveryone = false;
      inAgentLines = true;
      if (value == "*") {
        forEveryone = everyoneSeen = true;
      } else if (!value.empty() && EqualIgnoringCase(ProductToken(value), agent)) {
        forOwn = ownSeen = true;
      }
      continue;
    }
    const bool allow = EqualIgnoringCase(key, "allow");
    const bool disallow = EqualIgnoringCase(key, "disallow");
    const bool delay = EqualIgnoringCase(key, "crawl-delay");
    // Other lines (Sitemap and the like) belong to no group and do not end one.
    if (!allow && !disallow && !delay) continue;
    inAgentLines = false;
    for (RobotsRules* group : {forOwn ? &own : nullptr, forEveryone ? &everyone : nullptr}) {
      if (!group) continue;
      if (delay) {
        if (!group->crawl_delay_) group->crawl_delay_ = DelaySeconds(value);
      } else if (!value.empty()) {
        // A pattern is a path; one written without its leading "/" is read as if it had one,
        // which keeps the server's wish rather than passing it over.
        std::string pattern = NormalPath(value);
        if (pattern.front() != '/' && pattern.front() != '*') pattern.insert(0, "/");
        group->rules_.push_back({std::move(pattern), allow});
      }
    }
  }

  if (ownSeen) return own;
  return everyoneSeen ? everyone : RobotsRules();
}

}  // namespace siltrow
