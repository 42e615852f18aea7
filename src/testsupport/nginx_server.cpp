/*
 * Runs a private nginx for a test and judges runs of the program against it. The constructor calls
 * Start up to kStartTries times; each try picks ports, writes the configuration, forks nginx and
 * polls until the ports accept. child_ is positive only while there is a process to stop, and an
 * empty failure_ is what ok() reports as success. RunSiteIni then brackets one program run with
 * directory snapshots and log marks, and EndedAsExpected turns the outcome into a test result.
 */
#include "testsupport/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "testsupport/file_tree.h"
#include "testsupport/program_runner.h"
#include "testsupport/scripted_server.h"

namespace siltrow::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The pause between two looks at the child or its ports, both at the start and at the stop.
constexpr int kProbeIntervalMilliseconds = 20;

// A loopback socket address of `port` on 127.0.0.1 or ::1.
struct LoopbackAddress {
  // Large enough and suitably aligned for either address family; length says how much of it is in
  // use.
  sockaddr_storage storage{};
  socklen_t length = 0;
};
LoopbackAddress Loopback(bool ipv6, std::uint16_t port) {
  LoopbackAddress address;
  if (ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    in6->sin6_port = htons(port);
    address.length = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    in4->sin_family = AF_INET;
    in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in4->sin_port = htons(port);
    address.length = sizeof *in4;
  }
  return address;
}

// A port of the loopback that nobody listens on right now: bound to port 0, read back and
// released for nginx. 0 when no socket could be bound; `reason` then says why.
std::uint16_t FreePort(bool ipv6, std::string& reason) {
  int probe = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    reason = std::string("no socket: ") + std::strerror(errno);
    return 0;
  }
  // Port 0 asks the system to choose. bind makes the choice and getsockname below writes it back
  // into this same address.
  LoopbackAddress address = Loopback(ipv6, 0);
  std::uint16_t port = 0;
  if (::bind(probe, reinterpret_cast<sockaddr*>(&address.storage), address.length) != 0) {
    reason = std::string("cannot bind ") + (ipv6 ? "::1" : "127.0.0.1") + ": " + std::strerror(errno);
  } else if (::getsockname(probe, reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0) {
    reason = std::string("no bound port: ") + std::strerror(errno);
  } else {
    // The socket address holds the port in network byte order.
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port);
  }
  ::close(probe);
  return port;
}

// Whether something accepts connections on the loopback port now.
bool Accepts(bool ipv6, std::uint16_t port) {
  int probe = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  LoopbackAddress address = Loopback(ipv6, port);
  bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address.storage), address.length) == 0;
  ::close(probe);
  return connected;
}

// nginx logs an empty variable as "-".
std::string Logged(const std::string& value) { return value == "-" ? std::string() : value; }

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Reaps the child if it has ended; true then.
bool Reaped(pid_t child) {
  // waitpid with WNOHANG returns 0 while the child still runs, which gives false. ECHILD means
  // there is no such child left to wait for, so it counts as ended too and the polling loops do
  // not wait in vain.
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(child, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  return done == child || (done < 0 && errno == ECHILD);
}

}  // namespace

std::string NginxServer::Binary() {
  // This directory is looked at first because it is often not on an ordinary user's PATH.
  if (Executable("/usr/sbin/nginx")) return "/usr/sbin/nginx";
  const char* path = std::getenv("PATH");
  for (const std::string& directory : SplitLines(path ? path : "", ":")) {
    // An empty PATH entry is passed over; with it the path tried would be "/nginx".
    if (!directory.empty() && Executable(directory + "/nginx")) return directory + "/nginx";
  }
  return {};
}

NginxServer::NginxServer(const NginxOptions& options) {
  if (Binary().empty()) {
    failure_ = "nginx is not installed";
    return;
  }
  std::error_code error;
  // nginx does not create the directory of its logs or the parent of its temporary paths, so both
  // must exist before it starts.
  fs::create_directories(dir_ / "logs", error);
  fs::create_directories(dir_ / "temp", error);
  // Another process may take a port between FreePort and nginx's bind; fresh ports then.
  for (int tries = 0; tries < kStartTries; ++tries) {
    if (Start(options)) return;
    // Only a lost port is worth another try. Any other failure, such as a rejected configuration,
    // would come back the same, and its text stays in failure_.
    if (failure_.find("Address already in use") == std::string::npos) return;
  }
}

NginxServer::~NginxServer() { Stop(); }

