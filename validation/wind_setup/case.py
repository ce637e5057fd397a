"""Steady wind set-up in a closed basin 10 km x 1 km, 10 m deep: a 20 m/s wind from the west
(linear friction law) against the surface slope. At rest the slope is
d(eta)/dx = s W / (g h) with s = W c_d / 800 (the stress per unit mass over the wind speed),
c_d = 0.0016 + (0.0026 - 0.0016) W / 24."""

import numpy as np

from common import Grid, Row, output_block, read_item

NAME = "wind_setup"
TITLE = "Wind set-up in a closed basin: level along the basin at rest"
W, DEPTH, LENGTH = 20.0, 10.0, 10000.0
# The closed form is exact at rest; 2 % allows the small current the first-order scheme keeps
# under a sloping surface (about 3 mm/s, whose bed stress takes a little of the wind's).
TOL = 0.02
FORCING = """    CORIOLIS { type = 0 }
    EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 0 } }
    BED_RESISTANCE {
      type = 3
      CHEZY_NUMBER { constant_value = 20 }
    }
    WIND_FORCING {
      type = 1
      format = 0
      constant_speed = 20
      constant_direction = 270
    }"""


def run(ctx):
    n = 20 if ctx.quick else 40
    grid = Grid(n, 2, LENGTH / n, 500.0)
    folder = ctx.folder(NAME, "n%d" % n)
    grid.write(folder + "/basin.mesh", lambda x, y: -DEPTH + 0.0 * x)
    initial = "    INITIAL_CONDITIONS { type = 0 }"
    seconds, steps, _ = ctx.run(folder, ctx.setup(NAME, "case.skf"), {
        "DURATION": 4000, "STEPS": 10, "INITIAL": initial, "ORDER": 1, "SOLVER": 1, "CFL": 0.9, "FLOOD_DRY": 0,
        "FORCING": FORCING, "OUTPUTS": output_block([("result.vdsu", ["SURFACE_ELEVATION"], 10)])})
    eta, (xc, _), _, _ = read_item(folder + "/result.vdsu", "Surface elevation")
    slope = np.polyfit(xc, eta, 1)[0]
    cd = 0.0016 + (0.0026 - 0.0016) * W / 24.0
    expected = W * cd / 800.0 * W / (9.81 * DEPTH)
    updates = grid.elements * steps / seconds if seconds > 0 else 0.0
    idx = np.argsort(xc)
    ctx.curve(NAME, ["x", "computed", "exact"], [xc[idx], eta[idx], expected * (xc[idx] - LENGTH / 2)], TITLE,
              "x (m)", "level (m)")
    return [Row(NAME, "%d cells: level slope, relative error (slope %.4g, exact %.4g)" % (n, slope, expected),
                "relative", abs(slope - expected) / expected, TOL, seconds, updates),
            Row(NAME, "%d cells: mean level (m)" % n, "abs", abs(float(np.mean(eta))), 1e-6)]
