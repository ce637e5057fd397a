"""Steady flows with Manning friction in sloping channels 1000 m long whose bed is built for a
chosen depth profile h(x) at the discharge q = 2 m2/s: from the steady momentum balance the bed
slope is S0 = (1 - q^2 / (g h^3)) h' + n^2 q^2 / h^(10/3) and the bed level its integral, so
h(x) is the exact steady depth. Three regimes:

- subcritical: h = 1.2 (1 + 0.2 exp(-16 (x/L - 1/2)^2)), discharge in, level out;
- supercritical: h = 0.5 (1 - 0.2 exp(-16 (x/L - 1/2)^2)), level and discharge in (type 16),
  free outflow;
- transcritical with a hydraulic jump: subcritical inflow accelerating through the critical
  depth at x = L/3, supercritical down to the jump at x = 2L/3 and subcritical after it, the
  conjugate depth there; discharge in, level out.

Each on quadrilaterals and triangles at three resolutions, first and second order (the
defaults of each), started from the exact state: relative L1 of the depth and the observed
orders."""

import math

import numpy as np

from common import G, INITIAL_FROM_FILE, Grid, Row, order_rows, output_block, read_item

NAME = "macdonald"
TITLE = "Steady flows with Manning friction in channels of three regimes: depth and observed orders"
NY = 2  # cells across the channel
LENGTH, Q, MANNING = 1000.0, 2.0, 30.0  # Manning number M = 1/n (m^(1/3)/s)
N2 = 1.0 / MANNING ** 2
HC = (Q * Q / G) ** (1.0 / 3.0)
# The jump of the transcritical case: supercritical depth before it, conjugate depth after.
XC, XS = LENGTH / 3.0, 2.0 * LENGTH / 3.0


def bump(x):
    return np.exp(-16.0 * (x / LENGTH - 0.5) ** 2)


def trans_upstream(x):
    return HC * (1.0 - 0.3 * np.tanh(4.0 * (x - XC) / LENGTH))


def conjugate(h1):
    fr2 = Q * Q / (G * h1 ** 3)
    return 0.5 * h1 * (math.sqrt(1.0 + 8.0 * fr2) - 1.0)


H_AFTER = conjugate(float(trans_upstream(np.array(XS))))


def depth(regime, x):
    x = np.asarray(x, float)
    if regime == "subcritical":
        return 1.2 * (1.0 + 0.2 * bump(x))
    if regime == "supercritical":
        return 0.5 * (1.0 - 0.2 * bump(x))
    return np.where(x < XS, trans_upstream(x), H_AFTER * (1.0 + 0.25 * (x - XS) / LENGTH))


def bed_table(regime):
    """Bed level z(x) on a fine grid (z = 0 at the outlet): minus the integral of S0."""
    x = np.linspace(0.0, LENGTH, 120001)
    if regime == "transcritical":
        x = np.union1d(x, [XS - 1e-9, XS + 1e-9])
    h = depth(regime, x)
    dh = np.gradient(h, x)
    if regime == "transcritical":
        # Each branch differentiated on its own side of the jump.
        up, down = x < XS, x >= XS
        dh[up] = np.gradient(h[up], x[up])
        dh[down] = np.gradient(h[down], x[down])
    s0 = (1.0 - Q * Q / (G * h ** 3)) * dh + N2 * Q * Q / h ** (10.0 / 3.0)
    z = np.concatenate([[0.0], np.cumsum(0.5 * (s0[1:] + s0[:-1]) * np.diff(x))])
    return x, z[-1] - z


FORCING = """    CORIOLIS { type = 0 }
    EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 0 } }
    BED_RESISTANCE {
      type = 4
      MANNING_NUMBER { constant_value = %g }
    }""" % MANNING
DISCHARGE_IN = """      CODE_2 {
        type = 7
        constant_value = %(Q)s
        type_of_soft_start = 0
      }"""
LEVEL_AND_DISCHARGE_IN = """      CODE_2 {
        type = 16
        constant_values = %(LEVEL_IN)s, %(Q)s
        type_of_soft_start = 0
      }"""
LEVEL_OUT = """      CODE_3 {
        type = 6
        constant_value = %(LEVEL_OUT)s
        type_of_soft_start = 0
      }"""
OUTFLOW = """      CODE_3 {
        type = 9
        constant_value = 0.0
      }"""
REGIMES = {"subcritical": (DISCHARGE_IN, LEVEL_OUT), "supercritical": (LEVEL_AND_DISCHARGE_IN, OUTFLOW),
           "transcritical": (DISCHARGE_IN, LEVEL_OUT)}
# Second order on smooth flows: order at least 1.7, L1 below 1e-3 at 200 cells; first order
# at least 0.9; through the jump at least 0.8 for both.
ORDER_SMOOTH, ORDER_FIRST, ORDER_JUMP, TOL_L1_200 = 1.7, 0.9, 0.8, 1e-3


