// The GPU host driver of the 2-D flow: the stages of every hydrodynamic sub-step run on a device
// backend (the CUDA runtime, or its emulation on the CPU), through the same loop bodies as the
// CPU path (hd/StageHD2D.h), so both give the same bits.
//
// At the start of the loop the mesh, the state and the work arrays are allocated on the device
// under their names and copied. In each sub-step the host brings in what it changed (the state
// after its checks, the forcing, the boundary values), the device runs the stages (level,
// gradients, face fluxes, element update, clipping between stages, velocity filter) and the
// host takes back the state and the face volumes that the checks, the outputs and the modules
// riding on the flow read. Halo values cross between processes through host buffers. Each
// wrapper synchronises the device and reads its error; the first error of the run is kept and
// the sub-step reports failure, so garbage is never written as results.
//
// Not yet on the device: the time-step minimum, the forcing, the flood-and-dry check and the
// blow-up check (the host runs them on the state it takes back), and the limited gradients
// (computed on the host between the device's level and face loops).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Timing.h"
#include "hd/StageHD2D.h"
#include "parallel/DeviceBackend.h"
#include "parallel/GpuSettings.h"

struct HDModule;
struct MeshData;

// Tasks of the "GPU" timing table.
enum GpuTask : int {
  kGpuTimeStep = 1,
  kGpuCopyIn,
  kGpuForcing,
  kGpuGradients,
  kGpuFlux1,
  kGpuFlux23,
  kGpuSolution,
  kGpuCorrectFloodDry,
  kGpuAdditional,
  kGpuCheckFloodDry,
  kGpuBlowUp,
  kGpuOther,
  kGpuCopyOut,
  kGpuHalo,
  kGpuHaloTotal,
  kGpuTaskCount = kGpuHaloTotal
};

// A host array the device mirrors: its address, size and name.
struct HostArrayGpu {
  const void* ptr;
  std::size_t bytes;
  const char* name;
};

// The host side of the stepper that does not depend on the backend (GpuStepHD.cpp).
struct GpuStepHostHD {
  HDModule* hd = nullptr;
  const MeshData* mesh = nullptr;
  GpuSettings* gpu = nullptr;
  std::vector<HostArrayGpu> arrays;  // every array the device mirrors
  StageHD2D host;                    // the step's arrays on the host
  bool secondOrder = false, filter = false, twoStages = false, recordHaloStart = false;
  bool exchange = false;             // sub-domain run: halo values from their owners
  double filterCoefficient = 0.0;
  TimingTable timings;
  DeviceErrorGpu kept;               // the first device error of the run
  // The host's share of a stage: the limited gradients of the stage's state (secondOrder).
  void (*gradients)(GpuStepHostHD& s) = nullptr;
  // The halo's state (wet, h, p, q), or its fluxes p, q after the filter, from the owners.
  void (*exchangeState)(GpuStepHostHD& s, bool fluxesOnly) = nullptr;
  // Flooding and drying type 2: the halo's draining factors from the owners.
  void (*exchangeDrain)(GpuStepHostHD& s) = nullptr;
};
// Lists the arrays, fills `host` and the flags, creates the timing table.
void PrepareGpuStepHD(GpuStepHostHD& s, HDModule& hd, const MeshData& mesh, GpuSettings& gpu, int timing);

// The driver's side: a stepper on one backend behind a small interface, so the engine's host code
// needs no CUDA compiler.
struct GpuStepRunner {
  virtual ~GpuStepRunner() = default;
  virtual std::int32_t CopyToDevice(std::int64_t& peakBytes) = 0;
  virtual bool Advance(double dt) = 0;
};
// The stepper on the CUDA runtime (GpuStepHDCuda.cu); nullptr in a build without it.
std::unique_ptr<GpuStepRunner> MakeCudaStepRunner(GpuStepHostHD& host);

// Before the time loop of a run on a device: copies the model to the device (stopping with the
// memory messages when it does not fit or a copy fails) and routes the stages of every sub-step
// there. Does nothing when the run computes on the CPU.
void StartGpuStepHD(GpuSettings& gpu, HDModule& hd, const MeshData& mesh, int timing);
// The "GPU" timing table, when a device ran the stages.
void PrintGpuTimingsHD();
// Frees the device arrays and routes the stages back to the CPU.
void EndGpuStepHD();

