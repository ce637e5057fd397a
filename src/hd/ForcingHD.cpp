/*
 * Reads the hydrodynamic forcings (Coriolis, ice, radiation stress, precipitation and evaporation,
 * with resistance, wind, tide and eddy set up through their own calls) from the setup file and
 * turns them into per-element terms at every sub-step. SetupForcingHD runs each reader once, and
 * InitialForcingHD then copies the Coriolis arrays into the solver work and, when a field term
 * needs gradients, builds a least-squares stencil per element. Each sub-step, UpdateForcingHD
 * either evaluates only the time-varying inputs for a device that assembles its own forcing, or
 * computes bed drag, evaluates the inputs and assembles forces and mass sources on the host
 * through ForcingView. Per-element arrays are 1-based with ne + 1 entries; the input work buffers
 * are 0-based with ne values per item.
 */
#include "hd/ForcingHD.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/Termination.h"
#include "hd/FloodDry.h"
#include "hd/HDModule.h"
#include "hd/PhysicalConstants.h"
#include "hd/Riemann.h"
#include "mesh/Cartography.h"
#include "mesh/MeshData.h"
#include "platform/Device.h"
#include "platform/Parallel.h"
#include "setup/SetupFile.h"

namespace {

// Multiply a rate in mm/day by this to get m/s: 10 mm/day gives 10 / (1000 * 86400), about
// 1.157e-7 m/s.
constexpr double kMillimetresPerDay = 1.0 / (1000.0 * 86400.0);  // mm/day -> m/s

// Opens a field varying in time and domain on the elements.
void OpenField(InputDataSpec& in, const std::string& fileName, std::vector<std::int32_t> items,
               std::vector<InputQuantity> quantities, std::int32_t softType, double softInterval, MeshData* mesh,
               const DateTime* simStart, const DateTime* simEnd, const char* section) {
  // Both checks run before `in` is reset, so a refused call leaves the caller's spec untouched.
  if (fileName.empty()) FatalError(std::string(section) + ": \"file_name\" is empty: no data file given");
  if (mesh == nullptr) FatalError("No mesh supplied");
  in = InputDataSpec{};
  // Format 3 is the value this file's readers use for an element field; each item gets a zero
  // reference.
  in.format = 3;
  in.n = static_cast<int>(items.size());
  in.items = std::move(items);
  in.fileName = fileName;
  in.softStartType = softType;
  in.softInterval = softInterval;
  in.reference.assign(static_cast<std::size_t>(in.n), 0.0);
  // Order matters: the quantities are declared, then the file is opened over the simulation
  // window, then its values are mapped onto the elements.
  ExpectInputData(in, std::move(quantities), section);
  FemDataOpen(in, simStart, simEnd, true);
  FemDataMapToMesh(in, *mesh, InputDataPlace::kElements);
}

// Latitude (degrees) of a point of the mesh's coordinates.
double LatitudeOf(const MeshData& mesh, double x, double y, std::int32_t element) {
  // On a long/lat mesh y is held in radians, so the latitude is a unit conversion and no
  // projection is involved.
  if (mesh.IsLongLat()) return y * kRadToDeg;
  double lon = 0.0, lat = 0.0;
  // Element 0 marks the domain-centre query, so the message names the centre instead of an
  // element.
  if (!mesh.cartography || !mesh.cartography->ProjToGeo(x, y, lon, lat))
    FatalError("CORIOLIS: the latitude of " +
               (element > 0 ? "element " + std::to_string(element) : std::string("the domain centre")) +
               " cannot be computed from the projection \"" + mesh.projection + "\"");
  return lat;
}

// Reads one PRECIPITATION or EVAPORATION subsection: format 0 is a constant, 1 a time series from
// a file, 3 a field over the elements. `forceField` overrides whatever format was read with 3.
void ReadPrecipitationComponent(PrecipitationComponent& pc, const char* section, const char* message,
                                const InputQuantity& q, bool forceField, MeshData* mesh, std::int32_t ne,
                                const DateTime* simStart, const DateTime* simEnd) {
  SkfOpenSectionOrDefaults(section);
  SkfReadOption("format", pc.format, {0, 1, 3}, 0, message);
  if (forceField) pc.format = 3;
  SkfReadDouble("soft_time_interval", pc.softInterval, 0.0);
  std::string file;
  std::int32_t item = 1;
  if (pc.format == 0) {
    SkfReadDouble("constant_value", pc.constant, 0.0);
  } else if (pc.format == 1 || pc.format == 3) {
    SkfReadInputFile("file_name", file, "");
    SkfReadInt("item_number", item, 1);
  } else {
    FatalError(message);
  }
  SkfCloseSection();
  InputDataSpec& in = pc.data;
  // Field path: one item, and a work buffer of ne values read 0-based by EvaluateRate (w[e - 1]
  // for element e).
  if (pc.format == 3) {
    OpenField(in, file, {item}, {q}, 1, pc.softInterval, mesh, simStart, simEnd, section);
    pc.work.assign(static_cast<std::size_t>(ne), 0.0);
    return;
  }
  in = InputDataSpec{};
  in.format = pc.format;
  in.n = 1;
  in.softStartType = 1;
  in.softInterval = pc.softInterval;
  in.reference.assign(1, 0.0);
  in.constants.assign(1, pc.constant);
  ExpectInputData(in, {q}, section);
  if (pc.format == 1) {
    // A time series without a file name is refused here, just as OpenField refuses it for a field.
    if (file.empty()) FatalError(std::string(section) + ": \"file_name\" is empty: no data file given");
    in.fileName = file;
    in.items.assign(1, item);
    FemDataOpen(in, simStart, simEnd, false);
  }
}

// Rate of a component (m/s) into out[1..ne].
void EvaluateRate(PrecipitationComponent& pc, double t, std::int32_t ne, double sign, bool add, double* out) {
  // With `add` false the component overwrites out, so the first component can start the sum.
  // Example: a precipitation of 5 mm/day written with sign 1, then an evaporation of 2 mm/day
  // added with sign -1, leaves 3 mm/day, about 3.47e-8 m/s, in each element.
  if (pc.format == 3) {
    EvaluateInputDataField(pc.data, t, pc.work.data());
    const double* w = pc.work.data();
    ForEach(1, ne, [&](std::int32_t e) { out[e] = (add ? out[e] : 0.0) + sign * w[e - 1] * kMillimetresPerDay; });
    return;
  }
  // A uniform component is evaluated once and the same rate is broadcast to all ne elements.
  double v = 0.0;
  EvaluateInputData(pc.data, t, &v);
  const double r = sign * v * kMillimetresPerDay;
  ForEach(1, ne, [&](std::int32_t e) { out[e] = (add ? out[e] : 0.0) + r; });
}

}  // namespace