def run_one(ctx, template, regime, n, triangles, order, extra="", tag=""):
    dx = LENGTH / n
    grid = Grid(n, NY, dx, dx, triangles=triangles)
    shape = "tri" if triangles else "quad"
    folder = ctx.folder(NAME, "%s_%s_o%d_n%d%s" % (regime, shape, order, n, tag))
    xt, zt = bed_table(regime)
    code = lambda x, y: 2 if x < 1e-9 else (3 if x > LENGTH - 1e-9 else 1)
    grid.write(folder + "/basin.mesh", lambda x, y: np.interp(x, xt, zt), code)
    # The element's own bed is the mean of its nodes; the exact depth at its centre over it.
    zc = np.array([np.mean([np.interp(grid.x[k - 1], xt, zt) for k in c]) for c in grid.cells])
    h_exact = depth(regime, grid.xc)
    level = h_exact + np.interp(grid.xc, xt, zt)
    h0 = np.maximum(level - zc, 1e-3)
    ctx.initial_state(folder, grid, "basin.mesh", h0, Q / h0, np.zeros(grid.elements))
    width = NY * dx
    up, down = REGIMES[regime]
    values = {"Q": Q * width, "LEVEL_IN": float(depth(regime, 0.0)) + float(zt[0]),
              "LEVEL_OUT": float(depth(regime, LENGTH)) + float(zt[-1])}
    boundaries = "    BOUNDARY_CONDITIONS {\n%s\n%s\n    }" % (up % values, down % values)
    # Long enough for the start's transient to leave a channel of this length (a few passages
    # of the slowest wave).
    duration = 1500.0 if regime != "supercritical" else 600.0
    seconds, steps, _ = ctx.run(folder, template, {
        "DURATION": duration / 3.0, "STEPS": 3, "INITIAL": INITIAL_FROM_FILE, "ORDER": order, "SOLVER": 1,
        "CFL": 0.8, "FLOOD_DRY": 0, "FORCING": FORCING, "BOUNDARIES": boundaries, "EXTRA": extra,
        "OUTPUTS": output_block([("result.vdsu", ["TOTAL_WATER_DEPTH"], None)])})
    h, (xc, _), _, _ = read_item(folder + "/result.vdsu", "Total water depth")
    # The depth over the bed at the centre, h + (z_c - z(x_c)): the element's own bed (the mean
    # of its nodes) is not the bed at its centre on a curved bed.
    h = h + zc - np.interp(xc, xt, zt)
    exact = depth(regime, xc)
    l1 = float(np.sum(np.abs(h - exact)) / np.sum(exact))
    return l1, xc, h, exact, seconds, grid.elements * steps / seconds if seconds > 0 else 0.0


def one_bed_per_face_rows(ctx, template):
    """First order with face_average_d 2 on the supercritical reach: the bed drops between
    neighbouring centres by 1.1 times the smallest depth at 100 cells and 0.28 times at 400; the
    first ends abnormally (the setting is unsound there, docs/setup-file.md), the second runs."""
    rows = []
    for n, runs in ((100, False), (400, True)):
        try:
            l1 = run_one(ctx, template, "supercritical", n, False, 1, "      face_average_d = 2", "_fad2")[0]
            ended = "runs"
        except RuntimeError as err:
            l1, ended = float("nan"), "exit code 3" if "exit code 3" in str(err) else "fails"
        label = "supercritical, quadrilaterals, order 1, face_average_d 2, %d cells" % n
        if runs:
            rows.append(Row(NAME, label + ": relative L1 of h", "L1", l1, 1e-2))
        else:
            rows.append(Row(NAME, label + ": ends with \"Abnormal run completion\"", "count",
                            1.0 if ended == "exit code 3" else 0.0, 1.0, below=False))
    return rows


def first_order_sizes(regime, sizes):
    """The resolutions of first order. On the supercritical reach the bed falls by about the
    depth over one cell at 100 cells, and first order on triangles leaves a saw-tooth in the level
    between the triangles of a square (their centres are unevenly spaced along the flow) of up
    to a twelfth of the level's fall over a cell: its error is first order but reaches that rate
    only from about 400 cells (orders 0.79, 0.90 between 100, 200 and 400 cells; 0.95, 0.98 from
    400 to 1600; docs/validation.md). There first order is checked from 400 to 1600 cells (the
    quick suite runs the subcritical flow alone)."""
    if regime == "supercritical":
        return [400, 800, 1600]
    return sizes


def run(ctx):
    template = ctx.setup(NAME, "case.skf")
    # The quick suite: the subcritical flow only, on coarser meshes (about 20 s).
    sizes = [50, 100, 200] if ctx.quick else [100, 200, 400]
    rows = []
    for regime in (["subcritical"] if ctx.quick else REGIMES):
        curves = {}
        for triangles in (False, True):
            shape = "triangles" if triangles else "quadrilaterals"
            for order in (1, 2):
                errors = []
                runs = first_order_sizes(regime, sizes) if order == 1 else sizes
                for n in runs:
                    l1, xc, h, exact, seconds, updates = run_one(ctx, template, regime, n, triangles, order)
                    errors.append(l1)
                    label = "%s, %s, order %d" % (regime, shape, order)
                    if n == 200 and order == 2 and regime != "transcritical":
                        rows.append(Row(NAME, "%s: relative L1 of h at 200 cells" % label, "L1", l1, TOL_L1_200,
                                        seconds, updates))
                    if n == sizes[-1]:
                        idx = np.argsort(xc)
                        curves.setdefault("x", xc[idx])
                        curves.setdefault("exact", exact[idx])
                        curves["%s %d" % (shape[:4], order)] = h[idx]
                tol = ORDER_JUMP if regime == "transcritical" else (ORDER_SMOOTH if order == 2 else ORDER_FIRST)
                rows += order_rows(NAME, label, runs, errors, tol)
        if regime == "supercritical":
            rows += one_bed_per_face_rows(ctx, template)
        names = [k for k in curves if k not in ("x", "exact")]
        ctx.curve("%s_%s" % (NAME, regime), ["x"] + names + ["exact"],
                  [curves["x"]] + [curves[k] for k in names] + [curves["exact"]],
                  "MacDonald-type %s flow: depth at %d cells" % (regime, sizes[-1]), "x (m)", "depth (m)")
    return rows
