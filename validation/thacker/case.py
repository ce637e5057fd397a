"""Planar surface oscillating in a paraboloid (Thacker): bed d = h0 (1 - r^2/a^2), surface
zeta = (eta h0/a^2)(2 x cos wt + 2 y sin wt - eta), velocity (-eta w sin wt, eta w cos wt),
w = sqrt(2 g h0)/a, with the shoreline moving over the dry slope. At whole periods the state is
the initial one again: the relative L1 error of h and the share of the mean velocity kept."""

import math

import numpy as np

from common import INITIAL_FROM_FILE, Grid, Row, output_block, read_item

NAME = "thacker"
TITLE = "Planar surface in a paraboloid (Thacker), profile y = 0 after the last period"
A, H0, ETA = 1.0, 0.1, 0.5
W = math.sqrt(2.0 * 9.81 * H0) / A
PERIOD = 2.0 * math.pi / W
# Flooding and drying thresholds of 0.01 / 0.1 / 0.1 mm and "wetting_velocity" 1: the mass
# depth must stay small against the depth of a shoreline element (bed slope x cell size, a few
# millimetres here). With 1 mm the band of water without momentum made the phase drift grow
# with the resolution (mean cross velocity after one period 3.3 %, 5.0 %, 8.7 % of eta w on
# 40, 80, 160 cells, second order); with 0.1 mm it shrinks (3.2 %, 1.5 %, 0.6 %).
# Measured on 40 x 40 cells after one period (the quick suite): L1 0.32 / 0.24 and 0.62 / 0.70
# of the velocity kept for first / second order; both converge with the cells (80 cells: 0.18 /
# 0.13; 160: 0.10 / 0.12). Tolerances: those figures with a margin of 10 %; the mean cross
# velocity, a phase drift that adds up period by period, below 5 % of eta w per period.
# Flooding and drying type 2 (momentum from the first film, hydrostatic reconstruction over the
# bed of the face's nodes), CFL 0.9, 40 x 40 cells, one period: L1 0.14 / 0.021 and 0.84 / 0.98
# of the velocity kept, first / second order. Second order must hold the mean velocity within
# 5 % also after the second period.
TOL = {(1, 1): (0.35, 0.55), (2, 1): (0.27, 0.63), (1, 2): (0.2, 0.75), (2, 2): (0.03, 0.95)}
SCHEMES = [("first order Roe", 1, 1, 0.45, 1), ("second order HLLC", 2, 4, 0.45, 1),
           ("first order HLL type 2", 1, 2, 0.9, 2), ("second order HLLC type 2", 2, 4, 0.9, 2)]


def exact_depth(x, y, t):
    d = H0 * (1.0 - (x * x + y * y) / (A * A))
    return np.maximum(0.0, ETA * H0 / (A * A) * (2.0 * x * math.cos(W * t) + 2.0 * y * math.sin(W * t) - ETA) + d)


def run(ctx):
    rows = []
    n = 40 if ctx.quick else 100
    periods = 1 if ctx.quick else 2
    template = ctx.setup(NAME, "case.skf")
    profile = {}
    for label, order, solver, cfl, flood in SCHEMES:
        grid = Grid(n, n, 4.0 / n, 4.0 / n, x0=-2.0, y0=-2.0)
        folder = ctx.folder(NAME, "o%d_t%d_n%d" % (order, flood, n))
        grid.write(folder + "/basin.mesh", lambda x, y: -H0 * (1.0 - (x * x + y * y) / (A * A)))
        h0 = exact_depth(grid.xc, grid.yc, 0.0)
        v0 = np.where(h0 > 0.0, ETA * W, 0.0)
        ctx.initial_state(folder, grid, "basin.mesh", h0, np.zeros(grid.elements), v0)
        seconds, steps, _ = ctx.run(folder, template, {
            "DURATION": "%.12g" % PERIOD, "STEPS": periods, "INITIAL": INITIAL_FROM_FILE, "ORDER": order,
            "SOLVER": solver, "CFL": cfl, "FLOOD_DRY": flood, "FORCING_OFF": ctx.forcing_off,
            "OUTPUTS": output_block([("result.vdsu", ["TOTAL_WATER_DEPTH", "P_FLUX", "Q_FLUX"], None)])})
        updates = grid.elements * steps / seconds if seconds > 0 else 0.0
        for k in range(1, periods + 1):
            h, (xc, yc), _, t = read_item(folder + "/result.vdsu", "Total water depth", k)
            p, _, _, _ = read_item(folder + "/result.vdsu", "P flux", k)
            q, _, _, _ = read_item(folder + "/result.vdsu", "Q flux", k)
            h, p, q = np.nan_to_num(h), np.nan_to_num(p), np.nan_to_num(q)
            he = exact_depth(xc, yc, t)
            err = float(np.sum(np.abs(h - he)) / np.sum(he))
            kept = float(np.sum(q) / np.sum(h) / (ETA * W))
            cross = float(abs(np.sum(p) / np.sum(h)) / (ETA * W))
            tol_l1, tol_kept = TOL[(order, flood)]
            if k > 1:  # later periods: reported against twice the one-period error
                tol_l1 = 2.0 * tol_l1
                tol_kept = tol_kept if (order, flood) == (2, 2) else tol_kept - (1.0 - tol_kept)
            rows.append(Row(NAME, "%s, %d x %d cells, period %d: relative L1 of h" % (label, n, n, k), "L1", err,
                            tol_l1, seconds if k == 1 else 0.0, updates if k == 1 else 0.0))
            rows.append(Row(NAME, "%s, period %d: share of the mean velocity kept" % (label, k), "ratio", kept,
                            tol_kept, below=False))
            rows.append(Row(NAME, "%s, period %d: mean cross velocity / (eta w)" % (label, k), "ratio", cross,
                            0.05 * k))
        row = np.abs(yc - yc[np.argmin(np.abs(yc))]) < 1e-9
        idx = np.argsort(xc[row])
        profile["x"] = xc[row][idx]
        profile["exact"] = he[row][idx]
        profile[label] = h[row][idx]
    labels = [l for l, *_ in SCHEMES]
    ctx.curve(NAME, ["x"] + labels + ["exact"], [profile["x"]] + [profile[l] for l in labels] + [profile["exact"]],
              TITLE, "x (m)", "depth (m)")
    return rows