// Type 0 is no rotation, 1 one coefficient for the whole domain, 2 a coefficient from each
// element's own latitude; the default type is 2.
void SetupCoriolis(CoriolisSettings& cs, const MeshData* mesh, std::int32_t ne) {
  cs = CoriolisSettings{};
  SkfOpenSectionOrDefaults("CORIOLIS");
  SkfReadOption("type", cs.type, {0, 1, 2}, 2, "Type not supported for Coriolis forcing");
  if (cs.type > 0 && mesh != nullptr && mesh->projection == "NON-UTM")
    FatalError("NON-UTM not allowed in case of coriolis forcing");
  // Sized ne + 1 with index 0 unused and filled with zeros, so type 0 and a missing mesh give no
  // rotation.
  cs.f.assign(ne + 1, 0.0);
  cs.curvature.assign(ne + 1, 0.0);
  const double twoOmega = 2.0 * kEarthAngularVelocity;
  if (cs.type == 0) {
  } else if (cs.type == 1) {
    double lat = 0.0;
    if (mesh != nullptr && ne > 0) {
      const ElementTable& el = mesh->elements;
      // Type 1's default latitude is that of the centre of the bounding box of the element
      // centroids; `ne > 0` guards the read of element 1.
      double x0 = el.xc[1], x1 = el.xc[1], y0 = el.yc[1], y1 = el.yc[1];
      for (std::int32_t e = 2; e <= ne; ++e) {
        x0 = std::min(x0, el.xc[e]);
        x1 = std::max(x1, el.xc[e]);
        y0 = std::min(y0, el.yc[e]);
        y1 = std::max(y1, el.yc[e]);
      }
      lat = LatitudeOf(*mesh, 0.5 * (x0 + x1), 0.5 * (y0 + y1), 0);
    }
    SkfReadDouble("latitude", cs.latitude, lat);
    if (!(cs.latitude >= -90.0 && cs.latitude <= 90.0)) FatalError("wrong latitude specified for coriolis forcing");
    // The default is 2 Omega sin(latitude): with Omega = 7.292e-5 rad/s and 45 degrees this is
    // about 1.031e-4 1/s.
    SkfReadDouble("coriolis_coefficient", cs.coefficient, twoOmega * std::sin(cs.latitude * kDegToRad));
    std::fill(cs.f.begin() + 1, cs.f.end(), cs.coefficient);
  } else if (cs.type == 2) {
    // Type 2 needs a latitude for every element, so a projection failure stops the run with that
    // element's number.
    if (mesh != nullptr)
      for (std::int32_t e = 1; e <= ne; ++e)
        cs.f[e] = twoOmega * std::sin(LatitudeOf(*mesh, mesh->elements.xc[e], mesh->elements.yc[e], e) * kDegToRad);
  } else {
    FatalError("Type not supported for Coriolis forcing");
  }
  // The curvature term below depends only on the mesh, so it is filled for every type, type 0
  // included.
  SkfCloseSection();
  // The metric (curvature) term of geographic coordinates: the rotation f + u tan(phi) / R.
  if (mesh != nullptr && mesh->IsLongLat())
    for (std::int32_t e = 1; e <= ne; ++e) cs.curvature[e] = std::tan(mesh->elements.yc[e]) / EarthRadius();
}

