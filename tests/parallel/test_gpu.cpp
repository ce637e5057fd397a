// GPU host rules on made-up devices (selection, launch configuration, memory, kept errors), the
// emulated device backend (the launch guard and the block reduction), and the GPU host driver on
// the device check's model against the CPU threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <type_traits>
#include <vector>

#include "parallel/DeviceBackend.h"
#include "parallel/GpuCheckMeshAD.h"
#include "parallel/GpuCheckMeshHD.h"
#include "parallel/GpuSettings.h"
#include "hd/Resistance.h"
#include "hd/TimeStep.h"
#include "mesh/MeshData.h"

namespace {

DevicePropertiesGpu Card(int major, int minor, const char* name = "Test card") {
  DevicePropertiesGpu p;
  p.name = name;
  p.major = major;
  p.minor = minor;
  return p;
}

DeviceInventoryGpu Devices(int n) {
  DeviceInventoryGpu inv;
  for (int k = 0; k < n; ++k) inv.devices.push_back(Card(9, 0, k == 0 ? "Card A" : "Card B"));
  return inv;
}

ProcessPlacementGpu Placement(int processes, int rankOnNode, int onNode) {
  ProcessPlacementGpu p;
  p.processId = processes > 1 ? rankOnNode : -1;
  p.processes = processes;
  p.rankOnNode = rankOnNode;
  p.processesOnNode = onNode;
  p.host = "node7";
  return p;
}

TEST(GpuSelection, DevicesTakenByRankOnTheMachineAndRefusals) {
  GpuSettings gpu;
  GpuDecision d = SelectDeviceGpu(gpu, Devices(2), {1, 0}, Placement(2, 0, 2));
  EXPECT_TRUE(d.fatal.empty()) << d.fatal;
  EXPECT_EQ(gpu.device, 1);
  EXPECT_TRUE(gpu.active);
  EXPECT_EQ(gpu.properties.name, "Card B");
  EXPECT_EQ(d.logLines.front(), "CUDA GPU Device Information");
  EXPECT_EQ(d.logLines[1], "Number of GPU devices   : 2");
  EXPECT_EQ(d.logLines[2], "Devices located on      : node7");
  EXPECT_EQ(d.logLines[5], "CUDA Compute Capability : 9.0");
  EXPECT_EQ(d.logLines.back(), "Selected device number  : 1");
  gpu = GpuSettings();
  EXPECT_TRUE(SelectDeviceGpu(gpu, Devices(2), {1, 0}, Placement(2, 1, 2)).fatal.empty());
  EXPECT_EQ(gpu.device, 0);

  struct Refusal {
    DeviceInventoryGpu devices;
    std::vector<std::int32_t> requested;
    ProcessPlacementGpu placement;
    const char* message;
  };
  DeviceInventoryGpu old = Devices(1);
  old.devices[0] = Card(1, 3);
  DeviceInventoryGpu noDriver;
  noDriver.status = 35;
  const std::vector<Refusal> refusals = {
      {Devices(0), {0}, Placement(1, 0, 1), "CUDA device not detected"},
      {noDriver, {0}, Placement(3, 0, 1), "CUDA device not detected on node7"},
      {Devices(2), {0}, Placement(2, 0, 2), "The specified number of devices per machine is not valid"},
      {Devices(1), {0, 1},
       Placement(1, 0, 1),
       "The specified number of devices per machine exceeds the available number or devices on one or more of the "
       "machines"},
      {Devices(2), {2}, Placement(1, 0, 1), "Illegal device number"},
      {Devices(2), {-1, 0}, Placement(4, 0, 2), "Illegal device number on node7"},
      {old, {0}, Placement(1, 0, 1), "GPU not supported. CUDA Compute capability must be 2.0 or above"},
  };
  for (const Refusal& r : refusals) {
    GpuSettings g;
    EXPECT_EQ(SelectDeviceGpu(g, r.devices, r.requested, r.placement).fatal, r.message);
    EXPECT_FALSE(g.active) << r.message;
  }
}

TEST(GpuSelection, ThreadsPerBlockFitTheDeviceAndTheGrid) {
  EXPECT_EQ(RegistersPerThreadGpu(1, 3), 124);
  EXPECT_EQ(RegistersPerThreadGpu(2, 1), 63);
  EXPECT_EQ(RegistersPerThreadGpu(3, 5), 255);
  EXPECT_EQ(RegistersPerThreadGpu(9, 0), 255);

  GpuSettings gpu;
  gpu.properties = Card(9, 0);
  gpu.threadsPerBlock = 256;
  GpuDecision d = ConfigureLaunchGpu(gpu, 1000);
  EXPECT_TRUE(d.warnings.empty() && d.fatal.empty());
  EXPECT_EQ(gpu.threadsPerBlock, 256);
  EXPECT_EQ(gpu.blocks, 4);

  gpu.threadsPerBlock = 2048;  // above the device's 1024
  d = ConfigureLaunchGpu(gpu, 1000);
  ASSERT_EQ(d.warnings.size(), 1u);
  EXPECT_EQ(d.warnings[0], "The specified number of threads is too large - has been set to 128");

  gpu.properties = Card(2, 0);  // 63 registers a thread
  gpu.properties.registersPerBlock = 4096;  // room for 65 threads: 128 is halved to 64
  gpu.threadsPerBlock = 512;
  d = ConfigureLaunchGpu(gpu, 1000);
  ASSERT_EQ(d.warnings.size(), 1u);
  EXPECT_EQ(gpu.threadsPerBlock, 64);

  gpu.properties = Card(9, 0);
  gpu.properties.maxGridSizeX = 1000;
  gpu.threadsPerBlock = 128;
  d = ConfigureLaunchGpu(gpu, 200000);  // 1563 blocks of 128: doubled to 256
  ASSERT_EQ(d.warnings.size(), 1u);
  EXPECT_EQ(d.warnings[0], "The specified number of threads is too small - has been set to 256");
  EXPECT_EQ(gpu.blocks, 782);
  gpu.threadsPerBlock = 128;
  d = ConfigureLaunchGpu(gpu, 300000);  // needs 512 threads; 255 registers each leave room for 257
  EXPECT_EQ(d.fatal, "Problem is too large to be run on this device. Reduce problem size");
}

TEST(GpuSelection, MemoryStatusAndKeptError) {
  EXPECT_EQ(MemoryStatusGpu(100, 100), 0);
  EXPECT_EQ(MemoryStatusGpu(101, 100), 1);
  EXPECT_EQ(MemoryStatusMessageGpu(0, 5.0, false), "");
  EXPECT_EQ(MemoryStatusMessageGpu(1, 81920.4, false),
            "Peak memory usage (81920 MB) exceeds device memory.  Reduce problem size");
  EXPECT_EQ(MemoryStatusMessageGpu(1, 81920.4, true),
            "Peak memory usage on one or more devices exceeds device memory. Reduce problem size");
  EXPECT_EQ(MemoryStatusMessageGpu(2, 1.0, true), "Copying to GPU during setup went wrong");

  // An injected failure sequence: the first failing wrapper is kept, later ones are not.
  EmulatedBackendGpu backend;
  DeviceErrorGpu kept;
  const char* wrappers[] = {"GPU_CALCTIMESTEPHD", "GPU_CALCFLUXINTERNALHD", "GPU_CALCSOLUTIONHD2D",
                            "GPU_CHECKBLOWUPHD"};
  backend.InjectLaunchFailure(2, kDeviceErrorLaunch);
  for (const char* w : wrappers) {
    backend.Launch(10, 4, [](std::int64_t) {});
    const std::int32_t code = backend.LastError();
    KeepErrorGpu(kept, w, code, EmulatedBackendGpu::ErrorString(code));
    if (w == wrappers[2]) backend.InjectLaunchFailure(1, kDeviceErrorMemory);
  }
  EXPECT_EQ(kept.message, "Failed in GPU_CALCFLUXINTERNALHD, unspecified launch failure");
  EXPECT_EQ(backend.LastError(), 0);  // reading the error clears it
  DeviceErrorGpu longText;
  KeepErrorGpu(longText, "GPU_X", 5, std::string(300, 'x').c_str());
  EXPECT_EQ(longText.message.size(), 200u);
}

TEST(EmulatedBackend, LaunchGuardMemoryAndReduction) {
  EmulatedBackendGpu backend(1024);
  double* a = backend.Allocate<double>(100, "Elements_area");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(backend.Allocate<double>(100, "Elements_x"), nullptr);  // 1600 bytes > 1024
  EXPECT_EQ(backend.LastError(), kDeviceErrorMemory);
  EXPECT_STREQ(backend.Ledger().NameOf(a + 50), "Elements_area");
  EXPECT_EQ(backend.Ledger().peakBytes, 800);
  backend.Free(a);
  EXPECT_EQ(backend.Ledger().bytesInUse, 0);

  EmulatedBackendGpu big;
  // Every index of a count that is not a multiple of the block runs exactly once.
  std::vector<int> hits(1001, 0);
  int* h = hits.data();
  big.Launch(1001, 128, [=](std::int64_t i) { ++h[i]; });
  EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), 1001);

  // Sums of integers are exact in any order, so the tree must return them exactly; minima too.
  for (const std::int32_t threads : {4, 100, 128}) {
    for (const std::int64_t n : {1L, 3L, 128L, 129L, 16387L}) {
      std::vector<double> v(static_cast<std::size_t>(n));
      for (std::int64_t i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<double>((i * 7919) % 1009);
      v[static_cast<std::size_t>(n / 2)] = -3.0;
      double* d = big.Allocate<double>(n, "values");
      double* scratch = big.Allocate<double>(ReduceScratchGpu(n, threads), "scratch");
      big.CopyToDevice(d, v.data(), v.size() * sizeof(double));
      const double sum = ReduceGpu(big, d, n, threads, 0.0, [](double x, double y) { return x + y; }, scratch);
      const double min = ReduceGpu(big, d, n, threads, 1e300, [](double x, double y) { return x < y ? x : y; }, scratch);
      EXPECT_EQ(sum, std::accumulate(v.begin(), v.end(), 0.0)) << n << " " << threads;
      EXPECT_EQ(min, -3.0);
      big.Free(d);
      big.Free(scratch);
    }
  }
}

