// What the benchmark programs measure with: the clock, CPU time, percentiles, and work of a given
// length as a calibrated loop.
#ifndef POSTBOX_BENCH_MEASURE_H_
#define POSTBOX_BENCH_MEASURE_H_

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The process's CPU time, user and system, in seconds.
inline double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto toSeconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// The calling thread's CPU time, in seconds.
inline double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The process's peak resident set so far, in bytes.
inline double peakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024;
}

// The value at `fraction` (0 to 1) of the sorted `values`; 0 when there are none.
inline double percentileOf(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

inline double median(std::vector<double> values) { return percentileOf(std::move(values), 0.5); }

// Work of a given length, as a loop calibrated on the clock: a job's "work" in a pool.
class Work {
 public:
  // Calibrates the loop now.
  Work() {
    constexpr uint64_t kCalibrationRounds = 20000000;
    const Clock::time_point start = Clock::now();
    spin(kCalibrationRounds);
    roundsPerNs_ = static_cast<double>(kCalibrationRounds) /
                   std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  }
  // Takes a calibration made earlier (by another process, say), so that runs compare.
  explicit Work(double roundsPerNs) : roundsPerNs_(roundsPerNs) {}

  double roundsPerNs() const { return roundsPerNs_; }
  uint64_t roundsFor(double ns) const { return static_cast<uint64_t>(ns * roundsPerNs_); }
  static uint32_t spin(uint64_t rounds) {
    uint32_t x = 1;
    for (uint64_t i = 0; i < rounds; ++i) {
      x = x * 1664525u + 1013904223u;
      asm volatile("" : "+r"(x));
    }
    return x;
  }

 private:
  double roundsPerNs_ = 1;
};

}  // namespace bench

#endif  // POSTBOX_BENCH_MEASURE_H_
