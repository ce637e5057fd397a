"""Water oscillating in parabolic bowls (Thacker), second order with flooding and drying type 2
at the default CFL number: a planar surface in a 1-D bowl whose walls steepen to a slope of 2,
over several periods, and the radially symmetric breathing of a curved surface in a paraboloid.
Every half period: the relative L1 error of the depth against the exact one, the volume to round-off and no clipped water."""

import math
import re

import numpy as np

from common import INITIAL_FROM_FILE, Grid, Row, output_block, read_item

NAME = "bowls"
TITLE = "Parabolic bowls (Thacker), depth after the last period"
G = 9.81
# 1-D bowl: bed h0 (x^2/a^2 - 1), surface (B h0/a^2)(2 x cos wt - B), velocity -B w sin wt.
A1, H1, B1 = 1.0, 0.5, 0.25
W1 = math.sqrt(2.0 * G * H1) / A1
# Paraboloid: bed -h0 (1 - r^2/a^2), surface h0 (sqrt(1 - A^2)/(1 - A cos wt) - 1
# - r^2/a^2 ((1 - A^2)/(1 - A cos wt)^2 - 1)), A = (a^2 - r0^2)/(a^2 + r0^2).
A2, H2, R0 = 1.0, 0.1, 0.8
AMP = (A2 ** 2 - R0 ** 2) / (A2 ** 2 + R0 ** 2)
W2 = math.sqrt(8.0 * G * H2) / A2
# Measured: docs/validation.md (L1 below 0.001 in the 1-D bowl, 0.021-0.026 in the paraboloid).
# Tolerance: 5 % relative L1 of the depth every half period.
TOL_L1 = 0.05


def bowl_depth(x, t):
    z = H1 * (x * x / (A1 * A1) - 1.0)
    return np.maximum(0.0, B1 * H1 / (A1 * A1) * (2.0 * x * math.cos(W1 * t) - B1) - z)


def paraboloid_depth(x, y, t):
    r2 = (x * x + y * y) / (A2 * A2)
    c = 1.0 - AMP * math.cos(W2 * t)
    eta = H2 * (math.sqrt(1.0 - AMP * AMP) / c - 1.0 - r2 * ((1.0 - AMP * AMP) / (c * c) - 1.0))
    return np.maximum(0.0, eta + H2 * (1.0 - r2))


def budget(log, name):
    m = re.search(r"%s\s*:\s*(\S+)" % name, log)
    return float(m.group(1)) if m else float("nan")


def run(ctx):
    rows = []
    template = ctx.setup(NAME, "case.skf")
    outputs = output_block([("result.vdsu", ["TOTAL_WATER_DEPTH"], None)]).replace(
        "OUTPUTS {\n", "OUTPUTS {\n      print_total_mass_budget = 1\n", 1)
    n1, p1 = (200, 3) if ctx.quick else (400, 5)
    n2, p2 = (40, 1) if ctx.quick else (80, 2)
    cases = [
        ("1-D bowl, %d cells" % n1, Grid(n1, 2, 4.0 / n1, 4.0 / n1, x0=-2.0, y0=0.0),
         lambda x, y: H1 * (x * x / (A1 * A1) - 1.0), lambda x, y, t: bowl_depth(x, t), 2.0 * math.pi / W1, p1),
        ("paraboloid, %d x %d cells" % (n2, n2), Grid(n2, n2, 4.0 / n2, 4.0 / n2, x0=-2.0, y0=-2.0),
         lambda x, y: -H2 * (1.0 - (x * x + y * y) / (A2 * A2)), paraboloid_depth, 2.0 * math.pi / W2, p2),
    ]
    profile = {}
    for label, grid, bed, exact, period, periods in cases:
        folder = ctx.folder(NAME, label.split(",")[0].replace(" ", "_"))
        grid.write(folder + "/basin.mesh", bed)
        h0 = exact(grid.xc, grid.yc, 0.0)
        zero = np.zeros(grid.elements)
        ctx.initial_state(folder, grid, "basin.mesh", h0, zero, zero)
        seconds, steps, log = ctx.run(folder, template, {
            "DURATION": "%.12g" % (0.5 * period), "STEPS": 2 * periods, "INITIAL": INITIAL_FROM_FILE,
            "FORCING_OFF": ctx.forcing_off, "OUTPUTS": outputs})
        updates = grid.elements * steps / seconds if seconds > 0 else 0.0
        for k in range(1, 2 * periods + 1):
            h, (xc, yc), _, t = read_item(folder + "/result.vdsu", "Total water depth", k)
            h = np.nan_to_num(h)
            he = exact(xc, yc, t)
            err = float(np.sum(np.abs(h - he)) / np.sum(he))
            rows.append(Row(NAME, "%s, t = %g periods: relative L1 of h" % (label, 0.5 * k), "L1", err, TOL_L1,
                            seconds if k == 1 else 0.0, updates if k == 1 else 0.0))
        initial = budget(log, "Initial volume")
        rows.append(Row(NAME, "%s: volume change over %d periods (relative)" % (label, periods), "relative",
                        abs(budget(log, "Final volume") - initial) / initial, 1e-12))
        rows.append(Row(NAME, "%s: clipped volume (m3)" % label, "sum", abs(budget(log, "Clipped volume")), 0.0))
        row = np.abs(yc - yc[np.argmin(np.abs(yc))]) < 1e-9
        idx = np.argsort(xc[row])
        profile[label] = (xc[row][idx], h[row][idx], he[row][idx])
    (x1, h1, e1), (x2, h2, e2) = profile.values()
    ctx.curve(NAME, ["x", "1-D bowl", "exact"], [x1, h1, e1], TITLE, "x (m)", "depth (m)")
    ctx.curve(NAME + "_paraboloid", ["x", "paraboloid", "exact"], [x2, h2, e2],
              "Paraboloid (Thacker), profile y = 0 after the last period", "x (m)", "depth (m)")
    return rows
