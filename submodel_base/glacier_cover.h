#pragma once
// Cells under glacier whole: the soil model computes no column there, so the
// modules that hand water to the soil leave it on the surface instead.
#include "framework/model_types.h"

// A glacier share, or a code of the static glaciers' ice_firn grid (1 ice,
// 2 firn), of 1 or more; nodata and cells outside a glacier grid are not.
inline bool UnderGlacierWhole(ConstGrid glacier, int r, int c) {
  return glacier && glacier[r][c] >= 1;
}
