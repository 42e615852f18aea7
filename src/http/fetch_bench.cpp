// Fetch benchmark against the scripted loopback server: many small documents, then one large
// body. Prints documents per second, MiB/s and the fetching thread's own user+sys CPU per
// document (the server thread's CPU is not counted). Figures, not a pass/fail test.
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
#include "testsupport/scripted_server.h"
#include "testsupport/temp_dir.h"

namespace siltrow {
namespace {

constexpr int kSmallDocuments = 2000;
constexpr std::size_t kSmallBodyBytes = 2048;
constexpr std::uint64_t kLargeBodyBytes = 256ull * 1024 * 1024;
constexpr double kMebibyte = 1024.0 * 1024.0;

double ThreadCpuSeconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_THREAD, &usage);
  auto seconds = [](const struct timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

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
  const ActivityLog& log_;
};

int Run() {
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
  server.AnswerOthers(testing::Respond("HTTP/1.0 200 OK", {"Last-modified: Tue, 15 Oct 1996 10:00:00 GMT",
                                                            "Content-Type: text/plain"},
                                       smallBody));
  HeaderLines lines;
  int stored = 0;
  Measure small;
  for (int i = 0; i < kSmallDocuments; ++i) {
    console.clear();
    std::string path = "/d" + std::to_string(i) + ".txt";
    if (FetchDocument(options, Str255(path), lines, report, nullptr).outcome == FetchOutcome::kStored) ++stored;
  }
  double smallWall = small.WallSeconds();
  double smallCpu = small.CpuSeconds();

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
  std::uintmax_t largeSize = std::filesystem::file_size(dir / "mirror/large.bin", ignored);
  host::CaptureConsole(nullptr);

  std::printf("small documents: %d of %d stored (%zu-byte bodies)\n", stored, kSmallDocuments, kSmallBodyBytes);
  std::printf("  %.0f documents/s, %.3f ms wall and %.3f ms own CPU (user+sys) per document\n",
              kSmallDocuments / smallWall, smallWall * 1e3 / kSmallDocuments, smallCpu * 1e3 / kSmallDocuments);
  std::printf("large document: status %u, %ju of %ju bytes stored\n", largeStatus, largeSize,
              static_cast<std::uintmax_t>(kLargeBodyBytes));
  std::printf("  %.0f MiB/s (%.3f s wall), %.3f s own CPU (user+sys)\n", kLargeBodyBytes / kMebibyte / largeWall,
              largeWall, largeCpu);
  return stored == kSmallDocuments && largeStatus == 200 && largeSize == kLargeBodyBytes ? 0 : 1;
}

}  // namespace
}  // namespace siltrow

int main() { return siltrow::Run(); }
