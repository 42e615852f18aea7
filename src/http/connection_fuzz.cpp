// Fuzz target for the header reader and the body store over an in-memory peer. The first byte
// of the input picks how the rest is delivered (in one piece, or in pieces of 1 to 127 bytes, at most 32 pieces);
// the rest is the server's whole answer, after which the peer closes. The peer is a local
// packet socket pair, so every receive delivers exactly one piece, as a network may.
//
// Properties beyond the sanitizers: the header lines are those that a plain model of the
// header rules gives for the same bytes; a stored body is the start of the bytes after the
// header (all of them when no line declares a length), or for a chunked answer the chunks'
// data, taken in order from those bytes; a body that is not stored leaves the earlier copy as
// it was and no partial file behind.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "http/connection.h"
#include "http/document_fetch.h"
#include "http/header_lines.h"
#include "mirror/local_paths.h"

namespace {

using siltrow::HeaderLines;
using siltrow::Str255;
using siltrow::fuzz::Require;

constexpr std::string_view kOldCopy = "the copy of an earlier run";
constexpr int kWaitLimitMilliseconds = 5000;  // a wait on a closed peer shows up as a time-out
// The pieces wait in the socket until the reader takes them; this many fit in its buffer, and
// a few dozen already cut every header and body at places enough.
constexpr std::size_t kMaxPieces = 32;

// The header as the rules read it: a line feed ends a line, carriage returns vanish, a line
// keeps 255 characters, the first 20 lines are kept, and the header ends with its first empty
// line, however many lines come before it. `complete` tells whether it ended before the bytes
// did; `rest` is what follows it; `declaresLength` whether any line names a Content-Length.
struct ModelHeader {
  HeaderLines Lines;
  bool Complete = false;
  bool DeclaresLength = false;
  bool Chunked = false;
  std::string_view Rest;
};

ModelHeader ReadModelHeader(std::string_view answer) {
  ModelHeader model;
  std::size_t line = 0;
  Str255 current;
  for (std::size_t i = 0; i < answer.size(); ++i) {
    char c = answer[i];
    if (c == '\n') {
      if (current.empty()) {
        model.Complete = true;
        model.Rest = answer.substr(i + 1);
        return model;
      }
      Str255 upper = siltrow::UpperCase(current);
      if (upper.Contains("CONTENT-LENGTH")) model.DeclaresLength = true;
      if (upper.StartsWith("TRANSFER-ENCODING:") && upper.Contains("CHUNKED")) model.Chunked = true;
      if (line < siltrow::kHeaderLineCount) model.Lines[line] = current;
      ++line;
      current.clear();
    } else if (c != '\r') {
      current += c;
    }
  }
  if (line < siltrow::kHeaderLineCount) model.Lines[line] = current;
  return model;
}

// True when every byte of `part` stands in `whole` in the same order.
bool InOrderWithin(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t pieceSize = data[0] == 0 ? size : 1 + data[0] % 127;
  pieceSize = std::max(pieceSize, (size + kMaxPieces - 1) / kMaxPieces);
  std::string_view answer(reinterpret_cast<const char*>(data + 1), size - 1);

  int peers[2];
  Require(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, peers) == 0, "a socket pair");
  for (std::size_t at = 0; at < answer.size(); at += pieceSize) {
    std::string_view piece = answer.substr(at, pieceSize);
    Require(::send(peers[1], piece.data(), piece.size(), 0) == static_cast<ssize_t>(piece.size()), "the peer sends");
  }
  ::close(peers[1]);
  siltrow::Connection connection = siltrow::Connection::OverSocket(peers[0], kWaitLimitMilliseconds);

  HeaderLines lines;
  lines.fill("left from the last fetch");
  Str255 statusLine = "stale";
  connection.ReceiveHeader(lines, statusLine);

  ModelHeader model = ReadModelHeader(answer);
  if (model.Complete) {
    Require(lines == model.Lines, "the header lines follow the header rules");
    Require(statusLine == model.Lines[0], "the status line is line 1");
  } else {
    Require(statusLine.empty(), "a header cut short by the close gives no status line");
  }

  if (model.Complete && !statusLine.empty()) {
    std::filesystem::path document = siltrow::fuzz::ScratchDirectory() / "page.htm";
    siltrow::fuzz::WriteWhole(document, kOldCopy);
    bool stored = siltrow::SaveBody(connection, document.string(), lines);
    std::string kept = siltrow::fuzz::ReadWhole(document);
    if (stored && model.Chunked) {
      Require(InOrderWithin(kept, model.Rest), "a chunked body is taken from the bytes after the header");
    } else if (stored) {
      Require(model.Rest.starts_with(kept), "the stored body is the start of the bytes after the header");
      Require(model.DeclaresLength || kept == model.Rest, "without a length the body runs to the close");
    } else {
      Require(kept == kOldCopy, "a body not stored leaves the earlier copy");
    }
    Require(!std::filesystem::exists(siltrow::PartialFileName(Str255(document.string()))),
            "no partial file is left behind");
  }
  return 0;
}
