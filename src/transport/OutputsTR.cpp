/*
 * Reads transport output definitions from the setup file, opens their result files, writes values
 * at due steps, and closes them, optionally printing a total mass budget. SetupOutputsTR fills
 * tr.outputs.list with one OutputTR per output section, and each OutputTR keeps parallel per-item
 * vectors: code, component, name, item type and value type. Calls go Setup, then Open, then Write
 * and UpdateDischargesTR each step, then Close. Types 1 and 2 write per-element concentration or
 * mass fields. Type 3 writes scalar mass budget values, and type 4 writes discharges through a
 * section, whose accumulated totals UpdateDischargesTR integrates between writes.
 */
#include "transport/OutputsTR.h"

#include <cmath>
#include <new>

#include "base/Log.h"
#include "base/Termination.h"
#include "hd/HDModule.h"
#include "setup/SetupFile.h"
#include "transport/TransportModule.h"

namespace {

// Item codes stored in OutputTR::items. Their order matters: every code from kDischarge upward is
// treated as a discharge item by the `>= kDischarge` tests in ReadFlagItems and ScalarValue, so
// new non-discharge codes must go before kDischarge.
enum ItemCodeTR : int {
  kConcentration = 1, kAmount,
  kMassTotal, kMassWet, kMassRealWet, kMassDry, kMassTransport, kMassSource, kMassProcess, kMassError, kMassDefect,
  kVolume,
  kDischarge, kAccDischarge, kPosDischarge, kAccPosDischarge, kNegDischarge, kAccNegDischarge,
};

// One selectable item: its setup keyword, the prefix of its item name, its item code, and the flag
// value used when the keyword is absent (1 selects the item).
struct FlagDef {
  const char* keyword;
  const char* name;
  int code;
  std::int32_t def;
};

// Mass budget items, all selected by default except the mass defect.
constexpr FlagDef kBudgetFlags[] = {
    {"MASS_TOTAL", "Total mass", kMassTotal, 1},       {"MASS_WET", "Mass in wet elements", kMassWet, 1},
    {"MASS_REAL_WET", "Mass in real wet elements", kMassRealWet, 1},
    {"MASS_DRY", "Mass in dry elements", kMassDry, 1}, {"MASS_TRANSPORT", "Boundary transport", kMassTransport, 1},
    {"MASS_SOURCE", "Source mass", kMassSource, 1},    {"MASS_PROCES", "Process mass", kMassProcess, 1},
    {"MASS_ERROR", "Mass error", kMassError, 1},       {"MASS_DEFECT", "Mass defect", kMassDefect, 0},
};
constexpr FlagDef kDischargeFlags[] = {
    {"DISCHARGE", "Discharge", kDischarge, 1},
    {"ACCUMULATED_DISCHARGE", "Accumulated discharge", kAccDischarge, 1},
    {"DISCHARGE_POSITIVE", "Positive discharge", kPosDischarge, 1},
    {"ACCUMULATED_DISCHARGE_POSITIVE", "Accumulated positive discharge", kAccPosDischarge, 1},
    {"DISCHARGE_NEGATIVE", "Negative discharge", kNegDischarge, 1},
    {"ACCUMULATED_DISCHARGE_NEGATIVE", "Accumulated negative discharge", kAccNegDischarge, 1},
};

// The accumulated discharge codes. Together with the transport, source, process and defect mass
// codes, these items get the kVdsAccumulated value type in AddItem.
bool Accumulated(int code) { return code == kAccDischarge || code == kAccPosDischarge || code == kAccNegDischarge; }

// Appends to all five parallel vectors so they stay the same length. Position i in them becomes
// output item number i + 1 in WriteOneTR. A component of -1 marks a water item.
void AddItem(OutputTR& out, int code, std::int32_t component, const std::string& name, std::int32_t itemType) {
  out.items.push_back(code);
  out.component.push_back(component);
  out.names.push_back(name);
  out.itemTypes.push_back(itemType);
  out.valueTypes.push_back(Accumulated(code) || code == kMassTransport || code == kMassSource ||
                                   code == kMassProcess || code == kMassDefect
                               ? kVdsAccumulated
                               : kVdsInstantaneous);
}

// Reads a flag per component ("COMPONENT_%", default 1) and returns the selected ones.
std::vector<std::int32_t> ComponentFlags(std::int32_t nc) {
  std::vector<std::int32_t> selected;
  for (std::int32_t k = 1; k <= nc; ++k) {
    std::int32_t flag = 1;
    SkfReadInt(SkfNumberedName("COMPONENT", k), flag, 1);
    // Stores zero-based component indices. For example, with nc = 3 and COMPONENT_2 = 0, the
    // result is {0, 2}.
    if (flag == 1) selected.push_back(k - 1);
  }
  return selected;
}

// Reads every flag in the table first, then emits items grouped by target. Water discharge items
// come first, when flow is set; then, for each selected component, all chosen flags follow in
// table order. For example, with flow on, two discharge flags chosen and comps {0, 2}, the result
// is 2 water items, then 2 items for component 0, then 2 for component 2.
template <std::size_t N>
void ReadFlagItems(OutputTR& out, const FlagDef (&defs)[N], const std::vector<std::int32_t>& comps, bool flow,
                   const TransportModule& tr) {
  std::vector<const FlagDef*> chosen;
  for (const FlagDef& d : defs) {
    std::int32_t flag = d.def;
    SkfReadInt(d.keyword, flag, d.def);
    if (flag == 1) chosen.push_back(&d);
  }
  if (flow)
    for (const FlagDef* d : chosen)
      if (d->code >= kDischarge) AddItem(out, d->code, -1, std::string(d->name) + " - water", 100900);
  for (const std::int32_t k : comps)
    for (const FlagDef* d : chosen)
      AddItem(out, d->code, k, std::string(d->name) + " - " + tr.settings.components[static_cast<std::size_t>(k)].description,
              tr.settings.components[static_cast<std::size_t>(k)].qumType);
}

// Reads the common spec, then the section for its type; types 1 and 2 share the PARAMETERS_2D
// section. An output that ends up with no items is a fatal error.
void ReadOutputTR(TransportModule& tr, OutputTR& out, MeshData& mesh) {
  OutputsTR& o = tr.outputs;
  OutputSpec& spec = out.spec;
  const std::int32_t nc = tr.settings.numComponents;
  ReadOutputCommon(spec, o.runStartStep, o.numSteps, g_log.processId);
  switch (spec.type) {
    case 1:
    case 2:
      SkfOpenSectionOrDefaults("PARAMETERS_2D");
      for (std::int32_t k = 1; k <= nc; ++k) {
        const ComponentTR& c = tr.settings.components[static_cast<std::size_t>(k - 1)];
        std::int32_t conc = 1, amount = 0;
        SkfReadInt(SkfNumberedName("CONCENTRATION", k), conc, 1);
        SkfReadInt(SkfNumberedName("MASS", k), amount, 0);
        if (conc == 1) AddItem(out, kConcentration, k - 1, c.description, c.qumType);
        if (amount == 1) AddItem(out, kAmount, k - 1, "Mass per unit area - " + c.description, c.qumType);
      }
      SkfCloseSection();
      break;
    case 3: {
      SkfOpenSectionOrDefaults("MASSBUDGET");
      std::int32_t flow = 1;
      SkfReadInt("FLOW", flow, 1);
      const std::vector<std::int32_t> comps = ComponentFlags(nc);
      if (flow == 1) AddItem(out, kVolume, -1, "Total volume", 100002);
      ReadFlagItems(out, kBudgetFlags, comps, false, tr);
      SkfCloseSection();
      break;
    }
    case 4: {
      SkfOpenSectionOrDefaults("DISCHARGE");
      std::int32_t type = 1, flow = 1;
      SkfReadInt("type", type, 1);
      SkfReadInt("FLOW", flow, 1);
      const std::vector<std::int32_t> comps = ComponentFlags(nc);
      ReadFlagItems(out, kDischargeFlags, comps, flow == 1, tr);
      SkfReadDouble("c_min", out.cMin, -2.0);
      SkfReadDouble("c_max", out.cMax, 40.0);
      SkfCloseSection();
      // The type is checked only after the section is closed, so the remaining keys of the section
      // are still read first.
      if (type != 1) FatalError("SpecDischarge: Type not supported");
      break;
    }
    default:
      FatalError("WriteOutputTR: Output type not supported");
  }
  if (out.items.empty()) FatalError("No output items specified");
  // When the spec defines a region, the section faces and their orientation signs are set up here.
  // The three accumulators are zeroed with nc + 1 slots, where slot nc holds water.
  if (SpecOutputRegionHD(spec, mesh)) {
    SetupSectionFacesHD(spec, mesh, out.faces, out.faceSign);
    out.accumulated.assign(static_cast<std::size_t>(nc) + 1, 0.0);
    out.accumulatedPositive.assign(static_cast<std::size_t>(nc) + 1, 0.0);
    out.accumulatedNegative.assign(static_cast<std::size_t>(nc) + 1, 0.0);
  }
}

// Instantaneous discharge of component k (water: k = nc) through the section: positive and
// negative parts, from the face volume fluxes and the upwind concentrations.
void SectionDischarge(const TransportModule& tr, const HDModule& hd, const OutputTR& out, std::int32_t k,
                      double& positive, double& negative) {
  // Each face flux is oriented by faceSign. For a component, it is also multiplied by the
  // concentration of the upwind element: left when flux > 0, otherwise right. For example, flux -2
  // with faceSign -1 and a right-element concentration of 0.5 gives v = 1.0, which adds to
  // positive. Water (k = nc) uses the bare oriented flux.
  const ADSolver& ad = tr.ad;
  const std::int32_t nc = ad.nc;
  const double* q = hd.work.faceMass.data();
  positive = negative = 0.0;
  for (std::size_t i = 0; i < out.faces.size(); ++i) {
    const std::int32_t f = out.faces[i];
    const double flux = q[f];
    double v = out.faceSign[i] * flux;
    if (k < nc) {
      const std::int32_t up = flux > 0.0 ? ad.view.left[f] : ad.view.right[f];
      v *= ad.c[static_cast<std::size_t>(up) * nc + k];
    }
    if (v > 0.0) positive += v;
    else negative += v;
  }
}

// Computes the single value written per item for types 3 and 4.
double ScalarValue(const TransportModule& tr, const HDModule& hd, const MeshData& mesh, const OutputTR& out,
                   std::size_t item) {
  const ADSolver& ad = tr.ad;
  const std::int32_t nc = ad.nc;
  const int code = out.items[item];
  const std::int32_t k = out.component[item];
  const double* area = VolumeAreasHD(hd, mesh);
  if (code == kVolume) return TotalVolumeHD(hd, mesh);
  if (code >= kDischarge) {
    // A water item (k = -1) reads and computes at index nc.
    const std::size_t j = static_cast<std::size_t>(k < 0 ? nc : k);
    double pos = 0.0, neg = 0.0;
    SectionDischarge(tr, hd, out, k < 0 ? nc : k, pos, neg);
    switch (code) {
      case kDischarge: return pos + neg;
      case kPosDischarge: return pos;
      case kNegDischarge: return neg;
      case kAccDischarge: return out.accumulated[j];
      case kAccPosDischarge: return out.accumulatedPositive[j];
      default: return out.accumulatedNegative[j];
    }
  }
  // Discharge and volume items have already returned, so k here is a component index of at least
  // 0.
  const BudgetAD b = CalcBudgetAD(ad, area, k);
  // When no initial masses are stored, the initial mass counts as 0.
  const double initial = tr.outputs.initialMass.empty() ? 0.0 : tr.outputs.initialMass[static_cast<std::size_t>(k)];
  // Sums mass per area times area over internal elements 1..numInternal whose wet flag passes the
  // given test: nonzero for wet, exactly 1 for real wet, 0 for dry.
  auto massWhere = [&](auto&& take) {
    return SumOver(1, ad.numInternal, [&](std::int32_t e) {
      return take(hd.wet[static_cast<std::size_t>(e)]) ? ad.m[static_cast<std::size_t>(e) * nc + k] * area[e] : 0.0;
    });
  };
  switch (code) {
    case kMassTotal: return b.mass;
    case kMassWet: return massWhere([](std::int32_t w) { return w != 0; });
    case kMassRealWet: return massWhere([](std::int32_t w) { return w == 1; });
    case kMassDry: return massWhere([](std::int32_t w) { return w == 0; });
    case kMassTransport: return b.inflow - b.outflow;
    case kMassSource: return b.source;
    case kMassProcess: return -b.decayed;
    case kMassDefect: return b.clipped;
    // The mass error is the final mass minus the mass the budget explains. For example, mass 105,
    // initial 100, inflow 10, outflow 4, source 0, decayed 1 and clipped 0 gives 105 - 105 = 0.
    default: return b.mass - (initial + b.inflow - b.outflow + b.source - b.decayed + b.clipped);
  }
}

void WriteOneTR(TransportModule& tr, const HDModule& hd, const MeshData& mesh, OutputTR& out, std::int32_t step,
                double time) {
  OutputSpec& spec = out.spec;
  const ADSolver& ad = tr.ad;
  const std::int32_t nc = ad.nc;
  // File time is measured from the output's first step, e.g. time 600 with firstStep 10 and dt 30
  // gives 300.
  const double tFile = time - spec.firstStep * tr.outputs.dt;
  std::vector<double>& w = tr.outputs.work;
  for (std::size_t i = 0; i < out.items.size(); ++i) {
    if (spec.type == 3 || spec.type == 4) {
      spec.values.assign(1, static_cast<float>(ScalarValue(tr, hd, mesh, out, i)));
    } else {
      const std::int32_t k = out.component[i];
      const bool amount = out.items[i] == kAmount;
      // Copies the item's component from the element-major arrays (index e * nc + k) into the
      // one-based work buffer. That buffer is sized in OpenOutputsTR, so Open must run before any
      // write.
      for (std::int32_t e = 1; e <= ad.numElements; ++e) {
        const std::size_t j = static_cast<std::size_t>(e) * nc + k;
        w[static_cast<std::size_t>(e)] = amount ? ad.m[j] : ad.c[j];
      }
      ExtractData(spec, mesh, w.data(), hd.wet.data(), !amount);
    }
    WriteOutputItem(spec, static_cast<int>(i) + 1, step, tFile);
  }
  EndOutputStep(spec, step);
}

}  // namespace

