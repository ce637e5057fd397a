// Device backends of the GPU host driver: allocate, copy, set, launch a body over a range,
// synchronise and read the last error, behind one set of member names so the host driver is
// written once as a template on the backend. Two implementations:
// - EmulatedBackendGpu (here): device memory is host memory and a launch loops over blocks and
//   threads, calling the body with the same index guard as the CUDA kernel. The whole host
//   driver runs through it on machines without a GPU.
// - CudaBackendGpu (CudaBackend.cuh, nvcc only): the CUDA runtime.
// Bodies are lambdas marked TAVRIN_KERNEL_LAMBDA taking a 0-based index; they call the same
// header-only kernels as the CPU loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "platform/Device.h"

// Error codes of the backends: 0 success; the CUDA backend passes the runtime's codes through.
inline constexpr std::int32_t kDeviceErrorMemory = 2;         // out of device memory
inline constexpr std::int32_t kDeviceErrorLaunch = 719;       // a launch failed
inline constexpr std::int32_t kDeviceErrorInvalidValue = 1;   // bad argument

// Named device allocations: the bytes in use, the peak, and each array's name for the messages
// of a failed copy and the memory estimate.
struct DeviceLedgerGpu {
  struct Entry {
    const void* ptr;
    std::size_t bytes;
    std::string name;
  };
  std::vector<Entry> entries;
  std::int64_t bytesInUse = 0;
  std::int64_t peakBytes = 0;

  void Add(const void* p, std::size_t bytes, const char* name) {
    entries.push_back({p, bytes, name});
    bytesInUse += static_cast<std::int64_t>(bytes);
    if (bytesInUse > peakBytes) peakBytes = bytesInUse;
  }
  // Forgets `p`; false when it was not allocated here.
  bool Remove(const void* p) {
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (entries[k].ptr != p) continue;
      bytesInUse -= static_cast<std::int64_t>(entries[k].bytes);
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(k));
      return true;
    }
    return false;
  }
  const char* NameOf(const void* p) const {
    for (const Entry& e : entries)
      if (static_cast<const char*>(p) >= static_cast<const char*>(e.ptr) &&
          static_cast<const char*>(p) < static_cast<const char*>(e.ptr) + e.bytes)
        return e.name.c_str();
    return "unknown";
  }
};

// Bytes a backend has copied each way since it was made.
struct DeviceTrafficGpu {
  std::int64_t toDevice = 0, toHost = 0;
};

// Blocks of `threads` covering `count` entities (at least one block).
TAVRIN_DEVICE std::int64_t BlocksFor(std::int64_t count, std::int32_t threads) {
  return count > 0 ? (count + threads - 1) / threads : 1;
}

class EmulatedBackendGpu {
 public:
  // `memoryBytes`: the device memory an allocation may not exceed.
  explicit EmulatedBackendGpu(std::int64_t memoryBytes = std::numeric_limits<std::int64_t>::max())
      : memoryBytes_(memoryBytes) {}
  EmulatedBackendGpu(const EmulatedBackendGpu&) = delete;
  EmulatedBackendGpu& operator=(const EmulatedBackendGpu&) = delete;
  ~EmulatedBackendGpu() { FreeAll(); }

  static const char* Name() { return "emulated"; }

  // Device memory of `count` values of T, named for the messages; nullptr (and the error kept
  // for LastError) when the device memory would be exceeded.
  template <class T>
  T* Allocate(std::int64_t count, const char* name) {
    const std::size_t bytes = static_cast<std::size_t>(count > 0 ? count : 1) * sizeof(T);
    if (ledger_.bytesInUse + static_cast<std::int64_t>(bytes) > memoryBytes_) {
      Fail(kDeviceErrorMemory);
      return nullptr;
    }
    void* p = ::operator new(bytes, std::nothrow);
    if (p == nullptr) {
      Fail(kDeviceErrorMemory);
      return nullptr;
    }
    ledger_.Add(p, bytes, name);
    return static_cast<T*>(p);
  }
  void Free(void* p) {
    if (p != nullptr && ledger_.Remove(p)) ::operator delete(p);
  }
  void FreeAll() {
    for (const DeviceLedgerGpu::Entry& e : ledger_.entries) ::operator delete(const_cast<void*>(e.ptr));
    ledger_.entries.clear();
    ledger_.bytesInUse = 0;
  }
  std::int32_t CopyToDevice(void* dst, const void* src, std::size_t bytes) {
    traffic_.toDevice += static_cast<std::int64_t>(bytes);
    return Copy(dst, src, bytes);
  }
  std::int32_t CopyToHost(void* dst, const void* src, std::size_t bytes) {
    traffic_.toHost += static_cast<std::int64_t>(bytes);
    return Copy(dst, src, bytes);
  }
  std::int32_t Memset(void* dst, int value, std::size_t bytes) {
    if (bytes > 0) std::memset(dst, value, bytes);
    return 0;
  }

