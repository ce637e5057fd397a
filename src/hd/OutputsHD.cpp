/*
 * Turns the setup's "OUTPUTS" section into per-output item lists, and then produces and writes
 * those items while the run goes on. SetupOutputsHD reads one spec per output; ReadOutputHD opens
 * the section that the spec's type selects and ReadFlags appends items to four parallel vectors.
 * OpenOutputFilesHD records the initial volume, allocates the shared work buffer and starts the
 * inundation and flux sums. UpdateOutputsSubStepHD then accumulates discharge, inundation and flux
 * statistics on each sub-step, and WriteOutputFilesHD writes whatever is due through WriteOneHD,
 * which takes values from ItemValues or ScalarValue. CloseOutputFilesHD closes every file and can
 * print the domain-wide volume budget.
 */
#include "hd/OutputsHD.h"

#include "platform/ExchangeHooks.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "base/Log.h"
#include "base/Termination.h"
#include "hd/HDModule.h"
#include "mesh/Interpolation.h"
#include "platform/Device.h"
#include "platform/Parallel.h"
#include "setup/SetupFile.h"

namespace {

// What a file item holds.
enum ItemCodeHD : int {
  kNone = 0,
  kEta, kStillDepth, kTotalDepth, kU, kV, kP, kQ, kSpeed, kDirection, kCfl, kArea,
  kDensity, kWindU, kWindV, kWindSpeed, kWindDirection, kAirPressure, kPrecipitation, kEvaporation,
  kDrag, kEddy, kBedStress, kBedStressX, kBedStressY,
  kMeanP, kMeanQ,
  // kOutflow has no table row: ReadFlags adds it right after kInflow whenever MASS_TRANSPORT is
  // switched on.
  kVolTotal, kVolWet, kVolRealWet, kVolDry, kInflow, kOutflow, kSource, kProcess, kVolError, kClipped,
  kDischarge, kAccDischarge, kPosDischarge, kAccPosDischarge, kNegDischarge, kAccNegDischarge,
  kMaxDepth, kTimeMaxDepth, kMaxSpeed, kTimeMaxSpeed, kDuration,
};

// One row per keyword of an output section; itemType and name travel with the item to
// OpenOutputFile.
struct ItemDef {
  const char* keyword;
  const char* name;
  std::int32_t itemType;
  int code;           // kNone: the module that supplies it is not part of this engine yet
  std::int32_t def;   // default flag
};

// "PARAMETERS_2D".
constexpr ItemDef kStandardItems[] = {
    {"SURFACE_ELEVATION", "Surface elevation", 100000, kEta, 1},
    {"STILL_WATER_DEPTH", "Still water depth", 100001, kStillDepth, 0},
    {"TOTAL_WATER_DEPTH", "Total water depth", 100002, kTotalDepth, 0},
    {"U_VELOCITY", "U velocity", 100100, kU, 1},
    {"V_VELOCITY", "V velocity", 100101, kV, 1},
    {"P_FLUX", "P flux", 100110, kP, 0},
    {"Q_FLUX", "Q flux", 100111, kQ, 0},
    {"CURRENT_SPEED", "Current speed", 100102, kSpeed, 0},
    {"CURRENT_DIRECTION", "Current direction", 100103, kDirection, 0},
    {"DENSITY", "Density", 100200, kDensity, 0},
    {"TEMPERATURE", "Temperature", 100201, kNone, 0},
    {"SALINITY", "Salinity", 100202, kNone, 0},
    {"WIND_U_VELOCITY", "Wind U velocity", 100300, kWindU, 0},
    {"WIND_V_VELOCITY", "Wind V velocity", 100301, kWindV, 0},
    {"WIND_SPEED", "Wind speed", 100302, kWindSpeed, 0},
    {"WIND_DIRECTION", "Wind direction", 100303, kWindDirection, 0},
    {"AIR_PRESSURE", "Air pressure", 100304, kAirPressure, 0},
    {"PRECIPITATION", "Precipitation rate", 100305, kPrecipitation, 0},
    {"EVAPORATION", "Evaporation rate", 100306, kEvaporation, 0},
    {"DRAG_COEFFICIENT", "Drag coefficient", 100310, kDrag, 0},
    {"EDDY_VISCOSITY", "Eddy viscosity", 100530, kEddy, 0},
    {"BED_SHEARSTRESS", "Bed shearstress", 100500, kBedStress, 0},
    {"BED_SHEARSTRESS_X_COMPONENT", "Bed shearstress - x-component", 100501, kBedStressX, 0},
    {"BED_SHEARSTRESS_Y_COMPONENT", "Bed shearstress - y-component", 100502, kBedStressY, 0},
    {"CONVECTIVE_HEAT_FLUX", "Convective heat flux", 100400, kNone, 0},
    {"LATENT_HEAT_FLUX", "Latent heat flux", 100401, kNone, 0},
    {"SOLAR_RADIATION_NET_HEAT_FLUX", "Solar radiation net heat flux", 100402, kNone, 0},
    {"LONG_WAVE_NET_HEAT_FLUX", "Long wave heat net flux", 100403, kNone, 0},
    {"TOTAL_HEAT_FLUX", "Total heat flux", 100404, kNone, 0},
    {"CONVECTIVE_HEAT", "Convective heat", 100410, kNone, 0},
    {"LATENT_HEAT", "Latent heat", 100411, kNone, 0},
    {"SOLAR_RADIATION_NET_HEAT", "Solar radiation net heat", 100412, kNone, 0},
    {"LONG_WAVE_NET_HEAT", "Long wave heat net", 100413, kNone, 0},
    {"TOTAL_HEAT", "Total heat", 100414, kNone, 0},
    {"RADIATION_STRESS_GRADIENT_X", "Rad. stress gradient x", 100610, kNone, 0},
    {"RADIATION_STRESS_GRADIENT_Y", "Rad. stress gradient y", 100611, kNone, 0},
    {"CFL_NUMBER", "CFL number (HD)", 100700, kCfl, 0},
    {"CONVERGENCE_ANGLE", "Conv. angle", 100701, kNone, 0},
    {"AREA", "Element area", 100070, kArea, 0},
    {"INFILTRATION_RATE", "Infiltration rate", 100800, kNone, 0},
    {"SATURATION", "Saturation", 100801, kNone, 0},
    {"INFILTRATED_VOLUME", "Infiltrated volume ", 100802, kNone, 0},
    {"PRESSURE_HEAD", "Pressure head", 100803, kNone, 0},
    {"CONDUCTANCE_COEFFICIENT", "Conductance coefficiemt", 100804, kNone, 0},
};

// "MASSBUDGET" (after "FLOW"); "MASS_TRANSPORT" gives the boundary inflow and outflow.
constexpr ItemDef kBudgetItems[] = {
    {"MASS_TOTAL", "Total volume", 100902, kVolTotal, 1},
    {"MASS_WET", "Wet volume", 100902, kVolWet, 1},
    {"MASS_REAL_WET", "Real wet volume", 100902, kVolRealWet, 1},
    {"MASS_DRY", "Dry volume", 100902, kVolDry, 1},
    {"MASS_TRANSPORT", "Boundary inflow", 100902, kInflow, 1},
    {"MASS_SOURCE", "Source volume", 100902, kSource, 1},
    {"MASS_PROCES", "Process volume", 100902, kProcess, 1},
    {"MASS_ERROR", "Volume error", 100902, kVolError, 1},
    {"MASS_DEFECT", "Clipped volume", 100902, kClipped, 0},
};

// The instantaneous rows share one item type and the accumulated rows another; the code alone
// picks the value ScalarValue returns.
constexpr ItemDef kDischargeItems[] = {
    {"DISCHARGE", "Discharge", 100900, kDischarge, 1},
    {"ACCUMULATED_DISCHARGE", "Accumulated discharge", 100901, kAccDischarge, 1},
    {"DISCHARGE_POSITIVE", "Positive discharge", 100900, kPosDischarge, 1},
    {"ACCUMULATED_DISCHARGE_POSITIVE", "Accumulated positive discharge", 100901, kAccPosDischarge, 1},
    {"DISCHARGE_NEGATIVE", "Negative discharge", 100900, kNegDischarge, 1},
    {"ACCUMULATED_DISCHARGE_NEGATIVE", "Accumulated negative discharge", 100901, kAccNegDischarge, 1},
};

// Values come from the per-element arrays that StartInundation fills and UpdateOutputsSubStepHD
// advances.
constexpr ItemDef kInundationItems[] = {
    {"MAXIMUM_HEIGHT", "Maximum water depth", 101000, kMaxDepth, 1},
    {"TIME_MAXIMUM_HEIGHT", "Time at maximum water depth", 101001, kTimeMaxDepth, 1},
    {"MAXIMUM_CURRENT_SPEED", "Maximum current speed", 101002, kMaxSpeed, 1},
    {"TIME_MAXIMUM_CURRENT_SPEED", "Time at maximum current speed", 101003, kTimeMaxSpeed, 1},
    {"DURATION_ABOVE_THRESHOLD", "Duration above threshold", 101004, kDuration, 1},
};

// Same keywords and item types as the standard P and Q flux, but with codes that ItemValues turns
// into a time mean since the last write.
constexpr ItemDef kFluxItems[] = {
    {"P_FLUX", "P flux", 100110, kMeanP, 1},
    {"Q_FLUX", "Q flux", 100111, kMeanQ, 1},
};

// Codes whose values are sums over time rather than values at an instant; outside type 6 they get
// the accumulated value type.
bool IsAccumulated(int code) {
  return code == kInflow || code == kOutflow || code == kSource || code == kProcess || code == kClipped ||
         code == kAccDischarge || code == kAccPosDischarge || code == kAccNegDischarge;
}

// The four vectors stay parallel: entry i of each describes the same item, which is item i + 1 in
// the file.
void AddItem(OutputHD& out, int code, const char* name, std::int32_t itemType, int valueType) {
  out.items.push_back(code);
  out.names.emplace_back(name);
  out.itemTypes.push_back(itemType);
  out.valueTypes.push_back(valueType);
}

// Reads the flags of `defs` in the open section; `unsupported` stops items nothing supplies.
template <std::size_t N>
void ReadFlags(OutputHD& out, const ItemDef (&defs)[N], const char* unsupported) {
  // Rows are read in table order, so items appear in the file in that order, whatever order the
  // section lists them in.
  for (const ItemDef& d : defs) {
    std::int32_t flag = d.def;
    // The row's default is both the starting value and the fallback of the read.
    SkfReadInt(d.keyword, flag, d.def);
    // Only a flag of exactly 1 switches an item on; 0 or any other value skips it.
    if (flag != 1) continue;
    // A kNone row has no values to write, so switching it on stops the run with the keyword and
    // the section path in the message.
    if (d.code == kNone)
      FatalError(std::string(unsupported) + ": " + d.keyword + " = 1, section " + SkfCurrentPath());
    // Type 6 makes every item a backward mean over the step; otherwise the value type follows
    // IsAccumulated, e.g. MASS_SOURCE becomes accumulated and SURFACE_ELEVATION instantaneous.
    const int vt = out.spec.type == 6 ? kVdsMeanStepBackward : IsAccumulated(d.code) ? kVdsAccumulated
                                                                                      : kVdsInstantaneous;
    AddItem(out, d.code, d.name, d.itemType, vt);
    // MASS_TRANSPORT gives two items, inflow followed by outflow, both accumulated and of the same
    // item type.
    if (d.code == kInflow) AddItem(out, kOutflow, "Boundary outflow", d.itemType, kVdsAccumulated);
  }
}

bool Crosses(double ax, double ay, double bx, double by, double px, double py, double qx, double qy, double& side);
void SetupDischargeFaces(OutputHD& out, const MeshData& mesh);
}  // namespace

