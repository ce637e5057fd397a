// The GPU host driver of the transport: the advection-dispersion passes of every hydrodynamic
// sub-step (transport/AdvanceAD2D.h) run on the device backend of the flow's stepper, over the
// same loop bodies as the CPU, so both give the same bits.
//
// At the first sub-step the solver's arrays (amounts, concentrations and their second buffers,
// stage work, face fluxes, budgets per element and per boundary slot, the transport's mesh view,
// dispersion coefficients, limits, decay factors, gradients and face-value shares) are
// allocated on the device and copied; from then on the device holds them. The flow's face-flux
// view is built from the device arrays the flow's stepper keeps there (face volume fluxes,
// start and end depths, wet states, areas, mass sources, clipped volumes), so nothing of the
// flow crosses the bus for the transport.
//
// What crosses in a sub-step: in, the limits and decay rates, the decay factors of each count
// and the given boundary values per open slot and component (the return boundaries keep the
// device's own); out, the single values of the sub-step count's reductions (and one depth when
// a count breaks "dt_min_AD"), in sub-domain runs the halo's concentrations (and second-order
// gradients) packed on the device and exchanged through host buffers, and, where discharge
// outputs ask, the face volume fluxes of their sections and the concentrations beside them,
// packed. Concentrations, amounts and budgets come out only through DeviceStepAD::fetch: when
// an output is due, at the end, a cancel or a failure.
//
// Second order runs on the device with the kept-stencil gradients ("gradient_calculation" 4 or
// 5, unlimited or Barth-Jespersen). Dispersion scaled by the eddy viscosity is computed on the
// device before each sub-step's passes (transport/DispersionAD2D.h), from the flow's viscosity
// there. The other gradient methods, an eddy viscosity the host computes, flooding and drying
// whose clipped volumes the host computes and sub-domain runs without the compact halo keep the
// transport on the CPU: the flow's state then comes out every sub-step for it (StartGpuStepAD
// logs why).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mesh/GradientKernels2D.h"
#include "parallel/GpuStepHD.h"
#include "transport/AdvanceAD2D.h"
#include "transport/DispersionAD2D.h"

struct TransportModule;

// The host side of the transport's stepper that does not depend on the backend (GpuStepAD.cpp).
struct GpuStepHostAD {
  ADSolver* ad = nullptr;
  const MeshData* mesh = nullptr;
  FaceFluxViewHD flow;                       // the flow's host view (its arrays' device copies are the flow stepper's)
  std::vector<HostArrayGpu> arrays;          // the solver's arrays the device mirrors
  std::vector<HostArrayGpu> flowStatic;      // arrays of the flow view that never change (areas), if the flow's stepper lacks them
  // Second order: the kept stencil of the gradients.
  bool stencilGradients = false, limitBJ = false;
  GradientMeshView2D grad;
  GradientStencilView2D stencil;
  // Sub-domain runs: the halo's exchange through host buffers.
  bool exchange = false;
  void (*exchangeHalo)(double* array, std::int32_t perElement) = nullptr;  // between the processes, on the host
  std::vector<double> haloHost;              // (numElements + 1) nc values: the exchange's host array
  std::vector<double> haloPack;              // nc values per send element
  std::vector<double> boundaryIncoming;      // the given boundary values, staged on the device
  // The components whose dispersion scales the flow's eddy viscosity (host views).
  std::vector<DispersionViewAD2D> eddyDispersion;
  // Discharge outputs: their sections' faces and the elements beside them, packed on the device.
  std::vector<std::int32_t> sectionFaces, sectionElements;
  std::vector<double> sectionPack;
};

// The transport's stepper on the backend of the flow's stepper `hd`.
template <class Backend>
class GpuStepperAD {
 public:
  GpuStepperAD(GpuStepperHD<Backend>& hd, GpuStepHostAD& host) : g_(hd), s_(host) {}

