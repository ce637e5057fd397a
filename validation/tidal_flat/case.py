"""A beach of constant slope (1 in 500, from 3 m below to 3 m above the mean level) flooded and
drained by a sinusoidal tide of 2 m and 2 h at its seaward end, without friction, two periods.
At low water of the second period the flat above the mean level has been falling dry for a
quarter period: no element there may hold water above the drying depth (1 mm). Type 1
(thresholds 1 / 10 / 10 mm) strands a film below its mass depth on every element of the flat;
type 2 lets it run off. With bed friction (Manning 32) a sheet of a few centimetres still
runs down the flat at low water, as a friction-dominated sheet flow does: second order keeps
it (8 cm), the first-order scheme drains it three to four times too fast by the numerical
diffusion of the level; there the count measures the physics, not stranded films."""

import math
import os
import subprocess

import numpy as np

from common import Grid, Row, output_block, read_item

NAME = "tidal_flat"
TITLE = "Tidal flat at low water of the second period: depth along the beach"
LENGTH, SLOPE, AMP, PERIOD, DRY = 3000.0, 1.0 / 500.0, 2.0, 7200.0, 0.001
BOUNDARIES = """    BOUNDARY_CONDITIONS {
      CODE_2 {
        type = 6
        format = 1
        file_name = "tide.vds0"
        item_number = 1
      }
    }"""
SCHEMES = [("type 1", 1, 1, 1), ("type 2", 2, 1, 2), ("type 2 second order", 2, 2, 4)]


def run(ctx):
    rows, curves = [], {}
    n = 75 if ctx.quick else 150
    step = PERIOD / 8.0
    w = 2.0 * math.pi / PERIOD
    for label, flood, order, solver in SCHEMES:
        grid = Grid(n, 3, LENGTH / n, LENGTH / n)
        folder = ctx.folder(NAME, "t%d_o%d_n%d" % (flood, order, n))
        code = lambda x, y: 2 if x < 1e-6 else 1
        grid.write(folder + "/basin.mesh", lambda x, y: -3.0 + SLOPE * x, code)
        with open(os.path.join(folder, "tide.csv"), "w") as f:
            f.write("time,Tide level\n")
            for k in range(int(2 * PERIOD / 60.0) + 2):
                f.write("%g,%.9g\n" % (k * 60.0, AMP * math.sin(w * k * 60.0)))
        r = subprocess.run([ctx.vdstool, "from-csv", folder + "/tide.csv", folder + "/tide.vds0", "--start",
                            "2000-01-01 00:00:00", "--item", "Tide level:100003"], capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("vdstool: " + r.stderr)
        seconds, substeps, _ = ctx.run(folder, ctx.setup(NAME, "case.skf"), {
            "DURATION": "%g" % step, "STEPS": 16, "INITIAL": "    INITIAL_CONDITIONS { type = 1 }", "ORDER": order,
            "SOLVER": solver, "CFL": 0.9, "FLOOD_DRY": flood, "FORCING": ctx.forcing_off, "BOUNDARIES": BOUNDARIES,
            "OUTPUTS": output_block([("result.vdsu", ["TOTAL_WATER_DEPTH"], None)])})
        h, (xc, yc), _, t = read_item(folder + "/result.vdsu", "Total water depth", 14)  # 1.75 periods
        h = np.nan_to_num(h)
        bed = -3.0 + SLOPE * xc
        flat = bed > 0.0
        stranded = int(np.sum(h[flat] > DRY))
        updates = grid.elements * substeps / seconds if seconds > 0 else 0.0
        rows.append(Row(NAME, "%s, %d cells: elements on the drained flat above the drying depth (of %d)"
                        % (label, n, int(np.sum(flat))), "count", stranded, 0 if flood == 2 else grid.elements,
                        seconds, updates))
        rows.append(Row(NAME, "%s: largest depth on the drained flat (m)" % label, "max",
                        float(np.max(h[flat])), DRY if flood == 2 else 1.0))
        row = np.abs(yc - yc[0]) < 1e-6
        idx = np.argsort(xc[row])
        curves.setdefault("x", xc[row][idx])
        curves[label] = h[row][idx]
    labels = [s[0] for s in SCHEMES]
    ctx.curve(NAME, ["x"] + labels, [curves["x"]] + [curves[l] for l in labels], TITLE, "x (m)", "depth (m)")
    return rows
