/*
 * Runs a Python script as a child process and learns its port from the line "PORT n" that it
 * prints. The constructor does all the work: it needs the test certificates first, then starts the
 * child, then reads its output until PortIn finds a port. Each way out leaves either a nonzero
 * port_ or a failure text.
 */
#include "testsupport/h2_server.h"

#include <charconv>
#include <optional>
#include <vector>

#include "testsupport/tls_fixture.h"

namespace siltrow::testing {
namespace {

// Debian's interpreter, where python3-h2 installs the module; the one on PATH may be another.
constexpr const char* kPython = "/usr/bin/python3";
constexpr int kMissingModule = 3;
constexpr std::size_t kLongestOutput = 4096;

// The port of the line "PORT n"; 0 when the text holds no such line yet.
std::uint16_t PortIn(const std::string& output) {
  // The line break must have arrived too: a read that stops at "PORT 80" could be the start of
  // "PORT 8080".
  std::size_t at = output.find("PORT ");
  if (at == std::string::npos || output.find('\n', at) == std::string::npos) return 0;
  unsigned port = 0;
  const char* digits = output.data() + at + 5;
  std::from_chars(digits, output.data() + output.size(), port);
  return port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

}  // namespace

H2TestServer::H2TestServer(const std::string& scenario) {
  const TestCertificates& certificates = MadeCertificates();
  if (!certificates.failure.empty()) {
    failure_ = certificates.failure;
    return;
  }
  // "-u" turns off Python's output buffering, which would otherwise hold the port line back in a
  // pipe.
  const std::vector<std::string> words = {kPython, "-u",
                                          std::string(SILTROW_SOURCE_DIR) + "/src/testsupport/h2_server.py", scenario,
                                          certificates.good.certificate, certificates.good.key};
  if (!child_.Start(words, {}, failure_)) return;
  std::string output;
  auto named = [](const std::string& text) { return PortIn(text) != 0; };
  if (child_.ReadUntil(named, kLongestOutput, kStartMilliseconds, output)) {
    port_ = PortIn(output);
    return;
  }
  // A child that is still running when the wait ends has no exit code, and an empty optional never
  // equals kMissingModule, so a mere timeout is not taken for a missing module.
  std::optional<int> exitCode = child_.ExitCodeIfEnded();
  missing_ = exitCode == kMissingModule;
  failure_ = "h2_server.py " + scenario + " named no port: " + output;
}

H2TestServer::~H2TestServer() = default;

}  // namespace siltrow::testing
