/*
 * Turns the WIND_FORCING and WIND_FRICTION sections into per-element wind vectors, a stress factor
 * and air pressure. SetupWind reads the settings and sizes the 1-based arrays. It also stores a
 * rotation per element from true north to grid north and opens the data file for formats 1 and 3.
 * UpdateWind evaluates the wind at time t, applies the soft start, rotates the vector into mesh
 * directions and gets the stress factor from WindFrictionCoefficient; with format 3 it also ramps
 * the pressure from the neutral value. SetupWind must run before UpdateWind.
 */
#include "hd/Wind.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/Termination.h"
#include "hd/PhysicalConstants.h"
#include "mesh/Cartography.h"
#include "mesh/MeshData.h"
#include "platform/Device.h"
#include "platform/Parallel.h"
#include "setup/SetupFile.h"

void SetupWind(WindSettings& ws, MeshData* mesh, std::int32_t ne, const DateTime* simStart,
               const DateTime* simEnd) {
  ws = WindSettings{};
  SkfOpenSectionOrDefaults("WIND_FORCING");
  SkfReadInt("type", ws.type, 0);
  if (ws.type >= 1) {
    // Format 0 is a constant wind, format 1 reads speed and direction from a file, and format 3
    // reads a field of pressure and velocity components; any other value stops the run.
    SkfReadOption("format", ws.format, {0, 1, 3}, 1, "Format not supported for wind conditions.");
    if (ws.format == 0) {
      SkfReadDouble("constant_speed", ws.speed, 0.0);
      SkfReadDouble("constant_direction", ws.direction, 0.0);
      CheckPlausible(quantity::kWindSpeed, ws.speed, "WIND_FORCING", "constant_speed");
    } else if (ws.format == 1 || ws.format == 3) {
      SkfReadInputFile("file_name", ws.data.fileName, "");
      if (ws.format == 1) {
        SkfReadInt("item_number_for_speed", ws.items[0], 1);
        SkfReadInt("item_number_for_direction", ws.items[1], 2);
      } else {
        SkfReadInt("item_number_for_pressure", ws.items[0], 1);
        SkfReadInt("item_number_for_u_velocity", ws.items[1], 2);
        SkfReadInt("item_number_for_v_velocity", ws.items[2], 3);
      }
      // The neutral pressure belongs to a pressure field: format 3 only.
      double pn = 1013.0;
      if (ws.format == 3) SkfReadDouble("neutral_pressure", pn, 1013.0);
      else if (SkfFindKeyword("neutral_pressure") != nullptr)
        FatalError("WIND_FORCING: \"neutral_pressure\" needs a pressure field (format 3); format " +
                   std::to_string(ws.format) + " has none");
      // Format 3 reads hPa and stores Pa, so 1013 becomes 101300; the other formats always use
      // 101300 Pa.
      ws.neutralPressure = ws.format == 3 ? pn * 100.0 : 101300.0;
    } else {
      FatalError("Format not supported for wind conditions.");
    }
    SkfReadOption("type_of_soft_start", ws.softStartType, {0, 1, 2}, 2);
    SkfReadDouble("soft_time_interval", ws.softInterval, 0.0);
    SkfOpenSectionOrDefaults("WIND_FRICTION");
    SkfReadOption("type", ws.frictionType, {0, 1}, 1, "Wind friction type not");
    if (ws.frictionType == 0) {
      SkfReadDouble("constant_friction", ws.cHigh, 0.0026);
    } else if (ws.frictionType == 1) {
      SkfReadDouble("linear_friction_low", ws.cLow, 0.0016);
      SkfReadDouble("linear_friction_high", ws.cHigh, 0.0026);
      SkfReadDouble("linear_speed_low", ws.wLow, 0.0);
      SkfReadDouble("linear_speed_high", ws.wHigh, 24.0);
    } else {
      FatalError("Wind friction type not");
    }
    SkfCloseSection();
  }
  SkfCloseSection();
  if (ws.type < 1) ws.format = 1;
  // The check runs for every type, including no wind, and the bounds are in Pa.
  if (ws.neutralPressure < 44400.0 || ws.neutralPressure > 199900.0) FatalError("Invalid neutral pressure");
  // Equal speeds would divide by zero in the linear law.
  if (ws.type >= 1 && ws.frictionType == 1 && !(ws.wHigh > ws.wLow))
    FatalError("WIND_FRICTION: \"linear_speed_high\" must be above \"linear_speed_low\"");
  // Only format 3 carries a pressure field, so only it varies the pressure in time.
  ws.pressureVaries = ws.type >= 1 && ws.format == 3 ? 1 : 0;
  try {
    // cosRot 1 and sinRot 0 form the identity rotation, which stays for long-lat and Cartesian
    // meshes and for any centre whose convergence cannot be found; the pressure starts at the
    // neutral value everywhere.
    ws.cosRot.assign(ne + 1, 1.0);
    ws.sinRot.assign(ne + 1, 0.0);
    for (auto* a : {&ws.stress, &ws.wx, &ws.wy}) a->assign(ne + 1, 0.0);
    ws.pressure.assign(ne + 1, ws.neutralPressure);
  } catch (const std::bad_alloc&) {
    FatalError("SetupWind: Out of memory");
  }
  if (ws.type < 1) return;
  // Rotation into the mesh's directions: the meridian convergence gamma (true north to grid
  // north, clockwise) of every element centre.
  if (mesh != nullptr && mesh->cartography && !mesh->IsLongLat() && !mesh->cartography->IsCartesian()) {
    for (std::int32_t e = 1; e <= ne; ++e) {
      double gamma = 0.0;
      // A failed convergence leaves that element unrotated.
      if (mesh->cartography->MeridianConvergence(mesh->elements.xc[e], mesh->elements.yc[e], gamma)) {
        ws.cosRot[e] = std::cos(gamma);
        ws.sinRot[e] = std::sin(gamma);
      }
    }
  }
  if (ws.format == 1 || ws.format == 3) {
    InputDataSpec& in = ws.data;
    in.format = ws.format;
    in.n = ws.format == 1 ? 2 : 3;
    in.softStartType = 0;  // the wind's own soft start is applied in UpdateWind
    // items holds speed and direction for format 1, or pressure, u and v for format 3, copied in
    // that order.
    in.items.assign(ws.items, ws.items + in.n);
    using namespace quantity;
    if (ws.format == 1) ExpectInputData(in, {kWindSpeed, kWindDirection});
    else ExpectInputData(in, {kAirPressure, kWindU, kWindV});
    if (in.fileName.empty()) FatalError("WIND_FORCING: \"file_name\" is empty: no data file given");
    FemDataOpen(in, simStart, simEnd, mesh != nullptr);
    if (ws.format == 3) {
      if (mesh == nullptr) FatalError("No mesh supplied");
      FemDataMapToMesh(in, *mesh, InputDataPlace::kElements);
      // The field is laid out as three blocks of ne values (pressure, then u, then v), which is
      // the order UpdateWind reads.
      ws.work.assign(3 * static_cast<std::size_t>(ne), 0.0);
    }
  }
}

