// The GPU host driver of the 2-D flow: the hydrodynamic sub-step runs on a device backend (the
// CUDA runtime, or its emulation on the CPU) through the same loop bodies as the CPU path
// (hd/StageHD2D.h for the stages, hd/SubStepHD2D.h for the work around them), so both give the
// same bits.
//
// At the start of the loop the mesh, the state and the work arrays are allocated on the device
// under their names and copied; from then on the device holds the state. On the device: the time
// step (inverse time scales, their maximum by the backend's reduction, the CFL numbers and the
// count of violations), the stages (level, gradients, face fluxes, element update, clipping
// between stages, velocity filter, flooding and drying of type 2), the velocity limiter, the
// check of flooding and drying with its clipped volumes (type 2's labels; type 1's states,
// face flooding, fluxes of changed elements and wetting velocity, hd/FloodDryHD2D.h, as the
// CPU runs them), the level eta = h - d, the
// blow-up search (the first own element, by a minimum reduction) and the velocities; and, where
// the eddy viscosity, if any, is constant or Smagorinsky with node-value or kept-stencil velocity
// gradients (ForcingStateUse), the forcing of each sub-step, before the host's boundary values
// (Force): the drag (hd/BedDragHD2D.h; the resistance values stay on the device, those varying in
// time and the wave fields of the wave-induced roughness come in when the host evaluated them),
// the assembly of the inputs the host evaluates without the state (wind, air pressure, tides,
// ice, radiation stress, rain and evaporation, hd/ForcingHD2D.h: forces, ice drag and mass
// sources with the evaporation's limit, on the own elements), else the forces cleared, then the
// velocity gradients, the viscosity and
// its terms (hd/EddyHD2D.h; in sub-domain runs the halo's gradients and viscosity from their
// owners through host buffers).
//
// What crosses the bus in a sub-step: in, the boundary records, the forcing inputs in use (each
// sub-step), the resistance values varying in time and new wave fields, and the forcing arrays
// (drag, forces, mass sources) where the host computes them from the state, the still-water depth
// where it changes; out, the reductions' single values, the
// device's mass sources where the net rain rate is a loss somewhere (for the host's copy, which the
// budgets, the transport and the decoupling read, and the source volume, summed on the host in
// the CPU's order; otherwise the host takes both from the rates it evaluated), and what a host
// consumer asks for through DeviceStepHD::fetch (hd/SolverHD.h): the host's forcing reads wet, h,
// u and v (a 3-D run; in 2-D the device has it all); the boundary values the wet state, h, p and
// q of the elements beside open boundaries (packed on the device, like the halo; with their
// forces where a level line is tilted by the wind), the budgets the
// boundary faces' volume fluxes; the violation report the CFL numbers, only when some element
// breaks the condition; the discharge sections' face volume fluxes (packed on the device, each
// face once) where a discharge output reads them every sub-step; the statistics that the
// inundation and flux outputs gather every sub-step (hd/OutputsHD2D.h, on the device over its own
// state; a flux output's sums cleared there after it was written) only when such an output is
// written, at a cancel, a failure and the end; the whole state only when an output is due, for a
// transport that stays on the CPU (GpuStepAD.h runs it on this device over these arrays), the
// decoupling files, a failure and the end of the run (the device's drag and
// viscosity with it, for their outputs). Only flooding and drying of type 1 with a drying depth
// above the flooding depth (whose face pass must run serially in face order) runs its check on
// the host: the state goes out and back in every sub-step of such runs.
//
// Halo values cross between processes through host buffers: the device packs the values of the
// elements the neighbours read, the host exchanges them, and the halo's range goes back in, so
// only the cut's values cross the bus. Each wrapper synchronises the device and reads its error;
// the first error of the run is kept and the sub-step reports failure, so garbage is never
// written as results: nothing more comes out after it, and the failure record carries the state
// and the statistics as they were last taken out.
//
// The gradients of second order run on the device (node values with Green-Gauss, or a kept
// stencil, unlimited: the run refuses the limiters on a device); in a sub-domain run the halo's
// gradients come from their owners through host buffers.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Timing.h"
#include "hd/BedDragHD2D.h"
#include "hd/EddyHD2D.h"
#include "hd/FloodDryHD2D.h"
#include "hd/ForcingHD2D.h"
#include "hd/OutputsHD2D.h"
#include "hd/SolverHD.h"
#include "hd/StageHD2D.h"
#include "hd/SubStepHD2D.h"
#include "mesh/GradientKernels2D.h"
#include "parallel/DeviceBackend.h"
#include "parallel/GpuSettings.h"