// Faces are 1-based. Each two-sided face is tested against the polyline one segment at a time, and
// the first segment its centre-to-centre segment crosses decides the face and its sign.
void SetupSectionFacesHD(const OutputSpec& spec, const MeshData& mesh, std::vector<std::int32_t>& faces,
                         std::vector<double>& faceSign) {
  const FaceTable& fc = mesh.faces;
  const ElementTable& el = mesh.elements;
  const std::vector<double>& lx = spec.lineX;
  const std::vector<double>& ly = spec.lineY;
  for (std::int32_t f = 1; f <= fc.numFaces; ++f) {
    const std::int32_t l = fc.left[f], r = fc.right[f];
    // A right side of 0 marks a one-sided face; such faces never enter a section, so flow through
    // open boundaries is not counted.
    if (r == 0) continue;
    // Segment s runs from point s - 1 to point s, so a line of fewer than two points yields no
    // faces.
    for (std::size_t s = 1; s < lx.size(); ++s) {
      double side = 0.0;
      if (!Crosses(lx[s - 1], ly[s - 1], lx[s], ly[s], el.xc[l], el.yc[l], el.xc[r], el.yc[r], side)) continue;
      faces.push_back(f);
      faceSign.push_back(side);
      // Stopping at the first crossing adds a face once, even if it crosses two segments near a
      // shared vertex.
      break;
    }
  }
}

