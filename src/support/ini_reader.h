// INI reader: opens a settings file, returns the value of a key in a section as text, integer
// or boolean, and closes it again. Caller: the settings (ReadSettings), which opens the file
// once, reads each setting with one call and closes it; the reader never writes the file.
//
// A line ends at CR, CR LF (counted once) or a bare LF; Ctrl-Z ends the file; only the first
// 255 characters of a line count. A section starts at the line "[name]" and runs to the next
// line that begins with "["; a key line is name "=" value, and the first one with the name
// wins. Keys and section names compare without regard to case; values keep their case.
#pragma once

#include <cstdint>
#include <memory>

#include "host/files.h"
#include "support/bounded_text.h"

namespace siltrow {

enum class IniKind : std::uint8_t { IniText = 0, IniInteger = 1, IniBoolean = 2 };

// Section headers and key names are searched for by their first 40 characters.
inline constexpr std::size_t kIniNameBound = 40;
using IniName = BoundedText<kIniNameBound>;

inline constexpr char kIniEndOfFile = 26;  // Ctrl-Z: nothing after it is read

// The open file, read line by line through the reader's buffer; its position carries over
// from one read to the next.
struct IniTextFile {
  host::File File;            // not open when the file could not be opened
  std::int64_t Filled = 0;    // bytes of the buffer that hold file data
  std::int64_t Position = 0;  // next byte of the buffer to hand out
  bool AtEnd = false;         // the end of the file or a Ctrl-Z has been met
};

struct IniReader {
  std::unique_ptr<char[]> Buffer;
  std::uint16_t BufferSize = 0;
  Str255 FileName;
  IniTextFile TextFile;
  IniName SectionHeader;  // "[" + upper-case section name + "]", as last searched for
  IniName KeyName;        // upper-case key name, as last searched for
};

// Opens `fileName` for reading through a buffer of `bufferSize` bytes. Returns no reader only
// when the buffer cannot be had; a file that cannot be opened gives a reader whose every read
// finds nothing.
std::unique_ptr<IniReader> IniOpen(std::uint16_t bufferSize, const Str255& fileName);

// Looks `key` up in `section` (an empty section goes on from where the last read stopped).
// Returns true and writes the destination when the key was found; otherwise the destination
// keeps its content. The destination's type is the kind: IniText gives the value as written;
// IniInteger the number, or 0 when the value is not one; IniBoolean true when the value is
// "TRUE" in any case.
bool IniRead(IniReader& reader, const Str255& key, const Str255& section, Str255& destination);
bool IniRead(IniReader& reader, const Str255& key, const Str255& section, std::int32_t& destination);
bool IniRead(IniReader& reader, const Str255& key, const Str255& section, bool& destination);

// Releases the buffer and closes the file; the reader is gone afterwards.
void IniClose(std::unique_ptr<IniReader>& reader);

// Steps of a read, exposed for tests.

// Rewinds and reads up to the line after the header of `section`; false when the file ended
// first (the file is then at its end, so a key search after it finds nothing).
bool FindSection(IniReader& reader, const Str255& section);
// Splits a line into its upper-case key (leading "=" dropped, blanks at its end removed) and
// its value (after the first "=", spaces at its start removed; empty without "=").
void SplitKeyValue(const Str255& line, Str255& key, Str255& value);
// The number written in `value`: decimal, or "$" and one to eight hexadecimal digits, with an
// optional sign in front and nothing after; 0 when the text is no such number or a decimal
// exceeds 2147483647 before its sign is applied. Hexadecimal digits give the 32-bit pattern.
std::int32_t IniIntegerValue(const Str255& value);

}  // namespace siltrow
