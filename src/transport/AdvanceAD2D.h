// The passes of one hydrodynamic sub-step of the advection-dispersion core written once over a
// loop policy, as hd/StageHD2D.h writes the flow's stages: the sub-step count, the one-pass
// first-order update with its guess and undo, the stages of schemes 1 to 3, the second order's
// gradients and face values, dispersion, decay, limits and concentrations. The CPU runs them
// with HostLoopsAD (ADSolver.cpp) over the solver's own arrays; the GPU host driver
// (parallel/GpuStepAD.h) with its device policy over the device's copies, so both give the same
// bits.
//
// A loop policy `x` offers:
//   x.For(first, last, body)                         body(i) for i = first .. last
//   x.Worst(first, last, init, body, keep, rateOf)   the largest rate: body(e, acc) folds element
//                                                    e into an accumulator of init's type, keep
//                                                    folds two, rateOf gives its WorstAD
//   x.ExchangeHalo(array, perElement)                halo values from their owners (sub-domains)
//   x.Gradients(a, flow)                             the gradients of a.c into a.gx, a.gy
//   x.Upload(dst, src, n)                            n small host values into an array the loops
//                                                    read (nothing to do on the CPU)
//   x.BoundaryValues(a, src)                         the given boundary values (not the return
//                                                    boundaries' kept ones) from the host
//   x.Read(array, i)                                 one value on the host
//   x.WorstElement(worst)                            the element of the last Worst's rate
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "hd/SolverHD.h"
#include "platform/Device.h"
#include "transport/ADSolver.h"
#include "transport/KernelsAD2D.h"

inline constexpr double kOpenLimitAD = 1e30;  // component limits that clip nothing

// Stage coefficients: m = a m0 + (1 - a) m + beta tau dm/dt; the stage's input represents
// time fraction thetaIn of the sub-step and its result thetaOut; weight is the share of the
// stage's derivative in the sub-step's result (for the budget).
struct StageAD {
  double a, beta, thetaIn, thetaOut, weight;
};
inline constexpr StageAD kScheme1AD[] = {{1.0, 1.0, 0.0, 1.0, 1.0}};
inline constexpr StageAD kScheme2AD[] = {{1.0, 0.5, 0.0, 0.5, 0.0}, {1.0, 1.0, 0.5, 1.0, 1.0}};
// Three-stage strong-stability-preserving scheme (Shu and Osher 1988).
inline constexpr StageAD kScheme3AD[] = {{1.0, 1.0, 0.0, 1.0, 1.0 / 6.0},
                                         {0.75, 0.25, 1.0, 0.5, 1.0 / 6.0},
                                         {1.0 / 3.0, 2.0 / 3.0, 0.5, 1.0, 2.0 / 3.0}};

// The element with the largest emptying rate.
struct WorstAD {
  double rate;
  std::int32_t e;
};
TAVRIN_DEVICE void KeepWorstAD(WorstAD& total, const WorstAD& part) {
  if (part.rate > total.rate) total = part;
}
struct KeepWorstOpAD {
  TAVRIN_DEVICE void operator()(WorstAD& total, const WorstAD& part) const { KeepWorstAD(total, part); }
};
struct RateOfWorstAD {
  TAVRIN_DEVICE WorstAD operator()(const WorstAD& w) const { return w; }
};

// The largest outflow over volume of a pass, kept as the pair (no division per element).
struct WorstPairAD {
  double out, volume;
  std::int32_t e;
};
TAVRIN_DEVICE void KeepWorstPairAD(WorstPairAD& total, const WorstPairAD& part) {
  if (part.out * total.volume > total.out * part.volume) total = part;
}
struct KeepWorstPairOpAD {
  TAVRIN_DEVICE void operator()(WorstPairAD& total, const WorstPairAD& part) const { KeepWorstPairAD(total, part); }
};
struct RateOfPairAD {
  TAVRIN_DEVICE WorstAD operator()(const WorstPairAD& w) const {
    return WorstAD{w.e > 0 ? w.out / w.volume : 0.0, w.e};
  }
};