bool NginxServer::Start(const NginxOptions& options) {
  // ok() looks at failure_ alone, so the message of an earlier try must not outlive a later
  // success.
  failure_.clear();
  port_ = FreePort(options.ipv6, failure_);
  tls_port_ = 0;
  // The system may hand out the port just let go again: the TLS port must be another one.
  for (int tries = 0; port_ != 0 && options.certificate && (tls_port_ == 0 || tls_port_ == port_) && tries < kStartTries;
       ++tries) {
    tls_port_ = FreePort(options.ipv6, failure_);
  }
  // Reached with equal ports only when every try gave the plain port again, for example 40001 each
  // time.
  if (tls_port_ != 0 && tls_port_ == port_) failure_ = "no second free port";
  if (!failure_.empty()) return false;

  const std::string conf = dir_ / "nginx.conf";
  dir_.Write("nginx.conf", Configuration(options));
  const std::string errorLog = dir_ / "logs/error.log";
  const std::string output = dir_ / "logs/output.log";
  std::error_code ignored;
  // The log is searched for the reason of a failed start. An "Address already in use" left by the
  // previous try would be read as the result of this one.
  fs::remove(errorLog, ignored);

  // Everything the child needs is made before the fork: after it only exec-safe calls.
  std::vector<std::string> words = {Binary(), "-p", dir_.path() + "/", "-c", conf, "-e", errorLog};
  // execv needs a null-terminated array of pointers. They point into the strings of words, which
  // must therefore stay unchanged until the fork.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Close-on-exec drops these descriptors in nginx, while the copies that dup2 makes on 0, 1 and 2
  // do not inherit the flag and stay open.
  int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

  child_ = ::fork();
  // The child either becomes nginx or leaves through _exit, which skips the exit handlers and
  // stream flushing that belong to the test process.
  if (child_ == 0) {
    if (nothing >= 0) ::dup2(nothing, STDIN_FILENO);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // nginx has its own copies by now; the parent's would add up over repeated starts.
  if (nothing >= 0) ::close(nothing);
  if (out >= 0) ::close(out);
  if (child_ < 0) {
    failure_ = "no fork";
    return false;
  }

  auto deadline = Clock::now() + std::chrono::milliseconds(kStartMilliseconds);
  while (Clock::now() < deadline) {
    // Looked at before the ports, so an nginx that gave up is reported at once with its output
    // instead of after the whole wait.
    if (Reaped(child_)) {
      // The process id is free for reuse once reaped, so Stop must not signal it any more.
      child_ = -1;
      failure_ = "nginx ended at its start: " + dir_.Read("logs/output.log") + dir_.Read("logs/error.log");
      return false;
    }
    // Both listeners have to accept, since a test may use the TLS port first.
    if (Accepts(options.ipv6, port_) && (tls_port_ == 0 || Accepts(options.ipv6, tls_port_))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kProbeIntervalMilliseconds));
  }
  // The next try would overwrite child_, and with it the only handle on this process.
  Stop();
  failure_ =
      "nginx did not accept within " + std::to_string(kStartMilliseconds) + " ms: " + dir_.Read("logs/error.log");
  return false;
}

// Uses port_ and tls_port_, so Start must have chosen them before the call.
std::string NginxServer::Configuration(const NginxOptions& options) const {
  const std::string host = options.ipv6 ? "[::1]" : "127.0.0.1";
  std::ostringstream conf;
  // One process in the foreground: the destructor's signal ends all of nginx.
  conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
       << "pid " << (dir_ / "logs/nginx.pid") << ";\n"
       << "events { worker_connections 64; }\n"
       << "http {\n"
       << "  log_format connections '$connection $connection_requests \"$server_name\" \"$request\" $status \"$http_host\" \"$ssl_server_name\"';\n"
       << "  access_log " << (dir_ / "logs/access.log") << " connections;\n";
  // Compiled-in defaults for these paths often lie in system directories that a test's user cannot
  // write, so each kind gets a folder below the test's own directory.
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    conf << "  " << kind << "_temp_path " << (dir_ / "temp/") << kind << ";\n";
  }
  // The configuration includes no mime.types file, so the types the sites serve are listed here.
  conf << "  types { text/html html htm; image/gif gif; image/png png; text/css css; application/javascript js;\n"
       << "          image/svg+xml svg; text/plain txt; }\n"
       << "  default_type application/octet-stream;\n"
       << "  keepalive_timeout 10s;\n";
  // Set at the http level, so the server blocks below share one certificate.
  if (options.certificate) {
    conf << "  ssl_certificate " << options.certificate->certificate << ";\n"
         << "  ssl_certificate_key " << options.certificate->key << ";\n";
  }
  // The || binds tighter than the ?:, so either condition alone turns HTTP/2 on.
  const std::string tlsFlags = options.http2 || SuitesSpeakHttp2() ? " ssl http2" : " ssl";
  for (const NginxSite& site : options.sites) {
    const std::string fallback = site.defaultServer ? " default_server" : "";
    conf << "  server {\n"
         << "    listen " << host << ":" << port_ << fallback << ";\n";
    // The same block listens on both ports, so a site serves the same tree over plain HTTP and
    // TLS.
    if (tls_port_ != 0) conf << "    listen " << host << ":" << tls_port_ << tlsFlags << fallback << ";\n";
    if (!site.serverName.empty()) conf << "    server_name " << site.serverName << ";\n";
    // The directives go in as they are, so they must bring their own semicolons and line breaks.
    conf << "    root " << site.root << ";\n"
         << site.directives << "  }\n";
  }
  conf << "}\n";
  return conf.str();
}

