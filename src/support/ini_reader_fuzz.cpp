// Fuzz target for the INI reader: the input is the whole settings file. One reader answers in
// turn a settings key, the last key the file names (in its section, then once more going on
// from where that read stopped) and the list of keys of that section, each read as text,
// integer or boolean as the input's length chooses. A read that finds nothing keeps its
// destination, no value ends in a blank, the listed keys are each listed once and one of them
// is found by a read. A byte order mark in front and a Ctrl-Z with more lines behind leave the
// reader the same bytes, since both are invisible to a reader. The work per input is bounded:
// five reads and a few passes over the bytes, however many keys the input holds.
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

constexpr std::string_view kSettingsSection = "Siltrow2";
constexpr const char* kSettingsKeys[] = {"GrabStart", "MaxLevel", "FixPaths"};
constexpr std::string_view kAfterEndOfFile = "\x1a\r\n[Siltrow2]\r\nGrabStart=/x\r\n";

struct Query {
  Str255 Key;
  Str255 Section;
  bool ListKeys = false;  // IniKeys of the section instead of a read of the key
};

// A settings key in its section; then the last text before a "=" on a line, in the section of
// the last "[section]" line above it, and the same key going on from there; then the keys of
// that section (the settings section when the file names none above the key).
std::vector<Query> QueriesFor(std::string_view file) {
  std::vector<Query> queries;
  queries.push_back({kSettingsKeys[file.size() % std::size(kSettingsKeys)], kSettingsSection});
  Str255 section;
  Query named;
  std::size_t start = 0;
  while (start < file.size()) {
    std::size_t end = file.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = file.size();
    std::string_view line = file.substr(start, end - start);
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
    } else if (std::size_t eq = line.find('='); eq != std::string_view::npos) {
      named = {line.substr(0, eq), section};
    }
    start = end + 1;
  }
  if (!named.Key.empty()) {
    queries.push_back(named);
    queries.push_back({named.Key, ""});
  }
  queries.push_back({"", named.Section.empty() ? Str255(kSettingsSection) : named.Section, true});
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

// The answers to the queries in turn, on one reader: what a later read finds depends on where
// the earlier ones left it.
std::vector<Answer> ReadAll(std::string bytes, const std::vector<Query>& queries) {
  std::vector<Answer> answers;
  std::unique_ptr<siltrow::IniReader> reader = siltrow::IniFromBytes(std::move(bytes));
  siltrow::fuzz::Require(reader != nullptr, "a reader");
  const std::size_t kindShift = reader->Bytes.size();
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const Query& query = queries[i];
    Answer answer;
    if (query.ListKeys) {
      answer.Keys = siltrow::IniKeys(*reader, query.Section);
    } else {
      switch ((i + kindShift) % 3) {
        case 0: answer.Found = siltrow::IniRead(*reader, query.Key, query.Section, answer.Text); break;
        case 1: answer.Found = siltrow::IniRead(*reader, query.Key, query.Section, answer.Integer); break;
        default: answer.Found = siltrow::IniRead(*reader, query.Key, query.Section, answer.Boolean); break;
      }
      siltrow::fuzz::Require(answer.Found || answer == Answer{}, "a read that finds nothing keeps the destination");
      siltrow::fuzz::Require(answer.Text.back() != ' ' && answer.Text.back() != '\t', "no value ends in a blank");
    }
    answers.push_back(std::move(answer));
  }
  siltrow::IniClose(reader);
  siltrow::fuzz::Require(reader == nullptr, "the reader is gone after IniClose");
  return answers;
}

// The listed keys have names and no two of them differ only in case; one of them, chosen by
// the input's length so that over many inputs each place in a section is tried, is found in
// its section by a read (unless its name is longer than a search compares), on a reader of its
// own.
void CheckListedKeys(std::string bytes, const Query& query, const std::vector<Str255>& keys) {
  std::vector<std::string> upper;
  upper.reserve(keys.size());
  for (const Str255& key : keys) {
    siltrow::fuzz::Require(!key.empty(), "a listed key has a name");
    upper.emplace_back(siltrow::UpperCase(key).view());
  }
  std::sort(upper.begin(), upper.end());
  siltrow::fuzz::Require(std::adjacent_find(upper.begin(), upper.end()) == upper.end(), "each key is listed once");
  if (keys.empty()) return;
  const Str255& key = keys[bytes.size() % keys.size()];
  if (key.size() > siltrow::kIniNameBound) return;
  std::unique_ptr<siltrow::IniReader> reader = siltrow::IniFromBytes(std::move(bytes));
  siltrow::fuzz::Require(reader != nullptr, "a reader");
  Str255 value;
  siltrow::fuzz::Require(siltrow::IniRead(*reader, key, query.Section, value), "a listed key is found");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  std::vector<Query> queries = QueriesFor(file);
  std::vector<Answer> answers = ReadAll(std::string(file), queries);
  CheckListedKeys(std::string(file), queries.back(), answers.back().Keys);

  // A byte order mark in front and a Ctrl-Z with more lines behind change nothing a read can
  // see: every read works on the reader's bytes alone, so the bytes are compared, not answers.
  std::unique_ptr<siltrow::IniReader> plain = siltrow::IniFromBytes(std::string(file));
  siltrow::fuzz::Require(plain != nullptr, "a reader");
  if (!file.starts_with(siltrow::kUtf8ByteOrderMark)) {
    std::unique_ptr<siltrow::IniReader> marked = siltrow::IniFromBytes(std::string(siltrow::kUtf8ByteOrderMark) + std::string(file));
    siltrow::fuzz::Require(marked != nullptr && marked->Bytes == plain->Bytes, "a byte order mark changes no answer");
  }
  if (file.find(siltrow::kIniEndOfFile) == std::string_view::npos) {
    std::unique_ptr<siltrow::IniReader> cut = siltrow::IniFromBytes(std::string(file) + std::string(kAfterEndOfFile));
    siltrow::fuzz::Require(cut != nullptr && cut->Bytes == plain->Bytes, "nothing after a Ctrl-Z is read");
  }
  return 0;
}