TAVRIN_DEVICE double InflowAD(const FaceFluxViewHD& flow, std::int32_t e) {
  double rate = flow.massSource != nullptr ? flow.massSource[e] : 0.0;
  // (Most elements clip nothing: no division for them.)
  if (flow.clipped != nullptr && flow.clipped[e] != 0.0 && flow.dt > 0.0) rate += flow.clipped[e] / (flow.area[e] * flow.dt);
  return rate;
}

// The solver's arrays as the passes read and write them: the host's (HostArraysAD) or a
// device's copies. The passes swap the buffer pairs (c, cNext) and (m, m0) here.
struct ArraysAD {
  double *m = nullptr, *m0 = nullptr, *c = nullptr, *cNext = nullptr, *dmdt = nullptr;
  double *gx = nullptr, *gy = nullptr;           // second order
  const double* disp = nullptr;                  // null: no dispersion
  double* faceFlux = nullptr;
  const double *cMin = nullptr, *cMax = nullptr, *decayRate = nullptr;
  double* decayFactor = nullptr;
  const double* sourceC = nullptr;               // null: added water carries the element's own value
  double *sourceMass = nullptr, *decayedMass = nullptr, *clippedMass = nullptr;
  const std::int32_t *slotFace = nullptr, *boundarySlot = nullptr, *boundaryType = nullptr;
  double *boundaryValue = nullptr, *boundaryIn = nullptr, *boundaryOut = nullptr;
  const std::uint8_t* plain = nullptr;
  MeshViewAD2D view;
};

// The host's arrays of the solver.
ArraysAD HostArraysAD(ADSolver& ad);
// Second order: sizes the gradient arrays and builds the face-value shares (once).
void PrepareSecondOrderAD(ADSolver& ad);

inline StateViewAD2D StateViewOfAD(const ADSolver& ad, const ArraysAD& a, const FaceFluxViewHD& flow, double theta) {
  const bool second = ad.method.spaceScheme >= 2;
  StateViewAD2D s;
  s.c = a.c;
  s.gx = second ? a.gx : nullptr;
  s.gy = second ? a.gy : nullptr;
  s.disp = a.disp;
  s.hStart = flow.hStart;
  s.hEnd = flow.hEnd;
  s.theta = theta;
  s.faceQ = flow.faceFlux;
  s.wet = flow.wet;
  s.boundarySlot = a.boundarySlot;
  s.boundaryType = a.boundaryType;
  s.boundaryValue = a.boundaryValue;
  s.secondOrder = second ? 1 : 0;
  s.faceValueLimiter = ad.method.faceValueLimiter;
  return s;
}

// AdvanceUpwindPassOfAD's loop. `Plain`: no element adds water (no sources, no clipped
// volumes) and the plain kernel is allowed, so the element's plain flag alone picks the kernel
// (the tests the run cannot change stay out of the loop).
template <int NF, int NC, bool Plain, class Loops>
WorstAD AdvanceUpwindPassWithAD(const Loops& x, const ADSolver& ad, const ArraysAD& a, const StateViewAD2D& sv,
                                const double* flux, const SubStepViewAD2D& u, const FaceFluxViewHD& flow, bool lean,
                                bool count) {
  const MeshViewAD2D v = a.view;
  const std::uint8_t* plain = lean ? a.plain : nullptr;
  const double hMin = u.hMin;
  const double *source = flow.massSource, *clipped = flow.clipped;  // (no water added: plain)
  auto body = [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e, WorstPairAD& w) TAVRIN_DEVICE_LAMBDA {
    // (The depths and area read before the element's stores, which may alias them.)
    const double hStart = flow.hStart[e], hEnd = flow.hEnd[e], A = flow.area[e];
    const double h = device::Min(hStart, hEnd);
    const double volume = A * h;
    const bool usePlain =
        Plain ? plain[e] != 0
              : NC > 0 && plain != nullptr && plain[e] != 0 && (source == nullptr || source[e] == 0.0) &&
                    (clipped == nullptr || clipped[e] == 0.0);
    const double out = usePlain ? AdvanceUpwindPlainAD2D<NF, (NC > 0 ? NC : 1)>(v, sv, u, e, A, hStart, hEnd)
                                : AdvanceUpwindElementAD2D(v, sv, flux, u, InflowAD(flow, e), e);
    if (h > hMin && out * w.volume > w.out * volume) {
      TAVRIN_RARE_BRANCH();
      w = WorstPairAD{out, volume, e};
    }
  };
  if (count) return x.Worst(1, ad.numInternal, WorstPairAD{0.0, 1.0, 0}, body, KeepWorstPairOpAD{}, RateOfPairAD{});
  // The later sub-steps of a count: the same pass, its rate unused (no reduction).
  x.For(1, ad.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) {
    WorstPairAD w{0.0, 1.0, 0};
    body(e, w);
  });
  return WorstAD{0.0, 0};
}

