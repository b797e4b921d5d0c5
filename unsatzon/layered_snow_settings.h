#pragma once
// [LayeredSnowModel]: the switch of the layered snow pack, its constants and
// the files of its stacks; [LayeredSnowProperties]: the snow types, in the
// block syntax of the soil table.

#include "tables/soil_type_record.h"
#include "unsatzon/heat_transfer_settings.h"
#include "unsatzon/unsatzon_settings.h"

class modelobject;

// The stacks of the layered snow pack in the order of their lines.
enum class SnowStack {
  kSolid,
  kLiquid,
  kTemperature,
  kTheta,
  kHydraulicHeads,
  kGeodeticHeights,
  kFlux,
  kThickness,
  kDensity,
  kCount
};

struct LayeredSnowSettings {
  int layeredSnowSwitch = 0;
  int method = 0;
  double maxDensity[2] = {0, 0};
  double dTOffsetFreshSnow = 0;  // K
  double dDrainageDensitiySnow = 0;
  double dWaterHoldingCapacity = 0.1;
  double dSEeffectiveness = 0;
  double dSEeffectivenessSoil = 0;
  NamedOutput stacks[static_cast<int>(SnowStack::kCount)];
  NamedOutput upperIndex;

  bool Active() const { return layeredSnowSwitch > 0; }
  const NamedOutput& Stack(SnowStack s) const { return stacks[static_cast<int>(s)]; }
};

// Opens the control file and reads [LayeredSnowModel] when present; a
// switched-on pack without heat transfer stops with 1041 before the next
// line. The file is closed again.
LayeredSnowSettings ReadLayeredSnowSettings(modelobject& reader, bool heatTransfer);

// Opens the control file and reads [LayeredSnowProperties] (required): the
// count (at least 1, else 30) and the blocks of the snow types, which must
// all have the same number of layers (30); a block that the file ends in
// stops with 103. Each type is completed with the thermal defaults and its
// freezing curves. Entry 0 of the table counts the types.
SoilTypeTable ReadSnowTypes(modelobject& reader, const HeatTransferSettings& heat);