// Type 1 reads concentration, 2 thickness and 3 both. The cut-offs are read only for the types
// that use them.
void SetupIce(IceSettings& is, MeshData* mesh, std::int32_t ne, const DateTime* simStart, const DateTime* simEnd) {
  is = IceSettings{};
  SkfOpenSectionOrDefaults("ICE");
  SkfReadOption("type", is.type, {0, 1, 2, 3}, 0, "Type not supported for ice conditions.");
  std::string file;
  if (is.type == 1 || is.type == 3) {
    SkfReadDouble("c_cut_off", is.cutOff, 0.9);
    SkfReadDouble("c_cut_off_lower", is.cutOffLower, 0.0);
    // The lower concentration cut-off must not exceed the upper one.
    if (is.cutOffLower > is.cutOff) FatalError("Illegal lower cut_off value");
  } else if (is.type == 2) {
    SkfReadDouble("thickness_cut_off", is.thicknessCutOff, 1e-06);
  } else if (is.type != 0) {
    FatalError("Type not supported for ice conditions.");
  }
  if (is.type != 0) {
    // Only format 3 is accepted, so the ice data are always a field over the elements.
    SkfReadOption("format", is.format, {3}, 3, "Format not supported for ice conditions.");
    if (is.format != 3) FatalError("Format not supported for ice conditions.");
    SkfReadInputFile("file_name", file, "");
    if (is.type != 2) SkfReadInt("item_number_concentration", is.concentrationItem, 1);
    if (is.type != 1) SkfReadInt("item_number_thickness", is.thicknessItem, is.type == 3 ? 2 : 1);
  }
  SkfCloseSection();
  // Allocated for every type, so later code can index the arrays even when ice is off.
  is.concentration.assign(ne + 1, 0.0);
  is.thickness.assign(ne + 1, 0.0);
  if (is.type == 0) return;
  // Concentration is pushed before thickness; EvaluateForcingInputsHD unpacks the work buffer by
  // block in this order.
  std::vector<std::int32_t> items;
  std::vector<InputQuantity> quantities;
  if (is.type != 2) {
    items.push_back(is.concentrationItem);
    quantities.push_back(quantity::kIceConcentration);
  }
  if (is.type != 1) {
    items.push_back(is.thicknessItem);
    quantities.push_back(quantity::kIceThickness);
  }
  OpenField(is.data, file, items, quantities, 0, 0.0, mesh, simStart, simEnd, "ICE");
  // The work buffer holds one block of ne values per item.
  is.work.assign(items.size() * static_cast<std::size_t>(ne), 0.0);
}

