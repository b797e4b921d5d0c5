#pragma once
// The snow part of a cell's column: laid over the column arrays before the
// cell is solved and written back into the snow stacks after it, with the
// pack totals the snow model's grids receive. Level arrays are the cell's
// levels 0..N of the stacks; column arrays are pointers to element 0 (the
// soil surface), snow layer k being element k - N.

#include "tables/soil_type_record.h"

namespace layered_snow {

struct SnowLevels {
  double* solid;
  double* liquid;
  double* thickness;
  double* density;
  double* temperature;  // null without heat transfer
};

struct SnowColumn {
  double* thickness;
  double* thetaSat;
  double* thetaRes;
  double* theta;
  double* temperature;  // null without heat transfer
};

// Copies the first snow type and the stacks into the column; layers
// without ice are marked absent. Returns the upper index (N + 1 for no
// snow); the column top is the index above the unbroken run of layers with
// ice counted up from the ground.
int LoadSnowColumn(const SoilTypeRecord& type, int layers, const SnowLevels& levels,
                   const SnowColumn& column, int& top);

struct PackTotals {
  double solid = 0, liquid = 0;  // mm
  double melt = 0;               // what left the pack since the previous total
  int upperIndex = 0;
};

// Writes thickness and temperature back, puts the totals into level 0 and
// finds the highest layer with ice. previousTotal is the pack's total water
// of the snow model's grid before.
PackTotals StoreSnowColumn(int layers, const SnowLevels& levels, const SnowColumn& column,
                           double previousTotal);

}  // namespace layered_snow