// One one-stage upwind sub-step of every internal element (AdvanceUpwindElementAD2D), the plain
// kernel for NF faces and NC components on the plain elements that add no water when `lean`;
// with `count` the largest outflow over the smallest volume of the elements deeper than hMin.
template <int NF, int NC, class Loops>
WorstAD AdvanceUpwindPassOfAD(const Loops& x, const ADSolver& ad, const ArraysAD& a, const StateViewAD2D& sv,
                              const double* flux, const SubStepViewAD2D& u, const FaceFluxViewHD& flow, bool lean,
                              bool count) {
  if (NC > 0 && lean && flow.massSource == nullptr && flow.clipped == nullptr)
    return AdvanceUpwindPassWithAD<NF, NC, true>(x, ad, a, sv, flux, u, flow, lean, count);
  return AdvanceUpwindPassWithAD<NF, NC, false>(x, ad, a, sv, flux, u, flow, lean, count);
}

// AdvanceUpwindPassOfAD for the mesh's common face count and the number of components; the
// plain kernel only where no component decays and every limit is open (`lean`, decided on the
// host's copies of the rates and limits).
template <class Loops>
WorstAD AdvanceUpwindPassAD(const Loops& x, const ADSolver& ad, const ArraysAD& a, const StateViewAD2D& sv,
                            const double* flux, const SubStepViewAD2D& u, const FaceFluxViewHD& flow, bool count) {
  bool lean = true;
  for (std::int32_t k = 0; k < ad.nc; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    lean = lean && !(ad.decayRate[i] > 0.0) && ad.cMin[i] <= -kOpenLimitAD && ad.cMax[i] >= kOpenLimitAD;
  }
  const bool tri = ad.plainFaces == 3;
  switch (ad.nc) {
    case 1: return tri ? AdvanceUpwindPassOfAD<3, 1>(x, ad, a, sv, flux, u, flow, lean, count)
                       : AdvanceUpwindPassOfAD<4, 1>(x, ad, a, sv, flux, u, flow, lean, count);
    case 2: return tri ? AdvanceUpwindPassOfAD<3, 2>(x, ad, a, sv, flux, u, flow, lean, count)
                       : AdvanceUpwindPassOfAD<4, 2>(x, ad, a, sv, flux, u, flow, lean, count);
    case 3: return tri ? AdvanceUpwindPassOfAD<3, 3>(x, ad, a, sv, flux, u, flow, lean, count)
                       : AdvanceUpwindPassOfAD<4, 3>(x, ad, a, sv, flux, u, flow, lean, count);
    case 4: return tri ? AdvanceUpwindPassOfAD<3, 4>(x, ad, a, sv, flux, u, flow, lean, count)
                       : AdvanceUpwindPassOfAD<4, 4>(x, ad, a, sv, flux, u, flow, lean, count);
    default: return AdvanceUpwindPassOfAD<3, 0>(x, ad, a, sv, flux, u, flow, false, count);
  }
}