// Loops of a step template launched on a backend: index i of the launch is entity first + i.
template <class Backend>
struct BackendLoopsGpu {
  static constexpr bool kHost = false;
  Backend* backend;
  std::int32_t threads;
  template <class Body>
  void For(std::int32_t first, std::int32_t last, const Body& body) const {
    if (last < first) return;
    backend->Launch(static_cast<std::int64_t>(last) - first + 1, threads,
                    [=] TAVRIN_KERNEL_LAMBDA(std::int64_t i) { body(first + static_cast<std::int32_t>(i)); });
  }
};

template <class Backend>
class GpuStepperHD {
 public:
  GpuStepperHD(Backend& backend, GpuStepHostHD& host) : b_(backend), s_(host) {}

  // Allocates and copies every mirrored array; returns the set-up status (0 success, 1 the
  // device memory is exceeded, 2 a copy failed) with the peak in bytes.
  std::int32_t CopyToDevice(std::int64_t& peakBytes) {
    StartTiming(s_.timings, kGpuCopyIn);
    std::int32_t status = 0;
    for (const HostArrayGpu& a : s_.arrays) {
      if (a.ptr == nullptr || map_.count(a.ptr) != 0) continue;
      char* d = b_.template Allocate<char>(static_cast<std::int64_t>(a.bytes), a.name);
      if (d == nullptr) {
        b_.LastError();
        status = 1;
        break;
      }
      map_[a.ptr] = d;
      bytes_[a.ptr] = a.bytes;
      if (b_.CopyToDevice(d, a.ptr, a.bytes) != 0) {
        status = 2;
        break;
      }
    }
    StopTiming(s_.timings, kGpuCopyIn);
    peakBytes = b_.Ledger().peakBytes;
    if (status == 0) d_ = Mirror(s_.host);
    return status;
  }

  // The stages of one sub-step of length dt; false when the device failed (the kept error says
  // where).
  bool Advance(double dt) {
    if (!s_.kept.message.empty()) return false;
    In(s_.host.u.h), In(s_.host.u.p), In(s_.host.u.q), In(s_.host.s.wet), In(s_.host.s.d);
    In(s_.host.u.drag), In(s_.host.u.coriolis), In(s_.host.u.curvature), In(s_.host.u.forceX);
    In(s_.host.u.forceY), In(s_.host.u.massSource), In(s_.host.bv.faces);
    Runner r{*this};
    RunStagesHD2D(r, s_.twoStages ? 2 : 1, s_.recordHaloStart, s_.filter, dt);
    // What the host reads after the stages: the state, the face volumes and the start depths.
    Out(s_.host.u.h), Out(s_.host.u.p), Out(s_.host.u.q), Out(s_.host.fa.mass);
    Out(s_.twoStages ? s_.host.h0 : s_.host.hStart);
    return s_.kept.message.empty();
  }

 private:
  struct Runner {
    GpuStepperHD& g;
    void SaveStepStart() { g.Run(kGpuAdditional, "GPU_UPDATESOLUTIONHD", [&](auto& x) { SaveStepStartHD2D(x, g.d_); }); }
    void RecordHaloStart() {
      g.Run(kGpuAdditional, "GPU_UPDATESOLUTIONHD", [&](auto& x) { RecordHaloStartHD2D(x, g.d_); });
    }
    void Stage(double tau) { g.Stage(tau); }
    void StageExchanged(double tau, bool clip) {
      Stage(tau);
      if (clip) ClipDepth();
      Exchange();
    }
    void ClipDepth() { g.Run(kGpuAdditional, "GPU_CORRECTDEPTH", [&](auto& x) { ClipStageDepthHD2D(x, g.d_); }); }
    void Exchange() {
      if (!g.s_.exchange || g.s_.exchangeState == nullptr) return;
      g.Out(g.s_.host.u.h), g.Out(g.s_.host.u.p), g.Out(g.s_.host.u.q);
      StartTiming(g.s_.timings, kGpuHalo);
      g.s_.exchangeState(g.s_, false);
      StopTiming(g.s_.timings, kGpuHalo);
      g.In(g.s_.host.u.h), g.In(g.s_.host.u.p), g.In(g.s_.host.u.q), g.In(g.s_.host.s.wet);
    }
    void Filter() {
      g.Run(kGpuAdditional, "GPU_CALCVELOCITYFILTER2D",
            [&](auto& x) { CalcVelocityFilterHD2D(x, g.d_, g.s_.filterCoefficient); });
      if (!g.s_.exchange || g.s_.exchangeState == nullptr) return;
      g.Out(g.s_.host.u.p), g.Out(g.s_.host.u.q);
      StartTiming(g.s_.timings, kGpuHalo);
      g.s_.exchangeState(g.s_, true);
      StopTiming(g.s_.timings, kGpuHalo);
      g.In(g.s_.host.u.p), g.In(g.s_.host.u.q);
    }
  };

