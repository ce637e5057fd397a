// Nearest-point search against a brute-force scan: random point sets of several shapes
// (uniform, clustered, on a line, with duplicates), ties, k beyond the number of points,
// queries far outside the points' box and degenerate sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mesh/PointSearch.h"

namespace {

// The k nearest by a full scan: sorted by (squared distance, index).
std::vector<std::pair<double, std::int64_t>> BruteForce(const std::vector<double>& x, const std::vector<double>& y,
                                                        double px, double py, int k) {
  std::vector<std::pair<double, std::int64_t>> all;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
    const double dx = x[i] - px, dy = y[i] - py;
    all.emplace_back(dx * dx + dy * dy, static_cast<std::int64_t>(i));
  }
  std::sort(all.begin(), all.end());
  if (static_cast<int>(all.size()) > k) all.resize(static_cast<std::size_t>(k));
  return all;
}

void ExpectSameAsBruteForce(const std::vector<double>& x, const std::vector<double>& y,
                            const std::vector<std::pair<double, double>>& queries, int k) {
  PointSearch2D search;
  BuildPointSearch2D(search, static_cast<std::int64_t>(x.size()), x.data(), y.data());
  std::vector<std::int64_t> index(static_cast<std::size_t>(k));
  std::vector<double> dist2(static_cast<std::size_t>(k));
  for (const auto& [px, py] : queries) {
    const auto expected = BruteForce(x, y, px, py, k);
    const int r = FindNearestPoints2D(search, px, py, k, index.data(), dist2.data());
    ASSERT_EQ(r, static_cast<int>(expected.size())) << "query " << px << ", " << py;
    for (int j = 0; j < r; ++j) {
      ASSERT_EQ(index[j], expected[j].second) << "query " << px << ", " << py << ", rank " << j;
      ASSERT_EQ(dist2[j], expected[j].first);
    }
    ASSERT_EQ(FindNearestPoint2D(search, px, py), expected.empty() ? -1 : expected[0].second);
  }
}

std::vector<std::pair<double, double>> RandomQueries(std::mt19937& rng, double lo, double hi, int n) {
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<std::pair<double, double>> q;
  for (int i = 0; i < n; ++i) q.emplace_back(u(rng), u(rng));
  return q;
}

TEST(PointSearch, MatchesBruteForceOnRandomSets) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> u(0.0, 1000.0);
  std::normal_distribution<double> g(0.0, 1.0);
  std::uniform_int_distribution<int> lattice(0, 9);
  const double centres[3][2] = {{10, 10}, {900, 50}, {500, 990}};
  struct Set {
    const char* name;
    int n;
    std::function<std::pair<double, double>(int)> point;
  };
  const Set sets[] = {
      {"uniform", 2000, [&](int) { return std::pair{u(rng), u(rng)}; }},
      // Dense clusters in a large empty box: most cells are empty, a few hold many points.
      {"clustered", 1500,
       [&](int i) { return std::pair{centres[i % 3][0] + 0.5 * g(rng), centres[i % 3][1] + 0.5 * g(rng)}; }},
      // A slanted line: the box has area, the points none.
      {"collinear", 800, [&](int) { const double t = u(rng); return std::pair{t, 0.25 * t + 3.0}; }},
      // A horizontal line: a box of zero height.
      {"horizontal line", 500, [&](int) { return std::pair{std::floor(u(rng)), 7.0}; }},
      // Many exact duplicates on a small lattice: ties everywhere, each to the lowest index.
      {"duplicates", 1000, [&](int) { return std::pair<double, double>{lattice(rng), lattice(rng)}; }},
  };
  for (const Set& s : sets) {
    SCOPED_TRACE(s.name);
    std::vector<double> x, y;
    for (int i = 0; i < s.n; ++i) {
      const auto [px, py] = s.point(i);
      x.push_back(px);
      y.push_back(py);
    }
    for (int k : {1, 3, 8, 16}) {
      SCOPED_TRACE(k);
      ExpectSameAsBruteForce(x, y, RandomQueries(rng, -50.0, 1050.0, 300), k);
    }
    // Every point, in order, when k reaches the count or beyond; queries far outside the box.
    ExpectSameAsBruteForce(x, y, {{0.1, 0.2}, {5, 5}}, s.n + 100);
    ExpectSameAsBruteForce(x, y, {{1e6, 0}, {-1e6, 0.5}, {0, 1e9}, {3e7, -3e7}, {1e15, 1e15}}, 8);
  }
}

TEST(PointSearch, DegenerateSets) {
  PointSearch2D search;
  std::int64_t index[4] = {-7, -7, -7, -7};
  double dist2[4];
  // No points.
  BuildPointSearch2D(search, 0, nullptr, nullptr);
  EXPECT_EQ(FindNearestPoint2D(search, 0, 0), -1);
  EXPECT_EQ(FindNearestPoints2D(search, 0, 0, 4, index, dist2), 0);
  // One point.
  const double one[1] = {2.5};
  BuildPointSearch2D(search, 1, one, one);
  EXPECT_EQ(FindNearestPoint2D(search, -1e300, 1e300), 0);
  EXPECT_EQ(FindNearestPoints2D(search, 2.5, 2.5, 4, index, dist2), 1);
  EXPECT_EQ(dist2[0], 0.0);
  // All points equal.
  const std::vector<double> same(50, 3.0);
  ExpectSameAsBruteForce(same, same, {{3, 3}, {0, 0}, {100, -4}}, 4);
  // A vertical line of points (a box of zero width).
  std::vector<double> vx(200, -2.0), vy;
  for (int i = 0; i < 200; ++i) vy.push_back(0.5 * i);
  ExpectSameAsBruteForce(vx, vy, {{-2, 10.2}, {40, 50}, {-2, -1}, {-2, 1e4}}, 5);
  // Non-finite points are never found; k = 0 finds nothing.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> fx = {nan, 1.0, std::numeric_limits<double>::infinity(), 4.0};
  const std::vector<double> fy = {0.0, 1.0, 0.0, 4.0};
  ExpectSameAsBruteForce(fx, fy, {{0, 0}, {10, 10}}, 4);
  BuildPointSearch2D(search, 4, fx.data(), fy.data());
  EXPECT_EQ(FindNearestPoints2D(search, 0, 0, 0, index, dist2), 0);
  // Coordinates whose extent overflows a double still give correct answers.
  const std::vector<double> hx = {-1e308, 1e308, 0.0}, hy = {0.0, 0.0, 1.0};
  BuildPointSearch2D(search, 3, hx.data(), hy.data());
  EXPECT_EQ(FindNearestPoint2D(search, 0.0, 0.5), 2);
  EXPECT_EQ(FindNearestPoint2D(search, 1e308, 0.0), 1);
}

TEST(PointSearch, GridMemoryStaysProportionalToThePoints) {
  // A thin, very long box: the cell count must not follow its aspect ratio.
  std::vector<double> x, y;
  for (int i = 0; i < 1000; ++i) {
    x.push_back(1e6 * i);
    y.push_back(1e-6 * (i % 2));
  }
  PointSearch2D search;
  BuildPointSearch2D(search, 1000, x.data(), y.data());
  EXPECT_LE(static_cast<std::int64_t>(search.nx) * search.ny, 4 * 500 + 4);
  EXPECT_EQ(search.order.size(), 1000u);
  ExpectSameAsBruteForce(x, y, {{123456789.0, 0.0}, {-5.0, 3.0}, {2e9, -1.0}}, 3);
}

}  // namespace