// The sub-step count for the largest emptying rate `worst` (SubStepCountAD); the element's
// still-water depth crosses to the host only for a violation's report.
template <class Loops>
std::int32_t SubStepsOfRateAD(const Loops& x, ADSolver& ad, const MeshData* mesh, const FaceFluxViewHD& flow,
                              const WorstAD& worst) {
  bool violated = false;
  const double n = SubStepCountAD(ad, flow.dt, worst.rate, violated);
  if (violated) {
    const std::int32_t e = x.WorstElement(worst);
    if (mesh != nullptr) ReportSubStepViolationAD(ad, *mesh, flow.dt, n, worst.rate, e, x.Read(flow.hEnd, e));
    else ++ad.violations.count;  // (a check model without a mesh: counted, not reported)
  }
  return FinishSubStepCountAD(n);
}

// The sub-step count of the largest emptying rate over the internal elements.
template <class Loops>
std::int32_t CountSubstepsAD(const Loops& x, ADSolver& ad, const ArraysAD& a, const MeshData* mesh,
                             const FaceFluxViewHD& flow) {
  const MeshViewAD2D v = a.view;
  const double* disp = a.disp;
  const double hMin = ad.method.hMin;
  const WorstAD worst = x.Worst(
      1, ad.numInternal, WorstAD{0.0, 0},
      [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e, WorstAD& w) TAVRIN_DEVICE_LAMBDA {
        const double r = CalcEmptyingRateAD2D(v, flow.faceFlux, flow.hStart, flow.hEnd, flow.wet, disp,
                                               flow.area, hMin, e);
        if (r > w.rate) w = WorstAD{r, e};
      },
      KeepWorstOpAD{}, RateOfWorstAD{});
  return SubStepsOfRateAD(x, ad, mesh, flow, worst);
}

// The first part of a stage: gradients (second order) and the flux of every face.
template <class Loops>
void CalcFaceFluxesOfAD(const Loops& x, const ADSolver& ad, const ArraysAD& a, const FaceFluxViewHD& flow,
                        double theta) {
  if (ad.method.spaceScheme >= 2) {
    x.Gradients(a, flow);
    // Halo elements lack part of their stencil: their owners' limited gradients replace them.
    x.ExchangeHalo(a.gx, ad.nc);
    x.ExchangeHalo(a.gy, ad.nc);
  }
  const StateViewAD2D s = StateViewOfAD(ad, a, flow, theta);
  const MeshViewAD2D v = a.view;
  double* flux = a.faceFlux;
  x.For(1, ad.numFaces, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t f) { CalcFaceFluxAD2D(v, s, f, flux); });
}

