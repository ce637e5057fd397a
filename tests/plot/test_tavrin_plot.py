#!/usr/bin/python3
"""tavrin-plot on data files made by vdstool (and a line file written here): every command
writes an image of the size asked for, time axes show dates and map axes full eastings and
northings, and bad requests stop with exit code 1 and a message. Exit code 77 (skipped) where
matplotlib, numpy or netCDF4 is missing."""

import importlib.machinery
import importlib.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

try:
    import matplotlib  # noqa: F401
    import netCDF4
    import numpy as np
except ImportError:
    print("tavrin-plot test skipped: python3-matplotlib, python3-numpy or python3-netcdf4 missing")
    sys.exit(77)

SOURCE = os.environ["TAVRIN_SOURCE_DIR"]
VDSTOOL = os.environ["VDSTOOL_EXE"]
PLOT = os.path.join(SOURCE, "scripts", "tavrin-plot")
MESH = os.path.join(SOURCE, "examples", "meshes", "channel.2dm")  # 14 triangles and a quadrilateral


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", head[16:24])


def gif_size(path):
    with open(path, "rb") as f:
        head = f.read(10)
    assert head[:6] in (b"GIF87a", b"GIF89a"), "not a GIF"
    return struct.unpack("<HH", head[6:10])


class TavrinPlot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tavrin-plot-")
        d = cls.dir
        # A map with a depth and a level on the 15 elements; elements 1 and 2 are dry.
        with open(os.path.join(d, "map.csv"), "w") as f:
            f.write("element,Total water depth,Surface elevation\n")
            for e in range(1, 16):
                f.write("%d,%g,%g\n" % (e, 0.0 if e <= 2 else 0.1 * e, 1.0 + 0.01 * e))
        cls.run_ok([VDSTOOL, "from-csv", os.path.join(d, "map.csv"), os.path.join(d, "map.vdsu"), "--mesh", MESH,
                    "--item", "Total water depth:100002", "--item", "Surface elevation:100000"])
        with open(os.path.join(d, "points.csv"), "w") as f:
            f.write("time,P1: Level,P2: Level\n")
            for k in range(6):
                f.write("%d,%g,%g\n" % (60 * k, 0.1 * k, 1.0 - 0.1 * k))
        cls.run_ok([VDSTOOL, "from-csv", os.path.join(d, "points.csv"), os.path.join(d, "points.vds0"), "--start",
                    "2020-01-01 00:00:00", "--item", "P1: Level:100003", "--item", "P2: Level:100003"])
        # A line file in the documented layout: x axis, two records.
        nc = netCDF4.Dataset(os.path.join(d, "line.vds1"), "w", format="NETCDF3_64BIT_DATA")
        nc.vds_kind = "vds1"
        nc.createDimension("time", None)
        nc.createDimension("x", 11)
        nc.createVariable("time", "f8", ("time",))[:] = [0.0, 60.0]
        nc.createVariable("step", "i4", ("time",))[:] = [0, 1]
        nc.createVariable("x", "f8", ("x",))[:] = np.arange(11) * 10.0
        v = nc.createVariable("item_1", "f4", ("time", "x"))
        v.long_name = "Surface elevation"
        v.units = "m"
        v.vds_item_number = 1
        v[:] = np.vstack([np.linspace(0, 1, 11), np.linspace(1, 0, 11)])
        nc.close()
        # Two quadrilaterals in UTM coordinates, where matplotlib would put an offset on the axes.
        with open(os.path.join(d, "utm.mesh"), "w") as f:
            f.write("6 UTM-32\n")
            for k, (x, y) in enumerate([(0, 0), (100, 0), (200, 0), (0, 100), (100, 100), (200, 100)]):
                f.write("%d %d %d -5 1\n" % (k + 1, 500000 + x, 6200000 + y))
            f.write("2 4 25\n1 1 2 5 4\n2 2 3 6 5\n")
        with open(os.path.join(d, "utm.csv"), "w") as f:
            f.write("element,Total water depth\n1,1\n2,2\n")
        cls.run_ok([VDSTOOL, "from-csv", os.path.join(d, "utm.csv"), os.path.join(d, "utm.vdsu"), "--mesh",
                    os.path.join(d, "utm.mesh"), "--item", "Total water depth:100002"])
        with open(os.path.join(d, "profile.csv"), "w") as f:
            f.write("x,computed,exact\n0,1,1\n1,0.9,0.95\n2,0.5,0.5\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @staticmethod
    def run_ok(cmd):
        r = subprocess.run(cmd, capture_output=True, text=True)
        assert r.returncode == 0, "%s failed: %s%s" % (cmd, r.stdout, r.stderr)
        return r

    def plot(self, *args):
        return subprocess.run([sys.executable, PLOT] + list(args), capture_output=True, text=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_every_command_writes_an_image_of_the_size_asked_for(self):
        cases = [
            ("map", self.path("map.vdsu"), self.path("map.png"), "--item", "2", "--mask", "Total water depth"),
            ("series", self.path("points.vds0"), self.path("series.png")),
            ("profile", self.path("line.vds1"), self.path("profile.png"), "--step", "0", "--step", "last"),
            ("csv", self.path("profile.csv"), self.path("csv.png"), "--title", "dam break"),
            ("animate", self.path("map.vdsu"), self.path("anim.gif")),
        ]
        for case in cases:
            r = self.plot(*case, "--width", "6", "--height", "4", "--dpi", "50")
            self.assertEqual(r.returncode, 0, r.stderr)
            size = gif_size(case[2]) if case[0] == "animate" else png_size(case[2])
            self.assertEqual(size, (300, 200), case[0])
            self.assertGreater(os.path.getsize(case[2]), 1000, case[0])

    def test_dates_on_time_axes_and_full_coordinates_on_maps(self):
        # The figures as drawn, caught before they are saved.
        loader = importlib.machinery.SourceFileLoader("tavrin_plot", PLOT)
        module = importlib.util.module_from_spec(importlib.util.spec_from_loader("tavrin_plot", loader))
        loader.exec_module(module)
        figures = []
        module.save = lambda plt, fig, out, dpi: figures.append(fig)
        module.main(["series", self.path("points.vds0"), self.path("s.png")])
        module.main(["map", self.path("utm.vdsu"), self.path("m.png")])
        series, drawn = figures
        for fig in figures:
            fig.canvas.draw()
        ax = series.axes[0]
        labels = [t.get_text() for t in ax.get_xticklabels()]
        # 2020-01-01 00:00 .. 00:05: clock times on the ticks, the date beside them.
        self.assertTrue(any(":" in t for t in labels), labels)
        self.assertIn("2020", ax.xaxis.get_major_formatter().get_offset() + " ".join(labels))
        ax = drawn.axes[0]
        for axis, low in ((ax.xaxis, 500000), (ax.yaxis, 6200000)):
            self.assertEqual(axis.get_major_formatter().get_offset(), "")
            values = [float(t.get_text().replace("\u2212", "-")) for t in axis.get_ticklabels() if t.get_text()]
            self.assertTrue(values and all(v >= low for v in values), values)
        self.assertIn("2000-01-01 00:00:00", ax.get_title())

    def test_bad_requests_stop_with_a_message(self):
        cases = [
            (("map", self.path("points.vds0"), self.path("x.png")), "is a vds0 file"),
            (("map", self.path("map.vdsu"), self.path("x.png"), "--item", "9"), "has no item 9"),
            (("map", self.path("map.vdsu"), self.path("x.png"), "--item", "velocity"), "has no item named"),
            (("map", self.path("map.vdsu"), self.path("x.png"), "--step", "7"), "has no time step 7"),
            (("map", self.path("missing.vdsu"), self.path("x.png")), "no such file"),
            (("animate", self.path("map.vdsu"), self.path("x.avi")), "as .gif or .mp4"),
            (("series", self.path("points.vds0"), self.path("x.png"), "--dpi", "0"), "must be positive"),
            (("csv", self.path("profile.csv"), self.path("x.png"), "--column", "y"), "has no column 'y'"),
        ]
        for args, message in cases:
            r = self.plot(*args)
            self.assertEqual(r.returncode, 1, args)
            self.assertIn(message, r.stderr, args)
            self.assertFalse(os.path.exists(self.path("x.png")))

    def test_help_of_every_command(self):
        for command in ("map", "animate", "series", "profile", "csv"):
            r = self.plot(command, "--help")
            self.assertEqual(r.returncode, 0)
            self.assertIn("usage: tavrin-plot " + command, r.stdout)


if __name__ == "__main__":
    unittest.main()
