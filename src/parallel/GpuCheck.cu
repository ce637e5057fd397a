// gpu_check: the device checks of a machine with a GPU, built without the engine's data-file
// and projection libraries (scripts/gpu-check configures and builds only this). It selects
// device 0 with the engine's rules, runs the device backend against the emulated backend
// (launch guard, halo extraction, block reductions, 100 whole sub-steps of the 2-D flow on 250,000
// triangles first and second order, the passes of the type-1 flood-and-dry check: the same bits;
// the bytes crossing per sub-step; the transport's sub-steps beside the flow, first order one
// stage and second order two stages: the same bits, the bytes per sub-step), reads the copy
// bandwidths, times the 2-D step on 1 and 4
// million triangles, and writes a table to <out>/gpu-check.md. Exit code 0 when every check
// agrees.
// Usage: gpu_check [out-dir] [--small]; --small leaves out the large arrays (for the sanitizers).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parallel/CudaBackend.cuh"
#include "parallel/DeviceBackend.h"
#include "parallel/GpuCheckMeshAD.h"
#include "parallel/GpuCheckMeshHD.h"
#include "parallel/GpuRuntime.h"
#include "parallel/GpuSettings.h"

namespace {

struct Report {
  std::ostringstream table;
  int failures = 0;
  void Row(const std::string& check, const std::string& result, bool ok) {
    table << "| " << check << " | " << result << " | " << (ok ? "ok" : "FAILED") << " |\n";
    std::printf("%-48s %-40s %s\n", check.c_str(), result.c_str(), ok ? "ok" : "FAILED");
    if (!ok) ++failures;
  }
};

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

std::vector<double> Values(std::int64_t n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  std::uint64_t x = 88172645463325252ull;
  for (double& d : v) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    d = static_cast<double>(x % 1000003) * 1.37e-3 - 600.0;
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : ".";
  const bool small = argc > 2 && std::string(argv[2]) == "--small";
  Report report;
  const DeviceInventoryGpu devices = QueryDevicesGpu();
  GpuSettings gpu;
  const GpuDecision selected = SelectDeviceGpu(gpu, devices, {0}, ProcessPlacementGpu{});
  for (const std::string& line : selected.logLines) std::printf("%s\n", line.c_str());
  if (!selected.fatal.empty() || !SetDeviceGpu(gpu.device)) {
    std::printf("gpu_check: %s\n", selected.fatal.empty() ? "CUDA device could not be used" : selected.fatal.c_str());
    return 2;
  }
  report.table << "Device: " << gpu.properties.name << ", compute capability " << gpu.properties.major << "."
               << gpu.properties.minor << ", " << gpu.properties.totalMemory / (1024 * 1024) << " MiB\n\n"
               << "| check | result | |\n|---|---|---|\n";
  const GpuDecision launch = ConfigureLaunchGpu(gpu, 4000000);
  report.Row("launch configuration, 4e6 elements",
             std::to_string(gpu.threadsPerBlock) + " threads x " + std::to_string(gpu.blocks) + " blocks",
             launch.fatal.empty());

  CudaBackendGpu device;
  EmulatedBackendGpu emulated;
  const std::int32_t threads = gpu.threadsPerBlock;

  // Launch guard: every index of a ragged count runs once.
  {
    const std::int64_t n = 1001;
    int* hits = device.Allocate<int>(n, "hits");
    device.Memset(hits, 0, n * sizeof(int));
    device.Launch(n, threads, [=] TAVRIN_KERNEL_LAMBDA(std::int64_t i) { hits[i] += 1; });
    std::vector<int> host(n);
    const std::int32_t e = device.CopyToHost(host.data(), hits, n * sizeof(int));
    long once = 0;
    for (int h : host) once += h == 1;
    report.Row("launch guard, 1001 entities", std::to_string(once) + " ran once", e == 0 && once == n);
    device.Free(hits);
  }

  // Halo extraction: the values of a scattered list of elements packed on the device.
  {
    const std::int32_t ne = small ? 5000 : 1000000, n = ne / 7;
    const std::vector<double> v = Values(ne + 1);
    std::vector<std::int32_t> idx(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) idx[static_cast<std::size_t>(i)] = 1 + static_cast<std::int32_t>((7LL * i * 7919) % ne);
    double* dv = device.Allocate<double>(ne + 1, "values");
    double* dp = device.Allocate<double>(n, "pack");
    std::int32_t* di = device.Allocate<std::int32_t>(n, "index");
    device.CopyToDevice(dv, v.data(), (ne + 1) * sizeof(double));
    device.CopyToDevice(di, idx.data(), n * sizeof(std::int32_t));
    PackElementsGpu(BackendLoopsGpu<CudaBackendGpu>{&device, threads}, n, di, static_cast<const double*>(dv), dp);
    std::vector<double> got(static_cast<std::size_t>(n));
    const std::int32_t e = device.CopyToHost(got.data(), dp, n * sizeof(double));
    std::int32_t same = 0;
    for (std::int32_t i = 0; i < n; ++i) same += got[static_cast<std::size_t>(i)] == v[static_cast<std::size_t>(idx[static_cast<std::size_t>(i)])];
    report.Row("halo extraction, " + std::to_string(n) + " scattered elements", std::to_string(same) + " packed right",
               e == 0 && same == n);
    device.Free(dv);
    device.Free(dp);
    device.Free(di);
  }

  // Reductions: the device tree and the emulated tree give the same bits.
  for (const std::int64_t n : {std::int64_t{1000}, std::int64_t{4000000}}) {
    if (small && n > 1000) continue;
    const std::vector<double> v = Values(n);
    double* dv = device.Allocate<double>(n, "values");
    double* ds = device.Allocate<double>(ReduceScratchGpu(n, threads), "scratch");
    double* ev = emulated.Allocate<double>(n, "values");
    double* es = emulated.Allocate<double>(ReduceScratchGpu(n, threads), "scratch");
    device.CopyToDevice(dv, v.data(), n * sizeof(double));
    emulated.CopyToDevice(ev, v.data(), n * sizeof(double));
    auto sum = [] TAVRIN_KERNEL_LAMBDA(double a, double b) { return a + b; };
    auto min = [] TAVRIN_KERNEL_LAMBDA(double a, double b) { return a < b ? a : b; };
    const double s1 = ReduceGpu(device, dv, n, threads, 0.0, sum, ds);
    const double s2 = ReduceGpu(emulated, ev, n, threads, 0.0, sum, es);
    const double m1 = ReduceGpu(device, dv, n, threads, 1e300, min, ds);
    const double m2 = ReduceGpu(emulated, ev, n, threads, 1e300, min, es);
    char text[96];
    std::snprintf(text, sizeof text, "sum %.17g, min %.17g", s1, m1);
    report.Row("reduction device = emulated, n = " + std::to_string(n), text,
               s1 == s2 && m1 == m2 && device.LastError() == 0);
    device.Free(dv);
    device.Free(ds);
    emulated.Free(ev);
    emulated.Free(es);
  }

  // Copy bandwidths: host to device, device to host, and a device copy kernel (read + write).
  if (!small) {
    const std::int64_t n = 32 * 1024 * 1024;  // 256 MiB of doubles
    std::vector<double> host(static_cast<std::size_t>(n), 1.0);
    double* a = device.Allocate<double>(n, "a");
    double* b = device.Allocate<double>(n, "b");
    const double bytes = static_cast<double>(n) * sizeof(double);
    auto t0 = std::chrono::steady_clock::now();
    device.CopyToDevice(a, host.data(), n * sizeof(double));
    auto t1 = std::chrono::steady_clock::now();
    device.CopyToHost(host.data(), a, n * sizeof(double));
    auto t2 = std::chrono::steady_clock::now();
    device.Launch(n, threads, [=] TAVRIN_KERNEL_LAMBDA(std::int64_t i) { b[i] = a[i]; });  // warm-up
    device.Synchronise();
    auto t3 = std::chrono::steady_clock::now();
    for (int r = 0; r < 10; ++r) device.Launch(n, threads, [=] TAVRIN_KERNEL_LAMBDA(std::int64_t i) { b[i] = a[i]; });
    device.Synchronise();
    auto t4 = std::chrono::steady_clock::now();
    char text[96];
    std::snprintf(text, sizeof text, "%.1f GB/s", bytes / Seconds(t0, t1) / 1e9);
    report.Row("copy host to device, 256 MiB", text, true);
    std::snprintf(text, sizeof text, "%.1f GB/s", bytes / Seconds(t1, t2) / 1e9);
    report.Row("copy device to host, 256 MiB", text, true);
    std::snprintf(text, sizeof text, "%.0f GB/s", 10 * 2 * bytes / Seconds(t3, t4) / 1e9);
    report.Row("device copy kernel (read + write)", text, device.LastError() == 0);
    device.Free(a);
    device.Free(b);
  }

  // The 2-D step: the device against the emulated device (the CPU's arithmetic), 100 steps.
  for (const bool second : {false, true}) {
    const std::int32_t cells = small ? 20 : 354;  // 2 x 354 x 354 = 250,632 triangles
    const int steps = small ? 5 : 100;
    CheckModelHD onDevice, onHost;
    MakeCheckModelHD(onDevice, cells, cells, 10.0);
    MakeCheckModelHD(onHost, cells, cells, 10.0);
    GpuStepHostHD hd, he;
    PrepareCheckStepHD(hd, onDevice, gpu, second);
    PrepareCheckStepHD(he, onHost, gpu, second);
    GpuStepperHD<CudaBackendGpu> sd(device, hd);
    EmulatedBackendGpu emulatedStep;
    GpuStepperHD<EmulatedBackendGpu> se(emulatedStep, he);
    std::int64_t peak = 0;
    bool ok = sd.CopyToDevice(peak) == 0 && se.CopyToDevice(peak) == 0;
    // Whole sub-steps (time step, stages, limiter, blow-up search, velocities): the state stays
    // on the device, and the steps taken must agree too.
    const double dtMax = CheckStepHD(10.0);
    std::int64_t limitedDevice = 0, limitedHost = 0;
    for (int n = 0; n < steps && ok; ++n) {
      const double a = CheckSubStepHD(sd, dtMax, limitedDevice), b = CheckSubStepHD(se, dtMax, limitedHost);
      ok = a > 0.0 && a == b;
    }
    std::int64_t toDevice = 0, toHost = 0, subSteps = 0;
    sd.Traffic(toDevice, toHost, subSteps);
    sd.Fetch(kHostState), se.Fetch(kHostState);
    long differ = 0;
    for (std::int32_t e = 1; e <= onHost.ne; ++e)
      for (const auto f : {&CheckModelHD::h, &CheckModelHD::p, &CheckModelHD::q, &CheckModelHD::u, &CheckModelHD::v})
        if (std::memcmp(&(onDevice.*f)[e], &(onHost.*f)[e], 8) != 0) {
          ++differ;
          break;
        }
    report.Row(std::string(second ? "2-D step, 2nd order 2 stages solver 4" : "2-D step, 1st order Roe") + ", " +
                   std::to_string(onHost.ne) + " triangles, " + std::to_string(steps) + " sub-steps",
               ok ? std::to_string(differ) + " elements differ" : hd.kept.message + he.kept.message,
               ok && differ == 0 && limitedDevice == limitedHost);
    // What crosses the bus per sub-step with the state kept on the device, against the host
    // driver that took the state back every sub-step (about 150 B per element each way).
    const double per = subSteps > 0 ? 1.0 / (static_cast<double>(subSteps) * onHost.ne) : 0.0;
    char bytes[128];
    std::snprintf(bytes, sizeof bytes, "%.2f B/element to the device, %.2f from it (was about 150 each way)",
                  toDevice * per, toHost * per);
    report.Row(std::string("bytes per sub-step, ") + (second ? "2nd order" : "1st order"), bytes,
               ok && toDevice * per < 150.0 && toHost * per < 150.0);
    device.FreeAll();
  }

  // The transport beside the flow: its passes on the device over the flow's device arrays against
  // the emulated device, the sub-step counts and the concentrations, amounts and budgets.
  for (const bool second : {false, true}) {
    const std::int32_t cells = small ? 20 : 354;
    const int steps = small ? 5 : 100;
    CheckModelHD onDevice, onHost;
    MakeCheckModelHD(onDevice, cells, cells, 10.0);
    MakeCheckModelHD(onHost, cells, cells, 10.0);
    GpuStepHostHD hd, he;
    PrepareCheckStepHD(hd, onDevice, gpu, second);
    PrepareCheckStepHD(he, onHost, gpu, second);
    GpuStepperHD<CudaBackendGpu> sd(device, hd);
    EmulatedBackendGpu emulatedStep;
    GpuStepperHD<EmulatedBackendGpu> se(emulatedStep, he);
    std::int64_t peak = 0;
    bool ok = sd.CopyToDevice(peak) == 0 && se.CopyToDevice(peak) == 0;
    CheckTransportAD td, te;
    MakeCheckTransportAD(td, onDevice, second);
    MakeCheckTransportAD(te, onHost, second);
    GpuStepperAD<CudaBackendGpu> ad(sd, td.host);
    GpuStepperAD<EmulatedBackendGpu> ae(se, te.host);
    const double dtMax = CheckStepHD(10.0);
    std::int64_t limited = 0, subSteps = 0, before = 0, after = 0, unused = 0, transportOut = 0;
    for (int n = 0; n < steps && ok; ++n) {
      const double dt = CheckSubStepHD(sd, dtMax, limited);
      ok = dt > 0.0 && dt == CheckSubStepHD(se, dtMax, limited);
      FaceFluxViewHD f = td.host.flow;
      f.dt = dt;
      sd.Traffic(unused, before, unused);
      const std::int32_t count = ok ? ad.Advance(f) : 0;
      sd.Traffic(unused, after, unused);
      transportOut += after - before;
      ok = ok && count > 0 && count == ae.Advance(f);
      subSteps += count;
    }
    ad.Fetch(), ae.Fetch();
    long differ = 0;
    for (const auto v : {&ADSolver::c, &ADSolver::m, &ADSolver::sourceMass, &ADSolver::decayedMass, &ADSolver::clippedMass})
      for (std::size_t i = 0; i < (td.ad.*v).size(); ++i) differ += std::memcmp(&(td.ad.*v)[i], &(te.ad.*v)[i], 8) != 0;
    char text[160];
    std::snprintf(text, sizeof text, "%ld values differ; %lld sub-steps, %.1f B out per sub-step", differ,
                  static_cast<long long>(subSteps), subSteps > 0 ? static_cast<double>(transportOut) / subSteps : 0.0);
    report.Row(std::string(second ? "transport, 2nd order 2 stages dispersion" : "transport, 1st order 1 stage") +
                   ", " + std::to_string(onHost.ne) + " triangles",
               ok ? text : hd.kept.message + he.kept.message, ok && differ == 0);
    device.FreeAll();
  }

  // Flooding and drying type 1: the passes of the check on the device against the emulated
  // device (the CPU's arithmetic), over a state with every kind of change.
  {
    const std::int32_t cells = small ? 20 : 354;
    CheckModelHD c;
    MakeCheckModelHD(c, cells, cells, 10.0);
    std::vector<std::int32_t> wetDevice, wetHost;
    std::vector<double> onDevice, onHost;
    EmulatedBackendGpu emulatedPasses;
    const bool ok = CheckFloodDryPassesHD(device, threads, c, wetDevice, onDevice) &&
                    CheckFloodDryPassesHD(emulatedPasses, threads, c, wetHost, onHost);
    long differ = 0;
    for (std::int32_t e = 1; ok && e <= c.ne; ++e) {
      bool same = wetDevice[e] == wetHost[e];
      for (std::int32_t j = 0; j < 4; ++j) {
        const std::size_t k = static_cast<std::size_t>(j) * (c.ne + 1) + e;
        same = same && std::memcmp(&onDevice[k], &onHost[k], 8) == 0;
      }
      differ += same ? 0 : 1;
    }
    report.Row("flood-and-dry check type 1, " + std::to_string(c.ne) + " triangles",
               ok ? std::to_string(differ) + " elements differ" : std::string("a copy or a launch failed"),
               ok && differ == 0);
  }

  // Speed of the 2-D step on the device: element updates per second of the stages' loops, and
  // of whole sub-steps (time step, limiter, blow-up search and velocities included).
  if (!small) {
    for (const bool second : {false, true})
      for (const std::int32_t cells : {707, 1414}) {  // 1.0 and 4.0 million triangles
        CheckModelHD c;
        MakeCheckModelHD(c, cells, cells, 10.0);
        GpuStepHostHD hs;
        PrepareCheckStepHD(hs, c, gpu, second);
        GpuStepperHD<CudaBackendGpu> sd(device, hs);
        std::int64_t peak = 0;
        bool ok = sd.CopyToDevice(peak) == 0;
        const double dtMax = CheckStepHD(10.0);
        std::int64_t limited = 0;
        ok = ok && CheckSubStepHD(sd, dtMax, limited) > 0.0;  // warm-up
        hs.timings.tasks.assign(hs.timings.tasks.size(), TimingTask{});
        const int steps = 20;
        const auto t0 = std::chrono::steady_clock::now();
        for (int n = 0; n < steps && ok; ++n) ok = CheckSubStepHD(sd, dtMax, limited) > 0.0;
        const double all = Seconds(t0, std::chrono::steady_clock::now());
        double loops = 0.0;
        for (int task : {kGpuFlux1, kGpuFlux23, kGpuSolution, kGpuAdditional}) loops += hs.timings.tasks[task].wallTotal;
        const double updates = static_cast<double>(c.ne) * steps * (second ? 2 : 1);
        char text[160];
        std::snprintf(text, sizeof text, "%.2e updates/s in the stages, %.2e per whole sub-step; %.2f ms per step, %.0f MB",
                      updates / loops, updates / all, 1e3 * loops / steps, peak / 1048576.0);
        report.Row(std::string(second ? "speed, 2nd order 2 stages, " : "speed, 1st order, ") + std::to_string(c.ne) +
                       " triangles",
                   ok ? text : hs.kept.message, ok);
        device.FreeAll();
      }
  }

  // A failing launch is kept with its wrapper's name; a later failure does not replace it.
  {
    DeviceErrorGpu kept;
    device.Launch(10, gpu.properties.maxThreadsPerBlock * 2, [] TAVRIN_KERNEL_LAMBDA(std::int64_t) {});
    std::int32_t e = device.LastError();
    KeepErrorGpu(kept, "GPU_CALCFLUXINTERNALHD", e, CudaBackendGpu::ErrorString(e));
    device.Launch(10, gpu.properties.maxThreadsPerBlock * 2, [] TAVRIN_KERNEL_LAMBDA(std::int64_t) {});
    e = device.LastError();
    KeepErrorGpu(kept, "GPU_CALCSOLUTIONHD2D", e, CudaBackendGpu::ErrorString(e));
    report.Row("kept device error", kept.message, kept.message.rfind("Failed in GPU_CALCFLUXINTERNALHD, ", 0) == 0);
  }

  device.FreeAll();
  ReleaseDeviceGpu();
  std::ofstream(out + "/gpu-check.md") << "# gpu_check\n\n" << report.table.str();
  std::printf("gpu_check: %d failure(s); table in %s/gpu-check.md\n", report.failures, out.c_str());
  return report.failures == 0 ? 0 : 1;
}
