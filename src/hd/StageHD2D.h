// The loops of one 2-D step written once over a loop policy: HostLoops runs them on the CPU
// threads (SolverHD.cpp), the device policies of parallel/DeviceBackend.h launch the same bodies
// on a GPU or its emulation (parallel/GpuStepHD.h). Each loop writes only its own entries (an
// element, or a face into the face arrays), so every policy gives the same bits.
//
// A stage: the level of every element, the two-sided then the one-sided faces into the face
// arrays, then the update of each internal element from its faces in its own face order. The
// step: the two-stage midpoint rule or one stage, and the velocity filter.
#pragma once

#include <cstdint>

#include "hd/KernelsHD2D.h"
#include "hd/KernelsWetDryHD2D.h"

// CalcFluxInternalWetHD2D over faces[first..last) (a run of two-sided faces whose elements are
// all wet; first order, Roe, face_average_d 0), vectorised on the CPU (FaceRunsHD.cpp).
void CalcFluxInternalWetRunHD2D(const MeshViewHD2D& m, const StateViewHD2D& s, const OptionsHD2D& o,
                                const std::int32_t* faces, std::int32_t first, std::int32_t last,
                                const FaceArraysHD2D& out);

// The first-order face kernel of flooding and drying type 2 over faces[first..last), vectorised on
// the CPU (FaceRunsWetDryHD.cpp).
void CalcFluxInternalWetDryRunHD2D(const MeshViewHD2D& m, const StateViewHD2D& s, const OptionsHD2D& o,
                                   const std::int32_t* faces, std::int32_t first, std::int32_t last,
                                   const FaceArraysHD2D& out);

// Everything the step's loops read and write, as flat 1-based arrays of one memory space.
struct StageHD2D {
  MeshViewHD2D m;
  StateViewHD2D s;
  SolutionViewHD2D u;
  FaceArraysHD2D fa;
  BoundaryViewHD2D bv;
  OptionsHD2D o;
  const std::int32_t* interior = nullptr;  // two-sided faces touching an internal element (0-based list)
  const std::int32_t* boundary = nullptr;  // one-sided faces touching an internal element
  std::int32_t numInterior = 0, numBoundary = 0;
  std::int32_t numInternal = 0, numElements = 0;
  double* eta = nullptr;                   // the level (s.eta reads it)
  std::int32_t* active = nullptr;          // second order: the elements that take part in gradients
  double *h0 = nullptr, *p0 = nullptr, *q0 = nullptr;  // two stages: the step's starting state
  double* hStart = nullptr;                // one stage: the start depth (halo elements set here)
  // Velocity filter: the neighbour means and the element areas it weights by.
  double *filterU = nullptr, *filterV = nullptr;
  const double* filterArea = nullptr;
  double filterDepth = 0.0;                // elements at or below it carry no velocity
  double* drain = nullptr;                 // flooding and drying type 2: draining factor per element
  // Sub-domain runs: the internal elements other processes receive (0-based list, increasing),
  // flagged 1 per element in `sentMark`; the first numEdgeInterior (numEdgeBoundary) entries of
  // `interior` (`boundary`) are the faces that touch one of them.
  const std::int32_t* sent = nullptr;
  const std::uint8_t* sentMark = nullptr;
  std::int32_t numSent = 0, numEdgeInterior = 0, numEdgeBoundary = 0;
};

// The least-squares gradients of phi of the elements beside open faces (over the view's entries).
template <class Loops>
void CalcOpenFaceGradientsHD2D(const Loops& x, const OpenFaceGradientViewHD2D& v, const std::int32_t* active,
                               const double* phi, double* gx, double* gy) {
  x.For(0, v.count - 1,
        [=] TAVRIN_KERNEL_LAMBDA(std::int32_t k) { OpenFaceGradientHD2D(v, k, active, phi, gx, gy); });
}

// eta = h - d over every element (halo included: the faces read it).
template <class Loops>
void CalcLevelHD2D(const Loops& x, const StageHD2D& a) {
  double* eta = a.eta;
  const double* h = a.s.h;
  const double* d = a.s.d;
  x.For(1, a.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA { eta[e] = h[e] - d[e]; });
}

