// INI reader: holds the bytes of a settings file and returns the value of a key in a section as
// text, integer or boolean. Caller: the settings (ReadSettings), which reads the file itself
// (host::ReadWholeFile), hands its bytes to IniFromBytes, reads each setting with one call and
// lists the keys of its section for the unknown-key notice.
//
// A UTF-8 byte order mark at the very start is skipped. A line ends at CR, CR LF (counted once)
// or a bare LF; Ctrl-Z ends the file; only the first 255 characters of a line count. A section
// starts at the line "[name]" and runs to the next line that begins with "["; a key line is
// name "=" value, and the first one with the name wins. Keys and section names compare without
// regard to case; values keep their case.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/bounded_text.h"

namespace siltrow {

// Section headers and key names are searched for by their first 40 characters.
inline constexpr std::size_t kIniNameBound = 40;
using IniName = BoundedText<kIniNameBound>;

inline constexpr char kIniEndOfFile = 26;  // Ctrl-Z: nothing after it is read
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The text of one settings file and the read position, which carries over from one read to the
// next. There is no read buffer to size: the whole file is in memory, settings files are small.
struct IniReader {
  std::string Bytes;          // the file up to its first Ctrl-Z, without a byte order mark
  std::size_t Position = 0;   // next byte of Bytes to read
  IniName SectionHeader;      // "[" + upper-case section name + "]", as last searched for
  IniName KeyName;            // upper-case key name, as last searched for
};

// A reader over the bytes of a settings file (empty bytes: every read finds nothing). Returns
// no reader only when memory for it cannot be had.
std::unique_ptr<IniReader> IniFromBytes(std::string bytes);

// Looks `key` up in `section` (an empty section goes on from where the last read stopped).
// Returns true and writes the destination when the key was found; otherwise the destination
// keeps its content. The destination's type is the kind: text gives the value as written;
// a 32-bit integer the number, or 0 when the value is not one; a boolean true when the value
// is "TRUE" in any case.
bool IniRead(IniReader& reader, const Str255& key, const Str255& section, Str255& destination);
bool IniRead(IniReader& reader, const Str255& key, const Str255& section, std::int32_t& destination);
bool IniRead(IniReader& reader, const Str255& key, const Str255& section, bool& destination);

// Every key name of `section` in file order, as written (case kept, blanks at its end
// removed), each name once without regard to case; a line that names no key (empty, or only
// blanks and "=") is passed over. An empty section lists from where the last read stopped.
// Afterwards the reader stands where a key search of the section that finds nothing would
// leave it.
std::vector<Str255> IniKeys(IniReader& reader, const Str255& section);

// True when a line of the file is the header of `section`, whatever follows it. Afterwards the
// reader stands where FindSection would leave it.
bool IniHasSection(IniReader& reader, const Str255& section);

// Releases the reader; it is gone afterwards.
void IniClose(std::unique_ptr<IniReader>& reader);

// Steps of a read, exposed for tests.

// Rewinds and reads up to the line after the header of `section`; false when the file ended
// first (the file is then at its end, so a key search after it finds nothing).
bool FindSection(IniReader& reader, const Str255& section);
// Splits a line into its upper-case key (leading "=" dropped, blanks at its end removed) and
// its value (after the first "=", spaces at its start and blanks at its end removed; empty
// without "=").
void SplitKeyValue(const Str255& line, Str255& key, Str255& value);
// The number written in `value`: decimal, or "$" and one to eight hexadecimal digits, with an
// optional sign in front and nothing after; 0 when the text is no such number or a decimal
// exceeds 2147483647 before its sign is applied. Hexadecimal digits give the 32-bit pattern.
std::int32_t IniIntegerValue(const Str255& value);

}  // namespace siltrow
