/*
 * Computes the equilibrium tidal potential of each element for the hydrodynamic step. SetupTide
 * reads the TIDAL_POTENTIAL section and builds the constituent list from setup sections, a text
 * file or six fixed rows. It gives each constituent a start argument from the astronomical
 * elements at the start day, and through SetTideElement it stores per element the latitude and
 * longitude factors of each species. UpdateTide then sums the constituents at time t into two
 * coefficients per species and combines them with those factors, so its per-element cost does not
 * grow with the number of constituents. Type 2 instead copies a field read from a data file, and
 * SetupTide must run before UpdateTide because it sizes the arrays UpdateTide writes.
 */
#include "hd/Tide.h"

#include <cmath>
#include <fstream>
#include <new>
#include <numbers>
#include <sstream>

#include "base/Termination.h"
#include "hd/PhysicalConstants.h"
#include "mesh/Cartography.h"
#include "mesh/MeshData.h"
#include "platform/Device.h"
#include "platform/Parallel.h"
#include "platform/System.h"
#include "setup/SetupFile.h"

namespace {

// Seconds per hour: the fixed rows give their periods in hours, while constituents store seconds.
constexpr double kHour = 3600.0;

// Reads the constituent records of a text file: one per line, '#' starts a comment:
// name species constituent amplitude earthtide period nodal1 nodal2 nodal3 a1 .. a5 phase.
std::vector<TideConstituent> ReadConstituentFile(const std::string& path) {
  // The path is checked before it is opened so that the fatal message can carry the reason
  // IsRegularFile reports.
  std::string why;
  if (!IsRegularFile(path, &why)) FatalError("Unable to open file " + path + " (" + why + ")");
  std::ifstream in(path);
  if (!in) FatalError("Unable to open file " + path);
  std::vector<TideConstituent> out;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // Everything from the first '#' is dropped, so a record may end with a trailing comment.
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream ls(line);
    TideConstituent c;
    // A line left empty after the comment is stripped yields no name and is skipped.
    if (!(ls >> c.name)) continue;
    // A named line with fewer than the fourteen fields that follow the name stops the run with its
    // line number; extra trailing fields are ignored.
    if (!(ls >> c.species >> c.index >> c.amplitude >> c.earthTide >> c.period >> c.nodal[0] >> c.nodal[1] >>
          c.nodal[2] >> c.arguments[0] >> c.arguments[1] >> c.arguments[2] >> c.arguments[3] >> c.arguments[4] >>
          c.phase))
      FatalError("TIDAL_POTENTIAL: constituent file " + path + " line " + std::to_string(lineNo) +
                 ": expected name, species, constituent, amplitude, earthtide, period, three nodal numbers, "
                 "five arguments and phase");
    out.push_back(c);
  }
  // An empty or all-comment file returns an empty list, and UpdateTide then produces a zero
  // potential.
  return out;
}

// Start argument of a user constituent: the multiples of s, h, p and N and of 90 degrees in
// its five arguments, plus its phase.
double UserStartArgument(const TideConstituent& c, double referenceDays) {
  // referenceDays counts whole days since 1 January 1900, so dividing by 36525 gives the Julian
  // centuries that TideAstronomicalElements expects.
  const TideElements el = TideAstronomicalElements(referenceDays / 36525.0);
  // The elements are in degrees and are not reduced, so the sum can be large; for example,
  // arguments {-2, 2, 0, 0, 0} with s = 277.03 and h = 280.19 give 6.32 degrees.
  const double deg = c.arguments[0] * el.s + c.arguments[1] * el.h + c.arguments[2] * el.p + c.arguments[3] * el.n +
                     c.arguments[4] * 90.0 + c.phase;
  // fmod keeps the sign, so a negative sum stays within (-360, 360) degrees; later only its cosine
  // and sine are used.
  return std::fmod(deg, 360.0) * kDegToRad;
}

// species indexes the three per-species sums in UpdateTide, so it must be 0, 1 or 2. period
// divides time there, so zero, negative and NaN values (NaN fails the comparison) are refused.
void CheckConstituent(const TideConstituent& c) {
  if (c.species < 0 || c.species > 2)
    FatalError("TIDAL_POTENTIAL: constituent " + c.name + ": \"species\" must be 0, 1 or 2");
  if (!(c.period > 0.0)) FatalError("TIDAL_POTENTIAL: constituent " + c.name + ": \"period\" must be positive");
}

}  // namespace

