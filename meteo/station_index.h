#pragma once
// A k-d tree over station positions for the searches over stations: the
// nearest station to a point, the nearest one in a direction and the first
// station in station order inside a box. Building it takes n log n, a search
// about log n, where a scan of every station took n per search and n^2 per
// station file. Every search returns what that scan in station order
// returned, ties included, so that no result depends on the tree: distances
// are computed from the same differences, and a part of the tree is passed
// over only when none of its stations can win or tie.

#include <cmath>
#include <cstdint>
#include <vector>

class StationIndex {
 public:
  // Of stations at the same distance, the first or the last in station order.
  enum class Ties { kFirst, kLast };
  // The stations a direction search takes, by the difference (dx, dy) from
  // the point: to the right dx > 0 and |dy| <= |dx|; above dy > 0 and
  // |dy| > |dx|.
  enum class Direction { kRight, kAbove };

  // Stations 1..n at (xs[i], ys[i]).
  void Build(const double* xs, const double* ys, int n);
  // Only the listed stations.
  void Build(const double* xs, const double* ys, const std::vector<int>& stations);
  void Clear();
  bool Empty() const { return points_.empty(); }

  // The station nearest to (x, y) by squared distance; 0 when there is none.
  int Nearest(double x, double y, Ties ties) const {
    return Nearest(x, y, ties, [](int) { return true; });
  }
  // The same among the stations accept(station) allows.
  template <typename Accept>
  int Nearest(double x, double y, Ties ties, Accept accept) const;
  // The nearest station in the direction from (x, y) by its distance
  // sqrt(dx^2 + dy^2), the first of equal ones; 0 when there is none.
  int NearestInDirection(double x, double y, Direction direction, double& distance) const;
  // The first station in station order with xLow < x < xHigh and
  // yLow < y < yHigh; 0 when there is none.
  int FirstInBox(double xLow, double xHigh, double yLow, double yHigh) const;

 private:
  struct Node {
    double x0, x1, y0, y1;  // bounding box of its stations
    int begin, end;         // its stations: positions begin..end-1
    int low = -1, high = -1;
    int firstId = 0, lastId = 0;
  };
  static constexpr int kLeafSize = 8;

  int BuildNode(int begin, int end);
  // The distance of (x, y) from the node's box along each axis: never more
  // than the difference to any of its stations, computed the same way.
  static void BoxDifference(const Node& node, double x, double y, double& dx, double& dy);

  struct Best {
    int id = 0;
    double key = 0;
    bool Beats(double k, int id2, Ties ties) const {
      if (id == 0 || k < key) return true;
      return k == key && (ties == Ties::kFirst ? id2 < id : id2 > id);
    }
  };
  // Whether a node whose stations are at least bound away may hold a
  // station that beats best.
  static bool MayBeat(const Node& node, double bound, const Best& best, Ties ties) {
    if (best.id == 0 || bound < best.key) return true;
    if (bound > best.key) return false;
    return ties == Ties::kFirst ? node.firstId < best.id : node.lastId > best.id;
  }
  // Depth first from the node, the nearer child first. key(dx, dy) is the
  // distance of a difference; mayHold(node, dx, dy) whether the node, dx
  // and dy from the point, may hold a station that accept(id, dx, dy) takes.
  template <typename Key, typename MayHold, typename Accept>
  void Search(int node, double x, double y, Ties ties, Key key, MayHold mayHold, Accept accept,
              Best& best) const;
  int FirstInBox(int node, double xLow, double xHigh, double yLow, double yHigh, int best) const;

  struct Point {
    double x, y;
    int id;
  };
  std::vector<Node> nodes_;
  // The stations in tree order: those of a node lie together.
  std::vector<Point> points_;
};

template <typename Key, typename MayHold, typename Accept>
void StationIndex::Search(int index, double x, double y, Ties ties, Key key, MayHold mayHold,
                          Accept accept, Best& best) const {
  const Node& node = nodes_[static_cast<std::size_t>(index)];
  if (node.low < 0) {
    for (int p = node.begin; p < node.end; ++p) {
      const Point& s = points_[static_cast<std::size_t>(p)];
      const double dx = s.x - x, dy = s.y - y;
      if (!accept(s.id, dx, dy)) continue;
      const double k = key(dx, dy);
      if (best.Beats(k, s.id, ties)) best = Best{s.id, k};
    }
    return;
  }
  int children[2] = {node.low, node.high};
  double bounds[2];
  bool open[2];
  for (int c = 0; c < 2; ++c) {
    const Node& child = nodes_[static_cast<std::size_t>(children[c])];
    double dx = 0, dy = 0;
    BoxDifference(child, x, y, dx, dy);
    bounds[c] = key(dx, dy);
    open[c] = mayHold(child, x, y);
  }
  const int first = bounds[1] < bounds[0] ? 1 : 0;
  for (int c : {first, 1 - first}) {
    const Node& child = nodes_[static_cast<std::size_t>(children[c])];
    if (open[c] && MayBeat(child, bounds[c], best, ties))
      Search(children[c], x, y, ties, key, mayHold, accept, best);
  }
}

template <typename Accept>
int StationIndex::Nearest(double x, double y, Ties ties, Accept accept) const {
  if (nodes_.empty()) return 0;
  Best best;
  const auto squared = [](double dx, double dy) { return dx * dx + dy * dy; };
  const auto anywhere = [](const Node&, double, double) { return true; };
  const auto take = [&](int id, double, double) { return accept(id); };
  Search(0, x, y, ties, squared, anywhere, take, best);
  return best.id;
}
