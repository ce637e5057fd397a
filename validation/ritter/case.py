"""Dry-bed dam break against the exact (Ritter) solution: L1 error of the depth at three
resolutions and the observed order, the front position, and the volume (flooding and drying
on, first order Roe and second order HLLC)."""

import math

import numpy as np

from common import INITIAL_FROM_FILE, Grid, Row, order_rows, output_block, profile_plot, read_item, ritter_depth

NAME = "ritter"
TITLE = "Dry-bed dam break (Ritter), 1 m against a dry bank, t = 60 s"
H0, DAM, LENGTH, T = 1.0, 300.0, 1000.0, 60.0
DRY = 1e-4  # drying depth of the setup file
# Flooded elements take mass but no momentum, so the front lags the exact one by a share of its
# travel that does not shrink with the cells (about 43 % first order, 26-30 % second order on
# these meshes, docs/numerics.md). The L1 error therefore levels off at that lag instead of
# converging: it must stay within 6 % on 10 m cells and decrease with every refinement, its
# observed order must stay positive (0.1 first order, 0.3 second order: measured 0.16-0.20
# and 0.49-0.84), the front must never run ahead of the exact one and must lag by less than half
# of its travel; the volume holds to the float precision of the output.
TOL_COARSE, TOL_LAG = 0.06, 0.5
TOL_ORDER = {1: 0.1, 2: 0.3}
SCHEMES = [("first order Roe", 1, 1), ("second order HLLC", 2, 4)]


def run(ctx):
    rows = []
    sizes = [100, 200, 400] if ctx.quick else [100, 200, 400, 800]
    template = ctx.setup(NAME, "case.skf")
    curves = {}
    travel = 2.0 * math.sqrt(9.81 * H0) * T
    for label, order, solver in SCHEMES:
        errors = []
        for n in sizes:
            grid = Grid(n, 2, LENGTH / n, 10.0)
            folder = ctx.folder(NAME, "o%d_n%d" % (order, n))
            grid.write(folder + "/basin.mesh", lambda x, y: -1.0 + 0.0 * x)
            h0 = np.where(grid.xc < DAM, H0, 0.0)
            zero = np.zeros(grid.elements)
            ctx.initial_state(folder, grid, "basin.mesh", h0, zero, zero)
            seconds, steps, _ = ctx.run(folder, template, {
                "DURATION": T, "STEPS": 1, "INITIAL": INITIAL_FROM_FILE, "ORDER": order, "SOLVER": solver, "CFL": 0.9, "FLOOD_DRY": 1,
                "FORCING_OFF": ctx.forcing_off,
                "OUTPUTS": output_block([("result.vdsu", ["TOTAL_WATER_DEPTH"], None)])})
            h, (xc, _), _, t = read_item(folder + "/result.vdsu", "Total water depth")
            h0r, _, _, _ = read_item(folder + "/result.vdsu", "Total water depth", 0)
            exact = ritter_depth(H0, xc - DAM, t)
            err = float(np.sum(np.abs(h - exact)) / np.sum(exact))
            errors.append(err)
            updates = grid.elements * steps / seconds if seconds > 0 else 0.0
            tol = TOL_COARSE if n == sizes[0] else errors[-2]
            rows.append(Row(NAME, "%s, %d cells: relative L1 of h" % (label, n), "L1", err, tol, seconds, updates))
            front = float(np.max(xc[h > DRY]))
            lag = (DAM + travel - front) / travel
            rows.append(Row(NAME, "%s, %d cells: front lag (share of the travel)" % (label, n), "front", lag,
                            TOL_LAG))
            rows.append(Row(NAME, "%s, %d cells: front ahead of the exact one" % (label, n), "front",
                            max(0.0, front - (DAM + travel)), 0.0))
            volume = abs(np.sum(h) - np.sum(h0r)) / np.sum(h0r)  # equal element areas
            rows.append(Row(NAME, "%s, %d cells: volume change (float output)" % (label, n), "relative", volume,
                            1e-6))
            if n == sizes[-1]:
                idx = np.argsort(xc)
                curves.setdefault("x", xc[idx])
                curves["exact"] = exact[idx]
                curves[label] = h[idx]
        rows += order_rows(NAME, label, sizes, errors, TOL_ORDER[order])
    profile_plot(ctx, NAME, TITLE, [l for l, *_ in SCHEMES], curves)
    return rows
