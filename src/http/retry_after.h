// The wait that a Retry-After field asks for, in seconds from the moment its answer came:
// either delta seconds or an HTTP date. Caller: the document fetch, for 429 and 503 answers;
// the run decides what to do with the wait.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace siltrow {

// The seconds that `value` asks to wait, at `nowSeconds` (seconds since 1970-01-01 GMT): a
// decimal number of seconds, or a date in the form of today ("Sun, 06 Nov 1994 08:49:37 GMT")
// or one of the two older forms ("Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994").
// A date already past asks for 0. Nothing for any other value, an empty one included.
std::optional<std::int64_t> RetryAfterSeconds(std::string_view value, std::int64_t nowSeconds);

// Seconds since 1970-01-01 GMT of an HTTP date in any of the three forms above; nothing when
// `text` is no such date.
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

}  // namespace siltrow
