// An in-memory model for the device checks, built without the engine's mesh readers: a channel
// of squares each cut into two triangles, with land walls all round, a dam break on a flat bed,
// and every array of the 2-D step (hd/StageHD2D.h) on the host. The GPU host driver steps it on
// a device backend; gpu_check compares the device's bits with the emulated device's and times it.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "parallel/GpuStepHD.h"

struct CheckModelHD {
  std::int32_t ne = 0, nf = 0, nn = 0;
  std::vector<double> nodeX, nodeY, nodeZ;
  std::vector<std::int32_t> left, right, faceNodeStart, faceNodeList, elementFaceStart, elementFaceList;
  std::vector<double> length, nx, ny, faceXc, faceYc, xc, yc, area, lengthScale;
  std::vector<std::int32_t> wet, active, interior, boundary, faceSlot;
  std::vector<double> h, d, p, q, eta, hStart, h0, p0, q0, grad[8];
  std::vector<double> mass, pL, qL, pR, qR, zero;  // zero: forcing and filter arrays (all nil)
  std::vector<BoundaryFaceHD> boundaryFaces;
  std::vector<std::int32_t> nodeElemStart, nodeElemList;  // the elements around each node
  std::vector<double> nodeValues;                          // work array of the gradients
  // The work around the stages: velocities, level, inverse time scales, CFL numbers and the
  // device's reduction values and scratch.
  std::vector<double> u, v, level, sigma, cfl, reduceValues, reduceScratch;
};