// The device check's state for the passes of the type-1 flood-and-dry check (compared there
// with the emulated device) holds every change they make: clipped depths, all three states and
// elements turning wet with the velocity of their inflow.
TEST(EmulatedBackend, FloodDryPassesOfTheDeviceCheck) {
  CheckModelHD c;
  MakeCheckModelHD(c, 12, 12, 10.0);
  EmulatedBackendGpu backend;
  std::vector<std::int32_t> wet;
  std::vector<double> values;
  ASSERT_TRUE(CheckFloodDryPassesHD(backend, 64, c, wet, values));
  EXPECT_EQ(backend.Ledger().bytesInUse, 0);
  std::int32_t clipped = 0, carried = 0, states[3] = {0, 0, 0};
  for (std::int32_t e = 1; e <= c.ne; ++e) {
    ++states[wet[e]];
    clipped += values[3 * static_cast<std::size_t>(c.ne + 1) + e] > 0.0;
    carried += wet[e] == kWet && (7 * e) % 3 != kWet && values[static_cast<std::size_t>(c.ne + 1) + e] != 0.0;
  }
  EXPECT_GT(clipped, 0);
  EXPECT_GT(carried, 0);
  EXPECT_GT(states[kDry] * states[kWet] * states[kFlooded], 0);
}

