"""Lake at rest over an uneven bed with emerged islands and dry shores (flooding and drying
on): first and second order, triangles; after the run every velocity must stay
below 1e-10 m/s and the level of every wet element must stay at the initial level."""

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
    # Mass depths of a millimetre and the default 0.1 m (wide flooded shores).
    for (name, order, solver, cfl), mass in [(sc, m) for sc in SCHEMES for m in (0.001, 0.1)]:
        label = "%s, mass depth %g m" % (name, mass)
        grid = Grid(20, 20, 1.0, 1.0, triangles=True)
        folder = ctx.folder(NAME, "o%d_m%g" % (order, mass))
        grid.write(folder + "/basin.mesh", bed)
        initial = ("    INITIAL_CONDITIONS {\n      type = 1\n      surface_elevation_constant = %g\n    }" % LEVEL)
        seconds, substeps, _ = ctx.run(folder, template, {
            "DURATION": 10, "STEPS": steps, "INITIAL": initial, "ORDER": order, "SOLVER": solver, "CFL": cfl,
            "FLOOD_DRY": 1, "MASS_DEPTH": mass, "FORCING_OFF": ctx.forcing_off,
            "OUTPUTS": output_block([("result.vdsu", ["SURFACE_ELEVATION", "CURRENT_SPEED"], steps)])})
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
    return rows
