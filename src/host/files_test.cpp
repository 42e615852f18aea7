#include "host/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace siltrow::host {
namespace {

struct PathCase {
  const char* local;
  const char* drive_c;  // value of SILTROW_DRIVE_C, nullptr for unset
  const char* host;
};

TEST(HostPath, MapsSeparatorsAndDriveDesignators) {
  const PathCase cases[] = {
      {"C:\\web\\a.htm", nullptr, "/web/a.htm"},
      {"c:\\web\\a.htm", nullptr, "/web/a.htm"},
      {"C:web", nullptr, "web"},
      {"C:", nullptr, "."},
      {"C:\\", nullptr, "/"},
      {"/home/me/mirror", nullptr, "/home/me/mirror"},
      {"rel\\dir/x", nullptr, "rel/dir/x"},
      {"C:\\web\\a.htm", "/srv/d", "/srv/d/web/a.htm"},
      {"C:\\web", "/srv/d/", "/srv/d/web"},
      {"C:web", "/srv/d", "/srv/d/web"},
      {"C:", "/srv/d", "/srv/d"},
      {"D:\\x", "/srv/d", "/x"},
  };
  for (const PathCase& c : cases) {
    if (c.drive_c) {
      ::setenv("SILTROW_DRIVE_C", c.drive_c, 1);
    } else {
      ::unsetenv("SILTROW_DRIVE_C");
    }
    std::optional<std::string> mapped = HostPath(c.local);
    ASSERT_TRUE(mapped.has_value()) << c.local;
    EXPECT_EQ(*mapped, c.host) << c.local << " with " << (c.drive_c ? c.drive_c : "(unset)");
  }
  ::unsetenv("SILTROW_DRIVE_C");
}

TEST(HostPath, NulByteNamesNoFile) {
  std::string local("a.htm");
  local[1] = '\0';
  EXPECT_FALSE(HostPath(local).has_value());
  EXPECT_FALSE(CreateOrReplace(local).IsOpen());
  EXPECT_FALSE(FindEntry(local, 0x37).found);
}

}  // namespace
}  // namespace siltrow::host
