#include "testsupport/h2_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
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
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    failure_ = "no pipe";
    return;
  }
  int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Everything the child needs is made before the fork: after it only exec-safe calls.
  std::vector<std::string> words = {kPython, "-u", std::string(SILTROW_SOURCE_DIR) + "/src/testsupport/h2_server.py",
                                    scenario, certificates.good.certificate, certificates.good.key};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  child_ = ::fork();
  if (child_ == 0) {
    ::dup2(nothing, STDIN_FILENO);
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    // Descriptors the test process holds open (a death test's status pipe among them) would
    // otherwise live as long as the server.
    ::close_range(3, ~0u, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  if (nothing >= 0) ::close(nothing);
  output_ = pipeEnds[0];
  if (child_ < 0) {
    failure_ = "no fork";
    return;
  }
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMilliseconds);
  while ((port_ = PortIn(output)) == 0 && output.size() < kLongestOutput) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    struct pollfd probe = {output_, POLLIN, 0};
    if (::poll(&probe, 1, static_cast<int>(left)) <= 0) continue;
    char bytes[256];
    ssize_t got = ::read(output_, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the script ended before naming its port
    output.append(bytes, static_cast<std::size_t>(got));
  }
  if (port_ != 0) return;
  int status = 0;
  if (::waitpid(child_, &status, WNOHANG) == child_) {
    child_ = -1;
    missing_ = WIFEXITED(status) && WEXITSTATUS(status) == kMissingModule;
  }
  failure_ = "h2_server.py " + scenario + " named no port: " + output;
}

H2TestServer::~H2TestServer() {
  if (child_ > 0) {
    // SIGKILL cannot be caught, so the wait that reaps the child ends.
    ::kill(child_, SIGKILL);
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (output_ >= 0) ::close(output_);
}

}  // namespace siltrow::testing
