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
  Grid root = nullptr, tangent = nullptr, glacier = nullptr;
  // Level 0 of "q_down" goes to these after every cell; the second is the
  // grid registered with the stack, when it has one.
  Grid qDownExternal = nullptr, qDownCompanion = nullptr;
  Grid masterHru = nullptr;
  // River cells and lakes.
  Grid riverDepth = nullptr, riverWidth = nullptr, riverLinks = nullptr, kolmation = nullptr;
  Grid lakeCodes = nullptr;
  // The ratio of real to potential transpiration (with irrigation).
  Grid etr2etp = nullptr, sbHigh = nullptr;
  // Heat transfer.
  Grid thawDepth = nullptr, frozenInGroundwater = nullptr;
};
