// One mirror run from start to end, once its settings can be used: the settings echo, the
// crawl passes over the URL table and the update file. Caller: the program's entry.
#pragma once

#include <string>
#include <vector>

#include "settings/settings.h"
#include "support/ip_address.h"

namespace siltrow {

// Every way a run can end.
enum class RunEnd {
  kCompleted,      // the usage text, --help, -h, --version, or the end of the crawl
  kHalted,         // the Q key between two requests
  kBadSettings,    // the settings cannot be used
  kMirrorInUse,    // another run holds the mirror
  kCannotCreate,   // the mirror directory cannot be created
  kStopped,        // SIGTERM or SIGHUP: main ends the process as that signal would
  kStartMissing,   // the crawl ended without the start document, neither stored nor confirmed
};

// How the run is carried out, beyond its settings.
struct RunOptions {
  // Bounds every wait for the server; 0 or less means the 30 seconds of a normal run.
  int waitLimitMilliseconds = 0;
  // Addresses at which the own server counts as public for the private network rule, so that
  // a test serving every host on the loopback can see the rule refuse another host.
  std::vector<IpAddress> publicAddresses;
};

// Runs the mirror of `reading`, whose settings were checked and can be used.
RunEnd RunMirror(const SettingsReading& reading, const RunOptions& options);

}  // namespace siltrow
