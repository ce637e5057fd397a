"""Wet-bed dam break against the exact (Stoker) solution: L1 error of the depth at three
resolutions and the observed order, first order (Roe) and second order (HLLC, two stages)."""

import numpy as np

from common import INITIAL_FROM_FILE, Grid, Row, order_rows, output_block, profile_plot, read_item, stoker_depth

NAME = "stoker"
TITLE = "Wet-bed dam break (Stoker), 1 m against 0.1 m, t = 60 s"
HL, HR, DAM, LENGTH, T = 1.0, 0.1, 500.0, 1000.0, 60.0
# First order converges at about 0.75 in L1 across a shock and a rarefaction; the coarsest mesh
# (10 m cells) is within 3 % for first order (measured 2.1 %); second order must do better at
# every resolution.
TOL_COARSE_FIRST, TOL_ORDER = 0.03, 0.6
SCHEMES = [("first order Roe", 1, 1, 0.9), ("second order HLLC", 2, 4, 0.9)]


def run(ctx):
    rows = []
    sizes = [100, 200, 400] if ctx.quick else [100, 200, 400, 800]
    template = ctx.setup(NAME, "case.skf")
    curves = {}
    previous = {}
    for label, order, solver, cfl in SCHEMES:
        errors = []
        for n in sizes:
            grid = Grid(n, 2, LENGTH / n, 10.0)
            folder = ctx.folder(NAME, "o%d_n%d" % (order, n))
            grid.write(folder + "/basin.mesh", lambda x, y: -1.0 + 0.0 * x)
            h0 = np.where(grid.xc < DAM, HL, HR)
            zero = np.zeros(grid.elements)
            ctx.initial_state(folder, grid, "basin.mesh", h0, zero, zero)
            seconds, steps, _ = ctx.run(folder, template, {
                "DURATION": T, "STEPS": 1, "INITIAL": INITIAL_FROM_FILE, "ORDER": order, "SOLVER": solver, "CFL": cfl, "FLOOD_DRY": 0,
                "FORCING_OFF": ctx.forcing_off, "OUTPUTS": output_block([("result.vdsu", ["TOTAL_WATER_DEPTH"], None)])})
            h, (xc, _), _, t = read_item(folder + "/result.vdsu", "Total water depth")
            exact = stoker_depth(HL, HR, xc - DAM, t)
            err = float(np.sum(np.abs(h - exact)) / np.sum(exact))
            errors.append(err)
            updates = grid.elements * steps / seconds if seconds > 0 else 0.0
            # First order: within 3 % on the coarsest mesh, then smaller on every finer one;
            # second order: below first order on the same mesh.
            if order == 1:
                tol = TOL_COARSE_FIRST if n == sizes[0] else errors[-2]
            else:
                tol = previous[n]
            rows.append(Row(NAME, "%s, %d cells: relative L1 of h" % (label, n), "L1", err, tol, seconds, updates))
            if order == 1:
                previous[n] = err
            if n == sizes[-1]:
                order_x = np.argsort(xc)
                curves.setdefault("x", xc[order_x])
                curves["exact"] = exact[order_x]
                curves[label] = h[order_x]
        rows += order_rows(NAME, label, sizes, errors, TOL_ORDER)
    profile_plot(ctx, NAME, TITLE, [l for l, *_ in SCHEMES], curves)
    return rows
