// A real web server for end-to-end tests: a copy of a directory tree served by python3's
// http.server on a free port of 127.0.0.1, run as a child process that the destructor kills
// and reaps. Tests change, remove and re-date the served files between runs of the program and
// point SILTROW_SERVICES at its services file. Callers: the real-server tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

namespace siltrow::testing {

// The example site of the repository.
inline const std::string kExampleSite = std::string(SILTROW_SOURCE_DIR) + "/examples/site";

class HttpServer {
 public:
  // Copies `sourceDirectory` and starts the server on it; waits at most kStartMilliseconds
  // for the server to name its port. ok() tells whether it runs.
  explicit HttpServer(const std::string& sourceDirectory = kExampleSite);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  // Why the server did not start: what it wrote before it ended or the wait ran out.
  const std::string& startFailure() const { return start_failure_; }

  // The served tree (host path) and its regular files as paths relative to it, sorted.
  const std::string& root() const { return site_.path(); }
  std::vector<std::string> Files() const;
  std::string Read(const std::string& relative) const { return site_.Read(relative); }
  // Replaces a served file's bytes, deletes a served file, or sets its modification time
  // (seconds since 1970, UTC), which the server sends as Last-Modified and compares
  // If-Modified-Since with, in whole seconds.
  void Write(const std::string& relative, const std::string& bytes) const { site_.Write(relative, bytes); }
  bool Remove(const std::string& relative) const;
  bool SetModified(const std::string& relative, std::int64_t unixSeconds) const;

  // The server's access log so far: one line per request, as the server wrote it.
  std::string AccessLog() const { return logs_.Read("access.log"); }

  // Writes a services file (host path) that maps www-http to the server's port; false when
  // it cannot be written.
  bool WriteServicesFile(const std::string& hostPath) const;

  static constexpr int kStartMilliseconds = 10000;

 private:
  void Start();

  TempDir site_;
  TempDir logs_;
  ChildProcess child_;  // its stdout into a pipe, its stderr into the access log
  std::uint16_t port_ = 0;
  std::string start_failure_;
};

}  // namespace siltrow::testing
