#include "support/ini_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

constexpr std::uint16_t kSettingsBufferSize = 10240;

template <typename Value>
struct ValueCase {
  const char* written;  // the text after "="
  Value value;
};

class IniReaderTest : public ::testing::Test {
 protected:
  // Writes `content` as the INI file and opens it.
  std::unique_ptr<IniReader> Open(const std::string& content,
                                  std::uint16_t bufferSize = kSettingsBufferSize) {
    dir_.Write("test.ini", content);
    std::unique_ptr<IniReader> reader = IniOpen(bufferSize, Str255(dir_ / "test.ini"));
    EXPECT_NE(reader, nullptr);
    return reader;
  }

  // One text read of `key` in `section` from a file holding `content`.
  bool LookUp(const std::string& content, const std::string& section, const std::string& key,
              Str255& value, std::uint16_t bufferSize = kSettingsBufferSize) {
    std::unique_ptr<IniReader> reader = Open(content, bufferSize);
    if (!reader) return false;
    bool found = IniRead(*reader, Str255(key), Str255(section), value);
    IniClose(reader);
    EXPECT_EQ(reader, nullptr);
    return found;
  }

  // Writes every case as the key V<n> of section [S], then reads each back into a destination
  // primed with another value (x ^ 1 differs from x for booleans and integers alike).
  template <typename Value, std::size_t N>
  void ExpectEachReadsAs(const ValueCase<Value> (&cases)[N]) {
    std::string content = "[S]\r\n";
    for (std::size_t i = 0; i < N; ++i) content += "V" + std::to_string(i) + "=" + cases[i].written + "\r\n";
    std::unique_ptr<IniReader> reader = Open(content);
    ASSERT_NE(reader, nullptr);
    for (std::size_t i = 0; i < N; ++i) {
      Value value = static_cast<Value>(cases[i].value ^ 1);
      EXPECT_TRUE(IniRead(*reader, Str255("V" + std::to_string(i)), "S", value)) << cases[i].written;
      EXPECT_EQ(value, cases[i].value) << "\"" << cases[i].written << "\"";
    }
    IniClose(reader);
  }

  testing::TempDir dir_;
};

struct LookUpCase {
  const char* what;
  std::string content;
  const char* section;
  const char* key;
  bool found;
  const char* value;
};