struct HDModule;
struct MeshData;
struct GpuStepHostAD;
struct DeviceStepAD;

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
  // Sub-domain runs: the internal elements some neighbour reads (ascending), the halo's range
  // numInternal + 1 .. numElements, and the host side of the device's pack buffers. Without
  // them (compactHalo false) the exchanges take whole arrays out and back.
  bool compactHalo = false;
  std::vector<std::int32_t> sendElements;
  std::int32_t numInternal = 0, numElements = 0;
  std::vector<double> packValues;       // 8 values per send element
  std::vector<std::int32_t> packFlags;  // a wet state per send element
  bool depthVaries = true;           // the still-water depth changes during the run (bed maps)
  bool sourcesVary = true;           // the mass sources change (rain, evaporation)
  double filterCoefficient = 0.0;
  TimingTable timings;
  DeviceErrorGpu kept;               // the first device error of the run
  // The gradients of the stage's state (secondOrder): on the device over `grad` (with the
  // stencil `stencil` when `stencilGradients`, else node values into `nodeValues`), or, where
  // the device has no version of the method, on the host by `gradients`.
  bool deviceGradients = false, stencilGradients = false;
  GradientMeshView2D grad;
  GradientStencilView2D stencil;
  double* nodeValues = nullptr;
  // Unlimited gradients of a run with open faces: the elements beside them take least-squares
  // gradients after the others, as on the CPU.
  bool openFaceGradients = false;
  OpenFaceGradientViewHD2D openGrad;
  void (*gradients)(GpuStepHostHD& s) = nullptr;
  // Sub-domain runs: the halo's gradients from their owners.
  void (*exchangeGradients)(GpuStepHostHD& s) = nullptr;
  // The halo's state (wet, h, p, q), or its fluxes p, q after the filter, from the owners.
  void (*exchangeState)(GpuStepHostHD& s, bool fluxesOnly) = nullptr;
  // Flooding and drying type 2: the halo's draining factors from the owners.
  void (*exchangeDrain)(GpuStepHostHD& s) = nullptr;
  // The work around the stages (hd/SubStepHD2D.h) over the module's arrays, with one value per
  // element and the scratch of the device's reductions; after.h null where only the stages run.
  SubStepHD2D after;
  std::vector<double> reduceValues, reduceScratch;
  double* reduceTree = nullptr;      // the reduction tree's scratch (ReduceScratchGpu values)
  // Flooding and drying: the check after the stages runs on the device, with its clipped
  // volumes; type 1 (`floodDryType1`, where its face pass runs element by element) over
  // `floodDry` too.
  bool deviceWetDryCheck = false, floodDryType1 = false;
  WetDryCheckHD2D wetDryCheck;
  FloodDryViewHD2D floodDry;
  bool forcingVaries = true;         // the host rewrites drag and forces every sub-step
  // The bed drag is the only forcing that reads the state: the device computes it at the start
  // of each sub-step over `bedDrag` (the resistance values stay on the device), the directional
  // roughness's values too.
  bool deviceDrag = false, directionalDrag = false;
  BedDragViewHD2D bedDrag;
  // Resistance values varying in time: the host converts them and they go in every sub-step.
  // The wave-induced roughness: the device recomputes the values from its state on the
  // sub-steps where the host read new wave fields (*wavesDue), which then go in.
  bool resistanceVaries = false, waveDrag = false;
  const bool* wavesDue = nullptr;
  // ... and the horizontal eddy viscosity: the forces zeroed, the velocity gradients by node
  // values over `eddyGrad` (node values in `eddyNode`), the Smagorinsky viscosity where asked,
  // in sub-domain runs the halo's gradients and viscosity from their owners (`exchangeEddy`,
  // through host buffers), and the viscous terms.
  bool deviceEddy = false, smagorinsky = false;
  // The device computes the forcing from its own state (the drag alone, with the eddy viscosity,
  // or with the assembly too): the host neither fetches the state nor pushes drag and forces.
  bool deviceForcing = false;
  // ... and assembles the forces and mass sources after the drag (`forcing`, over the inputs the
  // host evaluates: they go in every sub-step). Where the net rate is a loss somewhere
  // (*sourcesLoseWater) the device's limited sources come out for the volume (addSourceVolume).
  bool deviceAssembly = false;
  ForcingViewHD2D forcing;
  const bool* sourcesLoseWater = nullptr;
  void (*addSourceVolume)(GpuStepHostHD& s, double dt) = nullptr;
  void (*exchangeEddy)(GpuStepHostHD& s) = nullptr;
  EddyViewHD2D eddy;
  GradientMeshView2D eddyGrad;
  double* eddyNode = nullptr;
  // ... or by a kept stencil (`eddyStencil`: walls by the substitutes of the face types
  // `eddyFaceTypes`, boundary mode 1), as the CPU's velocity gradients.
  bool eddyStencilGradients = false;
  GradientStencilView2D eddyStencil;
  const std::int32_t* eddyFaceTypes = nullptr;
  // What the boundary values and the budgets read: the elements beside open boundaries (their
  // wet, h, p, q) and the boundary faces (their volume flux), packed on the device.
  std::vector<std::int32_t> boundaryElements, boundaryFaceList;
  std::vector<double> boundaryPack;          // 3 (5) values per boundary element, or 1 per face
  // A level line tilted by the wind reads the forces of its elements: they come out with the
  // boundary values, after the device's forcing of the sub-step.
  bool boundaryForces = false;
  std::vector<std::int32_t> boundaryPackFlags;
  // The outputs' statistics gathered every sub-step on the device (by output number: type 5
  // inundation, type 6 flux sums, 0 none), and the faces of the discharge sections, whose volume
  // fluxes are packed there into `sectionPack` and come out every sub-step.
  struct OutputStatisticsGpu {
    int type = 0;
    InundationViewHD2D inundation;
    FluxSumViewHD2D fluxes;
  };
  std::vector<OutputStatisticsGpu> statistics;
  std::vector<std::int32_t> sectionFaces;
  std::vector<double> sectionPack;
};
// Lists the arrays, fills `host` and the flags, creates the timing table.
void PrepareGpuStepHD(GpuStepHostHD& s, HDModule& hd, const MeshData& mesh, GpuSettings& gpu, int timing);

// The driver's side: a stepper on one backend behind a small interface, so the engine's host code
// needs no CUDA compiler.
struct GpuStepRunner {
  virtual ~GpuStepRunner() = default;
  virtual std::int32_t CopyToDevice(std::int64_t& peakBytes) = 0;
  // The sub-step's work on the device, as the hydrodynamic module calls it.
  virtual DeviceStepHD Hooks() = 0;
  // Bytes copied each way since the copy before the loop, and the sub-steps run.
  virtual void Traffic(std::int64_t& toDevice, std::int64_t& toHost, std::int64_t& subSteps) const = 0;
  // The transport's passes on the same device (GpuStepAD.h); the hooks stay valid while the
  // runner lives.
  virtual DeviceStepAD TransportHooks(GpuStepHostAD& host) = 0;
};
// The running stepper and its host side; null when the flow does not run on a device.
GpuStepRunner* ActiveGpuStepRunner(GpuStepHostHD** host);
// The stepper on the CUDA runtime (GpuStepHDCuda.cu); nullptr in a build without it.
std::unique_ptr<GpuStepRunner> MakeCudaStepRunner(GpuStepHostHD& host);