// A channel of cellsX x cellsY squares of side dx, two triangles each; water 2 m deep on the
// left half and 0.5 m on the right over a bed 1 m down, at rest.
inline void MakeCheckModelHD(CheckModelHD& c, std::int32_t cellsX, std::int32_t cellsY, double dx) {
  const std::int32_t nxN = cellsX + 1;
  c.nn = nxN * (cellsY + 1);
  c.ne = 2 * cellsX * cellsY;
  c.nodeX.assign(c.nn + 1, 0.0), c.nodeY.assign(c.nn + 1, 0.0), c.nodeZ.assign(c.nn + 1, -1.0);
  for (std::int32_t j = 0; j <= cellsY; ++j)
    for (std::int32_t i = 0; i <= cellsX; ++i) {
      c.nodeX[1 + j * nxN + i] = i * dx;
      c.nodeY[1 + j * nxN + i] = j * dx;
    }
  // Elements: per square the lower-right and the upper-left triangle of its diagonal.
  std::vector<std::int32_t> tri(3 * (c.ne + 1));
  for (std::int32_t j = 0, e = 1; j < cellsY; ++j)
    for (std::int32_t i = 0; i < cellsX; ++i, e += 2) {
      const std::int32_t a = 1 + j * nxN + i, b = a + 1, cN = b + nxN, dN = a + nxN;
      tri[3 * e] = a, tri[3 * e + 1] = b, tri[3 * e + 2] = cN;
      tri[3 * (e + 1)] = a, tri[3 * (e + 1) + 1] = cN, tri[3 * (e + 1) + 2] = dN;
    }
  // Faces: each edge once, found through a per-node list of (other node, face).
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> at(c.nn + 1);
  c.left.assign(1, 0), c.right.assign(1, 0), c.faceNodeStart.assign(2, 1), c.faceNodeList.assign(1, 0);
  c.elementFaceStart.assign(c.ne + 2, 1), c.elementFaceList.assign(3 * c.ne + 1, 0);
  for (std::int32_t e = 1; e <= c.ne; ++e) {
    c.elementFaceStart[e + 1] = c.elementFaceStart[e] + 3;
    for (int k = 0; k < 3; ++k) {
      std::int32_t u = tri[3 * e + k], v = tri[3 * e + (k + 1) % 3];
      if (u > v) std::swap(u, v);
      std::int32_t f = 0;
      for (const auto& [w, g] : at[u])
        if (w == v) f = g;
      if (f == 0) {
        f = static_cast<std::int32_t>(c.left.size());
        at[u].push_back({v, f});
        c.left.push_back(e), c.right.push_back(0);
        c.faceNodeList.push_back(u), c.faceNodeList.push_back(v);
        c.faceNodeStart.push_back(static_cast<std::int32_t>(c.faceNodeList.size()));
      } else {
        c.right[f] = e;
      }
      c.elementFaceList[c.elementFaceStart[e] + k] = f;
    }
  }
  c.nf = static_cast<std::int32_t>(c.left.size()) - 1;
  c.nodeElemStart.assign(c.nn + 2, 0);
  for (std::int32_t e = 1; e <= c.ne; ++e)
    for (int k = 0; k < 3; ++k) ++c.nodeElemStart[tri[3 * e + k] + 1];
  c.nodeElemStart[1] = 1;
  for (std::int32_t n = 1; n <= c.nn; ++n) c.nodeElemStart[n + 1] += c.nodeElemStart[n];
  c.nodeElemList.assign(3 * c.ne + 1, 0);
  std::vector<std::int32_t> fill(c.nodeElemStart.begin(), c.nodeElemStart.end() - 1);
  for (std::int32_t e = 1; e <= c.ne; ++e)
    for (int k = 0; k < 3; ++k) c.nodeElemList[fill[tri[3 * e + k]]++] = e;
  c.nodeValues.assign(c.nn + 1, 0.0);
  c.xc.assign(c.ne + 1, 0.0), c.yc.assign(c.ne + 1, 0.0), c.area.assign(c.ne + 1, 0.0);
  c.lengthScale.assign(c.ne + 1, 0.0);
  for (std::int32_t e = 1; e <= c.ne; ++e) {
    const std::int32_t a = tri[3 * e], b = tri[3 * e + 1], t = tri[3 * e + 2];
    c.xc[e] = (c.nodeX[a] + c.nodeX[b] + c.nodeX[t]) / 3.0;
    c.yc[e] = (c.nodeY[a] + c.nodeY[b] + c.nodeY[t]) / 3.0;
    c.area[e] = 0.5 * std::fabs((c.nodeX[b] - c.nodeX[a]) * (c.nodeY[t] - c.nodeY[a]) -
                                (c.nodeX[t] - c.nodeX[a]) * (c.nodeY[b] - c.nodeY[a]));
    c.lengthScale[e] = std::fmin(dx, 4.0 * c.area[e] / ((2.0 + std::sqrt(2.0)) * dx));
  }
  c.length.assign(c.nf + 1, 0.0), c.nx.assign(c.nf + 1, 0.0), c.ny.assign(c.nf + 1, 0.0);
  c.faceXc.assign(c.nf + 1, 0.0), c.faceYc.assign(c.nf + 1, 0.0);
  for (std::int32_t f = 1; f <= c.nf; ++f) {
    const std::int32_t u = c.faceNodeList[c.faceNodeStart[f]], v = c.faceNodeList[c.faceNodeStart[f] + 1];
    const double ex = c.nodeX[v] - c.nodeX[u], ey = c.nodeY[v] - c.nodeY[u];
    c.length[f] = std::hypot(ex, ey);
    c.faceXc[f] = 0.5 * (c.nodeX[u] + c.nodeX[v]);
    c.faceYc[f] = 0.5 * (c.nodeY[u] + c.nodeY[v]);
    double nx = ey / c.length[f], ny = -ex / c.length[f];  // out of the left element
    const std::int32_t L = c.left[f];
    if (nx * (c.faceXc[f] - c.xc[L]) + ny * (c.faceYc[f] - c.yc[L]) < 0.0) nx = -nx, ny = -ny;
    c.nx[f] = nx, c.ny[f] = ny;
    (c.right[f] > 0 ? c.interior : c.boundary).push_back(f);
  }
  c.faceSlot.assign(c.nf + 1, 0);
  c.boundaryFaces.assign(1, BoundaryFaceHD{});
  c.wet.assign(c.ne + 1, kWet), c.active.assign(c.ne + 1, 1);
  c.d.assign(c.ne + 1, 1.0), c.h.assign(c.ne + 1, 0.0), c.p.assign(c.ne + 1, 0.0), c.q.assign(c.ne + 1, 0.0);
  const double half = 0.5 * cellsX * dx;
  for (std::int32_t e = 1; e <= c.ne; ++e) c.h[e] = c.xc[e] < half ? 2.0 : 0.5;
  for (auto* v : {&c.eta, &c.hStart, &c.h0, &c.p0, &c.q0, &c.zero}) v->assign(c.ne + 1, 0.0);
  for (auto& g : c.grad) g.assign(c.ne + 1, 0.0);
  for (auto* v : {&c.mass, &c.pL, &c.qL, &c.pR, &c.qR}) v->assign(c.nf + 1, 0.0);
  for (auto* v : {&c.u, &c.v, &c.cfl, &c.reduceValues}) v->assign(c.ne + 1, 0.0);
  c.sigma.assign(c.ne + 1, -1.0);
  c.level.assign(c.ne + 1, 0.0);
  for (std::int32_t e = 1; e <= c.ne; ++e) c.level[e] = c.h[e] - c.d[e];
  c.reduceScratch.assign(static_cast<std::size_t>(ReduceScratchGpu(c.ne, 1)), 0.0);
}

