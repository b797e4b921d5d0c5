#pragma once
// The heat transfer of one column of snow and soil layers over a model
// step: the trial pass that sizes the heat sub-steps, and the heat passes
// themselves (explicit with clipping for methods up to 10, implicit for 11,
// implicit with the heat carried by water from 12). One object per thread;
// its work arrays are made once and every pass reuses them.

#include <array>
#include <vector>

#include "tables/soil_type_record.h"
#include "unsatzon/conductivity_memo.h"
#include "unsatzon/heat_transfer_layers.h"
#include "unsatzon/heat_transfer_schemes.h"
#include "unsatzon/heat_transfer_settings.h"

namespace soil_heat {

// One cell's column as the column step holds it: arrays indexed -m..n by
// pointers to element 0, layers top + 1 .. bottom computed.
struct HeatColumnCell {
  int top = 0, bottom = 0;
  const SoilTypeRecord* soil = nullptr;
  const SoilTypeRecord* snow = nullptr;  // with snow layers (top < 0)
  int snowLayers = 0;                    // m
  const ConductivityLayer* layers;       // conductivity factors per element
  const double* theta;
  const double* thetaRes;
  const double* thickness;
  double* temperature;
  const double* q = nullptr;          // water fluxes, method 12 and above
  const double* macropore = nullptr;  // macropore inflow, method 12 and above
  double airTemperature = 0;          // the upper boundary (already resolved)
  double nFactor = 1;
  double surfaceTemperature = kAbsent;  // explicit scheme: T_surf when given
  double waterTemperature = 0;
  LowerBoundary lower;
};

class HeatColumn {
 public:
  // Room for snowLayers above and soilLayers below the surface.
  HeatColumn(const HeatTransferSettings& settings, int soilLayers, int snowLayers);

  // The unfrozen fractions, conductivities and heat capacities at the
  // column's current temperatures.
  void Prepare(const HeatColumnCell& cell);
  // The trial pass over the whole step: the top layer's explicit change,
  // the temperatures left as they were.
  double TrialChange(const HeatColumnCell& cell, double stepSeconds);
  // One heat sub-step of dt s; Prepare runs first.
  void Pass(const HeatColumnCell& cell, double dt);
  // The heat sub-steps of a model step: trial pass, then n_h passes.
  // Returns n_h.
  int AdvanceStep(const HeatColumnCell& cell, double stepSeconds);
  // Empties the work arrays, as SoilColumn::Clear does.
  void Clear();

  const double* Unfrozen() const { return unfrozen_.data() + offset_; }
  const double* Conductivity() const { return lambda_.data() + offset_; }
  const double* Capacity() const { return capacity_.data() + offset_; }
  const double* Latent() const { return latent_.data() + offset_; }
  const double* Flux() const { return flux_.data() + offset_; }

 private:
  double* At(std::vector<double>& v) { return v.data() + offset_; }
  std::array<std::vector<double>*, 12> WorkArrays();

  const HeatTransferSettings& settings_;
  int offset_;
  std::vector<double> unfrozen_, latent_, lambda_, capacity_, previous_, flux_, change_, trial_;
  std::vector<double> a_, b_, c_, r_;
  ConductivityMemo conductivity_;
};

}  // namespace soil_heat