// Second order: only wet elements take part in the gradients (flooded ones hold too little water
// for a slope).
template <class Loops>
void MarkActiveHD2D(const Loops& x, const StageHD2D& a) {
  std::int32_t* active = a.active;
  const std::int32_t* wet = a.s.wet;
  x.For(1, a.numElements,
        [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA { active[e] = wet[e] == kWet ? 1 : 0; });
}

// The two-sided faces into the face arrays.
template <class Loops>
void CalcInteriorFluxesHD2D(const Loops& x, const StageHD2D& a) {
  const MeshViewHD2D m = a.m;
  const StateViewHD2D s = a.s;
  const OptionsHD2D o = a.o;
  const FaceArraysHD2D fa = a.fa;
  const std::int32_t* interior = a.interior;
  const std::int32_t numInterior = a.numInterior;
  if constexpr (Loops::kHost) {
    if (!o.second && o.solver == kRiemannRoe && o.faceAverageD == 0) {
      // First-order Roe on the CPU: runs of faces whose elements are all wet take the branch-free
      // kernel (vectorised over the run), the others the general one; each face gives the same
      // bits as the general kernel, which the devices run.
      constexpr std::int32_t kRun = 64;
      const std::int32_t* left = m.left;
      const std::int32_t* right = m.right;
      const std::int32_t* wetState = s.wet;
      x.For(0, (numInterior + kRun - 1) / kRun - 1, [=](std::int32_t c) TAVRIN_DEVICE_LAMBDA {
        const std::int32_t k0 = c * kRun, k1 = k0 + kRun < numInterior ? k0 + kRun : numInterior;
        bool allWet = true;
        for (std::int32_t k = k0; k < k1; ++k)
          allWet &= (wetState[left[interior[k]]] == kWet) & (wetState[right[interior[k]]] == kWet);
        if (allWet) {
          CalcFluxInternalWetRunHD2D(m, s, o, interior, k0, k1, fa);
        } else {
          for (std::int32_t k = k0; k < k1; ++k) CalcFluxInternalHD2D(m, s, o, interior[k], fa);
        }
      });
      return;
    }
  }
  x.For(0, numInterior - 1, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t k) TAVRIN_DEVICE_LAMBDA {
    CalcFluxInternalHD2D(m, s, o, interior[k], fa);
  });
}

// The one-sided faces (open boundaries and land walls) into the face arrays.
template <class Loops>
void CalcBoundaryFluxesHD2D(const Loops& x, const StageHD2D& a) {
  const MeshViewHD2D m = a.m;
  const StateViewHD2D s = a.s;
  const OptionsHD2D o = a.o;
  const FaceArraysHD2D fa = a.fa;
  const BoundaryViewHD2D bv = a.bv;
  const std::int32_t* boundary = a.boundary;
  x.For(0, a.numBoundary - 1, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t k) TAVRIN_DEVICE_LAMBDA {
    CalcFluxExternalHD2D(m, s, o, bv, boundary[k], fa);
  });
}

// Every internal element gathers its faces in its own face order and is updated with stage step
// tau from the step's starting state.
template <class Loops>
void CalcElementUpdateHD2D(const Loops& x, const StageHD2D& a, double tau) {
  const MeshViewHD2D m = a.m;
  const FaceArraysHD2D fa = a.fa;
  const SolutionViewHD2D u = a.u;
  const OptionsHD2D o = a.o;
  const std::int32_t* wet = a.s.wet;
  x.For(1, a.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t i) TAVRIN_DEVICE_LAMBDA {
    CalcSolutionHD2D(m, fa, wet, u, o, i, tau);
  });
}

// One stage whose halo exchange overlaps its work (sub-domain runs, not o.wetDry): the faces of
// the elements other processes receive, their updates (with the clip between two stages where
// `clip`), then post() sends them; the other faces and internal elements follow while the
// messages travel. Every face is computed once from the stage's state: a face that touches no
// sent element reads none, so updating the sent elements first changes no bits.
template <class Loops, class Post>
void CalcStageOverlappedHD2D(const Loops& x, const StageHD2D& a, double tau, bool clip, Post post) {
  StageHD2D part = a;
  part.numInterior = a.numEdgeInterior;
  part.numBoundary = a.numEdgeBoundary;
  CalcInteriorFluxesHD2D(x, part);
  CalcBoundaryFluxesHD2D(x, part);
  const MeshViewHD2D m = a.m;
  const FaceArraysHD2D fa = a.fa;
  const SolutionViewHD2D u = a.u;
  const OptionsHD2D o = a.o;
  const std::int32_t* wet = a.s.wet;
  const std::int32_t* sent = a.sent;
  const std::uint8_t* sentMark = a.sentMark;
  double* h = a.u.h;
  x.For(0, a.numSent - 1, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t k) TAVRIN_DEVICE_LAMBDA {
    CalcSolutionHD2D(m, fa, wet, u, o, sent[k], tau);
    if (clip) h[sent[k]] = PositivePartHD(h[sent[k]]);
  });
  post();
  part.interior = a.interior + a.numEdgeInterior;
  part.numInterior = a.numInterior - a.numEdgeInterior;
  part.boundary = a.boundary + a.numEdgeBoundary;
  part.numBoundary = a.numBoundary - a.numEdgeBoundary;
  CalcInteriorFluxesHD2D(x, part);
  CalcBoundaryFluxesHD2D(x, part);
  x.For(1, a.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t i) TAVRIN_DEVICE_LAMBDA {
    if (sentMark[i] != 0) return;
    CalcSolutionHD2D(m, fa, wet, u, o, i, tau);
    if (clip) h[i] = PositivePartHD(h[i]);
  });
}

