// POSIX realisation of the sockets: errno is read here and nowhere else above the host layer.
// Waits block in poll, so no wait of the program costs CPU.
#include "host/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/clock.h"
#include "host/files.h"
#include "host/signals.h"
#include "host/socket_wait.h"
#include "support/server_address.h"

namespace siltrow::host {
namespace {

// /etc/services is some 13 KiB; a file beyond this is no services table.
constexpr std::size_t kServicesFileLimit = 4 * 1024 * 1024;


// Splits off the next blank-separated word of `rest`; empty when none is left.
std::string_view NextWord(std::string_view& rest) {
  std::size_t start = 0;
  while (start < rest.size() && IsBlankTabOrLineEnd(rest[start])) ++start;
  std::size_t end = start;
  while (end < rest.size() && !IsBlankTabOrLineEnd(rest[end])) ++end;
  std::string_view word = rest.substr(start, end - start);
  // The separator that ended the word stays in `rest`, and the skipping loop of the next call
  // passes over it. At the end of the text both positions equal the size, so the word comes out
  // empty and `rest` is used up, which is what ends the callers' loops.
  rest.remove_prefix(end);
  return word;
}

// One line of a services table: "name port/protocol [alias ...] [# comment]".
std::optional<std::uint16_t> MatchServiceLine(std::string_view line, std::string_view name,
                                              std::string_view protocol) {
  // The comment goes first, so a name behind '#' cannot match as an alias, and a line that is all
  // comment yields an empty official name and is dropped below.
  std::size_t comment = line.find('#');
  if (comment != std::string_view::npos) line = line.substr(0, comment);
  std::string_view official = NextWord(line);
  std::string_view portAndProtocol = NextWord(line);
  std::size_t slash = portAndProtocol.find('/');
  if (official.empty() || slash == std::string_view::npos) return std::nullopt;
  if (portAndProtocol.substr(slash + 1) != protocol) return std::nullopt;
  bool named = official == name;
  // An official name that already matches keeps this loop from running; otherwise it ends at the
  // first matching alias or at the empty word after the last one.
  for (std::string_view alias = NextWord(line); !named && !alias.empty(); alias = NextWord(line)) {
    named = alias == name;
  }
  if (!named) return std::nullopt;
  // The port is parsed only for a line that matches. If it is no valid port, as in "99999/tcp",
  // the result is the same nullopt as for a line without a match, so the caller goes on to later
  // lines.
  return ParsePortNumber(portAndProtocol.substr(0, slash));
}

std::optional<std::uint16_t> LookUpInServicesFile(const char* path, std::string_view name,
                                                  std::string_view protocol) {
  Result<std::string> table = ReadWholeFile(path, kServicesFileLimit);
  if (!table.ok()) return std::nullopt;
  std::string_view rest = table.value();
  while (!rest.empty()) {
    // A last line without a newline gives npos: substr then takes all that is left and the whole
    // of `rest` is removed. Otherwise `end + 1` steps over the newline too, so each round shortens
    // `rest` and the loop ends.
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (std::optional<std::uint16_t> port = MatchServiceLine(line, name, protocol)) return port;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> LookUpInDatabase(const std::string& name, const std::string& protocol) {
  struct servent entry;
  struct servent* found = nullptr;
  // The strings of the entry are stored in this buffer. Only the port number leaves the function,
  // so nothing points into it after the return. An entry too large for it makes the call return an
  // error, which counts as not found.
  char scratch[4096];
  if (::getservbyname_r(name.c_str(), protocol.c_str(), &entry, scratch, sizeof scratch, &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  // s_port is an int that holds a 16-bit number in network order, hence the narrowing before the
  // swap.
  return ntohs(static_cast<std::uint16_t>(found->s_port));
}

// The C calls below stop at the first NUL, so a name such as "http" followed by NUL and more text
// would be looked up as plain "http". Callers reject such text beforehand.
bool HoldsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The file that answered a look-up, and how it was then: a table that has not changed since is
// not read again, so a run reads it once and not once per document.
struct ServicesCacheEntry {
  std::string path;
  std::string name;
  std::string protocol;
  struct stat file {};
  // nullopt is remembered as well, so a service the table lacks does not cause a new read each
  // time.
  std::optional<std::uint16_t> port;
};

// The inode catches a table replaced by renaming another file over it; size and modification time,
// to the nanosecond, catch one rewritten in place.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::optional<std::uint16_t> CachedLookUp(const char* path, std::string_view name, std::string_view protocol,
                                          std::optional<std::uint16_t> (*lookUp)(const char*, std::string_view,
                                                                                 std::string_view)) {
  static std::optional<ServicesCacheEntry> cache;
  struct stat now {};
  // The file is examined before it is read. If it changes in between, the entry holds the older
  // state and the next call reads again; the other order could pair an old answer with the new
  // state. Where stat fails, the look-up still runs but its answer is not kept.
  bool known = ::stat(path, &now) == 0;
  if (known && cache && cache->path == path && cache->name == name && cache->protocol == protocol &&
      SameFile(cache->file, now)) {
    return cache->port;
  }
  std::optional<std::uint16_t> port = lookUp(path, name, protocol);
  if (known) cache = ServicesCacheEntry{path, std::string(name), std::string(protocol), now, port};
  return port;
}

// The path goes unused because getservbyname_r finds its own sources; the parameter is there to
// fit the function pointer of CachedLookUp, which watches that path for changes.
std::optional<std::uint16_t> LookUpInHostDatabase(const char*, std::string_view name, std::string_view protocol) {
  std::string wanted(name);
  std::string protocolName(protocol);
  if (std::optional<std::uint16_t> port = LookUpInDatabase(wanted, protocolName)) return port;
  if (name == "www-http") return LookUpInDatabase("http", protocolName);
  return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> LookUpServicePort(std::string_view name, std::string_view protocol) {
  if (name.empty() || HoldsNul(name) || HoldsNul(protocol)) return std::nullopt;
  // A variable that is set but empty still counts as set, so the host's database is not asked
  // then.
  if (const char* table = std::getenv(kServicesVariable)) return CachedLookUp(table, name, protocol, LookUpInServicesFile);
  return CachedLookUp("/etc/services", name, protocol, LookUpInHostDatabase);
}

Result<std::uint32_t> LookUpHostAddress(std::string_view name) {
  if (name.empty() || HoldsNul(name)) return CallFailure("getaddrinfo", "no such host name");
  // A dotted address needs no resolver, and no file it would read.
  std::string text(name);
  struct in_addr numeric {};
  if (::inet_pton(AF_INET, text.c_str(), &numeric) == 1) return ntohl(numeric.s_addr);
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  std::string host(name);
  int failed = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (failed != 0 || found == nullptr) return ResolverFailure(failed);
  std::optional<std::uint32_t> address;
  if (found->ai_family == AF_INET && found->ai_addr != nullptr) {
    struct sockaddr_in inet;
    // The address is copied out before freeaddrinfo releases the list it lives in.
    std::memcpy(&inet, found->ai_addr, sizeof inet);
    address = ntohl(inet.sin_addr.s_addr);
  }
  ::freeaddrinfo(found);
  if (!address) return CallFailure("getaddrinfo", "no IPv4 address");
  return *address;
}

Result<Socket> OpenStreamSocket() {
  int made = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (made < 0) return CallFailure("socket", std::strerror(errno));
  return made;
}

Status ConnectSocket(Socket socket, const Ipv4Endpoint& endpoint, int timeoutMilliseconds) {
  struct sockaddr_in server {};
  server.sin_family = AF_INET;
  server.sin_port = htons(endpoint.port);
  server.sin_addr.s_addr = htonl(endpoint.address);
  // ConnectWithin returns the error number itself, 0 for success, so the text is made from that
  // value and not from errno.
  int error = ConnectWithin(socket, reinterpret_cast<const struct sockaddr*>(&server), sizeof server,
                            timeoutMilliseconds);
  if (error != 0) return CallFailure("connect", std::strerror(error));
  return {};
}

bool SendAll(Socket socket, std::string_view first, std::string_view second) {
  struct iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                           {const_cast<char*>(second.data()), second.size()}};
  struct msghdr message {};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  std::size_t remaining = first.size() + second.size();
  while (remaining > 0) {
    // Without MSG_NOSIGNAL a send to a closed connection would raise SIGPIPE, which ends the
    // process by default; with it the call fails with EPIPE.
    ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    remaining -= static_cast<std::size_t>(sent);
    std::size_t advance = static_cast<std::size_t>(sent);
    // A short send may stop inside either part, so the sent bytes are taken off part by part. With
    // parts of 18 and 2 bytes and 19 sent, the first round takes 18 and moves to the second part,
    // the next takes 1, and one byte remains for the following sendmsg. An empty part is passed
    // over with a take of 0.
    while (advance > 0 && message.msg_iovlen > 0) {
      struct iovec& part = message.msg_iov[0];
      std::size_t take = advance < part.iov_len ? advance : part.iov_len;
      part.iov_base = static_cast<char*>(part.iov_base) + take;
      part.iov_len -= take;
      advance -= take;
      if (part.iov_len == 0) {
        ++message.msg_iov;
        --message.msg_iovlen;
      }
    }
  }
  return true;
}

Readiness WaitReadable(Socket socket, int timeoutMilliseconds) {
  short revents = 0;
  int ready = PollUntil(socket, POLLIN, DeadlineAfter(timeoutMilliseconds), revents);
  // Only POLLNVAL, a descriptor that is not open, counts as failure here. A hang-up or pending
  // error is reported as readable, and the receive that follows then tells which it was.
  if (ready < 0 || (ready > 0 && (revents & POLLNVAL))) return Readiness::kFailed;
  return ready > 0 ? Readiness::kReadable : Readiness::kTimedOut;
}

std::int64_t ReceiveBytes(Socket socket, void* buffer, std::int64_t capacity) {
  // A recv of zero bytes would return 0, which callers take for the peer's close.
  if (capacity <= 0) return -1;
  for (;;) {
    ssize_t got = ::recv(socket, buffer, static_cast<std::size_t>(capacity), 0);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

void CloseSocket(Socket socket) {
  // kNoSocket is negative, so a socket that was never opened may be passed here.
  if (socket >= 0) ::close(socket);
}

std::optional<IpAddress> PeerAddress(Socket socket) {
  sockaddr_storage peer{};
  socklen_t size = sizeof(peer);
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return std::nullopt;
  IpAddress address;
  if (peer.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
    std::memcpy(address.bytes.data(), &v4->sin_addr, 4);
    return address;
  }
  if (peer.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    address.ipv6 = true;
    std::memcpy(address.bytes.data(), &v6->sin6_addr, 16);
    return address;
  }
  return std::nullopt;
}

}  // namespace siltrow::host
