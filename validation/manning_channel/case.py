"""Steady uniform flow in a wide channel 2000 m long on a slope of 1e-3 with Manning friction
(Manning number M = 30 m^(1/3)/s), q = 2 m2/s: the normal depth h_n = (q / (M sqrt(S)))^(3/5)
= 1.5638 m must hold along the channel away from its ends, and the discharge everywhere."""

import math

import numpy as np

from common import INITIAL_FROM_FILE, Grid, Row, output_block, read_item

NAME = "manning_channel"
TITLE = "Uniform flow with Manning friction: depth along the channel"
LENGTH, WIDTH, SLOPE, M, Q = 2000.0, 20.0, 1e-3, 30.0, 2.0
HN = (Q / (M * math.sqrt(SLOPE))) ** 0.6
# Second order holds the normal depth within 1 % (first order on these cells settles about
# 1.5 % low from its numerical dissipation); the discharge within 1 %.
TOL = 0.01
FORCING = """    CORIOLIS { type = 0 }
    EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 0 } }
    BED_RESISTANCE {
      type = 4
      MANNING_NUMBER { constant_value = %g }
    }""" % M
BOUNDARIES = """    BOUNDARY_CONDITIONS {
      CODE_2 {
        type = 7
        approach = 3
        constant_value = %g
      }
      CODE_3 {
        type = 6
        constant_value = 0.0
      }
    }""" % (Q * WIDTH)


def run(ctx):
    n = 50 if ctx.quick else 100
    grid = Grid(n, 2, LENGTH / n, WIDTH / 2)
    folder = ctx.folder(NAME, "n%d" % n)
    # Datum at the downstream normal level: z = -h_n + S (L - x).
    code = lambda x, y: 2 if x < 1e-9 else (3 if x > LENGTH - 1e-9 else 1)
    grid.write(folder + "/basin.mesh", lambda x, y: -HN + SLOPE * (LENGTH - x), code)
    h0 = np.full(grid.elements, HN)
    ctx.initial_state(folder, grid, "basin.mesh", h0, np.full(grid.elements, Q / HN), np.zeros(grid.elements))
    seconds, steps, _ = ctx.run(folder, ctx.setup(NAME, "case.skf"), {
        "DURATION": 600, "STEPS": 6, "INITIAL": INITIAL_FROM_FILE, "ORDER": 2, "SOLVER": 4, "CFL": 0.45,
        "FLOOD_DRY": 0, "FORCING": FORCING, "BOUNDARIES": BOUNDARIES,
        "OUTPUTS": output_block([("result.vdsu", ["TOTAL_WATER_DEPTH", "P_FLUX"], None)])})
    h, (xc, _), _, _ = read_item(folder + "/result.vdsu", "Total water depth")
    p, _, _, _ = read_item(folder + "/result.vdsu", "P flux")
    inner = (xc > 0.2 * LENGTH) & (xc < 0.8 * LENGTH)
    updates = grid.elements * steps / seconds if seconds > 0 else 0.0
    idx = np.argsort(xc)
    ctx.curve(NAME, ["x", "computed", "exact"], [xc[idx], h[idx], np.full(len(idx), HN)], TITLE, "x (m)",
              "depth (m)")
    return [Row(NAME, "%d cells: depth against h_n = %.4f m, largest relative deviation (middle 60 %%)" % (n, HN),
                "max", float(np.max(np.abs(h[inner] - HN)) / HN), TOL, seconds, updates),
            # Element fluxes (the face mass fluxes carry the discharge exactly at steady state;
            # the element beside the inflow face lags by a few per cent).
            Row(NAME, "%d cells: element flux against q, largest relative deviation (middle 60 %%)" % n, "max",
                float(np.max(np.abs(p[inner] - Q)) / Q), TOL)]