// Types 1 and 3 read fields (type 1 three stress components, type 3 two wave-force components).
// Types 2, 4 and 5 pass the check but open no file.
void SetupRadiationStress(RadiationStressSettings& rs, MeshData* mesh, std::int32_t ne, const DateTime* simStart,
                          const DateTime* simEnd) {
  rs = RadiationStressSettings{};
  SkfOpenSectionOrDefaults("RADIATION_STRESS");
  SkfReadOption("type", rs.type, {0, 1, 2, 3, 4, 5}, 0, "Type not supported for radiation stress variation.");
  std::string file;
  if (rs.type == 1 || rs.type == 3) {
    // The format defaults to 1 but only 3 passes the next check, so the key has to be given as 3.
    SkfReadOption("format", rs.format, {3}, 1, "Format not supported for radiation stress.");
    SkfReadDouble("soft_time_interval", rs.softInterval, 0.0);
    if (rs.format != 3) FatalError("Format not supported for radiation stress.");
    SkfReadInputFile("file_name", file, "");
    if (rs.type == 1) {
      SkfReadInt("item_number_for_sxx", rs.items[0], 1);
      SkfReadInt("item_number_for_sxy", rs.items[1], 2);
      SkfReadInt("item_number_for_syy", rs.items[2], 3);
    } else {
      SkfReadInt("item_number_for_rx", rs.items[0], 1);
      SkfReadInt("item_number_for_ry", rs.items[1], 2);
    }
  } else if (rs.type >= 6 || rs.type < 0) {
    FatalError("Type not supported for radiation stress variation.");
  }
  SkfCloseSection();
  if (rs.type != 1 && rs.type != 3) return;
  const int n = rs.type == 1 ? 3 : 2;
  using namespace quantity;
  OpenField(rs.data, file, std::vector<std::int32_t>(rs.items, rs.items + n),
            rs.type == 1 ? std::vector<InputQuantity>{kRadiationStressXX, kRadiationStressXY, kRadiationStressYY}
                         : std::vector<InputQuantity>{kWaveForceX, kWaveForceY},
            2, rs.softInterval, mesh, simStart, simEnd, "RADIATION_STRESS");
  // The work buffer holds n blocks of ne values, in the order of the items above.
  rs.work.assign(static_cast<std::size_t>(n) * ne, 0.0);
}

// Precipitation type 2 reads a net rate as one component under the evaporation quantity;
// evaporation is then not read and its type is set to 0. Evaporation type 2 forces a field.
void SetupPrecipitation(PrecipitationSettings& ps, MeshData* mesh, std::int32_t ne, const DateTime* simStart,
                        const DateTime* simEnd) {
  ps = PrecipitationSettings{};
  SkfOpenSectionOrDefaults("PRECIPITATION_EVAPORATION");
  SkfReadOption("type_of_precipitation", ps.precipitationType, {0, 1, 2}, 0);
  // Net precipitation may be negative: the evaporation's wider range applies to it.
  if (ps.precipitationType != 0)
    ReadPrecipitationComponent(ps.precipitation, "PRECIPITATION", "Format not supported for precipitation",
                               ps.precipitationType == 2 ? quantity::kEvaporation : quantity::kPrecipitation, false,
                               mesh, ne, simStart, simEnd);
  if (ps.precipitationType != 2) {
    SkfReadOption("type_of_evaporation", ps.evaporationType, {0, 1, 2}, 0);
    if (ps.evaporationType != 0)
      ReadPrecipitationComponent(ps.evaporation, "EVAPORATION", "Format not supported for evaporation",
                                 quantity::kEvaporation, ps.evaporationType == 2, mesh, ne, simStart, simEnd);
  } else {
    ps.evaporationType = 0;
  }
  SkfCloseSection();
  // The net rate array, filled by CalcNetPrecipitationRate, has index 0 unused.
  ps.rate.assign(ne + 1, 0.0);
}