// The bed drag of the device is the CPU's to the bit for a constant drag coefficient, the Manning
// form and the directional roughness (whose values follow the flow), over wet, flooded and dry
// elements, elements without water, and still water.
TEST(EmulatedBackend, BedDragAsTheCpu) {
  const std::int32_t ne = 60;
  for (const std::int32_t kind : {kResistanceDrag, kResistanceManning, kResistanceDirectional}) {
    ResistanceSettings rs;
    rs.kind = kind;
    rs.value.assign(ne + 1, 0.0);
    std::vector<std::int32_t> wet(ne + 1, kWet);
    std::vector<double> h(ne + 1), u(ne + 1), v(ne + 1), cpu(ne + 1, -1.0), dev(ne + 1, -1.0);
    for (auto& a : rs.directional) a.assign(ne + 1, 0.0);
    for (std::int32_t e = 1; e <= ne; ++e) {
      wet[e] = e % 7 == 0 ? kDry : e % 11 == 0 ? kFlooded : kWet;
      h[e] = e % 13 == 0 ? 0.0 : 0.01 * e;
      u[e] = e % 5 == 0 ? 0.0 : std::sin(0.7 * e);
      v[e] = e % 10 == 0 ? 0.0 : std::cos(1.3 * e);
      rs.value[e] = kind == kResistanceDrag ? 0.001 * (1 + e % 4) : ConvertResistanceValue(kind, 20.0 + e, 2);
      for (int k = 0; k < 4; ++k) rs.directional[k][e] = 0.01 * (k + 1) + 0.001 * e;
    }
    ResistanceSettings device = rs;
    CalcResistanceBed(rs, 0.0, ne, wet.data(), h.data(), u.data(), v.data(), cpu.data());

    EmulatedBackendGpu backend;
    BedDragViewHD2D b = BedDragView(device, ne, wet.data(), h.data(), u.data(), v.data(), dev.data());
    const auto mirror = [&](auto* host) {
      using T = std::remove_const_t<std::remove_pointer_t<decltype(host)>>;
      T* d = backend.Allocate<T>(ne + 1, "array");
      backend.CopyToDevice(d, host, (ne + 1) * sizeof(T));
      return d;
    };
    b.wet = mirror(b.wet), b.h = mirror(b.h), b.u = mirror(b.u), b.v = mirror(b.v);
    double* value = b.value = mirror(b.value);
    double* drag = b.drag = mirror(b.drag);
    for (auto& k : b.ks) k = mirror(k);
    const BackendLoopsGpu<EmulatedBackendGpu> x{&backend, 32};
    if (kind == kResistanceDirectional) CalcDirectionalResistanceHD2D(x, b);
    CalcBedDragHD2D(x, b);
    backend.CopyToHost(dev.data(), drag, (ne + 1) * sizeof(double));
    backend.CopyToHost(device.value.data(), value, (ne + 1) * sizeof(double));
    EXPECT_EQ(std::memcmp(cpu.data() + 1, dev.data() + 1, ne * sizeof(double)), 0) << kind;
    EXPECT_EQ(std::memcmp(rs.value.data() + 1, device.value.data() + 1, ne * sizeof(double)), 0) << kind;
    EXPECT_EQ(std::count(cpu.begin() + 1, cpu.end(), 0.0), 8 + 5 + 4) << kind;  // dry, flooded, h = 0
    EXPECT_GT(*std::max_element(cpu.begin(), cpu.end()), 0.0);
  }
}