void SetupOutputsTR(TransportModule& tr, MeshData& mesh, std::int32_t runStartStep, std::int32_t numSteps,
                    double overallStep) {
  OutputsTR& o = tr.outputs;
  o = OutputsTR{};
  o.runStartStep = runStartStep;
  o.numSteps = numSteps;
  o.dt = overallStep;
  o.simStart = tr.simStart;
  SkfOpenSectionOrDefaults("OUTPUTS");
  const std::int32_t merge = ReadOutputsHeader(o.numOutputs);
  if (o.numOutputs > 0) {
    try {
      // Allocates numOutputs + 1 slots so outputs are indexed from 1; slot 0 stays unused. An
      // allocation failure becomes a fatal error.
      o.list.resize(static_cast<std::size_t>(o.numOutputs) + 1);
    } catch (const std::bad_alloc&) {
      FatalError("SetupOutputTR: Out of memory");
    }
    // ReadOutputSections gets two callbacks: one returns the spec of output k, the other reads the
    // full definition of output k.
    ReadOutputSections(
        o.numOutputs, merge, [&](std::int32_t k) -> OutputSpec& { return o.list[static_cast<std::size_t>(k)].spec; },
        [&](std::int32_t k) { ReadOutputTR(tr, o.list[static_cast<std::size_t>(k)], mesh); });
  }
  SkfReadInt("print_total_mass_budget", o.printTotalMassBudget, 0);
  SkfCloseSection();
}

