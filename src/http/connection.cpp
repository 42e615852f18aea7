// One receive buffer for the whole program, shared by the header reader and the body copy, and
// waits that end on whichever comes first: readiness, the wall-clock timer of 300 tenths, or
// the same span on the monotonic clock (so that a jump of the wall clock cannot stretch them).
#include "http/connection.h"

#include <algorithm>

#include "host/clock.h"
#include "support/timer.h"

namespace siltrow {
namespace {

constexpr std::string_view kProtocol = "tcp";
constexpr std::string_view kLineEnd = "\r\n";
constexpr int kMillisecondsPerTenth = 100;
// The wall-clock timer is looked at between slices of a wait, at least this often.
constexpr std::int64_t kWaitSliceMilliseconds = 1000;
// ReceivePos of an empty buffer: one past its end, so that nothing counts as unread.
constexpr std::int32_t kEmptyReceivePos = kReceiveBufferSize + 1;
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';

std::int16_t connection_status = kConnectionOpen;
std::int32_t wait_limit_tenths = kWaitLimitTenths;

alignas(4096) char receive_buffer[kReceiveBufferSize];
std::int32_t receive_pos = kEmptyReceivePos;
std::int32_t receive_count = 0;

int WaitLimitMilliseconds() { return wait_limit_tenths * kMillisecondsPerTenth; }

}  // namespace

std::int16_t ConnectionStatus() { return connection_status; }

void ReplaceWaitLimit(std::int32_t tenths) { wait_limit_tenths = tenths > 0 ? tenths : kWaitLimitTenths; }

std::int32_t ReceivePos() { return receive_pos; }
std::int32_t ReceiveCount() { return receive_count; }

void ResetReceiveBuffer() {
  receive_pos = kEmptyReceivePos;
  receive_count = 0;
}

std::string_view TakeUnreadBytes(std::int64_t limit) {
  if (receive_pos >= receive_count || limit <= 0) return {};
  std::int32_t take = static_cast<std::int32_t>(std::min<std::int64_t>(receive_count - receive_pos, limit));
  std::string_view bytes(receive_buffer + receive_pos, static_cast<std::size_t>(take));
  receive_pos += take;
  return bytes;
}

void OpenConnection(Socket& socket, ServerAddress& server, const Str255& hostName, const Str255& serviceName) {
  connection_status = kConnectionFailed;
  socket = kNoSocket;
  if (!host::SocketsStartUp()) return;
  socket = host::OpenStreamSocket();
  if (socket == kNoSocket) return;
  std::optional<std::uint16_t> port = host::LookUpServicePort(serviceName, kProtocol);
  std::optional<std::uint32_t> address = port ? host::LookUpHostAddress(hostName) : std::nullopt;
  if (!address) {
    CloseConnection(socket);
    return;
  }
  server.address = *address;
  server.port = *port;
  connection_status = kConnectionOpen;
}

void ConnectToServer(Socket socket, const ServerAddress& server) {
  host::ConnectSocket(socket, server, WaitLimitMilliseconds());
}

void SendLine(Socket socket, std::string_view text) { host::SendAll(socket, text, kLineEnd); }

void AwaitAnswer(Socket socket, int milliseconds) { host::WaitReadable(socket, milliseconds); }

ReceiveResult WaitAndReceive(Socket socket, char* buffer, std::int32_t capacity, std::int32_t& count) {
  count = 0;
  Timer timer;
  StartTimer(wait_limit_tenths, timer);
  std::int64_t deadline = host::MonotonicMilliseconds() + WaitLimitMilliseconds();
  // Each round blocks for one slice; the deadline bounds the number of rounds.
  for (;;) {
    std::int64_t left = std::clamp<std::int64_t>(deadline - host::MonotonicMilliseconds(), 0, kWaitSliceMilliseconds);
    host::Readiness readiness = host::WaitReadable(socket, static_cast<int>(left));
    if (readiness == host::Readiness::kFailed) return ReceiveResult::kFailed;
    if (readiness == host::Readiness::kReadable) break;
    if (host::MonotonicMilliseconds() >= deadline || TimerExpired(timer)) return ReceiveResult::kTimedOut;
  }
  if (capacity <= 0) return ReceiveResult::kFailed;
  std::int64_t got = host::ReceiveBytes(socket, buffer, capacity);
  if (got < 0) return ReceiveResult::kFailed;
  if (got == 0) return ReceiveResult::kClosed;
  count = static_cast<std::int32_t>(got);
  return ReceiveResult::kData;
}

ReceiveResult RefillReceiveBuffer(Socket socket) {
  ReceiveResult result = WaitAndReceive(socket, receive_buffer, kReceiveBufferSize, receive_count);
  receive_pos = 0;
  return result;
}

void ReceiveHeader(Socket socket, HeaderLines& headerLines, Str255& statusLine) {
  for (Str255& line : headerLines) line.clear();
  statusLine.clear();
  std::size_t line = 0;
  // Every round consumes one byte, and each refill either delivers bytes or ends the read.
  for (std::size_t taken = 0;; ++taken) {
    if (taken == kMostHeaderBytes) return;
    if (receive_pos >= receive_count && RefillReceiveBuffer(socket) != ReceiveResult::kData) return;
    char byte = receive_buffer[receive_pos++];
    if (byte == kLineFeed) {
      ++line;
    } else if (byte != kCarriageReturn) {
      headerLines[line] += byte;
    }
    if (line >= headerLines.size()) break;
    if (line >= 1 && headerLines[line - 1].empty()) break;
  }
  statusLine = headerLines[0];
}

void CloseConnection(Socket& socket) {
  host::CloseSocket(socket);
  socket = kNoSocket;
}

}  // namespace siltrow
