// Flooding and drying: the drying and wetting sequence, the hysteresis, clipping, face
// flooding and the settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/Log.h"
#include "hd/FloodDry.h"
#include "mesh/Domain.h"
#include "setup/SetupFile.h"
#include "support/RandomMesh.h"
#include "support/TestSupport.h"

namespace {

// Three unit squares in a row: 1 | 2 | 3.
class FloodDry : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMeshTables();
    tavrintest::RandomMeshSpec spec;
    spec.nx = 3;
    spec.ny = 1;
    spec.jitter = 0.0;
    spec.quadFraction = 1.0;
    tavrintest::MakeRandomMesh(spec, mesh_);
    ASSERT_EQ(mesh_.elements.numElements, 3);
    state_.numElements = 3;
    state_.wet = wet_.data();
    state_.wetOld = old_.data();
    state_.h = h_.data();
    state_.d = d_.data();
    state_.p = p_.data();
    state_.q = q_.data();
    state_.volumeCorrection = vol_.data();
  }
  void TearDown() override { ResetMeshTables(); }
  std::int32_t Check() { return CheckFloodDryHD(on_, mesh_, state_); }

  MeshData mesh_;
  FloodDrySettings on_{1, 0.005, 0.05, 0.1, 10};
  std::vector<std::int32_t> wet_ = std::vector<std::int32_t>(4, kDry), old_ = wet_;
  std::vector<double> h_ = std::vector<double>(4, 0.0), d_ = std::vector<double>(4, 1.0),
                      p_ = h_, q_ = h_, vol_ = h_;
  FloodDryState state_;
};

FloodDrySettings Read(const std::string& hd) {
  tavrintest::TempDir dir;
  SkfOpenFile(dir.write("c.skf", "TesselHD {\n HYDRODYNAMIC_MODULE {\n" + hd + "\n }\n}\n"), false);
  EXPECT_TRUE(LogOpen(dir.file("c.log")));
  SkfOpenTarget("TesselHD");
  SkfOpenSection("HYDRODYNAMIC_MODULE");
  FloodDrySettings s;
  ReadFloodDrySettings(s);
  SkfCloseSection();
  LogClose();
  SkfCloseFile();
  return s;
}

}  // namespace

TEST_F(FloodDry, DryingWettingAndHysteresis) {
  // Drying: wet at 0.2 m, flooded at 0.09 m (fluxes dropped at once), dry at 0.004 m. The
  // neighbours' beds lie above element 2's water level, so they stay dry.
  d_[1] = d_[3] = 0.1;
  wet_[2] = kWet;
  h_[2] = 0.2;
  p_[2] = q_[2] = 0.3;
  EXPECT_EQ(Check(), 1);
  EXPECT_EQ(wet_[2], kWet);
  EXPECT_EQ(p_[2], 0.3);
  h_[2] = 0.09;
  Check();
  EXPECT_EQ(wet_[2], kFlooded);
  EXPECT_EQ(p_[2], 0.0);
  EXPECT_EQ(q_[2], 0.0);
  h_[2] = 0.004;
  Check();
  EXPECT_EQ(wet_[2], kDry);
  // A negative depth of a drying element is clipped and the volume recorded.
  wet_[2] = kFlooded;
  h_[2] = -0.001;
  EXPECT_EQ(Check(), 1);  // no element is wet: at least 1
  EXPECT_EQ(wet_[2], kDry);
  EXPECT_EQ(h_[2], 0.0);
  EXPECT_NEAR(vol_[2], 0.001 * mesh_.elements.area[2], 1e-15);
  EXPECT_NEAR(SumVolumeCorrection(state_), 0.001, 1e-15);
  Check();
  EXPECT_EQ(vol_[2], 0.0);  // zeroed at every check

  // Hysteresis: between the drying and the mass depth every state ends flooded.
  for (const std::int32_t before : {kDry, kWet, kFlooded}) {
    wet_[2] = before;
    h_[2] = 0.05;
    Check();
    EXPECT_EQ(wet_[2], kFlooded) << before;
  }
  // Rewetting on its own water: more than the mass depth.
  wet_[2] = kDry;
  h_[2] = 0.11;
  Check();
  EXPECT_EQ(wet_[2], kWet);
}

