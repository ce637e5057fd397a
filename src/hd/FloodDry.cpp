#include "hd/FloodDry.h"

#include "hd/KernelsWetDryHD2D.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/Termination.h"
#include "platform/Device.h"
#include "platform/Parallel.h"
#include "setup/SetupFile.h"

void ReadFloodDrySettings(FloodDrySettings& s) {
  s = FloodDrySettings{};
  SkfOpenSectionOrDefaults("FLOOD_AND_DRY");
  SkfReadInt("type", s.type, 0);
  if (s.type == 0) {
    s.dryingDepth = s.floodingDepth = s.massDepth = 0.0;
  } else {
    SkfReadDouble("drying_depth", s.dryingDepth, s.type == 2 ? 0.001 : 0.005);
    SkfReadDouble("flooding_depth", s.floodingDepth, 0.05);
    SkfReadDouble("mass_depth", s.massDepth, 0.1);
    SkfReadInt("maximum_number_of_iterations", s.maxIterations, 10);
    SkfReadOption("wetting_velocity", s.wettingVelocity, {0, 1}, 0);
    auto refuse = [](const std::string& what) { FatalError("FLOOD_AND_DRY: " + what); };
    if (s.type < 0) refuse("negative type " + std::to_string(s.type));
    if (s.dryingDepth < 0.0 || s.floodingDepth < 0.0 || s.massDepth < 0.0)
      refuse("depths must not be negative");
    if (s.type != 2 && s.dryingDepth > s.massDepth)
      refuse("drying_depth must not exceed mass_depth");
    if (s.maxIterations < 1) refuse("maximum_number_of_iterations < 1");
    if (s.type == 2 && !(s.dryingDepth > 0.0)) refuse("type 2 needs a drying_depth above 0");
    // Type 2 has one threshold: the film depth below which an element counts as not wet.
    if (s.type == 2) s.floodingDepth = s.massDepth = s.dryingDepth;
  }
  SkfCloseSection();
}

namespace {

// Type 2: the states only label the depth; negative depths (none are made) would be clipped and
// recorded.
std::int32_t LabelWetDryHD(const FloodDrySettings& s, const double* area, FloodDryState& st) {
  const double film = s.dryingDepth;
  return Reduce(
      1, st.numElements, std::int32_t{0},
      [&](std::int32_t e, std::int32_t& count) {
        count += LabelWetDryElementHD(film, area, st.wet, st.wetOld, st.h, st.volumeCorrection, e) ? 1 : 0;
      },
      [](std::int32_t& total, const std::int32_t& part) { total += part; });
}

}  // namespace

void ClassifyFloodDryInitial(const FloodDrySettings& s, FloodDryState& st) {
  if (s.type == 2) {
    LabelWetDryHD(s, nullptr, st);
    return;
  }
  const double dry = s.dryingDepth, mass = s.massDepth;
  ForEach(1, st.numElements, [&](std::int32_t e) {
    const double h = st.h[e];
    if (h < dry) {
      st.wet[e] = kDry;
      st.h[e] = std::max(0.0, h);
    } else {
      st.wet[e] = h < mass ? kFlooded : kWet;
    }
  });
}

std::int32_t CheckFloodDryHD(const FloodDrySettings& s, const MeshData& mesh, FloodDryState& st) {
  const std::int32_t ne = st.numElements;
  if (s.type <= 0) {
    std::fill(st.volumeCorrection + 1, st.volumeCorrection + ne + 1, 0.0);
    std::int32_t count = 0;
    for (std::int32_t e = 1; e <= ne; ++e) count += st.wet[e] != kDry;
    return std::max(count, 1);
  }
  const double* area = mesh.elements.area.data();
  if (s.type == 2) return std::max(LabelWetDryHD(s, area, st), 1);
  const FloodDryViewHD2D v = FloodDryView(s, mesh, st.faceMass);
  SubStepHD2D a;
  a.numElements = ne;
  a.wet = st.wet, a.h = st.h, a.p = st.p, a.q = st.q, a.d = st.d;
  WetDryCheckHD2D c;
  c.area = area, c.wetOld = st.wetOld, c.correction = st.volumeCorrection;
  // 1. Element states with the hysteresis; negative depths of drying elements clipped.
  ClassifyFloodDryHD2D(HostLoops{}, v, c, a);
  // 2. Face flooding: element by element where no flood can run on within the pass, else the
  // serial face pass, in face order, where a state changed by one face is seen by the next.
  if (FloodsInParallelHD(s)) {
    FloodFromNeighboursHD2D(HostLoops{}, v, a);
  } else {
    const FaceTable& fc = mesh.faces;
    const double flood = s.floodingDepth;
    for (std::int32_t f = 1; f <= fc.numFaces; ++f) {
      const std::int32_t l = fc.left[f], r = fc.right[f];
      if (l == 0 || r == 0 || fc.id[f] < 1) continue;
      if (st.wet[l] != kDry && st.wet[r] == kDry && st.h[l] > flood && st.h[l] - st.d[l] + st.d[r] > 0.0)
        st.wet[r] = kFlooded;
      if (st.wet[l] == kDry && st.wet[r] != kDry && st.h[r] > flood && st.h[r] - st.d[r] + st.d[l] > 0.0)
        st.wet[l] = kFlooded;
    }
  }
  // 3. Fluxes of every element whose state changed are set to zero.
  struct Counts {
    std::int32_t active, turnedWet;
  };
  const Counts counts = Reduce(
      1, ne, Counts{0, 0},
      [&](std::int32_t e, Counts& n) {
        n.turnedWet += DropChangedFluxesHD(st.wet, st.wetOld, st.p, st.q, e) ? 1 : 0;
        n.active += st.wet[e] != kDry;
      },
      [](Counts& total, const Counts& part) {
        total.active += part.active;
        total.turnedWet += part.turnedWet;
      });
  // 4. With "wetting_velocity" 1, an element that has just turned wet takes the velocity of the
  // water that ran into it in the sub-step. Started at rest, every element a front takes loses
  // the momentum of the water that filled it, so that a front over a dry bed lags by a share of
  // its travel that does not shrink with the cells.
  if (counts.turnedWet > 0 && v.faceMass != nullptr) CarryWettingVelocitiesHD2D(HostLoops{}, v, c, a);
  return std::max(counts.active, 1);
}

bool FloodsInParallelHD(const FloodDrySettings& s) { return !(s.dryingDepth > s.floodingDepth); }

FloodDryViewHD2D FloodDryView(const FloodDrySettings& s, const MeshData& mesh, const double* faceMass) {
  FloodDryViewHD2D v;
  v.drying = s.dryingDepth, v.flooding = s.floodingDepth, v.mass = s.massDepth;
  v.left = mesh.faces.left.data(), v.right = mesh.faces.right.data(), v.faceId = mesh.faces.id.data();
  v.faceStart = mesh.elements.faceStart.data(), v.faceList = mesh.elements.faceList.data();
  v.faceMass = s.wettingVelocity == 1 ? faceMass : nullptr;
  return v;
}

double SumVolumeCorrection(const FloodDryState& st) {
  double sum = 0.0;
  for (std::int32_t e = 1; e <= st.numElements; ++e) sum += st.volumeCorrection[e];
  return sum;
}
