"""Shared pieces of the validation cases: structured meshes in the engine's text format, setup
files, engine runs, reading results and writing the plots.

A case module (validation/<case>/case.py) defines NAME, TITLE and run(ctx), which returns a
list of Row; ctx is the Context below.
"""

import math
import os
import re
import subprocess
import time

import numpy as np
import netCDF4

G = 9.81

# Sections that switch the default forcing off (the validation cases are frictionless and
# non-rotating unless they say otherwise).
FORCING_OFF = """    CORIOLIS { type = 0 }
    BED_RESISTANCE { type = 0 }
    EDDY_VISCOSITY { HORIZONTAL_EDDY_VISCOSITY { type = 0 } }"""


# INITIAL_CONDITIONS from the h, u, v per element that Context.initial_state writes.
INITIAL_FROM_FILE = """    INITIAL_CONDITIONS {
      type = 3
      file_name_2d = "initial.vdsu"
    }"""


class Row:
    """One line of the report: a quantity of a case, its error and tolerance."""

    def __init__(self, case, quantity, norm, error, tolerance, seconds=0.0, updates=0.0, below=True):
        self.case, self.quantity, self.norm = case, quantity, norm
        self.error, self.tolerance = float(error), float(tolerance)
        self.seconds, self.updates = seconds, updates
        # below: the error must stay below the tolerance; otherwise above it (e.g. an order).
        self.passed = (self.error <= self.tolerance) if below else (self.error >= self.tolerance)
        self.below = below
        if not math.isfinite(self.error):
            self.passed = False


class Grid:
    """A structured mesh of nx x ny cells of dx x dy with its lower left corner at (x0, y0):
    quadrilaterals, or each cell split in two triangles with the diagonals alternating with
    i + j (symmetric under the rectangle's mirrors for even nx, ny). Bed level z(x, y) at the
    nodes; every boundary node is land (code 1) unless `code(x, y)` says otherwise."""

    def __init__(self, nx, ny, dx, dy, x0=0.0, y0=0.0, triangles=False):
        self.nx, self.ny, self.dx, self.dy, self.x0, self.y0 = nx, ny, dx, dy, x0, y0
        self.triangles = triangles
        i, j = np.meshgrid(np.arange(nx + 1), np.arange(ny + 1))
        self.x = (x0 + dx * i).ravel().astype(float)
        self.y = (y0 + dy * j).ravel().astype(float)
        cells = []
        for jj in range(ny):
            for ii in range(nx):
                n1 = jj * (nx + 1) + ii + 1
                n2, n4 = n1 + 1, n1 + nx + 1
                n3 = n4 + 1
                if not triangles:
                    cells.append((n1, n2, n3, n4))
                elif (ii + jj) % 2 == 0:
                    cells += [(n1, n2, n3), (n1, n3, n4)]
                else:
                    cells += [(n1, n2, n4), (n2, n3, n4)]
        self.cells = cells
        xs = np.array([np.mean([self.x[n - 1] for n in c]) for c in cells])
        ys = np.array([np.mean([self.y[n - 1] for n in c]) for c in cells])
        self.xc, self.yc = xs, ys

    @property
    def elements(self):
        return len(self.cells)

    def write(self, path, z, code=None, projection="NON-UTM"):
        """Writes the mesh with bed levels z(x, y) (arrays accepted) to `path`."""
        zn = np.broadcast_to(np.asarray(z(self.x, self.y), dtype=float), self.x.shape)
        on_edge = ((self.x <= self.x0 + 1e-9) | (self.x >= self.x0 + self.nx * self.dx - 1e-9) |
                   (self.y <= self.y0 + 1e-9) | (self.y >= self.y0 + self.ny * self.dy - 1e-9))
        lines = ["100079 1000 %d %s" % (len(self.x), projection)]
        for k in range(len(self.x)):
            c = (code(self.x[k], self.y[k]) if code else 1) if on_edge[k] else 0
            lines.append("%d %.12g %.12g %.12g %d" % (k + 1, self.x[k], self.y[k], zn[k], c))
        width = 3 if self.triangles else 4
        lines.append("%d %d %d" % (len(self.cells), width, 21 if self.triangles else 25))
        for e, c in enumerate(self.cells):
            lines.append("%d %s" % (e + 1, " ".join(str(n) for n in c)))
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")