// The stages of the device check's model on the CPU threads, in the order of a sub-domain that
// overlaps its halo exchange: every fifth element counts as sent to another process, so its
// faces and update come first and the post falls between them and the rest.
struct HostStagesCheck {
  StageHD2D a;
  const GpuStepHostHD& s;
  std::vector<std::int32_t> interior, boundary, sent;
  std::vector<std::uint8_t> mark;
  int posts = 0;
  void Overlap() {
    mark.assign(static_cast<std::size_t>(a.numElements) + 1, 0);
    for (std::int32_t e = 5; e <= a.numInternal; e += 5) sent.push_back(e), mark[e] = 1;
    const auto edgeFirst = [&](const std::int32_t* faces, std::int32_t n, std::vector<std::int32_t>& out) {
      for (const bool edge : {true, false})
        for (std::int32_t k = 0; k < n; ++k) {
          const std::int32_t L = a.m.left[faces[k]], R = a.m.right[faces[k]];
          if ((mark[L] != 0 || (R > 0 && mark[R] != 0)) == edge) out.push_back(faces[k]);
        }
      return static_cast<std::int32_t>(std::count_if(faces, faces + n, [&](std::int32_t f) {
        return mark[a.m.left[f]] != 0 || (a.m.right[f] > 0 && mark[a.m.right[f]] != 0);
      }));
    };
    a.numEdgeInterior = edgeFirst(a.interior, a.numInterior, interior);
    a.numEdgeBoundary = edgeFirst(a.boundary, a.numBoundary, boundary);
    a.interior = interior.data(), a.boundary = boundary.data();
    a.sent = sent.data(), a.sentMark = mark.data(), a.numSent = static_cast<std::int32_t>(sent.size());
  }
  void SaveStepStart() { SaveStepStartHD2D(HostLoops{}, a); }
  void RecordHaloStart() {}
  void StageExchanged(double tau, bool clip) {
    CalcLevelHD2D(HostLoops{}, a);
    if (a.o.second) {
      MarkActiveHD2D(HostLoops{}, a);
      const double* fields[4] = {a.s.eta, a.s.d, a.s.p, a.s.q};
      double* gx[4] = {const_cast<double*>(a.s.gxEta), const_cast<double*>(a.s.gxD), const_cast<double*>(a.s.gxP),
                       const_cast<double*>(a.s.gxQ)};
      double* gy[4] = {const_cast<double*>(a.s.gyEta), const_cast<double*>(a.s.gyD), const_cast<double*>(a.s.gyP),
                       const_cast<double*>(a.s.gyQ)};
      for (int k = 0; k < 4; ++k)
        CalcNodeGreenGaussGradient2D(HostLoops{}, s.grad, a.active, fields[k], s.nodeValues, gx[k], gy[k]);
    }
    CalcStageOverlappedHD2D(HostLoops{}, a, tau, clip, [&] { ++posts; });
  }
  void Filter() {}
};

