#pragma once
// Potential evapotranspiration by Penman-Monteith, layer by layer from the
// top: the energy each layer's canopy takes from what the layers above
// left, the aerodynamic resistance growing with the leaf area above, the
// canopy's resistance by day and by night, the interception evaporation at
// the interception resistance, and the soil's evaporation under the lowest
// present layer. Lakes evaporate as open water. A daily step first splits
// the day's temperature amplitude into a warmer day and a cooler night.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "framework/model_types.h"
#include "tables/multilayer_landuse_record.h"
#include "vertical/evaporation_physics.h"
#include "vertical/evapotranspiration_inputs.h"
#include "vertical/evapotranspiration_outputs.h"
#include "vertical/evapotranspiration_settings.h"

class PenmanMonteith {
 public:
  // The layers, the multilayer table and the step's geometry are the
  // module's: read as they stand.
  PenmanMonteith(const EvapotranspirationSettings& settings, const EvapotranspirationInputs& inputs,
                 const EvapotranspirationOutputs& outputs, const int& layers,
                 const MultilayerLanduseTable* const& table, const double& timeInterval,
                 const double& nodata)
      : settings_(settings),
        in_(inputs),
        out_(outputs),
        layers_(layers),
        table_(table),
        timeInterval_(timeInterval),
        nodata_(nodata) {}

  // Daily steps: the day's amplitude interpolated between the months'
  // middles, and the annual term of its split.
  void BeginDailyStep(const ModelDate& date, double dayOfYear, const int (&daysPerMonth)[13]);

  // Every layer of the cell, with the cell's relative sunshine s, relative
  // radiation h and short-wave balance.
  void Cell(int r, int c, const PotentialStepValues& v, double s, double h,
            double netShortwave) const;

  // Values of one cell and step carried from layer to layer.
  struct CellState {
    double topResistance = 0;
    double leafAbove = 0;
    double remainingNight = 0, remainingDay = 0;
    int lowest = 1;
    double netShortwave = 0, sunshine = 0;
    // Net radiation shares of the parts that run.
    double netDay = 0, netNight = 0;
  };
  // Layer l's transpiration of the day or night part (share frac of the
  // step at temperature t), with its interception evaporation eip and, for
  // the lowest layer, the soil's evaporation.
  double PenmanMonteithLayer(int l, int r, int c, bool day, double& soilEvaporation, double t,
                             double frac, double& eip, CellState& cell,
                             const PotentialStepValues& v) const;

 private:
  // The surface of a layer at a cell: leaf area index, cover, canopy
  // resistance (s/m) and roughness length (m).
  struct Canopy {
    double lai, cover, rsc, z0;
  };
  struct Extinction {
    double k, laiScale;
  };
  Canopy CanopyAt(int l, int r, int c, bool openWater) const;
  Extinction ExtinctionAt(int r, int c) const;
  static double SurfaceResistance(const Canopy& k, bool open);
  // The daily step's shift of the day's and the night's temperatures.
  void SplitTemperature(int r, int c, double h) const;
  double AvailableEnergy(bool day, double t, double frac, double e, const CellState& cell,
                         const PotentialStepValues& v) const;

  const EvapotranspirationSettings& settings_;
  const EvapotranspirationInputs& in_;
  const EvapotranspirationOutputs& out_;
  const int& layers_;
  const MultilayerLanduseTable* const& table_;
  const double& timeInterval_;
  const double& nodata_;
  // Per daily step.
  double dailyAmplitude_ = 0, annualTerm_ = 0;
};

inline void PenmanMonteith::SplitTemperature(int r, int c, double h) const {
  const double a = h * dailyAmplitude_ * std::exp(-in_.elevation[r][c] / settings_.heightScale);
  in_.daytimeShift.day[r][c] += (settings_.dayFraction + annualTerm_) * a;
  in_.daytimeShift.night[r][c] -= ((1 - settings_.dayFraction) - annualTerm_) * a;
}

