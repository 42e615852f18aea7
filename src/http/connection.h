// The connection layer between the document fetch and the host's sockets: one fresh TCP
// connection per attempt (open, connect, send, read the header, close), the program-wide
// receive buffer whose unread bytes after the header begin the body, and the status word of
// the last open. Caller: the document fetch. Every wait is bounded by the wait limit (30
// seconds, on the wall-clock timer and on the monotonic clock) and blocks without using CPU.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/net.h"
#include "http/header_lines.h"
#include "support/bounded_text.h"

namespace siltrow {

using Socket = host::Socket;
inline constexpr Socket kNoSocket = host::kNoSocket;

// The web server's IPv4 address and the service's port, filled by OpenConnection.
using ServerAddress = host::Ipv4Endpoint;

inline constexpr std::int16_t kConnectionOpen = 0;
inline constexpr std::int16_t kConnectionFailed = -2;
// kConnectionFailed from the start of an open until it completes, then kConnectionOpen.
std::int16_t ConnectionStatus();

// How long one wait (the connect, or the arrival of the next bytes) may last.
inline constexpr std::int32_t kWaitLimitTenths = 300;
// Test seam: every later wait is bounded by `tenths` instead; 0 or less gives back the 30 s.
void ReplaceWaitLimit(std::int32_t tenths);

// The receive buffer holds the bytes of one receive; the body is copied through it in pieces of
// this size. Nothing but the speed of a transfer depends on the size.
inline constexpr std::int32_t kReceiveBufferSize = 256 * 1024;
// Index of the next unread byte, and the number of bytes the last receive delivered: the
// bytes from ReceivePos up to ReceiveCount are unread.
std::int32_t ReceivePos();
std::int32_t ReceiveCount();
// Marks the buffer empty, so that the next read receives first; once at the start of a fetch.
void ResetReceiveBuffer();
// Up to `limit` unread bytes, which count as read from then on; empty when none are unread.
std::string_view TakeUnreadBytes(std::int64_t limit);

// Opens a TCP socket and looks up the service's port ("tcp") and the host's first address.
// Afterwards ConnectionStatus() is kConnectionOpen, or kConnectionFailed with `socket` closed
// and set to kNoSocket.
void OpenConnection(Socket& socket, ServerAddress& server, const Str255& hostName, const Str255& serviceName);
// Connects within the wait limit. A failure is reported on stderr and not passed back: the
// attempt goes on and its header read ends at once without a status line.
void ConnectToServer(Socket socket, const ServerAddress& server);
// Sends `text` followed by CR LF, however long the text is; failures are not reported.
void SendLine(Socket socket, std::string_view text);
// Returns once the answer begins to arrive, or after `milliseconds` at the most.
void AwaitAnswer(Socket socket, int milliseconds);

enum class ReceiveResult { kData, kClosed, kFailed, kTimedOut };
// Waits (within the wait limit) until the socket is readable, then receives up to `capacity`
// bytes. `count` is their number on kData and 0 otherwise: kClosed when the peer has closed
// the connection, kFailed when the receive failed (a reset one among others) or `capacity` is
// not positive, kTimedOut when no byte came within the wait limit.
ReceiveResult WaitAndReceive(Socket socket, char* buffer, std::int32_t capacity, std::int32_t& count);
// Refills the receive buffer with WaitAndReceive; on anything but kData nothing is unread.
ReceiveResult RefillReceiveBuffer(Socket socket);

// Clears `headerLines` and `statusLine`, then reads the header into the lines, line feeds
// ending lines and carriage returns dropped, until an empty line ends it or the 20th line has
// ended; lines are cut at 255 characters. The status line becomes line 1. When the peer closes,
// the receive fails or the wait limit passes first, it returns at once with an empty status
// line (the lines collected so far stay). So it does too once kMostHeaderBytes have arrived
// without the header's end: a peer that streams one endless line would otherwise hold the run
// for ever. The bytes after the header stay unread.
void ReceiveHeader(Socket socket, HeaderLines& headerLines, Str255& statusLine);
// Far more than the 20 lines of any real response header, a megabyte read in milliseconds.
inline constexpr std::size_t kMostHeaderBytes = 1024 * 1024;

// Closes the socket and sets it to kNoSocket.
void CloseConnection(Socket& socket);

}  // namespace siltrow
