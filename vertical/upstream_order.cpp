/*
 * Topological sort of a map with one outlet per subbasin: inflows are counted, then the lowest
 * subbasin with no inflow left is placed and its outlet's count lowered. Both passes read links
 * through DownstreamOf, so their counts agree.
 */
#include "vertical/upstream_order.h"

#include <cstddef>
#include <functional>
#include <queue>

int DownstreamOf(const std::vector<int>& downstream, int n, int s) {
  if (s < 0 || static_cast<std::size_t>(s) >= downstream.size()) return 0;
  const int t = downstream[static_cast<std::size_t>(s)];
  return t >= 1 && t <= n ? t : 0;
}

UpstreamOrder OrderUpstreamFirst(const std::vector<int>& downstream, int n) {
  std::vector<int> inflows(static_cast<std::size_t>(n) + 1, 0);
  for (int s = 1; s <= n; ++s)
    if (const int t = DownstreamOf(downstream, n, s)) ++inflows[static_cast<std::size_t>(t)];
  std::priority_queue<int, std::vector<int>, std::greater<>> ready;
  for (int s = 1; s <= n; ++s)
    if (inflows[static_cast<std::size_t>(s)] == 0) ready.push(s);
  UpstreamOrder result;
  result.order.reserve(static_cast<std::size_t>(n));
  while (!ready.empty()) {
    const int s = ready.top();
    ready.pop();
    result.order.push_back(s);
    // With 1 and 2 both draining into 3, the count of 3 falls 2, 1, 0, and 3 is queued once, after
    // both.
    if (const int t = DownstreamOf(downstream, n, s))
      if (--inflows[static_cast<std::size_t>(t)] == 0) ready.push(t);
  }
  if (static_cast<int>(result.order.size()) == n) return result;
  // Each subbasin has one outlet, so what is left over lies on cycles.
  for (int s = 1; s <= n && result.cycleMember == 0; ++s)
    if (inflows[static_cast<std::size_t>(s)] > 0) result.cycleMember = s;
  // Subbasins off the cycle may already be placed; a partial order is not returned.
  result.order.clear();
  return result;
}