inline void PenmanMonteith::Cell(int r, int c, const PotentialStepValues& v, double s, double h,
                                 double netShortwave) const {
  if (timeInterval_ > 720) SplitTemperature(r, c, h);
  const int layers = layers_;
  const double nodata = nodata_;
  CellState cell;
  cell.sunshine = s;
  cell.netShortwave = netShortwave;
  // The lowest layer is the last one present.
  for (int l = 1; l <= layers; ++l)
    if (in_.layer[static_cast<std::size_t>(l)].landuse[r][c] > nodata) cell.lowest = l;
  if (in_.netRadiation) {
    const double parts = (v.runDay ? v.dayFraction : 0) + (v.runNight ? v.nightFraction : 0);
    const double rn = in_.radiation[r][c];
    cell.netDay = parts > 0 ? rn * v.dayFraction / parts : 0;
    cell.netNight = parts > 0 ? rn * v.nightFraction / parts : 0;
  }
  const EvapotranspirationLayerOutputs& top = out_.layer[0];
  const Grid evaporation = out_.evaporation.grid;
  double etp0 = 0, eip0 = 0;
  top.realTranspiration.grid[r][c] = 0;
  for (int l = 1; l <= layers; ++l) {
    const EvapotranspirationLayerInputs& g = in_.layer[static_cast<std::size_t>(l)];
    const EvapotranspirationLayerOutputs& o = out_.layer[static_cast<std::size_t>(l)];
    if (!(g.landuse[r][c] > nodata)) {
      o.transpiration.grid[r][c] = o.interception.grid[r][c] = 0;
      continue;
    }
    double en = 0, eipN = 0, ed = 0, eipD = 0, etpN = 0, etpD = 0;
    if (v.runNight)
      etpN = PenmanMonteithLayer(l, r, c, false, en, in_.nightTemperature[r][c], v.nightFraction,
                                 eipN, cell, v);
    if (v.runDay)
      etpD = PenmanMonteithLayer(l, r, c, true, ed, in_.temperature[r][c], v.dayFraction, eipD,
                                 cell, v);
    const double etp = std::max(0.0, etpD + etpN), eip = std::max(0.0, eipD + eipN);
    o.transpiration.grid[r][c] = etp;
    o.interception.grid[r][c] = eip;
    evaporation[r][c] += ed + en;
    o.realTranspiration.grid[r][c] = 0;
    etp0 += etp;
    eip0 += eip;
    etp0 += evaporation[r][c];
    // The leaf area above the next present layer counts present layers only.
    cell.leafAbove += g.leafArea[r][c];
  }
  top.transpiration.grid[r][c] = etp0;
  top.interception.grid[r][c] = eip0;
}

// The top layer's energy in mm of the part: the net radiation input's
// share, or the short-wave balance less the net long-wave radiation, of
// which the soil heat flux takes a tenth by day.
inline double PenmanMonteith::AvailableEnergy(bool day, double t, double frac, double e,
                                              const CellState& cell,
                                              const PotentialStepValues& v) const {
  const double lambda = evaporation::LatentHeat(t);
  if (in_.netRadiation) return (day ? cell.netDay : cell.netNight) / lambda;
  const double c0 = settings_.c[0];
  const double tk = t + evaporation::kZeroCelsius;
  const double longWave =
      v.longWave * frac * tk * tk * tk * tk *
      (evaporation::kNetEmissivity - evaporation::kNetEmissivityPerRootVapour * std::sqrt(e)) *
      (c0 + (1 - c0) * cell.sunshine);
  return day ? (cell.netShortwave - longWave) * evaporation::kDaytimeEnergyShare / lambda
             : -longWave / lambda;
}

