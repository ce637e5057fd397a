#!/usr/bin/python3
"""Writes bay.mesh and tide.csv for the outputs example.

A tidal bay 3 km x 1.5 km in triangles (squares of 150 m, each cut along its south-west to
north-east diagonal). The bed lies 5 m below the datum at the mouth (x = 0, node code 2) and
rises to 1.2 m above it at the head (x = 3 km), so tidal flats flood and dry at the head; a
channel along the middle keeps the upper bay wet longer. The other sides are land (code 1).

Run with /usr/bin/python3 make_mesh.py, then
  vdstool from-csv tide.csv tide.vds0 --start "2024-04-08 00:00:00" --item "Tide level:100003:1000"
"""
import math

DX = 150.0
NX, NY = 20, 10
LX, LY = NX * DX, NY * DX


def bed(x, y):
    """Bed level (m): a slope from the mouth to the head with a channel along the middle."""
    slope = -5.0 + 6.2 * x / LX
    channel = -1.5 * math.exp(-((y - LY / 2) / 250.0) ** 2) * (1.0 - x / LX)
    return slope + channel


def node(i, j):
    return j * (NX + 1) + i + 1


with open("bay.mesh", "w") as f:
    f.write(f"100079 1000 {(NX + 1) * (NY + 1)} NON-UTM\n")
    for j in range(NY + 1):
        for i in range(NX + 1):
            code = 2 if i == 0 else (1 if i == NX or j in (0, NY) else 0)
            x, y = i * DX, j * DX
            f.write(f"{node(i, j)} {x:g} {y:g} {bed(x, y):.4f} {code}\n")
    f.write(f"{2 * NX * NY} 3 21\n")
    e = 0
    for j in range(NY):
        for i in range(NX):
            sw, se, ne, nw = node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)
            e += 1
            f.write(f"{e} {sw} {se} {ne}\n")
            e += 1
            f.write(f"{e} {sw} {ne} {nw}\n")

with open("tide.csv", "w") as f:
    f.write("# seconds since 2024-04-08 00:00:00, level (m): 1.5 m semi-diurnal tide\n")
    f.write("time,Tide level\n")
    for k in range(14 * 4 + 1):
        t = 900.0 * k
        f.write(f"{t:g},{1.5 * math.sin(2.0 * math.pi * t / 44712.0):.4f}\n")
print(f"bay.mesh: {(NX + 1) * (NY + 1)} nodes, {2 * NX * NY} triangles; tide.csv")
