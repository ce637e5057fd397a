#include "mesh/PointSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Upper bound of the cell count aimed at (about two points per cell); keeps the grid's memory
// proportional to the number of points and its indices well inside 32 bits.
constexpr std::int64_t kMaxTargetCells = std::int64_t{1} << 28;

std::int64_t Clamp(double t, std::int64_t n) {
  if (!(t >= 0.0)) return 0;
  if (t >= static_cast<double>(n - 1)) return n - 1;
  return static_cast<std::int64_t>(t);
}

// (d, i) orders before (bestD, bestI): nearer, or as near with a lower index.
bool Before(double d, std::int64_t i, double bestD, std::int64_t bestI) {
  return d < bestD || (d == bestD && i < bestI);
}

// Squared distance from (px, py) to the rectangle [x0, x1] x [y0, y1].
double DistanceToBox2(double px, double py, double x0, double x1, double y0, double y1) {
  const double dx = px < x0 ? x0 - px : (px > x1 ? px - x1 : 0.0);
  const double dy = py < y0 ? y0 - py : (py > y1 ? py - y1 : 0.0);
  return dx * dx + dy * dy;
}

// The k best so far, kept sorted in the caller's arrays.
struct Best {
  int k;
  int count = 0;
  std::int64_t* index;
  double* dist2;

  double Worst() const {
    return count < k ? std::numeric_limits<double>::infinity() : dist2[count - 1];
  }
  void Offer(double d, std::int64_t i) {
    int at = count;
    if (count == k) {
      if (!Before(d, i, dist2[k - 1], index[k - 1])) return;
      at = k - 1;
    } else {
      ++count;
    }
    while (at > 0 && Before(d, i, dist2[at - 1], index[at - 1])) {
      dist2[at] = dist2[at - 1];
      index[at] = index[at - 1];
      --at;
    }
    dist2[at] = d;
    index[at] = i;
  }
};

}  // namespace

void BuildPointSearch2D(PointSearch2D& search, std::int64_t n, const double* x, const double* y) {
  search = PointSearch2D{};
  if (n < 0) n = 0;
  search.x.assign(x, x + n);
  search.y.assign(y, y + n);

  std::int64_t finite = 0;
  double xmin = 0.0, xmax = 0.0, ymin = 0.0, ymax = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
    if (finite == 0) {
      xmin = xmax = x[i];
      ymin = ymax = y[i];
    } else {
      xmin = std::min(xmin, x[i]);
      xmax = std::max(xmax, x[i]);
      ymin = std::min(ymin, y[i]);
      ymax = std::max(ymax, y[i]);
    }
    ++finite;
  }
  if (finite == 0) {
    search.cellStart.assign(1, 0);
    return;
  }

  // Cell size: about two points per cell over the box, but never so small that a long thin
  // box (a line of points) gets more cells along its length than the target.
  const std::int64_t target = std::clamp<std::int64_t>(finite / 2, 1, kMaxTargetCells);
  const double w = xmax - xmin, h = ymax - ymin;
  std::int64_t nx = 1, ny = 1;
  double cs = 1.0;
  if (std::isfinite(w) && std::isfinite(h) && (w > 0.0 || h > 0.0)) {
    const double t = static_cast<double>(target);
    cs = std::max(std::sqrt(w * h / t), std::max(w, h) / t);
    if (!(cs > 0.0)) cs = std::max(w, h);
    auto cellsAlong = [&](double extent) {
      const double c = std::floor(extent / cs) + 1.0;
      return c >= static_cast<double>(kMaxTargetCells) ? kMaxTargetCells : static_cast<std::int64_t>(c);
    };
    nx = cellsAlong(w);
    ny = cellsAlong(h);
    // Rounding may add a row or column of cells; the product stays O(target) regardless.
    while (nx * ny > 4 * target + 4) {
      cs *= 1.5;
      nx = cellsAlong(w);
      ny = cellsAlong(h);
    }
  } else if (!std::isfinite(w) || !std::isfinite(h)) {
    cs = std::numeric_limits<double>::max();  // extent beyond double range: one cell
  }
  search.x0 = xmin;
  search.y0 = ymin;
  search.cellSize = cs;
  search.nx = static_cast<std::int32_t>(nx);
  search.ny = static_cast<std::int32_t>(ny);

  // Counting sort by cell; within a cell the points keep increasing index order.
  const std::int64_t cells = nx * ny;
  std::vector<std::int64_t> cellOf(static_cast<std::size_t>(n), -1);
  search.cellStart.assign(static_cast<std::size_t>(cells + 1), 0);
  for (std::int64_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
    const std::int64_t ix = Clamp(std::floor((x[i] - xmin) / cs), nx);
    const std::int64_t iy = Clamp(std::floor((y[i] - ymin) / cs), ny);
    cellOf[i] = iy * nx + ix;
    ++search.cellStart[cellOf[i] + 1];
  }
  for (std::int64_t c = 0; c < cells; ++c) search.cellStart[c + 1] += search.cellStart[c];
  search.order.assign(static_cast<std::size_t>(finite), 0);
  std::vector<std::int64_t> next(search.cellStart.begin(), search.cellStart.end() - 1);
  for (std::int64_t i = 0; i < n; ++i)
    if (cellOf[i] >= 0) search.order[next[cellOf[i]]++] = i;
}

