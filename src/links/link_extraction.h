// Link extraction: reads a stored HTML document back, finds its links and queues every new
// one a level deeper; with FixPaths on it hands the same bytes to the rewrite. Caller: the run.
#pragma once

#include <cstdint>

#include "support/bounded_text.h"

namespace siltrow {

// Scans the local copy of the document at URL path `path`, queued at `level`. Never fails:
// a copy that cannot be read queues nothing.
void ProcessDocument(const Str255& path, const Str255& mirrorPath, std::uint8_t level);

}  // namespace siltrow