// Writes precipitation minus evaporation in m/s into rate[1..ne] and returns true when any
// element's rate is negative or NaN, since !(r >= 0) also catches NaN.
bool CalcNetPrecipitationRate(PrecipitationSettings& ps, double t, std::int32_t ne) {
  double* rate = ps.rate.data();
  const bool pOn = ps.precipitationType != 0, eOn = ps.evaporationType != 0;
  const bool fields = (pOn && ps.precipitation.format == 3) || (eOn && ps.evaporation.format == 3);
  if (!fields) {
    // Uniform rates: one value.
    double r = 0.0, v = 0.0;
    // Both uniform: r = (P - E) in mm/day, converted once; P = 1 and E = 4 give a negative rate,
    // so the call returns true.
    if (pOn) EvaluateInputData(ps.precipitation.data, t, &v), r += v;
    if (eOn) EvaluateInputData(ps.evaporation.data, t, &v), r -= v;
    r *= kMillimetresPerDay;
    ForEach(1, ne, [&](std::int32_t e) { rate[e] = r; });
    return !(r >= 0.0);
  }
  // A mix of field and uniform components works because EvaluateRate handles either kind;
  // evaporation is added onto the precipitation only when precipitation wrote first, otherwise it
  // overwrites.
  if (pOn) EvaluateRate(ps.precipitation, t, ne, 1.0, false, rate);
  if (eOn) EvaluateRate(ps.evaporation, t, ne, -1.0, pOn, rate);
  // An OR-reduction: a single losing element is enough, and the result does not depend on the
  // order of the threads.
  const std::int32_t losses = Reduce(
      1, ne, std::int32_t{0}, [&](std::int32_t e, std::int32_t& any) { any |= !(rate[e] >= 0.0) ? 1 : 0; },
      [](std::int32_t& total, std::int32_t part) { total |= part; });
  return losses != 0;
}

// One component alone, with a positive sign even for evaporation; a component that is off gives
// zeros.
void CalcPrecipitationComponent(PrecipitationSettings& ps, bool evaporation, double t, std::int32_t ne,
                                double* out) {
  if ((evaporation ? ps.evaporationType : ps.precipitationType) == 0) {
    std::fill(out + 1, out + ne + 1, 0.0);
    return;
  }
  EvaluateRate(evaporation ? ps.evaporation : ps.precipitation, t, ne, 1.0, false, out);
}

// Runs each forcing's setup once with the element count and the simulation window, then zeroes the
// surface drag.
void SetupForcingHD(HDModule& hd, MeshData* mesh) {
  ForcingHD& fc = hd.forcing;
  const std::int32_t ne = hd.numElements;
  const DateTime* start = &hd.simStart;
  const DateTime* end = &hd.simEnd;
  SetupResistance(fc.resistance, mesh, ne, hd.numDimensions, start, end);
  SetupWind(fc.wind, mesh, ne, start, end);
  SetupCoriolis(fc.coriolis, mesh, ne);
  SetupTide(fc.tide, mesh, ne, hd.simStart, end);
  SetupIce(fc.ice, mesh, ne, start, end);
  SetupRadiationStress(fc.radiation, mesh, ne, start, end);
  SetupPrecipitation(fc.precipitation, mesh, ne, start, end);
  SetupEddy(fc.eddy, mesh, ne, hd.numDimensions, 2);
  fc.surfaceDrag.assign(ne + 1, 0.0);
}