TEST_F(FloodDry, DryElementsFloodFromHighNeighbours) {
  auto reset = [&](double h1, double d1, double d2) {
    std::fill(wet_.begin(), wet_.end(), kDry);
    std::fill(h_.begin(), h_.end(), 0.0);
    wet_[1] = kWet;
    h_[1] = h1;
    d_[1] = d1;
    d_[2] = d2;
  };
  reset(0.06, 1.0, 1.0);  // more than the flooding depth, level above the bed of 2
  EXPECT_EQ(Check(), 2);
  EXPECT_EQ(wet_[2], kFlooded);
  EXPECT_EQ(wet_[3], kDry);  // 3 is not next to 1, and 2 holds no water yet
  reset(0.04, 1.0, 1.0);     // too little water
  Check();
  EXPECT_EQ(wet_[2], kDry);
  reset(0.11, 1.0, 0.5);     // water level below the neighbour's bed
  Check();
  EXPECT_EQ(wet_[2], kDry);
  // The other direction: a wet right element floods its dry left neighbour.
  std::fill(wet_.begin(), wet_.end(), kDry);
  std::fill(h_.begin(), h_.end(), 0.0);
  std::fill(d_.begin(), d_.end(), 1.0);
  wet_[3] = kWet;
  h_[3] = 0.5;
  Check();
  EXPECT_EQ(wet_[2], kFlooded);

  // Off: every element keeps its state whatever its depth.
  FloodDrySettings off;
  off.type = 0;
  std::fill(wet_.begin(), wet_.end(), kWet);
  h_[1] = -0.5;
  vol_[1] = 7.0;
  EXPECT_EQ(CheckFloodDryHD(off, mesh_, state_), 3);
  EXPECT_EQ(wet_[1], kWet);
  EXPECT_EQ(vol_[1], 0.0);

  // Initial classification.
  h_[1] = -0.2;
  h_[2] = 0.05;
  h_[3] = 2.0;
  ClassifyFloodDryInitial(on_, state_);
  EXPECT_EQ(wet_[1], kDry);
  EXPECT_EQ(h_[1], 0.0);
  EXPECT_EQ(wet_[2], kFlooded);
  EXPECT_EQ(wet_[3], kWet);
}

// An element turning wet takes the inflow-weighted velocity of the wet neighbours that fed it;
// one that turns wet below twice the mass depth, without inflow, or with the option off starts
// at rest.
TEST_F(FloodDry, ElementTurningWetTakesItsInflowVelocity) {
  std::vector<double> faceMass(mesh_.faces.numFaces + 1, 0.0);
  state_.faceMass = faceMass.data();
  std::int32_t f12 = 0, f23 = 0;
  for (std::int32_t f = 1; f <= mesh_.faces.numFaces; ++f) {
    const std::int32_t l = mesh_.faces.left[f], r = mesh_.faces.right[f];
    if (std::min(l, r) == 1 && std::max(l, r) == 2) f12 = f;
    if (std::min(l, r) == 2 && std::max(l, r) == 3) f23 = f;
  }
  ASSERT_GT(f12, 0);
  ASSERT_GT(f23, 0);
  // Mass flux into element 2 from both sides: sign by the face's orientation.
  auto into2 = [&](std::int32_t f, double m) { faceMass[f] = mesh_.faces.right[f] == 2 ? m : -m; };
  auto reset = [&](double h2) {
    wet_ = {kDry, kWet, kFlooded, kWet};
    h_ = {0.0, 1.0, h2, 0.5};
    p_ = {0.0, 2.0, 0.0, -0.5};  // u1 = 2, u3 = -1
    q_ = {0.0, 1.0, 0.0, 0.0};   // v1 = 1, v3 = 0
  };
  on_.wettingVelocity = 1;
  reset(0.3);
  into2(f12, 3.0);
  into2(f23, 1.0);
  Check();
  ASSERT_EQ(wet_[2], kWet);
  EXPECT_NEAR(p_[2] / h_[2], (3.0 * 2.0 + 1.0 * -1.0) / 4.0, 1e-12);
  EXPECT_NEAR(q_[2] / h_[2], 3.0 / 4.0, 1e-12);
  EXPECT_EQ(p_[1], 2.0);  // the feeders keep theirs
  // Below twice the mass depth (0.2 m) it starts at rest.
  reset(0.15);
  Check();
  ASSERT_EQ(wet_[2], kWet);
  EXPECT_EQ(p_[2], 0.0);
  EXPECT_EQ(q_[2], 0.0);
  // Water running out of it, or the option off: at rest.
  reset(0.3);
  into2(f12, -3.0);
  into2(f23, -1.0);
  Check();
  EXPECT_EQ(p_[2], 0.0);
  EXPECT_EQ(q_[2], 0.0);
  reset(0.3);
  into2(f12, 3.0);
  FloodDrySettings atRest = on_;
  atRest.wettingVelocity = 0;
  CheckFloodDryHD(atRest, mesh_, state_);
  EXPECT_EQ(wet_[2], kWet);
  EXPECT_EQ(p_[2], 0.0);
}

