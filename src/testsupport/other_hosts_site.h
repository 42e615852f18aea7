// The three-host site of the other-hosts suite: site.localhost, whose pages draw their
// stylesheets, font and script from cdn.localhost and their images from media.localhost, written
// from the templates in other_hosts_site/ for one TLS port and served by one nginx on the
// loopback. Callers: src/e2e/other_hosts_test.cpp; bench/hosts-compare serves the same templates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/nginx_server.h"

namespace siltrow::testing {

// The host names, own site first; the templates have a folder and a block file (.conf) for each.
inline const std::vector<std::string> kOtherHostsSiteHosts = {"site.localhost", "cdn.localhost", "media.localhost"};

// The modification date of every served file, so that a refresh is answered "not modified".
inline constexpr std::int64_t kOtherHostsSiteServed = 1709373600;  // Sat, 02 Mar 2024 10:00:00 GMT

// The font the CDN serves: fonts-dejavu-core's bold face (its licence lets it be copied), taken
// from the machine because the repository keeps no binary of 700 KB. Empty when not installed.
std::string OtherHostsSiteFont();

// One server block per host, each serving `root`/<first label of the host> with the directives
// of its block file; the trees themselves are written by WriteOtherHostsSite.
std::vector<NginxSite> OtherHostsSiteBlocks(const std::string& root);

// Writes the three trees below `root` with every "@PORT@" of the pages, stylesheets and script
// replaced by `port`, and the font, all dated kOtherHostsSiteServed. Empty on success, else
// what failed.
std::string WriteOtherHostsSite(const std::string& root, std::uint16_t port);

}  // namespace siltrow::testing
