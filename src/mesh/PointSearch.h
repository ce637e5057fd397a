// Nearest-point search over scattered 2-D points (map values given at points, element centroids
// of a source mesh). The points are sorted into a uniform grid of square cells, about two
// points per cell over their bounding box; a query searches rings of cells around the query
// point until no closer point can lie outside the rings searched.
//
// Built once, read-only afterwards: queries may run from several threads at once. Indices are
// 0-based positions in the arrays given to the build.
#pragma once

#include <cstdint>
#include <vector>

struct PointSearch2D {
  double x0 = 0.0, y0 = 0.0;   // lower left corner of the cell grid
  double cellSize = 1.0;
  std::int32_t nx = 0, ny = 0; // cells along x and y
  std::vector<std::int64_t> cellStart;  // [nx * ny + 1]: points of cell c at order[cellStart[c] ..)
  std::vector<std::int64_t> order;      // point indices sorted by cell
  std::vector<double> x, y;             // copies of the points
};

// Builds the search over points (x[i], y[i]), i < n. Non-finite points are left out (never
// found).
void BuildPointSearch2D(PointSearch2D& search, std::int64_t n, const double* x, const double* y);

// Index of the point nearest to (px, py); -1 when there are no points. Of equally near points
// the lowest index wins.
std::int64_t FindNearestPoint2D(const PointSearch2D& search, double px, double py);

// The k nearest points (all of them when there are fewer), nearest first (ties: lower index
// first), into index[0 .. r) and their squared distances into dist2[0 .. r); returns r.
int FindNearestPoints2D(const PointSearch2D& search, double px, double py, int k,
                        std::int64_t* index, double* dist2);