// Before the time loop of a run on a device: copies the model to the device (stopping with the
// memory messages when it does not fit or a copy fails) and routes the stages of every sub-step
// there. Does nothing when the run computes on the CPU.
void StartGpuStepHD(GpuSettings& gpu, HDModule& hd, const MeshData& mesh, int timing);
// Writes the run's first device error to the log ("Error: Failed in GPU_..."), once per run,
// whichever module's launch or copy kept it.
void ReportGpuErrorHD();
// The "GPU" timing table, when a device ran the stages.
void PrintGpuTimingsHD();
// Frees the device arrays and routes the stages back to the CPU.
void EndGpuStepHD();

// Combining functions of the device's reductions.
struct MaxOpGpu {
  TAVRIN_DEVICE double operator()(double a, double b) const { return a > b ? a : b; }
};
struct MinOpGpu {
  TAVRIN_DEVICE double operator()(double a, double b) const { return a < b ? a : b; }
};
struct SumOpGpu {
  TAVRIN_DEVICE double operator()(double a, double b) const { return a + b; }
};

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

// The values of the listed elements packed into a buffer: dst[i] = src[idx[i]], i = 0 .. n - 1.
template <class Loops, class T>
void PackElementsGpu(const Loops& x, std::int32_t n, const std::int32_t* idx, const T* src, T* dst) {
  x.For(0, n - 1, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t i) { dst[i] = src[idx[i]]; });
}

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
    if (status == 0) {
      d_ = Mirror(s_.host);
      grad_ = MirrorGradientView(s_.grad);
      stencil_ = s_.stencil;
      stencil_.start = Dev(s_.stencil.start), stencil_.elem = Dev(s_.stencil.elem);
      stencil_.face = Dev(s_.stencil.face), stencil_.subs = Dev(s_.stencil.subs);
      stencil_.wx = Dev(s_.stencil.wx), stencil_.wy = Dev(s_.stencil.wy);
      nodeValues_ = Dev(s_.nodeValues);
      openGrad_ = s_.openGrad;
      openGrad_.element = Dev(s_.openGrad.element), openGrad_.start = Dev(s_.openGrad.start);
      openGrad_.neighbour = Dev(s_.openGrad.neighbour);
      openGrad_.wx = Dev(s_.openGrad.wx), openGrad_.wy = Dev(s_.openGrad.wy);
      const SubStepHD2D& h = s_.after;
      a_ = h;
      a_.wet = Dev(h.wet), a_.h = Dev(h.h), a_.p = Dev(h.p), a_.q = Dev(h.q);
      a_.u = Dev(h.u), a_.v = Dev(h.v), a_.eta = Dev(h.eta), a_.d = Dev(h.d);
      a_.lengthScale = Dev(h.lengthScale), a_.sigma = Dev(h.sigma), a_.cfl = Dev(h.cfl);
      a_.scratch = Dev(h.scratch);
      reduceScratch_ = Dev(s_.reduceTree);
      const WetDryCheckHD2D& c = s_.wetDryCheck;
      wetDry_ = c;
      wetDry_.area = Dev(c.area), wetDry_.metric = Dev(c.metric), wetDry_.wetOld = Dev(c.wetOld);
      wetDry_.correction = Dev(c.correction), wetDry_.clipped = Dev(c.clipped);
      const FloodDryViewHD2D& f = s_.floodDry;
      floodDry_ = f;
      floodDry_.left = Dev(f.left), floodDry_.right = Dev(f.right), floodDry_.faceId = Dev(f.faceId);
      floodDry_.faceStart = Dev(f.faceStart), floodDry_.faceList = Dev(f.faceList);
      floodDry_.faceMass = Dev(f.faceMass);
      const BedDragViewHD2D& r = s_.bedDrag;
      bedDrag_ = r;
      bedDrag_.wet = Dev(r.wet), bedDrag_.h = Dev(r.h), bedDrag_.u = Dev(r.u), bedDrag_.v = Dev(r.v);
      bedDrag_.value = Dev(r.value), bedDrag_.drag = Dev(r.drag);
      for (int k = 0; k < 4; ++k) bedDrag_.ks[k] = Dev(r.ks[k]);
      bedDrag_.waves.height = Dev(r.waves.height), bedDrag_.waves.period = Dev(r.waves.period);
      bedDrag_.waves.direction = Dev(r.waves.direction), bedDrag_.waves.grain = Dev(r.waves.grain);
      const EddyViewHD2D& y = s_.eddy;
      eddy_ = y;
      eddy_.wet = Dev(y.wet), eddy_.h = Dev(y.h), eddy_.u = Dev(y.u), eddy_.v = Dev(y.v);
      eddy_.cosLat = Dev(y.cosLat), eddy_.area = Dev(y.area), eddy_.coefficient = Dev(y.coefficient);
      eddy_.ux = Dev(y.ux), eddy_.uy = Dev(y.uy), eddy_.vx = Dev(y.vx), eddy_.vy = Dev(y.vy), eddy_.nu = Dev(y.nu);
      eddy_.faceStart = Dev(y.faceStart), eddy_.faceList = Dev(y.faceList);
      eddy_.left = Dev(y.left), eddy_.right = Dev(y.right), eddy_.faceId = Dev(y.faceId);
      eddy_.nx = Dev(y.nx), eddy_.ny = Dev(y.ny), eddy_.length = Dev(y.length);
      eddy_.faceXc = Dev(y.faceXc), eddy_.faceYc = Dev(y.faceYc), eddy_.xc = Dev(y.xc), eddy_.yc = Dev(y.yc);
      eddy_.forceX = Dev(y.forceX), eddy_.forceY = Dev(y.forceY);
      eddyGrad_ = MirrorGradientView(s_.eddyGrad);
      eddyNode_ = Dev(s_.eddyNode);
      eddyStencil_ = s_.eddyStencil;
      eddyStencil_.start = Dev(s_.eddyStencil.start), eddyStencil_.elem = Dev(s_.eddyStencil.elem);
      eddyStencil_.face = Dev(s_.eddyStencil.face), eddyStencil_.subs = Dev(s_.eddyStencil.subs);
      eddyStencil_.wx = Dev(s_.eddyStencil.wx), eddyStencil_.wy = Dev(s_.eddyStencil.wy);
      eddyFaceTypes_ = Dev(s_.eddyFaceTypes);
      const ForcingViewHD2D& fv = s_.forcing;
      forcing_ = fv;
      forcing_.wet = Dev(fv.wet), forcing_.h = Dev(fv.h);
      forcing_.stress = Dev(fv.stress), forcing_.wx = Dev(fv.wx), forcing_.wy = Dev(fv.wy);
      forcing_.airPressure = Dev(fv.airPressure), forcing_.potential = Dev(fv.potential);
      forcing_.radiationField = Dev(fv.radiationField), forcing_.concentration = Dev(fv.concentration);
      forcing_.thickness = Dev(fv.thickness), forcing_.resistance = Dev(fv.resistance);
      forcing_.faceStart = Dev(fv.faceStart), forcing_.gradNbr = Dev(fv.gradNbr);
      forcing_.gradWx = Dev(fv.gradWx), forcing_.gradWy = Dev(fv.gradWy);
      forcing_.rate = Dev(fv.rate), forcing_.massSource = Dev(fv.massSource), forcing_.drag = Dev(fv.drag);
      forcing_.surfaceDrag = Dev(fv.surfaceDrag), forcing_.forceX = Dev(fv.forceX), forcing_.forceY = Dev(fv.forceY);
      statistics_ = s_.statistics;
      for (GpuStepHostHD::OutputStatisticsGpu& o : statistics_) {
        InundationViewHD2D& i = o.inundation;
        i.h = Dev(i.h), i.u = Dev(i.u), i.v = Dev(i.v);
        i.maxDepth = Dev(i.maxDepth), i.timeMaxDepth = Dev(i.timeMaxDepth);
        i.maxSpeed = Dev(i.maxSpeed), i.timeMaxSpeed = Dev(i.timeMaxSpeed), i.duration = Dev(i.duration);
        FluxSumViewHD2D& f = o.fluxes;
        f.p = Dev(f.p), f.q = Dev(f.q), f.sumP = Dev(f.sumP), f.sumQ = Dev(f.sumQ);
      }
    }
    trafficStart_ = b_.Traffic();
    subSteps_ = 0;
    forced_ = forcedOnce_ = false;
    hostCurrent_ = cflCurrent_ = statisticsCurrent_ = true;
    return status;
  }

  const GpuStepHostHD& Host() const { return s_; }

  // Bytes copied each way since the copy before the loop, and the sub-steps run.
  void Traffic(std::int64_t& toDevice, std::int64_t& toHost, std::int64_t& subSteps) const {
    toDevice = b_.Traffic().toDevice - trafficStart_.toDevice;
    toHost = b_.Traffic().toHost - trafficStart_.toHost;
    subSteps = subSteps_;
  }

  // The forcing of the sub-step of length dt, before the host computes the boundary values
  // (a level line tilted by the wind reads the forces): what the host changed comes in (the
  // forcing once at least, the still-water depth and the mass sources where they change, the
  // inputs that vary in time), then the device computes its share of the forcing from its own
  // state. False when the device failed. Advance runs it if the host did not.
  bool Force(double dt) {
    forced_ = true;
    if (!s_.kept.message.empty()) return false;
    if (s_.depthVaries) In(s_.host.s.d);
    if (s_.sourcesVary && !s_.deviceAssembly) In(s_.host.u.massSource);
    if (s_.forcingVaries || !forcedOnce_) {
      if (!s_.deviceDrag) In(s_.host.u.drag);
      if (!s_.deviceEddy && !s_.deviceAssembly) In(s_.host.u.forceX), In(s_.host.u.forceY);
    }
    forcedOnce_ = true;
    if (s_.deviceAssembly) {
      const ForcingViewHD2D& f = s_.forcing;
      for (const double* a : {f.stress, f.wx, f.wy, f.airPressure, f.potential, f.radiationField, f.concentration,
                              f.thickness, f.rate})
        In(a);
    }
    const bool waves = s_.waveDrag && s_.wavesDue != nullptr && *s_.wavesDue;
    if (s_.resistanceVaries) In(s_.bedDrag.value);
    if (waves) In(s_.bedDrag.waves.height), In(s_.bedDrag.waves.period), In(s_.bedDrag.waves.direction);
    if (s_.deviceForcing) hostCurrent_ = false;
    if (s_.deviceDrag)
      Run(kGpuForcing, "GPU_CALCRESISTANCEBED", [&](auto& x) {
        if (s_.directionalDrag) CalcDirectionalResistanceHD2D(x, bedDrag_);
        if (waves) CalcWaveInducedResistanceHD2D(x, bedDrag_);
        CalcBedDragHD2D(x, bedDrag_);
      });
    if (s_.deviceAssembly) {
      forcing_.inverseDelta = dt > 0.0 ? 1.0 / dt : 0.0;
      Run(kGpuForcing, "GPU_CALCSOURCESHD", [&](auto& x) { AssembleForcingHD2D(x, forcing_); });
      if (forcing_.rain && s_.sourcesLoseWater != nullptr && *s_.sourcesLoseWater && s_.addSourceVolume != nullptr) {
        Out(s_.host.u.massSource);
        if (s_.kept.message.empty()) s_.addSourceVolume(s_, dt);
      }
    }
    if (s_.deviceEddy)
      Run(kGpuForcing, "GPU_CALCEDDYVISCOSITY", [&](auto& x) {
        const EddyViewHD2D& y = eddy_;
        if (!s_.deviceAssembly) ClearForcesHD2D(x, y);
        if (s_.eddyStencilGradients) {
          CalcStencilVelocityGradient2D(x, eddyGrad_, eddyStencil_, 1, y.wet, nullptr, eddyFaceTypes_, y.u, y.v, y.ux,
                                        y.uy, y.vx, y.vy, false);
        } else {
          CalcNodeGreenGaussGradient2D(x, eddyGrad_, y.wet, y.u, eddyNode_, y.ux, y.uy);
          CalcNodeGreenGaussGradient2D(x, eddyGrad_, y.wet, y.v, eddyNode_, y.vx, y.vy);
        }
        if (s_.smagorinsky) CalcSmagorinskyHD2D(x, y);
      });
    if (s_.deviceEddy && s_.exchange && s_.exchangeEddy != nullptr) {
      const EddyViewHD2D& y = s_.eddy;
      ThroughHost("GPU_EXTRACTHALOEDDY", "GPU_INSERTHALOEDDY", nullptr, {y.ux, y.uy, y.vx, y.vy, y.nu},
                  [&] { s_.exchangeEddy(s_); });
    }
    if (s_.deviceEddy)
      Run(kGpuForcing, "GPU_CALCEDDYVISCOSITY", [&](auto& x) { AddEddyForcesHD2D(x, eddy_); });
    return s_.kept.message.empty();
  }

  // The stages of one sub-step of length dt (after its forcing); false when the device failed
  // (the kept error says where). The state stays on the device; the boundary records come in.
  bool Advance(double dt) {
    ++subSteps_;
    if (!forced_) Force(dt);
    forced_ = false;
    if (!s_.kept.message.empty()) return false;
    In(s_.host.bv.faces);
    hostCurrent_ = false;
    Runner r{*this};
    RunStagesHD2D(r, s_.twoStages ? 2 : 1, s_.recordHaloStart, s_.filter, dt);
    return s_.kept.message.empty();
  }

  // The time step: sigma of every element and its largest value (0 when nothing is wet).
  double MaxInverseTimeScale() {
    if (a_.sigma == nullptr) return 0.0;
    Run(kGpuTimeStep, "GPU_CALCTIMESTEPHD", [&](auto& x) { CalcInverseTimeScalesHD2D(x, a_); });
    const double m = Reduce(kGpuTimeStep, "GPU_GETMINIMUMTIMESTEP", a_.sigma + 1, a_.numElements, 0.0, MaxOpGpu{});
    return m > 0.0 ? m : 0.0;
  }
  // The CFL numbers of the step dt; the number of elements that break the condition.
  std::int64_t CFLNumbers(double dt) {
    cflCurrent_ = false;
    Run(kGpuTimeStep, "GPU_CALCTIMESTEPHD", [&](auto& x) { CalcCFLNumbersHD2D(x, a_, dt); });
    return Count(kGpuTimeStep, "GPU_CALCTIMESTEPHD", a_.numElements);
  }
  // The velocity limiter after the stages; the number of elements limited.
  std::int64_t LimitVelocities(double dt) {
    hostCurrent_ = false;
    Run(kGpuOther, "GPU_CHECKTIMESTEPHD", [&](auto& x) { LimitVelocitiesHD2D(x, a_, dt); });
    return Count(kGpuOther, "GPU_CHECKTIMESTEPHD", a_.numElements);
  }
  // eta = h - d, then the first own element that blows up (0: none).
  std::int32_t FindBlowUp(double etaMax, bool floodDry) {
    hostCurrent_ = false;
    Run(kGpuOther, "GPU_CALCSURFACEELEVATION", [&](auto& x) { CalcSurfaceElevationHD2D(x, a_); });
    Run(kGpuBlowUp, "GPU_CHECKBLOWUPHD", [&](auto& x) { FlagBlowUpHD2D(x, a_, etaMax, floodDry); });
    const double none = static_cast<double>(a_.numInternal) + 1.0;
    const double first = Reduce(kGpuBlowUp, "GPU_CHECKBLOWUPHD", a_.scratch, a_.numInternal, none, MinOpGpu{});
    return first < none ? static_cast<std::int32_t>(first) : 0;
  }
  void Velocities() {
    hostCurrent_ = false;
    Run(kGpuOther, "GPU_CALCVELOCITYFROMFLUX", [&](auto& x) { CalcVelocityFromFluxHD2D(x, a_); });
  }
  // Flooding and drying: the states (type 2: the labels; type 1: the hysteresis, the face
  // flooding, the fluxes of changed elements and the wetting velocity), the clipped volumes and
  // the halo's new state from the owners; the elements not dry, and in `clipped` the number of
  // elements that clipped.
  std::int64_t CheckFloodDry(std::int64_t& clipped) {
    hostCurrent_ = false;
    Run(kGpuCheckFloodDry, "GPU_CHECKFLOODDRYHD", [&](auto& x) {
      if (!s_.floodDryType1) {
        LabelWetDryHD2D(x, wetDry_, a_);
        return;
      }
      ClassifyFloodDryHD2D(x, floodDry_, wetDry_, a_);
      FloodFromNeighboursHD2D(x, floodDry_, a_);
      DropChangedFluxesHD2D(x, wetDry_, a_);
      if (floodDry_.faceMass != nullptr) CarryWettingVelocitiesHD2D(x, floodDry_, wetDry_, a_);
    });
    const std::int64_t active = Count(kGpuCheckFloodDry, "GPU_CHECKFLOODDRYHD", a_.numElements);
    Run(kGpuCheckFloodDry, "GPU_CHECKFLOODDRYHD", [&](auto& x) { RecordClippedVolumesHD2D(x, wetDry_, a_); });
    clipped = Count(kGpuCheckFloodDry, "GPU_CHECKFLOODDRYHD", a_.numInternal);
    Runner{*this}.Exchange();
    return active;
  }

  // Brings the host's copies of what a consumer needs (a HostNeedHD) up to date.
  void Fetch(int need) {
    const SubStepHD2D& h = s_.after;
    const StageHD2D& st = s_.host;
    // The CFL numbers change with the time step, before the state does.
    if ((need == kHostState || need == kHostCFL) && !cflCurrent_) {
      if (need == kHostCFL && !hostCurrent_) Out(h.wet);
      Out(h.cfl);
      cflCurrent_ = s_.kept.message.empty();
    }
    if (need == kHostStatistics) {
      if (statisticsCurrent_) return;
      for (const GpuStepHostHD::OutputStatisticsGpu& o : s_.statistics) {
        const InundationViewHD2D& i = o.inundation;
        if (o.type == 5) Out(i.maxDepth), Out(i.timeMaxDepth), Out(i.maxSpeed), Out(i.timeMaxSpeed), Out(i.duration);
        if (o.type == 6) Out(o.fluxes.sumP), Out(o.fluxes.sumQ);
      }
      statisticsCurrent_ = s_.kept.message.empty();
      return;
    }
    if (hostCurrent_) return;
    switch (need) {
      case kHostState:
        Out(st.s.wet), Out(st.u.h), Out(st.u.p), Out(st.u.q), Out(h.eta), Out(h.u), Out(h.v);
        Out(s_.host.fa.mass), Out(s_.twoStages ? s_.host.h0 : s_.host.hStart);
        if (s_.deviceWetDryCheck) Out(s_.wetDryCheck.clipped);
        if (s_.deviceDrag) Out(s_.host.u.drag);
        if (s_.deviceEddy) Out(s_.eddy.nu);
        hostCurrent_ = s_.kept.message.empty();
        break;
      case kHostForcing:
        Out(h.wet), Out(h.h), Out(h.u), Out(h.v);
        break;
      case kHostFloodDry:
        Out(st.s.wet), Out(st.u.h), Out(st.u.p), Out(st.u.q), Out(s_.host.fa.mass);
        break;
      case kHostClipped:
        if (s_.deviceWetDryCheck) Out(s_.wetDryCheck.clipped);
        break;
      case kHostBoundary:
        if (s_.boundaryForces)
          FetchPacked(s_.boundaryElements,
                      {h.h, h.p, h.q, const_cast<double*>(st.u.forceX), const_cast<double*>(st.u.forceY)}, h.wet,
                      s_.boundaryPack.data(), s_.boundaryPackFlags.data());
        else
          FetchPacked(s_.boundaryElements, {h.h, h.p, h.q}, h.wet, s_.boundaryPack.data(), s_.boundaryPackFlags.data());
        break;
      case kHostBoundaryFaces:
        FetchPacked(s_.boundaryFaceList, {s_.host.fa.mass}, nullptr, s_.boundaryPack.data(), nullptr);
        break;
      case kHostSections:
        FetchPacked(s_.sectionFaces, {s_.host.fa.mass}, nullptr, s_.sectionPack.data(), nullptr);
        break;
      default:
        break;
    }
  }
  // The statistics of output k (inundation, flux sums) after a sub-step of length delta that
  // ended at t, over the device's state.
  void OutputStatistics(int k, double t, double delta) {
    const GpuStepHostHD::OutputStatisticsGpu* o = StatisticsOf(k);
    if (o == nullptr || o->type == 0) return;
    statisticsCurrent_ = false;
    Run(kGpuOther, "GPU_UPDATEOUTPUTSHD", [&](auto& x) {
      if (o->type == 5) UpdateInundationHD2D(x, o->inundation, t, delta);
      else AccumulateFluxesHD2D(x, o->fluxes, delta);
    });
  }
  // A flux output's step was written: its sums start again from zero, on the device as on the host.
  void ClearOutput(int k) {
    const GpuStepHostHD::OutputStatisticsGpu* o = StatisticsOf(k);
    if (o == nullptr || o->type != 6) return;
    const FluxSumViewHD2D& f = o->fluxes;
    Run(kGpuOther, "GPU_UPDATEOUTPUTSHD", [&](auto& x) {
      ClearValuesHD2D(x, f.sumP, f.numElements);
      ClearValuesHD2D(x, f.sumQ, f.numElements);
    });
  }
  // Output k's statistics over the device's copies; null for a number outside the outputs.
  const GpuStepHostHD::OutputStatisticsGpu* StatisticsOf(int k) const {
    return k >= 1 && static_cast<std::size_t>(k) < statistics_.size() ? &statistics_[static_cast<std::size_t>(k)]
                                                                       : nullptr;
  }

  // The host changed wet, h, p and q (the flood-and-dry check): they go back to the device.
  void Push() {
    const SubStepHD2D& h = s_.after;
    In(h.wet), In(h.h), In(h.p), In(h.q);
  }

 private:
  template <class B>
  friend class GpuStepperAD;  // the transport's passes on the same device, over the flow's copies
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
      g.ThroughHost("GPU_EXTRACTHALOHD2D", "GPU_INSERTHALOHD2D", const_cast<std::int32_t*>(g.s_.host.s.wet),
                    {g.s_.host.u.h, g.s_.host.u.p, g.s_.host.u.q}, [&] { g.s_.exchangeState(g.s_, false); });
    }
    void Filter() {
      g.Run(kGpuAdditional, "GPU_CALCVELOCITYFILTER2D",
            [&](auto& x) { CalcVelocityFilterHD2D(x, g.d_, g.s_.filterCoefficient); });
      if (!g.s_.exchange || g.s_.exchangeState == nullptr) return;
      g.ThroughHost("GPU_EXTRACTHALOHD2D", "GPU_INSERTHALOHD2D", nullptr, {g.s_.host.u.p, g.s_.host.u.q},
                    [&] { g.s_.exchangeState(g.s_, true); });
    }
  };

  void Stage(double tau) {
    Run(kGpuAdditional, "GPU_CALCSURFACEELEVATION", [&](auto& x) { CalcLevelHD2D(x, d_); });
    if (s_.secondOrder && s_.deviceGradients) {
      Run(kGpuGradients, "GPU_CALCGRADIENTVECTOR2D", [&](auto& x) {
        MarkActiveHD2D(x, d_);
        const StateViewHD2D& v = d_.s;
        const double* fields[4] = {v.eta, v.d, v.p, v.q};
        // The stage reads the gradients; here they are written (device copies of writable arrays).
        auto w = [](const double* g) { return const_cast<double*>(g); };
        double* gx[4] = {w(v.gxEta), w(v.gxD), w(v.gxP), w(v.gxQ)};
        double* gy[4] = {w(v.gyEta), w(v.gyD), w(v.gyP), w(v.gyQ)};
        for (int k = 0; k < 4; ++k) {
          if (s_.stencilGradients) CalcStencilGradient2D(x, grad_, stencil_, d_.active, fields[k], gx[k], gy[k], false);
          else CalcNodeGreenGaussGradient2D(x, grad_, d_.active, fields[k], nodeValues_, gx[k], gy[k]);
        }
        if (s_.openFaceGradients)
          for (int k = 0; k < 4; ++k) CalcOpenFaceGradientsHD2D(x, openGrad_, d_.active, fields[k], gx[k], gy[k]);
      });
      if (s_.exchange && s_.exchangeGradients != nullptr) {
        const StateViewHD2D& v = s_.host.s;
        auto w = [](const double* g) { return const_cast<double*>(g); };
        ThroughHost("GPU_EXTRACTHALOGRADIENTHD2D", "GPU_INSERTHALOGRADIENTHD2D", nullptr,
                    {w(v.gxEta), w(v.gyEta), w(v.gxD), w(v.gyD), w(v.gxP), w(v.gyP), w(v.gxQ), w(v.gyQ)},
                    [&] { s_.exchangeGradients(s_); });
      }
    } else if (s_.secondOrder && s_.gradients != nullptr) {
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
    g.ThroughHost("GPU_EXTRACTHALOFLUXFACTOR", "GPU_INSERTHALOFLUXFACTOR", nullptr, {g.s_.host.drain}, [&] {
      if (g.s_.exchangeDrain != nullptr) g.s_.exchangeDrain(g.s_);
    });
  }

  // A halo exchange through host buffers: the values of the elements some neighbour reads are
  // packed on the device (`extract`) and taken out into the host arrays, `exchange` swaps them
  // between the processes there, and the halo's range goes back in (`insert`). Only the cut's
  // values cross the bus.
  template <class Exchange>
  void ThroughHost(const char* extract, const char* insert, std::int32_t* flags, std::initializer_list<double*> arrays,
                   Exchange&& exchange) {
    if (!s_.kept.message.empty()) return;
    if (!s_.compactHalo) {
      if (flags != nullptr) Out(flags);
      for (double* a : arrays) Out(a);
      StartTiming(s_.timings, kGpuHalo);
      exchange();
      StopTiming(s_.timings, kGpuHalo);
      if (flags != nullptr) In(flags);
      for (double* a : arrays) In(a);
      return;
    }
    const std::int32_t n = static_cast<std::int32_t>(s_.sendElements.size());
    const std::int32_t* send = s_.sendElements.data();
    if (n > 0) {
      Run(kGpuHalo, extract, [&](auto& x) {
        const std::int32_t* idx = Dev(send);
        double* buf = Dev(s_.packValues.data());
        for (double* a : arrays) {
          const double* d = Dev(a);
          PackElementsGpu(x, n, idx, d, buf);
          buf += n;
        }
        if (flags != nullptr) {
          const std::int32_t* d = Dev(flags);
          std::int32_t* fb = Dev(s_.packFlags.data());
          PackElementsGpu(x, n, idx, d, fb);
        }
      });
      const std::size_t count = arrays.size() * static_cast<std::size_t>(n);
      CopyPart(s_.packValues.data(), s_.packValues.data(), count * sizeof(double), false, extract);
      if (flags != nullptr)
        CopyPart(s_.packFlags.data(), s_.packFlags.data(), static_cast<std::size_t>(n) * sizeof(std::int32_t), false,
                 extract);
      if (!s_.kept.message.empty()) return;
      const double* buf = s_.packValues.data();
      for (double* a : arrays) {
        for (std::int32_t i = 0; i < n; ++i) a[send[i]] = buf[i];
        buf += n;
      }
      if (flags != nullptr)
        for (std::int32_t i = 0; i < n; ++i) flags[send[i]] = s_.packFlags[static_cast<std::size_t>(i)];
    }
    StartTiming(s_.timings, kGpuHalo);
    exchange();
    StopTiming(s_.timings, kGpuHalo);
    const std::int32_t first = s_.numInternal + 1, halo = s_.numElements - s_.numInternal;
    if (halo <= 0) return;
    for (double* a : arrays) CopyPart(a, a + first, static_cast<std::size_t>(halo) * sizeof(double), true, insert);
    if (flags != nullptr)
      CopyPart(flags, flags + first, static_cast<std::size_t>(halo) * sizeof(std::int32_t), true, insert);
  }

  // A reduction of n device values (the backend's tree), under a wrapper's name.
  template <class Op>
  double Reduce(int task, const char* wrapper, const double* values, std::int64_t n, double identity, Op op) {
    double r = identity;
    if (reduceScratch_ == nullptr || values == nullptr) return r;
    Run(task, wrapper,
        [&](auto&) { r = ReduceGpu(b_, values, n, s_.gpu->threadsPerBlock, identity, op, reduceScratch_); });
    return r;
  }
  // The number of ones among the first n values of the scratch.
  std::int64_t Count(int task, const char* wrapper, std::int64_t n) {
    return static_cast<std::int64_t>(Reduce(task, wrapper, a_.scratch, n, 0.0, SumOpGpu{}));
  }

  // The entries `list` of host arrays (and of `flags`) from the device: packed there into the
  // mirrored buffers `pack` (and `packFlags`), taken out and scattered into the host arrays.
  void FetchPacked(const std::vector<std::int32_t>& list, std::initializer_list<double*> arrays, std::int32_t* flags,
                   double* pack, std::int32_t* packFlags) {
    const std::int32_t n = static_cast<std::int32_t>(list.size());
    if (n == 0 || !s_.kept.message.empty()) return;
    const std::int32_t* idx = list.data();
    Run(kGpuCopyOut, "GPU_EXTRACTSOLUTION2D", [&](auto& x) {
      double* buf = Dev(pack);
      for (double* a : arrays) {
        PackElementsGpu(x, n, Dev(idx), static_cast<const double*>(Dev(a)), buf);
        buf += n;
      }
      if (flags != nullptr) PackElementsGpu(x, n, Dev(idx), static_cast<const std::int32_t*>(Dev(flags)), Dev(packFlags));
    });
    CopyPart(pack, pack, arrays.size() * static_cast<std::size_t>(n) * sizeof(double), false, "GPU_EXTRACTSOLUTION2D");
    if (flags != nullptr)
      CopyPart(packFlags, packFlags, static_cast<std::size_t>(n) * sizeof(std::int32_t), false, "GPU_EXTRACTSOLUTION2D");
    if (!s_.kept.message.empty()) return;
    const double* buf = pack;
    for (double* a : arrays) {
      for (std::int32_t i = 0; i < n; ++i) a[idx[i]] = buf[i];
      buf += n;
    }
    if (flags != nullptr)
      for (std::int32_t i = 0; i < n; ++i) flags[idx[i]] = packFlags[i];
  }

  // A part of a mirrored host array (from `host` on, `bytes` long) to or from its device copy.
  void CopyPart(const void* array, const void* host, std::size_t bytes, bool toDevice, const char* wrapper) {
    if (!s_.kept.message.empty()) return;
    const auto it = map_.find(array);
    if (it == map_.end()) return;
    const std::ptrdiff_t offset = static_cast<const char*>(host) - static_cast<const char*>(array);
    char* device = static_cast<char*>(it->second) + offset;
    StartTiming(s_.timings, toDevice ? kGpuCopyIn : kGpuCopyOut);
    const std::int32_t e = toDevice ? b_.CopyToDevice(device, host, bytes)
                                    : b_.CopyToHost(const_cast<void*>(host), device, bytes);
    if (e != 0) KeepErrorGpu(s_.kept, wrapper, e, Backend::ErrorString(e));
    StopTiming(s_.timings, toDevice ? kGpuCopyIn : kGpuCopyOut);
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

  GradientMeshView2D MirrorGradientView(const GradientMeshView2D& h) const {
    GradientMeshView2D g = h;
    g.faceStart = Dev(h.faceStart), g.faceList = Dev(h.faceList), g.left = Dev(h.left), g.right = Dev(h.right);
    g.faceNodeStart = Dev(h.faceNodeStart), g.faceNodeList = Dev(h.faceNodeList);
    g.xc = Dev(h.xc), g.yc = Dev(h.yc), g.area = Dev(h.area);
    g.fx = Dev(h.fx), g.fy = Dev(h.fy), g.nx = Dev(h.nx), g.ny = Dev(h.ny), g.len = Dev(h.len);
    g.nodeX = Dev(h.nodeX), g.nodeY = Dev(h.nodeY);
    g.nodeElemStart = Dev(h.nodeElemStart), g.nodeElemList = Dev(h.nodeElemList);
    return g;
  }

  Backend& b_;
  GpuStepHostHD& s_;
  StageHD2D d_;
  GradientMeshView2D grad_;
  GradientStencilView2D stencil_;
  double* nodeValues_ = nullptr;
  OpenFaceGradientViewHD2D openGrad_;
  SubStepHD2D a_;                    // the work around the stages over the device's copies
  WetDryCheckHD2D wetDry_;
  FloodDryViewHD2D floodDry_;        // type 1's connectivity over the device's copies
  BedDragViewHD2D bedDrag_;          // the drag over the device's copies
  EddyViewHD2D eddy_;                // the eddy viscosity over the device's copies
  ForcingViewHD2D forcing_;          // the forcing's assembly over the device's copies
  GradientMeshView2D eddyGrad_;
  double* eddyNode_ = nullptr;
  GradientStencilView2D eddyStencil_;
  const std::int32_t* eddyFaceTypes_ = nullptr;
  double* reduceScratch_ = nullptr;
  bool hostCurrent_ = true;          // the host's state arrays hold the device's state
  bool cflCurrent_ = true;           // ... and its CFL numbers
  bool statisticsCurrent_ = true;    // ... and the outputs' statistics
  std::vector<GpuStepHostHD::OutputStatisticsGpu> statistics_;  // over the device's copies
  DeviceTrafficGpu trafficStart_;
  std::int64_t subSteps_ = 0;
  bool forced_ = false;              // the host ran Force for the coming Advance
  bool forcedOnce_ = false;          // the host's forcing arrays went in at least once
  std::unordered_map<const void*, void*> map_;
  std::unordered_map<const void*, std::size_t> bytes_;
};

// The hooks through which the hydrodynamic module drives a stepper.
template <class Backend>
DeviceStepHD StepHooksGpu(GpuStepperHD<Backend>& g) {
  DeviceStepHD h;
  h.advance = [&g](double dt) { return g.Advance(dt); };
  h.force = [&g](double dt) { return g.Force(dt); };
  h.maxInverseTimeScale = [&g] { return g.MaxInverseTimeScale(); };
  h.cflNumbers = [&g](double dt) { return g.CFLNumbers(dt); };
  h.limitVelocities = [&g](double dt) { return g.LimitVelocities(dt); };
  h.findBlowUp = [&g](double etaMax, bool floodDry) { return g.FindBlowUp(etaMax, floodDry); };
  h.velocities = [&g] { g.Velocities(); };
  if (g.Host().deviceWetDryCheck) h.checkFloodDry = [&g](std::int64_t& clipped) { return g.CheckFloodDry(clipped); };
  h.forcingOnDevice = g.Host().deviceForcing;
  h.fetch = [&g](int need) { g.Fetch(need); };
  h.push = [&g] { g.Push(); };
  h.outputStatistics = [&g](int k, double t, double delta) { g.OutputStatistics(k, t, delta); };
  h.clearOutput = [&g](int k) { g.ClearOutput(k); };
  return h;
}