// The check as a face pass in face order, steps 2 and 4 serial, as the engine first ran it:
// the reference the element-by-element check must equal to the last bit. Returns the number of
// elements flooded by an element that the same pass had flooded.
std::int32_t CheckInFaceOrder(const FloodDrySettings& s, const MeshData& mesh, FloodDryState& st) {
  const FaceTable& fc = mesh.faces;
  for (std::int32_t e = 1; e <= st.numElements; ++e) {
    const std::int32_t old = st.wetOld[e] = st.wet[e];
    const double h = st.h[e];
    st.volumeCorrection[e] = 0.0;
    if (old == kDry) {
      st.wet[e] = h > s.massDepth ? kWet : h > s.dryingDepth ? kFlooded : kDry;
    } else if (h < s.dryingDepth) {
      st.wet[e] = kDry;
      if (h < 0.0) st.volumeCorrection[e] = -h * mesh.elements.area[e], st.h[e] = 0.0;
    } else {
      st.wet[e] = h < s.massDepth ? kFlooded : kWet;
    }
  }
  std::vector<char> flooded(st.numElements + 1, 0);
  std::int32_t cascades = 0;
  for (std::int32_t f = 1; f <= fc.numFaces; ++f) {
    const std::int32_t l = fc.left[f], r = fc.right[f];
    if (l == 0 || r == 0 || fc.id[f] < 1) continue;
    for (const auto& [a, b] : {std::pair{l, r}, std::pair{r, l}})
      if (st.wet[a] != kDry && st.wet[b] == kDry && st.h[a] > s.floodingDepth && st.h[a] - st.d[a] + st.d[b] > 0.0)
        st.wet[b] = kFlooded, flooded[b] = 1, cascades += flooded[a];
  }
  for (std::int32_t e = 1; e <= st.numElements; ++e)
    if (st.wet[e] != st.wetOld[e]) st.p[e] = st.q[e] = 0.0;
  if (s.wettingVelocity != 1) return cascades;
  std::vector<double> inflow(st.numElements + 1, 0.0);
  auto newlyWet = [&](std::int32_t e) { return st.wet[e] == kWet && st.wetOld[e] != kWet; };
  auto feeds = [&](std::int32_t e) { return st.wetOld[e] == kWet && st.wet[e] != kDry && st.h[e] > 0.0; };
  for (std::int32_t f = 1; f <= fc.numFaces; ++f) {
    const std::int32_t l = fc.left[f], r = fc.right[f];
    const double m = st.faceMass[f];
    if (l == 0 || r == 0) continue;
    const std::int32_t to = m > 0.0 && newlyWet(r) && feeds(l) ? r : m < 0.0 && newlyWet(l) && feeds(r) ? l : 0;
    if (to == 0) continue;
    const std::int32_t from = to == r ? l : r;
    st.p[to] += std::fabs(m) * st.p[from] / st.h[from];
    st.q[to] += std::fabs(m) * st.q[from] / st.h[from];
    inflow[to] += std::fabs(m);
  }
  for (std::int32_t e = 1; e <= st.numElements; ++e) {
    if (!(inflow[e] > 0.0)) continue;
    const double w = st.h[e] >= 2.0 * s.massDepth ? st.h[e] / inflow[e] : 0.0;
    st.p[e] *= w, st.q[e] *= w;
  }
  return cascades;
}