TEST_F(IniReaderTest, TextLookUps) {
  const LookUpCase cases[] = {
      {"key in mixed case", "[Siltrow2]\r\nMirrorPath=C:\\web\r\n", "Siltrow2", "mIRRORpATH", true, "C:\\web"},
      {"header in mixed case", "[sIlTrOw2]\r\nA=1\r\n", "SILTROW2", "a", true, "1"},
      {"space before the header", " [S]\r\nA=1\r\n", "S", "A", false, ""},
      {"space after the header", "[S] \r\nA=1\r\n", "S", "A", false, ""},
      {"blanks around the equals sign", "[S]\r\nA  \t =   v w \t\r\n", "S", "A", true, "v w \t"},
      {"tab at the start of the value stays", "[S]\r\nA=\t v\r\n", "S", "A", true, "\t v"},
      {"space before the name", "[S]\r\n A=1\r\n", "S", "A", false, ""},
      {"tab before the name", "[S]\r\n\tA=1\r\n", "S", "A", false, ""},
      {"equals signs before the name", "[S]\r\n==A=1\r\n", "S", "A", true, "1"},
      {"value holding equals signs", "[S]\r\nA=b==c\r\n", "S", "A", true, "b==c"},
      {"value keeps its case", "[S]\r\nA=MiXed\r\n", "S", "A", true, "MiXed"},
      {"name alone on its line", "[S]\r\nA\r\n", "S", "A", true, ""},
      {"first occurrence wins", "[S]\r\nA=1\r\nA=2\r\n", "S", "A", true, "1"},
      {"no comment syntax", "[S]\r\n;A=1\r\nA=2\r\n", "S", "A", true, "2"},
      {"key only in a later section", "[S]\r\nB=1\r\n[T]\r\nA=2\r\n", "S", "A", false, ""},
      {"key of the later section", "[S]\r\nA=1\r\n[T]\r\nA=2\r\n", "T", "A", true, "2"},
      {"any line beginning with [ ends the section", "[S]\r\n[junk\r\nA=1\r\n", "S", "A", false, ""},
      {"key above every header", "A=1\r\n[S]\r\n", "S", "A", false, ""},
      {"header as the last line", "[S]\r\nA=1\r\n[T]\r\n", "T", "A", false, ""},
      {"header as the last line without a line end", "A=1\r\n[T]", "T", "A", false, ""},
      {"missing section", "[S]\r\nA=1\r\n", "U", "A", false, ""},
      {"key on the last line without a line end", "[S]\r\nA=1", "S", "A", true, "1"},
      {"empty file", "", "S", "A", false, ""},
      {"Ctrl-Z hides the lines after it", "[S]\r\n\x1a" "A=1\r\n", "S", "A", false, ""},
      {"Ctrl-Z ends the line and the file", "[S]\r\nA=1\x1a" "23\r\nB=2\r\n", "S", "A", true, "1"},
      {"Ctrl-Z before the header", "\x1a[S]\r\nA=1\r\n", "S", "A", false, ""},
      {"CR alone ends lines", "[S]\rA=1\rB=2\r", "S", "B", true, "2"},
      {"CR LF ends lines", "[S]\r\nA=1\r\nB=2\r\n", "S", "B", true, "2"},
      {"LF alone ends lines", "[S]\nA=1\nB=2\n", "S", "B", true, "2"},
      {"mixed line ends", "[S]\r\nA=1\nB=2\rC=3", "S", "C", true, "3"},
      {"LF CR is two line ends", "[S]\n\rA=1", "S", "A", true, "1"},
      // An empty key name matches an empty line only, which shows where lines end.
      {"CR LF is one line end", "[S]\r\nA=1\r\n", "S", "", false, ""},
      {"CR CR LF holds an empty line", "[S]\r\r\nA=1\r\n", "S", "", true, ""},
  };
  for (const LookUpCase& c : cases) {
    Str255 value("untouched");
    bool found = LookUp(c.content, c.section, c.key, value);
    EXPECT_EQ(found, c.found) << c.what;
    EXPECT_EQ(value.str(), c.found ? c.value : "untouched") << c.what;
  }
}

TEST_F(IniReaderTest, NamesAreSearchedByTheirFirst40Characters) {
  std::string name38(38, 'n');
  std::string name39(39, 'n');
  std::string key40(40, 'k');
  std::string key41(41, 'k');
  const LookUpCase cases[] = {
      {"38-character section name fits", "[" + name38 + "]\r\nA=1\r\n", name38.c_str(), "A", true, "1"},
      {"39-character section loses its bracket", "[" + name39 + "]\r\nA=1\r\n", name39.c_str(), "A", false, ""},
      {"...and matches the header cut to 40", "[" + name39 + "\r\nA=1\r\n", name39.c_str(), "A", true, "1"},
      {"40-character key", "[S]\r\n" + key40 + "=v\r\n", "S", key40.c_str(), true, "v"},
      {"41-character key misses its own line", "[S]\r\n" + key41 + "=v\r\n", "S", key41.c_str(), false, ""},
      {"41-character key matches the first 40", "[S]\r\n" + key40 + "=v\r\n", "S", key41.c_str(), true, "v"},
  };
  for (const LookUpCase& c : cases) {
    Str255 value("untouched");
    EXPECT_EQ(LookUp(c.content, c.section, c.key, value), c.found) << c.what;
    EXPECT_EQ(value.str(), c.found ? c.value : "untouched") << c.what;
  }
}

TEST_F(IniReaderTest, OnlyTheFirst255CharactersOfALineCount) {
  std::string x253(253, 'x');
  // "B=2" stands at characters 256 to 258 of the first key line: it is skipped, not a line.
  std::string content = "[S]\r\nA=" + x253 + "B=2\r\n" + std::string(300, 'z') + "\r\nC=3\r\n";
  struct Case {
    const char* key;
    bool found;
    std::string value;
  };
  const Case cases[] = {{"A", true, x253}, {"B", false, ""}, {"C", true, "3"}};
  for (const Case& c : cases) {
    Str255 value;
    EXPECT_EQ(LookUp(content, "S", c.key, value), c.found) << c.key;
    if (c.found) {
      EXPECT_EQ(value.str(), c.value) << c.key;
    }
  }
}