namespace {
// sp and sq are cross products giving the sides of p and q relative to the directed line a-b.
// Example: a = (0,0), b = (1,0), p = (0.5,1), q = (0.5,-1) gives sp = 1 and sq = -1; then sa = -1
// and sb = 1, so the segments cross and side = +1.
bool Crosses(double ax, double ay, double bx, double by, double px, double py, double qx, double qy, double& side) {
  // Sides of p and q of the line a-b (>= 0: left, counting points on the line as left) and of
  // a and b of the segment p-q; a point on p-q counts on the side of q's left.
  const double ex = bx - ax, ey = by - ay;
  const double sp = ex * (py - ay) - ey * (px - ax);
  const double sq = ex * (qy - ay) - ey * (qx - ax);
  // Both points on the same side means no crossing; because a point on the line counts as left, p
  // on the line with q to the right still crosses.
  if ((sp >= 0.0) == (sq >= 0.0)) return false;
  const double fx = qx - px, fy = qy - py;
  const double sa = fx * (ay - py) - fy * (ax - px);
  const double sb = fx * (by - py) - fy * (bx - px);
  // If a or b lies exactly on p-q (sa or sb zero), the test counts a crossing even when both signs
  // agree.
  if ((sa >= 0.0) == (sb >= 0.0) && sa != 0.0 && sb != 0.0) return false;
  // +1 when the left element's centre lies left of the section, so face mass counted from the left
  // element to the right one becomes flow from the section's left to its right.
  side = sp >= 0.0 ? 1.0 : -1.0;
  return true;
}

// The faces whose element-centre segment crosses the section, with the sign that counts flow
// from the section's left side to its right side (walking from its first point) as positive.
// The crossed faces form a closed cut of the element graph, so the discharge through them is
// the discharge across the section.
void SetupDischargeFaces(OutputHD& out, const MeshData& mesh) {
  // Also prints the count. An empty result only warns, and the section's discharge then stays
  // zero.
  SetupSectionFacesHD(out.spec, mesh, out.faces, out.faceSign);
  PrintLine("");
  PrintLine(" Discharge Section Information");
  IndentedMessage("Faces crossed            : %", static_cast<long long>(out.faces.size()));
  if (out.faces.empty()) Warning("SetupDischargeHD: the section of OUTPUT_" + std::to_string(out.spec.number) +
                                 " crosses no face of the mesh");
}

// ReadOutputHD reads the common spec fields, then the type's own section. An output that ends up
// without items stops the run, and only a discharge spec goes on to the face setup.
void ReadOutputHD(OutputsHD& o, OutputHD& out, MeshData& mesh) {
  OutputSpec& spec = out.spec;
  ReadOutputCommon(spec, o.runStartStep, o.numSteps, g_log.processId);
  switch (spec.type) {
    case 1:
    case 2:
      SkfOpenSectionOrDefaults("PARAMETERS_2D");
      ReadFlags(out, kStandardItems, "SpecOutputStandardHD2D: Item type not supported");
      SkfCloseSection();
      break;
    case 3: {
      SkfOpenSectionOrDefaults("MASSBUDGET");
      std::int32_t flow = 1;
      SkfReadInt("FLOW", flow, 1);
      // FLOW other than 1 skips every budget flag, so the output has no items and the check below
      // stops the run.
      if (flow == 1) ReadFlags(out, kBudgetItems, "SpecMassBudget: Item type not supported");
      SkfCloseSection();
      ++o.numMassBudget;
      break;
    }
    case 4: {
      SkfOpenSectionOrDefaults("DISCHARGE");
      // The type is read here but checked only after the section is closed; 1 is the only value
      // accepted.
      SkfReadInt("type", out.dischargeType, 1);
      std::int32_t flow = 1;
      SkfReadInt("FLOW", flow, 1);
      if (flow == 1) ReadFlags(out, kDischargeItems, "SpecDischarge: Item type not supported");
      SkfReadDouble("c_min", out.cMin, -2.0);
      SkfReadDouble("c_max", out.cMax, 40.0);
      SkfCloseSection();
      if (out.dischargeType != 1) FatalError("SpecDischarge: Type not supported");
      ++o.numDischarge;
      break;
    }
    case 5: {
      SkfOpenSectionOrDefaults("INUNDATION");
      ReadFlags(out, kInundationItems, "SpecInundation: Item type not supported");
      // A nonzero result is taken to mean the threshold is absent, which matters only if
      // DURATION_ABOVE_THRESHOLD is on.
      const int missing = SkfReadDouble("threshold_height", out.threshold);
      SkfCloseSection();
      for (const int code : out.items)
        if (code == kDuration && missing != 0)
          FatalError("SpecInundation: \"threshold_height\" is needed for \"DURATION_ABOVE_THRESHOLD\"");
      ++o.numInundation;
      break;
    }
    case 6:
      SkfOpenSectionOrDefaults("FLUX");
      ReadFlags(out, kFluxItems, "SpecOutputFluxHD2D: Item type not supported");
      SkfCloseSection();
      ++o.numFlux;
      break;
    default:
      FatalError("SpecOutputFileHD2D: Output type not supported");
  }
  if (out.items.empty()) FatalError("No output items specified");
  // Only a discharge spec (type 4) gets true and with it the section faces.
  if (SpecOutputRegionHD(spec, mesh)) SetupDischargeFaces(out, mesh);
}


// Element values (1-based) of a standard or derived item at `time` seconds since the start.
const double* ItemValues(HDModule& hd, OutputsHD& o, OutputHD& out, const MeshData& mesh, int code, double time) {
  const std::int32_t ne = hd.numElements;
  double* w = o.work.data();
  ForcingHD& fc = hd.forcing;
  switch (code) {
    case kEta: return hd.eta.data();
    case kStillDepth: return hd.d.data();
    case kTotalDepth: return hd.h.data();
    case kU: return hd.u.data();
    case kV: return hd.v.data();
    case kP: return hd.p.data();
    case kQ: return hd.q.data();
    case kCfl: return hd.cfl.data();
    case kArea: return mesh.elements.area.data();
    case kMaxDepth: return out.maxDepth.data();
    case kTimeMaxDepth: return out.timeMaxDepth.data();
    case kMaxSpeed: return out.maxSpeed.data();
    case kTimeMaxSpeed: return out.timeMaxSpeed.data();
    case kDuration: return out.duration.data();
    case kSpeed: {
      const double* u = hd.u.data();
      const double* v = hd.v.data();
      ForEach(1, ne, [&](std::int32_t e) { w[e] = std::hypot(u[e], v[e]); });
      return w;
    }
    case kDirection: {
      // Direction the current flows towards, clockwise from north (y), 0 .. 360 degrees.
      const double* u = hd.u.data();
      const double* v = hd.v.data();
      ForEach(1, ne, [&](std::int32_t e) {
        // atan2(u, v) measures clockwise from the y axis: u = 1, v = 0 gives 90; u = -1, v = 0
        // gives -90, shifted to 270.
        double a = std::atan2(u[e], v[e]) * kRadiansToDegrees;
        w[e] = a < 0.0 ? a + 360.0 : a;
      });
      return w;
    }
    case kWindU: return fc.wind.wx.data();
    case kWindV: return fc.wind.wy.data();
    case kAirPressure: return fc.wind.pressure.data();
    case kDrag: return hd.work.drag.data();
    case kEddy: return fc.eddy.horizontal.nu.data();
    case kDensity:
      // The density the run uses: the equation of state at the reference temperature and
      // salinity (no module varies them in a 2-D run).
      std::fill(o.work.begin(), o.work.end(), hd.density.referenceDensity);
      return w;
    case kWindSpeed:
    case kWindDirection: {
      // The wind turned back from the mesh's directions to true east and north; the direction
      // is where the wind comes from, clockwise from true north (as the wind input gives it).
      const double* wx = fc.wind.wx.data();
      const double* wy = fc.wind.wy.data();
      const double* cr = fc.wind.cosRot.data();
      const double* sr = fc.wind.sinRot.data();
      const bool speed = code == kWindSpeed;
      ForEach(1, ne, [&](std::int32_t e) {
        // Rotates the mesh-axis components by the element's angle back to east and north.
        const double east = wx[e] * cr[e] + wy[e] * sr[e], north = -wx[e] * sr[e] + wy[e] * cr[e];
        if (speed) {
          w[e] = std::hypot(east, north);
        } else {
          // Negating both components gives the direction the wind comes from: east = 1, north = 0
          // gives -90, shifted to 270 (from the west).
          const double a = std::atan2(-east, -north) * kRadiansToDegrees;
          w[e] = a < 0.0 ? a + 360.0 : a;
        }
      });
      return w;
    }
    case kPrecipitation:
    case kEvaporation:
      // The flag selects the evaporation component of the forcing, evaluated at `time`.
      CalcPrecipitationComponent(fc.precipitation, code == kEvaporation, time, ne, w);
      return w;
    case kBedStress:
    case kBedStressX:
    case kBedStressY: {
      // The stress of the solver's friction term, tau = rho0 c_f |u| u, from the state.
      o.work2.resize(o.work.size());
      double* tx = code == kBedStressY ? o.work2.data() : w;
      double* ty = code == kBedStressY ? w : o.work2.data();
      CalcBedShearStress(ne, hd.wet.data(), hd.work.drag.data(), hd.u.data(), hd.v.data(), tx, ty);
      if (code == kBedStress)
        for (std::int32_t e = 1; e <= ne; ++e) w[e] = std::hypot(tx[e], ty[e]);
      return w;
    }
    case kMeanP:
    case kMeanQ: {
      const bool p = code == kMeanP;
      const double* sum = p ? out.sumP.data() : out.sumQ.data();
      const double* now = p ? hd.p.data() : hd.q.data();
      const double t = out.sumTime;
      // Mean over the time summed since the last write; with no time summed yet the current
      // discharge is written instead.
      ForEach(1, ne, [&](std::int32_t e) { w[e] = t > 0.0 ? sum[e] / t : now[e]; });
      return w;
    }
    default:
      return nullptr;
  }
}

// Only these codes go to ExtractData with the masking flag set, alongside the wet-state array.
bool MaskedItem(int code) {
  return code == kEta || code == kU || code == kV || code == kP || code == kQ || code == kSpeed ||
         code == kDirection || code == kCfl || code == kMeanP || code == kMeanQ || code == kDrag ||
         code == kBedStress || code == kBedStressX || code == kBedStressY;
}

// One number per item for budget and discharge files; any other code gives 0.
double ScalarValue(const HDModule& hd, const OutputsHD& o, const OutputHD& out, const VolumesHD& vol, int code) {
  switch (code) {
    case kVolTotal: return vol.total;
    case kVolWet: return vol.wet;
    case kVolRealWet: return vol.realWet;
    case kVolDry: return vol.dry;
    case kInflow: return hd.boundaryInflow;
    case kOutflow: return hd.boundaryOutflow;
    case kSource: return hd.sourceVolume;
    case kProcess: return 0.0;  // no process changes the volume of the water
    case kClipped: return hd.clippedVolume;
    case kVolError:
      // Volume not explained by the boundaries, sources and clipping: total 1000, initial 900,
      // inflow 150, outflow 60, source 5 and clipped 0 give 5.
      return vol.total - o.initialVolume - (hd.boundaryInflow - hd.boundaryOutflow) - hd.sourceVolume -
             hd.clippedVolume;
    case kDischarge: return out.discharge;
    case kAccDischarge: return out.accumulated;
    case kPosDischarge: return out.positive;
    case kAccPosDischarge: return out.accumulatedPositive;
    case kNegDischarge: return out.negative;
    case kAccNegDischarge: return out.accumulatedNegative;
    default: return 0.0;
  }
}

// WriteOneHD writes one record for every item of a spec that is open. Budget and discharge outputs
// place one scalar per item in values[0]; the others extract element fields.
void WriteOneHD(HDModule& hd, OutputsHD& o, OutputHD& out, const MeshData& mesh, std::int32_t step, double time) {
  OutputSpec& spec = out.spec;
  if (!spec.open) return;
  // Time relative to the file's first step: firstStep 10, dt 60 and time 900 give 300.
  const double tFile = time - spec.firstStep * o.dt;
  if (spec.type == 3 || spec.type == 4) {
    VolumesHD vol;
    // Volumes are computed only for the budget file; the discharge path uses no field of vol.
    if (spec.type == 3) vol = CalcVolumesHD(hd, mesh);
    if (spec.type == 4) CalcDischargeHD(hd, out);
    for (std::size_t i = 0; i < out.items.size(); ++i) {
      spec.values[0] = static_cast<float>(ScalarValue(hd, o, out, vol, out.items[i]));
      WriteOutputItem(spec, static_cast<int>(i) + 1, step, tFile);
    }
  } else {
    // A device gathered the statistics: they come over before they are written.
    if ((spec.type == 5 || spec.type == 6) && hd.work.device) hd.work.device.fetch(kHostStatistics);
    for (std::size_t i = 0; i < out.items.size(); ++i) {
      const int code = out.items[i];
      const double* ev = ItemValues(hd, o, out, mesh, code, time);
      ExtractData(spec, mesh, ev, hd.wet.data(), MaskedItem(code), code == kDirection || code == kWindDirection);
      WriteOutputItem(spec, static_cast<int>(i) + 1, step, tFile);
    }
    if (spec.type == 6) {
      // Resetting after each write makes the next mean cover only the time since this record. The
      // index handed to the device equals k, because list entry 0 is unused.
      std::fill(out.sumP.begin(), out.sumP.end(), 0.0);
      std::fill(out.sumQ.begin(), out.sumQ.end(), 0.0);
      out.sumTime = 0.0;
      if (hd.work.device && hd.work.device.clearOutput) hd.work.device.clearOutput(static_cast<int>(&out - o.list.data()));
    }
  }
  EndOutputStep(spec, step);
}

// Arrays hold numElements + 1 entries with entry 0 unused. Maxima start from the current depth and
// speed, their times from `time`, and the duration from zero.
void StartInundation(const HDModule& hd, OutputHD& out, double time) {
  const std::size_t n = static_cast<std::size_t>(hd.numElements) + 1;
  out.maxDepth.assign(n, 0.0);
  out.timeMaxDepth.assign(n, time);
  out.maxSpeed.assign(n, 0.0);
  out.timeMaxSpeed.assign(n, time);
  out.duration.assign(n, 0.0);
  for (std::int32_t e = 1; e <= hd.numElements; ++e) {
    out.maxDepth[e] = hd.h[e];
    out.maxSpeed[e] = std::hypot(hd.u[e], hd.v[e]);
  }
}

// Node bed levels of the bed the run starts from: the mesh's, moved by what "DEPTH" (or an
// initial still-water depth) changed at the elements, that change averaged to the nodes. Empty
// when the run uses the mesh's bed as it is.
std::vector<double> BedInUse(const HDModule& hd, const MeshData& mesh) {
  const std::int32_t ne = hd.numElements, nn = mesh.nodes.numNodes;
  if (hd.dMesh.size() != hd.d.size() || hd.d.size() != static_cast<std::size_t>(ne) + 1) return {};
  std::vector<double> change(static_cast<std::size_t>(ne) + 1, 0.0);
  bool changed = false;
  for (std::int32_t e = 1; e <= ne; ++e) {
    change[e] = hd.dMesh[e] - hd.d[e];  // bed level = -d
    changed = changed || change[e] != 0.0;
  }
  if (!changed) return {};
  constexpr double kNoValue = -1e300;
  std::vector<double> bed(static_cast<std::size_t>(nn) + 1, 0.0);
  CalcNodeValuesPL2D(mesh, change.data(), kNoValue, 1, bed.data());
  // Nodes that the averaging leaves at kNoValue keep the mesh's level; the test is an exact
  // comparison with the marker.
  for (std::int32_t n = 1; n <= nn; ++n) bed[n] = mesh.nodes.z[n] + (bed[n] == kNoValue ? 0.0 : bed[n]);
  return bed;
}

}  // namespace

