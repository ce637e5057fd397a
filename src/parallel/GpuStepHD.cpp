/*
 * Sets up and runs the 2-D hydrodynamic time step on a GPU or on an emulated device.
 * PrepareGpuStepHD fills a GpuStepHostHD with pointer views over the module's and mesh's host
 * arrays and decides which parts run on the device: gradients, forcing, eddy viscosity, bed drag,
 * the flood/dry check, halo packing, and boundary and output gathering. It installs host callbacks
 * for the parts that stay behind, then keeps only those named candidate arrays whose addresses the
 * views actually reference. StartGpuStepHD keeps that state and a runner in a file-level object,
 * copies the data over and hands the runner's hooks to the module. The other entry points read or
 * release that object, so they do nothing until StartGpuStepHD has built it.
 */
#include "parallel/GpuStepHD.h"
#include "parallel/GpuStepAD.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>

#include "base/Log.h"
#include "base/Termination.h"
#include "hd/HDModule.h"
#include "mesh/Gradient.h"
#include "mesh/MeshData.h"
#include "parallel/Comm.h"
#include "parallel/GpuHost.h"
#include "parallel/SubDomain.h"
#include "platform/ExchangeHooks.h"

namespace {

// Records a vector's host address, its size in bytes and its name for the device copy; 100 doubles
// give 800 bytes. Empty vectors are skipped, so no entry is ever made for a zero-length buffer.
template <class T>
void AddArray(std::vector<HostArrayGpu>& list, const std::vector<T>& v, const char* name) {
  if (!v.empty()) list.push_back({v.data(), v.size() * sizeof(T), name});
}

// Every host address the step's loops read or write: the stage's arrays, and those of the
// device's gradients and halo buffers where the step has them.
std::set<const void*> ReferencedArrays(const GpuStepHostHD& s) {
  const StageHD2D& a = s.host;
  // These stage arrays are always listed; each optional group below is appended only when its flag
  // is set, so views that were never filled do not ask for copies.
  std::vector<const void*> p = {
      a.m.left, a.m.right, a.m.faceNodeStart, a.m.faceNodeList, a.m.length, a.m.nx, a.m.ny, a.m.faceXc, a.m.faceYc,
      a.m.faceXr, a.m.faceYr, a.m.elementFaceStart, a.m.elementFaceList, a.m.xc, a.m.yc, a.m.lengthScale, a.m.area,
      a.m.nodeZ, a.s.wet, a.s.h, a.s.d, a.s.p, a.s.q, a.s.eta, a.s.gxEta, a.s.gyEta, a.s.gxD, a.s.gyD, a.s.gxP,
      a.s.gyP, a.s.gxQ, a.s.gyQ, a.u.h0, a.u.p0, a.u.q0, a.u.drag, a.u.coriolis, a.u.curvature, a.u.forceX,
      a.u.forceY, a.u.massSource, a.u.h, a.u.p, a.u.q, a.u.hStart, a.fa.mass, a.fa.pL, a.fa.qL, a.fa.pR, a.fa.qR,
      a.bv.faceSlot, a.bv.faces, a.interior, a.boundary, a.eta, a.active, a.h0, a.p0, a.q0, a.hStart, a.filterU,
      a.filterV, a.filterArea, a.drain};
  if (s.deviceGradients) {
    const GradientMeshView2D& g = s.grad;
    p.insert(p.end(), {g.faceStart, g.faceList, g.left, g.right, g.faceNodeStart, g.faceNodeList, g.xc, g.yc, g.area,
                       g.fx, g.fy, g.nx, g.ny, g.len, g.nodeX, g.nodeY, g.nodeElemStart, g.nodeElemList, s.nodeValues});
  }
  if (s.stencilGradients) {
    const GradientStencilView2D& t = s.stencil;
    p.insert(p.end(), {t.start, t.elem, t.face, t.subs, t.wx, t.wy});
  }
  if (s.openFaceGradients) {
    const OpenFaceGradientViewHD2D& o = s.openGrad;
    p.insert(p.end(), {o.element, o.start, o.neighbour, o.wx, o.wy});
  }
  if (s.compactHalo) p.insert(p.end(), {s.sendElements.data(), s.packValues.data(), s.packFlags.data()});
  const SubStepHD2D& b = s.after;
  p.insert(p.end(), {b.wet, b.h, b.p, b.q, b.u, b.v, b.eta, b.d, b.lengthScale, b.sigma, b.cfl, b.scratch,
                     s.reduceTree});
  if (s.deviceWetDryCheck) {
    const WetDryCheckHD2D& c = s.wetDryCheck;
    p.insert(p.end(), {c.area, c.metric, c.wetOld, c.correction, c.clipped});
  }
  if (s.floodDryType1) {
    const FloodDryViewHD2D& f = s.floodDry;
    p.insert(p.end(), {f.left, f.right, f.faceId, f.faceStart, f.faceList, f.faceMass});
  }
  if (s.deviceDrag) {
    const BedDragViewHD2D& r = s.bedDrag;
    p.insert(p.end(), {r.wet, r.h, r.u, r.v, r.value, r.drag, r.ks[0], r.ks[1], r.ks[2], r.ks[3], r.waves.height,
                       r.waves.period, r.waves.direction, r.waves.grain});
  }
  if (s.deviceEddy) {
    const EddyViewHD2D& y = s.eddy;
    p.insert(p.end(), {y.wet, y.h, y.u, y.v, y.cosLat, y.area, y.coefficient, y.ux, y.uy, y.vx, y.vy, y.nu,
                       y.faceStart, y.faceList, y.left, y.right, y.faceId, y.nx, y.ny, y.length, y.faceXc, y.faceYc,
                       y.xc, y.yc, y.forceX, y.forceY, s.eddyNode});
    const GradientStencilView2D& t = s.eddyStencil;
    // The eddy stencil arrays count only when the stencil is used, but the eddy's mesh-gradient
    // view is listed whenever the eddy runs on the device.
    if (s.eddyStencilGradients) p.insert(p.end(), {t.start, t.elem, t.face, t.subs, t.wx, t.wy, s.eddyFaceTypes});
    const GradientMeshView2D& g = s.eddyGrad;
    p.insert(p.end(), {g.faceStart, g.faceList, g.left, g.right, g.faceNodeStart, g.faceNodeList, g.xc, g.yc, g.area,
                       g.fx, g.fy, g.nx, g.ny, g.len, g.nodeX, g.nodeY, g.nodeElemStart, g.nodeElemList});
  }
  if (s.deviceAssembly) {
    const ForcingViewHD2D& f = s.forcing;
    p.insert(p.end(), {f.wet, f.h, f.stress, f.wx, f.wy, f.airPressure, f.potential, f.radiationField, f.concentration,
                       f.thickness, f.resistance, f.faceStart, f.gradNbr, f.gradWx, f.gradWy, f.rate, f.massSource,
                       f.drag, f.surfaceDrag, f.forceX, f.forceY});
  }
  // Only inundation (type 5) and flux-sum (type 6) statistics reference device arrays; entries of
  // any other type add nothing.
  for (const GpuStepHostHD::OutputStatisticsGpu& o : s.statistics) {
    const InundationViewHD2D& i = o.inundation;
    if (o.type == 5) p.insert(p.end(), {i.h, i.u, i.v, i.maxDepth, i.timeMaxDepth, i.maxSpeed, i.timeMaxSpeed, i.duration});
    if (o.type == 6) p.insert(p.end(), {o.fluxes.p, o.fluxes.q, o.fluxes.sumP, o.fluxes.sumQ});
  }
  if (!s.sectionFaces.empty()) p.insert(p.end(), {s.sectionFaces.data(), s.sectionPack.data()});
  if (!s.boundaryElements.empty() || !s.boundaryFaceList.empty())
    p.insert(p.end(), {s.boundaryElements.data(), s.boundaryFaceList.data(), s.boundaryPack.data(),
                       s.boundaryPackFlags.data()});
  // Null pointers from unset views are dropped, and the set keeps each address once even when
  // several views share the same array.
  std::set<const void*> out;
  for (const void* x : p)
    if (x != nullptr) out.insert(x);
  return out;
}

}  // namespace

