#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/console.h"
#include "host/signals.h"
#include "run/program.h"

namespace {

// Tests bound every wait of the binary through this variable (milliseconds, 1 to 30000), so
// that a silent server costs them a fraction of a second instead of 30 seconds.
constexpr const char* kWaitLimitVariable = "SILTROW_WAIT_LIMIT_MS";
constexpr long kLongestWaitLimit = 30000;

int WaitLimitFromEnvironment() {
  const char* text = std::getenv(kWaitLimitVariable);
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > kLongestWaitLimit) return 0;
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  siltrow::RunOptions options;
  options.waitLimitMilliseconds = WaitLimitFromEnvironment();
  siltrow::RunEnd end = siltrow::RunProgram(arguments, options);
  if (end == siltrow::RunEnd::kStopped) {
    // Ended as the signal would have ended it, once the temporary file in progress is gone.
    siltrow::host::RestoreConsole();
    siltrow::host::EndBySignal(siltrow::host::StopSignal());
  }
  return siltrow::ExitCodeOf(end);
}
