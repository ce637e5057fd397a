// The device-clean base of the numerical kernels: the function qualifier that lets one body
// compile for the host loops and for CUDA device code, scalar helpers that exist on both sides,
// and the loop launcher every element and face loop goes through.
//
// Kernels are plain inline functions on flat 1-based views: no allocation, no exceptions, no
// virtual calls, no standard containers, no host-only library calls. Under nvcc the qualifier
// adds __host__ __device__, so a host-only call inside a kernel fails the CUDA compile check.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Parallel.h"

// TAVRIN_DEVICE_LAMBDA goes after a lambda's parameter list: the host compiler does not inline
// lambdas called several times in a kernel unless told to.
// TAVRIN_KERNEL_LAMBDA goes before it: under nvcc it makes the lambda callable on the device, so
// a loop body written once can be launched by the device backends.
#ifdef __CUDACC__
#define TAVRIN_DEVICE __host__ __device__ inline
#define TAVRIN_DEVICE_LAMBDA
#define TAVRIN_KERNEL_LAMBDA __host__ __device__
#else
#define TAVRIN_DEVICE inline __attribute__((always_inline))
#define TAVRIN_DEVICE_LAMBDA __attribute__((always_inline))
#define TAVRIN_KERNEL_LAMBDA
#endif

// TAVRIN_RARE_BRANCH() opens the body of a rarely taken branch that updates a running extreme
// (the worst element of a pass). The host compiler otherwise turns the update into a select,
// which chains every element of the pass to the one before it through the running value, so
// the elements no longer overlap their memory reads: about 10 % of a memory-bound pass. An
// empty asm statement keeps the branch; on the device it is nothing.
#if defined(__CUDA_ARCH__)
#define TAVRIN_RARE_BRANCH()
#else
#define TAVRIN_RARE_BRANCH() asm volatile("")
#endif

namespace device {

TAVRIN_DEVICE double Min(double a, double b) { return a < b ? a : b; }
TAVRIN_DEVICE double Max(double a, double b) { return a > b ? a : b; }
TAVRIN_DEVICE double Abs(double a) { return a < 0.0 ? -a : a; }
TAVRIN_DEVICE double Sqrt(double a) { return sqrt(a); }
TAVRIN_DEVICE std::int32_t Min(std::int32_t a, std::int32_t b) { return a < b ? a : b; }
TAVRIN_DEVICE std::int32_t Max(std::int32_t a, std::int32_t b) { return a > b ? a : b; }

}  // namespace device

#ifndef __CUDACC__
#include <omp.h>

// Runs body(i) for i = first .. last (inclusive, 1-based ranges as the mesh numbers entities)
// on the CPU threads with a static schedule: each thread takes one contiguous block, so a loop
// whose iterations write only their own entries gives the same bits with any thread count.
// Loops shorter than kParallelMinimum stay on the calling thread, where waking the team would
// cost more than the work.
template <class Body>
inline void ForEach(std::int32_t first, std::int32_t last, Body&& body) {
  const std::int64_t n = static_cast<std::int64_t>(last) - first + 1;
  if (n <= 0) return;
#pragma omp parallel for schedule(static) if (n >= kParallelMinimum)
  for (std::int32_t i = first; i <= last; ++i) body(i);
}

// Reduction over i = first .. last: body(i, acc) adds entity i into a thread's accumulator of
// type Acc (started from `init`), and combine(total, part) folds the threads' accumulators in
// thread order, so the result depends only on the thread count, never on timing.
// The threads' accumulators live on the caller's stack when they are small and the team is at
// most kReduceStackThreads strong, so a reduction per step allocates nothing.
constexpr int kReduceStackThreads = 64;

template <class Acc, class Body, class Combine>
inline Acc Reduce(std::int32_t first, std::int32_t last, const Acc& init, Body&& body, Combine&& combine) {
  const std::int64_t n = static_cast<std::int64_t>(last) - first + 1;
  if (n <= 0) return init;
  const int maxThreads = omp_get_max_threads();
  if (n < kParallelMinimum || maxThreads == 1 || omp_in_parallel()) {
    Acc acc = init;
    for (std::int32_t i = first; i <= last; ++i) body(i, acc);
    return acc;
  }
  constexpr bool kSmall = sizeof(Acc) <= 128;
  alignas(Acc) unsigned char onStack[kSmall ? kReduceStackThreads * sizeof(Acc) : 1];
  std::vector<Acc> onHeap;  // only for large accumulators or teams
  Acc* parts = nullptr;
  const bool stacked = kSmall && maxThreads <= kReduceStackThreads;
  if (stacked) {
    parts = reinterpret_cast<Acc*>(onStack);
    std::uninitialized_fill_n(parts, maxThreads, init);
  } else {
    onHeap.assign(static_cast<std::size_t>(maxThreads), init);
    parts = onHeap.data();
  }
  int used = 1;
#pragma omp parallel
  {
    Acc acc = init;
#pragma omp for schedule(static)
    for (std::int32_t i = first; i <= last; ++i) body(i, acc);
    parts[omp_get_thread_num()] = acc;
#pragma omp single
    used = omp_get_num_threads();
  }
  Acc total = init;
  for (int t = 0; t < used; ++t) combine(total, parts[t]);
  if (stacked) std::destroy_n(parts, maxThreads);
  return total;
}

// The common case: a sum of doubles.
template <class Body>
inline double SumOver(std::int32_t first, std::int32_t last, Body&& body) {
  return Reduce(
      first, last, 0.0, [&](std::int32_t i, double& s) { s += body(i); },
      [](double& total, double part) { total += part; });
}

// The loops of a step written once for the CPU threads and the device backends: a step template
// takes a loop policy and runs each of its loops through policy.For(first, last, body). This one
// runs them with ForEach; the device policies (parallel/DeviceBackend.h) launch them.
struct HostLoops {
  static constexpr bool kHost = true;
  template <class Body>
  void For(std::int32_t first, std::int32_t last, Body&& body) const {
    ForEach(first, last, body);
  }
};
#endif