// Order matters: the back-pointers and every view must be filled before ReferencedArrays runs at
// the end, because the device copy list is whatever those views point at.
void PrepareGpuStepHD(GpuStepHostHD& s, HDModule& hd, const MeshData& mesh, GpuSettings& gpu, int timing) {
  s.hd = &hd;
  s.mesh = &mesh;
  s.gpu = &gpu;
  s.host = StageArraysHD(hd, mesh);
  s.secondOrder = s.host.o.second;
  // The filter needs second-order space and a non-zero filter type.
  s.filter = hd.solution.spaceOrder >= 2 && hd.solution.filterType >= 1;
  s.twoStages = hd.solution.timeOrder == 2;
  s.recordHaloStart = RecordsHaloStartHD(hd);
  // Halo exchange is on if either the global element hook or the module's own element-exchange
  // hook is set.
  s.exchange = static_cast<bool>(g_exchange.elements) || static_cast<bool>(hd.work.exchangeElementValues);
  s.filterCoefficient = hd.solution.filterCoefficient;
  s.depthVaries = hd.depthType != 0 && hd.depthFormat == 3;
  const PrecipitationSettings& rain = hd.forcing.precipitation;
  s.sourcesVary = rain.precipitationType != 0 || rain.evaporationType != 0;
  // These lambdas capture nothing and reach the module through the stored back-pointers, which is
  // why s.hd and s.mesh are set first.
  s.gradients = [](GpuStepHostHD& g) { CalcGradientsHD(*g.hd, *g.mesh); };
  s.exchangeGradients = [](GpuStepHostHD& g) { ExchangeGradientsHD(*g.hd); };
  // The device has the unlimited node-value and kept-stencil gradients (the run refuses the
  // limiters on a device); the other methods stay on the host.
  const SolutionMethodHD& sm = hd.solution;
  const std::int32_t gm = sm.gradientMethod;
  const GradientStencil* stencil = nullptr;
  // Device gradients need second order, no limiter, a node-value method or higher and a non-empty
  // active list; otherwise the flags stay false and gradients stay on the host.
  if (s.secondOrder && sm.gradientLimiter == 0 && gm >= kGradientNodeValues && !hd.work.active.empty()) {
    s.grad = GradientMeshView(mesh);
    // For stencil methods the stencil index is gm - 2. A stencil that does not cover every element
    // is ignored, which leaves gradients on the host.
    if (gm >= kGradientStencil2) {
      const GradientStencil* st = FindGradientStencil(mesh, gm - 2, sm.boundaryCorrection);
      if (st != nullptr && st->numElements == mesh.elements.numElements) {
        stencil = st;
        s.stencil = GradientStencilView(*st);
        s.deviceGradients = s.stencilGradients = true;
      }
    } else if (hd.work.gradients.node1.size() > static_cast<std::size_t>(mesh.nodes.numNodes)) {
      s.nodeValues = hd.work.gradients.node1.data();
      s.deviceGradients = true;
    }
  }
  // With fluxesOnly set, only the p and q halos are exchanged; otherwise the whole state is
  // exchanged.
  s.exchangeState = [](GpuStepHostHD& g, bool fluxesOnly) {
    if (fluxesOnly) ExchangeElementHalo({g.hd->p.data(), g.hd->q.data()});
    else ExchangeStateHD(*g.hd);
  };
  s.exchangeDrain = [](GpuStepHostHD& g) { ExchangeDrainHD(&g.hd->work, g.hd->work.drain.data()); };
  // The bed drag, the eddy viscosity and the assembly of the inputs the host evaluates read the
  // state: the device computes them where it has their methods; otherwise the host computes the
  // forcing from the state it fetches.
  const ForcingStateUseHD forcing = ForcingStateUse(hd);
  ResistanceSettings& rs = hd.forcing.resistance;
  EddyModule& em = hd.forcing.eddy;
  // Per-element resistance values exist only if the array holds more than numElements entries.
  const bool dragValues = rs.value.size() > static_cast<std::size_t>(hd.numElements);
  // Kept-stencil velocity gradients of the eddy viscosity: the CPU's stencil (boundary mode 1).
  const GradientStencil* eddyStencil = nullptr;
  // The eddy stencil is looked up with boundary mode 1 and dropped if it does not cover every
  // element.
  if (em.horizontal.kind != kEddyNone && em.gradientMethod >= kGradientStencil2) {
    eddyStencil = FindGradientStencil(mesh, em.gradientMethod - 2, 1);
    if (eddyStencil != nullptr && eddyStencil->numElements != mesh.elements.numElements) eddyStencil = nullptr;
  }
  // This is false only when the eddy model asks for a stencil that is unavailable, and that keeps
  // all of the forcing on the host.
  const bool eddyGradients =
      em.horizontal.kind == kEddyNone || em.gradientMethod < kGradientStencil2 || eddyStencil != nullptr;
  // For example, inputs-on-device forcing with no resistance and no eddy gives onDevice true,
  // while deviceDrag and deviceEddy stay false. Bed-drag forcing without per-element values gives
  // false.
  const bool onDevice = eddyGradients &&
                        (((forcing == kForcingBedDragOnlyHD || forcing == kForcingBedDragEddyHD) && dragValues) ||
                         (forcing == kForcingInputsOnDeviceHD && (dragValues || rs.kind == kResistanceNone)));
  // The host recomputes the forcing each step only when it is not fixed and the device does not
  // take it over.
  s.forcingVaries = forcing != kForcingFixedHD && !onDevice;
  s.deviceForcing = onDevice;
  if (onDevice && em.horizontal.kind != kEddyNone) {
    s.deviceEddy = true;
    s.smagorinsky = em.horizontal.kind == kEddySmagorinsky;
    s.eddy = EddyView(em, hd, mesh, hd.work.forceX.data(), hd.work.forceY.data());
    s.eddyGrad = GradientMeshView(mesh);
    s.eddyNode = em.gradients.node1.data();
    if (eddyStencil != nullptr) {
      // Walls by the substitutes of the face types, as on the CPU.
      s.eddyStencilGradients = true;
      s.eddyStencil = GradientStencilView(*eddyStencil);
      s.eddyFaceTypes = em.faceBoundary.data();
    }
    // After the device computes the eddy terms, the velocity gradients and the viscosity are
    // exchanged across the halo.
    s.exchangeEddy = [](GpuStepHostHD& g) {
      EddyModule& m = g.hd->forcing.eddy;
      ExchangeElementHalo({m.ux.data(), m.uy.data(), m.vx.data(), m.vy.data(), m.horizontal.nu.data()});
    };
  }
  if (onDevice && rs.kind != kResistanceNone) {
    s.deviceDrag = true;
    s.directionalDrag = rs.kind == kResistanceDirectional;
    s.bedDrag = BedDragView(rs, hd.numElements, hd.wet.data(), hd.h.data(), hd.u.data(), hd.v.data(),
                            hd.work.drag.data());
    // wavesDue is kept as a pointer, so the step reads the module's current flag rather than a
    // copy.
    s.resistanceVaries = ResistanceValuesVary(rs);
    s.waveDrag = rs.kind == kResistanceWaveInduced;
    s.wavesDue = &rs.wavesDue;
  }
  if (onDevice && forcing == kForcingInputsOnDeviceHD) {
    s.deviceAssembly = true;
    s.forcing = ForcingView(hd, mesh, 0.0);
    s.sourcesLoseWater = &hd.forcing.sourcesLoseWater;
    // Adds the source volume of one step, its rate times dt, to the module's running total.
    s.addSourceVolume = [](GpuStepHostHD& g, double dt) {
      HDModule& m = *g.hd;
      m.sourceVolume += SourceVolumeHD(m, *g.mesh, m.work.massSource.data()) * dt;
    };
  }
  // The work around the stages over the module's arrays; its reductions need one value per
  // element and the scratch of the reduction tree (sized for the smallest block).
  SubStepHD2D& after = s.after;
  after.numElements = hd.numElements;
  after.numInternal = InternalElementsHD(hd);
  after.wet = hd.wet.data();
  after.h = hd.h.data(), after.p = hd.p.data(), after.q = hd.q.data();
  after.u = hd.u.data(), after.v = hd.v.data(), after.eta = hd.eta.data(), after.d = hd.d.data();
  after.lengthScale = TimeStepLengthsHD(hd, mesh);
  after.sigma = hd.sigma.data(), after.cfl = hd.cfl.data();
  // One value per element, indexed from 1 with slot 0 unused, plus the tree scratch. Both vectors
  // are read through raw pointers from here on, so they must not be resized after this point.
  s.reduceValues.assign(static_cast<std::size_t>(hd.numElements) + 1, 0.0);
  s.reduceScratch.assign(static_cast<std::size_t>(ReduceScratchGpu(hd.numElements, 1)), 0.0);
  after.scratch = s.reduceValues.data();
  s.reduceTree = s.reduceScratch.data();
  // Flooding and drying: its check after the stages on the device too; type 1 only where its
  // face pass runs element by element (a drying depth above the flooding depth keeps the
  // serial pass, and the check, on the host).
  const FloodDrySettings& fd = hd.floodDry;
  // Type 2 always qualifies, but type 1 only when FloodsInParallelHD allows it. Both also need
  // clipped volumes beyond the internal elements and old wet states beyond all elements.
  if (fd.type > 0 && (fd.type == 2 || FloodsInParallelHD(fd)) &&
      hd.work.clippedVolume.size() > static_cast<std::size_t>(after.numInternal) &&
      hd.wetOld.size() > static_cast<std::size_t>(hd.numElements)) {
    s.deviceWetDryCheck = true;
    if (fd.type != 2) {
      s.floodDryType1 = true;
      // The face mass is passed only when it holds more than the placeholder entry; otherwise the
      // view gets null.
      s.floodDry = FloodDryView(fd, mesh, hd.work.faceMass.size() > 1 ? hd.work.faceMass.data() : nullptr);
    }
    WetDryCheckHD2D& c = s.wetDryCheck;
    c.film = hd.floodDry.dryingDepth;
    c.area = mesh.elements.area.data();
    // Null tells the check to use the plain element areas because there are no metric areas.
    c.metric = hd.work.metricArea.empty() ? nullptr : hd.work.metricArea.data();
    c.wetOld = hd.wetOld.data();
    c.correction = hd.volumeCorrection.data();
    c.clipped = hd.work.clippedVolume.data();
  }
  // The boundary values read the elements beside open boundaries (and the first elements of
  // tilted lines); the budgets the boundary faces' volume fluxes.
  if (hd.boundary.any) {
    // A set, so elements shared by several faces or lines are listed once and in order.
    std::set<std::int32_t> elements;
    // Record 0 is skipped.
    for (std::size_t k = 1; k < hd.boundary.faces.size(); ++k) {
      elements.insert(hd.boundary.faces[k].element);
      s.boundaryFaceList.push_back(hd.boundary.faces[k].face);
    }
    for (const BoundaryCodeHD& c : hd.boundary.codes)
      for (const std::int32_t f : c.lineFaces) elements.insert(mesh.faces.left[static_cast<std::size_t>(f)]);
    // Removes index 0 wherever a record or a face side carried it.
    elements.erase(0);
    s.boundaryElements.assign(elements.begin(), elements.end());
    // The net effect is that boundaryForces is true only when the forcing is on the device and
    // some code with line faces has a wind correction.
    for (const BoundaryCodeHD& c : hd.boundary.codes)
      if (c.windCorrection != 0 && !c.lineFaces.empty()) s.boundaryForces = s.deviceForcing;
    // Holds 5 values per element with forces, otherwise 3, and at least one per boundary face. For
    // 10 elements and 40 faces: max(30, 40) = 40, stored as 41 entries.
    const std::size_t values = s.boundaryForces ? 5 : 3;
    const std::size_t packed = std::max(values * s.boundaryElements.size(), s.boundaryFaceList.size());
    s.boundaryPack.assign(packed + 1, 0.0);
    s.boundaryPackFlags.assign(s.boundaryElements.size() + 1, 0);
  }
  // The outputs that gather statistics after every sub-step do so on the device, over its state
  // (their arrays were set up from the initial state as the files opened); the discharge
  // sections read their faces' volume fluxes, packed there.
  const OutputsHD& outputs = hd.outputs;
  // Indexed like the output list, so entry k belongs to output k; entry 0 is left unused.
  s.statistics.assign(outputs.list.size(), {});
  std::set<std::int32_t> sectionFaces;
  const std::size_t perElement = static_cast<std::size_t>(hd.numElements) + 1;
  for (std::size_t k = 1; k < outputs.list.size(); ++k) {
    OutputHD& out = hd.outputs.list[k];
    if (out.spec.include != 1) continue;
    GpuStepHostHD::OutputStatisticsGpu& o = s.statistics[k];
    // Discharge sections need face volume fluxes, and the set packs a face shared by several
    // sections only once.
    if (out.spec.type == 4 && !hd.work.faceMass.empty()) {
      sectionFaces.insert(out.faces.begin(), out.faces.end());
    } else if (out.spec.type == 5 && out.maxDepth.size() == perElement) {
      o.type = 5;
      o.inundation = InundationViewHD(hd, out);
    } else if (out.spec.type == 6 && out.sumP.size() == perElement) {
      o.type = 6;
      o.fluxes = FluxSumViewHD(hd, out);
    }
  }
  s.sectionFaces.assign(sectionFaces.begin(), sectionFaces.end());
  if (!s.sectionFaces.empty()) s.sectionPack.assign(s.sectionFaces.size() + 1, 0.0);

  // The candidates, named as in the messages of a failed copy; only those the loops use go over.
  const SolverWorkHD& w = hd.work;
  const FaceTable& fc = mesh.faces;
  const ElementTable& el = mesh.elements;
  std::vector<HostArrayGpu> all;
  // The comma operator only sequences the calls; each candidate's name is what appears in the
  // messages if its copy fails.
  AddArray(all, fc.left, "FaceLeft"), AddArray(all, fc.right, "FaceRight");
  AddArray(all, fc.nodeStart, "FaceNodeStart"), AddArray(all, fc.nodeList, "FaceNodeList");
  AddArray(all, fc.length, "FaceLength"), AddArray(all, fc.nx, "FaceNx"), AddArray(all, fc.ny, "FaceNy");
  AddArray(all, fc.xc, "FaceXc"), AddArray(all, fc.yc, "FaceYc"), AddArray(all, fc.xr, "FaceXr");
  AddArray(all, fc.yr, "FaceYr");
  AddArray(all, w.metricFaceLength, "FaceLengthMetric"), AddArray(all, w.metricNx, "FaceNxMetric");
  AddArray(all, w.metricNy, "FaceNyMetric"), AddArray(all, w.metricArea, "AreaMetric");
  AddArray(all, w.metricLength, "LengthScaleMetric");
  AddArray(all, el.faceStart, "ElementFaceStart"), AddArray(all, el.faceList, "ElementFaceList");
  AddArray(all, el.xc, "Xc"), AddArray(all, el.yc, "Yc"), AddArray(all, el.lengthScale, "LengthScale");
  AddArray(all, el.area, "Area"), AddArray(all, mesh.nodes.z, "NodeZ");
  AddArray(all, hd.h, "H"), AddArray(all, hd.p, "P"), AddArray(all, hd.q, "Q"), AddArray(all, hd.d, "D");
  AddArray(all, hd.wet, "WetState");
  AddArray(all, w.eta, "Eta"), AddArray(all, w.active, "Active");
  AddArray(all, w.gxEta, "GradEtaX"), AddArray(all, w.gyEta, "GradEtaY"), AddArray(all, w.gxD, "GradDX");
  AddArray(all, w.gyD, "GradDY"), AddArray(all, w.gxP, "GradPX"), AddArray(all, w.gyP, "GradPY");
  AddArray(all, w.gxQ, "GradQX"), AddArray(all, w.gyQ, "GradQY");
  AddArray(all, w.h0, "H0"), AddArray(all, w.p0, "P0"), AddArray(all, w.q0, "Q0");
  AddArray(all, w.hStart, "HStart");
  AddArray(all, w.faceMass, "FluxMass"), AddArray(all, w.facePL, "FluxPL"), AddArray(all, w.faceQL, "FluxQL");
  AddArray(all, w.facePR, "FluxPR"), AddArray(all, w.faceQR, "FluxQR");
  AddArray(all, w.drag, "DragCoef"), AddArray(all, w.coriolis, "Coriolis"), AddArray(all, w.curvature, "Curvature");
  AddArray(all, w.forceX, "ForceX"), AddArray(all, w.forceY, "ForceY"), AddArray(all, w.massSource, "MassSource");
  AddArray(all, w.filterU, "FilterU"), AddArray(all, w.filterV, "FilterV"), AddArray(all, w.drain, "DrainFactor");
  AddArray(all, w.interiorFaces, "InteriorFaces"), AddArray(all, w.boundaryFaces, "BoundaryFaces");
  AddArray(all, hd.boundary.faces, "BoundaryFaceRecords"), AddArray(all, hd.boundary.faceSlot, "BoundaryFaceSlot");
  AddArray(all, hd.wetOld, "WetStateOld"), AddArray(all, hd.volumeCorrection, "VolumeCorrection");
  AddArray(all, w.clippedVolume, "ClippedVolume");
  AddArray(all, hd.u, "U"), AddArray(all, hd.v, "V"), AddArray(all, hd.eta, "SurfaceElevation");
  AddArray(all, hd.sigma, "InverseTimeScale"), AddArray(all, hd.cfl, "CFLNumber");
  // The reduction buffers are copied like any other candidate, so the pointers in after.scratch
  // and reduceTree resolve on the device.
  AddArray(all, s.reduceValues, "MinDt"), AddArray(all, s.reduceScratch, "MinDtScratch");
  AddArray(all, s.boundaryElements, "BoundaryElements"), AddArray(all, s.boundaryFaceList, "BoundaryFaceList");
  AddArray(all, s.boundaryPack, "BoundaryPack"), AddArray(all, s.boundaryPackFlags, "BoundaryPackFlags");
  AddArray(all, rs.value, "ResistanceValue");
  AddArray(all, s.sectionFaces, "SectionFaces"), AddArray(all, s.sectionPack, "SectionPack");
  for (std::size_t k = 1; k < outputs.list.size(); ++k) {
    OutputHD& out = hd.outputs.list[k];
    if (s.statistics[k].type == 5) {
      AddArray(all, out.maxDepth, "InundationMaxDepth"), AddArray(all, out.timeMaxDepth, "InundationTimeMaxDepth");
      AddArray(all, out.maxSpeed, "InundationMaxSpeed"), AddArray(all, out.timeMaxSpeed, "InundationTimeMaxSpeed");
      AddArray(all, out.duration, "InundationDuration");
    } else if (s.statistics[k].type == 6) {
      AddArray(all, out.sumP, "FluxSumP"), AddArray(all, out.sumQ, "FluxSumQ");
    }
  }
  const ForcingHD& fh = hd.forcing;
  AddArray(all, fh.wind.stress, "WindStress"), AddArray(all, fh.wind.wx, "WindDirectionX");
  AddArray(all, fh.wind.wy, "WindDirectionY"), AddArray(all, fh.wind.pressure, "AirPressure");
  AddArray(all, fh.tide.potential, "TidalPotential"), AddArray(all, fh.radiation.work, "RadiationStress");
  AddArray(all, fh.ice.concentration, "IceConcentration"), AddArray(all, fh.ice.thickness, "IceThickness");
  AddArray(all, fh.gradNbr, "ForcingGradNeighbour"), AddArray(all, fh.gradWx, "ForcingGradWx");
  AddArray(all, fh.gradWy, "ForcingGradWy"), AddArray(all, fh.precipitation.rate, "PrecipitationRate");
  AddArray(all, fh.surfaceDrag, "SurfaceDrag");
  // All four directional roughness arrays share one name.
  for (int k = 0; k < 4; ++k) AddArray(all, rs.directional[k], "DirectionalRoughness");
  AddArray(all, rs.waveHeight, "WaveHeight"), AddArray(all, rs.wavePeriod, "WavePeriod");
  AddArray(all, rs.waveDirection, "WaveDirection"), AddArray(all, rs.grainDiameter, "GrainDiameter");

  AddArray(all, hd.cosLat, "CosLat"), AddArray(all, fc.id, "FaceId");
  AddArray(all, em.horizontal.coefficient, "EddyCoefficient"), AddArray(all, em.horizontal.nu, "EddyViscosity");
  AddArray(all, em.ux, "EddyGradUX"), AddArray(all, em.uy, "EddyGradUY"), AddArray(all, em.vx, "EddyGradVX");
  AddArray(all, em.vy, "EddyGradVY"), AddArray(all, em.gradients.node1, "EddyNodeValues");
  // Node coordinates, node values and stencils are candidates only when some device gradient needs
  // them.
  if (s.deviceGradients || s.deviceEddy) {
    AddArray(all, mesh.nodes.x, "NodeX"), AddArray(all, mesh.nodes.y, "NodeY");
    AddArray(all, mesh.nodes.elemStart, "NodeElementStart"), AddArray(all, mesh.nodes.elemList, "NodeElementList");
    AddArray(all, hd.work.gradients.node1, "NodeValues");
    // The eddy stencil is skipped when it is the same object as the main one, so its arrays are
    // not listed twice; missing stencils are skipped too.
    for (const GradientStencil* st : {stencil, eddyStencil == stencil ? nullptr : eddyStencil}) {
      if (st == nullptr) continue;
      AddArray(all, st->start, "StencilStart"), AddArray(all, st->element, "StencilElement");
      AddArray(all, st->face, "StencilFace"), AddArray(all, st->numSubstitutes, "StencilSubstitutes");
      AddArray(all, st->wx, "StencilWeightX"), AddArray(all, st->wy, "StencilWeightY");
    }
    AddArray(all, em.faceBoundary, "EddyFaceTypes");
  }
  // Sub-domain runs: the elements the neighbours read and the device's pack buffers.
  if (const SubDomain* sd = ExchangeSubDomain(); sd != nullptr && s.exchange && !hd.work.exchangeElementValues) {
    s.sendElements = SentElements(*sd);
    s.numInternal = InternalElementsHD(hd);
    s.numElements = hd.numElements;
    s.packValues.assign(8 * s.sendElements.size() + 1, 0.0);
    s.packFlags.assign(s.sendElements.size() + 1, 0);
    s.compactHalo = true;
    AddArray(all, s.sendElements, "HaloSendElements"), AddArray(all, s.packValues, "HaloPackValues");
    AddArray(all, s.packFlags, "HaloPackFlags");
  }
  // The open faces' least-squares gradients (unlimited gradients on projected meshes).
  const BoundaryConditionsHD& bc = hd.boundary;
  // Open-face least-squares gradients apply only with device gradients on projected,
  // non-geographic meshes.
  if (s.deviceGradients && !hd.geographic && !bc.gradElement.empty()) {
    s.openFaceGradients = true;
    s.openGrad = OpenFaceGradientView(bc);
    AddArray(all, bc.gradElement, "OpenFaceGradElement"), AddArray(all, bc.gradStart, "OpenFaceGradStart");
    AddArray(all, bc.gradNeighbour, "OpenFaceGradNeighbour"), AddArray(all, bc.gradWx, "OpenFaceGradWx");
    AddArray(all, bc.gradWy, "OpenFaceGradWy");
  }
  // Each referenced address is erased once, so a candidate is kept at most once, and duplicate or
  // unreferenced candidates are dropped. Whatever remains in used has no named copy.
  std::set<const void*> used = ReferencedArrays(s);
  s.arrays.clear();
  for (const HostArrayGpu& a : all)
    if (used.erase(a.ptr) != 0) s.arrays.push_back(a);
  // An empty list (no faces of a kind) leaves a dangling address that nothing reads.
  for (const void* p : used)
    if (p != s.host.interior && p != s.host.boundary)
      FatalError("GPU set-up: an array of the 2-D step has no device copy");

  CreateTimingTable(s.timings, "GPU", kGpuTaskCount);
  // Timing mode 1 tracks only copies and halo exchange; any other mode names every task from 1 up
  // to kGpuTaskCount.
  if (timing == 1) {
    AddTiming(s.timings, kGpuCopyIn, "Copy data to GPU");
    AddTiming(s.timings, kGpuCopyOut, "Extract data from GPU");
    AddTiming(s.timings, kGpuHalo, "Exchange halo data");
  } else {
    const char* names[] = {"Calculate time step",           "Copy data to GPU",      "Calculate forcing/property",
                           "Calculate gradients",           "Calculate flux (part 1)",
                           "Calculate flux (part 2 and 3)", "Calculate new solution", "Correct flood and dry",
                           "Calculate (additional)",        "Check flood and dry",   "Check blow-up",
                           "Additional calculations",       "Extract data from GPU", "Exchange halo data",
                           "Total Halo information GPU"};
    for (int k = 1; k <= kGpuTaskCount; ++k) AddTiming(s.timings, k, names[k - 1]);
  }
}


