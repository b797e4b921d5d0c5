#pragma once
// The soil heat transfer of the unsaturated zone: its settings, the soil
// temperatures and their lower boundary, the conductivity factors and frozen
// thresholds of the soil types, the temperature pre-spin-up and each cell's
// heat values in the soil-column step.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/model_types.h"
#include "submodel_base/teilmod.h"
#include "unsatzon/heat_transfer_layers.h"
#include "unsatzon/heat_transfer_settings.h"
#include "unsatzon/permafrost_profile.h"
#include "unsatzon/thaw_depth.h"
#include "unsatzon/unsatzon_owned_arrays.h"

struct SoilColumnWork;
struct CellStepValues;
struct SoilStepGrids;

// The module's soil grids that the heat reads, fixed once the module has
// linked them and made its initial state.
struct HeatSoilGrids {
  ConstGrid elevation = nullptr, soilTypes = nullptr, landuse = nullptr, snowSolid = nullptr;
  Stack theta = nullptr, geodeticHeads = nullptr;
  const SoilTypeTable* soilTable = nullptr;
  int layers = 0;
};

class SoilHeatPart {
 public:
  SoilHeatPart(teilmodellklasse& host, UnsatzonOwnedArrays& arrays)
      : host_(host), arrays_(arrays) {}
  SoilHeatPart(const SoilHeatPart&) = delete;
  SoilHeatPart& operator=(const SoilHeatPart&) = delete;

  // --- set-up ---------------------------------------------------------------
  void ReadSettings() { settings_ = ReadHeatTransferSettings(host_); }
  // The air temperature and the optional heat flux of the lower boundary.
  void LinkGrids();
  // The lower-boundary temperature unless a grid supplies it, and the
  // temperature stack: read, or made for the cold-start profile.
  void CreateTemperatures(const HeatSoilGrids& soil, bool stored);
  // The thaw depth and, with groundwater flow grids, the depth of the
  // frozen soil under the groundwater table.
  void RegisterGrids(bool groundwaterGrids);
  // Thermal values the soil table left out and the conductivity factors.
  void CompleteSoilThermalValues(SoilTypeTable& soilTypes);

  // --- every step -------------------------------------------------------------
  // The cold-start soil temperatures, linear in depth from the air to the
  // lower boundary, once while InitPending.
  void InitTemperatureProfile();
  // A cell's temperatures and boundaries; snow holds the conductivity
  // factors of the snow layers 1..snowLayers laid over the soil's (null
  // without a layered pack).
  void LoadCell(SoilColumnWork& w, CellStepValues& v, int r, int c, const ModelDate* date,
                const soil_heat::ConductivityLayer* snow, int snowLayers) const;
  void StoreCell(const SoilColumnWork& w, const CellStepValues& v, int r, int c,
                 const SoilStepGrids& g, bool groundwaterFlow);

  // --- temperature pre-spin-up (unsatzon_pre_spin_up.cpp) ----------------------
  // One step of degree days, then the soil temperatures from them; both need
  // the heat transfer and the air temperature (1040).
  void AccumulateDegreeDays(std::int64_t hour);
  void SetPreSpinUpTemperatures();

  // --- state ------------------------------------------------------------------
  bool Active() const { return settings_.Active(); }
  const HeatTransferSettings& Settings() const { return settings_; }
  ConstGrid AirTemperature() const { return airTemperature_; }
  // Levels 1..layers; level 0 the lower boundary after the cold-start profile.
  const Stack& Temperatures() const { return temperature_; }
  bool InitPending() const { return initPending_; }
  const soil_heat::ConductivityLayerTable& SoilConductivity() const { return conductivity_; }
  const FrozenThresholdTable& FrozenThresholds() const { return frozenThresholds_; }

 private:
  struct DegreeDayGrids {
    Grid freezing = nullptr, thawing = nullptr, daily = nullptr, annual = nullptr;
    std::int64_t dayCount = 0, stepCount = 0;
    bool started = false;
    std::vector<int> created;  // the entries made here, released at the end
  };
  bool OwnedValid(int r, int c) const { return OwnedValidCell(host_, r, c); }
  void CreateLowerBoundaryTemperature();
  void CreateDegreeDayGrids();
  Grid DegreeDayGrid(const char* name);
  void PreSpinUpNFactors(int r, int c, soil_heat::DegreeDayClimate& cell) const;
  void WritePreSpinUpResults();

  teilmodellklasse& host_;
  UnsatzonOwnedArrays& arrays_;
  HeatTransferSettings settings_;
  HeatSoilGrids soil_;
  ConstGrid airTemperature_ = nullptr, heatFluxLowerBoundary_ = nullptr;
  Grid lowerBoundaryTemperature_ = nullptr;
  Stack temperature_ = nullptr;
  bool initPending_ = false;
  DegreeDayGrids degreeDays_;
  soil_heat::ConductivityLayerTable conductivity_;
  FrozenThresholdTable frozenThresholds_;
};