void InitialForcingHD(HDModule& hd, MeshData& mesh) {
  ForcingHD& fc = hd.forcing;
  SolverWorkHD& w = hd.work;
  const std::int32_t ne = hd.numElements;
  // Copied only when the Coriolis setup sized its arrays for this element count.
  if (fc.coriolis.f.size() == static_cast<std::size_t>(ne + 1)) {
    std::copy(fc.coriolis.f.begin(), fc.coriolis.f.end(), w.coriolis.begin());
    std::copy(fc.coriolis.curvature.begin(), fc.coriolis.curvature.end(), w.curvature.begin());
  }
  // At second order, the eddy gradients use the solver's gradient method.
  if (hd.solution.spaceOrder >= 2) fc.eddy.gradientMethod = hd.solution.gradientMethod;
  // The gradient stencil of the field terms: a least-squares plane through the face
  // neighbours' centroids (exact for linear fields), in metres. A boundary face adds a point
  // at its centre carrying the element's own value (a zero normal gradient there), which keeps
  // elements with one neighbour well posed and adds nothing to the sum.
  const bool fields = fc.wind.pressureVaries == 1 || fc.tide.type != 0 || fc.radiation.type == 1;
  // Without air pressure, tide or radiation type 1 there is no stencil; gradNbr stays empty, and
  // ForcingView then turns gradients off.
  if (!fields) return;
  const ElementTable& el = mesh.elements;
  const FaceTable& faces = mesh.faces;
  // On geographic meshes the radian offsets become metres: dy = dlat R, and dx = dlon R cos(lat of
  // element i).
  const double radius = hd.geographic ? EarthRadius() : 1.0;
  // faceStart[ne + 1] is the length of the whole face list, so there is one stencil entry per
  // element-face pair.
  const std::size_t nk = static_cast<std::size_t>(el.faceStart[ne + 1]);
  try {
    fc.gradNbr.assign(nk, 0);
    fc.gradWx.assign(nk, 0.0);
    fc.gradWy.assign(nk, 0.0);
  } catch (const std::bad_alloc&) {
    FatalError("InitialForcingHD: Out of memory");
  }
  // The weights are the rows of the inverse of [a b; b c] applied to each offset, so the gradient
  // is the sum of w_k (value_j - value_i). Example: neighbours at (1,0), (0,1) and (-1,0) m give a
  // = 2, b = 0, c = 1, det = 2, wx = 0.5, 0, -0.5 and wy = 0, 1, 0; the field f = x then gets a
  // gradient of exactly 1.
  for (std::int32_t i = 1; i <= ne; ++i) {
    const double ci = hd.cosLat[i];
    double a = 0.0, b = 0.0, c = 0.0;
    auto offset = [&](std::int32_t k, double& dx, double& dy) {
      const std::int32_t f = el.faceList[k];
      const std::int32_t j = faces.left[f] == i ? faces.right[f] : faces.left[f];
      const double x = j > 0 ? el.xc[j] : faces.xc[f], y = j > 0 ? el.yc[j] : faces.yc[f];
      dx = (x - el.xc[i]) * radius * ci;
      dy = (y - el.yc[i]) * radius;
      return j;
    };
    for (std::int32_t k = el.faceStart[i]; k < el.faceStart[i + 1]; ++k) {
      double dx = 0.0, dy = 0.0;
      offset(k, dx, dy);
      a += dx * dx;
      b += dx * dy;
      c += dy * dy;
    }
    const double det = a * c - b * b;
    for (std::int32_t k = el.faceStart[i]; k < el.faceStart[i + 1]; ++k) {
      double dx = 0.0, dy = 0.0;
      const std::int32_t j = offset(k, dx, dy);
      // A boundary entry points at element i itself and keeps weight 0, so its difference is zero,
      // while its offset still counts in a, b and c.
      fc.gradNbr[k] = j > 0 ? j : i;
      // The test is relative to the squared trace, so it does not depend on the element size;
      // collinear neighbours (det near 0) leave all weights 0 and give a zero gradient.
      if (j > 0 && det > 1e-12 * (a + c) * (a + c)) {
        fc.gradWx[k] = (c * dx - b * dy) / det;
        fc.gradWy[k] = (a * dy - b * dx) / det;
      }
    }
  }
}

// False only when every forcing is off; ForcingStateUse then treats the forcing as fixed.
bool ForcingReadsStateHD(const HDModule& hd) {
  const ForcingHD& fc = hd.forcing;
  const PrecipitationSettings& pr = fc.precipitation;
  return fc.resistance.kind != kResistanceNone || fc.eddy.horizontal.kind != kEddyNone || fc.wind.type >= 1 ||
         fc.wind.pressureVaries == 1 || fc.tide.type != 0 || fc.radiation.type != 0 || fc.ice.type != 0 ||
         pr.precipitationType != 0 || pr.evaporationType != 0;
}