// Each coefficient passes through float first, so the elements use single-precision constants. The
// results are polynomials in T and are not wrapped into 0..360; at T = 0 they are the constant
// terms, for example h of about 280.19 degrees.
TideElements TideAstronomicalElements(double T) {
  const double T2 = T * T, T3 = T2 * T;
  auto f = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  TideElements el;
  el.h = f(280.19) + f(36000.77) * T + f(0.000303) * T2;
  el.s = f(277.03) + f(481267.9) * T + f(0.002525) * T2 + f(1.889e-06) * T3;
  el.p = f(334.38) + f(4069.034) * T + f(0.010325) * T2 - f(1.2e-05) * T3;
  el.n = f(259.16) - f(1934.1425) * T + f(0.002106) * T2 + f(2.222e-06) * T3;
  return el;
}

// Each row's argument and its nodal phase u, a series in sin N, sin 2N and sin 3N, are both in
// degrees and hold at 0 h of the start day.
std::vector<TideConstituent> FixedTideConstituents(double referenceDays) {
  const TideElements el = TideAstronomicalElements(referenceDays / 36525.0);
  const double n = el.n * kDegToRad;
  const double s1 = std::sin(n), s2 = std::sin(2.0 * n), s3 = std::sin(3.0 * n);
  struct Row {
    const char* name;
    std::int32_t species;
    double amplitude, earthTide, periodHours, argument, u;
  };
  // Equilibrium amplitudes (m), earth-tide factors 1 + k - h and periods of the constituents.
  const Row rows[6] = {
      {"M2", 2, 0.242334, 0.693, 12.4206012, 2.0 * el.h - 2.0 * el.s, -2.1 * s1},
      {"S2", 2, 0.112841, 0.693, 12.0, 0.0, 0.0},
      {"K2", 2, 0.030704, 0.693, 11.96723606, 2.0 * el.h, -17.7 * s1 + 0.7 * s2},
      {"N2", 2, 0.046398, 0.693, 12.65834751, 2.0 * el.h - 3.0 * el.s + el.p, -2.1 * s1},
      {"K1", 1, 0.141565, 0.736, 23.93447213, el.h + 90.0, -8.9 * s1 + 0.7 * s2},
      {"O1", 1, 0.100514, 0.695, 25.81933871, el.h - 2.0 * el.s - 90.0, 10.8 * s1 - 1.3 * s2 + 0.2 * s3},
  };
  std::vector<TideConstituent> out;
  for (int k = 0; k < 6; ++k) {
    TideConstituent c;
    c.name = rows[k].name;
    c.species = rows[k].species;
    c.index = k + 1;
    // index and fixed follow the row order 1..6, and TideNodalFactor's switch relies on this:
    // reordering the rows would swap the nodal factors.
    c.fixed = k + 1;
    c.amplitude = rows[k].amplitude;
    c.earthTide = rows[k].earthTide;
    // Hours become seconds; for example, M2's 12.4206012 h becomes about 44714.2 s.
    c.period = rows[k].periodHours * kHour;
    c.startArgument = std::fmod(rows[k].argument + rows[k].u, 360.0) * kDegToRad;
    out.push_back(c);
  }
  return out;
}

// The case numbers are the fixed values set by FixedTideConstituents: M2 and N2 share one factor
// and S2 has none. User constituents, whose fixed stays 0, use nodal[0] + nodal[1] cos N, which
// gives 1 with the setup defaults.
double TideNodalFactor(const TideConstituent& c, double n) {
  switch (c.fixed) {
    case 1:
    case 4:
      return 1.0 - 0.037 * std::cos(n);
    case 2:
      return 1.0;
    case 3:
      return 1.024 + 0.286 * std::cos(n) + 0.008 * std::cos(2.0 * n);
    case 5:
      return 1.006 + 0.115 * std::cos(n) - 0.009 * std::cos(2.0 * n);
    case 6:
      return 1.009 + 0.187 * std::cos(n) - 0.015 * std::cos(2.0 * n);
    default:
      return c.nodal[0] + c.nodal[1] * std::cos(n);
  }
}

// For s = 0, 1 and 2, stores G_s cos(s lambda) and G_s sin(s lambda), where 2 s c is sin 2 phi.
// The s = 0 sine entry is always 0, and at phi = 0 the s = 0 cosine entry is -1. e must lie in
// 1..ne of arrays already sized by SetupTide.
void SetTideElement(TideSettings& ts, std::int32_t e, double lat, double lon) {
  const double s = std::sin(lat), c = std::cos(lat);
  const double g[3] = {3.0 * s * s - 1.0, 2.0 * s * c, c * c};
  for (int k = 0; k < 3; ++k) {
    ts.speciesCos[k][e] = g[k] * std::cos(k * lon);
    ts.speciesSin[k][e] = g[k] * std::sin(k * lon);
  }
}

