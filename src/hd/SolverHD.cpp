#include "hd/SolverHD.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/Termination.h"
#include "hd/FloodDry.h"
#include "hd/HDModule.h"
#include "hd/PhysicalConstants.h"
#include "hd/Riemann.h"
#include "mesh/MeshData.h"
#include "mesh/MeshGeometry.h"
#include "platform/Device.h"
#include "platform/ExchangeHooks.h"

#include <omp.h>

namespace {

// CFL length scale of element e in metres on a "LONG/LAT" mesh (node coordinates in radians), by
// the mesh's own rule (ElementLengthScale) over the edges of its shape: east-west spans scaled by
// R cos(latitude) of the element, north-south spans by R, the area by R cos(latitude) R.
double MetricLengthScale(const MeshData& mesh, std::int32_t e, double radius, double cosLat) {
  const ElementTable& el = mesh.elements;
  const ShapeData& s = g_shapes.shapes[el.shape[e] - 1];
  double shortest = 0.0, perimeter = 0.0;
  for (std::int32_t k = 1; k <= s.numEdges; ++k) {
    const std::int32_t a = el.Node(e, s.EdgeNode(k, 1)), b = el.Node(e, s.EdgeNode(k, 2));
    const double dl = WrapNear(mesh.nodes.x[b], mesh.nodes.x[a]) - mesh.nodes.x[a];
    const double length = radius * std::hypot(cosLat * dl, mesh.nodes.y[b] - mesh.nodes.y[a]);
    if (k == 1 || length < shortest) shortest = length;
    perimeter += length;
  }
  return ElementLengthScale(shortest, radius * cosLat * radius * el.area[e], perimeter);
}

// "LONG/LAT" meshes: the metric geometry of the kernels, once. A face of radian length l with
// the radian unit normal (nx, ny) has, at the mean cos(latitude) c of its elements, the metric
// normal x length R l (nx, c ny): its length in metres is R l |(nx, c ny)| and its unit normal
// (nx, c ny) / |(nx, c ny)|. An element's area is R cos(latitude) R A. The fluxes through these
// faces are in m3/s and the update divides by areas in m2, so the kernels never see the radius.
void BuildMetricGeometryHD(HDModule& hd, const MeshData& mesh) {
  SolverWorkHD& w = hd.work;
  for (auto* a : {&w.metricFaceLength, &w.metricNx, &w.metricNy, &w.metricArea, &w.metricLength}) a->clear();
  if (!hd.geographic) return;
  const std::int32_t ne = mesh.elements.numElements, nf = mesh.faces.numFaces;
  const double radius = EarthRadius();
  const double* cosLat = hd.cosLat.data();
  w.metricArea.assign(ne + 1, 0.0);
  w.metricLength.assign(ne + 1, 0.0);
  for (std::int32_t e = 1; e <= ne; ++e) {
    w.metricArea[e] = radius * cosLat[e] * radius * mesh.elements.area[e];
    w.metricLength[e] = MetricLengthScale(mesh, e, radius, cosLat[e]);
  }
  const FaceTable& fc = mesh.faces;
  for (auto* a : {&w.metricFaceLength, &w.metricNx, &w.metricNy}) a->assign(nf + 1, 0.0);
  for (std::int32_t f = 1; f <= nf; ++f) {
    const std::int32_t L = fc.left[f], R = fc.right[f];
    const double cf = R > 0 ? 0.5 * (cosLat[L] + cosLat[R]) : cosLat[L];
    const double nx = fc.nx[f], ny = fc.ny[f] * cf;
    const double n = std::hypot(nx, ny);
    w.metricFaceLength[f] = radius * fc.length[f] * n;
    w.metricNx[f] = n > 0.0 ? nx / n : 0.0;
    w.metricNy[f] = n > 0.0 ? ny / n : 0.0;
  }
}

// The arrays the views point into; a change means an array was reallocated.
void ViewKey(const HDModule& hd, const MeshData& mesh, const void* key[8]) {
  key[0] = hd.h.data();
  key[1] = hd.p.data();
  key[2] = hd.q.data();
  key[3] = hd.wet.data();
  key[4] = hd.d.data();
  key[5] = mesh.faces.left.data();
  key[6] = mesh.elements.area.data();
  key[7] = hd.boundary.faces.data();
}

OptionsHD2D StageOptions(const HDModule& hd) {
  const SolutionMethodHD& sm = hd.solution;
  OptionsHD2D o;
  o.faceValueLimiter = sm.faceValueLimiter;
  o.faceAverageD = sm.faceAverageD;
  o.landCondition = sm.landCondition;
  o.solver = static_cast<RiemannSolverHD>(sm.riemannSolver);
  o.entropyFix = sm.entropyFix;
  o.second = sm.spaceOrder >= 2;
  o.preserveDU = sm.preserveDU != 0;
  o.faceLimitDry = sm.faceLimitDry != 0;
  o.ramp = hd.floodDry.type == 1;
  o.implicit2 = sm.bedResistanceDiscretization == 2;
  o.hEps = hd.floodDry.type > 0 ? hd.floodDry.massDepth : 0.0;
  o.wetDry = hd.floodDry.type == 2;
  o.filmDepth = hd.floodDry.dryingDepth;
  o.metric = !hd.geographic;
  return o;
}

// The flat views of the kernels over the mesh, the state, the forcing and the face arrays.
void BuildViewsHD(HDModule& hd, const MeshData& mesh) {
  SolverWorkHD& w = hd.work;
  const ElementTable& el = mesh.elements;
  const FaceTable& fc = mesh.faces;
  const bool second = hd.solution.spaceOrder >= 2;
  const bool twoStage = !w.h0.empty();
  w.meshView = MeshViewHD2D{
      .left = fc.left.data(),
      .right = fc.right.data(),
      .faceNodeStart = fc.nodeStart.data(),
      .faceNodeList = fc.nodeList.data(),
      .length = w.metricFaceLength.empty() ? fc.length.data() : w.metricFaceLength.data(),
      .nx = w.metricNx.empty() ? fc.nx.data() : w.metricNx.data(),
      .ny = w.metricNy.empty() ? fc.ny.data() : w.metricNy.data(),
      .faceXc = fc.xc.data(),
      .faceYc = fc.yc.data(),
      .faceXr = fc.xr.data(),
      .faceYr = fc.yr.data(),
      .elementFaceStart = el.faceStart.data(),
      .elementFaceList = el.faceList.data(),
      .xc = el.xc.data(),
      .yc = el.yc.data(),
      .lengthScale = TimeStepLengthsHD(hd, mesh),
      .area = VolumeAreasHD(hd, mesh),
      .nodeZ = mesh.nodes.z.data(),
  };
  w.stateView = StateViewHD2D{
      .wet = hd.wet.data(),
      .h = hd.h.data(),
      .d = hd.d.data(),
      .p = hd.p.data(),
      .q = hd.q.data(),
      .eta = w.eta.data(),
      .gxEta = second ? w.gxEta.data() : nullptr,
      .gyEta = second ? w.gyEta.data() : nullptr,
      .gxD = second ? w.gxD.data() : nullptr,
      .gyD = second ? w.gyD.data() : nullptr,
      .gxP = second ? w.gxP.data() : nullptr,
      .gyP = second ? w.gyP.data() : nullptr,
      .gxQ = second ? w.gxQ.data() : nullptr,
      .gyQ = second ? w.gyQ.data() : nullptr,
  };
  w.solutionView = SolutionViewHD2D{
      .h0 = twoStage ? w.h0.data() : hd.h.data(),
      .p0 = twoStage ? w.p0.data() : hd.p.data(),
      .q0 = twoStage ? w.q0.data() : hd.q.data(),
      .drag = w.drag.data(),
      .coriolis = w.coriolis.data(),
      .curvature = w.curvature.data(),
      .forceX = w.forceX.data(),
      .forceY = w.forceY.data(),
      .massSource = w.massSource.data(),
      .h = hd.h.data(),
      .p = hd.p.data(),
      .q = hd.q.data(),
      .hStart = twoStage ? nullptr : w.hStart.data(),
  };
  w.faceView = FaceArraysHD2D{
      .mass = w.faceMass.data(),
      .pL = w.facePL.data(),
      .qL = w.faceQL.data(),
      .pR = w.facePR.data(),
      .qR = w.faceQR.data(),
  };
  w.boundaryView = BoundaryViewHD2D{
      .faceSlot = hd.boundary.any ? hd.boundary.faceSlot.data() : nullptr,
      .faces = hd.boundary.faces.data(),
  };
  w.options = StageOptions(hd);
  ViewKey(hd, mesh, w.viewKey);
}

// Rebuilds the views where an array they point into was reallocated since they were built.
void CurrentViewsHD(HDModule& hd, const MeshData& mesh) {
  const void* key[8];
  ViewKey(hd, mesh, key);
  for (int k = 0; k < 8; ++k)
    if (key[k] != hd.work.viewKey[k]) {
      BuildViewsHD(hd, mesh);
      return;
    }
  hd.work.options = StageOptions(hd);
}

// The faces that touch one of the elements 1..numInternal: two-sided faces (closed ones carry
// nothing and are left out) and one-sided faces. In sub-domain runs the faces of the elements
// other processes receive come first (each list otherwise in increasing face order).
void BuildFaceListsHD(SolverWorkHD& w, const MeshData& mesh) {
  const FaceTable& fc = mesh.faces;
  const std::int32_t ni = w.numInternal;
  w.sentElements = SentElements();
  w.sentMark.assign(w.sentElements.empty() ? 0 : static_cast<std::size_t>(w.numElements) + 1, 0);
  for (const std::int32_t e : w.sentElements) w.sentMark[static_cast<std::size_t>(e)] = 1;
  const auto sent = [&](std::int32_t e) { return !w.sentMark.empty() && e >= 1 && e <= ni && w.sentMark[e] != 0; };
  w.interiorFaces.clear();
  w.boundaryFaces.clear();
  std::vector<std::int32_t> innerInterior, innerBoundary;
  for (std::int32_t f = 1; f <= fc.numFaces; ++f) {
    const std::int32_t L = fc.left[f], R = fc.right[f];
    const bool touches = (L >= 1 && L <= ni) || (R >= 1 && R <= ni);
    if (!touches) continue;
    const bool edge = sent(L) || sent(R);
    if (R <= 0) (edge ? w.boundaryFaces : innerBoundary).push_back(f);
    else if (fc.id[f] >= 1) (edge ? w.interiorFaces : innerInterior).push_back(f);
  }
  w.numEdgeInterior = static_cast<std::int32_t>(w.interiorFaces.size());
  w.numEdgeBoundary = static_cast<std::int32_t>(w.boundaryFaces.size());
  w.interiorFaces.insert(w.interiorFaces.end(), innerInterior.begin(), innerInterior.end());
  w.boundaryFaces.insert(w.boundaryFaces.end(), innerBoundary.begin(), innerBoundary.end());
}

}  // namespace