inline PenmanMonteith::Canopy PenmanMonteith::CanopyAt(int l, int r, int c, bool openWater) const {
  if (openWater) {
    const OpenWater& w = in_.openWater;
    return {w.leafAreaIndex, w.coverage, w.canopyResistance, w.roughnessLength};
  }
  const EvapotranspirationLayerInputs& g = in_.layer[static_cast<std::size_t>(l)];
  return {g.leafArea[r][c], g.coverage[r][c], g.canopyResistance[r][c], g.roughness[r][c]};
}

inline PenmanMonteith::Extinction PenmanMonteith::ExtinctionAt(int r, int c) const {
  // Without the multilayer table: the canopy's extinction coefficient, and
  // the aerodynamic resistance (s/m) a unit of leaf area above a layer adds.
  Extinction x{0.3, 10};
  const double entry = layers_ > 1 ? in_.layer[0].landuse[r][c] : 0;
  if (entry >= 1 && entry < static_cast<double>(table_->size())) {
    const auto& record = (*table_)[static_cast<std::size_t>(entry)];
    x = {record.k_extinct, record.LAI_scale};
  }
  return x;
}

// By day, and on open water, the canopy resistance over the sheltered share
// of the leaves; by night the leaves' conductance; without leaves a fixed
// resistance, and none without a canopy resistance.
inline double PenmanMonteith::SurfaceResistance(const Canopy& k, bool open) {
  if (k.lai > 0 && k.cover > 0 && k.rsc > 0)
    return open ? k.rsc / (1 - std::pow(evaporation::kLeafShelter, k.lai * k.cover))
                : 1 / (evaporation::kNightConductance * k.lai * k.cover);
  if ((k.lai <= 0 || k.cover <= 0) && k.rsc > 0) return evaporation::kLeaflessResistance;
  return 0;
}

inline double PenmanMonteith::PenmanMonteithLayer(int l, int r, int c, bool day,
                                                  double& soilEvaporation, double t, double frac,
                                                  double& eip, CellState& cell,
                                                  const PotentialStepValues& v) const {
  const bool lowest = l == cell.lowest;
  const bool openWater = lowest && in_.openWater.At(r, c);
  const Canopy canopy = CanopyAt(l, r, c, openWater);
  const double rsi = in_.layer[static_cast<std::size_t>(l)].interceptionResistance[r][c];
  const double p = in_.Pressure(r, c, t);
  const double es = evaporation::SaturationVapourPressure(t);
  const double e = in_.vapourPressure ? in_.vapourPressure[r][c] : es * in_.humidity[r][c];
  const Extinction extinction = ExtinctionAt(r, c);
  const double f = 1 - std::exp(-extinction.k * canopy.lai);
  double& remaining = day ? cell.remainingDay : cell.remainingNight;
  const double available = l == 1 ? AvailableEnergy(day, t, frac, e, cell, v) : remaining;
  double absorbed = canopy.cover * available * f;
  remaining = std::max(0.0, available - absorbed);
  const double ratio = evaporation::SaturationSlope(t) / evaporation::Psychrometric(p, t);
  const double deficit = std::max(0.0, es - e);
  if (l == 1) cell.topResistance = evaporation::AerodynamicResistance(canopy.z0, in_.wind[r][c]);
  const double ra =
      l == 1 ? cell.topResistance : extinction.laiScale * cell.leafAbove + cell.topResistance;
  const double rs = SurfaceResistance(canopy, day || openWater);
  const double aerodynamic = frac * timeInterval_ * 60 * evaporation::kAerodynamicFactor * deficit /
                             (t + evaporation::kZeroCelsius) / ra;
  if (openWater) {
    absorbed += remaining;
    soilEvaporation = 0;
    eip = 0;
  } else {
    soilEvaporation = lowest ? (remaining * ratio + aerodynamic) /
                                   (ratio + 1 + in_.evaporationResistance[r][c] / ra)
                             : 0;
    eip = (aerodynamic + absorbed * ratio) / (ratio + 1 + rsi / ra);
  }
  return (aerodynamic + absorbed * ratio) / (ratio + 1 + rs / ra);
}