// The host record of the GPU host driver over the model: first order with Roe and one stage,
// or second order (node-value gradients on the device) with solver 4 and two stages.
inline void PrepareCheckStepHD(GpuStepHostHD& s, CheckModelHD& c, GpuSettings& gpu, bool second) {
  s.gpu = &gpu;
  s.twoStages = s.secondOrder = second;
  s.depthVaries = s.sourcesVary = s.forcingVaries = false;  // no bed map, rain or forcing
  StageHD2D& a = s.host;
  a.m = MeshViewHD2D{c.left.data(),   c.right.data(),  c.faceNodeStart.data(),   c.faceNodeList.data(),
                     c.length.data(), c.nx.data(),     c.ny.data(),              c.faceXc.data(),
                     c.faceYc.data(), c.faceXc.data(), c.faceYc.data(),          c.elementFaceStart.data(),
                     c.elementFaceList.data(), c.xc.data(), c.yc.data(), c.lengthScale.data(), c.area.data(),
                     c.nodeZ.data()};
  a.s = StateViewHD2D{c.wet.data(),  c.h.data(),    c.d.data(),    c.p.data(),    c.q.data(),
                      c.eta.data(),  second ? c.grad[0].data() : nullptr, second ? c.grad[1].data() : nullptr,
                      second ? c.grad[2].data() : nullptr, second ? c.grad[3].data() : nullptr,
                      second ? c.grad[4].data() : nullptr, second ? c.grad[5].data() : nullptr,
                      second ? c.grad[6].data() : nullptr, second ? c.grad[7].data() : nullptr};
  a.u = SolutionViewHD2D{second ? c.h0.data() : c.h.data(), second ? c.p0.data() : c.p.data(),
                         second ? c.q0.data() : c.q.data(), c.zero.data(), c.zero.data(), c.zero.data(),
                         c.zero.data(), c.zero.data(), c.zero.data(), c.h.data(), c.p.data(), c.q.data(),
                         second ? nullptr : c.hStart.data()};
  a.fa = FaceArraysHD2D{c.mass.data(), c.pL.data(), c.qL.data(), c.pR.data(), c.qR.data()};
  a.bv = BoundaryViewHD2D{c.faceSlot.data(), c.boundaryFaces.data()};
  a.o = OptionsHD2D{};
  a.o.second = second;
  a.o.solver = second ? static_cast<RiemannSolverHD>(4) : kRiemannRoe;
  a.interior = c.interior.data(), a.boundary = c.boundary.data();
  a.numInterior = static_cast<std::int32_t>(c.interior.size());
  a.numBoundary = static_cast<std::int32_t>(c.boundary.size());
  a.numInternal = a.numElements = c.ne;
  a.eta = c.eta.data(), a.active = c.active.data();
  a.h0 = c.h0.data(), a.p0 = c.p0.data(), a.q0 = c.q0.data(), a.hStart = c.hStart.data();
  a.filterArea = c.area.data();
  if (second) {
    s.deviceGradients = true;
    s.grad = GradientMeshView2D{c.ne, c.nn, c.elementFaceStart.data(), c.elementFaceList.data(), c.left.data(),
                                c.right.data(), c.faceNodeStart.data(), c.faceNodeList.data(), c.xc.data(),
                                c.yc.data(), c.area.data(), c.faceXc.data(), c.faceYc.data(), c.nx.data(),
                                c.ny.data(), c.length.data(), c.nodeX.data(), c.nodeY.data(),
                                c.nodeElemStart.data(), c.nodeElemList.data(), false};
    s.nodeValues = c.nodeValues.data();
  }
  SubStepHD2D& w = s.after;
  w.numElements = w.numInternal = c.ne;
  w.wet = c.wet.data(), w.h = c.h.data(), w.p = c.p.data(), w.q = c.q.data();
  w.u = c.u.data(), w.v = c.v.data(), w.eta = c.level.data(), w.d = c.d.data();
  w.lengthScale = c.lengthScale.data(), w.sigma = c.sigma.data(), w.cfl = c.cfl.data();
  w.scratch = c.reduceValues.data();
  s.reduceTree = c.reduceScratch.data();
  s.arrays.clear();
  auto add = [&](const auto& v, const char* name) {
    s.arrays.push_back({v.data(), v.size() * sizeof(v[0]), name});
  };
  add(c.left, "FaceLeft"), add(c.right, "FaceRight"), add(c.faceNodeStart, "FaceNodeStart");
  add(c.faceNodeList, "FaceNodeList"), add(c.length, "FaceLength"), add(c.nx, "FaceNx"), add(c.ny, "FaceNy");
  add(c.faceXc, "FaceXc"), add(c.faceYc, "FaceYc"), add(c.elementFaceStart, "ElementFaceStart");
  add(c.elementFaceList, "ElementFaceList"), add(c.xc, "Xc"), add(c.yc, "Yc"), add(c.lengthScale, "LengthScale");
  add(c.area, "Area"), add(c.nodeZ, "NodeZ"), add(c.wet, "WetState"), add(c.h, "H"), add(c.d, "D");
  add(c.p, "P"), add(c.q, "Q"), add(c.eta, "Eta"), add(c.active, "Active"), add(c.h0, "H0"), add(c.p0, "P0");
  add(c.q0, "Q0"), add(c.hStart, "HStart"), add(c.zero, "Forcing"), add(c.mass, "FluxMass"), add(c.pL, "FluxPL");
  add(c.qL, "FluxQL"), add(c.pR, "FluxPR"), add(c.qR, "FluxQR"), add(c.interior, "InteriorFaces");
  add(c.boundary, "BoundaryFaces"), add(c.faceSlot, "BoundaryFaceSlot"), add(c.boundaryFaces, "BoundaryFaceRecords");
  for (int k = 0; k < 8; ++k) add(c.grad[k], "Gradient");
  add(c.nodeX, "NodeX"), add(c.nodeY, "NodeY"), add(c.nodeElemStart, "NodeElementStart");
  add(c.nodeElemList, "NodeElementList"), add(c.nodeValues, "NodeValues");
  add(c.u, "U"), add(c.v, "V"), add(c.level, "SurfaceElevation"), add(c.sigma, "InverseTimeScale");
  add(c.cfl, "CFLNumber"), add(c.reduceValues, "MinDt"), add(c.reduceScratch, "MinDtScratch");
  CreateTimingTable(s.timings, "GPU", kGpuTaskCount);
}