void SetupSolverHD(HDModule& hd, MeshData& mesh) {
  SolverWorkHD& w = hd.work;
  const std::int32_t ne = mesh.elements.numElements, nf = mesh.faces.numFaces;
  w.numElements = ne;
  w.numFaces = nf;
  // A sub-domain computes its internal elements; the halo elements after them take their
  // owners' values at the exchange points.
  w.numInternal = mesh.elements.numInternal > 0 ? mesh.elements.numInternal : ne;
  try {
    for (auto* a : {&w.eta, &w.drag, &w.coriolis, &w.curvature, &w.forceX, &w.forceY, &w.massSource, &w.hStart,
                    &w.clippedVolume})
      a->assign(ne + 1, 0.0);
    const PrecipitationSettings& rain = hd.forcing.precipitation;
    w.massSources = rain.precipitationType != 0 || rain.evaporationType != 0;
    // The step's starting state is the stage's own with one stage.
    for (auto* a : {&w.h0, &w.p0, &w.q0}) {
      a->clear();
      if (hd.solution.timeOrder == 2) a->assign(ne + 1, 0.0);
    }
    w.faceMass.assign(nf + 1, 0.0);
    w.drain.assign(hd.floodDry.type == 2 ? ne + 1 : 0, 1.0);
    for (auto* a : {&w.facePL, &w.faceQL, &w.facePR, &w.faceQR}) a->assign(nf + 1, 0.0);
    BuildMetricGeometryHD(hd, mesh);
    if (hd.solution.spaceOrder >= 2) {
      for (auto* a : {&w.gxEta, &w.gyEta, &w.gxD, &w.gyD, &w.gxP, &w.gyP, &w.gxQ, &w.gyQ}) a->assign(ne + 1, 0.0);
      // The gradient codes are checked and the stencil and work arrays built here, once; the
      // stage only reads them.
      try {
        if (mesh.faces.xr.empty()) CalcReconstructionPoints(mesh);  // the face points second order reads
        PrepareGradient(mesh, hd.solution.gradientMethod, hd.solution.gradientLimiter,
                        hd.solution.boundaryCorrection, w.gradients);
      } catch (const MeshError& err) {
        FatalError(err.what());
      }
      w.active.assign(ne + 1, 0);
      if (hd.solution.filterType >= 1) {
        w.filterU.assign(ne + 1, 0.0);
        w.filterV.assign(ne + 1, 0.0);
      }
    }
    BuildFaceListsHD(w, mesh);
  } catch (const std::bad_alloc&) {
    FatalError("SetupSolverHD: Out of memory");
  }
  BuildViewsHD(hd, mesh);
}