  // Runs body(i) for i = 0 .. count-1 as a one-dimensional grid of blocks of `threads`: every
  // thread of every block computes its index and skips indices past the count, as on a device.
  template <class Body>
  void Launch(std::int64_t count, std::int32_t threads, Body body) {
    ++launches_;
    if (threads < 1 || (injectAt_ > 0 && launches_ == injectAt_)) {
      Fail(threads < 1 ? kDeviceErrorInvalidValue : injectCode_);
      return;
    }
    const std::int64_t blocks = BlocksFor(count, threads);
    for (std::int64_t b = 0; b < blocks; ++b)
      for (std::int32_t t = 0; t < threads; ++t) {
        const std::int64_t i = b * threads + t;
        if (i < count) body(i);
      }
  }

  std::int32_t Synchronise() { return pending_; }
  // The last error, cleared by reading it (as the CUDA runtime does).
  std::int32_t LastError() {
    const std::int32_t e = pending_;
    pending_ = 0;
    return e;
  }
  static const char* ErrorString(std::int32_t code) {
    switch (code) {
      case 0: return "no error";
      case kDeviceErrorMemory: return "out of memory";
      case kDeviceErrorInvalidValue: return "invalid argument";
      default: return "unspecified launch failure";
    }
  }
  const DeviceLedgerGpu& Ledger() const { return ledger_; }
  const DeviceTrafficGpu& Traffic() const { return traffic_; }
  // Test hook: launch number `launch` (1-based, counted from now on) fails with `code`.
  void InjectLaunchFailure(std::int64_t launch, std::int32_t code) {
    injectAt_ = launches_ + launch;
    injectCode_ = code;
  }

 private:
  std::int32_t Copy(void* dst, const void* src, std::size_t bytes) {
    if (bytes == 0) return 0;
    if (dst == nullptr || src == nullptr) {
      Fail(kDeviceErrorInvalidValue);
      return kDeviceErrorInvalidValue;
    }
    std::memcpy(dst, src, bytes);
    return 0;
  }
  void Fail(std::int32_t code) { pending_ = code; }

  DeviceLedgerGpu ledger_;
  DeviceTrafficGpu traffic_;
  std::int64_t memoryBytes_;
  std::int32_t pending_ = 0;
  std::int64_t launches_ = 0;
  std::int64_t injectAt_ = 0;
  std::int32_t injectCode_ = kDeviceErrorLaunch;
};

// Reduction of values[0 .. n-1] by repeated block passes, the same tree on every backend: the
// values are split into chunks of `threads`; within a chunk, entries k and k + s are combined
// for s = P/2, P/4, .., 1 (P the power of two at or above `threads`), as a block does in shared
// memory; the chunk results form the next pass until one value is left. `scratch` holds
// ReduceScratchGpu(n, threads) values on the device. The result does not depend on the device.
inline std::int64_t ReduceScratchGpu(std::int64_t n, std::int32_t threads) {
  return (n > 0 ? n : 1) + BlocksFor(n, threads);
}

template <class Backend, class Op>
double ReduceGpu(Backend& backend, const double* values, std::int64_t n, std::int32_t threads, double identity,
                 Op op, double* scratch) {
  if (n <= 0) return identity;
  std::int32_t p = 1;
  while (p < threads) p *= 2;
  double* src = scratch;
  double* dst = scratch + n;
  backend.Launch(n, threads, [=] TAVRIN_KERNEL_LAMBDA(std::int64_t i) { src[i] = values[i]; });
  std::int64_t v = n;
  while (v > 1) {
    const std::int64_t chunks = BlocksFor(v, threads);
    backend.Launch(chunks, threads, [=] TAVRIN_KERNEL_LAMBDA(std::int64_t c) {
      double* x = src + c * threads;
      const std::int64_t len = (c + 1) * threads <= v ? threads : v - c * threads;
      for (std::int32_t s = p / 2; s >= 1; s /= 2)
        for (std::int32_t k = 0; k < s; ++k)
          if (k + s < len) x[k] = op(x[k], x[k + s]);
      dst[c] = x[0];
    });
    double* t = src;
    src = dst;
    dst = t;
    v = chunks;
  }
  double result = identity;
  backend.CopyToHost(&result, src, sizeof(double));
  return result;
}
