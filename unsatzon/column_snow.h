#pragma once
// The snow layers on top of a cell's soil column inside the column step:
// laid over the column before the cell, brought back into a consistent
// state before and after each Richards iteration, and the water they
// release. Column arrays are pointers to element 0 (the soil surface), snow
// layer k (1..N) being element k - N.

#include "unsatzon/layered_snow_column.h"
#include "unsatzon/layered_snow_update.h"
#include "unsatzon/soil_column.h"

// The cell's pack over one module sub-step.
struct CellSnowValues {
  layered_snow::SnowLevels levels{};  // levels 0..N of the cell's stacks
  const layered_snow::SnowLayerParameters* parameters = nullptr;
  double energyBalance = 0;       // W/m2 of the snow surface; limited in the step
  double surfaceTemperature = 0;  // K of the snow surface
  int upperIndex = 0;             // N + 1 without snow
  // Sums over the module sub-step (mm): released water the soil could not
  // take, the runoff of the snow layers past the soil, and the surplus that
  // leaves as direct flow.
  double excess = 0, runoff = 0, surplus = 0;
};

// Lays the pack over the column and sets its top and the heights of the
// snow layers.
void LoadSnowLayers(SoilColumn& c, double* temperature, CellSnowValues& s);

// One layer update of the pack after a solution: the liquid share of each
// layer comes from unfrozen (null: all liquid water stays as it is split
// before). Empties level 0 of the water stacks, finds the new top and the
// heights; returns the water released (mm).
double UpdateColumnSnow(SoilColumn& c, double* temperature, double* liquidShare,
                        const double* unfrozen, CellSnowValues& s);

// Puts water (mm) into soil layers 1 and 2 up to saturation; returns what
// they could not take.
double FillTopSoilLayers(SoilColumn& c, double water);

// The water of the present snow layers (mm).
double SnowLayerWater(const SoilColumn& c);