// The element-by-element check (the CPU threads' and the device's) gives the face pass's bits on
// a mesh of triangles and quadrilaterals (whose face lists are not in face order) with a random
// state, faces of id 0 and the wetting velocity; with a drying depth above the flooding depth,
// where floods run on within the pass, the check keeps the face pass.
TEST(FloodDryType1, ElementByElementEqualsTheFacePass) {
  ResetMeshTables();
  tavrintest::RandomMeshSpec spec;
  spec.nx = spec.ny = 60;  // above the threads' minimum loop length
  spec.quadFraction = 0.5;
  MeshData mesh;
  tavrintest::MakeRandomMesh(spec, mesh);
  const std::int32_t ne = mesh.elements.numElements, nf = mesh.faces.numFaces;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::int32_t f = 1; f <= nf; f += 17) mesh.faces.id[f] = 0;
  for (const bool runsOn : {false, true}) {
    const FloodDrySettings s = runsOn ? FloodDrySettings{1, 0.08, 0.02, 0.1, 10, 1}
                                      : FloodDrySettings{1, 0.005, 0.05, 0.1, 10, 1};
    ASSERT_EQ(FloodsInParallelHD(s), !runsOn);
    std::vector<std::int32_t> wet(ne + 1), old(ne + 1, kWet);
    std::vector<double> h(ne + 1), d(ne + 1), p(ne + 1), q(ne + 1), vol(ne + 1), mass(nf + 1);
    for (std::int32_t e = 1; e <= ne; ++e) {
      wet[e] = static_cast<std::int32_t>(unit(rng) * 3.0);
      h[e] = unit(rng) < 0.5 ? 0.12 * unit(rng) - 0.01 : 0.5 * unit(rng);
      d[e] = 0.5 + unit(rng);
      p[e] = unit(rng) - 0.5, q[e] = unit(rng) - 0.5;
    }
    for (std::int32_t f = 1; f <= nf; ++f) mass[f] = unit(rng) - 0.5;
    auto state = [&](std::vector<std::int32_t>& w, std::vector<std::int32_t>& o, std::vector<double>& hh,
                     std::vector<double>& pp, std::vector<double>& qq, std::vector<double>& v) {
      return FloodDryState{ne, w.data(), o.data(), hh.data(), d.data(), pp.data(), qq.data(), v.data(), mass.data()};
    };
    auto wet2 = wet, old2 = old;
    auto h2 = h, p2 = p, q2 = q, vol2 = vol;
    FloodDryState serial = state(wet, old, h, p, q, vol), check = state(wet2, old2, h2, p2, q2, vol2);
    const std::int32_t cascades = CheckInFaceOrder(s, mesh, serial);
    const std::int32_t active = CheckFloodDryHD(s, mesh, check);
    const auto dry = std::count(wet.begin() + 1, wet.end(), kDry);
    EXPECT_EQ(active, std::max<std::int32_t>(1, ne - static_cast<std::int32_t>(dry)));
    EXPECT_EQ(wet2, wet);
    EXPECT_EQ(old2, old);
    EXPECT_EQ(h2, h);
    EXPECT_EQ(vol2, vol);
    EXPECT_EQ(std::memcmp(p2.data(), p.data(), p.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(q2.data(), q.data(), q.size() * sizeof(double)), 0);
    // The state is rich enough to test every pass: floods, clipped depths, carried velocities,
    // and (only with the larger drying depth) floods that run on.
    EXPECT_GT(std::count(wet.begin() + 1, wet.end(), kFlooded), 0);
    EXPECT_GT(std::count_if(vol.begin(), vol.end(), [](double v) { return v > 0.0; }), 0);
    std::int32_t carried = 0;
    for (std::int32_t e = 1; e <= ne; ++e) carried += wet[e] == kWet && old[e] != kWet && p[e] != 0.0;
    EXPECT_GT(carried, 0);
    EXPECT_EQ(cascades > 0, runsOn) << cascades;
  }
  ResetMeshTables();
}

