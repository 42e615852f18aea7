// Fuzz target for the INI reader: the input is the whole settings file. It is read with some
// settings keys and with the keys and sections that the file itself names, each as text,
// integer or boolean in turn, and every key that IniKeys lists must be found by a read. The
// same answers must come from the input behind a byte order mark and from the input followed
// by a Ctrl-Z and more lines, since both are invisible to a reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "support/ini_reader.h"

namespace {

using siltrow::Str255;

constexpr std::size_t kMaxQueries = 27;

struct Query {
  Str255 Key;
  Str255 Section;
};

// The settings keys in their section, then what the file names: each "[section]" line opens
// a section, each text before a "=" is a key of it; an empty section continues the search.
std::vector<Query> QueriesFor(std::string_view file) {
  std::vector<Query> queries;
  for (const char* key : {"GrabStart", "MaxLevel", "FixPaths"}) {
    queries.push_back({key, "Siltrow2"});
  }
  Str255 section;
  std::size_t start = 0;
  while (start < file.size() && queries.size() < kMaxQueries) {
    std::size_t end = file.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = file.size();
    std::string_view line = file.substr(start, end - start);
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
    } else if (std::size_t eq = line.find('='); eq != std::string_view::npos) {
      queries.push_back({line.substr(0, eq), section});
      queries.push_back({line.substr(0, eq), ""});
    }
    start = end + 1;
  }
  return queries;
}

struct Answer {
  bool Found = false;
  Str255 Text = "unset";
  std::int32_t Integer = -7;
  bool Boolean = true;
  std::vector<Str255> Keys;
  bool operator==(const Answer&) const = default;
};

// Every key that IniKeys lists for `section` is found there by a read, unless its name is
// longer than a search compares; no two of them differ only in case.
void CheckKeysAreFound(siltrow::IniReader& reader, const Str255& section, const std::vector<Str255>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    siltrow::fuzz::Require(!keys[i].empty(), "a listed key has a name");
    for (std::size_t j = 0; j < i; ++j) {
      siltrow::fuzz::Require(siltrow::UpperCase(keys[i]) != siltrow::UpperCase(keys[j]), "each key is listed once");
    }
    if (section.empty() || keys[i].size() > siltrow::kIniNameBound) continue;
    Str255 value;
    siltrow::fuzz::Require(siltrow::IniRead(reader, keys[i], section, value), "a listed key is found");
  }
}

std::vector<Answer> ReadAll(std::string bytes, const std::vector<Query>& queries) {
  std::vector<Answer> answers;
  std::unique_ptr<siltrow::IniReader> reader = siltrow::IniFromBytes(std::move(bytes));
  siltrow::fuzz::Require(reader != nullptr, "a reader");
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const Query& query = queries[i];
    Answer answer;
    switch (i % 4) {
      case 0: answer.Found = siltrow::IniRead(*reader, query.Key, query.Section, answer.Text); break;
      case 1: answer.Found = siltrow::IniRead(*reader, query.Key, query.Section, answer.Integer); break;
      case 2: answer.Found = siltrow::IniRead(*reader, query.Key, query.Section, answer.Boolean); break;
      default: {
        std::vector<Str255> keys = siltrow::IniKeys(*reader, query.Section);
        CheckKeysAreFound(*reader, query.Section, keys);
        answer.Keys = std::move(keys);
        break;
      }
    }
    // A read that finds nothing leaves its destination as it was.
    if (i % 4 != 3) {
      siltrow::fuzz::Require(answer.Found || answer == Answer{}, "a read that finds nothing keeps the destination");
      siltrow::fuzz::Require(answer.Text.back() != ' ' && answer.Text.back() != '\t', "no value ends in a blank");
    }
    answers.push_back(answer);
  }
  siltrow::IniClose(reader);
  siltrow::fuzz::Require(reader == nullptr, "the reader is gone after IniClose");
  return answers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  std::vector<Query> queries = QueriesFor(file);
  std::vector<Answer> answers = ReadAll(std::string(file), queries);
  if (!file.starts_with(siltrow::kUtf8ByteOrderMark)) {
    siltrow::fuzz::Require(ReadAll(std::string(siltrow::kUtf8ByteOrderMark) + std::string(file), queries) == answers,
                           "a byte order mark changes no answer");
  }
  if (file.find(siltrow::kIniEndOfFile) == std::string_view::npos) {
    siltrow::fuzz::Require(ReadAll(std::string(file) + "\x1a\r\n[Siltrow2]\r\nGrabStart=/x\r\n", queries) == answers,
                           "nothing after a Ctrl-Z is read");
  }
  return 0;
}
