// Character references in HTML attribute values ("&amp;", "&#38;", "&#x26;"): the link scan
// reads a value as a browser does before it takes it for a URL. Caller: the link scan.
#pragma once

#include <string>
#include <string_view>

namespace siltrow {

// `value` with its character references replaced by the characters they stand for, in UTF-8:
// the numeric ones (decimal and hexadecimal, the ";" optional) and the named ones that pages
// put into URLs: amp, lt, gt, quot, apos and nbsp. A named reference without its ";" counts
// only when no letter, digit or "=" follows, as in a browser, so "?a=1&ampx=2" stays as it is.
// A number of no character (0, a surrogate, beyond U+10FFFF) stands for U+FFFD. Any other "&"
// is kept as it is.
std::string DecodeCharacterReferences(std::string_view value);

// Appends the UTF-8 bytes of code point `point`, U+FFFD for one that names no character.
void AppendUtf8(std::string& out, char32_t point);

}  // namespace siltrow