// What gpu_check runs on a device: the host driver on the emulated device gives the CPU's bits (the
// CPU in the overlapped order of a sub-domain) on the in-memory channel (whose walls keep the
// volume), first order and second order, 40 whole sub-steps (time step, stages, limiter, blow-up
// search, velocities);
// and a failing launch is kept under the first wrapper that failed, with the state untouched.
TEST(GpuStepHD, EmulatedDeviceStepsTheCheckModelAsTheCpuDoes) {
  for (const bool second : {false, true}) {
    CheckModelHD cpu, emu;
    MakeCheckModelHD(cpu, 16, 6, 10.0);
    MakeCheckModelHD(emu, 16, 6, 10.0);
    ASSERT_EQ(cpu.ne, 192);
    ASSERT_EQ(cpu.nf, 16 * 7 + 17 * 6 + 16 * 6);
    GpuSettings gpu;
    GpuStepHostHD hc, he;
    PrepareCheckStepHD(hc, cpu, gpu, second);
    PrepareCheckStepHD(he, emu, gpu, second);
    EmulatedBackendGpu backend;
    GpuStepperHD<EmulatedBackendGpu> stepper(backend, he);
    std::int64_t peak = 0;
    ASSERT_EQ(stepper.CopyToDevice(peak), 0);
    EXPECT_GT(peak, 192 * 8 * 10);
    HostStagesCheck host{hc.host, hc};
    host.Overlap();
    ASSERT_GT(host.a.numEdgeInterior, 0);
    ASSERT_LT(host.a.numEdgeInterior, host.a.numInterior);
    // Whole sub-steps: the device's time step, limiter, blow-up search and velocities against the
    // CPU's functions.
    const double dtMax = CheckStepHD(10.0);
    const SubStepHD2D a = hc.after;
    std::int64_t limitedCpu = 0, limitedDevice = 0;
    double volume0 = 0.0, volume = 0.0;
    for (std::int32_t e = 1; e <= cpu.ne; ++e) volume0 += cpu.h[e] * cpu.area[e];
    for (int n = 0; n < 40; ++n) {
      CalcTimeStepHD(cpu.ne, a.wet, a.h, a.u, a.v, a.lengthScale, 0.0, 1e9, 0.0, 1e9, 0.45, a.sigma);
      const double dt = CheckStepFromScaleHD(*std::max_element(cpu.sigma.begin(), cpu.sigma.end()), 0.45, dtMax);
      CalcCFLNumbers(cpu.ne, a.sigma, dt, a.cfl);
      RunStagesHD2D(host, second ? 2 : 1, false, false, dt);
      limitedCpu += CheckTimeStepHD(cpu.ne, a.wet, a.h, a.p, a.q, a.lengthScale, dt);
      CalcSurfaceElevationHD2D(HostLoops{}, a);
      ASSERT_EQ(FindBlowUpHD(cpu.ne, a.eta, a.h, a.p, a.q, 1e3, false).element, 0);
      CalcVelocityFromFluxHD2D(HostLoops{}, a);
      ASSERT_EQ(CheckSubStepHD(stepper, dtMax, limitedDevice), dt) << n;
    }
    EXPECT_EQ(limitedDevice, limitedCpu);
    // The state stays on the device until the host asks: per sub-step only the boundary records
    // go in (and the three forcing arrays once) and the reductions' single values come out.
    EXPECT_NE(emu.h, cpu.h);
    std::int64_t toDevice = 0, toHost = 0, subSteps = 0;
    stepper.Traffic(toDevice, toHost, subSteps);
    EXPECT_EQ(subSteps, 40);
    EXPECT_EQ(toDevice, 40 * static_cast<std::int64_t>(sizeof(BoundaryFaceHD)) + 3 * 8 * (cpu.ne + 1));
    EXPECT_EQ(toHost, 40 * 4 * 8);
    stepper.Fetch(kHostState);
    for (std::int32_t e = 1; e <= cpu.ne; ++e) {
      for (const auto f : {&CheckModelHD::h, &CheckModelHD::p, &CheckModelHD::q, &CheckModelHD::u, &CheckModelHD::v,
                           &CheckModelHD::level, &CheckModelHD::cfl})
        ASSERT_EQ(std::memcmp(&(cpu.*f)[e], &(emu.*f)[e], 8), 0) << e;
      volume += cpu.h[e] * cpu.area[e];
    }
    EXPECT_NEAR(volume, volume0, 1e-9 * volume0);
    EXPECT_EQ(host.posts, second ? 80 : 40);
    EXPECT_GT(*std::max_element(cpu.p.begin(), cpu.p.end()), 0.1);  // the dam has broken

    const std::vector<double> before = emu.h;
    backend.InjectLaunchFailure(3, kDeviceErrorLaunch);
    EXPECT_FALSE(stepper.Advance(dtMax));
    EXPECT_FALSE(stepper.Advance(dtMax));
    // The third launch: the boundary faces of one stage; the gradients after the saved start.
    EXPECT_EQ(he.kept.message, std::string("Failed in ") + (second ? "GPU_CALCGRADIENTVECTOR2D" : "GPU_CALCFLUXEXTERNALHD") +
                                   ", unspecified launch failure");
    EXPECT_EQ(emu.h, before);
  }
}

