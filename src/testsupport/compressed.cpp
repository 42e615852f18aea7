/*
 * Turns a body held in memory into its gzip, zlib, raw deflate, Brotli or Zstandard form in one
 * call. Each encoder gets a string sized by its library's own bound, and the string is then cut to
 * the length written. The three deflate forms share one function and differ only in windowBits.
 */
#include "testsupport/compressed.h"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>

namespace siltrow::testing {
namespace {

// windowBits: 15 for zlib, 15 + 16 for gzip, -15 for raw deflate.
std::string Deflate(std::string_view data, int windowBits) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // One call with Z_FINISH is enough because deflateBound gave room for the whole stream.
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

std::string Gzip(std::string_view data) { return Deflate(data, 15 + 16); }
std::string ZlibDeflate(std::string_view data) { return Deflate(data, 15); }
std::string RawDeflate(std::string_view data) { return Deflate(data, -15); }

std::string Brotli(std::string_view data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  // Brotli returns 0 when the bound would not fit in size_t.
  std::string out(size == 0 ? data.size() + 1024 : size, '\0');
  // `size` goes in as the room available and comes back as the length written.
  size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                        reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

std::string Zstd(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  // ZSTD_compress reports an error through the same size_t, which must not be taken for a length;
  // a failure gives an empty string.
  out.resize(ZSTD_isError(size) ? 0 : size);
  return out;
}

}  // namespace siltrow::testing