void SetupTide(TideSettings& ts, MeshData* mesh, std::int32_t ne, const DateTime& simStart,
               const DateTime* simEnd) {
  // The reset drops all earlier state, so fields of the types not chosen keep their defaults.
  ts = TideSettings{};
  SkfOpenSectionOrDefaults("TIDAL_POTENTIAL");
  SkfReadOption("type", ts.type, {0, 1, 2, 3}, 0, "Type not supported for tide conditions");
  // Every type other than 0 needs geographic positions, so a mesh marked NON-UTM is refused before
  // any other option is read.
  if (ts.type != 0 && mesh != nullptr && mesh->projection == "NON-UTM") FatalError("SetupTide: wrong projection");
  // Whole days from 1 January 1900 to the start day; the start's time of day is kept apart.
  ts.referenceDays = static_cast<double>(simStart.day - DayNumber(1900, 1, 1));
  ts.startSecondOfDay = simStart.seconds;
  if (ts.type == 1) {
    SkfReadOption("format", ts.format, {0, 1}, 0, "Format not supported for tide conditions");
    if (ts.format == 0) {
      std::int32_t n = 0;
      // Constituent k = 1..n comes from its own CONSTITUENT section; n = 0 leaves the list empty
      // and the potential zero.
      SkfReadInt("number_of_constituents", n, 0);
      if (n < 0) FatalError("TIDAL_POTENTIAL: \"number_of_constituents\" must not be negative");
      for (std::int32_t k = 1; k <= n; ++k) {
        SkfOpenSectionIndex("CONSTITUENT", k);
        TideConstituent c;
        double scaling = 0.0;
        SkfReadString("name", c.name, "");
        SkfReadOption("species", c.species, {0, 1, 2}, 2);
        // constituent defaults to the section's position k.
        SkfReadInt("constituent", c.index, k);
        SkfReadDouble("amplitude", c.amplitude, 0.0);
        SkfReadDouble("earthtide", c.earthTide, 1.0);
        SkfReadDouble("period_scaling", scaling, 0.0);
        SkfReadDouble("period", c.period, 0.0);
        // A scaling of 0 (the default) leaves the period as given.
        if (scaling > 0.0) c.period *= scaling;
        SkfReadDouble("nodal_number_1", c.nodal[0], 1.0);
        SkfReadDouble("nodal_number_2", c.nodal[1], 0.0);
        SkfReadDouble("nodal_number_3", c.nodal[2], 0.0);
        const std::int32_t def[5] = {0, 0, 0, 0, 0};
        // The length is checked before the list is read, so an arguments list without exactly five
        // entries stops the run.
        SkfCheckListLength("arguments", 5);
        SkfReadIntList("arguments", c.arguments, 5, def);
        SkfReadDouble("phase", c.phase, 0.0);
        SkfCloseSection();
        // An empty name is replaced so that CheckConstituent's messages can still name the
        // constituent.
        if (c.name.empty()) c.name = "constituent " + std::to_string(k);
        ts.constituents.push_back(c);
      }
    } else if (ts.format == 1) {
      std::string file;
      SkfReadInputFile("constituent_file_name", file, "");
      ts.constituents = ReadConstituentFile(file);
    } else {
      FatalError("Format not supported for tide conditions");
    }
    // Both formats meet here: each constituent is checked and then gets its start argument at 0 h
    // of the start day.
    for (TideConstituent& c : ts.constituents) {
      CheckConstituent(c);
      c.startArgument = UserStartArgument(c, ts.referenceDays);
    }
  } else if (ts.type == 2) {
    InputDataSpec& in = ts.data;
    // The data file supplies one item, mapped to elements, with the input's own soft start
    // switched off.
    in.format = 3;
    in.n = 1;
    in.softStartType = 0;
    in.items.assign(1, 1);
    SkfReadInputFile("file_name", in.fileName, "");
    SkfReadInt("item_number", in.items[0], 1);
    if (in.fileName.empty()) FatalError("TIDAL_POTENTIAL: \"file_name\" is empty: no data file given");
    if (mesh == nullptr) FatalError("No mesh supplied");
    ExpectInputData(in, {quantity::kTidalPotential});
    FemDataOpen(in, &simStart, simEnd, true);
    FemDataMapToMesh(in, *mesh, InputDataPlace::kElements);
    // work receives ne values per evaluation with 0-based indexing; UpdateTide shifts them into
    // the 1-based potential.
    ts.work.assign(ne, 0.0);
  } else if (ts.type == 3) {
    ts.constituents = FixedTideConstituents(ts.referenceDays);
  } else if (ts.type != 0) {
    FatalError("Type not supported for tide conditions");
  }
  SkfCloseSection();
  try {
    // The arrays are sized ne + 1 for 1-based elements and filled with zeros, so with type 0, type
    // 2 or no mesh every species factor stays 0.
    for (auto& a : ts.speciesCos) a.assign(ne + 1, 0.0);
    for (auto& a : ts.speciesSin) a.assign(ne + 1, 0.0);
    ts.potential.assign(ne + 1, 0.0);
  } catch (const std::bad_alloc&) {
    FatalError("SetupTide: Out of memory");
  }
  // Only types 1 and 3 use per-element factors. Without a mesh those factors stay 0, and
  // UpdateTide yields a zero potential.
  if (ts.type != 1 && ts.type != 3) return;
  if (mesh == nullptr) return;
  // Latitude and longitude of every element centre.
  const bool geographic = mesh->IsLongLat();
  // A projected mesh needs a cartography to convert its centres; without one the run stops.
  if (!geographic && !mesh->cartography) FatalError("SetupTide: wrong projection");
  for (std::int32_t e = 1; e <= ne; ++e) {
    // On a long-lat mesh the centres are taken directly as longitude and latitude in radians.
    double lon = mesh->elements.xc[e], lat = mesh->elements.yc[e];
    if (!geographic) {
      double lonDeg = 0.0, latDeg = 0.0;
      // ProjToGeo returns degrees; a centre it cannot convert stops the run and names the element.
      if (!mesh->cartography->ProjToGeo(lon, lat, lonDeg, latDeg))
        FatalError("SetupTide: element " + std::to_string(e) + " cannot be converted to latitude and longitude");
      lon = lonDeg * kDegToRad;
      lat = latDeg * kDegToRad;
    }
    SetTideElement(ts, e, lat, lon);
  }
}