// A stable step for the model: CFL 0.4 on the deepest water.
inline double CheckStepHD(double dx) { return 0.4 * dx / (2.0 + std::sqrt(9.81 * 2.0)) / (1.0 + std::sqrt(2.0)); }

// The step of the model for the largest inverse time scale: CFL number `cfl`, at most dtMax.
inline double CheckStepFromScaleHD(double sigmaMax, double cfl, double dtMax) {
  return sigmaMax * dtMax > cfl ? cfl / sigmaMax : dtMax;
}

// One whole sub-step of the model on a stepper as the engine drives it when no host consumer
// reads the state: the time step (CFL 0.45, at most dtMax) with its CFL numbers, the stages, the
// velocity limiter, the level and blow-up search, the velocities. Returns the step (0 when the
// device failed or the model blew up); `limited` counts the limited velocities.
template <class Stepper>
double CheckSubStepHD(Stepper& g, double dtMax, std::int64_t& limited) {
  const double dt = CheckStepFromScaleHD(g.MaxInverseTimeScale(), 0.45, dtMax);
  g.CFLNumbers(dt);
  if (!g.Advance(dt)) return 0.0;
  limited += g.LimitVelocities(dt);
  if (g.FindBlowUp(1e3, false) != 0) return 0.0;
  g.Velocities();
  return dt;
}

