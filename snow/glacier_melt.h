#pragma once
// Melt of snow, ice and firn on the glacierized part of a cell by the
// temperature-index formulas of the glacier methods, and the walk through a
// cell's firn levels that gives the firn melt.

#include "snow/glacier_settings.h"

// What a cell's step gives the formulas.
struct GlacierMeltInput {
  double T = 0;             // air temperature, degC
  double radiation = 0;     // G_r, for methods 2, 12 and 13
  double snowFactor = 0;    // a_s of the step
  double iceFactor = 0;     // a_i of the step
  double debris = 1;        // d of the cell
  double stepsPerDay = 24;  // n
};

// Potential melt of the step, mm; 0 at or below T0.
struct GlacierMeltRates {
  double snow = 0, ice = 0, firn = 0;
};

GlacierMeltRates GlacierMelt(const GlacierSettings& s, double T0, const GlacierMeltInput& in);

// Takes up to x mm from firn levels 1..count, newest first (a nodata level
// counts as 0), sets level 0 to the sum of the levels and returns what they
// gave.
double TakeFromFirn(double* levels, int count, double x, double nodata);

// The ice and firn melt of a cell whose glacier-part snow is gone.
struct IceFirnMelt {
  double fromIce = 0, fromFirn = 0;
};

// Static glaciers: code 1 bare ice, 2 firn, which never runs out. Dynamic
// glaciers: the firn levels melt while they hold water, and what they cannot
// give melts as ice; firnWater (F_we) follows level 0. snowMelt is the
// glacier-part snow melt of the step, subtracted from the melt.
IceFirnMelt MeltIceAndFirn(const GlacierSettings& s, const GlacierMeltRates& rates, double snowMelt,
                           int staticCode, double* firnLevels, double& firnWater, double nodata);
