"""Steady flow over a bump, friction off (z_b = 0.2 - 0.05 (x - 10)^2 for 8 < x < 12 m in a
channel 25 m long): subcritical (q = 4.42 m2/s, level 2 m downstream) and transcritical without
a shock (q = 1.53 m2/s, free outflow downstream). At steady state the discharge q = h u and the
head H = z_b + h + q^2 / (2 g h^2) are constant along the channel; the depth against the
closed form from the Bernoulli relation (sub- and supercritical branches)."""

import math

import numpy as np

from common import G, INITIAL_FROM_FILE, Grid, Row, bernoulli_depth, bump_inflow, output_block, read_item
from common import bump_bed as bed

NAME = "bump"
TITLE = "Flow over a bump at steady state: depth along the channel"
LENGTH, WIDTH = 25.0, 1.0
# First order on 0.25 m cells (quick) or 0.125 m (full): the depth within 2 % (L1) of the
# closed form, the discharge and the head within 2 % everywhere (measured below 1 %).
TOL_H, TOL_Q, TOL_HEAD = 0.02, 0.02, 0.02


# Upstream the discharge with exact volume, ramped in over 20 s; downstream the type given.
BOUNDARIES = """    BOUNDARY_CONDITIONS {
%(INFLOW)s
      CODE_3 {
        type = %(DOWN)s
        constant_value = 0.0
      }
    }"""
# Name, discharge per metre, downstream boundary type (10 the level with incoming
# characteristic, 9 free outflow), starting level.
CASES = [("subcritical", 4.42, 10, 2.0), ("transcritical", 1.53, 9, 0.33)]


def run(ctx):
    rows = []
    n = 100 if ctx.quick else 200
    template = ctx.setup(NAME, "case.skf")
    curves = {}
    for label, q, down, h_start in CASES:
        grid = Grid(n, 2, LENGTH / n, WIDTH / 2)
        folder = ctx.folder(NAME, "%s_n%d" % (label, n))
        code = lambda x, y: 2 if x < 1e-9 else (3 if x > LENGTH - 1e-9 else 1)
        # The datum at the starting level (the downstream level of the subcritical case): the
        # level boundary works with the still-water depth below the datum.
        grid.write(folder + "/basin.mesh", lambda x, y: bed(x) - h_start, code)
        h0 = np.maximum(0.0, h_start - bed(grid.xc))
        zero = np.zeros(grid.elements)
        ctx.initial_state(folder, grid, "basin.mesh", h0, zero, zero)
        seconds, steps, _ = ctx.run(folder, template, {
            "DURATION": 100, "STEPS": 6 if ctx.quick else 10, "INITIAL": INITIAL_FROM_FILE, "ORDER": 1, "SOLVER": 1,
            "CFL": 0.9, "FLOOD_DRY": 0, "FORCING_OFF": ctx.forcing_off,
            "BOUNDARIES": BOUNDARIES % {"INFLOW": bump_inflow(q * WIDTH), "DOWN": down},
            "OUTPUTS": output_block([("result.vdsu", ["TOTAL_WATER_DEPTH", "P_FLUX"], None)])})
        h, (xc, _), _, _ = read_item(folder + "/result.vdsu", "Total water depth")
        p, _, _, _ = read_item(folder + "/result.vdsu", "P flux")
        zb = bed(xc)
        if label == "subcritical":
            # The level boundary lets outgoing waves leave, so the steady downstream depth is
            # the flow's own: the head is taken there.
            last = int(np.argmax(xc))
            head = zb[last] + h[last] + q * q / (2 * G * h[last] ** 2)
            exact = np.array([bernoulli_depth(q, head, z, False) for z in zb])
        else:
            hc = (q * q / G) ** (1.0 / 3.0)
            head = 0.2 + 1.5 * hc
            exact = np.array([bernoulli_depth(q, head, z, x > 10.0) for x, z in zip(xc, zb)])
        computed_head = zb + h + p * p / (2 * G * h * h)
        updates = grid.elements * steps / seconds if seconds > 0 else 0.0
        rows.append(Row(NAME, "%s: relative L1 of h" % label, "L1", float(np.sum(np.abs(h - exact)) / np.sum(exact)),
                        TOL_H, seconds, updates))
        rows.append(Row(NAME, "%s: discharge, largest relative deviation from q = %.2f" % (label, q), "max",
                        float(np.max(np.abs(p - q)) / q), TOL_Q))
        dev = np.abs(computed_head - head) / head
        rows.append(Row(NAME, "%s: head, mean relative deviation from H = %.3f" % (label, head), "L1",
                        float(np.mean(dev)), TOL_HEAD))
        # Through the critical section first order loses head locally (the supercritical branch
        # starts a little low): the largest deviation is held to 10 % there, 2 % otherwise.
        rows.append(Row(NAME, "%s: head, largest relative deviation" % label, "max", float(np.max(dev)),
                        TOL_HEAD if label == "subcritical" else 0.1))
        idx = np.argsort(xc)
        curves.setdefault("x", xc[idx])
        curves[label] = h[idx] + zb[idx]
        curves["exact " + label] = exact[idx] + zb[idx]
    names = ["subcritical", "transcritical", "exact subcritical", "exact transcritical"]
    ctx.curve(NAME, ["x"] + names, [curves["x"]] + [curves[k] for k in names], TITLE, "x (m)", "level (m)")
    return rows
