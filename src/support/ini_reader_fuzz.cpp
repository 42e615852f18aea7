// Fuzz target for the INI reader: the input is the whole settings file. Each input is read
// twice, through the settings' 10240-byte buffer and through a buffer of a few bytes, with some
// settings keys and with the keys and sections that the file itself names, each as text,
// integer or boolean in turn; both readers must give the same answers, since the buffer size
// is no behaviour.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "support/ini_reader.h"

namespace {

using siltrow::Str255;

constexpr std::uint16_t kSettingsBuffer = 10240;
constexpr std::size_t kMaxQueries = 27;

struct Query {
  Str255 Key;
  Str255 Section;
};

const std::string& InputFileName() {
  static const std::string name = (siltrow::fuzz::ScratchDirectory() / "site.ini").string();
  return name;
}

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
  bool operator==(const Answer&) const = default;
};

std::vector<Answer> ReadAll(std::uint16_t bufferSize, const std::vector<Query>& queries) {
  std::vector<Answer> answers;
  std::unique_ptr<siltrow::IniReader> reader = siltrow::IniOpen(bufferSize, InputFileName());
  siltrow::fuzz::Require(reader != nullptr, "a reader");
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const Query& query = queries[i];
    Answer answer;
    switch (i % 3) {
      case 0: answer.Found = siltrow::IniRead(*reader, query.Key, query.Section, answer.Text); break;
      case 1: answer.Found = siltrow::IniRead(*reader, query.Key, query.Section, answer.Integer); break;
      default: answer.Found = siltrow::IniRead(*reader, query.Key, query.Section, answer.Boolean); break;
    }
    // A read that finds nothing leaves its destination as it was.
    siltrow::fuzz::Require(answer.Found || answer == Answer{}, "a read that finds nothing keeps the destination");
    answers.push_back(answer);
  }
  siltrow::IniClose(reader);
  siltrow::fuzz::Require(reader == nullptr, "the reader is gone after IniClose");
  return answers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  siltrow::fuzz::WriteWhole(InputFileName(), file);
  std::vector<Query> queries = QueriesFor(file);
  std::uint16_t smallBuffer = static_cast<std::uint16_t>(1 + size % 31);
  siltrow::fuzz::Require(ReadAll(kSettingsBuffer, queries) == ReadAll(smallBuffer, queries),
                         "the buffer size changes no answer");
  return 0;
}