void UpdateTide(TideSettings& ts, double t, std::int32_t ne) {
  // With no tide, the potential keeps the zeros that SetupTide wrote.
  if (ts.type == 0) return;
  double* pot = ts.potential.data();
  if (ts.type == 2) {
    EvaluateInputDataField(ts.data, t, ts.work.data());
    const double* w = ts.work.data();
    ForEach(1, ne, [&](std::int32_t e) { pot[e] = w[e - 1]; });
    return;
  }
  // Julian centuries since 1900 at time t; for example, referenceDays 36525 and t = 0 give T = 1.
  const double T = (t / 86400.0 + ts.referenceDays) / 36525.0;
  // The node longitude is recomputed on every call, so the nodal factors follow N through a long
  // run.
  const double node = (259.16 - 1934.14 * T + 0.0021 * T * T) * kDegToRad;
  // cos(theta + s lambda) = cos theta cos(s lambda) - sin theta sin(s lambda): the constituents
  // of one species sum into two coefficients.
  double a[3] = {0.0, 0.0, 0.0}, b[3] = {0.0, 0.0, 0.0};
  // Arguments hold at 0 h of the start day: the start's own time of day runs on from there.
  const double tStart = ts.startSecondOfDay;
  // Each constituent adds f A cos theta to a[species] and f A sin theta to b[species].
  // CheckConstituent keeps species within 0..2, so the indexes stay in range.
  for (const TideConstituent& c : ts.constituents) {
    const double amp = c.earthTide * c.amplitude * TideNodalFactor(c, node);
    // Taking the fraction of a period before scaling by 2 pi keeps theta small in long runs.
    // Example: M2 (44714.2 s) at t = 0 with a noon start, tStart = 43200 s, is at 0.966 of a
    // cycle, so theta = 6.07 rad + V.
    const double theta = 2.0 * std::numbers::pi * std::fmod((t + tStart) / c.period, 1.0) + c.startArgument;
    a[c.species] += amp * std::cos(theta);
    b[c.species] += amp * std::sin(theta);
  }
  const double *c0 = ts.speciesCos[0].data(), *c1 = ts.speciesCos[1].data(), *c2 = ts.speciesCos[2].data();
  const double *s1 = ts.speciesSin[1].data(), *s2 = ts.speciesSin[2].data();
  // speciesSin[0] is always 0, so species 0 needs only its cosine term. Example: one semi-diurnal
  // constituent with theta = 0 gives a[2] = f A and b = 0, so pot = f A cos^2 phi cos 2 lambda.
  ForEach(1, ne, [&](std::int32_t e) { pot[e] = a[0] * c0[e] + a[1] * c1[e] - b[1] * s1[e] + a[2] * c2[e] - b[2] * s2[e]; });
}
