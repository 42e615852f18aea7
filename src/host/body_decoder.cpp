// The three libraries behind BodyDecoder. Each keeps its window and one output piece; nothing
// grows with the size of the body.
#include "host/body_decoder.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

namespace siltrow::host {
namespace {

constexpr int kZlibWindowBits = 15;
constexpr int kGzipWrapper = 16;  // added to the window bits: a gzip header and trailer
// zstd frames for HTTP use windows of at most 8 MiB; a frame that asks for more is refused
// rather than allowed to take up to the library's default of 128 MiB per connection.
constexpr int kZstdMostWindowLog = 23;

// The first two bytes of a zlib stream: deflate as method, and a check that makes them a
// multiple of 31. Raw deflate data cannot start so and still be sensible.
bool IsZlibHeader(unsigned char first, unsigned char second) {
  constexpr unsigned char kDeflateMethod = 8;
  return (first & 0x0F) == kDeflateMethod && ((first << 8) | second) % 31 == 0;
}

}  // namespace

struct BodyDecoder::State {
  explicit State(BodyCoding c) : coding(c), piece(new char[kDecodedPieceSize]) {}
  ~State() {
    if (zlibStarted) inflateEnd(&zlib);
    if (brotli) BrotliDecoderDestroyInstance(brotli);
    if (zstd) ZSTD_freeDStream(zstd);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  bool Start(int windowBits) {
    zlib = z_stream{};
    zlibStarted = inflateInit2(&zlib, windowBits) == Z_OK;
    return zlibStarted;
  }

  DecodeStatus DecodeZlib(std::string_view encoded, const DecodedSink& sink);
  DecodeStatus DecodeBrotli(std::string_view encoded, const DecodedSink& sink);
  DecodeStatus DecodeZstd(std::string_view encoded, const DecodedSink& sink);

  BodyCoding coding;
  std::unique_ptr<char[]> piece;
  DecodeStatus failed = DecodeStatus::kOk;  // once not kOk, for good
  bool ended = false;
  bool begun = false;  // some bytes of the stream have come
  z_stream zlib{};
  bool zlibStarted = false;
  std::string deflateStart;  // deflate: the first byte, while the second decides the format
  BrotliDecoderState* brotli = nullptr;
  ZSTD_DStream* zstd = nullptr;
};

DecodeStatus BodyDecoder::State::DecodeZlib(std::string_view encoded, const DecodedSink& sink) {
  if (!zlibStarted) {
    if (coding == BodyCoding::kGzip) {
      if (!Start(kZlibWindowBits + kGzipWrapper)) return DecodeStatus::kNoMemory;
    } else {
      const std::size_t take = std::min(encoded.size(), 2 - deflateStart.size());
      deflateStart += encoded.substr(0, take);
      encoded.remove_prefix(take);
      if (deflateStart.size() < 2) return DecodeStatus::kOk;
      const bool wrapped = IsZlibHeader(static_cast<unsigned char>(deflateStart[0]),
                                        static_cast<unsigned char>(deflateStart[1]));
      if (!Start(wrapped ? kZlibWindowBits : -kZlibWindowBits)) return DecodeStatus::kNoMemory;
      std::string start = std::exchange(deflateStart, {});
      if (DecodeStatus status = DecodeZlib(start, sink); status != DecodeStatus::kOk) return status;
    }
  }
  zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(encoded.data()));
  zlib.avail_in = static_cast<uInt>(encoded.size());
  for (;;) {
    if (ended) {
      if (zlib.avail_in == 0) return DecodeStatus::kOk;
      // Another gzip member may follow; after a deflate stream nothing may.
      if (coding != BodyCoding::kGzip || inflateReset(&zlib) != Z_OK) return DecodeStatus::kCorrupt;
      ended = false;
    }
    zlib.next_out = reinterpret_cast<Bytef*>(piece.get());
    zlib.avail_out = static_cast<uInt>(kDecodedPieceSize);
    const int result = inflate(&zlib, Z_NO_FLUSH);
    const std::size_t produced = kDecodedPieceSize - zlib.avail_out;
    if (produced > 0 && !sink(std::string_view(piece.get(), produced))) return DecodeStatus::kStopped;
    if (result == Z_STREAM_END) {
      ended = true;
      continue;
    }
    if (result != Z_OK && result != Z_BUF_ERROR) return DecodeStatus::kCorrupt;
    // All input taken and the last piece not full: nothing more is pending.
    if (zlib.avail_in == 0 && zlib.avail_out > 0) return DecodeStatus::kOk;
  }
}

DecodeStatus BodyDecoder::State::DecodeBrotli(std::string_view encoded, const DecodedSink& sink) {
  if (!brotli) {
    brotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!brotli) return DecodeStatus::kNoMemory;
  }
  if (ended) return encoded.empty() ? DecodeStatus::kOk : DecodeStatus::kCorrupt;
  std::size_t inLeft = encoded.size();
  const auto* in = reinterpret_cast<const std::uint8_t*>(encoded.data());
  for (;;) {
    std::size_t outLeft = kDecodedPieceSize;
    auto* out = reinterpret_cast<std::uint8_t*>(piece.get());
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(brotli, &inLeft, &in, &outLeft, &out, nullptr);
    const std::size_t produced = kDecodedPieceSize - outLeft;
    if (produced > 0 && !sink(std::string_view(piece.get(), produced))) return DecodeStatus::kStopped;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        ended = true;
        return inLeft == 0 ? DecodeStatus::kOk : DecodeStatus::kCorrupt;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return DecodeStatus::kOk;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      default:
        return DecodeStatus::kCorrupt;
    }
  }
}

