// Compressed forms of test bodies, made with the encoders of the libraries that the program
// decodes with. Used by the decoder's and the fetch's tests.
#pragma once

#include <string>
#include <string_view>

namespace siltrow::testing {

std::string Gzip(std::string_view data);
// The zlib format of RFC 1950, as "deflate" names it.
std::string ZlibDeflate(std::string_view data);
// Raw deflate data without the zlib wrapper, as some servers send for "deflate".
std::string RawDeflate(std::string_view data);
std::string Brotli(std::string_view data);
std::string Zstd(std::string_view data);

}  // namespace siltrow::testing
