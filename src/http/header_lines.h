// The header lines of the last response: 20 lines of at most 255 characters, the status line
// first. Each fetcher of the run owns one buffer and passes it to each of its fetches; the
// connection's header reader fills it.
#pragma once

#include <array>

#include "support/bounded_text.h"

namespace siltrow {

inline constexpr int kHeaderLineCount = 20;

// Line n of the header is element n - 1.
using HeaderLines = std::array<Str255, kHeaderLineCount>;

}  // namespace siltrow
