// The item-type and unit code table of the engine's data files.
//
// Code scheme (docs/units.md has the full tables):
// - Unit codes come in blocks of 100, one block per unit kind, and the kind code is the block
//   number: unit code / 100 == kind code. Kind 0 (dimensionless) holds units 0..99, kind 10
//   (length) 1000..1099, kind 20 (velocity) 2000..2099, kind 24 (angle) 2400..2499, and so on.
//   Within a block, xx00..xx09 are SI and metric units, xx10..xx19 foot-pound units, xx20..
//   other units (knot, nautical mile). xx00 is always the kind's base unit: the metre (1000),
//   the radian (2400; 2401 is the degree), the degree Celsius (1500), and so on.
// - Item type codes are 100000 + 100 * group + n, one group per subject (water surface and
//   depths, currents, water properties, atmosphere, heat exchange, bed and friction, waves,
//   numerics, infiltration, discharge and transport, flood statistics). Bathymetry (100079) sits
//   in the mesh-geometry part 100070..100079 of group 0. 999 is the lone "Undefined" item type.
//
// The tables are constexpr arrays sorted by code; look-ups are binary searches. The invariants
// the look-ups and conversions rely on are checked at compile time below.
#include "base/Units.h"

#include <algorithm>
#include <numbers>

namespace {

// Kind codes: the unit code block numbers.
enum Kind : std::int32_t {
  // Kind 0 holds units 0..99. The Undefined item type and the undefined unit 0 are both of this
  // kind.
  kDimensionless = 0,
  kLength = 10,
  kArea = 11,
  kVolume = 12,
  kTime = 13,
  kMass = 14,
  kTemperature = 15,
  // Density and concentration share the unit kg/m^3 yet are separate kinds, so LookUpPair refuses
  // to convert between them even where the factors agree.
  kDensity = 16,
  kConcentration = 17,
  kSalinity = 18,
  // Pressure and stress (kind 26) both hold the pascal, but as separate kinds a pressure unit
  // never converts to a stress unit.
  kPressure = 19,
  // Velocity and rate of depth change (kind 29) both hold m/s as separate kinds. The kind, not the
  // unit's dimensions, decides which conversions are allowed.
  kVelocity = 20,
  kAcceleration = 21,
  kDischarge = 22,
  // Flux per unit width and kinematic viscosity (kind 30) both reduce to m^2/s and are still kept
  // apart as kinds.
  kFluxPerWidth = 23,
  kAngle = 24,
  kFrequency = 25,
  kStress = 26,
  kHeatFlux = 27,
  kEnergyPerArea = 28,
  kDepthRate = 29,
  kKinematicViscosity = 30,
  // Manning's M and n are the only kinds ReciprocalKinds pairs. ItemToQuantity turns a value of
  // one into the other by inverting it between their base units.
  kManningM = 31,
  kManningN = 32,
  kChezy = 33,
  kPower = 34,
  kEnergy = 35,
  kForce = 36,
  kReciprocalTime = 37,
  kMassFlow = 38,
  kForcePerLength = 39,
};

// Sorted by kind code, as Find's binary search needs; this is checked at compile time below. Each
// entry's base unit code is kind * 100, e.g. Length 10 gives 1000.
constexpr UnitKindInfo kKinds[] = {
    {kDimensionless, "Dimensionless", 0},
    {kLength, "Length", 1000},
    {kArea, "Area", 1100},
    {kVolume, "Volume", 1200},
    {kTime, "Time", 1300},
    {kMass, "Mass", 1400},
    {kTemperature, "Temperature", 1500},
    {kDensity, "Density", 1600},
    {kConcentration, "Concentration", 1700},
    {kSalinity, "Salinity", 1800},
    {kPressure, "Pressure", 1900},
    {kVelocity, "Velocity", 2000},
    {kAcceleration, "Acceleration", 2100},
    {kDischarge, "Discharge", 2200},
    {kFluxPerWidth, "Flux per unit width", 2300},
    {kAngle, "Angle", 2400},
    {kFrequency, "Frequency", 2500},
    {kStress, "Stress", 2600},
    {kHeatFlux, "Heat flux", 2700},
    {kEnergyPerArea, "Energy per area", 2800},
    {kDepthRate, "Rate of depth change", 2900},
    {kKinematicViscosity, "Kinematic viscosity", 3000},
    {kManningM, "Manning number M", 3100},
    {kManningN, "Manning number n", 3200},
    {kChezy, "Chezy number", 3300},
    {kPower, "Power", 3400},
    {kEnergy, "Energy", 3500},
    {kForce, "Force", 3600},
    {kReciprocalTime, "Reciprocal time", 3700},
    {kMassFlow, "Mass flow", 3800},
    {kForcePerLength, "Force per length", 3900},
};

constexpr double kFoot = 0.3048;
constexpr double kInch = 0.0254;
constexpr double kPound = 0.45359237;
// Hour and day in seconds, used to build the per-hour and per-day rate factors, e.g. km/h = 1e3 /
// 3600 m/s.
constexpr double kHour = 3600.0;
constexpr double kDay = 86400.0;
constexpr double kGravity = 9.80665;  // standard gravity, for metre of water and psi

// Manning's and Chezy's coefficients have fractional powers of length, which UDUNITS-2 cannot
// express. Their strings keep the conventional notation; a UDUNITS-2 reader rejects them as
// unknown (rather than misreading them), and files identify these units by their unit code.
constexpr UnitInfo kUnits[] = {
    {0, "dimensionless", "()", kDimensionless, 1.0, 0.0, "1"},
    {1, "percent", "%", kDimensionless, 0.01, 0.0, "%"},
    {2, "per mille", "o/oo", kDimensionless, 1e-3, 0.0, "1e-3"},

    {1000, "meter", "m", kLength, 1.0, 0.0, "m"},
    {1001, "centimeter", "cm", kLength, 1e-2, 0.0, "cm"},
    {1002, "millimeter", "mm", kLength, 1e-3, 0.0, "mm"},
    {1003, "kilometer", "km", kLength, 1e3, 0.0, "km"},
    {1004, "micrometer", "um", kLength, 1e-6, 0.0, "um"},
    {1010, "foot", "ft", kLength, kFoot, 0.0, "ft"},
    {1011, "inch", "in", kLength, kInch, 0.0, "inch"},
    {1012, "yard", "yd", kLength, 3 * kFoot, 0.0, "yd"},
    {1013, "mile", "mi", kLength, 5280 * kFoot, 0.0, "mile"},
    {1020, "nautical mile", "nmi", kLength, 1852.0, 0.0, "nautical_mile"},

    {1100, "square meter", "m^2", kArea, 1.0, 0.0, "m2"},
    {1101, "square kilometer", "km^2", kArea, 1e6, 0.0, "km2"},
    {1102, "hectare", "ha", kArea, 1e4, 0.0, "hectare"},
    {1103, "square centimeter", "cm^2", kArea, 1e-4, 0.0, "cm2"},
    {1110, "square foot", "ft^2", kArea, kFoot * kFoot, 0.0, "ft2"},

    {1200, "cubic meter", "m^3", kVolume, 1.0, 0.0, "m3"},
    {1201, "liter", "l", kVolume, 1e-3, 0.0, "L"},
    {1202, "million cubic meters", "Mm^3", kVolume, 1e6, 0.0, "1e6 m3"},
    {1210, "cubic foot", "ft^3", kVolume, kFoot * kFoot * kFoot, 0.0, "ft3"},

    {1300, "second", "s", kTime, 1.0, 0.0, "s"},
    {1301, "minute", "min", kTime, 60.0, 0.0, "min"},
    {1302, "hour", "h", kTime, kHour, 0.0, "h"},
    {1303, "day", "day", kTime, kDay, 0.0, "day"},
    {1304, "millisecond", "ms", kTime, 1e-3, 0.0, "ms"},

    {1400, "kilogram", "kg", kMass, 1.0, 0.0, "kg"},
    {1401, "gram", "g", kMass, 1e-3, 0.0, "g"},
    {1402, "milligram", "mg", kMass, 1e-6, 0.0, "mg"},
    {1403, "tonne", "t", kMass, 1e3, 0.0, "tonne"},
    {1410, "pound", "lb", kMass, kPound, 0.0, "lb"},

    // Base: degree Celsius, the engine's working unit. K = C + 273.15, F = C * 9/5 + 32.
    {1500, "degree Celsius", "degC", kTemperature, 1.0, 0.0, "degC"},
    {1501, "kelvin", "K", kTemperature, 1.0, -273.15, "K"},
    {1510, "degree Fahrenheit", "degF", kTemperature, 5.0 / 9.0, -160.0 / 9.0, "degF"},

    {1600, "kilogram per cubic meter", "kg/m^3", kDensity, 1.0, 0.0, "kg m-3"},
    {1601, "gram per liter", "g/l", kDensity, 1.0, 0.0, "g L-1"},
    {1602, "gram per cubic centimeter", "g/cm^3", kDensity, 1e3, 0.0, "g cm-3"},
    {1610, "pound per cubic foot", "lb/ft^3", kDensity, kPound / (kFoot * kFoot * kFoot), 0.0,
     "lb ft-3"},

    {1700, "kilogram per cubic meter", "kg/m^3", kConcentration, 1.0, 0.0, "kg m-3"},
    {1701, "gram per cubic meter", "g/m^3", kConcentration, 1e-3, 0.0, "g m-3"},
    {1702, "milligram per liter", "mg/l", kConcentration, 1e-3, 0.0, "mg L-1"},
    {1703, "microgram per liter", "ug/l", kConcentration, 1e-6, 0.0, "ug L-1"},
    {1704, "gram per liter", "g/l", kConcentration, 1.0, 0.0, "g L-1"},
    {1705, "milligram per cubic meter", "mg/m^3", kConcentration, 1e-6, 0.0, "mg m-3"},

    // Practical salinity is dimensionless, on a per-mille-like scale.
    {1800, "practical salinity unit", "PSU", kSalinity, 1.0, 0.0, "1e-3"},
    {1801, "parts per thousand", "ppt", kSalinity, 1.0, 0.0, "1e-3"},

    {1900, "pascal", "Pa", kPressure, 1.0, 0.0, "Pa"},
    {1901, "hectopascal", "hPa", kPressure, 1e2, 0.0, "hPa"},
    {1902, "kilopascal", "kPa", kPressure, 1e3, 0.0, "kPa"},
    {1903, "bar", "bar", kPressure, 1e5, 0.0, "bar"},
    {1904, "millibar", "mbar", kPressure, 1e2, 0.0, "mbar"},
    {1905, "meter of water", "mH2O", kPressure, 1000.0 * kGravity, 0.0, "9806.65 Pa"},
    {1906, "standard atmosphere", "atm", kPressure, 101325.0, 0.0, "atm"},
    {1910, "pound-force per square inch", "psi", kPressure, kPound * kGravity / (kInch * kInch),
     0.0, "psi"},

    {2000, "meter per second", "m/s", kVelocity, 1.0, 0.0, "m s-1"},
    {2001, "centimeter per second", "cm/s", kVelocity, 1e-2, 0.0, "cm s-1"},
    {2002, "millimeter per second", "mm/s", kVelocity, 1e-3, 0.0, "mm s-1"},
    {2003, "kilometer per hour", "km/h", kVelocity, 1e3 / kHour, 0.0, "km h-1"},
    {2010, "foot per second", "ft/s", kVelocity, kFoot, 0.0, "ft s-1"},
    {2011, "mile per hour", "mph", kVelocity, 5280 * kFoot / kHour, 0.0, "mile h-1"},
    {2020, "knot", "knot", kVelocity, 1852.0 / kHour, 0.0, "knot"},

    {2100, "meter per second squared", "m/s^2", kAcceleration, 1.0, 0.0, "m s-2"},
    {2101, "centimeter per second squared", "cm/s^2", kAcceleration, 1e-2, 0.0, "cm s-2"},
    {2110, "foot per second squared", "ft/s^2", kAcceleration, kFoot, 0.0, "ft s-2"},

    {2200, "cubic meter per second", "m^3/s", kDischarge, 1.0, 0.0, "m3 s-1"},
    {2201, "liter per second", "l/s", kDischarge, 1e-3, 0.0, "L s-1"},
    {2202, "cubic meter per hour", "m^3/h", kDischarge, 1.0 / kHour, 0.0, "m3 h-1"},
    {2203, "cubic meter per day", "m^3/day", kDischarge, 1.0 / kDay, 0.0, "m3 day-1"},
    {2210, "cubic foot per second", "ft^3/s", kDischarge, kFoot * kFoot * kFoot, 0.0, "ft3 s-1"},

    {2300, "cubic meter per second per meter", "m^3/s/m", kFluxPerWidth, 1.0, 0.0, "m2 s-1"},
    {2301, "liter per second per meter", "l/s/m", kFluxPerWidth, 1e-3, 0.0, "L s-1 m-1"},
    {2310, "cubic foot per second per foot", "ft^3/s/ft", kFluxPerWidth, kFoot * kFoot, 0.0,
     "ft2 s-1"},

    {2400, "radian", "rad", kAngle, 1.0, 0.0, "rad"},
    {2401, "degree", "degree", kAngle, std::numbers::pi / 180.0, 0.0, "degree"},

    {2500, "hertz", "Hz", kFrequency, 1.0, 0.0, "Hz"},
    {2501, "kilohertz", "kHz", kFrequency, 1e3, 0.0, "kHz"},

    {2600, "newton per square meter", "N/m^2", kStress, 1.0, 0.0, "N m-2"},
    {2601, "pascal", "Pa", kStress, 1.0, 0.0, "Pa"},
    {2602, "kilonewton per square meter", "kN/m^2", kStress, 1e3, 0.0, "kN m-2"},

    {2700, "watt per square meter", "W/m^2", kHeatFlux, 1.0, 0.0, "W m-2"},
    {2701, "kilowatt per square meter", "kW/m^2", kHeatFlux, 1e3, 0.0, "kW m-2"},
    {2702, "megajoule per square meter per day", "MJ/m^2/day", kHeatFlux, 1e6 / kDay, 0.0,
     "MJ m-2 day-1"},

    {2800, "joule per square meter", "J/m^2", kEnergyPerArea, 1.0, 0.0, "J m-2"},
    {2801, "kilojoule per square meter", "kJ/m^2", kEnergyPerArea, 1e3, 0.0, "kJ m-2"},
    {2802, "megajoule per square meter", "MJ/m^2", kEnergyPerArea, 1e6, 0.0, "MJ m-2"},
    {2803, "kilowatt hour per square meter", "kWh/m^2", kEnergyPerArea, 1e3 * kHour, 0.0,
     "kW h m-2"},

    {2900, "meter per second", "m/s", kDepthRate, 1.0, 0.0, "m s-1"},
    {2901, "millimeter per second", "mm/s", kDepthRate, 1e-3, 0.0, "mm s-1"},
    {2902, "millimeter per hour", "mm/h", kDepthRate, 1e-3 / kHour, 0.0, "mm h-1"},
    {2903, "millimeter per day", "mm/day", kDepthRate, 1e-3 / kDay, 0.0, "mm day-1"},
    {2904, "centimeter per hour", "cm/h", kDepthRate, 1e-2 / kHour, 0.0, "cm h-1"},
    {2905, "meter per day", "m/day", kDepthRate, 1.0 / kDay, 0.0, "m day-1"},
    {2910, "inch per hour", "in/h", kDepthRate, kInch / kHour, 0.0, "inch h-1"},

    {3000, "square meter per second", "m^2/s", kKinematicViscosity, 1.0, 0.0, "m2 s-1"},
    {3001, "square centimeter per second", "cm^2/s", kKinematicViscosity, 1e-4, 0.0, "cm2 s-1"},
    {3010, "square foot per second", "ft^2/s", kKinematicViscosity, kFoot * kFoot, 0.0,
     "ft2 s-1"},

    {3100, "cube root of meter per second", "m^(1/3)/s", kManningM, 1.0, 0.0, "m^(1/3) s-1"},
    {3200, "second per cube root of meter", "s/m^(1/3)", kManningN, 1.0, 0.0, "s m^(-1/3)"},
    {3300, "square root of meter per second", "m^(1/2)/s", kChezy, 1.0, 0.0, "m^(1/2) s-1"},

    {3400, "watt", "W", kPower, 1.0, 0.0, "W"},
    {3401, "kilowatt", "kW", kPower, 1e3, 0.0, "kW"},
    {3402, "megawatt", "MW", kPower, 1e6, 0.0, "MW"},

    {3500, "joule", "J", kEnergy, 1.0, 0.0, "J"},
    {3501, "kilojoule", "kJ", kEnergy, 1e3, 0.0, "kJ"},
    {3502, "megajoule", "MJ", kEnergy, 1e6, 0.0, "MJ"},
    {3503, "kilowatt hour", "kWh", kEnergy, 1e3 * kHour, 0.0, "kW h"},

    {3600, "newton", "N", kForce, 1.0, 0.0, "N"},
    {3601, "kilonewton", "kN", kForce, 1e3, 0.0, "kN"},

    {3700, "per second", "1/s", kReciprocalTime, 1.0, 0.0, "s-1"},
    {3701, "per hour", "1/h", kReciprocalTime, 1.0 / kHour, 0.0, "h-1"},
    {3702, "per day", "1/day", kReciprocalTime, 1.0 / kDay, 0.0, "day-1"},

    {3800, "kilogram per second", "kg/s", kMassFlow, 1.0, 0.0, "kg s-1"},
    {3801, "gram per second", "g/s", kMassFlow, 1e-3, 0.0, "g s-1"},
    {3802, "tonne per day", "t/day", kMassFlow, 1e3 / kDay, 0.0, "tonne day-1"},

    {3900, "newton per meter", "N/m", kForcePerLength, 1.0, 0.0, "N m-1"},
    {3901, "kilonewton per meter", "kN/m", kForcePerLength, 1e3, 0.0, "kN m-1"},
};

// Default units are the kind's base unit, except directions, which default to the degree.
constexpr ItemTypeInfo kItemTypes[] = {
    {kItemUndefined, "Undefined", kDimensionless, kUnitUndefined},

    // 1000xx: water surface and depths; 10007x: mesh geometry.
    {100000, "Surface elevation", kLength, 1000},
    {100001, "Still water depth", kLength, 1000},
    {100002, "Total water depth", kLength, 1000},
    {100003, "Water level", kLength, 1000},
    {100004, "Tidal potential", kLength, 1000},
    {100070, "Element area", kArea, 1100},
    {kItemBathymetry, "Bathymetry", kLength, kUnitMetre},

    // 1001xx: currents and fluxes.
    {100100, "U velocity", kVelocity, 2000},
    {100101, "V velocity", kVelocity, 2000},
    {100102, "Current speed", kVelocity, 2000},
    {100103, "Current direction", kAngle, kUnitDegree},
    {100110, "P flux", kFluxPerWidth, 2300},
    {100111, "Q flux", kFluxPerWidth, 2300},

    // 1002xx: water properties.
    {100200, "Density", kDensity, 1600},
    {100201, "Temperature", kTemperature, 1500},
    {100202, "Salinity", kSalinity, 1800},

    // 1003xx: atmosphere.
    {100300, "Wind U velocity", kVelocity, 2000},
    {100301, "Wind V velocity", kVelocity, 2000},
    {100302, "Wind speed", kVelocity, 2000},
    {100303, "Wind direction", kAngle, kUnitDegree},
    {100304, "Air pressure", kPressure, 1900},
    {100305, "Precipitation rate", kDepthRate, 2900},
    {100306, "Evaporation rate", kDepthRate, 2900},
    {100307, "Air temperature", kTemperature, 1500},
    {100310, "Drag coefficient", kDimensionless, kUnitUndefined},
    {100320, "Ice concentration", kDimensionless, kUnitUndefined},
    {100321, "Ice thickness", kLength, 1000},

    // 1004xx: heat exchange with the atmosphere; fluxes, then the heat they carry.
    {100400, "Convective heat flux", kHeatFlux, 2700},
    {100401, "Latent heat flux", kHeatFlux, 2700},
    {100402, "Solar radiation net heat flux", kHeatFlux, 2700},
    {100403, "Long wave heat net flux", kHeatFlux, 2700},
    {100404, "Total heat flux", kHeatFlux, 2700},
    {100410, "Convective heat", kEnergyPerArea, 2800},
    {100411, "Latent heat", kEnergyPerArea, 2800},
    {100412, "Solar radiation net heat", kEnergyPerArea, 2800},
    {100413, "Long wave heat net", kEnergyPerArea, 2800},
    {100414, "Total heat", kEnergyPerArea, 2800},

    // 1005xx: bed, friction and turbulence.
    {100500, "Bed shearstress", kStress, 2600},
    {100501, "Bed shearstress - x-component", kStress, 2600},
    {100502, "Bed shearstress - y-component", kStress, 2600},
    {100510, "Manning's M", kManningM, 3100},
    {100511, "Manning's n", kManningN, 3200},
    {100512, "Chezy number", kChezy, 3300},
    {100513, "Roughness height", kLength, 1000},
    {100520, "Grain diameter", kLength, 1000},
    {100530, "Eddy viscosity", kKinematicViscosity, 3000},

    // 1006xx: waves and wave forcing.
    {100600, "Significant wave height", kLength, 1000},
    {100601, "Wave period", kTime, 1300},
    {100602, "Mean wave direction", kAngle, kUnitDegree},
    {100603, "Peak wave period", kTime, 1300},
    {100610, "Rad. stress gradient x", kStress, 2600},
    {100611, "Rad. stress gradient y", kStress, 2600},
    {100612, "Radiation stress Sxx", kForcePerLength, 3900},
    {100613, "Radiation stress Sxy", kForcePerLength, 3900},
    {100614, "Radiation stress Syy", kForcePerLength, 3900},

    // 1007xx: numerics.
    {100700, "CFL number (HD)", kDimensionless, kUnitUndefined},
    {100701, "Conv. angle", kAngle, kUnitDegree},

    // 1008xx: infiltration.
    {100800, "Infiltration rate", kDepthRate, 2900},
    {100801, "Saturation", kDimensionless, kUnitUndefined},
    {100802, "Infiltrated volume", kVolume, 1200},
    {100803, "Pressure head", kLength, 1000},
    {100804, "Conductance coefficient", kReciprocalTime, 3700},

    // 1009xx: discharge, volume and transported matter.
    {100900, "Discharge", kDischarge, 2200},
    {100901, "Accumulated discharge", kVolume, 1200},
    {100902, "Volume", kVolume, 1200},
    {100903, "Mass", kMass, 1400},
    {100904, "Concentration", kConcentration, 1700},
    {100905, "Mass flow", kMassFlow, 3800},

    // 1010xx: flood statistics over a run.
    {101000, "Maximum water depth", kLength, 1000},
    {101001, "Time at maximum water depth", kTime, 1300},
    {101002, "Maximum current speed", kVelocity, 2000},
    {101003, "Time at maximum current speed", kTime, 1300},
    {101004, "Duration above threshold", kTime, 1300},
    {101005, "Maximum surface elevation", kLength, 1000},
};

// Binary search over one of the constexpr tables by code. `key` reads the code from an entry, so
// one template serves all three tables, and each table must be strictly ascending by that key.
// Returns a pointer into the static table, or nullptr when the code is absent. Being constexpr, it
// also runs inside the static_asserts below.
template <typename T, std::size_t N, typename Key>
constexpr const T* Find(const T (&table)[N], std::int32_t code, Key key) {
  // lower_bound yields the first entry whose key is not below `code`; the comparator takes the
  // entry first and the searched code second.
  const T* it = std::lower_bound(std::begin(table), std::end(table), code,
                                 [&](const T& entry, std::int32_t c) { return key(entry) < c; });
  // A hit needs an exact key match. Looking up 1005 lands on 1010 (foot), whose key differs, so
  // the result is nullptr; a code above every key lands on end().
  return it != std::end(table) && key(*it) == code ? it : nullptr;
}

// Each wrapper binds Find to one table and its code field. The lambdas are usable in constant
// expressions, so these serve both the compile-time checks and the run-time look-ups.
constexpr const UnitKindInfo* KindAt(std::int32_t kind) {
  return Find(kKinds, kind, [](const UnitKindInfo& k) { return k.kind; });
}
constexpr const UnitInfo* UnitAt(std::int32_t code) {
  return Find(kUnits, code, [](const UnitInfo& u) { return u.code; });
}
constexpr const ItemTypeInfo* ItemAt(std::int32_t code) {
  return Find(kItemTypes, code, [](const ItemTypeInfo& i) { return i.code; });
}

// The table invariants, checked when this file compiles.
template <typename T, std::size_t N, typename Key>
constexpr bool StrictlyAscending(const T (&table)[N], Key key) {
  // Compares neighbours pairwise. Strict < rejects duplicate codes as well as disorder; with a
  // duplicate, a look-up would return whichever copy lower_bound reaches first.
  for (std::size_t i = 1; i < N; ++i)
    if (!(key(table[i - 1]) < key(table[i]))) return false;
  return true;
}
static_assert(StrictlyAscending(kKinds, [](const UnitKindInfo& k) { return k.kind; }));
static_assert(StrictlyAscending(kUnits, [](const UnitInfo& u) { return u.code; }));
static_assert(StrictlyAscending(kItemTypes, [](const ItemTypeInfo& i) { return i.code; }));

// Each unit's code divided by 100 (integer division) must equal its kind, e.g. 2401 / 100 = 24,
// Angle. Its kind must also be listed in kKinds, and its factor must be positive, because
// conversions divide by the target's factor. The negated test also rejects a NaN factor.
constexpr bool UnitsFitTheirKinds() {
  for (const UnitInfo& u : kUnits)
    if (u.code / 100 != u.kind || KindAt(u.kind) == nullptr || !(u.factor > 0)) return false;
  return true;
}
static_assert(UnitsFitTheirKinds(), "each unit lies in its kind's block of codes");

// The base unit of kind k must have code k * 100, exist in kUnits, be of kind k and have factor 1
// and offset 0. A value in the base unit is then already the kind's reference value, which the
// reciprocal path of ItemToQuantity inverts.
constexpr bool KindsHaveBaseUnits() {
  for (const UnitKindInfo& k : kKinds) {
    const UnitInfo* base = UnitAt(k.baseUnit);
    if (k.baseUnit != k.kind * 100 || base == nullptr || base->kind != k.kind ||
        base->factor != 1.0 || base->offset != 0.0)
      return false;
  }
  return true;
}
static_assert(KindsHaveBaseUnits(), "each kind's base unit is xx00, with factor 1 and offset 0");

// Each item type's default unit must exist and be of the item's unit kind, so
// DefaultUnitOfItemType never returns a unit that ItemTypeAcceptsUnit would reject for that item.
constexpr bool ItemDefaultsFit() {
  for (const ItemTypeInfo& i : kItemTypes) {
    const UnitInfo* u = UnitAt(i.defaultUnit);
    if (u == nullptr || u->kind != i.unitKind) return false;
  }
  return true;
}
static_assert(ItemDefaultsFit(), "each item type's default unit is of its unit kind");

// Ties the header's exported codes to table entries of the expected kind, so a change to either
// side that breaks the pairing fails to compile.
static_assert(UnitAt(kUnitMetre)->kind == kLength && UnitAt(kUnitDegree)->kind == kAngle);
static_assert(UnitAt(kUnitUndefined)->kind == kDimensionless);
static_assert(ItemAt(kItemBathymetry)->defaultUnit == kUnitMetre);
static_assert(ItemAt(kItemUndefined)->defaultUnit == kUnitUndefined);

// Looks up both units of a conversion; on failure writes why into *error.
bool LookUpPair(std::int32_t from, std::int32_t to, const UnitInfo*& a, const UnitInfo*& b,
                std::string* error) {
  // Both out-parameters are assigned before any check, so on failure they may hold nullptr. The
  // callers return at once on false and never read them then.
  a = UnitAt(from);
  b = UnitAt(to);
  if (a == nullptr || b == nullptr) {
    // When both codes are unknown, the message names `from` only.
    if (error) *error = "unknown unit code " + std::to_string(a == nullptr ? from : to);
    return false;
  }
  if (a->kind != b->kind) {
    // KindAt cannot return nullptr here, because UnitsFitTheirKinds guarantees that every unit's
    // kind is listed.
    if (error) {
      *error = "units " + std::to_string(from) + " (" + a->abbreviation + ") and " +
               std::to_string(to) + " (" + b->abbreviation + ") are of different kinds (" +
               KindAt(a->kind)->name + ", " + KindAt(b->kind)->name + ")";
    }
    return false;
  }
  return true;
}

}  // namespace