// Advances every component over the hydrodynamic sub-step of `flow`; returns the sub-steps taken.
template <class Loops>
std::int32_t AdvancePassesAD(const Loops& x, ADSolver& ad, ArraysAD& a, const MeshData* mesh,
                             const FaceFluxViewHD& flow) {
  const StageAD* stages = ad.method.timeScheme == 3 ? kScheme3AD : ad.method.timeScheme == 2 ? kScheme2AD : kScheme1AD;
  const int numStages = ad.method.timeScheme == 3 ? 3 : ad.method.timeScheme == 2 ? 2 : 1;
  const std::int32_t nc = ad.nc;
  const double hMin = ad.method.hMin;
  const bool upwindOnly = ad.method.spaceScheme < 2 && a.disp == nullptr;
  double *m = a.m, *m0 = a.m0, *c = a.c, *dmdt = a.dmdt;
  double* source = a.sourceMass;
  // Limits at or beyond +-1e30 (the defaults) are open: infinite, so that no body clips with
  // them (the lean one does not look at them).
  for (std::int32_t k = 0; k < nc; ++k) {
    double &lo = ad.cMin[static_cast<std::size_t>(k)], &hi = ad.cMax[static_cast<std::size_t>(k)];
    if (lo <= -kOpenLimitAD) lo = -std::numeric_limits<double>::infinity();
    if (hi >= kOpenLimitAD) hi = std::numeric_limits<double>::infinity();
  }
  // What varies in time comes from the host: rates, limits, the given boundary values.
  x.Upload(const_cast<double*>(a.cMin), ad.cMin.data(), nc);
  x.Upload(const_cast<double*>(a.cMax), ad.cMax.data(), nc);
  x.Upload(const_cast<double*>(a.decayRate), ad.decayRate.data(), nc);
  x.BoundaryValues(a, ad.boundaryValue.data());
  const double *cMin = a.cMin, *cMax = a.cMax;
  const double* sourceC = a.sourceC;
  const MeshViewAD2D v = a.view;
  const std::int32_t* slotFace = a.slotFace;
  double* flux = a.faceFlux;
  // The decay factors exp(-k tau) of a sub-step length, on the host, handed to the loops.
  auto setDecay = [&](double tau) {
    for (std::int32_t k = 0; k < nc; ++k)
      ad.decayFactor[static_cast<std::size_t>(k)] = std::exp(-ad.decayRate[static_cast<std::size_t>(k)] * tau);
    x.Upload(a.decayFactor, ad.decayFactor.data(), nc);
  };
  // The buffer of a one-pass update becomes current; elements beyond the internal ones (halos)
  // keep their values until they are exchanged.
  auto takeNext = [&](double*& current, double*& next) {
    std::swap(current, next);
    const double* from = next;
    double* to = current;
    x.For(ad.numInternal + 1, ad.numElements, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) {
      for (std::int32_t k = 0; k < nc; ++k) to[static_cast<std::int64_t>(e) * nc + k] = from[static_cast<std::int64_t>(e) * nc + k];
    });
    return current;
  };
  // First-order advection alone: the derivative of the first stage does not depend on the
  // sub-step length, so it is computed before the count, in the same pass as each element's
  // outflow (the count's only input): one pass over the faces of every element instead of two.
  // One stage: that pass also completes the first sub-step with the length of the last count's
  // guess, into the second amount and concentration buffers; kept when the count agrees,
  // otherwise its budget additions are taken back and the derivative is computed again.
  bool derived = false, firstDone = false, countPending = false;
  // A one-stage upwind sub-step of length tau ending at time fraction thetaEnd, from the amounts
  // m into mOut and the concentrations into the second buffer.
  auto oneStageView = [&](double tau, double thetaEnd, double* mOut) {
    SubStepViewAD2D u;
    u.area = flow.area;
    u.sourceC = sourceC;
    u.factor = a.decayFactor;
    u.rate = a.decayRate;
    u.cMin = cMin;
    u.cMax = cMax;
    u.mIn = m;
    u.mOut = mOut;
    u.cOut = a.cNext;
    u.source = source;
    u.decayed = a.decayedMass;
    u.clipped = a.clippedMass;
    u.tau = tau;
    u.thetaEnd = thetaEnd;
    u.hMin = hMin;
    return u;
  };
  auto count = [&](const WorstAD& worst) { return SubStepsOfRateAD(x, ad, mesh, flow, worst); };
  std::int32_t n = 0;
  if (upwindOnly) {
    x.ExchangeHalo(a.c, nc);
    const StateViewAD2D sv = StateViewOfAD(ad, a, flow, 0.0);
    x.For(1, ad.numSlots, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t slot) { CalcFaceFluxAD2D(v, sv, slotFace[slot], flux); });
    const std::int32_t guess = numStages == 1 ? ad.lastCount : 0;
    if (guess > 0) {
      const double tauGuess = flow.dt / guess;
      setDecay(tauGuess);
      SubStepViewAD2D u = oneStageView(tauGuess, 1.0 / guess, m0);
      n = count(AdvanceUpwindPassAD(x, ad, a, sv, flux, u, flow, true));
      if (n == guess) {
        firstDone = true;
      } else {
        ++ad.discardedPasses;
        u.sign = -1.0;
        x.For(1, ad.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) {
          AdvanceUpwindElementAD2D(v, sv, flux, u, InflowAD(flow, e), e);
        });
        x.For(1, ad.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) {
          CalcDerivativeUpwindOutflowAD2D(v, sv, flux, flow.area, InflowAD(flow, e), sourceC, e, dmdt);
        });
        derived = true;
      }
    } else {
      n = count(x.Worst(
          1, ad.numInternal, WorstPairAD{0.0, 1.0, 0},
          [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e, WorstPairAD& w) TAVRIN_DEVICE_LAMBDA {
            const double out = CalcDerivativeUpwindOutflowAD2D(v, sv, flux, flow.area, InflowAD(flow, e), sourceC, e, dmdt);
            const double h = device::Min(flow.hStart[e], flow.hEnd[e]);
            const double volume = flow.area[e] * h;
            if (h > hMin && out * w.volume > w.out * volume) {
              TAVRIN_RARE_BRANCH();
              w = WorstPairAD{out, volume, e};
            }
          },
          KeepWorstPairOpAD{}, RateOfPairAD{}));
      derived = true;
    }
  } else if (numStages > 1 && ad.lastCount > 0) {
    // Several stages: the faces of the first stage do not depend on the sub-step length, and
    // its element pass, into the second concentration buffer, also counts; with the last
    // count's guess, kept when the count agrees, otherwise taken back (the amounts from the
    // kept start, the budget additions subtracted) and the sub-steps taken with the new count.
    n = ad.lastCount;
    countPending = true;
  } else {
    n = CountSubstepsAD(x, ad, a, mesh, flow);
  }
  double tau = 0.0;
  for (bool again = true; again;) {
    again = false;
    ad.lastCount = n;
    tau = flow.dt / n;
    setDecay(tau);
    for (std::int32_t j = 0; j < n; ++j) {
      bool swapEnd = false, swapAmounts = false, endDone = false;
      for (int st = 0; st < numStages; ++st) {
        const StageAD S = stages[st];
        const double thetaIn = (j + S.thetaIn) / n, thetaOut = (j + S.thetaOut) / n;
        const bool last = st == numStages - 1;
        const double w = S.weight * tau;
        // The stage update of element e from its derivative; with `cSet` also the stage's
        // concentration into cSet (in place only where no other element of the same pass reads
        // it). Several stages: the first keeps the sub-step's starting amount for the later ones.
        const bool keepStart = numStages > 1 && st == 0;
        const bool several = numStages > 1;
        auto update = [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e, double* cSet) TAVRIN_DEVICE_LAMBDA {
          const double inflow = InflowAD(flow, e);
          const double A = flow.area[e];
          const double h = flow.hStart[e] + thetaOut * (flow.hEnd[e] - flow.hStart[e]);
          for (std::int32_t k = 0; k < nc; ++k) {
            const std::int64_t i = static_cast<std::int64_t>(e) * nc + k;
            if (w != 0.0 && inflow != 0.0) {
              const double cs = (sourceC != nullptr && inflow > 0.0 && sourceC[k] == sourceC[k]) ? sourceC[k] : c[i];
              source[i] += w * inflow * cs * A;
            }
            if (keepStart) m0[i] = m[i];
            const double start = several ? m0[i] : m[i];
            m[i] = S.a * start + (1.0 - S.a) * m[i] + S.beta * tau * dmdt[i];
            if (cSet != nullptr && !last)
              cSet[i] = h > hMin ? device::Min(cMax[k], device::Max(cMin[k], m[i] / h)) : c[i];
          }
        };
        const double* factor = a.decayFactor;
        const double* rate = a.decayRate;
        double *decayed = a.decayedMass, *clipped = a.clippedMass;
        const double thetaEnd = (j + 1.0) / n;
        // Return boundaries: after the last stage's fluxes, an outflow face keeps the stage's
        // concentration of its element for the next inflow (taken before a pass writes the
        // concentrations in place).
        auto captureReturn = [&]() {
          if (!last) return;
          const std::int32_t* left = v.left;
          const std::int32_t* type = a.boundaryType;
          double* value = a.boundaryValue;
          const double* cNow = c;
          const double* faceQ = flow.faceFlux;
          x.For(1, ad.numSlots, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t sl) {
            const std::int32_t f = slotFace[sl];
            if (!(faceQ[f] > 0.0)) return;
            for (std::int32_t k = 0; k < nc; ++k) {
              const std::int64_t i = static_cast<std::int64_t>(sl) * nc + k;
              if (type[i] == kBoundaryADReturn) value[i] = cNow[static_cast<std::int64_t>(left[f]) * nc + k];
            }
          });
        };
        // The last stage's update and the end of the sub-step (decay, limits, concentration) of
        // element e in one visit; the new concentration into cOut (c in place, or the second
        // buffer where the pass still reads the neighbours' concentrations).
        auto updateAndEnd = [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e, double* cOut) TAVRIN_DEVICE_LAMBDA {
          update(e, nullptr);
          const double h = flow.hStart[e] + thetaEnd * (flow.hEnd[e] - flow.hStart[e]);
          const std::int64_t i = static_cast<std::int64_t>(e) * nc;
          UpdateConcentrationElementAD2D(nc, h, flow.area[e], hMin, factor, rate, cMin, cMax, m + i, c + i, cOut + i,
                                         decayed + i, clipped + i);
        };
        if (firstDone) {
          // The pass that counted has advanced the sub-step into the second buffers.
          firstDone = false;
          captureReturn();
          swapEnd = true;
          swapAmounts = true;
        } else if (derived) {
          // The derivative is there: the update alone, element by element (no element reads
          // another's values, so the concentrations are written in place).
          derived = false;
          captureReturn();
          double* cIn = c;
          if (numStages == 1) {
            x.For(1, ad.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) { updateAndEnd(e, cIn); });
            endDone = true;
          } else {
            x.For(1, ad.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) { update(e, cIn); });
          }
        } else if (upwindOnly) {
          // Sub-domains: the halo concentrations of the stage's state from their owners.
          x.ExchangeHalo(c, nc);
          // First-order advection alone: derivative and update in one pass over the elements
          // (each reads its neighbours' concentrations, so the stage's concentrations go to a
          // buffer of their own: the second one for the end of a one-stage sub-step, swapped
          // afterwards, or a pass of their own between stages).
          const StateViewAD2D sv = StateViewOfAD(ad, a, flow, thetaIn);
          x.For(1, ad.numSlots, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t slot) { CalcFaceFluxAD2D(v, sv, slotFace[slot], flux); });
          if (numStages == 1) {
            // The pass of the first sub-step, amounts in place (its count is not needed here).
            AdvanceUpwindPassAD(x, ad, a, sv, flux, oneStageView(tau, thetaEnd, m), flow, false);
            swapEnd = true;
          } else {
            x.For(1, ad.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) {
              CalcDerivativeUpwindOutflowAD2D(v, sv, flux, flow.area, InflowAD(flow, e), sourceC, e, dmdt);
              update(e, nullptr);
            });
            if (!last) {
              double* cSet = c;
              x.For(1, ad.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) {
                const double h = flow.hStart[e] + thetaOut * (flow.hEnd[e] - flow.hStart[e]);
                if (!(h > hMin)) return;
                for (std::int32_t k = 0; k < nc; ++k) {
                  const std::int64_t i = static_cast<std::int64_t>(e) * nc + k;
                  cSet[i] = device::Min(cMax[k], device::Max(cMin[k], m[i] / h));
                }
              });
            }
          }
          captureReturn();
        } else {
          x.ExchangeHalo(c, nc);
          CalcFaceFluxesOfAD(x, ad, a, flow, thetaIn);
          captureReturn();
          // Each element gathers its faces' fluxes and updates itself in one pass (no element
          // reads another's concentration here, so they are written in place); the last stage
          // ends the sub-step in the same pass.
          const double* faceFlux = flux;
          const double* cIn = c;
          if (last) {
            double* cOut = c;
            x.For(1, ad.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) {
              CalcDerivativeElementAD2D(v, faceFlux, cIn, flow.area, InflowAD(flow, e), sourceC, e, dmdt);
              updateAndEnd(e, cOut);
            });
            endDone = true;
          } else if (countPending) {
            countPending = false;
            double* cStage = a.cNext;
            const double* disp = a.disp;
            const WorstAD worst = x.Worst(
                1, ad.numInternal, WorstAD{0.0, 0},
                [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e, WorstAD& wv) TAVRIN_DEVICE_LAMBDA {
                  // Without dispersion the emptying rate is the outflow over the smallest volume,
                  // summed in the derivative's visit of the faces (as CalcEmptyingRateAD2D).
                  const double out = CalcDerivativeElementAD2D(v, faceFlux, cIn, flow.area, InflowAD(flow, e), sourceC,
                                                               e, dmdt, disp == nullptr ? flow.faceFlux : nullptr);
                  update(e, cStage);
                  double r = 0.0;
                  if (disp != nullptr) {
                    r = CalcEmptyingRateAD2D(v, flow.faceFlux, flow.hStart, flow.hEnd, flow.wet, disp, flow.area,
                                             hMin, e);
                  } else {
                    const double h = device::Min(flow.hStart[e], flow.hEnd[e]);
                    if (h > hMin) r = out / (flow.area[e] * h);
                  }
                  if (r > wv.rate) wv = WorstAD{r, e};
                },
                KeepWorstOpAD{}, RateOfWorstAD{});
            const std::int32_t counted = count(worst);
            if (counted != n) {
              ++ad.discardedPasses;
              x.For(1, ad.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) {
                const double inflow = InflowAD(flow, e);
                const double A = flow.area[e];
                for (std::int32_t k = 0; k < nc; ++k) {
                  const std::int64_t i = static_cast<std::int64_t>(e) * nc + k;
                  if (w != 0.0 && inflow != 0.0) {
                    const double cs = (sourceC != nullptr && inflow > 0.0 && sourceC[k] == sourceC[k]) ? sourceC[k] : cIn[i];
                    source[i] -= w * inflow * cs * A;
                  }
                  m[i] = m0[i];
                }
              });
              n = counted;
              again = true;
              break;
            }
            c = takeNext(a.c, a.cNext);
          } else {
            double* cOut = c;
            x.For(1, ad.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) {
              CalcDerivativeElementAD2D(v, faceFlux, cIn, flow.area, InflowAD(flow, e), sourceC, e, dmdt);
              update(e, cOut);
            });
          }
        }
        if (w != 0.0) {
          double *in = a.boundaryIn, *out = a.boundaryOut;
          x.For(1, ad.numSlots, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t s) {
            const std::int32_t f = slotFace[s];
            for (std::int32_t k = 0; k < nc; ++k) {
              const std::int64_t i = static_cast<std::int64_t>(s) * nc + k;
              const double F = flux[static_cast<std::int64_t>(f) * nc + k];
              if (F > 0.0) out[i] += w * F;
              else in[i] -= w * F;
            }
          });
        }
      }
      if (again) break;
      if (swapEnd) {
        c = takeNext(a.c, a.cNext);
        if (swapAmounts) {
          m = takeNext(a.m, a.m0);
          m0 = a.m0;
        }
      } else if (!endDone) {
        // The end of the sub-step (decay, limits, concentration) in a pass of its own.
        const double* factor = a.decayFactor;
        const double* rate = a.decayRate;
        double *decayed = a.decayedMass, *clipped = a.clippedMass;
        const double theta = (j + 1.0) / n;
        x.For(1, ad.numInternal, [=] TAVRIN_KERNEL_LAMBDA(std::int32_t e) {
          const double h = flow.hStart[e] + theta * (flow.hEnd[e] - flow.hStart[e]);
          const std::int64_t i = static_cast<std::int64_t>(e) * nc;
          UpdateConcentrationElementAD2D(nc, h, flow.area[e], hMin, factor, rate, cMin, cMax, m + i, c + i, c + i,
                                         decayed + i, clipped + i);
        });
      }
    }
  }
  ad.numSubSteps += n;
  if (ad.minSubStep == 0.0 || tau < ad.minSubStep) ad.minSubStep = tau;
  if (tau > ad.maxSubStep) ad.maxSubStep = tau;
  ad.sumSubSteps += flow.dt;
  return n;
}