  void Stage(double tau) {
    Run(kGpuAdditional, "GPU_CALCSURFACEELEVATION", [&](auto& x) { CalcLevelHD2D(x, d_); });
    if (s_.secondOrder && s_.gradients != nullptr) {
      Run(kGpuGradients, "GPU_CALCGRADIENTVECTOR2D", [&](auto& x) { MarkActiveHD2D(x, d_); });
      Out(s_.host.eta), Out(s_.host.active), Out(s_.host.u.p), Out(s_.host.u.q);
      StartTiming(s_.timings, kGpuGradients);
      s_.gradients(s_);
      StopTiming(s_.timings, kGpuGradients);
      In(s_.host.s.gxEta), In(s_.host.s.gyEta), In(s_.host.s.gxD), In(s_.host.s.gyD);
      In(s_.host.s.gxP), In(s_.host.s.gyP), In(s_.host.s.gxQ), In(s_.host.s.gyQ);
    }
    if (d_.o.wetDry) {
      // Flooding and drying type 2: the draining factors of halo elements from their owners.
      Run(kGpuFlux1, "GPU_CALCFLUXINTERNALHD",
          [&](auto& x) { CalcStageWetDryHD2D(x, d_, tau, s_.exchange ? ExchangeDrain : nullptr, this); });
      return;
    }
    Run(kGpuFlux1, "GPU_CALCFLUXINTERNALHD", [&](auto& x) { CalcInteriorFluxesHD2D(x, d_); });
    Run(kGpuFlux23, "GPU_CALCFLUXEXTERNALHD", [&](auto& x) { CalcBoundaryFluxesHD2D(x, d_); });
    Run(kGpuSolution, "GPU_CALCSOLUTIONHD2D", [&](auto& x) { CalcElementUpdateHD2D(x, d_, tau); });
  }

  // The draining factors through host buffers: out, from the owners, back in.
  static void ExchangeDrain(void* self, double*) {
    GpuStepperHD& g = *static_cast<GpuStepperHD*>(self);
    g.Out(g.s_.host.drain);
    StartTiming(g.s_.timings, kGpuHalo);
    if (g.s_.exchangeDrain != nullptr) g.s_.exchangeDrain(g.s_);
    StopTiming(g.s_.timings, kGpuHalo);
    g.In(g.s_.host.drain);
  }

  // Runs one wrapper's loops, synchronises and keeps the first error under the wrapper's name.
  template <class Work>
  void Run(int task, const char* wrapper, Work&& work) {
    if (!s_.kept.message.empty()) return;
    StartTiming(s_.timings, task);
    BackendLoopsGpu<Backend> x{&b_, s_.gpu->threadsPerBlock};
    work(x);
    std::int32_t e = b_.Synchronise();
    const std::int32_t last = b_.LastError();
    if (e == 0) e = last;
    if (e != 0) KeepErrorGpu(s_.kept, wrapper, e, Backend::ErrorString(e));
    StopTiming(s_.timings, task);
  }