// These forward to the constexpr searches. The pointers returned point into static tables and stay
// valid for the whole run.
const UnitKindInfo* FindUnitKind(std::int32_t kind) { return KindAt(kind); }
const UnitInfo* FindUnit(std::int32_t code) { return UnitAt(code); }
const ItemTypeInfo* FindItemType(std::int32_t code) { return ItemAt(code); }

// Spans over the static arrays, in the ascending code order the static_asserts check.
std::span<const UnitKindInfo> AllUnitKinds() { return kKinds; }
std::span<const UnitInfo> AllUnits() { return kUnits; }
std::span<const ItemTypeInfo> AllItemTypes() { return kItemTypes; }

// An unknown item type yields kUnitUndefined, which is also the default of the Undefined item type
// (999), so this result alone does not tell the two apart; FindItemType does.
std::int32_t DefaultUnitOfItemType(std::int32_t itemType) {
  const ItemTypeInfo* item = ItemAt(itemType);
  return item ? item->defaultUnit : kUnitUndefined;
}

// False for an unknown item type, whatever unitKind is asked.
bool ItemTypeHasUnitKind(std::int32_t itemType, std::int32_t unitKind) {
  const ItemTypeInfo* item = ItemAt(itemType);
  return item != nullptr && item->unitKind == unitKind;
}

