/*
 * Copies stations into a flat array, reorders it into nested halves, and answers direction and box
 * searches by passing over nodes that cannot matter. BuildNode gives each node a contiguous range
 * of points_, and nodes_ holds the root at 0. NearestInDirection hands its tests to the Search
 * template, while FirstInBox recurses by itself. An index without stations answers 0, which is
 * free as an answer because numbering starts at 1.
 */
#include "meteo/station_index.h"

#include <algorithm>
#include <numeric>

void StationIndex::Build(const double* xs, const double* ys, int n) {
  std::vector<int> stations(static_cast<std::size_t>(std::max(n, 0)));
  std::iota(stations.begin(), stations.end(), 1);
  Build(xs, ys, stations);
}

void StationIndex::Build(const double* xs, const double* ys, const std::vector<int>& stations) {
  Clear();
  if (stations.empty()) return;
  points_.reserve(stations.size());
  // Station numbers index xs and ys directly, so element 0 goes unread and both arrays must reach
  // the highest number listed.
  for (int id : stations) points_.push_back(Point{xs[id], ys[id], id});
  nodes_.reserve(2 * points_.size() / kLeafSize + 1);
  BuildNode(0, static_cast<int>(points_.size()));
}

void StationIndex::Clear() {
  nodes_.clear();
  points_.clear();
}

int StationIndex::BuildNode(int begin, int end) {
  const int index = static_cast<int>(nodes_.size());
  // The slot is taken before the children are built, which puts the root at 0. The node is filled
  // in a local copy and stored by index at the end, since the recursion can reallocate nodes_ and
  // would invalidate a reference.
  nodes_.emplace_back();
  Node node;
  node.begin = begin;
  node.end = end;
  const auto first = points_.begin() + begin, last = points_.begin() + end;
  // The range must not be empty: Build returns early without stations, and a split range has more
  // than kLeafSize.
  node.x0 = node.x1 = first->x;
  node.y0 = node.y1 = first->y;
  node.firstId = node.lastId = first->id;
  for (auto p = first; p != last; ++p) {
    node.x0 = std::min(node.x0, p->x);
    node.x1 = std::max(node.x1, p->x);
    node.y0 = std::min(node.y0, p->y);
    node.y1 = std::max(node.y1, p->y);
    node.firstId = std::min(node.firstId, p->id);
    node.lastId = std::max(node.lastId, p->id);
  }
  if (end - begin > kLeafSize) {
    // The wider side is split at its median.
    const bool alongX = node.x1 - node.x0 >= node.y1 - node.y0;
    const int split = begin + (end - begin) / 2;
    // Nine stations split into 4 and 5. Those level with the median may land in either half, which
    // does no harm because each child computes its own box.
    std::nth_element(
        first, points_.begin() + split, last,
        [alongX](const Point& a, const Point& b) { return alongX ? a.x < b.x : a.y < b.y; });
    node.low = BuildNode(begin, split);
    node.high = BuildNode(split, end);
  }
  nodes_[static_cast<std::size_t>(index)] = node;
  return index;
}

void StationIndex::BoxDifference(const Node& node, double x, double y, double& dx, double& dy) {
  dx = x < node.x0 ? node.x0 - x : (x > node.x1 ? x - node.x1 : 0.0);
  dy = y < node.y0 ? node.y0 - y : (y > node.y1 ? y - node.y1 : 0.0);
}

int StationIndex::NearestInDirection(double x, double y, Direction direction,
                                     double& distance) const {
  distance = 0;
  if (nodes_.empty()) return 0;
  const auto euclidean = [](double dx, double dy) { return std::sqrt(dx * dx + dy * dy); };
  const bool right = direction == Direction::kRight;
  // A node whose farthest reach along the direction is not beyond its
  // distance across holds no station of the direction.
  const auto mayHold = [right](const Node& node, double px, double py) {
    double dx = 0, dy = 0;
    BoxDifference(node, px, py, dx, dy);
    // Equality stays in here and out of the line below, as in take: a station at dx = dy = 3
    // counts as right, not above.
    if (right) return node.x1 - px > 0 && !(node.x1 - px < dy);
    return node.y1 - py > 0 && node.y1 - py > dx;
  };
  const auto take = [right](int, double dx, double dy) {
    if (right) return dx > 0 && !(std::fabs(dy) > std::fabs(dx));
    return dy > 0 && std::fabs(dy) > std::fabs(dx);
  };
  Best best;
  // Search tests children only, so the root is tested here.
  if (mayHold(nodes_.front(), x, y)) Search(0, x, y, Ties::kFirst, euclidean, mayHold, take, best);
  distance = best.key;
  return best.id;
}

int StationIndex::FirstInBox(double xLow, double xHigh, double yLow, double yHigh) const {
  if (nodes_.empty()) return 0;
  return FirstInBox(0, xLow, xHigh, yLow, yHigh, 0);
}

int StationIndex::FirstInBox(int index, double xLow, double xHigh, double yLow, double yHigh,
                             int best) const {
  const Node& node = nodes_[static_cast<std::size_t>(index)];
  // The box is open, so a node that only touches its edge is passed over, as is one whose lowest
  // number cannot precede best.
  if ((best != 0 && node.firstId >= best) || !(node.x1 > xLow) || !(node.x0 < xHigh) ||
      !(node.y1 > yLow) || !(node.y0 < yHigh))
    return best;
  if (node.low >= 0) {
    // The child with the earlier stations first: it may leave the other
    // nothing to find.
    const bool lowFirst = nodes_[static_cast<std::size_t>(node.low)].firstId <=
                          nodes_[static_cast<std::size_t>(node.high)].firstId;
    const int a = lowFirst ? node.low : node.high, b = lowFirst ? node.high : node.low;
    best = FirstInBox(a, xLow, xHigh, yLow, yHigh, best);
    return FirstInBox(b, xLow, xHigh, yLow, yHigh, best);
  }
  for (int p = node.begin; p < node.end; ++p) {
    const Point& s = points_[static_cast<std::size_t>(p)];
    // A leaf is not in station order, so the scan cannot stop at its first hit.
    if (xLow < s.x && s.x < xHigh && yLow < s.y && s.y < yHigh && (best == 0 || s.id < best))
      best = s.id;
  }
  return best;
}