int FindNearestPoints2D(const PointSearch2D& s, double px, double py, int k, std::int64_t* index,
                        double* dist2) {
  if (k <= 0 || s.order.empty() || !std::isfinite(px) || !std::isfinite(py)) return 0;
  Best best{k, 0, index, dist2};
  const std::int64_t nx = s.nx, ny = s.ny;
  const double cs = s.cellSize;
  const std::int64_t qx = Clamp(std::floor((px - s.x0) / cs), nx);
  const std::int64_t qy = Clamp(std::floor((py - s.y0) / cs), ny);
  const double gx1 = s.x0 + static_cast<double>(nx) * cs, gy1 = s.y0 + static_cast<double>(ny) * cs;

  auto visit = [&](std::int64_t ix, std::int64_t iy) {
    const std::int64_t c = iy * nx + ix;
    for (std::int64_t p = s.cellStart[c]; p < s.cellStart[c + 1]; ++p) {
      const std::int64_t i = s.order[p];
      const double dx = s.x[i] - px, dy = s.y[i] - py;
      best.Offer(dx * dx + dy * dy, i);
    }
  };

  for (std::int64_t r = 0;; ++r) {
    // Ring r: the cells at Chebyshev distance r from the query's cell, inside the grid.
    const std::int64_t i0 = qx - r, i1 = qx + r, j0 = qy - r, j1 = qy + r;
    const std::int64_t ia = std::max<std::int64_t>(i0, 0), ib = std::min(i1, nx - 1);
    if (r == 0) {
      visit(qx, qy);
    } else {
      if (j0 >= 0)
        for (std::int64_t i = ia; i <= ib; ++i) visit(i, j0);
      if (j1 < ny)
        for (std::int64_t i = ia; i <= ib; ++i) visit(i, j1);
      const std::int64_t jc0 = std::max<std::int64_t>(j0 + 1, 0), jc1 = std::min(j1 - 1, ny - 1);
      if (i0 >= 0)
        for (std::int64_t j = jc0; j <= jc1; ++j) visit(i0, j);
      if (i1 < nx)
        for (std::int64_t j = jc0; j <= jc1; ++j) visit(i1, j);
    }

    // Nearest any unvisited point can be: the distance to the parts of the grid box beyond
    // the block of rings searched. Points lie in their cell up to rounding (of the cell index
    // and of the cell edges far from the origin), so the block's edges are moved in by a margin
    // that covers both.
    const double margin = 1e-9 * cs + 1e-12 * (std::fabs(s.x0) + std::fabs(s.y0) + std::fabs(gx1) +
                                                std::fabs(gy1));
    const double xl = s.x0 + static_cast<double>(i0) * cs + margin;
    const double xr = s.x0 + static_cast<double>(i1 + 1) * cs - margin;
    const double yb = s.y0 + static_cast<double>(j0) * cs + margin;
    const double yt = s.y0 + static_cast<double>(j1 + 1) * cs - margin;
    double bound = std::numeric_limits<double>::infinity();
    bool open = false;
    if (i0 > 0) {
      open = true;
      bound = std::min(bound, DistanceToBox2(px, py, s.x0, xl, s.y0, gy1));
    }
    if (i1 < nx - 1) {
      open = true;
      bound = std::min(bound, DistanceToBox2(px, py, xr, gx1, s.y0, gy1));
    }
    if (j0 > 0) {
      open = true;
      bound = std::min(bound, DistanceToBox2(px, py, s.x0, gx1, s.y0, yb));
    }
    if (j1 < ny - 1) {
      open = true;
      bound = std::min(bound, DistanceToBox2(px, py, s.x0, gx1, yt, gy1));
    }
    if (!open) break;
    // Equal distances continue the search: an unvisited point as near with a lower index wins.
    if (best.count == k && bound > best.Worst()) break;
  }
  return best.count;
}

std::int64_t FindNearestPoint2D(const PointSearch2D& search, double px, double py) {
  std::int64_t index = -1;
  double d = 0.0;
  return FindNearestPoints2D(search, px, py, 1, &index, &d) == 1 ? index : -1;
}