// Type 2 only labels the depths (wet above the film depth, flooded below, dry without water)
// and keeps the momentum of every element, whatever its state did.
TEST_F(FloodDry, FilmStatesKeepTheirMomentum) {
  const FloodDrySettings film{2, 0.001, 0.001, 0.001, 10};
  h_ = {0.0, 0.0, 0.0005, 0.5};
  p_ = {0.0, 0.0, 1e-5, 0.2};
  ClassifyFloodDryInitial(film, state_);
  EXPECT_EQ(wet_[1], kDry);
  EXPECT_EQ(wet_[2], kFlooded);
  EXPECT_EQ(wet_[3], kWet);
  h_[1] = 0.002;
  p_[1] = 0.003;
  h_[3] = 0.0002;
  EXPECT_EQ(CheckFloodDryHD(film, mesh_, state_), 3);
  EXPECT_EQ(wet_[1], kWet);
  EXPECT_EQ(wet_[3], kFlooded);
  EXPECT_EQ(p_[1], 0.003);
  EXPECT_EQ(p_[2], 1e-5);
  EXPECT_EQ(p_[3], 0.2);
  EXPECT_EQ(vol_[1] + vol_[2] + vol_[3], 0.0);
}

// The defaults of type 1, the thresholds of type 0 set to nothing, type 2's one threshold (the
// film depth, 1 mm by default), and the refused values.
TEST(FloodDrySettingsRead, DefaultsOffAndRefusals) {
  const FloodDrySettings none = Read("");
  EXPECT_EQ(none.type, 0);
  EXPECT_EQ(none.massDepth, 0.0);
  const FloodDrySettings on = Read("FLOOD_AND_DRY { type = 1 }");
  EXPECT_EQ(on.dryingDepth, 0.005);
  EXPECT_EQ(on.floodingDepth, 0.05);
  EXPECT_EQ(on.massDepth, 0.1);
  EXPECT_EQ(on.maxIterations, 10);
  EXPECT_EQ(on.wettingVelocity, 0);
  EXPECT_EQ(Read("FLOOD_AND_DRY { type = 0\n drying_depth = 0.2 }").dryingDepth, 0.0);
  const FloodDrySettings film = Read("FLOOD_AND_DRY { type = 2 }");
  EXPECT_EQ(film.dryingDepth, 0.001);
  EXPECT_EQ(film.massDepth, 0.001);
  EXPECT_EQ(Read("FLOOD_AND_DRY { type = 2\n drying_depth = 0.2 }").massDepth, 0.2);
  EXPECT_EQ(Read("FLOOD_AND_DRY { type = 1\n wetting_velocity = 1 }").wettingVelocity, 1);
  const std::pair<const char*, const char*> refused[] = {
      {"type = 1\n drying_depth = -0.1", "must not be negative"},
      {"type = 1\n drying_depth = 0.2", "must not exceed"},
      {"type = 1\n maximum_number_of_iterations = 0", "maximum_number_of_iterations < 1"},
      {"type = 2\n drying_depth = 0", "type 2 needs a drying_depth above 0"},
      {"type = 1\n wetting_velocity = 2", "wetting_velocity: value 2 is not defined"}};
  for (const auto& [body, message] : refused)
    EXPECT_EXIT(Read(std::string("FLOOD_AND_DRY { ") + body + " }"), ::testing::ExitedWithCode(1), message) << body;
}
