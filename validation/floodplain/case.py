"""Flooding of a dry floodplain (1000 m x 500 m, bed rising 1 m across it, a shallow swale along
its middle) from a triangular discharge hydrograph (0 to 50 m3/s in an hour, back to 0 in the
next) through a 100 m inflow section, Manning friction. The delivered volume must equal the
hydrograph's 180,000 m3, and the mass budget (total volume against boundary inflow, clipping)
must balance; the water must have spread."""

import os
import subprocess

import numpy as np

from common import Grid, Row, output_block, read_item

NAME = "floodplain"
TITLE = "Floodplain flooded by a hydrograph: depth along the swale at the end"
VOLUME = 0.5 * 7200.0 * 50.0
# The boundary takes the series' value at the end of each sub-step (about 3 s), so the
# delivered volume is a sum over sub-steps of the hydrograph: it differs from the integral at the
# peak's kink by about Q'·dt² per kink, 1e-5 of the volume here (tolerance 1e-4). The budget
# itself (volume change against the delivered volume) balances to the 32-bit output.
TOL_INFLOW = 1e-4
FORCING = """    CORIOLIS { type = 0 }
    EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 0 } }
    BED_RESISTANCE {
      type = 4
      MANNING_NUMBER { constant_value = 25 }
    }"""
BOUNDARIES = """    BOUNDARY_CONDITIONS {
      CODE_2 {
        type = 7
        approach = 3
        format = 1
        file_name = "hydrograph.vds0"
        item_number = 1
      }
    }"""


def bed(x, y):
    return 0.001 * x + 0.4 * np.minimum(1.0, np.abs(y - 250.0) / 150.0) - 1.0


def run(ctx):
    n = 40 if ctx.quick else 80
    grid = Grid(n, n // 2, 1000.0 / n, 500.0 / (n // 2))
    folder = ctx.folder(NAME, "n%d" % n)
    code = lambda x, y: 2 if (x < 1e-9 and 200.0 - 1e-9 <= y <= 300.0 + 1e-9) else 1
    grid.write(folder + "/basin.mesh", bed, code)
    with open(os.path.join(folder, "hydrograph.csv"), "w") as f:
        f.write("time,Discharge\n0,0\n3600,50\n7200,0\n10800,0\n")
    r = subprocess.run([ctx.vdstool, "from-csv", folder + "/hydrograph.csv", folder + "/hydrograph.vds0", "--start",
                        "2000-01-01 00:00:00", "--item", "Discharge:100900"], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("vdstool: " + r.stderr)
    budget = """      OUTPUT_2 {
        include = 1
        file_name = "budget.vds0"
        type = 3
      }
    }
"""
    outputs = output_block([("result.vdsu", ["TOTAL_WATER_DEPTH"], 6)]).replace("number_of_outputs = 1",
                                                                                 "number_of_outputs = 2")
    outputs = outputs[:outputs.rstrip().rfind("}")] + budget
    seconds, steps, _ = ctx.run(folder, ctx.setup(NAME, "case.skf"), {
        "DURATION": 1800, "STEPS": 6, "INITIAL": "    INITIAL_CONDITIONS { type = 0 }", "ORDER": 1, "SOLVER": 1,
        "CFL": 0.9, "FLOOD_DRY": 1, "FORCING": FORCING, "BOUNDARIES": BOUNDARIES, "OUTPUTS": outputs})
    total, _, _, _ = read_item(folder + "/budget.vds0", "Total volume")
    total0, _, _, _ = read_item(folder + "/budget.vds0", "Total volume", 0)
    inflow, _, _, _ = read_item(folder + "/budget.vds0", "Boundary inflow")
    error, _, _, _ = read_item(folder + "/budget.vds0", "Volume error")
    h, (xc, yc), _, _ = read_item(folder + "/result.vdsu", "Total water depth")
    wet = float(np.sum(np.nan_to_num(h) > 0.01)) / grid.elements
    updates = grid.elements * steps / seconds if seconds > 0 else 0.0
    row = np.abs(yc - yc[np.argmin(np.abs(yc - 250.0))]) < 1e-6
    idx = np.argsort(xc[row])
    ctx.curve(NAME, ["x", "depth"], [xc[row][idx], np.nan_to_num(h[row][idx])], TITLE, "x (m)", "depth (m)")
    # The budget file holds 32-bit floats: the balance is checked to their precision as well.
    return [Row(NAME, "delivered volume against the hydrograph's %.0f m3 (relative)" % VOLUME, "relative",
                abs(float(inflow) - VOLUME) / VOLUME, TOL_INFLOW, seconds, updates),
            Row(NAME, "volume change against the inflow (relative, float output)", "relative",
                abs(float(total - total0) - float(inflow)) / VOLUME, 1e-6),
            Row(NAME, "volume error of the budget (m3, float output)", "abs", abs(float(error)), 1e-3 * 1.0),
            Row(NAME, "share of the plain holding more than 1 cm", "share", wet, 0.1, below=False)]
