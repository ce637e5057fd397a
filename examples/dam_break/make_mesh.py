#!/usr/bin/python3
"""Writes dambreak.mesh and initial_level.csv for the dam-break example.

A flat dry valley 400 m x 200 m in squares of 4 m. A dam 8 m thick across the valley at
x = 96 .. 104 m has a breach 60 m wide in its middle (y = 70 .. 130 m); a building (a hole in
the mesh) stands at x = 200 .. 220 m, y = 88 .. 112 m, and a mound with its top 1.5 m above
the valley floor at (300 m, 60 m). Behind the dam the reservoir holds 2 m of water. The far
end (x = 400 m) is a free outflow, node code 2; every other boundary is a wall.

Run with /usr/bin/python3 make_mesh.py, then
  vdstool from-csv initial_level.csv initial_level.vdsu --mesh dambreak.mesh \
      --item "Surface elevation:100000:1000"
"""
import math

DX = 4.0
NX, NY = 100, 50
LX, LY = NX * DX, NY * DX


def solid(xc, yc):
    """True where the cell with centre (xc, yc) is not water: the dam and the building."""
    dam = 96.0 < xc < 104.0 and not (70.0 < yc < 130.0)
    building = 200.0 < xc < 220.0 and 88.0 < yc < 112.0
    return dam or building


def bed(x, y):
    """Bed level (m): the flat valley floor and the mound."""
    r = math.hypot(x - 300.0, y - 60.0)
    return 1.5 * math.exp(-(r / 18.0) ** 2)


cells = [(i, j) for j in range(NY) for i in range(NX)
         if not solid((i + 0.5) * DX, (j + 0.5) * DX)]
node_of = {}
for i, j in cells:
    for c in ((i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1)):
        node_of.setdefault(c, None)
corners = sorted(node_of, key=lambda c: (c[1], c[0]))
for n, c in enumerate(corners, start=1):
    node_of[c] = n

# Boundary faces: cell edges used by one cell only.
edge_count = {}
for i, j in cells:
    quad = [(i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1)]
    for a, b in zip(quad, quad[1:] + quad[:1]):
        key = frozenset((a, b))
        edge_count[key] = edge_count.get(key, 0) + 1
boundary = set()
for key, count in edge_count.items():
    if count == 1:
        boundary.update(key)

with open("dambreak.mesh", "w") as f:
    f.write(f"100079 1000 {len(corners)} NON-UTM\n")
    for c in corners:
        x, y = c[0] * DX, c[1] * DX
        code = 0
        if c in boundary:
            code = 2 if c[0] == NX else 1
        f.write(f"{node_of[c]} {x:g} {y:g} {bed(x, y):.4f} {code}\n")
    f.write(f"{len(cells)} 4 25\n")
    for e, (i, j) in enumerate(cells, start=1):
        quad = [(i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1)]
        f.write(f"{e} " + " ".join(str(node_of[c]) for c in quad) + "\n")

with open("initial_level.csv", "w") as f:
    f.write("element,Surface elevation\n")
    for e, (i, j) in enumerate(cells, start=1):
        f.write(f"{e},{2.0 if (i + 0.5) * DX < 100.0 else 0.0}\n")
print(f"dambreak.mesh: {len(corners)} nodes, {len(cells)} elements")
