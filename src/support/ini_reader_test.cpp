#include "support/ini_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace siltrow {
namespace {

template <typename Value>
struct ValueCase {
  const char* written;  // the text after "="
  Value value;
};

class IniReaderTest : public ::testing::Test {
 protected:
  static std::unique_ptr<IniReader> Open(const std::string& content) {
    std::unique_ptr<IniReader> reader = IniFromBytes(content);
    EXPECT_NE(reader, nullptr);
    return reader;
  }

  // One text read of `key` in `section` from a file holding `content`.
  static bool LookUp(const std::string& content, const std::string& section, const std::string& key,
                     Str255& value) {
    std::unique_ptr<IniReader> reader = Open(content);
    if (!reader) return false;
    bool found = IniRead(*reader, Str255(key), Str255(section), value);
    IniClose(reader);
    EXPECT_EQ(reader, nullptr);
    return found;
  }

  // Writes every case as the key V<n> of section [S], then reads each back into a destination
  // primed with another value (x ^ 1 differs from x for booleans and integers alike).
  template <typename Value, std::size_t N>
  static void ExpectEachReadsAs(const ValueCase<Value> (&cases)[N]) {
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
      {"blanks around the equals sign", "[S]\r\nA  \t =   v w \t\r\n", "S", "A", true, "v w"},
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
      {"byte order mark before the header", "\xEF\xBB\xBF[S]\r\nA=1\r\n", "S", "A", true, "1"},
      {"byte order mark before a key above every header", "\xEF\xBB\xBF" "A=1\r\n", "", "A", true, "1"},
      {"byte order mark alone", "\xEF\xBB\xBF", "", "", false, ""},
      {"byte order mark on a later line stays", "\r\n\xEF\xBB\xBF[S]\r\nA=1\r\n", "S", "A", false, ""},
      {"second byte order mark stays", "\xEF\xBB\xBF\xEF\xBB\xBF[S]\r\nA=1\r\n", "S", "A", false, ""},
      {"part of a byte order mark stays", "\xEF\xBB[S]\r\nA=1\r\n", "S", "A", false, ""},
      {"blanks at the end of the value", "[S]\r\nMirrorPath=mirror  \r\n", "S", "MirrorPath", true, "mirror"},
      {"tabs and spaces at the end of the value", "[S]\r\nA=127.0.0.1 \t \t\r\n", "S", "A", true, "127.0.0.1"},
      {"blanks inside the value stay", "[S]\r\nA=a \t b\t\r\n", "S", "A", true, "a \t b"},
      {"value of blanks only", "[S]\r\nA= \t \r\n", "S", "A", true, ""},
      {"blanks before a Ctrl-Z", "[S]\r\nA=v \x1a" "x\r\n", "S", "A", true, "v"},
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
  std::string x250(250, 'x');
  // The value of D is cut inside the blanks before its "y", which then go as its end.
  std::string content = "[S]\r\nA=" + x253 + "B=2\r\n" + std::string(300, 'z') + "\r\nC=3\r\nD=" + x250 +
                        "   y\r\n";
  struct Case {
    const char* key;
    bool found;
    std::string value;
  };
  const Case cases[] = {{"A", true, x253}, {"B", false, ""}, {"C", true, "3"}, {"D", true, x250}};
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
      {"99999999999", 0},  // wrapped to 1215752191 once
      {"10000000000", 0},
      {"4294967297", 0},
      {"21474836470", 0},
      {"-99999999999", 0},
      {"+2147483648", 0},
      {"$FFFFFFFFF", 0},
      {"$100000000", 0},
      {"-$FFFFFFFF", 1},
      {"$1F \t", 31},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"$", 0},
      {"-$", 0},
      {"12 ", 12},  // blanks at the end of a value are dropped
      {"12\t", 12},
      {"1 2", 0},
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

TEST(IniIntegerValue, DecimalsOfEveryLengthUpTo255Characters) {
  struct Case {
    std::string written;
    std::int32_t value;
  };
  const Case cases[] = {
      {std::string(245, '0') + "2147483647", INT32_MAX},
      {"-" + std::string(244, '0') + "2147483647", -INT32_MAX},
      {std::string(245, '0') + "2147483648", 0},
      {std::string(255, '9'), 0},
      {"1" + std::string(254, '0'), 0},
      {"4294967296" + std::string(245, '0'), 0},  // a multiple of 2^32 wraps to 0 before any check
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.written.size(), 255u);
    EXPECT_EQ(IniIntegerValue(Str255(c.written)), c.value) << c.written;
  }
}

TEST_F(IniReaderTest, BooleanValues) {
  const ValueCase<bool> cases[] = {
      {"true", true},   {"True", true},   {"TRUE", true},  {"tRuE", true},  {"  true", true},
      {"TRUE \t", true}, {"\tTRUE", false}, {"yes", false}, {"1", false},    {"", false},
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

TEST_F(IniReaderTest, TextWithoutLinesFindsNothing) {
  // What the settings hand over for a file that holds nothing readable.
  const std::string contents[] = {"", "\x1a[S]\r\nA=1\r\n", "\xEF\xBB\xBF", "\xEF\xBB\xBF\x1a[S]\r\nA=1\r\n"};
  for (const std::string& content : contents) {
    std::unique_ptr<IniReader> reader = Open(content);
    ASSERT_NE(reader, nullptr);
    Str255 text("keep");
    std::int32_t number = 5;
    bool flag = true;
    EXPECT_FALSE(IniRead(*reader, "A", "S", text)) << content;
    EXPECT_FALSE(IniRead(*reader, "A", "", number)) << content;
    EXPECT_FALSE(IniRead(*reader, "", "", flag)) << content;
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(number, 5);
    EXPECT_TRUE(flag);
    EXPECT_FALSE(FindSection(*reader, "S")) << content;
    EXPECT_TRUE(IniKeys(*reader, "S").empty()) << content;
    IniClose(reader);
    EXPECT_EQ(reader, nullptr);
  }
  std::unique_ptr<IniReader> none;
  IniClose(none);  // closing no reader is harmless
}

TEST_F(IniReaderTest, OneReaderAnswersEveryReadOfAMixedFile) {
  // Line ends of every form, a long line and a Ctrl-Z in one file, read key by key through
  // one reader: each read with a section name starts again at the top.
  std::unique_ptr<IniReader> reader = Open("[Other]\r\nA=no\r\n[S]\r\nA=1\r\n" + std::string(300, 'q') +
                                           "\r\nB=two words\nC=$1f\rD\r\nE=3\x1a" "F=4\r\n");
  ASSERT_NE(reader, nullptr);
  struct Expect {
    const char* key;
    bool found;
    const char* value;
  };
  const Expect expected[] = {{"E", true, "3"},  {"A", true, "1"}, {"B", true, "two words"},
                             {"C", true, "$1f"}, {"D", true, ""},  {"F", false, ""}, {"A", true, "1"}};
  for (const Expect& e : expected) {
    Str255 value("untouched");
    EXPECT_EQ(IniRead(*reader, e.key, "s", value), e.found) << e.key;
    EXPECT_EQ(value.str(), e.found ? e.value : "untouched") << e.key;
  }
  IniClose(reader);
}

// The names of a section's key list, as plain strings for comparison.
std::vector<std::string> KeyNames(IniReader& reader, const char* section) {
  std::vector<std::string> names;
  for (const Str255& name : IniKeys(reader, section)) names.push_back(name.str());
  return names;
}

TEST_F(IniReaderTest, KeysOfASectionAsWrittenEachOnce) {
  std::string long41(41, 'L');
  std::unique_ptr<IniReader> reader = Open(
      "[Other]\r\nX=1\r\n"
      "[sILTROW2]\r\nAddress=a\r\nExtensions=htm\r\naddress=b\r\n==GrabStart = /\r\nEXTENSIONS\r\n"
      "\r\n  =  \r\n=\r\nKey \t=v\r\n;comment\r\n\tTabbed=1\r\n" + long41 + "=x\r\n"
      "[Next]\r\nY=2\r\n");
  ASSERT_NE(reader, nullptr);
  // Repeats in any case, lines of blanks and "=" only, and the next header are passed over.
  const std::vector<std::string> all = {"Address", "Extensions", "GrabStart", "Key", ";comment", "\tTabbed", long41};
  EXPECT_EQ(KeyNames(*reader, "siltrow2"), all);
  // The list ends after the next header, where a read with no section goes on.
  Str255 value;
  EXPECT_TRUE(IniRead(*reader, "Y", "", value));
  EXPECT_EQ(value, "2");

  // With no section the list starts where the last read stopped.
  ASSERT_TRUE(IniRead(*reader, "ADDRESS", "Siltrow2", value));
  const std::vector<std::string> rest = {"Extensions", "address", "GrabStart", "Key", ";comment", "\tTabbed", long41};
  EXPECT_EQ(KeyNames(*reader, ""), rest);

  EXPECT_EQ(KeyNames(*reader, "Next"), std::vector<std::string>{"Y"});
  EXPECT_TRUE(KeyNames(*reader, "Missing").empty());
  IniClose(reader);

  // As for a read, the first header of the name is the section.
  reader = Open("[S]\r\nA=1\r\n[T]\r\n[s]\r\nB=2\r\n");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(KeyNames(*reader, "S"), std::vector<std::string>{"A"});
  IniClose(reader);
}

TEST_F(IniReaderTest, FindSectionReportsWhetherLinesFollowTheHeader) {
  struct Case {
    const char* content;
    bool found;    // FindSection: the header with lines after it
    bool present;  // IniHasSection: the header at all
  };
  const Case cases[] = {
      {"[S]\r\nA=1\r\n", true, true},
      {"[s]\r\n\r\n", true, true},
      {"[S]\r\n", false, true},
      {"[S]", false, true},
      {"[T]\r\nA=1\r\n", false, false},
      {"[S]\x1a\r\nA=1\r\n", false, true},
      {"\x1a[S]\r\nA=1\r\n", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<IniReader> reader = Open(c.content);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(FindSection(*reader, "S"), c.found) << c.content;
    EXPECT_EQ(reader->SectionHeader, "[S]");
    EXPECT_EQ(IniHasSection(*reader, "S"), c.present) << c.content;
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
      {"name \t=  \tvalue \t", "NAME", "\tvalue"},
      {"name=v \t \t", "NAME", "v"},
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