void OpenOutputsTR(TransportModule& tr, MeshData& mesh) {
  OutputsTR& o = tr.outputs;
  if (!tr.active || o.numOutputs == 0) return;
  // The work buffer is indexed by element number from 1, hence the +1.
  o.work.assign(static_cast<std::size_t>(mesh.elements.numElements) + 1, 0.0);
  for (int k = 1; k <= o.numOutputs; ++k) {
    OutputTR& out = o.list[static_cast<std::size_t>(k)];
    if (out.spec.include == 1) OpenOutputFile(out.spec, mesh, o.simStart, o.dt, out.names, out.itemTypes, out.valueTypes);
  }
}

void WriteOutputsTR(TransportModule& tr, const HDModule& hd, const MeshData& mesh, std::int32_t n) {
  OutputsTR& o = tr.outputs;
  if (!tr.active || !tr.started || o.numOutputs == 0) return;
  // n == -1 takes the solver's current time; otherwise the time is n * dt, e.g. n = 10 and dt = 30
  // give 300.
  const double time = n == -1 ? tr.ad.time : n * o.dt;
  for (int k = 1; k <= o.numOutputs; ++k) {
    OutputTR& out = o.list[static_cast<std::size_t>(k)];
    if (out.spec.include == 1 && OutputDue(out.spec, n)) WriteOneTR(tr, hd, mesh, out, n, time);
  }
}