// Budget and discharge outputs must be .vds0 and cover the domain, and a discharge section must be
// a line. Only the discharge case returns true, which asks for the section faces.
bool SpecOutputRegionHD(OutputSpec& spec, MeshData& mesh) {
  if (spec.type == 3) {
    if (spec.kind != VdsKind::kVds0) FatalError("SpecMassBudget: the mass budget is written to a .vds0 file");
    spec.region = OutputRegion::kDomain;
  } else if (spec.type == 4) {
    if (spec.kind != VdsKind::kVds0) FatalError("SpecDischarge: the discharge is written to a .vds0 file");
    if (spec.format != 1) FatalError("SpecDischarge: a discharge section is a line (\"format\" = 1)");
    SpecOutputDomain(spec, mesh, false);
    spec.region = OutputRegion::kDomain;
    return true;
  } else {
    SpecOutputDomain(spec, mesh, true);
  }
  return false;
}

// Sums run over elements 1 to InternalElementsHD. Any state other than kDry counts as wet, only
// kWet as real wet, and dry is the total minus the wet volume.
VolumesHD CalcVolumesHD(const HDModule& hd, const MeshData& mesh) {
  const double* area = VolumeAreasHD(hd, mesh);  // m2 also on "LONG/LAT" meshes
  const double* h = hd.h.data();
  const std::int32_t* wet = hd.wet.data();
  struct Sums {
    double total, wet, real;
  };
  const Sums sums = Reduce(
      1, InternalElementsHD(hd), Sums{0.0, 0.0, 0.0},
      [=](std::int32_t e, Sums& a) {
        const double v = h[e] * area[e];
        a.total += v;
        if (wet[e] != kDry) a.wet += v;
        if (wet[e] == kWet) a.real += v;
      },
      [](Sums& total, const Sums& part) {
        total.total += part.total;
        total.wet += part.wet;
        total.real += part.real;
      });
  VolumesHD r;
  r.total = sums.total;
  r.wet = sums.wet;
  r.realWet = sums.real;
  r.dry = sums.total - sums.wet;
  return r;
}

