// A fetch report that keeps what the fetches tell it, from any thread: their log lines,
// reasons and steps. Callers: tests of fetches that run on several threads at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/document_fetch.h"

namespace siltrow::testing {

class RecordingReport final : public FetchReport {
 public:
  void Step(FetchStep step, int) override {
    std::lock_guard<std::mutex> lock(mu_);
    steps_.push_back(step);
  }
  void Line(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_ += std::string(text) + "\n";
  }
  void Reason(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    reasons_ += std::string(text) + "\n";
  }
  void Body(std::int64_t, std::int64_t) override {}
  std::string Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  std::string Reasons() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reasons_;
  }
  std::vector<FetchStep> Steps() const {
    std::lock_guard<std::mutex> lock(mu_);
    return steps_;
  }

 private:
  mutable std::mutex mu_;
  std::string lines_;     // guarded by mu_
  std::string reasons_;   // guarded by mu_
  std::vector<FetchStep> steps_;  // guarded by mu_
};

}  // namespace siltrow::testing