// Constant friction returns cHigh; otherwise the coefficient is linear in w between the two speeds
// and clamped to the two coefficients. With 0.0016, 0.0026, 0 and 24, w = 12 gives 0.0021, and w =
// 30 gives 0.00285, clamped to 0.0026.
double WindFrictionCoefficient(const WindSettings& ws, double w) {
  if (ws.frictionType == 0) return ws.cHigh;
  const double c = ws.cLow + (w - ws.wLow) * (ws.cHigh - ws.cLow) / (ws.wHigh - ws.wLow);
  return std::clamp(c, std::min(ws.cLow, ws.cHigh), std::max(ws.cLow, ws.cHigh));
}

void UpdateWind(WindSettings& ws, double t, std::int32_t ne) {
  if (ws.type < 1) return;
  // One soft-start factor, shared by all elements, scales the speed or the velocity components
  // before the friction coefficient is evaluated.
  const double f = SoftStartFactor(t, ws.softInterval, ws.softStartType);
  const double* cr = ws.cosRot.data();
  const double* sr = ws.sinRot.data();
  double* s = ws.stress.data();
  double* wx = ws.wx.data();
  double* wy = ws.wy.data();
  if (ws.format == 0 || ws.format == 1) {
    double speed = ws.speed, dir = ws.direction;
    if (ws.format == 1) {
      double v[2] = {0.0, 0.0};
      EvaluateInputData(ws.data, t, v);
      speed = v[0];
      dir = v[1];
    }
    const double w = f * speed;
    // The direction the wind comes from: the air moves the opposite way.
    const double ex = -w * std::sin(dir * kDegToRad), ny = -w * std::cos(dir * kDegToRad);
    // For formats 0 and 1, every element gets the same stress factor and vector; only the rotation
    // differs.
    const double stress = w * (WindFrictionCoefficient(ws, w) / 800.0);
    ForEach(1, ne, [&](std::int32_t e) {
      s[e] = stress;
      // The vector turns by the convergence gamma. With gamma 0 it is unchanged: direction 0 gives
      // wx = 0 and wy = -w, air moving south.
      wx[e] = ex * cr[e] - ny * sr[e];
      wy[e] = ex * sr[e] + ny * cr[e];
    });
    return;
  }
  EvaluateInputDataField(ws.data, t, ws.work.data());
  const double* field = ws.work.data();
  double* pr = ws.pressure.data();
  const double pn = ws.neutralPressure;
  const WindSettings& cws = ws;
  ForEach(1, ne, [&](std::int32_t e) {
    // The u and v components sit at offsets ne and 2 ne of the work array, shifted by one for the
    // 1-based element.
    const double ex = f * field[ne + e - 1], ny = f * field[2 * ne + e - 1];
    const double w = std::sqrt(ex * ex + ny * ny);
    s[e] = w * WindFrictionCoefficient(cws, w) / 800.0;
    wx[e] = ex * cr[e] - ny * sr[e];
    wy[e] = ex * sr[e] + ny * cr[e];
    // Pressure arrives in hPa, becomes Pa and is blended with the neutral value by f; for example,
    // f = 0.5, 1000 hPa and 101300 Pa give 100650 Pa.
    pr[e] = 100.0 * f * field[e - 1] + (1.0 - f) * pn;
  });
}