// With no face masses everything stays zero. neg collects the non-positive terms, so q = pos +
// neg.
void CalcDischargeHD(const HDModule& hd, OutputHD& out) {
  double q = 0.0, pos = 0.0, neg = 0.0;
  const double* fm = hd.work.faceMass.data();
  if (!hd.work.faceMass.empty())
    for (std::size_t i = 0; i < out.faces.size(); ++i) {
      const double v = out.faceSign[i] * fm[out.faces[i]];  // m3/s
      q += v;
      if (v > 0.0) pos += v;
      else neg += v;
    }
  out.discharge = q;
  out.positive = pos;
  out.negative = neg;
}

// Resets all output state. numSteps rounds the run length over the step (3600 s over 60 gives 60);
// a step of zero or less gives 0.
void SetupOutputsHD(HDModule& hd, std::int32_t runStartStep, double overallStep) {
  OutputsHD& o = hd.outputs;
  o = OutputsHD{};
  o.runStartStep = runStartStep;
  o.dt = overallStep;
  o.simStart = hd.simStart;
  o.numSteps = overallStep > 0.0
                   ? static_cast<std::int32_t>(std::llround(DiffSeconds(hd.simEnd, hd.simStart) / overallStep))
                   : 0;
  SkfOpenSectionOrDefaults("OUTPUTS");
  const std::int32_t merge = ReadOutputsHeader(o.numOutputs);
  if (o.numOutputs > 0) {
    try {
      // One entry more than there are outputs: outputs are numbered from 1 and entry 0 stays
      // unused.
      o.list.resize(static_cast<std::size_t>(o.numOutputs) + 1);
    } catch (const std::bad_alloc&) {
      FatalError("SetupOutputHD2D: Out of memory (number_of_outputs " + std::to_string(o.numOutputs) + ")");
    }
    if (g_meshTable.numMeshes == 0) FatalError("SetupOutputHD2D: No mesh supplied");
    // meshGeometry is 1-based.
    MeshData& mesh = g_meshTable.meshes[hd.meshGeometry - 1];
    ReadOutputSections(
        o.numOutputs, merge, [&](std::int32_t k) -> OutputSpec& { return o.list[static_cast<std::size_t>(k)].spec; },
        [&](std::int32_t k) { ReadOutputHD(o, o.list[static_cast<std::size_t>(k)], mesh); });
  }
  SkfReadInt("print_total_mass_budget", o.printTotalMassBudget, 0);
  SkfCloseSection();
}

