#pragma once
// The subbasins of a downstream map in an order in which every subbasin
// comes after all subbasins that drain into it.

#include <vector>

struct UpstreamOrder {
  // Subbasins 1..n, each once; empty when the map has a cycle.
  std::vector<int> order;
  // The lowest subbasin on a cycle, 0 when there is none.
  int cycleMember = 0;
};

// downstream[s] is the subbasin s drains into; a value outside 1..n (or a
// map shorter than n + 1) means none. Ties go to the lower subbasin, so the
// order depends on the map alone.
UpstreamOrder OrderUpstreamFirst(const std::vector<int>& downstream, int n);
// The subbasin s drains into, 0 for none.
int DownstreamOf(const std::vector<int>& downstream, int n, int s);
