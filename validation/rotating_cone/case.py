"""A cosine bell (radius 250 m, height 1) in a steady vortex: solid-body rotation (one turn per
hour) out to 600 m from the centre of a closed 2000 m square basin 10 m deep, tapering to rest
at 900 m, the surface in cyclostrophic balance (g d(eta)/dr = v^2 / r), frictionless. After half
a turn (30 min) the bell lies mirrored through the centre: the bounds 0 <= c <= 1 with the first-order one-stage
and the second-order three-stage schemes, the relative L1 error of the second-order scheme at
several resolutions with its observed order, and the mass budget."""

import math
import re

import numpy as np

from common import Grid, Row, order_rows, read_item

NAME = "rotating_cone"
TITLE = "Cosine bell after half a turn of a vortex (section through the bell's centre)"
SIZE, DEPTH, T = 2000.0, 10.0, 1800.0
OMEGA = math.pi / T  # half a turn in T
R1, R2 = 600.0, 900.0
XB, YB, RB = 1300.0, 1000.0, 250.0  # bell centre and radius (300 m from the basin centre)
G = 9.81


def speed(r):
    r = np.asarray(r, float)
    ramp = np.clip((R2 - r) / (R2 - R1), 0.0, 1.0)
    return OMEGA * np.minimum(r, R1) * ramp


def elevation(r):
    """eta(r) from g d(eta)/dr = v^2 / r, zero beyond R2 (trapezoidal integration inwards)."""
    rs = np.linspace(0.0, R2, 4001)
    v = speed(rs)
    integrand = np.where(rs > 0, v * v / np.maximum(rs, 1e-12), 0.0) / G
    eta = np.zeros_like(rs)
    for k in range(len(rs) - 2, -1, -1):
        eta[k] = eta[k + 1] - 0.5 * (integrand[k] + integrand[k + 1]) * (rs[k + 1] - rs[k])
    return np.interp(np.asarray(r, float), rs, eta, right=0.0)


def bell(x, y):
    r = np.hypot(x - XB, y - YB) / RB
    return np.where(r < 1.0, 0.5 * (1.0 + np.cos(math.pi * np.minimum(r, 1.0))), 0.0)


def one_run(ctx, template, n, order):
    grid = Grid(n, n, SIZE / n, SIZE / n, triangles=True)
    folder = ctx.folder(NAME, "o%d_n%d" % (order, n))
    grid.write(folder + "/basin.mesh", lambda x, y: -DEPTH + 0.0 * x)
    dx, dy = grid.xc - SIZE / 2, grid.yc - SIZE / 2
    r = np.hypot(dx, dy)
    v = speed(r)
    u_x = np.where(r > 0, -v * dy / np.maximum(r, 1e-12), 0.0)
    u_y = np.where(r > 0, v * dx / np.maximum(r, 1e-12), 0.0)
    ctx.initial_state(folder, grid, "basin.mesh", DEPTH + elevation(r), u_x, u_y)
    ctx.initial_state(folder, grid, "basin.mesh", bell(grid.xc, grid.yc), np.zeros(grid.elements),
                      np.zeros(grid.elements), out="cone.vdsu")
    seconds, steps, log = ctx.run(folder, template, {
        "DURATION": T, "ORDER": order, "TIME_SCHEME": 3 if order == 2 else 1, "FORCING_OFF": ctx.forcing_off})
    c, (xc, yc), _, _ = read_item(folder + "/result.vdsu", "Concentration - component 1")
    m = re.search(r"Total mass budget.*?Final mass\s*:\s*(\S+).*?Mass error\s*:\s*(\S+)", log, re.S)
    budget = abs(float(m.group(2))) / float(m.group(1)) if m else float("nan")
    return grid, c, xc, yc, seconds, steps, budget


def run(ctx):
    rows = []
    template = ctx.setup(NAME, "case.skf")
    sizes = [24, 48] if ctx.quick else [32, 64, 128]
    errors = []
    section = {}
    for n in sizes:
        grid, c, xc, yc, seconds, steps, budget = one_run(ctx, template, n, 2)
        ref = bell(SIZE - xc, SIZE - yc)
        err = float(np.sum(np.abs(c - ref)) / np.sum(ref))
        errors.append(err)
        label = "second order, three stages, %d x %d cells" % (n, n)
        updates = grid.elements * steps / seconds if seconds > 0 else 0.0
        rows.append(Row(NAME, label + ": relative L1 of c", "L1", err, 0.8 if n == sizes[0] else errors[-2], seconds,
                        updates))
        rows.append(Row(NAME, label + ": undershoot below 0", "min", max(0.0, -float(np.nanmin(c))), 1e-6))
        rows.append(Row(NAME, label + ": overshoot above 1", "max", max(0.0, float(np.nanmax(c)) - 1.0), 1e-6))
        rows.append(Row(NAME, label + ": mass error of the budget", "relative", budget, 1e-10))
        band = np.abs(yc - (SIZE - YB)) < SIZE / n
        idx = np.argsort(xc[band])
        if not section:
            section["x"] = xc[band][idx]
            section["exact"] = ref[band][idx]
        section["second order (%d cells)" % n] = np.interp(section["x"], xc[band][idx], c[band][idx])
    rows += order_rows(NAME, "second order", sizes, errors, 0.8)
    n = sizes[0] if ctx.quick else sizes[1]
    grid, c, xc, yc, seconds, steps, budget = one_run(ctx, template, n, 1)
    label = "first order, one stage, %d x %d cells" % (n, n)
    rows.append(Row(NAME, label + ": undershoot below 0", "min", max(0.0, -float(np.nanmin(c))), 1e-12))
    rows.append(Row(NAME, label + ": overshoot above 1", "max", max(0.0, float(np.nanmax(c)) - 1.0), 1e-12))
    band = np.abs(yc - (SIZE - YB)) < SIZE / n
    idx = np.argsort(xc[band])
    first = np.interp(section["x"], xc[band][idx], c[band][idx])
    labels = [k for k in section if k.startswith("second")]
    ctx.curve(NAME, ["x"] + labels + ["first order (%d cells)" % n, "exact"],
              [section["x"]] + [section[k] for k in labels] +
              [first, section["exact"]], TITLE, "x (m)", "concentration")
    return rows
