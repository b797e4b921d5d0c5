#pragma once
// What potential evapotranspiration reads: the weather of the step, the
// land surface of every vegetation layer, the open water of lakes and the
// radiation correction, linked once at set-up by what the method takes.

#include <atomic>
#include <vector>

#include "framework/model_types.h"
#include "vertical/evaporation_physics.h"

class teilmodellklasse;
struct EvapotranspirationSettings;

// The linked grids of one vegetation layer.
struct EvapotranspirationLayerInputs {
  ConstGrid landuse = nullptr, leafArea = nullptr, rootDepth = nullptr, coverage = nullptr,
            canopyResistance = nullptr, interceptionResistance = nullptr, roughness = nullptr;
};

// [lake_model]'s open water, which replaces the vegetation on lake cells.
struct OpenWater {
  double canopyResistance = 0;
  double roughnessLength = 0;
  double leafAreaIndex = 0;
  double albedo = 0;
  double coverage = 0;
  ConstGrid lakeCodes = nullptr;
  // Open water evaporates from it (the soil's, or the TOPMODEL set-up's).
  Grid ponding = nullptr;

  // A lake cell with water on it.
  bool At(int r, int c) const {
    return lakeCodes && ponding && lakeCodes[r][c] > 0 && ponding[r][c] > 0;
  }
};

// The inputs of the step's cell loop, fixed before it.
struct PotentialStepValues {
  bool radiationNight = false;
  double dayFraction = 0, nightFraction = 0;
  bool runDay = false, runNight = false;
  int month = 1, day = 1;
  double pec = 0;
  double longWave = 0;
};

struct EvapotranspirationInputs {
  // The optional inputs the method takes (radiation, sunshine, humidity,
  // air pressure); the input FATAL entry when the method lacks them.
  void FindOptional(teilmodellklasse& m, const EvapotranspirationSettings& s);
  // The grids the method requires, inside the module's look-up of them.
  void LinkRequired(teilmodellklasse& m, const EvapotranspirationSettings& s, int layers);

  // The cell's air pressure in hPa at temperature t: the "air_pressure"
  // input where it is above 0, else the barometric pressure of the cell's
  // elevation, as without the input; a replaced value is marked for the
  // step's one WARNING.
  double Pressure(int r, int c, double t) const;
  // The cell's albedo: the open water's on a lake cell with water, for the
  // net radiation and Wendling's term alike.
  double Albedo(int r, int c) const {
    return openWater.At(r, c) ? openWater.albedo : albedo ? albedo[r][c] : 0;
  }
  bool PressureReplaced() const { return pressureReplaced.load(std::memory_order_relaxed); }

  ConstGrid temperature = nullptr, nightTemperature = nullptr;
  // The grids a daily Penman-Monteith step shifts: temperature and
  // nightTemperature, written.
  struct DaytimeShift {
    Grid day = nullptr, night = nullptr;
  } daytimeShift;
  ConstGrid albedo = nullptr, elevation = nullptr, humidity = nullptr, vapourPressure = nullptr,
            airPressure = nullptr, sunshine = nullptr, wind = nullptr,
            evaporationResistance = nullptr;
  // Rewritten on the slopes by the radiation correction.
  Grid radiation = nullptr;
  bool netRadiation = false;
  ConstGrid radiationCorrection = nullptr;
  std::vector<EvapotranspirationLayerInputs> layer;  // 0..layers
  OpenWater openWater;

 private:
  // Set by any thread of the cell loop that replaced an air pressure.
  mutable std::atomic<bool> pressureReplaced{false};
};

// An air pressure of 0 made the psychrometric constant 0 and the layers'
// evapotranspiration nan; a negative one turned the vapour deficit's share
// against the energy's.
inline double EvapotranspirationInputs::Pressure(int r, int c, double t) const {
  if (airPressure) {
    const double p = airPressure[r][c];
    if (p > 0) return p;
    pressureReplaced.store(true, std::memory_order_relaxed);
  }
  return evaporation::AirPressure(elevation[r][c], t);
}