// One stage of flooding and drying type 2 (o.wetDry): the two-sided faces, the one-sided faces, the
// draining factor of every element (halo elements take their owners' through
// exchange(context, drain) where it is given: runs split over processes), the fluxes limited by
// the factors, and the update of the internal elements by the stage step tau.
template <class Loops>
void CalcStageWetDryHD2D(const Loops& x, const StageHD2D& a, double tau, void (*exchange)(void*, double*),
                         void* context) {
  const MeshViewHD2D m = a.m;
  const StateViewHD2D s = a.s;
  const OptionsHD2D o = a.o;
  const FaceArraysHD2D fa = a.fa;
  const BoundaryViewHD2D bv = a.bv;
  const SolutionViewHD2D u = a.u;
  const std::int32_t* interior = a.interior;
  const std::int32_t* boundary = a.boundary;
  const std::int32_t ni = a.numInterior, nb = a.numBoundary;
  double* drain = a.drain;
  bool runs = false;
  if constexpr (Loops::kHost) {
    if (!o.second) {
      // First order on the CPU: runs of 64 faces through the vectorised kernel (the same bits).
      constexpr std::int32_t kRun = 64;
      x.For(0, (ni + kRun - 1) / kRun - 1, [=](std::int32_t c) TAVRIN_DEVICE_LAMBDA {
        CalcFluxInternalWetDryRunHD2D(m, s, o, interior, c * kRun, c * kRun + kRun < ni ? c * kRun + kRun : ni, fa);
      });
      runs = true;
    }
  }
  if (!runs) {
    if (o.second)
      x.For(0, ni - 1, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t k) TAVRIN_DEVICE_LAMBDA {
        CalcFluxInternalWetDryHD2D(m, s, o, interior[k], fa);
      });
    else
      x.For(0, ni - 1, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t k) TAVRIN_DEVICE_LAMBDA {
        CalcFluxInternalWetDryFirstHD2D(m, s, o, interior[k], fa);
      });
  }
  x.For(0, nb - 1, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t k) TAVRIN_DEVICE_LAMBDA {
    CalcFluxExternalWetDryHD2D(m, s, o, bv, boundary[k], fa);
  });
  // The faces are limited only where some element drains (most steps of a wet domain: none); a
  // factor of 1 leaves a face's bits as they are, so the devices limit every face.
  bool draining = true;
  if constexpr (Loops::kHost) {
    draining = SumOver(1, a.numElements, [=](std::int32_t i) {
                 drain[i] = CalcDrainingFactorHD2D(m, fa, u, i, tau);
                 return drain[i] < 1.0 ? 1.0 : 0.0;
               }) > 0.0;
  } else {
    x.For(1, a.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t i) TAVRIN_DEVICE_LAMBDA {
      drain[i] = CalcDrainingFactorHD2D(m, fa, u, i, tau);
    });
  }
  // Halo elements see only the faces of this sub-domain: their owners' factors replace them.
  if (exchange != nullptr) {
    exchange(context, drain);
    draining = true;
  }
  if (draining) {
    x.For(0, ni - 1, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t k) TAVRIN_DEVICE_LAMBDA {
      ScaleFaceWetDryHD2D(m, drain, interior[k], fa);
    });
    x.For(0, nb - 1, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t k) TAVRIN_DEVICE_LAMBDA {
      ScaleFaceWetDryHD2D(m, drain, boundary[k], fa);
    });
  }
  x.For(1, a.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t i) TAVRIN_DEVICE_LAMBDA {
    CalcSolutionWetDryHD2D(m, fa, u, o, i, tau);
  });
}

