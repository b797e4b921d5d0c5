#pragma once
// The grids and stacks that the soil-column step reads and writes, found by
// name once before the first step; null where an optional grid is absent.

#include <vector>

#include "framework/model_types.h"
#include "unsatzon/surface_water.h"

struct SoilStepGrids {
  Grid waterInput = nullptr;
  Grid siltingUp = nullptr;
  SiltingUpKind siltingUpKind = SiltingUpKind::kNone;
  Grid directflow = nullptr, interflow = nullptr, recharge = nullptr, capillaryRise = nullptr;
  Grid percolation = nullptr, infiltrationExcess = nullptr, infiltration = nullptr;
  Grid macropore = nullptr, drainageFlow = nullptr, riverInfiltration = nullptr;
  Grid riverExfiltration = nullptr, substeps = nullptr;
  Grid storageCoefficient = nullptr, sb1 = nullptr, sb2 = nullptr, rootZoneSuction = nullptr;
  Grid root = nullptr, tangent = nullptr, qDownExternal = nullptr, glacier = nullptr;
  Grid masterHru = nullptr;
};
