// Character references in HTML attribute values ("&amp;", "&#38;", "&#x26;"): a link value is
// read as a browser reads it before it is taken for a URL. Callers: the link scan and the
// relative rewrite.
#pragma once

#include <string>
#include <string_view>

namespace siltrow {

// `value` as a browser reads it from an attribute: the named references amp, lt, gt, quot,
// apos and nbsp, and decimal and hexadecimal numeric ones, become the characters they name
// (in UTF-8; a number that names no character gives U+FFFD). A name without its ";" counts
// only when the next byte is neither a letter, a digit nor "=", as browsers read attribute
// values ("?a=1&ampx" keeps its "&"). Every other "&" stays itself.
std::string DecodeCharacterReferences(std::string_view value);

}  // namespace siltrow
