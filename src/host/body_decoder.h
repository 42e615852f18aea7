// Undoing one content coding of an HTTP body (gzip, deflate, br, zstd) as its bytes arrive, in
// memory bounded by the libraries' own windows: zlib, libbrotli and libzstd behind one small
// owner, none of their types in this header. Caller: the document fetch, one decoder per coding
// of a body, chained when a body carries several.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace siltrow::host {

enum class BodyCoding {
  kGzip,     // RFC 1952, members one after another
  kDeflate,  // the zlib format of RFC 1950, or the raw deflate data that some servers send
  kBrotli,   // RFC 7932
  kZstd,     // RFC 8878, frames one after another
};

// The decoded bytes, in pieces of at most kDecodedPieceSize; false stops the decoding.
using DecodedSink = std::function<bool(std::string_view decoded)>;

// The largest piece handed to a DecodedSink: what the decoder holds besides the library's window.
inline constexpr std::size_t kDecodedPieceSize = 64 * 1024;

enum class DecodeStatus {
  kOk,        // every input byte taken; the stream goes on or has ended (see Ended())
  kCorrupt,   // the bytes are no stream of the coding, or go on past its end
  kStopped,   // the sink said stop
  kNoMemory,  // the library could not set itself up
};

class BodyDecoder {
 public:
  explicit BodyDecoder(BodyCoding coding);
  ~BodyDecoder();
  BodyDecoder(BodyDecoder&& other) noexcept;
  BodyDecoder& operator=(BodyDecoder&& other) noexcept;
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  // Decodes the next bytes of the stream. After anything but kOk the decoder is of no further
  // use and every later call gives the same status.
  DecodeStatus Decode(std::string_view encoded, const DecodedSink& sink);
  // The stream has reached a proper end (the end of a gzip member or zstd frame, the last
  // block of brotli or deflate) and nothing of a further one has come since: a body that ends
  // anywhere else was cut. An empty body counts as ended: servers send it so for empty files.
  bool Ended() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace siltrow::host
