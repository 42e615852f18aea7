// End-to-end runs of the built binary that are halted by Q while every connection waits on a
// server that accepts and never answers: no attempt starts after the Q, whatever the number of
// connections, so the halt takes at most the wait in hand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/program_runner.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

using testing::ProgramResult;
using testing::ProgramRun;

// A server on 127.0.0.1 that answers the request for "/index.htm" with `index` and holds every
// other connection open without a byte in answer, counting the requests it holds. Each wait of
// its thread is bounded, and the destructor ends it.
class HoldingServer {
 public:
  explicit HoldingServer(std::string index) : index_(std::move(index)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 128) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HoldingServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const Held& held : held_) ::close(held.fd);
    if (listener_ >= 0) ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  // The requests held so far (one per connection that asked for anything but the index).
  int HeldRequests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return held_requests_;
  }

 private:
  struct Held {
    int fd;
    std::string request;
    bool counted = false;
  };

  void Serve() {
    while (!stop_) {
      std::vector<pollfd> watch{{listener_, POLLIN, 0}};
      for (const Held& held : held_) watch.push_back({held.fd, POLLIN, 0});
      if (::poll(watch.data(), watch.size(), 20) <= 0) continue;
      if (watch[0].revents & POLLIN) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) held_.push_back(Held{fd, {}});
      }
      for (std::size_t i = 1; i < watch.size(); ++i) {
        if (watch[i].revents == 0) continue;
        Held& held = held_[i - 1];
        char bytes[4096];
        ssize_t got = ::read(held.fd, bytes, sizeof bytes);
        if (got <= 0) {
          // The client gave up: its side is closed, and so is ours.
          ::close(held.fd);
          held.fd = -1;
          continue;
        }
        held.request.append(bytes, static_cast<std::size_t>(got));
        if (held.counted || held.request.find("\r\n\r\n") == std::string::npos) continue;
        held.counted = true;
        if (held.request.starts_with("GET /index.htm ")) {
          std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(index_.size()) + "\r\n\r\n" + index_;
          [[maybe_unused]] ssize_t sent = ::write(held.fd, answer.data(), answer.size());
          ::close(held.fd);
          held.fd = -1;
        } else {
          std::lock_guard<std::mutex> hold(mutex_);
          ++held_requests_;
        }
      }
      std::erase_if(held_, [](const Held& held) { return held.fd < 0; });
    }
  }

  std::string index_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<Held> held_;  // the server thread's own
  mutable std::mutex mutex_;
  int held_requests_ = 0;  // guarded by mutex_
};

TEST(HaltTest, QWithEveryConnectionWaitingStartsNoFurtherAttempt) {
  constexpr int kPages = 16;
  std::string index = "<HTML>";
  for (int n = 1; n <= kPages; ++n) index += "<A HREF=\"p" + std::to_string(n) + ".htm\">p</A>";
  HoldingServer server(index + "</HTML>");
  ASSERT_NE(server.port(), 0);
  testing::TempDir dir;
  for (int connections : {1, kPages}) {
    SCOPED_TRACE(connections);
    const std::string mirror = "mirror" + std::to_string(connections);
    dir.Write("site.ini", testing::IniText({"Connections=" + std::to_string(connections),
                                            "Address=127.0.0.1:" + std::to_string(server.port()),
                                            "GrabStart=/index.htm", "MirrorPath=" + mirror, "MaxTries=3",
                                            "MaxConnect=3"}));
    const int before = server.HeldRequests();
    ProgramRun run;
    run.arguments = {"site.ini"};
    run.workingDirectory = dir.path();
    // Each wait for the silent server lasts three seconds; Q comes after one, while the first
    // ones are in hand, with room on either side for a slow start (sanitizers, a busy machine).
    run.environment = {{"SILTROW_WAIT_LIMIT_MS", "3000"}};
    run.stdinBytes = "Q";
    run.stdinDelayMilliseconds = 1000;
    ProgramResult result = testing::RunBinary(run);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Siltrow Halted."), std::string::npos) << result.out;
    // Only the attempts in hand when Q came were made: one per connection. Without the Q,
    // each page would be asked four times in each of four passes.
    EXPECT_LE(server.HeldRequests() - before, connections);
    EXPECT_GE(server.HeldRequests() - before, 1);
  }
}

}  // namespace
}  // namespace siltrow