  // Sub-steps on the device; the first copies the solver's arrays there.
  // The passes of one hydrodynamic sub-step; -1 when the device failed (the kept error says where).
  std::int32_t Advance(const FaceFluxViewHD& flow) {
    if (!copied_ && !CopyToDevice()) return -1;
    if (!g_.s_.kept.message.empty()) return -1;
    FaceFluxViewHD f = flow_;
    f.dt = flow.dt;
    std::int32_t n = 0;
    if (!eddyDispersion_.empty())
      g_.Run(kGpuOther, "GPU_TRANSPORTAD", [&](auto& x) {
        for (const DispersionViewAD2D& d : eddyDispersion_) CalcDispersionAD2D(x, d);
      });
    g_.Run(kGpuOther, "GPU_TRANSPORTAD", [&](auto& x) {
      const Loops<std::decay_t<decltype(x)>> loops{this, x};
      n = AdvancePassesAD(loops, *s_.ad, d_, s_.mesh, f);
    });
    return g_.s_.kept.message.empty() ? n : -1;
  }

  // The concentrations, amounts and budgets to the host.
  void Fetch() {
    if (!copied_) return;
    ADSolver& ad = *s_.ad;
    auto out = [&](std::vector<double>& v, const double* d) {
      if (d != nullptr && !v.empty()) Copy(v.data(), d, v.size() * sizeof(double), false);
    };
    out(ad.c, d_.c), out(ad.m, d_.m);
    out(ad.sourceMass, d_.sourceMass), out(ad.decayedMass, d_.decayedMass), out(ad.clippedMass, d_.clippedMass);
    out(ad.boundaryIn, d_.boundaryIn), out(ad.boundaryOut, d_.boundaryOut);
    out(ad.boundaryValue, d_.boundaryValue);
  }

  // The discharge outputs' sections: the face volume fluxes and the concentrations beside them.
  void FetchSections() {
    if (!copied_ || s_.sectionFaces.empty() || !g_.s_.kept.message.empty()) return;
    const std::int32_t nf = static_cast<std::int32_t>(s_.sectionFaces.size());
    const std::int32_t ne = static_cast<std::int32_t>(s_.sectionElements.size());
    const std::int32_t nc = s_.ad->nc;
    double* pack = Dev(s_.sectionPack.data());
    const std::int32_t *faces = Dev(s_.sectionFaces.data()), *elements = Dev(s_.sectionElements.data());
    const double* q = flow_.faceFlux;
    const double* c = d_.c;
    g_.Run(kGpuCopyOut, "GPU_EXTRACTSOLUTION2D", [&](auto& x) {
      PackElementsGpu(x, nf, faces, q, pack);
      PackComponents(x, ne, elements, nc, c, pack + nf);
    });
    const std::size_t count = static_cast<std::size_t>(nf) + static_cast<std::size_t>(ne) * nc;
    Copy(s_.sectionPack.data(), pack, count * sizeof(double), false);
    if (!g_.s_.kept.message.empty()) return;
    const double* buf = s_.sectionPack.data();
    double* hostQ = const_cast<double*>(s_.flow.faceFlux);
    for (std::int32_t i = 0; i < nf; ++i) hostQ[s_.sectionFaces[static_cast<std::size_t>(i)]] = buf[i];
    buf += nf;
    double* hostC = s_.ad->c.data();
    for (std::int32_t i = 0; i < ne; ++i)
      for (std::int32_t k = 0; k < nc; ++k)
        hostC[static_cast<std::size_t>(s_.sectionElements[static_cast<std::size_t>(i)]) * nc + k] =
            buf[static_cast<std::size_t>(i) * nc + k];
  }

  // (The parts below are public: the device lambdas of nvcc may not live in private members.)

