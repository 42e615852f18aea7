#include "host/console.h"

#include <gtest/gtest.h>

#include <string>

namespace siltrow::host {
namespace {

TEST(ConsoleErrorLine, StandsOnALineOfItsOwn) {
  struct Case {
    const char* before;     // console text written first
    const char* console;    // what the console holds afterwards
  };
  const Case cases[] = {
      {"  Searching..", "  Searching..\n  Connect.\n"},
      {"a whole line\n", "a whole line\n  Connect.\n"},
      {"", "  Connect.\n"},
  };
  for (const Case& c : cases) {
    std::string console;
    CaptureConsole(&console);
    ConsoleWrite("x\n");  // every case starts with the line ended
    console.clear();
    ConsoleWrite(c.before);
    ::testing::internal::CaptureStderr();
    ConsoleErrorLine("connect: Connection refused");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "connect: Connection refused\n") << c.before;
    ConsoleWriteLine("  Connect.");
    CaptureConsole(nullptr);
    EXPECT_EQ(console, c.console) << c.before;
  }
}

}  // namespace
}  // namespace siltrow::host