std::int32_t InternalElementsHD(const HDModule& hd) {
  return hd.work.numInternal > 0 ? hd.work.numInternal : hd.numElements;
}

FaceMetricHD FaceMetricsHD(const HDModule& hd, const MeshData& mesh) {
  const SolverWorkHD& w = hd.work;
  if (w.metricFaceLength.empty()) return FaceMetricHD{mesh.faces.length.data(), mesh.faces.nx.data(), mesh.faces.ny.data()};
  return FaceMetricHD{w.metricFaceLength.data(), w.metricNx.data(), w.metricNy.data()};
}

const double* TimeStepLengthsHD(const HDModule& hd, const MeshData& mesh) {
  return hd.work.metricLength.empty() ? mesh.elements.lengthScale.data() : hd.work.metricLength.data();
}

const double* VolumeAreasHD(const HDModule& hd, const MeshData& mesh) {
  return hd.work.metricArea.empty() ? mesh.elements.area.data() : hd.work.metricArea.data();
}

double TotalVolumeHD(const HDModule& hd, const MeshData& mesh) {
  const double* area = VolumeAreasHD(hd, mesh);
  const double* h = hd.h.data();
  return SumOver(1, InternalElementsHD(hd), [=](std::int32_t e) { return h[e] * area[e]; });
}

