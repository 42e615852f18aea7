// Fetch benchmark against the scripted loopback server: many small documents, then one large
// body, then one large page in each content coding. Prints documents per second, MiB/s and
// the fetching thread's own user+sys CPU per document (the server thread's CPU is not
// counted). Figures, not a pass/fail test.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/console.h"
#include "http/document_fetch.h"
#include "support/server_address.h"
#include "log/activity_log.h"
#include "testsupport/compressed.h"
#include "testsupport/scripted_server.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

constexpr int kSmallDocuments = 2000;
constexpr std::size_t kSmallBodyBytes = 2048;
constexpr std::uint64_t kLargeBodyBytes = 256ull * 1024 * 1024;
constexpr double kMebibyte = 1024.0 * 1024.0;
constexpr std::size_t kCodedPageBytes = 32ull * 1024 * 1024;

// RUSAGE_THREAD counts only the calling thread, so both readings of a Measure must be taken on the
// thread that fetches.
double ThreadCpuSeconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_THREAD, &usage);
  // Microseconds become a fraction: 2 s and 500000 us give 2.5.
  auto seconds = [](const struct timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The clocks start when the object is constructed, through the member initializers, so declare it
// right before the work to be timed. Reading does not stop it: a later call covers a longer span.
struct Measure {
  std::chrono::steady_clock::time_point wallStart = std::chrono::steady_clock::now();
  double cpuStart = ThreadCpuSeconds();
  double WallSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  }
  double CpuSeconds() const { return ThreadCpuSeconds() - cpuStart; }
};

// The lines go to the log; the steps show nowhere.
class LogReport final : public FetchReport {
 public:
  explicit LogReport(const ActivityLog& log) : log_(log) {}
  void Step(FetchStep, int) override {}
  void Line(std::string_view text) override { log_.LogLine(text); }
  void Reason(std::string_view) override {}
  void Body(std::int64_t, std::int64_t) override {}

 private:
  // Held by reference, so the log must outlive the report; Run declares the log first for that.
  const ActivityLog& log_;
};

// Text like that of real pages: markup and links with numbers that vary.
std::string PageText(std::size_t size) {
  std::string page;
  // The loop adds whole lines and may overshoot `size` by up to one line. A line stays under 100
  // bytes, so 128 spare bytes avoid a reallocation.
  page.reserve(size + 128);
  for (std::uint64_t n = 0; page.size() < size; ++n) {
    // For n = 13, 13 * 7919 = 102947 and modulo 100003 leaves 2944, so the link reads
    // /library/p2944.html#s13. The varying numbers keep the lines from being plain repeats of each
    // other.
    page += "<li><a href=\"/library/p" + std::to_string(n * 7919 % 100003) + ".html#s" + std::to_string(n % 97) +
            "\">Section " + std::to_string(n) + "</a> of the reference</li>\n";
  }
  // Cuts the last line, perhaps in mid-tag, so that the page has exactly the size asked for.
  page.resize(size);
  return page;
}

// One page of kCodedPageBytes in each coding, fetched in today's form and stored decoded.
bool CodedPages(const testing::TempDir& dir, testing::ScriptedServer& server, FetchOptions options,
                FetchReport& report, HeaderLines& lines, std::string& console) {
  // `options` is a copy, so the explicit port and the accepted encodings do not reach the caller's
  // options.
  options.server = ParseServerAddress("127.0.0.1:" + std::to_string(server.port())).value();
  options.acceptEncodings = true;
  const std::string page = PageText(kCodedPageBytes);
  const struct {
    const char* name;
    // Null means that the page is sent as it is.
    std::string (*encode)(std::string_view);
  } codings[] = {{"identity", nullptr},
                 {"gzip", &testing::Gzip},
                 {"deflate", &testing::ZlibDeflate},
                 {"br", &testing::Brotli},
                 {"zstd", &testing::Zstd}};
  bool all = true;
  std::printf("a page of %zu MiB in each coding (decoded as it arrives):\n", kCodedPageBytes >> 20);
  host::CaptureConsole(&console);
  for (const auto& coding : codings) {
    // Encoding is done before the Measure starts, so its cost stays out of the figures.
    const std::string body = coding.encode ? coding.encode(page) : page;
    const std::string path = std::string("/coded-") + coding.name + ".htm";
    server.Answer(path, testing::Respond("HTTP/1.1 200 OK",
                                         {"Content-Encoding: " + std::string(coding.name),
                                          "Content-Length: " + std::to_string(body.size())},
                                         body));
    console.clear();
    Measure fetch;
    FetchResult result = FetchDocument(options, Str255(path), lines, report, nullptr);
    double wall = fetch.WallSeconds();
    double cpu = fetch.CpuSeconds();
    // The stored count is compared with the decoded page, not with the body sent: for every coding
    // it must be 33554432 bytes.
    const bool whole = result.outcome == FetchOutcome::kStored &&
                       result.bytesStored == static_cast<std::int64_t>(page.size());
    all = all && whole;
    host::CaptureConsole(nullptr);
    // The rate is based on decoded bytes: 32 MiB in 0.25 s prints as 128 MiB/s, however small the
    // body on the wire was.
    std::printf("  %-8s %6.2f MiB on the wire, %s, %6.0f MiB/s decoded (%.3f s wall), %.3f s own CPU\n",
                coding.name, body.size() / kMebibyte, whole ? "stored whole" : "NOT STORED",
                page.size() / kMebibyte / wall, wall, cpu);
    std::error_code ignored;
    // `path` begins with a slash, so joining it as text gives "mirror/coded-gzip.htm" below the
    // directory. A failed removal does not affect the result.
    std::filesystem::remove(dir / ("mirror" + path), ignored);
    host::CaptureConsole(&console);
  }
  host::CaptureConsole(nullptr);
  return all;
}

