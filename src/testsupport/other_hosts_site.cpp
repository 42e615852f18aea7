/*
 * Builds a site spread over several hosts from template folders and describes it to nginx.
 * WriteOtherHostsSite copies each host's folder, puts the real port into the text files, adds a
 * system font and dates everything. OtherHostsSiteBlocks makes the matching server blocks. Both
 * derive the folder from the host name through Folder, which is what keeps nginx's roots and the
 * written trees together.
 */
#include "testsupport/other_hosts_site.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "testsupport/file_tree.h"

namespace siltrow::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPortMark = "@PORT@";

std::string Templates() { return std::string(SILTROW_SOURCE_DIR) + "/src/testsupport/other_hosts_site"; }

// "cdn" of "cdn.localhost": the folder of that host's tree.
std::string Folder(const std::string& host) { return host.substr(0, host.find('.')); }

bool Textual(const fs::path& file) {
  // Only these files are searched for the port mark; others, such as images, are copied byte for
  // byte.
  const std::string extension = file.extension().string();
  return extension == ".html" || extension == ".css" || extension == ".js";
}

bool WriteFile(const fs::path& path, const std::string& bytes) {
  std::error_code error;
  // An error here is not looked at, since fopen then fails as well.
  fs::create_directories(path.parent_path(), error);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // fclose comes first so that the file is closed even after a short write. Its result counts
  // because buffered bytes may reach the disk only then.
  return std::fclose(out) == 0 && written;
}

}  // namespace

std::string OtherHostsSiteFont() {
  const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  return fs::is_regular_file(font) ? font : std::string();
}

std::vector<NginxSite> OtherHostsSiteBlocks(const std::string& root) {
  std::vector<NginxSite> blocks;
  for (const std::string& host : kOtherHostsSiteHosts) {
    blocks.push_back({root + "/" + Folder(host), host, false, FileBytes(Templates() + "/" + Folder(host) + ".conf")});
  }
  return blocks;
}

std::string WriteOtherHostsSite(const std::string& root, std::uint16_t port) {
  // Checked before anything is written, so a missing font leaves no half-made site.
  if (OtherHostsSiteFont().empty()) return "fonts-dejavu-core is not installed: the CDN has no font to serve";
  for (const std::string& host : kOtherHostsSiteHosts) {
    const fs::path from = fs::path(Templates()) / Folder(host);
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from, error)) {
      if (!entry.is_regular_file()) continue;
      std::string bytes = FileBytes(entry.path().string());
      if (Textual(entry.path())) {
        // For port 8080, "cdn.localhost:@PORT@/a.css" becomes "cdn.localhost:8080/a.css". The
        // search goes on from the inserted digits, which cannot contain the mark.
        for (std::size_t at = bytes.find(kPortMark); at != std::string::npos; at = bytes.find(kPortMark, at)) {
          bytes.replace(at, std::string(kPortMark).size(), std::to_string(port));
        }
      }
      if (!WriteFile(fs::path(root) / Folder(host) / fs::relative(entry.path(), from), bytes)) {
        return "cannot write the copy of " + entry.path().string();
      }
    }
    // A folder that cannot be opened gives an empty loop, so the error shows only here.
    if (error) return "cannot read the templates in " + from.string() + ": " + error.message();
  }
  if (!WriteFile(fs::path(root) / "cdn/fonts/brand.ttf", FileBytes(OtherHostsSiteFont()))) return "cannot write the font";
  // Must come last, because each write gives its file a new modification time.
  if (!SetTreeModified(root, kOtherHostsSiteServed)) return "cannot date the site's files";
  return {};
}

}  // namespace siltrow::testing
