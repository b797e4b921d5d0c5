#pragma once
// The amount of water one irrigation entry asks for at one cell in one
// step, in mm over the cell.

#include <cstdint>

#include "tables/irrigation_record.h"

// What the demand rules read at a cell.
struct IrrigationCell {
  double sb1 = 0;         // current root-zone water content
  double sbLow = 0;       // content at which irrigation starts
  double sbHigh = 0;      // content up to which it fills
  double ratio = 0;       // real over potential evapotranspiration
  double rootDepth = 0;   // m
  double maxPumping = 0;  // mm that groundwater may give
};

// previous is what the entry asked for at the cell in the step before: the
// demand methods keep a spell's first amount while the soil stays dry.
// Groundwater entries are capped by the pumping limit.
double IrrigationDemand(const IrrigationRecord& entry, double previous, const IrrigationCell& cell,
                        std::int64_t month, std::int64_t day, double stepMinutes);
