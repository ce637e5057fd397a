// Item-type and unit code table: the fixed codes stored files rely on, the consistency of the
// tables, and unit conversion (factors, offsets, exact identity, round trips, errors).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>

#include "base/Units.h"

namespace {

double Converted(double value, std::int32_t from, std::int32_t to) {
  std::string error;
  EXPECT_TRUE(ConvertUnit(value, from, to, &error)) << from << " -> " << to << ": " << error;
  return value;
}

// Every entry is found by its code (the binary search reaches both ends), codes between and
// outside the entries are not.
TEST(Units, TablesAreSortedUniqueConsistentAndSearchable) {
  const auto kinds = AllUnitKinds();
  const auto units = AllUnits();
  const auto items = AllItemTypes();
  // Strictly ascending codes: no neighbour pair with the first >= the second.
  EXPECT_TRUE(std::ranges::adjacent_find(kinds, std::ranges::greater_equal{},
                                         &UnitKindInfo::kind) == kinds.end());
  EXPECT_TRUE(std::ranges::adjacent_find(units, std::ranges::greater_equal{}, &UnitInfo::code) ==
              units.end());
  EXPECT_TRUE(std::ranges::adjacent_find(items, std::ranges::greater_equal{},
                                         &ItemTypeInfo::code) == items.end());

  for (const UnitKindInfo& k : kinds) {
    EXPECT_EQ(FindUnitKind(k.kind), &k);
    const UnitInfo* base = FindUnit(k.baseUnit);
    ASSERT_NE(base, nullptr) << k.name;
    EXPECT_EQ(base->kind, k.kind) << k.name;
    EXPECT_EQ(base->factor, 1.0) << k.name;
    EXPECT_EQ(base->offset, 0.0) << k.name;
  }
  std::set<std::string> itemNames;
  for (const UnitInfo& u : units) {
    EXPECT_EQ(FindUnit(u.code), &u);
    EXPECT_NE(FindUnitKind(u.kind), nullptr) << u.code;
    EXPECT_EQ(u.code / 100, u.kind) << u.code << " lies outside its kind's block";
    EXPECT_GT(u.factor, 0.0) << u.code;
    EXPECT_NE(std::string(u.udunits), "") << u.code;
    EXPECT_NE(std::string(u.abbreviation), "") << u.code;
  }
  for (const ItemTypeInfo& i : items) {
    EXPECT_EQ(FindItemType(i.code), &i);
    EXPECT_TRUE(itemNames.insert(i.name).second) << "duplicate item name " << i.name;
    const UnitInfo* u = FindUnit(i.defaultUnit);
    ASSERT_NE(u, nullptr) << i.name;
    EXPECT_EQ(u->kind, i.unitKind) << i.name;
    EXPECT_EQ(DefaultUnitOfItemType(i.code), i.defaultUnit);
    EXPECT_TRUE(ItemTypeHasUnitKind(i.code, i.unitKind));
    EXPECT_TRUE(ItemTypeAcceptsUnit(i.code, i.defaultUnit));
  }

  for (std::int32_t code : {-1, 3, 999, 1005, 1099, 2402, 99999, 1000000}) {
    EXPECT_EQ(FindUnit(code), nullptr) << code;
  }
  for (std::int32_t code : {-1, 0, 998, 1000, 100005, 100078, 200000}) {
    EXPECT_EQ(FindItemType(code), nullptr) << code;
    EXPECT_EQ(DefaultUnitOfItemType(code), kUnitUndefined) << code;
  }
  EXPECT_EQ(FindUnitKind(1), nullptr);
  EXPECT_EQ(FindUnitKind(1000), nullptr);
  // Codes stored files rely on (metre, bathymetry and "Undefined" are checked through vdstool).
  EXPECT_STREQ(FindUnit(kUnitDegree)->udunits, "degree");
  EXPECT_STREQ(FindUnitKind(FindUnit(kUnitDegree)->kind)->name, "Angle");
  EXPECT_STREQ(FindUnit(kUnitUndefined)->abbreviation, "()");
  EXPECT_STREQ(FindUnit(kUnitUndefined)->udunits, "1");
}

// Items whose kinds are easy to mix up: flux per width is not discharge, viscosity is not flux
// per width, heat is not heat flux, times at maxima are times.
TEST(Units, RelatedItemsHaveTheRightKinds) {
  const auto kindOf = [](const char* name) -> std::string {
    for (const ItemTypeInfo& i : AllItemTypes())
      if (std::string(i.name) == name) return FindUnitKind(i.unitKind)->name;
    return "missing";
  };
  EXPECT_EQ(kindOf("P flux"), kindOf("Q flux"));
  EXPECT_NE(kindOf("P flux"), kindOf("Discharge"));
  EXPECT_NE(kindOf("P flux"), kindOf("Eddy viscosity"));
  EXPECT_NE(kindOf("Total heat flux"), kindOf("Total heat"));
  EXPECT_EQ(kindOf("Accumulated discharge"), kindOf("Volume"));
  EXPECT_EQ(kindOf("Time at maximum current speed"), kindOf("Wave period"));
  EXPECT_EQ(kindOf("Duration above threshold"), "Time");
  EXPECT_EQ(kindOf("Precipitation rate"), kindOf("Infiltration rate"));
  EXPECT_NE(kindOf("Precipitation rate"), kindOf("U velocity"));
  EXPECT_EQ(kindOf("Bed shearstress - x-component"), kindOf("Rad. stress gradient x"));
}

// Finds a unit by its abbreviation within the kind of `sameKindAs`.
std::int32_t Unit(const char* abbreviation, std::int32_t sameKindAs) {
  const std::int32_t kind = FindUnit(sameKindAs)->kind;
  for (const UnitInfo& u : AllUnits())
    if (u.kind == kind && std::string(u.abbreviation) == abbreviation) return u.code;
  ADD_FAILURE() << "no unit " << abbreviation;
  return kUnitUndefined;
}

TEST(Units, ConvertsKnownValues) {
  // Units by abbreviation within the kind of a reference unit.
  const std::int32_t m = kUnitMetre, degC = DefaultUnitOfItemType(100201), ms = DefaultUnitOfItemType(100100),
                     rate = DefaultUnitOfItemType(100305), pa = DefaultUnitOfItemType(100304);
  const struct {
    double value;
    const char* from;
    const char* to;
    std::int32_t kindOf;
    double expected;
  } cases[] = {
      {1.0, "ft", "m", m, 0.3048},         {3.048, "m", "ft", m, 10.0},
      {1.0, "mi", "km", m, 1.609344},      {1.0, "nmi", "m", m, 1852.0},
      {100.0, "degC", "degF", degC, 212.0}, {-40.0, "degF", "degC", degC, -40.0},
      {32.0, "degF", "degC", degC, 0.0},   {0.0, "K", "degC", degC, -273.15},
      {273.15, "K", "degF", degC, 32.0},   {212.0, "degF", "K", degC, 373.15},
      {1.0, "knot", "m/s", ms, 1852.0 / 3600.0}, {36.0, "km/h", "m/s", ms, 10.0},
      {1.0, "ft/s", "knot", ms, 0.3048 * 3600 / 1852},
      {86.4, "mm/day", "mm/h", rate, 3.6}, {180.0, "degree", "rad", kUnitDegree, std::numbers::pi},
      {1013.25, "hPa", "atm", pa, 1.0},    {1.0, "mH2O", "kPa", pa, 9.80665},
      {1.0, "ha", "m^2", 1100, 1e4},       {5.0, "mg/l", "g/m^3", 1700, 5.0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(Converted(c.value, Unit(c.from, c.kindOf), Unit(c.to, c.kindOf)), c.expected,
                1e-12 * std::max(1.0, std::fabs(c.expected)))
        << c.from << " -> " << c.to;
  // The engine's own rate unit (m/s) from mm/h.
  EXPECT_NEAR(Converted(3.6, Unit("mm/h", rate), rate), 1e-6, 1e-20);
  double factor = 0, offset = 0;
  ASSERT_TRUE(UnitConversion(degC, Unit("degF", degC), factor, offset));
  EXPECT_NEAR(factor, 1.8, 1e-14);
  EXPECT_NEAR(offset, 32.0, 1e-12);
}

TEST(Units, SameUnitIsExactAndRoundTripsStayClose) {
  const double values[] = {0.0, 1.0, -3.25, 123.456789, 9.87654321e7, 1.0 / 3.0, -1e-9};
  for (const UnitInfo& a : AllUnits()) {
    for (double v : values) {
      double same = v;
      ASSERT_TRUE(ConvertUnit(same, a.code, a.code));
      EXPECT_EQ(same, v) << a.code;  // bit for bit, also for units with an offset
    }
    double f = 0, o = 1;
    ASSERT_TRUE(UnitConversion(a.code, a.code, f, o));
    EXPECT_EQ(f, 1.0);
    EXPECT_EQ(o, 0.0);

    for (const UnitInfo& b : AllUnits()) {
      if (b.kind != a.kind) continue;
      ASSERT_TRUE(UnitConversion(a.code, b.code, f, o));
      // Offsets make values near them lose digits; scale the tolerance by them.
      const double offsetScale = (std::abs(a.offset) + std::abs(b.offset)) / a.factor;
      for (double v : values) {
        double x = v;
        ASSERT_TRUE(ConvertUnit(x, a.code, b.code));
        const double tolerance = 1e-12 * std::max({1e-300, std::abs(v), offsetScale});
        EXPECT_NEAR(x, v * f + o, 1e-12 * std::max({1e-300, std::abs(x), std::abs(o)}))
            << a.code << " -> " << b.code;
        ASSERT_TRUE(ConvertUnit(x, b.code, a.code));
        EXPECT_NEAR(x, v, tolerance) << a.code << " -> " << b.code << " -> " << a.code;
      }
    }
  }
}

TEST(Units, RefusesUnknownUnitsAndMixedKinds) {
  const std::int32_t ms = DefaultUnitOfItemType(100100);
  double value = 7.5;
  std::string error;
  EXPECT_FALSE(ConvertUnit(value, kUnitMetre, ms, &error));
  EXPECT_EQ(value, 7.5);
  EXPECT_EQ(error, "units 1000 (m) and " + std::to_string(ms) +
                       " (m/s) are of different kinds (Length, Velocity)");

  // Units that measure the same dimension but belong to different kinds do not mix either.
  error.clear();
  EXPECT_FALSE(ConvertUnit(value, ms, DefaultUnitOfItemType(100305), &error));
  EXPECT_NE(error.find("Rate of depth change"), std::string::npos) << error;

  error.clear();
  EXPECT_FALSE(ConvertUnit(value, 4321, kUnitMetre, &error));
  EXPECT_NE(error.find("4321"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(ConvertUnit(value, kUnitMetre, 4322, &error));
  EXPECT_NE(error.find("4322"), std::string::npos) << error;
  EXPECT_FALSE(ConvertUnit(value, 4321, 4321, &error));  // unknown even when equal
  EXPECT_FALSE(ConvertUnit(value, kUnitMetre, 4321));     // no error text wanted
  EXPECT_EQ(value, 7.5);

  double factor = 2.0, offset = 3.0;
  EXPECT_FALSE(UnitConversion(kUnitMetre, kUnitDegree, factor, offset, &error));
  EXPECT_NE(error.find("different kinds"), std::string::npos) << error;
  EXPECT_FALSE(UnitConversion(kUnitMetre, -5, factor, offset));
}

// A file item read as an engine quantity: another unit of the kind converts, Manning's n and M
// invert, another kind is refused with both sides named, an untyped item is taken as it is;
// underneath, an item type takes only the units of its kind.
TEST(Units, ItemsBecomeQuantitiesInTheEnginesUnit) {
  struct Case {
    std::int32_t itemType, unit, wantedType, wantedUnit;
    double in, out;
  };
  const Case converted[] = {
      {100305, 2902, 100305, 2903, 1.0, 24.0},      // rain in mm/h as mm/day
      {100000, 1001, 100000, 1000, 150.0, 1.5},     // a level in cm as m
      {100003, 1000, 100000, 1000, 2.0, 2.0},       // another length item, same unit
      {100511, 3200, 100510, 3100, 0.025, 40.0},    // Manning's n as M = 1/n
      {100510, 3100, 100511, 3200, 40.0, 0.025},    // and back
      {kItemUndefined, 1003, 100000, 1000, 0.5, 500.0},  // untyped, judged by its unit
      {100304, 1900, 100304, 1901, 101300.0, 1013.0},    // pressure in Pa as hPa
  };
  for (const Case& c : converted) {
    ValueConversion conv;
    std::string why;
    ASSERT_TRUE(ItemToQuantity(c.itemType, c.unit, c.wantedType, c.wantedUnit, conv, &why)) << why;
    EXPECT_NEAR(conv.Apply(c.in), c.out, 1e-9 * std::fabs(c.out)) << c.itemType << " " << c.unit;
    EXPECT_FALSE(conv.assumed);
  }
  ValueConversion conv;
  ASSERT_TRUE(ItemToQuantity(kItemUndefined, kUnitUndefined, 100000, 1000, conv));
  EXPECT_TRUE(conv.assumed);
  EXPECT_TRUE(conv.Identity());

  std::string why;
  EXPECT_FALSE(ItemToQuantity(100100, 2000, 100000, 1000, conv, &why));  // a velocity as a level
  EXPECT_EQ(why, "The Item type: U velocity does not have the required unit type: Length (m/s given, "
                 "Surface elevation in m expected)");
  EXPECT_FALSE(ItemToQuantity(100000, 2000, 100000, 1000, conv, &why));  // type and unit disagree
  EXPECT_NE(why.find("does not take the unit m/s"), std::string::npos) << why;
  EXPECT_FALSE(ItemToQuantity(4242, 1000, 100000, 1000, conv, &why));
  EXPECT_NE(why.find("4242"), std::string::npos) << why;
  EXPECT_FALSE(ItemToQuantity(100305, 2000, 100305, 2903, conv, &why));

  // The plain checks behind it: an item type takes the units of its kind only.
  const ItemTypeInfo* bathymetry = FindItemType(kItemBathymetry);
  for (const UnitInfo& u : AllUnits())
    EXPECT_EQ(ItemTypeAcceptsUnit(kItemBathymetry, u.code), u.kind == bathymetry->unitKind) << u.code;
  EXPECT_FALSE(ItemTypeAcceptsUnit(kItemBathymetry, 12345));
  EXPECT_FALSE(ItemTypeAcceptsUnit(4242, kUnitMetre));
  EXPECT_TRUE(ItemTypeAcceptsUnit(kItemUndefined, kUnitUndefined));
  EXPECT_FALSE(ItemTypeAcceptsUnit(kItemUndefined, kUnitMetre));
  EXPECT_FALSE(ItemTypeHasUnitKind(kItemBathymetry, FindUnit(kUnitDegree)->kind));
}

}  // namespace
