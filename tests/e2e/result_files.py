#!/usr/bin/python3
"""Result files as other programs see them, on a short run of a mixed triangle/quadrilateral
mesh in UTM zone 32:

  metadata  the CF/UGRID attributes and the coordinate reference system (netCDF4; GDAL's own
            reading of the grid where python3-gdal is installed)
  vtk       vdstool vtk: the .vtu series read back by VTK's own reader, values unchanged

Usage: result_files.py metadata|vtk. Exit code 77 (skipped) where the Python module the part
needs (netCDF4, vtk) is missing."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

PART = sys.argv.pop(1) if len(sys.argv) > 1 else "metadata"
try:
    import netCDF4
    import numpy as np
    if PART == "vtk":
        import vtk
        from vtk.util.numpy_support import vtk_to_numpy
except ImportError as err:
    print("result-file test (%s) skipped: %s" % (PART, err))
    sys.exit(77)

TESSELHD = os.environ["TESSELHD_EXE"]
VDSTOOL = os.environ["VDSTOOL_EXE"]
X0, Y0 = 500000.0, 6200000.0  # UTM zone 32 north, metres


def mesh_text():
    """4 x 2 cells of 100 m; the last column split into triangles. Bed 2 m below the datum,
    deeper towards the east."""
    nodes = []
    for j in range(3):
        for i in range(5):
            code = 1 if i in (0, 4) or j in (0, 2) else 0
            nodes.append("%d %g %g %g %d" % (1 + i + 5 * j, X0 + 100 * i, Y0 + 100 * j, -2 - 0.25 * i, code))
    elements = []
    for j in range(2):
        for i in range(4):
            n = 1 + i + 5 * j
            if i < 3:
                elements.append("%d %d %d %d" % (n, n + 1, n + 6, n + 5))
            else:
                elements.append("%d %d %d 0" % (n, n + 1, n + 6))
                elements.append("%d %d %d 0" % (n, n + 6, n + 5))
    lines = ["15 UTM-32"] + nodes + ["%d 4 25" % len(elements)]
    lines += ["%d %s" % (k + 1, e) for k, e in enumerate(elements)]
    return "\n".join(lines) + "\n"


SETUP = """TesselHD {
  TIME { start_time = 2021, 6, 1, 12, 0, 0
    time_step_interval = 10
    number_of_time_steps = 2 }
  MODULE_SELECTION { }
  DOMAIN { file_name = "bay.mesh" }
  HYDRODYNAMIC_MODULE { mode = 2
    CORIOLIS { type = 0 }
    INITIAL_CONDITIONS { type = 1
      surface_elevation_constant = 0.1
      u_velocity_constant = 0.2 }
    OUTPUTS { number_of_outputs = 2
      OUTPUT_1 { include = 1
        file_name = "area.vdsu"
        PARAMETERS_2D { TOTAL_WATER_DEPTH = 1 } }
      OUTPUT_2 { include = 1
        file_name = "grid.vds2"
        interpolation_type = 2
        AREA { x_origo = 500050
          x_ds = 100
          x_npoints = 4
          y_origo = 6200050
          y_ds = 100
          y_npoints = 2 } } }
  }
}
"""


class ResultFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tavrin-results-")
        with open(cls.path("bay.mesh"), "w") as f:
            f.write(mesh_text())
        with open(cls.path("bay.skf"), "w") as f:
            f.write(SETUP)
        r = subprocess.run([TESSELHD, cls.path("bay.skf")], capture_output=True, text=True, cwd=cls.dir)
        log = open(cls.path("bay.log")).read() if os.path.exists(cls.path("bay.log")) else ""
        assert r.returncode == 0, r.stdout + r.stderr + log

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    def items(self, ds):
        return {ds[v].long_name: ds[v] for v in ds.variables if v.startswith("item_")}


class Metadata(ResultFiles):
    def test_mesh_topology_crs_and_names(self):
        with netCDF4.Dataset(self.path("area.vdsu")) as ds:
            self.assertEqual(ds.Conventions, "CF-1.8 UGRID-1.0")
            m = ds["mesh"]
            self.assertEqual((m.cf_role, m.topology_dimension), ("mesh_topology", 2))
            self.assertEqual(m.node_coordinates, "mesh_node_x mesh_node_y")
            c = ds[m.face_node_connectivity]
            self.assertEqual((c.start_index, c.shape), (1, (10, 4)))
            self.assertEqual(list(np.ma.filled(c[3], -1)), [4, 5, 10, -1])  # the first triangle
            crs = ds["crs"]
            self.assertEqual(crs.epsg, 32632)
            self.assertEqual(crs.EPSG_code, "EPSG:32632")
            self.assertEqual(crs.grid_mapping_name, "transverse_mercator")
            self.assertEqual(crs.longitude_of_central_meridian, 9.0)
            self.assertEqual(crs.false_easting, 500000.0)
            self.assertIn("UTM zone 32N", crs.crs_wkt)
            self.assertIn("32632", crs.spatial_ref)
            for v in ("mesh_node_x", "mesh_node_y", "mesh_face_x", "mesh_face_y"):
                self.assertEqual(ds[v].grid_mapping, "crs", v)
            self.assertEqual(ds["mesh_node_x"].standard_name, "projection_x_coordinate")
            items = self.items(ds)
            expected = {"Surface elevation": "sea_surface_height_above_geoid",
                        "Total water depth": "sea_floor_depth_below_sea_surface",
                        "U velocity": "sea_water_x_velocity", "V velocity": "sea_water_y_velocity"}
            self.assertEqual(set(items), set(expected))
            for name, standard in expected.items():
                v = items[name]
                self.assertEqual((v.standard_name, v.grid_mapping, v.mesh, v.location), (standard, "crs", "mesh", "face"))
            self.assertEqual(items["U velocity"].units, "m s-1")
            self.assertEqual(list(ds["step"][:]), [0, 1, 2])
            self.assertEqual(ds["time"].units, "seconds since 2021-06-01 12:00:00")

    def test_grid_in_map_coordinates(self):
        with netCDF4.Dataset(self.path("grid.vds2")) as ds:
            x, y = ds["x"], ds["y"]
            self.assertEqual((x.standard_name, y.standard_name), ("projection_x_coordinate", "projection_y_coordinate"))
            self.assertEqual((x.grid_mapping, y.units), ("crs", "m"))
            self.assertEqual(list(x[:]), [X0 + 50, X0 + 150, X0 + 250, X0 + 350])
            self.assertEqual(list(y[:]), [Y0 + 50, Y0 + 150])
            level = self.items(ds)["Surface elevation"]
            self.assertEqual((level.grid_mapping, level.dimensions), ("crs", ("time", "y", "x")))
            self.assertEqual(ds["crs"].epsg, 32632)

    def test_gdal_finds_the_grid_and_its_crs(self):
        try:
            from osgeo import gdal
        except ImportError:
            self.skipTest("python3-gdal is not installed")
        gdal.UseExceptions()
        name = self.items(netCDF4.Dataset(self.path("grid.vds2")))["Surface elevation"].name
        g = gdal.Open('NETCDF:"%s":%s' % (self.path("grid.vds2"), name))
        self.assertEqual((g.RasterXSize, g.RasterYSize, g.RasterCount), (4, 2, 3))
        srs = g.GetSpatialRef()
        self.assertIsNotNone(srs)
        self.assertEqual(srs.GetAuthorityCode(None), "32632")
        ox, dx, _, oy, _, dy = g.GetGeoTransform()
        self.assertAlmostEqual(ox, X0)
        self.assertAlmostEqual(dx, 100.0)
        self.assertAlmostEqual(oy + 2 * dy, Y0, delta=1e-6)  # north-up: the top edge is 200 m north


class VtkExport(ResultFiles):
    def test_series_reads_back_in_vtk(self):
        out = self.path("vtk")
        r = subprocess.run([VDSTOOL, "vtk", self.path("area.vdsu"), out], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("3 steps", r.stdout)
        with netCDF4.Dataset(self.path("area.vdsu")) as ds:
            times = list(ds["time"][:])
            x, y, z = (np.asarray(ds[v][:]) for v in ("mesh_node_x", "mesh_node_y", "mesh_node_z"))
            items = {n: np.ma.filled(v[:], np.nan) for n, v in self.items(ds).items()}
        pvd = ET.parse(os.path.join(out, "area.pvd")).getroot()
        sets = pvd.find("Collection").findall("DataSet")
        self.assertEqual([float(d.get("timestep")) for d in sets], times)
        self.assertEqual([d.get("file") for d in sets], ["area_0.vtu", "area_1.vtu", "area_2.vtu"])
        for k, d in enumerate(sets):
            reader = vtk.vtkXMLUnstructuredGridReader()
            reader.SetFileName(os.path.join(out, d.get("file")))
            reader.Update()
            grid = reader.GetOutput()
            self.assertEqual((grid.GetNumberOfPoints(), grid.GetNumberOfCells()), (15, 10))
            types = [grid.GetCellType(c) for c in range(10)]
            self.assertEqual(types.count(vtk.VTK_QUAD), 6)
            self.assertEqual(types.count(vtk.VTK_TRIANGLE), 4)
            self.assertEqual(list(grid.GetCell(3).GetPointIds().GetId(i) for i in range(3)), [3, 4, 9])
            points = vtk_to_numpy(grid.GetPoints().GetData())
            np.testing.assert_array_equal(points[:, 0], x)
            np.testing.assert_array_equal(points[:, 1], y)
            np.testing.assert_array_equal(vtk_to_numpy(grid.GetPointData().GetArray("Bed level")), z.astype(np.float32))
            self.assertEqual(z[4], -3.0)  # the bed of the mesh, to the east 1 m deeper
            for name, values in items.items():
                array = grid.GetCellData().GetArray(name)
                self.assertIsNotNone(array, name)
                np.testing.assert_array_equal(vtk_to_numpy(array), values[k].astype(np.float32), name)
            self.assertEqual(vtk_to_numpy(grid.GetFieldData().GetArray("TimeValue"))[0], times[k])

    def test_refusals(self):
        cases = [([self.path("grid.vds2"), self.path("v2")], "not a flexible-mesh file"),
                 ([self.path("area.vdsu"), self.path("v3"), "--item", "Speed"], "no item named"),
                 ([self.path("area.vdsu")], "expected a flexible-mesh file and an output folder")]
        for args, message in cases:
            r = subprocess.run([VDSTOOL, "vtk"] + args, capture_output=True, text=True)
            self.assertEqual(r.returncode, 1, args)
            self.assertIn(message, r.stderr, args)
        self.assertFalse(os.path.exists(self.path("v2")) or os.path.exists(self.path("v3")))


if __name__ == "__main__":
    suite = unittest.TestLoader().loadTestsFromTestCase(Metadata if PART == "metadata" else VtkExport)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