// ---------------------------------------------------------------------------------------------
// The run's stepper.

namespace {

// Holds the prepared step, its runner, the peak memory in MiB and whether an error has already
// been printed.
struct RunGpuStep {
  GpuStepHostHD host;
  std::unique_ptr<GpuStepRunner> runner;
  double peakMB = 0.0;
  bool reported = false;
};
// A single object per process: it is created by StartGpuStepHD and destroyed by EndGpuStepHD.
std::unique_ptr<RunGpuStep> g_gpuStep;

}  // namespace

void StartGpuStepHD(GpuSettings& gpu, HDModule& hd, const MeshData& mesh, int timing) {
  // Returns without creating the object when the GPU is off, mode is not 2 or sigma is empty; the
  // other entry points then do nothing.
  if (!gpu.active || hd.mode != 2 || hd.sigma.empty()) return;
  g_gpuStep = std::make_unique<RunGpuStep>();
  RunGpuStep& g = *g_gpuStep;
  PrepareGpuStepHD(g.host, hd, mesh, gpu, timing);
  // The launch is configured for the larger of the face and element counts.
  if (!gpu.emulated) ApplyDecisionGpu(ConfigureLaunchGpu(gpu, std::max(mesh.faces.numFaces, hd.numElements)));
  std::int64_t need = 0;
  // need is the byte total of the arrays that survived the filtering.
  for (const HostArrayGpu& a : g.host.arrays) need += static_cast<std::int64_t>(a.bytes);
  // The emulated backend skips the memory check.
  std::int32_t status = gpu.emulated ? 0 : MemoryStatusGpu(need, gpu.properties.totalMemory);
  if (status == 0) {
    if (gpu.emulated) {
      auto emulated = std::make_unique<BackendStepRunner<EmulatedBackendGpu>>(g.host);
      // Tests of the failure path: TAVRIN_GPU_EMULATE_FAIL=N fails the N-th launch of the run.
      if (const char* n = std::getenv("TAVRIN_GPU_EMULATE_FAIL"); n != nullptr && std::atoll(n) > 0)
        emulated->backend.InjectLaunchFailure(std::atoll(n), kDeviceErrorLaunch);
      g.runner = std::move(emulated);
    } else {
      g.runner = MakeCudaStepRunner(g.host);
    }
    std::int64_t peak = 0;
    // A missing runner gives status 2.
    status = g.runner ? g.runner->CopyToDevice(peak) : 2;
    // The peak is the larger of the runner's reported peak and need, in MiB; 3145728 bytes give
    // 3.0.
    g.peakMB = static_cast<double>(peak > need ? peak : need) / (1024.0 * 1024.0);
  } else {
    g.peakMB = static_cast<double>(need) / (1024.0 * 1024.0);
  }
  const bool several = static_cast<bool>(g_exchange.maximumInt);
  // Statuses are combined by GlobalMaximum before the check, so a non-zero status anywhere in that
  // reduction stops every participant.
  status = static_cast<std::int32_t>(GlobalMaximum(static_cast<std::int64_t>(status)));
  if (status != 0) FatalError(MemoryStatusMessageGpu(status, g.peakMB, several));
  gpu.peakMemoryMB = g.peakMB;
  // Status 0 after the reduction means this process's runner existed and copied successfully, so
  // the dereference is valid here.
  hd.work.device = g.runner->Hooks();
  // Wraps the runner's advance so that a failed sub-step prints its kept message before false is
  // returned.
  hd.work.device.advance = [advance = hd.work.device.advance](double dt) {
    if (advance(dt)) return true;
    ReportGpuErrorHD();
    return false;
  };
}

