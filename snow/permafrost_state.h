#pragma once
// What the snow model keeps for permafrost: the [permafrost] settings, the
// day counts of snow-free and snow-covered time, the thaw depth and its table.

#include <array>

#include "snow/glacier_settings.h"
#include "snow/snowmod.h"

struct PermafrostState {
  explicit PermafrostState(const PermafrostSettings& read) : settings(read) {}
  // [permafrost] as the set-up read it.
  const PermafrostSettings settings;
  Grid freeDays = nullptr, coverDays = nullptr;  // days
  ConstGrid coefficient = nullptr;               // "ThawCoeffPermaFrost"
  Grid thawDepth = nullptr;                      // m
  Grid rootDepth = nullptr;                      // of land-use layer 1, m
  SnowTable table;                               // "thaw_depth_in_m_"

  // What a cell carries from one step to the next, in the order of the
  // state file: the day counts, the thaw depth and the root depth it
  // limits, also where a grid gives the roots rather than the land-use table.
  std::array<Grid, 4> Carried() const { return {freeDays, coverDays, thawDepth, rootDepth}; }
};
