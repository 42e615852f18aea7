#include "mirror/write_failures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace siltrow {
namespace {

TEST(WriteFailures, NamesTheFileAsTheHostNamesIt) {
  EXPECT_EQ(WriteFailureText("\\m\\docs\\a.htm", "No space left on device"), "/m/docs/a.htm: No space left on device");
  EXPECT_EQ(WriteFailureText("/mirror/a.htm.meta", "Read-only file system"), "/mirror/a.htm.meta: Read-only file system");
  // Without a record the text is the same, and nothing is told.
  EXPECT_EQ(NoteWriteFailure(nullptr, "/m/a.htm", "Is a directory"), "/m/a.htm: Is a directory");
}

// Many connections meet a full disk at once: each reason is told once, with the first file
// that met it, and the summary reads the first reason.
TEST(WriteFailures, EachReasonIsToldOnceWhateverTheThreads) {
  std::vector<std::string> told;
  WriteFailures failures([&told](std::string_view line) { told.emplace_back(line); });
  EXPECT_EQ(failures.FirstReason(), "");
  EXPECT_EQ(failures.Note("/m/first.htm", "No space left on device"), "/m/first.htm: No space left on device");

  constexpr int kThreads = 8;
  constexpr int kNotesEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures, t] {
      for (int n = 0; n < kNotesEach; ++n) {
        const std::string file = "/m/" + std::to_string(t) + "/" + std::to_string(n) + ".htm";
        failures.Note(file, n % 2 == 0 ? "No space left on device" : "Read-only file system");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], "/m/first.htm: No space left on device");
  EXPECT_TRUE(told[1].ends_with(".htm: Read-only file system")) << told[1];
  EXPECT_EQ(failures.FirstReason(), "No space left on device");
}

}  // namespace
}  // namespace siltrow
