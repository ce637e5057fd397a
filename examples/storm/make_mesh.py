#!/usr/bin/python3
"""Writes lake.mesh for the storm example: a lake 30 km x 10 km in UTM zone 32 (south-west
corner at 480 000 m E, 6 000 000 m N, about 54.1 degrees north) in squares of 500 m. The bed lies
6 m below the datum over the western 20 km, rises to the datum at 27 km and on to 0.8 m above it
at the eastern shore: a marsh 3 km wide that a set-up of a few decimetres floods. Every side is a
shore (code 1).

Run with /usr/bin/python3 make_mesh.py.
"""

X0, Y0 = 480000.0, 6000000.0
DX = 500.0
NX, NY = 60, 20


def bed(x):
    """Bed level (m) at the distance x (m) from the western shore."""
    if x <= 20000.0:
        return -6.0
    if x <= 27000.0:
        return -6.0 + 6.0 * (x - 20000.0) / 7000.0
    return 0.8 * (x - 27000.0) / 3000.0


def node(i, j):
    return j * (NX + 1) + i + 1


with open("lake.mesh", "w") as f:
    f.write(f"100079 1000 {(NX + 1) * (NY + 1)} UTM-32\n")
    for j in range(NY + 1):
        for i in range(NX + 1):
            code = 1 if i in (0, NX) or j in (0, NY) else 0
            f.write(f"{node(i, j)} {X0 + i * DX:.1f} {Y0 + j * DX:.1f} {bed(i * DX):.4f} {code}\n")
    f.write(f"{NX * NY} 4 25\n")
    for j in range(NY):
        for i in range(NX):
            e = j * NX + i + 1
            f.write(f"{e} {node(i, j)} {node(i + 1, j)} {node(i + 1, j + 1)} {node(i, j + 1)}\n")
print(f"lake.mesh: {(NX + 1) * (NY + 1)} nodes, {NX * NY} elements")
