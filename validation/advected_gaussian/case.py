"""A Gaussian cloud in a uniform current (0.5 m/s, 1 m deep, frictionless) against the closed
form: the centroid moves u T, the variance grows by 2 D T (first order: by 2 (D + D_num) T with
the upwind scheme's numerical dispersion D_num = u dx (1 - u tau / dx) / 2), the relative L1
error of the second-order scheme at three resolutions and its observed order, and the mass
budget of the component."""

import math
import re

import numpy as np

from common import Grid, Row, order_rows, read_item

NAME = "advected_gaussian"
TITLE = "Advected and dispersed Gaussian, u = 0.5 m/s, D = 1 m2/s, T = 600 s"
U, H, WIDTH, LENGTH, T, D = 0.5, 1.0, 20.0, 1200.0, 600.0, 1.0
X0, SIGMA0 = 300.0, 40.0


def exact(x, t, d):
    s2 = SIGMA0 ** 2 + 2.0 * d * t
    return SIGMA0 / math.sqrt(s2) * np.exp(-(x - X0 - U * t) ** 2 / (2.0 * s2))


def moments(c, x):
    m = np.sum(c)
    mean = np.sum(c * x) / m
    return m, mean, np.sum(c * (x - mean) ** 2) / m


def one_run(ctx, template, n, order, d):
    dx = LENGTH / n
    grid = Grid(n, 2, dx, WIDTH / 2)
    folder = ctx.folder(NAME, "o%d_d%g_n%d" % (order, d, n))
    grid.write(folder + "/channel.mesh", lambda x, y: -H + 0.0 * x,
               code=lambda x, y: 2 if x <= 0.0 else (3 if x >= LENGTH else 1))
    ctx.initial_state(folder, grid, "channel.mesh", np.full(grid.elements, H), np.full(grid.elements, U),
                      np.zeros(grid.elements))
    ctx.initial_state(folder, grid, "channel.mesh", exact(grid.xc, 0.0, d), np.zeros(grid.elements),
                      np.zeros(grid.elements), out="cloud.vdsu")
    seconds, steps, log = ctx.run(folder, template, {
        "DURATION": T, "DISCHARGE": U * H * WIDTH, "ORDER": order, "TIME_SCHEME": 3 if order == 2 else 1,
        "D": d, "FORCING_OFF": ctx.forcing_off})
    c, (xc, _), _, _ = read_item(folder + "/result.vdsu", "Concentration - component 1")
    m = re.search(r"Total mass budget.*?Final mass\s*:\s*(\S+).*?Mass error\s*:\s*(\S+)", log, re.S)
    budget = abs(float(m.group(2))) / float(m.group(1)) if m else float("nan")
    sub = re.findall(r"Transport equations.*?Minimum time step \(s\)\s*:\s*(\S+)", log, re.S)
    tau = float(sub[0]) if sub else T
    return grid, c, xc, seconds, steps, budget, tau


def run(ctx):
    rows = []
    template = ctx.setup(NAME, "case.skf")
    sizes = [120, 240] if ctx.quick else [120, 240, 480]
    errors = []
    curves = {}
    for n in sizes:
        grid, c, xc, seconds, steps, budget, _ = one_run(ctx, template, n, 2, D)
        m0, mean0, var0 = moments(exact(xc, 0.0, D), xc)
        m, mean, var = moments(c, xc)
        ref = exact(xc, T, D)
        err = float(np.sum(np.abs(c - ref)) / np.sum(ref))
        errors.append(err)
        label = "second order, %d cells" % n
        updates = grid.elements * steps / seconds if seconds > 0 else 0.0
        rows.append(Row(NAME, label + ": relative L1 of c", "L1", err, 0.05 if n == sizes[0] else errors[-2], seconds,
                        updates))
        rows.append(Row(NAME, label + ": centroid travel error (share of u T)", "relative",
                        abs(mean - mean0 - U * T) / (U * T), 0.01))
        rows.append(Row(NAME, label + ": variance growth error (share of 2 D T)", "relative",
                        abs(var - var0 - 2 * D * T) / (2 * D * T), 0.1))
        rows.append(Row(NAME, label + ": mass error of the budget", "relative", budget, 1e-10))
        if n == sizes[-1]:
            idx = np.argsort(xc)
            curves = {"x": xc[idx], "second order": c[idx], "exact": ref[idx]}
    rows += order_rows(NAME, "second order", sizes, errors, 1.0)
    # First order without dispersion: the spreading is the upwind scheme's own.
    n = sizes[1]
    grid, c, xc, seconds, steps, budget, tau = one_run(ctx, template, n, 1, 0.0)
    dx = LENGTH / n
    dnum = 0.5 * U * dx * (1.0 - U * tau / dx)
    _, mean0, var0 = moments(exact(xc, 0.0, 0.0), xc)
    _, mean, var = moments(c, xc)
    rows.append(Row(NAME, "first order, D = 0, %d cells: variance growth error (share of 2 D_num T)" % n,
                    "relative", abs(var - var0 - 2 * dnum * T) / (2 * dnum * T), 0.1))
    rows.append(Row(NAME, "first order, D = 0, %d cells: centroid travel error (share of u T)" % n, "relative",
                    abs(mean - mean0 - U * T) / (U * T), 0.01))
    idx = np.argsort(xc)
    first = np.interp(curves["x"], xc[idx], c[idx])
    ctx.curve(NAME, ["x", "second order", "first order (D = 0)", "exact"],
              [curves["x"], curves["second order"], first, curves["exact"]], TITLE, "x (m)", "concentration")
    return rows
