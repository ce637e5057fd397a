// The engine with fault injection for end-to-end tests of failure paths that no setup file can
// provoke yet. Environment:
//   TAVRIN_FAULT_STEP=n       the hydrodynamic step of overall step n fails (run status -1)
//   TAVRIN_FAULT_SUBSTEP=n    the sub-step length of overall step n is not a number
//   TAVRIN_FAULT_SLEEP_MS=m   every hydrodynamic step sleeps m milliseconds (slow runs)
//   TAVRIN_FAULT_THROW=n      the hydrodynamic step of overall step n runs out of memory
//   TAVRIN_FAULT_THROW_PARALLEL=n  ... throws inside a parallel region (ends in std::terminate)
//   TAVRIN_FAULT_RANK=r       the faults above hit only the process of rank r (runs under mpirun)
//   TAVRIN_STATE_DUMP=file    after the time loop every process writes its internal elements'
//                             global number, wet state, h, p and q (raw doubles) to file_r<rank>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include <cstdio>
#include <string>

#include "driver/RunDriver.h"
#include "hd/HDModule.h"
#include "mesh/MeshData.h"

namespace {

int EnvInt(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atoi(v) : -1;
}

void SubStep(int n, double, double, double& delta) {
  if (n == EnvInt("TAVRIN_FAULT_SUBSTEP")) delta = std::nan("");
}

int Rank() {
  for (const char* v : {"OMPI_COMM_WORLD_RANK", "PMI_RANK"})
    if (const char* r = std::getenv(v); r != nullptr) return std::atoi(r);
  return 0;
}

// Faults hit every process, or only the one TAVRIN_FAULT_RANK names.
bool Hit(int n, const char* name) {
  const int rank = EnvInt("TAVRIN_FAULT_RANK");
  return n == EnvInt(name) && (rank < 0 || rank == Rank());
}

void RunEnd(const HDModule& hd, const MeshData& mesh, const std::int32_t* globalElement, const double* c,
            std::int32_t nc) {
  const char* path = std::getenv("TAVRIN_STATE_DUMP");
  if (path == nullptr) return;
  const std::string name = std::string(path) + "_r" + std::to_string(Rank());
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) return;
  const std::int32_t ni = mesh.elements.numInternal > 0 ? mesh.elements.numInternal : mesh.elements.numElements;
  for (std::int32_t e = 1; e <= ni; ++e) {
    const double row[5] = {static_cast<double>(globalElement != nullptr ? globalElement[e] : e),
                           static_cast<double>(hd.wet[e]), hd.h[e], hd.p[e], hd.q[e]};
    std::fwrite(row, sizeof row, 1, f);
  }
  std::fclose(f);
  // The transport's concentrations: the global number, then the components.
  if (c == nullptr || nc < 1) return;
  std::FILE* fc = std::fopen((std::string(path) + "_c_r" + std::to_string(Rank())).c_str(), "wb");
  if (fc == nullptr) return;
  for (std::int32_t e = 1; e <= ni; ++e) {
    const double g = static_cast<double>(globalElement != nullptr ? globalElement[e] : e);
    std::fwrite(&g, sizeof g, 1, fc);
    std::fwrite(c + static_cast<std::int64_t>(e) * nc, sizeof(double), static_cast<std::size_t>(nc), fc);
  }
  std::fclose(fc);
}

int HdStep(int n, double, double) {
  const int sleepMs = EnvInt("TAVRIN_FAULT_SLEEP_MS");
  if (sleepMs > 0) usleep(static_cast<useconds_t>(sleepMs) * 1000u);
  if (Hit(n, "TAVRIN_FAULT_THROW")) throw std::bad_alloc();
  if (Hit(n, "TAVRIN_FAULT_THROW_PARALLEL")) {
    // Every thread of the region throws at once: only one of them may end the run.
#pragma omp parallel num_threads(8)
    throw std::runtime_error("fault injected in a parallel region");
  }
  return Hit(n, "TAVRIN_FAULT_STEP") ? -1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  static DriverTestHooks hooks;
  hooks.subStep = SubStep;
  hooks.hdStep = HdStep;
  hooks.runEnd = RunEnd;
  g_driverTestHooks = &hooks;
  RunTesselHD(argc, argv);
}
