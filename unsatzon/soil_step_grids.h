#pragma once
// The grids and stacks that the soil-column step reads and writes, found by
// name once before the first step; null where an optional grid is absent.

#include <vector>

#include "framework/model_types.h"
#include "unsatzon/layered_snow_update.h"
#include "unsatzon/surface_water.h"

struct SoilStepGrids {
  // Written by other modules.
  ConstGrid waterInput = nullptr;
  // Emptied where it is the silting-up model's surface storage.
  Grid siltingUp = nullptr;
  SiltingUpKind siltingUpKind = SiltingUpKind::kNone;
  Grid directflow = nullptr, interflow = nullptr, recharge = nullptr, capillaryRise = nullptr;
  Grid percolation = nullptr, infiltrationExcess = nullptr, infiltration = nullptr;
  Grid macropore = nullptr, drainageFlow = nullptr, riverInfiltration = nullptr;
  Grid riverExfiltration = nullptr, substeps = nullptr;
  Grid storageCoefficient = nullptr, sb1 = nullptr, sb2 = nullptr, rootZoneSuction = nullptr;
  Grid root = nullptr, tangent = nullptr;
  ConstGrid glacier = nullptr;
  // Level 0 of "q_down" goes to the grid registered with the stack, when it
  // has one, after every cell.
  Grid qDownCompanion = nullptr;
  // A lake's terms, summed over the model step's module sub-steps (mm): the
  // water from the ground below the column (positive upwards) and the
  // silting-up water the surface took in.
  Grid fromGround = nullptr, surfaceWaterTaken = nullptr;
  ConstGrid masterHru = nullptr;
  // River cells and lakes.
  ConstGrid riverDepth = nullptr, riverWidth = nullptr, riverLinks = nullptr, kolmation = nullptr;
  ConstGrid lakeCodes = nullptr;
  // The ratio of real to potential transpiration (with irrigation).
  Grid etr2etp = nullptr, sbHigh = nullptr;
  // Heat transfer.
  Grid thawDepth = nullptr, frozenInGroundwater = nullptr;
  // Layered snow: the layer update's values, and per own cell the water
  // the pack and the rain give the step, taken at its first module
  // sub-step (module sub-steps 1..n_mod counted round).
  layered_snow::SnowLayerParameters snowParameters;
  std::vector<double> snowStepInput;
  int moduleSubStep = 0;
};