// Reports whether any included output is due at step n, and always false before the module is
// active and started.
bool OutputsDueTR(const TransportModule& tr, std::int32_t n) {
  const OutputsTR& o = tr.outputs;
  if (!tr.active || !tr.started) return false;
  for (int k = 1; k <= o.numOutputs; ++k) {
    const OutputTR& out = o.list[static_cast<std::size_t>(k)];
    if (out.spec.include == 1 && OutputDue(out.spec, n)) return true;
  }
  return false;
}

void FetchStateTR(TransportModule& tr) {
  // Copies the solver state back only when a device is present.
  if (tr.ad.device) tr.ad.device.fetch();
}

// For every included type-4 output, adds the delta-weighted discharges for components 0..nc-1 and
// for water at j = nc. For example, pos 3, neg -1 and delta 10 add 20 to accumulated, 30 to
// positive and -10 to negative. Totals are correct only if this is called once per step with that
// step's delta.
void UpdateDischargesTR(TransportModule& tr, const HDModule& hd, const MeshData& mesh, double delta) {
  (void)mesh;
  OutputsTR& o = tr.outputs;
  const std::int32_t nc = tr.ad.nc;
  for (int k = 1; k <= o.numOutputs; ++k) {
    OutputTR& out = o.list[static_cast<std::size_t>(k)];
    if (out.spec.include != 1 || out.spec.type != 4) continue;
    for (std::int32_t j = 0; j <= nc; ++j) {
      double pos = 0.0, neg = 0.0;
      SectionDischarge(tr, hd, out, j, pos, neg);
      out.accumulated[static_cast<std::size_t>(j)] += (pos + neg) * delta;
      out.accumulatedPositive[static_cast<std::size_t>(j)] += pos * delta;
      out.accumulatedNegative[static_cast<std::size_t>(j)] += neg * delta;
    }
  }
}