class Context:
    """What a case needs: the programs, its run folder and the plot folder."""

    def __init__(self, root, build, quick, plots, work=None):
        self.root, self.build, self.quick, self.plots, self.work = root, build, quick, plots, work
        self.tesselhd = os.path.join(build, "src", "tesselhd")
        self.vdstool = os.path.join(build, "src", "vdstool")
        self.plot = os.path.join(root, "scripts", "tavrin-plot")
        self.forcing_off = FORCING_OFF
        for exe in (self.tesselhd, self.vdstool):
            if not os.access(exe, os.X_OK):
                raise RuntimeError("%s is missing: build first (scripts/validate builds unless --no-build)" % exe)

    def folder(self, case, name):
        d = (os.path.join(self.work, case, name) if self.work
             else os.path.join(self.root, "validation", case, "run", name))
        os.makedirs(d, exist_ok=True)
        return d

    def setup(self, case, name):
        """The case's setup-file template (validation/<case>/<name>)."""
        with open(os.path.join(self.root, "validation", case, name)) as f:
            return f.read()

    def run(self, folder, setup_text, values):
        """Writes case.skf from the template with @KEY@ replaced, runs the engine there and
        returns (wall seconds, HD sub-steps, log text). A failed run raises RuntimeError."""
        text = setup_text
        if "@FORCING@" in text and "FORCING" not in values:
            values = dict(values, FORCING=self.forcing_off)
        for key, value in values.items():
            text = text.replace("@%s@" % key, str(value))
        left = re.findall(r"@[A-Z_]+@", text)
        if left:
            raise RuntimeError("template placeholders without values: " + ", ".join(sorted(set(left))))
        skf = os.path.join(folder, "case.skf")
        with open(skf, "w") as f:
            f.write(text)
        env = dict(os.environ)
        env.pop("TAVRIN_PROGRESS", None)
        t0 = time.monotonic()
        r = subprocess.run([self.tesselhd, skf], cwd=folder, capture_output=True, text=True, env=env)
        seconds = time.monotonic() - t0
        log_path = os.path.join(folder, "case.log")
        log = open(log_path).read() if os.path.exists(log_path) else ""
        if r.returncode != 0:
            raise RuntimeError("tesselhd exit code %d in %s\n%s%s\n%s" % (r.returncode, folder, r.stdout, r.stderr,
                                                                       log[-3000:]))
        m = re.search(r"Number of time steps\s*:\s*(\d+)", log)
        steps = int(m.group(1)) if m else 0
        return seconds, steps, log

    def initial_state(self, folder, grid, mesh_name, h, u, v, out="initial.vdsu"):
        """A .vdsu of h, u, v per element (INITIAL_CONDITIONS type 3) made by vdstool."""
        csv = os.path.join(folder, "initial.csv")
        with open(csv, "w") as f:
            f.write("element,Total water depth,U velocity,V velocity\n")
            for e in range(grid.elements):
                f.write("%d,%.12g,%.12g,%.12g\n" % (e + 1, h[e], u[e], v[e]))
        r = subprocess.run([self.vdstool, "from-csv", csv, os.path.join(folder, out), "--mesh",
                            os.path.join(folder, mesh_name), "--item", "Total water depth:100002",
                            "--item", "U velocity:100100", "--item", "V velocity:100101"],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("vdstool from-csv failed: %s%s" % (r.stdout, r.stderr))
        return out

    def curve(self, name, header, columns, title, xlabel, ylabel):
        """A validation plot from columns (first = x) through tavrin-plot csv; returns the file."""
        os.makedirs(self.plots, exist_ok=True)
        csv = os.path.join(self.plots, name + ".csv")
        with open(csv, "w") as f:
            f.write(",".join(header) + "\n")
            for row in zip(*columns):
                f.write(",".join("%.9g" % v for v in row) + "\n")
        png = os.path.join(self.plots, name + ".png")
        r = subprocess.run([self.plot, "csv", csv, png, "--title", title, "--xlabel", xlabel, "--ylabel", ylabel,
                            "--width", "7", "--height", "4"], capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("tavrin-plot failed: " + r.stderr)
        return png


def order_rows(case, label, sizes, errors, tolerance):
    """Rows of the observed order of convergence between successive resolutions."""
    rows = []
    for k in range(1, len(sizes)):
        observed = math.log(errors[k - 1] / errors[k]) / math.log(sizes[k] / sizes[k - 1])
        rows.append(Row(case, "%s: observed order %d -> %d cells" % (label, sizes[k - 1], sizes[k]), "order",
                        observed, tolerance, below=False))
    return rows


def profile_plot(ctx, case, title, labels, curves):
    """The depth profile of each scheme with the exact one (curves: x, exact and one per label)."""
    ctx.curve(case, ["x"] + labels + ["exact"], [curves["x"]] + [curves[l] for l in labels] + [curves["exact"]],
              title, "x (m)", "depth (m)")


def read_item(path, name, record=-1):
    """Values of the item named `name` at a record (default the last) of a result file, with
    delete values as NaN; and the element centres of a .vdsu (None for other kinds)."""
    nc = netCDF4.Dataset(path)
    try:
        var = None
        for v in nc.variables.values():
            if getattr(v, "long_name", None) == name and v.name.startswith("item_"):
                var = v
        if var is None:
            names = [getattr(v, "long_name", "") for v in nc.variables.values() if v.name.startswith("item_")]
            raise RuntimeError("%s has no item '%s' (items: %s)" % (path, name, ", ".join(names)))
        values = np.ma.filled(np.ma.asarray(var[record], dtype=float), np.nan)
        delete = float(getattr(nc, "vds_delete_value", 1e-35))
        values[np.abs(values - delete) <= 1e-6 * abs(delete)] = np.nan
        centres = None
        if "mesh_face_x" in nc.variables:
            centres = (np.asarray(nc.variables["mesh_face_x"][:], float), np.asarray(nc.variables["mesh_face_y"][:], float))
        steps = np.asarray(nc.variables["step"][:])
        return values, centres, int(steps[record]), float(nc.variables["time"][record])
    finally:
        nc.close()


def bump_bed(x):
    """Bed of the flows over a bump: z_b = 0.2 - 0.05 (x - 10)^2 for 8 < x < 12 m, 0 elsewhere."""
    x = np.asarray(x, float)
    return np.where((x > 8.0) & (x < 12.0), 0.2 - 0.05 * (x - 10.0) ** 2, 0.0)


def bernoulli_depth(q, head, z, supercritical):
    """The root h of h + q^2/(2 g h^2) = head - z on the chosen branch (bisection)."""
    hc = (q * q / G) ** (1.0 / 3.0)
    e = head - z
    lo, hi = (1e-6, hc) if supercritical else (hc, max(e, hc) + 1.0)
    f = lambda h: h + q * q / (2 * G * h * h) - e
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if (f(mid) > 0) == (f(lo) > 0):
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


def bump_inflow(q):
    """Upstream boundary (code 2) of the flows over a bump: the discharge q (m3/s over the
    boundary) with exact volume, ramped in over 20 s."""
    return """      CODE_2 {
        type = 7
        approach = 3
        constant_value = %s
        type_of_soft_start = 2
        soft_time_interval = 20.0
      }""" % q


def stoker_depth(hl, hr, x, t):
    """Exact depth of the wet-bed dam break (hl > hr > 0, dam at x = 0) at time t."""
    cl, cr = math.sqrt(G * hl), math.sqrt(G * hr)
    # Star depth from the shock relation: Newton on f(h) = 0.
    def f(h):
        c = math.sqrt(G * h)
        shock = (h - hr) * math.sqrt(0.5 * G * (h + hr) / (h * hr))
        return 2.0 * (c - cl) + shock
    h = 0.5 * (hl + hr)
    for _ in range(100):
        d = 1e-7 * h
        step = f(h) / ((f(h + d) - f(h - d)) / (2 * d))
        h -= step
        if abs(step) < 1e-14 * h:
            break
    hs = h
    us = 2.0 * (cl - math.sqrt(G * hs))
    cs = math.sqrt(G * hs)
    speed = hs * us / (hs - hr)
    xi = np.asarray(x, float) / t
    out = np.full(xi.shape, hr)
    out[xi <= speed] = hs
    fan = (xi > -cl) & (xi <= us - cs)
    out[fan] = (2.0 * cl - xi[fan]) ** 2 / (9.0 * G)
    out[xi <= -cl] = hl
    return out


def ritter_depth(h0, x, t):
    """Exact depth of the dry-bed dam break (dam at x = 0)."""
    c0 = math.sqrt(G * h0)
    xi = np.asarray(x, float) / t
    out = np.where(xi <= -c0, h0, (2.0 * c0 - xi) ** 2 / (9.0 * G))
    return np.where(xi >= 2.0 * c0, 0.0, out)


def output_block(files):
    """OUTPUTS section text for full-mesh results: files = [(name, items, frequency or None)]."""
    body = "    OUTPUTS {\n      number_of_outputs = %d\n" % len(files)
    for k, (name, items, freq) in enumerate(files, start=1):
        body += "      OUTPUT_%d {\n        include = 1\n        file_name = \"%s\"\n" % (k, name)
        if freq:
            body += "        time_step_frequency = %d\n" % freq
        body += "        PARAMETERS_2D {\n"
        for item in ("SURFACE_ELEVATION", "U_VELOCITY", "V_VELOCITY"):
            if item not in items:
                body += "          %s = 0\n" % item
        for item in items:
            body += "          %s = 1\n" % item
        body += "        }\n      }\n"
    return body + "    }\n"