FaceFluxViewHD FaceFluxesHD(const HDModule& hd, const MeshData& mesh) {
  const SolverWorkHD& w = hd.work;
  return FaceFluxViewHD{
      .numElements = InternalElementsHD(hd),
      .numFaces = w.numFaces,
      .faceFlux = w.faceMass.data(),
      .hStart = w.h0.empty() ? w.hStart.data() : w.h0.data(),
      .hEnd = hd.h.data(),
      .wet = hd.wet.data(),
      .area = VolumeAreasHD(hd, mesh),
      .massSource = w.massSources ? w.massSource.data() : nullptr,
      .clipped = hd.floodDry.type > 0 || hd.decoupling.reading ? w.clippedVolume.data() : nullptr,
      .dt = w.subStep,
  };
}

double RecordClippedVolumesHD(HDModule& hd, const MeshData& mesh) {
  SolverWorkHD& w = hd.work;
  const std::int32_t ni = InternalElementsHD(hd);
  if (w.clippedVolume.size() < static_cast<std::size_t>(ni) + 1) return 0.0;
  const double* correction = hd.volumeCorrection.data();
  double* clipped = w.clippedVolume.data();
  // "LONG/LAT": the corrections are h x radian area; rescaled to the metric areas (m3).
  const double* metric = w.metricArea.empty() ? nullptr : w.metricArea.data();
  const double* area = mesh.elements.area.data();
  ForEach(1, ni, [=](std::int32_t e) { clipped[e] = ClippedVolumeHD(correction, metric, area, e); });
  return SumClippedVolumesHD(hd);
}

double SumClippedVolumesHD(const HDModule& hd) {
  const SolverWorkHD& w = hd.work;
  const std::int32_t ni = InternalElementsHD(hd);
  if (w.clippedVolume.size() < static_cast<std::size_t>(ni) + 1) return 0.0;
  const double* clipped = w.clippedVolume.data();
  return SumOver(1, ni, [=](std::int32_t e) { return clipped[e]; });
}