// Checks in order: a model that is not 2D goes to the host; so does an eddy model other than
// constant or Smagorinsky, a gradient method outside the device range, or empty eddy velocities.
// Any other input in use sends the inputs to the device; otherwise only bed drag, or bed drag and
// eddy, remain.
ForcingStateUseHD ForcingStateUse(const HDModule& hd) {
  if (!ForcingReadsStateHD(hd)) return kForcingFixedHD;
  const ForcingHD& fc = hd.forcing;
  const PrecipitationSettings& pr = fc.precipitation;
  const bool others = fc.wind.type >= 1 || fc.wind.pressureVaries == 1 ||
                      fc.tide.type != 0 || fc.radiation.type != 0 || fc.ice.type != 0 ||
                      pr.precipitationType != 0 || pr.evaporationType != 0;
  if (hd.numDimensions != 2) return kForcingNeedsHostHD;
  const EddyModule& em = fc.eddy;
  if (em.horizontal.kind != kEddyNone) {
    // Node values or a kept stencil: the element-values method stays on the host.
    const bool deviceGradients = em.gradientMethod >= kGradientNodeValues && em.gradientMethod <= kGradientStencil3;
    const bool eddyKind = em.horizontal.kind == kEddyConstant || em.horizontal.kind == kEddySmagorinsky;
    if (!eddyKind || !deviceGradients || em.ux.empty()) return kForcingNeedsHostHD;
  }
  if (others) return kForcingInputsOnDeviceHD;
  return em.horizontal.kind == kEddyNone ? kForcingBedDragOnlyHD : kForcingBedDragEddyHD;
}

void EvaluateForcingInputsHD(HDModule& hd, double t) {
  ForcingHD& fc = hd.forcing;
  const std::int32_t ne = hd.numElements;
  UpdateWind(fc.wind, t, ne);
  UpdateTide(fc.tide, t, ne);
  IceSettings& ice = fc.ice;
  if (ice.type != 0) {
    EvaluateInputDataField(ice.data, t, ice.work.data());
    const std::size_t n = static_cast<std::size_t>(ne);
    // Ice blocks: type 3 holds concentration in block 0 and thickness in block 1, while type 2
    // holds thickness in block 0 because k is not incremented. With ne = 100, element 5 of type 3
    // reads work[4] and work[104].
    for (std::int32_t e = 1; e <= ne; ++e) {
      std::size_t k = 0;
      if (ice.type != 2) ice.concentration[e] = ice.work[k++ * n + e - 1];
      if (ice.type != 1) ice.thickness[e] = ice.work[k * n + e - 1];
    }
  }
  RadiationStressSettings& rad = fc.radiation;
  if (rad.type == 1 || rad.type == 3) EvaluateInputDataField(rad.data, t, rad.work.data());
  PrecipitationSettings& pr = fc.precipitation;
  // Reset first, so a value from an earlier call is not kept when precipitation and evaporation
  // are off.
  fc.sourcesLoseWater = false;
  if (pr.precipitationType != 0 || pr.evaporationType != 0) fc.sourcesLoseWater = CalcNetPrecipitationRate(pr, t, ne);
}

ForcingViewHD2D ForcingView(HDModule& hd, const MeshData& mesh, double delta) {
  ForcingHD& fc = hd.forcing;
  SolverWorkHD& w = hd.work;
  const IceSettings& ice = fc.ice;
  const PrecipitationSettings& pr = fc.precipitation;
  ForcingViewHD2D k;
  k.numInternal = InternalElementsHD(hd);
  k.stride = hd.numElements;
  k.rain = pr.precipitationType != 0 || pr.evaporationType != 0;
  k.wind = fc.wind.type >= 1;
  k.pressure = fc.wind.pressureVaries == 1;
  k.tide = fc.tide.type != 0;
  // Holds 1 or 3 when a radiation field is read, else 0; only type 1 needs the gradient stencil.
  k.radiation = fc.radiation.type == 1 || fc.radiation.type == 3 ? fc.radiation.type : 0;
  k.gradients = (k.pressure || k.tide || k.radiation == 1) && !fc.gradNbr.empty();
  k.iceCover = ice.type == 1 || ice.type == 3;
  k.iceDrag = ice.type == 2 || ice.type == 3;
  k.manning = fc.resistance.kind >= kResistanceManning;
  // The mass depth serves as the thin-water depth when flooding and drying is on; damping also
  // needs it above 0.
  k.hEps = hd.floodDry.type > 0 ? hd.floodDry.massDepth : 0.0;
  k.damp = hd.floodDry.type > 0 && k.hEps > 0.0;
  k.cutOffLower = ice.cutOffLower, k.cutOff = ice.cutOff, k.thicknessCutOff = ice.thicknessCutOff;
  // A zero or negative delta gives 0 instead of dividing by it.
  k.inverseDelta = delta > 0.0 ? 1.0 / delta : 0.0;
  k.wet = hd.wet.data(), k.h = hd.h.data();
  // Only the inputs in use: a device mirrors exactly these.
  if (k.wind) k.stress = fc.wind.stress.data(), k.wx = fc.wind.wx.data(), k.wy = fc.wind.wy.data();
  if (k.pressure && k.gradients) k.airPressure = fc.wind.pressure.data();
  if (k.tide && k.gradients) k.potential = fc.tide.potential.data();
  if (k.radiation != 0) k.radiationField = fc.radiation.work.data();
  // The concentration is passed only when the wind is on as well.
  if (k.iceCover && k.wind) k.concentration = ice.concentration.data();
  if (k.iceDrag) {
    k.thickness = ice.thickness.data();
    if (k.manning) k.resistance = fc.resistance.value.data();
  }
  if (k.gradients) {
    k.faceStart = mesh.elements.faceStart.data();
    k.gradNbr = fc.gradNbr.data(), k.gradWx = fc.gradWx.data(), k.gradWy = fc.gradWy.data();
  }
  if (k.rain) k.rate = pr.rate.data(), k.massSource = w.massSource.data();
  k.drag = w.drag.data(), k.surfaceDrag = fc.surfaceDrag.data();
  k.forceX = w.forceX.data(), k.forceY = w.forceY.data();
  return k;
}

