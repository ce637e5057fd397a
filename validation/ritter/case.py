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
# Elements turning wet start at rest by default (FLOOD_AND_DRY "wetting_velocity" 0), so every
# element the front takes loses the momentum of the water that filled it: the front lags by a
# share of its travel that does not shrink with the cells (43 % first order, 26-31 % second
# order), and in second order the L1 error grew again from 400 to 800 cells. That default is
# checked in first order for what it is: within 6 % on 10 m cells, decreasing, observed order
# above 0.1 (measured 0.11-0.20), lag below half of the travel. With "wetting_velocity" 1 they
# take the velocity of their inflow and the error converges as a dry front allows (first order
# at about half an order: measured 0.41-0.58; second order 0.69-0.93), the lag stays below 0.3
# of the travel (measured 0.17-0.27; the front is taken where h > 0.1 mm, which the exact one
# reaches 5.6 m behind its tip). A standalone first-order HLL scheme without flooding and drying
# gives the same 0.022 L1 and 0.18 lag on 200 cells. In every run the front must never run ahead
# of the exact one and the volume holds to the float precision of the output.
# Flooding and drying type 2 (every element with water carries momentum, hydrostatic
# reconstruction): first order as the standalone HLL scheme (L1 0.036 / 0.022 / 0.013 on 100 /
# 200 / 400 cells, lag 0.22 / 0.21 / 0.19, with a film depth of 0.1 mm as of 1 micrometre: the lag
# is the first-order smearing of the tip, not the wetting); second order L1 0.016 / 0.008 /
# 0.004 at an observed order near 1, lag 0.19 / 0.13 / 0.11. Its L1 must be at most half of
# the default type 1 from 400 cells on, and below it on coarser ones (measured on 100 / 200 /
# 400 cells: 0.70 / 0.50 / 0.33 first order, 0.30 / 0.18 / 0.10 second order).
TOL_COARSE = 0.06
SCHEMES = [  # label, order, solver, flood-and-dry type, wetting velocity, lag tolerance, order tolerance
    ("first order Roe", 1, 1, 1, 0, 0.5, 0.1),
    ("first order Roe (inflow velocity)", 1, 1, 1, 1, 0.3, 0.35),
    ("second order HLLC (inflow velocity)", 2, 4, 1, 1, 0.3, 0.6),
    ("first order HLL type 2", 1, 2, 2, 0, 0.23, 0.6),
    ("second order HLLC type 2", 2, 4, 2, 0, 0.2, 0.9),
]


def run(ctx):
    rows = []
    sizes = [100, 200, 400] if ctx.quick else [100, 200, 400, 800]
    template = ctx.setup(NAME, "case.skf")
    curves = {}
    reference = {}
    travel = 2.0 * math.sqrt(9.81 * H0) * T
    for label, order, solver, flood, wetting, tol_lag, tol_order in SCHEMES:
        errors = []
        for n in sizes:
            grid = Grid(n, 2, LENGTH / n, 10.0)
            folder = ctx.folder(NAME, "o%d_t%d_w%d_n%d" % (order, flood, wetting, n))
            grid.write(folder + "/basin.mesh", lambda x, y: -1.0 + 0.0 * x)
            h0 = np.where(grid.xc < DAM, H0, 0.0)
            zero = np.zeros(grid.elements)
            ctx.initial_state(folder, grid, "basin.mesh", h0, zero, zero)
            seconds, steps, _ = ctx.run(folder, template, {
                "DURATION": T, "STEPS": 1, "INITIAL": INITIAL_FROM_FILE, "ORDER": order, "SOLVER": solver, "CFL": 0.9, "FLOOD_DRY": flood, "WETTING": wetting,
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
                            tol_lag))
            reference.setdefault(n, err)  # the first scheme: type 1 with its defaults
            if flood == 2:
                rows.append(Row(NAME, "%s, %d cells: L1 against type 1's" % (label, n), "ratio",
                                err / reference[n], 0.5 if n >= 400 else 1.0))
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
        rows += order_rows(NAME, label, sizes, errors, tol_order)
    profile_plot(ctx, NAME, TITLE, [l for l, *_ in SCHEMES], curves)
    return rows
