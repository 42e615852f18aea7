/*
 * The test skips one byte order mark, then blanks, and compares what follows with a short list of
 * page beginnings.
 */
#include "support/content_sniff.h"

#include <cctype>

namespace siltrow {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// These must be in lower case, because StartsWithIgnoringCase lowers only the text.
constexpr std::string_view kPageStarts[] = {"<!doctype html", "<html", "<head", "<body", "<!--"};

bool StartsWithIgnoringCase(std::string_view text, std::string_view start) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    // Bytes above 127 may be negative as char, which std::tolower does not accept.
    if (std::tolower(static_cast<unsigned char>(text[i])) != start[i]) return false;
  }
  return true;
}

}  // namespace

bool BeginsLikeHtml(std::string_view head) {
  if (head.starts_with(kByteOrderMark)) head.remove_prefix(kByteOrderMark.size());
  while (!head.empty() && std::isspace(static_cast<unsigned char>(head.front()))) head.remove_prefix(1);
  for (std::string_view start : kPageStarts) {
    if (StartsWithIgnoringCase(head, start)) return true;
  }
  return false;
}

}  // namespace siltrow