DecodeStatus BodyDecoder::State::DecodeZstd(std::string_view encoded, const DecodedSink& sink) {
  if (!zstd) {
    zstd = ZSTD_createDStream();
    if (!zstd || ZSTD_isError(ZSTD_initDStream(zstd)) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(zstd, ZSTD_d_windowLogMax, kZstdMostWindowLog))) {
      return DecodeStatus::kNoMemory;
    }
  }
  ZSTD_inBuffer in{encoded.data(), encoded.size(), 0};
  for (;;) {
    ZSTD_outBuffer out{piece.get(), kDecodedPieceSize, 0};
    const std::size_t taken = in.pos;
    const std::size_t result = ZSTD_decompressStream(zstd, &out, &in);
    if (ZSTD_isError(result)) return DecodeStatus::kCorrupt;
    if (out.pos > 0 && !sink(std::string_view(piece.get(), out.pos))) return DecodeStatus::kStopped;
    // 0: a frame is decoded and flushed whole; a further frame may still begin. A call that
    // moved nothing (the last piece was full, but the frame had ended) says nothing new.
    if (in.pos > taken || out.pos > 0) ended = result == 0;
    if (in.pos == in.size && out.pos < out.size) return DecodeStatus::kOk;
  }
}

BodyDecoder::BodyDecoder(BodyCoding coding) : state_(std::make_unique<State>(coding)) {}
BodyDecoder::~BodyDecoder() = default;
BodyDecoder::BodyDecoder(BodyDecoder&& other) noexcept = default;
BodyDecoder& BodyDecoder::operator=(BodyDecoder&& other) noexcept = default;

DecodeStatus BodyDecoder::Decode(std::string_view encoded, const DecodedSink& sink) {
  State& state = *state_;
  if (state.failed != DecodeStatus::kOk) return state.failed;
  if (encoded.empty()) return DecodeStatus::kOk;
  state.begun = true;
  switch (state.coding) {
    case BodyCoding::kGzip:
    case BodyCoding::kDeflate: state.failed = state.DecodeZlib(encoded, sink); break;
    case BodyCoding::kBrotli: state.failed = state.DecodeBrotli(encoded, sink); break;
    case BodyCoding::kZstd: state.failed = state.DecodeZstd(encoded, sink); break;
  }
  return state.failed;
}

bool BodyDecoder::Ended() const {
  const State& state = *state_;
  return state.failed == DecodeStatus::kOk && (state.ended || (!state.begun && state.deflateStart.empty()));
}

}  // namespace siltrow::host
