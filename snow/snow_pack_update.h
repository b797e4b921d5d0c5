#pragma once
// The snow pack of one cell through one call of the step (the whole step,
// or its night or day part): the rain/snow split, the deposition index and
// the melt of the fourteen methods, with refreezing, the energy balance,
// condensation and sublimation. Pure arithmetic on the values it is given;
// it allocates nothing and its iterations are bounded.

#include "snow/snow_settings.h"

class SnowLayerStacks;

// The cell's layered snow pack, when it is on: where a call hands its new
// snow, condensation and sublimation (snow_layers.cpp).
struct SnowLayerLink {
  const SnowLayerStacks* stacks = nullptr;
  int row = 0, column = 0;
  void Hand(double weight, double amount, double airTemperature) const;
};

// What stays the same for every cell of a step.
struct SnowStepConstants {
  double minutes = 60;      // dt
  double stepsPerDay = 24;  // n
  double seconds = 3600;    // Δ
  double meltFactor = 1;    // RMF of the day
  double nodata = -9999;
  bool layered = false;  // the layered snow pack governs: it melts, refreezes and warms
  static SnowStepConstants For(double minutes, double meltFactor, double nodata);
};

// The inputs of one cell for one call.
struct SnowCellInput {
  double T = 0;  // air temperature, degC
  double b = 1;  // weight of the call
  double P = 0;  // precipitation of the step, read once per cell
  bool lakeWithWater = false;
  double wind = 0, humidity = 0, cloudiness = 0, albedo = 0, radiation = 0;
  double vapourPressure = 0;  // method 4
  bool hasRadiationCorrection = false;
  double radiationCorrection = 1;
  double elevation = 0;
  double depositionIndex = 0;
  bool hasSurfaceTemperature = false;
  double surfaceTemperature = 0;          // K, or degC below 100
  const SnowLayerLink* layers = nullptr;  // null without the layered snow pack
};

// The cell's state the call changes.
struct SnowCellState {
  double solid = 0, liquid = 0, total = 0;
  double snowTemperature = 0, surfaceTemperature = 0;  // K (energy balance)
  double evaporation = 0;                              // mm, positive a loss
  double energyBalance = 0;                            // W/m2
};

// What the call moved, weighted by b: the amounts the pack received.
struct SnowCallFluxes {
  double snow = 0, rain = 0;  // snowfall (deposition included) and rainfall
  double deposition = 0;      // the deposition index's share of the snowfall
  double vapour = 0;          // condensation (+) or sublimation (-) taken by the pack
  bool vapourSet = false;     // some call wrote the snow evaporation
};

// The wet-bulb temperature of the warm energy balance and the passes used.
struct WetBulb {
  double temperature;
  int passes;
};

namespace snow_physics {

inline constexpr double kFreezing = 273.16;
inline constexpr double kFusion = 337500;
inline constexpr double kSublimation = 2835500;
inline constexpr double kMinVapourPressure = 0.01;  // hPa, keeps the dew point finite

// Share of the precipitation that falls as snow.
double SnowShare(const SnowSettings& s, double T, bool lakeWithWater);
// Melts up to melt of the solid pack into its liquid and returns the liquid
// beyond what the solid can hold (holding x solid), which leaves the pack.
double MeltPack(double melt, double& solid, double& liquid, double holding);
// Factor of the day of the year d: mean + amplitude × sin((d − 80) × 0.017214206).
double SeasonalFactor(double mean, double amplitude, int day, int month);
// Method 3's saturation vapour pressure (hPa) and the energy balance's two forms.
double SaturationVapourPressure(double T);
double SaturationOverWaterOrIce(double T);
double IceSaturation(double surfaceKelvin);
// v(T_w) − e of the wet-bulb equation.
double WetBulbExcess(double Tw, double T, double e, double pressure);
// Solves the wet-bulb equation by bisection (bracket at most 0.025 K, 15 passes).
WetBulb WetBulbTemperature(double T, double e, double elevation);

}  // namespace snow_physics

class SnowPackUpdate {
 public:
  SnowPackUpdate(const SnowSettings& settings, const SnowStepConstants& step)
      : s_(settings), k_(step) {}

  // Split, accumulation and melt of one call; returns the melt of the call
  // (already weighted). fluxes receives the weighted amounts.
  double Update(const SnowCellInput& in, SnowCellState& st, SnowCallFluxes& fluxes) const;

  // The energy balance of a surface at X kelvin, its terms fixed by in.
  struct Balance {
    double shortWave, longWaveIn, precipitationHeat, e, windFactor;
  };
  Balance Terms(const SnowCellInput& in, double snow, double rain) const;
  double Q(const Balance& t, const SnowCellInput& in, double X) const;
  double LatentHeat(const Balance& t, double X) const;
  // The cold branch's surface temperature: the iteration from start and
  // the clamps after it.
  struct Surface {
    double temperature, balance;
    int evaluations;
    bool clamped;
  };
  Surface SolveSurface(const Balance& t, const SnowCellInput& in, double liquid,
                       double start) const;

 private:
  double WarmMelt(const SnowCellInput& in, SnowCellState& st, double snow, double rain,
                  SnowCallFluxes& fluxes) const;
  void ColdBalance(const SnowCellInput& in, SnowCellState& st, double snow, double rain,
                   SnowCallFluxes& fluxes) const;
  double TemperatureRadiationMelt(const SnowCellInput& in) const;
  void Refreeze(const SnowCellInput& in, SnowCellState& st) const;
  void InitialTemperatures(const SnowCellInput& in, SnowCellState& st) const;
  double ExternalSurface(const SnowCellInput& in) const;
  void SetNodata(SnowCellState& st) const {
    st.snowTemperature = k_.nodata;
    st.surfaceTemperature = k_.nodata;
  }

  const SnowSettings& s_;
  SnowStepConstants k_;
};
