"""A tidal basin 50 km long, 5 km wide and 10 m deep, closed at its head, forced at its mouth by
a tide of 0.1 m and 12.42 h, with Coriolis (f = 1e-4 1/s) and light friction. Linear theory: the
amplitude grows towards the head as cos(k (L - x)) / cos(k L), k = w / sqrt(g h) (standing
wave), and across the basin the level leans against the current in geostrophic balance,
d(eta)/dy = -f u / g. Amplitudes and phases come from least-squares fits of the last period."""

import math
import os
import subprocess

import numpy as np

from common import G, Grid, Row, output_block, read_item

NAME = "tidal_basin"
TITLE = "Tidal basin: amplitude along the basin against the standing wave"
LENGTH, WIDTH, DEPTH, AMP, PERIOD, F = 50000.0, 5000.0, 10.0, 0.1, 44712.0, 1e-4
X0, Y0 = 500000.0, 5000000.0
# The standing-wave amplitude within 2 % (friction and the first-order dissipation take a
# little); the cross-basin slope within 15 % of -f u / g (a few millimetres across the basin).
TOL_AMP, TOL_TILT = 0.02, 0.15
FORCING = """    CORIOLIS {
      type = 1
      coriolis_coefficient = %g
    }
    EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 0 } }
    BED_RESISTANCE {
      type = 4
      MANNING_NUMBER { constant_value = 80 }
    }""" % F
BOUNDARIES = """    BOUNDARY_CONDITIONS {
      CODE_2 {
        type = 6
        format = 1
        file_name = "tide.vds0"
        item_number = 1
        type_of_soft_start = 2
        soft_time_interval = %g
      }
    }""" % PERIOD


def fit(t, values, w):
    """Amplitude and phase of the best a cos(w t) + b sin(w t) + c."""
    a = np.column_stack([np.cos(w * t), np.sin(w * t), np.ones_like(t)])
    coef, *_ = np.linalg.lstsq(a, values, rcond=None)
    return math.hypot(coef[0], coef[1]), coef


def run(ctx):
    n = 25 if ctx.quick else 50
    grid = Grid(n, 5, LENGTH / n, WIDTH / 5, x0=X0, y0=Y0)
    folder = ctx.folder(NAME, "n%d" % n)
    code = lambda x, y: 2 if x < X0 + 1e-6 else 1
    grid.write(folder + "/basin.mesh", lambda x, y: -DEPTH + 0.0 * x, code, "UTM-32")
    w = 2.0 * math.pi / PERIOD
    step = 1800.0
    steps = int(round(4 * PERIOD / step))
    with open(os.path.join(folder, "tide.csv"), "w") as f:
        f.write("time,Tide level\n")
        for k in range(steps + 2):
            f.write("%g,%.9g\n" % (k * step, AMP * math.sin(w * k * step)))
    r = subprocess.run([ctx.vdstool, "from-csv", folder + "/tide.csv", folder + "/tide.vds0", "--start",
                        "2000-01-01 00:00:00", "--item", "Tide level:100003"], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("vdstool: " + r.stderr)
    seconds, substeps, _ = ctx.run(folder, ctx.setup(NAME, "case.skf"), {
        "DURATION": int(step), "STEPS": steps, "INITIAL": "    INITIAL_CONDITIONS { type = 0 }", "ORDER": 1,
        "SOLVER": 1, "CFL": 0.9, "FLOOD_DRY": 0, "FORCING": FORCING, "BOUNDARIES": BOUNDARIES,
        "OUTPUTS": output_block([("result.vdsu", ["SURFACE_ELEVATION", "U_VELOCITY"], None)])})
    # The last period of the records.
    last = int(round(PERIOD / step))
    records = range(steps - last, steps + 1)
    etas, us, times = [], [], []
    for rec in records:
        eta, (xc, yc), _, t = read_item(folder + "/result.vdsu", "Surface elevation", rec)
        u, _, _, _ = read_item(folder + "/result.vdsu", "U velocity", rec)
        etas.append(eta)
        us.append(u)
        times.append(t)
    etas, us, times = np.array(etas), np.array(us), np.array(times)
    k = w / math.sqrt(G * DEPTH)
    x = xc - X0
    amp = np.array([fit(times, etas[:, e], w)[0] for e in range(grid.elements)])
    exact = AMP * np.abs(np.cos(k * (LENGTH - x)) / math.cos(k * LENGTH))
    err = float(np.max(np.abs(amp - exact) / exact))
    # Cross-basin slope at mid-basin against -f u / g, from the fitted oscillations (regression of
    # the level on y at every record, against the mean current there).
    mid = np.abs(x - x[np.argmin(np.abs(x - LENGTH / 2))]) < 1e-6
    slopes = np.array([np.polyfit(yc[mid], etas[r, mid], 1)[0] for r in range(len(times))])
    expected = -F * us[:, mid].mean(axis=1) / G
    tilt = float(np.linalg.norm(slopes - expected) / np.linalg.norm(expected))
    updates = grid.elements * substeps / seconds if seconds > 0 else 0.0
    row = np.abs(yc - yc[np.argmin(np.abs(yc - Y0 - WIDTH / 2))]) < 1e-6
    idx = np.argsort(x[row])
    ctx.curve(NAME, ["x", "computed", "exact"], [x[row][idx], amp[row][idx], exact[row][idx]], TITLE, "x (m)",
              "amplitude (m)")
    return [Row(NAME, "%d x 5 cells: tidal amplitude against the standing wave, largest relative error" % n, "max",
                err, TOL_AMP, seconds, updates),
            Row(NAME, "cross-basin slope against -f u / g at mid-basin (relative, over the last period)", "L2",
                tilt, TOL_TILT)]
