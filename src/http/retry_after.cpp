// Reading Retry-After: plain ASCII, no locale, the calendar of support/http_date.
#include "http/retry_after.h"

#include <array>
#include <string>
#include <vector>

#include "support/bounded_text.h"
#include "support/http_date.h"

namespace siltrow {
namespace {

// Longer digit strings ask for more than any run lasts; they are no usable wait.
constexpr std::size_t kMostSecondsDigits = 12;
// A two-digit year below this is of this century, as the older date form is read.
constexpr int kTwoDigitYearPivot = 70;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of the digits of `text`, which must all be digits; nothing when it is empty,
// holds anything else or more than `most` digits.
std::optional<std::int64_t> Number(std::string_view text, std::size_t most) {
  if (text.empty() || text.size() > most) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// 1 to 12 for the first three letters of an English month name (any case); 0 for others.
int MonthNumber(std::string_view name) {
  if (name.size() != 3) return 0;
  const Str255 upper = UpperCase(Str255(name));
  for (int month = 1; month <= 12; ++month) {
    if (UpperCase(Str255(MonthNames[month].substr(0, 3))) == upper) return month;
  }
  return 0;
}

// The blank-separated words of `text`.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ') ++end;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// "hh:mm:ss" into the moment.
bool ReadTime(std::string_view text, DateTime& moment) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  std::optional<std::int64_t> hours = Number(text.substr(0, 2), 2);
  std::optional<std::int64_t> minutes = Number(text.substr(3, 2), 2);
  std::optional<std::int64_t> seconds = Number(text.substr(6, 2), 2);
  if (!hours || !minutes || !seconds || *hours > 23 || *minutes > 59 || *seconds > 60) return false;
  moment.Hours = static_cast<std::int32_t>(*hours);
  moment.Minutes = static_cast<std::int32_t>(*minutes);
  moment.Seconds = static_cast<std::int32_t>(*seconds);
  return true;
}

bool ReadDay(std::string_view text, DateTime& moment) {
  std::optional<std::int64_t> day = Number(text, 2);
  if (!day || *day < 1 || *day > 31) return false;
  moment.Day = static_cast<std::int32_t>(*day);
  return true;
}

}  // namespace

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
  std::vector<std::string_view> words = Words(text);
  DateTime moment;
  if (words.size() == 6 && words[0].ends_with(',') && words[5] == "GMT") {
    // Sun, 06 Nov 1994 08:49:37 GMT
    std::optional<std::int64_t> year = Number(words[3], 4);
    moment.Month = MonthNumber(words[2]);
    if (!ReadDay(words[1], moment) || moment.Month == 0 || !year || words[3].size() != 4 ||
        !ReadTime(words[4], moment)) {
      return std::nullopt;
    }
    moment.Year = static_cast<std::int32_t>(*year);
  } else if (words.size() == 4 && words[0].ends_with(',') && words[3] == "GMT") {
    // Sunday, 06-Nov-94 08:49:37 GMT
    std::string_view date = words[1];
    if (date.size() != 9 || date[2] != '-' || date[6] != '-') return std::nullopt;
    std::optional<std::int64_t> year = Number(date.substr(7), 2);
    moment.Month = MonthNumber(date.substr(3, 3));
    if (!ReadDay(date.substr(0, 2), moment) || moment.Month == 0 || !year || !ReadTime(words[2], moment)) {
      return std::nullopt;
    }
    moment.Year = static_cast<std::int32_t>(*year < kTwoDigitYearPivot ? 2000 + *year : 1900 + *year);
  } else if (words.size() == 5 && !words[0].ends_with(',')) {
    // Sun Nov  6 08:49:37 1994
    std::optional<std::int64_t> year = Number(words[4], 4);
    moment.Month = MonthNumber(words[1]);
    if (moment.Month == 0 || !ReadDay(words[2], moment) || !ReadTime(words[3], moment) || !year ||
        words[4].size() != 4) {
      return std::nullopt;
    }
    moment.Year = static_cast<std::int32_t>(*year);
  } else {
    return std::nullopt;
  }
  return DateTimeToSerial(moment);
}

std::optional<std::int64_t> RetryAfterSeconds(std::string_view value, std::int64_t nowSeconds) {
  while (!value.empty() && IsBlankOrTab(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsBlankOrTab(value.back())) value.remove_suffix(1);
  if (!value.empty() && IsDigit(value.front())) return Number(value, kMostSecondsDigits);
  std::optional<std::int64_t> moment = ParseHttpDate(value);
  if (!moment) return std::nullopt;
  return *moment > nowSeconds ? *moment - nowSeconds : 0;
}

}  // namespace siltrow
