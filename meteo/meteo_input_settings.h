#pragma once
// The control-file section "[<input name>]" of a meteorological input as
// read, once, before the input opens any file.

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "meteo/interpolation_method.h"

// A station file's line of the section (for method 9 the grid list's).
struct StationFileLine {
  std::string line;      // the whole line
  std::string fileName;  // its first word
  int additionalColumns = 0;
};

struct MeteoInputSettings {
  InterpolationMethod method{};
  // Read for methods 6 and 8 two, else one.
  std::array<StationFileLine, 2> stationFiles;
  // Methods 1 to 8 name it; only 2 and 3 read it.
  std::string regressionFileName;
  // Method 9: the conversion of GIF pixel values.
  double gifF1 = 0, gifX1 = 0, gifF2 = 0, gifX2 = 0;
  int gifThreshold = 0;
  // Methods 10 and 11; method 12 keeps its inversion height in upperInversion.
  double lowerInversion = 0, upperInversion = 0, tolerance = 0, clusterRange = 0;
  int overlap = 0;
  // Method 12's lapse rate, or the fixed lapse rate above the upper
  // inversion of methods 10 and 11 (-9999 when not given).
  double lapseRate = 0;
  double fixedUpperLapseRate = 0;
  std::string lapseRateType;
  int precipitationType = 0;

  std::string resultGridName;
  int writeCode = 0;
  double scalingFactor = 1;
  std::string statisticFileName;
  int statisticCode = 0;
  // The station nodata value N: valid values lie in [-N, N], -N-1 marks a
  // missing one.
  double stationNodata = 9999;
  int nodataInteger = 9999;
  double idwWeight = 0;
  double idwFraction = 0;
  // The search radius of the distance weighting.
  double searchRadius = 0;
  // In degrees; the station geometry may replace slope and ratio.
  double anisotropySlopeDegrees = 0;
  double anisotropyRatio = 1;
  // Their lines in the control file's copy, for the refusals.
  int anisotropySlopeLine = 0, anisotropyRatioLine = 0;
  double lowerLimit = 0, lowerReplacement = 0, upperLimit = 0, upperReplacement = 0;

  // Scenarios: SzenUse 1 switches them on. SzenMeth 5 and 6 take a grid per
  // month (files 1..12), any other SzenMeth the table of rows 1..SzenNum:
  // x, y and the twelve monthly changes in columns 1..14.
  int SzenUse = 0, SzenMeth = 0, SzenNum = 0;
  std::array<std::string, 13> scenarioGridFiles;
  std::vector<std::array<double, 15>> scenarioTable;

  int StationFileCount() const { return ::StationFileCount(method); }
  // floor(1000 x IDW weight): 1000 weights 1/d, 2000 1/d^2, any other d^-w.
  int WeightCode() const { return static_cast<int>(std::floor(1000 * idwWeight)); }
  // Weight code 2000 compares squared distances with the squared radius.
  bool SquaredRadius() const { return std::floor(1000 * idwWeight) == 2000; }
  bool ScenarioGrids() const { return SzenUse == 1 && (SzenMeth == 5 || SzenMeth == 6); }
  bool ScenarioTable() const { return SzenUse == 1 && !(SzenMeth == 5 || SzenMeth == 6); }
  // The missing-value marker -N-1.
  double Missing() const { return -stationNodata - 1; }
  // A value scaled and put within the limits, the first part of every
  // cell's post-processing.
  double Limited(double v) const {
    v *= scalingFactor;
    if (v < lowerLimit) return lowerReplacement;
    return v > upperLimit ? upperReplacement : v;
  }
};