TEST_F(IniReaderTest, IntegerValues) {
  const ValueCase<std::int32_t> cases[] = {
      {"0", 0},
      {"123", 123},
      {"-3", -3},
      {"+7", 7},
      {"  42", 42},  // spaces after "=" are not part of the value
      {"00000000000000000042", 42},
      {"$1F", 31},
      {"$1f", 31},
      {"-$10", -16},
      {"+$ff", 255},
      {"$7FFFFFFF", INT32_MAX},
      {"$80000000", INT32_MIN},
      {"-$80000000", INT32_MIN},
      {"$FFFFFFFF", -1},
      {"$0000000F", 15},
      {"$00000000F", 0},  // nine digits
      {"2147483647", INT32_MAX},
      {"-2147483647", -INT32_MAX},
      {"2147483648", 0},
      {"-2147483648", 0},  // the limit holds before the sign is applied
      {"99999999999999999999", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"$", 0},
      {"-$", 0},
      {"12 ", 0},
      {"12\t", 0},
      {"\t12", 0},
      {"1.5", 0},
      {"1e3", 0},
      {"0x1F", 0},
      {"$1G", 0},
      {"$-1", 0},
      {"--1", 0},
      {"+-1", 0},
      {"12abc", 0},
  };
  ExpectEachReadsAs(cases);
}

TEST_F(IniReaderTest, BooleanValues) {
  const ValueCase<bool> cases[] = {
      {"true", true},   {"True", true},   {"TRUE", true},  {"tRuE", true},  {"  true", true},
      {"TRUE ", false}, {"\tTRUE", false}, {"yes", false}, {"1", false},    {"", false},
      {"TRUEX", false}, {"false", false},  {"T", false},
  };
  ExpectEachReadsAs(cases);
}

TEST_F(IniReaderTest, EveryKindWritesOnlyWhenTheKeyIsFound) {
  std::unique_ptr<IniReader> reader = Open("[S]\r\nAlone\r\nWord=text\r\n");
  ASSERT_NE(reader, nullptr);
  struct Destinations {
    Str255 text;
    std::int32_t number;
    bool flag;
  };
  // How many of the three kinds found `key`.
  auto readEachKind = [&](const char* key, Destinations& into) {
    return int(IniRead(*reader, key, "S", into.text)) + int(IniRead(*reader, key, "S", into.number)) +
           int(IniRead(*reader, key, "S", into.flag));
  };

  // A key written alone is found, with an empty value in each kind.
  Destinations alone{"before", 99, true};
  EXPECT_EQ(readEachKind("alone", alone), 3);
  EXPECT_EQ(alone.text, "");
  EXPECT_EQ(alone.number, 0);
  EXPECT_FALSE(alone.flag);

  // A text that is no number is found and gives 0.
  Destinations word{"before", 99, true};
  EXPECT_EQ(readEachKind("Word", word), 3);
  EXPECT_EQ(word.text, "text");
  EXPECT_EQ(word.number, 0);
  EXPECT_FALSE(word.flag);

  // A missing key leaves every destination as it was.
  Destinations missing{"keep", 77, true};
  EXPECT_EQ(readEachKind("Missing", missing), 0);
  EXPECT_EQ(missing.text, "keep");
  EXPECT_EQ(missing.number, 77);
  EXPECT_TRUE(missing.flag);
  IniClose(reader);
}

TEST_F(IniReaderTest, EmptySectionGoesOnFromThePreviousRead) {
  std::unique_ptr<IniReader> reader =
      Open("A=0\r\n[S]\r\nA=1\r\nB=2\r\nC=3\r\n[T]\r\nD=4\r\nE=5\r\n");
  ASSERT_NE(reader, nullptr);
  struct Step {
    const char* key;
    const char* section;
    bool found;
    const char* value;
  };
  const Step steps[] = {
      {"A", "", true, "0"},   // before any read the file stands at its start
      {"B", "S", true, "2"},
      {"C", "", true, "3"},   // follows the previous key line
      {"A", "", false, ""},   // precedes it; the search stops after the header [T]
      {"E", "", true, "5"},   // so the next one goes on inside [T]
      {"D", "", false, ""},   // ends at the end of the file
      {"A", "S", true, "1"},  // a section name rewinds
      {"D", "T", true, "4"},
  };
  for (const Step& s : steps) {
    Str255 value("untouched");
    EXPECT_EQ(IniRead(*reader, s.key, s.section, value), s.found) << s.key << " in [" << s.section << "]";
    EXPECT_EQ(value.str(), s.found ? s.value : "untouched") << s.key << " in [" << s.section << "]";
  }
  IniClose(reader);
}

