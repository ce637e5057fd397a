"""Geographic meshes ("LONG/LAT", coordinates in degrees) away from the equator, where the
metric factor R cos(latitude) matters: a wet-bed dam break at 60 degrees north along a parallel
and along a meridian against the exact (Stoker) solution and against the same run on a projected
mesh, and a lake at rest over a basin from 50 to 70 degrees north."""

import math

import numpy as np

from common import INITIAL_FROM_FILE, Grid, Row, output_block, read_item, stoker_depth

NAME = "geographic"
TITLE = "Dam break at 60 degrees north on a LONG/LAT mesh, along the parallel and the meridian"
R = 6366707.0  # the engine's default earth radius (m)
LAT = 60.0
HL, HR, LENGTH, T = 1.0, 0.1, 1000.0, 60.0
# The geographic run must reproduce the projected one: the strip spans 1000 m, so the metric
# varies by tan(60) x 1000 / R = 2.7e-4 along a meridian (and 2.7e-6 across a parallel strip);
# the relative L1 difference of the two depth fields must stay below 1e-4 (measured 4e-7 along
# the parallel, 4e-6 along the meridian) and the error against the exact solution within 1 % of
# the projected run's (measured 6e-5). A lake at rest on a basin 10 x 20 degrees (cos(latitude)
# from 0.64 to 0.34) must stay at rest to round-off: the metric term of the north-south
# momentum balances the pressure over the cells.
TOL_DIFF, TOL_RATIO, TOL_SPEED = 1e-4, 0.01, 1e-8
SCHEMES = [("first order Roe", 1, 1, 0.9), ("second order HLLC", 2, 4, 0.9)]


def dam_break(ctx, template, order, solver, cfl, n, direction):
    """Depths, metric positions along the channel and the run's time and updates, on the
    projected mesh and on its geographic twin."""
    dx = LENGTH / n
    grid = Grid(n, 2, dx, 10.0) if direction == "parallel" else Grid(2, n, 10.0, dx)
    # Degrees: along a parallel a metre is 1 / (R cos 60) radians, along a meridian 1 / R.
    lon = np.degrees(1.0 / (R * math.cos(math.radians(LAT))))
    lat = np.degrees(1.0 / R)
    geo = Grid(grid.nx, grid.ny, grid.dx * lon, grid.dy * lat, x0=10.0, y0=LAT - 0.5 * grid.ny * grid.dy * lat)
    results = {}
    for kind in ("projected", "geographic"):
        folder = ctx.folder(NAME, "%s_o%d_%s_%s" % (direction, order, kind, n))
        if kind == "geographic":
            use = geo
            geo.write(folder + "/basin.mesh", lambda x, y: -1.0 + 0.0 * x, projection="LONG/LAT")
            along = (geo.xc - 10.0) / lon if direction == "parallel" else (geo.yc - geo.y0) / lat
        else:
            use = grid
            grid.write(folder + "/basin.mesh", lambda x, y: -1.0 + 0.0 * x)
            along = grid.xc if direction == "parallel" else grid.yc
        h0 = np.where(along < 0.5 * LENGTH, HL, HR)
        zero = np.zeros(use.elements)
        ctx.initial_state(folder, use, "basin.mesh", h0, zero, zero)
        seconds, steps, _ = ctx.run(folder, template, {
            "DURATION": T, "STEPS": 1, "INITIAL": INITIAL_FROM_FILE, "ORDER": order, "SOLVER": solver, "CFL": cfl,
            "FLOOD_DRY": 0, "FORCING_OFF": ctx.forcing_off,
            "OUTPUTS": output_block([("result.vdsu", ["TOTAL_WATER_DEPTH"], None)])})
        h, _, _, t = read_item(folder + "/result.vdsu", "Total water depth")
        results[kind] = (h, along, t, seconds, use.elements * steps / seconds if seconds > 0 else 0.0)
    return results


def run(ctx):
    rows = []
    n = 100 if ctx.quick else 200
    template = ctx.setup(NAME, "case.skf")
    curves = {}
    for label, order, solver, cfl in SCHEMES:
        for direction in ("parallel", "meridian"):
            res = dam_break(ctx, template, order, solver, cfl, n, direction)
            hp, ap, t, _, _ = res["projected"]
            hg, ag, _, seconds, updates = res["geographic"]
            ip, ig = np.argsort(ap, kind="stable"), np.argsort(ag, kind="stable")
            exact = stoker_depth(HL, HR, ag[ig] - 0.5 * LENGTH, t)
            err_g = float(np.sum(np.abs(hg[ig] - exact)) / np.sum(exact))
            err_p = float(np.sum(np.abs(hp[ip] - stoker_depth(HL, HR, ap[ip] - 0.5 * LENGTH, t))) / np.sum(exact))
            diff = float(np.sum(np.abs(hg[ig] - hp[ip])) / np.sum(hp))
            what = "%s, along the %s, %d cells" % (label, direction, n)
            rows.append(Row(NAME, what + ": relative L1 of h, geographic against projected", "L1", diff, TOL_DIFF,
                            seconds, updates))
            rows.append(Row(NAME, what + ": L1 against the exact solution, relative to the projected run's",
                            "ratio", abs(err_g / err_p - 1.0), TOL_RATIO))
            if order == 2:
                curves.setdefault("x", ag[ig])
                curves.setdefault("exact", exact)
                curves["%s (%s)" % (label, direction)] = hg[ig]
    # Lake at rest over an uneven bed on a large geographic basin.
    grid = Grid(20, 40, 0.5, 0.5, x0=0.0, y0=50.0, triangles=True)
    folder = ctx.folder(NAME, "lake")

    def bed(x, y):
        return -100.0 + 30.0 * np.sin(0.7 * x) * np.cos(0.5 * y)

    grid.write(folder + "/basin.mesh", bed, projection="LONG/LAT")
    initial = "    INITIAL_CONDITIONS {\n      type = 1\n      surface_elevation_constant = 0\n    }"
    steps = 10 if ctx.quick else 40
    seconds, substeps, _ = ctx.run(folder, template, {
        "DURATION": 600, "STEPS": steps, "INITIAL": initial, "ORDER": 2, "SOLVER": 4, "CFL": 0.45, "FLOOD_DRY": 0,
        "FORCING_OFF": ctx.forcing_off, "OUTPUTS": output_block([("result.vdsu", ["CURRENT_SPEED"], steps)])})
    speed, _, _, _ = read_item(folder + "/result.vdsu", "Current speed")
    rows.append(Row(NAME, "lake at rest, 50-70 degrees north, second order, %d sub-steps: largest speed (m/s)"
                    % substeps, "max", float(np.nanmax(speed)), TOL_SPEED, seconds,
                    grid.elements * substeps / seconds if seconds > 0 else 0.0))
    labels = [k for k in curves if k not in ("x", "exact")]
    ctx.curve(NAME, ["x"] + labels + ["exact"], [curves["x"]] + [curves[k] for k in labels] + [curves["exact"]],
              TITLE, "distance along the channel (m)", "depth (m)")
    return rows
