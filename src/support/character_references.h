// Character references of HTML attribute values ("&amp;", "&#38;", "&#x26;"): reading a value
// as a browser reads it, and writing a value so that a browser reads it back unchanged.
// Callers: the link reader and the relative rewrite.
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

// True when `value` holds an "&": the only byte that DecodeCharacterReferences can change.
inline bool MayHoldCharacterReference(std::string_view value) { return value.find('&') != std::string_view::npos; }

// `text` with every "&" written as "&amp;", so that DecodeCharacterReferences gives `text`
// back whatever follows the "&".
std::string EscapeAmpersands(std::string_view text);

}  // namespace siltrow
