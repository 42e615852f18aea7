// One request over the channel: its stream's events read as the bytes of an HTTP/1 answer.
#include "http/h2_fetch.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "http/header_reader.h"

namespace siltrow {
namespace {

// Carries one HTTP request over a shared HTTP/2 channel and hands the answer back as a Connection
// that reads like HTTP/1. The request text is split into method, path, authority and fields, then
// submitted for a ticket, which names the stream in later calls. The first event must bring the
// header, which is rewritten as text and put at the front of a byte source; body events follow as
// the reader asks for them. A submitted ticket is released once: by the exchange when it fails,
// otherwise by the source's destructor.
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHostName = "HOST";
constexpr std::string_view kStatusLineStart = "HTTP/2 ";

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The answer's header as an HTTP/1 header would bring it; empty when it is beyond the bound
// of an HTTP/1 header.
std::string HeaderTextOf(const host::H2Event& headers) {
  std::string text(kStatusLineStart);
  text += std::to_string(headers.status);
  text += kLineEnd;
  for (const host::H2Field& field : headers.fields) {
    // The 4 counts ": " and CR LF around the field. An empty result can stand for "too long"
    // because a finished text always holds at least the status line.
    if (text.size() + field.name.size() + field.value.size() + 4 > kMostHeaderBytes) return {};
    text += field.name;
    text += ": ";
    text += field.value;
    text += kLineEnd;
  }
  text += kLineEnd;
  return text;
}

// The bytes of one stream: the header text, then the body as its events bring it.
class StreamSource : public ByteSource {
 public:
  // Takes over the ticket but only refers to the channel, so the channel must outlive the
  // connection that owns this source.
  StreamSource(H2Channel& channel, H2Channel::Ticket ticket, std::string header)
      : channel_(channel), ticket_(ticket), pending_(std::move(header)) {}
  ~StreamSource() override { channel_.Release(ticket_); }

  ReceiveResult Receive(char* buffer, std::int32_t capacity, std::int32_t& count) override {
    count = 0;
    // A loop, since a data event may be empty: then nothing is left to hand out and the next event
    // is needed.
    while (taken_ >= pending_.size()) {
      if (end_) return *end_;
      host::H2Event event = channel_.Next(ticket_, channel_.WaitLimitMilliseconds());
      switch (event.kind) {
        case host::H2Event::Kind::kData:
          pending_ = std::move(event.data);
          taken_ = 0;
          break;
        case host::H2Event::Kind::kEnd:
          end_ = ReceiveResult::kClosed;
          break;
        case host::H2Event::Kind::kTimedOut:
          // Not kept in end_, unlike a close or a failure: a later call waits for the stream
          // again.
          return ReceiveResult::kTimedOut;
        default:
          // A reset, a stop or the end of the connection: the body was cut.
          end_ = ReceiveResult::kFailed;
          break;
      }
    }
    if (capacity <= 0) return ReceiveResult::kFailed;
    // With 5000 bytes pending and a capacity of 4096, one call gives 4096 and the next 904,
    // without asking the channel in between.
    const std::size_t take = std::min(pending_.size() - taken_, static_cast<std::size_t>(capacity));
    std::memcpy(buffer, pending_.data() + taken_, take);
    taken_ += take;
    count = static_cast<std::int32_t>(take);
    return ReceiveResult::kData;
  }

 private:
  H2Channel& channel_;
  const H2Channel::Ticket ticket_;
  std::string pending_;
  std::size_t taken_ = 0;
  std::optional<ReceiveResult> end_;
};

}  // namespace

bool UsesH2(H2Channel& channel, std::optional<Connection>* kept) {
  if (!channel.Decided()) channel.Probe();
  if (channel.SpeaksH2()) return true;
  // The probe's connection is taken only when the caller has an empty place for it.
  if (kept && !*kept) *kept = channel.TakeHttp1();
  return false;
}

host::H2Request H2RequestOf(std::string_view request) {
  host::H2Request h2;
  std::size_t end = request.find(kLineEnd);
  std::string_view line = request.substr(0, end);
  // For "GET /a HTTP/2" target is 4: the method is the 3 characters before the space, the path the
  // 2 up to the last space at 6.
  const std::size_t target = line.find(' ') + 1;
  h2.method = std::string(line.substr(0, target - 1));
  h2.path = std::string(line.substr(target, line.rfind(' ') - target));
  // The last line needs no CR LF: end is then npos, the rest is read as a line, and the loop stops
  // after it.
  while (end != std::string_view::npos) {
    request.remove_prefix(end + kLineEnd.size());
    end = request.find(kLineEnd);
    line = request.substr(0, end);
    const std::size_t colon = line.find(':');
    // Passes over the blank line that closes a header.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trimmed(line.substr(colon + 1));
    if (UpperCase(Str255(name)) == kHostName) {
      h2.authority = std::string(value);
    } else {
      h2.fields.push_back({std::string(name), std::string(value)});
    }
  }
  return h2;
}

std::optional<Connection> ExchangeOverH2(H2Channel& channel, std::string_view request, HeaderLines& headerLines,
                                         Str255& statusLine, std::string& reason) {
  headerLines.fill(Str255());
  statusLine.clear();
  const host::H2Request h2 = H2RequestOf(request);
  std::optional<std::uint64_t> avoid;
  reason.clear();
  // A request goes out at most twice: once more when its connection did not process it.
  for (int round = 0; round < 2; ++round) {
    std::optional<H2Channel::Ticket> ticket = channel.Submit(h2, reason, avoid);
    if (!ticket) break;
    host::H2Event event = channel.Next(*ticket, channel.WaitLimitMilliseconds());
    if (event.kind == host::H2Event::Kind::kHeaders) {
      std::string header = HeaderTextOf(event);
      if (header.empty()) {
        channel.Release(*ticket);
        reason = "HTTP/2: header beyond its bound";
        break;
      }
      // From here the source owns the ticket, so this path must not release it itself.
      Connection connection = Connection::OverSource(
          std::make_unique<StreamSource>(channel, *ticket, std::move(header)), channel.WaitLimitMilliseconds());
      connection.ReceiveHeader(headerLines, statusLine);
      reason.clear();
      return connection;
    }
    // Asked before the release, while the ticket is still held.
    const std::optional<std::uint64_t> carrier = channel.CarrierOf(*ticket);
    channel.Release(*ticket);
    reason = event.kind == host::H2Event::Kind::kTimedOut ? "HTTP/2: no answer in time"
             : event.kind == host::H2Event::Kind::kStopped ? "HTTP/2: stopped"
                                                           : "HTTP/2: " + event.reason;
    // Only a request reported as unprocessed may be repeated; after a timeout the server may
    // already have acted on it.
    if (event.kind != host::H2Event::Kind::kReset || !event.unprocessed) break;
    avoid = carrier;
  }
  return std::nullopt;
}

}  // namespace siltrow
