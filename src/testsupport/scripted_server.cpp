/*
 * Plays a server on the loopback whose every answer is a list of steps: bytes, filler, pauses,
 * silence, a reset or a close. A test builds such lists by chained calls and registers them for a
 * target, for the next connection or for whatever else is asked. One thread accepts connections
 * and serves them one after another: ServeRequest records the request, picks the response and
 * carries out its steps. The test and that thread share the answers, the recorded requests and the
 * counters under mutex_.
 */
#include "testsupport/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>

#include "host/net.h"

namespace siltrow::testing {
namespace {

// The longest single wait for a connection or for request bytes, so that a stop is noticed soon.
constexpr int kSliceMilliseconds = 20;
// Ends the reading of a request that never sends its blank line. The size is tested before each
// read of up to 4096 bytes, so a recorded request can be up to 4095 bytes longer.
constexpr std::size_t kLongestRequest = 64 * 1024;
constexpr std::size_t kAlphabet = 26;
// The filler pattern, long enough to send in pieces of about a mebibyte from any phase.
constexpr std::size_t kFillerPieceSize = 1024 * 1024;
// With 4096 bytes a round, at most 262144 bytes are drained before a close.
constexpr int kDrainRounds = 64;

using Clock = std::chrono::steady_clock;

Clock::time_point After(int milliseconds) { return Clock::now() + std::chrono::milliseconds(milliseconds); }

// Built once, on first use. The 26 extra letters let a full piece start at any letter of the
// alphabet without running past the end.
const std::string& FillerPattern() {
  static const std::string pattern = FillerBytes(kFillerPieceSize + kAlphabet);
  return pattern;
}

bool SendAllBytes(int connection, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a client that went away into an error here instead of a SIGPIPE for the
    // whole test. A send may take only part, hence the loop.
    ssize_t sent = ::send(connection, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// The request asks for its connection to be kept: a "Connection: keep-alive" line, any case.
bool AsksToKeepAlive(std::string request) {
  // tolower is undefined for negative values, which a plain char above 127 can have. The request
  // is a copy, so the recorded one keeps its case.
  for (char& c : request) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading line feed ties the match to the start of a line, so "Proxy-Connection: keep-alive"
  // does not count.
  return request.find("\nconnection: keep-alive\r\n") != std::string::npos;
}

// Bare line feeds count too, so a request with simple line ends does not wait for the deadline.
bool EndsRequest(const std::string& bytes) {
  return bytes.find("\r\n\r\n") != std::string::npos || bytes.find("\n\n") != std::string::npos;
}

// In "GET /a.htm HTTP/1.0" the spaces are at 3 and 10, which gives the 6 characters "/a.htm".
// Without a second space the rest of the line is taken, without a first the target is empty.
std::string TargetOf(const std::string& request) {
  std::string firstLine = request.substr(0, request.find('\n'));
  std::size_t start = firstLine.find(' ');
  if (start == std::string::npos) return {};
  std::size_t end = firstLine.find(' ', start + 1);
  return firstLine.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

}  // namespace

ScriptedResponse& ScriptedResponse::Send(std::string bytes) {
  Step step;
  step.kind = Step::Kind::kSend;
  step.bytes = std::move(bytes);
  steps_.push_back(std::move(step));
  return *this;
}

ScriptedResponse& ScriptedResponse::SendInPieces(std::string_view bytes, std::size_t pieceSize,
                                                 int pauseMilliseconds) {
  // A size of 0 would never move the loop forward, so it is taken as 1.
  pieceSize = std::max<std::size_t>(pieceSize, 1);
  for (std::size_t at = 0; at < bytes.size(); at += pieceSize) {
    // Pauses lie only between pieces: 10 bytes in pieces of 4 become 4, pause, 4, pause, 2.
    if (at > 0) Pause(pauseMilliseconds);
    Send(std::string(bytes.substr(at, pieceSize)));
  }
  return *this;
}

// Stores only the count; the bytes come from the shared pattern while sending, so a huge body
// takes no memory of its own.
ScriptedResponse& ScriptedResponse::SendFiller(std::uint64_t count) {
  Step step;
  step.kind = Step::Kind::kFiller;
  step.count = count;
  steps_.push_back(std::move(step));
  return *this;
}

ScriptedResponse& ScriptedResponse::Pause(int milliseconds) {
  Step step;
  step.kind = Step::Kind::kPause;
  step.milliseconds = milliseconds;
  steps_.push_back(std::move(step));
  return *this;
}

ScriptedResponse& ScriptedResponse::Silence(int milliseconds) {
  Step step;
  step.kind = Step::Kind::kSilence;
  step.milliseconds = milliseconds;
  steps_.push_back(std::move(step));
  return *this;
}

ScriptedResponse& ScriptedResponse::Reset() {
  steps_.push_back(Step{Step::Kind::kReset, {}, 0, 0});
  return *this;
}

ScriptedResponse& ScriptedResponse::Close() {
  steps_.push_back(Step{Step::Kind::kClose, {}, 0, 0});
  return *this;
}

// Has an effect only on a response queued by AnswerNextConnection; the others need the request to
// find their target.
ScriptedResponse& ScriptedResponse::WithoutReadingRequest() {
  reads_request_ = false;
  return *this;
}

// Adds no header of its own: a Content-Length is sent only when it is among `headerLines`.
std::string HttpResponse(std::string_view statusLine, const std::vector<std::string>& headerLines,
                         std::string_view body) {
  std::string bytes(statusLine);
  bytes += "\r\n";
  for (const std::string& line : headerLines) bytes += line + "\r\n";
  bytes += "\r\n";
  bytes += body;
  return bytes;
}

ScriptedResponse Respond(std::string_view statusLine, const std::vector<std::string>& headerLines,
                         std::string_view body) {
  return ScriptedResponse().Send(HttpResponse(statusLine, headerLines, body));
}

ScriptedResponse CloseAtOnce() { return ScriptedResponse().WithoutReadingRequest().Close(); }

std::string FillerBytes(std::uint64_t count) {
  std::string bytes(count, '\0');
  // Each byte follows from its position: 0 is 'A', 25 is 'Z', 26 is 'A' again, so a receiver can
  // check any part of a body.
  for (std::uint64_t i = 0; i < count; ++i) bytes[i] = static_cast<char>('A' + i % kAlphabet);
  return bytes;
}

ScriptedServer::ScriptedServer() : others_(Respond("HTTP/1.0 404 Not Found")) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return;
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one; getsockname below reports which.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return;
  }
  listener_ = listener;
  port_ = ntohs(address.sin_port);
  // Started last, as Serve uses the listener. The socket already listens, so a client may connect
  // as soon as the constructor returns.
  thread_ = std::thread([this] { Serve(); });
}

// The thread has to end before the listener is closed, because Serve polls it until it sees the
// stop.
ScriptedServer::~ScriptedServer() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

void ScriptedServer::Answer(const std::string& target, std::vector<ScriptedResponse> responses) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[target] = std::move(responses);
  // Starts the count again, so new responses for a known target begin with their first.
  answered_[target] = 0;
}

void ScriptedServer::Answer(const std::string& target, ScriptedResponse response) {
  Answer(target, std::vector<ScriptedResponse>{std::move(response)});
}

// Each call adds one response for one connection, used in the order of the calls and ahead of
// those set by target.
void ScriptedServer::AnswerNextConnection(ScriptedResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  next_connections_.push_back(std::move(response));
}

void ScriptedServer::AnswerOthers(ScriptedResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  others_ = std::move(response);
}

std::vector<std::string> ScriptedServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t ScriptedServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

void ScriptedServer::KeepConnectionsAlive() { keep_alive_ = true; }

// Counts responses, not connections, and includes those finished before the call. False means that
// the time ran out first.
bool ScriptedServer::WaitForServed(std::size_t count, int timeoutMilliseconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return served_changed_.wait_until(lock, After(timeoutMilliseconds), [&] { return served_ >= count; });
}

std::string ServicesLineFor(std::uint16_t port) { return "www-http\t" + std::to_string(port) + "/tcp\n"; }

bool WriteServicesFileFor(std::uint16_t port, const std::string& hostPath) {
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out << ServicesLineFor(port);
  return static_cast<bool>(out);
}

std::string ScriptedServer::ServicesLine() const { return ServicesLineFor(port_); }

bool ScriptedServer::WriteServicesFile(const std::string& hostPath) const {
  return WriteServicesFileFor(port_, hostPath);
}

void ScriptedServer::Serve() {
  while (!Stopping()) {
    struct pollfd probe = {listener_, POLLIN, 0};
    // A time-out and an error both lead back to the check for the stop.
    if (::poll(&probe, 1, kSliceMilliseconds) <= 0) continue;
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // Without this the system may hold back small pieces and join them, and the client would not
    // see the pieces that the script sends.
    int on = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++accepted_;
    }
    ServeConnection(connection);
  }
}

