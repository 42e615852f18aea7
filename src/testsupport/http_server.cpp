#include "testsupport/http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "testsupport/file_tree.h"
#include "testsupport/scripted_server.h"

namespace siltrow::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLongestFirstLine = 4096;

// The port named by the server's first line, "Serving HTTP on 127.0.0.1 port N (...) ...";
// 0 when the line does not name one.
std::uint16_t PortOfFirstLine(const std::string& line) {
  static const std::regex kPort(R"(^Serving HTTP on \S+ port (\d{1,5}) )");
  std::smatch match;
  if (!std::regex_search(line, match, kPort)) return 0;
  unsigned long port = std::stoul(match[1].str());
  return port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

}  // namespace

HttpServer::HttpServer(const std::string& sourceDirectory) {
  std::error_code error;
  fs::copy(sourceDirectory, site_.path(), fs::copy_options::recursive, error);
  if (error) {
    start_failure_ = "cannot copy " + sourceDirectory + ": " + error.message();
    return;
  }
  Start();
}

void HttpServer::Start() {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    start_failure_ = "no pipe";
    return;
  }
  std::string logPath = logs_ / "access.log";
  int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Everything the child needs is made before the fork: after it only exec-safe calls.
  std::vector<std::string> words = {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                    "--directory", site_.path()};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  child_ = ::fork();
  if (child_ == 0) {
    ::dup2(nothing, STDIN_FILENO);
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::dup2(log >= 0 ? log : nothing, STDERR_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  if (log >= 0) ::close(log);
  if (nothing >= 0) ::close(nothing);
  output_ = pipeEnds[0];
  if (child_ < 0) {
    start_failure_ = "no fork";
    return;
  }

  std::string firstLine;
  auto deadline = Clock::now() + std::chrono::milliseconds(kStartMilliseconds);
  while (firstLine.find('\n') == std::string::npos && firstLine.size() < kLongestFirstLine) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    struct pollfd probe = {output_, POLLIN, 0};
    if (::poll(&probe, 1, static_cast<int>(left)) <= 0) continue;
    char bytes[256];
    ssize_t got = ::read(output_, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the server ended before naming its port
    firstLine.append(bytes, static_cast<std::size_t>(got));
  }
  port_ = PortOfFirstLine(firstLine);
  if (port_ == 0) start_failure_ = "no port in \"" + firstLine + "\"; " + AccessLog();
}

HttpServer::~HttpServer() {
  if (child_ > 0) {
    // SIGKILL cannot be caught, so the wait that reaps the child ends.
    ::kill(child_, SIGKILL);
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (output_ >= 0) ::close(output_);
}

std::vector<std::string> HttpServer::Files() const { return FilesOf(SnapshotTree(root())); }

bool HttpServer::Remove(const std::string& relative) const {
  std::error_code error;
  return fs::remove(fs::path(root()) / relative, error);
}

bool HttpServer::SetModified(const std::string& relative, std::int64_t unixSeconds) const {
  return SetFileModified(site_ / relative, unixSeconds);
}

bool HttpServer::WriteServicesFile(const std::string& hostPath) const { return WriteServicesFileFor(port_, hostPath); }

}  // namespace siltrow::testing
