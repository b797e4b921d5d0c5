#pragma once
// The [ice_firn] and [permafrost] sections after their heads, read once into
// const records: the glacier method and melt parameters, the glacier
// reservoirs' recession constants and start contents, the glacier outputs
// and, for dynamic glaciers, the firn, mass-balance and geometry values.

#include <string>

#include "framework/modelobject.h"
#include "snow/snow_settings.h"

struct GlacierSettings {
  int method = 0;  // 1, 2 static; 11, 12, 13 dynamic
  double DDFice = 0, DDFfirn = 0, DDFsnow = 0, MF = 0;
  double Aice_min = 0, Aice_max = 0, Asnow_min = 0, Asnow_max = 0;
  double kice_els = 0, kfirn_els = 0, ksnow_els = 0;
  double initialIce = 0, initialFirn = 0, initialSnow = 0;
  SnowGridName firnMelt, iceMelt;
  SnowTableName firnTable, iceTable, totalTable, snowOnIceTable;
  // Dynamic glaciers only.
  int readGrids = 0;
  int firn_levels = 0;
  double firn_base = 0;
  // Applied per metre above firn_base, whatever its name says.
  double deltafirnper100m = 0;
  int GMBEvalDay = 0, GMBEvalMonth = 0;
  double VAscaling = 0, VAexponent = 0;
  int numElevBands = 0, extraWeightFactorBand0 = 0;
  SnowGridName firnStack, massBalance, oldMassBalance;
  SnowTableName firnStackTable, massBalanceTable, massBalanceGlacierTable;
  double debrisScaling = 1.0;
  SnowTableName snowWithoutGlaciersTable;
  SnowGridName solidOnGlacier, liquidOnGlacier, totalOnGlacier, meltOnGlacier;
  SnowGridName surfaceTemperatureOnGlacier, snowTemperatureOnGlacier, evaporationOnGlacier;
  double maxSnowPackToCreateGlacier = 1000, relSizeNewGlacier = 0.25;
  // Set when line 53 did not give both values.
  bool newGlacierDefaults = false;

  bool Dynamic() const { return method >= 11; }
  bool RadiationIndex() const { return method == 2 || method == 12 || method == 13; }
  // The snow on the glacier melts by the snow model's own method.
  bool SnowMethodOnGlacier() const { return method == 13; }
};

// Reads [ice_firn] after its head from the reader's open control file.
// Errors are thrown: 17 for a line the framework cannot read or a value no
// glacier can have (a negative factor, recession constant or content), 80
// for the method, an incomplete plain line, firn_levels below 1 and an evaluation
// date that never occurs. The WARNING of an incomplete line 53 is logged.
GlacierSettings ReadGlacierSettings(modelobject& reader);

// The snow-on-ice table of static glaciers beside the total table:
// "_qsgl_" before the last '.', or at the end of a name without one.
std::string SnowOnIceTableName(const std::string& totalTableName);
// The grid of a static glacier's own pack beside the cells' pack grid.
SnowGridName OnGlacier(const SnowGridName& cellPack);

struct PermafrostSettings {
  int method = 0;
  double Min_Snow_Age_Refreeze = 0;  // days
  double Max_SWE_SnowFree = 0;       // mm
  SnowTableName thawDepthTable;
  double reducedKsat = 0;  // m/s
};

// Reads [permafrost] after its head; a method other than 1 is 80, a
// negative snow age, water equivalent or conductivity 17.
PermafrostSettings ReadPermafrostSettings(modelobject& reader);
