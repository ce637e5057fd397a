// The loop launcher and its reductions: the same bits with one and with two threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "platform/Device.h"

namespace {

struct ThreadCount {
  explicit ThreadCount(int n) : saved(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~ThreadCount() { omp_set_num_threads(saved); }
  int saved;
};

// A face-like loop (each iteration writes its own entry from neighbours it only reads) and a
// sum and a max/count reduction over the same range, run with `threads` threads.
struct LoopResult {
  std::vector<double> out;
  double sum;
  double max;
  long count;
};

LoopResult RunLoops(int threads, std::int32_t n) {
  ThreadCount tc(threads);
  std::vector<double> in(n + 2), out(n + 2, 0.0);
  for (std::int32_t i = 0; i <= n + 1; ++i) in[i] = std::sin(0.37 * i) * 1e3 + 1e-7 * i;
  ForEach(1, n, [&](std::int32_t i) { out[i] = 0.25 * (in[i - 1] + 2.0 * in[i] + in[i + 1]); });
  LoopResult r{out, 0.0, 0.0, 0};
  r.sum = SumOver(1, n, [&](std::int32_t i) { return out[i]; });
  struct Acc {
    double max;
    long count;
  };
  const Acc acc = Reduce(
      1, n, Acc{-1e300, 0},
      [&](std::int32_t i, Acc& a) {
        a.max = device::Max(a.max, out[i]);
        if (out[i] > 0.0) ++a.count;
      },
      [](Acc& total, const Acc& part) {
        total.max = device::Max(total.max, part.max);
        total.count += part.count;
      });
  r.max = acc.max;
  r.count = acc.count;
  return r;
}

TEST(LoopLauncher, SameBitsWithOneAndTwoThreadsAndEmptyRanges) {
  for (std::int32_t n : {7, 100000}) {  // below and above the parallel threshold
    const LoopResult one = RunLoops(1, n), two = RunLoops(2, n);
    EXPECT_EQ(one.out, two.out) << n;
    EXPECT_EQ(one.max, two.max) << n;
    EXPECT_EQ(one.count, two.count) << n;
    // A sum regrouped over threads may differ in the last bits only.
    EXPECT_NEAR(one.sum, two.sum, 1e-12 * std::abs(one.sum) + 1e-9) << n;
    double serial = 0.0;
    for (std::int32_t i = 1; i <= n; ++i) serial += one.out[i];
    EXPECT_EQ(one.sum, serial) << n;
  }
  int calls = 0;
  ForEach(5, 4, [&](std::int32_t) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(SumOver(1, 0, [](std::int32_t) { return 1.0; }), 0.0);
}

}  // namespace
