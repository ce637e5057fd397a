#!/usr/bin/python3
"""Error against CPU time: the wet dam break (1 m against 0.1 m, dam in the middle of a channel
1000 m long, t = 60 s) on rectangular-cross triangle meshes (every square cut into four by both
diagonals), first order, second order in space with one stage, and second order in space and
time, at three resolutions. Prints per run the triangles, the relative L1 of the depth against
the exact solution, the engine's CPU time (user + system of the child process) and the wall
time.

  bench/accuracy_cost.py [--rows R] [--two-stages] [CELLS ...]
      CELLS: squares along the channel (default 100 200 400); R: squares across (default 4; the
      flow is one-dimensional, so more squares across give the same error on more triangles,
      for comparisons at a given triangle count); --two-stages: that scheme only

The engine must be built (build/src/tesselhd, build/src/vdstool); runs go to a temporary
folder."""

import os
import resource
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "validation"))

import numpy as np  # noqa: E402

from common import INITIAL_FROM_FILE, Context, output_block, read_item, stoker_depth  # noqa: E402

LENGTH, DAM, HL, HR, T, ROWS = 1000.0, 500.0, 1.0, 0.1, 60.0, 4
SCHEMES = [("first order", 1, 1), ("second order, one stage", 2, 1), ("second order, two stages", 2, 2)]


class CrossGrid:
    """nx x ny squares of side dx, each cut into four triangles at its centre; flat bed 1 m
    below the datum, every boundary node land."""

    def __init__(self, nx, ny, dx):
        self.x, self.y, cells = [], [], []
        corner = lambda i, j: j * (nx + 1) + i + 1
        for j in range(ny + 1):
            for i in range(nx + 1):
                self.x.append(i * dx)
                self.y.append(j * dx)
        for j in range(ny):
            for i in range(nx):
                self.x.append((i + 0.5) * dx)
                self.y.append((j + 0.5) * dx)
                c = len(self.x)
                a, b, d, e = corner(i, j), corner(i + 1, j), corner(i + 1, j + 1), corner(i, j + 1)
                cells += [(a, b, c), (b, d, c), (d, e, c), (e, a, c)]
        self.cells = cells
        self.xc = np.array([np.mean([self.x[n - 1] for n in c]) for c in cells])
        self.nx, self.ny, self.dx = nx, ny, dx

    @property
    def elements(self):
        return len(self.cells)

    def write(self, path):
        lines = ["100079 1000 %d NON-UTM" % len(self.x)]
        w, h = self.nx * self.dx, self.ny * self.dx
        for k, (x, y) in enumerate(zip(self.x, self.y)):
            edge = x <= 1e-9 or y <= 1e-9 or x >= w - 1e-9 or y >= h - 1e-9
            lines.append("%d %.12g %.12g -1 %d" % (k + 1, x, y, 1 if edge else 0))
        lines.append("%d 3 21" % len(self.cells))
        lines += ["%d %d %d %d" % (e + 1, *c) for e, c in enumerate(self.cells)]
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")


def main(argv):
    rows, schemes = ROWS, SCHEMES
    if "--two-stages" in argv:
        argv = [a for a in argv if a != "--two-stages"]
        schemes = SCHEMES[2:]
    if "--rows" in argv:
        k = argv.index("--rows")
        rows = int(argv[k + 1])
        argv = argv[:k] + argv[k + 2:]
    sizes = [int(a) for a in argv] or [100, 200, 400]
    work = tempfile.mkdtemp(prefix="accuracy_cost_")
    ctx = Context(ROOT, os.path.join(ROOT, "build"), True, os.path.join(work, "plots"), work=work)
    template = ctx.setup("stoker", "case.skf")
    print("%-28s %8s %10s %10s %9s" % ("scheme", "triangles", "L1 of h", "CPU s", "wall s"))
    for name, space, stages in schemes:
        for n in sizes:
            grid = CrossGrid(n, rows, LENGTH / n)
            folder = ctx.folder("accuracy_cost", "%s_%d_%d" % (space, stages, n))
            grid.write(folder + "/basin.mesh")
            h0 = np.where(grid.xc < DAM, HL, HR)
            zero = np.zeros(grid.elements)
            ctx.initial_state(folder, grid, "basin.mesh", h0, zero, zero)
            text = template.replace("scheme_of_time_integration = @ORDER@",
                                    "scheme_of_time_integration = %d" % stages)
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            t0 = time.monotonic()
            ctx.run(folder, text, {"DURATION": T, "STEPS": 1, "INITIAL": INITIAL_FROM_FILE, "ORDER": space,
                                   "SOLVER": 1, "CFL": 0.8, "FLOOD_DRY": 0, "FORCING_OFF": ctx.forcing_off,
                                   "OUTPUTS": output_block([("result.vdsu", ["TOTAL_WATER_DEPTH"], None)])})
            wall = time.monotonic() - t0
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
            h, (xc, _), _, t = read_item(folder + "/result.vdsu", "Total water depth")
            exact = stoker_depth(HL, HR, xc - DAM, t)
            err = float(np.sum(np.abs(h - exact)) / np.sum(exact))
            print("%-28s %8d %10.3e %10.2f %9.2f" % (name, grid.elements, err, cpu, wall), flush=True)
    subprocess.run(["rm", "-rf", work], check=False)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
