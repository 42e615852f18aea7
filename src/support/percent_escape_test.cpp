#include "support/percent_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace siltrow {
namespace {

TEST(PercentEscape, GivesTheByteInUpperCaseHex) {
  struct Case {
    unsigned char byte;
    const char* escaped;
  };
  const Case cases[] = {{0x00, "%00"}, {0x0A, "%0A"}, {0x1A, "%1A"}, {0x20, "%20"},
                        {0x7F, "%7F"}, {0xAB, "%AB"}, {0xFF, "%FF"}};
  for (const Case& c : cases) EXPECT_EQ(PercentEscape(c.byte).view(), c.escaped) << int(c.byte);
}

TEST(EscapeControlBytes, EscapesControlBytesOnly) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"HTTP/1.0 200 OK", "HTTP/1.0 200 OK"},
      {"a\r\nb", "a%0D%0Ab"},
      {std::string("x\0y", 3), "x%00y"},
      {"cut\x1ahere", "cut%1Ahere"},   // a Ctrl-Z would end the log for its reader
      {"\x1b[2J", "%1B[2J"},           // a terminal sequence loses its escape
      {"tab\there", "tab%09here"},
      {"\x1f \x7f~", "%1F %7F~"},      // the edges: 0x1F and 0x7F go, space and ~ stay
      {"100% \x80\xff\xc3\xa9", "100% \x80\xff\xc3\xa9"},  // "%" and bytes above 0x7F stay
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControlBytes(c.text), c.escaped) << c.escaped;
}

}  // namespace
}  // namespace siltrow