// Both codes must be known and the unit's kind must equal the item's. Current direction (100103)
// accepts radian 2400 and degree 2401, but not metre 1000.
bool ItemTypeAcceptsUnit(std::int32_t itemType, std::int32_t unit) {
  const ItemTypeInfo* item = ItemAt(itemType);
  const UnitInfo* u = UnitAt(unit);
  return item != nullptr && u != nullptr && u->kind == item->unitKind;
}

// Goes through the kind's base unit: first into it with the source's factor and offset, then out
// of it by undoing the target's. E.g. 50 degF to degC: 50 * 5/9 - 160/9 = 10; then 10 degC to K:
// (10 + 273.15) / 1 = 283.15.
bool ConvertUnit(double& value, std::int32_t from, std::int32_t to, std::string* error) {
  const UnitInfo* a;
  const UnitInfo* b;
  // On a failed look-up, `value` is returned untouched.
  if (!LookUpPair(from, to, a, b, error)) return false;
  if (from == to) return true;  // no arithmetic, so no rounding
  value = (value * a->factor + a->offset - b->offset) / b->factor;
  return true;
}

// Folds the two steps of ConvertUnit into one linear map: factor = a.factor / b.factor and offset
// = (a.offset - b.offset) / b.factor. For degC to degF that is factor 1 / (5/9) = 1.8 and offset
// (0 + 160/9) / (5/9) = 32. On failure, `factor` and `offset` keep their previous values.
bool UnitConversion(std::int32_t from, std::int32_t to, double& factor, double& offset,
                    std::string* error) {
  const UnitInfo* a;
  const UnitInfo* b;
  if (!LookUpPair(from, to, a, b, error)) return false;
  // Equal codes give the exact identity (1, 0), which ValueConversion::Identity recognises.
  if (from == to) {
    factor = 1.0;
    offset = 0.0;
  } else {
    factor = a->factor / b->factor;
    offset = (a->offset - b->offset) / b->factor;
  }
  return true;
}

