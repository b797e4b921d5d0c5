#pragma once
// Where the GIF images a model object reads lie on the map, and how their
// colour indices become data values.

#include "framework/model_types.h"

// An index v up to the threshold becomes f1 * exp(x1 * v), one up to 250
// f2 * exp(x2 * v); 0 stays 0, higher indices become nodata.
struct GifValueMapping {
  double f1 = 0, x1 = 0, f2 = 0, x2 = 0;
  int threshold = 0;
};

struct GifMapping {
  // The image's lower-left corner and pixel size in map units.
  double lowerLeftX = 0, lowerLeftY = 0, cellSize = 0;
  // Cells where the mask holds nodata stay outside (null: no mask).
  Grid mask = nullptr;
  GifValueMapping values;
};
