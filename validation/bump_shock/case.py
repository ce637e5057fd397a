"""Steady transcritical flow over a bump with a hydraulic jump, friction off
(z_b = 0.2 - 0.05 (x - 10)^2 for 8 < x < 12 m in a channel 25 m long, q = 0.18 m2/s, level
0.33 m downstream): subcritical up to the crest, where the flow passes the critical depth,
supercritical down to the jump, subcritical after it. The head upstream of the jump is that
of the critical crest, the head after it that of the outlet; the jump stands where the depth of
the supercritical branch and the depth after it satisfy the jump relation
h2 / h1 = (sqrt(1 + 8 Fr1^2) - 1) / 2.

Started at rest (level 0.33 m) and run until the flow no longer changes, on quadrilaterals and
triangles, first and second order: the steady residual (the largest change of the depth over
the last 10 s, per second; the results are single precision, so 3e-9 m/s is one rounding step),
the jump's position (the largest rise of the level between neighbouring columns) against the
exact one, and the relative L1 of the depth."""

import math

import netCDF4
import numpy as np

from common import G, INITIAL_FROM_FILE, Grid, Row, bernoulli_depth, bump_inflow, output_block, read_item
from common import bump_bed as bed

NAME = "bump_shock"
TITLE = "Transcritical flow over a bump with a hydraulic jump: level at steady state"
LENGTH, WIDTH, Q, H_OUT = 25.0, 1.0, 0.18, 0.33
HC = (Q * Q / G) ** (1.0 / 3.0)


HEAD_UP = 0.2 + 1.5 * HC
HEAD_DOWN = H_OUT + Q * Q / (2 * G * H_OUT ** 2)


def jump_mismatch(x):
    h1 = bernoulli_depth(Q, HEAD_UP, float(bed(np.array(x))), True)
    fr2 = Q * Q / (G * h1 ** 3)
    return 0.5 * h1 * (math.sqrt(1.0 + 8.0 * fr2) - 1.0) - bernoulli_depth(Q, HEAD_DOWN, float(bed(np.array(x))), False)


def jump_position():
    # Upstream of 11.5 m the outlet's head has no subcritical depth over the bump.
    lo, hi = 11.5, 12.0 - 1e-9
    for _ in range(100):
        mid = 0.5 * (lo + hi)
        if (jump_mismatch(mid) > 0) == (jump_mismatch(lo) > 0):
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


XS = jump_position()


def exact_depth(x):
    return np.array([bernoulli_depth(Q, HEAD_UP if xi < XS else HEAD_DOWN, float(bed(np.array(xi))), 10.0 < xi < XS)
                     for xi in np.atleast_1d(x)])


BOUNDARIES = """    BOUNDARY_CONDITIONS {
%s
      CODE_3 {
        type = 6
        constant_value = 0.0
        type_of_soft_start = 0
      }
    }"""
# The steady residual: the largest change of the depth between the last records, per second.
TOL_RESIDUAL = 1e-8
# The jump within two cells of its exact position; the depth within 1 % (L1; the jump smeared
# over a cell or two is most of it).
CELLS_JUMP, TOL_L1 = 2.0, 0.01


def run_one(ctx, template, n, triangles, order, duration, extra="", cfl=0.8, every=10):
    """A run of `duration` s in steps of 1 s with a record every `every` s: the grid, the
    centres, the depths of all records (rows) and the times, the wall time and the sub-steps."""
    dx = LENGTH / n
    grid = Grid(n, 2, dx, WIDTH / 2, triangles=triangles)
    shape = "tri" if triangles else "quad"
    folder = ctx.folder(NAME, "%s_o%d_n%d" % (shape, order, n))
    code = lambda x, y: 2 if x < 1e-9 else (3 if x > LENGTH - 1e-9 else 1)
    # The datum at the downstream level.
    grid.write(folder + "/basin.mesh", lambda x, y: bed(x) - H_OUT, code)
    h0 = np.maximum(0.0, H_OUT - bed(grid.xc))
    zero = np.zeros(grid.elements)
    ctx.initial_state(folder, grid, "basin.mesh", h0, zero, zero)
    seconds, steps, _ = ctx.run(folder, template, {
        "DURATION": 1.0, "STEPS": int(duration), "INITIAL": INITIAL_FROM_FILE, "ORDER": order, "SOLVER": 1,
        "CFL": cfl, "FLOOD_DRY": 0, "EXTRA": extra, "BOUNDARIES": BOUNDARIES % bump_inflow(Q * WIDTH),
        "OUTPUTS": output_block([("result.vdsu", ["TOTAL_WATER_DEPTH"], every)])})
    nc = netCDF4.Dataset(folder + "/result.vdsu")
    records = len(nc.variables["time"])
    nc.close()
    hs, times = [], []
    for r in range(records):
        h, (xc, _), _, t = read_item(folder + "/result.vdsu", "Total water depth", r)
        hs.append(h)
        times.append(t)
    return grid, xc, np.array(hs), np.array(times), seconds, steps


def jump_in(xc, level):
    """The middle between the two columns of cells with the largest rise of the level."""
    idx = np.argsort(xc)
    xs, lv = xc[idx], level[idx]
    cols = np.unique(np.round(xs, 9))
    mean = np.array([lv[np.abs(xs - c) < 1e-6].mean() for c in cols])
    k = int(np.argmax(np.diff(mean)))
    return 0.5 * (cols[k] + cols[k + 1])


def run(ctx):
    template = ctx.setup(NAME, "case.skf")
    n, duration = (100, 1000.0) if ctx.quick else (200, 1200.0)
    rows, curves = [], {}
    # The quick suite: second order on triangles only, the combination that once never settled.
    for triangles in ((True,) if ctx.quick else (False, True)):
        shape = "triangles" if triangles else "quadrilaterals"
        for order in ((2,) if ctx.quick else (1, 2)):
            grid, xc, hs, times, seconds, steps = run_one(ctx, template, n, triangles, order, duration)
            label = "%s, order %d, %d cells" % (shape, order, n)
            residual = float(np.max(np.abs(hs[-1] - hs[-2])) / (times[-1] - times[-2]))
            rows.append(Row(NAME, "%s: steady residual (m/s)" % label, "max", residual, TOL_RESIDUAL))
            zb = bed(xc)
            cells = abs(jump_in(xc, hs[-1] + zb) - XS) / (LENGTH / n)
            rows.append(Row(NAME, "%s: jump off its exact place (cells)" % label, "max", cells, CELLS_JUMP))
            exact = exact_depth(xc)
            l1 = float(np.sum(np.abs(hs[-1] - exact)) / np.sum(exact))
            rows.append(Row(NAME, "%s: relative L1 of h" % label, "L1", l1, TOL_L1, seconds,
                            grid.elements * steps / seconds if seconds > 0 else 0.0))
            # Each run's level on the quadrilaterals' centres (the triangles' centroids lie at a
            # third and two thirds of each square).
            idx = np.argsort(xc)
            if "x" not in curves:
                curves["x"], curves["bed"], curves["exact"] = xc[idx], zb[idx], exact[idx] + zb[idx]
            curves["%s %d" % (shape[:4], order)] = np.interp(curves["x"], xc[idx], hs[-1][idx] + zb[idx])
    names = [k for k in curves if k not in ("x", "bed", "exact")]
    ctx.curve(NAME, ["x"] + names + ["exact", "bed"], [curves["x"]] + [curves[k] for k in names] +
              [curves["exact"], curves["bed"]], TITLE + " (%d cells)" % n, "x (m)", "level (m)")
    return rows