void CloseOutputsTR(TransportModule& tr, const HDModule& hd, const MeshData& mesh) {
  OutputsTR& o = tr.outputs;
  // Prints each component's budget, using the same mass error formula as ScalarValue.
  if (tr.active && tr.started && o.printTotalMassBudget == 1) {
    const double* area = VolumeAreasHD(hd, mesh);
    for (std::int32_t k = 0; k < tr.ad.nc; ++k) {
      const BudgetAD b = CalcBudgetAD(tr.ad, area, k);
      const double initial = o.initialMass[static_cast<std::size_t>(k)];
      PrintLine("");
      PrintLine(" Total mass budget - " + tr.settings.components[static_cast<std::size_t>(k)].description);
      IndentedMessage("Initial mass             : %", FormatNumber(initial, 15));
      IndentedMessage("Final mass               : %", FormatNumber(b.mass, 15));
      IndentedMessage("Boundary inflow          : %", FormatNumber(b.inflow));
      IndentedMessage("Boundary outflow         : %", FormatNumber(b.outflow));
      IndentedMessage("Sources                  : %", FormatNumber(b.source));
      IndentedMessage("Decay                    : %", FormatNumber(b.decayed));
      IndentedMessage("Clipping                 : %", FormatNumber(b.clipped));
      IndentedMessage("Mass error               : %",
                      FormatNumber(b.mass - (initial + b.inflow - b.outflow + b.source - b.decayed + b.clipped)));
    }
  }
  // Included files are closed even when the module never started.
  for (int k = 1; k <= o.numOutputs; ++k) {
    OutputTR& out = o.list[static_cast<std::size_t>(k)];
    if (out.spec.include == 1) CloseOutputFile(out.spec);
  }
}