void OpenOutputFilesHD(HDModule& hd, MeshData& mesh) {
  OutputsHD& o = hd.outputs;
  o.time = o.runStartStep * o.dt;
  // Without a state to measure, neither the initial volume nor any file is set up.
  if (hd.mode < 1 || hd.h.empty()) return;
  // Taken before the check on outputs, so the closing budget has an initial volume even when there
  // are no files.
  o.initialVolume = CalcVolumesHD(hd, mesh).total;
  if (o.numOutputs == 0) return;
  o.work.assign(static_cast<std::size_t>(hd.numElements) + 1, 0.0);
  // The files store the bed the run uses as their node levels: the mesh carries it while the
  // files are created.
  std::vector<double> bed = BedInUse(hd, mesh);
  // The bed in use stays in the mesh only while the files are created; the swap below restores the
  // mesh's own levels and must stay paired with this one.
  if (!bed.empty()) std::swap(mesh.nodes.z, bed);
  for (int k = 1; k <= o.numOutputs; ++k) {
    OutputHD& out = o.list[static_cast<std::size_t>(k)];
    // Only outputs with include = 1 get a file and statistics.
    if (out.spec.include != 1) continue;
    if (out.spec.type == 5) StartInundation(hd, out, o.time);
    if (out.spec.type == 6) {
      out.sumP.assign(static_cast<std::size_t>(hd.numElements) + 1, 0.0);
      out.sumQ.assign(static_cast<std::size_t>(hd.numElements) + 1, 0.0);
    }
    OpenOutputFile(out.spec, mesh, o.simStart, o.dt, out.names, out.itemTypes, out.valueTypes);
  }
  if (!bed.empty()) std::swap(mesh.nodes.z, bed);
}