  // Whole-array copies of a mirrored host array.
  void In(const void* host) { Copy(host, true); }
  void Out(const void* host) { Copy(host, false); }
  void Copy(const void* host, bool toDevice) {
    if (host == nullptr || !s_.kept.message.empty()) return;
    const auto it = map_.find(host);
    if (it == map_.end()) return;
    StartTiming(s_.timings, toDevice ? kGpuCopyIn : kGpuCopyOut);
    const std::size_t bytes = bytes_[host];
    const std::int32_t e = toDevice ? b_.CopyToDevice(it->second, host, bytes)
                                    : b_.CopyToHost(const_cast<void*>(host), it->second, bytes);
    if (e != 0) KeepErrorGpu(s_.kept, toDevice ? "GPU_COPYTODEVICE" : "GPU_COPYFROMDEVICE", e, Backend::ErrorString(e));
    StopTiming(s_.timings, toDevice ? kGpuCopyIn : kGpuCopyOut);
  }

  template <class T>
  T* Dev(T* host) const {
    if (host == nullptr) return nullptr;
    const auto it = map_.find(static_cast<const void*>(host));
    return it == map_.end() ? nullptr : reinterpret_cast<T*>(it->second);
  }

  // The step's arrays with every host address replaced by its device copy.
  StageHD2D Mirror(const StageHD2D& h) const {
    StageHD2D d = h;
    MeshViewHD2D& m = d.m;
    m.left = Dev(h.m.left), m.right = Dev(h.m.right);
    m.faceNodeStart = Dev(h.m.faceNodeStart), m.faceNodeList = Dev(h.m.faceNodeList);
    m.length = Dev(h.m.length), m.nx = Dev(h.m.nx), m.ny = Dev(h.m.ny);
    m.faceXc = Dev(h.m.faceXc), m.faceYc = Dev(h.m.faceYc), m.faceXr = Dev(h.m.faceXr), m.faceYr = Dev(h.m.faceYr);
    m.elementFaceStart = Dev(h.m.elementFaceStart), m.elementFaceList = Dev(h.m.elementFaceList);
    m.xc = Dev(h.m.xc), m.yc = Dev(h.m.yc), m.lengthScale = Dev(h.m.lengthScale), m.area = Dev(h.m.area);
    m.nodeZ = Dev(h.m.nodeZ);
    StateViewHD2D& s = d.s;
    s.wet = Dev(h.s.wet), s.h = Dev(h.s.h), s.d = Dev(h.s.d), s.p = Dev(h.s.p), s.q = Dev(h.s.q), s.eta = Dev(h.s.eta);
    s.gxEta = Dev(h.s.gxEta), s.gyEta = Dev(h.s.gyEta), s.gxD = Dev(h.s.gxD), s.gyD = Dev(h.s.gyD);
    s.gxP = Dev(h.s.gxP), s.gyP = Dev(h.s.gyP), s.gxQ = Dev(h.s.gxQ), s.gyQ = Dev(h.s.gyQ);
    SolutionViewHD2D& u = d.u;
    u.h0 = Dev(h.u.h0), u.p0 = Dev(h.u.p0), u.q0 = Dev(h.u.q0);
    u.drag = Dev(h.u.drag), u.coriolis = Dev(h.u.coriolis), u.curvature = Dev(h.u.curvature);
    u.forceX = Dev(h.u.forceX), u.forceY = Dev(h.u.forceY), u.massSource = Dev(h.u.massSource);
    u.h = Dev(h.u.h), u.p = Dev(h.u.p), u.q = Dev(h.u.q), u.hStart = Dev(h.u.hStart);
    d.fa = FaceArraysHD2D{Dev(h.fa.mass), Dev(h.fa.pL), Dev(h.fa.qL), Dev(h.fa.pR), Dev(h.fa.qR)};
    d.bv = BoundaryViewHD2D{Dev(h.bv.faceSlot), Dev(h.bv.faces)};
    d.interior = Dev(h.interior), d.boundary = Dev(h.boundary);
    d.eta = Dev(h.eta), d.active = Dev(h.active);
    d.h0 = Dev(h.h0), d.p0 = Dev(h.p0), d.q0 = Dev(h.q0), d.hStart = Dev(h.hStart);
    d.filterU = Dev(h.filterU), d.filterV = Dev(h.filterV), d.filterArea = Dev(h.filterArea);
    d.drain = Dev(h.drain);
    return d;
  }

  Backend& b_;
  GpuStepHostHD& s_;
  StageHD2D d_;
  std::unordered_map<const void*, void*> map_;
  std::unordered_map<const void*, std::size_t> bytes_;
};
