/*
 * Reads a text into a choice of hosts and matches host names against it. Parse splits the text
 * into words, settles "*" and "none" when they stand alone, and otherwise stores each valid word
 * in lower case. Allows and Names lower the host they are given, so matching ignores case.
 */
#include "settings/requisite_hosts.h"

namespace siltrow {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = Lower(c);
  return lowered;
}

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// A host name, or "." and a domain: name bytes only, with at least one that is no dot.
bool IsHostWord(std::string_view word) {
  bool named = false;
  for (char c : word) {
    if (!IsNameByte(c)) return false;
    // A word of dots alone, such as "..", stays unnamed and is refused, and so is an empty word.
    named = named || c != '.';
  }
  return named;
}

bool IsSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }

}  // namespace

RequisiteHosts RequisiteHosts::Every() {
  RequisiteHosts hosts;
  hosts.every_ = true;
  return hosts;
}

std::optional<RequisiteHosts> RequisiteHosts::Parse(std::string_view text, std::string& bad) {
  RequisiteHosts hosts;
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < text.size();) {
    if (IsSeparator(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  // Both special words count only when alone: "*" in a longer list fails as a host word, while
  // "none" there is stored as a host name.
  if (words.size() == 1 && words.front() == "*") return Every();
  if (words.size() == 1 && Lowered(words.front()) == "none") return hosts;
  if (words.empty()) {
    bad = std::string(text);
    return std::nullopt;
  }
  for (std::string_view word : words) {
    if (!IsHostWord(word)) {
      bad = std::string(word);
      return std::nullopt;
    }
    hosts.names_.push_back(Lowered(word));
  }
  return hosts;
}

bool RequisiteHosts::Allows(std::string_view host) const { return every_ || Names(host); }

bool RequisiteHosts::Names(std::string_view host) const {
  const std::string lowered = Lowered(host);
  for (const std::string& name : names_) {
    // Reading the first character is valid because Parse stores no empty name.
    if (name.front() != '.') {
      if (name == lowered) return true;
      continue;
    }
    // ".example.org": example.org itself and every name that ends in ".example.org".
    if (lowered == std::string_view(name).substr(1)) return true;
    // The stored leading dot forces a match at a label boundary: ".media.net" accepts
    // "img.media.net" but not "somemedia.net". The size test keeps out ".media.net" itself.
    if (lowered.size() > name.size() && lowered.ends_with(name)) return true;
  }
  return false;
}

}  // namespace siltrow