void WriteOutputFilesHD(HDModule& hd, const MeshData& mesh, std::int32_t n) {
  OutputsHD& o = hd.outputs;
  if (o.numOutputs == 0) return;
  // Normal steps are exact multiples of the overall step; the failure record keeps the time
  // the computation reached.
  const double time = n == -1 ? o.runStartStep * o.dt + hd.sumSubSteps : n * o.dt;
  // A regular step resets o.time to n * dt, dropping the rounding that the sub-step sums collect;
  // the record with n = -1 leaves it as it is.
  if (n != -1) o.time = time;
  for (int k = 1; k <= o.numOutputs; ++k) {
    OutputHD& out = o.list[static_cast<std::size_t>(k)];
    if (OutputDue(out.spec, n)) WriteOneHD(hd, o, out, mesh, n, time);
  }
}

// True as soon as any output is due at step n.
bool OutputsDueHD(const HDModule& hd, std::int32_t n) {
  const OutputsHD& o = hd.outputs;
  for (int k = 1; k <= o.numOutputs; ++k)
    if (OutputDue(o.list[static_cast<std::size_t>(k)].spec, n)) return true;
  return false;
}

InundationViewHD2D InundationViewHD(HDModule& hd, OutputHD& out) {
  InundationViewHD2D s;
  s.numElements = hd.numElements;
  s.threshold = out.threshold;
  s.h = hd.h.data(), s.u = hd.u.data(), s.v = hd.v.data();
  s.maxDepth = out.maxDepth.data(), s.timeMaxDepth = out.timeMaxDepth.data();
  s.maxSpeed = out.maxSpeed.data(), s.timeMaxSpeed = out.timeMaxSpeed.data();
  s.duration = out.duration.data();
  return s;
}

