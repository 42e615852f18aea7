// INI reader: opens a settings file, returns the value of a key in a section as text, integer
// or boolean, and closes it again. Caller: the settings (ReadSettings).
//
// A line ends at CR, CR LF (counted once) or a bare LF; Ctrl-Z ends the file; only the first
// 255 characters of a line count. Keys and section names compare without regard to case.
#pragma once

#include <cstdint>
#include <memory>

#include "support/bounded_text.h"

namespace siltrow {

enum class IniKind : std::uint8_t { IniText = 0, IniInteger = 1, IniBoolean = 2 };

struct IniReader;

// Opens `fileName` for reading through a buffer of `bufferSize` bytes. Returns no reader only
// when the buffer cannot be had; a file that cannot be opened gives a reader whose every read
// finds nothing.
std::unique_ptr<IniReader> IniOpen(std::uint16_t bufferSize, const Str255& fileName);

// Looks `key` up in `section` (an empty section goes on from where the last read stopped).
// Returns true and writes the destination when the key was found; otherwise the destination
// keeps its content. The destination's type is the kind: IniText, IniInteger, IniBoolean.
bool IniRead(IniReader& reader, const Str255& key, const Str255& section, Str255& destination);
bool IniRead(IniReader& reader, const Str255& key, const Str255& section, std::int32_t& destination);
bool IniRead(IniReader& reader, const Str255& key, const Str255& section, bool& destination);

// Releases the buffer and closes the file; the reader is gone afterwards.
void IniClose(std::unique_ptr<IniReader>& reader);

}  // namespace siltrow
