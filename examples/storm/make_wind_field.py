#!/usr/bin/python3
"""Writes depression.vds2 for the storm example: air pressure and wind of a depression that
passes north of the lake, on a grid of 2.5 km over the lake every hour of 2024-10-14.

The centre runs eastwards along y = 6 065 000 m (UTM zone 32) at 10 m/s and passes north of the
middle of the lake at 12:00. Pressure: 1013 hPa less 25 hPa exp(-(r/150 km)^2). Wind: counter-
clockwise round the centre, 24 m/s at 60 km from it, less inside (linear) and outside
((60 km / r)^0.6), turned 20 degrees in towards the centre as surface winds are.

The file follows the grid layout of docs/file-formats.md ("Data files"): classic NetCDF (CDF-5),
an equidistant calendar time axis, items 1 pressure (hPa), 2 and 3 the wind's east and north
components (m/s) on the (y, x) axis. vdstool makes time series and one-step maps only; a field
that varies in time is written here with the netCDF4 module. Check it with
  vdstool info depression.vds2
Run with /usr/bin/python3 make_wind_field.py.
"""
import math

import netCDF4
import numpy as np

X0, Y0, STEP = 470000.0, 5990000.0, 2500.0     # centre of the first cell, spacing (m)
NX, NY = 25, 13                                 # 470 .. 530 km E, 5990 .. 6020 km N
HOURS = 25
P_NEUTRAL, P_DROP, P_RADIUS = 1013.0, 25.0, 150000.0
V_MAX, R_MAX, INFLOW = 24.0, 60000.0, math.radians(20.0)
TRACK_Y, SPEED, X_NOON = 6065000.0, 10.0, 495000.0


def fields(t):
    """Pressure (hPa), wind east and north (m/s) on the grid at t seconds after midnight."""
    xc = X_NOON + SPEED * (t - 43200.0)
    x = X0 + STEP * np.arange(NX)
    y = Y0 + STEP * np.arange(NY)
    gx, gy = np.meshgrid(x, y)               # (y, x), x fastest
    dx, dy = gx - xc, gy - TRACK_Y
    r = np.hypot(dx, dy)
    p = P_NEUTRAL - P_DROP * np.exp(-(r / P_RADIUS) ** 2)
    v = np.where(r < R_MAX, V_MAX * r / R_MAX, V_MAX * (R_MAX / np.maximum(r, 1.0)) ** 0.6)
    # Counter-clockwise tangent (-dy, dx)/r, turned by the inflow angle towards the centre.
    tx, ty = -dy / r, dx / r
    c, s = math.cos(INFLOW), math.sin(INFLOW)
    u = v * (c * tx - s * dx / r)
    w = v * (c * ty - s * dy / r)
    return p, u, w


ITEMS = [("Air pressure", 100304, 1901, "hPa"),
         ("Wind U velocity", 100300, 2000, "m s-1"),
         ("Wind V velocity", 100301, 2000, "m s-1")]

with netCDF4.Dataset("depression.vds2", "w", format="NETCDF3_64BIT_DATA") as d:
    d.setncattr("Conventions", "CF-1.8")
    d.setncattr("title", "Depression passing north of the lake")
    d.setncattr("creator", "make_wind_field.py")
    d.setncattr("source", "make_wind_field.py")
    d.setncattr("vds_kind", "vds2")
    d.setncattr("vds_file_kind", np.int32(1))
    d.setncattr("vds_data_type", np.int32(0))
    d.setncattr("vds_delete_value", np.float32(1e-35))
    d.setncattr("vds_projection", "UTM-32")
    d.setncattr("vds_origin", np.array([0.0, 0.0]))
    d.setncattr("vds_orientation", 0.0)
    d.setncattr("TV2_Misc", np.array([], dtype=np.float32))
    d.createDimension("time", None)
    d.createDimension("x", NX)
    d.createDimension("y", NY)
    time = d.createVariable("time", "f8", ("time",))
    time.setncatts({"standard_name": "time", "long_name": "time",
                    "units": "seconds since 2024-10-14 00:00:00", "axis": "T",
                    "vds_time_axis_kind": np.int32(3), "vds_time_step": 3600.0,
                    "vds_time_start_offset": 0.0, "vds_time_unit": "second",
                    "calendar": "standard"})
    step = d.createVariable("step", "i4", ("time",))
    step.setncatts({"long_name": "time step number"})
    xv = d.createVariable("x", "f8", ("x",))
    xv.setncatts({"axis": "X", "units": "m"})
    yv = d.createVariable("y", "f8", ("y",))
    yv.setncatts({"axis": "Y", "units": "m"})
    xv[:] = X0 + STEP * np.arange(NX)
    yv[:] = Y0 + STEP * np.arange(NY)
    items = []
    for k, (name, code, unit, udunits) in enumerate(ITEMS, start=1):
        v = d.createVariable("item_%d" % k, "f4", ("time", "y", "x"), fill_value=np.float32(1e-35))
        v.setncatts({"long_name": name, "vds_item_number": np.int32(k),
                     "vds_item_type": np.int32(code), "vds_unit": np.int32(unit),
                     "vds_item_type_name": name, "units": udunits,
                     "vds_value_type": np.int32(0), "vds_axis_dimension": np.int32(2),
                     "vds_axis_origin": np.array([X0, Y0, 0.0]),
                     "vds_axis_step": np.array([STEP, STEP, 1.0]),
                     "vds_axis_unit": np.int32(1000)})
        items.append(v)
    for n in range(HOURS):
        t = 3600.0 * n
        time[n] = t
        step[n] = n
        for v, values in zip(items, fields(t)):
            v[n, :, :] = values.astype(np.float32)
print("depression.vds2: %d x %d points, %d hourly steps" % (NX, NY, HOURS))
