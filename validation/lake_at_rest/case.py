"""Lake at rest over an uneven bed with emerged islands and dry shores (flooding and drying
on): first and second order, triangles; after the run every velocity must stay
below 1e-10 m/s and the level of every wet element must stay at the initial level."""

import re

import numpy as np

from common import Grid, Row, output_block, read_item

NAME = "lake_at_rest"
TITLE = "Lake at rest with islands and dry shores"
LEVEL = 0.0
# The scheme keeps a lake at rest to round-off; the output holds 32-bit floats.
TOL_SPEED, TOL_LEVEL = 1e-10, 1e-6
# CFL 0.45: the step uses the shortest edge, which on triangles allows about 0.5.
SCHEMES = [("first order Roe", 1, 1, 0.45), ("second order HLLC", 2, 4, 0.45)]


def bed(x, y):
    """Bed level (m, positive up): a basin 1 m deep with two islands and a shore rising above
    the water on the right."""
    z = -1.0 + 1.3 * np.exp(-((x - 6.0) ** 2 + (y - 6.0) ** 2) / 3.0) \
        + 1.2 * np.exp(-((x - 13.0) ** 2 + (y - 12.0) ** 2) / 2.0) + np.maximum(0.0, 0.25 * (x - 15.0))
    return z + 0.15 * np.sin(0.9 * x) * np.cos(0.7 * y)


def run(ctx):
    rows = []
    steps = 30 if ctx.quick else 120  # overall steps of 10 s: 300 and 1200 s
    template = ctx.setup(NAME, "case.skf")
    # Type 1 with mass depths of a millimetre and the default 0.1 m (wide flooded shores); type 2
    # (film depth 0.1 mm) with the HLL family at the default CFL number 1.
    runs = [(sc, 1, m) for sc in SCHEMES for m in (0.001, 0.1)] + \
        [(sc, 2, 0.001) for sc in [("first order HLL", 1, 2, 1.0), ("second order HLLC", 2, 4, 1.0)]]
    for (name, order, solver, cfl), flood, mass in runs:
        count = max(steps, 90) if flood == 2 else steps  # type 2: more than 10,000 sub-steps
        label = "%s, mass depth %g m" % (name, mass) if flood == 1 else "%s, type 2" % name
        grid = Grid(20, 20, 1.0, 1.0, triangles=True)
        folder = ctx.folder(NAME, "o%d_t%d_m%g" % (order, flood, mass))
        grid.write(folder + "/basin.mesh", bed)
        initial = ("    INITIAL_CONDITIONS {\n      type = 1\n      surface_elevation_constant = %g\n    }" % LEVEL)
        seconds, substeps, log = ctx.run(folder, template, {
            "DURATION": 10, "STEPS": count, "INITIAL": initial, "ORDER": order, "SOLVER": solver, "CFL": cfl,
            "FLOOD_DRY": flood, "MASS_DEPTH": mass, "FORCING_OFF": ctx.forcing_off,
            "OUTPUTS": output_block([("result.vdsu", ["SURFACE_ELEVATION", "CURRENT_SPEED"], count)]).replace(
                "OUTPUTS {\n", "OUTPUTS {\n      print_total_mass_budget = 1\n", 1)})
        speed, _, _, _ = read_item(folder + "/result.vdsu", "Current speed")
        eta, _, _, _ = read_item(folder + "/result.vdsu", "Surface elevation")
        wet = np.isfinite(eta)
        dry = int(np.sum(~wet))
        updates = grid.elements * substeps / seconds if seconds > 0 else 0.0
        rows.append(Row(NAME, "%s, %d sub-steps: largest speed (m/s)" % (label, substeps), "max",
                        float(np.nanmax(speed)), TOL_SPEED, seconds, updates))
        rows.append(Row(NAME, "%s: largest level change of the %d wet elements (m)" % (label, int(np.sum(wet))),
                        "max", float(np.nanmax(np.abs(eta - LEVEL))), TOL_LEVEL))
        rows.append(Row(NAME, "%s: dry elements (islands and shore present)" % label, "count", dry, 10,
                        below=False))
        if flood == 2:
            budget = {k: float(re.search(r"%s\s*:\s*(\S+)" % k, log).group(1))
                      for k in ("Initial volume", "Final volume", "Clipped volume")}
            rows.append(Row(NAME, "%s: volume change (relative)" % label, "relative",
                            abs(budget["Final volume"] - budget["Initial volume"]) / budget["Initial volume"], 1e-12))
            rows.append(Row(NAME, "%s: clipped volume (m3)" % label, "sum", abs(budget["Clipped volume"]), 0.0))
    return rows
