// The INI reader over the host's file services: a small line reader on the caller's buffer,
// the section and key search, and the conversion of a value by the destination's kind.
#include "support/ini_reader.h"

#include <algorithm>
#include <new>

namespace siltrow {
namespace {

constexpr std::int32_t kLargestInteger = 2147483647;
constexpr std::size_t kMaxHexDigits = 8;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next byte of the file without taking it, or -1 at the end of the file. A Ctrl-Z ends
// the file for good: nothing after it is ever handed out, until a rewind.
int PeekByte(IniReader& reader) {
  IniTextFile& text = reader.TextFile;
  if (text.AtEnd) return -1;
  if (text.Position == text.Filled) {
    // A zero-sized buffer still reads, one byte at a time: its size changes no result.
    std::int64_t capacity = std::max<std::int64_t>(reader.BufferSize, 1);
    std::int64_t got = text.File.IsOpen() ? text.File.Read(reader.Buffer.get(), capacity) : -1;
    if (got <= 0) {
      text.AtEnd = true;
      return -1;
    }
    text.Filled = got;
    text.Position = 0;
  }
  char c = reader.Buffer[text.Position];
  if (c == kIniEndOfFile) {
    text.AtEnd = true;
    return -1;
  }
  return static_cast<unsigned char>(c);
}

bool AtEndOfFile(IniReader& reader) { return PeekByte(reader) < 0; }

// Reads the next line without its end; characters past the 255th are read and dropped.
void ReadLine(IniReader& reader, Str255& line) {
  line.clear();
  for (int c = PeekByte(reader); c >= 0; c = PeekByte(reader)) {
    ++reader.TextFile.Position;
    if (c == '\n') return;
    if (c == '\r') {
      if (PeekByte(reader) == '\n') ++reader.TextFile.Position;
      return;
    }
    line += static_cast<char>(c);
  }
}

void Rewind(IniReader& reader) {
  IniTextFile& text = reader.TextFile;
  text.Filled = 0;
  text.Position = 0;
  text.AtEnd = !text.File.IsOpen() || !text.File.Seek(0);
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

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

std::uint32_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  return static_cast<std::uint32_t>(UpperCaseChar(c) - 'A' + 10);
}

}  // namespace

std::unique_ptr<IniReader> IniOpen(std::uint16_t bufferSize, const Str255& fileName) {
  std::unique_ptr<IniReader> reader(new (std::nothrow) IniReader);
  if (!reader) return nullptr;
  reader->BufferSize = bufferSize;
  reader->FileName = fileName.view();
  reader->Buffer.reset(new (std::nothrow) char[std::max<std::size_t>(bufferSize, 1)]);
  if (!reader->Buffer) return nullptr;
  reader->TextFile.File = host::OpenForReading(reader->FileName.view());
  reader->TextFile.AtEnd = !reader->TextFile.File.IsOpen();
  return reader;
}

bool FindSection(IniReader& reader, const Str255& section) {
  reader.SectionHeader = ("[" + UpperCase(section) + "]").view();
  Rewind(reader);
  Str255 line;
  while (!AtEndOfFile(reader)) {
    ReadLine(reader, line);
    if (UpperCase(line) == reader.SectionHeader) break;
  }
  return !AtEndOfFile(reader);
}

void SplitKeyValue(const Str255& line, Str255& key, Str255& value) {
  std::string_view rest = line.view();
  rest.remove_prefix(std::min(rest.find_first_not_of('='), rest.size()));
  std::size_t equals = rest.find('=');
  if (equals == std::string_view::npos) {
    key = UpperCase(Str255(rest)).view();
    value.clear();
  } else {
    key = UpperCase(Str255(rest.substr(0, equals))).view();
    value = rest.substr(equals + 1);
  }
  while (IsBlank(key.back())) key.PopBack();
  std::size_t spaces = 0;
  while (spaces < value.size() && value[spaces] == ' ') ++spaces;
  value.EraseFront(spaces);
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
      if (!IsHexDigit(c)) return 0;
      magnitude = magnitude * 16 + HexDigitValue(c);
    }
  } else {
    if (text.empty()) return 0;
    for (char c : text) {
      if (c < '0' || c > '9') return 0;
      magnitude = magnitude * 10 + static_cast<std::uint32_t>(c - '0');
      if (magnitude > static_cast<std::uint32_t>(kLargestInteger)) return 0;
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

void IniClose(std::unique_ptr<IniReader>& reader) {
  if (!reader) return;
  reader->Buffer.reset();
  reader->TextFile.File.Close();
  reader.reset();
}

}  // namespace siltrow
