// Timing for the benchmark programs: the best throughput of several runs of one piece of work,
// so that a busy moment of the machine does not count against the code.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace siltrow::testing {

template <typename Work>
double BestMegabytesPerSecond(std::size_t bytes, int runs, Work work) {
  double best = 0;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    best = std::max(best, static_cast<double>(bytes) / 1e6 / seconds.count());
  }
  return best;
}

}  // namespace siltrow::testing
