/*
 * Serves a private copy of a directory with Python's http.server and lets tests alter that copy.
 * The constructor copies the tree, then Start launches the child and takes the port from its first
 * output line. Port 0 means not running, which is what ok() tests. The file methods act on the
 * copied tree directly, so the server process takes no part in them.
 */
#include "testsupport/http_server.h"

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
  // The space after the digits proves that the number is complete. Five digits at most keep stoul
  // in range, and values such as 70000 are turned away below.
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
  // Port "0" lets the system pick a free one, and "-u" sends the line that names it through the
  // pipe without delay.
  const std::vector<std::string> words = {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                          "--directory", site_.path()};
  if (!child_.Start(words, logs_ / "access.log", start_failure_)) return;
  std::string firstLine;
  auto lineEnded = [](const std::string& text) { return text.find('\n') != std::string::npos; };
  // The result is not needed: text without a complete port yields 0 on the next line.
  child_.ReadUntil(lineEnded, kLongestFirstLine, kStartMilliseconds, firstLine);
  port_ = PortOfFirstLine(firstLine);
  // The log receives the child's stderr, so Python's own error message becomes part of the reason.
  if (port_ == 0) start_failure_ = "no port in \"" + firstLine + "\"; " + AccessLog();
}

HttpServer::~HttpServer() = default;

std::vector<std::string> HttpServer::Files() const { return FilesOf(SnapshotTree(root())); }

bool HttpServer::Remove(const std::string& relative) const {
  std::error_code error;
  // False also when there was no such file.
  return fs::remove(fs::path(root()) / relative, error);
}

bool HttpServer::SetModified(const std::string& relative, std::int64_t unixSeconds) const {
  return SetFileModified(site_ / relative, unixSeconds);
}

bool HttpServer::WriteServicesFile(const std::string& hostPath) const { return WriteServicesFileFor(port_, hostPath); }

}  // namespace siltrow::testing
