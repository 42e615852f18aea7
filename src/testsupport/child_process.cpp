#include "testsupport/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace siltrow::testing {

bool ChildProcess::Start(const std::vector<std::string>& words, const std::string& stderrFile, std::string& failure) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    failure = "no pipe";
    return false;
  }
  int errors = stderrFile.empty() ? -1 : ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Everything the child needs is made before the fork: after it only exec-safe calls.
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  for (std::string& word : copies) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(nothing, STDIN_FILENO);
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::dup2(stderrFile.empty() ? pipeEnds[1] : errors >= 0 ? errors : nothing, STDERR_FILENO);
    // Descriptors the test process holds open (a death test's status pipe among them) would
    // otherwise live as long as the child.
    ::close_range(3, ~0u, 0);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  if (errors >= 0) ::close(errors);
  if (nothing >= 0) ::close(nothing);
  output_ = pipeEnds[0];
  if (pid_ < 0) {
    failure = "no fork";
    return false;
  }
  return true;
}

bool ChildProcess::ReadUntil(const std::function<bool(const std::string&)>& done, std::size_t longest,
                             int milliseconds, std::string& output) {
  if (output_ < 0) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done(output)) {
    if (output.size() >= longest) return false;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    struct pollfd probe = {output_, POLLIN, 0};
    if (::poll(&probe, 1, static_cast<int>(left)) <= 0) continue;
    char bytes[256];
    ssize_t got = ::read(output_, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // the child ended before naming it
    output.append(bytes, static_cast<std::size_t>(got));
  }
  return true;
}

std::optional<int> ChildProcess::ExitCodeIfEnded() {
  int status = 0;
  if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    // SIGKILL cannot be caught, so the wait that reaps the child ends.
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (output_ >= 0) ::close(output_);
}

}  // namespace siltrow::testing