TEST_F(IniReaderTest, UnreadableFileFindsNothing) {
  dir_.Write("sub/placeholder", "");
  const std::string names[] = {dir_ / "missing.ini", dir_ / "sub", ""};
  for (const std::string& name : names) {
    std::unique_ptr<IniReader> reader = IniOpen(kSettingsBufferSize, Str255(name));
    ASSERT_NE(reader, nullptr) << name;
    Str255 text("keep");
    std::int32_t number = 5;
    bool flag = true;
    EXPECT_FALSE(IniRead(*reader, "A", "S", text)) << name;
    EXPECT_FALSE(IniRead(*reader, "A", "", number)) << name;
    EXPECT_FALSE(IniRead(*reader, "", "", flag)) << name;
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(number, 5);
    EXPECT_TRUE(flag);
    EXPECT_FALSE(FindSection(*reader, "S")) << name;
    IniClose(reader);
    EXPECT_EQ(reader, nullptr);
  }
  std::unique_ptr<IniReader> none;
  IniClose(none);  // closing no reader is harmless
}

TEST_F(IniReaderTest, BufferSizeChangesNoResult) {
  // Line ends, a Ctrl-Z and a long line fall on every split of a small buffer.
  std::string content = "[Other]\r\nA=no\r\n[S]\r\nA=1\r\n" + std::string(300, 'q') +
                        "\r\nB=two words\nC=$1f\rD\r\nE=3\x1a" "F=4\r\n";
  struct Expect {
    const char* key;
    bool found;
    const char* value;
  };
  const Expect expected[] = {{"A", true, "1"}, {"B", true, "two words"}, {"C", true, "$1f"},
                             {"D", true, ""},  {"E", true, "3"},         {"F", false, ""}};
  const std::uint16_t sizes[] = {0, 1, 2, 3, 5, 8, 13, 512, kSettingsBufferSize, 65535};
  for (std::uint16_t size : sizes) {
    for (const Expect& e : expected) {
      Str255 value("untouched");
      EXPECT_EQ(LookUp(content, "s", e.key, value, size), e.found) << e.key << " with buffer " << size;
      EXPECT_EQ(value.str(), e.found ? e.value : "untouched") << e.key << " with buffer " << size;
    }
  }
}

TEST_F(IniReaderTest, FindSectionReportsWhetherLinesFollowTheHeader) {
  struct Case {
    const char* content;
    bool found;
  };
  const Case cases[] = {
      {"[S]\r\nA=1\r\n", true},
      {"[s]\r\n\r\n", true},
      {"[S]\r\n", false},
      {"[S]", false},
      {"[T]\r\nA=1\r\n", false},
      {"[S]\x1a\r\nA=1\r\n", false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<IniReader> reader = Open(c.content);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(FindSection(*reader, "S"), c.found) << c.content;
    EXPECT_EQ(reader->SectionHeader, "[S]");
    IniClose(reader);
  }
}

TEST(SplitKeyValue, SplitsAtTheFirstEqualsSign) {
  std::string long255(255, 'w');
  struct Case {
    std::string line;
    std::string key;
    std::string value;
  };
  const Case cases[] = {
      {"name=value", "NAME", "value"},
      {"==name = value", "NAME", "value"},
      {"name", "NAME", ""},
      {"name \t=  \tvalue \t", "NAME", "\tvalue \t"},
      {" name=v", " NAME", "v"},
      {"\tname=v", "\tNAME", "v"},
      {"a==b", "A", "=b"},
      {"=", "", ""},
      {"===", "", ""},
      {"", "", ""},
      {"= =x", "", "x"},
      {"k\xe4y=x", "K\xe4Y", "x"},
      {"[Section]", "[SECTION]", ""},
      {long255, std::string(255, 'W'), ""},
  };
  for (const Case& c : cases) {
    Str255 key("stale");
    Str255 value("stale");
    SplitKeyValue(Str255(c.line), key, value);
    EXPECT_EQ(key.str(), c.key) << "\"" << c.line << "\"";
    EXPECT_EQ(value.str(), c.value) << "\"" << c.line << "\"";
  }
}

}  // namespace
}  // namespace siltrow