// Returns m3/s over the internal elements only; callers multiply by the sub-step. Example: 1e-7
// m/s on 10 elements of 100 m2 gives 1e-4 m3/s, or 6e-3 m3 over 60 s.
double SourceVolumeHD(const HDModule& hd, const MeshData& mesh, const double* rate) {
  const double* area = VolumeAreasHD(hd, mesh);  // m2, metric on "LONG/LAT" meshes
  return SumOver(1, InternalElementsHD(hd), [&](std::int32_t i) { return rate[i] * area[i]; });
}

void UpdateForcingHD(HDModule& hd, MeshData& mesh, double t, double delta) {
  ForcingHD& fc = hd.forcing;
  SolverWorkHD& w = hd.work;
  const PrecipitationSettings& pr = fc.precipitation;
  const bool rain = pr.precipitationType != 0 || pr.evaporationType != 0;
  if (w.device.forcingOnDevice) {
    // A device that computes the forcing from its own state: the host evaluates the inputs
    // that vary in time (the device takes them in before its sub-step). Where no element loses
    // water the sources are the rates themselves: the host's copy of them (which the budgets,
    // the transport and the decoupling files read) and their volume come from the rates here,
    // as the CPU computes them; otherwise the device's limited sources come back after the
    // assembly for both.
    // The resistance values that vary in time and the wave fields go in, in the same way.
    EvaluateResistanceInputs(fc.resistance, t, hd.numElements);
    // For any other device use, the host only evaluates the resistance inputs.
    if (ForcingStateUse(hd) != kForcingInputsOnDeviceHD) return;
    EvaluateForcingInputsHD(hd, t);
    // The host fills its sources and volume here only when no element loses water, because then
    // the sources are the rates themselves.
    if (rain && !fc.sourcesLoseWater) {
      double* ms = w.massSource.data();
      const double* rate = pr.rate.data();
      ForEach(1, InternalElementsHD(hd), [=](std::int32_t i) { ms[i] = rate[i]; });
      hd.sourceVolume += SourceVolumeHD(hd, mesh, ms) * delta;
    }
    return;
  }
  const std::int32_t ne = hd.numElements;
  // Bed drag is computed first, from the current wet states, depths and velocities, because the
  // assembly reads w.drag.
  CalcResistanceBed(fc.resistance, t, ne, hd.wet.data(), hd.h.data(), hd.u.data(), hd.v.data(), w.drag.data());
  EvaluateForcingInputsHD(hd, t);
  // Internal elements only: a halo element's forcing is its owner's, and its source volume is
  // counted there.
  AssembleForcingHD2D(HostLoops{}, ForcingView(hd, mesh, delta));
  // Eddy viscosity: the viscosity and its momentum terms.
  UpdateEddyHD(fc.eddy, hd, mesh, w.forceX.data(), w.forceY.data());
  // Counts the assembled sources times the sub-step, so rates that the assembly limited are the
  // ones counted.
  if (rain) hd.sourceVolume += SourceVolumeHD(hd, mesh, w.massSource.data()) * delta;
}