StageHD2D StageArraysHD(HDModule& hd, const MeshData& mesh) {
  SolverWorkHD& w = hd.work;
  CurrentViewsHD(hd, mesh);
  StageHD2D a;
  a.m = w.meshView;
  a.s = w.stateView;
  a.u = w.solutionView;
  a.fa = w.faceView;
  a.bv = w.boundaryView;
  a.o = w.options;
  a.interior = w.interiorFaces.data();
  a.boundary = w.boundaryFaces.data();
  a.numInterior = static_cast<std::int32_t>(w.interiorFaces.size());
  a.numBoundary = static_cast<std::int32_t>(w.boundaryFaces.size());
  a.numInternal = InternalElementsHD(hd);
  a.numElements = hd.numElements;
  a.eta = w.eta.data();
  a.active = w.active.empty() ? nullptr : w.active.data();
  a.h0 = w.h0.empty() ? nullptr : w.h0.data();
  a.p0 = w.p0.empty() ? nullptr : w.p0.data();
  a.q0 = w.q0.empty() ? nullptr : w.q0.data();
  a.hStart = w.hStart.empty() ? nullptr : w.hStart.data();
  a.filterU = w.filterU.empty() ? nullptr : w.filterU.data();
  a.filterV = w.filterV.empty() ? nullptr : w.filterV.data();
  a.filterArea = mesh.elements.area.data();
  a.filterDepth = hd.floodDry.type > 0 ? hd.floodDry.massDepth : 0.0;
  a.drain = w.drain.empty() ? nullptr : w.drain.data();
  a.sent = w.sentElements.data();
  a.sentMark = w.sentMark.empty() ? nullptr : w.sentMark.data();
  a.numSent = static_cast<std::int32_t>(w.sentElements.size());
  a.numEdgeInterior = w.numEdgeInterior;
  a.numEdgeBoundary = w.numEdgeBoundary;
  return a;
}

void CalcGradientsHD(HDModule& hd, const MeshData& mesh) {
  SolverWorkHD& w = hd.work;
  const SolutionMethodHD& sm = hd.solution;
  const std::int32_t* active = w.active.data();
  // Stencil and work arrays were prepared by SetupSolverHD; the calls only read the mesh.
  const std::int32_t gm = sm.gradientMethod, lim = sm.gradientLimiter, bc = sm.boundaryCorrection;
  CalcGradientScalar2D(mesh, gm, lim, bc, active, nullptr, w.eta.data(), w.gxEta.data(), w.gyEta.data(), w.gradients);
  CalcGradientScalar2D(mesh, gm, lim, bc, active, nullptr, hd.d.data(), w.gxD.data(), w.gyD.data(), w.gradients);
  CalcGradientScalar2D(mesh, gm, lim, bc, active, nullptr, hd.p.data(), w.gxP.data(), w.gyP.data(), w.gradients);
  CalcGradientScalar2D(mesh, gm, lim, bc, active, nullptr, hd.q.data(), w.gxQ.data(), w.gyQ.data(), w.gradients);
  if (lim == 0 && !hd.geographic) {
    const BoundaryConditionsHD& b = hd.boundary;
    OpenFaceGradientsHD(b, active, w.eta.data(), w.gxEta.data(), w.gyEta.data());
    OpenFaceGradientsHD(b, active, hd.d.data(), w.gxD.data(), w.gyD.data());
    OpenFaceGradientsHD(b, active, hd.p.data(), w.gxP.data(), w.gyP.data());
    OpenFaceGradientsHD(b, active, hd.q.data(), w.gxQ.data(), w.gyQ.data());
  }
  ExchangeGradientsHD(hd);
}

void ExchangeGradientsHD(HDModule& hd) {
  // A halo element lacks part of its stencil: its limited gradients come from its owner.
  SolverWorkHD& w = hd.work;
  ExchangeElementHalo({w.gxEta.data(), w.gyEta.data(), w.gxD.data(), w.gyD.data(), w.gxP.data(), w.gyP.data(),
                       w.gxQ.data(), w.gyQ.data()});
}

void ExchangeDrainHD(void* work, double* drain) {
  SolverWorkHD& w = *static_cast<SolverWorkHD*>(work);
  if (w.exchangeElementValues) w.exchangeElementValues(drain);
  else ExchangeElementHalo(drain);
}

namespace {

// The level and, at second order, the gradients the stage's faces read.
void PrepareStageHD(HDModule& hd, const MeshData& mesh, const StageHD2D& a) {
  const HostLoops x;
  // The level of every element the faces read (halo elements included).
  CalcLevelHD2D(x, a);
  if (a.o.second) {
    MarkActiveHD2D(x, a);
    CalcGradientsHD(hd, mesh);
  }
}

}  // namespace

