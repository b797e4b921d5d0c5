#pragma once
// The [snow_model] section after its head, read once into a const record:
// the method, thresholds and melt parameters, the output grids and tables,
// and for the energy-balance and slide methods their extra block.

#include <string>

#include "framework/modelobject.h"

// A grid the section names: its file name and write code.
struct SnowGridName {
  std::string fileName;
  int writeCode = 0;
};

// A statistics table the section names: its file name and code.
struct SnowTableName {
  std::string fileName;
  int code = 0;
};

struct SnowSettings {
  int method = 0;
  double transzone = 0, T0R = 0, T0 = 0, CWH = 0, CRFR = 0, C0 = 0, C1 = 0, C2 = 0, z0 = 0;
  double RMFMIN = 0, RMFMAX = 0, ALBsnow_min = 0, ALBsnow_max = 0;
  SnowGridName rain, snow, snowDays, snowAge, outflow, meltOnly, solid, liquid, total;
  SnowTableName rainTable, snowTable, snowDaysTable, snowAgeTable, albedoTable, outflowTable,
      meltOnlyTable, storageTable;
  int readGrids = 0;
  // Methods above 4 only.
  SnowGridName snowTemperature, surfaceTemperature, inputMass, mobileMass, deposition;
  SnowTableName snowTemperatureTable, surfaceTemperatureTable, inputMassTable, mobileMassTable,
      depositionTable;
  double maxDepositionSlope = 55, maxDepositionFactor = 1, minSlideSlope = 30;
  double slideMassFrac = 0.01, LWINcorr = 1, LWOUTcorr = 1, EnBalScaling = 1.0;
  // Set when T0 exceeded T0R, which was then raised to T0.
  bool thresholdsRaised = false;

  bool EnergyBalance() const { return method == 5 || method == 6 || method == 7 || method == 11; }
  bool Slides() const {
    return method == 6 || method == 7 || method == 8 || method == 9 || method == 12 || method == 14;
  }
  bool DepositionIndex() const {
    return method == 7 || method == 9 || method == 10 || method == 11 || method == 13 ||
           method == 14;
  }
  bool DegreeDay() const { return method == 1 || method == 8 || method == 9 || method == 10; }
  bool TemperatureWind() const {
    return method == 2 || method == 12 || method == 13 || method == 14;
  }
  bool TemperatureRadiation() const { return method == 3 || method == 4; }
};

// Reads lines 3 on from the reader's open control file, each range check
// right after its line; errors are thrown (17, 404 to 408). Leaves T0R as
// read: RaiseRainThreshold applies the rule between the two thresholds.
SnowSettings ReadSnowSettings(modelobject& reader);

// T0R below T0 is raised to T0 with one ERROR entry.
void RaiseRainThreshold(SnowSettings& s, DiagnosticsLog& log);