namespace {

// Kinds whose quantities are reciprocals of each other: Manning's M = 1 / n.
bool ReciprocalKinds(std::int32_t a, std::int32_t b) {
  // Symmetric, and true only for the M/n pair; every other pair of kinds is unrelated.
  return (a == kManningM && b == kManningN) || (a == kManningN && b == kManningM);
}

// Text for a unit in messages: its abbreviation, or "unit <code>" when the pointer is null.
std::string UnitText(const UnitInfo* u, std::int32_t code) {
  return u != nullptr ? std::string(u->abbreviation) : "unit " + std::to_string(code);
}

}  // namespace

// Three stages in a fixed order: into the source kind's base unit, an optional inversion, then out
// to the wanted unit. E.g. Manning's n 0.025 with identity stages gives 1 / 0.025 = 40 as
// Manning's M. With `reciprocal` false and the default pre-stage, this reduces to one linear map.
double ValueConversion::Apply(double v) const {
  v = v * preFactor + preOffset;
  if (reciprocal) v = 1.0 / v;
  return v * factor + offset;
}

// Checks in order: the wanted item and unit pair, that the file's item and unit are known, the
// untyped case, and the item's own kind. It then builds either a same-kind conversion or a
// reciprocal-kind conversion.
bool ItemToQuantity(std::int32_t itemType, std::int32_t unit, std::int32_t wantedType,
                    std::int32_t wantedUnit, ValueConversion& conversion, std::string* why) {
  // Reset first, so every return path starts from an identity conversion with `reciprocal` and
  // `assumed` both false.
  conversion = ValueConversion{};
  const ItemTypeInfo* wanted = ItemAt(wantedType);
  const UnitInfo* engine = UnitAt(wantedUnit);
  // The requested quantity is checked before the file's item, so a bad request is reported as such
  // even when the item is also bad.
  if (wanted == nullptr || engine == nullptr || engine->kind != wanted->unitKind) {
    if (why) *why = "no such quantity (item type " + std::to_string(wantedType) + ", unit " +
                    std::to_string(wantedUnit) + ")";
    return false;
  }
  const ItemTypeInfo* item = ItemAt(itemType);
  const UnitInfo* u = UnitAt(unit);
  if (item == nullptr || u == nullptr) {
    // An unknown item type is reported ahead of an unknown unit when both are unknown.
    if (why) *why = item == nullptr ? "item type " + std::to_string(itemType) + " is not known"
                                    : "unit " + std::to_string(unit) + " is not known";
    return false;
  }
  // "Undefined" items carry their meaning only in their unit; with no unit either, nothing
  // tells what they hold: the values are taken as they are, in the engine's unit.
  const bool untyped = itemType == kItemUndefined;
  // An untyped item is taken as assumed only when its unit is dimensionless (e.g. unit 0) and the
  // wanted quantity has a dimension. With a dimensionless wanted quantity it falls through and
  // converts normally, e.g. percent (1) to unit 0 with factor 0.01.
  if (untyped && u->kind == kDimensionless && wanted->unitKind != kDimensionless) {
    conversion.assumed = true;
    return true;
  }
  // A typed item must carry a unit of its own kind. An untyped item skips this check and is judged
  // by its unit alone.
  if (!untyped && item->unitKind != u->kind) {
    if (why) *why = "its item type " + std::string(item->name) + " does not take the unit " + u->abbreviation;
    return false;
  }
  // Same kind gives a plain linear map, e.g. an item in cm (1001) wanted in m (1000) gets factor
  // 0.01 and offset 0. A failure here writes its own reason into *why.
  if (u->kind == wanted->unitKind) return UnitConversion(unit, wantedUnit, conversion.factor, conversion.offset, why);
  // Only for Manning's M and n. The inversion happens between base units, where M = 1 / n holds.
  if (ReciprocalKinds(u->kind, wanted->unitKind)) {
    // To the base unit of the file's kind, invert, then from the base unit of the wanted kind.
    conversion.reciprocal = true;
    // Both legs must succeed: the first fills the pre-stage and the second the post-stage. KindAt
    // is non-null here, because both kinds belong to known units.
    return UnitConversion(unit, KindAt(u->kind)->baseUnit, conversion.preFactor, conversion.preOffset, why) &&
           UnitConversion(KindAt(wanted->unitKind)->baseUnit, wantedUnit, conversion.factor, conversion.offset, why);
  }
  // Any other kind mismatch ends here. The message names the item (Undefined when untyped), the
  // wanted kind, the unit given, and the wanted quantity with its unit.
  if (why) *why = "The Item type: " + std::string(untyped ? "Undefined" : item->name) +
                  " does not have the required unit type: " + KindAt(wanted->unitKind)->name + " (" +
                  UnitText(u, unit) + " given, " + wanted->name + " in " + engine->abbreviation + " expected)";
  return false;
}
