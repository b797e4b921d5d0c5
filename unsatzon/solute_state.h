#pragma once
// What the unsaturated zone keeps of one solute of [substance_transport]:
// its soil profile stack (level 0 the surface) with the top-concentration
// grid of the same registry entry, the flux grids the soil-column step
// writes and the runoff reads, the grids it reads, and its statistics.

#include <memory>
#include <string>
#include <vector>

#include "framework/model_types.h"
#include "framework/zonalstatistic.h"
#include "unsatzon/solute_transport.h"

struct UnsatzonSolute {
  SoluteKind kind;
  // Decay per module sub-step of a radioactive solute; 1 for any other.
  double decay = 1.0;
  Stack profile = nullptr;  // amounts or concentrations, levels 0..MaxSoilLayers
  Grid top = nullptr;       // concentration at the table, then of layer 1
  int profileEntry = 0;
  Grid direct = nullptr, interflow = nullptr;  // of the module sub-step
  int directEntry = 0, interflowEntry = 0;
  ConstGrid input = nullptr;      // concentration of the water input
  ConstGrid siltingUp = nullptr;  // of the silting-up water, when present
  // First aquifer layer (groundwater model), which the soil's solutes
  // start and move.
  Grid groundwater = nullptr;
  std::vector<ZoneRecord> zones;  // 0..subbasins
  std::unique_ptr<zonalstatistic> table;
};

// The decay of a radioactive solute over one module sub-step of
// dtMinutes / subSteps minutes with the half-life halfTimeDays.
double SoluteDecayFactor(double dtMinutes, int subSteps, double halfTimeDays);
