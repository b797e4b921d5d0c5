#pragma once
// [heat_transfer]: the switch of the soil heat model, its constants and its
// output files. Without the section, or with a first line of 0, the
// defaults stay.

#include "unsatzon/unsatzon_settings.h"

struct HeatTransferSettings {
  int heatTransferSwitch = 0;
  int method = 0;
  double dTModLowBoundBase = 12;   // degrees Celsius
  double dTModLapseRate = -0.007;  // K per m
  double dTModCDrySoil = 800;
  double dTModRhoDrySoil = 1500;
  double dTModLamDrySoil = 0.58;
  double dTModKmin = 1e-10;
  double dTModLamWat = 0.5562;
  double dTModLamIce = 2.33;
  double dTModCWater = 4187;
  double dTModCIce20 = 1940;
  double dTModCIce0 = 2090;
  double dTModLatHeat = 334000;
  double dTModRhoWater = 1000;
  double dTModFactor = 1.22;
  double dTModSEForStat = 0.5;
  double dTModShortestStep = 60;   // s
  double dTModLongestStep = 1800;  // s
  double dTModNFactorFreezing = 1;
  double dTModNFactorThawing = 1;
  std::string temperaturePointFile;  // joined to the output directory
  NamedOutput thawDepthTable;
  NamedOutput temperatureStack;
  NamedOutput thawDepthGrid;

  bool Active() const { return heatTransferSwitch > 0; }
};

// Seeks [heat_transfer] in the reader's open control file and reads it when
// present.
HeatTransferSettings ReadHeatTransferSettings(modelobject& reader);
