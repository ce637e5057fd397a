#!/usr/bin/python3
"""Writes strait.mesh and tide.csv for the boundaries example.

A strait 10 km x 4 km in squares of 250 m, 8 m deep, with four open boundaries side by side:
node code 2 the western end (the sea with the tide gauge), 3 the eastern end (the sea beyond),
4 a river mouth 500 m wide in the northern shore (x = 4.75 .. 5.25 km) and 5 an inlet of 500 m
in the southern shore (x = 6.75 .. 7.25 km) that opens onto a lagoon; the rest of the shores is
land (code 1). The end nodes of each open stretch carry its code, so that its end faces belong
to it.

Run with /usr/bin/python3 make_mesh.py, then
  vdstool from-csv tide.csv tide.vds0 --start "2024-09-02 00:00:00" --item "Tide level:100003:1000"
"""
import math

DX = 250.0
NX, NY = 40, 16
DEPTH = 8.0


def node(i, j):
    return j * (NX + 1) + i + 1


def code(i, j):
    x = i * DX
    if i == 0:
        return 2
    if i == NX:
        return 3
    if j == NY and 4750.0 <= x <= 5250.0:
        return 4
    if j == 0 and 6750.0 <= x <= 7250.0:
        return 5
    if j in (0, NY):
        return 1
    return 0


with open("strait.mesh", "w") as f:
    f.write(f"100079 1000 {(NX + 1) * (NY + 1)} NON-UTM\n")
    for j in range(NY + 1):
        for i in range(NX + 1):
            f.write(f"{node(i, j)} {i * DX:g} {j * DX:g} {-DEPTH:g} {code(i, j)}\n")
    f.write(f"{NX * NY} 4 25\n")
    for j in range(NY):
        for i in range(NX):
            e = j * NX + i + 1
            f.write(f"{e} {node(i, j)} {node(i + 1, j)} {node(i + 1, j + 1)} {node(i, j + 1)}\n")

# The tide at the western end: a semi-diurnal wave of 0.8 m with a smaller quarter-diurnal
# overtide, every 10 minutes over 26 hours.
with open("tide.csv", "w") as f:
    f.write("# seconds since 2024-09-02 00:00:00, level (m)\ntime,Tide level\n")
    period = 44712.0
    for k in range(26 * 6 + 1):
        t = 600.0 * k
        w = 2.0 * math.pi / period
        level = 0.8 * math.sin(w * t) + 0.08 * math.sin(2.0 * w * t - 1.0)
        f.write(f"{t:g},{level:.4f}\n")
print(f"strait.mesh: {(NX + 1) * (NY + 1)} nodes, {NX * NY} elements; tide.csv")