void ReportGpuErrorHD() {
  RunGpuStep* g = g_gpuStep.get();
  // The message is printed at most once, and only when the runner has stored one.
  if (g == nullptr || g->reported || g->host.kept.message.empty()) return;
  PrintLine("");
  PrintLine("Error: " + g->host.kept.message);
  g->reported = true;
}

// The host out-parameter is optional and is left untouched when there is no active runner.
GpuStepRunner* ActiveGpuStepRunner(GpuStepHostHD** host) {
  if (!g_gpuStep || !g_gpuStep->runner) return nullptr;
  if (host != nullptr) *host = &g_gpuStep->host;
  return g_gpuStep->runner.get();
}

void PrintGpuTimingsHD() {
  if (g_gpuStep && !g_gpuStep->host.timings.printOrder.empty()) PrintTimingTable(g_gpuStep->host.timings);
}

void EndGpuStepHD() {
  if (!g_gpuStep) return;
  RunGpuStep& g = *g_gpuStep;
  std::int64_t toDevice = 0, toHost = 0, subSteps = 0;
  if (g.runner) g.runner->Traffic(toDevice, toHost, subSteps);
  // Averages are stored only when sub-steps ran, which avoids dividing by zero.
  if (subSteps > 0) {
    g.host.gpu->bytesToDevicePerSubStep = static_cast<double>(toDevice) / static_cast<double>(subSteps);
    g.host.gpu->bytesFromDevicePerSubStep = static_cast<double>(toHost) / static_cast<double>(subSteps);
  }
  // The module's device hooks are cleared before the runner is destroyed, so the module no longer
  // calls into a released runner.
  g.host.hd->work.device = DeviceStepHD{};
  g_gpuStep.reset();
}

#ifndef TAVRIN_CUDA_RUNTIME
// Without the CUDA runtime there is no runner, so a non-emulated start ends with status 2 and a
// fatal error.
std::unique_ptr<GpuStepRunner> MakeCudaStepRunner(GpuStepHostHD&) { return nullptr; }
#endif