// Flooding and drying type 1 over the model's mesh on a backend: a wet/dry state drawn from the
// element and face numbers (dry, flooded and wet elements, negative depths, faces of id 0, face
// volume fluxes both ways), the passes of the check (hd/FloodDryHD2D.h: states, face flooding,
// fluxes of changed elements, wetting velocity) and, back on the host, the states in `wet` and
// the depths, fluxes and clipped volumes in `values` (4 per element). Frees every allocation of
// the backend. False when a copy or a launch failed.
template <class Backend>
bool CheckFloodDryPassesHD(Backend& b, std::int32_t threads, const CheckModelHD& c, std::vector<std::int32_t>& wet,
                           std::vector<double>& values) {
  const std::int32_t ne = c.ne, nf = c.nf;
  wet.assign(ne + 1, kDry);
  std::vector<std::int32_t> id(nf + 1, 1);
  std::vector<double> h(ne + 1, 0.0), d(ne + 1, 0.0), p(ne + 1, 0.0), q(ne + 1, 0.0), mass(nf + 1, 0.0);
  for (std::int32_t e = 1; e <= ne; ++e) {
    d[e] = 1.0 + 0.1 * std::sin(1.3 * e);
    wet[e] = static_cast<std::int32_t>((7LL * e) % 3);
    h[e] = static_cast<double>((7919LL * e) % 1000) / 4000.0 - 0.01;  // -0.01 .. 0.24 m
    p[e] = std::sin(0.37 * e), q[e] = std::cos(0.61 * e);
  }
  for (std::int32_t f = 1; f <= nf; ++f) {
    mass[f] = static_cast<double>((104729LL * f) % 2001 - 1000) / 1000.0;
    if (f % 13 == 0) id[f] = 0;
  }
  bool ok = true;
  auto up = [&](const auto& v) {
    using T = std::remove_const_t<std::remove_reference_t<decltype(v[0])>>;
    T* d = b.template Allocate<T>(static_cast<std::int64_t>(v.size()), "FloodDryCheck");
    ok = ok && d != nullptr && b.CopyToDevice(d, v.data(), v.size() * sizeof(T)) == 0;
    return d;
  };
  const std::vector<double> zeros(ne + 1, 0.0);
  FloodDryViewHD2D v{0.005, 0.05, 0.1, up(c.left), up(c.right), up(id), up(c.elementFaceStart),
                     up(c.elementFaceList), up(mass)};
  SubStepHD2D a;
  a.numElements = a.numInternal = ne;
  a.wet = up(wet), a.h = up(h), a.p = up(p), a.q = up(q), a.d = up(d), a.scratch = up(zeros);
  WetDryCheckHD2D k;
  k.area = up(c.area), k.wetOld = up(wet), k.correction = up(zeros);
  if (!ok) return false;
  const BackendLoopsGpu<Backend> x{&b, threads};
  ClassifyFloodDryHD2D(x, v, k, a);
  FloodFromNeighboursHD2D(x, v, a);
  DropChangedFluxesHD2D(x, k, a);
  CarryWettingVelocitiesHD2D(x, v, k, a);
  ok = b.Synchronise() == 0 && b.LastError() == 0;
  values.assign(4 * static_cast<std::size_t>(ne + 1), 0.0);
  const std::size_t bytes = static_cast<std::size_t>(ne + 1) * sizeof(double);
  ok = ok && b.CopyToHost(wet.data(), a.wet, static_cast<std::size_t>(ne + 1) * sizeof(std::int32_t)) == 0;
  const double* from[4] = {a.h, a.p, a.q, k.correction};
  for (int j = 0; j < 4; ++j) ok = ok && b.CopyToHost(values.data() + j * (ne + 1), from[j], bytes) == 0;
  b.FreeAll();
  return ok;
}