// Two stages: the state at the start of the step, which both stages update from.
template <class Loops>
void SaveStepStartHD2D(const Loops& x, const StageHD2D& a) {
  const double* h = a.u.h;
  const double* p = a.u.p;
  const double* q = a.u.q;
  double* h0 = a.h0;
  double* p0 = a.p0;
  double* q0 = a.q0;
  x.For(1, a.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA {
    h0[e] = h[e];
    p0[e] = p[e];
    q0[e] = q[e];
  });
}

// One stage in sub-domains: the kernels record the start depth of internal elements; halo
// elements get theirs here, for the modules that read the face-flux view (their depth at the cut).
template <class Loops>
void RecordHaloStartHD2D(const Loops& x, const StageHD2D& a) {
  const double* h = a.u.h;
  double* hs = a.hStart;
  x.For(a.numInternal + 1, a.numElements,
        [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA { hs[e] = h[e]; });
}

// Between the two stages: no negative depth enters the second one.
template <class Loops>
void ClipStageDepthHD2D(const Loops& x, const StageHD2D& a) {
  double* h = a.u.h;
  x.For(1, a.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) TAVRIN_DEVICE_LAMBDA { h[e] = PositivePartHD(h[e]); });
}

// Velocity filter with coefficient c: the velocities of elements that carry one move towards the
// area-weighted mean over the element and its neighbours that carry one (means from the velocities
// before filtering); the fluxes follow from the new velocities.
template <class Loops>
void CalcVelocityFilterHD2D(const Loops& x, const StageHD2D& a, double c) {
  double* um = a.filterU;
  double* vm = a.filterV;
  const std::int32_t* wet = a.s.wet;
  const double* h = a.u.h;
  const double* p = a.u.p;
  const double* q = a.u.q;
  const double* area = a.filterArea;
  const std::int32_t* faceStart = a.m.elementFaceStart;
  const std::int32_t* faceList = a.m.elementFaceList;
  const std::int32_t* left = a.m.left;
  const std::int32_t* right = a.m.right;
  const double massDepth = a.filterDepth;
  x.For(1, a.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t i) TAVRIN_DEVICE_LAMBDA {
    um[i] = vm[i] = 0.0;
    if (!HasVelocityHD(wet[i], h[i], massDepth)) return;
    double sa = area[i], su = area[i] * p[i] / h[i], sv = area[i] * q[i] / h[i];
    for (std::int32_t k = faceStart[i]; k < faceStart[i + 1]; ++k) {
      const std::int32_t f = faceList[k];
      const std::int32_t j = left[f] == i ? right[f] : left[f];
      if (j <= 0 || !HasVelocityHD(wet[j], h[j], massDepth)) continue;
      sa += area[j];
      su += area[j] * p[j] / h[j];
      sv += area[j] * q[j] / h[j];
    }
    um[i] = su / sa;
    vm[i] = sv / sa;
  });
  double* pw = a.u.p;
  double* qw = a.u.q;
  x.For(1, a.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t i) TAVRIN_DEVICE_LAMBDA {
    if (!HasVelocityHD(wet[i], h[i], massDepth)) return;
    const double uf = (1.0 - c) * pw[i] / h[i] + c * um[i];
    const double vf = (1.0 - c) * qw[i] / h[i] + c * vm[i];
    pw[i] = h[i] * uf;
    qw[i] = h[i] * vf;
  });
}

// The stages of one step of length dt, one stage or the two-stage midpoint rule, then the velocity
// filter. `r` does the work in its memory space: SaveStepStart, RecordHaloStart,
// StageExchanged(tau, clip) (one stage of faces and updates, the depth clipped where `clip`, and
// the halo's new state from its owners, which a runner may overlap with the stage's work) and
// Filter.
template <class Runner>
void RunStagesHD2D(Runner& r, int stages, bool recordHaloStart, bool filter, double dt) {
  if (stages == 2) r.SaveStepStart();
  else if (recordHaloStart) r.RecordHaloStart();
  for (int stage = 1; stage <= stages; ++stage) {
    const double tau = stages == 2 && stage == 1 ? 0.5 * dt : dt;
    r.StageExchanged(tau, stage < stages);
  }
  if (filter) r.Filter();
}
