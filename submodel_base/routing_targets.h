#pragma once
// What the routing hands to irrigation once at set-up: where the runoff of
// every subbasin goes and which share of the catchment each outlet drains.

#include <vector>

// Indices are subbasin slots 1..nsub of the soil model's zone table.
struct RoutingTargets {
  // Subbasin slots in the order the routing descriptions name them as
  // sources (entry 0 unused).
  std::vector<int> order;
  // Per slot the slot of the outlet its channel leads to, 0 for none.
  std::vector<int> downstream;
  // Per slot the number (1..) of the description whose outlet it is, 0 for none.
  std::vector<int> descriptionIndex;
};

// Per subbasin slot its share of the catchment, slot 0 the catchment area
// in km²; a slot that is a description's outlet holds the share of its whole
// catchment and the description's factor once the description is set up.
struct AreaShares {
  std::vector<double> share;
  std::vector<double> factor;
};
