// The INI reader over the bytes of a settings file: a line reader on the bytes, the section
// and key search, the list of a section's keys and the conversion of a value by the
// destination's kind.
#include "support/ini_reader.h"

#include <algorithm>
#include <new>
#include <utility>

namespace siltrow {
namespace {

constexpr std::uint32_t kLargestInteger = 2147483647;
constexpr std::size_t kMaxHexDigits = 8;


std::string_view DropTrailingBlanks(std::string_view text) {
  while (!text.empty() && IsBlankOrTab(text.back())) text.remove_suffix(1);
  return text;
}

bool AtEndOfFile(const IniReader& reader) { return reader.Position >= reader.Bytes.size(); }

// Reads the next line without its end; characters past the 255th are read and dropped.
void ReadLine(IniReader& reader, Str255& line) {
  std::string_view rest = std::string_view(reader.Bytes).substr(std::min(reader.Position, reader.Bytes.size()));
  std::size_t end = std::min(rest.find_first_of("\r\n"), rest.size());
  line = rest.substr(0, end);
  reader.Position += end;
  if (end == rest.size()) return;
  ++reader.Position;
  if (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ++reader.Position;
}

// The name of a key line as written: leading "=" dropped, up to the first remaining "=" (the
// whole line without one), blanks at its end removed.
std::string_view KeyNameAsWritten(std::string_view line) {
  line.remove_prefix(std::min(line.find_first_not_of('='), line.size()));
  return DropTrailingBlanks(line.substr(0, line.find('=')));
}

// Searches the key from the current position: true with its value when a line of the wanted
// name comes before the next line that begins with "[" and before the end of the file.
bool FindKey(IniReader& reader, const Str255& key, const Str255& section, Str255& value) {
  if (!section.empty()) FindSection(reader, section);
  reader.KeyName = UpperCase(key).view();
  Str255 line;
  Str255 lineKey;
  while (!AtEndOfFile(reader)) {
    ReadLine(reader, line);
    SplitKeyValue(line, lineKey, value);
    if (lineKey == reader.KeyName) return true;
    if (line.StartsWith("[")) return false;
  }
  return false;
}


}  // namespace

std::unique_ptr<IniReader> IniFromBytes(std::string bytes) {
  std::unique_ptr<IniReader> reader(new (std::nothrow) IniReader);
  if (!reader) return nullptr;
  reader->Bytes = std::move(bytes);
  if (std::string_view(reader->Bytes).starts_with(kUtf8ByteOrderMark)) {
    reader->Bytes.erase(0, kUtf8ByteOrderMark.size());
  }
  // Nothing after a Ctrl-Z is ever read, so it is dropped once here.
  std::size_t endOfFile = reader->Bytes.find(kIniEndOfFile);
  if (endOfFile != std::string::npos) reader->Bytes.resize(endOfFile);
  return reader;
}

bool IniHasSection(IniReader& reader, const Str255& section) {
  reader.SectionHeader = ("[" + UpperCase(section) + "]").view();
  reader.Position = 0;
  Str255 line;
  while (!AtEndOfFile(reader)) {
    ReadLine(reader, line);
    if (UpperCase(line) == reader.SectionHeader) return true;
  }
  return false;
}

bool FindSection(IniReader& reader, const Str255& section) {
  IniHasSection(reader, section);
  return !AtEndOfFile(reader);
}

void SplitKeyValue(const Str255& line, Str255& key, Str255& value) {
  std::string_view rest = line.view();
  rest.remove_prefix(std::min(rest.find_first_not_of('='), rest.size()));
  std::size_t equals = rest.find('=');
  key = UpperCase(Str255(KeyNameAsWritten(rest))).view();
  if (equals == std::string_view::npos) {
    value.clear();
    return;
  }
  std::string_view written = rest.substr(equals + 1);
  written.remove_prefix(std::min(written.find_first_not_of(' '), written.size()));
  value = DropTrailingBlanks(written);
}

std::vector<Str255> IniKeys(IniReader& reader, const Str255& section) {
  if (!section.empty()) FindSection(reader, section);
  std::vector<Str255> names;
  Str255 line;
  while (!AtEndOfFile(reader)) {
    ReadLine(reader, line);
    if (line.StartsWith("[")) break;
    Str255 name(KeyNameAsWritten(line.view()));
    if (name.empty()) continue;
    Str255 upper = UpperCase(name);
    bool seen = std::any_of(names.begin(), names.end(), [&](const Str255& known) { return UpperCase(known) == upper; });
    if (!seen) names.push_back(name);
  }
  return names;
}

std::int32_t IniIntegerValue(const Str255& value) {
  std::string_view text = value.view();
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::uint32_t magnitude = 0;
  if (!text.empty() && text[0] == '$') {
    text.remove_prefix(1);
    if (text.empty() || text.size() > kMaxHexDigits) return 0;
    for (char c : text) {
      int digit = HexDigitValue(c);
      if (digit < 0) return 0;
      magnitude = magnitude * 16 + static_cast<std::uint32_t>(digit);
    }
  } else {
    if (text.empty()) return 0;
    for (char c : text) {
      if (c < '0' || c > '9') return 0;
      std::uint32_t digit = static_cast<std::uint32_t>(c - '0');
      // Checked before the step, so the sum can never wrap, however many digits follow.
      if (magnitude > (kLargestInteger - digit) / 10) return 0;
      magnitude = magnitude * 10 + digit;
    }
  }
  // Unsigned arithmetic gives the two's-complement result for every hexadecimal pattern,
  // "-$80000000" included, without a signed overflow.
  if (negative) magnitude = 0u - magnitude;
  return static_cast<std::int32_t>(magnitude);
}

bool IniRead(IniReader& reader, const Str255& key, const Str255& section, Str255& destination) {
  Str255 value;
  if (!FindKey(reader, key, section, value)) return false;
  destination = value.view();
  return true;
}

bool IniRead(IniReader& reader, const Str255& key, const Str255& section, std::int32_t& destination) {
  Str255 value;
  if (!FindKey(reader, key, section, value)) return false;
  destination = IniIntegerValue(value);
  return true;
}

bool IniRead(IniReader& reader, const Str255& key, const Str255& section, bool& destination) {
  Str255 value;
  if (!FindKey(reader, key, section, value)) return false;
  destination = UpperCase(value) == "TRUE";
  return true;
}

void IniClose(std::unique_ptr<IniReader>& reader) { reader.reset(); }

}  // namespace siltrow