// The CPU's loop policy of the transport's passes with the check's stencil gradients (the engine's
// takes them from a mesh's kept stencil, which the in-memory channel lacks).
struct StencilHostLoopsAD : HostLoops {
  const GpuStepHostAD* s;
  template <class Acc, class Body, class Keep, class RateOf>
  WorstAD Worst(std::int32_t first, std::int32_t last, const Acc& init, Body&& body, Keep keep, RateOf rateOf) const {
    return rateOf(Reduce(first, last, init, body, keep));
  }
  std::int32_t WorstElement(const WorstAD& w) const { return w.e; }
  void ExchangeHalo(double*, std::int32_t) const {}
  void Upload(double*, const double*, std::int32_t) const {}
  void BoundaryValues(const ArraysAD&, const double*) const {}
  double Read(const double* array, std::int32_t i) const { return array[i]; }
  void Gradients(const ArraysAD& a, const FaceFluxViewHD& flow) const {
    ForEach(1, s->grad.ne, [&](std::int32_t e) {
      StencilGradient2D<2>(s->grad, s->stencil, flow.wet, nullptr, a.c, 2, 0, a.gx, a.gy, s->limitBJ, e);
    });
  }
};

// The transport of gpu_check's channel beside its flow: on the emulated device (over the flow's
// device arrays, only small arrays crossing per sub-step) it takes the CPU's sub-step counts and
// gives its bits for the concentrations, amounts and budgets, first order with one stage (the
// counted pass and its guess) and second order with two stages (stencil gradients, limited face
// values, dispersion), with one component decaying; behind walls the other keeps its mass.
TEST(GpuStepAD, EmulatedDeviceCarriesTheCheckTransportAsTheCpuDoes) {
  for (const bool second : {false, true}) {
    CheckModelHD cpu, emu;
    MakeCheckModelHD(cpu, 16, 6, 10.0);
    MakeCheckModelHD(emu, 16, 6, 10.0);
    GpuSettings gpu;
    GpuStepHostHD hc, he;
    PrepareCheckStepHD(hc, cpu, gpu, second);
    PrepareCheckStepHD(he, emu, gpu, second);
    EmulatedBackendGpu bc, be;
    GpuStepperHD<EmulatedBackendGpu> flowCpu(bc, hc), flowDevice(be, he);
    std::int64_t peak = 0;
    ASSERT_EQ(flowCpu.CopyToDevice(peak), 0);
    ASSERT_EQ(flowDevice.CopyToDevice(peak), 0);
    CheckTransportAD tc, te;
    MakeCheckTransportAD(tc, cpu, second);
    MakeCheckTransportAD(te, emu, second);
    GpuStepperAD<EmulatedBackendGpu> transport(flowDevice, te.host);
    const MeshData mesh;
    double mass0 = 0.0;
    for (std::int32_t e = 1; e <= cpu.ne; ++e) mass0 += tc.ad.m[static_cast<std::size_t>(e) * 2] * cpu.area[e];
    std::int64_t limited = 0, subSteps = 0, traffic0 = 0, unused = 0, trafficHD = 0;
    const double dtMax = CheckStepHD(10.0);
    for (int n = 0; n < 30; ++n) {
      const double dt = CheckSubStepHD(flowCpu, dtMax, limited);
      ASSERT_EQ(CheckSubStepHD(flowDevice, dtMax, limited), dt) << n;
      flowCpu.Fetch(kHostState);  // the CPU's transport reads the flow on the host
      FaceFluxViewHD f = tc.host.flow;
      f.dt = dt;
      std::int32_t count = 0;
      if (second) {
        ArraysAD a = HostArraysAD(tc.ad);
        count = AdvancePassesAD(StencilHostLoopsAD{{}, &tc.host}, tc.ad, a, &mesh, f);
        if (a.c != tc.ad.c.data()) std::swap(tc.ad.c, tc.ad.cNext);
        if (a.m != tc.ad.m.data()) std::swap(tc.ad.m, tc.ad.m0);
      } else {
        count = AdvanceAD(tc.ad, mesh, f);
      }
      std::int64_t toHost = 0;
      flowDevice.Traffic(unused, toHost, unused);
      trafficHD = toHost - traffic0;
      ASSERT_EQ(transport.Advance(f), count) << n;
      flowDevice.Traffic(unused, traffic0, unused);
      subSteps += count;
      EXPECT_LE(traffic0 - toHost, 8 * 2) << n;  // the count's single value
    }
    EXPECT_EQ(trafficHD, 4 * 8);
    EXPECT_GT(subSteps, 30);
    EXPECT_GT(tc.ad.discardedPasses, 0);
    transport.Fetch();
    for (const auto v : {&ADSolver::c, &ADSolver::m, &ADSolver::sourceMass, &ADSolver::decayedMass, &ADSolver::clippedMass})
      for (std::size_t i = 0; i < (tc.ad.*v).size(); ++i) ASSERT_EQ(std::memcmp(&(tc.ad.*v)[i], &(te.ad.*v)[i], 8), 0) << i << " " << (tc.ad.*v)[i] << " " << (te.ad.*v)[i];
    double mass = 0.0, decayed = 0.0;
    for (std::int32_t e = 1; e <= cpu.ne; ++e) {
      mass += tc.ad.m[static_cast<std::size_t>(e) * 2] * cpu.area[e];
      decayed += tc.ad.decayedMass[static_cast<std::size_t>(e) * 2 + 1];
    }
    EXPECT_NEAR(mass, mass0, 1e-9 * mass0);
    EXPECT_GT(decayed, 0.0);
    EXPECT_NE(tc.ad.c, std::vector<double>(tc.ad.c.size(), tc.ad.c[2]));
  }
}

}  // namespace