  // The passes' loop policy (AdvanceAD2D.h) on the device: loops launched by the backend,
  // reductions by the backend's tree over one value per element, the halo through host buffers.
  template <class X>
  struct Loops {
    GpuStepperAD* self;
    X x;
    template <class Body>
    void For(std::int32_t first, std::int32_t last, const Body& body) const {
      x.For(first, last, body);
    }
    // Each element's own rate into the scratch, then their maximum (the rates are not negative,
    // so 0 is the identity, as the CPU's starting accumulator gives).
    template <class Acc, class Body, class Keep, class RateOf>
    WorstAD Worst(std::int32_t first, std::int32_t last, const Acc& init, const Body& body, Keep, RateOf rateOf) const {
      if (last < first) return WorstAD{0.0, 0};
      double* values = self->g_.a_.scratch;
      const Acc start = init;
      x.For(first, last, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) {
        Acc w = start;
        body(e, w);
        values[e - first] = rateOf(w).rate;
      });
      self->worstFirst_ = first, self->worstCount_ = last - first + 1;
      const double r = ReduceGpu(*x.backend, values, self->worstCount_, x.threads, 0.0, MaxOpGpu{},
                                 self->g_.reduceScratch_);
      return WorstAD{r, -1};
    }
    // The element of the last Worst's rate: the first with that rate (one more reduction).
    std::int32_t WorstElement(const WorstAD& w) const {
      if (w.e >= 0 || !(w.rate > 0.0)) return w.e > 0 ? w.e : 0;
      double* values = self->g_.a_.scratch;
      const std::int32_t first = self->worstFirst_;
      const double rate = w.rate, none = 2147483647.0;
      x.For(0, self->worstCount_ - 1, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t i) {
        values[i] = values[i] == rate ? static_cast<double>(first + i) : none;
      });
      const double e = ReduceGpu(*x.backend, values, self->worstCount_, x.threads, none, MinOpGpu{},
                                 self->g_.reduceScratch_);
      return e < none ? static_cast<std::int32_t>(e) : 0;
    }
    void ExchangeHalo(double* array, std::int32_t nc) const { self->ExchangeHalo(x, array, nc); }
    void Upload(double* dst, const double* src, std::int32_t n) const {
      if (n > 0) self->Copy(const_cast<double*>(src), dst, static_cast<std::size_t>(n) * sizeof(double), true);
    }
    void BoundaryValues(const ArraysAD& a, const double* src) const {
      const std::int32_t n = (self->s_.ad->numSlots + 1) * self->s_.ad->nc;
      if (self->s_.ad->numSlots == 0) return;
      double* staged = self->Dev(self->s_.boundaryIncoming.data());
      Upload(staged, src, n);
      const std::int32_t* type = a.boundaryType;
      double* value = a.boundaryValue;
      x.For(0, n - 1, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t i) {
        if (type[i] != kBoundaryADReturn) value[i] = staged[i];
      });
    }
    double Read(const double* array, std::int32_t i) const {
      double v = 0.0;
      if (array != nullptr) self->Copy(&v, array + i, sizeof(double), false);
      return v;
    }
    void Gradients(const ArraysAD& a, const FaceFluxViewHD& flow) const {
      const GpuStepHostAD& s = self->s_;
      const std::int32_t nc = s.ad->nc;
      const GradientMeshView2D v = self->grad_;
      const GradientStencilView2D sv = self->stencil_;
      const std::int32_t* ae = flow.wet;
      const double* phi = a.c;
      double *gx = a.gx, *gy = a.gy;
      const bool bj = s.limitBJ;
      // Up to four components per pass, as the CPU's kept-stencil driver takes them.
      for (std::int32_t first = 0; first < nc;) {
        const std::int32_t k = nc - first >= 4 ? 4 : nc - first;
        switch (k) {
          case 4: StencilPass<4>(x, v, sv, ae, phi, nc, first, gx, gy, bj); break;
          case 3: StencilPass<3>(x, v, sv, ae, phi, nc, first, gx, gy, bj); break;
          case 2: StencilPass<2>(x, v, sv, ae, phi, nc, first, gx, gy, bj); break;
          default: StencilPass<1>(x, v, sv, ae, phi, nc, first, gx, gy, bj); break;
        }
        first += k;
      }
    }
  };

  // The nc values of the listed elements packed: dst[i nc + k] = src[idx[i] nc + k].
  template <class X>
  static void PackComponents(const X& x, std::int32_t n, const std::int32_t* idx, std::int32_t nc, const double* src,
                             double* dst) {
    x.For(0, n - 1, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t i) {
      for (std::int32_t k = 0; k < nc; ++k)
        dst[static_cast<std::int64_t>(i) * nc + k] = src[static_cast<std::int64_t>(idx[i]) * nc + k];
    });
  }

  // Kept-stencil gradients of K components from `first` on (as the CPU's driver takes them).
  template <int K, class X>
  static void StencilPass(const X& x, const GradientMeshView2D& v, const GradientStencilView2D& sv,
                          const std::int32_t* ae, const double* phi, std::int32_t nc, std::int32_t first, double* gx,
                          double* gy, bool bj) {
    x.For(1, v.ne, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) {
      StencilGradient2D<K>(v, sv, ae, nullptr, phi, nc, first, gx, gy, bj, e);
    });
  }

  // The halo's values of `array` (nc per element) from their owners: the send elements' values
  // packed on the device, exchanged in the host's buffer, the halo's range back in.
  template <class X>
  void ExchangeHalo(const X& x, double* array, std::int32_t nc) {
    if (!s_.exchange || s_.exchangeHalo == nullptr || !g_.s_.kept.message.empty()) return;
    const GpuStepHostHD& h = g_.s_;
    const std::int32_t n = static_cast<std::int32_t>(h.sendElements.size());
    double* host = s_.haloHost.data();
    if (n > 0) {
      const std::int32_t* idx = Dev(h.sendElements.data());
      double* pack = Dev(s_.haloPack.data());
      PackComponents(x, n, idx, nc, array, pack);
      Copy(s_.haloPack.data(), pack, static_cast<std::size_t>(n) * nc * sizeof(double), false);
      if (!g_.s_.kept.message.empty()) return;
      for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t k = 0; k < nc; ++k)
          host[static_cast<std::size_t>(h.sendElements[static_cast<std::size_t>(i)]) * nc + k] =
              s_.haloPack[static_cast<std::size_t>(i) * nc + k];
    }
    StartTiming(g_.s_.timings, kGpuHalo);
    s_.exchangeHalo(host, nc);
    StopTiming(g_.s_.timings, kGpuHalo);
    const std::int64_t first = (static_cast<std::int64_t>(h.numInternal) + 1) * nc;
    const std::int64_t count = (static_cast<std::int64_t>(h.numElements) - h.numInternal) * nc;
    if (count > 0) Copy(host + first, array + first, static_cast<std::size_t>(count) * sizeof(double), true);
  }

  // A copy between a host buffer and a device address, its error kept.
  void Copy(void* host, const void* device, std::size_t bytes, bool toDevice) {
    if (!g_.s_.kept.message.empty() || bytes == 0) return;
    StartTiming(g_.s_.timings, toDevice ? kGpuCopyIn : kGpuCopyOut);
    Backend& b = g_.b_;
    const std::int32_t e = toDevice ? b.CopyToDevice(const_cast<void*>(device), host, bytes)
                                    : b.CopyToHost(host, device, bytes);
    if (e != 0)
      KeepErrorGpu(g_.s_.kept, toDevice ? "GPU_COPYTODEVICE" : "GPU_COPYFROMDEVICE", e, Backend::ErrorString(e));
    StopTiming(g_.s_.timings, toDevice ? kGpuCopyIn : kGpuCopyOut);
  }

  // The device copy of a host array: the transport's own, else the flow stepper's.
  template <class T>
  T* Dev(T* host) const {
    if (host == nullptr) return nullptr;
    const auto it = map_.find(static_cast<const void*>(host));
    if (it != map_.end()) return reinterpret_cast<T*>(it->second);
    return g_.Dev(host);
  }

  // Allocates and copies the solver's arrays (and the flow view's static ones the flow's stepper
  // lacks); false when the device memory is exceeded or a copy failed (the error kept).
  bool CopyToDevice() {
    copied_ = true;
    Backend& b = g_.b_;
    StartTiming(g_.s_.timings, kGpuCopyIn);
    bool ok = true;
    for (const std::vector<HostArrayGpu>* list : {&s_.arrays, &s_.flowStatic})
      for (const HostArrayGpu& a : *list) {
        if (!ok || a.ptr == nullptr || map_.count(a.ptr) != 0 || g_.Dev(a.ptr) != nullptr) continue;
        char* d = b.template Allocate<char>(static_cast<std::int64_t>(a.bytes), a.name);
        if (d == nullptr) {
          KeepErrorGpu(g_.s_.kept, "GPU_ALLOCATE", b.LastError(), "out of device memory");
          ok = false;
          break;
        }
        map_[a.ptr] = d;
        if (b.CopyToDevice(d, a.ptr, a.bytes) != 0) {
          KeepErrorGpu(g_.s_.kept, "GPU_COPYTODEVICE", 1, a.name);
          ok = false;
        }
      }
    StopTiming(g_.s_.timings, kGpuCopyIn);
    if (!ok) return false;
    // The run's "Peak memory usage GPU (MB)" counts the transport's arrays too.
    if (g_.s_.gpu != nullptr) {
      const double mb = static_cast<double>(b.Ledger().peakBytes) / (1024.0 * 1024.0);
      if (mb > g_.s_.gpu->peakMemoryMB) g_.s_.gpu->peakMemoryMB = mb;
    }
    ADSolver& ad = *s_.ad;
    const ArraysAD h = HostArraysAD(ad);
    ArraysAD& d = d_;
    d.m = Dev(h.m), d.m0 = Dev(h.m0), d.c = Dev(h.c), d.cNext = Dev(h.cNext), d.dmdt = Dev(h.dmdt);
    d.gx = Dev(h.gx), d.gy = Dev(h.gy), d.disp = Dev(h.disp), d.faceFlux = Dev(h.faceFlux);
    d.cMin = Dev(h.cMin), d.cMax = Dev(h.cMax), d.decayRate = Dev(h.decayRate), d.decayFactor = Dev(h.decayFactor);
    d.sourceC = Dev(h.sourceC);
    d.sourceMass = Dev(h.sourceMass), d.decayedMass = Dev(h.decayedMass), d.clippedMass = Dev(h.clippedMass);
    d.slotFace = Dev(h.slotFace), d.boundarySlot = Dev(h.boundarySlot), d.boundaryType = Dev(h.boundaryType);
    d.boundaryValue = Dev(h.boundaryValue), d.boundaryIn = Dev(h.boundaryIn), d.boundaryOut = Dev(h.boundaryOut);
    d.plain = Dev(h.plain);
    d.view = h.view;
    MeshViewAD2D& v = d.view;
    const MeshViewAD2D& w = h.view;
    v.left = Dev(w.left), v.right = Dev(w.right), v.faceStart = Dev(w.faceStart), v.faceList = Dev(w.faceList);
    v.signedFace = Dev(w.signedFace), v.neighbour = Dev(w.neighbour), v.xc = Dev(w.xc), v.yc = Dev(w.yc);
    v.fx = Dev(w.fx), v.fy = Dev(w.fy), v.fxr = Dev(w.fxr), v.fyr = Dev(w.fyr), v.lengthScale = Dev(w.lengthScale);
    v.share = Dev(w.share), v.length = Dev(w.length), v.invNormalDistance = Dev(w.invNormalDistance);
    v.tx = Dev(w.tx), v.ty = Dev(w.ty), v.boundaryDistance = Dev(w.boundaryDistance);
    for (DispersionViewAD2D d : s_.eddyDispersion) {
      d.field = Dev(d.field), d.nu = Dev(d.nu), d.disp = Dev(d.disp);
      eddyDispersion_.push_back(d);
    }
    const FaceFluxViewHD& f = s_.flow;
    flow_ = f;
    flow_.faceFlux = Dev(f.faceFlux), flow_.hStart = Dev(f.hStart), flow_.hEnd = Dev(f.hEnd), flow_.wet = Dev(f.wet);
    flow_.area = Dev(f.area), flow_.massSource = Dev(f.massSource), flow_.clipped = Dev(f.clipped);
    grad_ = s_.grad;
    const GradientMeshView2D& g = s_.grad;
    grad_.faceStart = Dev(g.faceStart), grad_.faceList = Dev(g.faceList), grad_.left = Dev(g.left);
    grad_.right = Dev(g.right), grad_.faceNodeStart = Dev(g.faceNodeStart), grad_.faceNodeList = Dev(g.faceNodeList);
    grad_.xc = Dev(g.xc), grad_.yc = Dev(g.yc), grad_.area = Dev(g.area), grad_.fx = Dev(g.fx), grad_.fy = Dev(g.fy);
    grad_.nx = Dev(g.nx), grad_.ny = Dev(g.ny), grad_.len = Dev(g.len), grad_.nodeX = Dev(g.nodeX);
    grad_.nodeY = Dev(g.nodeY), grad_.nodeElemStart = Dev(g.nodeElemStart), grad_.nodeElemList = Dev(g.nodeElemList);
    stencil_ = s_.stencil;
    stencil_.start = Dev(s_.stencil.start), stencil_.elem = Dev(s_.stencil.elem);
    stencil_.face = Dev(s_.stencil.face), stencil_.subs = Dev(s_.stencil.subs);
    stencil_.wx = Dev(s_.stencil.wx), stencil_.wy = Dev(s_.stencil.wy);
    return true;
  }

  GpuStepperHD<Backend>& g_;
  GpuStepHostAD& s_;
  bool copied_ = false;
  ArraysAD d_;                       // the solver's arrays on the device (the passes swap its buffers)
  std::vector<DispersionViewAD2D> eddyDispersion_;  // over the device's arrays
  FaceFluxViewHD flow_;              // the flow's view over the device's copies
  GradientMeshView2D grad_;
  GradientStencilView2D stencil_;
  std::int32_t worstFirst_ = 1, worstCount_ = 0;
  std::unordered_map<const void*, void*> map_;
};

