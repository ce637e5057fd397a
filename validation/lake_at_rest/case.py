"""Lake at rest over an uneven bed with emerged islands and dry shores (flooding and drying
on, mass depth 1 mm): first and second order, triangles; after the run every velocity must stay
below 1e-10 m/s and the level of every wet element must stay at the initial level.

Known open fault: second order with the default mass depth (0.1 m) and these drying and
flooding depths (0.1 and 1 mm) does not keep the lake at rest in a whole run (0.13 m/s), while
the solver test with the same mass depth does; see the notes of the solver issue."""

import numpy as np

from common import Grid, Row, output_block, read_item

NAME = "lake_at_rest"
TITLE = "Lake at rest with islands and dry shores"
LEVEL = 0.0
# The scheme keeps a lake at rest to round-off; the output holds 32-bit floats.
TOL_SPEED, TOL_LEVEL = 1e-10, 1e-6
# CFL numbers: the step uses the shortest edge, which on these triangles allows about 0.5 for
# first order and 0.2-0.25 for second order in space and time (at 0.45 second order grows
# rounding noise to 4e-5 m/s).
SCHEMES = [("first order Roe", 1, 1, 0.45), ("second order HLLC", 2, 4, 0.2)]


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
    for label, order, solver, cfl in SCHEMES:
        grid = Grid(20, 20, 1.0, 1.0, triangles=True)
        folder = ctx.folder(NAME, "o%d" % order)
        grid.write(folder + "/basin.mesh", bed)
        initial = ("    INITIAL_CONDITIONS {\n      type = 1\n      surface_elevation_constant = %g\n    }" % LEVEL)
        seconds, substeps, _ = ctx.run(folder, template, {
            "DURATION": 10, "STEPS": steps, "INITIAL": initial, "ORDER": order, "SOLVER": solver, "CFL": cfl,
            "FLOOD_DRY": 1, "FORCING_OFF": ctx.forcing_off,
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