bool ScriptedServer::TakeNextConnectionResponse(ScriptedResponse& response) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (next_connections_.empty()) return false;
  response = std::move(next_connections_.front());
  next_connections_.pop_front();
  return true;
}

// The last response repeats: with two of them the first three requests use index 0, 1 and min(2,
// 1) = 1. The copy is made under the lock, so a later Answer cannot change it while it is being
// sent.
ScriptedResponse ScriptedServer::ResponseFor(const std::string& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = answers_.find(target);
  if (found == answers_.end() || found->second.empty()) return others_;
  std::size_t& used = answered_[target];
  const ScriptedResponse& chosen = found->second[std::min(used, found->second.size() - 1)];
  ++used;
  return chosen;
}

void ScriptedServer::ServeConnection(int connection) {
  // One round per request: more than one only when connections are kept alive.
  for (bool first = true;; first = false) {
    if (!ServeRequest(connection, first)) return;
  }
}

// Returns true when the connection stays open for another request; on false it has already been
// closed here.
bool ScriptedServer::ServeRequest(int connection, bool first) {
  std::size_t index;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The entry exists before the first byte arrives, so a client that connects and sends nothing
    // still shows up as an empty request.
    index = requests_.size();
    requests_.emplace_back();
  }
  enum class Read { kGot, kNothing, kEnded };
  // Reads what is there, waiting up to `milliseconds` for the first byte; kEnded once the
  // client has closed or the connection failed.
  auto readSome = [&](int milliseconds) {
    struct pollfd probe = {connection, POLLIN, 0};
    if (::poll(&probe, 1, milliseconds) <= 0) return Read::kNothing;
    char chunk[4096];
    // MSG_DONTWAIT keeps the thread from blocking should the data that poll reported be gone.
    ssize_t got = ::recv(connection, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return Read::kNothing;
    if (got <= 0) return Read::kEnded;
    std::lock_guard<std::mutex> lock(mutex_);
    requests_[index].append(chunk, static_cast<std::size_t>(got));
    return Read::kGot;
  };
  auto recorded = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_[index];
  };
  // An orderly close after draining what the client sent, so that the close is a FIN.
  auto closeOrderly = [&] {
    // Closing with unread bytes makes the system send a reset, which can cost the client the end
    // of the response.
    for (int round = 0; round < kDrainRounds && readSome(0) == Read::kGot; ++round) {
    }
    ::close(connection);
  };
  auto served = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    ++served_;
    served_changed_.notify_all();
  };

  ScriptedResponse response;
  // `first` is tested before the queue is touched, so a later request on a kept connection leaves
  // the queued response for the next connection.
  bool scriptedForConnection = first && TakeNextConnectionResponse(response);
  if (!scriptedForConnection || response.reads_request()) {
    Clock::time_point deadline = After(ScriptedResponse::kRequestWaitMilliseconds);
    // However the wait ends, by a blank line, the size limit, the deadline, the client's close or
    // a stop, what has arrived so far is answered.
    while (!Stopping() && Clock::now() < deadline && !EndsRequest(recorded()) &&
           recorded().size() < kLongestRequest && readSome(kSliceMilliseconds) != Read::kEnded) {
    }
  }
  if (!first && recorded().empty()) {
    // The client kept the connection and then closed it without another request.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Takes back the entry reserved above, so that a kept connection which ends does not count
      // as a request.
      requests_.pop_back();
    }
    ::close(connection);
    return false;
  }
  if (!scriptedForConnection) response = ResponseFor(TargetOf(recorded()));

  for (const ScriptedResponse::Step& step : response.steps()) {
    using Kind = ScriptedResponse::Step::Kind;
    bool going = true;
    switch (step.kind) {
      case Kind::kSend:
        going = SendAllBytes(connection, step.bytes.data(), step.bytes.size());
        break;
      case Kind::kFiller: {
        const std::string& pattern = FillerPattern();
        for (std::uint64_t sent = 0; going && sent < step.count && !Stopping();) {
          // Continues the alphabet across pieces: after the first 1048576 bytes the phase is 22,
          // so the next piece starts with 'W'.
          std::size_t phase = static_cast<std::size_t>(sent % kAlphabet);
          std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(step.count - sent, kFillerPieceSize));
          going = SendAllBytes(connection, pattern.data() + phase, size);
          sent += size;
        }
        break;
      }
      case Kind::kPause: {
        Clock::time_point end = After(step.milliseconds);
        // Does not read, so a client that leaves during a pause is noticed only by a later step.
        while (!Stopping() && Clock::now() < end) {
          std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kSliceMilliseconds, step.milliseconds)));
        }
        break;
      }
      case Kind::kSilence: {
        // Unlike a pause this reads on: further bytes join the recorded request, and the client's
        // close ends the response early.
        Clock::time_point end = After(step.milliseconds);
        while (going && !Stopping() && Clock::now() < end) going = readSome(kSliceMilliseconds) != Read::kEnded;
        break;
      }
      case Kind::kReset: {
        // Lingering for 0 seconds makes close drop unsent data and send a reset instead of an
        // orderly end.
        struct linger abort = {1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(connection);
        served();
        return false;
      }
      case Kind::kClose:
        closeOrderly();
        served();
        return false;
    }
    // A failed send or a client that left skips the remaining steps, yet the response still counts
    // as served below.
    if (!going) break;
  }
  served();
  // Kept only if the test allowed it, the client asked for it and the response was chosen by
  // target; a response queued for a connection always ends it.
  if (keep_alive_ && !scriptedForConnection && !Stopping() && AsksToKeepAlive(recorded())) return true;
  closeOrderly();
  return false;
}

// Points the services variable of the whole process to the server's file until the destructor.
// Nested objects must end in reverse order, or an older value comes back too soon.
ScopedServices::ScopedServices(const ScriptedServer& server, const std::string& hostPath) {
  if (const char* previous = ::getenv(host::kServicesVariable)) {
    // A separate flag, because a variable set to an empty text must come back as empty and not be
    // removed.
    had_previous_ = true;
    previous_ = previous;
  }
  server.WriteServicesFile(hostPath);
  ::setenv(host::kServicesVariable, hostPath.c_str(), 1);
}

ScopedServices::~ScopedServices() {
  if (had_previous_) {
    ::setenv(host::kServicesVariable, previous_.c_str(), 1);
  } else {
    ::unsetenv(host::kServicesVariable);
  }
}

}  // namespace siltrow::testing