int Run() {
  // Declared first and so destroyed last, after the server, services and log that are set up after
  // it.
  testing::TempDir dir;
  testing::ScriptedServer server;
  if (!server.ok()) {
    std::fprintf(stderr, "no loopback server\n");
    return 1;
  }
  testing::ScopedServices services(server, dir / "services");
  std::filesystem::create_directories(dir / "mirror");
  ActivityLog log(DeriveLogFileName(Str255(dir / "bench.ini")));
  FetchOptions options;
  options.server = ParseServerAddress("127.0.0.1").value();
  options.mirrorPath = Str255(dir / "mirror");
  LogReport report(log);
  std::string console;
  host::CaptureConsole(&console);

  std::string smallBody = testing::FillerBytes(kSmallBodyBytes);
  // One answer serves all the /d0.txt, /d1.txt and later paths, so none needs an entry of its own.
  server.AnswerOthers(testing::Respond("HTTP/1.0 200 OK", {"Last-modified: Tue, 15 Oct 1996 10:00:00 GMT",
                                                            "Content-Type: text/plain"},
                                       smallBody));
  HeaderLines lines;
  int stored = 0;
  // The span covers the whole loop, including building each path and clearing the captured text.
  Measure small;
  for (int i = 0; i < kSmallDocuments; ++i) {
    console.clear();
    std::string path = "/d" + std::to_string(i) + ".txt";
    if (FetchDocument(options, Str255(path), lines, report, nullptr).outcome == FetchOutcome::kStored) ++stored;
  }
  double smallWall = small.WallSeconds();
  double smallCpu = small.CpuSeconds();

  // The header is sent with an empty body and the filler follows as a step of its own. Its size
  // must equal the declared Content-Length.
  server.Answer("/large.bin",
                testing::ScriptedResponse()
                    .Send(testing::HttpResponse("HTTP/1.0 200 OK",
                                                {"Content-Length: " + std::to_string(kLargeBodyBytes)}, ""))
                    .SendFiller(kLargeBodyBytes));
  console.clear();
  Measure large;
  std::uint16_t largeStatus = FetchDocument(options, Str255("/large.bin"), lines, report, nullptr).code;
  double largeWall = large.WallSeconds();
  double largeCpu = large.CpuSeconds();
  std::error_code ignored;
  // On an error file_size returns the largest uintmax_t value, which cannot equal kLargeBodyBytes,
  // so a missing file makes the run fail.
  std::uintmax_t largeSize = std::filesystem::file_size(dir / "mirror/large.bin", ignored);
  host::CaptureConsole(nullptr);

  std::printf("small documents: %d of %d stored (%zu-byte bodies)\n", stored, kSmallDocuments, kSmallBodyBytes);
  // The divisor is the number of documents asked for, not the number stored. 2000 documents in 0.5
  // s give 4000 documents/s and 0.25 ms each.
  std::printf("  %.0f documents/s, %.3f ms wall and %.3f ms own CPU (user+sys) per document\n",
              kSmallDocuments / smallWall, smallWall * 1e3 / kSmallDocuments, smallCpu * 1e3 / kSmallDocuments);
  std::printf("large document: status %u, %ju of %ju bytes stored\n", largeStatus, largeSize,
              static_cast<std::uintmax_t>(kLargeBodyBytes));
  std::printf("  %.0f MiB/s (%.3f s wall), %.3f s own CPU (user+sys)\n", kLargeBodyBytes / kMebibyte / largeWall,
              largeWall, largeCpu);
  // Called before the return expression, so the coded pages are measured even when an earlier part
  // failed.
  bool decoded = CodedPages(dir, server, options, report, lines, console);
  // The exit code depends on complete storage alone; no speed, however low, makes it 1.
  return stored == kSmallDocuments && largeStatus == 200 && largeSize == kLargeBodyBytes && decoded ? 0 : 1;
}

}  // namespace
}  // namespace siltrow

int main() { return siltrow::Run(); }