// The hooks through which the transport drives a stepper.
template <class Backend>
DeviceStepAD StepHooksAD(GpuStepperAD<Backend>& g) {
  DeviceStepAD h;
  h.advance = [&g](const FaceFluxViewHD& flow) { return g.Advance(flow); };
  h.fetch = [&g] { g.Fetch(); };
  h.fetchSections = [&g] { g.FetchSections(); };
  return h;
}

// The run's stepper on one backend (the CUDA runtime, or its emulation): the flow's stepper and,
// once the transport asks for it, the transport's beside it on the same backend.
template <class Backend>
struct BackendStepRunner final : GpuStepRunner {
  explicit BackendStepRunner(GpuStepHostHD& host) : stepper(backend, host) {}
  std::int32_t CopyToDevice(std::int64_t& peakBytes) override { return stepper.CopyToDevice(peakBytes); }
  DeviceStepHD Hooks() override { return StepHooksGpu(stepper); }
  void Traffic(std::int64_t& toDevice, std::int64_t& toHost, std::int64_t& subSteps) const override {
    stepper.Traffic(toDevice, toHost, subSteps);
  }
  DeviceStepAD TransportHooks(GpuStepHostAD& host) override {
    transport = std::make_unique<GpuStepperAD<Backend>>(stepper, host);
    return StepHooksAD(*transport);
  }
  Backend backend;
  GpuStepperHD<Backend> stepper;
  std::unique_ptr<GpuStepperAD<Backend>> transport;
};

// Before the first sub-step of a run whose flow runs on a device: routes the transport's
// passes to the same device where it can run there (else it stays on the CPU, logged).
void StartGpuStepAD(TransportModule& tr, HDModule& hd, const MeshData& mesh);
// Frees the transport's device arrays and routes it back to the CPU.
void EndGpuStepAD(TransportModule& tr);