void NginxServer::Stop() {
  // More than a shortcut: kill with -1 would signal every process the user may signal, and with 0
  // the test's own process group. It also makes a second Stop harmless.
  if (child_ <= 0) return;
  ::kill(child_, SIGTERM);
  auto deadline = Clock::now() + std::chrono::milliseconds(kStopMilliseconds);
  while (Clock::now() < deadline) {
    if (Reaped(child_)) {
      child_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kProbeIntervalMilliseconds));
  }
  // SIGKILL cannot be caught, so the wait that reaps the child ends.
  ::kill(child_, SIGKILL);
  int status = 0;
  // Repeats only when a signal interrupted the wait.
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
}

std::vector<NginxAccess> NginxServer::AccessEntries() const {
  static const std::regex kLine(R"re(^(\d+) (\d+) "([^"]*)" "(.*)" (\d{3}) "(.*)" "(.*)"$)re");
  std::vector<NginxAccess> entries;
  for (const std::string& line : SplitLines(AccessLog())) {
    std::smatch match;
    // The whole line must match, which also drops a last line that is only partly written.
    if (!std::regex_match(line, match, kLine)) continue;
    entries.push_back({std::stoull(match[1].str()), std::stoull(match[2].str()), match[3].str(), match[4].str(),
                       std::stoi(match[5].str()), Logged(match[6].str()), Logged(match[7].str())});
  }
  return entries;
}

NginxRun RunSiteIni(const NginxServer& server, const TempDir& dir, const std::vector<std::string>& written) {
  NginxRun done;
  // Written before the first snapshot: the file lies in the same directory and would otherwise
  // count as a change made by the run.
  done.servicesWritten = WriteServicesFileFor(server.port(), dir / "services");
  TreeSnapshot outside = SnapshotTree(dir.path(), written);
  // Both marks are taken before the run, so that earlier runs on the same directory and server are
  // left out of its results.
  std::size_t logMark = dir.Read("site.LOG").size();
  std::size_t accessMark = server.AccessEntries().size();

  ProgramRun run;
  run.arguments = {"site.ini"};
  run.workingDirectory = dir.path();
  run.environment = {{"SILTROW_SERVICES", dir / "services"}, {"SILTROW_WAIT_LIMIT_MS", "10000"}};
  run.timeoutSeconds = 30;
  done.program = RunBinary(run);
  // Entries compare by bytes and modification time, so rewriting a file with identical contents
  // still counts as a change.
  done.outsideUnchanged = SnapshotTree(dir.path(), written) == outside;
  done.log = dir.Read("site.LOG").substr(logMark);
  // nginx writes an access line once it has sent the answer, which may be after the client has
  // read it and ended: the log is read until it stands still for a moment (a second at most).
  std::vector<NginxAccess> all = server.AccessEntries();
  for (int look = 0; look < 20; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<NginxAccess> again = server.AccessEntries();
    // With 5 entries at first, then 7, then 7 again, the second look ends the loop.
    if (again.size() == all.size()) break;
    all = std::move(again);
  }
  // With a mark of 4 and 7 entries, the last three belong to the run. The min keeps the start
  // within the vector.
  done.access.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(accessMark, all.size())), all.end());
  return done;
}

::testing::AssertionResult EndedAsExpected(const NginxRun& run, int exitCode) {
  // The checks go from the earliest cause to the latest, because an exit code says nothing about a
  // program that never started or was stopped.
  if (!run.servicesWritten) return ::testing::AssertionFailure() << "no services table";
  if (!run.program.started) return ::testing::AssertionFailure() << "the program did not start";
  if (run.program.timedOut) return ::testing::AssertionFailure() << "the run was stopped at its time limit";
  if (run.program.exitCode != exitCode) {
    return ::testing::AssertionFailure() << "exit code " << run.program.exitCode << ", not " << exitCode << ":\n"
                                         << run.program.out << run.program.err;
  }
  if (!run.outsideUnchanged) return ::testing::AssertionFailure() << "the run changed something outside its files";
  return ::testing::AssertionSuccess();
}

// The port itself is of no interest; being able to bind one is the answer.
bool LoopbackIpv6Available(std::string& reason) { return FreePort(true, reason) != 0; }

}  // namespace siltrow::testing
