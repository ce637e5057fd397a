// The CUDA backend of the GPU host driver (nvcc only): the member names of EmulatedBackendGpu
// over the CUDA runtime. A launch is a one-dimensional grid of BlocksFor(count, threads) blocks,
// no dynamic shared memory, the default stream; each thread runs the body for its index and
// threads past the count do nothing.
#pragma once

#include <cuda_runtime.h>

#include "parallel/DeviceBackend.h"

template <class Body>
__global__ void LaunchBodyGpuKernel(std::int64_t count, Body body) {
  const std::int64_t i = static_cast<std::int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
  if (i < count) body(i);
}

class CudaBackendGpu {
 public:
  CudaBackendGpu() = default;
  CudaBackendGpu(const CudaBackendGpu&) = delete;
  CudaBackendGpu& operator=(const CudaBackendGpu&) = delete;
  ~CudaBackendGpu() { FreeAll(); }

  static const char* Name() { return "cuda"; }

  template <class T>
  T* Allocate(std::int64_t count, const char* name) {
    const std::size_t bytes = static_cast<std::size_t>(count > 0 ? count : 1) * sizeof(T);
    void* p = nullptr;
    if (cudaMalloc(&p, bytes) != cudaSuccess) return nullptr;  // the error stays for LastError
    ledger_.Add(p, bytes, name);
    return static_cast<T*>(p);
  }
  void Free(void* p) {
    if (p != nullptr && ledger_.Remove(p)) cudaFree(p);
  }
  void FreeAll() {
    for (const DeviceLedgerGpu::Entry& e : ledger_.entries) cudaFree(const_cast<void*>(e.ptr));
    ledger_.entries.clear();
    ledger_.bytesInUse = 0;
  }
  std::int32_t CopyToDevice(void* dst, const void* src, std::size_t bytes) {
    traffic_.toDevice += static_cast<std::int64_t>(bytes);
    return static_cast<std::int32_t>(cudaMemcpy(dst, src, bytes, cudaMemcpyHostToDevice));
  }
  std::int32_t CopyToHost(void* dst, const void* src, std::size_t bytes) {
    traffic_.toHost += static_cast<std::int64_t>(bytes);
    return static_cast<std::int32_t>(cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost));
  }
  std::int32_t Memset(void* dst, int value, std::size_t bytes) {
    return static_cast<std::int32_t>(cudaMemset(dst, value, bytes));
  }
  template <class Body>
  void Launch(std::int64_t count, std::int32_t threads, Body body) {
    if (threads < 1) threads = 1;  // cudaErrorInvalidConfiguration would follow; keep the guard simple
    const std::int64_t blocks = BlocksFor(count, threads);
    LaunchBodyGpuKernel<<<static_cast<unsigned>(blocks), static_cast<unsigned>(threads)>>>(count, body);
  }
  std::int32_t Synchronise() { return static_cast<std::int32_t>(cudaDeviceSynchronize()); }
  std::int32_t LastError() { return static_cast<std::int32_t>(cudaGetLastError()); }
  static const char* ErrorString(std::int32_t code) { return cudaGetErrorString(static_cast<cudaError_t>(code)); }
  const DeviceLedgerGpu& Ledger() const { return ledger_; }
  const DeviceTrafficGpu& Traffic() const { return traffic_; }

 private:
  DeviceLedgerGpu ledger_;
  DeviceTrafficGpu traffic_;
};
