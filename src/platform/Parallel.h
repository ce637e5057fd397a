// Thread-parallel loops: the smallest loop worth sharing among threads. Waking the threads of
// a parallel region costs microseconds (far more on a busy host), so per-step loops over fewer
// elements than this run on the calling thread: `#pragma omp parallel for if (n >= kParallelMinimum)`.
#pragma once

#include <cstdint>

inline constexpr std::int64_t kParallelMinimum = 4096;
