#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/console.h"
#include "host/signals.h"
#include "run/program.h"
#include "support/ip_address.h"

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

// The private network rule lets a page of a public server fetch nothing from the loopback;
// tests, which serve every host there, name in this variable the addresses (IPv4 or IPv6
// literals separated by blanks or commas) at which the own server counts as public.
constexpr const char* kPublicAddressesVariable = "SILTROW_PUBLIC_ADDRESSES";

std::vector<siltrow::IpAddress> PublicAddressesFromEnvironment() {
  std::vector<siltrow::IpAddress> addresses;
  const char* text = std::getenv(kPublicAddressesVariable);
  if (text == nullptr) return addresses;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find_first_of(" ,");
    if (std::optional<siltrow::IpAddress> address = siltrow::ParseIpAddress(rest.substr(0, end))) {
      addresses.push_back(*address);
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return addresses;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  siltrow::RunOptions options;
  options.waitLimitMilliseconds = WaitLimitFromEnvironment();
  options.publicAddresses = PublicAddressesFromEnvironment();
  siltrow::RunEnd end = siltrow::RunProgram(arguments, options);
  if (end == siltrow::RunEnd::kStopped) {
    // Ended as the signal would have ended it, once the temporary file in progress is gone.
    siltrow::host::RestoreConsole();
    siltrow::host::EndBySignal(siltrow::host::StopSignal());
  }
  return siltrow::ExitCodeOf(end);
}
