"""Radially symmetric dam break: 2 m of water inside r < 20 m, 1 m outside, in a closed
100 m x 100 m basin centred on the origin, on quadrilaterals and on triangles whose diagonals
alternate (both meshes mirror themselves in x = 0, y = 0 and x = y). After 6 s the depths and
fluxes must mirror too: the largest mirror differences relative to the largest value."""

import numpy as np

from common import INITIAL_FROM_FILE, Grid, Row, output_block, read_item

NAME = "radial_dam_break"
TITLE = "Radial dam break, depth along y = 0 after 6 s"
# The solver keeps the mirror symmetries to 1e-12 (first order) and 1e-9 (second order) in
# double precision; the results hold 32-bit floats, so mirrored values may differ by rounding
# of the output (6e-8 relative).
TOL = 1e-6
SCHEMES = [("first order Roe", 1, 1), ("second order HLLC", 2, 4)]


def mirror_error(xc, yc, values, mx, my, swap=False, other=None, sign=1.0):
    """Largest |values(x, y) - sign * other(mirror of (x, y))|, the mirror taking (x, y) to
    (mx x, my y), or to (mx y, my x) with swap; other defaults to values."""
    other = values if other is None else other
    key = {(round(x * 1e6), round(y * 1e6)): i for i, (x, y) in enumerate(zip(xc, yc))}
    worst = 0.0
    for i, (x, y) in enumerate(zip(xc, yc)):
        j = key[(round(mx * (y if swap else x) * 1e6), round(my * (x if swap else y) * 1e6))]
        worst = max(worst, abs(values[i] - sign * other[j]))
    return worst


def run(ctx):
    rows = []
    template = ctx.setup(NAME, "case.skf")
    profile = {}
    n = 40 if ctx.quick else 80
    for shape, triangles in (("quadrilaterals", False), ("triangles", True)):
        for label, order, solver in SCHEMES:
            grid = Grid(n, n, 100.0 / n, 100.0 / n, x0=-50.0, y0=-50.0, triangles=triangles)
            folder = ctx.folder(NAME, "%s_o%d" % (shape[0], order))
            grid.write(folder + "/basin.mesh", lambda x, y: -1.0 + 0.0 * x)
            h0 = np.where(grid.xc ** 2 + grid.yc ** 2 < 400.0, 2.0, 1.0)
            zero = np.zeros(grid.elements)
            ctx.initial_state(folder, grid, "basin.mesh", h0, zero, zero)
            seconds, steps, _ = ctx.run(folder, template, {
                "DURATION": 6, "STEPS": 1, "INITIAL": INITIAL_FROM_FILE, "ORDER": order, "SOLVER": solver,
                "CFL": 0.45, "FLOOD_DRY": 0, "FORCING_OFF": ctx.forcing_off,
                "OUTPUTS": output_block([("result.vdsu", ["TOTAL_WATER_DEPTH", "P_FLUX", "Q_FLUX"], None)])})
            h, (xc, yc), _, _ = read_item(folder + "/result.vdsu", "Total water depth")
            p, _, _, _ = read_item(folder + "/result.vdsu", "P flux")
            q, _, _, _ = read_item(folder + "/result.vdsu", "Q flux")
            flux = max(np.max(np.abs(p)), np.max(np.abs(q)))
            hmax = np.max(h)
            eh = max(mirror_error(xc, yc, h, -1, 1), mirror_error(xc, yc, h, 1, -1)) / hmax
            # x -> -x turns p round and keeps q; y -> -y the other way; x <-> y swaps p and q.
            ef = max(mirror_error(xc, yc, p, -1, 1, sign=-1.0), mirror_error(xc, yc, q, -1, 1),
                     mirror_error(xc, yc, p, 1, -1), mirror_error(xc, yc, q, 1, -1, sign=-1.0)) / flux
            ed = max(mirror_error(xc, yc, h, 1, 1, swap=True) / hmax,
                     mirror_error(xc, yc, p, 1, 1, swap=True, other=q) / flux)
            updates = grid.elements * steps / seconds if seconds > 0 else 0.0
            rows.append(Row(NAME, "%s, %s: depth, mirror in x and in y" % (shape, label), "max rel.", eh, TOL,
                            seconds, updates))
            rows.append(Row(NAME, "%s, %s: fluxes, mirror in x and in y" % (shape, label), "max rel.", ef, TOL))
            if not triangles:
                rows.append(Row(NAME, "%s, %s: depth and fluxes, mirror in x = y" % (shape, label), "max rel.", ed,
                                TOL))
            if shape == "quadrilaterals":
                row = np.abs(yc - yc[np.argmin(np.abs(yc))]) < 1e-9
                idx = np.argsort(xc[row])
                profile["x"] = xc[row][idx]
                profile[label] = h[row][idx]
    labels = [l for l, *_ in SCHEMES]
    ctx.curve(NAME, ["x"] + labels, [profile["x"]] + [profile[l] for l in labels], TITLE, "x (m)", "depth (m)")
    return rows