FluxSumViewHD2D FluxSumViewHD(HDModule& hd, OutputHD& out) {
  FluxSumViewHD2D s;
  s.numElements = hd.numElements;
  s.p = hd.p.data(), s.q = hd.q.data();
  s.sumP = out.sumP.data(), s.sumQ = out.sumQ.data();
  return s;
}

// o.time advances on every sub-step, even when no statistics are kept.
void UpdateOutputsSubStepHD(HDModule& hd, double delta) {
  OutputsHD& o = hd.outputs;
  o.time += delta;
  if (o.numDischarge + o.numInundation + o.numFlux == 0 || hd.h.empty()) return;
  // A device gathers the statistics over its own state and hands over only the sections' faces.
  const DeviceStepHD& device = hd.work.device;
  const bool onDevice = device && device.outputStatistics;
  // Section faces are fetched only when a discharge output exists.
  if (onDevice && o.numDischarge > 0) device.fetch(kHostSections);
  const double t = o.time;
  for (int k = 1; k <= o.numOutputs; ++k) {
    OutputHD& out = o.list[static_cast<std::size_t>(k)];
    if (!out.spec.open) continue;
    if (out.spec.type == 4) {
      CalcDischargeHD(hd, out);
      // Accumulated values integrate the rate over the sub-step: 2 m3/s over 0.5 s adds 1 m3.
      out.accumulated += out.discharge * delta;
      out.accumulatedPositive += out.positive * delta;
      out.accumulatedNegative += out.negative * delta;
    } else if (out.spec.type == 5 || out.spec.type == 6) {
      // The time behind the flux means is counted on the host, whether or not the device gathers
      // the sums.
      if (out.spec.type == 6) out.sumTime += delta;
      if (onDevice) device.outputStatistics(k, t, delta);
      else if (out.spec.type == 5) UpdateInundationHD2D(HostLoops{}, InundationViewHD(hd, out), t, delta);
      else AccumulateFluxesHD2D(HostLoops{}, FluxSumViewHD(hd, out), delta);
    }
  }
}

// Writes, at step n with time n * dt, every included inundation output whose last step lies beyond
// n and that has not already been written at n.
void WriteCancelOutputFilesHD(HDModule& hd, const MeshData& mesh, std::int32_t n) {
  OutputsHD& o = hd.outputs;
  if (o.numInundation == 0) return;
  for (int k = 1; k <= o.numOutputs; ++k) {
    OutputHD& out = o.list[static_cast<std::size_t>(k)];
    if (out.spec.type != 5 || out.spec.include != 1 || out.spec.lastStep <= n || out.spec.lastWritten == n) continue;
    WriteOneHD(hd, o, out, mesh, n, n * o.dt);
  }
}

void CloseOutputFilesHD(HDModule& hd, const MeshData& mesh) {
  OutputsHD& o = hd.outputs;
  // Under domain decomposition the driver merges the sub-domain files of outputs with a merge
  // flag into the file as named once every process has closed its own.
  for (int k = 1; k <= o.numOutputs; ++k) CloseOutputFile(o.list[static_cast<std::size_t>(k)].spec);
  // Files are closed before this point whether or not the budget is printed.
  if (o.printTotalMassBudget == 0 || hd.h.empty()) return;
  // The budget of the whole domain: each process adds its own elements and faces.
  const double total = GlobalSum(CalcVolumesHD(hd, mesh).total), initial = GlobalSum(o.initialVolume);
  const double inflow = GlobalSum(hd.boundaryInflow), outflow = GlobalSum(hd.boundaryOutflow);
  const double source = GlobalSum(hd.sourceVolume), clipped = GlobalSum(hd.clippedVolume);
  const double error = total - initial - (inflow - outflow) - source - clipped;
  PrintLine("");
  PrintLine(" Total mass budget (m3)");
  PrintLine(" ----------------------");
  IndentedMessage("Initial volume           : %", FormatNumber(initial));
  IndentedMessage("Final volume             : %", FormatNumber(total));
  IndentedMessage("Boundary inflow          : %", FormatNumber(inflow));
  IndentedMessage("Boundary outflow         : %", FormatNumber(outflow));
  IndentedMessage("Source volume            : %", FormatNumber(source));
  IndentedMessage("Clipped volume           : %", FormatNumber(clipped));
  IndentedMessage("Volume error             : %", FormatNumber(error));
}
