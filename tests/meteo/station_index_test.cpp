// The k-d tree of station positions against a scan of every station in
// station order, the way the searches were written before the tree: the same
// station, ties included, for scattered stations, a regular mesh full of equal
// distances, stations given twice and stations on lines.
#include "meteo/station_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "meteo/station_geometry.h"

namespace {

using Ties = StationIndex::Ties;
using Direction = StationIndex::Direction;

struct Layout {
  std::string name;
  std::vector<double> x, y;  // stations 1..n
  int Count() const { return static_cast<int>(x.size()) - 1; }
};

std::vector<Layout> Layouts() {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Layout> layouts;
  auto add = [&](const std::string& name, int n, auto place) {
    Layout l{name, {0.0}, {0.0}};
    for (int i = 1; i <= n; ++i) {
      double x = 0, y = 0;
      place(i, x, y);
      l.x.push_back(x);
      l.y.push_back(y);
    }
    layouts.push_back(l);
  };
  add("scattered", 3000, [&](int, double& x, double& y) {
    x = 600000 + 50000 * u(random);
    y = 5200000 + 40000 * u(random);
  });
  add("mesh", 40 * 30, [&](int i, double& x, double& y) {
    x = 600000 + 1000.0 * ((i - 1) % 40);
    y = 5200000 + 1000.0 * ((i - 1) / 40);
  });
  // Every place twice, the copies far apart in station order.
  add("twice", 800, [&](int i, double& x, double& y) {
    const int k = (i - 1) % 400;
    x = 1000.0 * (k % 20);
    y = 1000.0 * (k / 20) + (k % 3 == 0 ? 0.5 : 0.0);
  });
  add("steep line", 500, [&](int i, double& x, double& y) {
    x = 0.1 * i;
    y = 1.0 * i;
  });
  add("flat line", 500, [&](int i, double& x, double& y) {
    x = 7.0 * ((i * 37) % 500);
    y = 42;
  });
  return layouts;
}

int ScanNearest(const Layout& l, double x, double y, Ties ties, const std::vector<char>* skip) {
  int best = 0;
  double bestQ = 0;
  for (int i = 1; i <= l.Count(); ++i) {
    if (skip && (*skip)[static_cast<std::size_t>(i)]) continue;
    const double q = (l.x[i] - x) * (l.x[i] - x) + (l.y[i] - y) * (l.y[i] - y);
    if (best == 0 || q < bestQ || (ties == Ties::kLast && q == bestQ)) {
      best = i;
      bestQ = q;
    }
  }
  return best;
}

int ScanDirection(const Layout& l, int i, Direction direction, double& distance) {
  int best = 0;
  distance = 0;
  for (int j = 1; j <= l.Count(); ++j) {
    if (j == i) continue;
    const double dx = l.x[j] - l.x[i], dy = l.y[j] - l.y[i];
    const double e = std::sqrt(dx * dx + dy * dy);
    const bool above = std::fabs(dy) > std::fabs(dx);
    const bool taken = direction == Direction::kAbove ? above && dy > 0 : !above && dx > 0;
    if (taken && (best == 0 || e < distance)) {
      best = j;
      distance = e;
    }
  }
  return best;
}

int ScanBox(const Layout& l, double x0, double x1, double y0, double y1) {
  for (int i = 1; i <= l.Count(); ++i)
    if (x0 < l.x[i] && l.x[i] < x1 && y0 < l.y[i] && l.y[i] < y1) return i;
  return 0;
}

TEST(StationIndex, SearchesFindWhatAScanInStationOrderFinds) {
  std::mt19937 random(11);
  for (const Layout& l : Layouts()) {
    SCOPED_TRACE(l.name);
    StationIndex index;
    index.Build(l.x.data(), l.y.data(), l.Count());
    double xl = l.x[1], xh = l.x[1], yl = l.y[1], yh = l.y[1];
    for (int i = 1; i <= l.Count(); ++i) {
      xl = std::min(xl, l.x[i]);
      xh = std::max(xh, l.x[i]);
      yl = std::min(yl, l.y[i]);
      yh = std::max(yh, l.y[i]);
    }
    std::uniform_real_distribution<double> ux(xl - 100, xh + 100), uy(yl - 100, yh + 100);
    // Points anywhere, and points on stations, where distances tie most.
    for (int k = 0; k < 400; ++k) {
      const bool onStation = k % 2 == 0;
      const int s = 1 + k % l.Count();
      const double x = onStation ? l.x[s] : ux(random), y = onStation ? l.y[s] : uy(random);
      for (Ties ties : {Ties::kFirst, Ties::kLast})
        ASSERT_EQ(index.Nearest(x, y, ties), ScanNearest(l, x, y, ties, nullptr)) << x << " " << y;
      const double w = 700 * (1 + k % 3), h = 500 * (1 + k % 2);
      ASSERT_EQ(index.FirstInBox(x - w, x + w, y - h, y + h),
                ScanBox(l, x - w, x + w, y - h, y + h));
    }
    // Stations left out: the nearest of the others.
    std::vector<char> skip(static_cast<std::size_t>(l.Count()) + 1, 0);
    for (int i = 1; i <= l.Count(); i += 3) skip[static_cast<std::size_t>(i)] = 1;
    for (int i = 1; i <= l.Count(); i += 7) {
      const int found = index.Nearest(l.x[i], l.y[i], Ties::kFirst,
                                      [&](int j) { return !skip[static_cast<std::size_t>(j)]; });
      ASSERT_EQ(found, ScanNearest(l, l.x[i], l.y[i], Ties::kFirst, &skip));
    }
    for (int i = 1; i <= l.Count(); ++i)
      for (Direction d : {Direction::kRight, Direction::kAbove}) {
        double distance = -1, expected = -1;
        ASSERT_EQ(index.NearestInDirection(l.x[i], l.y[i], d, distance),
                  ScanDirection(l, i, d, expected))
            << "station " << i;
        ASSERT_EQ(distance, expected);
      }
  }
}

// The neighbour each station of a mesh method chooses, by the scan over
// every other station in station order that a station which has already
// chosen i is not taken back from, and the 1 % rule for a nearer one that
// has.
std::vector<int> ScanNeighbours(const Layout& l) {
  const int n = l.Count();
  std::vector<int> nearest(static_cast<std::size_t>(n) + 1, -9999);
  for (int i = 1; i <= n; ++i) {
    int best = 0, candidate = 0;
    double bestQ = 0, candidateQ = 0;
    for (int j = 1; j <= n; ++j) {
      if (j == i) continue;
      const double dx = l.x[j] - l.x[i], dy = l.y[j] - l.y[i];
      const double q = dx * dx + dy * dy;
      const bool choseI = j < i && nearest[static_cast<std::size_t>(j)] == i;
      if (best == 0 || q < bestQ) {
        candidate = j;
        candidateQ = q;
        if (!choseI) {
          best = j;
          bestQ = q;
        }
      }
    }
    if (best == 0) continue;
    if (bestQ > 0 && bestQ > 1.01 * candidateQ) best = candidate;
    nearest[static_cast<std::size_t>(i)] = best;
  }
  return nearest;
}

TEST(StationIndex, MeshNeighboursAsTheScanChoosesThem) {
  std::vector<Layout> layouts = Layouts();
  // A hub that many stations choose, and pairs that choose each other.
  Layout star{"star", {0.0, 0.0}, {0.0, 0.0}};
  for (int k = 0; k < 300; ++k) {
    const double angle = 0.021 * k, radius = 10.0 + (k % 5);
    star.x.push_back(radius * std::cos(angle));
    star.y.push_back(radius * std::sin(angle));
  }
  layouts.push_back(star);
  // Station 3 takes back station 2, which chose it: the first of the others
  // is 100 times farther.
  const Layout pair{"a pair after a third", {0, 0, 10, 10.5}, {0, 0, 0, 0}};
  EXPECT_EQ(StationGeometry::MeshNeighbours(pair.x.data(), pair.y.data(), 3),
            (std::vector<int>{-9999, 2, 3, 2}));
  layouts.push_back(pair);
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    EXPECT_EQ(StationGeometry::MeshNeighbours(l.x.data(), l.y.data(), l.Count()),
              ScanNeighbours(l));
  }
}

TEST(StationIndex, ListedStationsAndEmptyTree) {
  const std::vector<double> x = {0, 0, 10, 20, 30}, y = {0, 0, 0, 0, 0};
  StationIndex index;
  EXPECT_EQ(index.Nearest(1, 1, Ties::kFirst), 0);
  index.Build(x.data(), y.data(), std::vector<int>{2, 4});
  EXPECT_EQ(index.Nearest(0, 0, Ties::kFirst), 2);
  EXPECT_EQ(index.Nearest(26, 0, Ties::kFirst), 4);
  EXPECT_EQ(index.Nearest(20, 0, Ties::kFirst), 2);
  EXPECT_EQ(index.Nearest(20, 0, Ties::kLast), 4);
  double d = 0;
  EXPECT_EQ(index.NearestInDirection(10, 0, Direction::kRight, d), 4);
  EXPECT_EQ(d, 20);
  EXPECT_EQ(index.NearestInDirection(20, 0, Direction::kAbove, d), 0);
}

}  // namespace
