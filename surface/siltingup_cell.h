#pragma once
// The per-cell quantities of silting-up as plain functions: the mean grain
// diameter of a soil, the kinetic energy of rain, the time since tillage,
// the final capacity and the silting disposition of methods 1 and 2.

#include <array>
#include <span>

#include "tables/soil_type_record.h"

namespace siltingup {

// log10 of the geometric mean diameter (micrometres) of each grain-size
// class, twice over, in the order clay, silt, sand, stones1..stones4.
inline constexpr std::array<double, 7> kGrainConstants = {
    -1.0969100130080562, 2.1003620619491743, 5.100385157531412, 7.100370545117563,
    8.100370545117563,   9.100370545117563,  10.100370545117563};

// Rain of at most this intensity (mm per hour) is a pause.
inline constexpr double kPauseIntensity = 0.05;
// Above this intensity (mm per hour) the energy per mm stays at its maximum.
inline constexpr double kMaxEnergyIntensity = 76.2;
// The tillage list's first entry below this: the land use has no tillage.
inline constexpr int kNoTillage = -9997;

// Dg in micrometres.
double GeometricMeanDiameter(const SoilTypeRecord& soil,
                             const std::array<double, 7>& constants = kGrainConstants);

// EKIN per mm of rain at intensity p (mm per hour).
double RainEnergy(double p);

// Days since the last tillage on day of year h; list[1..n] ascending days,
// list[0] the last one minus 366. 0 without tillage; at least 0.3 after it.
double TimeSinceTillage(int h, int n, std::span<const int> list);

// A..H of method 2 (method 1 takes the defaults).
struct SiltingParameters {
  double A, B, C, D, E, F, G, H;
};

// I_inf, mm per hour.
double FinalCapacity(const SiltingParameters& p, double dg, double sand);
// C_v, 0 without tillage.
double Disposition(const SiltingParameters& p, double dg, double sand, double tsbb);
// I of the step, mm per step.
double StepCapacity(double initial, double final, double disposition, double energy,
                    double minutes);

}  // namespace siltingup