void CalcDerivativeSW2D(HDModule& hd, const MeshData& mesh, double tau) {
  SolverWorkHD& w = hd.work;
  const StageHD2D a = StageArraysHD(hd, mesh);
  const HostLoops x;
  PrepareStageHD(hd, mesh, a);
  const double t0 = omp_get_wtime();
  if (a.o.wetDry) {
    // Sub-domain runs: the draining factors of halo elements come from their owners.
    const bool split = static_cast<bool>(w.exchangeElementValues) || static_cast<bool>(g_exchange.elements);
    CalcStageWetDryHD2D(x, a, tau, split ? ExchangeDrainHD : nullptr, &w);
    w.faceSeconds += omp_get_wtime() - t0;
    return;
  }
  CalcInteriorFluxesHD2D(x, a);
  CalcBoundaryFluxesHD2D(x, a);
  const double t1 = omp_get_wtime();
  CalcElementUpdateHD2D(x, a, tau);
  w.faceSeconds += t1 - t0;
  w.updateSeconds += omp_get_wtime() - t1;
}

namespace {

// The step's stages on the CPU threads.
struct HostStagesHD {
  HDModule& hd;
  const MeshData& mesh;
  void SaveStepStart() { SaveStepStartHD2D(HostLoops{}, StageArraysHD(hd, mesh)); }
  void RecordHaloStart() { RecordHaloStartHD2D(HostLoops{}, StageArraysHD(hd, mesh)); }
  void Stage(double tau) { CalcDerivativeSW2D(hd, mesh, tau); }
  void ClipDepth() { ClipStageDepthHD2D(HostLoops{}, StageArraysHD(hd, mesh)); }
  void Exchange() { ExchangeStateHD(hd); }
  // Sub-domain runs send the elements their neighbours receive as soon as those are updated and
  // compute the rest while the messages travel.
  void StageExchanged(double tau, bool clip) {
    const StageHD2D a = StageArraysHD(hd, mesh);
    if (a.numSent == 0 || a.o.wetDry || hd.work.exchangeElementValues) {
      Stage(tau);
      if (clip) ClipDepth();
      Exchange();
      return;
    }
    PrepareStageHD(hd, mesh, a);
    const double t0 = omp_get_wtime();
    CalcStageOverlappedHD2D(HostLoops{}, a, tau, clip,
                            [&] { BeginElementHalo(hd.wet.data(), {hd.h.data(), hd.p.data(), hd.q.data()}); });
    hd.work.faceSeconds += omp_get_wtime() - t0;
    FinishElementHalo();
  }
  void Filter() { CalcVelocityFilter2D(hd, mesh, hd.solution.filterCoefficient); }
};

}  // namespace

bool RecordsHaloStartHD(const HDModule& hd) { return g_exchange.elements && !hd.work.hStart.empty(); }

void AdvanceStagesHD(HDModule& hd, const MeshData& mesh, double dt) {
  SolverWorkHD& w = hd.work;
  const int stages = hd.solution.timeOrder == 2 ? 2 : 1;
  w.subStep = dt;
  if (stages == 2 && w.h0.size() < static_cast<std::size_t>(hd.numElements) + 1)
    FatalError("AdvanceStagesHD: solver not set up for two stages");
  HostStagesHD r{hd, mesh};
  RunStagesHD2D(r, stages, RecordsHaloStartHD(hd), hd.solution.spaceOrder >= 2 && hd.solution.filterType >= 1, dt);
}

void CalcVelocityFilter2D(HDModule& hd, const MeshData& mesh, double c) {
  // Means from the velocities before filtering (arrays sized at set-up where the filter is on).
  SolverWorkHD& w = hd.work;
  if (w.filterU.size() < static_cast<std::size_t>(hd.numElements) + 1) {
    w.filterU.assign(hd.numElements + 1, 0.0);
    w.filterV.assign(hd.numElements + 1, 0.0);
  }
  const StageHD2D a = StageArraysHD(hd, mesh);
  CalcVelocityFilterHD2D(HostLoops{}, a, c);
  ExchangeElementHalo({hd.p.data(), hd.q.data()});
}

void ExchangeStateHD(HDModule& hd) {
  if (!g_exchange.elements) return;
  ExchangeElementHalo(hd.wet.data(), {hd.h.data(), hd.p.data(), hd.q.data()});
}
